#include <algorithm>

#include "launcher/Exec.h"
#include "platform/command_line.h"
#include "platform/text.h"

namespace kestrel {

namespace {

constexpr uint32_t kInputPipeSize = 4120;
constexpr uint32_t kSystemTextUnits = 256;
constexpr uint64_t kNanosPerMilli = 1'000'000;
// The longest finite wait; the next value would mean "wait for ever".
constexpr uint64_t kLongestWaitMillis = wait::kInfinite - 1;

// "CreateProcess error=2, The system cannot find the file specified", or "... failed, error=N"
// when the system has no text for the code.
Text systemErrorMessage(Windows& windows, const char* function, uint32_t code) {
  const std::optional<Text> text = systemText(windows, code, kSystemTextUnits);
  Text message = fromUtf8(function);
  // The code is printed as a signed number, as the %d of the message's format does.
  const Text number = decimalSigned(static_cast<int32_t>(code));
  if (text) {
    message += u" error=" + number + u", " + *text;
  } else {
    message += u" failed, error=" + number;
  }
  // Handed on as UTF-8, as the runtime library would: a lone surrogate does not survive.
  const Bytes utf8 = toUtf8(message);
  if (utf8.empty()) return u"Secondary error while OS message extraction";
  return fromUtf8(utf8);
}

[[noreturn]] void failToStart(const ChildProcessSpec& spec, const Text& causeMessage) {
  const OrdinaryFailure cause(causeMessage);
  const Text program = spec.command().empty() ? Text() : spec.command().front();
  throw OrdinaryFailure(u"Cannot run program \"" + program + u"\" (in directory \"" +
                            spec.directory() + u"\"): " + causeMessage,
                        &cause);
}

bool isValid(Handle handle) {
  return handle != kNullHandle && handle != kInvalidHandleValue;
}

// The inheritable flags that a start changed, put back in reverse order: a handle noted twice
// (the launcher's output is both its own and the child's) then ends with its first flag.
class InheritanceGuard {
 public:
  explicit InheritanceGuard(Windows& windows) : windows_(windows) {}
  InheritanceGuard(const InheritanceGuard&) = delete;
  InheritanceGuard& operator=(const InheritanceGuard&) = delete;
  ~InheritanceGuard() {
    for (size_t i = noted_.size(); i > 0; --i) {
      windows_.setHandleInheritable(noted_[i - 1].first, noted_[i - 1].second);
    }
  }

  // Notes the handle's flag and keeps it out of the child unless the child is to have it.
  void noteAndWithhold(Handle handle) {
    if (!isValid(handle)) return;
    bool inheritable = false;
    if (windows_.getHandleInheritable(handle, inheritable) != error::kSuccess) return;
    noted_.emplace_back(handle, inheritable);
    if (inheritable) windows_.setHandleInheritable(handle, false);
  }

  void grant(Handle handle) {
    if (isValid(handle)) windows_.setHandleInheritable(handle, true);
  }

