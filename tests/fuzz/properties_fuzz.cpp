// Feeds arbitrary bytes to the launcher as its properties file. The launcher state must either
// hold a map that agrees with the file's non-comment lines, or refuse the file with the read
// failure or a format failure; nothing else may happen.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fake/fake_windows.h"
#include "launcher/Exec.h"
#include "platform/text.h"
#include "support/fresh_platform.h"
#include "support/split_lines.h"

namespace kestrel {
namespace {

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "properties file rule broken: %s\n", what);
    std::abort();
  }
}

void fuzzOne(const Bytes& bytes) {
  testing::FreshPlatform<> run;
  run.windows.setModuleFileName(u"C:\\App\\VelmoraKestrel.exe");
  run.windows.addFile(u"C:\\App\\VelmoraKestrel.ini", bytes);

  std::optional<std::vector<Text>> lines;
  std::optional<Text> malformed;
  try {
    lines = splitLines(decodeUtf8Strict(bytes));
  } catch (const DecodingFailure& failure) {
    malformed = failure.record().message;
  }
  // The file is decoded straight into lines: the same lines as splitting the decoded text, or
  // the same decoding failure.
  try {
    const std::vector<Text> decoded = decodeUtf8Lines(bytes);
    check(lines.has_value() && decoded == *lines, "lines decoded differently");
  } catch (const DecodingFailure& failure) {
    check(malformed.has_value() && failure.record().message == malformed,
          "decoding failure differs");
  }
  try {
    Exec exec(run.platform, {});
    check(lines.has_value(), "ill-formed UTF-8 was accepted");
    size_t entries = 0;
    for (const Text& line : *lines) {
      if (!line.empty() && line[0] == u'#') continue;
      ++entries;
      const size_t equals = line.find(u'=');
      check(equals != Text::npos, "a line without '=' was accepted");
      check(exec.getProperties().count(line.substr(0, equals)) == 1, "a key is missing");
    }
    check(exec.getProperties().size() == entries, "the map has extra entries");
    check(exec.verbose() == (exec.getProperties().count(kLogLevelKey) == 1), "verbose flag");
  } catch (const FormatFailure&) {
    check(lines.has_value(), "ill-formed UTF-8 gave a format failure");
  } catch (const OrdinaryFailure& failure) {
    check(!lines.has_value(), "well-formed UTF-8 was refused");
    check(*failure.record().message == u"Could not read ini file 'C:\\App\\VelmoraKestrel.ini'!",
          "read failure message");
  }
}

}  // namespace
}  // namespace kestrel

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestrel::fuzzOne(kestrel::Bytes(reinterpret_cast<const char*>(data), size));
  return 0;
}

#include "fuzz/replay_main.h"
