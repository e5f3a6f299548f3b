// The real interface to Windows: each operation is a few lines around one Win32 call. The
// header stays free of <windows.h> so that only the implementation and the entry point see it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/windows.h"

namespace kestrel {

class Win32Windows final : public Windows {
 public:
  // Captures the standard handles and the performance-counter frequency.
  Win32Windows();
  ~Win32Windows() override;
  Win32Windows(const Win32Windows&) = delete;
  Win32Windows& operator=(const Win32Windows&) = delete;

  uint32_t getModuleFileName(uint32_t bufferUnits, Text& buffer) override;
  uint32_t getCurrentDirectory(Text& out) override;
  uint32_t getFullPathName(const Text& path, Text& out) override;
  uint32_t getDriveType(const Text& root) override;
  uint32_t getTempPath(Text& out) override;

  uint32_t getFileAttributes(const Text& path, BasicAttributes& out) override;
  uint32_t getFileInformation(const Text& path, Links links, FileInformation& out) override;
  uint32_t readReparseData(const Text& path, ReparseData& out) override;

  uint32_t findFirst(const Text& pattern, FindData& first,
                     std::unique_ptr<Listing>& listing) override;
  uint32_t readFile(const Text& path, Bytes& out) override;
  uint32_t createNewFile(const Text& path, std::unique_ptr<WritableFile>& file) override;
  uint32_t createDirectory(const Text& path) override;
  uint32_t copyFile(const Text& from, const Text& to, uint32_t flags) override;
  uint32_t moveFile(const Text& from, const Text& to) override;
  uint32_t deleteFile(const Text& path) override;

  bool getEnvironmentStrings(std::u16string_view& block) override;
  bool formatMessage(uint32_t code, uint32_t maxUnits, Text& out) override;
  Text getCommandLine() override;
  uint32_t findFirstEx(const Text& pattern, FindData& first,
                       std::unique_ptr<Listing>& listing) override;

  Handle getStdHandle(StdStream which) override;
  uint32_t getHandleInheritable(Handle handle, bool& inheritable) override;
  uint32_t setHandleInheritable(Handle handle, bool inheritable) override;
  bool hasConsoleWindow() override;
  uint32_t createPipe(uint32_t size, Handle& read, Handle& write) override;
  uint32_t createProcess(ProcessStart& start, Handle& process) override;
  void closeHandle(Handle handle) override;
  uint32_t waitForProcessOrInterrupt(Handle process, uint32_t milliseconds,
                                     uint32_t& lastError) override;
  uint32_t waitForSingle(Handle handle, uint32_t milliseconds) override;
  void installInterruptHandler() override;

  bool writeStdout(const Bytes& bytes) override;
  bool writeStderr(const Bytes& bytes) override;
  bool strongRandom(uint64_t& value) override;
  uint64_t monotonicNanos() override;
  [[noreturn]] void exitProcess(uint32_t status) override;

 private:
  Handle stdInput_ = kNullHandle;
  Handle stdOutput_ = kNullHandle;
  Handle stdError_ = kNullHandle;
  Handle interruptEvent_ = kNullHandle;
  uint64_t counterFrequency_ = 1;
  // The environment block as Windows first gave it, freed with this object.
  wchar_t* environment_ = nullptr;
  size_t environmentUnits_ = 0;
};

// Reads what FSCTL_GET_REPARSE_POINT gave (size bytes at data) for a symbolic link or a
// mount point; 0 on success, kInvalidReparseData for any other tag or a malformed buffer.
uint32_t parseReparseBuffer(const unsigned char* data, size_t size, ReparseData& out);

}  // namespace kestrel
