// The Java runtime a start chooses, on real trees under Wine, as the child sees it: the program
// it was started as (the first element of GetCommandLineW), its JAVA_HOME and the front of its
// Path all name the chosen runtime, and the stand-in that ran is the one in that runtime.
#include <gtest/gtest.h>

#include "e2e_support.h"

namespace kestrel::e2e {
namespace {

const std::string kStatusLine999 = "Could not start launcher (error='999'!\r\n";

// The program element of a command line, read as CommandLineToArgvW reads it: up to the next
// quote when it begins with one, else up to the first blank.
std::string programOf(const std::string& commandLine) {
  if (commandLine.starts_with("\"")) return commandLine.substr(1, commandLine.find('"', 1) - 1);
  return commandLine.substr(0, commandLine.find_first_of(" \t"));
}

// A runtime directory without a release file, as the fallback layout holds one: only the
// stand-in as bin\javaw.exe, which ends at once.
fs::path addStandin(const fs::path& runtime) {
  fs::create_directories(runtime / "bin");
  fs::copy_file(windowsBuild().standin(), runtime / "bin" / "javaw.exe",
                fs::copy_options::overwrite_existing);
  writeFile(runtime / "bin" / "javaw.behaviour", "exit 0");
  return runtime;
}

std::string runtimeRelease(const std::string& javaVersion, const std::string& fullVersion,
                           const std::string& variant = "Hotspot",
                           const std::string& arch = "x86_64") {
  return Installation::release({{"IMPLEMENTOR", "Velmora Test"},
                                {"JAVA_VERSION", javaVersion},
                                {"FULL_VERSION", fullVersion},
                                {"JVM_VARIANT", variant},
                                {"OS_ARCH", arch}});
}

Installation& writeIniWithJavaDir(Installation& installation, const std::string& javaDir) {
  return installation.writeIni("com.velmora.kestrel.root=" + windowsPath(installation.root()) +
                               "\ncom.velmora.kestrel.java.dir=" + javaDir + "\n");
}

// The run started exactly one child, the stand-in of `runtime` (a Unix path), and the launcher
// named it by `home`, the Java home as it wrote it, in JAVA_HOME and in front of Path, and by
// home's javaw.exe at the head of the command line.
void expectStartedFrom(const Installation& installation, const LaunchResult& result,
                       const std::string& home, const fs::path& runtime) {
  SCOPED_TRACE(result.describe());
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.status, 9u);
  ASSERT_EQ(result.records.size(), 1u);
  const StandinRecord& record = result.records[0];
  EXPECT_EQ(record.runtimeBin, runtime / "bin");
  EXPECT_EQ(programOf(record.commandLine), home + "\\bin\\javaw.exe");
  EXPECT_EQ(record.variable("JAVA_HOME"), home);
  EXPECT_EQ(record.variable("Path"),
            home + "\\bin;" + *Environment::realistic(installation).find("Path"));
}

// No runtime anywhere: the Java home "null" gives a program that is never started.
void expectNoRuntime(const Installation& installation, const LaunchResult& result) {
  SCOPED_TRACE(result.describe());
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.status, 999u);
  EXPECT_TRUE(result.records.empty());
  ASSERT_EQ(result.logs.size(), 1u);
  EXPECT_TRUE(splitLines(result.logs[0].bytes)
                  .front()
                  .starts_with("Cannot run program \"null\\bin\\javaw.exe\" (in directory \"" +
                               windowsPath(installation.execDir()) +
                               "\"): CreateProcess error=2, "));
}

