// A fresh platform for a test: an in-memory Windows (FakeWindows or a test's own kind of it),
// empty process properties and the Platform over both.
#pragma once

#include "fake/fake_windows.h"
#include "platform/platform.h"
#include "platform/properties.h"

namespace kestrel::testing {

template <class FakeKind = FakeWindows>
struct FreshPlatform {
  FakeKind windows;
  ProcessProperties properties;
  Platform platform{windows, properties};
};

}  // namespace kestrel::testing
