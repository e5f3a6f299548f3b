// resource_probe.exe EXE OUT: reads an executable's resources the way Windows does and writes
// what it found to OUT (tool_io.h format):
//   fileVersion A.B.C.D, productVersion A.B.C.D   from VS_FIXEDFILEINFO
//   translation LLLLCCCC                          the first language and code page
//   string.NAME N:TEXT                            the version strings of that translation
//   RT_ICON N, RT_GROUP_ICON N, RT_MANIFEST N     how many resources of each type
//   iconLoads yes|no                              LoadImageW of the first icon group at 32x32
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tool_io.h"

namespace {

using namespace kestrel::tools;

std::string versionText(DWORD high, DWORD low) {
  return std::to_string(HIWORD(high)) + "." + std::to_string(LOWORD(high)) + "." +
         std::to_string(HIWORD(low)) + "." + std::to_string(LOWORD(low));
}

// An empty firstName means that firstId identifies the first resource, provided count is not 0.
struct Names {
  int count = 0;
  std::wstring firstName;
  WORD firstId = 0;
};

BOOL CALLBACK countName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR context) {
  auto* names = reinterpret_cast<Names*>(context);
  // The post-increment lets the first resource alone set the identifier; later ones are just
  // counted.
  if (names->count++ == 0) {
    // A resource name is either a pointer to text or a small integer in the pointer's place.
    // Reading the integer form as text would access an invalid address.
    if (IS_INTRESOURCE(name))
      names->firstId = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name));
    else
      names->firstName = name;
  }
  // TRUE keeps the enumeration going; FALSE would stop it with count at 1.
  return TRUE;
}

Names namesOf(HMODULE module, LPCWSTR type) {
  Names names;
  // The callback runs before this call returns, so it may write to a local. A type that is absent
  // makes the call fail and leaves count at 0, which is the wanted answer.
  EnumResourceNamesW(module, type, countName, reinterpret_cast<LONG_PTR>(&names));
  return names;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Exit status: 2 for a wrong number of arguments, 1 when OUT cannot be written, 0 otherwise.
  // What EXE lacks shows as missing lines in OUT.
  if (argc != 3) return 2;
  std::string out;

  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(argv[1], &ignored);
  std::vector<char> info(size);
  if (size > 0 && GetFileVersionInfoW(argv[1], 0, size, info.data())) {
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && fixed) {
      appendWord(out, "fileVersion", versionText(fixed->dwFileVersionMS, fixed->dwFileVersionLS));
      appendWord(out, "productVersion",
                 versionText(fixed->dwProductVersionMS, fixed->dwProductVersionLS));
    }
    WORD* translation = nullptr;
    // An entry is two WORDs, language then code page, hence at least 4 bytes.
    if (VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation",
                       reinterpret_cast<void**>(&translation), &length) &&
        length >= 4) {
      wchar_t block[16];
      // The same eight hex digits name the string table in the queries below: 0x0409 and 0x04B0
      // give "040904b0".
      swprintf(block, 16, L"%04x%04x", translation[0], translation[1]);
      appendWord(out, "translation", toWtf8(block));
      for (const wchar_t* name :
           {L"CompanyName", L"FileDescription", L"FileVersion", L"InternalName",
            L"OriginalFilename", L"ProductName", L"ProductVersion"}) {
        std::wstring query = std::wstring(L"\\StringFileInfo\\") + block + L"\\" + name;
        wchar_t* value = nullptr;
        UINT units = 0;
        if (VerQueryValueW(info.data(), query.c_str(), reinterpret_cast<void**>(&value), &units) &&
            value != nullptr)
          appendField(out, "string." + toWtf8(name), toWtf8(value, wcslen(value)));
      }
    }
  }

  // Mapping the file as data makes its resources readable without running its code.
  HMODULE module =
      LoadLibraryExW(argv[1], nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (module != nullptr) {
    appendWord(out, "RT_ICON", std::to_string(namesOf(module, RT_ICON).count));
    Names groups = namesOf(module, RT_GROUP_ICON);
    appendWord(out, "RT_GROUP_ICON", std::to_string(groups.count));
    appendWord(out, "RT_MANIFEST", std::to_string(namesOf(module, RT_MANIFEST).count));
    HANDLE icon = nullptr;
    if (groups.count > 0)
      icon = LoadImageW(
          module,
          groups.firstName.empty() ? MAKEINTRESOURCEW(groups.firstId) : groups.firstName.c_str(),
          IMAGE_ICON, 32, 32, 0);
    appendWord(out, "iconLoads", icon != nullptr ? "yes" : "no");
    // The icon was loaded without LR_SHARED, so it belongs to this process and must be destroyed
    // here.
    if (icon != nullptr) DestroyIcon(static_cast<HICON>(icon));
    FreeLibrary(module);
  }
  return writeWholeFile(argv[2], out, false) ? 0 : 1;
}
