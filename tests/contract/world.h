// The contract of the interface to Windows, written once and run on both implementations:
// natively on FakeWindows, and under Wine (or on Windows) on Win32Windows. A World gives each
// case a fresh folder and the means that stand beside the interface: laying out files and
// directories (the fake's builders; real files made with Win32 directly), the process's current
// directory and environment, and a child program that writes down what it received. The cases
// themselves use only the Windows interface.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows.h"

namespace kestrel::contract {

// What a started child received, as it saw it.
struct ChildReport {
  Text commandLine;             // GetCommandLineW
  std::vector<Text> arguments;  // argv as its C runtime library split the command line
  std::vector<Text> environment;
  Text currentDirectory;
  std::string stdinKind;  // none, pipe, disk, char, unknown
};

class World {
 public:
  virtual ~World() = default;

  virtual Windows& windows() = 0;
  // True when the system under test is Wine. The fake models Windows, and where Wine behaves
  // otherwise a case states both expectations.
  virtual bool wine() const = 0;
  // A fresh, empty folder: absolute, without a final separator, removed with the world.
  virtual const Text& folder() const = 0;

  // Absolute paths under folder(); missing parent directories are made too.
  virtual void addFile(const Text& path, const Bytes& content = {}) = 0;
  virtual void addDirectory(const Text& path) = 0;
  virtual void setCurrentDirectory(const Text& path) = 0;
  // Before the first getEnvironmentStrings of windows().
  virtual void setEnvironmentVariable(const Text& name, const Text& value) = 0;

  // The child program, laid out under folder() at the first call.
  virtual Text childProgram() = 0;
  // The children started from now on run for milliseconds, then end.
  virtual void planChild(uint32_t milliseconds) = 0;
  // What the latest child that started received; ask once it has ended.
  virtual std::optional<ChildReport> childReport() = 0;
};

// Each implementation's side defines it.
std::unique_ptr<World> makeWorld();

}  // namespace kestrel::contract
