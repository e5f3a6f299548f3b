// What the launcher's logic is given of the platform: the interface to Windows, the process
// properties, the disk operations and the environment snapshot.
#pragma once

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/properties.h"
#include "platform/windows.h"

namespace kestrel {

struct Platform {
  Platform(Windows& w, ProcessProperties& p) : windows(w), properties(p), files(w, p), environment(w) {}
  Windows& windows;
  ProcessProperties& properties;
  Files files;
  EnvironmentSnapshot environment;
};

}  // namespace kestrel
