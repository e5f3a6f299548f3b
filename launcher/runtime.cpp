// The runtime search, the release files, the filters and the choice, the Java home and its
// fallback layout.
#include <utility>

#include "launcher/Exec.h"
#include "platform/text.h"

namespace kestrel {

namespace {

constexpr char16_t kReleaseName[] = u"release";
constexpr char16_t kJavaHomeKey[] = u"JAVA_HOME";
constexpr char16_t kVariantKey[] = u"JVM_VARIANT";
constexpr char16_t kArchKey[] = u"OS_ARCH";
constexpr char16_t kJavaVersionReleaseKey[] = u"JAVA_VERSION";
constexpr char16_t kFullVersionKey[] = u"FULL_VERSION";
constexpr char16_t kJvmVersionKey[] = u"JVM_VERSION";
constexpr char16_t kProgramFilesX86[] = u"ProgramFiles(x86)";

// The kind tests with links followed: what does not exist, a broken link or an entry that
// cannot be read, is neither a file nor a directory.
bool isRegularFileFollowingLinks(Files& files, const Path& path) {
  FileInformation information;
  return files.exists(path, information) &&
         isRegularFileKind(information.attributes, information.reparseTag);
}

bool isDirectoryFollowingLinks(Files& files, const Path& path) {
  FileInformation information;
  return files.exists(path, information) &&
         isDirectoryKind(information.attributes, information.reparseTag);
}

// The runtime search's walk: every directory below the java directory that lies in no runtime
// directory. Junctions are searched like directories; one that leads back to a directory on the
// way down is passed over, which no runtime lies beyond, so a cycle cannot make the search run
// for ever. Symbolic links, even to directories, are no directories and are passed over.
class ReleaseSearch final : public TreeVisitor {
 public:
  ReleaseSearch(Files& files, std::vector<Path>& releases) : files_(files), releases_(releases) {}

  // A directory that holds a regular file `release` (links followed) is a runtime directory:
  // its release file is found and its listing never opened, so nothing below it is examined.
  std::optional<Files::DirectoryListing> enter(const Path& directory,
                                               const FileInformation&) override {
    Path release = directory.child(kReleaseName);
    if (isRegularFileFollowingLinks(files_, release)) {
      releases_.push_back(std::move(release));
      return std::nullopt;
    }
    try {
      return files_.list(directory);
    } catch (const IoFailure& e) {
      throw OrdinaryFailure(
          u"Could not detect jre release files in directory '" + directory.text() + u"'!", &e);
    }
  }
  // Files are no runtimes.
  void visitFile(const Path&, const FileInformation&) override {}
  // The system refuses such a path: it is no runtime and not searched, and no failure.
  bool passesOverEntriesBeyondPathLimit() const override { return true; }

