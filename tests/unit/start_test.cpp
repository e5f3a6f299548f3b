// The start sequence's ends and their reports: statuses, standard error and the log file.
#include <new>
#include <optional>

#include "launcher_fixture.h"

namespace kestrel::testing {
namespace {

using StartSequence = LauncherFixture;

TEST_F(StartSequence, MissingPropertiesFileEndsWith999AndReportsEverywhere) {
  // This number is above 9223372036854775807, the signed 64-bit limit, so the log file gets its
  // expected name only while the value is handled as unsigned.
  windows.queueRandom(12345678901234567890ull);
  const RunResult run = runMain();
  ASSERT_EQ(run.status, 999u);
  // The log holds the message, the frames and the closing line, with LF endings and without the
  // cause. maskLines puts N for the source line numbers, so edits to the sources do not break this
  // text.
  EXPECT_EQ(maskLines(logFile(12345678901234567890ull)),
            "Could not read ini file 'C:\\App\\VelmoraKestrel.ini'!\n"
            "     Exec.getProperties(ini.cpp:N)\n"
            "     Exec.<init>(start.cpp:N)\n"
            "     Exec.main(start.cpp:N)\n"
            "Exit code: '999'!\n");
  // Standard error adds the type name and the cause, and ends its lines with CR LF. The cause
  // shares its three outermost frames with the error above it, hence "3 more".
  EXPECT_EQ(maskLines(run.stderrBytes),
            "LauncherError: Could not read ini file 'C:\\App\\VelmoraKestrel.ini'!\r\n"
            "\tat Exec.getProperties(ini.cpp:N)\r\n"
            "\tat Exec.<init>(start.cpp:N)\r\n"
            "\tat Exec.main(start.cpp:N)\r\n"
            "Caused by: NoSuchFileError: C:\\App\\VelmoraKestrel.ini\r\n"
            "\tat Files.readAll(files.cpp:N)\r\n"
            "\tat Files.readLines(files.cpp:N)\r\n"
            "\t... 3 more\r\n"
            "Could not start launcher (error='999'!\r\n");
  EXPECT_EQ(run.stdoutBytes, "");
  // Nothing else was written: the log is the one new file.
  EXPECT_EQ(windows.count(Op::CreateNewFile), 1u);
  EXPECT_EQ(windows.count(Op::WriteFile), 1u);
}

TEST_F(StartSequence, FailureWithoutMessageLogsNull) {
  writeIni("com.velmora.kestrel.java.dir=C:\\Java\n");  // no root key
  windows.addDirectory(u"C:\\App\\recovery");
  windows.queueRandom(7);
  const RunResult run = runMain();
  ASSERT_EQ(run.status, 999u);
  const std::string log = logFile(7);
  EXPECT_EQ(log.substr(0, 5), "null\n");
  EXPECT_NE(maskLines(log).find("     Exec.getKestrelDir(ini.cpp:N)\n"), std::string::npos);
  // Without a message the type name stands alone, with no colon after it: 15 letters plus CR LF
  // make 17.
  EXPECT_EQ(run.stderrBytes.substr(0, 17), "MissingKeyError\r\n");
}

// A fatal failure that is no exhaustion of memory, here the drive without a working directory
// that the runtime search meets first, ends with 998 and the whole report of that failure.
TEST_F(StartSequence, DriveWithoutWorkingDirectoryEndsWith998AndItsReport) {
  writeIni("com.velmora.kestrel.root=C:\\Inst\ncom.velmora.kestrel.java.dir=Q:x\n");
  windows.addFile(u"C:\\Inst\\VELMORA\\Kestrel\\launcher\\config\\launch4j.ini",
                  "-Dcom.velmora.kestrel.java.vm.id=hotspot\n"
                  "-Dcom.velmora.kestrel.java.version=17.0.2\n");
  windows.addDirectory(u"C:\\App\\recovery");
  windows.queueRandom(42);
  const RunResult run = runMain();
  ASSERT_EQ(run.status, 998u);
  const std::string message = "Unable to get working directory of drive 'Q'";
  const std::string log = maskLines(logFile(42));
  EXPECT_EQ(log.substr(0, log.find('\n')), message);
  EXPECT_TRUE(log.ends_with("\n     Exec.main(start.cpp:N)\nExit code: '998'!\n")) << log;
  EXPECT_EQ(run.stderrBytes.substr(0, run.stderrBytes.find('\r')), "FatalError: " + message);
  EXPECT_TRUE(run.stderrBytes.ends_with("\r\nCould not start launcher (error='998'!\r\n"))
      << run.stderrBytes;
  EXPECT_EQ(run.stderrBytes.find("error='999'"), std::string::npos);
  EXPECT_EQ(windows.count(Op::CreateNewFile), 1u);
  EXPECT_TRUE(windows.starts().empty());
}

// A Windows whose chosen operation runs out of memory.
class ExhaustedWindows : public FakeWindows {
 public:
  int failReads = 0;
  // The n-th write on standard error from now runs out of memory (0: none); failStderr: all.
  int failStderrAt = 0;
  bool failStderr = false;
  // Creating a folder or a file under this folder runs out of memory.
  std::optional<Text> exhaustedUnder;
  uint32_t readFile(const Text& path, Bytes& out) override {
    if (failReads-- > 0) throw std::bad_alloc();
    return FakeWindows::readFile(path, out);
  }
  bool writeStderr(const Bytes& bytes) override {
    if (failStderr || --failStderrAt == 0) throw std::bad_alloc();
    return FakeWindows::writeStderr(bytes);
  }
  uint32_t createDirectory(const Text& path) override {
    exhaustUnder(path);
    return FakeWindows::createDirectory(path);
  }
  uint32_t createNewFile(const Text& path, std::unique_ptr<WritableFile>& file) override {
    exhaustUnder(path);
    return FakeWindows::createNewFile(path, file);
  }

