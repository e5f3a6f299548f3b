// UTF-16 text as a GoogleTest message shows it: UTF-8, with U+0000 as "|" so that environment
// blocks read, and a lone surrogate as \uXXXX so that two texts that differ never print alike.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "support/wtf8.h"

namespace kestrel::testing {

inline std::string show(std::u16string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    const bool high = c >= 0xD800 && c < 0xDC00;
    const bool low = c >= 0xDC00 && c < 0xE000;
    if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      out += toWtf8(text.substr(i, 2));
      ++i;
    } else if (high || low) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(c));
      out += escape;
    } else if (c == 0) {
      out += '|';
    } else {
      out += toWtf8(text.substr(i, 1));
    }
  }
  return out;
}

}  // namespace kestrel::testing
