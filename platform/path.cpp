#include "platform/path.h"

#include "platform/failure.h"
#include "platform/text.h"

namespace kestrel {

namespace {

bool isSeparator(char16_t c) {
  return c == u'\\' || c == u'/';
}

bool isDriveLetter(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

bool hasDrive(std::u16string_view s) {
  return s.size() >= 2 && isDriveLetter(s[0]) && s[1] == u':';
}

// Characters Windows refuses in a file name; everything from U+0100 on is accepted.
bool isRefused(char16_t c) {
  switch (c) {
    case u'<':
    case u'>':
    case u':':
    case u'"':
    case u'|':
    case u'?':
    case u'*':
      return true;
    default:
      return c < 0x20;
  }
}

size_t skipSeparators(std::u16string_view s, size_t i) {
  while (i < s.size() && isSeparator(s[i])) ++i;
  return i;
}

size_t skipName(std::u16string_view s, size_t i) {
  while (i < s.size() && !isSeparator(s[i])) ++i;
  return i;
}

[[noreturn]] void refuse(const char* what, std::u16string_view text) {
  throw InvalidPathFailure(fromUtf8(what) + u": " + Text(text));
}

[[noreturn]] void refuseInRoot(char16_t c, size_t index, std::u16string_view text) {
  throw InvalidPathFailure(u"Illegal character [" + Text(1, c) + u"] in path at index " +
                           decimal(index) + u": " + Text(text));
}

[[noreturn]] void refuseInRest(char16_t c, size_t index, std::u16string_view text) {
  throw InvalidPathFailure(u"Illegal char <" + Text(1, c) + u"> at index " + decimal(index) +
                           u": " + Text(text));
}

[[noreturn]] void refuseTrailingSpace(size_t index, std::u16string_view text) {
  throw InvalidPathFailure(u"Trailing char < > at index " + decimal(index) + u": " + Text(text));
}

// Where the server and share names of a text that begins with two separators lie; either may be
// empty.
struct UncNames {
  size_t serverStart, serverEnd, shareStart, shareEnd;
  bool complete() const { return serverEnd != serverStart && shareEnd != shareStart; }
};

// from: where the names may begin, after the two separators (or after a long UNC prefix).
UncNames uncNames(std::u16string_view s, size_t from = 2) {
  UncNames names{};
  names.serverStart = skipSeparators(s, from);
  names.serverEnd = skipName(s, names.serverStart);
  names.shareStart = skipSeparators(s, names.serverEnd);
  names.shareEnd = skipName(s, names.shareStart);
  return names;
}

bool beginsUnc(std::u16string_view s) {
  return s.size() >= 2 && isSeparator(s[0]) && isSeparator(s[1]);
}

bool beginsDriveAbsolute(std::u16string_view s) {
  return hasDrive(s) && s.size() > 2 && isSeparator(s[2]);
}

struct LongPathPrefix {
  size_t length = 0;  // 0 when the text begins with none
  bool unc = false;
};

LongPathPrefix longPathPrefix(std::u16string_view text, PrefixForms forms = PrefixForms::Win32) {
  const bool prefixed = startsWith(text, u"\\\\?\\") ||
                        (forms == PrefixForms::Win32OrNt && startsWith(text, u"\\??\\"));
  if (!prefixed) return {};
  const bool unc = startsWith(text.substr(4), u"UNC\\");
  return {unc ? size_t{8} : size_t{4}, unc};
}

// Whether a text that begins with two separators names the server and the share of a network
// path, as parse reads it; any other long-path form is no network path.
bool namesServerAndShare(std::u16string_view s) {
  const LongPathPrefix prefix = longPathPrefix(s);
  if (prefix.unc) return uncNames(s, prefix.length).complete();
  return prefix.length != 0 || uncNames(s).complete();
}

// Kind and root length of a text without judging it: what a text in normal form, a joined text
// or a stored link target begins with. For a UNC text the root runs through the separator after
// the share name when there is one.
struct Root {
  RootKind kind;
  size_t length;
};

// The order matters: a UNC text also begins with one separator and "C:\" also has a drive, so the
// longer forms are tested first. "\\srv\share\a" has a root of 12 units, "\\srv\share" one of 11.
Root classify(std::u16string_view s) {
  if (beginsUnc(s)) {
    const size_t shareEnd = uncNames(s).shareEnd;
    return {RootKind::Unc, shareEnd < s.size() ? shareEnd + 1 : shareEnd};
  }
  if (beginsDriveAbsolute(s)) return {RootKind::DriveAbsolute, 3};
  if (hasDrive(s)) return {RootKind::DriveRelative, 2};
  if (!s.empty() && isSeparator(s[0])) return {RootKind::RootRelative, 1};
  return {RootKind::Relative, 0};
}

}  // namespace

Path Path::parse(std::u16string_view input) {
  // After a long-path prefix the messages and indexes refer to the text without it.
  Text unprefixed;
  std::u16string_view s = input;
  const LongPathPrefix prefix = longPathPrefix(input);
  if (prefix.unc) {
    unprefixed = withoutLongPathPrefix(input);
    s = unprefixed;
    if (!uncNames(s).complete()) refuse("Long UNC path prefix can only be used with a UNC path", s);
  } else if (prefix.length != 0) {
    s = input.substr(prefix.length);
    if (!beginsDriveAbsolute(s))
      refuse("Long path prefix can only be used with an absolute path", s);
  }

  const size_t n = s.size();
  Text out;
  out.reserve(n + 1);
  RootKind kind;
  size_t pos;  // where the names begin in s
  // Reported index = position in s + shift: root-relative texts count one more, UNC texts count
  // in the root's normal form followed by the text after the share name.
  ptrdiff_t shift = 0;

  if (beginsUnc(s)) {
    kind = RootKind::Unc;
    const UncNames unc = uncNames(s);
    const auto checkName = [s](size_t from, size_t to) {
      for (size_t i = from; i < to; ++i) {
        if (isRefused(s[i])) refuseInRoot(s[i], i, s);
      }
    };
    checkName(unc.serverStart, unc.serverEnd);
    if (unc.serverStart == unc.serverEnd) refuse("UNC path is missing hostname", s);
    checkName(unc.shareStart, unc.shareEnd);
    if (unc.shareStart == unc.shareEnd) refuse("UNC path is missing sharename", s);
    out += u"\\\\";
    out += s.substr(unc.serverStart, unc.serverEnd - unc.serverStart);
    out += u'\\';
    out += s.substr(unc.shareStart, unc.shareEnd - unc.shareStart);
    out += u'\\';
    pos = unc.shareEnd;
    shift = static_cast<ptrdiff_t>(out.size()) - static_cast<ptrdiff_t>(pos);
  } else if (hasDrive(s)) {
    out += s.substr(0, 2);
    if (beginsDriveAbsolute(s)) {
      kind = RootKind::DriveAbsolute;
      out += u'\\';
      pos = 3;
    } else {
      kind = RootKind::DriveRelative;
      pos = 2;
    }
  } else if (n >= 1 && isSeparator(s[0])) {
    kind = RootKind::RootRelative;
    out += u'\\';
    pos = 1;
    shift = 1;
  } else {
    kind = RootKind::Relative;
    pos = 0;
  }

  const size_t rootLength = out.size();
  const auto index = [shift](size_t at) {
    return static_cast<size_t>(static_cast<ptrdiff_t>(at) + shift);
  };
  bool pendingSeparator = false;
  bool inName = false;
  for (size_t i = skipSeparators(s, pos); i < n; ++i) {
    const char16_t c = s[i];
    if (isSeparator(c)) {
      if (inName && s[i - 1] == u' ') refuseTrailingSpace(index(i - 1), s);
      inName = false;
      pendingSeparator = true;
      continue;
    }
    if (isRefused(c)) refuseInRest(c, index(i), s);
    if (pendingSeparator) {
      out += u'\\';
      pendingSeparator = false;
    }
    out += c;
    inName = true;
  }
  if (inName && s[n - 1] == u' ') refuseTrailingSpace(index(n - 1), s);
  return Path(std::move(out), kind, rootLength);
}

Path Path::joinTexts(std::initializer_list<std::u16string_view> texts) {
  // The join never makes a network path that the first text did not name: separators alone
  // stay the root of the current drive, and two that begin a text must name server and share.
  Text joined;
  bool first = true;
  for (auto text : texts) {
    if (first) {
      first = false;
      if (!text.empty() && skipSeparators(text, 0) == text.size()) {
        joined = u"\\";
        continue;
      }
      if (beginsUnc(text) && !namesServerAndShare(text)) parse(text);  // raises its refusal
      joined = text;
    } else if (!text.empty()) {
      if (!joined.empty() && joined != u"\\") joined += u'\\';
      joined += text;
    }
  }
  return parse(joined);
}

Path Path::storedLinkTarget(const Text& text) {
  const Root root = classify(text);
  if (root.kind == RootKind::Unc) {
    const UncNames unc = uncNames(text);
    if (unc.serverStart == unc.serverEnd)
      throw FatalFailure(u"UNC path is missing hostname: " + text);
    if (unc.shareStart == unc.shareEnd)
      throw FatalFailure(u"UNC path is missing sharename: " + text);
  }
  return Path(text, root.kind, root.length);
}

Path Path::appended(std::u16string_view relative) const {
  Text joined = text_;
  // "C:" and "x" make "C:x", relative to the drive's working directory.
  const bool driveRootAlone = kind_ == RootKind::DriveRelative && text_.size() == rootLength_;
  if (!joined.empty() && !isSeparator(joined.back()) && !driveRootAlone) joined += u'\\';
  joined += relative;
  return Path(std::move(joined), kind_, rootLength_);
}

Path Path::resolve(const Path& other) const {
  if (other.isEmpty()) return *this;
  switch (other.kind_) {
    case RootKind::DriveAbsolute:
    case RootKind::Unc:
      return other;
    case RootKind::Relative:
      return appended(other.text_);
    case RootKind::RootRelative: {
      const std::u16string_view baseRoot = root();
      Text joined(baseRoot);
      if (!baseRoot.empty() && isSeparator(baseRoot.back())) {
        joined += std::u16string_view(other.text_).substr(1);
      } else {
        joined += other.text_;
      }
      // A drive-relative root followed by a separator is a drive-absolute root.
      const Root joinedRoot = classify(joined);
      return Path(std::move(joined), joinedRoot.kind, joinedRoot.length);
    }
    case RootKind::DriveRelative: {
      const std::u16string_view baseRoot = root();
      if (baseRoot.empty() || !isSeparator(baseRoot.back()) ||
          !equalsIgnoringAsciiCase(baseRoot.substr(0, baseRoot.size() - 1), other.root())) {
        return other;
      }
      const std::u16string_view rest = std::u16string_view(other.text_).substr(other.rootLength_);
      // "C:" alone on its own drive is the base itself; joining would leave a trailing separator.
      if (rest.empty()) return *this;
      return appended(rest);
    }
  }
  return other;
}

// Works as a stack of names: ".." removes the name before it. "C:\a\..\..\b" gives "C:\b", because
// the second ".." finds nothing above the root, while the relative "a\..\..\b" gives "..\b".
Path Path::normalize() const {
  const bool keepsLeadingParent = kind_ == RootKind::Relative || kind_ == RootKind::DriveRelative;
  const std::u16string_view s(text_);
  std::vector<std::u16string_view> kept;
  bool changed = false;
  for (size_t i = skipSeparators(s, rootLength_); i < s.size();) {
    const size_t end = skipName(s, i);
    const std::u16string_view name = s.substr(i, end - i);
    i = skipSeparators(s, end);
    if (name == u".") {
      changed = true;
    } else if (name == u"..") {
      // A ".." that was kept cannot be folded away, so "..\.." stays whole.
      if (!kept.empty() && kept.back() != u"..") {
        kept.pop_back();
        changed = true;
      } else if (keepsLeadingParent) {
        kept.push_back(name);
      } else {
        changed = true;
      }
    } else {
      kept.push_back(name);
    }
  }
  // With nothing folded the text comes back as it is, including separators that are not in normal
  // form.
  if (!changed) return *this;
  Text out(root());
  for (size_t k = 0; k < kept.size(); ++k) {
    if (k != 0) out += u'\\';
    out += kept[k];
  }
  return Path(std::move(out), kind_, rootLength_);
}

// Cuts the last name and then the separators before it: "C:\a\b" gives "C:\a". When the cut
// reaches the root, the root is kept with its separator, so "C:\a" gives "C:\".
std::optional<Path> Path::parent() const {
  const std::u16string_view s(text_);
  size_t end = s.size();
  while (end > rootLength_ && isSeparator(s[end - 1])) --end;
  if (end == rootLength_) return std::nullopt;
  size_t cut = end;
  while (cut > rootLength_ && !isSeparator(s[cut - 1])) --cut;
  if (cut == rootLength_) {
    if (rootLength_ == 0) return std::nullopt;
    return Path(Text(s.substr(0, rootLength_)), kind_, rootLength_);
  }
  while (cut > rootLength_ && isSeparator(s[cut - 1])) --cut;
  return Path(Text(s.substr(0, cut)), kind_, rootLength_);
}

Text Path::fileName() const {
  const std::u16string_view s(text_);
  size_t end = s.size();
  while (end > rootLength_ && isSeparator(s[end - 1])) --end;
  size_t start = end;
  while (start > rootLength_ && !isSeparator(s[start - 1])) --start;
  return Text(s.substr(start, end - start));
}

Path Path::withoutRoot() const {
  const std::u16string_view s(text_);
  // Extra separators after the root are dropped, since a text that began with one would contradict
  // the kind Relative.
  return Path(Text(s.substr(skipSeparators(s, rootLength_))), RootKind::Relative, 0);
}

Text withoutLongPathPrefix(std::u16string_view text, PrefixForms forms) {
  const LongPathPrefix prefix = longPathPrefix(text, forms);
  Text out = prefix.unc ? u"\\\\" : u"";
  out += text.substr(prefix.length);
  return out;
}

Text withLongPathPrefix(std::u16string_view absolute) {
  if (beginsUnc(absolute)) return u"\\\\?\\UNC" + Text(absolute.substr(1));
  return u"\\\\?\\" + Text(absolute);
}

Text commandPathForm(std::u16string_view input) {
  const LongPathPrefix prefix = longPathPrefix(input);
  // A prefix followed by nothing but "UNC" names no server: the two backslashes alone.
  if (prefix.length != 0 && !prefix.unc && input.substr(prefix.length) == u"UNC") return u"\\\\";
  const Text unprefixed = withoutLongPathPrefix(input);
  const std::u16string_view s = unprefixed;

  Text out;
  out.reserve(s.size());
  size_t i = skipSeparators(s, 0);
  if (i > 0 && hasDrive(s.substr(i))) {
    // Leading separators before a drive are dropped; the text starts with the drive.
  } else if (i >= 2) {
    out = u"\\\\";
  } else {
    i = 0;
  }
  while (i < s.size()) {
    if (!isSeparator(s[i])) {
      out += s[i++];
      continue;
    }
    i = skipSeparators(s, i);
    if (i < s.size()) {
      out += u'\\';
    } else if (out.empty() || (out.size() == 2 && out[1] == u':')) {
      // A root keeps its separator: a lone "\" and "C:\".
      out += u'\\';
    }
  }
  return out;
}

}  // namespace kestrel
