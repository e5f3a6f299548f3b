// Windows paths as text in normal form: a root of one of five kinds, then names separated by
// single backslashes. Pure functions: the disk is never consulted here (see files.h).
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "platform/text.h"

namespace kestrel {

enum class RootKind { Relative, DriveAbsolute, Unc, DriveRelative, RootRelative };

class Path {
 public:
  Path() = default;  // the empty path

  // Parses a text (long-path prefix, root, rest); throws InvalidPathFailure with the
  // messages and indexes of the path rules.
  static Path parse(std::u16string_view text);
  // Joins texts with a backslash between non-empty parts, then parses the joined text.
  static Path joinTexts(std::initializer_list<std::u16string_view> texts);
  // A stored link target, kept exactly as stored (not in normal form). Its kind is that of the
  // text; throws FatalFailure for a text that begins with two separators but names no server
  // or no share.
  static Path storedLinkTarget(const Text& text);

  // Joins other to this path (the resolve table).
  Path resolve(const Path& other) const;
  Path resolve(std::u16string_view other) const { return resolve(parse(other)); }
  // Drops "." names and folds "name\..".
  Path normalize() const;
  // The path without its last name; no value for a root alone, the empty path, or a relative
  // path of one name.
  std::optional<Path> parent() const;

  const Text& text() const { return text_; }
  RootKind kind() const { return kind_; }
  bool isAbsolute() const { return kind_ == RootKind::DriveAbsolute || kind_ == RootKind::Unc; }
  bool isEmpty() const { return text_.empty(); }
  // Whether any name follows the root: false for a root alone and the empty path.
  bool hasNames() const { return text_.size() > rootLength_; }
  // The root in normal form ("C:\", "\\srv\share\", "C:", "\" or empty).
  std::u16string_view root() const { return std::u16string_view(text_).substr(0, rootLength_); }
  // The last name, or empty when there is none.
  Text fileName() const;
  // The names after the root, as a relative path.
  Path withoutRoot() const;
  // The path of an entry that a listing of this directory gave: the name is appended as the
  // system spelled it, without the checks of parse (a listed name may end in a space).
  Path child(std::u16string_view listedName) const { return appended(listedName); }

  bool operator==(const Path& other) const { return text_ == other.text_; }

 private:
  Path(Text text, RootKind kind, size_t rootLength)
      : text_(std::move(text)), kind_(kind), rootLength_(rootLength) {}
  // This path with a relative text joined to it, of this path's kind and root.
  Path appended(std::u16string_view relative) const;
  Text text_;
  RootKind kind_ = RootKind::Relative;
  size_t rootLength_ = 0;
};

// The long-path prefix: "\\?\" before a drive path, "\\?\UNC\" in place of the two backslashes
// that begin a network path. A stored link target may carry it in its NT form, "\??\".
enum class PrefixForms { Win32, Win32OrNt };
// What a text in the long-path form stands for: the prefix dropped, two backslashes in place of
// a network path's; any other text as it is.
Text withoutLongPathPrefix(std::u16string_view text, PrefixForms forms = PrefixForms::Win32);
// The long-path form of an absolute path's text.
Text withLongPathPrefix(std::u16string_view absolute);

// Brings a program path or directory to the command path form of the child's command line
// (separators backslashes, runs folded, trailing runs dropped except after a drive or root).
Text commandPathForm(std::u16string_view text);

}  // namespace kestrel
