// The launcher's own command line under Wine: what the intake refuses before the start
// sequence, the memory cap of -Xmx, what it takes out and what reaches the child, wildcard
// expansion in the working directory, and the platform settings that a definition replaces.
#include <gtest/gtest.h>

#include <algorithm>

#include "e2e_support.h"

namespace kestrel::e2e {
namespace {

const std::string kMainClass = "com.velmora.client.distribution.main.Launcher";
const std::string kSetupVersionOption = "-Dcom.velmora.kestrel.setup.version=1.1.17_#038c37d";

fs::path addFittingRuntime(Installation& installation) {
  return installation.addRuntime(
      "jdk-17.0.2",
      Installation::release(
          {{"JAVA_VERSION", "17.0.2"}, {"JVM_VARIANT", "Hotspot"}, {"OS_ARCH", "x86_64"}}),
      "exit 0");
}

// The arguments the child got after the main class, split at blanks: none that the tests
// expect there holds one.
std::vector<std::string> argumentsAfterMainClass(const std::string& commandLine) {
  const std::string marker = " " + kMainClass;
  size_t at = commandLine.rfind(marker);
  if (at == std::string::npos) return {"<no main class in: " + commandLine + ">"};
  std::vector<std::string> args;
  std::string rest = commandLine.substr(at + marker.size());
  for (size_t i = 0; i < rest.size();) {
    if (rest[i] != ' ') return {"<no blank before an argument in: " + commandLine + ">"};
    size_t end = rest.find(' ', i + 1);
    if (end == std::string::npos) end = rest.size();
    args.push_back(rest.substr(i + 1, end - i - 1));
    i = end;
  }
  return args;
}

std::vector<fs::path> logFilesIn(const fs::path& folder) {
  std::vector<fs::path> logs;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("Exec") && name.ends_with(".log")) logs.push_back(entry.path());
  }
  return logs;
}

struct RefusalCase {
  const char* name;
  std::vector<std::string> args;
  std::string errorLine;
};

void PrintTo(const RefusalCase& param, std::ostream* out) {
  *out << param.name;
}

class ArgumentRefusal : public ::testing::TestWithParam<RefusalCase> {};

