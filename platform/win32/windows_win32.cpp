#include "platform/win32/windows_win32.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cwchar>
#include <new>
#include <optional>
#include <vector>

// RtlGenRandom: advapi32's export, declared here because its header is not part of <windows.h>.
extern "C" __declspec(dllimport) BOOLEAN WINAPI SystemFunction036(PVOID buffer, ULONG length);

namespace kestrel {
namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide text is UTF-16");

const wchar_t* wide(const Text& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}
wchar_t* wide(char16_t* units) {
  return reinterpret_cast<wchar_t*>(units);
}

// CreateProcessW's limit on its command line, the terminating U+0000 included.
constexpr size_t kMaxCommandLineUnits = 32767;

// A text holding U+0000 would reach Windows cut short and name another file.
bool holdsNul(const Text& text) {
  return text.find(u'\0') != Text::npos;
}

HANDLE toHandle(Handle handle) {
  return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle));
}
Handle fromHandle(HANDLE handle) {
  return static_cast<Handle>(reinterpret_cast<uintptr_t>(handle));
}

// Failure comes back as INVALID_HANDLE_VALUE from CreateFileW but as null from CreateEventW, and
// GetStdHandle can give either, so both count as no handle.
struct KernelHandleTraits {
  static bool isValid(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
  static BOOL close(HANDLE handle) { return CloseHandle(handle); }
};

// A failed search is INVALID_HANDLE_VALUE only, and the handle must go to FindClose, not
// CloseHandle.
struct FindHandleTraits {
  static bool isValid(HANDLE handle) { return handle != INVALID_HANDLE_VALUE; }
  static BOOL close(HANDLE handle) { return FindClose(handle); }
};

// Owns one handle and closes it once, with the traits choosing the test and the closing call. It
// can be moved but not copied, so that two owners never close the same handle.
template <class Traits>
class ScopedHandle {
 public:
  explicit ScopedHandle(HANDLE handle) : handle_(handle) {}
  ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.handle_) {
    // This value is invalid under both traits, so the destructor of the moved-from object does
    // nothing.
    other.handle_ = INVALID_HANDLE_VALUE;
  }
  ScopedHandle& operator=(ScopedHandle&&) = delete;
  ~ScopedHandle() {
    if (Traits::isValid(handle_)) Traits::close(handle_);
  }

  bool valid() const { return Traits::isValid(handle_); }
  HANDLE get() const { return handle_; }
  // Closes now and reports how that went, for callers where a failed close loses data.
  uint32_t close() {
    if (!Traits::isValid(handle_)) return ERROR_INVALID_HANDLE;
    HANDLE handle = handle_;
    // Cleared before the close, so the destructor will not close a second time even when this
    // close fails.
    handle_ = INVALID_HANDLE_VALUE;
    return Traits::close(handle) ? error::kSuccess : GetLastError();
  }

 private:
  HANDLE handle_;
};

using KernelHandle = ScopedHandle<KernelHandleTraits>;
using FindHandle = ScopedHandle<FindHandleTraits>;

// For the calls that give the length on success and the size they need (terminator included)
// when the buffer is too small: grows the buffer until the text fits.
template <class Call>
uint32_t readGrowing(Text& out, Call call) {
  Text buffer(MAX_PATH, u'\0');
  for (;;) {
    DWORD got = call(static_cast<DWORD>(buffer.size()), wide(buffer.data()));
    if (got == 0) return GetLastError();
    // On success the length leaves out the terminator and so is below the buffer size. A directory
    // of 300 units first gives 301 for the 260 offered; the second call offers 301 and gets 300.
    if (got < buffer.size()) {
      buffer.resize(got);
      out = std::move(buffer);
      return error::kSuccess;
    }
    // Always grow, so that a call that reports its length without the terminator still ends.
    buffer.resize(std::max<size_t>(got, buffer.size() + 1));
  }
}

FindData toFindData(const WIN32_FIND_DATAW& data) {
  FindData entry;
  entry.attributes = data.dwFileAttributes;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) entry.reparseTag = data.dwReserved0;
  entry.size = (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  entry.name.assign(reinterpret_cast<const char16_t*>(data.cFileName),
                    wcsnlen(data.cFileName, MAX_PATH));
  return entry;
}

