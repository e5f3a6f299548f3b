// The executable's entry point: the platform's intake of the command line, then the launcher's
// start sequence. Neither returns; every end of the process goes through ExitProcess.
#include <windows.h>

#include "launcher/Exec.h"
#include "platform/arguments.h"
#include "platform/win32/windows_win32.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  static kestrel::Win32Windows windows;
  static kestrel::ProcessProperties properties;
  std::vector<kestrel::Text> args = kestrel::takeInArguments(windows, properties);
  static kestrel::Platform platform(windows, properties);
  kestrel::Exec::main(platform, std::move(args));
}
