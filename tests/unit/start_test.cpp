// The start sequence's ends and their reports: statuses, standard error and the log file.
#include <new>

#include "launcher_fixture.h"

namespace kestrel::testing {
namespace {

using StartSequence = LauncherFixture;

TEST_F(StartSequence, MissingPropertiesFileEndsWith999AndReportsEverywhere) {
  windows.queueRandom(12345678901234567890ull);
  const RunResult run = runMain();
  ASSERT_EQ(run.status, 999u);
  EXPECT_EQ(maskLines(logFile(12345678901234567890ull)),
            "Could not read ini file 'C:\\App\\VelmoraKestrel.ini'!\n"
            "     Exec.getProperties(ini.cpp:N)\n"
            "     Exec.<init>(start.cpp:N)\n"
            "     Exec.main(start.cpp:N)\n"
            "Exit code: '999'!\n");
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
  EXPECT_EQ(run.stderrBytes.substr(0, 17), "MissingKeyError\r\n");
}

// A Windows whose chosen operation runs out of memory.
class ExhaustedWindows : public FakeWindows {
 public:
  int failReads = 0;
  // The n-th write on standard error from now runs out of memory (0: none); failStderr: all.
  int failStderrAt = 0;
  bool failStderr = false;
  uint32_t readFile(const Text& path, Bytes& out) override {
    if (failReads-- > 0) throw std::bad_alloc();
    return FakeWindows::readFile(path, out);
  }
  bool writeStderr(const Bytes& bytes) override {
    if (failStderr || --failStderrAt == 0) throw std::bad_alloc();
    return FakeWindows::writeStderr(bytes);
  }
};

class FatalEnds : public ::testing::Test {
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
  ExhaustedWindows windows;
  ProcessProperties properties;
  Platform platform{windows, properties};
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

TEST_F(FatalEnds, FailureOfTheLastResortItselfEndsWith1) {
  windows.remove(kIni);
  windows.failStderr = true;
  EXPECT_EQ(run(), 1u);
}

}  // namespace
}  // namespace kestrel::testing