// The worked set of the choice: of two fitting runtimes FULL_VERSION decides as text, so
// 17.0.9+9 wins over 17.0.10+7. Each runtime passed over by a filter would win by its version
// text if it got through. Both list orders are laid out (Wine lists in name order, but the
// outcome must not depend on it), and a fitting fallback layout is there too, unused.
TEST(RuntimeChoice, GreatestVersionTextWinsAmongFittingRuntimes) {
  struct Order {
    const char* name;
    fs::path older;  // 17.0.10+7
    fs::path newer;  // 17.0.9+9, the winner
  };
  const Order orders[] = {
      {"OlderListedFirst", "jdk-17.0.10+7", "temurin/jdk-17.0.9+9"},
      {"NewerListedFirst", "zulu/jdk-17.0.10+7", "jdk-17.0.9+9"},
  };
  Installation installation;
  for (const Order& order : orders) {
    SCOPED_TRACE(order.name);
    fs::remove_all(installation.javaDir());
    installation.addRuntime(order.older, runtimeRelease("17.0.10", "17.0.10+7"), "exit 0");
    const fs::path winner =
        installation.addRuntime(order.newer, runtimeRelease("17.0.9", "17.0.9+9"), "exit 0");
    installation.addRuntime("jdk-21.0.1+12", runtimeRelease("21.0.1", "21.0.1+12"), "exit 0");
    installation.addRuntime("openj9-17.0.99", runtimeRelease("17.0.99", "17.0.99+1", "Openj9"),
                            "exit 0");
    installation.addRuntime("jdk-17.0.98-x86",
                            runtimeRelease("17.0.98", "17.0.98+1", "Hotspot", "x86"), "exit 0");
    addStandin(installation.javaDir() / "hotspot" / "x64" / "17.0.2" / "jre");

    LaunchResult result = runLauncher(installation);

    expectStartedFrom(installation, result, windowsPath(winner), winner);
  }
}

// The java directory itself cannot be listed: the run ends with the search's own message, which
// names the java directory as the properties file gives it, and no child is started, although
// the installation's usual java folder holds a fitting runtime.
TEST(RuntimeSearch, JavaDirectoryThatCannotBeListedEndsTheRun) {
  struct Case {
    const char* name;
    std::string javaDir;
  };
  Installation installation;
  installation.addRuntime("jdk-17.0.2", runtimeRelease("17.0.2", "17.0.2+8"), "exit 0");
  writeFile(installation.base() / "java-file", "not a directory");
  const Case cases[] = {
      {"Missing", windowsPath(installation.base() / "no-such-java")},
      {"FileInPlaceOfTheDirectory", windowsPath(installation.base() / "java-file")},
      {"MissingAndRelative", "no-such-java"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeIniWithJavaDir(installation, c.javaDir);

    LaunchResult result = runLauncher(installation);

    SCOPED_TRACE(result.describe());
    const std::string message =
        "Could not detect jre release files in directory '" + c.javaDir + "'!";
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.status, 999u);
    EXPECT_TRUE(result.records.empty());
    ASSERT_EQ(result.logs.size(), 1u);
    const std::vector<std::string> logLines = splitLines(result.logs[0].bytes);
    EXPECT_EQ(logLines.front(), message);
    EXPECT_EQ(logLines.back(), "Exit code: '999'!");
    const std::vector<std::string> errLines = splitLines(result.err);
    ASSERT_FALSE(errLines.empty());
    EXPECT_TRUE(errLines.front().ends_with(": " + message + "\r")) << errLines.front();
    EXPECT_NE(result.err.find("\r\nCaused by: "), std::string::npos) << "the listing's failure";
    EXPECT_TRUE(result.err.ends_with(kStatusLine999));
  }
}

// A drive-relative java directory on a drive without a working directory (Wine has no Q:): making
// it absolute is a fatal failure, so the run ends with 998 and that failure's whole report.
TEST(RuntimeSearch, JavaDirectoryOnADriveWithoutWorkingDirectoryEndsWith998) {
  ASSERT_FALSE(fs::exists(WineSession::instance().prefix() / "dosdevices" / "q:"));
  Installation installation;
  installation.addRuntime("jdk-17.0.2", runtimeRelease("17.0.2", "17.0.2+8"), "exit 0");
  writeIniWithJavaDir(installation, "Q:x");

  LaunchResult result = runLauncher(installation);

  SCOPED_TRACE(result.describe());
  const std::string message = "Unable to get working directory of drive 'Q'";
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.status, 998u);
  EXPECT_TRUE(result.records.empty());
  ASSERT_EQ(result.logs.size(), 1u);
  EXPECT_EQ(result.logs[0].path.parent_path(), installation.logDir());
  const std::vector<std::string> logLines = splitLines(result.logs[0].bytes);
  EXPECT_EQ(logLines.front(), message);
  EXPECT_EQ(logLines.back(), "Exit code: '998'!");
  EXPECT_EQ(result.err.substr(0, result.err.find("\r\n")), "FatalError: " + message);
  EXPECT_TRUE(result.err.ends_with("\r\nCould not start launcher (error='998'!\r\n"));
}

