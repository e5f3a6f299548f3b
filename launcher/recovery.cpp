// Recovery: restores what is missing from the launcher directory out of the recovery folder next
// to the executable. Nothing that exists is ever replaced, and nothing is deleted from either tree
// but what a cut-short copy of the launcher left under its own temporary name.
#include <optional>

#include "launcher/Exec.h"
#include "platform/text.h"

namespace kestrel {

namespace {

// Larger files are copied past the system cache, which they would only flush.
constexpr uint64_t kUnbufferedCopyThreshold = 314'572'800;
// A copy goes to this name beside its target first and takes the target's name only when
// whole. The name is the launcher's own, so a regular file under it is a copy that was cut
// short; further numbers serve where a directory's own entry holds the name.
constexpr char16_t kTemporaryName[] = u"VelmoraKestrel.restoring";
constexpr int kTemporaryNames = 100;

// Recovery's walk of the recovery directory (Files::walk), which every event mirrors into the
// launcher directory.
class RecoveryWalk final : public TreeVisitor {
 public:
  RecoveryWalk(Files& files, RecoveryVisitor& visitor, const Path& start)
      : files_(files), visitor_(visitor), start_(start) {}

  // A directory's listing is opened before the directory is visited: one that cannot be listed
  // is never visited, and its failure ends the walk.
  std::optional<Files::DirectoryListing> enter(const Path& directory,
                                               const FileInformation& attributes) override {
    Files::DirectoryListing listing = files_.list(directory);
    visitor_.preVisitDirectory(directory, attributes);
    return listing;
  }
  void visitFile(const Path& path, const FileInformation& attributes) override {
    visitor_.visitFile(path, attributes);
  }
  // An entry beyond the path limit fails in the operations on it: that failure ends the walk
  // with its report, as any other would.
  bool passesOverEntriesBeyondPathLimit() const override { return false; }
  // A reparse point that leads to the mirror of a directory on the way down would copy the tree
  // into itself without end: the launcher directory is the recovery directory's mirror.
  std::optional<Path> counterpart(const Path& directory) override {
    return visitor_.mirrored(directory);
  }
  // So would the launcher directory itself, met as a plain directory of its own name (a root
  // inside the recovery folder); only entries of that name, in any case, are asked about.
  bool mayBeCounterpartOfStart(const FindData& entry) override {
    if (!launcherName_) launcherName_ = visitor_.mirrored(start_).fileName();
    return equalsIgnoringAsciiCase(entry.name, *launcherName_);
  }

