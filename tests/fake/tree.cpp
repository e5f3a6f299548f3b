// The tree builders and the queries that tests assert on.
#include <algorithm>
#include <cstdio>
#include <utility>

#include "fake/fake_windows_internal.h"

namespace kestrel {

namespace fake {

// Builds the in-memory file tree and answers questions about it. Each root owns a directory node,
// each node owns its children, and byName indexes those same children by folded name, so place and
// detach must change both together. Builders go through builderParent, which creates missing roots
// and directories, while queries go through builderNode, which creates nothing. Nodes that are
// replaced or removed move to detached_ and stay alive, so pointers to them remain valid.
std::unique_ptr<Node> makeNode(Kind kind, const Text& name) {
  auto node = std::make_unique<Node>();
  node->kind = kind;
  node->name = name;
  return node;
}

}  // namespace fake

using namespace fake;

namespace {

// Upper case, with no prefix or padding. A 64-bit value needs at most 16 digits and the
// terminator, which fits the buffer.
std::string hex(uint64_t value) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "%llX", static_cast<unsigned long long>(value));
  return buffer;
}

// Keeps dumps on one line and in ASCII: a newline becomes \x0A. Backslashes are doubled so that
// such text in the content cannot be mistaken for an escape.
std::string escaped(const Bytes& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\x%02X", c);
      out += buffer;
    }
  }
  return out;
}

}  // namespace

// Takes ownership and returns the stored node. A node whose folded name is already present is
// replaced at the same position, along with everything below it, and the new one gets a fresh file
// index.
FakeWindows::Node* FakeWindows::place(Node* parent, std::unique_ptr<Node> node) {
  node->parent = parent;
  node->fileIndex = nextFileIndex_++;
  // A reference into the index, null for a new name. Assigning to it below updates the index, and
  // the key is computed before the node is moved away.
  Node*& slot = parent->byName[fold(node->name)];
  if (slot) {
    for (auto& child : parent->children) {
      if (child.get() == slot) {
        detached_.push_back(std::exchange(child, std::move(node)));
        slot = child.get();
        return slot;
      }
    }
  }
  parent->children.push_back(std::move(node));
  slot = parent->children.back().get();
  return slot;
}

// Needs a node with a parent, so never a root. The caller receives ownership.
std::unique_ptr<FakeWindows::Node> FakeWindows::detach(Node* node) {
  Node* parent = node->parent;
  parent->byName.erase(fold(node->name));
  auto& siblings = parent->children;
  auto it = std::find_if(siblings.begin(), siblings.end(),
                         [node](const auto& child) { return child.get() == node; });
  // Moved out before the erase, which would otherwise destroy the node.
  std::unique_ptr<Node> owned = std::move(*it);
  siblings.erase(it);
  owned->parent = nullptr;
  return owned;
}

// Returns the directory that is to hold the last name and writes that name to the second
// parameter. For C:\a\b\f.txt it walks or creates a and b, then gives back b and "f.txt".
FakeWindows::Node* FakeWindows::builderParent(const Text& path, Text& name) {
  ParsedPath p;
  if (uint32_t e = readPath(path, kBuilder, p))
    misuse("cannot read path '" + toWtf8(path) + "' (error " + std::to_string(e) + ")");
  if (p.names.empty()) misuse("'" + toWtf8(path) + "' is a root");
  // Adding the number of roots present varies the serial: with just C: there, a new drive D: gets
  // 0x43000001.
  if (!findRoot(p.rootKey)) {
    if (p.share)
      addShare(p.rootText, 0x5A000000 + static_cast<uint32_t>(roots_.size()));
    else
      addDrive(p.rootText, 0x43000000 + static_cast<uint32_t>(roots_.size()));
  }
  Node* dir = findRoot(p.rootKey)->dir.get();
  for (size_t i = 0; i + 1 < p.names.size(); ++i) {
    Node* child = dir->find(p.names[i]);
    if (!child) {
      child = place(dir, makeNode(Kind::Directory, p.names[i]));
    } else if (child->isLink()) {
      // Cuts the path so that it ends at the link, then resolves it with the link followed. At i =
      // 1 the first two names remain.
      ParsedPath prefix = p;
      prefix.names.resize(i + 1);
      Resolved r = resolve(prefix, true);
      if (r.error || !r.node->isDirectory())
        misuse("link '" + toWtf8(child->name) + "' in '" + toWtf8(path) +
               "' leads to no directory");
      // The walk goes on in the target, so new entries land there and not below the link.
      child = r.node;
    } else if (!child->isDirectory()) {
      misuse("'" + toWtf8(child->name) + "' in '" + toWtf8(path) + "' is a file");
    }
    dir = child;
  }
  name = p.names.back();
  return dir;
}

