// Win32 codes that only the tests name: results and attributes that the in-memory Windows gives
// and the tests set up or expect, which the launcher's own code never tells apart from others.
// They join the interface's own namespaces, so that every code is spelled the same way.
#pragma once

#include <cstdint>

namespace kestrel {

namespace error {
constexpr uint32_t kInvalidHandle = 6;
constexpr uint32_t kNotEnoughMemory = 8;
constexpr uint32_t kSharingViolation = 32;
constexpr uint32_t kInvalidParameter = 87;
constexpr uint32_t kInvalidName = 123;
constexpr uint32_t kDirectory = 267;
constexpr uint32_t kCantResolveFilename = 1921;
constexpr uint32_t kNotAReparsePoint = 4390;
}  // namespace error

namespace attr {
constexpr uint32_t kReadonly = 0x1;
constexpr uint32_t kHidden = 0x2;
constexpr uint32_t kSystem = 0x4;
constexpr uint32_t kArchive = 0x20;
constexpr uint32_t kNormal = 0x80;
}  // namespace attr

namespace drive {
constexpr uint32_t kFixed = 3;
}  // namespace drive

}  // namespace kestrel
