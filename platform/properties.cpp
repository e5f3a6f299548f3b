/*
 * Guards a table from name to value with one mutex, taken anew by each lookup and store.
 */
#include "platform/properties.h"

namespace kestrel {

std::optional<Text> ProcessProperties::get(const Text& name) const {
  std::lock_guard<std::mutex> lock(writeLock_);
  auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

void ProcessProperties::set(const Text& name, const Text& value) {
  std::lock_guard<std::mutex> lock(writeLock_);
  values_[name] = value;
}

Text ProcessProperties::setting(const Text& name, const std::function<Text()>& compute) {
  if (auto value = get(name)) return *value;
  // compute runs with the lock released, so it may itself use this table without deadlocking.
  Text computed = compute();
  set(name, computed);
  return computed;
}

}  // namespace kestrel
