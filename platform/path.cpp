#include "platform/path.h"

#include "launcher/not_built.h"

namespace kestrel {

Path Path::parse(std::u16string_view) { notBuiltYet("Path::parse"); }
Path Path::joinTexts(std::initializer_list<std::u16string_view>) { notBuiltYet("Path::joinTexts"); }
Path Path::storedLinkTarget(const Text&) { notBuiltYet("Path::storedLinkTarget"); }
Path Path::resolve(const Path&) const { notBuiltYet("Path::resolve"); }
Path Path::normalize() const { notBuiltYet("Path::normalize"); }
std::optional<Path> Path::parent() const { notBuiltYet("Path::parent"); }
std::vector<Text> Path::names() const { notBuiltYet("Path::names"); }
Text Path::fileName() const { notBuiltYet("Path::fileName"); }
Text commandPathForm(std::u16string_view) { notBuiltYet("commandPathForm"); }

}  // namespace kestrel
