// The child: its command, environment and working directory as the launcher state builds them,
// and its start and wait as Windows (FakeWindows) sees them.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>

#include "fake/fake_windows.h"
#include "launcher/Exec.h"
#include "platform/command_line.h"
#include "platform/text.h"
#include "support/fresh_platform.h"
#include "support/text_printing.h"
#include "unit/launcher_fixture.h"

namespace kestrel {
namespace {

// The fake clock counts nanoseconds: nowNanos, endingAt and scheduleInterrupt use that unit, while
// waitForExit takes milliseconds. A limit of 2000 there therefore equals 2 * kSecond here.
constexpr uint64_t kMilli = 1'000'000;
constexpr uint64_t kSecond = 1'000'000'000;
// Built from a count and a character, because a text made from a pointer to the literal would stop
// at its first zero and come out empty.
const Text kNul(1, u'\0');

using testing::show;

// ---- Start and wait, on a description made by hand ---------------------------------------

class StartTest : public ::testing::Test, public testing::FreshPlatform<> {
 protected:
  // The message for error 2 is set with its period and line ending, as the system delivers it. The
  // tests expect it without them, so each comparison of a failure text also covers the trimming.
  StartTest() {
    windows.addDirectory(uR"(C:\App)");
    windows.addFile(uR"(C:\Program Files\jdk\bin\javaw.exe)", "MZ");
    windows.setMessage(error::kFileNotFound, u"The system cannot find the file specified.\r\n");
  }

  // A command whose program is element 0 read as a path, as a found runtime gives it.
  static ChildCommand found(std::vector<Text> elements) {
    // Has to run before the move in the next statement empties the vector. The vector needs at
    // least one element, since front() of an empty one is undefined.
    std::optional<Path> program = Path::parse(elements.front());
    return ChildCommand{std::move(elements), std::move(program)};
  }

  // Both the default program and its last argument contain a space, so a plain spec() already
  // exercises the quoting. The description comes back unstarted, which lets a test queue the
  // child's plan and set up the system first.
  ChildProcessSpec spec(ChildCommand command = found({uR"(C:\Program Files\jdk\bin\javaw.exe)",
                                                      u"-cp", u"a b.jar"})) {
    ChildProcessSpec made(platform, std::move(command));
    // The entries are deliberately not in alphabetical order: Path comes before A here, and the
    // block handed to Windows has A before Path.
    made.environment() =
        ChildEnvironment(std::vector<std::pair<Text, Text>>{{u"Path", u"C:\\W"}, {u"A", u"1"}});
    made.setDirectory(uR"(C:\App)");
    return made;
  }

