// A stand-in for a Java runtime's javaw.exe: it writes down what it was started with, then
// behaves as told.
//
// The record goes to "javaw.record" beside the executable. Every start appends one block, in
// one write, so several launches are all seen, in the order they ran (tool_io.h format):
//   run
//   commandLine N:TEXT          GetCommandLineW, exactly
//   argument N:TEXT             one line per element of argv as the C runtime library split
//                               the command line, argv[0] first
//   environment N:ENTRY         one line per entry of the environment block, in block order
//   currentDirectory N:PATH     GetCurrentDirectoryW
//   stdinIsPipe yes|no          GetFileType(standard input) == FILE_TYPE_PIPE
//   stdin|stdout|stderr KIND    none, disk, char, pipe or unknown
//   end
//
// The behaviour comes from "javaw.behaviour" beside the executable: words, done in order:
//   exit N         end with exit code N (decimal or 0x hex, full 32 bits)
//   sleep MS       sleep that many milliseconds
//   stdout WORD    write WORD and CR LF to standard output; likewise stderr
// Running out of words ends with 0. Without the file: sleep 10 s, then exit 0.
#include <windows.h>

#include <string>
#include <vector>

#include "tool_io.h"

namespace {

using namespace kestrel::tools;

std::string handleKind(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return "none";
  switch (GetFileType(handle)) {
    case FILE_TYPE_DISK:
      return "disk";
    case FILE_TYPE_CHAR:
      return "char";
    case FILE_TYPE_PIPE:
      return "pipe";
    default:
      return "unknown";
  }
}

std::string record(int argc, wchar_t** argv) {
  std::string out = "run\n";
  appendField(out, "commandLine", toWtf8(GetCommandLineW()));
  for (int i = 0; i < argc; ++i) appendField(out, "argument", toWtf8(argv[i]));
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1)
      appendField(out, "environment", toWtf8(entry, wcslen(entry)));
    FreeEnvironmentStringsW(block);
  }
  std::wstring directory(GetCurrentDirectoryW(0, nullptr), L'\0');
  directory.resize(GetCurrentDirectoryW(static_cast<DWORD>(directory.size()), directory.data()));
  appendField(out, "currentDirectory", toWtf8(directory));
  appendWord(out, "stdinIsPipe", handleKind(STD_INPUT_HANDLE) == "pipe" ? "yes" : "no");
  appendWord(out, "stdin", handleKind(STD_INPUT_HANDLE));
  appendWord(out, "stdout", handleKind(STD_OUTPUT_HANDLE));
  appendWord(out, "stderr", handleKind(STD_ERROR_HANDLE));
  out += "end\n";
  return out;
}

void writeLine(DWORD which, const std::string& word) {
  HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  std::string line = word + "\r\n";
  DWORD written = 0;
  WriteFile(handle, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  size_t i = 0;
  while ((i = text.find_first_not_of(" \t\r\n", i)) != std::string::npos) {
    size_t end = text.find_first_of(" \t\r\n", i);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(i, end - i));
    i = end;
  }
  return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring directory = directoryOfModule();
  writeWholeFile(directory + L"javaw.record", record(argc, argv), true);

  std::string behaviour;
  if (!readWholeFile(directory + L"javaw.behaviour", behaviour)) behaviour = "sleep 10000 exit 0";
  std::vector<std::string> steps = words(behaviour);
  for (size_t i = 0; i + 1 < steps.size(); i += 2) {
    const std::string& word = steps[i];
    const std::string& argument = steps[i + 1];
    if (word == "exit") {
      ExitProcess(static_cast<UINT>(std::stoul(argument, nullptr, 0)));
    } else if (word == "sleep") {
      Sleep(static_cast<DWORD>(std::stoul(argument)));
    } else if (word == "stdout") {
      writeLine(STD_OUTPUT_HANDLE, argument);
    } else if (word == "stderr") {
      writeLine(STD_ERROR_HANDLE, argument);
    }
  }
  return 0;
}