// The first entry has already been given out by openListing, so next starts with the second. The
// end of the listing shows as an error code too, ERROR_NO_MORE_FILES. After close both methods
// answer ERROR_INVALID_HANDLE.
class Win32Listing final : public Listing {
 public:
  explicit Win32Listing(FindHandle handle) : handle_(std::move(handle)) {}

  uint32_t next(FindData& entry) override {
    if (!handle_.valid()) return ERROR_INVALID_HANDLE;
    WIN32_FIND_DATAW data;
    if (!FindNextFileW(handle_.get(), &data)) return GetLastError();
    entry = toFindData(data);
    return error::kSuccess;
  }
  uint32_t close() override { return handle_.close(); }

 private:
  FindHandle handle_;
};

uint32_t openListing(const Text& pattern, FINDEX_INFO_LEVELS level, DWORD flags, FindData& first,
                     std::unique_ptr<Listing>& listing) {
  if (holdsNul(pattern)) return ERROR_INVALID_NAME;
  WIN32_FIND_DATAW data;
  FindHandle handle(
      FindFirstFileExW(wide(pattern), level, &data, FindExSearchNameMatch, nullptr, flags));
  if (!handle.valid()) return GetLastError();
  FindData entry = toFindData(data);
  // The listing takes over the handle here; until then the local handle closes the search if
  // something throws.
  listing = std::make_unique<Win32Listing>(std::move(handle));
  first = std::move(entry);
  return error::kSuccess;
}

uint32_t writeAll(HANDLE handle, const Bytes& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // WriteFile counts in 32 bits, so larger content goes out in pieces of at most 1 GiB.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data() + done, chunk, &written, nullptr)) return GetLastError();
    // Without this, a device that accepts nothing would keep the loop running for ever.
    if (written == 0) return ERROR_WRITE_FAULT;
    done += written;
  }
  return error::kSuccess;
}

class Win32WritableFile final : public WritableFile {
 public:
  void take(HANDLE handle) { handle_.emplace(handle); }
  uint32_t write(const Bytes& bytes) override {
    if (!handle_ || !handle_->valid()) return ERROR_INVALID_HANDLE;
    return writeAll(handle_->get(), bytes);
  }
  uint32_t close() override { return handle_ ? handle_->close() : ERROR_INVALID_HANDLE; }

 private:
  std::optional<KernelHandle> handle_;
};

Handle startupHandle(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  return KernelHandleTraits::isValid(handle) ? fromHandle(handle) : kNullHandle;
}

// The console control handler runs on a thread of its own; it only signals the event.
std::atomic<HANDLE> consoleInterruptEvent{nullptr};

// TRUE ends the search for handlers, so Ctrl+C and Ctrl+Break no longer end the process by
// default; FALSE passes the event on. The handle is null until processInterruptEvent has stored
// it.
BOOL WINAPI onConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      if (HANDLE interrupt = consoleInterruptEvent.load()) {
        SetEvent(interrupt);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

// One event and one registration per process; both live until the process ends, so the
// handler thread never sees a closed handle.
HANDLE processInterruptEvent() {
  // The initializer runs once even with several threads calling, and its outcome is kept: after a
  // failure, later calls get null again without another try.
  static const HANDLE event = [] {
    // A manual-reset event that starts unsignalled: once an interrupt sets it, it stays set for
    // each later wait.
    HANDLE created = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (created == nullptr) return HANDLE{nullptr};
    // Stored before the handler is registered, so an interrupt that comes at once finds the event.
    consoleInterruptEvent.store(created);
    if (!SetConsoleCtrlHandler(onConsoleControl, TRUE)) {
      consoleInterruptEvent.store(nullptr);
      CloseHandle(created);
      return HANDLE{nullptr};
    }
    return created;
  }();
  return event;
}

constexpr size_t kReparseHeaderBytes = 8;  // tag, data length, reserved
constexpr size_t kSymlinkFixedBytes = 12;  // four name fields and the flags
constexpr size_t kMountPointFixedBytes = 8;

uint16_t readU16(const unsigned char* data) {
  uint16_t value;
  std::memcpy(&value, data, sizeof value);
  return value;
}

uint32_t readU32(const unsigned char* data) {
  uint32_t value;
  std::memcpy(&value, data, sizeof value);
  return value;
}

}  // namespace