// A directory below the java directory that cannot be listed ends the run with the message
// naming it, after a fitting runtime was already found and although a fitting fallback layout
// exists. Such a directory is made from a chain of links to distinct directories: a Unix path
// lookup follows at most 40 links, so Wine cannot open a directory deep enough in the chain.
TEST(RuntimeSearch, NestedDirectoryThatCannotBeListedEndsTheRun) {
  Installation installation;
  installation.addRuntime("a-jdk-17.0.2", runtimeRelease("17.0.2", "17.0.2+8"), "exit 0");
  addStandin(installation.javaDir() / "hotspot" / "x64" / "17.0.2" / "jre");
  const fs::path chain = installation.base() / "chain";
  constexpr int kLinks = 48;
  for (int i = 0; i <= kLinks; ++i) fs::create_directories(chain / std::to_string(i));
  fs::create_directory_symlink(chain / "0", installation.javaDir() / "m-chain");
  for (int i = 0; i < kLinks; ++i)
    fs::create_directory_symlink(chain / std::to_string(i + 1), chain / std::to_string(i) / "n");
  // Wine reaches Z:\ through the prefix's dosdevices link, which counts as one more.
  fs::path probe = WineSession::instance().prefix() / "dosdevices" / "z:" /
                   installation.javaDir().relative_path() / "m-chain";
  std::string unlistable = windowsPath(installation.javaDir() / "m-chain");
  std::error_code error;
  for (int depth = 0; fs::is_directory(probe, error); ++depth) {
    ASSERT_LT(depth, kLinks) << "every directory of the chain opens; the test needs a longer one";
    probe /= "n";
    unlistable += "\\n";
  }

  LaunchResult result = runLauncher(installation);

  SCOPED_TRACE(result.describe());
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.status, 999u);
  EXPECT_TRUE(result.records.empty());
  ASSERT_EQ(result.logs.size(), 1u);
  EXPECT_EQ(splitLines(result.logs[0].bytes).front(),
            "Could not detect jre release files in directory '" + unlistable + "'!");
}

// A java directory without any release file: the JRE version directory vmid\x64\version either
// holds the runtime as its one directory (files beside it do not count, even one named bin) or
// is the runtime, holding bin among other directories; with nothing there the start fails.
TEST(RuntimeFallback, JavaDirectoryWithoutReleaseFilesUsesTheLayout) {
  struct Case {
    const char* name;
    void (*layOut)(const fs::path& versionDir);
    std::optional<fs::path> home;  // below the version directory; none: no runtime at all
  };
  const Case cases[] = {
      {"OneDirectoryBesideFiles",
       [](const fs::path& versionDir) {
         addStandin(versionDir / "jdk-17.0.2-jre");
         writeFile(versionDir / "bin", "a file named bin");
         writeFile(versionDir / "readme.txt", "notes");
       },
       "jdk-17.0.2-jre"},
      {"BinAmongSeveralDirectories",
       [](const fs::path& versionDir) {
         addStandin(versionDir);
         fs::create_directories(versionDir / "conf");
         fs::create_directories(versionDir / "lib");
       },
       ""},
      {"NothingThere", [](const fs::path&) {}, std::nullopt},
  };
  Installation installation;
  const fs::path versionDir = installation.javaDir() / "hotspot" / "x64" / "17.0.2";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(installation.javaDir());
    fs::create_directories(installation.javaDir());
    c.layOut(versionDir);

    LaunchResult result = runLauncher(installation);

    if (!c.home) {
      expectNoRuntime(installation, result);
      continue;
    }
    const fs::path runtime = c.home->empty() ? versionDir : versionDir / *c.home;
    expectStartedFrom(installation, result, windowsPath(runtime), runtime);
  }
}

