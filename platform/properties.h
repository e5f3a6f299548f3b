// The process properties: one process-wide table from name to value, filled by the argument
// intake and read by the launcher. The platform layer keeps its own settings in it too; each
// has a built-in value worked out on first use, which a definition of its name replaces.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "platform/text.h"

namespace kestrel {

// Names under which the platform layer keeps its settings.
inline constexpr char16_t kTempDirProperty[] = u"java.io.tmpdir";
inline constexpr char16_t kBaseDirProperty[] = u"user.dir";

class ProcessProperties {
 public:
  std::optional<Text> get(const Text& name) const;
  void set(const Text& name, const Text& value);
  // The value of a setting: its definition, else the built-in value that compute gives,
  // computed once and kept.
  Text setting(const Text& name, const std::function<Text()>& compute);

 private:
  mutable std::mutex writeLock_;
  std::map<Text, Text> values_;
};

}  // namespace kestrel
