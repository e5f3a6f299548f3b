// Windows operations on files and directories, listings apart.
#include <utility>

#include "fake/fake_windows_internal.h"

namespace kestrel {

using namespace fake;

// Writes go to the node that the creation made, whatever its name has become since.
class FakeWindows::FakeFile : public WritableFile {
 public:
  // Each open file counts twice: in the owner's total and on its node. moveFile and deleteFile
  // refuse a node whose own count is not zero.
  FakeFile(FakeWindows& owner, Text path, Node* node)
      : owner_(owner), path_(std::move(path)), node_(node) {
    ++owner_.openFiles_;
    ++node_->openForWriting;
  }
  // A file dropped without close() still gives back its counts, but nothing is logged and no
  // injected close error is used up.
  ~FakeFile() override {
    if (!closed_) release();
  }

  // Appends to the node's content, so successive writes add up. A closed file is refused before
  // injected() is asked, so such a call is logged but does not use up a planned failure. An
  // injected error leaves the content as it was.
  uint32_t write(const Bytes& bytes) override {
    owner_.log(Op::WriteFile, path_);
    if (closed_) return error::kInvalidHandle;
    if (auto injected = owner_.injected(Op::WriteFile, path_)) return *injected;
    node_->content += bytes;
    return 0;
  }

  uint32_t close() override {
    owner_.log(Op::CloseFile, path_);
    if (closed_) return error::kInvalidHandle;
    // Released before the injected error is looked up: a close that reports failure has still
    // closed the file. A second close() then gives kInvalidHandle, and the destructor does nothing
    // more.
    release();
    if (auto injected = owner_.injected(Op::CloseFile, path_)) return *injected;
    return 0;
  }

 private:
  // Must run once per file, which closed_ ensures: both counts are unsigned and would wrap below
  // zero.
  void release() {
    closed_ = true;
    --owner_.openFiles_;
    --node_->openForWriting;
  }

