// Fuzzes the start sequence end to end on FakeWindows (its call log off). The input lays out an
// installation: its first byte chooses the machine (64-bit or not, a Path variable, a recovery
// folder, whether the child keeps running, the fallback layout of the runtime "openj9" version
// "17.0.2" in the java directory), and the rest, cut at zero bytes, gives lines added to the
// properties file, the JVM options file, the release files of three runtimes in the java
// directory and the launcher's arguments. A plain model of the launch tells the outcome: the child
// started with the command of the chosen runtime, its Java home and its Path, the echo when
// verbose, and status 0 or 9; or the failure that ends the run with 999, its message first in
// the log file. Where the fallback layout is asked for by names that the model does not follow
// (anything but plain names), only the shape of the ending is checked.
//
// Built with KESTREL_LIBFUZZER, libFuzzer drives it; otherwise its main replays the files named
// on its command line (every file of a directory), so the seed corpus runs as a test.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fake/fake_windows.h"
#include "fuzz/models.h"
#include "launcher/Exec.h"
#include "platform/command_line.h"
#include "platform/text.h"

namespace kestrel {
namespace {

constexpr uint8_t k64Bit = 1;
constexpr uint8_t kChildRuns = 2;
constexpr uint8_t kPathSet = 4;
constexpr uint8_t kRecoveryFolder = 8;
// The fallback layout is walked by every search, three times a run: laid out only when asked.
constexpr uint8_t kFallbackLayout = 16;

constexpr char16_t kIni[] = u"C:\\App\\VelmoraKestrel.ini";
constexpr char kIniHead[] =
    "com.velmora.kestrel.root=C:\\Inst\ncom.velmora.kestrel.java.dir=C:\\Java\n";
constexpr char16_t kOptions[] = u"C:\\Inst\\VELMORA\\Kestrel\\launcher\\config\\launch4j.ini";
constexpr char16_t kJar[] = u"C:\\Inst\\VELMORA\\Kestrel\\launcher\\velmora-kestrel.jar";
// In the order in which the search meets them.
constexpr const char16_t* kRuntimes[] = {u"C:\\Java\\a", u"C:\\Java\\b\\c", u"C:\\Java\\d"};
constexpr char16_t kLog[] = u"C:\\Users\\T\\AppData\\Local\\VELMORA\\Kestrel\\log\\Exec7.log";

void check(bool condition, const char* what) {
  if (!condition) model::broken("launch_fuzz", what);
}

struct Installation {
  uint8_t machine = 0;
  std::string properties;  // the whole properties file
  std::optional<std::string> options;
  std::optional<std::string> releases[3];
  std::vector<Text> args;
};

Installation installationOf(std::string_view input) {
  Installation installation;
  if (!input.empty()) {
    installation.machine = static_cast<uint8_t>(input[0]);
    input.remove_prefix(1);
  }
  const std::vector<std::string> parts = model::parts(input, 6);
  installation.properties = kIniHead + parts[0];
  if (parts.size() > 1) installation.options = parts[1];
  for (size_t i = 0; i < 3 && i + 2 < parts.size(); ++i) installation.releases[i] = parts[i + 2];
  if (parts.size() > 5) {
    if (auto lines = model::fileLines(parts[5])) installation.args = *lines;
  }
  return installation;
}

// What the launch comes to: the child started with a command, or a failure with its message,
// or, where the model does not follow the names, anything that ends as a run ends.
struct Outcome {
  enum Kind { Started, Failed, Unknown } kind = Unknown;
  std::optional<Text> message;  // Failed: the failure's message, none when it is not modelled
  std::vector<Text> command;    // Started, and a failed start without a runtime: the command
  Text javaHome;
  bool verbose = false;
};

Outcome failed(Text message) {
  Outcome outcome;
  outcome.kind = Outcome::Failed;
  outcome.message = std::move(message);
  return outcome;
}

// Letters, digits, '_', '-' and inner dots: a name that every path rule leaves as it is.
bool isPlainName(const Text& name) {
  if (name.empty() || name.front() == u'.' || name.back() == u'.') return false;
  for (char16_t unit : name) {
    const bool plain = (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z') ||
                       (unit >= u'0' && unit <= u'9') || unit == u'_' || unit == u'-' ||
                       unit == u'.';
    if (!plain) return false;
  }
  return true;
}

bool sameAsciiName(const Text& a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
  }
  return true;
}

std::optional<Text> valueOf(const std::map<Text, Text>& map, const Text& key) {
  auto entry = map.find(key);
  if (entry == map.end()) return std::nullopt;
  return entry->second;
}

// Positive when b is the later runtime: at the first of FULL_VERSION, JAVA_VERSION and
// JVM_VERSION that both hold with different values, b's is the greater, unit by unit.
int laterOrder(const std::map<Text, Text>& a, const std::map<Text, Text>& b) {
  for (const char16_t* key : {u"FULL_VERSION", u"JAVA_VERSION", u"JVM_VERSION"}) {
    const auto x = valueOf(a, key);
    const auto y = valueOf(b, key);
    if (x && y && *x != *y) return *y > *x ? 1 : -1;
  }
  return 0;
}

Outcome modelLaunch(const Installation& installation) {
  const bool is64Bit = (installation.machine & k64Bit) != 0;
  const auto lines = model::fileLines(installation.properties);
  if (!lines) return failed(u"Could not read ini file 'C:\\App\\VelmoraKestrel.ini'!");
  const model::KeyValues ini = model::keyValues(*lines, model::Comments::Skipped,
                                                model::Quotes::Removed, u"VelmoraKestrel.ini");
  if (ini.failure) return failed(*ini.failure);

  // The launcher properties, read when the choice first needs them.
  std::optional<std::vector<Text>> options;
  if (installation.options) options = model::fileLines(*installation.options);
  const model::KeyValues launcher =
      options ? model::keyValues(model::definitionLines(model::optionLines(*options)),
                                 model::Comments::AreLines, model::Quotes::Kept, u"launch4j.ini")
              : model::KeyValues{{}, u"Could not load ini file 'launch4j.ini'!"};
  const std::optional<Text> vmId = valueOf(launcher.map, kVmIdKey);
  const std::optional<Text> version = valueOf(launcher.map, kJavaVersionKey);
  const Text missingVersion = u"Missing launcher property 'com.velmora.kestrel.java.version'";

  // The runtimes that the search finds, each read and filtered in turn; the later one wins.
  std::optional<std::map<Text, Text>> best;
  Text home;
  for (size_t i = 0; i < 3; ++i) {
    if (!installation.releases[i]) continue;
    const Text file = Text(kRuntimes[i]) + u"\\release";
    const auto releaseLines = model::fileLines(*installation.releases[i]);
    if (!releaseLines) return failed(u"Could not read release file '" + file + u"'!");
    const model::KeyValues release =
        model::keyValues(*releaseLines, model::Comments::AreLines, model::Quotes::Removed, file);
    if (release.failure) return failed(*release.failure);
    if (launcher.failure) return failed(*launcher.failure);
    const bool j9 = !vmId || (vmId->size() >= 2 && vmId->substr(vmId->size() - 2) == u"j9");
    const bool java8 = version && version->substr(0, 4) == u"1.8.";
    const Text variant = j9 ? u"Openj9" : u"Hotspot";
    const Text arch = is64Bit ? (java8 ? u"amd64" : u"x86_64") : (java8 ? u"i586" : u"x86");
    const auto entry = [&](const char16_t* key) { return valueOf(release.map, key); };
    if (entry(u"JVM_VARIANT").value_or(variant) != variant) continue;
    if (entry(u"OS_ARCH").value_or(arch) != arch) continue;
    if (!version) return failed(missingVersion);
    const size_t first = version->find(u'.');
    const size_t second = first == Text::npos ? Text::npos : version->find(u'.', first + 1);
    const Text required = second == Text::npos ? Text() : version->substr(0, second + 1);
    const auto javaVersion = entry(u"JAVA_VERSION");
    if (!javaVersion || javaVersion->substr(0, required.size()) != required) continue;
    if (!best || laterOrder(*best, release.map) > 0) {
      best = release.map;
      home = kRuntimes[i];
    }
  }

  Outcome outcome;
  if (!best) {
    // The fallback layout: java directory, vm id, x64 or x32, version, and the one directory
    // that the version directory holds.
    if (launcher.failure) return failed(*launcher.failure);
    if (!vmId) return failed(u"Missing launcher property 'com.velmora.kestrel.java.vm.id'");
    if (!isPlainName(*vmId)) return outcome;
    if (!version) return failed(missingVersion);
    if (!isPlainName(*version)) return outcome;
    const bool laidOut = (installation.machine & kFallbackLayout) != 0;
    if (laidOut && sameAsciiName(*vmId, u"openj9") && *version == u"17.0.2" && is64Bit) {
      home = u"C:\\Java\\" + *vmId + u"\\x64\\" + *version + u"\\jre";
    } else {
      home = u"null";
    }
  }

  const Text program = home + u"\\bin\\javaw.exe";
  outcome.command = {program};
  for (const Text& option : model::optionLines(*options)) outcome.command.push_back(option);
  for (const char16_t* key : {kJavaDirKey, kRootKey, kSetupVersionKey}) {
    Text value = valueOf(ini.map, key).value_or(Text());
    if (Text(key) == kSetupVersionKey && !ini.map.count(key)) value = kSetupVersion;
    if (!isBlank(value)) outcome.command.push_back(u"-D" + Text(key) + u"=" + value);
  }
  for (const Text& element : {Text(u"-cp"), Text(kJar), Text(kMainClass)}) {
    outcome.command.push_back(element);
  }
  outcome.command.insert(outcome.command.end(), installation.args.begin(), installation.args.end());
  outcome.verbose = ini.map.count(kLogLevelKey) != 0;
  outcome.javaHome = home;
  const bool holdsNull =
      std::any_of(outcome.command.begin(), outcome.command.end(),
                  [](const Text& element) { return element.find(u'\0') != Text::npos; });
  if (holdsNull) {
    outcome.kind = Outcome::Failed;
    outcome.message = u"invalid null character in command";
  } else if (home == u"null") {
    outcome.kind = Outcome::Failed;
    outcome.message =
        u"Cannot run program \"null\\bin\\javaw.exe\" (in directory \"C:\\App\"): CreateProcess "
        u"error=2, The system cannot find the file specified";
  } else if (composeCommandLine(outcome.command).size() >= 32767) {
    outcome.kind = Outcome::Failed;  // refused by CreateProcessW
  } else {
    outcome.kind = Outcome::Started;
  }
  return outcome;
}

void layOut(FakeWindows& windows, const Installation& installation) {
  windows.setCallLog(false);
  windows.setProgramLookup(false);
  windows.setModuleFileName(u"C:\\App\\VelmoraKestrel.exe");
  windows.addFile(kIni, installation.properties);
  if (installation.machine & kRecoveryFolder) windows.addDirectory(u"C:\\App\\recovery");
  if (installation.options) windows.addFile(kOptions, *installation.options);
  for (size_t i = 0; i < 3; ++i) {
    windows.addDirectory(kRuntimes[i]);
    if (installation.releases[i]) {
      windows.addFile(Text(kRuntimes[i]) + u"\\release", *installation.releases[i]);
    }
  }
  if (installation.machine & kFallbackLayout) {
    windows.addDirectory(u"C:\\Java\\openj9\\x64\\17.0.2\\jre");
  }
  // The log folder stands already, as after a first run.
  windows.addDirectory(u"C:\\Users\\T\\AppData\\Local\\VELMORA\\Kestrel\\log");
  std::vector<Text> environment = {u"LOCALAPPDATA=C:\\Users\\T\\AppData\\Local"};
  if (installation.machine & kPathSet) environment.push_back(u"Path=C:\\Windows");
  if (installation.machine & k64Bit) environment.push_back(u"ProgramFiles(x86)=C:\\P86");
  windows.setEnvironment(environment);
  windows.queueRandom(7);
  if (installation.machine & kChildRuns) windows.queueChild(ChildPlan::runningForever());
}

bool holdsEntry(const Text& block, const Text& entry) {
  return (Text(1, u'\0') + block).find(Text(1, u'\0') + entry + Text(1, u'\0')) != Text::npos;
}

void fuzzOne(std::string_view input) {
  const Installation installation = installationOf(input);
  const Outcome expected = modelLaunch(installation);

  FakeWindows windows;
  layOut(windows, installation);
  ProcessProperties properties;
  Platform platform(windows, properties);
  std::optional<uint32_t> status;
  try {
    Exec::main(platform, installation.args);
  } catch (const ProcessExit& end) {
    status = end.status;
  }
  check(status.has_value(), "the start sequence returned");
  check(windows.openListings() == 0, "a listing was left open");
  const Bytes& error = windows.stderrBytes();
  const auto endsWith = [](const Bytes& bytes, const Bytes& end) {
    return bytes.size() >= end.size() &&
           bytes.compare(bytes.size() - end.size(), end.size(), end) == 0;
  };

  // Every end but 0 leaves a log that ends with the status, and the status line last.
  const Bytes log = windows.exists(kLog) ? windows.fileContent(kLog) : Bytes();
  const Bytes statusLine = "Could not start launcher (error='" + std::to_string(*status) + "'!\r\n";
  if (*status != 0) {
    check(endsWith(log, "Exit code: '" + std::to_string(*status) + "'!\n"),
          "the log does not end with the exit code");
    check(endsWith(error, statusLine), "standard error does not end with the status line");
  }
  // Besides, standard error holds only the trace of a recovery without its folder.
  const bool recovered = (installation.machine & kRecoveryFolder) != 0;
  if (*status == 0 || *status == 9) {
    check(expected.kind != Outcome::Failed, "a run that must fail started its child");
    const Bytes ownLines = *status == 0 ? Bytes() : statusLine;
    check(log == (*status == 0 ? "" : "Exit code: '9'!\n"), "the log holds more than the status");
    check(endsWith(error, ownLines), "standard error does not end with the status");
    const Bytes trace = error.substr(0, error.size() - ownLines.size());
    check(recovered ? trace.empty()
                    : !trace.empty() && trace.find("Could not start launcher") == Bytes::npos,
          "standard error holds more than the trace of a failed recovery and the status");
  } else {
    check(*status == 999 || (expected.kind == Outcome::Unknown && *status == 998),
          "the run ended with another status");
    check(expected.kind != Outcome::Started, "the child was not started");
    if (expected.message) {
      check(log.rfind(toUtf8(*expected.message) + "\n", 0) == 0,
            "the log does not begin with the failure's message");
    }
  }
  if (expected.kind == Outcome::Unknown) return;

  Bytes echo;
  if (expected.verbose && !expected.command.empty()) {
    for (const Text& element : expected.command) echo += toUtf8(element) + "\r\n";
  }
  check(windows.stdoutBytes() == echo, "standard output is not the echo of the command");
  if (expected.kind != Outcome::Started) {
    check(windows.starts().empty(), "a failed run started a child");
    return;
  }
  check(*status == ((installation.machine & kChildRuns) ? 0u : 9u),
        "the status does not tell whether the child runs");
  check(windows.starts().size() == 1, "the child was started more than once");
  const RecordedStart& start = windows.starts().front();
  check(start.commandLine == composeCommandLine(expected.command),
        "the child's command line is not that of the model");
  check(start.workingDirectory == u"C:\\App", "the child works in another directory");
  const Text block = start.environmentBlock.value_or(Text());
  check(holdsEntry(block, u"JAVA_HOME=" + expected.javaHome), "JAVA_HOME is not the Java home");
  if (installation.machine & kPathSet) {
    check(holdsEntry(block, u"Path=" + expected.javaHome + u"\\bin;C:\\Windows"),
          "Path does not begin with the runtime's bin directory");
  }
}

}  // namespace
}  // namespace kestrel

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestrel::fuzzOne(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}

#include "fuzz/replay_main.h"
