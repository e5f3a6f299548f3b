// Windows operations on the process's paths: its module, current directory, full paths, drive
// types and temporary path.
#include "fake/fake_windows_internal.h"

namespace kestrel {

using namespace fake;

// A result equal to bufferUnits means the name was cut. A name of 10 units needs a buffer of 11;
// with 10 the caller gets 9 units, a terminator and the result 10. Zero means failure, with an
// empty buffer.
uint32_t FakeWindows::getModuleFileName(uint32_t bufferUnits, Text& buffer) {
  log(Op::GetModuleFileName).value = bufferUnits;
  buffer.clear();
  if (injected(Op::GetModuleFileName, {})) return 0;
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

uint32_t FakeWindows::getFullPathName(const Text& path, Text& out) {
  log(Op::GetFullPathName, path);
  if (auto e = injected(Op::GetFullPathName, path)) return *e;
  if (path.size() > kMaxPathUnits) return kFilenameTooLong;
  if (path.empty() || path.find(u'\0') != Text::npos) return error::kInvalidName;
  ParsedPath p;
  if (isLongForm(path)) {
    // Unlike the other calls, GetFullPathNameW reads past the \\?\ prefix as it reads any
    // path: steps folded, slashes turned, a final space or period dropped.
    const std::u16string_view rest = std::u16string_view(path).substr(4);
    // If the rest does not parse as a share or a drive path, the text is returned unchanged rather
    // than refused.
    if (startsWithFolded(rest, u"UNC\\") &&
        readPath(u"\\\\" + Text(rest.substr(4)), kLexical, p) == 0) {
      // joinFull gives "\\srv\share\a"; dropping its first separator leaves "\srv\share\a" to
      // follow "UNC".
      out = path.substr(0, 4) + u"UNC" + joinFull(p).substr(1);
    } else if (hasDrivePrefix(rest) && rest.size() >= 3 && isSeparator(rest[2]) &&
               readPath(rest, kLexical, p) == 0) {
      out = path.substr(0, 4) + joinFull(p);
    } else {
      out = path;
    }
    return 0;
  }
  if (uint32_t e = readPath(path, kLexical, p)) return e;
  out = joinFull(p);
  return 0;
}

// Accepts only the root of a drive or share; a folder such as "C:\dir" gives kNoRootDir. An
// injected error carries no code out, only kUnknown.
uint32_t FakeWindows::getDriveType(const Text& root) {
  log(Op::GetDriveType, root);
  if (injected(Op::GetDriveType, root)) return drive::kUnknown;
  std::u16string_view text = root;
  // Declared out here because text becomes a view into it and is read after the branch ends.
  Text unc;
  if (startsWithFolded(text, u"\\\\?\\UNC\\")) {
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
    // One trailing separator is allowed: "\\srv\share" leaves no parts and "\\srv\share\" a single
    // empty one. Anything further is not a root.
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

}  // namespace kestrel
