// Checks of Win32Windows that the contract suite (tests/contract/) cannot make through the
// interface alone, against real files, pipes and processes in a temporary folder (under Wine
// or on Windows): the parser of reparse data, a file held open by another writer, the standard
// handles of the start, and a child that talks back through pipes and ends with a full exit
// status. One line per check, then "N passed, M failed"; non-zero exit on failure. Started with
// --child it is the child of the process check: it reports what it was given.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/windows_win32.h"
#include "support/wtf8.h"

namespace kestrel {
namespace {

using testing::toWtf8;

// A string view built from a plain literal stops at the first NUL, so the separator has to be
// pushed as a unit of its own. withNul(u"A=1", u"B=2") gives seven units with the NUL in fourth
// place.
Text withNul(std::u16string_view before, std::u16string_view after) {
  Text text(before);
  text.push_back(u'\0');
  text.append(after);
  return text;
}

// Prints and counts each result as it arrives. The check methods return the outcome, so a caller
// can skip steps that depend on it. The Windows object is held by reference and must outlive this
// one.
class Checks {
 public:
  explicit Checks(Windows& windows) : windows_(windows) {}

  bool check(bool ok, const std::string& what, const std::string& detail = {}) {
    std::string line = (ok ? "ok   " : "FAIL ") + what;
    if (!ok && !detail.empty()) line += ": " + detail;
    windows_.writeStdout(line + "\n");
    (ok ? passed_ : failed_)++;
    return ok;
  }
  // Error codes, wait results and handles are all widened to 64 bits here, so one method serves
  // them all and a failure prints both numbers in decimal.
  bool equal(uint64_t actual, uint64_t expected, const std::string& what) {
    return check(actual == expected, what,
                 "got " + std::to_string(actual) + ", expected " + std::to_string(expected));
  }
  bool equalText(const Text& actual, const Text& expected, const std::string& what) {
    return check(actual == expected, what,
                 "got \"" + toWtf8(actual) + "\", expected \"" + toWtf8(expected) + "\"");
  }
  // The return value becomes the exit status of the program: 0 only when no check has failed.
  int finish() {
    windows_.writeStdout(std::to_string(passed_) + " passed, " + std::to_string(failed_) +
                         " failed\n");
    return failed_ == 0 ? 0 : 1;
  }

