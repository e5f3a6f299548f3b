// Reading paths the way Win32 reads them, and resolving them in the tree.
#include <algorithm>
#include <deque>

#include "fake/fake_windows_internal.h"

namespace kestrel {

namespace fake {

// A drive root always gets its separator, giving "C:\", while a bare share stays "\\srv\share"
// unless one was written. The last line needs names, so a root with a trailing separator does not
// get two.
Text joinFull(const ParsedPath& p) {
  Text out = p.rootText;
  if (!p.share || !p.names.empty() || p.trailingSeparator) out += u'\\';
  for (size_t i = 0; i < p.names.size(); ++i) {
    if (i) out += u'\\';
    out += p.names[i];
  }
  if (p.trailingSeparator && !p.names.empty()) out += u'\\';
  return out;
}

// Two spellings of a path share a key: "c:\dir\" and "C:\Dir" both give "C:\DIR", since the names
// are folded and the trailing separator is left out.
Text keyOf(const ParsedPath& p) {
  Text out = p.rootKey;
  for (const Text& name : p.names) out += u'\\' + fold(name);
  return out;
}

// UNC text after the two leading separators: server, share, then the remaining parts.
uint32_t readUnc(std::u16string_view rest, bool slashToo, ParsedPath& out,
                 std::vector<Text>& parts) {
  std::vector<Text> all = split(rest, slashToo);
  // Both server and share must be present and not empty, or there is no root to look up.
  if (all.size() < 2 || all[0].empty() || all[1].empty()) return kBadPathname;
  out.share = true;
  out.rootText = u"\\\\" + all[0] + u"\\" + all[1];
  out.rootKey = fold(out.rootText);
  // "srv\share" leaves no parts, "srv\share\" one empty part. Callers tell a trailing separator by
  // this.
  parts.assign(all.begin() + 2, all.end());
  return 0;
}

// Both prefixes are four units long, which is why callers cut four units off.
bool isLongForm(std::u16string_view text) {
  return text.starts_with(u"\\\\?\\") || text.starts_with(u"\\??\\");
}

// "C:dir" and "\dir" are not absolute: they still need a current directory or drive.
bool isAbsoluteText(std::u16string_view text) {
  return isLongForm(text) || (text.size() >= 2 && isSeparator(text[0]) && isSeparator(text[1])) ||
         (hasDrivePrefix(text) && text.size() >= 3 && isSeparator(text[2]));
}

// A pattern's directory and last name, split the way FindFirstFileW splits them.
std::pair<Text, Text> splitPattern(const Text& pattern) {
  bool longForm = isLongForm(pattern);
  size_t cut = longForm ? pattern.rfind(u'\\') : pattern.find_last_of(u"\\/");
  // A separator inside the prefix does not divide a directory from a name.
  if (longForm && cut < 4) cut = Text::npos;
  if (cut == Text::npos) {
    // "C:*.txt" lists the drive's current directory: the split gives "C:" and "*.txt".
    if (hasDrivePrefix(pattern)) return {pattern.substr(0, 2), pattern.substr(2)};
    return {u".", pattern};
  }
  Text dir = pattern.substr(0, cut);
  // Keep the separator of a root: "C:\*" lists "C:\", "\*" the current root.
  if (!longForm && (dir.empty() || (dir.size() == 2 && hasDrivePrefix(dir))))
    dir = pattern.substr(0, cut + 1);
  return {dir, pattern.substr(cut + 1)};
}

}  // namespace fake

using namespace fake;

namespace {

// Win32 drops trailing periods and spaces of the last name and one trailing period of others.
void trimName(Text& name, bool final) {
  // Kept whole so that appendNames can still recognize them as steps.
  if (name == u"." || name == u"..") return;
  // As the last name "a. ." becomes "a" and "..." becomes empty; before the last, "a." becomes "a"
  // but "a.." stays.
  if (final) {
    while (!name.empty() && (name.back() == u'.' || name.back() == u' ')) name.pop_back();
  } else if (!name.empty() && name.back() == u'.' &&
             !(name.size() >= 2 && name[name.size() - 2] == u'.')) {
    name.pop_back();
  }
}

// Adds parts to names that may already hold a base directory, so ".." can climb out of that base:
// {a, b} with "..\c" gives {a, c}. At the root ".." has no effect.
void appendNames(std::vector<Text>& names, const std::vector<Text>& parts, bool trimLast) {
  for (size_t i = 0; i < parts.size(); ++i) {
    Text name = parts[i];
    // Trimming comes first, so a last name made only of periods and spaces, other than "..", is
    // dropped by the next test.
    trimName(name, trimLast && i + 1 == parts.size());
    if (name.empty() || name == u".") continue;
    if (name == u"..") {
      if (!names.empty()) names.pop_back();
      continue;
    }
    names.push_back(name);
  }
}

// The text keeps the case it was written in; the folded key is what finds the root.
void setDrive(std::u16string_view drive, ParsedPath& out) {
  out.rootText = Text(drive);
  out.rootKey = fold(drive);
  out.share = false;
}

// After \\?\: no separator but "\" and no "." or ".." processing.
uint32_t readLong(std::u16string_view rest, unsigned use, ParsedPath& out) {
  std::vector<Text> parts;
  if (startsWithFolded(rest, u"UNC\\")) {
    if (uint32_t e = readUnc(rest.substr(4), false, out, parts)) return e;
  } else if (hasDrivePrefix(rest) && (rest.size() == 2 || rest[2] == u'\\')) {
    setDrive(rest.substr(0, 2), out);
    if (rest.size() > 3) parts = split(rest.substr(3), false);
  } else {
    return error::kPathNotFound;
  }
  out.longForm = true;
  // The empty last part is recorded as a trailing separator and removed, as it would otherwise be
  // refused as an empty name below. For "C:\" parts is already empty and nothing is recorded.
  if (!parts.empty() && parts.back().empty()) {
    out.trailingSeparator = parts.size() > 1 || out.share;
    parts.pop_back();
  }
  for (const Text& name : parts) {
    // Empty names and dot steps are errors here, since nothing folds them in a long form. Lexical
    // use takes the names as they are.
    if (!(use & kLexical)) {
      if (name.empty() || name == u"." || name == u"..") return error::kInvalidName;
      for (char16_t c : name)
        if (invalidNameUnit(c, false)) return error::kInvalidName;
    }
    // Added untrimmed, unlike in the ordinary form: a final period or space stays part of the
    // name.
    out.names.push_back(name);
  }
  return 0;
}

}  // namespace

// Turns any form of path into a root and a list of names without looking at the tree. The kind of
// path picks the base and the parts, and the steps after that are common to all but the long form.
// depth is above zero while a base or link target is being read.
uint32_t FakeWindows::readPath(std::u16string_view text, unsigned use, ParsedPath& out,
                               int depth) const {
  out = ParsedPath{};
  if (text.empty()) return error::kPathNotFound;
  if (text.size() > kMaxPathUnits) return kFilenameTooLong;
  // Returns early, so neither trimming nor the short path limits apply to the long form.
  if (isLongForm(text)) return readLong(text.substr(4), use, out);

  std::vector<Text> parts;
  if (text.size() >= 2 && isSeparator(text[0]) && isSeparator(text[1])) {
    if (uint32_t e = readUnc(text.substr(2), true, out, parts)) return e;
  } else if (hasDrivePrefix(text) && text.size() >= 3 && isSeparator(text[2])) {
    setDrive(text.substr(0, 2), out);
    parts = split(text.substr(3), true);
  } else {
    // Relative forms need a base, and a base must be absolute.
    if (depth > 0) return error::kPathNotFound;
    ParsedPath cwd;
    // Read as builder and lexical, so that the short limits and the name checks do not apply to
    // the base by itself.
    bool cwdRead = readPath(currentDirectory_, kBuilder | kLexical, cwd, 1) == 0;
    if (hasDrivePrefix(text)) {
      Text drive = fold(text.substr(0, 2));
      Text base;
      // The base of "D:x" is sought in order: the current directory if it is on D:, the directory
      // remembered for the drive, an error set for the drive, and last its root, which gives
      // "D:\x".
      if (cwdRead && !cwd.share && cwd.rootKey == drive) {
        base = currentDirectory_;
      } else if (auto dir = driveDirectories_.find(drive); dir != driveDirectories_.end()) {
        base = dir->second;
      } else if (auto failing = driveWithoutDirectory_.find(drive);
                 failing != driveWithoutDirectory_.end()) {
        return failing->second;
      } else {
        base = Text(text.substr(0, 2)) + u"\\";
      }
      if (readPath(base, kBuilder | kLexical, out, 1) != 0) return error::kPathNotFound;
      parts = split(text.substr(2), true);
    } else {
      if (!cwdRead) return error::kPathNotFound;
      out = cwd;
      // "\x" keeps only the root of the current directory, be it a drive or a share.
      if (isSeparator(text[0])) {
        out.names.clear();
        parts = split(text.substr(1), true);
      } else {
        parts = split(text, true);
      }
    }
  }
  // "dir\" gives two parts and counts as trailing. "C:\" gives a single empty part, which is just
  // the root; after a share the same part does count.
  out.trailingSeparator = !parts.empty() && parts.back().empty() && (parts.size() > 1 || out.share);
  appendNames(out.names, parts, !out.trailingSeparator);
  if (!(use & kLexical)) {
    for (const Text& name : out.names)
      for (char16_t c : name)
        if (invalidNameUnit(c, false)) return error::kInvalidName;
  }
  if (shortPathLimit_ && !(use & (kLexical | kBuilder))) {
    // The longer of the two counts, so a short relative name under a deep directory can exceed the
    // limit, and so can a long text whose ".." steps fold to a short path.
    size_t length = std::max(text.size(), joinFull(out).size());
    if ((use & kDirectoryLimit) && length >= kShortDirectoryLimit) return kFilenameTooLong;
    if (length >= kShortPathLimit) return error::kPathNotFound;
  }
  return 0;
}

// Expects a folded key, as ParsedPath::rootKey is. The root stays owned by roots_.
FakeWindows::Root* FakeWindows::findRoot(const Text& key) const {
  auto it = roots_.find(key);
  return it == roots_.end() ? nullptr : it->second.get();
}

// Walks the tree with a stack of the folders passed and a queue of names still to come. A link
// puts the names of its target at the front of the queue, so links and ".." steps are resolved in
// the order met.
FakeWindows::Resolved FakeWindows::resolve(const ParsedPath& path, bool followFinal) const {
  Resolved r;
  auto missingRoot = [&](const ParsedPath& p) {
    if (!p.share) return error::kPathNotFound;
    // For "\\SRV\A" this is "\\SRV\". The closing separator keeps "\\SRV2\A" from passing for the
    // same server. A known server without the share gives kBadNetName, an unknown one kBadNetPath.
    Text server = p.rootKey.substr(0, p.rootKey.find(u'\\', 2) + 1);
    for (const auto& [key, root] : roots_)
      if (key.starts_with(server)) return kBadNetName;
    return kBadNetPath;
  };
  Root* root = findRoot(path.rootKey);
  if (!root) {
    r.error = missingRoot(path);
    return r;
  }
  std::vector<Node*> stack{root->dir.get()};
  std::deque<Text> pending(path.names.begin(), path.names.end());
  int hops = 0;
  while (!pending.empty()) {
    Text name = std::move(pending.front());
    pending.pop_front();
    // Targets of links are queued unnormalized, so empty names and dot steps turn up here too.
    if (name.empty() || name == u".") continue;
    if (name == u"..") {
      // The root's folder always stays at the bottom of the stack, which keeps stack.back() valid.
      if (stack.size() > 1) stack.pop_back();
      continue;
    }
    Node* dir = stack.back();
    if (!dir->isDirectory()) {
      r.error = error::kPathNotFound;
      return r;
    }
    // Trailing empty or "." entries do not count, so after a link to "dir\" the name dir is still
    // the last one and a missing dir gives kFileNotFound.
    bool last = std::all_of(pending.begin(), pending.end(),
                            [](const Text& n) { return n.empty() || n == u"."; });
    Node* child = dir->find(name);
    if (!child) {
      r.error = last ? error::kFileNotFound : error::kPathNotFound;
      // When only the last name is missing, the folder that would hold it and the name are filled
      // in beside the error, with node left unset.
      if (last) {
        r.root = root;
        r.parent = dir;
        r.lastName = name;
      }
      return r;
    }
    // A link on the way is always followed; the final one only on request, otherwise the link
    // itself is the result.
    if (child->isLink() && (!last || followFinal)) {
      // Counted over the whole walk, so links that point at each other end in an error instead of
      // looping.
      if (++hops > kMaxReparseHops) {
        r.error = error::kCantResolveFilename;
        return r;
      }
      Text target = child->target;
      // Makes "C:" or "C:dir" in a target start at the drive's root; without it the target would
      // be taken as relative.
      if (hasDrivePrefix(target) && (target.size() == 2 || !isSeparator(target[2])))
        target.insert(2, u"\\");
      std::vector<Text> next;
      if (isAbsoluteText(target)) {
        ParsedPath t;
        if (uint32_t e = readPath(target, kBuilder | kLexical, t, 1)) {
          r.error = e;
          return r;
        }
        root = findRoot(t.rootKey);
        if (!root) {
          r.error = missingRoot(t);
          return r;
        }
        stack.assign(1, root->dir.get());
        next = t.names;
      } else if (!target.empty() && isSeparator(target[0])) {
        stack.resize(1);
        next = split(Text(target).substr(1), true);
      } else {
        next = split(target, true);
      }
      // The link was never pushed, so a relative target starts in the folder holding it. For
      // "C:\a\link\x" and the target "..\d" the queue becomes "..", "d", "x", which leads to
      // "C:\d\x".
      pending.insert(pending.begin(), next.begin(), next.end());
      continue;
    }
    stack.push_back(child);
  }
  r.root = root;
  r.node = stack.back();
  r.parent = stack.size() > 1 ? stack[stack.size() - 2] : nullptr;
  // The name as stored in the tree, which may differ in case from the one asked for.
  r.lastName = r.node->name;
  return r;
}

uint32_t FakeWindows::lookup(const Text& text, unsigned use, bool followFinal,
                             Resolved& out) const {
  ParsedPath p;
  if (uint32_t e = readPath(text, use, p)) return e;
  // Stored before the error is tested, so a caller that gets kFileNotFound can still read the
  // parent and last name.
  out = resolve(p, followFinal);
  if (out.error) return out.error;
  // "file.txt\" names a folder, so it fails although the file exists.
  if (p.trailingSeparator && out.node->kind == Kind::File) return error::kInvalidName;
  return 0;
}

}  // namespace kestrel
