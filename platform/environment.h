// The launcher's environment snapshot, the name order, the child's environment and its block.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "platform/windows.h"

namespace kestrel {

// Compares two names code unit by code unit; where units differ, their simple upper-case forms
// decide. Negative, zero or positive.
int compareNames(std::u16string_view a, std::u16string_view b);
// The simple upper-case mapping of one UTF-16 unit.
char16_t simpleUpperCase(char16_t unit);

// The launcher's own environment, read once at its first use. Both operations raise
// FatalFailure "GetEnvironmentStrings failed" when Windows gives no block.
class EnvironmentSnapshot {
 public:
  explicit EnvironmentSnapshot(Windows& windows) : windows_(windows) {}
  // The entries in block order (a later entry of exactly the same name replaces the value).
  const std::vector<std::pair<Text, Text>>& entries();
  // The value of the entry whose name equals name under the name order (case ignored): a view
  // into the block that Windows keeps, so that a lookup copies nothing of the environment.
  std::optional<std::u16string_view> lookup(std::u16string_view name);

 private:
  std::u16string_view block();

  Windows& windows_;
  std::optional<std::u16string_view> block_;
  bool read_ = false;
  std::vector<std::pair<Text, Text>> entries_;
};

// The child's environment: names matched exactly.
class ChildEnvironment {
 public:
  ChildEnvironment() = default;
  explicit ChildEnvironment(const std::vector<std::pair<Text, Text>>& entries);
  // Checked put: "Invalid environment variable name: \"...\"" / "...value: \"...\"".
  void put(const Text& name, const Text& value);
  std::optional<Text> get(const Text& name) const;
  const std::vector<std::pair<Text, Text>>& entries() const { return entries_; }
  // Every entry in name order as name=value U+0000, and one more U+0000.
  Text block() const;

 private:
  std::vector<std::pair<Text, Text>> entries_;
};

}  // namespace kestrel