 private:
  Windows& windows_;
  int passed_ = 0;
  int failed_ = 0;
};

struct ReparseCase {
  const char* name;
  std::vector<unsigned char> buffer;
  uint32_t expected;
};

// Stores the low 16 bits of value, low byte first, so 200 becomes C8 00. The caller must make sure
// that at + 1 lies inside the buffer.
void put16(std::vector<unsigned char>& buffer, size_t at, size_t value) {
  buffer[at] = static_cast<unsigned char>(value & 0xFF);
  buffer[at + 1] = static_cast<unsigned char>((value >> 8) & 0xFF);
}

// The documented layout: tag, data length, reserved, the four name fields (offsets and lengths
// in bytes), the flags of a symbolic link, then the names.
std::vector<unsigned char> reparseBuffer(uint32_t tag, const Text& substitute, const Text& print) {
  // A symbolic link has four more bytes for its flags, so its names begin at byte 20, and those of
  // a mount point at byte 16.
  size_t fixed = tag == attr::kTagSymlink ? 12 : 8;
  size_t namesBytes = (substitute.size() + print.size()) * 2;
  std::vector<unsigned char> buffer(8 + fixed + namesBytes, 0);
  std::memcpy(buffer.data(), &tag, 4);
  // The data length leaves out the 8 header bytes. For the link in checkReparseParsing, names of
  // 15 and 11 units take 52 bytes, so the length is 12 + 52 = 64 and the whole buffer is 72 bytes.
  put16(buffer, 4, fixed + namesBytes);
  put16(buffer, 8, 0);
  put16(buffer, 10, substitute.size() * 2);
  // The print name follows the substitute name directly, without a terminator, so its offset
  // equals the length of the substitute name. Offsets count from the start of the names, not of
  // the buffer.
  put16(buffer, 12, substitute.size() * 2);
  put16(buffer, 14, print.size() * 2);
  std::memcpy(buffer.data() + 8 + fixed, substitute.data(), substitute.size() * 2);
  std::memcpy(buffer.data() + 8 + fixed + substitute.size() * 2, print.data(), print.size() * 2);
  return buffer;
}

void checkReparseParsing(Checks& checks) {
  ReparseData link;
  auto symlink = reparseBuffer(attr::kTagSymlink, u"\\??\\C:\\Real dir", u"C:\\Real dir");
  if (checks.equal(parseReparseBuffer(symlink.data(), symlink.size(), link), 0,
                   "reparse: symbolic link layout parses")) {
    checks.equal(link.tag, attr::kTagSymlink, "reparse: symbolic link tag");
    checks.equalText(link.substituteName, u"\\??\\C:\\Real dir", "reparse: link substitute name");
    checks.equalText(link.printName, u"C:\\Real dir", "reparse: link print name");
  }
  ReparseData junction;
  // The empty print name has offset 16 and length 0, exactly at the end of the 16 name bytes. The
  // parser has to accept that position as inside the data.
  auto mount = reparseBuffer(attr::kTagMountPoint, u"\\??\\D:\\\u0436", u"");
  if (checks.equal(parseReparseBuffer(mount.data(), mount.size(), junction), 0,
                   "reparse: mount point layout parses")) {
    checks.equalText(junction.substituteName, u"\\??\\D:\\\u0436",
                     "reparse: junction substitute name (no flags field)");
    checks.equalText(junction.printName, u"", "reparse: junction empty print name");
  }

  // Each malformed buffer but the first is the valid link with one thing changed, so a refusal can
  // be traced to that change.
  auto unknownTag = reparseBuffer(0x80000017, u"x", u"y");
  // Six bytes hold the tag and the data length but not the full 8-byte header.
  auto shortHeader = std::vector<unsigned char>(symlink.begin(), symlink.begin() + 6);
  auto pastEnd = symlink;
  put16(pastEnd, 4, symlink.size());  // data length beyond what the call returned
  auto nameOutside = symlink;
  put16(nameOutside, 8, 200);  // substitute offset past the names
  auto oddLength = symlink;
  put16(oddLength, 10, 3);
  auto noFixedPart = symlink;
  put16(noFixedPart, 4, 8);  // too short for the symbolic-link fields
  // The length field still says 64 while only 62 bytes follow the header. It is the counterpart of
  // pastEnd, where the buffer is whole and the field is too large.
  auto truncatedNames = std::vector<unsigned char>(symlink.begin(), symlink.end() - 2);
  const ReparseCase malformed[] = {
      {"unknown tag", unknownTag, error::kInvalidReparseData},
      {"buffer shorter than the header", shortHeader, error::kInvalidReparseData},
      {"data length past the returned bytes", pastEnd, error::kInvalidReparseData},
      {"name offset outside the data", nameOutside, error::kInvalidReparseData},
      {"odd name length", oddLength, error::kInvalidReparseData},
      {"data length shorter than the fixed fields", noFixedPart, error::kInvalidReparseData},
      {"returned bytes cut inside the names", truncatedNames, error::kInvalidReparseData},
  };
  for (const ReparseCase& c : malformed) {
    // Recognisable values are put in first, so that a parser which writes to its output before it
    // has finished validating is caught.
    ReparseData untouched{7, u"keep", u"keep"};
    uint32_t result = parseReparseBuffer(c.buffer.data(), c.buffer.size(), untouched);
    checks.check(result == c.expected && untouched.tag == 7 && untouched.substituteName == u"keep",
                 std::string("reparse: ") + c.name + " is refused, output untouched",
                 "result " + std::to_string(result));
  }
}

// A file that another program holds open for writing can still be read: the launcher reads
// files that their owners may be writing.
void checkFiles(Checks& checks, Windows& windows, const Text& dir) {
  const Text a = dir + u"\\a.txt";
  // Mixed line ends and multi-byte UTF-8 make any newline or character conversion show up when the
  // bytes are compared.
  const Bytes content = "first line\r\n\xD0\xB6\xD0\xB8 second\n";
  std::unique_ptr<WritableFile> created;
  // The steps below use the created file, so nothing more can be checked without it.
  if (!checks.equal(windows.createNewFile(a, created), 0, "createNewFile: a file to read")) return;
  checks.equal(created->write(content), 0, "write: the content");
  checks.equal(created->close(), 0, "close: the file");
  // Sharing on Windows is checked both ways. This handle allows other readers, but a reader that
  // does not itself allow sharing for writing is refused while the handle is open.
  HANDLE writer =
      CreateFileW(reinterpret_cast<const wchar_t*>(a.c_str()), GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  checks.check(writer != INVALID_HANDLE_VALUE, "readFile: a writer opens the file");
  Bytes read;
  checks.check(windows.readFile(a, read) == 0 && read == content,
               "readFile: a file open for writing elsewhere is read");
  // The handle does not share deletion, so it must be closed before runChecks deletes the file.
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
}

void checkCommandLineClockAndStreams(Checks& checks, Windows& windows) {
  Text commandLine = windows.getCommandLine();
  checks.check(commandLine.find(u"win32_smoke") != Text::npos, "getCommandLine: names the program",
               toWtf8(commandLine));

  uint64_t before = windows.monotonicNanos();
  Sleep(50);
  uint64_t elapsed = windows.monotonicNanos() - before;
  // 50 ms is 50,000,000 ns. The lower bound leaves room for a sleep that ends a little early, the
  // upper one for a busy machine, and a clock counting in another unit falls outside: microseconds
  // would give about 50,000.
  checks.check(elapsed >= 40'000'000 && elapsed < 5'000'000'000, "monotonicNanos: a 50 ms sleep",
               std::to_string(elapsed) + " ns");

  checks.check(windows.writeStderr("win32_smoke: standard error works\n"),
               "writeStderr: to the redirected standard error");
}

// Collects bytes until ReadFile fails, which for a pipe happens once every handle to its write end
// is closed. While this process still holds its own copy of that end, the loop cannot finish.
Bytes readPipe(Handle read) {
  Bytes out;
  char chunk[512];
  DWORD got = 0;
  while (ReadFile(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(read)), chunk, sizeof chunk, &got,
                  nullptr) &&
         got > 0) {
    out.append(chunk, got);
  }
  return out;
}

void checkProcesses(Checks& checks, Windows& windows, const Text& dir) {
  HANDLE ownOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  checks.equal(windows.getStdHandle(StdStream::Output),
               static_cast<Handle>(reinterpret_cast<uintptr_t>(ownOutput)),
               "getStdHandle: the standard output");
  // The current handle is cleared for a moment to prove that getStdHandle answers with the one
  // recorded at the start. It must be put back afterwards for the rest of the process.
  SetStdHandle(STD_OUTPUT_HANDLE, nullptr);
  checks.equal(windows.getStdHandle(StdStream::Output),
               static_cast<Handle>(reinterpret_cast<uintptr_t>(ownOutput)),
               "getStdHandle: the handle of the start, not the current one");
  SetStdHandle(STD_OUTPUT_HANDLE, ownOutput);

  Handle inRead = 0, inWrite = 0, outRead = 0, outWrite = 0, errRead = 0, errWrite = 0;
  checks.equal(windows.createPipe(4120, inRead, inWrite), 0, "createPipe: input pipe");
  checks.equal(windows.createPipe(0, outRead, outWrite), 0, "createPipe: output pipe");
  checks.equal(windows.createPipe(0, errRead, errWrite), 0, "createPipe: error pipe");
  // Only the ends that the child uses are made inheritable. A child that also held inWrite would
  // keep its own input open and never see it end.
  checks.check(windows.setHandleInheritable(inRead, true) == 0 &&
                   windows.setHandleInheritable(outWrite, true) == 0 &&
                   windows.setHandleInheritable(errWrite, true) == 0,
               "setHandleInheritable: the child's ends made inheritable");

  Text exe;
  windows.getModuleFileName(32768, exe);
  ProcessStart start;
  // The path is quoted because it may contain spaces. The spaced argument, the empty one and the
  // trailing backslashes must reach the child unchanged, as the report is compared with this exact
  // text.
  start.commandLine = u"\"" + exe + u"\" --child \"an argument\" \"\" tail\\\\";
  // The block lacks its final empty entry on purpose: it must be completed, not read past.
  Text block = withNul(u"KESTREL_SMOKE=\u0436\u0438 v=1", u"Other=2");
  // Only a pointer is stored, so block has to stay alive until createProcess has returned.
  start.environmentBlock = &block;
  start.workingDirectory = dir;
  // The block is UTF-16, which Windows must be told by flag, or it would read the block as
  // single-byte text. The no-window flag is what the console=0 line of the report tests.
  start.creationFlags = create::kUnicodeEnvironment | create::kNoWindow;
  start.stdInput = inRead;
  start.stdOutput = outWrite;
  start.stdError = errWrite;
  Handle process = kNullHandle;
  uint32_t created = windows.createProcess(start, process);
  checks.equal(created, 0, "createProcess: starts itself as the child");
  windows.setHandleInheritable(inRead, false);
  windows.setHandleInheritable(outWrite, false);
  windows.setHandleInheritable(errWrite, false);
  // The child has its own copies by now. Keeping outWrite or errWrite open here would make
  // readPipe wait forever, even after the child has exited.
  windows.closeHandle(inRead);
  windows.closeHandle(outWrite);
  windows.closeHandle(errWrite);
  if (created != 0) {
    for (Handle left : {inWrite, outRead, errRead}) windows.closeHandle(left);
    return;
  }

  uint32_t lastError = 0;
  // The child is blocked reading its input, since inWrite is still open here. One that had failed
  // at startup would already be signalled and fail this check.
  checks.equal(windows.waitForProcessOrInterrupt(process, 300, lastError), wait::kTimeout,
               "waitForProcessOrInterrupt: times out while the child waits for input");
  checks.equal(windows.waitForSingle(process, 0), wait::kTimeout,
               "waitForSingle: zero wait on a running child times out");
  windows.closeHandle(inWrite);  // the child's input ends: it reports and exits
  // Output is drained before the wait, so the child cannot stall on a full pipe. Reading the two
  // pipes in turn works because the child writes very little to standard error; a text larger than
  // the pipe's buffer would block both sides.
  Bytes report = readPipe(outRead);
  Bytes errors = readPipe(errRead);
  windows.closeHandle(outRead);
  windows.closeHandle(errRead);
  // The earlier wait ran before this call, so the function is exercised both before and after the
  // handler is installed.
  windows.installInterruptHandler();
  checks.equal(windows.waitForProcessOrInterrupt(process, 20000, lastError), wait::kObject0,
               "waitForProcessOrInterrupt: the child ends (interrupt handler installed)");
  checks.equal(windows.waitForSingle(process, 0), wait::kObject0,
               "waitForSingle: an ended child is signalled");
  DWORD exitCode = 0;
  GetExitCodeProcess(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(process)), &exitCode);
  // 999 does not fit in 8 bits. A status cut to its low byte would arrive as 231.
  checks.equal(exitCode, 999, "exitProcess: the child's full exit status");
  windows.closeHandle(process);

