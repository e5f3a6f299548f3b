#include "platform/files.h"

#include <algorithm>
#include <utility>

#include "platform/text.h"

namespace kestrel {

namespace {

// Up to this length a path goes to the system as it is; longer ones need the \\?\ form, which
// Windows accepts up to about 32,767 units.
constexpr size_t kShortPathMax = 247;
// Measured on the absolute text before the long-path prefix goes on, which leaves room for the
// prefix below the system's own bound.
constexpr size_t kLongPathMax = 32000;
// GetCurrentDirectoryW into a MAX_PATH buffer: the directory and its terminator.
constexpr size_t kCurrentDirectoryMax = 259;
constexpr uint32_t kSystemTextMax = 255;

// The one test of the limit: what the system is handed, or would be, holds at most this much.
bool fitsPathLimit(const Text& absolute) {
  return absolute.size() <= kLongPathMax;
}

bool isDotEntry(std::u16string_view name) {
  return name == u"." || name == u"..";
}

FileInformation listedAttributes(const FindData& entry) {
  FileInformation attributes;
  attributes.attributes = entry.attributes;
  attributes.reparseTag = entry.reparseTag;
  attributes.size = entry.size;
  return attributes;
}

// An identity read on first use only, or known from the start.
class LazyIdentity {
 public:
  LazyIdentity() = default;
  explicit LazyIdentity(std::optional<FileIdentity> known) : value_(known) {}

  // pathOf gives the path whose identity is read, or none for none.
  template <class PathOf>
  const std::optional<FileIdentity>& get(Files& files, PathOf&& pathOf) {
    if (!value_) {
      const std::optional<Path> path = pathOf();
      value_.emplace(path ? files.identity(*path, Links::Follow) : std::nullopt);
    }
    return *value_;
  }

