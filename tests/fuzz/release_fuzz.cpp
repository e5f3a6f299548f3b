// Fuzzes the two maps the launcher reads from text files: a runtime's release file and the
// launcher properties of the JVM options file. The same bytes are laid out as both files on
// FakeWindows; each map is checked against a plain model of its lines, and the runtime choice
// and the fallback layout then run on what was read.
//
// Built with KESTREL_LIBFUZZER, libFuzzer drives it; otherwise its main runs every file named
// on the command line (directories: every file in them), so the seed corpus is a test.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "fake/fake_windows.h"
#include "launcher/Exec.h"
#include "platform/text.h"
#include "support/fresh_platform.h"
#include "support/split_lines.h"

namespace kestrel {
namespace {

constexpr char16_t kRelease[] = u"C:\\Java\\rt\\release";
constexpr char16_t kOptions[] = u"C:\\Inst\\VELMORA\\Kestrel\\launcher\\config\\launch4j.ini";

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "release_fuzz: %s\n", what);
  std::abort();
}

Text withoutQuotes(const Text& text) {
  Text out;
  for (char16_t c : text) {
    if (c != u'"') out.push_back(c);
  }
  return out;
}

// The lines as the text-file reading gives them, or none when the bytes are not UTF-8.
std::optional<std::vector<Text>> linesOf(const Bytes& bytes) {
  try {
    return splitLines(decodeUtf8Strict(bytes));
  } catch (const DecodingFailure&) {
    return std::nullopt;
  }
}

// A line without '=' or a key given twice: the lines that a map must refuse.
bool malformed(const std::vector<Text>& definitions) {
  std::set<Text> keys;
  for (const Text& line : definitions) {
    const size_t equals = line.find(u'=');
    if (equals == Text::npos || !keys.insert(line.substr(0, equals)).second) return true;
  }
  return false;
}

void checkReadFailure(const Failure& failure, const std::optional<std::vector<Text>>& lines,
                      const Text& message) {
  if (lines) broken("a readable file was refused");
  if (failure.record().message != message) broken("the read failure has another message");
  if (failure.record().cause == nullptr) broken("the read failure lost its cause");
}

void checkReleaseMap(Exec& exec, const std::optional<std::vector<Text>>& lines) {
  ReleaseMap map;
  try {
    map = exec.toReleaseMap(Path::parse(kRelease));
  } catch (const FormatFailure&) {
    if (!lines || !malformed(*lines)) broken("a well-formed release file was refused");
    return;
  } catch (const OrdinaryFailure& failure) {
    checkReadFailure(failure, lines, u"Could not read release file 'C:\\Java\\rt\\release'!");
    return;
  }
  if (!lines || malformed(*lines)) broken("a malformed release file was accepted");
  if (map.at(u"JAVA_HOME") != u"C:\\Java\\rt") broken("JAVA_HOME is not the file's directory");
  bool javaHomeLine = false;
  for (const Text& line : *lines) {
    const size_t equals = line.find(u'=');
    const Text key = line.substr(0, equals);
    if (key == u"JAVA_HOME") {
      javaHomeLine = true;
      continue;
    }
    auto entry = map.find(key);
    if (entry == map.end() || entry->second != withoutQuotes(line.substr(equals + 1))) {
      broken("a release line is not in the map as written");
    }
  }
  if (map.size() != lines->size() + (javaHomeLine ? 0 : 1)) broken("the map has extra entries");
}

void checkLauncherProperties(Exec& exec, const std::optional<std::vector<Text>>& lines) {
  std::vector<Text> options;
  std::vector<Text> definitions;
  if (lines) {
    for (const Text& line : *lines) {
      if (!line.empty() && line[0] == u'#') continue;
      options.push_back(line);
      if (startsWith(line, u"-D")) definitions.push_back(line.substr(2));
    }
  }
  try {
    if (exec.getLauncherArgs() != options) broken("the option lines differ from the file");
    const TextMap& properties = exec.getLauncherProperties();
    if (malformed(definitions)) broken("a malformed -D line was accepted");
    if (properties.size() != definitions.size()) broken("the properties have extra entries");
    for (const Text& definition : definitions) {
      const size_t equals = definition.find(u'=');
      auto entry = properties.find(definition.substr(0, equals));
      if (entry == properties.end() || entry->second != definition.substr(equals + 1)) {
        broken("a -D line is not among the properties as written");
      }
    }
  } catch (const FormatFailure&) {
    if (!lines || !malformed(definitions)) broken("well-formed -D lines were refused");
  } catch (const OrdinaryFailure& failure) {
    checkReadFailure(failure, lines, u"Could not load ini file 'launch4j.ini'!");
  }
}

// The choice and the fallback on whatever the two maps hold: any outcome is a text or one of
// the launcher's failures (a fatal one too: a vm id such as "D:" names a drive without a working
// directory), never a crash or a foreign exception.
void runChoice(Exec& exec) {
  try {
    const Text command = exec.getJreCommand().text();
    if (!endsWith(command, u"\\bin\\javaw.exe")) broken("the command does not end in javaw.exe");
  } catch (const Failure&) {
  }
}

void fuzzOne(const Bytes& bytes) {
  testing::FreshPlatform<> run;
  run.windows.setModuleFileName(u"C:\\App\\VelmoraKestrel.exe");
  run.windows.setEnvironment({u"ProgramFiles(x86)=C:\\Program Files (x86)"});
  run.windows.addFile(u"C:\\App\\VelmoraKestrel.ini",
                      "com.velmora.kestrel.root=C:\\Inst\ncom.velmora.kestrel.java.dir=C:\\Java\n");
  run.windows.addFile(kRelease, bytes);
  run.windows.addFile(kOptions, bytes);
  run.windows.addDirectory(u"C:\\Java\\openj9\\x64\\17.0.2\\jre");

  const std::optional<std::vector<Text>> lines = linesOf(bytes);
  Exec exec(run.platform, {});
  checkReleaseMap(exec, lines);
  checkLauncherProperties(exec, lines);
  runChoice(exec);
  if (run.windows.openListings() != 0) broken("a listing was left open");
}

}  // namespace
}  // namespace kestrel

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestrel::fuzzOne(kestrel::Bytes(reinterpret_cast<const char*>(data), size));
  return 0;
}

#include "fuzz/replay_main.h"
