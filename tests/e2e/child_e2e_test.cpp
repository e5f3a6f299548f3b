// The child as it was started: the command line it received, its environment block, working
// directory and standard input, the wait on it, the verbose echo, and the failed starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "e2e_support.h"

namespace kestrel::e2e {
namespace {

const std::string kMainClass = "com.velmora.client.distribution.main.Launcher";
const std::string kSetupVersionOption = "-Dcom.velmora.kestrel.setup.version=1.1.17_#038c37d";
const std::string kDefaultOptions =
    "-Dcom.velmora.kestrel.java.version=17.0.2\n"
    "-Dcom.velmora.kestrel.java.vm.id=hotspot\n"
    "-Xmx512m\n";

fs::path addFittingRuntime(Installation& installation, const fs::path& name,
                           const std::string& behaviour = "exit 0") {
  return installation.addRuntime(
      name,
      Installation::release(
          {{"JAVA_VERSION", "17.0.2"}, {"JVM_VARIANT", "Hotspot"}, {"OS_ARCH", "x86_64"}}),
      behaviour);
}

// One element as the child's command line carries it: between double quotes when it is empty
// or holds a blank (and is not already quoted), its trailing backslashes then doubled.
std::string composed(const std::string& element) {
  const bool quoted = element.size() >= 2 && element.front() == '"' && element.back() == '"';
  const bool blank = element.find_first_of(" \t") != std::string::npos ||
                     element.find("\xC2\xA0") != std::string::npos;
  if (!element.empty() && (quoted || !blank)) return element;
  size_t trailing = 0;
  while (trailing < element.size() && element[element.size() - 1 - trailing] == '\\') ++trailing;
  return '"' + element + std::string(trailing, '\\') + '"';
}

// Element 0, given here in command path form, is quoted like the others, but its trailing
// backslashes are never doubled.
std::string composedLine(const std::vector<std::string>& elements) {
  std::string line = composed(elements[0]) == elements[0] ? elements[0] : '"' + elements[0] + '"';
  for (size_t i = 1; i < elements.size(); ++i) line += ' ' + composed(elements[i]);
  return line;
}

// The elements of a run on the standard layout, with the runtime's program as element 0.
std::vector<std::string> standardElements(const Installation& installation,
                                          const std::string& program,
                                          const std::vector<std::string>& args) {
  std::vector<std::string> elements{
      program,
      "-Dcom.velmora.kestrel.java.version=17.0.2",
      "-Dcom.velmora.kestrel.java.vm.id=hotspot",
      "-Xmx512m",
      "-Dcom.velmora.kestrel.java.dir=" + windowsPath(installation.javaDir()),
      "-Dcom.velmora.kestrel.root=" + windowsPath(installation.root()),
      kSetupVersionOption,
      "-cp",
      windowsPath(installation.jar()),
      kMainClass};
  elements.insert(elements.end(), args.begin(), args.end());
  return elements;
}

std::string firstLine(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// --- The command line ----------------------------------------------------------------------

// Option lines (an empty one, a tab, an already quoted one, an inner quote), forwarded options
// with a blank and a trailing backslash, a jar under a folder with a space, and arguments of
// every kind that quoting has to care for.
TEST(ChildCommandLine, CarriesEveryElementAsComposed) {
  Installation installation;
  addFittingRuntime(installation, "jdk 17");
  const fs::path root = installation.base() / "App Root";
  const fs::path javaDir = installation.base() / "Java Runtimes";
  fs::rename(installation.root(), root);
  fs::rename(installation.javaDir(), javaDir);
  const std::string b = windowsPath(installation.base());
  installation.writeIni("com.velmora.kestrel.root=" + b + "\\App Root\n" +
                        "com.velmora.kestrel.java.dir=" + b + "\\Java Runtimes\\\n" +
                        "com.velmora.kestrel.setup.version= 1.1.17 \n");
  writeFile(root / "VELMORA" / "Kestrel" / "launcher" / "config" / "launch4j.ini",
            "# options of the application\n" + kDefaultOptions +
                "\n"
                "-Dtab=a\tb\n"
                "\"-Dquoted=a b\"\n"
                "-Dinner=a\"b c\n"
                "-Dshell=a|b&c^d<e>f\n");

  LaunchResult result =
      runLauncher(installation, {"plain", "two words", "tab\there", "", "trail\\", "spaced trail\\",
                                 "two trails\\\\", "\"x y\"", "a\"b c",
                                 "no\xC2\xA0"
                                 "break"});

  SCOPED_TRACE(result.describe());
  EXPECT_EQ(result.status, 9u);
  EXPECT_EQ(result.out, "") << "no echo without the log level key";
  ASSERT_EQ(result.records.size(), 1u);
  EXPECT_EQ(
      result.records[0].commandLine,
      "\"" + b + "\\Java Runtimes\\jdk 17\\bin\\javaw.exe\"" +
          " -Dcom.velmora.kestrel.java.version=17.0.2"
          " -Dcom.velmora.kestrel.java.vm.id=hotspot"
          " -Xmx512m"
          " \"\""
          " \"-Dtab=a\tb\""
          " \"-Dquoted=a b\""
          " \"-Dinner=a\"b c\""
          " -Dshell=a|b&c^d<e>f"
          " \"-Dcom.velmora.kestrel.java.dir=" +
          b + "\\Java Runtimes\\\\\"" + " \"-Dcom.velmora.kestrel.root=" + b + "\\App Root\"" +
          " \"-Dcom.velmora.kestrel.setup.version= 1.1.17 \""
          " -cp"
          " \"" +
          b + "\\App Root\\VELMORA\\Kestrel\\launcher\\velmora-kestrel.jar\"" + " " + kMainClass +
          " plain"
          " \"two words\""
          " \"tab\there\""
          " \"\""
          " trail\\"
          " \"spaced trail\\\\\""
          " \"two trails\\\\\\\\\""
          " \"x y\""
          " \"a\"b c\""
          " \"no\xC2\xA0"
          "break\"");
}

// --- The environment, working directory and standard input ---------------------------------

std::string nameOf(const std::string& entry) {
  return entry.substr(0, entry.find('=', 1));
}

// The name order's key: each letter in its simple upper case. Beyond ASCII only the letters
// that the cases below use, each with its mapping written out.
std::u32string orderKey(const std::string& name) {
  static const std::map<std::string, char32_t> upper{
      {"\xC3\xA4", U'\u00C4'}, {"\xC3\x96", U'\u00D6'}, {"\xC3\xBF", U'\u0178'},
      {"\xC2\xB5", U'\u039C'}, {"\xCE\xA9", U'\u03A9'}, {"\xCF\x89", U'\u03A9'}};
  std::u32string key;
  for (size_t i = 0; i < name.size();) {
    const auto lead = static_cast<unsigned char>(name[i]);
    if (lead < 0x80) {
      key += static_cast<char32_t>(lead >= 'a' && lead <= 'z' ? lead - 'a' + 'A' : lead);
      ++i;
      continue;
    }
    auto found = upper.find(name.substr(i, 2));
    EXPECT_NE(found, upper.end()) << "no mapping written out for a letter of " << name;
    key += found == upper.end() ? U'\uFFFD' : found->second;
    i += 2;
  }
  return key;
}

// What Wine itself adds to every process's block, or moves to its end.
bool addedByWine(const std::string& entry) {
  const std::string name = nameOf(entry);
  return name.starts_with("WINE") || name == "SystemDrive" || name == "SystemRoot";
}

struct EnvironmentCase {
  const char* name;
  void (*prepare)(Environment&);
  // The child's entry of the path variable, by its exact name, given the runtime's bin folder.
  const char* pathName;
  std::string (*expectedPath)(const std::string& bin, const std::string& before);
};

void PrintTo(const EnvironmentCase& param, std::ostream* out) {
  *out << param.name;
}

class ChildEnvironmentBlock : public ::testing::TestWithParam<EnvironmentCase> {};

// The child gets the launcher's own block in name order, JAVA_HOME set and Path prefixed
// with the runtime's bin folder when it is named exactly so and not blank.
TEST_P(ChildEnvironmentBlock, IsTheLaunchersOwnInNameOrderWithJavaHomeAndPath) {
  const EnvironmentCase& param = GetParam();
  Installation installation;
  const fs::path runtime = addFittingRuntime(installation, "jdk-17.0.2");
  const std::string home = windowsPath(runtime);
  Environment environment = Environment::realistic(installation);
  // Names equal but for case, names beyond ASCII whose upper case decides their place, an
  // empty value and a per-drive directory entry.
  environment.add("JAVA_HOME=Z:\\old\\jdk")
      .add("Java_Home=kept")
      .add("\xCF\x89mega=small omega")
      .add("\xC3\xBF=y diaeresis")
      .add("\xC2\xB5=micro")
      .add("\xC3\x96l=O diaeresis")
      .add("\xC3\xA4rger=a diaeresis")
      .add("\xCE\xA9MEGA=capital omega")
      .add("_under=1")
      .add("EMPTY=")
      .add("=C:=C:\\windows");
  param.prepare(environment);
  const std::string pathBefore = environment.find(param.pathName).value_or("<none>");

  LaunchResult result = runLauncher(installation, {}, environment);

  SCOPED_TRACE(result.describe());
  EXPECT_EQ(result.status, 9u);
  ASSERT_EQ(result.records.size(), 1u);
  const StandinRecord& child = result.records[0];
  EXPECT_EQ(child.currentDirectory, windowsPath(installation.execDir()));
  EXPECT_TRUE(child.stdinIsPipe);

  const std::string path = param.expectedPath(home + "\\bin", pathBefore);
  EXPECT_EQ(child.variable("JAVA_HOME"), home);
  EXPECT_EQ(child.variable("Java_Home"), "kept");
  EXPECT_EQ(child.variable(param.pathName), path);
  if (std::string(param.pathName) != "Path") {
    EXPECT_EQ(child.variable("Path"), std::nullopt) << "no Path is made up";
  }

  std::vector<std::string> expected;
  for (const std::string& entry : environment.entries()) {
    const std::string name = nameOf(entry);
    if (name == "JAVA_HOME") continue;
    expected.push_back(name == param.pathName ? name + "=" + path : entry);
  }
  expected.push_back("JAVA_HOME=" + home);
  std::vector<std::string> got;
  for (const std::string& entry : child.environment)
    if (!addedByWine(entry)) got.push_back(entry);
  std::erase_if(expected, addedByWine);
  EXPECT_TRUE(std::is_permutation(got.begin(), got.end(), expected.begin(), expected.end()))
      << "the child's block holds the launcher's entries and no others";
  for (size_t i = 1; i < got.size(); ++i)
    EXPECT_LE(orderKey(nameOf(got[i - 1])), orderKey(nameOf(got[i])))
        << got[i - 1] << " before " << got[i];
  EXPECT_EQ(child.variable("SystemRoot"), "C:\\windows");
}

INSTANTIATE_TEST_SUITE_P(
    Launch, ChildEnvironmentBlock,
    ::testing::Values(
        EnvironmentCase{
            "PathGetsTheRuntimeFirst", [](Environment&) {}, "Path",
            [](const std::string& bin, const std::string& before) { return bin + ";" + before; }},
        EnvironmentCase{"PathInUpperCaseIsLeftAlone",
                        [](Environment& e) {
                          const std::string path = *e.find("Path");
                          e.unset("Path").add("PATH=" + path);
                        },
                        "PATH",
                        [](const std::string&, const std::string& before) { return before; }},
        EnvironmentCase{"BlankPathIsLeftAlone", [](Environment& e) { e.set("Path", " \t "); },
                        "Path",
                        [](const std::string&, const std::string& before) { return before; }}),
    [](const auto& test) { return std::string(test.param.name); });

// --- The wait and the failed starts ---------------------------------------------------------

TEST(ChildWait, ChildThatEndsAfterOneSecondEndsTheWaitThen) {
  Installation installation;
  addFittingRuntime(installation, "jdk-17.0.2", "sleep 1000 exit 0");

  LaunchResult result = runLauncher(installation);

  SCOPED_TRACE(result.describe());
  EXPECT_EQ(result.status, 9u);
  EXPECT_EQ(result.records.size(), 1u);
  EXPECT_GE(result.elapsedMs, 1000);
  // A wait of the whole 2 s would end after them, start-up on top.
  EXPECT_LT(result.elapsedMs, 2000);
}

// The failure of CreateProcess with Wine's text for ERROR_FILE_NOT_FOUND, "File not found.",
// trimmed of its line break and full stop.
const std::string kFileNotFoundCause = "CreateProcess error=2, File not found";
// ERROR_FILENAME_EXCED_RANGE with Wine's text, "File name is too long." (Windows: "The filename
// or extension is too long.").
const std::string kTooLongCause = "CreateProcess error=206, File name is too long";

std::string cannotRunMessage(const std::string& program, const Installation& installation,
                             const std::string& cause = kFileNotFoundCause) {
  return "Cannot run program \"" + program + "\" (in directory \"" +
         windowsPath(installation.execDir()) + "\"): " + cause;
}

void expectStartFailure(const LaunchResult& result, const std::string& message,
                        const std::string& cause = kFileNotFoundCause) {
  EXPECT_EQ(result.status, 999u);
  EXPECT_TRUE(result.records.empty()) << "nothing was started";
  ASSERT_EQ(result.logs.size(), 1u);
  EXPECT_EQ(firstLine(result.logs[0].bytes), message);
  EXPECT_TRUE(result.logs[0].bytes.ends_with("\nExit code: '999'!\n"));
  EXPECT_TRUE(firstLine(result.err).ends_with(": " + message)) << firstLine(result.err);
  EXPECT_NE(result.err.find("\r\nCaused by: LauncherError: " + cause + "\r\n"), std::string::npos);
  EXPECT_TRUE(result.err.ends_with("Could not start launcher (error='999'!\r\n"));
}

TEST(ChildStart, MissingJavawGivesStatus999AndTheCannotRunMessage) {
  Installation installation;
  const fs::path runtime = addFittingRuntime(installation, "jdk-17.0.2");
  fs::remove(runtime / "bin" / "javaw.exe");

  LaunchResult result = runLauncher(installation);

  SCOPED_TRACE(result.describe());
  expectStartFailure(result,
                     cannotRunMessage(windowsPath(runtime / "bin" / "javaw.exe"), installation));
  EXPECT_EQ(result.out, "");
}

// With no runtime the program is null\bin\javaw.exe; whatever stands at that relative path is
// not started, and the run ends as if Windows had not found it. The echo still shows it.
TEST(ChildStart, NoRuntimeAtAllStartsNothingEvenWhenNullBinJavawExists) {
  Installation installation;
  installation.writeIni(
      Installation::standardIni(installation, "com.velmora.kestrel.log.level=\n"));
  for (const fs::path& folder : {installation.cwd(), installation.execDir()}) {
    fs::create_directories(folder / "null" / "bin");
    fs::copy_file(windowsBuild().standin(), folder / "null" / "bin" / "javaw.exe");
    writeFile(folder / "null" / "bin" / "javaw.behaviour", "exit 0");
  }

  LaunchResult result = runLauncher(installation);

  SCOPED_TRACE(result.describe());
  expectStartFailure(result, cannotRunMessage("null\\bin\\javaw.exe", installation));
  EXPECT_EQ(firstLine(result.out), "null\\bin\\javaw.exe");
}

// A relative program that is not there, its folder missing too, ends the run as any missing
// program does (error 2, where Windows named that program would give 3), named as built; the
// program at the same relative path beside the launcher, which Windows' own search of the
// command line would find first, does not start.
TEST(ChildStart, MissingRelativeProgramStartsNoneOfTheSameNameBesideTheLauncher) {
  Installation installation;
  const fs::path runtime = addFittingRuntime(installation, "jdk-17.0.2");
  fs::remove_all(runtime / "bin");
  const fs::path decoyBin = installation.execDir() / "java" / "jdk-17.0.2" / "bin";
  fs::create_directories(decoyBin);
  fs::copy_file(windowsBuild().standin(), decoyBin / "javaw.exe");
  writeFile(decoyBin / "javaw.behaviour", "exit 0");
  installation.writeIni("com.velmora.kestrel.root=" + windowsPath(installation.root()) +
                        "\ncom.velmora.kestrel.java.dir=java\n");
  LaunchOptions options;
  options.workingDirectory = installation.base();

  LaunchResult result = runLauncher(installation, options);

  SCOPED_TRACE(result.describe());
  expectStartFailure(result, cannotRunMessage("java\\jdk-17.0.2\\bin\\javaw.exe", installation));
}

// Windows takes a child command line of at most 32,766 units and its terminator; Wine would
// take a longer one and cut it. At the limit the child gets the whole line; one unit more ends
// the run with the system's error 206 and starts nothing. The line grows by option lines, as
// a long JVM options file makes it grow.
TEST(ChildStart, CommandLineBeyondWindowsLimitEndsWithError206) {
  Installation installation;
  const fs::path runtime = addFittingRuntime(installation, "jdk-17.0.2");
  const std::string program = windowsPath(runtime / "bin" / "javaw.exe");
  const size_t fixed = composedLine(standardElements(installation, program, {})).size();
  for (const size_t units : {size_t{32766}, size_t{32767}}) {
    SCOPED_TRACE(units);
    // Lines of 28 characters, each one more element after a space; the last one fills up.
    std::vector<std::string> lines;
    size_t left = units - fixed;
    while (left > 2 * 29) {
      lines.push_back("-Xpad:" + std::string(22, 'p'));
      left -= 29;
    }
    lines.push_back("-Xpad:" + std::string(left - 1 - 6, 'q'));
    std::string options = kDefaultOptions;
    for (const std::string& line : lines) options += line + "\n";
    installation.writeJvmOptions(options);
    std::vector<std::string> elements = standardElements(installation, program, {});
    elements.insert(elements.begin() + 4, lines.begin(), lines.end());
    const std::string line = composedLine(elements);
    ASSERT_EQ(line.size(), units);

    LaunchResult result = runLauncher(installation);

    SCOPED_TRACE(result.describe().substr(0, 2000));
    if (units < 32767) {
      EXPECT_EQ(result.status, 9u);
      ASSERT_EQ(result.records.size(), 1u);
      EXPECT_EQ(result.records[0].commandLine, line);
    } else {
      expectStartFailure(result, cannotRunMessage(program, installation, kTooLongCause),
                         kTooLongCause);
    }
  }
}

// --- The verbose echo -----------------------------------------------------------------------

// A Java home that is a drive root: the echo shows element 0 as built, with two backslashes
// after the drive, while the command line carries one.
TEST(VerboseEcho, PrintsEachElementAsBuiltOnALineOfItsOwn) {
  Installation installation;
  const fs::path runtime = addFittingRuntime(installation, "drive-k");
  WineSession::DriveMapping mapping = WineSession::instance().mapDrive('k', runtime);
  installation.writeIni("com.velmora.kestrel.root=" + windowsPath(installation.root()) + "\n" +
                        "com.velmora.kestrel.java.dir=K:\\\n" + "com.velmora.kestrel.log.level=\n");
  const std::vector<std::string> args{"two words", "", "caf\xC3\xA9", "trail\\"};

  LaunchResult result = runLauncher(installation, args);

  SCOPED_TRACE(result.describe());
  EXPECT_EQ(result.status, 9u);
  std::vector<std::string> elements = standardElements(installation, "K:\\\\bin\\javaw.exe", args);
  elements[4] = "-Dcom.velmora.kestrel.java.dir=K:\\";  // the forwarded java directory
  std::string echo;
  for (const std::string& element : elements) echo += element + "\r\n";
  EXPECT_EQ(result.out, echo);
  ASSERT_EQ(result.records.size(), 1u);
  elements[0] = "K:\\bin\\javaw.exe";
  EXPECT_EQ(result.records[0].commandLine, composedLine(elements));
  EXPECT_EQ(result.records[0].variable("JAVA_HOME"), "K:\\");
}

// --- Installations in unusual places --------------------------------------------------------

// Executable directory, root, java directory, runtime and the log folder all under names with
// spaces and letters beyond ASCII.
TEST(ChildLaunch, InstallationUnderNonAsciiFoldersWithSpacesLaunchesAsAnyOther) {
  Installation scratch;
  Installation installation(scratch.base() / "Pr\xC3\xB6g Files" / "\xCE\xA9mega Ap\xC3\xBE");
  const fs::path runtime = addFittingRuntime(installation, "jdk \xCE\xA9 17");
  const std::vector<std::string> args{"\xC3\xA9t\xC3\xA9", "x y"};

  LaunchResult result = runLauncher(installation, args);

  SCOPED_TRACE(result.describe());
  EXPECT_EQ(result.status, 9u);
  EXPECT_EQ(result.out, "");
  ASSERT_EQ(result.records.size(), 1u);
  const StandinRecord& child = result.records[0];
  EXPECT_EQ(child.runtimeBin, runtime / "bin");
  EXPECT_EQ(child.commandLine,
            composedLine(
                standardElements(installation, windowsPath(runtime / "bin" / "javaw.exe"), args)));
  EXPECT_EQ(child.currentDirectory, windowsPath(installation.execDir()));
  EXPECT_EQ(child.variable("JAVA_HOME"), windowsPath(runtime));
  ASSERT_EQ(result.logs.size(), 1u);
  EXPECT_EQ(result.logs[0].path.parent_path(), installation.logDir());
  EXPECT_EQ(result.logs[0].bytes, "Exit code: '9'!\n");
}

}  // namespace
}  // namespace kestrel::e2e
