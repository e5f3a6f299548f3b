// A launcher installation on FakeWindows and the outcome of a run of the start sequence.
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "fake/fake_windows.h"
#include "launcher/Exec.h"
#include "platform/text.h"
#include "support/fresh_platform.h"

namespace kestrel::testing {

inline constexpr char16_t kExecDir[] = u"C:\\App";
inline constexpr char16_t kIni[] = u"C:\\App\\VelmoraKestrel.ini";
inline constexpr char16_t kLocalAppData[] = u"C:\\Users\\T\\AppData\\Local";
inline constexpr char16_t kLogDir[] = u"C:\\Users\\T\\AppData\\Local\\VELMORA\\Kestrel\\log";
inline constexpr char16_t kTempDir[] = u"C:\\Users\\T\\Temp";

struct RunResult {
  std::optional<uint32_t> status;
  std::string stdoutBytes;
  std::string stderrBytes;
};

// Frame texts name source lines; tests compare them with the line numbers masked.
inline std::string maskLines(const std::string& text) {
  return std::regex_replace(text, std::regex(R"(\.cpp:\d+\))"), ".cpp:N)");
}

// One installation and its platform; a test may make several.
struct Launcher : FreshPlatform<> {
  Launcher() {
    windows.setModuleFileName(u"C:\\App\\VelmoraKestrel.exe");
    windows.setCurrentDirectory(u"C:\\Work");
    windows.addDirectory(u"C:\\Work");
    windows.addDirectory(kLocalAppData);
    windows.addDirectory(kTempDir);
    windows.setTempPath(u"C:\\Users\\T\\Temp\\");
    windows.setEnvironment({u"LOCALAPPDATA=C:\\Users\\T\\AppData\\Local",
                            u"ProgramFiles(x86)=C:\\Program Files (x86)",
                            u"Path=C:\\Windows\\system32"});
  }

  void writeIni(const std::string& bytes) { windows.addFile(kIni, bytes); }

  // Runs the start sequence to its end.
  RunResult runMain(std::vector<Text> args = {}) {
    RunResult result;
    try {
      Exec::main(platform, std::move(args));
    } catch (const ProcessExit& end) {
      result.status = end.status;
    }
    result.stdoutBytes = windows.stdoutBytes();
    result.stderrBytes = windows.stderrBytes();
    return result;
  }

  std::string logFile(uint64_t number, const Text& dir = kLogDir) {
    return windows.fileContent(dir + (u"\\Exec" + decimal(number) + u".log"));
  }
};

class LauncherFixture : public ::testing::Test, public Launcher {};

}  // namespace kestrel::testing