  // The message of the failure that start raises, and its cause's.
  std::pair<std::string, std::string> startFailure(ChildProcessSpec made) {
    try {
      made.start();
    } catch (const OrdinaryFailure& failure) {
      return {show(failure.record().message.value_or(u"<none>")),
              failure.record().cause ? show(failure.record().cause->message.value_or(u"<none>"))
                                     : "<no cause>"};
    }
    // Reached when start returned normally. The pair of empty strings then also fails the caller's
    // own comparison, and the test goes on instead of aborting.
    ADD_FAILURE() << "the start did not fail";
    return {};
  }
};

// Output starts out not inheritable, yet the child needs all three of its handles inheritable at
// the moment of creation. The launcher's own input 0x11 is not passed on: the child reads from a
// new pipe, while output and error go through as they are.
TEST_F(StartTest, HandsWindowsTheLineBlockDirectoryAndHandles) {
  windows.setStdHandle(StdStream::Input, 0x11, true);
  windows.setStdHandle(StdStream::Output, 0x22, false);
  windows.setStdHandle(StdStream::Error, 0x33, true);
  windows.queueChild(ChildPlan::runningForever());

  spec().start();

  ASSERT_EQ(windows.starts().size(), 1u);
  const RecordedStart& start = windows.starts()[0];
  EXPECT_EQ(show(start.applicationName), "") << "Windows takes an absolute program from the line";
  // Elements are quoted one at a time and only where needed: the program and "a b.jar" contain a
  // space, -cp does not.
  EXPECT_EQ(show(start.commandLine), R"("C:\Program Files\jdk\bin\javaw.exe" -cp "a b.jar")");
  // The bars show the zero units. One ends each entry and a further one ends the block, hence the
  // two at the end.
  EXPECT_EQ(show(start.environmentBlock.value_or(u"<none>")), "A=1|Path=C:\\W||");
  EXPECT_EQ(show(start.workingDirectory), R"(C:\App)");
  EXPECT_EQ(start.creationFlags, create::kUnicodeEnvironment | create::kNoWindow);
  ASSERT_EQ(windows.calls(Op::CreatePipe).size(), 1u);
  EXPECT_EQ(windows.calls(Op::CreatePipe)[0].value, 4120u);
  EXPECT_NE(start.stdInput, 0x11u);
  EXPECT_EQ(start.stdOutput, 0x22u);
  EXPECT_EQ(start.stdError, 0x33u);
  EXPECT_TRUE(start.stdInputInheritable && start.stdOutputInheritable && start.stdErrorInheritable);

  // The child's copy of the pipe's read end is closed; the launcher keeps the write end.
  EXPECT_FALSE(windows.isOpen(start.stdInput));
  const std::vector<Handle> open = windows.openCreatedHandles();
  // What stays open is the process handle and the write end of the pipe, so a third handle here
  // would be a leak. The ChildProcess that start returned was dropped at the end of its statement,
  // which means both handles outlive that object.
  ASSERT_EQ(open.size(), 2u);
  EXPECT_NE(std::find(open.begin(), open.end(), start.process), open.end());
  EXPECT_TRUE(windows.isOpen(start.process));
  EXPECT_EQ(windows.badCloses(), 0u);
}

// Inheritability belongs to the launcher's own handles, so a start changes shared state and has to
// put it back. The test checks the flags after a start that succeeds and after one that is
// refused, since the restoring must happen on both paths.
TEST_F(StartTest, InheritableFlagsAreWithheldDuringTheStartAndRestoredAfter) {
  windows.setStdHandle(StdStream::Input, 0x11, true);
  windows.setStdHandle(StdStream::Output, 0x22, false);
  windows.setStdHandle(StdStream::Error, 0x33, true);
  for (const ChildPlan plan : {ChildPlan::runningForever(), ChildPlan::failing(5)}) {
    // The walk over the calls below must see this round alone. With the first round's
    // CreateProcess still recorded, the second round's withholding would count as coming after the
    // creation.
    windows.clearCalls();
    windows.queueChild(plan);
    try {
      spec().start();
    } catch (const OrdinaryFailure&) {
    }
    EXPECT_TRUE(windows.inheritable(0x11));
    // The start had to make 0x22 inheritable for the child. Going back to false shows that the
    // earlier value is restored, not that each handle is simply left inheritable.
    EXPECT_FALSE(windows.inheritable(0x22));
    EXPECT_TRUE(windows.inheritable(0x33));

    // The launcher's own input, which the child must not get, was not inheritable while the
    // child was created.
    std::vector<uint64_t> before, after;
    bool created = false;
    // The calls are walked in the order they were made. CreateProcess switches the target list, so
    // the test proves on which side of the creation each change fell, which a plain count could
    // not.
    for (const Call& call : windows.calls()) {
      if (call.op == Op::CreateProcess) created = true;
      if (call.op == Op::SetHandleInheritable && call.handle == 0x11) {
        (created ? after : before).push_back(call.value);
      }
    }
    // Exactly one change to 0 before the creation and one back to 1 after it. A repeated or
    // superfluous change would fail the comparison as well.
    EXPECT_EQ(before, std::vector<uint64_t>{0});
    EXPECT_EQ(after, std::vector<uint64_t>{1});
  }
}

// The output handle is set alike in both rounds, so the console window is the one thing that
// varies. In the expected value | binds tighter than ?:, so kNoWindow belongs to the branch
// without a console window alone.
TEST_F(StartTest, NoWindowUnlessTheLauncherHasAConsoleWindow) {
  for (const bool console : {false, true}) {
    windows.setStdHandle(StdStream::Output, 0x22, false);
    windows.setHasConsoleWindow(console);
    windows.queueChild(ChildPlan::runningForever());
    spec().start();
    EXPECT_EQ(
        windows.starts().back().creationFlags,
        console ? create::kUnicodeEnvironment : create::kUnicodeEnvironment | create::kNoWindow)
        << "console window: " << console;
  }
}

// No standard handle is set here. Input is still a real handle, because it comes from the new pipe
// and not from the launcher, while the missing output and error are passed on as null handles.
TEST_F(StartTest, LauncherWithoutStandardHandlesGivesTheChildNone) {
  windows.queueChild(ChildPlan::runningForever());
  spec().start();
  const RecordedStart& start = windows.starts().back();
  EXPECT_NE(start.stdInput, kNullHandle);
  EXPECT_EQ(start.stdOutput, kNullHandle);
  EXPECT_EQ(start.stdError, kNullHandle);
  EXPECT_EQ(start.creationFlags, create::kUnicodeEnvironment | create::kNoWindow);
}

TEST_F(StartTest, NullCharacterFailsBeforeAnythingIsCreated) {
  // The path is parsed from text without a null character and used for both commands. The second
  // command has the null only in its element 0, so the check has to look at the elements and not
  // at the parsed path.
  const Path program = Path::parse(u"C:\\jdk\\bin\\javaw.exe");
  for (const std::vector<Text>& command :
       {std::vector<Text>{u"C:\\jdk\\bin\\javaw.exe", u"-Da=" + kNul},
        std::vector<Text>{u"C:\\jdk" + kNul + u"\\bin\\javaw.exe"}}) {
    // This failure has neither the "Cannot run program" opening nor a cause, because it is about
    // the command itself and no system call has failed.
    EXPECT_EQ(startFailure(spec(ChildCommand{command, program})),
              std::make_pair(std::string("invalid null character in command"),
                             std::string("<no cause>")));
  }
  // Counted over both commands. The check comes before the pipe and before any inheritable flag is
  // touched, so there is nothing to undo when it fails.
  EXPECT_EQ(windows.count(Op::CreatePipe), 0u);
  EXPECT_EQ(windows.count(Op::CreateProcess), 0u);
  EXPECT_EQ(windows.count(Op::SetHandleInheritable), 0u);
}

// The message is made of element 0 exactly as given, the working directory and then the cause's
// whole text. The command line takes the program from the parsed path instead, which is why the
// two differ in their backslashes.
TEST_F(StartTest, FailedCreationNamesTheProgramAsBuiltAndClosesThePipe) {
  windows.setStdHandle(StdStream::Output, 0x22, true);
  windows.queueChild(ChildPlan::failing(error::kFileNotFound));
  // A drive root as Java home: two backslashes in the message, one on the command line.
  const auto [message, cause] = startFailure(spec(found({uR"(C:\\bin\javaw.exe)", u"x"})));
  EXPECT_EQ(message, R"(Cannot run program "C:\\bin\javaw.exe" (in directory "C:\App"): )"
                     "CreateProcess error=2, The system cannot find the file specified");
  EXPECT_EQ(cause, "CreateProcess error=2, The system cannot find the file specified");
  EXPECT_EQ(show(windows.starts().back().commandLine), R"(C:\bin\javaw.exe x)");
  // A successful start leaves two handles open, a refused one none: both ends of the pipe have to
  // be closed on the failure path.
  EXPECT_TRUE(windows.openCreatedHandles().empty());
  EXPECT_EQ(windows.badCloses(), 0u);
  EXPECT_TRUE(windows.inheritable(0x22));
}

// A system text of more than three units loses its line ending and then one period: "Access is
// denied.\r\n" becomes "Access is denied". "ab\r\n" has four units and is cut to "ab", while
// ".\r\n" has three and keeps even its line ending.
TEST_F(StartTest, CauseMessageTrimsTheSystemText) {
  const struct {
    std::optional<Text> systemText;
    const char* cause;
  } cases[] = {
      {u"Access is denied.\r\n", "CreateProcess error=1455, Access is denied"},
      {u"Abc.\n", "CreateProcess error=1455, Abc"},
      {u"Abcd\r", "CreateProcess error=1455, Abcd"},
      {u"ab\r\n", "CreateProcess error=1455, ab"},
      {u".\r\n", "CreateProcess error=1455, .\r\n"},  // three units or fewer stay whole
      {u"x..", "CreateProcess error=1455, x.."},
      {std::nullopt, "CreateProcess failed, error=1455"},
  };
  for (const auto& c : cases) {
    if (c.systemText) {
      windows.setMessage(1455, *c.systemText);
    } else {
      // Without a system text the message changes its form: "CreateProcess failed, error=1455"
      // instead of the number followed by a text. The message set by the earlier rows has to be
      // removed for that.
      windows.removeMessage(1455);
    }
    windows.queueChild(ChildPlan::failing(1455));
    // Only the cause is compared, since the opening with program and directory is covered by other
    // tests.
    EXPECT_EQ(startFailure(spec()).second, c.cause);
  }
  ASSERT_FALSE(windows.calls(Op::FormatMessage).empty());
  EXPECT_EQ(windows.calls(Op::FormatMessage).back().value, 1455u);
  // The error code is printed as a signed 32-bit number: 0xE0000001 is 3,758,096,385, and less
  // 4,294,967,296 that gives -536,870,911. No message is set for this code, so the form without a
  // text appears.
  windows.queueChild(ChildPlan::failing(0xE0000001));
  EXPECT_EQ(startFailure(spec()).second, "CreateProcess failed, error=-536870911");
}

// The pipe is made first, then the inheritable flags are changed, then the process is created.
// When the pipe fails neither later step has run, as the two zero counts show, and the failure
// still has the usual opening but names CreatePipe.
TEST_F(StartTest, FailedPipeEndsTheStartBeforeTheProcess) {
  windows.setMessage(error::kNotEnoughMemory, u"Not enough memory resources are available.\r\n");
  windows.failNext(Op::CreatePipe, {}, error::kNotEnoughMemory);
  const auto [message, cause] = startFailure(spec());
  EXPECT_EQ(message,
            R"(Cannot run program "C:\Program Files\jdk\bin\javaw.exe" (in directory "C:\App"): )"
            "CreatePipe error=8, Not enough memory resources are available");
  EXPECT_EQ(cause, "CreatePipe error=8, Not enough memory resources are available");
  EXPECT_EQ(windows.count(Op::CreateProcess), 0u);
  EXPECT_EQ(windows.count(Op::SetHandleInheritable), 0u);
}

// No runtime is a command without a program path; whatever stands at the text that the echo
// and the message show is never started.
TEST_F(StartTest, NoRuntimeFailsAsAMissingProgramWithoutAskingWindows) {
  windows.setModuleFileName(uR"(C:\App\VelmoraKestrel.exe)");
  windows.addFile(uR"(C:\App\null\bin\javaw.exe)", "MZ");
  windows.addFile(uR"(C:\null\bin\javaw.exe)", "MZ");
  windows.setStdHandle(StdStream::Output, 0x22, true);
  // The missing path, std::nullopt, is what marks the absence of a runtime; the text in element 0
  // serves the message. The failure reads just like a refusal by CreateProcess, although the
  // counts below show that it was not called.
  const auto [message, cause] =
      startFailure(spec(ChildCommand{{uR"(null\bin\javaw.exe)", u"-cp", u"a.jar"}, std::nullopt}));
  EXPECT_EQ(message, R"(Cannot run program "null\bin\javaw.exe" (in directory "C:\App"): )"
                     "CreateProcess error=2, The system cannot find the file specified");
  EXPECT_EQ(cause, "CreateProcess error=2, The system cannot find the file specified");
  EXPECT_EQ(windows.count(Op::CreatePipe), 0u);
  EXPECT_EQ(windows.count(Op::CreateProcess), 0u);
  EXPECT_EQ(windows.count(Op::SetHandleInheritable), 0u);
  EXPECT_TRUE(windows.openCreatedHandles().empty());
  EXPECT_TRUE(windows.inheritable(0x22));
}

// A program that is not absolute is named to Windows by its absolute form against the base
// directory for relative paths (not Windows' own current directory), and the command line
// keeps it as built; Windows' search of the command line would find the decoy beside the
// launcher first.
TEST_F(StartTest, RelativeProgramIsNamedToWindowsByItsAbsoluteForm) {
  windows.setModuleFileName(uR"(C:\App\VelmoraKestrel.exe)");
  windows.addDrive(u"D:", 0x44000000);
  windows.setDriveDirectory(u"D:", uR"(D:\Here)");
  properties.set(kBaseDirProperty, uR"(C:\Base)");
  windows.addFile(uR"(C:\App\jre\bin\javaw.exe)", "MZ");  // a decoy beside the launcher
  // The rows cover the ways a path can be relative. A plain one is put after the base directory,
  // and ".." stays in the result unresolved. One that starts with a backslash takes the drive of
  // the base, C:. "D:jre" goes against the working directory of drive D:, whatever the base is.
  const struct {
    const char16_t* program;
    const char16_t* applicationName;  // where the program lies
  } cases[] = {
      {uR"(jre\bin\javaw.exe)", uR"(C:\Base\jre\bin\javaw.exe)"},
      {uR"(..\rt\bin\javaw.exe)", uR"(C:\Base\..\rt\bin\javaw.exe)"},
      {uR"(\Java\bin\javaw.exe)", uR"(C:\Java\bin\javaw.exe)"},
      {uR"(D:jre\bin\javaw.exe)", uR"(D:\Here\jre\bin\javaw.exe)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(show(c.program));
    windows.addFile(c.applicationName, "MZ");
    windows.queueChild(ChildPlan::runningForever());
    spec(found({c.program, u"-cp", u"a b.jar"})).start();
    const RecordedStart& start = windows.starts().back();
    EXPECT_EQ(show(start.applicationName), show(c.applicationName));
    // The command line keeps the relative form, so the child sees the program as it was built,
    // while the application name decides which file runs.
    EXPECT_EQ(show(start.commandLine), show(c.program) + R"( -cp "a b.jar")");
    // A process handle shows that the fake found the file at the absolute form added above.
    EXPECT_NE(start.process, kNullHandle);
  }
}

// Only a program that the system reports as not there ends the start before Windows is asked,
// after one attribute read, with the text Windows gives a missing program; a program that is
// there but is no file is Windows' to refuse.
TEST_F(StartTest, MissingRelativeProgramFailsBeforeAnythingIsCreated) {
  windows.setModuleFileName(uR"(C:\App\VelmoraKestrel.exe)");
  windows.setCurrentDirectory(uR"(C:\Work)");
  windows.addFile(uR"(C:\App\jre\bin\javaw.exe)", "MZ");  // found by Windows' own search
  windows.setMessage(error::kAccessDenied, u"Access is denied.\r\n");
  windows.setStdHandle(StdStream::Output, 0x22, true);
  // layout puts the disk into the state of the row, and creations is the number of pipes and of
  // processes expected from it. No child plan is queued for the folder row, so its error 5 comes
  // from the fake's own refusal to run a folder.
  const struct {
    const char* trace;
    std::function<void()> layout;
    const char* cause;
    size_t creations;
  } cases[] = {
      {"no folder", [] {}, "CreateProcess error=2, The system cannot find the file specified", 0},
      {"no file", [&] { windows.addDirectory(uR"(C:\Work\jre\bin)"); },
       "CreateProcess error=2, The system cannot find the file specified", 0},
      {"a folder", [&] { windows.addDirectory(uR"(C:\Work\jre\bin\javaw.exe)"); },
       "CreateProcess error=5, Access is denied", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    // Clears away what an earlier row laid out, so that each row starts without C:\Work\jre. The
    // first row finds nothing there, hence the test before the removal.
    if (windows.exists(uR"(C:\Work\jre)")) windows.remove(uR"(C:\Work\jre)");
    c.layout();
    // Comes after the layout and right before the start, so that the counts below cover the start
    // alone.
    windows.clearCalls();
    const auto [message, cause] = startFailure(spec(found({uR"(jre\bin\javaw.exe)", u"x"})));
    EXPECT_EQ(message,
              std::string(R"(Cannot run program "jre\bin\javaw.exe" (in directory "C:\App"): )") +
                  c.cause);
    EXPECT_EQ(cause, c.cause);
    // One attribute read, on the absolute form, is enough to decide. A second one would mean that
    // the program is looked up twice.
    EXPECT_EQ(windows.count(Op::GetFileAttributes, uR"(C:\Work\jre\bin\javaw.exe)"), 1u);
    EXPECT_EQ(windows.count(Op::CreatePipe), c.creations);
    // In the folder row the program exists, so the start goes on to the pipe and to CreateProcess.
    // The failure then comes from the system, and the pipe has to be closed again.
    EXPECT_EQ(windows.count(Op::CreateProcess), c.creations);
    EXPECT_TRUE(windows.openCreatedHandles().empty());
    EXPECT_TRUE(windows.inheritable(0x22));
  }
}

// The child's end lies at the current fake time, so it is over when waitForExit begins. The alive
// test comes before the wait, and the longer wait that also listens for an interruption is not
// entered at all.
TEST_F(StartTest, ChildThatEndedBeforeTheWaitIsNotWaitedFor) {
  windows.queueChild(ChildPlan::endingAt(windows.nowNanos()));
  ChildProcess child = spec().start();
  EXPECT_TRUE(child.waitForExit(2000));
  EXPECT_FALSE(child.isRunning());
  EXPECT_EQ(windows.count(Op::WaitForProcessOrInterrupt), 0u);
}

TEST_F(StartTest, WaitEndsWhenTheChildEndsOrAtTheLimit) {
  // The end time of the first row is fixed while the table is built, so that row has to run first.
  // After the two seconds of the other row its end would already lie in the past and the measured
  // wait would be 0 instead of kSecond.
  const struct {
    const char* trace;
    ChildPlan plan;
    bool ended;
    uint64_t waitedNanos;
  } cases[] = {
      {"ends after 1 s", ChildPlan::endingAt(windows.nowNanos() + kSecond), true, kSecond},
      {"still running", ChildPlan::runningForever(), false, 2 * kSecond},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    windows.clearCalls();
    windows.queueChild(c.plan);
    ChildProcess child = spec().start();
    const uint64_t before = windows.nowNanos();
    EXPECT_EQ(child.waitForExit(2000), c.ended);
    EXPECT_EQ(windows.nowNanos() - before, c.waitedNanos);
    EXPECT_EQ(child.isRunning(), !c.ended);
    // The whole limit is handed to Windows in a single wait on the child's process handle.
    // Repeated short waits would end at the same time but fail here.
    ASSERT_EQ(windows.calls(Op::WaitForProcessOrInterrupt).size(), 1u);
    EXPECT_EQ(windows.calls(Op::WaitForProcessOrInterrupt)[0].value, 2000u);
    EXPECT_EQ(windows.calls(Op::WaitForProcessOrInterrupt)[0].handle,
              windows.starts().back().process);
  }
}

// Waits that come back before their time, as a wait that Windows ends early would.
class EarlyWaits : public FakeWindows {
 public:
  std::deque<uint64_t> elapse;  // fake time each wait takes
  std::vector<uint32_t> asked;  // the milliseconds each wait was given

  // Returns a timeout whatever time has passed, so the caller can rely only on its own reading of
  // the clock to know whether the limit is reached. With nothing left in elapse, a wait takes the
  // full time it was given. The parameter without a name is left untouched.
  uint32_t waitForProcessOrInterrupt(Handle, uint32_t milliseconds, uint32_t&) override {
    asked.push_back(milliseconds);
    const uint64_t nanos = elapse.empty() ? milliseconds * kMilli : elapse.front();
    // Each prepared duration serves one wait, in the order of the list.
    if (!elapse.empty()) elapse.pop_front();
    advanceClock(nanos);
    return wait::kTimeout;
  }
};

TEST(WaitTest, TimeLeftIsRoundedUpToWholeMilliseconds) {
  testing::FreshPlatform<EarlyWaits> run;
  run.windows.addFile(u"C:\\jdk\\bin\\javaw.exe", "MZ");
  run.windows.queueChild(ChildPlan::runningForever());
  ChildProcess child = ChildProcessSpec(run.platform, {{u"C:\\jdk\\bin\\javaw.exe"},
                                                       Path::parse(u"C:\\jdk\\bin\\javaw.exe")})
                           .start();
  // The four durations add up to the limit exactly: 1,998,500,000 + 1,200,000 + 299,999 + 1 =
  // 2,000,000,000 ns. Rounded down, the remaining 0.3 ms and 1 ns would both become waits of 0,
  // and the loop would spin until the deadline.
  run.windows.elapse = {1998 * kMilli + kMilli / 2, kMilli + kMilli / 5, 3 * kMilli / 10 - 1, 1};
  EXPECT_FALSE(child.waitForExit(2000));
  // 1.5 ms left: 2; 0.3 ms left: 1; 1 ns left: 1; then the deadline has passed.
  EXPECT_EQ(run.windows.asked, (std::vector<uint32_t>{2000, 2, 1, 1}));
}

// The interruption comes after 500 of the 2000 ms and leaves waitForExit as its own exception
// type, so a caller can tell it from both results of the wait. The child is left running.
TEST_F(StartTest, InterruptionEndsTheWait) {
  windows.queueChild(ChildPlan::runningForever());
  ChildProcess child = spec().start();
  windows.scheduleInterrupt(windows.nowNanos() + 500 * kMilli);
  EXPECT_THROW(child.waitForExit(2000), Interruption);
  EXPECT_TRUE(child.isRunning());
}

// A failed wait is reported as a failure and not as an end or a timeout. The message names the
// system function and has no "Cannot run program" opening, because the child was started.
TEST_F(StartTest, FailedWaitIsAnOrdinaryFailure) {
  windows.setMessage(error::kInvalidHandle, u"The handle is invalid.\r\n");
  windows.queueChild(ChildPlan::runningForever());
  ChildProcess child = spec().start();
  windows.failNext(Op::WaitForProcessOrInterrupt, {}, error::kInvalidHandle);
  try {
    child.waitForExit(2000);
    ADD_FAILURE() << "the wait did not fail";
  } catch (const OrdinaryFailure& failure) {
    EXPECT_EQ(show(*failure.record().message),
              "WaitForMultipleObjects error=6, The handle is invalid");
  }
}

// isRunning returns a plain bool and cannot report an error, so a failed wait has to map to one of
// the two answers, and that answer is false. failNext spoils just one call, so the first, true
// answer comes from an undisturbed wait.
TEST_F(StartTest, AliveTestIsAZeroWaitAndAFailedWaitMeansEnded) {
  windows.queueChild(ChildPlan::runningForever());
  ChildProcess child = spec().start();
  EXPECT_TRUE(child.isRunning());
  EXPECT_EQ(windows.calls(Op::WaitForSingle).back().value, 0u);
  windows.failNext(Op::WaitForSingle, {}, error::kInvalidHandle);
  EXPECT_FALSE(child.isRunning());
}

// ---- The description as the launcher state builds it --------------------------------------

constexpr char16_t kLauncher[] = uR"(D:\Root\VELMORA\Kestrel\launcher)";
// The search reads this file to recognise a runtime. Tests count its reads to count searches, and
// they remove it to be left with no runtime although javaw.exe is still there.
constexpr char16_t kRelease[] = uR"(D:\Java\jdk-17\release)";

// An installation with one fitting runtime: root D:\Root, java directory D:\Java.
class ChildBuildTest : public testing::LauncherFixture {
 protected:
  ChildBuildTest() {
    // Each line of the options file becomes one element, apart from the comment line, which is
    // dropped. The empty line stays as an empty element, and the quotes of the last line stay part
    // of its text. The version agrees with the release file below, which makes that runtime fit.
    windows.addFile(Text(kLauncher) + uR"(\config\launch4j.ini)",
                    "# options\n"
                    "-Dcom.velmora.kestrel.java.version=17.0.2\n"
                    "-Dcom.velmora.kestrel.java.vm.id=hotspot\n"
                    "-Xmx512m\n"
                    "\n"
                    "\"-Da=b c\"\n");
    windows.addFile(uR"(D:\Java\jdk-17\bin\javaw.exe)", "MZ");
    windows.addFile(kRelease,
                    "JAVA_VERSION=\"17.0.2\"\nJVM_VARIANT=\"Hotspot\"\nOS_ARCH=\"x86_64\"\n");
  }

  // Hides the fixture's function of the same name, so the call inside has to be qualified or it
  // would call itself. Text in extra needs its own line ends. A backslash in a value stands for
  // itself: D:\\Root in the literal is D:\Root in the file and in the result.
  void writeIni(const std::string& extra = {}) {
    LauncherFixture::writeIni(
        "com.velmora.kestrel.root=D:\\Root\n"
        "com.velmora.kestrel.java.dir=D:\\Java\n" +
        extra);
  }

  // Builds the elements without starting or quoting anything, so tests see the text before a
  // command line is composed from it.
  std::vector<Text> commandOf(std::vector<Text> args = {}) {
    Exec exec(platform, std::move(args));
    return exec.build().elements;
  }
};

// The order matters to Java: options have to come before the main class, and what follows the
// class goes to the program as its arguments. The empty argument and the one ending in a backslash
// appear unchanged, because quoting happens later, when the line is composed.
TEST_F(ChildBuildTest, CommandHoldsItsElementsInTheFixedOrder) {
  writeIni();
  EXPECT_EQ(commandOf({u"arg one", u"", u"\\x\\"}),
            (std::vector<Text>{
                uR"(D:\Java\jdk-17\bin\javaw.exe)",
                u"-Dcom.velmora.kestrel.java.version=17.0.2",
                u"-Dcom.velmora.kestrel.java.vm.id=hotspot",
                u"-Xmx512m",
                u"",
                u"\"-Da=b c\"",
                uR"(-Dcom.velmora.kestrel.java.dir=D:\Java)",
                uR"(-Dcom.velmora.kestrel.root=D:\Root)",
                u"-Dcom.velmora.kestrel.setup.version=1.1.17_#038c37d",
                u"-cp",
                Text(kLauncher) + u"\\velmora-kestrel.jar",
                u"com.velmora.client.distribution.main.Launcher",
                u"arg one",
                u"",
                u"\\x\\",
            }));
}

TEST_F(ChildBuildTest, ForwardedOptionTakesTheFileValueElseTheProcessProperty) {
  // A key in the file settles the matter even when its value is blank: the option is then left
  // out, with no return to the process property. Ideographic spaces count as blank, a no-break
  // space does not, so U+00A0 is forwarded as a value. Spaces around a value are kept, as " 2.0 "
  // shows.
  const struct {
    const char* trace;
    std::string iniLine;  // of com.velmora.kestrel.setup.version; empty: no line
    std::optional<Text> option;
  } cases[] = {
      {"absent from the file", "", u"-Dcom.velmora.kestrel.setup.version=1.1.17_#038c37d"},
      {"empty in the file", "com.velmora.kestrel.setup.version=\n", std::nullopt},
      {"blank in the file", "com.velmora.kestrel.setup.version= \t\n", std::nullopt},
      {"ideographic spaces", "com.velmora.kestrel.setup.version=\xE3\x80\x80\xE3\x80\x80\n",
       std::nullopt},
      {"no-break spaces", "com.velmora.kestrel.setup.version=\xC2\xA0\n",
       u"-Dcom.velmora.kestrel.setup.version=\u00A0"},
      {"spaces kept", "com.velmora.kestrel.setup.version= 2.0 \n",
       u"-Dcom.velmora.kestrel.setup.version= 2.0 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    writeIni(c.iniLine);
    Exec exec(platform, {});
    // An element already in the list shows that addProperty appends and leaves earlier elements
    // alone, also when it adds nothing.
    std::vector<Text> command = {u"keep"};
    exec.addProperty(command, kSetupVersionKey);
    std::vector<Text> expected = {u"keep"};
    if (c.option) expected.push_back(*c.option);
    EXPECT_EQ(command, expected);
  }
}

// Four keys are asked for and two options result. The root comes from the file although a process
// property of that name says E:\Other. The unlisted key falls back to its process property, and
// the key that is set in neither place adds nothing.
TEST_F(ChildBuildTest, FileValueWinsOverAProcessPropertyOfTheSameName) {
  writeIni("com.velmora.kestrel.log.level=\n");
  properties.set(kRootKey, u"E:\\Other");
  properties.set(u"com.velmora.kestrel.unlisted", u"from the command line");
  Exec exec(platform, {});
  std::vector<Text> command;
  exec.addProperty(command, kRootKey);
  exec.addProperty(command, kLogLevelKey);  // empty in the file: left out
  exec.addProperty(command, u"com.velmora.kestrel.unlisted");
  exec.addProperty(command, u"com.velmora.kestrel.nowhere");
  EXPECT_EQ(command, (std::vector<Text>{uR"(-Dcom.velmora.kestrel.root=D:\Root)",
                                        u"-Dcom.velmora.kestrel.unlisted=from the command line"}));
}

TEST_F(ChildBuildTest, EnvironmentGetsJavaHomeAndThePathPrefix) {
  // Names are matched with their exact case, unlike in Windows itself: only a variable spelled
  // Path gets the prefix, and Java_Home stays beside a replaced JAVA_HOME. The prefix is added
  // without a look at whether the directory is already there. A blank Path is left as it is, and
  // no Path is created where there was none.
  const struct {
    const char* trace;
    std::vector<std::pair<Text, Text>> before;
    std::vector<std::pair<Text, Text>> after;
  } cases[] = {
      {"Path gets the prefix",
       {{u"Path", u"C:\\W"}},
       {{u"Path", uR"(D:\Java\jdk-17\bin;C:\W)"}, {u"JAVA_HOME", uR"(D:\Java\jdk-17)"}}},
      {"Path that already holds the directory",
       {{u"Path", uR"(D:\Java\jdk-17\bin)"}},
       {{u"Path", uR"(D:\Java\jdk-17\bin;D:\Java\jdk-17\bin)"},
        {u"JAVA_HOME", uR"(D:\Java\jdk-17)"}}},
      {"PATH untouched",
       {{u"PATH", u"C:\\W"}},
       {{u"PATH", u"C:\\W"}, {u"JAVA_HOME", uR"(D:\Java\jdk-17)"}}},
      {"path untouched",
       {{u"path", u"C:\\W"}},
       {{u"path", u"C:\\W"}, {u"JAVA_HOME", uR"(D:\Java\jdk-17)"}}},
      {"empty Path untouched",
       {{u"Path", u""}},
       {{u"Path", u""}, {u"JAVA_HOME", uR"(D:\Java\jdk-17)"}}},
      {"blank Path untouched",
       {{u"Path", u"  \t"}},
       {{u"Path", u"  \t"}, {u"JAVA_HOME", uR"(D:\Java\jdk-17)"}}},
      {"JAVA_HOME replaced, Java_Home kept",
       {{u"JAVA_HOME", u"C:\\old"}, {u"Java_Home", u"C:\\other"}},
       {{u"JAVA_HOME", uR"(D:\Java\jdk-17)"}, {u"Java_Home", u"C:\\other"}}},
  };
  writeIni();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    Exec exec(platform, {});
    ChildEnvironment environment(c.before);
    exec.prepareEnvironment(environment);
    // The comparison covers the order too: a replaced JAVA_HOME keeps its place, and a new one
    // goes to the end.
    EXPECT_EQ(environment.entries(), c.after);
  }
}

TEST_F(ChildBuildTest, DescriptionRunsTheSearchOncePerUseOfTheJavaHome) {
  writeIni();
  // The command and JAVA_HOME take one search each, and the prefix of Path takes a third. With the
  // variable spelled PATH there is no prefix, so two searches remain. The Java home is looked up
  // anew each time and not kept.
  for (const auto& [path, searches] :
       {std::pair<Text, size_t>{u"Path=C:\\W", 3}, std::pair<Text, size_t>{u"PATH=C:\\W", 2}}) {
    windows.setEnvironment({u"ProgramFiles(x86)=C:\\P86", path});
    windows.takeEnvironmentAgain();
    ProcessProperties freshProperties;
    Platform fresh{windows, freshProperties};
    Exec exec(fresh, {});
    // Placed after the Exec is constructed, so that reads made by the construction do not count.
    windows.clearCalls();
    exec.createProcessBuilder();
    EXPECT_EQ(windows.count(Op::ReadFile, kRelease), searches) << show(path);
  }
}

TEST_F(ChildBuildTest, DescriptionCarriesCommandEnvironmentAndDirectory) {
  writeIni();
  // The last entry has a name that itself starts with an equals sign, as Windows keeps a drive's
  // working directory. It has to survive into the block whole, which fails if the entry is split
  // at its first equals sign.
  windows.setEnvironment({u"ProgramFiles(x86)=C:\\P86", u"Path=C:\\W", u"=C:=C:\\Work"});
  Exec exec(platform, {u"a"});
  ChildProcessSpec made = exec.createProcessBuilder();
  EXPECT_EQ(made.command(), exec.build().elements);
  EXPECT_EQ(show(made.directory()), R"(C:\App)");
  EXPECT_EQ(show(made.environment().block()),
            R"(=C:=C:\Work|JAVA_HOME=D:\Java\jdk-17|Path=D:\Java\jdk-17\bin;C:\W|)"
            R"(ProgramFiles(x86)=C:\P86||)");
  // The properties file has no log level key here, so building the description prints nothing.
  EXPECT_EQ(windows.stdoutBytes(), "");
  // What starts is the runtime's program, which Windows takes from the command line.
  made.start();
  ASSERT_EQ(windows.starts().size(), 1u);
  EXPECT_EQ(show(windows.starts()[0].applicationName), "");
  // rfind with position 0 looks at the start of the text only, which makes this a test for a
  // prefix.
  EXPECT_EQ(windows.starts()[0].commandLine.rfind(uR"(D:\Java\jdk-17\bin\javaw.exe -D)", 0), 0u)
      << show(windows.starts()[0].commandLine);
}

// Only the properties file's own key, spelled exactly, asks for the echo; a process property
// of that name does not.
TEST_F(ChildBuildTest, EchoOnlyWhenThePropertiesFileNamesTheLogLevel) {
  properties.set(kLogLevelKey, u"debug");
  // What counts is that the key is there, not its value: the empty one asks for the echo. In the
  // second row the space before the equals sign belongs to the key, which makes it a different
  // key.
  const struct {
    const char* ini;
    bool echoed;
  } cases[] = {
      {"com.velmora.kestrel.log.level=\n", true},
      {"com.velmora.kestrel.log.level =debug\n", false},
      {"a=b\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini);
    writeIni(c.ini);
    // The fake collects the output of all rounds, so each round looks only at the bytes that came
    // after this point.
    const size_t before = windows.stdoutBytes().size();
    Exec exec(platform, {});
    exec.createProcessBuilder();
    const std::string echo = windows.stdoutBytes().substr(before);
    EXPECT_EQ(echo.rfind("D:\\Java\\jdk-17\\bin\\javaw.exe\r\n", 0) == 0, c.echoed) << echo;
    EXPECT_EQ(echo.empty(), !c.echoed);
  }
}

// The value off still brings the echo. The elements are printed without the quoting of the command
// line: "a b" stands bare, an empty element gives an empty line, and U+00E9 comes out as its two
// UTF-8 bytes.
TEST_F(ChildBuildTest, VerboseEchoPrintsEachElementOnItsOwnLine) {
  writeIni("com.velmora.kestrel.log.level=off\n");
  Exec exec(platform, {u"a b", u"", u"\u00E9"});
  exec.createProcessBuilder();
  EXPECT_EQ(windows.stdoutBytes(),
            "D:\\Java\\jdk-17\\bin\\javaw.exe\r\n"
            "-Dcom.velmora.kestrel.java.version=17.0.2\r\n"
            "-Dcom.velmora.kestrel.java.vm.id=hotspot\r\n"
            "-Xmx512m\r\n"
            "\r\n"
            "\"-Da=b c\"\r\n"
            "-Dcom.velmora.kestrel.java.dir=D:\\Java\r\n"
            "-Dcom.velmora.kestrel.root=D:\\Root\r\n"
            "-Dcom.velmora.kestrel.setup.version=1.1.17_#038c37d\r\n"
            "-cp\r\n"
            "D:\\Root\\VELMORA\\Kestrel\\launcher\\velmora-kestrel.jar\r\n"
            "com.velmora.client.distribution.main.Launcher\r\n"
            "a b\r\n"
            "\r\n"
            "\xC3\xA9\r\n");
}

TEST_F(ChildBuildTest, EchoWriteFailuresAreIgnoredLineByLine) {
  writeIni("com.velmora.kestrel.log.level=\n");
  // The failure hits the second write. The loop below counts from 0, so the line with index 1 is
  // the one missing, and it is missing together with its line end, because each element and its
  // line end go out in one write. The lines after it still appear.
  windows.failNth(Op::WriteStdout, {}, 2, error::kInvalidHandle);
  Exec exec(platform, {});
  const ChildProcessSpec made = exec.createProcessBuilder();
  EXPECT_EQ(windows.count(Op::WriteStdout), made.command().size());
  std::string expected;
  for (size_t i = 0; i < made.command().size(); ++i) {
    if (i != 1) expected += toUtf8(made.command()[i]) + "\r\n";
  }
  EXPECT_EQ(windows.stdoutBytes(), expected);
}

TEST_F(ChildBuildTest, WithoutAnyRuntimeTheJavaHomeIsNullAndTheStartFails) {
  writeIni();
  // Without its release file the folder no longer counts as a runtime, although javaw.exe is still
  // in it.
  windows.remove(kRelease);
  windows.setMessage(error::kFileNotFound, u"The system cannot find the file specified.\r\n");
  // What stands at the text of the program beside the launcher and in the current directory.
  windows.addFile(uR"(C:\App\null\bin\javaw.exe)", "MZ");
  windows.addFile(uR"(C:\Work\null\bin\javaw.exe)", "MZ");
  Exec exec(platform, {});
  ChildProcessSpec made = exec.createProcessBuilder();
  // The text null takes the place of the Java home wherever it is used: in the program, in
  // JAVA_HOME and in the prefix of Path. Building the description succeeds, and only start turns
  // the missing runtime into a failure.
  EXPECT_EQ(made.command().front(), uR"(null\bin\javaw.exe)");
  EXPECT_EQ(made.environment().get(u"JAVA_HOME"), u"null");
  EXPECT_EQ(made.environment().get(u"Path"), uR"(null\bin;C:\Windows\system32)");
  try {
    made.start();
    ADD_FAILURE() << "the start did not fail";
  } catch (const OrdinaryFailure& failure) {
    EXPECT_EQ(show(*failure.record().message),
              R"(Cannot run program "null\bin\javaw.exe" (in directory "C:\App"): )"
              "CreateProcess error=2, The system cannot find the file specified");
  }
  EXPECT_EQ(windows.count(Op::CreatePipe), 0u);
  EXPECT_EQ(windows.count(Op::CreateProcess), 0u);
}

// The whole start sequence, seen from the child's side.
TEST_F(ChildBuildTest, RunStartsTheChildWithTheComposedLine) {
  writeIni();
  windows.queueChild(ChildPlan::runningForever());
  const testing::RunResult result = runMain({u"a b", u"", u"c\\"});
  EXPECT_EQ(result.status, 0u) << result.stderrBytes;
  ASSERT_EQ(windows.starts().size(), 1u);
  EXPECT_EQ(show(windows.starts()[0].commandLine),
            R"(D:\Java\jdk-17\bin\javaw.exe -Dcom.velmora.kestrel.java.version=17.0.2 )"
            R"(-Dcom.velmora.kestrel.java.vm.id=hotspot -Xmx512m "" "-Da=b c" )"
            R"(-Dcom.velmora.kestrel.java.dir=D:\Java -Dcom.velmora.kestrel.root=D:\Root )"
            R"(-Dcom.velmora.kestrel.setup.version=1.1.17_#038c37d -cp )"
            R"(D:\Root\VELMORA\Kestrel\launcher\velmora-kestrel.jar )"
            R"(com.velmora.client.distribution.main.Launcher "a b" "" c\)");
  EXPECT_EQ(show(windows.starts()[0].workingDirectory), R"(C:\App)");
}

// Each end of the start sequence once a child was started: 9 when it has ended by the end of
// the wait, 0 when it still runs or the wait was interrupted; only 9 writes anything.
TEST_F(ChildBuildTest, StatusTellsWhetherTheChildStillRunsAfterTheWait) {
  // In this table endingAt holds whole seconds after the start, not a time on the clock, because
  // the clock to count from belongs to a launcher that is made anew for each row. The interruption
  // and the waited time are in nanoseconds.
  struct Case {
    const char* name;
    ChildPlan plan;
    std::optional<uint64_t> interruptAfter;
    uint32_t status;
    uint64_t waited;  // fake nanoseconds from the start to the end
  } cases[] = {
      {"ends at once", ChildPlan::endingAt(0), std::nullopt, 9, 0},
      {"ends after one second", ChildPlan::endingAt(1), std::nullopt, 9, 1'000'000'000},
      {"still running after two seconds", ChildPlan::runningForever(), std::nullopt, 0,
       2'000'000'000},
      {"wait interrupted", ChildPlan::runningForever(), 500'000'000, 0, 500'000'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Launcher run;
    run.windows.addFile(Text(kLauncher) + uR"(\config\launch4j.ini)",
                        "-Dcom.velmora.kestrel.java.version=17.0.2\n"
                        "-Dcom.velmora.kestrel.java.vm.id=hotspot\n");
    run.windows.addFile(uR"(D:\Java\jdk-17\bin\javaw.exe)", "MZ");
    run.windows.addFile(kRelease, "JAVA_VERSION=17.0.2\n");
    run.writeIni("com.velmora.kestrel.root=D:\\Root\ncom.velmora.kestrel.java.dir=D:\\Java\n");
    run.windows.addDirectory(u"C:\\App\\recovery");
    const uint64_t start = run.windows.nowNanos();
    ChildPlan plan = c.plan;
    // Turns the row's seconds into a time on this run's clock: 1 becomes start + 1,000,000,000. A
    // child that runs forever has no end time and is skipped. The plan is a copy, since the rows
    // are read as const.
    if (plan.endsAtNanos) *plan.endsAtNanos = start + *plan.endsAtNanos * 1'000'000'000;
    run.windows.queueChild(plan);
    if (c.interruptAfter) run.windows.scheduleInterrupt(start + *c.interruptAfter);
    // The random number becomes part of the log's name, which is how logFile(77) finds it below.
    // In the rows with status 0 no log is created.
    run.windows.queueRandom(77);
    const testing::RunResult result = run.runMain();
    EXPECT_EQ(result.status, c.status) << result.stderrBytes;
    // An exact comparison, so nothing but the wait may move the fake clock between the start and
    // the end of the run.
    EXPECT_EQ(run.windows.nowNanos() - start, c.waited);
    if (c.status == 9) {
      EXPECT_EQ(result.stderrBytes, "Could not start launcher (error='9'!\r\n");
      EXPECT_EQ(run.logFile(77), "Exit code: '9'!\n");
    } else {
      EXPECT_EQ(result.stderrBytes, "");
      EXPECT_EQ(run.windows.count(Op::CreateNewFile), 0u);
    }
  }
}

// Status 999 stands for a child that could not be started, unlike 9 for one that started and ended
// too soon. The echo is printed while the description is built, before the start, so it appears
// even though the start fails.
TEST_F(ChildBuildTest, MissingRuntimeProgramEndsWith999AfterTheEcho) {
  writeIni("com.velmora.kestrel.log.level=\n");
  windows.remove(uR"(D:\Java\jdk-17\bin\javaw.exe)");
  windows.queueChild(ChildPlan::failing(error::kFileNotFound));
  windows.queueRandom(5);
  const testing::RunResult result = runMain();
  EXPECT_EQ(result.status, 999u);
  EXPECT_EQ(result.stdoutBytes.rfind("D:\\Java\\jdk-17\\bin\\javaw.exe\r\n", 0), 0u);
  // Only the first line of the log is compared, so what follows the message is left open.
  EXPECT_EQ(logFile(5).substr(0, logFile(5).find('\n')),
            R"(Cannot run program "D:\Java\jdk-17\bin\javaw.exe" (in directory "C:\App"): )"
            "CreateProcess error=2, The system cannot find the file specified");
}

// A relative java directory: the echo and the command line carry the program as built, while
// Windows is named the program's absolute form, so that its own search cannot start the
// program of that name beside the launcher.
TEST_F(ChildBuildTest, RelativeProgramIsNamedToWindowsAndKeptOnTheCommandLine) {
  windows.addFile(uR"(C:\Work\jre\jdk-17\release)", "JAVA_VERSION=17.0.2\n");
  windows.addFile(uR"(C:\Work\jre\jdk-17\bin\javaw.exe)", "MZ");
  // This decoy has no release file and so is no candidate in the search for a runtime. It matters
  // only if Windows were left to look up the program by itself.
  windows.addFile(uR"(C:\App\jre\jdk-17\bin\javaw.exe)", "MZ");  // beside the launcher
  LauncherFixture::writeIni(
      "com.velmora.kestrel.root=D:\\Root\ncom.velmora.kestrel.java.dir=jre\n"
      "com.velmora.kestrel.log.level=\n");
  windows.addDirectory(u"C:\\App\\recovery");
  windows.queueChild(ChildPlan::runningForever());
  const testing::RunResult result = runMain();
  EXPECT_EQ(result.status, 0u) << result.stderrBytes;
  EXPECT_EQ(result.stdoutBytes.rfind("jre\\jdk-17\\bin\\javaw.exe\r\n", 0), 0u);
  ASSERT_EQ(windows.starts().size(), 1u);
  EXPECT_EQ(show(windows.starts()[0].applicationName), R"(C:\Work\jre\jdk-17\bin\javaw.exe)");
  EXPECT_EQ(
      show(windows.starts()[0].commandLine),
      R"(jre\jdk-17\bin\javaw.exe -Dcom.velmora.kestrel.java.version=17.0.2 )"
      R"(-Dcom.velmora.kestrel.java.vm.id=hotspot -Xmx512m "" "-Da=b c" )"
      R"(-Dcom.velmora.kestrel.java.dir=jre )"
      R"(-Dcom.velmora.kestrel.root=D:\Root -Dcom.velmora.kestrel.setup.version=1.1.17_#038c37d )"
      R"(-cp D:\Root\VELMORA\Kestrel\launcher\velmora-kestrel.jar )"
      R"(com.velmora.client.distribution.main.Launcher)");
}

// A drive-relative java directory keeps its form in the Java home and the command line, and
// resolves as Windows resolves it: a bare drive against that drive's working directory, with
// no separator after the colon; the base directory's own drive whatever the case of either
// letter.
TEST_F(ChildBuildTest, DriveRelativeJavaDirectoryKeepsItsFormAndResolvesAsWindowsDoes) {
  // A bare "D:" joined with jdk has to give "D:jdk", because "D:\jdk" would name the root of the
  // drive. In the other rows the drive letter of the Java home comes from the setting, and that of
  // the absolute form comes from the base directory, so "c:jre" against C:\Base gives C:\Base\jre.
  const struct {
    const char* trace;
    const char16_t* base;  // the base directory for relative paths
    const char* javaDir;
    const char16_t* runtime;  // its absolute form; names on the disk match in any case
    const char16_t* home;     // the Java home as the launcher writes it
  } cases[] = {
      {"bare drive", uR"(C:\Work)", "D:", uR"(D:\Here\jdk)", uR"(D:jdk)"},
      {"lower-case letter, base on C:", uR"(C:\Base)", "c:jre", uR"(C:\Base\jre\jdk)",
       uR"(c:jre\jdk)"},
      {"upper-case letter, base on c:", uR"(c:\base)", "C:jre", uR"(c:\base\jre\jdk)",
       uR"(C:jre\jdk)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    testing::Launcher run;
    run.properties.set(kBaseDirProperty, c.base);
    run.windows.addDrive(u"D:", 0x44000000);
    run.windows.setDriveDirectory(u"D:", uR"(D:\Here)");
    run.windows.addFile(Text(kLauncher) + uR"(\config\launch4j.ini)",
                        "-Dcom.velmora.kestrel.java.version=17.0.2\n"
                        "-Dcom.velmora.kestrel.java.vm.id=hotspot\n");
    run.windows.addFile(Text(c.runtime) + uR"(\release)", "JAVA_VERSION=17.0.2\n");
    run.windows.addFile(Text(c.runtime) + uR"(\bin\javaw.exe)", "MZ");
    run.writeIni("com.velmora.kestrel.root=D:\\Root\ncom.velmora.kestrel.java.dir=" +
                 std::string(c.javaDir) + "\n");
    run.windows.addDirectory(u"C:\\App\\recovery");
    run.windows.queueChild(ChildPlan::runningForever());
    const testing::RunResult result = run.runMain();
    EXPECT_EQ(result.status, 0u) << result.stderrBytes;
    ASSERT_EQ(run.windows.starts().size(), 1u);
    const RecordedStart& start = run.windows.starts()[0];
    EXPECT_EQ(show(start.applicationName), show(Text(c.runtime) + uR"(\bin\javaw.exe)"));
    const Text program = Text(c.home) + uR"(\bin\javaw.exe)";
    // One unit more than the program is compared, the space after it, so that a longer program
    // with the same beginning does not pass.
    EXPECT_EQ(show(start.commandLine.substr(0, program.size() + 1)), show(program + u" "));
    // A zero is put in front of the block, so that JAVA_HOME is found even as the first entry.
    // With a zero on both sides of the pattern, the whole entry has to match and not just the end
    // of another name or the beginning of a longer value.
    EXPECT_NE(
        (kNul + start.environmentBlock.value_or(u"")).find(kNul + u"JAVA_HOME=" + c.home + kNul),
        Text::npos)
        << show(start.environmentBlock.value_or(u""));
  }
}

// The edges of the four-byte range of UTF-8 in a properties value: F0 90 80 80 is U+10000, and
// U+10FFFF (whose low surrogate is U+DFFF) is F4 8F BF BF. Windows is handed both as surrogate
// pairs on the child's command line, and the log shows them as the same bytes again.
TEST_F(ChildBuildTest, FourByteUtf8AtTheEdgesReachesTheChildAndTheLogUnchanged) {
  const std::string edges = "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF";
  // In UTF-16 the two characters take four units: D800 DC00 and DBFF DFFF. They name a folder of
  // their own under D:\Java, so the runtime is found only if the file's bytes are decoded to just
  // these units.
  const Text java = u"D:\\Java\\\U00010000\U0010FFFF";
  windows.addFile(java + u"\\jdk\\release", "JAVA_VERSION=17.0.2\n");
  windows.addFile(java + u"\\jdk\\bin\\javaw.exe", "MZ");
  LauncherFixture::writeIni(
      "com.velmora.kestrel.root=D:\\Root\ncom.velmora.kestrel.java.dir=D:\\Java\\" + edges + "\n");
  windows.addDirectory(u"C:\\App\\recovery");
  windows.setMessage(error::kAccessDenied, u"Access is denied.\r\n");
  // The creation is refused on purpose: the failure brings the program's name into the log, which
  // tests the way back from UTF-16 to UTF-8 in the same run.
  windows.queueChild(ChildPlan::failing(error::kAccessDenied));
  windows.queueRandom(3);
  const testing::RunResult result = runMain();
  EXPECT_EQ(result.status, 999u);
  ASSERT_EQ(windows.starts().size(), 1u);
  const RecordedStart& start = windows.starts()[0];
  // Compared as UTF-16 units: the text under test is what the decoding made of the file.
  EXPECT_TRUE(start.commandLine.starts_with(java + u"\\jdk\\bin\\javaw.exe "));
  // The spaces on both sides show that the option stands as one whole, unquoted element.
  EXPECT_NE(start.commandLine.find(u" -Dcom.velmora.kestrel.java.dir=" + java + u" "), Text::npos);
  const std::string log = logFile(3);
  EXPECT_EQ(log.substr(0, log.find('\n')),
            "Cannot run program \"D:\\Java\\" + edges +
                "\\jdk\\bin\\javaw.exe\" (in directory \"C:\\App\"): CreateProcess error=5, "
                "Access is denied");
}

// An empty java directory that holds a runtime in a folder named null: the Java home is the
// text null as for no runtime at all, but this one is a runtime and starts.
TEST_F(ChildBuildTest, RuntimeFolderNamedNullStarts) {
  // The empty java directory leads to the current directory, C:\Work, whose folder null is then
  // found as a runtime. Whether a runtime exists therefore cannot be judged from the text of the
  // Java home.
  windows.addFile(uR"(C:\Work\null\release)", "JAVA_VERSION=17.0.2\n");
  windows.addFile(uR"(C:\Work\null\bin\javaw.exe)", "MZ");
  LauncherFixture::writeIni(
      "com.velmora.kestrel.root=D:\\Root\ncom.velmora.kestrel.java.dir=\n"
      "com.velmora.kestrel.log.level=\n");
  windows.addDirectory(u"C:\\App\\recovery");
  windows.queueChild(ChildPlan::runningForever());
  const testing::RunResult result = runMain();
  EXPECT_EQ(result.status, 0u) << result.stderrBytes;
  EXPECT_EQ(result.stdoutBytes.rfind("null\\bin\\javaw.exe\r\n", 0), 0u);
  ASSERT_EQ(windows.starts().size(), 1u);
  const RecordedStart& start = windows.starts()[0];
  // The absolute form shows that a program path was carried along with the command. The same text
  // without such a path ends the start before Windows is asked.
  EXPECT_EQ(show(start.applicationName), R"(C:\Work\null\bin\javaw.exe)");
  EXPECT_EQ(show(start.commandLine.substr(0, start.commandLine.find(u' '))),
            R"(null\bin\javaw.exe)");
  EXPECT_EQ(show(start.environmentBlock.value_or(u"")),
            R"(JAVA_HOME=null|LOCALAPPDATA=C:\Users\T\AppData\Local|)"
            R"(Path=null\bin;C:\Windows\system32|ProgramFiles(x86)=C:\Program Files (x86)||)");
}

// Windows takes a command line of at most 32,766 units and its terminator; a longer one ends
// the run with the system's error 206 for CreateProcess, and no child.
TEST_F(ChildBuildTest, CommandLineAtWindowsLimitStartsAndOneUnitMoreFails) {
  writeIni();
  windows.setMessage(206, u"The filename or extension is too long.\r\n");
  const Text options = Text(kLauncher) + uR"(\config\launch4j.ini)";
  const std::string fixed =
      "-Dcom.velmora.kestrel.java.version=17.0.2\n-Dcom.velmora.kestrel.java.vm.id=hotspot\n";
  windows.addFile(options, fixed);
  // The length of the line without the padding is measured instead of written down, so a change to
  // the fixed elements does not upset the test. It has to stay at least 7 below the wanted length,
  // since the subtraction below is unsigned and would wrap around.
  const size_t base = composeCommandLine(Exec(platform, {}).build().elements).size();
  windows.addDirectory(u"C:\\App\\recovery");
  for (const size_t length : {size_t{32767}, size_t{32766}}) {
    // The padding line adds one space, the six units of "-Dpad=" and the letters, so base + 7 +
    // (length - base - 7) gives exactly the wanted length.
    SCOPED_TRACE(length);
    // One more option line: a space and the line itself on the command line.
    windows.addFile(options, fixed + "-Dpad=" + std::string(length - base - 7, 'p') + "\n");
    windows.clearCalls();
    // Only the run that is too long writes a log and needs a number for its name. The length
    // itself is used, which is how logFile(length) finds the file.
    if (length == 32767) windows.queueRandom(length);
    // The plan is the same for both lengths, so the refusal of the longer line comes from the
    // fake's own check of the length and not from a planned failure.
    windows.queueChild(ChildPlan::runningForever());
    const testing::RunResult result = runMain();
    // Confirms the padding before either outcome is judged. The refused attempt is recorded as
    // well, with its full line and a null process handle.
    ASSERT_EQ(windows.starts().back().commandLine.size(), length);
    if (length < 32767) {
      EXPECT_EQ(result.status, 0u) << result.stderrBytes;
      EXPECT_NE(windows.starts().back().process, kNullHandle);
    } else {
      EXPECT_EQ(result.status, 999u);
      EXPECT_EQ(windows.starts().back().process, kNullHandle);
      const std::string log = logFile(length);
      EXPECT_EQ(log.substr(0, log.find('\n')),
                R"(Cannot run program "D:\Java\jdk-17\bin\javaw.exe" (in directory "C:\App"): )"
                "CreateProcess error=206, The filename or extension is too long");
      EXPECT_TRUE(windows.openCreatedHandles().empty());
    }
  }
}

}  // namespace
}  // namespace kestrel
