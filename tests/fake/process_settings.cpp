// Construction, the settings of the process and of its handles.
#include <algorithm>

#include "fake/fake_windows_internal.h"

namespace kestrel {

using namespace fake;

namespace {

// Holds what the simulated process knows about itself: paths, directories, environment, error
// texts, clock, standard handles, and queued random values, child plans and interrupts. A new
// object starts with drive C:, a copy of the message table and an empty environment, and the
// setters change it from there. Plain setters replace the earlier value, while the queues grow
// with each call. Standard handles and handles made by newHandle share one table, where the
// created flag tells them apart for the queries.
const std::map<uint32_t, Text>& systemMessages() {
  static const std::map<uint32_t, Text> table = {
      {0, u"The operation completed successfully.\r\n"},
      {1, u"Incorrect function.\r\n"},
      {2, u"The system cannot find the file specified.\r\n"},
      {3, u"The system cannot find the path specified.\r\n"},
      {4, u"The system cannot open the file.\r\n"},
      {5, u"Access is denied.\r\n"},
      {6, u"The handle is invalid.\r\n"},
      {8, u"Not enough memory resources are available to process this command.\r\n"},
      {14, u"Not enough memory resources are available to complete this operation.\r\n"},
      {15, u"The system cannot find the drive specified.\r\n"},
      {18, u"There are no more files.\r\n"},
      {21, u"The device is not ready.\r\n"},
      {32, u"The process cannot access the file because it is being used by another process.\r\n"},
      {33,
       u"The process cannot access the file because another process has locked a portion of "
       u"the file.\r\n"},
      {53, u"The network path was not found.\r\n"},
      {67, u"The network name cannot be found.\r\n"},
      {80, u"The file exists.\r\n"},
      {87, u"The parameter is incorrect.\r\n"},
      {109, u"The pipe has been ended.\r\n"},
      {112, u"There is not enough space on the disk.\r\n"},
      {122, u"The data area passed to a system call is too small.\r\n"},
      {123, u"The filename, directory name, or volume label syntax is incorrect.\r\n"},
      {145, u"The directory is not empty.\r\n"},
      {161, u"The specified path is invalid.\r\n"},
      {183, u"Cannot create a file when that file already exists.\r\n"},
      {193, u"%1 is not a valid Win32 application.\r\n"},
      {206, u"The filename or extension is too long.\r\n"},
      {216,
       u"This version of %1 is not compatible with the version of Windows you're running. "
       u"Check your computer's system information and then contact the software publisher.\r\n"},
      {267, u"The directory name is invalid.\r\n"},
      {740, u"The requested operation requires elevation.\r\n"},
      {1450, u"Insufficient system resources exist to complete the requested service.\r\n"},
      {1455, u"The paging file is too small for this operation to complete.\r\n"},
      {1921, u"The name of the file cannot be resolved by the system.\r\n"},
      {4390, u"The file or directory is not a reparse point.\r\n"},
      {4392, u"The data present in the reparse point buffer is invalid.\r\n"},
  };
  return table;
}

}  // namespace

FakeWindows::FakeWindows() {
  addDrive(u"C:", 0x43000000);
  // Copies the shared table, so setMessage and removeMessage change this object alone.
  messages_ = systemMessages();
  // Two U+0000 units are an empty environment: no entries, just the end mark. That differs from
  // setNoEnvironment, which leaves no block at all.
  setEnvironmentBlock(Text(2, u'\0'));
}

FakeWindows::~FakeWindows() = default;

namespace {
// Reads just the first unit, so "d" and "d:" give the same key. Both per-drive maps go through
// here, which keeps their keys alike.
Text driveKey(const Text& drive) {
  if (drive.empty() || !isLetter(drive[0])) misuse("not a drive: '" + toWtf8(drive) + "'");
  return Text(1, foldUnit(drive[0])) + u":";
}
}  // namespace

void FakeWindows::setModuleFileName(const Text& path) {
  moduleFileName_ = path;
}
void FakeWindows::setCurrentDirectory(const Text& path) {
  currentDirectory_ = path;
}
void FakeWindows::setDriveDirectory(const Text& drive, const Text& directory) {
  driveDirectories_[driveKey(drive)] = directory;
}
void FakeWindows::setDriveWithoutDirectoryFails(const Text& drive, uint32_t error) {
  driveWithoutDirectory_[driveKey(drive)] = error;
}
void FakeWindows::setTempPath(const Text& path) {
  tempPath_ = path;
}

// Each entry ends in U+0000 and one more closes the block: {"A=1", "B=2"} becomes A=1, 0, B=2, 0,
// 0.
void FakeWindows::setEnvironment(const std::vector<Text>& entries) {
  Text block;
  for (const Text& entry : entries) {
    block += entry;
    block += u'\0';
  }
  block += u'\0';
  // Without entries the loop wrote no terminator, so a second one is added to match the two units
  // the constructor uses.
  if (entries.empty()) block += u'\0';
  setEnvironmentBlock(block);
}

void FakeWindows::setEnvironmentBlock(const Text& block) {
  // Appends instead of overwriting: earlier blocks stay alive, and as each is held by pointer, its
  // text does not move when the vector grows.
  environmentBlocks_.push_back(std::make_unique<Text>(block));
}
void FakeWindows::setNoEnvironment() {
  environmentBlocks_.push_back(nullptr);
}
void FakeWindows::setMessage(uint32_t code, const Text& text) {
  messages_[code] = text;
}
void FakeWindows::removeMessage(uint32_t code) {
  messages_.erase(code);
}
void FakeWindows::setCommandLine(const Text& line) {
  commandLine_ = line;
}
void FakeWindows::setHasConsoleWindow(bool has) {
  hasConsoleWindow_ = has;
}
void FakeWindows::queueRandom(uint64_t value) {
  randomQueue_.push_back(value);
}
void FakeWindows::advanceClock(uint64_t nanos) {
  clock_ += nanos;
}

// The null and invalid values are stored for the stream but get no table entry, so isOpen is false
// for them unless something else entered them. Setting a known handle again resets its state to
// open.
void FakeWindows::setStdHandle(StdStream which, Handle handle, bool inheritable) {
  stdHandles_[static_cast<int>(which)] = handle;
  if (handle != kNullHandle && handle != kInvalidHandleValue)
    handles_[handle] = HandleState{true, inheritable, false, std::nullopt};
}

bool FakeWindows::isOpen(Handle handle) const {
  auto it = handles_.find(handle);
  return it != handles_.end() && it->second.open;
}

// Does not look at the open flag, so a pipe end still counts as one after it is closed.
bool FakeWindows::isPipe(Handle handle) const {
  auto it = handles_.find(handle);
  return it != handles_.end() && it->second.created && !it->second.child;
}

bool FakeWindows::inheritable(Handle handle) const {
  auto it = handles_.find(handle);
  return it != handles_.end() && it->second.open && it->second.inheritable;
}

std::vector<Handle> FakeWindows::openCreatedHandles() const {
  std::vector<Handle> out;
  for (const auto& [handle, state] : handles_)
    if (state.created && state.open) out.push_back(handle);
  return out;
}

void FakeWindows::queueChild(const ChildPlan& plan) {
  childPlans_.push_back(plan);
}

void FakeWindows::scheduleInterrupt(uint64_t atNanos) {
  // Keeps the times ascending, whatever order they are scheduled in: 20 added to 10, 30 gives 10,
  // 20, 30. Equal times are all kept.
  interrupts_.insert(std::upper_bound(interrupts_.begin(), interrupts_.end(), atNanos), atNanos);
}

Handle FakeWindows::newHandle(bool inheritable) {
  Handle handle = nextHandle_;
  // Values step by four, as Windows handle values do, and a closed handle's number is not handed
  // out again here.
  nextHandle_ += 4;
  handles_[handle] = HandleState{true, inheritable, true, std::nullopt};
  return handle;
}

}  // namespace kestrel
