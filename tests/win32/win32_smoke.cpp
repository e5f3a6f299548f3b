// Exercises Win32Windows against real files, pipes and processes in a temporary folder (under
// Wine or on Windows). One line per check, then "N passed, M failed"; non-zero exit on failure.
// Started with --child it is the child of the process checks: it reports what it was given;
// with --exit it ends at once.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/win32/windows_win32.h"

namespace kestrel {
namespace {

std::string utf8(const Text& text) {
  if (text.empty()) return {};
  const wchar_t* units = reinterpret_cast<const wchar_t*>(text.data());
  int length = static_cast<int>(text.size());
  int bytes = WideCharToMultiByte(CP_UTF8, 0, units, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, units, length, out.data(), bytes, nullptr, nullptr);
  return out;
}

Text withNul(std::u16string_view before, std::u16string_view after) {
  Text text(before);
  text.push_back(u'\0');
  text.append(after);
  return text;
}

bool endsWithIgnoringCase(const Text& text, std::u16string_view suffix) {
  if (text.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), text.end() - suffix.size(),
                    [](char16_t a, char16_t b) {
                      auto lower = [](char16_t c) {
                        return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
                      };
                      return lower(a) == lower(b);
                    });
}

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
  bool equal(uint64_t actual, uint64_t expected, const std::string& what) {
    return check(actual == expected, what,
                 "got " + std::to_string(actual) + ", expected " + std::to_string(expected));
  }
  bool equalText(const Text& actual, const Text& expected, const std::string& what) {
    return check(actual == expected, what,
                 "got \"" + utf8(actual) + "\", expected \"" + utf8(expected) + "\"");
  }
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

void put16(std::vector<unsigned char>& buffer, size_t at, size_t value) {
  buffer[at] = static_cast<unsigned char>(value & 0xFF);
  buffer[at + 1] = static_cast<unsigned char>((value >> 8) & 0xFF);
}

// The documented layout: tag, data length, reserved, the four name fields (offsets and lengths
// in bytes), the flags of a symbolic link, then the names.
std::vector<unsigned char> reparseBuffer(uint32_t tag, const Text& substitute, const Text& print) {
  size_t fixed = tag == attr::kTagSymlink ? 12 : 8;
  size_t namesBytes = (substitute.size() + print.size()) * 2;
  std::vector<unsigned char> buffer(8 + fixed + namesBytes, 0);
  std::memcpy(buffer.data(), &tag, 4);
  put16(buffer, 4, fixed + namesBytes);
  put16(buffer, 8, 0);
  put16(buffer, 10, substitute.size() * 2);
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
  auto mount = reparseBuffer(attr::kTagMountPoint, u"\\??\\D:\\\u0436", u"");
  if (checks.equal(parseReparseBuffer(mount.data(), mount.size(), junction), 0,
                   "reparse: mount point layout parses")) {
    checks.equalText(junction.substituteName, u"\\??\\D:\\\u0436",
                     "reparse: junction substitute name (no flags field)");
    checks.equalText(junction.printName, u"", "reparse: junction empty print name");
  }

  auto unknownTag = reparseBuffer(0x80000017, u"x", u"y");
  auto shortHeader = std::vector<unsigned char>(symlink.begin(), symlink.begin() + 6);
  auto pastEnd = symlink;
  put16(pastEnd, 4, symlink.size());  // data length beyond what the call returned
  auto nameOutside = symlink;
  put16(nameOutside, 8, 200);  // substitute offset past the names
  auto oddLength = symlink;
  put16(oddLength, 10, 3);
  auto noFixedPart = symlink;
  put16(noFixedPart, 4, 8);  // too short for the symbolic-link fields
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
    ReparseData untouched{7, u"keep", u"keep"};
    uint32_t result = parseReparseBuffer(c.buffer.data(), c.buffer.size(), untouched);
    checks.check(result == c.expected && untouched.tag == 7 && untouched.substituteName == u"keep",
                 std::string("reparse: ") + c.name + " is refused, output untouched",
                 "result " + std::to_string(result));
  }
}

