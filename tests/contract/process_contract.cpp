// The process's own facilities (module, directories, full paths, drives, environment, messages,
// randomness, clock, handles and pipes) and the start of a child and the waits on it.
#include "contract/contract.h"

namespace kestrel::contract {
namespace {

// Checks the calls that concern the process itself and the start of children. The cases on
// Contract call the interface directly and compare its results with what the world has set up.
// Those on Processes build a ProcessStart with startOf, start the world's child program, wait for
// its end, close the handle and only then ask the world for the child's report, which is complete
// no earlier. Starts that must fail go to createProcess directly, and the handle has to stay null
// after them.
bool endsWithIgnoringAsciiCase(const Text& text, std::u16string_view suffix) {
  if (text.size() < suffix.size()) return false;
  for (size_t i = 0; i < suffix.size(); ++i) {
    // The size check above keeps this index from wrapping below zero. For "C:\K.EXE" and ".exe" it
    // starts at 8 - 4 = 4, the period.
    char16_t a = text[text.size() - suffix.size() + i], b = suffix[i];
    if (a >= u'A' && a <= u'Z') a = static_cast<char16_t>(a + 32);
    if (b >= u'A' && b <= u'Z') b = static_cast<char16_t>(b + 32);
    if (a != b) return false;
  }
  return true;
}

// Joins two texts around a U+0000, which is appended as a single unit because a literal passed as
// a pointer would end at it. With an empty second part the result just ends in U+0000: "A=1" gives
// four units.
Text withNul(std::u16string_view before, std::u16string_view after) {
  Text text(before);
  text += u'\0';
  text += after;
  return text;
}

TEST_F(Contract, ModuleFileNameAndItsBuffer) {
  Text full;
  const uint32_t length = windows.getModuleFileName(32768, full);
  // More than ten units are needed further down, where a buffer of 10 must be too small and
  // full[9] is read.
  ASSERT_GT(length, 10u);
  EXPECT_LT(length, 32768u);
  EXPECT_EQ(full.size(), length);
  EXPECT_TRUE(endsWithIgnoringAsciiCase(full, u".exe")) << show(full);
  EXPECT_TRUE(isFile(full)) << show(full);
  Text cut;
  EXPECT_EQ(windows.getModuleFileName(10, cut), 10u) << "the buffer size: it did not fit";
  ASSERT_EQ(cut.size(), 10u);
  // Only nine units are compared, because the tenth differs between the systems.
  EXPECT_EQ(cut.substr(0, 9), full.substr(0, 9));
  // Windows ends the cut text with U+0000 in the last unit; Wine gives the tenth unit instead.
  EXPECT_EQ(cut[9], world().wine() ? full[9] : u'\0');
}

TEST_F(Contract, CurrentDirectoryAndFullPathNames) {
  // The relative paths below are resolved against this directory, so it has to be set before the
  // first call.
  world().setCurrentDirectory(dir);
  Text current;
  ASSERT_EQ(windows.getCurrentDirectory(current), 0u);
  EXPECT_EQ(current, dir);
  Text deep;
  // Each of the 40 steps adds six units, so deep has 40 * 6 + 3 = 243. Some of the later
  // characters, such as the one at i = 27, are not allowed in file names. That does no harm, since
  // the call works on the text and nothing of this path is created.
  for (int i = 0; i < 40; ++i) deep += u"name" + Text(1, static_cast<char16_t>(u'a' + i)) + u"\\";
  deep += u"end";
  const Text drive = dir.substr(0, 2);
  // The rows cover relative, rooted, drive-relative, absolute and share paths. A final blank or
  // period is dropped, a final separator is kept, and a parent step at the root stays there:
  // C:\a\..\..\b gives C:\b. A path relative to the absent drive Q starts at its root.
  const struct {
    Text path;
    Text full;
  } cases[] = {
      {u"x\\..\\y.txt", at(u"y.txt")},
      {u".", dir},
      {u"a/b\\\\c", at(u"a\\b\\c")},
      {u"trail ", at(u"trail")},
      {u"trail.", at(u"trail")},
      {u"sub\\", at(u"sub\\")},
      {deep, at(deep)},
      {u"\\x", drive + u"\\x"},
      {drive + u"x", at(u"x")},
      {u"C:\\a\\.\\b\\..\\c", u"C:\\a\\c"},
      {u"C:\\a\\..\\..\\b", u"C:\\b"},
      {u"\\\\srv\\share\\a\\..\\b", u"\\\\srv\\share\\b"},
      // This call, unlike the others, reads past the \\?\ prefix as it reads any path.
      {u"\\\\?\\C:\\a\\..\\b ", u"\\\\?\\C:\\b"},
      {u"\\\\?\\C:\\a/.\\b.", u"\\\\?\\C:\\a\\b"},
      {u"Q:.", u"Q:\\"},
      {u"Q:x", u"Q:\\x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(show(c.path));
    Text full;
    EXPECT_EQ(windows.getFullPathName(c.path, full), 0u);
    EXPECT_EQ(full, c.full);
  }
  // Proves that the deep row really passed the classic limit of 260 units; with a very short
  // folder it would not.
  EXPECT_GT(at(deep).size(), 260u);
}

TEST_F(Contract, DriveTypesAndTheTemporaryPath) {
  EXPECT_EQ(windows.getDriveType(u"C:\\"), drive::kFixed);
  EXPECT_EQ(windows.getDriveType(u"Q:\\"), drive::kNoRootDir);
  // No volume is mounted at a folder, so Windows finds no root there; Wine takes its drive.
  EXPECT_EQ(windows.getDriveType(dir + u"\\"), world().wine() ? drive::kFixed : drive::kNoRootDir);
  Text temp;
  ASSERT_EQ(windows.getTempPath(temp), 0u);
  ASSERT_FALSE(temp.empty());
  // Win32World appends its folder's name straight to this path, so the final separator is needed.
  EXPECT_EQ(temp.back(), u'\\');
  EXPECT_TRUE(isDirectory(temp)) << show(temp);
}

TEST_F(Contract, TheEnvironmentBlockIsTakenOnceWholeAndKept) {
  // This has to come before the first getEnvironmentStrings, which fixes the block.
  world().setEnvironmentVariable(u"KESTREL_CONTRACT", u"x=y \u0436");
  std::u16string_view block;
  ASSERT_TRUE(windows.getEnvironmentStrings(block));
  const Text entry = withNul(u"KESTREL_CONTRACT=x=y \u0436", u"");
  // An entry counts only at the very start or right after the U+0000 of the one before it.
  // Otherwise a longer name that ends in KESTREL_CONTRACT would pass too.
  EXPECT_TRUE(block.starts_with(entry) || block.find(u'\0' + entry) != Text::npos) << show(block);
  ASSERT_GE(block.size(), 2u);
  // For "A=1", "B=2" and the empty entry the block has 9 units, and the first pair of U+0000 is at
  // 7, so 7 + 2 is the size. A pair any earlier would cut the block short for its readers.
  EXPECT_EQ(block.find(Text(2, u'\0')) + 2, block.size()) << "it ends at its first empty entry";
  // A copy, not a view: the later comparison would otherwise compare the block with itself and
  // miss a change made in place.
  const Text first(block);
  world().setEnvironmentVariable(u"KESTREL_CONTRACT_LATER", u"1");
  std::u16string_view again;
  ASSERT_TRUE(windows.getEnvironmentStrings(again));
  EXPECT_EQ(again.data(), block.data());
  EXPECT_EQ(Text(again), first) << "the block first taken is kept";
}

TEST_F(Contract, SystemMessages) {
  for (uint32_t code : {2u, 3u, 5u, 32u, 80u, 123u, 183u, 206u, 267u}) {
    SCOPED_TRACE(code);
    Text message;
    ASSERT_TRUE(windows.formatMessage(code, 256, message));
    // More than two units means that there is text in front of the line end.
    EXPECT_GT(message.size(), 2u);
    EXPECT_TRUE(message.ends_with(u"\r\n")) << show(message);
    Text small;
    EXPECT_FALSE(windows.formatMessage(code, 3, small)) << "a text that does not fit fails";
  }
  Text message;
  EXPECT_FALSE(windows.formatMessage(0x12345678, 256, message));
  // Code 2 has a message, as the loop showed, so it is the size of zero that fails here.
  EXPECT_FALSE(windows.formatMessage(2, 0, message));
}

TEST_F(Contract, RandomValuesAndTheClock) {
  uint64_t first = 0, second = 0;
  ASSERT_TRUE(windows.strongRandom(first));
  ASSERT_TRUE(windows.strongRandom(second));
  EXPECT_NE(first, second);
  const uint64_t before = windows.monotonicNanos();
  // Equal values are allowed, since two readings can fall within one tick of the clock.
  EXPECT_GE(windows.monotonicNanos(), before);
}

TEST_F(Contract, PipesAndTheInheritanceOfHandles) {
  EXPECT_FALSE(windows.hasConsoleWindow()) << "started without a console";
  Handle read = kNullHandle, write = kNullHandle;
  ASSERT_EQ(windows.createPipe(4096, read, write), 0u);
  EXPECT_NE(read, kNullHandle);
  EXPECT_NE(write, kNullHandle);
  EXPECT_NE(read, write);
  // Starts as true, so that the false expected below must have been written by the call.
  bool inheritable = true;
  ASSERT_EQ(windows.getHandleInheritable(read, inheritable), 0u);
  EXPECT_FALSE(inheritable) << "a new pipe end is not inheritable";
  ASSERT_EQ(windows.setHandleInheritable(read, true), 0u);
  ASSERT_EQ(windows.getHandleInheritable(read, inheritable), 0u);
  EXPECT_TRUE(inheritable);
  ASSERT_EQ(windows.setHandleInheritable(read, false), 0u);
  ASSERT_EQ(windows.getHandleInheritable(read, inheritable), 0u);
  EXPECT_FALSE(inheritable);
  EXPECT_EQ(windows.getHandleInheritable(kNullHandle, inheritable), error::kInvalidHandle);
  EXPECT_EQ(windows.setHandleInheritable(kNullHandle, true), error::kInvalidHandle);
  windows.closeHandle(read);
  windows.closeHandle(write);
  // No handle is opened between the close and this query, because a new one could take over the
  // same value and make it succeed.
  EXPECT_EQ(windows.getHandleInheritable(read, inheritable), error::kInvalidHandle)
      << "a closed handle";
}

class Processes : public Contract {
 protected:
  // Laying out the child also plans a run of 0 milliseconds on Win32World, so a case that wants a
  // longer one calls planChild after this.
  Processes() : child(world().childProgram()) {}

  // kUnicodeEnvironment belongs with the blocks the cases pass, which are UTF-16; without it
  // Windows would read them as ANSI text. The application name is left unset, so the program comes
  // from the command line.
  ProcessStart startOf(const Text& commandLine) {
    ProcessStart start;
    start.commandLine = commandLine;
    start.creationFlags = create::kUnicodeEnvironment | create::kNoWindow;
    return start;
  }
  // Starts, waits for the end and gives what the child received.
  std::optional<ChildReport> run(ProcessStart start) {
    Handle process = kNullHandle;
    const uint32_t error = startChild(start, process);
    // An ASSERT cannot stand in a function that returns a value. The failure is recorded here, and
    // the empty result stops the caller at its own ASSERT_TRUE.
    EXPECT_EQ(error, 0u) << show(start.commandLine);
    if (error != 0) return std::nullopt;
    EXPECT_EQ(windows.waitForSingle(process, 20000), wait::kObject0);
    windows.closeHandle(process);
    return world().childReport();
  }

  const Text child;
};

TEST_F(Processes, TheChildGetsItsCommandLineBlockDirectoryAndInput) {
  world().addDirectory(at(u"work"));
  Handle read = kNullHandle, write = kNullHandle;
  ASSERT_EQ(windows.createPipe(0, read, write), 0u);
  // Only the read end is made inheritable; the write end stays with this process.
  ASSERT_EQ(windows.setHandleInheritable(read, true), 0u);
  ProcessStart start = startOf(u"\"" + child + u"\" a \"b c\" \"\" tail\\\\ \u0436");
  const std::vector<Text> entries = {u"KESTREL_A=\u0436\u0438 v=1", u"Other=2", u"EMPTY=",
                                     u"=C:=C:\\x"};
  // Each entry ends in U+0000 and one more closes the block. The start holds only a pointer to it,
  // so block must live until the child is started.
  Text block;
  for (const Text& entry : entries) block += entry + u'\0';
  block += u'\0';
  start.environmentBlock = &block;
  start.workingDirectory = at(u"work");
  start.stdInput = read;
  Handle process = kNullHandle;
  ASSERT_EQ(startChild(start, process), 0u);
  EXPECT_NE(process, kNullHandle);
  // The child has its own inherited copy by now. The write end stays open until the child has
  // ended, so its input does not reach an end while it runs.
  windows.closeHandle(read);
  EXPECT_EQ(windows.waitForSingle(process, 20000), wait::kObject0);
  windows.closeHandle(process);
  windows.closeHandle(write);

  const std::optional<ChildReport> report = world().childReport();
  ASSERT_TRUE(report);
  EXPECT_EQ(report->commandLine, start.commandLine);
  EXPECT_EQ(shown(report->arguments),
            (std::vector<std::string>{show(child), "a", "b c", "", "tail\\\\", "\xD0\xB6"}));
  // The block arrives in order and unchanged; Wine only appends entries of its own after it.
  ASSERT_GE(report->environment.size(), entries.size());
  // The 4 is the number of entries and has to change with them; the check of the size above keeps
  // the range valid.
  EXPECT_EQ(shown({report->environment.begin(), report->environment.begin() + 4}), shown(entries));
  if (!world().wine()) {
    EXPECT_EQ(report->environment.size(), entries.size());
  }
  EXPECT_EQ(report->currentDirectory, at(u"work"));
  EXPECT_EQ(report->stdinKind, "pipe");
}

TEST_F(Processes, AnApplicationNameIsTheProgramStarted) {
  // The first element names a program that does not exist, so the start succeeds only if the
  // application name decides.
  ProcessStart start = startOf(u"\"C:\\no such dir\\x.exe\" --flag");
  start.applicationName = child;
  const std::optional<ChildReport> report = run(start);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->commandLine, start.commandLine) << "the line is left as it is";

  Handle process = kNullHandle;
  // A missing folder in the application name gives kPathNotFound, while one in the command line
  // gives kFileNotFound in the next case.
  start.applicationName = at(u"none\\javaw.exe");
  EXPECT_EQ(windows.createProcess(start, process), error::kPathNotFound);
  start.applicationName = at(u"missing.exe");
  EXPECT_EQ(windows.createProcess(start, process), error::kFileNotFound);
  EXPECT_EQ(process, kNullHandle);
}

TEST_F(Processes, WhatKeepsAChildFromStarting) {
  world().addDirectory(at(u"folder.exe"));
  world().addFile(at(u"file"));
  const Text missingEnd = withNul(u"A=1", u"");  // no empty entry after the last one
  // The two rows with U+0000 hold a valid start in front of it. Cut there, they would start the
  // child, so they must be refused as a whole.
  const struct {
    const char* name;
    Text commandLine;
    Text workingDirectory;
    const Text* block;
    uint32_t error;
  } cases[] = {
      {"missing program", u"\"" + at(u"missing.exe") + u"\" x", u"", nullptr, error::kFileNotFound},
      {"missing folder of the program", u"\"" + at(u"none\\x.exe") + u"\"", u"", nullptr,
       error::kFileNotFound},
      {"a directory as the program", u"\"" + at(u"folder.exe") + u"\"", u"", nullptr,
       error::kAccessDenied},
      {"missing working directory", u"\"" + child + u"\"", at(u"none"), nullptr, error::kDirectory},
      {"a file as the working directory", u"\"" + child + u"\"", at(u"file"), nullptr,
       error::kDirectory},
      {"U+0000 in the command line", withNul(u"\"" + child + u"\"", u" x"), u"", nullptr,
       error::kInvalidParameter},
      {"U+0000 in the working directory", u"\"" + child + u"\"", withNul(dir, u"x"), nullptr,
       error::kInvalidParameter},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessStart start = startOf(c.commandLine);
    start.workingDirectory = c.workingDirectory;
    start.environmentBlock = c.block;
    Handle process = kNullHandle;
    EXPECT_EQ(windows.createProcess(start, process), c.error);
    EXPECT_EQ(process, kNullHandle);
  }
  // A block without its final empty entry is completed, not read past its end.
  ProcessStart start = startOf(u"\"" + child + u"\"");
  start.environmentBlock = &missingEnd;
  const std::optional<ChildReport> report = run(start);
  ASSERT_TRUE(report);
  ASSERT_FALSE(report->environment.empty());
  EXPECT_EQ(report->environment.front(), u"A=1");
}

// Windows' limit counts the terminator: 32,766 units start, one more is refused with 206.
TEST_F(Processes, TheLongestCommandLine) {
  ProcessStart start = startOf(u"\"" + child + u"\" ");
  // The filler follows the closing quote and a blank, so it forms one long argument and leaves the
  // program's path intact.
  start.commandLine.append(32766 - start.commandLine.size(), u'x');
  const std::optional<ChildReport> report = run(start);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->commandLine.size(), 32766u);
  start.commandLine.push_back(u'x');
  Handle process = kNullHandle;
  EXPECT_EQ(windows.createProcess(start, process), 206u);
  EXPECT_EQ(process, kNullHandle);
}

TEST_F(Processes, WaitsOnARunningChildAndOnNothing) {
  // Must precede the start. The waits of 0 and 100 milliseconds then expire well within the
  // child's 1500, while 20000 leaves ample time for its end.
  world().planChild(1500);
  ProcessStart start = startOf(u"\"" + child + u"\"");
  Handle process = kNullHandle;
  ASSERT_EQ(startChild(start, process), 0u);
  uint32_t lastError = 0;
  EXPECT_EQ(windows.waitForSingle(process, 0), wait::kTimeout);
  EXPECT_EQ(windows.waitForProcessOrInterrupt(process, 100, lastError), wait::kTimeout);
  windows.installInterruptHandler();
  EXPECT_EQ(windows.waitForProcessOrInterrupt(process, 20000, lastError), wait::kObject0);
  EXPECT_EQ(windows.waitForSingle(process, 0), wait::kObject0) << "an ended child stays signalled";
  windows.closeHandle(process);

  // Cleared so that the code checked below can only come from the failing wait.
  lastError = 0;
  EXPECT_EQ(windows.waitForProcessOrInterrupt(kNullHandle, 0, lastError), wait::kFailed);
  EXPECT_EQ(lastError, error::kInvalidHandle);
  EXPECT_EQ(windows.waitForSingle(kNullHandle, 0), wait::kFailed);
}

}  // namespace
}  // namespace kestrel::contract