 private:
  Files& files_;
  std::vector<Path>& releases_;
};

Text missingLauncherProperty(const Text& key) {
  return u"Missing launcher property '" + key + u"'";
}

}  // namespace

// Depth-first and pre-order in listing order (Files::walk), the java directory tested for its
// release file like any other directory.
std::vector<Path> Exec::detectJavaReleases(const Path& directory) {
  KESTREL_FRAME("Exec.detectJavaReleases");
  std::vector<Path> releases;
  ReleaseSearch search(platform_.files, releases);
  // No attributes of the java directory are read: its first test is the one for `release`.
  platform_.files.walk(directory, FileInformation{}, search);
  return releases;
}

ReleaseMap Exec::toReleaseMap(const Path& releaseFile) {
  KESTREL_FRAME("Exec.toReleaseMap");
  std::vector<Text> lines;
  try {
    lines = platform_.files.readLines(releaseFile);
  } catch (const IoFailure& e) {
    throw OrdinaryFailure(u"Could not read release file '" + releaseFile.text() + u"'!", &e);
  }
  ReleaseMap map =
      toKeyValueMap(std::move(lines), Comments::None, Quotes::Removed, releaseFile.text());
  std::optional<Path> home = releaseFile.parent();
  if (!home) throw OrdinaryFailure(std::nullopt);
  map.insert_or_assign(kJavaHomeKey, home->text());
  return map;
}

// One pass: each release file is read just before its own filters, and only the current best
// and the candidate under test are held.
std::optional<Path> Exec::detectLatestJre() {
  KESTREL_FRAME("Exec.detectLatestJre");
  const std::vector<Path> releases = detectJavaReleases(getJavaDir());
  std::optional<ReleaseMap> best;
  const Path* bestRelease = nullptr;
  for (const Path& release : releases) {
    ReleaseMap candidate = toReleaseMap(release);
    if (!prefer(candidate, kVariantKey, getVmVariant())) continue;
    if (!prefer(candidate, kArchKey, getVmArch())) continue;
    if (!startsWith(candidate, kJavaVersionReleaseKey, getJavaMainVersion())) continue;
    if (!best || compare(*best, candidate) > 0) {
      best = std::move(candidate);
      bestRelease = &release;
    }
  }
  // The release file's folder, as the map's JAVA_HOME names it; a map was made, so it has one.
  if (!bestRelease) return std::nullopt;
  return bestRelease->parent();
}

bool Exec::prefer(const ReleaseMap& map, const Text& key, const Text& expected) {
  auto value = map.find(key);
  return value == map.end() || value->second == expected;
}

bool Exec::startsWith(const ReleaseMap& map, const Text& key, const Text& prefix) {
  auto value = map.find(key);
  return value != map.end() && kestrel::startsWith(value->second, prefix);
}

int Exec::compare(const ReleaseMap& a, const ReleaseMap& b) {
  for (const char16_t* key : {kFullVersionKey, kJavaVersionReleaseKey, kJvmVersionKey}) {
    const std::optional<int> order = compareEntry(b, a, key);
    if (order && *order != 0) return *order;
  }
  return 0;
}

// Code unit by code unit, each unit unsigned (char16_t is), the shorter of a prefix pair first.
std::optional<int> Exec::compareEntry(const ReleaseMap& x, const ReleaseMap& y, const Text& key) {
  auto left = x.find(key);
  auto right = y.find(key);
  if (left == x.end() || right == y.end()) return std::nullopt;
  const int order = left->second.compare(right->second);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

Text Exec::getVmVariant() {
  KESTREL_FRAME("Exec.getVmVariant");
  const std::optional<Text> vmId = getLauncherProperty(kVmIdKey);
  return !vmId || endsWith(*vmId, u"j9") ? u"Openj9" : u"Hotspot";
}

Text Exec::getVmArch() {
  KESTREL_FRAME("Exec.getVmArch");
  const std::optional<Text> version = getLauncherProperty(kJavaVersionKey);
  const bool java8 = version && kestrel::startsWith(*version, u"1.8.");
  if (is64BitOS()) return java8 ? u"amd64" : u"x86_64";
  return java8 ? u"i586" : u"x86";
}

// The required version up to and including its second dot, or the empty text without one.
Text Exec::getJavaMainVersion() {
  KESTREL_FRAME("Exec.getJavaMainVersion");
  const std::optional<Text> version = getLauncherProperty(kJavaVersionKey);
  if (!version) throw OrdinaryFailure(missingLauncherProperty(kJavaVersionKey));
  const size_t first = version->find(u'.');
  if (first == Text::npos) return Text();
  const size_t second = version->find(u'.', first + 1);
  if (second == Text::npos) return Text();
  return version->substr(0, second + 1);
}

bool Exec::is64BitOS() {
  KESTREL_FRAME("Exec.is64BitOS");
  return platform_.environment.lookup(kProgramFilesX86).has_value();
}

JrePath Exec::getJavaHome() {
  KESTREL_FRAME("Exec.getJavaHome");
  if (std::optional<Path> home = detectLatestJre()) return JrePath(std::move(*home));
  Path versionDir = getJavaDir();
  const std::optional<Text> vmId = getLauncherProperty(kVmIdKey);
  if (!vmId) throw OrdinaryFailure(missingLauncherProperty(kVmIdKey));
  versionDir = versionDir.resolve(*vmId);
  versionDir = versionDir.resolve(is64BitOS() ? u"x64" : u"x32");
  const std::optional<Text> version = getLauncherProperty(kJavaVersionKey);
  if (!version) throw OrdinaryFailure(missingLauncherProperty(kJavaVersionKey));
  versionDir = versionDir.resolve(*version);
  const Path absolute = platform_.files.makeAbsolute(versionDir.normalize());
  if (std::optional<Path> jre = detectJreDir(absolute)) return JrePath(std::move(*jre));
  return JrePath::none();
}

std::optional<Path> Exec::detectJreDir(const Path& directory) {
  KESTREL_FRAME("Exec.detectJreDir");
  Files& files = platform_.files;
  FileInformation information;
  uint32_t existence = error::kSuccess;
  try {
    existence = files.attributes(directory, Links::Follow, information);
  } catch (const IoFailure&) {
    // Left to the listing, which reports the refused path with the directory's message.
  }
  if (existence == error::kFileNotFound || existence == error::kPathNotFound) return std::nullopt;

  Files::DirectoryListing listing;
  try {
    listing = files.list(directory);
  } catch (const IoFailure& e) {
    throw OrdinaryFailure(u"Could not detect directories of path '" + directory.text() + u"'!", &e);
  }
  size_t directories = 0;
  bool holdsBin = false;
  Text onlyName;
  while (std::optional<FindData> entry = listing.next()) {
    const Path path = directory.child(entry->name);
    // The system refuses such a path, so its attributes cannot be read: it does not count.
    if (!files.withinPathLimit(path)) continue;
    bool counts = isDirectoryKind(entry->attributes, entry->reparseTag);
    // The listing shows a link itself; what counts is where it leads.
    if ((entry->attributes & attr::kReparsePoint) != 0) {
      counts = isDirectoryFollowingLinks(files, path);
    }
    if (!counts) continue;
    if (++directories == 1) onlyName = entry->name;
    if (entry->name == u"bin") holdsBin = true;
  }
  listing.close();

  if (directories == 0) return std::nullopt;
  if (directories == 1) return directory.child(onlyName);
  if (holdsBin) return directory;
  throw OrdinaryFailure(u"Jre version directory contains multiple directories!");
}

JrePath Exec::getJreBin() {
  KESTREL_FRAME("Exec.getJreBin");
  return getJavaHome().joined(u"bin");
}

JrePath Exec::getJreCommand() {
  KESTREL_FRAME("Exec.getJreCommand");
  return getJreBin().joined(u"javaw.exe");
}

}  // namespace kestrel
