// A start that fails while the launcher state is created: the properties file, and how such an
// end is reported (standard error, the log file and where it goes, the exit status).
#include <gtest/gtest.h>

#include "e2e_support.h"

namespace kestrel::e2e {
namespace {

const std::string kStatusLine999 = "Could not start launcher (error='999'!\r\n";

std::string readFailureMessage(const std::string& iniWindowsPath) {
  return "Could not read ini file '" + iniWindowsPath + "'!";
}

// The "\tat " lines that follow the head line of the outermost failure on standard error.
std::vector<std::string> stderrFrames(const std::vector<std::string>& lines) {
  std::vector<std::string> frames;
  for (size_t i = 1; i < lines.size() && lines[i].starts_with("\tat "); ++i)
    frames.push_back(lines[i].substr(4));
  return frames;
}

// What every end with status 999 for a failure shows: the stack trace and the status line on
// standard error in CR LF lines, and one log file of the failure block and the exit-code line.
// When given, message is the failure's message: the log's first line and the end of the head
// line on standard error.
void expectFailureReport(const LaunchResult& result, const std::optional<std::string>& message,
                         const fs::path& logFolder) {
  SCOPED_TRACE(result.describe());
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.status, 999u);

  ASSERT_TRUE(result.err.ends_with(kStatusLine999));
  for (size_t at = result.err.find('\n'); at != std::string::npos;
       at = result.err.find('\n', at + 1))
    ASSERT_TRUE(at > 0 && result.err[at - 1] == '\r')
        << "a line of standard error ends in LF alone";
  std::vector<std::string> errLines = splitLines(result.err);
  for (std::string& line : errLines) line.pop_back();  // the CR
  ASSERT_GE(errLines.size(), 3u);
  EXPECT_FALSE(errLines[0].empty());
  EXPECT_FALSE(errLines[0].starts_with("\t"));
  if (message) {
    EXPECT_TRUE(errLines[0].ends_with(": " + *message)) << errLines[0];
  }
  const std::vector<std::string> frames = stderrFrames(errLines);
  EXPECT_FALSE(frames.empty()) << "the stack trace names where the failure arose";

