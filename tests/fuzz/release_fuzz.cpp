// Fuzzes the maps that the launcher reads from a runtime's release file and from the launcher
// properties of the JVM options file, and the comparisons of the runtime choice, as the pure
// functions they are. The input is cut at its zero bytes into up to four files; each is read
// both as a release file and as a JVM options file, and each map is held to a plain model of
// its lines. The release maps that were read are then compared pairwise, and filtered by the
// values that the first file's launcher properties ask for, against a model of the choice's
// rules.
//
// Built with KESTREL_LIBFUZZER, libFuzzer drives it; otherwise its main replays the files named
// on its command line (every file of a directory), so the seed corpus runs as a test.
#include <cstddef>
#include <cstdint>

#include "fuzz/models.h"
#include "launcher/Exec.h"
#include "platform/text.h"

namespace kestrel {
namespace {

constexpr char16_t kRelease[] = u"C:\\Java\\rt\\release";
constexpr const char16_t* kOrderKeys[] = {u"FULL_VERSION", u"JAVA_VERSION", u"JVM_VERSION"};

void check(bool condition, const char* what) {
  if (!condition) model::broken("release_fuzz", what);
}

// The map that toKeyValueMap gives, or its format failure's message.
model::KeyValues readMap(std::vector<Text> lines, Comments comments, Quotes quotes,
                         const Text& fileName) {
  model::KeyValues result;
  try {
    result.map = toKeyValueMap(std::move(lines), comments, quotes, fileName);
  } catch (const FormatFailure& failure) {
    result.failure = failure.record().message;
  }
  return result;
}

void checkSame(const model::KeyValues& read, const model::KeyValues& expected) {
  check(read.failure == expected.failure, "the map's format failure differs from the model");
  if (!expected.failure) check(read.map == expected.map, "the map differs from the file's lines");
}

// The release entries; no quote survives in a value, and '#' starts no comment.
std::optional<ReleaseMap> checkReleaseMap(const std::vector<Text>& lines) {
  const model::KeyValues expected =
      model::keyValues(lines, model::Comments::AreLines, model::Quotes::Removed, kRelease);
  checkSame(readMap(lines, Comments::None, Quotes::Removed, kRelease), expected);
  if (expected.failure) return std::nullopt;
  return expected.map;
}

// The launcher properties: the -D lines among the options, values kept as written.
std::optional<TextMap> checkLauncherProperties(const std::vector<Text>& lines) {
  const std::vector<Text> definitions = model::definitionLines(model::optionLines(lines));
  const model::KeyValues expected = model::keyValues(definitions, model::Comments::AreLines,
                                                     model::Quotes::Kept, u"launch4j.ini");
  checkSame(readMap(definitions, Comments::None, Quotes::Kept, u"launch4j.ini"), expected);
  if (expected.failure) return std::nullopt;
  return expected.map;
}

// Code unit by code unit, unsigned, a proper prefix first.
int sign(const Text& x, const Text& y) {
  for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  }
  return x.size() == y.size() ? 0 : (x.size() < y.size() ? -1 : 1);
}

// Positive when b is the later runtime: at the first of the order keys that both maps hold
// with different values, b's value is the greater.
int laterOrder(const ReleaseMap& a, const ReleaseMap& b) {
  for (const char16_t* key : kOrderKeys) {
    if (a.count(key) == 0 || b.count(key) == 0) continue;
    if (const int order = sign(b.at(key), a.at(key)); order != 0) return order;
  }
  return 0;
}

void checkComparisons(const ReleaseMap& a, const ReleaseMap& b) {
  for (const char16_t* key : kOrderKeys) {
    const std::optional<int> entry = Exec::compareEntry(a, b, key);
    check(entry.has_value() == (a.count(key) == 1 && b.count(key) == 1),
          "an entry was compared without a value on both sides");
    if (entry) check(*entry == sign(a.at(key), b.at(key)), "an entry is compared otherwise");
  }
  check(Exec::compare(a, b) == laterOrder(a, b), "the maps are compared otherwise");
  check(Exec::compare(b, a) == -Exec::compare(a, b), "the comparison is not antisymmetric");
}

bool keeps(const ReleaseMap& map, const Text& key, const Text& expected) {
  return map.count(key) == 0 || map.at(key) == expected;
}

// The filters: a variant or an architecture that a map without the key does not refuse, tried
// with the values that the launcher asks for and with those of another map; the required
// version up to its second dot, as a prefix of JAVA_VERSION.
void checkFilters(const ReleaseMap& map, const ReleaseMap& other, const TextMap& properties) {
  const auto property = [&](const char16_t* key) -> std::optional<Text> {
    auto entry = properties.find(key);
    if (entry == properties.end()) return std::nullopt;
    return entry->second;
  };
  const std::optional<Text> vmId = property(kVmIdKey);
  const std::optional<Text> version = property(kJavaVersionKey);
  const bool j9 = !vmId || (vmId->size() >= 2 && vmId->substr(vmId->size() - 2) == u"j9");
  const bool java8 = version && version->substr(0, 4) == u"1.8.";
  const std::pair<Text, Text> asked[] = {
      {u"JVM_VARIANT", j9 ? u"Openj9" : u"Hotspot"},
      {u"OS_ARCH", java8 ? u"amd64" : u"x86_64"},
      {u"OS_ARCH", java8 ? u"i586" : u"x86"},
      {u"JVM_VARIANT", other.count(u"JVM_VARIANT") ? other.at(u"JVM_VARIANT") : Text()},
      {u"OS_ARCH", other.count(u"OS_ARCH") ? other.at(u"OS_ARCH") : Text()},
  };
  for (const auto& [key, expected] : asked) {
    check(Exec::prefer(map, key, expected) == keeps(map, key, expected),
          "a filter keeps another runtime");
  }

  Text mainVersion;
  if (version) {
    const size_t first = version->find(u'.');
    const size_t second = first == Text::npos ? Text::npos : version->find(u'.', first + 1);
    if (second != Text::npos) mainVersion = version->substr(0, second + 1);
  }
  const auto javaVersion = map.find(u"JAVA_VERSION");
  const bool kept =
      javaVersion != map.end() && javaVersion->second.substr(0, mainVersion.size()) == mainVersion;
  check(Exec::startsWith(map, u"JAVA_VERSION", mainVersion) == kept,
        "the version filter keeps another runtime");
}

void fuzzOne(const Bytes& input) {
  std::vector<ReleaseMap> releases;
  std::optional<TextMap> firstProperties;
  bool first = true;
  for (const std::string& file : model::parts(input, 4)) {
    const std::optional<std::vector<Text>> lines = model::fileLines(file);
    if (!lines) continue;
    if (std::optional<ReleaseMap> release = checkReleaseMap(*lines)) releases.push_back(*release);
    std::optional<TextMap> properties = checkLauncherProperties(*lines);
    if (first) firstProperties = std::move(properties);
    first = false;
  }
  const TextMap noProperties;
  for (size_t i = 0; i < releases.size(); ++i) {
    for (size_t j = 0; j < releases.size(); ++j) {
      if (j >= i) checkComparisons(releases[i], releases[j]);
      checkFilters(releases[i], releases[j], firstProperties ? *firstProperties : noProperties);
    }
  }
}

}  // namespace
}  // namespace kestrel

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestrel::fuzzOne(kestrel::Bytes(reinterpret_cast<const char*>(data), size));
  return 0;
}

#include "fuzz/replay_main.h"
