// What the Windows test tools share: their file format (support/record_format.h) in wide text,
// and whole-file reads and writes.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/record_format.h"
#include "support/wtf8.h"

namespace kestrel::tools {

using testing::appendField;
using testing::appendWord;
using testing::Field;
using testing::parseFields;

// Windows' wide text is UTF-16 in wchar_t units.
inline std::string toWtf8(const wchar_t* text, size_t length) {
  return testing::toWtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), length));
}

inline std::string toWtf8(const std::wstring& text) {
  return toWtf8(text.data(), text.size());
}

inline std::wstring fromWtf8(const std::string& bytes) {
  const std::u16string units = testing::fromWtf8(bytes);
  return std::wstring(reinterpret_cast<const wchar_t*>(units.data()), units.size());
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
