// Case folding, the checks of names and the report of a misuse of the fake.
#include <cstdint>
#include <stdexcept>

#include "fake/fake_windows_internal.h"

namespace kestrel {

namespace fake {

// Maps one unit to its upper case by ranges, always one unit for one, and returns units outside
// the ranges unchanged. Names, root keys and patterns are all compared through it, so a change
// here changes which names count as equal.
char16_t foldUnit(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
  if (c < 0x80) return c;
  // 0xF7 is the division sign, which has no case, and 0x3C2 is the final sigma, whose capital is
  // not 0x20 below it; it is mapped on its own further down.
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7) || (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) ||
      (c >= 0x430 && c <= 0x44F))
    return static_cast<char16_t>(c - 0x20);
  if (c == 0xFF) return 0x178;
  if (c == 0x3C2) return 0x3A3;
  if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 0x50);
  // In these ranges capitals have even codes and the small letter follows, as 0x101 folds to
  // 0x100. In the oddUpper ranges it is the reverse: 0x13A folds to 0x139.
  bool evenUpper = (c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177) ||
                   (c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF);
  bool oddUpper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
  if (evenUpper && (c & 1)) return static_cast<char16_t>(c - 1);
  if (oddUpper && !(c & 1)) return static_cast<char16_t>(c - 1);
  return c;
}

Text fold(std::u16string_view text) {
  Text out(text);
  for (char16_t& c : out) c = foldUnit(c);
  return out;
}

bool sameName(std::u16string_view a, std::u16string_view b) {
  // Folding keeps the length, so different sizes can never be the same name.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (foldUnit(a[i]) != foldUnit(b[i])) return false;
  return true;
}

bool startsWithFolded(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && sameName(text.substr(0, prefix.size()), prefix);
}

bool isSeparator(char16_t c) {
  return c == u'\\' || c == u'/';
}

bool isLetter(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// Looks at two units only, so it holds for "C:", "C:dir" and "C:\dir" alike; callers test the
// third unit to tell them apart.
bool hasDrivePrefix(std::u16string_view text) {
  return text.size() >= 2 && isLetter(text[0]) && text[1] == u':';
}

// Gives one part more than there are separators, and keeps empty ones: "a\b\" yields "a", "b" and
// "". The path readers recognize a trailing separator by that empty last part. Empty text yields
// one empty part.
std::vector<Text> split(std::u16string_view text, bool slashToo) {
  std::vector<Text> parts;
  Text current;
  for (char16_t c : text) {
    if (c == u'\\' || (slashToo && c == u'/')) {
      parts.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  parts.push_back(current);
  return parts;
}

bool invalidNameUnit(char16_t c, bool wildcardsAllowed) {
  if (c < 0x20) return true;
  switch (c) {
    case u'<':
    case u'>':
    case u':':
    case u'"':
    case u'|':
    case u'/':
    case u'\\':
      return true;
    case u'*':
    case u'?':
      return !wildcardsAllowed;
    default:
      return false;
  }
}

// Never returns, so callers may use the value they checked without another test.
[[noreturn]] void misuse(const std::string& what) {
  throw std::logic_error("FakeWindows: " + what);
}

}  // namespace fake

}  // namespace kestrel
