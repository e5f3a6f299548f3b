// Windows operations of the process: environment, messages, handles, children, waits, streams,
// randomness, clock and exit.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "fake/fake_windows_internal.h"

namespace kestrel {

using namespace fake;

namespace {

// Advances the caller's state and mixes a copy of it, so the same starting state always gives the
// same sequence. The arithmetic relies on unsigned wraparound.
uint64_t splitMix(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Called when a wait without limit has no event to end it. Aborting with a message shows the cause
// at once, where a real wait would hang.
[[noreturn]] void deadlock(const char* what) {
  std::fprintf(stderr, "FakeWindows: %s would wait forever\n", what);
  std::abort();
}

}  // namespace

bool FakeWindows::getEnvironmentStrings(std::u16string_view& block) {
  log(Op::GetEnvironmentStrings);
  if (injected(Op::GetEnvironmentStrings, {})) return false;
  // The first block given out is kept, so later calls return that same block even if another has
  // been added since. A null block makes the call fail and keeps nothing. The view points into
  // storage held by the fake.
  if (!givenEnvironment_) {
    if (!environmentBlocks_.back()) return false;
    givenEnvironment_ = environmentBlocks_.back().get();
  }
  block = *givenEnvironment_;
  return true;
}

// With maxUnits of 10 a text of 9 units is the longest that fits. On failure out is untouched.
bool FakeWindows::formatMessage(uint32_t code, uint32_t maxUnits, Text& out) {
  log(Op::FormatMessage).value = code;
  if (injected(Op::FormatMessage, {})) return false;
  auto it = messages_.find(code);
  // A text that does not fit the buffer with its terminator fails, as FormatMessageW does.
  if (it == messages_.end() || it->second.size() + 1 > maxUnits) return false;
  out = it->second;
  return true;
}

Text FakeWindows::getCommandLine() {
  log(Op::GetCommandLine);
  return commandLine_;
}

Handle FakeWindows::getStdHandle(StdStream which) {
  log(Op::GetStdHandle).value = static_cast<uint64_t>(which);
  if (injected(Op::GetStdHandle, {})) return kInvalidHandleValue;
  return stdHandles_[static_cast<int>(which)];
}

uint32_t FakeWindows::getHandleInheritable(Handle handle, bool& inheritable) {
  log(Op::GetHandleInheritable).handle = handle;
  if (auto e = injected(Op::GetHandleInheritable, {})) return *e;
  auto it = handles_.find(handle);
  // Closed handles stay in the map with open cleared, so both conditions are needed to tell a
  // usable handle.
  if (it == handles_.end() || !it->second.open) return error::kInvalidHandle;
  inheritable = it->second.inheritable;
  return 0;
}

uint32_t FakeWindows::setHandleInheritable(Handle handle, bool inheritable) {
  Call& call = log(Op::SetHandleInheritable);
  call.handle = handle;
  call.value = inheritable;
  if (auto e = injected(Op::SetHandleInheritable, {})) return *e;
  auto it = handles_.find(handle);
  if (it == handles_.end() || !it->second.open) return error::kInvalidHandle;
  it->second.inheritable = inheritable;
  return 0;
}

bool FakeWindows::hasConsoleWindow() {
  log(Op::HasConsoleWindow);
  return hasConsoleWindow_;
}

uint32_t FakeWindows::createPipe(uint32_t size, Handle& read, Handle& write) {
  log(Op::CreatePipe).value = size;
  if (auto e = injected(Op::CreatePipe, {})) return *e;
  read = newHandle(false);
  write = newHandle(false);
  return 0;
}

// Finds the program a start would run and returns 0 if it is a file. A given application name is
// used alone; otherwise candidates are cut from the command line and the first that resolves
// decides.
uint32_t FakeWindows::programCheck(const ProcessStart& start) const {
  auto kindOf = [](const Resolved& r) {
    return r.node->kind == Kind::File ? 0 : error::kAccessDenied;
  };
  if (!start.applicationName.empty()) {
    Resolved r;
    // Opened as named: a missing folder on the way gives 3, as the open gives it.
    if (uint32_t e = lookup(start.applicationName, kOpen, true, r)) return e;
    return kindOf(r);
  }
  const Text& commandLine = start.commandLine;
  std::vector<Text> candidates;
  if (!commandLine.empty() && commandLine[0] == u'"') {
    size_t end = commandLine.find(u'"', 1);
    // Without a closing quote everything after the first one is the program.
    candidates.push_back(commandLine.substr(1, end == Text::npos ? Text::npos : end - 1));
  } else {
    // Unquoted: each run up to a space or tab is tried in turn, shortest first.
    for (size_t i = 0; i < commandLine.size(); ++i)
      if (commandLine[i] == u' ' || commandLine[i] == u'\t')
        candidates.push_back(commandLine.substr(0, i));
    // For "C:\a b\t.exe x" the candidates are "C:\a", "C:\a b\t.exe" and this whole line. It is
    // the only one when the line has no space or tab.
    candidates.push_back(commandLine);
  }
  Text exeDir;
  if (size_t cut = moduleFileName_.find_last_of(u"\\/"); cut != Text::npos)
    exeDir = moduleFileName_.substr(0, cut);
  // Taken by value because ".exe" may be added to it.
  for (Text name : candidates) {
    if (name.empty()) continue;
    size_t lastSeparator = name.find_last_of(u"\\/");
    size_t lastDot = name.rfind(u'.');
    // Only a period in the last part counts as an extension: "C:\v1.2\tool" still gets ".exe",
    // "tool.com" does not.
    if (lastDot == Text::npos || (lastSeparator != Text::npos && lastDot < lastSeparator))
      name += u".exe";
    // A relative program is looked up beside the running executable, then in the current
    // directory.
    std::vector<Text> places;
    bool relative = !isAbsoluteText(name) && !isSeparator(name[0]) && !hasDrivePrefix(name);
    if (relative && !exeDir.empty()) places.push_back(exeDir + u"\\" + name);
    places.push_back(name);
    for (const Text& place : places) {
      Resolved r;
      // Any failure to resolve moves on to the next place. Something found that is not a file ends
      // the search with kAccessDenied, even if a longer candidate would have named a file.
      if (lookup(place, kOpen, true, r) != 0) continue;
      return kindOf(r);
    }
  }
  return error::kFileNotFound;
}

// Each way out goes through finish, so refused starts are recorded as well, with a null process.
// The checks run in a fixed order, and the first that fails gives the result.
uint32_t FakeWindows::createProcess(ProcessStart& start, Handle& process) {
  log(Op::CreateProcess).value = start.creationFlags;
  RecordedStart record;
  record.applicationName = start.applicationName;
  record.commandLine = start.commandLine;
  if (start.environmentBlock) record.environmentBlock = *start.environmentBlock;
  record.workingDirectory = start.workingDirectory;
  record.creationFlags = start.creationFlags;
  record.stdInput = start.stdInput;
  record.stdOutput = start.stdOutput;
  record.stdError = start.stdError;
  // Read now, because the caller may change the flags again once the start returns.
  record.stdInputInheritable = inheritable(start.stdInput);
  record.stdOutputInheritable = inheritable(start.stdOutput);
  record.stdErrorInheritable = inheritable(start.stdError);
  process = kNullHandle;
  // Moves the record away, so it may run only once per call; each use is therefore a return.
  auto finish = [&](uint32_t result) {
    record.process = process;
    starts_.push_back(std::move(record));
    return result;
  };
  if (auto e = injected(Op::CreateProcess, {})) return finish(*e);
  // The Win32 layer refuses a text that U+0000 would cut short, and completes a block that lacks
  // its final empty entry rather than let Windows read past its end.
  for (const Text* text : {&start.applicationName, &start.commandLine, &start.workingDirectory})
    if (text->find(u'\0') != Text::npos) return finish(error::kInvalidParameter);
  if (start.commandLine.size() >= kMaxPathUnits) return finish(kFilenameTooLong);
  if (!start.workingDirectory.empty()) {
    Resolved r;
    if (lookup(start.workingDirectory, kOpen, true, r) != 0 || !r.node->isDirectory())
      return finish(error::kDirectory);
  }
  if (programLookup_)
    if (uint32_t e = programCheck(start)) return finish(e);
  // One plan is used up per start that passes the checks above, so a start refused earlier leaves
  // the queue alone. With no plan left the default one applies.
  ChildPlan plan;
  if (!childPlans_.empty()) {
    plan = childPlans_.front();
    childPlans_.erase(childPlans_.begin());
  }
  // A plan with an error is consumed but creates neither child nor handle.
  if (plan.error) return finish(plan.error);
  children_.push_back(Child{plan.endsAtNanos});
  process = newHandle(false);
  // An index rather than a pointer, as children_ may move its elements when it grows.
  handles_[process].child = children_.size() - 1;
  return finish(0);
}

void FakeWindows::closeHandle(Handle handle) {
  log(Op::CloseHandle).handle = handle;
  auto it = handles_.find(handle);
  // Closing an unknown handle, or the same one twice, is counted instead of reported to the
  // caller.
  if (it == handles_.end() || !it->second.open)
    ++badCloses_;
  else
    it->second.open = false;
}

// Simulates the wait on the fake clock without real waiting: it picks the earlier of the child's
// end and the next interrupt, then moves the clock there or to the deadline. lastError is written
// only with kFailed.
uint32_t FakeWindows::waitForProcessOrInterrupt(Handle process, uint32_t milliseconds,
                                                uint32_t& lastError) {
  Call& call = log(Op::WaitForProcessOrInterrupt);
  call.handle = process;
  call.value = milliseconds;
  if (auto e = injected(Op::WaitForProcessOrInterrupt, {})) {
    lastError = *e;
    return wait::kFailed;
  }
  auto it = handles_.find(process);
  if (it == handles_.end() || !it->second.open || !it->second.child) {
    lastError = error::kInvalidHandle;
    return wait::kFailed;
  }
  // No value means that the child never ends by itself.
  std::optional<uint64_t> ends = children_[*it->second.child].endsAt;
  std::optional<uint64_t> interrupt;
  // Queued interrupts are ignored until the handler is installed. Only the front of the queue is
  // looked at.
  if (interruptHandlerInstalled_ && !interrupts_.empty()) interrupt = interrupts_.front();
  // The process is the first handle of the wait: it wins when both are signalled.
  bool interruptFirst = interrupt && (!ends || *interrupt < *ends);
  std::optional<uint64_t> event = interruptFirst ? interrupt : ends;
  bool forever = milliseconds == wait::kInfinite;
  // Widened before multiplying, since milliseconds times a million overflows 32 bits. From a clock
  // of 5,000,000 a wait of 10 ms ends at 15,000,000, and an event at exactly that time still
  // counts. The value is not used for an infinite wait.
  uint64_t deadline = clock_ + uint64_t{milliseconds} * 1'000'000;
  if (event && (forever || *event <= deadline)) {
    // An event may lie in the past; the maximum keeps the clock from going back.
    clock_ = std::max(clock_, *event);
    if (!interruptFirst) return wait::kObject0;
    // An interrupt is delivered once, while the end of a process stays signalled for later waits.
    interrupts_.erase(interrupts_.begin());
    return wait::kObject0 + 1;
  }
  if (forever) deadlock("waitForProcessOrInterrupt");
  clock_ = deadline;
  return wait::kTimeout;
}

// Like the wait above but blind to interrupts, which stay queued, and failures give no error code.
uint32_t FakeWindows::waitForSingle(Handle handle, uint32_t milliseconds) {
  Call& call = log(Op::WaitForSingle);
  call.handle = handle;
  call.value = milliseconds;
  if (injected(Op::WaitForSingle, {})) return wait::kFailed;
  auto it = handles_.find(handle);
  if (it == handles_.end() || !it->second.open) return wait::kFailed;
  std::optional<uint64_t> ends;
  // A handle without a child has no event: a finite wait on it times out and an infinite one
  // aborts.
  if (it->second.child) ends = children_[*it->second.child].endsAt;
  bool forever = milliseconds == wait::kInfinite;
  uint64_t deadline = clock_ + uint64_t{milliseconds} * 1'000'000;
  if (ends && (forever || *ends <= deadline)) {
    clock_ = std::max(clock_, *ends);
    return wait::kObject0;
  }
  if (forever) deadlock("waitForSingle");
  clock_ = deadline;
  return wait::kTimeout;
}

void FakeWindows::installInterruptHandler() {
  log(Op::InstallInterruptHandler);
  interruptHandlerInstalled_ = true;
}

bool FakeWindows::writeStdout(const Bytes& bytes) {
  log(Op::WriteStdout);
  if (injected(Op::WriteStdout, {})) return false;
  stdout_ += bytes;
  return true;
}

bool FakeWindows::writeStderr(const Bytes& bytes) {
  log(Op::WriteStderr);
  if (injected(Op::WriteStderr, {})) return false;
  stderr_ += bytes;
  return true;
}

bool FakeWindows::strongRandom(uint64_t& value) {
  log(Op::StrongRandom);
  if (injected(Op::StrongRandom, {})) return false;
  // Queued values come first and leave the generator's state alone, so its sequence resumes where
  // it stopped.
  if (!randomQueue_.empty()) {
    value = randomQueue_.front();
    randomQueue_.erase(randomQueue_.begin());
  } else {
    value = splitMix(randomState_);
  }
  return true;
}

// Reading does not advance the clock, so two calls with no wait between them can return the same
// time.
uint64_t FakeWindows::monotonicNanos() {
  log(Op::MonotonicNanos);
  return clock_;
}

void FakeWindows::exitProcess(uint32_t status) {
  log(Op::ExitProcess).value = status;
  exitStatus_ = status;
  // Thrown so that the code after the call does not run, as after a real exit. The status is
  // stored first and stays readable once the exception is caught.
  throw ProcessExit{status};
}

}  // namespace kestrel
