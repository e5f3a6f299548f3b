// The end of a run: where the log file goes and what it and standard error hold.
#include "launcher_fixture.h"

namespace kestrel::testing {
namespace {

class ExitReport : public LauncherFixture {
 protected:
  // The fake ends the process by throwing ProcessExit, whose status is handed back. 0xDEAD means
  // that exit returned, and no test here expects it.
  uint32_t end(int status, const Failure* failure = nullptr) {
    try {
      Exec::exit(platform, status, failure);
    } catch (const ProcessExit& e) {
      return e.status;
    }
    return 0xDEAD;
  }
};

TEST_F(ExitReport, StatusZeroWritesNothing) {
  EXPECT_EQ(end(0), 0u);
  EXPECT_EQ(windows.stderrBytes(), "");
  EXPECT_EQ(windows.count(Op::CreateNewFile), 0u);
}

TEST_F(ExitReport, StatusNineLogsOnlyTheExitCodeLine) {
  // The number drawn here names the log file, as 5 gives Exec5.log, so the test knows where to
  // look.
  windows.queueRandom(0);
  EXPECT_EQ(end(9), 9u);
  EXPECT_EQ(logFile(0), "Exit code: '9'!\n");
  EXPECT_EQ(windows.stderrBytes(), "Could not start launcher (error='9'!\r\n");
}

TEST_F(ExitReport, MessageWithLineFeedAndFramesSpreadsOverLines) {
  FrameSite site{"Exec.getJavaHome", "runtime.cpp", 88};
  // Must be open when the failure is built, because that is when a failure records its frames.
  FrameScope scope(&site);
  const OrdinaryFailure failure(u"first\nsecond \u0436");
  // The largest 64-bit value shows that the number is printed unsigned in the file name.
  windows.queueRandom(18446744073709551615ull);
  EXPECT_EQ(end(999, &failure), 999u);
  EXPECT_EQ(logFile(18446744073709551615ull),
            "first\nsecond \xD0\xB6\n     Exec.getJavaHome(runtime.cpp:88)\nExit code: '999'!\n");
}

TEST_F(ExitReport, TwoEndsGiveTwoFilesAndATakenNameIsDrawnAgain) {
  // The first end draws 5, finds it taken and draws 6; the second draws 5 again and moves on to 7.
  // The existing file keeps its content.
  windows.addFile(kLogDir + Text(u"\\Exec5.log"), "taken");
  windows.queueRandom(5);
  windows.queueRandom(6);
  windows.queueRandom(5);
  windows.queueRandom(7);
  end(9);
  end(998);
  EXPECT_EQ(logFile(5), "taken");
  EXPECT_EQ(logFile(6), "Exit code: '9'!\n");
  EXPECT_EQ(logFile(7), "Exit code: '998'!\n");
}

struct FolderCase {
  const char* name;
  std::vector<Text> environment;
  Text expectedDir;
  bool logFolderExists = false;
  // What the system answers, once, when the log folder itself is to be created.
  std::optional<uint32_t> logFolderAnswer = std::nullopt;
  // The first look at the log folder misses it, as when it appears just then, so that its
  // creation is asked and answered.
  bool firstLookMisses = false;
};

TEST_F(ExitReport, LogFolderFallsBackToTheTemporaryDirectory) {
  const FolderCase cases[] = {
      {"variable set, folders created", {u"LOCALAPPDATA=C:\\Users\\T\\AppData\\Local"}, kLogDir},
      {"name matched without regard to case",
       {u"localappdata=C:\\Users\\T\\AppData\\Local"},
       kLogDir},
      {"slashes and doubled separators", {u"LOCALAPPDATA=C:/Users//T/AppData/Local/"}, kLogDir},
      {"variable not set", {u"TEMP=C:\\x"}, kTempDir},
      {"value that is no path", {u"LOCALAPPDATA=C:\\a|b"}, kTempDir},
      {"drive without a working directory", {u"LOCALAPPDATA=Q:x"}, kTempDir},
      {"lone separator stays on the current drive, never a network path",
       {u"LOCALAPPDATA=\\"},
       u"C:\\VELMORA\\Kestrel\\log"},
      {"lone slash no less", {u"LOCALAPPDATA=/"}, u"C:\\VELMORA\\Kestrel\\log"},
      {"two separators no less", {u"LOCALAPPDATA=\\\\"}, u"C:\\VELMORA\\Kestrel\\log"},
      {"two slashes no less", {u"LOCALAPPDATA=//"}, u"C:\\VELMORA\\Kestrel\\log"},
      {"a server without a share is no log folder", {u"LOCALAPPDATA=\\\\VELMORA"}, kTempDir},
      {"empty value: folders under the current directory",
       {u"LOCALAPPDATA="},
       u"C:\\Work\\VELMORA\\Kestrel\\log"},
      {"existing folder reported as a file that exists (80) is used",
       {u"LOCALAPPDATA=C:\\Users\\T\\AppData\\Local"},
       kLogDir,
       true,
       error::kFileExists,
       true},
      {"any refusal but a missing path ends the attempt, with no second try",
       {u"LOCALAPPDATA=C:\\Users\\T\\AppData\\Local"},
       kTempDir,
       false,
       error::kAccessDenied},
  };
  uint64_t number = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FreshPlatform<> fresh;
    fresh.windows.setCurrentDirectory(u"C:\\Work");
    fresh.windows.addDirectory(u"C:\\Work");
    fresh.windows.addDirectory(kLocalAppData);
    fresh.windows.addDirectory(kTempDir);
    fresh.windows.setTempPath(u"C:\\Users\\T\\Temp\\");
    fresh.windows.setEnvironment(c.environment);
    if (c.logFolderExists) fresh.windows.addDirectory(kLogDir);
    if (c.logFolderAnswer) fresh.windows.failNext(Op::CreateDirectory, kLogDir, *c.logFolderAnswer);
    if (c.firstLookMisses) {
      fresh.windows.failNext(Op::GetFileAttributes, kLogDir, error::kFileNotFound);
    }
    fresh.windows.queueRandom(++number);
    try {
      Exec::exit(fresh.platform, 9);
    } catch (const ProcessExit&) {
    }
    const Text log = c.expectedDir + u"\\Exec" + decimal(number) + u".log";
    ASSERT_TRUE(fresh.windows.exists(log)) << toUtf8(log);
    EXPECT_EQ(fresh.windows.fileContent(log), "Exit code: '9'!\n");
    EXPECT_EQ(fresh.windows.isDirectory(kLogDir), c.logFolderExists || c.expectedDir == kLogDir);
  }
}

// A Windows in which the name of a new file leads elsewhere as soon as the file is made.
class SwappingWindows : public FakeWindows {
 public:
  uint32_t createNewFile(const Text& path, std::unique_ptr<WritableFile>& file) override {
    const uint32_t error = FakeWindows::createNewFile(path, file);
    if (error == error::kSuccess) {
      remove(path);
      addSymlink(path, u"C:\\Victim.txt", false);
    }
    return error;
  }
};

TEST(ExitLog, TheTextGoesIntoTheFileThatWasCreated) {
  FreshPlatform<SwappingWindows> run;
  run.windows.addDirectory(kLocalAppData);
  run.windows.setEnvironment({u"LOCALAPPDATA=C:\\Users\\T\\AppData\\Local"});
  run.windows.addFile(u"C:\\Victim.txt", "keep");
  run.windows.queueRandom(1);
  try {
    Exec::exit(run.platform, 9);
  } catch (const ProcessExit&) {
  }
  EXPECT_EQ(run.windows.fileContent(u"C:\\Victim.txt"), "keep");
  EXPECT_EQ(run.windows.count(Op::WriteFile), 1u);
  EXPECT_EQ(run.windows.count(Op::CloseFile), 1u);
  EXPECT_EQ(run.windows.openFiles(), 0u);
}

TEST_F(ExitReport, AFailedWriteOrCloseOnlyLosesTheLog) {
  for (const Op op : {Op::WriteFile, Op::CloseFile}) {
    SCOPED_TRACE(opName(op));
    windows.failNext(op, {}, 112);  // the disk is full
    windows.queueRandom(op == Op::WriteFile ? 1 : 2);
    EXPECT_EQ(end(999), 999u);
    EXPECT_EQ(windows.openFiles(), 0u);
  }
  EXPECT_EQ(logFile(1), "");
  EXPECT_EQ(windows.stderrBytes(),
            "Could not start launcher (error='999'!\r\n"
            "Could not start launcher (error='999'!\r\n");
}

TEST_F(ExitReport, FileNamedLogInTheWayGoesToTheTemporaryDirectory) {
  // The last folder cannot be created where a file has its name, so the log moves to the fallback.
  windows.addFile(u"C:\\Users\\T\\AppData\\Local\\VELMORA\\Kestrel\\log", "not a folder");
  windows.queueRandom(3);
  end(9);
  EXPECT_EQ(logFile(3, kTempDir), "Exit code: '9'!\n");
}

TEST_F(ExitReport, NoPlaceForALogStillPrintsTheStatusLine) {
  // Both places are blocked: a file stands where the first folder belongs, and the temporary
  // directory is gone. The log folders are created on demand, but the temporary directory is not.
  windows.addFile(u"C:\\Users\\T\\AppData\\Local\\VELMORA", "in the way");
  windows.remove(kTempDir);
  EXPECT_EQ(end(999), 999u);
  EXPECT_EQ(windows.stderrBytes(), "Could not start launcher (error='999'!\r\n");
  EXPECT_EQ(windows.count(Op::WriteFile), 0u);
  EXPECT_FALSE(windows.exists(kTempDir));
}

TEST_F(ExitReport, NoEnvironmentBlockStillLogsToTheTemporaryDirectory) {
  // A missing block is fatal when a snapshot is read, yet here it must cost just the preferred
  // folder, leaving status and output as usual.
  windows.setNoEnvironment();
  windows.queueRandom(11);
  EXPECT_EQ(end(999), 999u);
  EXPECT_EQ(logFile(11, kTempDir), "Exit code: '999'!\n");
  EXPECT_EQ(windows.stderrBytes(), "Could not start launcher (error='999'!\r\n");
}

TEST_F(ExitReport, UnusableTemporaryDirectoryOnlyLosesTheLog) {
  windows.setEnvironment({});
  properties.set(kTempDirProperty, u"Q:tmp");  // a drive without a working directory
  EXPECT_EQ(end(9), 9u);
  EXPECT_EQ(windows.stderrBytes(), "Could not start launcher (error='9'!\r\n");
  EXPECT_EQ(windows.count(Op::CreateNewFile), 0u);
}

TEST_F(ExitReport, TemporaryDirectoryDefinitionMovesTheFallback) {
  properties.set(kTempDirProperty, u"C:\\Elsewhere");
  windows.addDirectory(u"C:\\Elsewhere");
  // Without LOCALAPPDATA the fallback is taken, which the property now directs elsewhere.
  windows.setEnvironment({});
  windows.queueRandom(4);
  end(9);
  EXPECT_EQ(windows.fileContent(u"C:\\Elsewhere\\Exec4.log"), "Exit code: '9'!\n");
}

TEST_F(ExitReport, UnwritableStandardErrorChangesNothingElse) {
  // The log must not depend on this write succeeding.
  windows.failAlways(Op::WriteStderr, {}, 6);
  windows.queueRandom(8);
  EXPECT_EQ(end(9), 9u);
  EXPECT_EQ(logFile(8), "Exit code: '9'!\n");
}

}  // namespace
}  // namespace kestrel::testing
