// What the Windows test tools share: their file format and its text conversions.
//
// A tool file is a sequence of lines "key value" or "key". A value that may hold any text is
// written length-prefixed, "key N:bytes", where N counts the bytes that follow the colon; a
// line feed ends the field. Text is WTF-8: UTF-8 that also carries lone UTF-16 surrogates, so
// that every sequence of UTF-16 units survives the round trip exactly.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace kestrel::tools {

inline std::string toWtf8(const wchar_t* text, size_t length) {
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    uint32_t c = static_cast<uint16_t>(text[i]);
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < length) {
      uint32_t next = static_cast<uint16_t>(text[i + 1]);
      if (next >= 0xDC00 && next < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
        ++i;
      }
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

inline std::string toWtf8(const std::wstring& text) {
  return toWtf8(text.data(), text.size());
}

// Bytes that are not a sequence of the encoder above become U+FFFD, one for each byte.
inline std::wstring fromWtf8(const std::string& bytes) {
  std::wstring out;
  size_t i = 0;
  while (i < bytes.size()) {
    auto lead = static_cast<unsigned char>(bytes[i]);
    size_t extra = lead < 0x80             ? 0
                   : (lead & 0xE0) == 0xC0 ? 1
                   : (lead & 0xF0) == 0xE0 ? 2
                   : (lead & 0xF8) == 0xF0 ? 3
                                           : 4;
    uint32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
    bool ok = extra < 4 && i + extra < bytes.size();
    for (size_t k = 1; ok && k <= extra; ++k) {
      auto next = static_cast<unsigned char>(bytes[i + k]);
      ok = (next & 0xC0) == 0x80;
      c = (c << 6) | (next & 0x3F);
    }
    if (!ok) {
      out += L'\uFFFD';
      ++i;
      continue;
    }
    i += extra + 1;
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<wchar_t>(0xD800 + (c >> 10));
      out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<wchar_t>(c);
    }
  }
  return out;
}

inline void appendField(std::string& out, const std::string& key, const std::string& value) {
  out += key;
  out += ' ';
  out += std::to_string(value.size());
  out += ':';
  out += value;
  out += '\n';
}

inline void appendWord(std::string& out, const std::string& key, const std::string& word) {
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

// Malformed input ends the list where it stops making sense.
inline std::vector<Field> parseFields(const std::string& text) {
  std::vector<Field> fields;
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
        if (digitsEnd + 1 + length > text.size()) break;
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

inline bool readWholeFile(const std::wstring& path, std::string& out) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  out.clear();
  char buffer[65536];
  DWORD got = 0;
  bool ok = true;
  while ((ok = ReadFile(file, buffer, sizeof buffer, &got, nullptr)) && got > 0)
    out.append(buffer, got);
  CloseHandle(file);
  return ok;
}

// append: the bytes go to the end in one write, so records of several runs never interleave.
inline bool writeWholeFile(const std::wstring& path, const std::string& bytes, bool append) {
  HANDLE file = CreateFileW(path.c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
            written == bytes.size();
  CloseHandle(file);
  return ok;
}

inline std::wstring directoryOfModule() {
  std::vector<wchar_t> buffer(32768);
  DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  std::wstring path(buffer.data(), length);
  return path.substr(0, path.find_last_of(L'\\') + 1);
}

}  // namespace kestrel::tools
