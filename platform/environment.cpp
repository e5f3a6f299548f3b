#include "platform/environment.h"

#include "launcher/not_built.h"

namespace kestrel {

int compareNames(std::u16string_view, std::u16string_view) { notBuiltYet("compareNames"); }
char16_t simpleUpperCase(char16_t) { notBuiltYet("simpleUpperCase"); }
const std::vector<std::pair<Text, Text>>& EnvironmentSnapshot::entries() {
  notBuiltYet("EnvironmentSnapshot::entries");
}
std::optional<Text> EnvironmentSnapshot::lookup(std::u16string_view) {
  notBuiltYet("EnvironmentSnapshot::lookup");
}
ChildEnvironment::ChildEnvironment(const std::vector<std::pair<Text, Text>>&) {
  notBuiltYet("ChildEnvironment");
}
void ChildEnvironment::put(const Text&, const Text&) { notBuiltYet("ChildEnvironment::put"); }
std::optional<Text> ChildEnvironment::get(const Text&) const { notBuiltYet("ChildEnvironment::get"); }
Text ChildEnvironment::block() const { notBuiltYet("ChildEnvironment::block"); }

}  // namespace kestrel
