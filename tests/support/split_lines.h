// The line rule of the text files, on a decoded text, as a plain model for the tests: splits at
// LF and CR LF; a lone CR stays; empty pieces at the end are dropped; a text without any break is
// one line. The launcher itself splits while it decodes (decodeUtf8Lines).
#pragma once

#include <vector>

#include "platform/text.h"

namespace kestrel {

inline std::vector<Text> splitLines(const Text& text) {
  std::vector<Text> lines;
  size_t start = 0;
  bool anyBreak = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\n') {
      size_t end = i;
      if (end > start && text[end - 1] == u'\r') --end;
      lines.emplace_back(text, start, end - start);
      start = i + 1;
      anyBreak = true;
    }
  }
  if (!anyBreak) return {text};
  lines.emplace_back(text, start, text.size() - start);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

}  // namespace kestrel
