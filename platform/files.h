// Disk operations built on the interface to Windows: making paths absolute against the base
// directory, the long-path form handed to the system, the existence and link tests, reading a
// link's target, listings, whole-file and text-file reading, and input/output failures built
// from system errors.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/failure.h"
#include "platform/path.h"
#include "platform/properties.h"
#include "platform/windows.h"

namespace kestrel {

// The kinds of an entry by the attributes the file system keeps for it (from a listing or an
// attribute read): a symbolic link carries the symbolic-link reparse tag; a junction, or any
// other reparse point with the directory attribute, is the directory it carries.
inline bool isSymbolicLinkKind(uint32_t attributes, uint32_t reparseTag) {
  return (attributes & attr::kReparsePoint) != 0 && reparseTag == attr::kTagSymlink;
}
inline bool isDirectoryKind(uint32_t attributes, uint32_t reparseTag) {
  return (attributes & attr::kDirectory) != 0 && !isSymbolicLinkKind(attributes, reparseTag);
}
inline bool isRegularFileKind(uint32_t attributes, uint32_t /*reparseTag*/) {
  constexpr uint32_t kNotRegular = attr::kDirectory | attr::kDevice | attr::kReparsePoint;
  return (attributes & kNotRegular) == 0;
}

// What tells two directories apart whatever way they are reached: volume and file index.
struct FileIdentity {
  uint32_t volumeSerial = 0;
  uint64_t fileIndex = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The system's text for an error (FormatMessageW into maxUnits), trimmed of a final LF, CR and
// full stop when longer than three units; no value when the system has none.
std::optional<Text> systemText(Windows& windows, uint32_t systemError, uint32_t maxUnits);

class Files {
 public:
  Files(Windows& windows, ProcessProperties& properties);

  Windows& windows() { return windows_; }

  // The absolute form of a path against the base directory for relative paths (read once and
  // kept). A drive-relative path on a drive without a working directory is a FatalFailure.
  Path makeAbsolute(const Path& path);
  // The text handed to the system: absolute, long-path prefixed from 248 units on; an
  // IoFailure (plain) "Cannot access file with path exceeding 32000 characters" beyond.
  Text systemPath(const Path& path);

  // Existence test, links followed. Whatever keeps the attributes from being read (system
  // errors, the path-length refusal) answers false; only a base directory that cannot be had
  // and the fatal drive failure of makeAbsolute pass, as they are the run's, not the path's.
  bool exists(const Path& path);
  // Link test: the path's own attributes carry the symbolic-link tag; fails like exists.
  bool isSymbolicLink(const Path& path);
  // A symbolic link's stored target; IoFailure when it cannot be read, FatalFailure for a
  // stored UNC target without server or share.
  Path readSymbolicLink(const Path& path);

  // The system error of reading a path's attributes (0 on success) and the attributes. With
  // links followed, a reparse point is opened through to its final target; without, the
  // reparse tag of a reparse point is filled in. A path that is no reparse point costs one
  // GetFileAttributesExW and gets only attributes and size: volumeSerial, fileIndex and
  // reparseTag stay 0. Raises the IoFailures of systemPath and the failures of makeAbsolute.
  uint32_t attributes(const Path& path, Links links, FileInformation& out);
  // The identity of what a path leads to, links followed (one open of the path); none when it
  // cannot be read, is refused by its length, or the file system gives no file index.
  std::optional<FileIdentity> identity(const Path& path);

  // An open directory listing that closes itself on every way out. Entries "." and ".." are
  // skipped.
  class DirectoryListing {
   public:
    DirectoryListing() = default;
    DirectoryListing(DirectoryListing&& other) noexcept;
    // Closes the listing this one held (quietly) before taking over the other.
    DirectoryListing& operator=(DirectoryListing&& other) noexcept;
    ~DirectoryListing();
    // The next entry, or no value at the end. Raises the IoFailure of FindNextFileW.
    std::optional<FindData> next();
    // Closes the listing; raises the IoFailure of FindClose. Idempotent.
    void close();

   private:
    friend class Files;
    void closeQuietly() noexcept;
    Files* files_ = nullptr;
    Path directory_;
    std::unique_ptr<Listing> listing_;
    std::optional<FindData> pending_;
    bool ended_ = false;
  };
  // Opens the listing of a directory ("\*" appended, "*" after a backslash or colon). Raises
  // the IoFailure naming the directory when it cannot be opened.
  DirectoryListing list(const Path& directory);

  // Reads all bytes of a file; IoFailure naming the path.
  Bytes readAll(const Path& path);
  // Reads a text file: the whole file as strict UTF-8, split into lines. Raises the
  // IoFailure or DecodingFailure itself.
  std::vector<Text> readLines(const Path& path);

  // An IoFailure for a system error: no such file (2, 3), access denied (5), already exists
  // (80, 183), else a general file-system failure with ": " and the system's text. The
  // message is the path, or "source -> target".
  IoFailure ioFailure(uint32_t systemError, const Text& path, const Text* target = nullptr);
  // The system's text for an error, trimmed of a final LF, CR and full stop when longer than
  // three units; no value when the system has none.
  std::optional<Text> systemText(uint32_t systemError, uint32_t maxUnits) {
    return kestrel::systemText(windows_, systemError, maxUnits);
  }

 private:
  // The base directory for relative paths: the base-directory setting, read once and kept.
  const Path& base();
  // The working directory of another drive; a FatalFailure when it has none.
  Path driveDirectory(char16_t letter);

  Windows& windows_;
  ProcessProperties& properties_;
  std::optional<Path> base_;
};

}  // namespace kestrel