// The refusal comes before the start sequence: no recovery, no log, no status line, no child.
TEST_P(ArgumentRefusal, EndsWithTheErrorLineAndStatus1BeforeTheStart) {
  Installation installation;
  addFittingRuntime(installation);
  installation.writeRecoveryFile("restored.txt", "x");

  LaunchResult result = runLauncher(installation, GetParam().args);

  SCOPED_TRACE(result.describe());
  EXPECT_EQ(result.status, 1u);
  EXPECT_EQ(result.err, GetParam().errorLine);
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(result.logs.empty());
  EXPECT_TRUE(result.records.empty());
  EXPECT_FALSE(fs::exists(installation.launcherDir() / "restored.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    Intake, ArgumentRefusal,
    ::testing::Values(RefusalCase{"MalformedMaxHeapSize",
                                  {"-Xmxbad"},
                                  "Error: Invalid maximum heap size: -Xmxbad\r\n"},
                      RefusalCase{"UnsupportedXXOption",
                                  {"-XX:+Foo"},
                                  "Error: Unrecognized runtime option: -XX:+Foo\r\n"},
                      RefusalCase{"DeleteCharacterShownAsQuestionMark",
                                  {"-Xmx1\x7F"},
                                  "Error: Invalid maximum heap size: -Xmx1?\r\n"},
                      // A definition and an ordinary argument before it change nothing; nothing
                      // after the first problem is looked at.
                      RefusalCase{"FirstProblemOnly",
                                  {"-Dapp.x=1", "a", "-Xss", "-XX:+Foo"},
                                  "Error: Invalid thread stack size: -Xss\r\n"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(ArgumentIntake, RefusalWithoutStandardHandlesStillEndsWithStatus1) {
  Installation installation;
  addFittingRuntime(installation);
  LaunchOptions options;
  options.args = {"-Xmxbad"};
  options.noStdHandles = true;

  LaunchResult result = runLauncher(installation, options);

  SCOPED_TRACE(result.describe());
  EXPECT_EQ(result.status, 1u);
  EXPECT_TRUE(result.logs.empty());
  EXPECT_TRUE(result.records.empty());
}

class ArgumentMemoryCap : public ::testing::TestWithParam<std::vector<std::string>> {};

// The heap runs out at once on a complete installation: the fatal end, with the report of the
// exhausted memory still written from the reserve.
TEST_P(ArgumentMemoryCap, TooSmallForTheRunEndsWith998AndItsReport) {
  Installation installation;
  addFittingRuntime(installation);

  LaunchResult result = runLauncher(installation, GetParam());

  SCOPED_TRACE(result.describe());
  EXPECT_EQ(result.status, 998u);
  EXPECT_EQ(result.err, "OutOfMemoryError\r\nCould not start launcher (error='998'!\r\n");
  EXPECT_EQ(result.out, "");
  ASSERT_EQ(result.logs.size(), 1u);
  EXPECT_EQ(result.logs[0].path.parent_path(), installation.logDir());
  EXPECT_EQ(result.logs[0].bytes, "null\nExit code: '998'!\n");
  EXPECT_TRUE(result.records.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Intake, ArgumentMemoryCap,
    ::testing::Values(std::vector<std::string>{"-Xmx2k"},
                      // The later of the two spellings wins.
                      std::vector<std::string>{"-Xmx1g", "-XX:MaxHeapSize=2k"}),
    [](const auto& test) { return test.index == 0 ? "Xmx" : "LaterMaxHeapSizeWins"; });

// Elements written as the launcher composes them: between double quotes when empty or holding
// a blank.
std::string composed(const std::vector<std::string>& elements) {
  std::string line;
  for (const std::string& element : elements) {
    if (!line.empty()) line += ' ';
    const bool quoted = element.empty() || element.find_first_of(" \t") != std::string::npos;
    line += quoted ? '"' + element + '"' : element;
  }
  return line;
}

// The child's command line with the JVM options file of every installation, then args.
std::string childCommandLine(const std::string& javaHome, const std::string& javaDirValue,
                             const std::string& rootValue, const std::string& jar,
                             const std::vector<std::string>& args) {
  std::vector<std::string> elements{javaHome + "\\bin\\javaw.exe",
                                    "-Dcom.velmora.kestrel.java.version=17.0.2",
                                    "-Dcom.velmora.kestrel.java.vm.id=hotspot",
                                    "-Xmx512m",
                                    "-Dcom.velmora.kestrel.java.dir=" + javaDirValue,
                                    "-Dcom.velmora.kestrel.root=" + rootValue,
                                    kSetupVersionOption,
                                    "-cp",
                                    jar,
                                    kMainClass};
  elements.insert(elements.end(), args.begin(), args.end());
  return composed(elements);
}

std::string standardChildCommandLine(const Installation& installation, const fs::path& runtime,
                                     const std::vector<std::string>& args) {
  return childCommandLine(windowsPath(runtime), windowsPath(installation.javaDir()),
                          windowsPath(installation.root()), windowsPath(installation.jar()), args);
}

// Reserved options are applied and taken out wherever they stand; arguments that only look
// like them reach the child unchanged and in order.
TEST(ArgumentIntake, ReservedOptionsAreTakenOutAndLookalikesReachTheChild) {
  Installation installation;
  const fs::path runtime = addFittingRuntime(installation);

  LaunchResult result =
      runLauncher(installation, {"-Xmx512m", "-Xss1m", "-Djdk.module.x=1", "a", "-Xms64M", "-Xfoo",
                                 "--x", "-dlower", " -Dblank", "-Xmn8k", ""});

  SCOPED_TRACE(result.describe());
  EXPECT_EQ(result.status, 9u);
  ASSERT_EQ(result.records.size(), 1u);
  EXPECT_EQ(result.records[0].commandLine,
            standardChildCommandLine(installation, runtime,
                                     {"a", "-Xfoo", "--x", "-dlower", " -Dblank", ""}));
}

// Definitions are taken out wherever they stand; none of them moves the installation, and the
// setup version keeps its built-in value.
TEST(ArgumentIntake, DefinitionsAreTakenOutAndChangeNeitherDirectoriesNorForwardedOptions) {
  Installation installation;
  const fs::path runtime = addFittingRuntime(installation);
  const std::string elsewhere = windowsPath(installation.base() / "elsewhere");

  LaunchResult result =
      runLauncher(installation, {"-Dapp.x=1", "a", "-Dcom.velmora.kestrel.setup.version=0", "b",
                                 "-Dcom.velmora.kestrel.root=" + elsewhere,
                                 "-Dcom.velmora.kestrel.java.dir=" + elsewhere});

  SCOPED_TRACE(result.describe());
  EXPECT_EQ(result.status, 9u);
  ASSERT_EQ(result.records.size(), 1u);
  EXPECT_EQ(result.records[0].runtimeBin, runtime / "bin");
  EXPECT_EQ(result.records[0].commandLine,
            standardChildCommandLine(installation, runtime, {"a", "b"}));
}

struct WildcardCase {
  const char* name;
  std::string arguments;  // as written on the launcher's command line
};

void PrintTo(const WildcardCase& param, std::ostream* out) {
  *out << param.name;
}

class ArgumentWildcards : public ::testing::TestWithParam<WildcardCase> {};

// Patterns expand in the launcher's current directory, directories and hidden files included,
// each in the place of its pattern; one that matches nothing stays as written.
TEST_P(ArgumentWildcards, ExpandInTheWorkingDirectory) {
  Installation installation;
  addFittingRuntime(installation);
  for (const char* name : {"one.txt", "two.txt", ".dot.txt", "sub/a.c", "sub/bb.c"})
    writeFile(installation.cwd() / name, "x");
  fs::create_directory(installation.cwd() / "dir.txt");
  LaunchOptions options;
  options.commandLine = "\"" + windowsPath(installation.exe()) + "\" " + GetParam().arguments;

  LaunchResult result = runLauncher(installation, options);

  SCOPED_TRACE(result.describe());
  EXPECT_EQ(result.status, 9u);
  ASSERT_EQ(result.records.size(), 1u);
  std::vector<std::string> args = argumentsAfterMainClass(result.records[0].commandLine);
  ASSERT_EQ(args.size(), 6u);
  // Matches come in listing order, which is Wine's and not the test's to fix.
  const std::vector<std::string> matches{".dot.txt", "dir.txt", "one.txt", "two.txt"};
  EXPECT_TRUE(std::is_permutation(args.begin(), args.begin() + 4, matches.begin(), matches.end()));
  EXPECT_EQ(args[4], "none*");
  EXPECT_EQ(args[5], "sub\\a.c");
}

INSTANTIATE_TEST_SUITE_P(Intake, ArgumentWildcards,
                         ::testing::Values(WildcardCase{"Unquoted", "*.txt none* sub\\?.c"},
                                           WildcardCase{"Quoted",
                                                        "\"*.txt\" \"none*\" \"sub\\?.c\""}),
                         [](const auto& test) { return std::string(test.param.name); });

std::string replaced(std::string text, const std::string& placeholder, const std::string& by) {
  for (size_t at; (at = text.find(placeholder)) != std::string::npos;)
    text.replace(at, placeholder.size(), by);
  return text;
}

struct TypedCase {
  const char* name;
  std::string written;                // on the launcher's command line; <dir> the base folder
  std::vector<std::string> expected;  // the child's arguments after the main class
};

void PrintTo(const TypedCase& param, std::ostream* out) {
  *out << param.name;
}

class ArgumentsAsTyped : public ::testing::TestWithParam<TypedCase> {};

// The command line is taken in UTF-16: a character that the ANSI code page would turn into a
// quote, a hyphen, a backslash or '?' is an ordinary letter, so it neither splits an argument
// nor makes it an option, and every argument reaches the child as written. A definition that
// such a conversion would let loose would move the base directory, and the relative java
// directory with it, to a decoy runtime under <dir>\alt.
TEST_P(ArgumentsAsTyped, ReachTheChildUnchangedAndTheChosenRuntimeStarts) {
  Installation installation;
  const fs::path runtime = addFittingRuntime(installation);
  installation.writeIni("com.velmora.kestrel.root=" + windowsPath(installation.root()) +
                        "\ncom.velmora.kestrel.java.dir=java\n");
  const fs::path decoyBin = installation.base() / "alt" / "java" / "jdk-17.0.2" / "bin";
  fs::create_directories(decoyBin);
  fs::copy_file(runtime / "release", decoyBin.parent_path() / "release");
  fs::copy_file(windowsBuild().standin(), decoyBin / "javaw.exe");
  writeFile(decoyBin / "javaw.behaviour", "exit 0");
  const std::string dir = windowsPath(installation.base());
  LaunchOptions options;
  options.commandLine =
      "\"" + windowsPath(installation.exe()) + "\" " + replaced(GetParam().written, "<dir>", dir);
  options.workingDirectory = installation.base();

  LaunchResult result = runLauncher(installation, options);

  SCOPED_TRACE(result.describe());
  EXPECT_EQ(result.status, 9u);
  ASSERT_EQ(result.records.size(), 1u);
  EXPECT_EQ(result.records[0].runtimeBin, runtime / "bin");
  std::vector<std::string> expected;
  for (const std::string& arg : GetParam().expected)
    expected.push_back(replaced(arg, "<dir>", dir));
  EXPECT_TRUE(result.records[0].commandLine.ends_with(" " + kMainClass + " " + composed(expected)));
}

INSTANTIATE_TEST_SUITE_P(
    Intake, ArgumentsAsTyped,
    ::testing::Values(
        // U+FF02 FULLWIDTH QUOTATION MARK: one argument by the wide rules, as a file
        // association hands over a file name.
        TypedCase{"FullwidthQuotes",
                  "\"doc\uFF02 -Duser.dir=<dir>\\alt \uFF02.txt\"",
                  {"doc\uFF02 -Duser.dir=<dir>\\alt \uFF02.txt"}},
        // U+FF0D FULLWIDTH HYPHEN-MINUS: neither a definition nor a reserved option.
        TypedCase{"FullwidthHyphen",
                  "\uFF0DDuser.dir=<dir>\\alt \uFF0DXmxbad",
                  {"\uFF0DDuser.dir=<dir>\\alt", "\uFF0DXmxbad"}},
        // U+FF3C FULLWIDTH REVERSE SOLIDUS escapes no quote.
        TypedCase{"FullwidthBackslash", "\"a\uFF3C\" b", {"a\uFF3C", "b"}},
        // Letters outside the code page: Greek capital omega, a CJK ideograph.
        TypedCase{"LettersOutsideTheCodePage",
                  "\u03A9 \u4E2Dx \"a \u03A9\u4E2D\"",
                  {"\u03A9", "\u4E2Dx", "a \u03A9\u4E2D"}}),
    [](const auto& test) { return std::string(test.param.name); });

// A pattern matches names as they are on disk: a CJK ideograph is no '?', so the look-alike
// names beside the matches stay out, and the directory part stays in front of each match.
TEST(ArgumentWildcards, APatternWithLettersOutsideTheCodePageMatchesOnlyThoseLetters) {
  Installation installation;
  addFittingRuntime(installation);
  for (const char* name : {"\u4E2Da.txt", "\u4E2Db.txt", "xa.txt", "\u6587a.txt", "\u03A9a.txt",
                           "sub/\u4E2Dc.txt", "sub/yc.txt", "sub/\u6587c.txt"})
    writeFile(installation.cwd() / name, "x");
  LaunchOptions options;
  options.commandLine = "\"" + windowsPath(installation.exe()) + "\" \u4E2D*.txt sub\\\u4E2D?.txt";

  LaunchResult result = runLauncher(installation, options);

  SCOPED_TRACE(result.describe());
  EXPECT_EQ(result.status, 9u);
  ASSERT_EQ(result.records.size(), 1u);
  std::vector<std::string> args = argumentsAfterMainClass(result.records[0].commandLine);
  ASSERT_EQ(args.size(), 3u);
  const std::vector<std::string> matches{"\u4E2Da.txt", "\u4E2Db.txt"};
  EXPECT_TRUE(std::is_permutation(args.begin(), args.begin() + 2, matches.begin(), matches.end()));
  EXPECT_EQ(args[2], "sub\\\u4E2Dc.txt");
}

// The base directory for relative paths is where a relative root and java directory are
// searched and made absolute. The chosen program is started from there, not a same-named one
// under the launcher's real current directory, and the command line names it as built.
TEST(ArgumentSettings, BaseDirectoryDefinitionResolvesRelativeRootAndJavaDirectory) {
  Installation installation;
  const fs::path runtime = addFittingRuntime(installation);
  installation.writeIni("com.velmora.kestrel.root=root\ncom.velmora.kestrel.java.dir=java\n");
  installation.writeRecoveryFile("restored.txt", "x");
  const fs::path decoyBin = installation.cwd() / "java" / "jdk-17.0.2" / "bin";
  fs::create_directories(decoyBin);
  fs::copy_file(windowsBuild().standin(), decoyBin / "javaw.exe");
  writeFile(decoyBin / "javaw.behaviour", "exit 0");

  LaunchResult result =
      runLauncher(installation, {"-Duser.dir=" + windowsPath(installation.base()), "a"});

  SCOPED_TRACE(result.describe());
  EXPECT_EQ(result.status, 9u);
  ASSERT_EQ(result.records.size(), 1u);
  EXPECT_EQ(result.records[0].runtimeBin, runtime / "bin");
  EXPECT_EQ(
      result.records[0].commandLine,
      childCommandLine("java\\jdk-17.0.2", "java", "root", windowsPath(installation.jar()), {"a"}));
  EXPECT_EQ(result.records[0].variable("JAVA_HOME"), "java\\jdk-17.0.2");
  EXPECT_TRUE(fs::exists(installation.launcherDir() / "restored.txt"));
}

TEST(ArgumentSettings, TemporaryDirectoryDefinitionMovesTheLogFallback) {
  Installation installation;
  installation.removeIni();
  const fs::path movedTemp = installation.base() / "moved-temp";
  fs::create_directory(movedTemp);
  Environment environment = Environment::realistic(installation);
  environment.unset("LOCALAPPDATA");

  LaunchResult result =
      runLauncher(installation, {"-Djava.io.tmpdir=" + windowsPath(movedTemp)}, environment);

  SCOPED_TRACE(result.describe());
  EXPECT_EQ(result.status, 999u);
  EXPECT_TRUE(result.logs.empty()) << "no log in the system's temporary directory";
  const std::vector<fs::path> logs = logFilesIn(movedTemp);
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(splitLines(readFile(logs[0])).front(),
            "Could not read ini file '" + windowsPath(installation.ini()) + "'!");
}

}  // namespace
}  // namespace kestrel::e2e