 private:
  void exhaustUnder(const Text& path) {
    if (exhaustedUnder && path.starts_with(*exhaustedUnder)) throw std::bad_alloc();
  }
};

class FatalEnds : public ::testing::Test, public FreshPlatform<ExhaustedWindows> {
 protected:
  FatalEnds() {
    windows.setModuleFileName(u"C:\\App\\VelmoraKestrel.exe");
    windows.addDirectory(kTempDir);
    windows.setTempPath(u"C:\\Users\\T\\Temp\\");
    windows.setEnvironment({});
    windows.addFile(kIni, "com.velmora.kestrel.root=C:\\Root\n");
  }
  uint32_t run() {
    try {
      Exec::main(platform, {});
    } catch (const ProcessExit& end) {
      return end.status;
    }
    return 0xDEAD;
  }
};

TEST_F(FatalEnds, FatalFailureInsideTheGuardedRegionEndsWith998) {
  windows.failReads = 1;
  windows.queueRandom(1);
  EXPECT_EQ(run(), 998u);
  EXPECT_EQ(windows.fileContent(u"C:\\Users\\T\\Temp\\Exec1.log"), "null\nExit code: '998'!\n");
  EXPECT_EQ(windows.stderrBytes(),
            "OutOfMemoryError\r\nCould not start launcher (error='998'!\r\n");
}

TEST_F(FatalEnds, FailureWhileEndingWith999EndsWith998AfterWhatWasWritten) {
  windows.remove(kIni);
  windows.failStderrAt = 2;  // the status line of the end with 999
  windows.queueRandom(1);
  windows.queueRandom(2);
  EXPECT_EQ(run(), 998u);
  // The first end's trace and log stay; the second end follows them.
  EXPECT_EQ(maskLines(windows.fileContent(u"C:\\Users\\T\\Temp\\Exec1.log")),
            "Could not read ini file 'C:\\App\\VelmoraKestrel.ini'!\n"
            "     Exec.getProperties(ini.cpp:N)\n"
            "     Exec.<init>(start.cpp:N)\n"
            "     Exec.main(start.cpp:N)\n"
            "Exit code: '999'!\n");
  EXPECT_EQ(windows.fileContent(u"C:\\Users\\T\\Temp\\Exec2.log"), "null\nExit code: '998'!\n");
  const std::string err = maskLines(windows.stderrBytes());
  EXPECT_EQ(
      err.rfind("LauncherError: Could not read ini file 'C:\\App\\VelmoraKestrel.ini'!\r\n", 0),
      0u);
  EXPECT_TRUE(err.ends_with("\r\nOutOfMemoryError\r\nCould not start launcher (error='998'!\r\n"))
      << err;
  EXPECT_EQ(err.find("error='999'"), std::string::npos);
}

// Exhausted memory on the way to the log folder is one more reason to fall back: the log goes to
// the temporary directory, else nowhere, and the end keeps its status and its status line.
TEST_F(FatalEnds, ExhaustedMemoryOnTheWayToTheLogFallsBackAndKeepsTheStatus) {
  struct Case {
    const char* name;
    bool iniPresent;  // else the end is an ordinary one with 999
    Text exhaustedUnder;
    std::optional<Text> logDir;
  };
  const Text bothPlaces = u"C:\\Users\\T";  // above the log folder and the temporary directory
  const Case cases[] = {
      {"998, log folder", true, kLocalAppData, kTempDir},
      {"998, both places", true, bothPlaces, std::nullopt},
      {"999, log folder", false, kLocalAppData, kTempDir},
      {"999, both places", false, bothPlaces, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshPlatform<ExhaustedWindows> run;
    run.windows.setModuleFileName(u"C:\\App\\VelmoraKestrel.exe");
    run.windows.addDirectory(kTempDir);
    run.windows.setTempPath(u"C:\\Users\\T\\Temp\\");
    run.windows.setEnvironment({u"LOCALAPPDATA=C:\\Users\\T\\AppData\\Local"});
    if (c.iniPresent) run.windows.addFile(kIni, "com.velmora.kestrel.root=C:\\Root\n");
    run.windows.failReads = c.iniPresent ? 1 : 0;
    run.windows.exhaustedUnder = c.exhaustedUnder;
    run.windows.queueRandom(5);
    uint32_t status = 0;
    try {
      Exec::main(run.platform, {});
    } catch (const ProcessExit& end) {
      status = end.status;
    }
    const uint32_t expected = c.iniPresent ? 998u : 999u;
    EXPECT_EQ(status, expected);
    EXPECT_TRUE(run.windows.stderrBytes().ends_with("Could not start launcher (error='" +
                                                    std::to_string(expected) + "'!\r\n"))
        << run.windows.stderrBytes();
    if (c.logDir) {
      EXPECT_EQ(run.windows.fileContent(*c.logDir + u"\\Exec5.log").substr(0, 5),
                c.iniPresent ? "null\n" : "Could");
    } else {
      EXPECT_EQ(run.windows.count(Op::WriteFile), 0u);
    }
    EXPECT_FALSE(run.windows.exists(kLogDir + Text(u"\\Exec5.log")));
  }
}

TEST_F(FatalEnds, FailureOfTheLastResortItselfEndsWith1) {
  windows.remove(kIni);
  windows.failStderr = true;
  EXPECT_EQ(run(), 1u);
}

}  // namespace
}  // namespace kestrel::testing