// Each length found in the buffer is checked against the bytes that were really received before it
// is used to read more. The data length leaves out the 8 header bytes, so a buffer of 68 bytes can
// hold at most 60 bytes of data.
uint32_t parseReparseBuffer(const unsigned char* data, size_t size, ReparseData& out) {
  if (size < kReparseHeaderBytes) return error::kInvalidReparseData;
  uint32_t tag = readU32(data);
  size_t dataLength = readU16(data + 4);
  if (kReparseHeaderBytes + dataLength > size) return error::kInvalidReparseData;
  size_t fixed = 0;
  if (tag == attr::kTagSymlink) {
    fixed = kSymlinkFixedBytes;
  } else if (tag == attr::kTagMountPoint) {
    fixed = kMountPointFixedBytes;
  } else {
    return error::kInvalidReparseData;
  }
  if (dataLength < fixed) return error::kInvalidReparseData;
  const unsigned char* fields = data + kReparseHeaderBytes;
  const unsigned char* names = fields + fixed;
  // A symbolic link with 60 bytes of data has 48 for names: offset 20 with length 28 just fits,
  // and length 30 is refused.
  size_t namesBytes = dataLength - fixed;
  // Offsets and lengths count bytes into the name area, which holds UTF-16 units.
  auto name = [&](size_t field, Text& text) {
    size_t offset = readU16(fields + field);
    size_t length = readU16(fields + field + 2);
    if (offset % 2 != 0 || length % 2 != 0 || offset + length > namesBytes) return false;
    text.resize(length / 2);
    std::memcpy(text.data(), names + offset, length);
    return true;
  };
  ReparseData parsed;
  parsed.tag = tag;
  // Each name has an offset and a length of two bytes apiece, so the substitute name's pair starts
  // at 0 and the print name's at 4.
  if (!name(0, parsed.substituteName) || !name(4, parsed.printName)) {
    return error::kInvalidReparseData;
  }
  out = std::move(parsed);
  return error::kSuccess;
}

// The standard handles are read once here; getStdHandle, writeStdout and writeStderr use these
// saved values.
Win32Windows::Win32Windows()
    : stdInput_(startupHandle(STD_INPUT_HANDLE)),
      stdOutput_(startupHandle(STD_OUTPUT_HANDLE)),
      stdError_(startupHandle(STD_ERROR_HANDLE)) {
  LARGE_INTEGER frequency;
  // Documented never to fail on XP and later; the guard keeps monotonicNanos from dividing by 0.
  if (QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0) {
    counterFrequency_ = static_cast<uint64_t>(frequency.QuadPart);
  }
}

Win32Windows::~Win32Windows() {
  if (environment_ != nullptr) FreeEnvironmentStringsW(environment_);
}

// Returns what Windows returned. A name that does not fit is cut and the result equals
// bufferUnits, so the caller can tell that it needs a larger buffer; 0 means failure.
uint32_t Win32Windows::getModuleFileName(uint32_t bufferUnits, Text& buffer) {
  Text units(bufferUnits, u'\0');
  DWORD got = GetModuleFileNameW(nullptr, wide(units.data()), bufferUnits);
  units.resize(std::min<size_t>(got, bufferUnits));
  buffer = std::move(units);
  return got;
}

uint32_t Win32Windows::getCurrentDirectory(Text& out) {
  return readGrowing(
      out, [](DWORD size, wchar_t* buffer) { return GetCurrentDirectoryW(size, buffer); });
}

uint32_t Win32Windows::getFullPathName(const Text& path, Text& out) {
  if (holdsNul(path)) return ERROR_INVALID_NAME;
  return readGrowing(out, [&](DWORD size, wchar_t* buffer) {
    return GetFullPathNameW(wide(path), size, buffer, nullptr);
  });
}

