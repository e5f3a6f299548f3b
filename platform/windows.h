// The interface to Windows: one operation per Win32 facility the launcher needs, with Win32
// meanings and Win32 error codes. Everything that decides anything lives above this line, in
// portable code; platform/win32/ implements it with a few lines around one call each, and the
// tests implement it in memory (FakeWindows).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/text.h"

namespace kestrel {

// The Win32 error codes that the launcher's own code names; any other is just a failure.
namespace error {
constexpr uint32_t kSuccess = 0;
constexpr uint32_t kFileNotFound = 2;
constexpr uint32_t kPathNotFound = 3;
constexpr uint32_t kAccessDenied = 5;
constexpr uint32_t kNoMoreFiles = 18;
constexpr uint32_t kFileExists = 80;
constexpr uint32_t kAlreadyExists = 183;
constexpr uint32_t kInvalidReparseData = 4392;
}  // namespace error

// The file attribute bits and reparse tags that the launcher's own code reads.
namespace attr {
constexpr uint32_t kDirectory = 0x10;
constexpr uint32_t kDevice = 0x40;
constexpr uint32_t kReparsePoint = 0x400;
constexpr uint32_t kTagSymlink = 0xA000000C;
constexpr uint32_t kTagMountPoint = 0xA0000003;  // directory junction
}  // namespace attr

// The GetDriveTypeW results that mean a drive has no working directory.
namespace drive {
constexpr uint32_t kUnknown = 0;
constexpr uint32_t kNoRootDir = 1;
}  // namespace drive

// Wait results.
namespace wait {
constexpr uint32_t kObject0 = 0;
constexpr uint32_t kTimeout = 258;
constexpr uint32_t kFailed = 0xFFFFFFFF;
constexpr uint32_t kInfinite = 0xFFFFFFFF;
}  // namespace wait

// Process creation flags.
namespace create {
constexpr uint32_t kUnicodeEnvironment = 0x00000400;
constexpr uint32_t kNoWindow = 0x08000000;
}  // namespace create

// Copy flags.
namespace copy {
constexpr uint32_t kFailIfExists = 0x00000001;
constexpr uint32_t kNoBuffering = 0x00001000;
}  // namespace copy

// A kernel handle as an opaque number; 0 is the null handle.
using Handle = uint64_t;
constexpr Handle kNullHandle = 0;
constexpr Handle kInvalidHandleValue = ~uint64_t{0};

enum class StdStream { Input, Output, Error };

// Whether an operation on a path goes through a symbolic link or junction to where it leads, or
// stays at the link itself.
enum class Links { Follow, DontFollow };

// What GetFileAttributesExW reports.
struct BasicAttributes {
  uint32_t attributes = 0;
  uint64_t size = 0;
};

// What an opened handle reports (GetFileInformationByHandle, plus the reparse tag of a reparse
// point when the handle was opened on the reparse point itself, links not followed).
struct FileInformation {
  uint32_t attributes = 0;
  uint32_t reparseTag = 0;
  uint64_t size = 0;
  uint32_t volumeSerial = 0;
  uint64_t fileIndex = 0;
};

// One entry of a directory listing (WIN32_FIND_DATAW).
struct FindData {
  uint32_t attributes = 0;
  uint32_t reparseTag = 0;  // dwReserved0, valid when attributes has kReparsePoint
  uint64_t size = 0;
  Text name;
};

// An open listing (the find handle). next() gives kNoMoreFiles after the last entry.
class Listing {
 public:
  virtual ~Listing() = default;
  virtual uint32_t next(FindData& entry) = 0;  // FindNextFileW
  virtual uint32_t close() = 0;                // FindClose; called at most once
};

// A file opened for writing by its exclusive creation, kept open so that every write reaches
// that file whatever happens to its name meanwhile. Destroyed unclosed, it closes quietly.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  virtual uint32_t write(const Bytes& bytes) = 0;  // WriteFile until every byte is written
  virtual uint32_t close() = 0;                    // CloseHandle; called at most once
};

// What a symbolic link or junction stores (FSCTL_GET_REPARSE_POINT), unparsed.
struct ReparseData {
  uint32_t tag = 0;
  Text substituteName;
  Text printName;
};

struct ProcessStart {
  // The program to start; empty: none, Windows takes the program from the command line.
  Text applicationName;
  Text commandLine;                        // writable copy, without the terminating U+0000
  const Text* environmentBlock = nullptr;  // with its U+0000 terminators
  Text workingDirectory;
  uint32_t creationFlags = 0;
  Handle stdInput = kNullHandle;
  Handle stdOutput = kNullHandle;
  Handle stdError = kNullHandle;
};

// Thrown by a test double's exitProcess so that a test can observe the end of a run. The
// launcher's handlers let it pass untouched.
struct ProcessExit {
  uint32_t status;
};

class Windows {
 public:
  virtual ~Windows() = default;

  // GetModuleFileNameW(GetModuleHandleA(nullptr), buffer, bufferUnits): the return value, and
  // the buffer's first min(return value, bufferUnits) units. 0 means the call failed.
  virtual uint32_t getModuleFileName(uint32_t bufferUnits, Text& buffer) = 0;
  // GetCurrentDirectoryW; 0 on success.
  virtual uint32_t getCurrentDirectory(Text& out) = 0;
  // GetFullPathNameW; 0 on success.
  virtual uint32_t getFullPathName(const Text& path, Text& out) = 0;
  // GetDriveTypeW of a root such as "C:\".
  virtual uint32_t getDriveType(const Text& root) = 0;
  // GetTempPathW; 0 on success.
  virtual uint32_t getTempPath(Text& out) = 0;