 private:
  std::optional<std::optional<FileIdentity>> value_;
};

struct NameScan {
  bool dotNames = false;     // a name "." or ".."
  bool endsTrimmed = false;  // another name ending in a space or a dot
};

// Outside the \\?\ form the system drops a final space or dot of a name, so such a name
// would reach another file.
NameScan scanNames(const Path& path) {
  NameScan scan;
  const std::u16string_view text = path.text();
  size_t start = path.root().size();
  while (start < text.size()) {
    size_t end = text.find(u'\\', start);
    if (end == std::u16string_view::npos) end = text.size();
    const std::u16string_view name = text.substr(start, end - start);
    if (isDotEntry(name)) {
      scan.dotNames = true;
    } else if (!name.empty() && (name.back() == u' ' || name.back() == u'.')) {
      scan.endsTrimmed = true;
    }
    start = end + 1;
  }
  return scan;
}

}  // namespace

Files::Files(Windows& windows, ProcessProperties& properties)
    : windows_(windows), properties_(properties) {}

const Path& Files::base() {
  if (base_) return *base_;
  const Text text = properties_.setting(kBaseDirProperty, [this] {
    Text directory;
    if (const uint32_t error = windows_.getCurrentDirectory(directory); error != error::kSuccess) {
      const IoFailure cause = ioFailure(error, u"GetCurrentDirectoryW");
      throw OrdinaryFailure(u"Could not get the current directory", &cause);
    }
    if (directory.size() > kCurrentDirectoryMax) {
      throw OrdinaryFailure(u"Current directory exceeds " + decimal(kCurrentDirectoryMax) +
                            u" characters: " + directory);
    }
    return directory;
  });
  const Text message = u"Base directory for relative paths is not absolute: '" + text + u"'";
  Path parsed;
  try {
    parsed = Path::parse(text);
  } catch (const InvalidPathFailure& refusal) {
    throw OrdinaryFailure(message, &refusal);
  }
  if (!parsed.isAbsolute()) throw OrdinaryFailure(message);
  // Kept only once the text has parsed and proved absolute, so a call that throws leaves base_
  // empty and the next call starts over.
  base_ = std::move(parsed);
  return *base_;
}

Path Files::driveDirectory(char16_t letter) {
  const auto fail = [letter]() -> Path {
    throw FatalFailure(u"Unable to get working directory of drive '" + Text(1, asciiUpper(letter)) +
                       u"'");
  };
  // GetFullPathNameW only computes a text and does not check that the drive is there, so the drive
  // type is asked first.
  const uint32_t type = windows_.getDriveType(Text{asciiUpper(letter), u':', u'\\'});
  if (type == drive::kUnknown || type == drive::kNoRootDir) return fail();
  Text full;
  // A drive letter with a colon and a dot names the current directory of that drive, which Windows
  // writes out in full.
  if (windows_.getFullPathName(Text{letter, u':', u'.'}, full) != error::kSuccess) return fail();
  try {
    Path directory = Path::parse(full);
    if (directory.isAbsolute()) return directory;
  } catch (const InvalidPathFailure&) {
  }
  return fail();
}

Path Files::makeAbsolute(const Path& path) {
  KESTREL_FRAME("Files.makeAbsolute");
  switch (path.kind()) {
    case RootKind::DriveAbsolute:
    case RootKind::Unc:
      return path;
    case RootKind::Relative:
    case RootKind::RootRelative:
      return base().resolve(path);
    case RootKind::DriveRelative: {
      const Path& from = base();
      const char16_t letter = path.text()[0];
      // The base directory stands in for the working directory of its own drive: with base
      // C:\work, c:sub becomes C:\work\sub. Another letter, or a base on a share, leads to the
      // working directory of the named drive instead.
      if (from.kind() == RootKind::DriveAbsolute &&
          asciiUpper(from.text()[0]) == asciiUpper(letter)) {
        return from.resolve(path.withoutRoot());
      }
      return driveDirectory(letter).resolve(path.withoutRoot());
    }
  }
  return path;
}

Text Files::systemPath(const Path& path) {
  KESTREL_FRAME("Files.systemPath");
  NameScan scan;
  Path absolute;
  if (path.isAbsolute()) {
    scan = scanNames(path);
    if (path.text().size() <= kShortPathMax && !scan.endsTrimmed) return path.text();
    absolute = path;
  } else {
    absolute = makeAbsolute(path);
    scan = scanNames(absolute);
  }
  const Text& text = absolute.text();
  if (text.size() <= kShortPathMax && !scan.endsTrimmed) return text;
  if (!fitsPathLimit(text)) {
    throw IoFailure(IoKind::Plain, u"Cannot access file with path exceeding 32000 characters");
  }
  // Only "." and ".." need the system's full path name; it would also trim a final space or
  // dot, which the prefix alone keeps.
  Text full = text;
  if (scan.dotNames) {
    if (const uint32_t error = windows_.getFullPathName(text, full); error != error::kSuccess) {
      throw ioFailure(error, path.text());
    }
  }
  return withLongPathPrefix(full);
}

bool Files::withinPathLimit(const Path& path) {
  return path.isAbsolute() ? fitsPathLimit(path.text()) : fitsPathLimit(makeAbsolute(path).text());
}

uint32_t Files::attributes(const Path& path, Links links, FileInformation& out) {
  out = FileInformation{};
  const Text system = systemPath(path);
  BasicAttributes basic;
  if (const uint32_t error = windows_.getFileAttributes(system, basic); error != error::kSuccess) {
    return error;
  }
  if ((basic.attributes & attr::kReparsePoint) == 0) {
    out.attributes = basic.attributes;
    out.size = basic.size;
    return error::kSuccess;
  }
  return windows_.getFileInformation(system, links, out);
}

uint32_t Files::ownAttributes(const Path& path, BasicAttributes& out) {
  return windows_.getFileAttributes(systemPath(path), out);
}

std::optional<FileIdentity> Files::identity(const Path& path, Links links) {
  FileInformation information;
  try {
    if (windows_.getFileInformation(systemPath(path), links, information) != error::kSuccess) {
      return std::nullopt;
    }
  } catch (const IoFailure&) {
    return std::nullopt;
  }
  if (information.fileIndex == 0) return std::nullopt;
  return FileIdentity{information.volumeSerial, information.fileIndex};
}

bool Files::exists(const Path& path, FileInformation& attributes) {
  try {
    return this->attributes(path, Links::Follow, attributes) == error::kSuccess;
  } catch (const IoFailure&) {
    return false;
  }
}

bool Files::isSymbolicLink(const Path& path) {
  try {
    FileInformation information;
    return attributes(path, Links::DontFollow, information) == error::kSuccess &&
           (information.attributes & attr::kReparsePoint) != 0 &&
           information.reparseTag == attr::kTagSymlink;
  } catch (const IoFailure&) {
    return false;
  }
}

Path Files::readSymbolicLink(const Path& path) {
  KESTREL_FRAME("Files.readSymbolicLink");
  ReparseData data;
  if (const uint32_t error = windows_.readReparseData(systemPath(path), data);
      error != error::kSuccess) {
    throw ioFailure(error, path.text());
  }
  if (data.tag != attr::kTagSymlink) {
    throw IoFailure(IoKind::Plain, path.text() + u": not a symbolic link");
  }
  const Text target = withoutLongPathPrefix(data.substituteName, PrefixForms::Win32OrNt);
  if (target.empty()) {
    throw IoFailure(IoKind::Plain, path.text() + u": symbolic link has an empty target");
  }
  return Path::storedLinkTarget(target);
}

Files::DirectoryListing::DirectoryListing(DirectoryListing&& other) noexcept
    : files_(other.files_),
      directory_(std::move(other.directory_)),
      listing_(std::move(other.listing_)),
      pending_(std::exchange(other.pending_, std::nullopt)),
      ended_(other.ended_) {}

Files::DirectoryListing& Files::DirectoryListing::operator=(DirectoryListing&& other) noexcept {
  // Without this test, assigning a listing to itself would close it.
  if (this != &other) {
    closeQuietly();
    files_ = other.files_;
    directory_ = std::move(other.directory_);
    listing_ = std::move(other.listing_);
    pending_ = std::exchange(other.pending_, std::nullopt);
    ended_ = other.ended_;
  }
  return *this;
}

Files::DirectoryListing::~DirectoryListing() {
  closeQuietly();
}

void Files::DirectoryListing::closeQuietly() noexcept {
  if (listing_) {
    // The result of the close is dropped, because the destructor and the move assignment must not
    // throw. Callers who need to know about it call close first.
    listing_->close();
    listing_.reset();
  }
}

std::optional<FindData> Files::DirectoryListing::next() {
  KESTREL_FRAME("Files.DirectoryListing.next");
  // The entry that list already fetched comes out before the system is asked for another.
  if (pending_) return std::exchange(pending_, std::nullopt);
  if (!listing_ || ended_) return std::nullopt;
  FindData entry;
  for (;;) {
    const uint32_t error = listing_->next(entry);
    if (error == error::kNoMoreFiles) {
      // Remembered so that later calls answer at once instead of asking a finished listing again.
      ended_ = true;
      return std::nullopt;
    }
    if (error != error::kSuccess) throw files_->ioFailure(error, directory_.text());
    if (!isDotEntry(entry.name)) return entry;
  }
}

void Files::DirectoryListing::close() {
  KESTREL_FRAME("Files.DirectoryListing.close");
  pending_.reset();
  if (!listing_) return;
  // Ownership leaves the member before the close, so when the close fails and throws, the
  // destructor finds nothing left to close a second time.
  const std::unique_ptr<Listing> listing = std::move(listing_);
  if (const uint32_t error = listing->close(); error != error::kSuccess) {
    throw files_->ioFailure(error, directory_.text());
  }
}

Files::DirectoryListing Files::list(const Path& directory) {
  KESTREL_FRAME("Files.list");
  Text pattern = systemPath(directory);
  pattern += pattern.ends_with(u'\\') || pattern.ends_with(u':') ? u"*" : u"\\*";
  DirectoryListing listing;
  listing.files_ = this;
  listing.directory_ = directory;
  FindData first;
  const uint32_t error = windows_.findFirst(pattern, first, listing.listing_);
  if (error == error::kFileNotFound) {
    // Only an existing directory without even "." and "..", an empty drive or share root, gives
    // this (a missing one gives kPathNotFound): it has no entries.
    listing.listing_.reset();
    listing.ended_ = true;
    return listing;
  }
  if (error != error::kSuccess) {
    // Emptied before the throw, so that the destructor of the local listing does not call close on
    // a search that never opened.
    listing.listing_.reset();
    throw ioFailure(error, directory.text());
  }
  // Opening the search already consumes one entry. It is saved for the first call of next, unless
  // it is a dot entry.
  if (!isDotEntry(first.name)) listing.pending_ = std::move(first);
  return listing;
}

uint32_t Files::createDirectory(const Path& directory) {
  return windows_.createDirectory(systemPath(directory));
}

void Files::createDirectories(const Path& directory, OnFolderFailure onFailure) {
  const bool raise = onFailure == OnFolderFailure::Raise;
  FileInformation information;
  Path current = directory;
  bool found = false;
  while (current.hasNames()) {
    if (exists(current, information)) {
      found = true;
      break;
    }
    // A relative path of one name has the empty path, the base directory, above it.
    current = current.parent().value_or(Path());
  }
  if (raise && found && !isDirectoryKind(information.attributes, information.reparseTag)) {
    throw ioFailure(error::kAlreadyExists, current.text());
  }
  // Every folder below the one found is a prefix of the directory's text, one name longer; the
  // names are taken from that text as they stand, never parsed again.
  const std::u16string_view target = directory.text();
  while (current.text().size() < target.size()) {
    size_t start = current.text().size();
    if (target[start] == u'\\') ++start;
    const size_t end = std::min(target.find(u'\\', start), target.size());
    current = current.child(target.substr(start, end - start));
    uint32_t error = error::kSuccess;
    try {
      error = createDirectory(current);
    } catch (const IoFailure&) {
      if (raise) throw;
      continue;
    }
    if (!raise || error == error::kSuccess) continue;
    const bool made = (error == error::kAlreadyExists || error == error::kFileExists) &&
                      exists(current, information) &&
                      isDirectoryKind(information.attributes, information.reparseTag);
    if (!made) throw ioFailure(error, current.text());
  }
}

std::unique_ptr<WritableFile> Files::createNewFile(const Path& file) {
  std::unique_ptr<WritableFile> opened;
  const uint32_t error = windows_.createNewFile(systemPath(file), opened);
  if (error == error::kFileExists) return nullptr;
  if (error != error::kSuccess) throw ioFailure(error, file.text());
  return opened;
}

uint32_t Files::copyFile(const Path& from, const Path& to, uint32_t flags) {
  const Text source = systemPath(from);
  return windows_.copyFile(source, systemPath(to), flags);
}

uint32_t Files::moveFile(const Path& from, const Path& to) {
  const Text source = systemPath(from);
  return windows_.moveFile(source, systemPath(to));
}

uint32_t Files::deleteFile(const Path& file) {
  return windows_.deleteFile(systemPath(file));
}

void Files::walk(const Path& start, const FileInformation& attributes, TreeVisitor& visitor) {
  struct Level {
    Path directory;
    DirectoryListing listing;
    LazyIdentity identity;
    LazyIdentity counterpartIdentity;
  };
  std::vector<Level> way;
  struct CloseAll {
    std::vector<Level>& way;
    ~CloseAll() {
      while (!way.empty()) way.pop_back();
    }
  } closeAll{way};

  // Whether an entry of the given identity leads to a directory on the way down or to the
  // counterpart of one. A plain directory cannot lead back up the way: it can only be a
  // counterpart, and only the start's, as the one visitor that names counterparts knows.
  const auto onTheWay = [&](const FileIdentity& identity, bool reparsePoint) {
    for (Level& level : way) {
      if (reparsePoint && level.identity.get(*this, [&] {
            return std::optional<Path>(level.directory);
          }) == identity) {
        return true;
      }
      if (level.counterpartIdentity.get(
              *this, [&] { return visitor.counterpart(level.directory); }) == identity) {
        return true;
      }
      if (!reparsePoint) return false;
    }
    return false;
  };

  if (std::optional<DirectoryListing> listing = visitor.enter(start, attributes)) {
    way.push_back(Level{start, std::move(*listing), {}, {}});
  }
  while (!way.empty()) {
    std::optional<FindData> entry = way.back().listing.next();
    if (!entry) {
      way.back().listing.close();
      way.pop_back();
      continue;
    }
    Path path = way.back().directory.child(entry->name);
    const FileInformation entryAttributes = listedAttributes(*entry);
    if (!isDirectoryKind(entry->attributes, entry->reparseTag)) {
      visitor.visitFile(path, entryAttributes);
      continue;
    }
    if (visitor.passesOverEntriesBeyondPathLimit() && !withinPathLimit(path)) continue;
    const bool reparsePoint = (entry->attributes & attr::kReparsePoint) != 0;
    LazyIdentity identity;
    if (reparsePoint || visitor.mayBeCounterpartOfStart(*entry)) {
      const std::optional<FileIdentity> read = this->identity(path, Links::Follow);
      if (read && onTheWay(*read, reparsePoint)) continue;
      // The directory entered is what the entry leads to: its identity is known.
      identity = LazyIdentity(read);
    }
    // Entering may grow the way and move its levels: no reference into it is held across.
    if (std::optional<DirectoryListing> listing = visitor.enter(path, entryAttributes)) {
      way.push_back(Level{std::move(path), std::move(*listing), std::move(identity), {}});
    }
  }
}

Bytes Files::readAll(const Path& path) {
  KESTREL_FRAME("Files.readAll");
  Bytes bytes;
  // A file too large to hold raises std::bad_alloc from below, which the start sequence takes
  // for exhausted memory.
  if (const uint32_t error = windows_.readFile(systemPath(path), bytes); error != error::kSuccess) {
    throw ioFailure(error, path.text());
  }
  return bytes;
}

std::vector<Text> Files::readLines(const Path& path) {
  KESTREL_FRAME("Files.readLines");
  // The bytes live only until the lines are made.
  return decodeUtf8Lines(readAll(path));
}

IoFailure Files::ioFailure(uint32_t systemError, const Text& path, const Text* target) {
  Text message = path;
  if (target != nullptr) message += u" -> " + *target;
  IoKind kind = IoKind::FileSystem;
  switch (systemError) {
    case error::kFileNotFound:
    case error::kPathNotFound:
      kind = IoKind::NoSuchFile;
      break;
    case error::kAccessDenied:
      kind = IoKind::AccessDenied;
      break;
    case error::kFileExists:
    case error::kAlreadyExists:
      kind = IoKind::AlreadyExists;
      break;
    default:
      message += u": ";
      message += systemText(windows_, systemError, kSystemTextMax)
                     .value_or(u"Unknown error: 0x" + lowerHex(systemError));
      break;
  }
  return IoFailure(kind, std::move(message));
}

std::optional<Text> systemText(Windows& windows, uint32_t systemError, uint32_t maxUnits) {
  Text text;
  if (!windows.formatMessage(systemError, maxUnits, text)) return std::nullopt;
  // The order follows the usual ending of a system message: "Access is denied." with CR and LF
  // loses LF, then CR, then the full stop. At most three units go, so a text longer than three
  // never becomes empty.
  if (text.size() > 3) {
    if (text.back() == u'\n') text.pop_back();
    if (text.back() == u'\r') text.pop_back();
    if (text.back() == u'.') text.pop_back();
  }
  return text;
}

}  // namespace kestrel
