// What the parts of FakeWindows share: the nodes of its tree, the reading of paths, case
// folding and the checks of names. Only tests/fake/ includes it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fake/fake_windows.h"
#include "support/wtf8.h"

namespace kestrel {

namespace fake {

using testing::toWtf8;

constexpr uint32_t kNotSameDevice = 17;
constexpr uint32_t kBadNetPath = 53;
constexpr uint32_t kBadNetName = 67;
constexpr uint32_t kBadPathname = 161;
constexpr uint32_t kFilenameTooLong = 206;
constexpr uint32_t kMaxPathUnits = 32767;
constexpr size_t kShortPathLimit = 260;       // MAX_PATH with its terminator
constexpr size_t kShortDirectoryLimit = 248;  // MAX_PATH - 12 for CreateDirectoryW
constexpr int kMaxReparseHops = 63;
constexpr uint32_t kRootAttributes = attr::kDirectory | attr::kHidden | attr::kSystem;

char16_t foldUnit(char16_t c);
Text fold(std::u16string_view text);
bool sameName(std::u16string_view a, std::u16string_view b);
bool startsWithFolded(std::u16string_view text, std::u16string_view prefix);
bool isSeparator(char16_t c);
bool isLetter(char16_t c);
bool hasDrivePrefix(std::u16string_view text);
std::vector<Text> split(std::u16string_view text, bool slashToo);
bool invalidNameUnit(char16_t c, bool wildcardsAllowed);
[[noreturn]] void misuse(const std::string& what);

}  // namespace fake

struct FakeWindows::Node {
  enum class Kind { File, Directory, Symlink, Junction };
  Kind kind = Kind::Directory;
  Text name;
  uint32_t extra = 0;
  Bytes content;
  Text target;  // links: as given
  bool linkToDirectory = false;
  std::optional<ReparseData> reparseOverride;
  uint64_t fileIndex = 0;
  Node* parent = nullptr;
  std::vector<std::unique_ptr<Node>> children;  // in the order they were added
  std::map<Text, Node*> byName;                 // children by folded name
  std::vector<Text> listingOrder;               // folded names set by the test
  unsigned openForWriting = 0;                  // files of createNewFile not closed yet

  bool isLink() const { return kind == Kind::Symlink || kind == Kind::Junction; }
  bool isDirectory() const { return kind == Kind::Directory; }

  Node* find(std::u16string_view childName) const {
    auto it = byName.find(fake::fold(childName));
    return it == byName.end() ? nullptr : it->second;
  }

  uint32_t attributes() const {
    switch (kind) {
      case Kind::File:
        return (extra & attr::kNormal) ? attr::kNormal : (attr::kArchive | extra);
      case Kind::Directory:
        return parent ? (attr::kDirectory | extra) : (fake::kRootAttributes | extra);
      case Kind::Symlink:
        return attr::kReparsePoint | (linkToDirectory ? attr::kDirectory : 0) | extra;
      case Kind::Junction:
        return attr::kReparsePoint | attr::kDirectory | extra;
    }
    return 0;
  }

  uint32_t reparseTag() const {
    if (kind == Kind::Symlink) return attr::kTagSymlink;
    if (kind == Kind::Junction) return attr::kTagMountPoint;
    return 0;
  }

  uint64_t size() const { return kind == Kind::File ? content.size() : 0; }
};

struct FakeWindows::Root {
  Text text;  // "C:" or "\\srv\share", as first given
  bool share = false;
  uint32_t serial = 0;
  uint32_t type = drive::kFixed;
  std::unique_ptr<Node> dir;
};

// A path read the way Win32 reads it: a root and the names below it.
struct FakeWindows::ParsedPath {
  Text rootKey;   // folded "C:" or "\\SRV\SHARE"
  Text rootText;  // as written
  bool share = false;
  std::vector<Text> names;
  bool trailingSeparator = false;
  bool longForm = false;
};

struct FakeWindows::Resolved {
  uint32_t error = 0;
  Root* root = nullptr;
  Node* parent = nullptr;  // the directory that holds (or would hold) lastName
  Node* node = nullptr;    // null when error is set
  Text lastName;
};

namespace fake {

using Node = FakeWindows::Node;
using Kind = FakeWindows::Node::Kind;
using ParsedPath = FakeWindows::ParsedPath;

enum PathUse : unsigned {
  kOpen = 0,
  kLexical = 1,         // GetFullPathNameW: no name checks, no short-path limit
  kDirectoryLimit = 2,  // CreateDirectoryW's shorter limit
  kBuilder = 4,         // test-facing helpers and stored texts: no short-path limit
};

Text joinFull(const ParsedPath& p);
Text keyOf(const ParsedPath& p);
uint32_t readUnc(std::u16string_view rest, bool slashToo, ParsedPath& out,
                 std::vector<Text>& parts);
bool isLongForm(std::u16string_view text);
bool isAbsoluteText(std::u16string_view text);
std::pair<Text, Text> splitPattern(const Text& pattern);
std::unique_ptr<Node> makeNode(Kind kind, const Text& name);

}  // namespace fake
}  // namespace kestrel
