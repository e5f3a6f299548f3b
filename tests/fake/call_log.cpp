// Error injection and the call log.
#include <algorithm>

#include "fake/fake_windows_internal.h"

namespace kestrel {

using namespace fake;

namespace {

// Decides whether the path of an op counts for matching. The default is true, so an op that takes
// a path has to be listed here: otherwise its failure rules lose their path and hit calls on every
// path.
bool pathless(Op op) {
  switch (op) {
    case Op::GetFullPathName:
    case Op::GetDriveType:
    case Op::GetFileAttributes:
    case Op::GetFileInformation:
    case Op::ReadReparseData:
    case Op::FindFirst:
    case Op::FindFirstEx:
    case Op::FindNext:
    case Op::FindClose:
    case Op::ReadFile:
    case Op::CreateNewFile:
    case Op::WriteFile:
    case Op::CloseFile:
    case Op::CreateDirectory:
    case Op::CopyFile:
    case Op::MoveFile:
    case Op::DeleteFile:
      return false;
    default:
      return true;
  }
}

// For these ops the key is that of the directory listed, not of the search pattern.
bool isListingOp(Op op) {
  return op == Op::FindFirst || op == Op::FindFirstEx || op == Op::FindNext || op == Op::FindClose;
}

}  // namespace

// The switch has no default label, so a compiler that checks enum switches can point out an
// enumerator without a name.
const char* opName(Op op) {
  switch (op) {
    case Op::GetModuleFileName:
      return "GetModuleFileName";
    case Op::GetCurrentDirectory:
      return "GetCurrentDirectory";
    case Op::GetFullPathName:
      return "GetFullPathName";
    case Op::GetDriveType:
      return "GetDriveType";
    case Op::GetTempPath:
      return "GetTempPath";
    case Op::GetFileAttributes:
      return "GetFileAttributes";
    case Op::GetFileInformation:
      return "GetFileInformation";
    case Op::ReadReparseData:
      return "ReadReparseData";
    case Op::FindFirst:
      return "FindFirst";
    case Op::FindFirstEx:
      return "FindFirstEx";
    case Op::FindNext:
      return "FindNext";
    case Op::FindClose:
      return "FindClose";
    case Op::ReadFile:
      return "ReadFile";
    case Op::CreateNewFile:
      return "CreateNewFile";
    case Op::WriteFile:
      return "WriteFile";
    case Op::CloseFile:
      return "CloseFile";
    case Op::CreateDirectory:
      return "CreateDirectory";
    case Op::CopyFile:
      return "CopyFile";
    case Op::MoveFile:
      return "MoveFile";
    case Op::DeleteFile:
      return "DeleteFile";
    case Op::GetEnvironmentStrings:
      return "GetEnvironmentStrings";
    case Op::FormatMessage:
      return "FormatMessage";
    case Op::GetCommandLine:
      return "GetCommandLine";
    case Op::GetStdHandle:
      return "GetStdHandle";
    case Op::GetHandleInheritable:
      return "GetHandleInheritable";
    case Op::SetHandleInheritable:
      return "SetHandleInheritable";
    case Op::HasConsoleWindow:
      return "HasConsoleWindow";
    case Op::CreatePipe:
      return "CreatePipe";
    case Op::CreateProcess:
      return "CreateProcess";
    case Op::CloseHandle:
      return "CloseHandle";
    case Op::WaitForProcessOrInterrupt:
      return "WaitForProcessOrInterrupt";
    case Op::WaitForSingle:
      return "WaitForSingle";
    case Op::InstallInterruptHandler:
      return "InstallInterruptHandler";
    case Op::WriteStdout:
      return "WriteStdout";
    case Op::WriteStderr:
      return "WriteStderr";
    case Op::StrongRandom:
      return "StrongRandom";
    case Op::MonotonicNanos:
      return "MonotonicNanos";
    case Op::ExitProcess:
      return "ExitProcess";
  }
  return "?";
}

// Failure rules, logged calls and counts all compare paths by this key instead of by spelling. An
// empty path gives an empty key.
Text FakeWindows::userKey(const Text& path) const {
  if (path.empty()) return {};
  ParsedPath p;
  // A path that cannot be parsed still gets a key from its folded text, so a rule or a count can
  // name it.
  if (readPath(path, kBuilder | kLexical, p) != 0) return u"?" + fold(path);
  return keyOf(p);
}

// Must agree with the keys that failNth and failAlways store, or their rules would not match the
// call.
Text FakeWindows::callKey(Op op, const Text& path) const {
  if (pathless(op)) return {};
  if (isListingOp(op)) return userKey(splitPattern(path).first);
  return userKey(path);
}

void FakeWindows::failNext(Op op, const Text& path, uint32_t error) {
  failNth(op, path, 1, error);
}

// An empty path gives an empty key, which matches calls of the op on any path. The rule stays
// until clearFailures.
void FakeWindows::failAlways(Op op, const Text& path, uint32_t error) {
  failures_.push_back({op, pathless(op) ? Text{} : userKey(path), error, 0, true});
}

void FakeWindows::failNth(Op op, const Text& path, unsigned n, uint32_t error) {
  // Zero has to be caught because n - 1 would wrap to the largest unsigned value.
  if (n == 0) misuse("failNth counts from 1");
  // Stores how many matching calls to let through first: n = 3 stores 2, so two calls pass and the
  // third fails.
  failures_.push_back({op, pathless(op) ? Text{} : userKey(path), error, n - 1, false});
}

// Goes to a list of its own that injected does not read. Here n is kept as given, counted from 1.
void FakeWindows::failListingAt(const Text& directory, unsigned n, uint32_t error) {
  if (n == 0) misuse("failListingAt counts from 1");
  listingFailures_.push_back({userKey(directory), {n, error}});
}

void FakeWindows::clearFailures() {
  failures_.clear();
  listingFailures_.clear();
}

void FakeWindows::setShortPathLimit(bool enforced) {
  shortPathLimit_ = enforced;
}

// Gives the error to inject into this call, or nothing. Asking uses rules up, so ask once per
// call, after log.
std::optional<uint32_t> FakeWindows::injected(Op op, const Text& path) {
  if (failures_.empty()) return std::nullopt;
  // The call has just been logged with its key.
  Text key = !calls_.empty() && calls_.back().op == op && calls_.back().path == path
                 ? callKeys_.back()
                 : callKey(op, path);
  std::optional<uint32_t> result;
  for (auto it = failures_.begin(); it != failures_.end();) {
    // A rule with an empty key matches whatever the path.
    if (it->op != op || !(it->key.empty() || it->key == key)) {
      ++it;
    } else if (it->remaining > 0) {
      // Counts down even when another rule has already supplied the error, since the call itself
      // still took place.
      --it->remaining;
      ++it;
    } else if (!result) {
      result = it->error;
      // A one-time rule is erased once it fires; erase returns the next iterator, so the loop must
      // not advance again.
      it = it->always ? it + 1 : failures_.erase(it);
    } else {
      // A rule that is due but comes second waits for the next matching call: two failNext on one
      // path fail two calls in a row. Behind a matching failAlways it would keep waiting.
      ++it;
    }
  }
  return result;
}

// The reference holds only until the next log call, which may move the vector's elements.
Call& FakeWindows::log(Op op, const Text& path) {
  if (!callLog_) {
    // With logging off the caller still gets an entry to write to, reset each time and never
    // counted.
    unrecordedCall_ = Call{};
    return unrecordedCall_;
  }
  Call call;
  call.op = op;
  call.path = path;
  calls_.push_back(std::move(call));
  // Kept index for index with calls_; injected and count rely on the pairing.
  callKeys_.push_back(callKey(op, path));
  return calls_.back();
}

std::vector<Call> FakeWindows::calls(Op op) const {
  std::vector<Call> out;
  for (const Call& call : calls_)
    if (call.op == op) out.push_back(call);
  return out;
}

size_t FakeWindows::count(Op op) const {
  return static_cast<size_t>(
      std::count_if(calls_.begin(), calls_.end(), [op](const Call& c) { return c.op == op; }));
}

// For listing ops, pass the directory. Unlike in a failure rule, an empty path here counts only
// calls whose own key is empty.
size_t FakeWindows::count(Op op, const Text& path) const {
  Text key = userKey(path);
  size_t n = 0;
  for (size_t i = 0; i < calls_.size(); ++i)
    if (calls_[i].op == op && callKeys_[i] == key) ++n;
  return n;
}

// Both vectors must be emptied together to stay paired. Pending failure rules remain.
void FakeWindows::clearCalls() {
  calls_.clear();
  callKeys_.clear();
}

}  // namespace kestrel