// Returns null for an unreadable path as well as for a missing node. The flag decides whether a
// link at the end yields itself or its target.
FakeWindows::Node* FakeWindows::builderNode(const Text& path, bool followFinal) const {
  ParsedPath p;
  if (readPath(path, kBuilder, p) != 0) return nullptr;
  Resolved r = resolve(p, followFinal);
  return r.error ? nullptr : r.node;
}

void FakeWindows::addDrive(const Text& drive, uint32_t volumeSerial, uint32_t type) {
  if (drive.empty() || !isLetter(drive[0]) || drive.size() > 2 ||
      (drive.size() == 2 && drive[1] != u':'))
    misuse("not a drive: '" + toWtf8(drive) + "'");
  Text text = Text(1, foldUnit(drive[0])) + u":";
  // Adding a known drive again keeps its tree and updates just the serial and type.
  auto& root = roots_[text];
  if (!root) {
    root = std::make_unique<Root>();
    root->text = text;
    root->dir = makeNode(Kind::Directory, {});
    // A root does not pass through place, so it takes its file index here. Having no parent is how
    // remove and dump recognise it.
    root->dir->fileIndex = nextFileIndex_++;
  }
  root->serial = volumeSerial;
  root->type = type;
}

void FakeWindows::addShare(const Text& share, uint32_t volumeSerial, uint32_t type) {
  ParsedPath p;
  std::vector<Text> parts;
  // The length is tested first, which makes the two index reads and the substr valid. One empty
  // part is let through, and any further name is rejected.
  if (share.size() < 3 || !isSeparator(share[0]) || !isSeparator(share[1]) ||
      readUnc(std::u16string_view(share).substr(2), true, p, parts) != 0 ||
      !(parts.empty() || (parts.size() == 1 && parts[0].empty())))
    misuse("not a share: '" + toWtf8(share) + "'");
  auto& root = roots_[p.rootKey];
  if (!root) {
    root = std::make_unique<Root>();
    root->text = p.rootText;
    root->share = true;
    root->dir = makeNode(Kind::Directory, {});
    root->dir->fileIndex = nextFileIndex_++;
  }
  root->serial = volumeSerial;
  root->type = type;
}

void FakeWindows::removeDrive(const Text& drive) {
  if (drive.empty()) return;
  // Destroys the drive's whole tree at once, unlike remove, which keeps the node in detached_. An
  // unknown drive is ignored.
  roots_.erase(Text(1, foldUnit(drive[0])) + u":");
}

void FakeWindows::addFile(const Text& path, const Bytes& content, uint32_t extraAttributes) {
  Text name;
  Node* dir = builderParent(path, name);
  Node* existing = dir->find(name);
  // An existing file is changed in place and keeps its node and file index. Anything else of that
  // name is replaced by place.
  if (existing && existing->kind == Kind::File) {
    existing->content = content;
    existing->extra = extraAttributes;
    return;
  }
  auto node = makeNode(Kind::File, name);
  node->content = content;
  node->extra = extraAttributes;
  place(dir, std::move(node));
}

void FakeWindows::addDirectory(const Text& path, uint32_t extraAttributes) {
  ParsedPath p;
  // A bare root has no last name, which builderParent would reject, so it is handled here.
  if (readPath(path, kBuilder, p) == 0 && p.names.empty()) {
    if (!findRoot(p.rootKey)) {
      if (p.share)
        addShare(p.rootText, 0x5A000000 + static_cast<uint32_t>(roots_.size()));
      else
        addDrive(p.rootText, 0x43000000 + static_cast<uint32_t>(roots_.size()));
    }
    return;
  }
  Text name;
  Node* dir = builderParent(path, name);
  Node* existing = dir->find(name);
  if (existing && existing->isDirectory()) {
    // Adds to the attributes already there, whereas addFile overwrites them.
    existing->extra |= extraAttributes;
    return;
  }
  // A link that leads to a directory already serves as one and is left alone. A dangling link, or
  // one to a file, is replaced by a real directory.
  if (existing && existing->isLink()) {
    Node* target = builderNode(path, true);
    if (target && target->isDirectory()) return;
  }
  auto node = makeNode(Kind::Directory, name);
  node->extra = extraAttributes;
  place(dir, std::move(node));
}