 private:
  Windows& windows_;
  std::vector<std::pair<Handle, bool>> noted_;
};

}  // namespace

ChildCommand Exec::build() {
  KESTREL_FRAME("Exec.build");
  ChildCommand built;
  std::vector<Text>& command = built.elements;
  JrePath program = getJreCommand();
  command.push_back(program.text());
  built.program = program.path();
  const std::vector<Text>& options = getLauncherArgs();
  command.insert(command.end(), options.begin(), options.end());
  addProperty(command, kJavaDirKey);
  addProperty(command, kRootKey);
  addProperty(command, kSetupVersionKey);
  command.push_back(u"-cp");
  command.push_back(getLauncherJar());
  command.push_back(kMainClass);
  command.insert(command.end(), args_.begin(), args_.end());
  return built;
}

void Exec::addProperty(std::vector<Text>& command, const Text& key) {
  KESTREL_FRAME("Exec.addProperty");
  const TextMap& properties = getProperties();
  std::optional<Text> value;
  if (auto found = properties.find(key); found != properties.end()) {
    value = found->second;
  } else {
    value = platform_.properties.get(key);
  }
  if (!value || isBlank(*value)) return;
  command.push_back(u"-D" + key + u"=" + *value);
}

ChildProcessSpec Exec::createProcessBuilder() {
  KESTREL_FRAME("Exec.createProcessBuilder");
  ChildProcessSpec spec(platform_, build());
  spec.environment() = ChildEnvironment(platform_.environment.entries());
  prepareEnvironment(spec.environment());
  spec.setDirectory(commandPathForm(getExecDir().text()));
  if (verbose_) {
    // Line by line, so that what was printed stays printed if a later line cannot be written.
    for (const Text& element : spec.command()) {
      platform_.windows.writeStdout(toUtf8(element) + "\r\n");
    }
  }
  return spec;
}

void Exec::prepareEnvironment(ChildEnvironment& environment) {
  KESTREL_FRAME("Exec.prepareEnvironment");
  environment.put(u"JAVA_HOME", getJavaHome().text());
  const std::optional<Text> path = environment.get(u"Path");
  if (!path || isBlank(*path)) return;
  environment.put(u"Path", getJreBin().text() + u";" + *path);
}

namespace {

// Whether the system reports the program as not there (links followed). Any other answer, a
// refused path included, is left to CreateProcessW, which then gives its own error.
bool isMissing(Files& files, const Path& program) {
  FileInformation information;
  uint32_t error = error::kSuccess;
  try {
    error = files.attributes(program, Links::Follow, information);
  } catch (const IoFailure&) {
    return false;
  }
  return error == error::kFileNotFound || error == error::kPathNotFound;
}

}  // namespace

ChildProcess ChildProcessSpec::start() {
  KESTREL_FRAME("ChildProcessSpec.start");
  for (const Text& element : command_.elements) {
    if (element.find(u'\0') != Text::npos) {
      throw OrdinaryFailure(u"invalid null character in command");
    }
  }
  Windows& windows = platform_->windows;
  // Without a runtime there is no program: the start fails as on a missing one, and nothing
  // that stands at the text "null" is started.
  if (!command_.program) {
    failToStart(*this, systemErrorMessage(windows, "CreateProcess", error::kFileNotFound));
  }
  ProcessStart process;
  // A relative program is named to Windows by its absolute form against the base directory
  // that the runtime search used. Left to find it from the command line, Windows would look
  // beside the launcher first and might start another program of that name.
  if (!command_.program->isAbsolute()) {
    const Path absolute = platform_->files.makeAbsolute(*command_.program);
    if (isMissing(platform_->files, absolute)) {
      failToStart(*this, systemErrorMessage(windows, "CreateProcess", error::kFileNotFound));
    }
    process.applicationName = absolute.text();
  }

  const Text block = environment_.block();
  process.commandLine = composeCommandLine(command_.elements);
  process.environmentBlock = &block;
  process.workingDirectory = directory_;

  Handle pipeRead = kNullHandle;
  Handle pipeWrite = kNullHandle;
  if (const uint32_t code = windows.createPipe(kInputPipeSize, pipeRead, pipeWrite)) {
    failToStart(*this, systemErrorMessage(windows, "CreatePipe", code));
  }

  const Handle ownInput = windows.getStdHandle(StdStream::Input);
  const Handle ownOutput = windows.getStdHandle(StdStream::Output);
  const Handle ownError = windows.getStdHandle(StdStream::Error);
  process.stdInput = pipeRead;
  process.stdOutput = ownOutput;
  process.stdError = ownError;
  // The child's output always is the launcher's own, so a console window alone decides
  // whether the child may share it.
  process.creationFlags = create::kUnicodeEnvironment;
  if (!windows.hasConsoleWindow()) process.creationFlags |= create::kNoWindow;

  Handle child = kNullHandle;
  uint32_t code = error::kSuccess;
  {
    InheritanceGuard inheritance(windows);
    for (Handle handle : {ownInput, ownOutput, ownError, process.stdOutput, process.stdError}) {
      inheritance.noteAndWithhold(handle);
    }
    for (Handle handle : {process.stdInput, process.stdOutput, process.stdError}) {
      inheritance.grant(handle);
    }
    code = windows.createProcess(process, child);
  }
  if (code != error::kSuccess) {
    windows.closeHandle(pipeRead);
    windows.closeHandle(pipeWrite);
    failToStart(*this, systemErrorMessage(windows, "CreateProcess", code));
  }
  windows.closeHandle(pipeRead);
  return ChildProcess(windows, child, pipeWrite);
}

bool ChildProcess::waitForExit(uint64_t limitMilliseconds) {
  KESTREL_FRAME("ChildProcess.waitForExit");
  if (!isRunning()) return true;
  // From here on a console control event asks this wait to stop instead of ending the process.
  windows_->installInterruptHandler();
  const uint64_t limitNanos = std::min(limitMilliseconds, kLongestWaitMillis) * kNanosPerMilli;
  const uint64_t deadline = windows_->monotonicNanos() + limitNanos;
  uint64_t waitMillis = limitMilliseconds;
  while (true) {
    uint32_t lastError = error::kSuccess;
    const uint32_t result = windows_->waitForProcessOrInterrupt(
        process_, static_cast<uint32_t>(std::min(waitMillis, kLongestWaitMillis)), lastError);
    if (result == wait::kObject0 + 1) throw Interruption();
    if (result == wait::kFailed) {
      throw OrdinaryFailure(systemErrorMessage(*windows_, "WaitForMultipleObjects", lastError));
    }
    if (!isRunning()) return true;
    const uint64_t now = windows_->monotonicNanos();
    if (now >= deadline) break;
    // A part of a millisecond left counts as a whole one, so the wait never ends early.
    waitMillis = (deadline - now + kNanosPerMilli - 1) / kNanosPerMilli;
  }
  return !isRunning();
}

bool ChildProcess::isRunning() {
  KESTREL_FRAME("ChildProcess.isRunning");
  return windows_->waitForSingle(process_, 0) == wait::kTimeout;
}

}  // namespace kestrel
