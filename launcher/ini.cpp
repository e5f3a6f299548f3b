#include <string>
#include <utility>

#include "launcher/Exec.h"
#include "platform/text.h"

namespace kestrel {

namespace {

constexpr uint32_t kModulePathUnits = 260;

// The executable's location as a path. The system's text is taken as the path it names once a
// long-path prefix is dropped, which is what a round trip through its file URL gives.
Path executablePath(const Text& reported) {
  try {
    return Path::parse(withoutLongPathPrefix(reported));
  } catch (const InvalidPathFailure& e) {
    throw OrdinaryFailure(u"Could not detect executable directory!", &e);
  }
}

// A required key that is missing: a failure without a message, named by its kind.
class MissingKeyFailure : public OrdinaryFailure {
 public:
  MissingKeyFailure() : OrdinaryFailure("MissingKeyError", std::nullopt, nullptr) {}
};

// The value of a key that the run cannot do without.
const Text& requiredValue(const TextMap& map, const char16_t* key) {
  // The result refers into the map, which must outlive it. A key with an empty value counts as
  // present.
  auto entry = map.find(key);
  if (entry == map.end()) throw MissingKeyFailure();
  return entry->second;
}

// The lines of a file; a file that cannot be read fails with message and the read failure as
// its cause.
std::vector<Text> readLinesOrFail(Files& files, const Path& file, const Text& message) {
  try {
    return files.readLines(file);
  } catch (const IoFailure& e) {
    throw OrdinaryFailure(message, &e);
  }
}

}  // namespace

TextMap toKeyValueMap(std::vector<Text>&& lines, Comments comments, Quotes quotes,
                      const Text& fileName) {
  TextMap map;
  for (Text& entry : lines) {
    // Each line is let go as it is entered, and the longer of key and value keeps the line's own
    // storage, so the lines and the map never hold the file twice.
    Text line = std::move(entry);
    if (comments == Comments::Skipped && !line.empty() && line[0] == u'#') continue;
    const size_t equals = line.find(u'=');
    if (equals == Text::npos) {
      throw FormatFailure(u"Line without '=' in " + fileName + u": '" + quotedInMessage(line) +
                          u"'");
    }
    Text key;
    Text value;
    if (equals >= line.size() - equals - 1) {
      value = line.substr(equals + 1);
      line.resize(equals);
      key = std::move(line);
    } else {
      key = line.substr(0, equals);
      line.erase(0, equals + 1);
      value = std::move(line);
    }
    if (quotes == Quotes::Removed) std::erase(value, u'"');
    // try_emplace leaves the key as it was when the map holds it already.
    if (!map.try_emplace(std::move(key), std::move(value)).second) {
      throw FormatFailure(u"Key '" + quotedInMessage(key) + u"' given twice in " + fileName);
    }
  }
  return map;
}

const Path& Exec::getExecDir() {
  KESTREL_FRAME("Exec.getExecDir");
  if (execDir_) return *execDir_;
  Text buffer;
  const uint32_t length = platform_.windows.getModuleFileName(kModulePathUnits, buffer);
  // A length equal to the buffer size means the path was cut off, so at most 259 units are
  // accepted.
  if (length == 0 || length >= kModulePathUnits) throw OrdinaryFailure(std::nullopt);
  const Path executable = executablePath(buffer.substr(0, length));
  std::optional<Path> dir = executable.parent();
  if (!dir) throw OrdinaryFailure(u"Could not detect executable directory!");
  Files& files = platform_.files;
  // Follows one link, and only when the folder itself is the link. For D:\apps\k with target v2
  // the result is D:\apps\v2.
  if (files.isSymbolicLink(*dir)) {
    try {
      const Path target = files.readSymbolicLink(*dir);
      // A relative target names a place relative to the folder that holds the link.
      if (target.isAbsolute()) {
        dir = target;
      } else if (std::optional<Path> holder = dir->parent()) {
        dir = holder->resolve(target);
      } else {
        dir = target;
      }
    } catch (const IoFailure&) {
      // An unreadable link leaves the link's own path.
    }
  }
  execDir_ = std::move(dir);
  return *execDir_;
}

const TextMap& Exec::getProperties() {
  KESTREL_FRAME("Exec.getProperties");
  if (properties_) return *properties_;
  const Path file = getExecDir().resolve(Path::parse(u"VelmoraKestrel.ini"));
  std::vector<Text> lines =
      readLinesOrFail(platform_.files, file, u"Could not read ini file '" + file.text() + u"'!");
  properties_ =
      toKeyValueMap(std::move(lines), Comments::Skipped, Quotes::Removed, u"VelmoraKestrel.ini");
  return *properties_;
}

const Path& Exec::getKestrelDir() {
  KESTREL_FRAME("Exec.getKestrelDir");
  if (kestrelDir_) return *kestrelDir_;
  // Only the ini file counts here, whereas addProperty falls back to a platform property when the
  // key is missing.
  kestrelDir_ = Path::joinTexts({requiredValue(getProperties(), kRootKey), u"VELMORA", u"Kestrel"});
  return *kestrelDir_;
}

const Path& Exec::getLauncherDir() {
  KESTREL_FRAME("Exec.getLauncherDir");
  if (launcherDir_) return *launcherDir_;
  launcherDir_ = getKestrelDir().resolve(Path::parse(u"launcher"));
  return *launcherDir_;
}

const Path& Exec::getJavaDir() {
  KESTREL_FRAME("Exec.getJavaDir");
  if (javaDir_) return *javaDir_;
  javaDir_ = Path::parse(requiredValue(getProperties(), kJavaDirKey));
  return *javaDir_;
}

Text Exec::getLauncherJar() {
  KESTREL_FRAME("Exec.getLauncherJar");
  const Path jar = getLauncherDir().resolve(Path::parse(u"velmora-kestrel.jar")).normalize();
  return platform_.files.makeAbsolute(jar).text();
}

const std::vector<Text>& Exec::getLauncherArgs() {
  KESTREL_FRAME("Exec.getLauncherArgs");
  if (launcherArgs_) return *launcherArgs_;
  const Path file = platform_.files.makeAbsolute(
      getLauncherDir().resolve(Path::parse(u"config/launch4j.ini")).normalize());
  std::vector<Text> lines =
      readLinesOrFail(platform_.files, file, u"Could not load ini file 'launch4j.ini'!");
  std::vector<Text> options;
  options.reserve(lines.size());
  for (Text& line : lines) {
    // Drops comment lines but keeps empty ones as options. The order matters, since build() hands
    // the options to the child as they stand here.
    if (line.empty() || line[0] != u'#') options.push_back(std::move(line));
  }
  launcherArgs_ = std::move(options);
  return *launcherArgs_;
}

const TextMap& Exec::getLauncherProperties() {
  KESTREL_FRAME("Exec.getLauncherProperties");
  if (launcherProperties_) return *launcherProperties_;
  std::vector<Text> definitions;
  for (const Text& line : getLauncherArgs()) {
    if (kestrel::startsWith(line, u"-D")) definitions.push_back(line.substr(2));
  }
  launcherProperties_ =
      toKeyValueMap(std::move(definitions), Comments::None, Quotes::Kept, u"launch4j.ini");
  return *launcherProperties_;
}

// An absent key gives nullopt, while "-Dkey=" gives an empty text.
std::optional<Text> Exec::getLauncherProperty(const Text& key) {
  const TextMap& properties = getLauncherProperties();
  auto it = properties.find(key);
  if (it == properties.end()) return std::nullopt;
  return it->second;
}

}  // namespace kestrel
