/*
 * Simulates in memory the Win32 calls that a program under test makes: drives and shares as trees
 * of nodes, plus handles, child processes, waits, a clock and random numbers. A file call is
 * logged, checked against the injected failures, parsed into a root and names, then resolved
 * through links to a node. Logging comes first, so a call that is made to fail still shows up in
 * the log and the failure check can reuse its key. The setters for tests share the parser and the
 * tree walk, but a wrong setup throws std::logic_error instead of returning an error code. Nodes
 * that are replaced, removed or deleted stay alive in detached_, because an open file holds a
 * plain pointer to its node.
 */
#include "fake/fake_windows.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <stdexcept>
#include <utility>

namespace kestrel {

namespace {

// Win32 error numbers. The two network codes differ in one point: 67 means that another share of
// the same server exists in roots_, 53 that none does.
constexpr uint32_t kNotSameDevice = 17;
constexpr uint32_t kBadNetPath = 53;
constexpr uint32_t kBadNetName = 67;
constexpr uint32_t kBadPathname = 161;
constexpr uint32_t kFilenameTooLong = 206;
// A path of exactly 32767 units is still read, while createProcess refuses a command line of that
// length because its limit counts the terminator.
constexpr uint32_t kMaxPathUnits = 32767;
constexpr size_t kShortPathLimit = 260;       // MAX_PATH with its terminator
constexpr size_t kShortDirectoryLimit = 248;  // MAX_PATH - 12 for CreateDirectoryW
// The 64th link met in one resolve call fails, which is also what ends a link that points to
// itself.
constexpr int kMaxReparseHops = 63;
// Directory nodes without a parent report these bits, so a root looks hidden and system while an
// ordinary directory does not.
constexpr uint32_t kRootAttributes = attr::kDirectory | attr::kHidden | attr::kSystem;

// Upper-cases one UTF-16 unit without any locale. The length of a text never changes, and folding
// a folded unit gives it back, so keys can be folded again without harm. Units outside the ranges
// below, surrogates included, compare exactly.
char16_t foldUnit(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
  if (c < 0x80) return c;
  // In these Latin-1, Greek and Cyrillic blocks the capital lies 0x20 below the small letter, so
  // 0xE9 becomes 0xC9. 0xF7 is the division sign and 0x3C2 the final sigma, and neither follows
  // that rule.
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7) || (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) ||
      (c >= 0x430 && c <= 0x44F))
    return static_cast<char16_t>(c - 0x20);
  if (c == 0xFF) return 0x178;
  if (c == 0x3C2) return 0x3A3;
  if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 0x50);
  // In these blocks capitals and small letters alternate. Where capitals are even, 0x101 folds to
  // 0x100; where they are odd, 0x13A folds to 0x139.
  bool evenUpper = (c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177) ||
                   (c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF);
  bool oddUpper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
  if (evenUpper && (c & 1)) return static_cast<char16_t>(c - 1);
  if (oddUpper && !(c & 1)) return static_cast<char16_t>(c - 1);
  return c;
}

// The folded text serves as map key for names, roots and injected failures, so each lookup has to
// fold its side too.
Text fold(std::u16string_view text) {
  Text out(text);
  for (char16_t& c : out) c = foldUnit(c);
  return out;
}

// Gives the same answer as comparing two folded copies, but builds neither of them.
bool sameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (foldUnit(a[i]) != foldUnit(b[i])) return false;
  return true;
}

bool startsWithFolded(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && sameName(text.substr(0, prefix.size()), prefix);
}

bool isSeparator(char16_t c) {
  return c == u'\\' || c == u'/';
}

