// Recovery: restores what is missing from the launcher directory out of the recovery folder next
// to the executable. Nothing that exists is ever replaced, and nothing is deleted from either tree.
#include <optional>
#include <vector>

#include "launcher/Exec.h"
#include "platform/text.h"

namespace kestrel {

namespace {

// Larger files are copied past the system cache, which they would only flush.
constexpr uint64_t kUnbufferedCopyThreshold = 314'572'800;

bool isWalkedDirectory(const FileInformation& attributes) {
  return isDirectoryKind(attributes.attributes, attributes.reparseTag);
}

FileInformation entryAttributes(const FindData& entry) {
  FileInformation attributes;
  attributes.attributes = entry.attributes;
  attributes.reparseTag = entry.reparseTag;
  attributes.size = entry.size;
  return attributes;
}

// Depth first, each directory before its entries. The open listings live on the heap, one per
// level, so that no depth can exhaust the thread's stack. A directory's listing is opened before
// the directory is visited: one that cannot be listed is never visited.
void walkFileTree(Files& files, const Path& start, RecoveryVisitor& visitor) {
  FileInformation attributes;
  if (uint32_t error = files.attributes(start, false, attributes); error != error::kSuccess) {
    throw files.ioFailure(error, start.text());
  }
  if (!isWalkedDirectory(attributes)) {
    visitor.visitFile(start, attributes);
    return;
  }

  struct Level {
    Path directory;
    Files::DirectoryListing listing;
  };
  std::vector<Level> open;
  // However the walk ends, what is still open is closed, innermost first.
  struct CloseAll {
    std::vector<Level>& open;
    ~CloseAll() {
      while (!open.empty()) open.pop_back();
    }
  } closeAll{open};

  open.push_back(Level{start, files.list(start)});
  visitor.preVisitDirectory(start, attributes);
  while (!open.empty()) {
    std::optional<FindData> entry = open.back().listing.next();
    if (!entry) {
      open.back().listing.close();
      open.pop_back();
      continue;
    }
    Path path = open.back().directory.resolve(entry->name);
    FileInformation entryInfo = entryAttributes(*entry);
    if (isWalkedDirectory(entryInfo)) {
      Files::DirectoryListing listing = files.list(path);
      open.push_back(Level{std::move(path), std::move(listing)});
      visitor.preVisitDirectory(open.back().directory, entryInfo);
    } else {
      visitor.visitFile(path, entryInfo);
    }
  }
}

// Makes a directory and its missing parents, outermost first. Failures are not looked at: the
// first copy into a directory that could not be made reports the cause.
void createDirectories(Files& files, const Path& directory) {
  std::vector<Path> missing{directory};
  for (std::optional<Path> parent = directory.parent();
       parent && !parent->names().empty() && !files.exists(*parent); parent = parent->parent()) {
    missing.push_back(*parent);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    try {
      files.windows().createDirectory(files.systemPath(*it));
    } catch (const IoFailure&) {
      // A path too long to hand to the system is one more creation that failed.
    }
  }
}

// The target is the source itself, reached another way: same volume, same file index. Plain
// attribute reads carry no identity, so both are opened; this is only asked when something
// unexpected stands at the target.
bool isSameFile(Files& files, const Path& source, const Path& target) {
  FileInformation from;
  FileInformation to;
  Windows& windows = files.windows();
  return windows.getFileInformation(files.systemPath(source), false, from) == error::kSuccess &&
         windows.getFileInformation(files.systemPath(target), true, to) == error::kSuccess &&
         from.volumeSerial == to.volumeSerial && from.fileIndex == to.fileIndex;
}

// Copies source to the missing target: a link is copied as what it points to, and a link to a
// directory becomes one empty directory. The copy never replaces a target that appears
// meanwhile; such a target is an already-exists failure.
void copyMissing(Files& files, const Path& source, const Path& target) {
  FileInformation from;
  if (uint32_t error = files.attributes(source, true, from); error != error::kSuccess) {
    throw files.ioFailure(error, source.text());
  }
  FileInformation to;
  if (files.attributes(target, false, to) == error::kSuccess) {
    if (isSameFile(files, source, target)) return;
    throw files.ioFailure(error::kFileExists, target.text());
  }
  if ((from.attributes & attr::kDirectory) != 0) {
    if (uint32_t error = files.windows().createDirectory(files.systemPath(target));
        error != error::kSuccess) {
      throw files.ioFailure(error, target.text());
    }
    return;
  }
  uint32_t flags = copy::kFailIfExists;
  if (from.size > kUnbufferedCopyThreshold) flags |= copy::kNoBuffering;
  if (uint32_t error =
          files.windows().copyFile(files.systemPath(source), files.systemPath(target), flags);
      error != error::kSuccess) {
    throw files.ioFailure(error, source.text(), &target.text());
  }
}

}  // namespace

void Exec::recoverMissingFiles() {
  KESTREL_FRAME("Exec.recoverMissingFiles");
  try {
    recoverMissingFiles0();
  } catch (const IoFailure& failure) {
    // Best effort: what was restored stays, and the start goes on.
    platform_.windows.writeStderr(toUtf8(stackTrace(failure.record(), u"\r\n")));
  }
}

void Exec::recoverMissingFiles0() {
  KESTREL_FRAME("Exec.recoverMissingFiles0");
  Path recoveryDir = getExecDir().resolve(u"recovery");
  RecoveryVisitor visitor(*this, recoveryDir);
  walkFileTree(platform_.files, recoveryDir, visitor);
}

void RecoveryVisitor::preVisitDirectory(const Path& directory, const FileInformation&) {
  KESTREL_FRAME("RecoveryVisitor.preVisitDirectory");
  Path target = mirrored(directory);
  Files& files = exec_.platform().files;
  if (files.exists(target)) return;
  createDirectories(files, target);
}

void RecoveryVisitor::visitFile(const Path& file, const FileInformation&) {
  KESTREL_FRAME("RecoveryVisitor.visitFile");
  Path target = mirrored(file);
  Files& files = exec_.platform().files;
  if (files.exists(target)) return;
  try {
    copyMissing(files, file, target);
  } catch (const IoFailure& failure) {
    if (failure.ioKind() != IoKind::AlreadyExists) throw;
  }
}

// The launcher directory joined with the names that follow the recovery directory's, as listed.
// The walk makes every path it meets by joining listed names to the recovery directory, which
// has a name of its own and so never ends in a separator: those names are the text after it and
// one backslash.
Path RecoveryVisitor::mirrored(const Path& path) const {
  const Path& launcherDir = exec_.getLauncherDir();
  const std::u16string_view text = path.text();
  const size_t prefix = recoveryDir_.text().size();
  if (text.size() <= prefix) return launcherDir;
  return launcherDir.resolve(Path::parse(text.substr(prefix + 1)));
}

}  // namespace kestrel