  ASSERT_EQ(result.logs.size(), 1u);
  const LogFile& log = result.logs[0];
  EXPECT_EQ(log.path.parent_path(), logFolder);
  EXPECT_EQ(log.bytes.find('\r'), std::string::npos) << "log lines end in LF alone";
  ASSERT_TRUE(log.bytes.ends_with("\n"));
  std::vector<std::string> logLines = splitLines(log.bytes);
  ASSERT_GE(logLines.size(), 2u);
  EXPECT_EQ(logLines.back(), "Exit code: '999'!");
  if (message) {
    EXPECT_EQ(logLines.front(), *message);
  }
  // The log holds the frames of the failure itself, as standard error shows them, and neither
  // its kind nor its cause.
  std::vector<std::string> logFrames;
  for (size_t i = 1; i + 1 < logLines.size(); ++i) {
    EXPECT_TRUE(logLines[i].starts_with("     ") && logLines[i].size() > 5 && logLines[i][5] != ' ')
        << "frame line " << i << " is not indented by five blanks: " << logLines[i];
    logFrames.push_back(logLines[i].substr(5));
  }
  EXPECT_EQ(logFrames, frames);
}

struct IniCase {
  const char* name;
  std::optional<std::string> bytes;  // absent: no file at all
  bool readFailure;                  // else a format failure, whose message is the launcher's
};

void PrintTo(const IniCase& param, std::ostream* out) {
  *out << param.name;
}

class BrokenIni : public ::testing::TestWithParam<IniCase> {};

TEST_P(BrokenIni, EndsTheRunWith999BeforeAnythingElse) {
  const IniCase& param = GetParam();
  Installation installation;
  if (param.bytes)
    installation.writeIni(*param.bytes);
  else
    installation.removeIni();
  installation.writeRecoveryFile("restored.txt", "x");
  installation.addRuntime("jdk-17", Installation::release({{"JAVA_VERSION", "17.0.2"}}));

  LaunchResult result = runLauncher(installation);

  const std::string readFailure = readFailureMessage(windowsPath(installation.ini()));
  expectFailureReport(result, param.readFailure ? std::optional(readFailure) : std::nullopt,
                      installation.logDir());
  if (param.readFailure) {
    EXPECT_NE(result.err.find("\r\nCaused by: "), std::string::npos)
        << "the read failure is the cause\n"
        << result.err;
  } else if (!result.logs.empty()) {
    EXPECT_FALSE(result.logs[0].bytes.starts_with("Could not read ini file"))
        << "a format failure is not wrapped in the read failure's message";
  }
  EXPECT_FALSE(fs::exists(installation.launcherDir() / "restored.txt"));
  EXPECT_TRUE(result.records.empty()) << "no child is started";
  EXPECT_EQ(result.out, "");
}

std::string utf16WithBom(const std::string& ascii) {
  std::string bytes = "\xFF\xFE";
  for (char c : ascii) bytes += std::string{c, '\0'};
  return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    PropertiesFile, BrokenIni,
    ::testing::Values(
        IniCase{"Missing", std::nullopt, true},
        IniCase{"Utf16WithByteOrderMark", utf16WithBom("com.velmora.kestrel.root=C:\\x\r\n"), true},
        IniCase{"SingleByteCodePage", "com.velmora.kestrel.root=C:\\Caf\xE9\n", true},
        IniCase{"EmptyIsOneEmptyLine", "", false},
        IniCase{"LineWithoutEqualsSign", "# comment\ncom.velmora.kestrel.root\n", false},
        IniCase{"KeyGivenTwice", "a=1\na=1\n", false}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(BrokenIni, DirectoryInPlaceOfTheFileIsAReadFailure) {
  Installation installation;
  installation.removeIni();
  fs::create_directory(installation.ini());
  LaunchResult result = runLauncher(installation);
  expectFailureReport(result, readFailureMessage(windowsPath(installation.ini())),
                      installation.logDir());
}

// Only line breaks: an empty map, so the root is missing when recovery first needs the
// launcher directory, a failure without a message.
TEST(BrokenIni, FailureWithoutMessageIsLoggedAsNull) {
  Installation installation;
  installation.writeIni("\r\n\n");
  installation.writeRecoveryFile("restored.txt", "x");
  LaunchResult result = runLauncher(installation);
  expectFailureReport(result, std::nullopt, installation.logDir());
  ASSERT_EQ(result.logs.size(), 1u);
  EXPECT_EQ(splitLines(result.logs[0].bytes).front(), "null");
  EXPECT_EQ(splitLines(result.err).front().find(": "), std::string::npos)
      << "the head line is the kind alone";
  EXPECT_FALSE(fs::exists(installation.launcherDir() / "restored.txt"));
}

// Where the log of a failed start goes, by the environment block the launcher gets.
struct PlacementCase {
  const char* name;
  void (*prepare)(Installation&, Environment&);
  fs::path (*expectedFolder)(const Installation&);  // nullptr: no log file at all
};

void PrintTo(const PlacementCase& param, std::ostream* out) {
  *out << param.name;
}

class LogPlacement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(LogPlacement, FollowsLocalAppDataElseTheTemporaryDirectory) {
  Installation installation;
  installation.removeIni();
  Environment environment = Environment::realistic(installation);
  GetParam().prepare(installation, environment);

  LaunchResult result = runLauncher(installation, {}, environment);

  SCOPED_TRACE(result.describe());
  EXPECT_EQ(result.status, 999u);
  EXPECT_TRUE(result.err.ends_with(kStatusLine999));
  if (GetParam().expectedFolder == nullptr) {
    EXPECT_TRUE(result.logs.empty());
    return;
  }
  ASSERT_EQ(result.logs.size(), 1u);
  EXPECT_EQ(result.logs[0].path.parent_path(), GetParam().expectedFolder(installation));
  EXPECT_EQ(splitLines(result.logs[0].bytes).front(),
            readFailureMessage(windowsPath(installation.ini())));
}

INSTANTIATE_TEST_SUITE_P(
    FailedStart, LogPlacement,
    ::testing::Values(
        PlacementCase{"LocalAppData", [](Installation&, Environment&) {},
                      [](const Installation& i) { return i.logDir(); }},
        PlacementCase{
            "NameInOtherCase",
            [](Installation& i, Environment& e) {
              e.unset("LOCALAPPDATA").add("localappdata=" + windowsPath(i.localAppData()));
            },
            [](const Installation& i) { return i.logDir(); }},
        PlacementCase{"LocalAppDataUnset",
                      [](Installation&, Environment& e) { e.unset("LOCALAPPDATA"); },
                      [](const Installation& i) { return i.tempDir(); }},
        PlacementCase{
            "LocalAppDataEmptyMeansCurrentDirectory",
            [](Installation&, Environment& e) { e.set("LOCALAPPDATA", ""); },
            [](const Installation& i) { return i.cwd() / "VELMORA" / "Kestrel" / "log"; }},
        PlacementCase{"FileNamedLogInTheWay",
                      [](Installation& i, Environment&) { writeFile(i.logDir(), "not a folder"); },
                      [](const Installation& i) { return i.tempDir(); }},
        PlacementCase{"LocalAppDataNoValidPath",
                      [](Installation& i, Environment& e) {
                        e.set("LOCALAPPDATA", windowsPath(i.localAppData()) + "\\a|b");
                      },
                      [](const Installation& i) { return i.tempDir(); }},
        PlacementCase{"NeitherPlaceUsable",
                      [](Installation& i, Environment& e) {
                        const std::string missing = windowsPath(i.base() / "no-such-temp");
                        e.unset("LOCALAPPDATA").set("TMP", missing).set("TEMP", missing);
                      },
                      nullptr}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(ExecutableDirectory, DriveRootJoinsTheIniWithoutASecondSeparator) {
  Installation installation;
  const fs::path drive = installation.base() / "drive-k";
  installation.moveLauncherTo(drive);
  WineSession::DriveMapping mapping = WineSession::instance().mapDrive('k', drive);
  LaunchOptions options;
  options.commandLine = "\"K:\\VelmoraKestrel.exe\"";

  LaunchResult result = runLauncher(installation, options);

  expectFailureReport(result, readFailureMessage("K:\\VelmoraKestrel.ini"), installation.logDir());
}

}  // namespace
}  // namespace kestrel::e2e
