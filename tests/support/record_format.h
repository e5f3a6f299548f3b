// The file format of the Windows test tools: the harness's requests and results, the stand-in
// runtime's records. A file is a sequence of lines "key value" or "key". A value that may hold
// any text is written length-prefixed, "key N:bytes", where N counts the bytes that follow the
// colon; a line feed ends the field. Text is WTF-8 (support/wtf8.h). Header only, written once
// for the tools (mingw) and the end-to-end driver (native).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrel::testing {

inline void appendField(std::string& out, std::string_view key, std::string_view value) {
  out += key;
  out += ' ';
  out += std::to_string(value.size());
  out += ':';
  out += value;
  out += '\n';
}

inline void appendWord(std::string& out, std::string_view key, std::string_view word) {
  out += key;
  if (!word.empty()) {
    out += ' ';
    out += word;
  }
  out += '\n';
}

struct Field {
  std::string key;
  std::string value;
};

// Malformed input ends the list where it stops making sense; complete, when given, tells
// whether the whole text was read.
inline std::vector<Field> parseFields(const std::string& text, bool* complete = nullptr) {
  std::vector<Field> fields;
  if (complete) *complete = true;
  size_t i = 0;
  while (i < text.size()) {
    size_t keyEnd = text.find_first_of(" \n", i);
    if (keyEnd == std::string::npos) keyEnd = text.size();
    Field field{text.substr(i, keyEnd - i), {}};
    i = keyEnd;
    if (i < text.size() && text[i] == ' ') {
      ++i;
      size_t digitsEnd = i;
      while (digitsEnd < text.size() && text[digitsEnd] >= '0' && text[digitsEnd] <= '9')
        ++digitsEnd;
      if (digitsEnd > i && digitsEnd < text.size() && text[digitsEnd] == ':') {
        size_t length = std::stoul(text.substr(i, digitsEnd - i));
        if (digitsEnd + 1 + length > text.size()) {
          if (complete) *complete = false;
          break;
        }
        field.value = text.substr(digitsEnd + 1, length);
        i = digitsEnd + 1 + length;
      } else {
        size_t lineEnd = text.find('\n', i);
        if (lineEnd == std::string::npos) lineEnd = text.size();
        field.value = text.substr(i, lineEnd - i);
        i = lineEnd;
      }
    }
    if (i < text.size() && text[i] == '\n') ++i;
    fields.push_back(std::move(field));
  }
  return fields;
}

}  // namespace kestrel::testing
