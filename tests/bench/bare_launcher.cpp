// bare_launcher.exe RECORD: the floor of a launch. It starts the child that the launcher
// started, from the stand-in's record of that start (its command line, environment block and
// working directory, tool_io.h format), with nothing but CreateProcessW, waits for it at most
// 2 seconds as the launcher does, and exits: 0 when the child still runs, 9 when it has ended.
#include <windows.h>

#include <string>
#include <vector>

#include "tools/tool_io.h"

namespace {

using namespace kestrel::tools;

constexpr DWORD kWaitMillis = 2000;

struct Start {
  std::wstring commandLine;
  std::wstring block;
  std::wstring directory;
};

// The first start in the record.
bool readStart(const std::wstring& path, Start& start) {
  std::string text;
  if (!readWholeFile(path, text)) return false;
  bool inRun = false;
  for (const Field& field : parseFields(text)) {
    if (field.key == "run") {
      inRun = true;
    } else if (!inRun) {
      continue;
    } else if (field.key == "commandLine") {
      start.commandLine = fromWtf8(field.value);
    } else if (field.key == "environment") {
      start.block += fromWtf8(field.value);
      start.block += L'\0';
    } else if (field.key == "currentDirectory") {
      start.directory = fromWtf8(field.value);
    } else if (field.key == "end") {
      start.block += L'\0';
      return !start.commandLine.empty();
    }
  }
  return false;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  Start start;
  if (argc != 2 || !readStart(argv[1], start)) return 2;

  std::vector<wchar_t> commandLine(start.commandLine.begin(), start.commandLine.end());
  commandLine.push_back(L'\0');
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE,
                      CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, start.block.data(),
                      start.directory.c_str(), &startup, &process))
    return 3;
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, kWaitMillis);
  return WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT ? 0 : 9;
}