// The target is stored as given and not looked up, so a link may dangle or be made before its
// target.
void FakeWindows::addSymlink(const Text& path, const Text& target, bool isDirectory) {
  Text name;
  Node* dir = builderParent(path, name);
  auto node = makeNode(Kind::Symlink, name);
  node->target = target;
  node->linkToDirectory = isDirectory;
  place(dir, std::move(node));
}

void FakeWindows::addJunction(const Text& path, const Text& target) {
  if (!isAbsoluteText(target)) misuse("a junction needs an absolute target: " + toWtf8(target));
  Text name;
  Node* dir = builderParent(path, name);
  auto node = makeNode(Kind::Junction, name);
  node->target = target;
  node->linkToDirectory = true;
  place(dir, std::move(node));
}

void FakeWindows::setReparseData(const Text& path, const ReparseData& data) {
  Node* node = builderNode(path, false);
  if (!node || !node->isLink()) misuse("no link at '" + toWtf8(path) + "'");
  node->reparseOverride = data;
}

void FakeWindows::setExtraAttributes(const Text& path, uint32_t extraAttributes) {
  // Not following the final link means that the link itself is changed, not its target.
  Node* node = builderNode(path, false);
  if (!node) misuse("nothing at '" + toWtf8(path) + "'");
  node->extra = extraAttributes;
}

void FakeWindows::setFileIndex(const Text& path, uint64_t fileIndex) {
  Node* node = builderNode(path, false);
  if (!node) misuse("nothing at '" + toWtf8(path) + "'");
  // Can give two nodes the same index, which place does not do by itself. The counter for new
  // nodes is unaffected.
  node->fileIndex = fileIndex;
}

void FakeWindows::remove(const Text& path) {
  Node* node = builderNode(path, false);
  if (!node) misuse("nothing at '" + toWtf8(path) + "'");
  if (!node->parent) misuse("cannot remove a root");
  detached_.push_back(detach(node));
}

// Looks at the entry itself, so a dangling link exists.
bool FakeWindows::exists(const Text& path) const {
  return builderNode(path, false) != nullptr;
}

bool FakeWindows::isDirectory(const Text& path) const {
  Node* node = builderNode(path, false);
  return node && node->isDirectory();
}

// A link to a file is not a file here, though fileContent would follow it and return the target's
// bytes.
bool FakeWindows::isFile(const Text& path) const {
  Node* node = builderNode(path, false);
  return node && node->kind == Kind::File;
}

bool FakeWindows::isLink(const Text& path) const {
  Node* node = builderNode(path, false);
  return node && node->isLink();
}

Bytes FakeWindows::fileContent(const Text& path) const {
  Node* node = builderNode(path, true);
  if (!node || node->kind != Kind::File) misuse("no file at '" + toWtf8(path) + "'");
  return node->content;
}

std::string FakeWindows::dump() const {
  std::string out;
  for (const auto& [key, root] : roots_) {
    out += "root " + toWtf8(root->text) + " serial=" + hex(root->serial) +
           " type=" + std::to_string(root->type) + "\n";
    // Depth first with an explicit stack, children in folded-name order.
    std::vector<std::pair<const Node*, Text>> stack{{root->dir.get(), root->text}};
    while (!stack.empty()) {
      // Copies the pair, as references into the stack would dangle after the pop.
      auto [node, path] = stack.back();
      stack.pop_back();
      // The root's own line is already written, so only nodes with a parent print here.
      if (node->parent) {
        const char* kind = node->kind == Kind::File        ? "file"
                           : node->kind == Kind::Directory ? "dir"
                           : node->kind == Kind::Symlink   ? "symlink"
                                                           : "junction";
        out += std::string(kind) + " " + toWtf8(path) + " attrs=" + hex(node->attributes());
        if (node->isLink()) out += " -> " + toWtf8(node->target);
        if (node->kind == Kind::File) out += " content=\"" + escaped(node->content) + "\"";
        out += "\n";
      }
      // Sorts a list of pointers, which leaves the tree's own child order as it was.
      std::vector<const Node*> children;
      for (const auto& child : node->children) children.push_back(child.get());
      std::sort(children.begin(), children.end(), [](const Node* a, const Node* b) {
        return fold(a->name) > fold(b->name);  // reversed: the stack pops the smallest first
      });
      for (const Node* child : children) stack.push_back({child, path + u"\\" + child->name});
    }
  }
  return out;
}

}  // namespace kestrel