 private:
  Files& files_;
  RecoveryVisitor& visitor_;
  const Path& start_;
  std::optional<Text> launcherName_;
};

// The recovery directory itself is read links not followed: a symbolic link there, even to a
// directory, is a file to copy, a junction a directory to walk.
void walkFileTree(Files& files, const Path& start, RecoveryVisitor& visitor) {
  FileInformation attributes;
  if (uint32_t error = files.attributes(start, Links::DontFollow, attributes);
      error != error::kSuccess) {
    throw files.ioFailure(error, start.text());
  }
  if (!isDirectoryKind(attributes.attributes, attributes.reparseTag)) {
    visitor.visitFile(start, attributes);
    return;
  }
  RecoveryWalk walk(files, visitor, start);
  files.walk(start, attributes, walk);
}

// The target is the source itself, reached another way: the link at the target, or the file
// there, is what the source leads to. Plain attribute reads carry no identity, so both are
// opened; this is only asked when something unexpected stands at the target.
bool isSameFile(Files& files, const Path& source, const Path& target) {
  const std::optional<FileIdentity> from = files.identity(source, Links::Follow);
  return from && from == files.identity(target, Links::DontFollow);
}

Text temporaryName(int number) {
  return number == 1 ? Text(kTemporaryName) : kTemporaryName + (u"." + decimal(number));
}

// The directory that holds a path, as the system takes it: the empty path (the base directory)
// for a relative name alone.
Path directoryOf(const Path& path) {
  return path.parent().value_or(Path());
}

// The source directory holds an entry of that name (one attribute read, links not followed):
// it is a file of the recovery tree, which the name must never be taken for. A read that fails
// otherwise than with "not found" counts as an entry; a path too long to reach holds none.
bool holdsEntry(Files& files, const Path& path) {
  try {
    BasicAttributes basic;
    const uint32_t error = files.ownAttributes(path, basic);
    return error != error::kFileNotFound && error != error::kPathNotFound;
  } catch (const IoFailure&) {
    return false;
  }
}

enum class Slot { Free, Unread, Taken };

// What stands under the temporary name at the target. A regular file there is what an earlier
// copy left: it is removed, and the name is free. A directory or a reparse point is left alone
// and the name counts as taken: removing a link may remove what it points to (Wine does).
Slot clearTemporary(Files& files, const Path& temporary) {
  BasicAttributes basic;
  const uint32_t error = files.ownAttributes(temporary, basic);
  if (error == error::kFileNotFound || error == error::kPathNotFound) return Slot::Free;
  // Neither ours nor known to be someone else's: the copy, which never replaces, tells.
  if (error != error::kSuccess) return Slot::Unread;
  if (!isRegularFileKind(basic.attributes, 0)) return Slot::Taken;
  return files.deleteFile(temporary) == error::kSuccess ? Slot::Free : Slot::Taken;
}

// Copies a file to a free temporary name beside the target and moves it to the target's name,
// which is never replaced: a failure or an end of the process in the middle leaves no partial
// file under the target's name. What a failed copy wrote is removed at once, what an ended
// process left by the next copy into that directory.
void copyThroughTemporary(Files& files, const Path& source, const Path& target, uint32_t flags) {
  const Path sourceDir = directoryOf(source);
  const Path targetDir = directoryOf(target);
  for (int number = 1; number <= kTemporaryNames; ++number) {
    const Text name = temporaryName(number);
    if (holdsEntry(files, sourceDir.child(name))) continue;
    const Path temporary = targetDir.child(name);
    const Slot slot = clearTemporary(files, temporary);
    if (slot == Slot::Taken) continue;
    const uint32_t copied = files.copyFile(source, temporary, flags);
    // Taken since it was found free: nothing of ours is there.
    if (copied == error::kFileExists || copied == error::kAlreadyExists) continue;
    if (copied != error::kSuccess) {
      if (slot == Slot::Free) files.deleteFile(temporary);
      throw files.ioFailure(copied, source.text(), &target.text());
    }
    const uint32_t moved = files.moveFile(temporary, target);
    if (moved != error::kSuccess) {
      // A target that appeared meanwhile gives an already-exists failure, which is ignored.
      files.deleteFile(temporary);
      throw files.ioFailure(moved, source.text(), &target.text());
    }
    return;
  }
  throw IoFailure(IoKind::Plain, source.text() + u" -> " + target.text() +
                                     u": no free name for a temporary copy beside the target");
}

// Copies source to the missing target: a link is copied as what it points to, and a link to a
// directory becomes one empty directory. The copy never replaces a target that appears
// meanwhile; such a target is an already-exists failure.
void copyMissing(Files& files, const Path& source, const Path& target) {
  FileInformation from;
  if (uint32_t error = files.attributes(source, Links::Follow, from); error != error::kSuccess) {
    throw files.ioFailure(error, source.text());
  }
  FileInformation to;
  if (files.attributes(target, Links::DontFollow, to) == error::kSuccess) {
    if (isSameFile(files, source, target)) return;
    throw files.ioFailure(error::kFileExists, target.text());
  }
  if ((from.attributes & attr::kDirectory) != 0) {
    if (uint32_t error = files.createDirectory(target); error != error::kSuccess) {
      throw files.ioFailure(error, target.text());
    }
    return;
  }
  uint32_t flags = copy::kFailIfExists;
  if (from.size > kUnbufferedCopyThreshold) flags |= copy::kNoBuffering;
  copyThroughTemporary(files, source, target, flags);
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
  // Whatever stands at the mirrored path is left alone. A folder that cannot be made is not
  // reported: the first copy into it reports the cause.
  exec_.platform().files.createDirectories(mirrored(directory), Files::OnFolderFailure::Ignore);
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
// one backslash, appended as they are (never parsed, so no listed name is refused).
Path RecoveryVisitor::mirrored(const Path& path) const {
  const Path& launcherDir = exec_.getLauncherDir();
  const std::u16string_view text = path.text();
  const size_t prefix = recoveryDir_.text().size();
  if (text.size() <= prefix) return launcherDir;
  return launcherDir.child(text.substr(prefix + 1));
}

}  // namespace kestrel
