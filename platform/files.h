// The one way to the disk, built on the interface to Windows: making paths absolute against the
// base directory, the long-path form handed to the system, the existence and link tests, file
// identities, reading a link's target, listings, whole-file and text-file reading, creating
// directories and files, copies and moves, and input/output failures built from system errors.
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

class TreeVisitor;

// The system's text for an error (FormatMessageW into maxUnits), trimmed of a final LF, CR and
// full stop when longer than three units; no value when the system has none.
std::optional<Text> systemText(Windows& windows, uint32_t systemError, uint32_t maxUnits);

class Files {
 public:
  Files(Windows& windows, ProcessProperties& properties);

  // The absolute form of a path against the base directory for relative paths (read once and
  // kept). A drive-relative path on a drive without a working directory is a FatalFailure.
  Path makeAbsolute(const Path& path);
  // The text handed to the system: absolute, long-path prefixed from 248 units on; an
  // IoFailure (plain) "Cannot access file with path exceeding 32000 characters" beyond.
  Text systemPath(const Path& path);
  // Whether the system takes the path: its absolute form holds at most 32,000 units. Raises the
  // failures of makeAbsolute.
  bool withinPathLimit(const Path& path);

  // Existence test, links followed. Whatever keeps the attributes from being read (system
  // errors, the path-length refusal) answers false; only a base directory that cannot be had
  // and the fatal drive failure of makeAbsolute pass, as they are the run's, not the path's.
  bool exists(const Path& path) {
    FileInformation information;
    return exists(path, information);
  }
  // The existence test, with the attributes (links followed) read when the path exists.
  bool exists(const Path& path, FileInformation& attributes);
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
  // The path's own attributes and size in one GetFileAttributesExW: a link is not followed and
  // its reparse tag not read. Raises the failures of systemPath.
  uint32_t ownAttributes(const Path& path, BasicAttributes& out);
  // The identity of what a path leads to, or of the link itself (one open of the path); none
  // when it cannot be read, is refused by its length, or the file system gives no file index,
  // as then nothing tells two files apart.
  std::optional<FileIdentity> identity(const Path& path, Links links);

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

  // A depth-first walk of the tree below start (a directory of the given attributes), each
  // directory before its entries, in listing order. The open listings live on the heap, one per
  // level, so that no depth exhausts the thread's stack; however the walk ends, what is still
  // open is closed, innermost first, and only the failure that ended the walk goes on. An
  // entry's path is its directory's joined with the name as listed, never parsed again, so a
  // name that the path rules would refuse is walked as it is. Its kind comes from the listing,
  // links not followed: a directory or junction is entered, anything else visited as a file.
  //
  // A reparse point that leads to a directory on the current way down is passed over (neither
  // entered nor visited), so no cycle of junctions makes a walk run for ever; so is one that
  // leads to a counterpart that the visitor names. Only such entries read identities, and each
  // directory on the way down has its own read at most once; a plain tree costs no extra call.
  // Every reparse point with the directory attribute is checked, not only junctions: Wine
  // lists a Unix link to a directory that way, without a reparse tag.
  void walk(const Path& start, const FileInformation& attributes, TreeVisitor& visitor);

  // CreateDirectoryW without security attributes: the system error, 0 when made. Raises the
  // failures of systemPath.
  uint32_t createDirectory(const Path& directory);
  // What createDirectories does with a folder that it cannot make.
  enum class OnFolderFailure {
    // The first folder that cannot be made, or that stands there as no directory, raises its
    // IoFailure; one that someone else made meanwhile is accepted.
    Raise,
    // Every missing folder is tried, and no answer is looked at.
    Ignore,
  };
  // Makes a directory and every missing folder above it, outermost first. The way up tests each
  // folder for existence, links followed, from the directory itself to the first that exists (a
  // root is never tested or made); the way down makes each folder below that one. Only one
  // folder's path is held at a time, so a deep directory costs no more memory than a shallow one.
  void createDirectories(const Path& directory, OnFolderFailure onFailure);
  // CreateFileW(CREATE_NEW): a new, empty file left open for writing; none when the name is
  // taken. Raises the IoFailure of any other refusal.
  std::unique_ptr<WritableFile> createNewFile(const Path& file);
  // CopyFileExW with flags (copy::...): the system error, 0 when copied.
  uint32_t copyFile(const Path& from, const Path& to, uint32_t flags);
  // MoveFileExW without flags, which never replaces: the system error, 0 when moved.
  uint32_t moveFile(const Path& from, const Path& to);
  // DeleteFileW: the system error, 0 when deleted.
  uint32_t deleteFile(const Path& file);

  // Reads all bytes of a file; IoFailure naming the path.
  Bytes readAll(const Path& path);
  // Reads a text file: the whole file as strict UTF-8, split into lines. Raises the
  // IoFailure or DecodingFailure itself.
  std::vector<Text> readLines(const Path& path);

  // An IoFailure for a system error: no such file (2, 3), access denied (5), already exists
  // (80, 183), else a general file-system failure with ": " and the system's text. The
  // message is the path, or "source -> target".
  IoFailure ioFailure(uint32_t systemError, const Text& path, const Text* target = nullptr);

 private:
  // The base directory for relative paths: the base-directory setting, read once and kept.
  const Path& base();
  // The working directory of another drive; a FatalFailure when it has none.
  Path driveDirectory(char16_t letter);

  Windows& windows_;
  ProcessProperties& properties_;
  std::optional<Path> base_;
};

// What Files::walk asks of the one who walks: its events, and the parts in which the walks of
// the launcher differ, each chosen where that walk is made.
class TreeVisitor {
 public:
  virtual ~TreeVisitor() = default;
  // Visits a directory and opens its listing (Files::list), in the order that this walk needs;
  // none leaves the directory's entries alone.
  virtual std::optional<Files::DirectoryListing> enter(const Path& directory,
                                                       const FileInformation& attributes) = 0;
  // Visits an entry that is no directory.
  virtual void visitFile(const Path& path, const FileInformation& attributes) = 0;
  // Whether a directory entry whose absolute path the system would refuse is passed over
  // quietly, or entered, so that the operations on it raise the refusal.
  virtual bool passesOverEntriesBeyondPathLimit() const = 0;
  // Another place that a directory on the way down stands for, if any: a reparse point that
  // leads there is passed over as one that leads back to the directory itself.
  virtual std::optional<Path> counterpart(const Path& /*directory*/) { return std::nullopt; }
  // Whether a plain directory entry may be the start's counterpart, and so has its identity
  // read and is passed over when it is.
  virtual bool mayBeCounterpartOfStart(const FindData& /*entry*/) { return false; }
};

}  // namespace kestrel
