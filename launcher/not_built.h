// Placeholder for steps of the start sequence that are still under construction.
#pragma once

#include "launcher/failure.h"
#include "platform/text.h"

namespace kestrel {

[[noreturn]] inline void notBuiltYet(const char* step) {
  throw OrdinaryFailure(fromUtf8(step) + u" is not built yet");
}

}  // namespace kestrel