bool isLetter(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool hasDrivePrefix(std::u16string_view text) {
  return text.size() >= 2 && isLetter(text[0]) && text[1] == u':';
}

// Gives one part more than there are separators and keeps empty parts: "a\b\" becomes "a", "b", ""
// and an empty text becomes one empty part. Callers read an empty last part as a trailing
// separator, so dropping empty parts here would lose that information.
std::vector<Text> split(std::u16string_view text, bool slashToo) {
  std::vector<Text> parts;
  Text current;
  for (char16_t c : text) {
    if (c == u'\\' || (slashToo && c == u'/')) {
      parts.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  parts.push_back(current);
  return parts;
}

// The colon counts as invalid, so a name with a stream suffix is refused. Wildcards pass only when
// the caller is checking a search pattern.
bool invalidNameUnit(char16_t c, bool wildcardsAllowed) {
  if (c < 0x20) return true;
  switch (c) {
    case u'<':
    case u'>':
    case u':':
    case u'"':
    case u'|':
    case u'/':
    case u'\\':
      return true;
    case u'*':
    case u'?':
      return !wildcardsAllowed;
    default:
      return false;
  }
}

// Used for messages and dumps, so it has to accept any text: a surrogate without its partner
// becomes U+FFFD instead of failing.
std::string utf8(std::u16string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair: for D83D DE00 the sum is 0x10000 + 0xF400 + 0x200 = 0x1F600, which
      // is then written as the four bytes F0 9F 98 80.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// A 64-bit value needs at most 16 digits and the terminator, so the buffer cannot overflow. The
// digits are capitals without prefix or padding.
std::string hex(uint64_t value) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "%llX", static_cast<unsigned long long>(value));
  return buffer;
}

// Makes file content printable on one line. A backslash is doubled, so a literal "\x0A" in the
// content stays distinct from a newline, which is printed as \x0A.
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

// Reports a mistake in the test's own setup. Code under test gets error codes instead, so this
// exception cannot be taken for a simulated Windows failure.
[[noreturn]] void misuse(const std::string& what) {
  throw std::logic_error("FakeWindows: " + what);
}

// Wildcard matching the way FindFirstFileW does it: "*.*" is "*"; "?" matches one unit, or
// nothing at the end of the name or before a period; "*" before a period stops at the name's
// final period; a period before a wildcard also matches the end of the name.
enum class Token { Char, Star, DosStar, DosQm, DosDot };

// Turns a pattern into tokens, looking one unit ahead to choose the special kinds: "*.txt" gives
// DosStar, then the characters ".TXT", while "a.*" gives "A", DosDot, Star. Characters are folded
// here, so matchesDos has to fold just the name.
std::vector<std::pair<Token, char16_t>> compilePattern(std::u16string_view pattern) {
  std::vector<std::pair<Token, char16_t>> tokens;
  // Has to happen before the loop: read token by token, "*.*" would begin with a DosStar and
  // follow other rules than a plain star.
  if (pattern == u"*.*") pattern = u"*";
  for (size_t i = 0; i < pattern.size(); ++i) {
    char16_t c = pattern[i];
    char16_t next = i + 1 < pattern.size() ? pattern[i + 1] : char16_t{0};
    if (c == u'*') {
      tokens.push_back({next == u'.' ? Token::DosStar : Token::Star, 0});
    } else if (c == u'?') {
      tokens.push_back({Token::DosQm, 0});
    } else if (c == u'.' && (next == u'*' || next == u'?')) {
      tokens.push_back({Token::DosDot, 0});
    } else {
      tokens.push_back({Token::Char, foldUnit(c)});
    }
  }
  return tokens;
}

// Follows all possible matches at once instead of backtracking, so the work stays bounded by the
// tokens times the square of the name length. Each token maps the reachable positions to new ones,
// and the name matches if its end is reachable after the last token.
bool matchesDos(const std::vector<std::pair<Token, char16_t>>& tokens, std::u16string_view name) {
  const size_t n = name.size();
  size_t lastDot = name.rfind(u'.');
  // reach[i]: the tokens so far can consume exactly the first i units of name.
  std::vector<char> reach(n + 1, 0), next(n + 1, 0);
  reach[0] = 1;
  for (const auto& [token, unit] : tokens) {
    std::fill(next.begin(), next.end(), 0);
    for (size_t i = 0; i <= n; ++i) {
      if (!reach[i]) continue;
      switch (token) {
        case Token::Char:
          if (i < n && foldUnit(name[i]) == unit) next[i + 1] = 1;
          break;
        case Token::Star:
          for (size_t j = i; j <= n; ++j) next[j] = 1;
          break;
        case Token::DosStar: {
          // For "*.txt" on "a.txt.b" the final period is at 5, so the star may stop at 0 to 5. The
          // period at 1 leads through "txt" to position 5, short of the end at 7, and the name
          // does not match. Once the final period is already behind, the star runs to the end.
          size_t limit = (lastDot != std::u16string_view::npos && lastDot >= i) ? lastDot : n;
          for (size_t j = i; j <= limit; ++j) next[j] = 1;
          break;
        }
        case Token::DosQm:
          // Staying in place lets "a?.txt" match "a.txt" and "a?" match "a".
          if (i == n || name[i] == u'.')
            next[i] = 1;
          else
            next[i + 1] = 1;
          break;
        case Token::DosDot:
          // Accepting the end of the name is what lets "a.*" match a plain "a".
          if (i == n)
            next[i] = 1;
          else if (name[i] == u'.')
            next[i + 1] = 1;
          break;
      }
    }
    std::swap(reach, next);
  }
  return reach[n] != 0;
}

// "." and ".." match with plain wildcards: "*" any run, "?" one unit or nothing at the end.
bool matchesPlain(std::u16string_view pattern, std::u16string_view name) {
  // Recursion is cheap here because listDirectory passes only "." and ".." as names.
  if (pattern.empty()) return name.empty();
  if (pattern[0] == u'*')
    return matchesPlain(pattern.substr(1), name) ||
           (!name.empty() && matchesPlain(pattern, name.substr(1)));
  if (name.empty()) return pattern[0] == u'?' && matchesPlain(pattern.substr(1), name);
  if (pattern[0] != u'?' && foldUnit(pattern[0]) != foldUnit(name[0])) return false;
  return matchesPlain(pattern.substr(1), name.substr(1));
}

// One step of the SplitMix64 generator. It depends on nothing but the state passed in, so
// strongRandom gives the same sequence for the same starting state.
uint64_t splitMix(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

const std::map<uint32_t, Text>& systemMessages() {
  // The constructor copies this table into messages_, so setMessage and removeMessage change one
  // FakeWindows and leave the shared table as it is. The texts keep their line ends and the
  // unexpanded %1.
  static const std::map<uint32_t, Text> table = {
      {0, u"The operation completed successfully.\r\n"},
      {1, u"Incorrect function.\r\n"},
      {2, u"The system cannot find the file specified.\r\n"},
      {3, u"The system cannot find the path specified.\r\n"},
      {4, u"The system cannot open the file.\r\n"},
      {5, u"Access is denied.\r\n"},
      {6, u"The handle is invalid.\r\n"},
      {8, u"Not enough memory resources are available to process this command.\r\n"},
      {14, u"Not enough memory resources are available to complete this operation.\r\n"},
      {15, u"The system cannot find the drive specified.\r\n"},
      {18, u"There are no more files.\r\n"},
      {21, u"The device is not ready.\r\n"},
      {32, u"The process cannot access the file because it is being used by another process.\r\n"},
      {33,
       u"The process cannot access the file because another process has locked a portion of "
       u"the file.\r\n"},
      {53, u"The network path was not found.\r\n"},
      {67, u"The network name cannot be found.\r\n"},
      {80, u"The file exists.\r\n"},
      {87, u"The parameter is incorrect.\r\n"},
      {109, u"The pipe has been ended.\r\n"},
      {112, u"There is not enough space on the disk.\r\n"},
      {122, u"The data area passed to a system call is too small.\r\n"},
      {123, u"The filename, directory name, or volume label syntax is incorrect.\r\n"},
      {145, u"The directory is not empty.\r\n"},
      {161, u"The specified path is invalid.\r\n"},
      {183, u"Cannot create a file when that file already exists.\r\n"},
      {193, u"%1 is not a valid Win32 application.\r\n"},
      {206, u"The filename or extension is too long.\r\n"},
      {216,
       u"This version of %1 is not compatible with the version of Windows you're running. "
       u"Check your computer's system information and then contact the software publisher.\r\n"},
      {267, u"The directory name is invalid.\r\n"},
      {740, u"The requested operation requires elevation.\r\n"},
      {1450, u"Insufficient system resources exist to complete the requested service.\r\n"},
      {1455, u"The paging file is too small for this operation to complete.\r\n"},
      {1921, u"The name of the file cannot be resolved by the system.\r\n"},
      {4390, u"The file or directory is not a reparse point.\r\n"},
      {4392, u"The data present in the reparse point buffer is invalid.\r\n"},
  };
  return table;
}

}  // namespace

// ---- Tree -------------------------------------------------------------------------------------

struct FakeWindows::Node {
  // Kind decides which fields count: content belongs to files, target and linkToDirectory to
  // links, children to directories.
  enum class Kind { File, Directory, Symlink, Junction };
  Kind kind = Kind::Directory;
  Text name;
  // Attribute bits on top of those that the kind itself implies; attributes() merges the two.
  uint32_t extra = 0;
  Bytes content;
  Text target;  // links: as given
  bool linkToDirectory = false;
  // Replaces what readReparseData reports and nothing else: resolve keeps following target.
  std::optional<ReparseData> reparseOverride;
  // Reported together with the volume serial by getFileInformation. A rename keeps it, while a
  // node put in the place of another gets a new one.
  uint64_t fileIndex = 0;
  // Null for a root, which is how the code tells a root from other directories.
  Node* parent = nullptr;
  // Owns the nodes. byName points into the same set, so both have to change together, as place,
  // detach and moveFile do; a name left behind in byName would lead to a node that is no longer
  // here.
  std::vector<std::unique_ptr<Node>> children;  // in the order they were added
  std::map<Text, Node*> byName;                 // children by folded name
  std::vector<Text> listingOrder;               // folded names set by the test

  bool isLink() const { return kind == Kind::Symlink || kind == Kind::Junction; }
  bool isDirectory() const { return kind == Kind::Directory; }

  Node* find(std::u16string_view childName) const {
    auto it = byName.find(fold(childName));
    return it == byName.end() ? nullptr : it->second;
  }

  // Works out the bits at each call, so a change to extra shows up at once.
  uint32_t attributes() const {
    switch (kind) {
      case Kind::File:
        // Normal is reported alone, since Windows gives it no meaning beside other bits. Otherwise
        // a file is marked as archive: extra 0 yields archive, read-only yields archive and
        // read-only.
        return (extra & attr::kNormal) ? attr::kNormal : (attr::kArchive | extra);
      case Kind::Directory:
        return parent ? (attr::kDirectory | extra) : (kRootAttributes | extra);
      case Kind::Symlink:
        // A symlink has the directory bit from its own flag, not from its target, so a dangling
        // link still reports it and deleteFile refuses such a link.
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

  // Directories and links report 0, whatever they contain or point to.
  uint64_t size() const { return kind == Kind::File ? content.size() : 0; }
};

struct FakeWindows::Root {
  Text text;  // "C:" or "\\srv\share", as first given
  bool share = false;
  // Reported as the volume serial for each node under this root.
  uint32_t serial = 0;
  uint32_t type = drive::kFixed;
  // A directory node with an empty name and no parent. Its file index is set by addDrive or
  // addShare, since place does not handle roots.
  std::unique_ptr<Node> dir;
};

// A path read the way Win32 reads it: a root and the names below it.
struct FakeWindows::ParsedPath {
  // Identifies the root in roots_. rootText keeps the spelling of the caller, which
  // getFullPathName has to hand back.
  Text rootKey;   // folded "C:" or "\\SRV\SHARE"
  Text rootText;  // as written
  bool share = false;
  // Parts below the root, already cleaned of "." and ".." unless the path had the long form.
  std::vector<Text> names;
  // Kept apart from names because resolve ignores it; lookup and the creating calls decide whether
  // a trailing separator is acceptable.
  bool trailingSeparator = false;
  bool longForm = false;
};

struct FakeWindows::Resolved {
  // When just the last name is missing, error is kFileNotFound and root, parent and lastName are
  // still filled, so that a creating call can place a node there. With other errors those fields
  // stay null.
  uint32_t error = 0;
  Root* root = nullptr;
  Node* parent = nullptr;  // the directory that holds (or would hold) lastName
  Node* node = nullptr;    // null when error is set
  Text lastName;
};

namespace {

using Node = FakeWindows::Node;
using Kind = FakeWindows::Node::Kind;
using ParsedPath = FakeWindows::ParsedPath;

// Bits to be joined with "|". kOpen is zero and means the full treatment: name checks and, when
// enabled, the ordinary length limit.
enum PathUse : unsigned {
  kOpen = 0,
  kLexical = 1,         // GetFullPathNameW: no name checks, no short-path limit
  kDirectoryLimit = 2,  // CreateDirectoryW's shorter limit
  kBuilder = 4,         // test-facing helpers and stored texts: no short-path limit
};

// Win32 drops trailing periods and spaces of the last name and one trailing period of others.
void trimName(Text& name, bool final) {
  // Must be left alone for appendNames to see them; the loop below would strip both to nothing.
  if (name == u"." || name == u"..") return;
  if (final) {
    while (!name.empty() && (name.back() == u'.' || name.back() == u' ')) name.pop_back();
  } else if (!name.empty() && name.back() == u'.' &&
             !(name.size() >= 2 && name[name.size() - 2] == u'.')) {
    name.pop_back();
  }
}

// Adds parts to names that may already hold a base directory. So "..\x" on the base "a", "b" gives
// "a", "x", and a ".." at the root is dropped without an error.
void appendNames(std::vector<Text>& names, const std::vector<Text>& parts, bool trimLast) {
  for (size_t i = 0; i < parts.size(); ++i) {
    Text name = parts[i];
    trimName(name, trimLast && i + 1 == parts.size());
    // Trimming comes first, so a last name such as "..." turns empty and vanishes here. Doubled
    // separators leave empty parts that vanish in the same way.
    if (name.empty() || name == u".") continue;
    if (name == u"..") {
      if (!names.empty()) names.pop_back();
      continue;
    }
    names.push_back(name);
  }
}

Text joinFull(const ParsedPath& p) {
  Text out = p.rootText;
  // A drive needs its separator to mean the root, "C:\" and not "C:". A bare share such as
  // "\\srv\share" stays without one unless the caller wrote it.
  if (!p.share || !p.names.empty() || p.trailingSeparator) out += u'\\';
  for (size_t i = 0; i < p.names.size(); ++i) {
    if (i) out += u'\\';
    out += p.names[i];
  }
  if (p.trailingSeparator && !p.names.empty()) out += u'\\';
  return out;
}

// Two spellings of one place give one key: "c:\Dir\x.TXT" and "C:\dir\X.txt\" both become
// "C:\DIR\X.TXT". The trailing separator is left out, and links are not followed.
Text keyOf(const ParsedPath& p) {
  Text out = p.rootKey;
  for (const Text& name : p.names) out += u'\\' + fold(name);
  return out;
}

void setDrive(std::u16string_view drive, ParsedPath& out) {
  out.rootText = Text(drive);
  out.rootKey = fold(drive);
  out.share = false;
}

// UNC text after the two leading separators: server, share, then the remaining parts.
uint32_t readUnc(std::u16string_view rest, bool slashToo, ParsedPath& out,
                 std::vector<Text>& parts) {
  // The first two parts are server and share, and both must be present. For "srv\share\a" the root
  // is "\\srv\share" and "a" remains; for "srv\share\" one empty part remains, which tells the
  // caller about the separator.
  std::vector<Text> all = split(rest, slashToo);
  if (all.size() < 2 || all[0].empty() || all[1].empty()) return kBadPathname;
  out.share = true;
  out.rootText = u"\\\\" + all[0] + u"\\" + all[1];
  out.rootKey = fold(out.rootText);
  parts.assign(all.begin() + 2, all.end());
  return 0;
}

// After \\?\: no separator but "\" and no "." or ".." processing.
uint32_t readLong(std::u16string_view rest, unsigned use, ParsedPath& out) {
  // rest is the text behind the four-unit prefix. Names are kept exactly as written, with their
  // trailing periods and spaces.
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
  // The empty last part stands for a separator, not for a name, and would fail the check below if
  // it stayed in the list.
  if (!parts.empty() && parts.back().empty()) {
    out.trailingSeparator = parts.size() > 1 || out.share;
    parts.pop_back();
  }
  for (const Text& name : parts) {
    if (!(use & kLexical)) {
      // "." and ".." are errors in the long form because nothing resolves them there.
      if (name.empty() || name == u"." || name == u"..") return error::kInvalidName;
      for (char16_t c : name)
        if (invalidNameUnit(c, false)) return error::kInvalidName;
    }
    out.names.push_back(name);
  }
  return 0;
}

// Both prefixes are four units long, and callers rely on that when they cut them off with
// substr(4).
bool isLongForm(std::u16string_view text) {
  return text.starts_with(u"\\\\?\\") || text.starts_with(u"\\??\\");
}

// "C:x" and "\x" do not count as absolute, since they depend on the current drive or directory.
bool isAbsoluteText(std::u16string_view text) {
  return isLongForm(text) || (text.size() >= 2 && isSeparator(text[0]) && isSeparator(text[1])) ||
         (hasDrivePrefix(text) && text.size() >= 3 && isSeparator(text[2]));
}

// A pattern's directory and last name, split the way FindFirstFileW splits them.
std::pair<Text, Text> splitPattern(const Text& pattern) {
  bool longForm = isLongForm(pattern);
  size_t cut = longForm ? pattern.rfind(u'\\') : pattern.find_last_of(u"\\/");
  // A separator inside the four-unit prefix is not a split point; cutting there would tear the
  // prefix apart.
  if (longForm && cut < 4) cut = Text::npos;
  if (cut == Text::npos) {
    // "C:*" means the current directory of drive C, so the directory part is "C:" without a
    // separator.
    if (hasDrivePrefix(pattern)) return {pattern.substr(0, 2), pattern.substr(2)};
    return {u".", pattern};
  }
  Text dir = pattern.substr(0, cut);
  // Keep the separator of a root: "C:\*" lists "C:\", "\*" the current root.
  if (!longForm && (dir.empty() || (dir.size() == 2 && hasDrivePrefix(dir))))
    dir = pattern.substr(0, cut + 1);
  // For "C:\dir\*.txt" this gives "C:\dir" and "*.txt". A pattern that ends in a separator gives
  // an empty name, which listDirectory rejects.
  return {dir, pattern.substr(cut + 1)};
}

bool pathless(Op op) {
  // Lists the calls that have a path to match failures against. The default treats a call as
  // having none, so a new call that takes a path has to be added here, or a failure set for one
  // path would hit all its calls.
  switch (op) {
    case Op::GetFullPathName:
    case Op::GetDriveType:
    case Op::GetFileAttributes:
    case Op::GetFileInformation:
    case Op::ReadReparseData:
    case Op::FindFirst:
    case Op::FindFirstEx:
    case Op::FindNext:
    case Op::FindClose:
    case Op::ReadFile:
    case Op::CreateNewFile:
    case Op::WriteFile:
    case Op::CloseFile:
    case Op::CreateDirectory:
    case Op::CopyFile:
    case Op::MoveFile:
    case Op::DeleteFile:
      return false;
    default:
      return true;
  }
}

// These calls carry a pattern, but failures and counts refer to its directory, so callKey has to
// treat them apart.
bool isListingOp(Op op) {
  return op == Op::FindFirst || op == Op::FindFirstEx || op == Op::FindNext || op == Op::FindClose;
}

// The caller still has to pass the node to place or link it itself; until then it has no parent
// and no file index.
std::unique_ptr<Node> makeNode(Kind kind, const Text& name) {
  auto node = std::make_unique<Node>();
  node->kind = kind;
  node->name = name;
  return node;
}

// Aborts instead of hanging the test run, because the simulated clock moves by explicit steps and
// nothing could ever end this wait.
[[noreturn]] void deadlock(const char* what) {
  std::fprintf(stderr, "FakeWindows: %s would wait forever\n", what);
  std::abort();
}

}  // namespace

// ---- Listings ---------------------------------------------------------------------------------

class FakeWindows::FakeListing : public Listing {
 public:
  // The entries were copied when the listing was opened, so later changes to the tree do not
  // appear in it. It holds a reference to its FakeWindows and must not outlive it.
  FakeListing(FakeWindows& owner, Text pattern, std::vector<FindData> entries,
              std::vector<std::pair<unsigned, uint32_t>> failures)
      : owner_(owner),
        pattern_(std::move(pattern)),
        entries_(std::move(entries)),
        failures_(std::move(failures)) {}

  uint32_t next(FindData& entry) override {
    owner_.log(Op::FindNext, pattern_);
    // Calls on a closed listing are logged but neither count as steps nor use up an injected
    // failure.
    if (closed_) return error::kInvalidHandle;
    // Counts from 1 for the first call after findFirst, which has already delivered one entry.
    ++nextCalls_;
    for (const auto& [at, code] : failures_)
      if (nextCalls_ >= at) return code;
    if (auto injected = owner_.injected(Op::FindNext, pattern_)) return *injected;
    if (position_ >= entries_.size()) return error::kNoMoreFiles;
    entry = entries_[position_++];
    return 0;
  }

  uint32_t close() override {
    owner_.log(Op::FindClose, pattern_);
    if (closed_) return error::kInvalidHandle;
    // Closing takes effect even when a failure is injected below, so openListings_ goes down once
    // and a second close gets the invalid handle error.
    closed_ = true;
    --owner_.openListings_;
    if (auto injected = owner_.injected(Op::FindClose, pattern_)) return *injected;
    return 0;
  }

 private:
  FakeWindows& owner_;
  Text pattern_;
  std::vector<FindData> entries_;
  std::vector<std::pair<unsigned, uint32_t>> failures_;
  size_t position_ = 0;
  unsigned nextCalls_ = 0;
  bool closed_ = false;
};

// Writes go to the node that the creation made, whatever its name has become since.
class FakeWindows::FakeFile : public WritableFile {
 public:
  FakeFile(FakeWindows& owner, Text path, Node* node)
      : owner_(owner), path_(std::move(path)), node_(node) {
    // Lowered again by close or, failing that, by the destructor; closed_ keeps the two from both
    // doing it.
    ++owner_.openFiles_;
  }
  ~FakeFile() override {
    if (!closed_) --owner_.openFiles_;
  }

  uint32_t write(const Bytes& bytes) override {
    owner_.log(Op::WriteFile, path_);
    if (closed_) return error::kInvalidHandle;
    if (auto injected = owner_.injected(Op::WriteFile, path_)) return *injected;
    // Appends, as successive writes to an open file do. The node outlives its name, since a delete
    // moves it to detached_ instead of destroying it.
    node_->content += bytes;
    return 0;
  }

  uint32_t close() override {
    owner_.log(Op::CloseFile, path_);
    if (closed_) return error::kInvalidHandle;
    // Set before the failure check, so a close that reports an error still counts as closed.
    closed_ = true;
    --owner_.openFiles_;
    if (auto injected = owner_.injected(Op::CloseFile, path_)) return *injected;
    return 0;
  }

 private:
  FakeWindows& owner_;
  Text path_;
  Node* node_;
  bool closed_ = false;
};

// ---- Names ------------------------------------------------------------------------------------

const char* opName(Op op) {
  // There is no default label, so a compiler that checks enum switches can point out an Op without
  // a name here.
  switch (op) {
    case Op::GetModuleFileName:
      return "GetModuleFileName";
    case Op::GetCurrentDirectory:
      return "GetCurrentDirectory";
    case Op::GetFullPathName:
      return "GetFullPathName";
    case Op::GetDriveType:
      return "GetDriveType";
    case Op::GetTempPath:
      return "GetTempPath";
    case Op::GetFileAttributes:
      return "GetFileAttributes";
    case Op::GetFileInformation:
      return "GetFileInformation";
    case Op::ReadReparseData:
      return "ReadReparseData";
    case Op::FindFirst:
      return "FindFirst";
    case Op::FindFirstEx:
      return "FindFirstEx";
    case Op::FindNext:
      return "FindNext";
    case Op::FindClose:
      return "FindClose";
    case Op::ReadFile:
      return "ReadFile";
    case Op::CreateNewFile:
      return "CreateNewFile";
    case Op::WriteFile:
      return "WriteFile";
    case Op::CloseFile:
      return "CloseFile";
    case Op::CreateDirectory:
      return "CreateDirectory";
    case Op::CopyFile:
      return "CopyFile";
    case Op::MoveFile:
      return "MoveFile";
    case Op::DeleteFile:
      return "DeleteFile";
    case Op::GetEnvironmentStrings:
      return "GetEnvironmentStrings";
    case Op::FormatMessage:
      return "FormatMessage";
    case Op::GetCommandLine:
      return "GetCommandLine";
    case Op::GetStdHandle:
      return "GetStdHandle";
    case Op::GetHandleInheritable:
      return "GetHandleInheritable";
    case Op::SetHandleInheritable:
      return "SetHandleInheritable";
    case Op::HasConsoleWindow:
      return "HasConsoleWindow";
    case Op::CreatePipe:
      return "CreatePipe";
    case Op::CreateProcess:
      return "CreateProcess";
    case Op::CloseHandle:
      return "CloseHandle";
    case Op::WaitForProcessOrInterrupt:
      return "WaitForProcessOrInterrupt";
    case Op::WaitForSingle:
      return "WaitForSingle";
    case Op::InstallInterruptHandler:
      return "InstallInterruptHandler";
    case Op::WriteStdout:
      return "WriteStdout";
    case Op::WriteStderr:
      return "WriteStderr";
    case Op::StrongRandom:
      return "StrongRandom";
    case Op::MonotonicNanos:
      return "MonotonicNanos";
    case Op::ExitProcess:
      return "ExitProcess";
  }
  return "?";
}

// ---- Construction -----------------------------------------------------------------------------

FakeWindows::FakeWindows() {
  // A new instance starts with drive C, the standard messages and an empty environment. The last
  // is required: getEnvironmentStrings reads the newest block without checking that there is one.
  addDrive(u"C:", 0x43000000);
  messages_ = systemMessages();
  setEnvironmentBlock(Text(2, u'\0'));
}

FakeWindows::~FakeWindows() = default;

// ---- Reading paths ----------------------------------------------------------------------------

uint32_t FakeWindows::readPath(std::u16string_view text, unsigned use, ParsedPath& out,
                               int depth) const {
  // Splits a path into root and names without touching the tree, so success does not mean that the
  // path exists. depth is 1 when a base directory or a link target is being read, and then a
  // relative text is an error; this limits the recursion to one level.
  out = ParsedPath{};
  if (text.empty()) return error::kPathNotFound;
  if (text.size() > kMaxPathUnits) return kFilenameTooLong;
  // The long form leaves here, before any trimming, "." handling or short-path limit.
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
    // Read as a builder text without name checks, so a current directory beyond the short limit
    // can still serve as a base.
    ParsedPath cwd;
    bool cwdRead = readPath(currentDirectory_, kBuilder | kLexical, cwd, 1) == 0;
    if (hasDrivePrefix(text)) {
      Text drive = fold(text.substr(0, 2));
      Text base;
      // The base for a text like "D:x" is chosen in this order: the current directory if it lies
      // on that drive, the directory recorded for the drive, the error recorded for it, and last
      // the drive's root. With the current directory "C:\work", "C:x" means "C:\work\x", and "D:x"
      // with nothing recorded means "D:\x".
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
      if (isSeparator(text[0])) {
        // "\x" keeps the drive or share of the current directory and drops its names.
        out.names.clear();
        parts = split(text.substr(1), true);
      } else {
        parts = split(text, true);
      }
    }
  }
  // "C:\" leaves one empty part and is simply the root, while "C:\a\" leaves "a" and "" and has a
  // trailing separator. For a share the separator counts even directly behind the root, because
  // "\\srv\share" and "\\srv\share\" are both valid spellings.
  out.trailingSeparator = !parts.empty() && parts.back().empty() && (parts.size() > 1 || out.share);
  // Before a trailing separator the last name is treated like a middle one, so it loses at most
  // one period and no spaces.
  appendNames(out.names, parts, !out.trailingSeparator);
  if (!(use & kLexical)) {
    for (const Text& name : out.names)
      for (char16_t c : name)
        if (invalidNameUnit(c, false)) return error::kInvalidName;
  }
  if (shortPathLimit_ && !(use & (kLexical | kBuilder))) {
    // The longer of the given text and the full path counts, so a one-letter name fails in a very
    // deep current directory. Both limits include the terminator: 259 units pass and 260 fail, or
    // 247 and 248 for a new directory.
    size_t length = std::max(text.size(), joinFull(out).size());
    if ((use & kDirectoryLimit) && length >= kShortDirectoryLimit) return kFilenameTooLong;
    if (length >= kShortPathLimit) return error::kPathNotFound;
  }
  return 0;
}

// Takes a folded key as readPath builds it; other spellings are not found.
FakeWindows::Root* FakeWindows::findRoot(const Text& key) const {
  auto it = roots_.find(key);
  return it == roots_.end() ? nullptr : it->second.get();
}

// Walks from the root along the names and follows links on the way, the last one only on request.
// The visited directories form a stack, so that ".." from a link target leads back to the parent
// really reached.
FakeWindows::Resolved FakeWindows::resolve(const ParsedPath& path, bool followFinal) const {
  Resolved r;
  auto missingRoot = [&](const ParsedPath& p) {
    if (!p.share) return error::kPathNotFound;
    // Cuts "\\SRV\SHARE" down to "\\SRV\", whose final separator keeps a server "SRV" from
    // matching "SRV2".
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
    if (name.empty() || name == u".") continue;
    if (name == u"..") {
      if (stack.size() > 1) stack.pop_back();
      continue;
    }
    Node* dir = stack.back();
    if (!dir->isDirectory()) {
      r.error = error::kPathNotFound;
      return r;
    }
    // Empty parts and "." may still follow, for instance from a link target that ends in a
    // separator, and they do not make this name a middle one.
    bool last = std::all_of(pending.begin(), pending.end(),
                            [](const Text& n) { return n.empty() || n == u"."; });
    Node* child = dir->find(name);
    if (!child) {
      // Windows tells the two cases apart: a missing last name is "file not found", a missing
      // directory on the way "path not found". The creating calls go on only after the first.
      r.error = last ? error::kFileNotFound : error::kPathNotFound;
      if (last) {
        r.root = root;
        r.parent = dir;
        r.lastName = name;
      }
      return r;
    }
    if (child->isLink() && (!last || followFinal)) {
      if (++hops > kMaxReparseHops) {
        r.error = error::kCantResolveFilename;
        return r;
      }
      Text target = child->target;
      // Completes a target such as "D:" or "D:dir" to "D:\" or "D:\dir"; as a drive-relative text
      // it would not count as absolute below.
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
        // An absolute target starts again at its own root, so ".." can no longer climb into the
        // directory that held the link.
        stack.assign(1, root->dir.get());
        next = t.names;
      } else if (!target.empty() && isSeparator(target[0])) {
        stack.resize(1);
        next = split(Text(target).substr(1), true);
      } else {
        next = split(target, true);
      }
      // The parts of the target go in front of what is left. If "l" points to "..\b", the path
      // "l\c" continues with "..", "b", "c". The link was not pushed on the stack, so these parts
      // start in the directory that holds it.
      pending.insert(pending.begin(), next.begin(), next.end());
      continue;
    }
    stack.push_back(child);
  }
  r.root = root;
  r.node = stack.back();
  // A root is the single entry of the stack and gets no parent; moveFile and deleteFile test the
  // node for that case.
  r.parent = stack.size() > 1 ? stack[stack.size() - 2] : nullptr;
  r.lastName = r.node->name;
  return r;
}

// Joins readPath and resolve for calls that need something existing. The creating calls use the
// two separately, because they need the parsed names and treat "not found" as the good case.
uint32_t FakeWindows::lookup(const Text& text, unsigned use, bool followFinal,
                             Resolved& out) const {
  ParsedPath p;
  if (uint32_t e = readPath(text, use, p)) return e;
  out = resolve(p, followFinal);
  if (out.error) return out.error;
  // "C:\a.txt\" names a directory, so a file found there is refused.
  if (p.trailingSeparator && out.node->kind == Kind::File) return error::kInvalidName;
  return 0;
}

// ---- Tree builders ----------------------------------------------------------------------------

FakeWindows::Node* FakeWindows::place(Node* parent, std::unique_ptr<Node> node) {
  // Puts a node into a directory and gives it a new file index. A node of the same folded name is
  // replaced at its old position, so the listing order stays as it was.
  node->parent = parent;
  node->fileIndex = nextFileIndex_++;
  // The reference creates a null entry for a new name, and both paths below fill it before
  // returning.
  Node*& slot = parent->byName[fold(node->name)];
  if (slot) {
    for (auto& child : parent->children) {
      if (child.get() == slot) {
        // The replaced node moves to detached_ with everything below it, so pointers held by open
        // files remain valid.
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

// Takes a node out of its directory and hands over the ownership. The node must have a parent and
// still bear the name under which byName knows it, so a rename has to follow this call and not
// precede it.
std::unique_ptr<FakeWindows::Node> FakeWindows::detach(Node* node) {
  Node* parent = node->parent;
  parent->byName.erase(fold(node->name));
  auto& siblings = parent->children;
  auto it = std::find_if(siblings.begin(), siblings.end(),
                         [node](const auto& child) { return child.get() == node; });
  std::unique_ptr<Node> owned = std::move(*it);
  siblings.erase(it);
  owned->parent = nullptr;
  return owned;
}

// Makes sure that everything above the last name exists, creating root and directories as needed,
// and returns the directory with the last name in name. Tests can thus add "D:\a\b.txt" without
// adding the drive or "a" first.
FakeWindows::Node* FakeWindows::builderParent(const Text& path, Text& name) {
  ParsedPath p;
  if (uint32_t e = readPath(path, kBuilder, p))
    misuse("cannot read path '" + utf8(path) + "' (error " + std::to_string(e) + ")");
  if (p.names.empty()) misuse("'" + utf8(path) + "' is a root");
  // The number of existing roots is added to the serial, so drive D beside a lone C gets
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
      // The path up to the link is resolved in full, so the new node ends up in the link's target,
      // as a file created through the link would.
      ParsedPath prefix = p;
      prefix.names.resize(i + 1);
      Resolved r = resolve(prefix, true);
      if (r.error || !r.node->isDirectory())
        misuse("link '" + utf8(child->name) + "' in '" + utf8(path) + "' leads to no directory");
      child = r.node;
    } else if (!child->isDirectory()) {
      misuse("'" + utf8(child->name) + "' in '" + utf8(path) + "' is a file");
    }
    dir = child;
  }
  name = p.names.back();
  return dir;
}

// The quiet lookup behind the test helpers: unreadable and missing paths both give null, and each
// caller decides whether that is a misuse.
FakeWindows::Node* FakeWindows::builderNode(const Text& path, bool followFinal) const {
  ParsedPath p;
  if (readPath(path, kBuilder, p) != 0) return nullptr;
  Resolved r = resolve(p, followFinal);
  return r.error ? nullptr : r.node;
}

// Accepts "c" as well as "C:". For a drive that exists, the tree is kept and just serial and type
// change.
void FakeWindows::addDrive(const Text& drive, uint32_t volumeSerial, uint32_t type) {
  if (drive.empty() || !isLetter(drive[0]) || drive.size() > 2 ||
      (drive.size() == 2 && drive[1] != u':'))
    misuse("not a drive: '" + utf8(drive) + "'");
  Text text = Text(1, foldUnit(drive[0])) + u":";
  auto& root = roots_[text];
  if (!root) {
    root = std::make_unique<Root>();
    root->text = text;
    root->dir = makeNode(Kind::Directory, {});
    root->dir->fileIndex = nextFileIndex_++;
  }
  root->serial = volumeSerial;
  root->type = type;
}

void FakeWindows::addShare(const Text& share, uint32_t volumeSerial, uint32_t type) {
  ParsedPath p;
  std::vector<Text> parts;
  if (share.size() < 3 || !isSeparator(share[0]) || !isSeparator(share[1]) ||
      readUnc(std::u16string_view(share).substr(2), true, p, parts) != 0 ||
      !(parts.empty() || (parts.size() == 1 && parts[0].empty())))
    misuse("not a share: '" + utf8(share) + "'");
  // Adding a known share again likewise keeps its tree.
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

// Reads just the first letter and ignores a drive that does not exist.
void FakeWindows::removeDrive(const Text& drive) {
  if (drive.empty()) return;
  roots_.erase(Text(1, foldUnit(drive[0])) + u":");
}

void FakeWindows::addFile(const Text& path, const Bytes& content, uint32_t extraAttributes) {
  Text name;
  Node* dir = builderParent(path, name);
  Node* existing = dir->find(name);
  // An existing file is changed in place and keeps its file index, and its old extra bits are
  // replaced. A directory or link of that name is not followed but replaced by the new file.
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
  // A root has no last name, so builderParent would reject it. It is created if missing, and the
  // attributes passed in are not applied to it.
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
    // Bits are added here, unlike in addFile, so naming a directory again without attributes takes
    // none away.
    existing->extra |= extraAttributes;
    return;
  }
  // A link that leads to a directory already satisfies the request; one that does not is replaced
  // by a real directory.
  if (existing && existing->isLink()) {
    Node* target = builderNode(path, true);
    if (target && target->isDirectory()) return;
  }
  auto node = makeNode(Kind::Directory, name);
  node->extra = extraAttributes;
  place(dir, std::move(node));
}

// The target is stored unchecked, so tests can build dangling and circular links. isDirectory sets
// the attribute and need not agree with what the target really is.
void FakeWindows::addSymlink(const Text& path, const Text& target, bool isDirectory) {
  Text name;
  Node* dir = builderParent(path, name);
  auto node = makeNode(Kind::Symlink, name);
  node->target = target;
  node->linkToDirectory = isDirectory;
  place(dir, std::move(node));
}

void FakeWindows::addJunction(const Text& path, const Text& target) {
  if (!isAbsoluteText(target)) misuse("a junction needs an absolute target: " + utf8(target));
  Text name;
  Node* dir = builderParent(path, name);
  auto node = makeNode(Kind::Junction, name);
  node->target = target;
  node->linkToDirectory = true;
  place(dir, std::move(node));
}

// Lets a test present reparse data that differs from the real target. The path itself is not
// followed, so it has to name the link.
void FakeWindows::setReparseData(const Text& path, const ReparseData& data) {
  Node* node = builderNode(path, false);
  if (!node || !node->isLink()) misuse("no link at '" + utf8(path) + "'");
  node->reparseOverride = data;
}

void FakeWindows::setExtraAttributes(const Text& path, uint32_t extraAttributes) {
  Node* node = builderNode(path, false);
  if (!node) misuse("nothing at '" + utf8(path) + "'");
  node->extra = extraAttributes;
}

// Giving two nodes of one volume the same index makes them look like one file to code that
// compares serial and index.
void FakeWindows::setFileIndex(const Text& path, uint64_t fileIndex) {
  Node* node = builderNode(path, false);
  if (!node) misuse("nothing at '" + utf8(path) + "'");
  node->fileIndex = fileIndex;
}

void FakeWindows::remove(const Text& path) {
  Node* node = builderNode(path, false);
  if (!node) misuse("nothing at '" + utf8(path) + "'");
  // A root has no directory to be taken out of; removeDrive deals with drives.
  if (!node->parent) misuse("cannot remove a root");
  // No check for content is made: a directory goes together with everything in it.
  detached_.push_back(detach(node));
}

// Looks at the link itself, so a dangling link exists. isDirectory and isFile work the same way
// and are false for links, while fileContent follows them.
bool FakeWindows::exists(const Text& path) const {
  return builderNode(path, false) != nullptr;
}

bool FakeWindows::isDirectory(const Text& path) const {
  Node* node = builderNode(path, false);
  return node && node->isDirectory();
}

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
  if (!node || node->kind != Kind::File) misuse("no file at '" + utf8(path) + "'");
  return node->content;
}

// Describes the tree in a form that tests can compare before and after. File indexes are left out
// and children are sorted by folded name, so the order in which they were added makes no
// difference.
std::string FakeWindows::dump() const {
  std::string out;
  for (const auto& [key, root] : roots_) {
    out += "root " + utf8(root->text) + " serial=" + hex(root->serial) +
           " type=" + std::to_string(root->type) + "\n";
    // Depth first with an explicit stack, children in folded-name order.
    std::vector<std::pair<const Node*, Text>> stack{{root->dir.get(), root->text}};
    while (!stack.empty()) {
      auto [node, path] = stack.back();
      stack.pop_back();
      // The root node has no line of its own, because the "root" line above has already described
      // it.
      if (node->parent) {
        const char* kind = node->kind == Kind::File        ? "file"
                           : node->kind == Kind::Directory ? "dir"
                           : node->kind == Kind::Symlink   ? "symlink"
                                                           : "junction";
        out += std::string(kind) + " " + utf8(path) + " attrs=" + hex(node->attributes());
        if (node->isLink()) out += " -> " + utf8(node->target);
        if (node->kind == Kind::File) out += " content=\"" + escaped(node->content) + "\"";
        out += "\n";
      }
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

// ---- Listing order ----------------------------------------------------------------------------

void FakeWindows::setListingOrder(const Text& directory, const std::vector<Text>& names) {
  Node* node = builderNode(directory, true);
  if (!node || !node->isDirectory()) misuse("no directory at '" + utf8(directory) + "'");
  // Each call replaces the earlier order. Names are not checked against the directory, and
  // entriesOf skips those that it does not find.
  node->listingOrder.clear();
  for (const Text& name : names) node->listingOrder.push_back(fold(name));
}

void FakeWindows::setSortedListings(bool sorted) {
  sortedListings_ = sorted;
}

std::vector<FindData> FakeWindows::entriesOf(const Node& dir) const {
  std::vector<const Node*> order;
  for (const auto& child : dir.children) order.push_back(child.get());
  // Without this setting, entries keep the order in which they were added.
  if (sortedListings_)
    std::stable_sort(order.begin(), order.end(),
                     [](const Node* a, const Node* b) { return fold(a->name) < fold(b->name); });
  // Named entries come first, the rest follows in its previous order: children b, a, c with the
  // order "c" are listed as c, b, a. A chosen entry is nulled, so a name given twice is not listed
  // twice.
  if (!dir.listingOrder.empty()) {
    std::vector<const Node*> chosen;
    for (const Text& name : dir.listingOrder) {
      auto it = std::find_if(order.begin(), order.end(),
                             [&](const Node* n) { return n && fold(n->name) == name; });
      if (it != order.end()) {
        chosen.push_back(*it);
        *it = nullptr;
      }
    }
    for (const Node* n : order)
      if (n) chosen.push_back(n);
    order = std::move(chosen);
  }
  std::vector<FindData> entries;
  for (const Node* n : order) {
    FindData data;
    data.attributes = n->attributes();
    data.reparseTag = n->reparseTag();
    data.size = n->size();
    data.name = n->name;
    entries.push_back(std::move(data));
  }
  return entries;
}

// ---- Error injection and call log -------------------------------------------------------------

Text FakeWindows::userKey(const Text& path) const {
  // An empty path gives an empty key, which in a failure rule stands for any path.
  if (path.empty()) return {};
  ParsedPath p;
  // The "?" marks texts that cannot be read as a path. Real keys begin with a letter or a
  // backslash, so the two kinds cannot collide.
  if (readPath(path, kBuilder | kLexical, p) != 0) return u"?" + fold(path);
  return keyOf(p);
}

Text FakeWindows::callKey(Op op, const Text& path) const {
  if (pathless(op)) return {};
  // A failure set for "C:\dir" therefore hits a search for "C:\dir\*.txt".
  if (isListingOp(op)) return userKey(splitPattern(path).first);
  return userKey(path);
}

void FakeWindows::failNext(Op op, const Text& path, uint32_t error) {
  failNth(op, path, 1, error);
}

void FakeWindows::failAlways(Op op, const Text& path, uint32_t error) {
  // The key is worked out now, so a relative path refers to the current directory at the time the
  // rule is made.
  failures_.push_back({op, pathless(op) ? Text{} : userKey(path), error, 0, true});
}

void FakeWindows::failNth(Op op, const Text& path, unsigned n, uint32_t error) {
  if (n == 0) misuse("failNth counts from 1");
  // Stores how many matching calls may pass first: with n = 3 two calls succeed, the third fails
  // and the rule is gone.
  failures_.push_back({op, pathless(op) ? Text{} : userKey(path), error, n - 1, false});
}

// Counts the steps within each listing, whereas failNth on FindNext counts across listings. With n
// = 1 the caller gets the entry from findFirst and then the error. A listing copies the rules when
// it opens, so they have to be set before that.
void FakeWindows::failListingAt(const Text& directory, unsigned n, uint32_t error) {
  if (n == 0) misuse("failListingAt counts from 1");
  listingFailures_.push_back({userKey(directory), {n, error}});
}

void FakeWindows::clearFailures() {
  failures_.clear();
  listingFailures_.clear();
}

void FakeWindows::setShortPathLimit(bool enforced) {
  shortPathLimit_ = enforced;
}

// Returns the error to inject into the current call, if any, and updates the rules. It must run
// once per call, since each run counts matching rules down.
std::optional<uint32_t> FakeWindows::injected(Op op, const Text& path) {
  if (failures_.empty()) return std::nullopt;
  // The call has just been logged with its key.
  Text key = !calls_.empty() && calls_.back().op == op && calls_.back().path == path
                 ? callKeys_.back()
                 : callKey(op, path);
  // The loop goes on after a hit, so waiting rules count this call as well. A second rule that is
  // ready stays for the next call: two failNext calls for one path make two calls in a row fail,
  // in the order they were set.
  std::optional<uint32_t> result;
  for (auto it = failures_.begin(); it != failures_.end();) {
    if (it->op != op || !(it->key.empty() || it->key == key)) {
      ++it;
    } else if (it->remaining > 0) {
      --it->remaining;
      ++it;
    } else if (!result) {
      result = it->error;
      it = it->always ? it + 1 : failures_.erase(it);
    } else {
      ++it;
    }
  }
  return result;
}

// Returns the new entry so that the caller can fill in target, value or handle.
Call& FakeWindows::log(Op op, const Text& path) {
  Call call;
  call.op = op;
  call.path = path;
  calls_.push_back(std::move(call));
  // Stored beside the call because the key depends on the current directory at this moment. calls_
  // and callKeys_ must stay the same length, as count pairs them by index.
  callKeys_.push_back(callKey(op, path));
  return calls_.back();
}

std::vector<Call> FakeWindows::calls(Op op) const {
  std::vector<Call> out;
  for (const Call& call : calls_)
    if (call.op == op) out.push_back(call);
  return out;
}

size_t FakeWindows::count(Op op) const {
  return static_cast<size_t>(
      std::count_if(calls_.begin(), calls_.end(), [op](const Call& c) { return c.op == op; }));
}

// Compares keys and not texts, so other spellings of the path count too. For listing calls the
// path to give is the directory, not the pattern.
size_t FakeWindows::count(Op op, const Text& path) const {
  Text key = userKey(path);
  size_t n = 0;
  for (size_t i = 0; i < calls_.size(); ++i)
    if (calls_[i].op == op && callKeys_[i] == key) ++n;
  return n;
}

void FakeWindows::clearCalls() {
  calls_.clear();
  callKeys_.clear();
}

// ---- Process settings -------------------------------------------------------------------------

namespace {
Text driveKey(const Text& drive) {
  // Just the first letter is read, so "d", "D:" and "d:\x" all give "D:".
  if (drive.empty() || !isLetter(drive[0])) misuse("not a drive: '" + utf8(drive) + "'");
  return Text(1, foldUnit(drive[0])) + u":";
}
}  // namespace

void FakeWindows::setModuleFileName(const Text& path) {
  moduleFileName_ = path;
}
void FakeWindows::setCurrentDirectory(const Text& path) {
  currentDirectory_ = path;
}
// readPath uses this for texts such as "D:x" when the current directory is on another drive.
void FakeWindows::setDriveDirectory(const Text& drive, const Text& directory) {
  driveDirectories_[driveKey(drive)] = directory;
}
void FakeWindows::setDriveWithoutDirectoryFails(const Text& drive, uint32_t error) {
  driveWithoutDirectory_[driveKey(drive)] = error;
}
void FakeWindows::setTempPath(const Text& path) {
  tempPath_ = path;
}

// Builds the Windows layout: each entry ends in a null and one more closes the block, so "A=1"
// becomes "A=1\0\0".
void FakeWindows::setEnvironment(const std::vector<Text>& entries) {
  Text block;
  for (const Text& entry : entries) {
    block += entry;
    block += u'\0';
  }
  block += u'\0';
  // Without entries there is no null from an entry, so a second one is added to keep the double
  // terminator.
  if (entries.empty()) block += u'\0';
  setEnvironmentBlock(block);
}

void FakeWindows::setEnvironmentBlock(const Text& block) {
  // Earlier blocks are kept because getEnvironmentStrings hands out views into them. The extra
  // pointer keeps each text where it is when the list grows.
  environmentBlocks_.push_back(std::make_unique<Text>(block));
}
void FakeWindows::setNoEnvironment() {
  // A null entry makes getEnvironmentStrings fail until another block is set.
  environmentBlocks_.push_back(nullptr);
}
void FakeWindows::setMessage(uint32_t code, const Text& text) {
  messages_[code] = text;
}
void FakeWindows::removeMessage(uint32_t code) {
  messages_.erase(code);
}
void FakeWindows::setCommandLine(const Text& line) {
  commandLine_ = line;
}
void FakeWindows::setHasConsoleWindow(bool has) {
  hasConsoleWindow_ = has;
}
// Queued values come out first, in the order queued; after that strongRandom returns to its
// generated sequence.
void FakeWindows::queueRandom(uint64_t value) {
  randomQueue_.push_back(value);
}
void FakeWindows::advanceClock(uint64_t nanos) {
  clock_ += nanos;
}

void FakeWindows::setStdHandle(StdStream which, Handle handle, bool inheritable) {
  stdHandles_[static_cast<int>(which)] = handle;
  // The two special values stand for "no handle" and are not entered as open, so operations on
  // them fail as invalid.
  if (handle != kNullHandle && handle != kInvalidHandleValue)
    handles_[handle] = HandleState{true, inheritable, false, std::nullopt};
}

bool FakeWindows::isOpen(Handle handle) const {
  auto it = handles_.find(handle);
  return it != handles_.end() && it->second.open;
}

// A closed handle counts as not inheritable, whatever flag it had.
bool FakeWindows::inheritable(Handle handle) const {
  auto it = handles_.find(handle);
  return it != handles_.end() && it->second.open && it->second.inheritable;
}

// Lists pipe ends and process handles that nobody has closed, which lets a test find leaks.
std::vector<Handle> FakeWindows::openCreatedHandles() const {
  std::vector<Handle> out;
  for (const auto& [handle, state] : handles_)
    if (state.created && state.open) out.push_back(handle);
  return out;
}

// Each plan serves one createProcess call that gets past the checks, in the order queued.
void FakeWindows::queueChild(const ChildPlan& plan) {
  childPlans_.push_back(plan);
}

void FakeWindows::scheduleInterrupt(uint64_t atNanos) {
  // Keeps the times in rising order, because the wait looks at the front entry alone.
  interrupts_.insert(std::upper_bound(interrupts_.begin(), interrupts_.end(), atNanos), atNanos);
}

// Steps by four, as Windows handle values are multiples of four. Values are not used again, so a
// late use of a closed handle cannot hit a newer one.
Handle FakeWindows::newHandle(bool inheritable) {
  Handle handle = nextHandle_;
  nextHandle_ += 4;
  handles_[handle] = HandleState{true, inheritable, true, std::nullopt};
  return handle;
}

// ---- Windows: process and paths ---------------------------------------------------------------

uint32_t FakeWindows::getModuleFileName(uint32_t bufferUnits, Text& buffer) {
  log(Op::GetModuleFileName).value = bufferUnits;
  buffer.clear();
  // This call reports failure as length 0, so the injected code itself is dropped.
  if (injected(Op::GetModuleFileName, {})) return 0;
  // Strictly less, to leave room for the terminator. "C:\a.exe" has 8 units: with a buffer of 9
  // the result is 8, and with a buffer of 8 it is also 8 but the text is cut to 7 units and a
  // null. A result equal to the buffer size thus means "cut off".
  if (moduleFileName_.size() < bufferUnits) {
    buffer = moduleFileName_;
    return static_cast<uint32_t>(moduleFileName_.size());
  }
  // Truncated to the buffer with its terminator, as Windows does since Vista.
  if (bufferUnits == 0) return 0;
  buffer = moduleFileName_.substr(0, bufferUnits - 1);
  buffer += u'\0';
  return bufferUnits;
}

uint32_t FakeWindows::getCurrentDirectory(Text& out) {
  log(Op::GetCurrentDirectory);
  if (auto e = injected(Op::GetCurrentDirectory, {})) return *e;
  out = currentDirectory_;
  return 0;
}

// Works on the text alone: the path need not exist, and wildcards or other invalid characters
// pass. "C:\a\..\b." becomes "C:\b".
uint32_t FakeWindows::getFullPathName(const Text& path, Text& out) {
  log(Op::GetFullPathName, path);
  if (auto e = injected(Op::GetFullPathName, path)) return *e;
  if (path.size() > kMaxPathUnits) return kFilenameTooLong;
  // A long-form path is returned unchanged, with "." and ".." still in it.
  if (isLongForm(path)) {
    out = path;
    return 0;
  }
  ParsedPath p;
  if (path.empty()) return error::kInvalidName;
  if (uint32_t e = readPath(path, kLexical, p)) return e;
  out = joinFull(p);
  return 0;
}

// Accepts the root of a drive or share in plain or long form. A path below a root, such as
// "C:\dir", gives kNoRootDir, as an unknown root does.
uint32_t FakeWindows::getDriveType(const Text& root) {
  log(Op::GetDriveType, root);
  if (injected(Op::GetDriveType, root)) return drive::kUnknown;
  std::u16string_view text = root;
  // Declared outside the branch because text becomes a view into it and is read further down.
  Text unc;
  if (startsWithFolded(text, u"\\\\?\\UNC\\")) {
    // "\\?\UNC\" has 8 units, so "\\?\UNC\srv\share" becomes "\\srv\share" and can go through
    // readUnc like any other share.
    unc = u"\\\\" + Text(text.substr(8));
    text = unc;
  } else if (isLongForm(text)) {
    text = text.substr(4);
  }
  Text key;
  if (hasDrivePrefix(text) && (text.size() == 2 || (text.size() == 3 && isSeparator(text[2])))) {
    key = fold(text.substr(0, 2));
  } else if (text.size() > 2 && isSeparator(text[0]) && isSeparator(text[1])) {
    ParsedPath p;
    std::vector<Text> parts;
    if (readUnc(text.substr(2), true, p, parts) != 0 ||
        !(parts.empty() || (parts.size() == 1 && parts[0].empty())))
      return drive::kNoRootDir;
    key = p.rootKey;
  } else {
    return drive::kNoRootDir;
  }
  Root* found = findRoot(key);
  return found ? found->type : drive::kNoRootDir;
}

uint32_t FakeWindows::getTempPath(Text& out) {
  log(Op::GetTempPath);
  if (auto e = injected(Op::GetTempPath, {})) return *e;
  out = tempPath_;
  return 0;
}

// ---- Windows: files ---------------------------------------------------------------------------

uint32_t FakeWindows::getFileAttributes(const Text& path, BasicAttributes& out) {
  log(Op::GetFileAttributes, path);
  if (auto e = injected(Op::GetFileAttributes, path)) return *e;
  Resolved r;
  // A link at the end is not followed, so the caller sees the attributes of the link itself.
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
  // A tag is reported just when the link itself was opened; after following there is no link left
  // to describe.
  out.reparseTag = openReparsePoint ? r.node->reparseTag() : 0;
  out.size = r.node->size();
  out.volumeSerial = r.root->serial;
  // Together with the serial this identifies the node, so two paths to one file through different
  // links give the same pair.
  out.fileIndex = r.node->fileIndex;
  return 0;
}

ReparseData FakeWindows::reparseDataOf(const Node& link) const {
  if (link.reparseOverride) return *link.reparseOverride;
  ReparseData data;
  data.tag = link.reparseTag();
  const Text& target = link.target;
  if (isLongForm(target)) {
    // A long-form target turns into the NT form by swapping its four-unit prefix. The print name
    // drops the prefix, and for a share "\\?\UNC\srv\s" it becomes "\\srv\s".
    data.substituteName = u"\\??\\" + target.substr(4);
    data.printName = startsWithFolded(std::u16string_view(target).substr(4), u"UNC\\")
                         ? u"\\\\" + target.substr(8)
                         : target.substr(4);
  } else if (isAbsoluteText(target)) {
    // Windows stores absolute targets in their full NT form.
    ParsedPath p;
    Text full = readPath(target, kBuilder | kLexical, p, 1) == 0 ? joinFull(p) : target;
    data.substituteName = p.share ? u"\\??\\UNC\\" + full.substr(2) : u"\\??\\" + full;
    data.printName = target;
  } else {
    // A relative target has no NT form and is stored as written under both names.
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

// Shares all its work with findFirstEx; they differ in the Op that is logged and that failures are
// matched against.
uint32_t FakeWindows::findFirst(const Text& pattern, FindData& first,
                                std::unique_ptr<Listing>& listing) {
  return listDirectory(Op::FindFirst, pattern, first, listing);
}

uint32_t FakeWindows::findFirstEx(const Text& pattern, FindData& first,
                                  std::unique_ptr<Listing>& listing) {
  return listDirectory(Op::FindFirstEx, pattern, first, listing);
}

// Checks run in the order directory, then pattern, then matches, and that order decides which
// error a caller sees when several apply.
uint32_t FakeWindows::listDirectory(Op op, const Text& pattern, FindData& first,
                                    std::unique_ptr<Listing>& listing) {
  log(op, pattern);
  if (auto e = injected(op, pattern)) return *e;
  auto [dirText, name] = splitPattern(pattern);
  // lookup measures the directory part alone, so the full pattern has to be measured here.
  if (shortPathLimit_ && !isLongForm(pattern) && pattern.size() >= kShortPathLimit)
    return error::kPathNotFound;
  Resolved r;
  // A missing directory is a missing path from the view of a search; "file not found" is kept for
  // a directory without a match.
  if (uint32_t e = lookup(dirText, kOpen, true, r))
    return e == error::kFileNotFound ? error::kPathNotFound : e;
  if (!r.node->isDirectory()) return error::kDirectory;
  if (name.empty()) return error::kFileNotFound;
  for (char16_t c : name)
    if (invalidNameUnit(c, true)) return error::kInvalidName;

  std::vector<FindData> entries;
  if (r.node->parent) {
    // Every directory but a root lists itself and its parent first.
    const std::pair<const char16_t*, const Node*> dots[] = {{u".", r.node},
                                                            {u"..", r.node->parent}};
    for (const auto& [dotName, node] : dots) {
      // Uses the pattern as written, so "*" and "*.*" both list the two dot entries while "*.txt"
      // lists neither.
      if (!matchesPlain(name, dotName)) continue;
      FindData data;
      data.attributes = node->attributes();
      data.name = dotName;
      entries.push_back(std::move(data));
    }
  }
  auto tokens = compilePattern(name);
  for (FindData& entry : entriesOf(*r.node))
    if (matchesDos(tokens, entry.name)) entries.push_back(std::move(entry));
  // An ordinary directory without children still matches "*" through its dot entries, so an empty
  // result for "*" can come only from an empty root.
  if (entries.empty()) return error::kFileNotFound;

  // The first match is returned at once and the listing holds the rest, which may be nothing; its
  // first next call then reports that there are no more files.
  first = entries.front();
  entries.erase(entries.begin());
  std::vector<std::pair<unsigned, uint32_t>> failures;
  Text key = callKey(op, pattern);
  for (const auto& [failureKey, failure] : listingFailures_)
    if (failureKey.empty() || failureKey == key) failures.push_back(failure);
  listing = std::make_unique<FakeListing>(*this, pattern, std::move(entries), std::move(failures));
  // Raised after all failing exits, so only a listing that was handed out counts as open.
  ++openListings_;
  return 0;
}

uint32_t FakeWindows::readFile(const Text& path, Bytes& out) {
  log(Op::ReadFile, path);
  if (auto e = injected(Op::ReadFile, path)) return *e;
  Resolved r;
  if (uint32_t e = lookup(path, kOpen, true, r)) return e;
  // Opening a directory as a file is refused with "access denied", as Windows does.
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
  // Links are not followed, so a link of that name, even a dangling one, counts as an existing
  // file.
  Resolved r = resolve(p, false);
  if (r.error == 0) return error::kFileExists;
  // Past this line r.parent and r.lastName are filled, because resolve sets them for this one
  // error.
  if (r.error != error::kFileNotFound) return r.error;
  if (p.trailingSeparator) return error::kInvalidName;
  // The node is placed before any write, so the file exists, empty, as soon as it is created.
  file = std::make_unique<FakeFile>(*this, path, place(r.parent, makeNode(Kind::File, r.lastName)));
  return 0;
}

uint32_t FakeWindows::createDirectory(const Text& path) {
  log(Op::CreateDirectory, path);
  if (auto e = injected(Op::CreateDirectory, path)) return *e;
  ParsedPath p;
  // Uses the shorter limit for directories. A trailing separator is accepted here, unlike for a
  // new file.
  if (uint32_t e = readPath(path, kDirectoryLimit, p)) return e;
  if (p.names.empty()) return error::kAccessDenied;
  Resolved r = resolve(p, false);
  if (r.error == 0) return error::kAlreadyExists;
  // Missing parents are not created; they give the "path not found" error from resolve.
  if (r.error != error::kFileNotFound) return r.error;
  place(r.parent, makeNode(Kind::Directory, r.lastName));
  return 0;
}

uint32_t FakeWindows::copyFile(const Text& from, const Text& to, uint32_t flags) {
  Call& call = log(Op::CopyFile, from);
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
  // own describes the target name itself, so with this flag even a dangling link blocks the copy.
  if (own.error == 0 && (flags & copy::kFailIfExists)) return error::kFileExists;
  // An existing target is written through its links; a dangling one creates its target.
  Resolved target = own.error == 0 ? resolve(p, true) : own;
  if (target.error == 0) {
    // Two paths can reach one file through links or other spellings, so nodes are compared and not
    // texts.
    if (target.node == source.node) return error::kSharingViolation;
    if (target.node->kind != Kind::File || (target.node->extra & attr::kReadonly))
      return error::kAccessDenied;
    // Content and attribute bits are taken over, while the target keeps its own name and file
    // index.
    target.node->content = source.node->content;
    target.node->extra = source.node->extra;
    return 0;
  }
  if (target.error != error::kFileNotFound) return target.error;
  if (p.trailingSeparator) return error::kInvalidName;
  auto node = makeNode(Kind::File, target.lastName);
  // For a dangling link, parent and last name belong to the link's target, so the copy appears
  // there and the link starts to work.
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
  // A root cannot be renamed, and detach below needs a node with a parent.
  if (!source.node->parent) return error::kAccessDenied;
  ParsedPath p;
  if (uint32_t e = readPath(to, kOpen, p)) return e;
  if (p.names.empty()) return error::kAccessDenied;
  Resolved target = resolve(p, false);
  if (target.error == 0) return error::kAlreadyExists;
  if (target.error != error::kFileNotFound) return target.error;
  if (p.trailingSeparator) return error::kInvalidName;
  // Compares the roots reached after links were followed, so a target directory behind a junction
  // to another drive counts as that drive.
  if (target.root != source.root) return kNotSameDevice;
  // Moving a directory into itself would cut it off from the root and make it own itself, so the
  // search climbs from the target to the root.
  for (const Node* up = target.parent; up; up = up->parent)
    if (up == source.node) return error::kAccessDenied;  // into its own subtree
  // The old name has to be taken out of the index before the node gets its new one. place is not
  // used because it would give out a new file index.
  std::unique_ptr<Node> node = detach(source.node);
  node->name = target.lastName;
  node->parent = target.parent;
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
  // A read-only file is refused as well; its bit has to be cleared through setExtraAttributes
  // first.
  if (!r.node->parent || (r.node->attributes() & (attr::kDirectory | attr::kReadonly)) != 0)
    return error::kAccessDenied;
  // Kept alive, as removed nodes are, so that a file still open on it never dangles.
  detached_.push_back(detach(r.node));
  return 0;
}

// ---- Windows: process-level -------------------------------------------------------------------

bool FakeWindows::getEnvironmentStrings(std::u16string_view& block) {
  log(Op::GetEnvironmentStrings);
  if (injected(Op::GetEnvironmentStrings, {}) || !environmentBlocks_.back()) return false;
  // The view stays valid after later environment changes, since the old blocks are kept for the
  // life of this object.
  block = *environmentBlocks_.back();
  return true;
}

bool FakeWindows::formatMessage(uint32_t code, uint32_t maxUnits, Text& out) {
  log(Op::FormatMessage).value = code;
  if (injected(Op::FormatMessage, {})) return false;
  auto it = messages_.find(code);
  // A text that does not fit the buffer with its terminator fails, as FormatMessageW does.
  if (it == messages_.end() || it->second.size() + 1 > maxUnits) return false;
  out = it->second;
  return true;
}

Text FakeWindows::getCommandLine() {
  log(Op::GetCommandLine);
  return commandLine_;
}

Handle FakeWindows::getStdHandle(StdStream which) {
  log(Op::GetStdHandle).value = static_cast<uint64_t>(which);
  // A failure yields the invalid value, while a stream set to the null handle returns that value
  // as it is.
  if (injected(Op::GetStdHandle, {})) return kInvalidHandleValue;
  return stdHandles_[static_cast<int>(which)];
}

uint32_t FakeWindows::getHandleInheritable(Handle handle, bool& inheritable) {
  log(Op::GetHandleInheritable).handle = handle;
  if (auto e = injected(Op::GetHandleInheritable, {})) return *e;
  auto it = handles_.find(handle);
  if (it == handles_.end() || !it->second.open) return error::kInvalidHandle;
  inheritable = it->second.inheritable;
  return 0;
}

uint32_t FakeWindows::setHandleInheritable(Handle handle, bool inheritable) {
  Call& call = log(Op::SetHandleInheritable);
  call.handle = handle;
  call.value = inheritable;
  if (auto e = injected(Op::SetHandleInheritable, {})) return *e;
  auto it = handles_.find(handle);
  if (it == handles_.end() || !it->second.open) return error::kInvalidHandle;
  it->second.inheritable = inheritable;
  return 0;
}

bool FakeWindows::hasConsoleWindow() {
  log(Op::HasConsoleWindow);
  return hasConsoleWindow_;
}

uint32_t FakeWindows::createPipe(uint32_t size, Handle& read, Handle& write) {
  log(Op::CreatePipe).value = size;
  if (auto e = injected(Op::CreatePipe, {})) return *e;
  // Both ends start as not inheritable, so the caller has to mark the one that a child should get.
  read = newHandle(false);
  write = newHandle(false);
  return 0;
}

// Finds the program as CreateProcessW would and returns 0 or the error for it. It neither logs nor
// injects, so the search leaves no trace in the call log.
uint32_t FakeWindows::programCheck(const ProcessStart& start) const {
  auto kindOf = [](const Resolved& r) {
    return r.node->kind == Kind::File ? 0 : error::kAccessDenied;
  };
  if (!start.applicationName.empty()) {
    Resolved r;
    // Opened as named: a missing folder on the way gives 3, as the open gives it.
    if (uint32_t e = lookup(start.applicationName, kOpen, true, r)) return e;
    return kindOf(r);
  }
  const Text& commandLine = start.commandLine;
  std::vector<Text> candidates;
  if (!commandLine.empty() && commandLine[0] == u'"') {
    size_t end = commandLine.find(u'"', 1);
    // For a quoted name the closing quote is at index end, so end - 1 units lie between the
    // quotes. Without a closing quote the rest of the line is the name.
    candidates.push_back(commandLine.substr(1, end == Text::npos ? Text::npos : end - 1));
  } else {
    // Unquoted: each run up to a space or tab is tried in turn, shortest first.
    for (size_t i = 0; i < commandLine.size(); ++i)
      if (commandLine[i] == u' ' || commandLine[i] == u'\t')
        candidates.push_back(commandLine.substr(0, i));
    // For "C:\a b\c.exe x" the candidates are "C:\a", "C:\a b\c.exe" and the whole line. The first
    // becomes "C:\a.exe" below, and if that file exists it wins over the intended program.
    candidates.push_back(commandLine);
  }
  Text exeDir;
  if (size_t cut = moduleFileName_.find_last_of(u"\\/"); cut != Text::npos)
    exeDir = moduleFileName_.substr(0, cut);
  for (Text name : candidates) {
    if (name.empty()) continue;
    size_t lastSeparator = name.find_last_of(u"\\/");
    // A period counts as an extension just when it is in the last name: "C:\v1.2\tool" still gets
    // ".exe", "tool.bin" does not.
    size_t lastDot = name.rfind(u'.');
    if (lastDot == Text::npos || (lastSeparator != Text::npos && lastDot < lastSeparator))
      name += u".exe";
    // A relative program is looked up beside the running executable, then in the current
    // directory.
    std::vector<Text> places;
    bool relative = !isAbsoluteText(name) && !isSeparator(name[0]) && !hasDrivePrefix(name);
    if (relative && !exeDir.empty()) places.push_back(exeDir + u"\\" + name);
    places.push_back(name);
    for (const Text& place : places) {
      Resolved r;
      if (lookup(place, kOpen, true, r) != 0) continue;
      // The first thing found ends the search, even if it is a directory, which then gives "access
      // denied".
      return kindOf(r);
    }
  }
  return error::kFileNotFound;
}

uint32_t FakeWindows::createProcess(ProcessStart& start, Handle& process) {
  log(Op::CreateProcess).value = start.creationFlags;
  // The record is filled before any check, so a failed start is kept too. Whether the standard
  // handles are inheritable is read now, because the caller may change it right after the call.
  RecordedStart record;
  record.applicationName = start.applicationName;
  record.commandLine = start.commandLine;
  if (start.environmentBlock) record.environmentBlock = *start.environmentBlock;
  record.workingDirectory = start.workingDirectory;
  record.creationFlags = start.creationFlags;
  record.stdInput = start.stdInput;
  record.stdOutput = start.stdOutput;
  record.stdError = start.stdError;
  record.stdInputInheritable = inheritable(start.stdInput);
  record.stdOutputInheritable = inheritable(start.stdOutput);
  record.stdErrorInheritable = inheritable(start.stdError);
  process = kNullHandle;
  // Each exit goes through this lambda, so each start is recorded once, with the null handle if it
  // failed. It moves the record away and therefore must not run twice.
  auto finish = [&](uint32_t result) {
    record.process = process;
    starts_.push_back(std::move(record));
    return result;
  };
  if (auto e = injected(Op::CreateProcess, {})) return finish(*e);
  if (start.commandLine.size() >= kMaxPathUnits) return finish(kFilenameTooLong);
  if (start.environmentBlock) {
    // Windows reads a block up to its double terminator; one without it is the caller's fault.
    const Text& block = *start.environmentBlock;
    if (block.size() < 2 || block[block.size() - 1] != 0 || block[block.size() - 2] != 0)
      return finish(error::kInvalidParameter);
  }
  if (!start.workingDirectory.empty()) {
    Resolved r;
    if (lookup(start.workingDirectory, kOpen, true, r) != 0 || !r.node->isDirectory())
      return finish(error::kDirectory);
  }
  // The program is looked for after the working directory was checked, so a bad directory is
  // reported first.
  if (programLookup_)
    if (uint32_t e = programCheck(start)) return finish(e);
  // Without a queued plan the defaults of ChildPlan apply. Plans are taken after the checks, so a
  // start refused above leaves them for the next one.
  ChildPlan plan;
  if (!childPlans_.empty()) {
    plan = childPlans_.front();
    childPlans_.erase(childPlans_.begin());
  }
  if (plan.error) return finish(plan.error);
  children_.push_back(Child{plan.endsAtNanos});
  process = newHandle(false);
  // Ties the handle to its child by index. The entry in children_ outlives the handle, so indexes
  // of later children do not shift.
  handles_[process].child = children_.size() - 1;
  return finish(0);
}

void FakeWindows::closeHandle(Handle handle) {
  log(Op::CloseHandle).handle = handle;
  auto it = handles_.find(handle);
  // Entries stay in handles_ after closing, so closing twice and closing an unknown value both
  // raise badCloses_.
  if (it == handles_.end() || !it->second.open)
    ++badCloses_;
  else
    it->second.open = false;
}

uint32_t FakeWindows::waitForProcessOrInterrupt(Handle process, uint32_t milliseconds,
                                                uint32_t& lastError) {
  Call& call = log(Op::WaitForProcessOrInterrupt);
  call.handle = process;
  call.value = milliseconds;
  if (auto e = injected(Op::WaitForProcessOrInterrupt, {})) {
    lastError = *e;
    return wait::kFailed;
  }
  auto it = handles_.find(process);
  // Just a process handle can be waited for here; a pipe end is rejected like a closed handle.
  if (it == handles_.end() || !it->second.open || !it->second.child) {
    lastError = error::kInvalidHandle;
    return wait::kFailed;
  }
  std::optional<uint64_t> ends = children_[*it->second.child].endsAt;
  std::optional<uint64_t> interrupt;
  // Interrupts scheduled before the handler is installed stay queued and can end a later wait.
  if (interruptHandlerInstalled_ && !interrupts_.empty()) interrupt = interrupts_.front();
  // The process is the first handle of the wait: it wins when both are signalled.
  bool interruptFirst = interrupt && (!ends || *interrupt < *ends);
  std::optional<uint64_t> event = interruptFirst ? interrupt : ends;
  bool forever = milliseconds == wait::kInfinite;
  // Widened before the multiplication: 5000 ms are 5,000,000,000 ns, which does not fit in 32
  // bits.
  uint64_t deadline = clock_ + uint64_t{milliseconds} * 1'000'000;
  if (event && (forever || *event <= deadline)) {
    // An event may lie in the past, and the clock must not run backwards. With the clock at 0, the
    // child ending at 3 s and an interrupt at 2 s, a wait of 5000 ms returns kObject0 + 1 at 2 s,
    // and the next one returns kObject0 at 3 s.
    clock_ = std::max(clock_, *event);
    if (!interruptFirst) return wait::kObject0;
    // An interrupt is used up by the wait that reports it, whereas the end of a process stays
    // signalled for later waits.
    interrupts_.erase(interrupts_.begin());
    return wait::kObject0 + 1;
  }
  if (forever) deadlock("waitForProcessOrInterrupt");
  // A wait without an event takes its full time at once on the simulated clock.
  clock_ = deadline;
  return wait::kTimeout;
}

// Ignores interrupts, and reports an unknown or closed handle just as a failed wait.
uint32_t FakeWindows::waitForSingle(Handle handle, uint32_t milliseconds) {
  Call& call = log(Op::WaitForSingle);
  call.handle = handle;
  call.value = milliseconds;
  if (injected(Op::WaitForSingle, {})) return wait::kFailed;
  auto it = handles_.find(handle);
  if (it == handles_.end() || !it->second.open) return wait::kFailed;
  std::optional<uint64_t> ends;
  // A handle without a child is never signalled, so a limited wait on it times out and an endless
  // one aborts.
  if (it->second.child) ends = children_[*it->second.child].endsAt;
  bool forever = milliseconds == wait::kInfinite;
  uint64_t deadline = clock_ + uint64_t{milliseconds} * 1'000'000;
  if (ends && (forever || *ends <= deadline)) {
    clock_ = std::max(clock_, *ends);
    return wait::kObject0;
  }
  if (forever) deadlock("waitForSingle");
  clock_ = deadline;
  return wait::kTimeout;
}

void FakeWindows::installInterruptHandler() {
  log(Op::InstallInterruptHandler);
  interruptHandlerInstalled_ = true;
}

bool FakeWindows::writeStdout(const Bytes& bytes) {
  log(Op::WriteStdout);
  if (injected(Op::WriteStdout, {})) return false;
  // Output is collected over all calls. A failed write adds nothing, so partial writes are not
  // simulated.
  stdout_ += bytes;
  return true;
}

bool FakeWindows::writeStderr(const Bytes& bytes) {
  log(Op::WriteStderr);
  if (injected(Op::WriteStderr, {})) return false;
  stderr_ += bytes;
  return true;
}

bool FakeWindows::strongRandom(uint64_t& value) {
  log(Op::StrongRandom);
  if (injected(Op::StrongRandom, {})) return false;
  if (!randomQueue_.empty()) {
    value = randomQueue_.front();
    randomQueue_.erase(randomQueue_.begin());
  } else {
    // Repeatable by design of the generator: the same calls on a fresh instance give the same
    // values.
    value = splitMix(randomState_);
  }
  return true;
}

uint64_t FakeWindows::monotonicNanos() {
  log(Op::MonotonicNanos);
  // Reading the time does not move it; two reads without a wait or advanceClock between them are
  // equal.
  return clock_;
}

void FakeWindows::exitProcess(uint32_t status) {
  log(Op::ExitProcess).value = status;
  exitStatus_ = status;
  // The real call does not return, so the throw unwinds the code under test to the catching test.
  // The status is stored before that and stays readable afterwards.
  throw ProcessExit{status};
}

}  // namespace kestrel