std::vector<FindData> listAll(Windows& windows, const Text& pattern, uint32_t& openResult,
                              uint32_t& endResult, uint32_t& closeResult, bool extended) {
  std::vector<FindData> entries;
  FindData entry;
  std::unique_ptr<Listing> listing;
  openResult = extended ? windows.findFirstEx(pattern, entry, listing)
                        : windows.findFirst(pattern, entry, listing);
  if (openResult != 0) return entries;
  entries.push_back(entry);
  while ((endResult = listing->next(entry)) == 0) entries.push_back(entry);
  closeResult = listing->close();
  return entries;
}

// Rewrites a file of the checks by name; the launcher itself never does.
bool replaceContent(const Text& path, const Bytes& bytes) {
  HANDLE file = CreateFileW(reinterpret_cast<const wchar_t*>(path.c_str()), GENERIC_WRITE, 0,
                            nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok =
      WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
      written == bytes.size();
  return CloseHandle(file) && ok;
}

const FindData* findEntry(const std::vector<FindData>& entries, const Text& name) {
  for (const FindData& entry : entries) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

void checkFiles(Checks& checks, Windows& windows, const Text& dir) {
  const Text a = dir + u"\\a.txt";
  const Text b = dir + u"\\b.txt";
  const Text sub = dir + u"\\sub";
  const Text cyrillic = dir + u"\\\u0436\u0438.txt";
  const Bytes content = "first line\r\n\xD0\xB6\xD0\xB8 second\n";

  std::unique_ptr<WritableFile> created;
  checks.equal(windows.createNewFile(a, created), 0, "createNewFile: new file");
  std::unique_ptr<WritableFile> again;
  checks.equal(windows.createNewFile(a, again), error::kFileExists,
               "createNewFile: taken name gives 80");
  Bytes read = "stale";
  checks.check(windows.readFile(a, read) == 0 && read.empty(), "readFile: new file is empty");
  if (created) {
    // Nothing can take the file's name while the launcher writes it.
    const wchar_t* name = reinterpret_cast<const wchar_t*>(a.c_str());
    const wchar_t* moved = reinterpret_cast<const wchar_t*>(b.c_str());
    checks.check(!MoveFileW(name, moved) && GetLastError() == ERROR_SHARING_VIOLATION,
                 "createNewFile: an open new file cannot be renamed");
    checks.check(!DeleteFileW(name) && GetLastError() == ERROR_SHARING_VIOLATION,
                 "createNewFile: an open new file cannot be deleted");
    checks.equal(created->write(content.substr(0, 4)), 0, "write: into the new file");
    checks.equal(created->write(content.substr(4)), 0, "write: the next bytes follow");
    checks.equal(created->close(), 0, "close: the new file");
    checks.check(created->write("x") != 0, "write: a closed file takes nothing");
    checks.check(created->close() != 0, "close: a second close fails");
  }
  checks.check(windows.readFile(a, read) == 0 && read == content, "readFile: same bytes back",
               "got \"" + read + "\"");
  checks.equal(windows.readFile(dir + u"\\missing.txt", read), error::kFileNotFound,
               "readFile: missing file gives 2");
  checks.check(windows.readFile(dir, read) != 0, "readFile: a directory is refused");
  {
    // Another program holding the file open for writing does not keep it from being read.
    HANDLE writer =
        CreateFileW(reinterpret_cast<const wchar_t*>(a.c_str()), GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    checks.check(writer != INVALID_HANDLE_VALUE, "readFile: a writer opens the file");
    checks.check(windows.readFile(a, read) == 0 && read == content,
                 "readFile: a file open for writing elsewhere is read");
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  }

  checks.equal(windows.createDirectory(sub), 0, "createDirectory: new directory");
  checks.equal(windows.createDirectory(sub), error::kAlreadyExists,
               "createDirectory: existing gives 183");
  checks.equal(windows.createDirectory(dir + u"\\none\\deeper"), error::kPathNotFound,
               "createDirectory: missing parent gives 3");

  checks.equal(windows.copyFile(a, b, copy::kFailIfExists), 0, "copyFile: to a new name");
  checks.check(windows.readFile(b, read) == 0 && read == content, "copyFile: copy has the content");
  checks.equal(windows.copyFile(a, b, copy::kFailIfExists), error::kFileExists,
               "copyFile: fail-if-exists onto an existing file gives 80");
  checks.check(replaceContent(a, "new"), "change the source");
  checks.equal(windows.copyFile(a, b, 0), 0, "copyFile: without flags replaces");
  checks.check(windows.readFile(b, read) == 0 && read == "new", "copyFile: replaced content");
  checks.equal(windows.copyFile(dir + u"\\missing.txt", dir + u"\\c.txt", 0), error::kFileNotFound,
               "copyFile: missing source gives 2");
  checks.equal(windows.copyFile(a, cyrillic, copy::kNoBuffering), 0,
               "copyFile: unbuffered to a non-ASCII name");
  checks.check(replaceContent(a, content), "restore the source");

  BasicAttributes basic;
  // Recovery copies to a temporary name and moves it into place, never replacing.
  const Text moved = dir + u"\\moved.txt";
  checks.equal(windows.copyFile(a, moved, copy::kFailIfExists), 0, "moveFile: a file to move");
  checks.equal(windows.moveFile(moved, b), error::kAlreadyExists,
               "moveFile: onto an existing file gives 183");
  checks.equal(windows.moveFile(moved, sub), error::kAlreadyExists,
               "moveFile: onto a directory gives 183");
  checks.check(windows.readFile(b, read) == 0 && read == "new", "moveFile: the target is kept");
  checks.equal(windows.moveFile(moved, dir + u"\\renamed.txt"), 0, "moveFile: to a new name");
  checks.check(windows.readFile(dir + u"\\renamed.txt", read) == 0 && read == content,
               "moveFile: the content moved");
  checks.equal(windows.getFileAttributes(moved, basic), error::kFileNotFound,
               "moveFile: the old name is gone");
  checks.equal(windows.moveFile(moved, dir + u"\\x.txt"), error::kFileNotFound,
               "moveFile: missing source gives 2");
  checks.equal(windows.deleteFile(dir + u"\\renamed.txt"), 0, "deleteFile: a file");
  checks.equal(windows.deleteFile(dir + u"\\renamed.txt"), error::kFileNotFound,
               "deleteFile: missing gives 2");
  checks.equal(windows.deleteFile(sub), error::kAccessDenied, "deleteFile: a directory gives 5");

  // Outside the \\?\ form a final space of a name is dropped; inside it, kept.
  const Text spaced = u"\\\\?\\" + dir + u"\\trail ";
  checks.equal(windows.copyFile(a, spaced, copy::kFailIfExists), 0,
               "copyFile: to a name ending in a space, long form");
  checks.equal(windows.getFileAttributes(spaced, basic), 0, "long form keeps a final space");
  checks.equal(windows.getFileAttributes(dir + u"\\trail ", basic), error::kFileNotFound,
               "short form drops a final space");
  Text full;
  checks.check(windows.getFullPathName(dir + u"\\trail ", full) == 0 && full == dir + u"\\trail",
               "getFullPathName drops a final space", utf8(full));
  checks.equal(windows.deleteFile(spaced), 0, "deleteFile: a name ending in a space");

  // A U+0000 inside a path must not reach Windows as the shorter name before it.
  const Text cutAtNul = withNul(a, u"ignored");
  checks.equal(windows.getFileAttributes(cutAtNul, basic), ERROR_INVALID_NAME,
               "U+0000 in a path: attributes refused with 123");
  checks.equal(windows.readFile(cutAtNul, read), ERROR_INVALID_NAME,
               "U+0000 in a path: read refused with 123");
  checks.equal(windows.copyFile(a, withNul(b, u"x"), 0), ERROR_INVALID_NAME,
               "U+0000 in a path: copy refused with 123");

  checks.check(windows.getFileAttributes(a, basic) == 0 && !(basic.attributes & attr::kDirectory) &&
                   basic.size == content.size(),
               "getFileAttributes: file, size", "size " + std::to_string(basic.size));
  checks.check(windows.getFileAttributes(sub, basic) == 0 && (basic.attributes & attr::kDirectory),
               "getFileAttributes: directory");
  checks.equal(windows.getFileAttributes(dir + u"\\missing.txt", basic), error::kFileNotFound,
               "getFileAttributes: missing gives 2");
  checks.equal(windows.getFileAttributes(dir + u"\\none\\x", basic), error::kPathNotFound,
               "getFileAttributes: missing parent gives 3");

  FileInformation infoA, infoAlias, infoB, infoSub, infoOwn;
  checks.check(windows.getFileInformation(a, Links::Follow, infoA) == 0 &&
                   infoA.size == content.size() && !(infoA.attributes & attr::kDirectory),
               "getFileInformation: file, size");
  checks.check(windows.getFileInformation(sub + u"\\..\\a.txt", Links::Follow, infoAlias) == 0 &&
                   infoAlias.fileIndex == infoA.fileIndex &&
                   infoAlias.volumeSerial == infoA.volumeSerial,
               "getFileInformation: same file by another spelling, same identity");
  checks.check(windows.getFileInformation(b, Links::Follow, infoB) == 0 &&
                   infoB.fileIndex != infoA.fileIndex,
               "getFileInformation: another file, another index");
  checks.check(windows.getFileInformation(sub, Links::Follow, infoSub) == 0 &&
                   (infoSub.attributes & attr::kDirectory),
               "getFileInformation: a directory opens");
  checks.check(windows.getFileInformation(a, Links::DontFollow, infoOwn) == 0 &&
                   infoOwn.reparseTag == 0 && infoOwn.fileIndex == infoA.fileIndex,
               "getFileInformation: no reparse tag for a plain file opened as itself");
  checks.equal(windows.getFileInformation(dir + u"\\missing.txt", Links::Follow, infoOwn),
               error::kFileNotFound, "getFileInformation: missing gives 2");

  ReparseData reparse;
  checks.equal(windows.readReparseData(a, reparse), ERROR_NOT_A_REPARSE_POINT,
               "readReparseData: a plain file gives 4390");
  checks.equal(windows.readReparseData(dir + u"\\missing.txt", reparse), error::kFileNotFound,
               "readReparseData: missing gives 2");

  uint32_t opened = 0, ended = 0, closed = 99;
  auto entries = listAll(windows, dir + u"\\*", opened, ended, closed, false);
  std::set<Text> names;
  for (const FindData& entry : entries) names.insert(entry.name);
  const std::set<Text> expected = {u".", u"..", u"a.txt", u"b.txt", u"sub", u"\u0436\u0438.txt"};
  checks.check(opened == 0 && names == expected, "findFirst: every entry, exact names",
               std::to_string(entries.size()) + " entries");
  checks.equal(ended, error::kNoMoreFiles, "findFirst: listing ends with 18");
  checks.equal(closed, 0, "findFirst: listing closes");
  const FindData* subEntry = findEntry(entries, u"sub");
  const FindData* aEntry = findEntry(entries, u"a.txt");
  checks.check(subEntry && (subEntry->attributes & attr::kDirectory) && aEntry &&
                   !(aEntry->attributes & attr::kDirectory) && aEntry->size == content.size() &&
                   aEntry->reparseTag == 0,
               "findFirst: entry kinds and sizes");
  listAll(windows, dir + u"\\*.nomatch", opened, ended, closed, false);
  checks.equal(opened, error::kFileNotFound, "findFirst: no match gives 2");
  listAll(windows, dir + u"\\none\\*", opened, ended, closed, false);
  checks.equal(opened, error::kPathNotFound, "findFirst: missing directory gives 3");

  auto matched = listAll(windows, dir + u"\\*.txt", opened, ended, closed, true);
  std::set<Text> matchedNames;
  for (const FindData& entry : matched) matchedNames.insert(entry.name);
  checks.check(
      opened == 0 && matchedNames == std::set<Text>{u"a.txt", u"b.txt", u"\u0436\u0438.txt"},
      "findFirstEx: wildcard matches the .txt files only",
      std::to_string(matched.size()) + " entries");
  listAll(windows, dir + u"\\*.nomatch", opened, ended, closed, true);
  checks.equal(opened, error::kFileNotFound, "findFirstEx: no match gives 2");
}

void checkPaths(Checks& checks, Windows& windows, const Text& dir) {
  Text full;
  uint32_t length = windows.getModuleFileName(32768, full);
  checks.check(length > 0 && length < 32768 && full.size() == length &&
                   endsWithIgnoringCase(full, u"\\win32_smoke.exe"),
               "getModuleFileName: the executable's path", utf8(full));
  Text cut;
  uint32_t small = windows.getModuleFileName(10, cut);
  // Windows ends the cut text with U+0000 in the last unit, Wine does not: compare nine.
  checks.check(small == 10 && cut.size() == 10 && cut.compare(0, 9, full, 0, 9) == 0,
               "getModuleFileName: small buffer gives its size and the start of the path",
               "returned " + std::to_string(small));

  Text original;
  checks.equal(windows.getCurrentDirectory(original), 0, "getCurrentDirectory: succeeds");
  SetCurrentDirectoryW(reinterpret_cast<const wchar_t*>(dir.c_str()));
  Text current;
  checks.check(windows.getCurrentDirectory(current) == 0 && current == dir,
               "getCurrentDirectory: the directory just entered", utf8(current));
  Text resolved;
  checks.check(
      windows.getFullPathName(u"x\\..\\y.txt", resolved) == 0 && resolved == dir + u"\\y.txt",
      "getFullPathName: relative against the current directory", utf8(resolved));
  Text deep;
  for (int i = 0; i < 40; ++i)
    deep += u"name" + Text(1, static_cast<char16_t>(u'a' + i % 26)) + u"\\";
  deep += u"end";
  checks.check(windows.getFullPathName(deep, resolved) == 0 && resolved == dir + u"\\" + deep &&
                   resolved.size() > MAX_PATH,
               "getFullPathName: a result longer than MAX_PATH",
               std::to_string(resolved.size()) + " units");
  SetCurrentDirectoryW(reinterpret_cast<const wchar_t*>(original.c_str()));
  checks.check(
      windows.getFullPathName(u"C:\\a\\.\\b\\..\\c", resolved) == 0 && resolved == u"C:\\a\\c",
      "getFullPathName: dots resolved", utf8(resolved));
  checks.equal(windows.getFullPathName(withNul(u"C:\\a", u"b"), resolved), ERROR_INVALID_NAME,
               "getFullPathName: U+0000 refused with 123");

  checks.equal(windows.getDriveType(u"C:\\"), DRIVE_FIXED, "getDriveType: C:\\ is fixed");
  checks.equal(windows.getDriveType(u"Q:\\"), drive::kNoRootDir, "getDriveType: missing drive");

  Text temp;
  BasicAttributes attributes;
  checks.check(windows.getTempPath(temp) == 0 && !temp.empty() && temp.back() == u'\\' &&
                   windows.getFileAttributes(temp, attributes) == 0 &&
                   (attributes.attributes & attr::kDirectory),
               "getTempPath: an existing directory with a final backslash", utf8(temp));
}

void checkEnvironmentAndText(Checks& checks, Windows& windows) {
  SetEnvironmentVariableW(L"KESTREL_SMOKE_VAR", L"x=y \u0436");
  std::u16string_view block;
  bool got = windows.getEnvironmentStrings(block);
  const Text entry = withNul(u"KESTREL_SMOKE_VAR=x=y \u0436", u"");
  checks.check(got && (block.starts_with(entry) || block.find(u'\0' + entry) != Text::npos),
               "getEnvironmentStrings: holds a variable just set");
  checks.check(got && block.size() >= 2 && block.find(Text(2, u'\0')) + 2 == block.size(),
               "getEnvironmentStrings: the block ends at its first empty entry",
               std::to_string(block.size()) + " units");
  SetEnvironmentVariableW(L"KESTREL_SMOKE_LATER", L"1");
  std::u16string_view again;
  checks.check(windows.getEnvironmentStrings(again) && again.data() == block.data() &&
                   again.size() == block.size(),
               "getEnvironmentStrings: the block first taken is kept");

  Text message;
  checks.check(windows.formatMessage(2, 256, message) && !message.empty(),
               "formatMessage: text for 2", utf8(message));
  checks.check(windows.formatMessage(5, 256, message) && !message.empty(),
               "formatMessage: text for 5", utf8(message));
  checks.check(!windows.formatMessage(0x12345678, 256, message),
               "formatMessage: no text for an unknown code");
  checks.check(!windows.formatMessage(2, 0, message), "formatMessage: no room gives false");

  Text commandLine = windows.getCommandLine();
  checks.check(commandLine.find(u"win32_smoke") != Text::npos, "getCommandLine: names the program",
               utf8(commandLine));

  uint64_t first = 0, second = 0;
  checks.check(windows.strongRandom(first) && windows.strongRandom(second) && first != second,
               "strongRandom: two draws differ");
  uint64_t before = windows.monotonicNanos();
  Sleep(50);
  uint64_t elapsed = windows.monotonicNanos() - before;
  checks.check(elapsed >= 40'000'000 && elapsed < 5'000'000'000, "monotonicNanos: a 50 ms sleep",
               std::to_string(elapsed) + " ns");

  checks.check(windows.writeStderr("win32_smoke: standard error works\n"),
               "writeStderr: to the redirected standard error");
}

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
  SetStdHandle(STD_OUTPUT_HANDLE, nullptr);
  checks.equal(windows.getStdHandle(StdStream::Output),
               static_cast<Handle>(reinterpret_cast<uintptr_t>(ownOutput)),
               "getStdHandle: the handle of the start, not the current one");
  SetStdHandle(STD_OUTPUT_HANDLE, ownOutput);

  Handle inRead = 0, inWrite = 0, outRead = 0, outWrite = 0, errRead = 0, errWrite = 0;
  checks.equal(windows.createPipe(4120, inRead, inWrite), 0, "createPipe: input pipe");
  checks.equal(windows.createPipe(0, outRead, outWrite), 0, "createPipe: output pipe");
  checks.equal(windows.createPipe(0, errRead, errWrite), 0, "createPipe: error pipe");
  bool inheritable = true;
  checks.check(windows.getHandleInheritable(inRead, inheritable) == 0 && !inheritable,
               "getHandleInheritable: a new pipe end is not inheritable");
  checks.check(windows.setHandleInheritable(inRead, true) == 0 &&
                   windows.setHandleInheritable(outWrite, true) == 0 &&
                   windows.setHandleInheritable(errWrite, true) == 0 &&
                   windows.getHandleInheritable(inRead, inheritable) == 0 && inheritable,
               "setHandleInheritable: made inheritable");
  checks.equal(windows.getHandleInheritable(kNullHandle, inheritable), ERROR_INVALID_HANDLE,
               "getHandleInheritable: null handle gives 6");

  Text exe;
  windows.getModuleFileName(32768, exe);
  ProcessStart start;
  start.commandLine = u"\"" + exe + u"\" --child \"an argument\" \"\" tail\\\\";
  // The block lacks its final empty entry on purpose: it must be completed, not read past.
  Text block = withNul(u"KESTREL_SMOKE=\u0436\u0438 v=1", u"Other=2");
  start.environmentBlock = &block;
  start.workingDirectory = dir;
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
  windows.closeHandle(inRead);
  windows.closeHandle(outWrite);
  windows.closeHandle(errWrite);
  if (created != 0) {
    for (Handle left : {inWrite, outRead, errRead}) windows.closeHandle(left);
    return;
  }

  uint32_t lastError = 0;
  checks.equal(windows.waitForProcessOrInterrupt(process, 300, lastError), wait::kTimeout,
               "waitForProcessOrInterrupt: times out while the child waits for input");
  checks.equal(windows.waitForSingle(process, 0), wait::kTimeout,
               "waitForSingle: zero wait on a running child times out");
  windows.closeHandle(inWrite);  // the child's input ends: it reports and exits
  Bytes report = readPipe(outRead);
  Bytes errors = readPipe(errRead);
  windows.closeHandle(outRead);
  windows.closeHandle(errRead);
  windows.installInterruptHandler();
  checks.equal(windows.waitForProcessOrInterrupt(process, 20000, lastError), wait::kObject0,
               "waitForProcessOrInterrupt: the child ends (interrupt handler installed)");
  checks.equal(windows.waitForSingle(process, 0), wait::kObject0,
               "waitForSingle: an ended child is signalled");
  DWORD exitCode = 0;
  GetExitCodeProcess(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(process)), &exitCode);
  checks.equal(exitCode, 999, "exitProcess: the child's full exit status");
  windows.closeHandle(process);

  const std::string expected = "cmd=" + utf8(start.commandLine) + "\n" +
                               "env=" + utf8(u"\u0436\u0438 v=1") + "\n" + "other=2\n" +
                               "cwd=" + utf8(dir) + "\n" + "stdin=109\n" + "console=0\n";
  checks.check(report == expected,
               "createProcess: the child got command line, block, directory "
               "and handles",
               "child reported:\n" + report);

  checks.check(errors == "child error output\r\n", "createProcess: the child's standard error",
               errors);

  ProcessStart missing = start;
  missing.commandLine = u"\"C:\\no such dir\\x.exe\" a";
  missing.stdInput = missing.stdOutput = missing.stdError = kNullHandle;
  checks.equal(windows.createProcess(missing, process), error::kFileNotFound,
               "createProcess: missing program gives 2");
  ProcessStart badDirectory = missing;
  // The programs below must not start; were one to start, it ends at once.
  badDirectory.commandLine = u"\"" + exe + u"\" --exit";
  badDirectory.workingDirectory = dir + u"\\no such dir";
  checks.equal(windows.createProcess(badDirectory, process), ERROR_DIRECTORY,
               "createProcess: missing working directory gives 267");
  ProcessStart cut = badDirectory;
  cut.workingDirectory = dir;
  cut.commandLine = withNul(u"\"" + exe + u"\" --exit", u" more");
  checks.equal(windows.createProcess(cut, process), ERROR_INVALID_PARAMETER,
               "createProcess: U+0000 in the command line refused with 87");

  // With an application name the program is that file, whatever the command line names.
  ProcessStart named = cut;
  named.applicationName = exe;
  named.commandLine = u"\"C:\\no such dir\\x.exe\" --exit";
  process = kNullHandle;
  checks.equal(windows.createProcess(named, process), 0,
               "createProcess: the application name is the program started");
  if (process != kNullHandle) {
    checks.equal(windows.waitForSingle(process, 20000), wait::kObject0,
                 "createProcess: the named program ran");
    windows.closeHandle(process);
  }
  named.applicationName = dir + u"\\no such dir\\x.exe";
  checks.equal(windows.createProcess(named, process), error::kPathNotFound,
               "createProcess: an application name in a missing folder gives 3");

  // Windows' limit counts the terminator: 32,766 units start, one more is refused with 206.
  ProcessStart longest = cut;
  longest.commandLine = u"\"" + exe + u"\" --exit ";
  longest.commandLine.append(32766 - longest.commandLine.size(), u'x');
  process = kNullHandle;
  checks.equal(windows.createProcess(longest, process), 0,
               "createProcess: a command line of 32,766 units starts");
  if (process != kNullHandle) {
    windows.waitForSingle(process, 20000);
    windows.closeHandle(process);
  }
  longest.commandLine.push_back(u'x');
  process = kNullHandle;
  checks.equal(windows.createProcess(longest, process), 206,
               "createProcess: a command line of 32,767 units gives 206");
  checks.check(process == kNullHandle, "createProcess: nothing started for a line too long");
  Text tooLong;
  checks.check(windows.formatMessage(206, 256, tooLong) && !tooLong.empty(),
               "formatMessage: text for 206", utf8(tooLong));

  lastError = 0;
  checks.check(windows.waitForProcessOrInterrupt(kNullHandle, 0, lastError) == wait::kFailed &&
                   lastError == ERROR_INVALID_HANDLE,
               "waitForProcessOrInterrupt: failure with its error", std::to_string(lastError));
}

// The child: drains its input, then reports what it was started with on its output.
int runChild() {
  Win32Windows windows;
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  char buffer[64];
  DWORD got = 0;
  while (ReadFile(input, buffer, sizeof buffer, &got, nullptr) && got > 0) {
  }
  DWORD inputEnd = GetLastError();
  wchar_t value[256] = {};
  GetEnvironmentVariableW(L"KESTREL_SMOKE", value, 256);
  wchar_t other[16] = {};
  GetEnvironmentVariableW(L"Other", other, 16);
  Text cwd;
  windows.getCurrentDirectory(cwd);
  auto text = [](const wchar_t* units) { return utf8(reinterpret_cast<const char16_t*>(units)); };
  std::string report = "cmd=" + text(GetCommandLineW()) + "\n" + "env=" + text(value) + "\n" +
                       "other=" + text(other) + "\n" + "cwd=" + utf8(cwd) + "\n" +
                       "stdin=" + std::to_string(inputEnd) + "\n" +
                       "console=" + (windows.hasConsoleWindow() ? "1" : "0") + "\n";
  windows.writeStdout(report);
  windows.writeStderr("child error output\r\n");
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
  const Text dir = temp + u"kestrel-smoke-" + Text(suffix.begin(), suffix.end());
  if (!checks.equal(windows.createDirectory(dir), 0, "createDirectory: the test folder")) {
    return checks.finish();
  }
  checkFiles(checks, windows, dir);
  checkPaths(checks, windows, dir);
  checkEnvironmentAndText(checks, windows);
  checkProcesses(checks, windows, dir);

  for (const wchar_t* name : {L"\\a.txt", L"\\b.txt", L"\\\u0436\u0438.txt"}) {
    DeleteFileW((std::wstring(reinterpret_cast<const wchar_t*>(dir.c_str())) + name).c_str());
  }
  RemoveDirectoryW(
      (std::wstring(reinterpret_cast<const wchar_t*>(dir.c_str())) + L"\\sub").c_str());
  RemoveDirectoryW(reinterpret_cast<const wchar_t*>(dir.c_str()));
  return checks.finish();
}

}  // namespace
}  // namespace kestrel

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--child") == 0) return kestrel::runChild();
  if (argc > 1 && std::strcmp(argv[1], "--exit") == 0) return 0;
  return kestrel::runChecks();
}
