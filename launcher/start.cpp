#include <exception>
#include <new>

#include "launcher/Exec.h"

namespace kestrel {

namespace {

constexpr uint64_t kWaitMilliseconds = 2000;

Platform* lastResortPlatform = nullptr;

// Ends the run with 998 for a failure that escaped everything else; when even that fails, the
// process ends with 1 and nothing further is written.
[[noreturn]] void lastResort(Platform& platform, const Failure* failure) {
  try {
    Exec::exit(platform, 998, failure);
  } catch (const ProcessExit&) {
    throw;
  } catch (...) {
  }
  platform.windows.exitProcess(1);
  __builtin_unreachable();
}

[[noreturn]] void lastResortForCurrentException(Platform& platform) {
  try {
    throw;
  } catch (const ProcessExit&) {
    throw;
  } catch (const Failure& failure) {
    lastResort(platform, &failure);
  } catch (const std::bad_alloc&) {
    // The record of the exhausted memory may itself not fit; then the handling fails and the
    // process ends with 1.
    try {
      const FatalFailure failure(std::nullopt, "OutOfMemoryError");
      lastResort(platform, &failure);
    } catch (const std::bad_alloc&) {
      platform.windows.exitProcess(1);
    }
  } catch (...) {
    const FatalFailure failure(u"Unknown failure");
    lastResort(platform, &failure);
  }
  __builtin_unreachable();
}

// The default for failures that leave any thread unhandled.
[[noreturn]] void onTerminate() {
  if (lastResortPlatform != nullptr && std::current_exception()) {
    lastResortForCurrentException(*lastResortPlatform);
  }
  std::abort();
}

}  // namespace

Exec::Exec(Platform& platform, std::vector<Text> args)
    : platform_(platform), args_(std::move(args)) {
  KESTREL_FRAME("Exec.<init>");
  verbose_ = getProperties().count(kLogLevelKey) != 0;
  platform_.properties.set(kSetupVersionKey, kSetupVersion);
}

void Exec::main(Platform& platform, std::vector<Text> args) {
  lastResortPlatform = &platform;
  std::set_terminate(onTerminate);
  try {
    try {
      KESTREL_FRAME("Exec.main");
      Exec exec(platform, std::move(args));
      exec.recoverMissingFiles();
      ChildProcessSpec spec = exec.createProcessBuilder();
      ChildProcess child = spec.start();
      child.waitForExit(kWaitMilliseconds);
      exit(platform, child.isRunning() ? 0 : 9);
    } catch (const Interruption&) {
      exit(platform, 0);
    } catch (const Failure& failure) {
      if (failure.failureClass() == FailureClass::Fatal) throw;
      // Outside the guarded region: a failure while ending with 999 goes to the last resort.
      exit(platform, 999, &failure);
    }
  } catch (...) {
    lastResortForCurrentException(platform);
  }
}

}  // namespace kestrel
