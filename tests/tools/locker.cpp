// locker.exe FILE READY RELEASE [TIMEOUT_MS]: holds FILE open with no sharing at all, so that
// every other open of it fails with a sharing violation (error 32), for as long as a test needs.
//
// Once FILE is open the empty file READY is created; the lock is held until the file RELEASE
// appears, or TIMEOUT_MS (default 60000) have passed, whichever comes first.
// Exit status: 0 when released, 1 on a timeout, 2 when FILE could not be opened, 3 when READY
// could not be written, 4 on bad arguments.
#include <windows.h>

#include <string>

#include "tool_io.h"

namespace {

using namespace kestrel::tools;

bool exists(const wchar_t* path) {
  return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) return 4;
  const DWORD timeoutMs = argc > 4 ? static_cast<DWORD>(std::stoul(argv[4])) : 60000;
  HANDLE file =
      CreateFileW(argv[1], GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 2;
  if (!writeWholeFile(argv[2], "", false)) {
    CloseHandle(file);
    return 3;
  }
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  int status = 1;
  while (GetTickCount64() < deadline) {
    if (exists(argv[3])) {
      status = 0;
      break;
    }
    Sleep(10);
  }
  CloseHandle(file);
  return status;
}