uint32_t Win32Windows::getDriveType(const Text& root) {
  if (holdsNul(root)) return drive::kNoRootDir;
  return GetDriveTypeW(wide(root));
}

uint32_t Win32Windows::getTempPath(Text& out) {
  return readGrowing(out, [](DWORD size, wchar_t* buffer) { return GetTempPathW(size, buffer); });
}

uint32_t Win32Windows::getFileAttributes(const Text& path, BasicAttributes& out) {
  if (holdsNul(path)) return ERROR_INVALID_NAME;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(wide(path), GetFileExInfoStandard, &data)) return GetLastError();
  out.attributes = data.dwFileAttributes;
  out.size = (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  return error::kSuccess;
}

uint32_t Win32Windows::getFileInformation(const Text& path, Links links, FileInformation& out) {
  if (holdsNul(path)) return ERROR_INVALID_NAME;
  const bool openReparsePoint = links == Links::DontFollow;
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (openReparsePoint ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  KernelHandle file(CreateFileW(wide(path), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, flags, nullptr));
  if (!file.valid()) return GetLastError();
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file.get(), &info)) return GetLastError();
  FileInformation result;
  result.attributes = info.dwFileAttributes;
  result.size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  result.volumeSerial = info.dwVolumeSerialNumber;
  result.fileIndex = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  if (openReparsePoint && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    FILE_ATTRIBUTE_TAG_INFO tag;
    if (!GetFileInformationByHandleEx(file.get(), FileAttributeTagInfo, &tag, sizeof tag)) {
      return GetLastError();
    }
    result.reparseTag = tag.ReparseTag;
  }
  out = result;
  return error::kSuccess;
}