// x64 when the launcher's environment block holds ProgramFiles(x86) under any spelling of the
// name and with any value, the empty one included; x32 when it holds none.
TEST(RuntimeFallback, ProgramFilesX86ChoosesBetweenX64AndX32) {
  struct Case {
    const char* name;
    void (*edit)(Environment&);
    const char* arch;
  };
  const Case cases[] = {
      {"Set", [](Environment&) {}, "x64"},
      {"EmptyValue", [](Environment& e) { e.set("ProgramFiles(x86)", ""); }, "x64"},
      {"NameInOtherCase",
       [](Environment& e) {
         e.unset("ProgramFiles(x86)").add("PROGRAMFILES(X86)=C:\\Program Files (x86)");
       },
       "x64"},
      {"Absent", [](Environment& e) { e.unset("ProgramFiles(x86)"); }, "x32"},
  };
  Installation installation;
  const fs::path hotspot = installation.javaDir() / "hotspot";
  addStandin(hotspot / "x64" / "17.0.2" / "jre");
  addStandin(hotspot / "x32" / "17.0.2" / "jre");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Environment environment = Environment::realistic(installation);
    c.edit(environment);

    LaunchResult result = runLauncher(installation, {}, environment);

    const fs::path runtime = hotspot / c.arch / "17.0.2" / "jre";
    expectStartedFrom(installation, result, windowsPath(runtime), runtime);
  }
}

// The release files of two real JDKs side by side: the required version's main version decides.
// Debian's OpenJDK 17 names no JVM_VARIANT, so it fits whatever virtual machine id is asked
// for; Temurin 25 names Hotspot. Both name OS_ARCH x86_64, the 64-bit value for Java 9 and later.
TEST(RuntimeChoice, RealReleaseFilesAreChosenByTheRequiredVersion) {
  const fs::path data = fs::path(__FILE__).parent_path().parent_path() / "data" / "release";
  ASSERT_TRUE(fs::exists(data / "openjdk-17-debian")) << data;
  struct Case {
    const char* name;
    const char* version;
    const char* vmId;
    const char* runtime;
  };
  const Case cases[] = {
      {"Java17", "17.0.2", "hotspot", "java-17-openjdk-amd64"},
      {"Java25", "25.0.1", "hotspot", "jdk-25.0.3+9"},
      {"Java17WithOpenj9Asked", "17.0.2", "openj9", "java-17-openjdk-amd64"},
  };
  Installation installation;
  installation.addRuntime("java-17-openjdk-amd64", readFile(data / "openjdk-17-debian"), "exit 0");
  installation.addRuntime("jdk-25.0.3+9", readFile(data / "temurin-25"), "exit 0");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    installation.writeJvmOptions(std::string("-Dcom.velmora.kestrel.java.version=") + c.version +
                                 "\n-Dcom.velmora.kestrel.java.vm.id=" + c.vmId + "\n");

    LaunchResult result = runLauncher(installation);

    const fs::path runtime = installation.javaDir() / c.runtime;
    expectStartedFrom(installation, result, windowsPath(runtime), runtime);
  }
}

// Wine lists a Unix link to a directory as a directory reparse point, as Windows lists a
// junction: the search goes through it. Links back to a directory on the way down (the java
// directory itself, and the java directory from inside the linked tree) would make the walk
// endless; it ends, with the runtime found only through the link.
TEST(RuntimeSearch, DirectoryLinkLoopsEndWithTheRuntimeFound) {
  Installation installation;
  const fs::path elsewhere = installation.base() / "elsewhere";
  const fs::path runtime = elsewhere / "jdk-17.0.2";
  addStandin(runtime);
  writeFile(runtime / "release", runtimeRelease("17.0.2", "17.0.2+8"));
  fs::create_directory_symlink(elsewhere, installation.javaDir() / "linked");
  fs::create_directory_symlink(installation.javaDir(), elsewhere / "up");
  fs::create_directory_symlink(".", installation.javaDir() / "loop");
  LaunchOptions options;
  options.timeout = std::chrono::seconds(20);

  LaunchResult result = runLauncher(installation, options);

  expectStartedFrom(installation, result,
                    windowsPath(installation.javaDir() / "linked" / "jdk-17.0.2"), runtime);
}