  // Must match the report built in runChild line for line. 109 is ERROR_BROKEN_PIPE, the error
  // with which the child's read ends once the parent closes inWrite.
  const std::string expected = "cmd=" + toWtf8(start.commandLine) + "\n" +
                               "env=" + toWtf8(u"\u0436\u0438 v=1") + "\n" + "other=2\n" +
                               "cwd=" + toWtf8(dir) + "\n" + "stdin=109\n" + "console=0\n";
  checks.check(report == expected,
               "createProcess: the child got command line, block, directory "
               "and handles",
               "child reported:\n" + report);

  checks.check(errors == "child error output\r\n", "createProcess: the child's standard error",
               errors);
}

int runChild() {
  Win32Windows windows;
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  char buffer[64];
  DWORD got = 0;
  // The input is thrown away. The loop keeps the child alive until the parent closes its end,
  // which gives the parent time to observe the timeouts.
  while (ReadFile(input, buffer, sizeof buffer, &got, nullptr) && got > 0) {
  }
  // Taken straight after the failed read, because later calls may overwrite the last error.
  DWORD inputEnd = GetLastError();
  // Zero-filled, so a variable missing from the block is reported as empty text.
  wchar_t value[256] = {};
  GetEnvironmentVariableW(L"KESTREL_SMOKE", value, 256);
  wchar_t other[16] = {};
  GetEnvironmentVariableW(L"Other", other, 16);
  Text cwd;
  windows.getCurrentDirectory(cwd);
  auto text = [](const wchar_t* units) { return toWtf8(reinterpret_cast<const char16_t*>(units)); };
  std::string report = "cmd=" + text(GetCommandLineW()) + "\n" + "env=" + text(value) + "\n" +
                       "other=" + text(other) + "\n" + "cwd=" + toWtf8(cwd) + "\n" +
                       "stdin=" + std::to_string(inputEnd) + "\n" +
                       "console=" + (windows.hasConsoleWindow() ? "1" : "0") + "\n";
  windows.writeStdout(report);
  windows.writeStderr("child error output\r\n");
  // Control does not go back to main, so the status that the parent reads comes from this call.
  windows.exitProcess(999);
}

int runChecks() {
  Win32Windows windows;
  Checks checks(windows);
  checkReparseParsing(checks);

  Text temp;
  uint64_t random = 0;
  windows.getTempPath(temp);
  windows.strongRandom(random);
  const std::string suffix = std::to_string(random % 1000000007);
  // The folder name is joined to temp as it stands, so temp must already end with a separator. The
  // suffix holds only ASCII digits, which can be widened one by one.
  const Text dir = temp + u"kestrel-smoke-" + Text(suffix.begin(), suffix.end());
  if (!checks.equal(windows.createDirectory(dir), 0, "createDirectory: the test folder")) {
    return checks.finish();
  }
  checkFiles(checks, windows, dir);
  checkCommandLineClockAndStreams(checks, windows);
  checkProcesses(checks, windows, dir);

  // RemoveDirectoryW removes only an empty folder, so a.txt goes first. The child, whose working
  // directory this was, has been waited for in checkProcesses.
  DeleteFileW((std::wstring(reinterpret_cast<const wchar_t*>(dir.c_str())) + L"\\a.txt").c_str());
  RemoveDirectoryW(reinterpret_cast<const wchar_t*>(dir.c_str()));
  return checks.finish();
}

}  // namespace
}  // namespace kestrel

int main(int argc, char** argv) {
  // Decided before anything else, since a child that fell through to runChecks would start
  // children of its own.
  if (argc > 1 && std::strcmp(argv[1], "--child") == 0) return kestrel::runChild();
  return kestrel::runChecks();
}