  // GetFileAttributesExW: the path's own attributes (a link is not followed).
  virtual uint32_t getFileAttributes(const Text& path, BasicAttributes& out) = 0;
  // CreateFileW(no access, backup semantics) + GetFileInformationByHandle: links followed to
  // their final target, or the link itself opened (FILE_FLAG_OPEN_REPARSE_POINT).
  virtual uint32_t getFileInformation(const Text& path, Links links, FileInformation& out) = 0;
  // The reparse data of the reparse point at path (the link itself is opened).
  virtual uint32_t readReparseData(const Text& path, ReparseData& out) = 0;

  // FindFirstFileW(pattern): on success sets first and listing.
  virtual uint32_t findFirst(const Text& pattern, FindData& first,
                             std::unique_ptr<Listing>& listing) = 0;
  // Reads a whole file (links followed).
  virtual uint32_t readFile(const Text& path, Bytes& out) = 0;
  // CreateFileW(GENERIC_WRITE, CREATE_NEW): a new empty file, left open for writing in file;
  // or kFileExists.
  virtual uint32_t createNewFile(const Text& path, std::unique_ptr<WritableFile>& file) = 0;
  // CreateDirectoryW without security attributes.
  virtual uint32_t createDirectory(const Text& path) = 0;
  // CopyFileExW without progress routine and cancel flag.
  virtual uint32_t copyFile(const Text& from, const Text& to, uint32_t flags) = 0;
  // MoveFileExW with no flags: renames within one volume and never replaces (an existing
  // target gives kAlreadyExists). A link is renamed itself, not its target.
  virtual uint32_t moveFile(const Text& from, const Text& to) = 0;
  // DeleteFileW: removes a file; a symbolic link to a file is removed itself, not its target.
  virtual uint32_t deleteFile(const Text& path) = 0;

  // GetEnvironmentStringsW, taken at the first call that gets one and kept for this object's
  // life: a view of the whole block with its terminators, valid as long as this object. False
  // when Windows gives none.
  virtual bool getEnvironmentStrings(std::u16string_view& block) = 0;
  // FormatMessageW(FROM_SYSTEM | IGNORE_INSERTS, language 0) into a buffer of maxUnits;
  // false when the system has no text for the code.
  virtual bool formatMessage(uint32_t code, uint32_t maxUnits, Text& out) = 0;
  // GetCommandLineW: the process's command line as given, with no code-page conversion.
  virtual Text getCommandLine() = 0;
  // FindFirstFileExW for wildcard expansion; same contract as findFirst.
  virtual uint32_t findFirstEx(const Text& pattern, FindData& first,
                               std::unique_ptr<Listing>& listing) = 0;

  // GetStdHandle: the handle the process was started with (may be null).
  virtual Handle getStdHandle(StdStream which) = 0;
  // GetHandleInformation / SetHandleInformation for HANDLE_FLAG_INHERIT; 0 on success.
  virtual uint32_t getHandleInheritable(Handle handle, bool& inheritable) = 0;
  virtual uint32_t setHandleInheritable(Handle handle, bool inheritable) = 0;
  // GetConsoleWindow() != nullptr.
  virtual bool hasConsoleWindow() = 0;
  // CreatePipe(no security attributes, suggested size).
  virtual uint32_t createPipe(uint32_t size, Handle& read, Handle& write) = 0;
  // CreateProcessW(applicationName or nullptr, commandLine, nullptr, nullptr, TRUE, flags,
  // block, directory, STARTF_USESTDHANDLES); the thread handle is closed at once. A command line
  // of 32,767 units or more gives 206, as Windows refuses it: its limit counts the terminator.
  virtual uint32_t createProcess(ProcessStart& start, Handle& process) = 0;
  virtual void closeHandle(Handle handle) = 0;
  // WaitForMultipleObjects({process, interrupt}, FALSE, ms); returns the wait result and sets
  // lastError on kFailed.
  virtual uint32_t waitForProcessOrInterrupt(Handle process, uint32_t milliseconds,
                                             uint32_t& lastError) = 0;
  // WaitForSingleObject(handle, ms).
  virtual uint32_t waitForSingle(Handle handle, uint32_t milliseconds) = 0;
  // Routes console control events (Ctrl+C, Ctrl+Break, close) to the interrupt event that
  // waitForProcessOrInterrupt waits on.
  virtual void installInterruptHandler() = 0;

  // Standard output and error as byte sinks; false when the bytes could not be written.
  virtual bool writeStdout(const Bytes& bytes) = 0;
  virtual bool writeStderr(const Bytes& bytes) = 0;
  // A cryptographically strong 64-bit random value; false on failure.
  virtual bool strongRandom(uint64_t& value) = 0;
  // A monotonic clock in nanoseconds.
  virtual uint64_t monotonicNanos() = 0;
  // ExitProcess. The fake throws ProcessExit instead.
  [[noreturn]] virtual void exitProcess(uint32_t status) = 0;
};

}  // namespace kestrel
