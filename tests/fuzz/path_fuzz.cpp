// Feeds arbitrary UTF-16 texts (the input's bytes taken in pairs, little-endian) to the path
// rules. A refused text must be refused with InvalidPathFailure; an accepted one must come out
// in normal form, and every rule applied to it must keep that form.
// Built with KESTREL_LIBFUZZER, libFuzzer drives it; otherwise its main replays the files named
// on its command line (every file of a directory), so the seed corpus runs as a test.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/failure.h"
#include "platform/path.h"

namespace kestrel {
namespace {

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "path rule broken: %s\n", what);
    std::abort();
  }
}

bool isSeparator(char16_t c) {
  return c == u'\\' || c == u'/';
}

void checkNormalForm(const Path& path) {
  const Text& text = path.text();
  const std::u16string_view root = path.root();
  check(text.substr(0, root.size()) == root, "root is a prefix of the text");
  check(text.find(u'/') == Text::npos, "no forward slash");
  const size_t from = path.kind() == RootKind::Unc ? 2 : 0;
  check(text.find(u"\\\\", from) == Text::npos, "no doubled separator");
  if (!text.empty() && text.back() == u'\\')
    check(text.size() == root.size(), "trailing separator only on a root alone");
  if (text.size() > root.size())
    check(!isSeparator(text[root.size()]), "no separator right after the root");
  const Text rest = path.withoutRoot().text();
  for (size_t start = 0; start < rest.size();) {
    const size_t end = std::min(rest.find(u'\\', start), rest.size());
    check(end > start && rest[end - 1] != u' ', "names are not empty and end in no space");
    start = end + 1;
  }
}

// Folding a leading run of three or more separators can leave a text that begins with the
// long-path prefix, which a second pass would strip; apart from that, the form is a fixed point.
void checkCommandPathForm(std::u16string_view text) {
  const Text command = commandPathForm(text);
  if (!command.starts_with(u"\\\\?\\")) {
    check(commandPathForm(command) == command, "the command path form is idempotent");
  }
  check(command.find(u'/') == Text::npos, "the command path form has no forward slash");
}

void checkRules(const Path& path) {
  checkNormalForm(path);

  const Path again = Path::parse(path.text());
  check(again.text() == path.text() && again.kind() == path.kind(), "parsing is idempotent");

  const Path normal = path.normalize();
  checkNormalForm(normal);
  check(normal.kind() == path.kind(), "normalising keeps the kind");
  check(normal.normalize().text() == normal.text(), "normalising is idempotent");

  // Every step up is shorter and ends at the root, or at nothing for a relative path.
  size_t steps = 0;
  for (std::optional<Path> up = path.parent(); up; up = up->parent()) {
    checkNormalForm(*up);
    check(up->kind() == path.kind(), "the parent keeps the kind");
    check(path.text().starts_with(up->text()), "the parent is a prefix");
    check(++steps <= path.text().size(), "the parents end");
  }

  for (const Path& base : {Path::parse(u"C:\\base"), Path::parse(u"\\\\srv\\share\\"),
                           Path::parse(u"C:"), Path::parse(u"rel"), Path()}) {
    checkNormalForm(base.resolve(path));
    checkNormalForm(path.resolve(base));
  }

  checkCommandPathForm(path.text());
}

}  // namespace
}  // namespace kestrel

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestrel;
  Text text;
  for (size_t i = 0; i + 1 < size; i += 2) {
    text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  }

  try {
    checkRules(Path::parse(text));
  } catch (const InvalidPathFailure&) {
  }

  try {
    const Path stored = Path::storedLinkTarget(text);
    check(stored.text() == text, "a stored target is kept exactly");
  } catch (const FatalFailure&) {
  }

  checkCommandPathForm(text);
  return 0;
}

#include "fuzz/replay_main.h"
