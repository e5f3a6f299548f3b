// The contract's world on Win32Windows: a fresh folder under the temporary directory, files and
// directories made with Win32 directly, and the stand-in runtime as the child, whose record says
// what it received.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

#include "contract/world.h"
#include "platform/win32/windows_win32.h"
#include "support/standin_record.h"
#include "support/wtf8.h"
#include "tools/tool_io.h"

namespace kestrel::contract {
namespace {

// Builds a real folder for each world and clears it away again. The constructor makes a folder
// with a name of its own and notes the current directory; the destructor goes back there, deletes
// the variables that were set and removes the tree. The child is steered and read through files
// beside its copy: planChild writes javaw.behaviour, and childReport takes the last run from
// javaw.record. Text is passed to Win32 by reinterpreting its units, as wchar_t has 16 bits on
// Windows.
const wchar_t* wide(const Text& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}
// Copies by size, so a U+0000 inside the text is kept, whereas a call given the pointer from wide
// stops at it.
std::wstring wideString(const Text& text) {
  return std::wstring(wide(text), text.size());
}

// Removes a tree through the \\?\ form, so that long paths and names ending in a space or a
// period go too. Nothing here is a link: Wine could not have made one.
void removeTree(const Text& path) {
  WIN32_FIND_DATAW data;
  // The joined text is a temporary that lives to the end of this statement, long enough for the
  // call; a pointer from wide must not be kept beyond its text.
  HANDLE find = FindFirstFileW(wide(path + u"\\*"), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const Text name(reinterpret_cast<const char16_t*>(data.cFileName));
      // In a do loop, continue goes on to the condition, so FindNextFileW still advances.
      if (name == u"." || name == u"..") continue;
      const Text entry = path + u"\\" + name;
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        removeTree(entry);
      } else {
        // DeleteFileW refuses a file that is read-only, so its attributes are reset first.
        SetFileAttributesW(wide(entry), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(wide(entry));
      }
    } while (FindNextFileW(find, &data));
    // The search holds the directory open, so it is closed before the directory is removed.
    FindClose(find);
  }
  RemoveDirectoryW(wide(path));
}

class Win32World final : public World {
 public:
  Win32World() {
    // The counter keeps the names of two worlds in one process apart even if their random numbers
    // agree.
    static unsigned counter = 0;
    Text temp;
    windows_.getTempPath(temp);
    uint64_t random = 0;
    windows_.strongRandom(random);
    const std::string name =
        "kestrel-contract-" + std::to_string(random % 1000000007) + "-" + std::to_string(++counter);
    folder_ = temp + Text(name.begin(), name.end());
    CreateDirectoryW(wide(folder_), nullptr);
    windows_.getCurrentDirectory(originalDirectory_);
  }
  ~Win32World() override {
    // This comes first, because Windows does not remove a directory that is a process's current
    // one.
    SetCurrentDirectoryW(wide(originalDirectory_));
    for (const Text& name : variables_) SetEnvironmentVariableW(wide(name), nullptr);
    removeTree(u"\\\\?\\" + folder_);
  }

  Windows& windows() override { return windows_; }
  bool wine() const override {
    // Wine's ntdll.dll exports this function and that of Windows does not.
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  }
  const Text& folder() const override { return folder_; }

  void addFile(const Text& path, const Bytes& content) override {
    makeParents(path);
    tools::writeWholeFile(wideString(path), content, false);
  }
  void addDirectory(const Text& path) override {
    makeParents(path);
    CreateDirectoryW(wide(path), nullptr);
  }
  void setCurrentDirectory(const Text& path) override { SetCurrentDirectoryW(wide(path)); }
  void setEnvironmentVariable(const Text& name, const Text& value) override {
    SetEnvironmentVariableW(wide(name), wide(value));
    variables_.push_back(name);
  }

  // A copy of the stand-in runtime, so that its record and behaviour belong to this folder.
  Text childProgram() override {
    const Text program = folder_ + u"\\javaw.exe";
    // Only the first call copies the program and plans 0 milliseconds. A later one must not undo a
    // longer run planned in between.
    if (GetFileAttributesW(wide(program)) == INVALID_FILE_ATTRIBUTES) {
      const std::wstring standin = tools::directoryOfModule() + L"javaw_standin.exe";
      CopyFileW(standin.c_str(), wide(program), TRUE);
      planChild(0);
    }
    return program;
  }
  void planChild(uint32_t milliseconds) override {
    tools::writeWholeFile(wideString(folder_ + u"\\javaw.behaviour"),
                          "sleep " + std::to_string(milliseconds) + " exit 0", false);
  }

  std::optional<ChildReport> childReport() override {
    std::string bytes;
    if (!tools::readWholeFile(wideString(folder_ + u"\\javaw.record"), bytes)) return std::nullopt;
    const std::vector<testing::StandinRun> runs = testing::parseStandinRuns(bytes);
    if (runs.empty()) return std::nullopt;
    // The record can hold several runs, and the last is the latest child's.
    const testing::StandinRun& run = runs.back();
    ChildReport report;
    report.commandLine = testing::fromWtf8(run.commandLine);
    for (const std::string& argument : run.arguments)
      report.arguments.push_back(testing::fromWtf8(argument));
    for (const std::string& entry : run.environment)
      report.environment.push_back(testing::fromWtf8(entry));
    report.currentDirectory = testing::fromWtf8(run.currentDirectory);
    report.stdinKind = run.stdinKind;
    return report;
  }

 private:
  void makeParents(const Text& path) {
    // The search starts behind the folder and its separator. For folder\a\b.txt it finds the
    // separator after a, creates folder\a and ends, leaving b.txt to the caller. A directory that
    // already exists makes the call fail, which is ignored.
    for (size_t cut = folder_.size() + 1; (cut = path.find(u'\\', cut)) != Text::npos; ++cut)
      CreateDirectoryW(wide(path.substr(0, cut)), nullptr);
  }

  Win32Windows windows_;
  Text folder_;
  Text originalDirectory_;
  std::vector<Text> variables_;
};

}  // namespace

std::unique_ptr<World> makeWorld() {
  return std::make_unique<Win32World>();
}

}  // namespace kestrel::contract