// Folder names ending in a space, listed as spelled, are reached as spelled wherever the
// search goes: a runtime folder "jdk 17 " starts, and a folder "vendor " beyond 247 units,
// which the search must list, no longer ends the run with a false no-such-file failure. (Wine
// starts no program beyond 259 units, so the runtime itself stays at a short path.)
TEST(RuntimeSearch, FolderNamesEndingInASpaceAreSearchedAtAnyLength) {
  struct Case {
    const char* name;
    fs::path runtime;     // below the java directory
    size_t listedBeyond;  // a folder "vendor " lies this deep (0: none)
  };
  const Case cases[] = {{"RuntimeFolder", "jdk 17 ", 0}, {"LongListedFolder", "jdk-17.0.2", 248}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installation installation;
    const fs::path runtime =
        installation.addRuntime(c.runtime, runtimeRelease("17.0.2", "17.0.2+8"), "exit 0");
    if (c.listedBeyond > 0) {
      fs::path deep = installation.javaDir();
      while (windowsPath(deep).size() < c.listedBeyond) deep /= std::string(40, 'd');
      fs::create_directories(deep / "vendor " / "old");
    }

    LaunchResult result = runLauncher(installation);

    expectStartedFrom(installation, result, windowsPath(runtime), runtime);
  }
}

// A relative java directory is taken against the launcher's current directory. A runtime that
// the search finds keeps the relative form in JAVA_HOME, Path and the command line, and that
// runtime starts, not the decoy javaw.exe at the same relative path beside the launcher, where
// Windows' own search of the command line looks first. A runtime from the fallback layout is
// made absolute against the current directory, and a leading .. stays in its text.
TEST(RuntimeChoice, RelativeJavaDirectoryKeepsItsForm) {
  struct Case {
    const char* name;
    const char* javaDir;
    fs::path (*workingDirectory)(const Installation&);
    fs::path runtimeBelowBase;
    std::string (*home)(const Installation&);
  };
  const Case cases[] = {
      {"SearchFromTheBase", "java", [](const Installation& i) { return i.base(); },
       "java/jdk-17.0.2", [](const Installation&) { return std::string("java\\jdk-17.0.2"); }},
      {"SearchFromASibling", "..\\java", [](const Installation& i) { return i.cwd(); },
       "java/jdk-17.0.2", [](const Installation&) { return std::string("..\\java\\jdk-17.0.2"); }},
      {"FallbackIsAbsolute", "..\\fallback", [](const Installation& i) { return i.cwd(); },
       "fallback/hotspot/x64/17.0.2/jre",
       [](const Installation& i) {
         return windowsPath(i.cwd()) + "\\..\\fallback\\hotspot\\x64\\17.0.2\\jre";
       }},
  };
  Installation installation;
  installation.addRuntime("jdk-17.0.2", runtimeRelease("17.0.2", "17.0.2+8"), "exit 0");
  addStandin(installation.execDir() / "java" / "jdk-17.0.2");
  addStandin(installation.base() / "fallback" / "hotspot" / "x64" / "17.0.2" / "jre");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeIniWithJavaDir(installation, c.javaDir);
    LaunchOptions options;
    options.workingDirectory = c.workingDirectory(installation);

    LaunchResult result = runLauncher(installation, options);

    expectStartedFrom(installation, result, c.home(installation),
                      installation.base() / c.runtimeBelowBase);
  }
}

// An empty java directory is the launcher's current directory; a runtime there in a folder
// named null has the Java home null, the text of a run without any runtime, and starts like
// any other, not the program at the same relative path beside the launcher.
TEST(RuntimeChoice, RuntimeFolderNamedNullStarts) {
  Installation installation;
  const fs::path runtime = addStandin(installation.cwd() / "null");
  writeFile(runtime / "release", runtimeRelease("17.0.2", "17.0.2+8"));
  addStandin(installation.execDir() / "null");
  writeIniWithJavaDir(installation, "");

  LaunchResult result = runLauncher(installation);

  expectStartedFrom(installation, result, "null", runtime);
}

}  // namespace
}  // namespace kestrel::e2e