  FakeWindows& owner_;
  Text path_;
  // Not owned. A node that deleteFile takes out of the tree goes to detached_, which keeps this
  // pointer valid.
  Node* node_;
  bool closed_ = false;
};

// Like the other path operations here, it logs first, then asks for an injected error, and only
// then reads the path. A failed call is therefore in the log too, and out is written only on
// success. The final link is not followed, so a link gives its own attributes and size 0.
uint32_t FakeWindows::getFileAttributes(const Text& path, BasicAttributes& out) {
  log(Op::GetFileAttributes, path);
  if (auto e = injected(Op::GetFileAttributes, path)) return *e;
  Resolved r;
  if (uint32_t e = lookup(path, kOpen, false, r)) return e;
  out.attributes = r.node->attributes();
  out.size = r.node->size();
  return 0;
}

uint32_t FakeWindows::getFileInformation(const Text& path, Links links, FileInformation& out) {
  const bool openReparsePoint = links == Links::DontFollow;
  log(Op::GetFileInformation, path).value = openReparsePoint;
  if (auto e = injected(Op::GetFileInformation, path)) return *e;
  Resolved r;
  if (uint32_t e = lookup(path, kOpen, !openReparsePoint, r)) return e;
  out.attributes = r.node->attributes();
  // A tag is reported only when the link itself was opened; with links followed it is 0.
  out.reparseTag = openReparsePoint ? r.node->reparseTag() : 0;
  out.size = r.node->size();
  out.volumeSerial = r.root->serial;
  out.fileIndex = r.node->fileIndex;
  return 0;
}

ReparseData FakeWindows::reparseDataOf(const Node& link) const {
  if (link.reparseOverride) return *link.reparseOverride;
  ReparseData data;
  data.tag = link.reparseTag();
  const Text& target = link.target;
  if (isLongForm(target)) {
    data.substituteName = u"\\??\\" + target.substr(4);
    data.printName = startsWithFolded(std::u16string_view(target).substr(4), u"UNC\\")
                         ? u"\\\\" + target.substr(8)
                         : target.substr(4);
  } else if (isAbsoluteText(target)) {
    // Windows stores absolute targets in their full NT form.
    ParsedPath p;
    // This call also fills p, whose share flag the next line reads. A target that cannot be read
    // is used as it stands.
    Text full = readPath(target, kBuilder | kLexical, p, 1) == 0 ? joinFull(p) : target;
    data.substituteName = p.share ? u"\\??\\UNC\\" + full.substr(2) : u"\\??\\" + full;
    data.printName = target;
  } else {
    data.substituteName = target;
    data.printName = target;
  }
  return data;
}

uint32_t FakeWindows::readReparseData(const Text& path, ReparseData& out) {
  log(Op::ReadReparseData, path);
  if (auto e = injected(Op::ReadReparseData, path)) return *e;
  Resolved r;
  if (uint32_t e = lookup(path, kOpen, false, r)) return e;
  if (!r.node->isLink()) return error::kNotAReparsePoint;
  out = reparseDataOf(*r.node);
  return 0;
}

uint32_t FakeWindows::readFile(const Text& path, Bytes& out) {
  log(Op::ReadFile, path);
  if (auto e = injected(Op::ReadFile, path)) return *e;
  Resolved r;
  if (uint32_t e = lookup(path, kOpen, true, r)) return e;
  if (r.node->kind != Kind::File) return error::kAccessDenied;
  out = r.node->content;
  return 0;
}

uint32_t FakeWindows::createNewFile(const Text& path, std::unique_ptr<WritableFile>& file) {
  log(Op::CreateNewFile, path);
  if (auto e = injected(Op::CreateNewFile, path)) return *e;
  ParsedPath p;
  if (uint32_t e = readPath(path, kOpen, p)) return e;
  if (p.names.empty()) return error::kAccessDenied;
  Resolved r = resolve(p, false);
  // The last name is resolved without following it, so even a dangling link counts as an existing
  // file.
  if (r.error == 0) return error::kFileExists;
  // kFileNotFound is the one error that lets creation go on: the parent was found and just the
  // last name is missing. r.parent and r.lastName then say where the node goes.
  if (r.error != error::kFileNotFound) return r.error;
  // A new file cannot be named with a separator at its end; createDirectory has no such check and
  // accepts C:\new\.
  if (p.trailingSeparator) return error::kInvalidName;
  file = std::make_unique<FakeFile>(*this, path, place(r.parent, makeNode(Kind::File, r.lastName)));
  return 0;
}

uint32_t FakeWindows::createDirectory(const Text& path) {
  log(Op::CreateDirectory, path);
  if (auto e = injected(Op::CreateDirectory, path)) return *e;
  ParsedPath p;
  if (uint32_t e = readPath(path, kDirectoryLimit, p)) return e;
  if (p.names.empty()) return error::kAccessDenied;
  Resolved r = resolve(p, false);
  if (r.error == 0) return error::kAlreadyExists;
  if (r.error != error::kFileNotFound) return r.error;
  place(r.parent, makeNode(Kind::Directory, r.lastName));
  return 0;
}

uint32_t FakeWindows::copyFile(const Text& from, const Text& to, uint32_t flags) {
  Call& call = log(Op::CopyFile, from);
  // log() gives a reference to the entry, completed here before any return, so failed copies show
  // their target and flags as well.
  call.target = to;
  call.value = flags;
  if (auto e = injected(Op::CopyFile, from)) return *e;
  Resolved source;
  if (uint32_t e = lookup(from, kOpen, true, source)) return e;
  if (source.node->kind != Kind::File) return error::kAccessDenied;
  ParsedPath p;
  if (uint32_t e = readPath(to, kOpen, p)) return e;
  if (p.names.empty()) return error::kAccessDenied;
  Resolved own = resolve(p, false);
  // Judged on the name itself, before links are followed: with this flag a dangling link at the
  // target also stops the copy.
  if (own.error == 0 && (flags & copy::kFailIfExists)) return error::kFileExists;
  // An existing target is written through its links; a dangling one creates its target.
  Resolved target = own.error == 0 ? resolve(p, true) : own;
  if (target.error == 0) {
    // Compares nodes, not paths, so a copy onto the source through a link or another spelling is
    // caught.
    if (target.node == source.node) return error::kSharingViolation;
    if (target.node->kind != Kind::File || (target.node->extra & attr::kReadonly))
      return error::kAccessDenied;
    // The existing node stays, and with it its name, file index and place in the listing; content
    // and extra attributes are replaced.
    target.node->content = source.node->content;
    target.node->extra = source.node->extra;
    return 0;
  }
  if (target.error != error::kFileNotFound) return target.error;
  if (p.trailingSeparator) return error::kInvalidName;
  auto node = makeNode(Kind::File, target.lastName);
  node->content = source.node->content;
  node->extra = source.node->extra;
  place(target.parent, std::move(node));
  return 0;
}

// A rename keeps the node and its file index; the link itself moves, not its target.
uint32_t FakeWindows::moveFile(const Text& from, const Text& to) {
  Call& call = log(Op::MoveFile, from);
  call.target = to;
  if (auto e = injected(Op::MoveFile, from)) return *e;
  Resolved source;
  if (uint32_t e = lookup(from, kOpen, false, source)) return e;
  // A node without a parent is a root, which cannot be renamed.
  if (!source.node->parent) return error::kAccessDenied;
  // The creation shares reading only: the name of a file being written cannot move.
  if (source.node->openForWriting) return error::kSharingViolation;
  ParsedPath p;
  if (uint32_t e = readPath(to, kOpen, p)) return e;
  if (p.names.empty()) return error::kAccessDenied;
  Resolved target = resolve(p, false);
  if (target.error == 0) {
    // Another spelling of the source itself: renamed in place, to the case the target gives.
    if (target.node != source.node) return error::kAlreadyExists;
    // Renaming C:\a.txt to C:\A.TXT lands here. The parent's byName key is folded and stays right,
    // so the displayed name is all that changes.
    source.node->name = p.names.back();
    return 0;
  }
  if (target.error != error::kFileNotFound) return target.error;
  if (p.trailingSeparator) return error::kInvalidName;
  if (target.root != source.root) return kNotSameDevice;
  // Moving C:\a to C:\a\b\c starts at b, climbs to a and is refused. Otherwise a would become its
  // own ancestor, cut off from the root.
  for (const Node* up = target.parent; up; up = up->parent)
    if (up == source.node) return error::kAccessDenied;  // into its own subtree
  // Takes ownership out of the old parent. The node object itself does not move in memory, so its
  // children's parent pointers stay valid.
  std::unique_ptr<Node> node = detach(source.node);
  node->name = target.lastName;
  node->parent = target.parent;
  // The index entry is made before the push_back, since node is null once moved from. The entry
  // joins the end of its new directory's default order.
  target.parent->byName[fold(node->name)] = node.get();
  target.parent->children.push_back(std::move(node));
  return 0;
}

// Only files and links to files go; a directory, or a link that carries the directory
// attribute, is refused as DeleteFileW refuses it.
uint32_t FakeWindows::deleteFile(const Text& path) {
  log(Op::DeleteFile, path);
  if (auto e = injected(Op::DeleteFile, path)) return *e;
  Resolved r;
  if (uint32_t e = lookup(path, kOpen, false, r)) return e;
  // The attributes are those of the link itself when path names one, so a read-only target does
  // not prevent deleting a link to it.
  if (!r.node->parent || (r.node->attributes() & (attr::kDirectory | attr::kReadonly)) != 0)
    return error::kAccessDenied;
  if (r.node->openForWriting) return error::kSharingViolation;
  // Kept alive, as removed nodes are, so that a file still open on it never dangles.
  detached_.push_back(detach(r.node));
  return 0;
}

}  // namespace kestrel