uint32_t Win32Windows::readReparseData(const Text& path, ReparseData& out) {
  if (holdsNul(path)) return ERROR_INVALID_NAME;
  KernelHandle link(CreateFileW(
      wide(path), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!link.valid()) return GetLastError();
  std::vector<unsigned char> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD got = 0;
  if (!DeviceIoControl(link.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                       static_cast<DWORD>(buffer.size()), &got, nullptr)) {
    return GetLastError();
  }
  return parseReparseBuffer(buffer.data(), got, out);
}

// The extended call with the basic information level and large fetches gives the same entries
// as FindFirstFileW without the short names, in fewer round trips to the file system.
uint32_t Win32Windows::findFirst(const Text& pattern, FindData& first,
                                 std::unique_ptr<Listing>& listing) {
  return openListing(pattern, FindExInfoBasic, FIND_FIRST_EX_LARGE_FETCH, first, listing);
}

uint32_t Win32Windows::readFile(const Text& path, Bytes& out) {
  if (holdsNul(path)) return ERROR_INVALID_NAME;
  KernelHandle file(CreateFileW(wide(path), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return GetLastError();
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file.get(), &size)) return GetLastError();
  // A size that no Bytes can hold counts as running out of memory; the test also guards the cast
  // to size_t below.
  if (size.QuadPart < 0 || static_cast<uint64_t>(size.QuadPart) > Bytes().max_size()) {
    throw std::bad_alloc();
  }
  Bytes content(static_cast<size_t>(size.QuadPart), '\0');
  size_t done = 0;
  while (done < content.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(content.size() - done, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(file.get(), content.data() + done, chunk, &got, nullptr)) return GetLastError();
    if (got == 0) break;  // the file shrank after its size was read
    done += got;
  }
  content.resize(done);
  out = std::move(content);
  return error::kSuccess;
}

uint32_t Win32Windows::createNewFile(const Text& path, std::unique_ptr<WritableFile>& file) {
  if (holdsNul(path)) return ERROR_INVALID_NAME;
  // Made before the file, so that running out of memory cannot leave a file behind.
  auto opened = std::make_unique<Win32WritableFile>();
  HANDLE handle = CreateFileW(wide(path), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return GetLastError();
  opened->take(handle);
  file = std::move(opened);
  return error::kSuccess;
}

uint32_t Win32Windows::createDirectory(const Text& path) {
  if (holdsNul(path)) return ERROR_INVALID_NAME;
  return CreateDirectoryW(wide(path), nullptr) ? error::kSuccess : GetLastError();
}

uint32_t Win32Windows::copyFile(const Text& from, const Text& to, uint32_t flags) {
  if (holdsNul(from) || holdsNul(to)) return ERROR_INVALID_NAME;
  return CopyFileExW(wide(from), wide(to), nullptr, nullptr, nullptr, flags) ? error::kSuccess
                                                                             : GetLastError();
}

uint32_t Win32Windows::moveFile(const Text& from, const Text& to) {
  if (holdsNul(from) || holdsNul(to)) return ERROR_INVALID_NAME;
  return MoveFileExW(wide(from), wide(to), 0) ? error::kSuccess : GetLastError();
}

uint32_t Win32Windows::deleteFile(const Text& path) {
  if (holdsNul(path)) return ERROR_INVALID_NAME;
  return DeleteFileW(wide(path)) ? error::kSuccess : GetLastError();
}

bool Win32Windows::getEnvironmentStrings(std::u16string_view& block) {
  if (environment_ == nullptr) {
    wchar_t* strings = GetEnvironmentStringsW();
    if (strings == nullptr) return false;
    // Each entry ends with U+0000; the empty entry after the last one ends the block.
    size_t end = 0;
    for (;;) {
      size_t length = std::wcslen(strings + end);
      end += length + 1;
      if (length == 0) break;
    }
    environment_ = strings;
    environmentUnits_ = end;
  }
  block = std::u16string_view(reinterpret_cast<const char16_t*>(environment_), environmentUnits_);
  return true;
}

bool Win32Windows::formatMessage(uint32_t code, uint32_t maxUnits, Text& out) {
  if (maxUnits == 0) return false;
  Text buffer(maxUnits, u'\0');
  // No insert arguments are passed, so placeholders such as %1 must stay in the text. A message
  // longer than the buffer makes the call fail.
  DWORD got = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             code, 0, wide(buffer.data()), maxUnits, nullptr);
  if (got == 0) return false;
  buffer.resize(std::min<size_t>(got, maxUnits));
  out = std::move(buffer);
  return true;
}

Text Win32Windows::getCommandLine() {
  const wchar_t* line = GetCommandLineW();
  return line != nullptr ? Text(reinterpret_cast<const char16_t*>(line)) : Text();
}

uint32_t Win32Windows::findFirstEx(const Text& pattern, FindData& first,
                                   std::unique_ptr<Listing>& listing) {
  return openListing(pattern, FindExInfoStandard, 0, first, listing);
}

Handle Win32Windows::getStdHandle(StdStream which) {
  switch (which) {
    case StdStream::Input:
      return stdInput_;
    case StdStream::Output:
      return stdOutput_;
    case StdStream::Error:
      return stdError_;
  }
  return kNullHandle;
}

uint32_t Win32Windows::getHandleInheritable(Handle handle, bool& inheritable) {
  DWORD flags = 0;
  if (!GetHandleInformation(toHandle(handle), &flags)) return GetLastError();
  inheritable = (flags & HANDLE_FLAG_INHERIT) != 0;
  return error::kSuccess;
}

uint32_t Win32Windows::setHandleInheritable(Handle handle, bool inheritable) {
  return SetHandleInformation(toHandle(handle), HANDLE_FLAG_INHERIT,
                              inheritable ? HANDLE_FLAG_INHERIT : 0)
             ? error::kSuccess
             : GetLastError();
}

bool Win32Windows::hasConsoleWindow() {
  return GetConsoleWindow() != nullptr;
}

uint32_t Win32Windows::createPipe(uint32_t size, Handle& read, Handle& write) {
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  // Without security attributes neither end can be inherited; setHandleInheritable must mark the
  // one meant for a child.
  if (!CreatePipe(&readEnd, &writeEnd, nullptr, size)) return GetLastError();
  read = fromHandle(readEnd);
  write = fromHandle(writeEnd);
  return error::kSuccess;
}

uint32_t Win32Windows::createProcess(ProcessStart& start, Handle& process) {
  if (holdsNul(start.applicationName) || holdsNul(start.commandLine) ||
      holdsNul(start.workingDirectory)) {
    return ERROR_INVALID_PARAMETER;
  }
  // Windows takes at most 32,767 units with the terminator; Wine would take a longer line and
  // hand the child a cut one.
  if (start.commandLine.size() >= kMaxCommandLineUnits) return ERROR_FILENAME_EXCED_RANGE;
  // CreateProcessW may write into the command line, so it gets a copy of its own.
  Text commandLine = start.commandLine;
  commandLine.push_back(u'\0');
  // Windows reads the block up to its empty entry; one that lacks it would be read past its end.
  Text block;
  if (start.environmentBlock != nullptr) {
    block = *start.environmentBlock;
    while (block.size() < 2 || block[block.size() - 1] != u'\0' ||
           block[block.size() - 2] != u'\0') {
      block.push_back(u'\0');
    }
  }
  STARTUPINFOW startup;
  std::memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = toHandle(start.stdInput);
  startup.hStdOutput = toHandle(start.stdOutput);
  startup.hStdError = toHandle(start.stdError);
  PROCESS_INFORMATION created;
  std::memset(&created, 0, sizeof created);
  if (!CreateProcessW(
          start.applicationName.empty() ? nullptr : wide(start.applicationName),
          wide(commandLine.data()), nullptr, nullptr, TRUE, start.creationFlags,
          start.environmentBlock != nullptr ? static_cast<void*>(block.data()) : nullptr,
          start.workingDirectory.empty() ? nullptr : wide(start.workingDirectory), &startup,
          &created)) {
    return GetLastError();
  }
  CloseHandle(created.hThread);
  process = fromHandle(created.hProcess);
  return error::kSuccess;
}

void Win32Windows::closeHandle(Handle handle) {
  HANDLE raw = toHandle(handle);
  if (KernelHandleTraits::isValid(raw)) CloseHandle(raw);
}

uint32_t Win32Windows::waitForProcessOrInterrupt(Handle process, uint32_t milliseconds,
                                                 uint32_t& lastError) {
  // The process stands first, because the lowest signalled index is returned: its end wins over an
  // interrupt at the same moment. WAIT_OBJECT_0 thus means the process and the next value the
  // interrupt.
  HANDLE handles[2] = {toHandle(process), toHandle(interruptEvent_)};
  // Without an event only the process is waited for, and an interrupt goes unnoticed here.
  DWORD count = interruptEvent_ != kNullHandle ? 2 : 1;
  DWORD result = WaitForMultipleObjects(count, handles, FALSE, milliseconds);
  if (result == WAIT_FAILED) lastError = GetLastError();
  return result;
}

uint32_t Win32Windows::waitForSingle(Handle handle, uint32_t milliseconds) {
  return WaitForSingleObject(toHandle(handle), milliseconds);
}

void Win32Windows::installInterruptHandler() {
  // Calling this again gives the same event, so the handler is not registered twice.
  interruptEvent_ = fromHandle(processInterruptEvent());
}

bool Win32Windows::writeStdout(const Bytes& bytes) {
  return stdOutput_ != kNullHandle && writeAll(toHandle(stdOutput_), bytes) == error::kSuccess;
}

bool Win32Windows::writeStderr(const Bytes& bytes) {
  return stdError_ != kNullHandle && writeAll(toHandle(stdError_), bytes) == error::kSuccess;
}

bool Win32Windows::strongRandom(uint64_t& value) {
  uint64_t drawn = 0;
  if (!SystemFunction036(&drawn, sizeof drawn)) return false;
  value = drawn;
  return true;
}

uint64_t Win32Windows::monotonicNanos() {
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  // With 10,000,000 ticks a second, 25,000,003 ticks give 2 whole seconds and 5,000,003 ticks left
  // over, together 2,500,000,300 nanoseconds.
  uint64_t ticks = static_cast<uint64_t>(counter.QuadPart);
  // Whole seconds and the remainder apart, so that the product cannot overflow.
  return ticks / counterFrequency_ * 1000000000u +
         ticks % counterFrequency_ * 1000000000u / counterFrequency_;
}

void Win32Windows::exitProcess(uint32_t status) {
  ExitProcess(status);
}

}  // namespace kestrel
