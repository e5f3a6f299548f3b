// The runtime search, the release files, the filters and the choice, the Java home and the
// fallback layout, run by a real Exec on FakeWindows.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "launcher_fixture.h"
#include "support/text_printing.h"

namespace kestrel::testing {
namespace {

// Runs the runtime lookup against a simulated Windows: a test lays out directories, release files,
// links and an options file in the fake file system, then asks Exec for found release files,
// parsed maps, the chosen runtime or the final Java home. The RuntimeTest fixture builds its Exec
// on first use, so the properties file must be written before that, while the searched directories
// may change between calls. Results are turned into UTF-8 text before they are compared, and the
// fake's call log and count of open listings show what was touched and released. The primitives
// and the expected values are tested without the fixture.
constexpr char16_t kOptions[] = u"C:\\Inst\\VELMORA\\Kestrel\\launcher\\config\\launch4j.ini";
// Where the fallback looks with java directory C:\Java, id hotspot, 64-bit Windows and version
// 17.0.2. It lies below the java directory, so the ordinary search passes through it too.
constexpr char16_t kVersionDir[] = u"C:\\Java\\hotspot\\x64\\17.0.2";

using Entries = std::vector<std::pair<std::string, std::string>>;

// A release file as the JDKs write it: one KEY="value" line per entry.
std::string release(const Entries& entries) {
  // Entries are written in the given order, a repeated key is written twice, and nothing inside a
  // value is escaped. An empty list gives an empty file, which toReleaseMap refuses.
  std::string out;
  for (const auto& [key, value] : entries) out += key + "=\"" + value + "\"\n";
  return out;
}

using testing::show;

// The using-declaration above is needed: the overloads declared in this unnamed namespace would
// otherwise hide those of the enclosing namespace from unqualified calls.
std::string show(const JrePath& place) {
  return show(place.text());
}

// Keeps the order of the paths, so a comparison with the result checks the search order as well as
// the set of files.
std::vector<std::string> texts(const std::vector<Path>& paths) {
  std::vector<std::string> out;
  for (const Path& path : paths) out.push_back(show(path.text()));
  return out;
}

// The result is a separate copy, so a test can index it with [] or erase from it without touching
// the map that Exec returned.
std::map<std::string, std::string> show(const ReleaseMap& map) {
  std::map<std::string, std::string> out;
  for (const auto& [key, value] : map) out[show(key)] = show(value);
  return out;
}

// The failure that action raises; a test failure when it raises none.
std::shared_ptr<const FailureRecord> failureOf(const std::function<void()>& action) {
  // Failures derived from another base than Failure are not caught here and reach the test
  // framework as unexpected exceptions.
  try {
    action();
  } catch (const Failure& failure) {
    // The shared record outlives the exception object, which is destroyed when the handler ends.
    return failure.share();
  }
  // The non-fatal form is required because the fatal assertions of GoogleTest need a function that
  // returns void. The blank record below then lets callers dereference the result without a null
  // check, at the cost of some follow-up mismatches.
  ADD_FAILURE() << "no failure was raised";
  return std::make_shared<FailureRecord>();
}

// The placeholder keeps a failure without a message apart from one whose message is empty.
std::string messageOf(const FailureRecord& failure) {
  return failure.message ? show(*failure.message) : "<no message>";
}

// The data directory is found from the path of this source file, so the source tree must be
// reachable when the tests run. Binary mode keeps line ends as they are, which matters because the
// parser treats CR and LF differently. A file that cannot be opened records a test failure and
// gives an empty string.
std::string dataFile(const std::string& name) {
  const auto path = std::filesystem::path(__FILE__).parent_path() / ".." / "data" / name;
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Supplies a java directory at C:\Java and helpers that write the three kinds of input: the
// properties file naming that directory, the options file with the required id and version, and
// the release files. No options file exists until a test writes one, and several tests depend on
// that.
class RuntimeTest : public LauncherFixture {
 protected:
  // The java directory is created empty, so a test without any release file gets an empty
  // candidate list instead of the failure for a directory that cannot be listed.
  RuntimeTest() {
    useJavaDir("C:\\Java");
    windows.addDirectory(u"C:\\Java");
  }

  // Call this before the first exec(), since the properties file is read when the Exec is built.
  void useJavaDir(const std::string& dir) {
    writeIni("com.velmora.kestrel.root=C:\\Inst\ncom.velmora.kestrel.java.dir=" + dir + "\n");
  }
  // Writing again replaces the earlier content. A test that does so after its Exec has used the
  // options calls exec_.reset() to start from the new text.
  void writeOptions(const std::string& content) { windows.addFile(kOptions, content); }
  // The values go in without quotes, because quotes in this file would become part of the
  // property. The leading memory option makes the lookup pass over a line that is not a property.
  void require(const std::string& vmId, const std::string& version) {
    writeOptions("-Xmx512m\n-Dcom.velmora.kestrel.java.vm.id=" + vmId +
                 "\n-Dcom.velmora.kestrel.java.version=" + version + "\n");
  }
  // Takes raw content, for malformed or unusual files; the overload for entries builds well-formed
  // quoted lines and passes them on to this one.
  void addRelease(const Text& dir, const std::string& content) {
    windows.addFile(dir + u"\\release", content);
  }
  void addRelease(const Text& dir, const Entries& entries) { addRelease(dir, release(entries)); }
  // Windows counts as 32-bit when the environment has no ProgramFiles(x86) entry, so leaving it
  // out is all that is needed. A Platform that already took its snapshot does not see the change.
  void on32BitWindows() { windows.setEnvironment({u"Path=C:\\Windows"}); }

  // The launcher state, created once the test has laid out its files; the call log starts
  // after the properties file was read.
  Exec& exec() {
    // One Exec serves the whole test unless exec_ is reset, so anything it remembers carries over
    // from one call to the next.
    if (!exec_) {
      exec_.emplace(platform, std::vector<Text>{});
      // Without this, the read of the properties file would be counted in tests that expect no
      // ReadFile at all.
      windows.clearCalls();
    }
    return *exec_;
  }
  // Returns the paths of the release files themselves, not of the runtime directories that hold
  // them.
  std::vector<std::string> search(const Text& dir = u"C:\\Java") {
    return texts(exec().detectJavaReleases(Path::parse(dir)));
  }
  // Angle brackets cannot occur in a Windows file name, so the text for no result cannot be
  // mistaken for a path.
  std::string chosen() {
    std::optional<Path> home = exec().detectLatestJre();
    return home ? show(home->text()) : "<none>";
  }

  // Optional for two reasons: construction has to wait for the test's files, and a test can drop
  // the object to begin again with changed options.
  std::optional<Exec> exec_;
};

// ---- Filter and order primitives ------------------------------------------------------------

TEST(RuntimePrimitives, PreferAcceptsAnAbsentKeyOrExactlyTheExpectedValue) {
  // A key that is absent passes unchecked, but a key present with an empty value is compared like
  // any other and fails. The comparison forgives neither a difference in case nor a trailing
  // space.
  const ReleaseMap map{{u"JVM_VARIANT", u"Hotspot"}, {u"EMPTY", u""}};
  EXPECT_TRUE(Exec::prefer(map, u"JVM_VARIANT", u"Hotspot"));
  EXPECT_TRUE(Exec::prefer(map, u"OS_ARCH", u"x86_64"));
  EXPECT_FALSE(Exec::prefer(map, u"JVM_VARIANT", u"HotSpot"));
  EXPECT_FALSE(Exec::prefer(map, u"JVM_VARIANT", u"Hotspot "));
  EXPECT_FALSE(Exec::prefer(map, u"EMPTY", u"Hotspot"));
}

// Differs from prefer in how it treats a missing key: here it fails, even for the empty prefix
// that any present value satisfies. A prefix may be as long as the value, so "17.0.2" fits itself,
// while "17.0.2." is one unit too long.
TEST(RuntimePrimitives, StartsWithNeedsThePresentKeyAndTakesEveryValueForTheEmptyPrefix) {
  const ReleaseMap map{{u"JAVA_VERSION", u"17.0.2"}, {u"EMPTY", u""}};
  EXPECT_TRUE(Exec::startsWith(map, u"JAVA_VERSION", u"17.0."));
  EXPECT_TRUE(Exec::startsWith(map, u"JAVA_VERSION", u"17.0.2"));
  EXPECT_FALSE(Exec::startsWith(map, u"JAVA_VERSION", u"17.0.2."));
  EXPECT_FALSE(Exec::startsWith(map, u"JAVA_VERSION", u"1.7"));
  EXPECT_TRUE(Exec::startsWith(map, u"EMPTY", u""));
  EXPECT_FALSE(Exec::startsWith(map, u"MISSING", u""));
}

// The first unit that differs decides. In "1.8.0_92" and "1.8.0_292" the texts agree up to the
// underscore, then '9' is greater than '2', so update 92 ranks above update 292. Ordering by code
// point would turn round the case of U+FF5E and U+1F600, because the latter starts with the lower
// unit D83D.
TEST(RuntimePrimitives, CompareEntryOrdersByUtf16CodeUnitsNotNumbersOrCodePoints) {
  struct Case {
    Text left, right;
    // Positive when the left text is the greater one, negative when the right one is, zero when
    // they are equal.
    int sign;
  } cases[] = {
      {u"17.0.9+9", u"17.0.10+7", 1},  // '9' after '1'
      {u"1.8.0_92", u"1.8.0_292", 1},
      {u"17", u"17.0", -1},  // a proper prefix orders first
      {u"17.0.2", u"17.0.2", 0},
      {u"", u"0", -1},
      {u"a", u"B", 1},                // case-sensitive: 'a' (0x61) after 'B' (0x42)
      {u"\uFF5E", u"\U0001F600", 1},  // U+FF5E after the high surrogate D83D
      {u"\u00E9", u"z", 1},           // units are unsigned
  };
  for (const Case& c : cases) {
    const ReleaseMap x{{u"K", c.left}};
    const ReleaseMap y{{u"K", c.right}};
    const std::optional<int> order = Exec::compareEntry(x, y, u"K");
    ASSERT_TRUE(order.has_value());
    // Reduces the result to -1, 0 or 1, since its sign is what counts and its size carries no
    // promise.
    EXPECT_EQ((*order > 0) - (*order < 0), c.sign) << show(c.left) << " vs " << show(c.right);
  }
  // A key missing on either side gives no order at all, which is different from equal and lets
  // compare go on to another key.
  EXPECT_FALSE(Exec::compareEntry(ReleaseMap{{u"K", u"1"}}, ReleaseMap{}, u"K").has_value());
  EXPECT_FALSE(Exec::compareEntry(ReleaseMap{}, ReleaseMap{{u"K", u"1"}}, u"K").has_value());
}

// The sign is the reverse of compareEntry: a negative result means that the first argument is the
// greater version and ranks first. FULL_VERSION is asked before JAVA_VERSION, as the pair a and c
// shows: 17.0.8 beats 17.0.6 although their JAVA_VERSION texts order the other way.
TEST(RuntimePrimitives, CompareTakesTheFirstVersionKeyThatBothHoldWithDifferentTexts) {
  const ReleaseMap a{{u"FULL_VERSION", u"17.0.8"}, {u"JAVA_VERSION", u"17.0.2"}};
  const ReleaseMap b{{u"JAVA_VERSION", u"17.0.5"}};
  const ReleaseMap c{{u"FULL_VERSION", u"17.0.6"}, {u"JAVA_VERSION", u"17.0.7"}};
  EXPECT_GT(Exec::compare(a, b), 0);  // JAVA_VERSION decides: b is greater
  EXPECT_LT(Exec::compare(a, c), 0);  // FULL_VERSION decides: a is greater
  // Here b has no FULL_VERSION, so JAVA_VERSION decides, 17.0.7 over 17.0.5. Together the three
  // results form a ring: b beats a, a beats c and c beats b. The ranking is therefore not
  // transitive and must not be handed to an algorithm such as std::sort that requires a strict
  // weak order.
  EXPECT_GT(Exec::compare(b, c), 0);

  // JAVA_VERSION is equal and FULL_VERSION is missing in p, so both are passed over and
  // JVM_VERSION decides: "+9" is above "+8", which makes q the greater.
  const ReleaseMap p{{u"JAVA_VERSION", u"11.0.20"}, {u"JVM_VERSION", u"11.0.20+8"}};
  const ReleaseMap q{{u"JAVA_VERSION", u"11.0.20"},
                     {u"FULL_VERSION", u"11.0.20+8"},
                     {u"JVM_VERSION", u"11.0.20+9"}};
  EXPECT_GT(Exec::compare(p, q), 0);
  EXPECT_LT(Exec::compare(q, p), 0);
  EXPECT_EQ(Exec::compare(p, p), 0);
  // With no key in common nothing can decide, and the result is a tie.
  EXPECT_EQ(Exec::compare(ReleaseMap{}, ReleaseMap{{u"FULL_VERSION", u"1"}}), 0);
}

// ---- Expected values ------------------------------------------------------------------------

TEST(RuntimeExpectedValues, FollowTheVmIdTheRequiredVersionAndProgramFilesX86) {
  struct Case {
    // No value means that the property line is left out, while an empty string means a line with
    // nothing after the equals sign. The two differ: a missing id gives Openj9, an empty one
    // Hotspot.
    std::optional<std::string> vmId, version;
    // What counts is that the variable exists. An empty value still means 64-bit, and the name is
    // matched without regard to case.
    std::optional<std::string> programFiles;  // the whole environment entry
    std::string variant, arch, prefix;
  } cases[] = {
      {"hotspot", "17.0.2", "ProgramFiles(x86)=C:\\P", "Hotspot", "x86_64", "17.0."},
      {"openj9", "1.8.0_292", "ProgramFiles(x86)=C:\\P", "Openj9", "amd64", "1.8."},
      {std::nullopt, "11.0.20", std::nullopt, "Openj9", "x86", "11.0."},
      {"J9", "1.8.0_292", std::nullopt, "Hotspot", "i586", "1.8."},
      {"openj9", "1.8", "ProgramFiles(x86)=C:\\P", "Openj9", "x86_64", ""},
      {"", "17", "ProgramFiles(x86)=", "Hotspot", "x86_64", ""},
      {"hotspot", std::nullopt, "ProgramFiles(x86)=C:\\P", "Hotspot", "x86_64", "<failure>"},
      {"\"openj9\"", "\"1.8.0_292\"", "PROGRAMFILES(X86)=C:\\P", "Hotspot", "x86_64", "\"1.8."},
      {"j9x", "1.2.3.4", std::nullopt, "Hotspot", "x86", "1.2."},
      {"ej9", "17.0.", std::nullopt, "Openj9", "x86", "17.0."},
      {"x", "..", std::nullopt, "Hotspot", "x86", ".."},
  };
  for (const Case& c : cases) {
    // A new fake and platform for each row keep the options and the environment of one row from
    // reaching the next.
    FreshPlatform<> fake;
    fake.windows.setModuleFileName(u"C:\\App\\VelmoraKestrel.exe");
    fake.windows.addFile(kIni,
                         "com.velmora.kestrel.root=C:\\Inst\ncom.velmora.kestrel.java.dir=C:\\J\n");
    std::string options = "-Xss1m\n";
    if (c.vmId) options += "-Dcom.velmora.kestrel.java.vm.id=" + *c.vmId + "\n";
    if (c.version) options += "-Dcom.velmora.kestrel.java.version=" + *c.version + "\n";
    fake.windows.addFile(kOptions, options);
    std::vector<Text> environment{u"Path=C:\\Windows"};
    if (c.programFiles) environment.push_back(fromUtf8(*c.programFiles));
    fake.windows.setEnvironment(environment);

    Exec run(fake.platform, {});
    SCOPED_TRACE(options);
    EXPECT_EQ(show(run.getVmVariant()), c.variant);
    EXPECT_EQ(show(run.getVmArch()), c.arch);
    EXPECT_EQ(run.is64BitOS(), c.programFiles.has_value());
    // A missing version stops getJavaMainVersion alone; getVmArch above has already answered
    // x86_64 without it.
    if (c.prefix == "<failure>") {
      auto failure = failureOf([&] { run.getJavaMainVersion(); });
      EXPECT_EQ(messageOf(*failure),
                "Missing launcher property 'com.velmora.kestrel.java.version'");
      EXPECT_EQ(failure->failureClass, FailureClass::Ordinary);
    } else {
      EXPECT_EQ(show(run.getJavaMainVersion()), c.prefix);
    }
  }
}

// ---- Worked candidate sets -----------------------------------------------------------------

TEST_F(RuntimeTest, TextOrderNotNumbersChoosesTheWinnerInEveryListOrder) {
  require("hotspot", "17.0.2");
  const Entries fits{{"JVM_VARIANT", "Hotspot"}, {"OS_ARCH", "x86_64"}};
  auto with = [&](Entries more) {
    Entries all = fits;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  // A and B pass the filters with the prefix "17.0.", and B wins because '9' is above the '1' of
  // "10". C shows why filtering must come before ranking: 21.0.1 would beat both by text, but does
  // not start with "17.0.". D has the wrong variant.
  addRelease(u"C:\\Java\\A", with({{"JAVA_VERSION", "17.0.10"}, {"FULL_VERSION", "17.0.10+7"}}));
  addRelease(u"C:\\Java\\B", with({{"JAVA_VERSION", "17.0.9"}, {"FULL_VERSION", "17.0.9+9"}}));
  addRelease(u"C:\\Java\\C", with({{"JAVA_VERSION", "21.0.1"}}));
  addRelease(u"C:\\Java\\D",
             {{"JVM_VARIANT", "Openj9"}, {"OS_ARCH", "x86_64"}, {"JAVA_VERSION", "17.0.11"}});
  // std::next_permutation visits all 24 orders only when it starts from the sorted one, so this
  // list must stay in ascending order.
  std::vector<Text> order{u"A", u"B", u"C", u"D"};
  do {
    windows.setListingOrder(u"C:\\Java", order);
    EXPECT_EQ(chosen(), "C:\\Java\\B") << show(order[0] + order[1] + order[2] + order[3]);
  } while (std::next_permutation(order.begin(), order.end()));
}

// These files name neither variant nor architecture, and absent keys pass those filters, so the
// outcome rests on the version text alone: after "1.8.0_" the '9' of 92 is above the '2' of 292.
TEST_F(RuntimeTest, Java8UpdateTextsOrderAsText) {
  require("hotspot", "1.8.0_292");
  addRelease(u"C:\\Java\\u292", {{"JAVA_VERSION", "1.8.0_292"}});
  addRelease(u"C:\\Java\\u92", {{"JAVA_VERSION", "1.8.0_92"}});
  EXPECT_EQ(chosen(), "C:\\Java\\u92");
}

// Equal rank must not replace the candidate already held. The runtime z ties with the others
// although it has just JAVA_VERSION, because keys that one side lacks are skipped.
TEST_F(RuntimeTest, ATieKeepsTheCandidateListedFirst) {
  require("hotspot", "17.0.2");
  const Entries same{
      {"JAVA_VERSION", "17.0.2"}, {"FULL_VERSION", "17.0.2+8"}, {"JVM_VERSION", "17.0.2+8"}};
  addRelease(u"C:\\Java\\x", same);
  addRelease(u"C:\\Java\\y", same);
  addRelease(u"C:\\Java\\z", {{"JAVA_VERSION", "17.0.2"}});
  windows.setListingOrder(u"C:\\Java", {u"y", u"x"});
  EXPECT_EQ(chosen(), "C:\\Java\\y");
  windows.setListingOrder(u"C:\\Java", {u"z", u"x", u"y"});
  EXPECT_EQ(chosen(), "C:\\Java\\z");
}

// P has no FULL_VERSION and the JAVA_VERSION texts are equal, so JVM_VERSION settles it. Trying
// both listing orders rules out that Q wins merely by its position.
TEST_F(RuntimeTest, JvmVersionDecidesWhenFullVersionIsMissingOnOneSide) {
  require("hotspot", "11.0.20");
  addRelease(u"C:\\Java\\P", {{"JAVA_VERSION", "11.0.20"}, {"JVM_VERSION", "11.0.20+8"}});
  addRelease(
      u"C:\\Java\\Q",
      {{"JAVA_VERSION", "11.0.20"}, {"FULL_VERSION", "11.0.20+8"}, {"JVM_VERSION", "11.0.20+9"}});
  EXPECT_EQ(chosen(), "C:\\Java\\Q");
  windows.setListingOrder(u"C:\\Java", {u"Q", u"P"});
  EXPECT_EQ(chosen(), "C:\\Java\\Q");
}

// By pairs, B beats A, A beats C and C beats B. A single pass that holds the best so far explains
// the winners: in the order A, B, C, B replaces A and then C replaces B; in the order A, C, B, A
// withstands C and then loses to B. Replacing the pass with a sort or scanning in another
// direction could change these results.
TEST_F(RuntimeTest, AnIntransitiveRankingMakesTheWinnerDependOnTheListOrder) {
  require("hotspot", "17.0.1");
  addRelease(u"C:\\Java\\A", {{"FULL_VERSION", "17.0.8"}, {"JAVA_VERSION", "17.0.2"}});
  addRelease(u"C:\\Java\\B", {{"JAVA_VERSION", "17.0.5"}});
  addRelease(u"C:\\Java\\C", {{"FULL_VERSION", "17.0.6"}, {"JAVA_VERSION", "17.0.7"}});
  const std::pair<std::vector<Text>, std::string> cases[] = {
      {{u"A", u"B", u"C"}, "C:\\Java\\C"},
      {{u"A", u"C", u"B"}, "C:\\Java\\B"},
      {{u"B", u"C", u"A"}, "C:\\Java\\A"},
  };
  for (const auto& [order, winner] : cases) {
    windows.setListingOrder(u"C:\\Java", order);
    EXPECT_EQ(chosen(), winner);
  }
}

TEST_F(RuntimeTest, FiltersTakeAbsentKeysAsFittingAndCompareExactly) {
  require("hotspot", "17.0.2");
  // Variant and architecture may be missing, but JAVA_VERSION may not. The value "17.0" fails
  // because the prefix "17.0." includes the second dot, and amd64 fails because that name is
  // expected for versions beginning with "1.8." alone.
  const std::pair<Entries, bool> cases[] = {
      {{{"JAVA_VERSION", "17.0.2"}}, true},
      {{{"JVM_VARIANT", "Hotspot"}, {"OS_ARCH", "x86_64"}}, false},  // no JAVA_VERSION
      {{{"JVM_VARIANT", ""}, {"JAVA_VERSION", "17.0.2"}}, false},
      {{{"JVM_VARIANT", "HotSpot"}, {"JAVA_VERSION", "17.0.2"}}, false},
      {{{"OS_ARCH", "amd64"}, {"JAVA_VERSION", "17.0.2"}}, false},
      {{{"JAVA_VERSION", "17.1.0"}}, false},
      {{{"JAVA_VERSION", "17.0"}}, false},
  };
  // The same file is rewritten on each pass while the Exec stays the same, so this also depends on
  // release files being read anew for each choice.
  for (const auto& [entries, fits] : cases) {
    windows.addFile(u"C:\\Java\\rt\\release", release(entries));
    EXPECT_EQ(chosen(), fits ? "C:\\Java\\rt" : "<none>") << release(entries);
  }
}

TEST_F(RuntimeTest, ARequiredVersionWithFewerThanTwoDotsLetsEveryJavaVersionPass) {
  // One dot gives the empty prefix, which any JAVA_VERSION satisfies, even the empty one of b.
  // Runtime c still fails because the key itself is missing, and a fails on amd64.
  require("hotspot", "1.8");
  addRelease(u"C:\\Java\\a", {{"OS_ARCH", "amd64"}, {"JAVA_VERSION", "1.8.0_392"}});
  addRelease(u"C:\\Java\\b", {{"OS_ARCH", "x86_64"}, {"JAVA_VERSION", ""}});
  addRelease(u"C:\\Java\\c", {{"OS_ARCH", "x86_64"}});
  // "1.8" is not a Java 8 version for the architecture names: only b fits.
  EXPECT_EQ(chosen(), "C:\\Java\\b");
}

// Quotes are stripped from the values of a release file but kept in launcher properties. The
// prefix therefore starts with a quote character, which the unquoted 17.0.2 of the release file
// cannot match.
TEST_F(RuntimeTest, QuotedLauncherPropertiesKeepTheirQuotesAndFitNothing) {
  writeOptions(
      "-Dcom.velmora.kestrel.java.vm.id=\"hotspot\"\n"
      "-Dcom.velmora.kestrel.java.version=\"17.0.2\"\n");
  addRelease(u"C:\\Java\\rt", {{"JAVA_VERSION", "17.0.2"}});
  EXPECT_EQ(chosen(), "<none>");
  EXPECT_EQ(show(exec().getJavaMainVersion()), "\"17.0.");
}

// The choice does not stop at the first fitting runtime, since a later one could rank higher. Each
// listed file is read, so one malformed file ends the run wherever it stands in the list.
TEST_F(RuntimeTest, AMalformedReleaseFileEndsTheChoiceEvenAfterAMatch) {
  require("hotspot", "17.0.2");
  addRelease(u"C:\\Java\\good", {{"JAVA_VERSION", "17.0.2"}});
  addRelease(u"C:\\Java\\bad", "JAVA_VERSION=\"17.0.3\"\nno equals sign\n");
  for (const std::vector<Text>& order :
       {std::vector<Text>{u"good", u"bad"}, std::vector<Text>{u"bad", u"good"}}) {
    windows.setListingOrder(u"C:\\Java", order);
    auto failure = failureOf([&] { exec().detectLatestJre(); });
    EXPECT_EQ(failure->kind, "FormatError");
  }
}

// The filters run in the order variant, architecture, version, and the required version is asked
// for by the last. Runtimes a and b are turned away by amd64 before that point, so its absence
// goes unnoticed until c passes the first two filters.
TEST_F(RuntimeTest, AMissingRequiredVersionFailsOnlyWhenACandidateReachesTheThirdFilter) {
  writeOptions("-Dcom.velmora.kestrel.java.vm.id=hotspot\n");
  addRelease(u"C:\\Java\\a", {{"OS_ARCH", "amd64"}, {"JAVA_VERSION", "17.0.2"}});
  addRelease(u"C:\\Java\\b", {{"OS_ARCH", "amd64"}, {"JAVA_VERSION", "17.0.3"}});
  EXPECT_EQ(chosen(), "<none>");

  addRelease(u"C:\\Java\\c", {{"OS_ARCH", "x86_64"}, {"JAVA_VERSION", "17.0.3"}});
  EXPECT_EQ(messageOf(*failureOf([&] { exec().detectLatestJre(); })),
            "Missing launcher property 'com.velmora.kestrel.java.version'");
}

TEST_F(RuntimeTest, AnEmptyCandidateListReadsNoFile) {
  windows.addDirectory(u"C:\\Java\\empty");
  // No JVM options file exists: reading it would fail.
  EXPECT_EQ(chosen(), "<none>");
  // The properties file was read before the log was cleared, so zero covers everything the choice
  // itself did.
  EXPECT_EQ(windows.count(Op::ReadFile), 0u);
}

// Candidates are handled one at a time: a file is read and filtered before the next file is
// opened. Which of the two faulty inputs is met first thus depends on the listing order.
TEST_F(RuntimeTest, TheOrderOfWorkDecidesWhichFailureEndsTheRun) {
  // No JVM options file: the first candidate's first filter needs it before the second file.
  addRelease(u"C:\\Java\\a", {{"JAVA_VERSION", "17.0.2"}});
  addRelease(u"C:\\Java\\b", "malformed\n");
  auto failure = failureOf([&] { exec().detectLatestJre(); });
  EXPECT_EQ(messageOf(*failure), "Could not load ini file 'launch4j.ini'!");
  ASSERT_NE(failure->cause, nullptr);
  EXPECT_EQ(windows.count(Op::ReadFile, u"C:\\Java\\b\\release"), 0u);

  windows.setListingOrder(u"C:\\Java", {u"b", u"a"});
  // The first half tried to read the options file; without clearing the log that attempt would
  // spoil the count of zero below.
  windows.clearCalls();
  EXPECT_EQ(failureOf([&] { exec().detectLatestJre(); })->kind, "FormatError");
  EXPECT_EQ(windows.count(Op::ReadFile, kOptions), 0u);
}

// Real release files carry more keys than the filters use, and all of them end up in the map. The
// jdk-17 file has no JVM_VARIANT and so passes that filter for any id, which leaves the version
// prefix to separate the two runtimes.
TEST_F(RuntimeTest, TheJdkReleaseFilesOfThisMachineAreReadAndChosen) {
  addRelease(u"C:\\Java\\jdk-17", dataFile("release/openjdk-17-debian"));
  addRelease(u"C:\\Java\\jdk-25", dataFile("release/temurin-25"));
  auto openjdk = show(exec().toReleaseMap(Path::parse(u"C:\\Java\\jdk-17\\release")));
  EXPECT_EQ(openjdk["JAVA_VERSION"], "17.0.15");
  EXPECT_EQ(openjdk["JAVA_RUNTIME_VERSION"], "17.0.15+6-Debian-1deb12u1");
  EXPECT_EQ(openjdk["OS_ARCH"], "x86_64");
  EXPECT_EQ(openjdk["SOURCE"], "");
  EXPECT_EQ(openjdk["JAVA_HOME"], "C:\\Java\\jdk-17");
  EXPECT_EQ(openjdk.count("JVM_VARIANT"), 0u);
  auto temurin = show(exec().toReleaseMap(Path::parse(u"C:\\Java\\jdk-25\\release")));
  EXPECT_EQ(temurin["FULL_VERSION"], "25.0.3+9-LTS");
  EXPECT_EQ(temurin["JVM_VARIANT"], "Hotspot");
  EXPECT_EQ(temurin["IMPLEMENTOR"], "Eclipse Adoptium");
  EXPECT_EQ(temurin["BUILD_INFO"], "OS: Linux Version: 6.8.0-1051-azure");

  require("hotspot", "17.0.2");
  EXPECT_EQ(chosen(), "C:\\Java\\jdk-17");
  require("hotspot", "25.0.1");
  // The previous Exec has already used the options file, so a new one is needed for the changed
  // version to count.
  exec_.reset();
  EXPECT_EQ(chosen(), "C:\\Java\\jdk-25");
  // The jdk-25 file names Hotspot and fails the variant; jdk-17 would pass it for want of the key
  // but does not start with "25.0.".
  require("openj9", "25.0.1");
  exec_.reset();
  EXPECT_EQ(chosen(), "<none>");
}

// ---- The search ----------------------------------------------------------------------------

TEST_F(RuntimeTest, SearchIsDepthFirstPreOrderInListingOrder) {
  // A subdirectory is searched to its end before the next entry of its parent, so both runtimes
  // below b come before a when b is listed first. Plain files such as notes.txt are ignored.
  addRelease(u"C:\\Java\\b\\deep\\rt1", "A=1\n");
  addRelease(u"C:\\Java\\a", "A=1\n");
  addRelease(u"C:\\Java\\b\\rt2", "A=1\n");
  windows.addFile(u"C:\\Java\\notes.txt", "x");
  windows.setListingOrder(u"C:\\Java", {u"b", u"notes.txt", u"a"});
  EXPECT_EQ(search(),
            (std::vector<std::string>{"C:\\Java\\b\\deep\\rt1\\release",
                                      "C:\\Java\\b\\rt2\\release", "C:\\Java\\a\\release"}));
  windows.setListingOrder(u"C:\\Java", {u"a", u"b"});
  windows.setListingOrder(u"C:\\Java\\b", {u"rt2", u"deep"});
  EXPECT_EQ(search(), (std::vector<std::string>{"C:\\Java\\a\\release", "C:\\Java\\b\\rt2\\release",
                                                "C:\\Java\\b\\deep\\rt1\\release"}));
  // Every listing opened on the way down has been closed again by the time the search returns.
  EXPECT_EQ(windows.openListings(), 0u);
}

TEST_F(RuntimeTest, AListedNameIsTakenAsTheSystemSpellsIt) {
  // A name that the path rules would refuse as text (it ends in a space) still names a runtime.
  require("hotspot", "17.0.2");
  addRelease(u"C:\\Java\\jdk-17 ", {{"JAVA_VERSION", "17.0.2"}});
  EXPECT_EQ(search(), std::vector<std::string>{"C:\\Java\\jdk-17 \\release"});
  EXPECT_EQ(chosen(), "C:\\Java\\jdk-17 ");
}

// A release file makes its directory a result and ends the descent there, so the nested runtime
// inner is not reported. The same rule applies to the starting directory.
TEST_F(RuntimeTest, ARuntimeDirectoryIsNeverListed) {
  addRelease(u"C:\\Java\\outer", "A=1\n");
  addRelease(u"C:\\Java\\outer\\inner", "A=1\n");
  EXPECT_EQ(search(), std::vector<std::string>{"C:\\Java\\outer\\release"});
  EXPECT_EQ(windows.count(Op::FindFirst, u"C:\\Java\\outer"), 0u);

  // The java directory itself: the only runtime.
  addRelease(u"C:\\Java", "A=1\n");
  EXPECT_EQ(search(), std::vector<std::string>{"C:\\Java\\release"});
}

TEST_F(RuntimeTest, OnlyARegularFileReleaseLinksFollowedMakesARuntime) {
  windows.addFile(u"C:\\Files\\release-file", "A=1\n");
  windows.addDirectory(u"C:\\Files\\dir");
  // A directory named release does not make its parent a runtime; it is searched like any other
  // directory, which is how the jdk inside it is found.
  windows.addDirectory(u"C:\\Java\\dirRelease\\release");
  addRelease(u"C:\\Java\\dirRelease\\release\\jdk", "A=1\n");
  windows.addSymlink(u"C:\\Java\\fileLink\\release", u"C:\\Files\\release-file", false);
  windows.addSymlink(u"C:\\Java\\dirLink\\release", u"C:\\Files\\dir", true);
  windows.addSymlink(u"C:\\Java\\broken\\release", u"C:\\Files\\gone", false);
  // This junction is no regular file either. The search may enter it, but the target is empty and
  // adds nothing to the result.
  windows.addJunction(u"C:\\Java\\junction\\release", u"C:\\Files\\dir");
  // A reparse point that is no link (a placeholder of a cloud or deduplicated file) is still
  // one when links are followed.
  windows.addFile(u"C:\\Java\\placeholder\\release", "A=1\n", attr::kReparsePoint);
  windows.addSymlink(u"C:\\Java\\placeholderLink\\release", u"C:\\Java\\placeholder\\release",
                     false);
  EXPECT_EQ(search(), (std::vector<std::string>{"C:\\Java\\dirRelease\\release\\jdk\\release",
                                                "C:\\Java\\fileLink\\release"}));
  // JAVA_HOME is the directory that holds the link, not the one that holds its target
  // C:\Files\release-file.
  EXPECT_EQ(show(exec().toReleaseMap(Path::parse(u"C:\\Java\\fileLink\\release")).at(u"JAVA_HOME")),
            "C:\\Java\\fileLink");
}

// Results keep the path by which a directory was reached. The same jdk is therefore reported
// twice, once under real and once under junction; duplicates are not removed.
TEST_F(RuntimeTest, JunctionsAreSearchedAndSymbolicLinksToDirectoriesPassedOver) {
  addRelease(u"C:\\Java\\real\\jdk", "A=1\n");
  addRelease(u"C:\\Other\\jdk", "A=1\n");
  windows.addJunction(u"C:\\Java\\junction", u"C:\\Java\\real");
  windows.addSymlink(u"C:\\Java\\symlink", u"C:\\Other", true);
  EXPECT_EQ(search(), (std::vector<std::string>{"C:\\Java\\real\\jdk\\release",
                                                "C:\\Java\\junction\\jdk\\release"}));
  // The java directory is listed through a link or a junction.
  EXPECT_EQ(search(u"C:\\Java\\symlink"),
            std::vector<std::string>{"C:\\Java\\symlink\\jdk\\release"});
}

// A directory is compared with its ancestors on the current way down, not with everything seen so
// far. Below a, toB leads to b, whose toA leads back to a and is cut. Later b is entered from the
// top, where a is not an ancestor, so toA is followed and rt turns up a second time.
TEST_F(RuntimeTest, JunctionCyclesAreCutAtADirectoryAlreadyOnTheWayDown) {
  addRelease(u"C:\\Java\\a\\rt", "A=1\n");
  windows.addDirectory(u"C:\\Java\\b");
  windows.addJunction(u"C:\\Java\\loop", u"C:\\Java");
  windows.addJunction(u"C:\\Java\\a\\toB", u"C:\\Java\\b");
  windows.addJunction(u"C:\\Java\\b\\toA", u"C:\\Java\\a");
  windows.setListingOrder(u"C:\\Java", {u"a", u"b", u"loop"});
  windows.setListingOrder(u"C:\\Java\\a", {u"rt", u"toB"});
  EXPECT_EQ(search(), (std::vector<std::string>{"C:\\Java\\a\\rt\\release",
                                                "C:\\Java\\b\\toA\\rt\\release"}));
  EXPECT_EQ(windows.openListings(), 0u);
}

// Where the file system gives no file index, two directories cannot be told apart: a junction
// that leads elsewhere is searched, not mistaken for a cycle.
TEST_F(RuntimeTest, WithoutFileIndexesAJunctionIsAlwaysSearched) {
  addRelease(u"C:\\Other\\jdk", "A=1\n");
  windows.addJunction(u"C:\\Java\\link", u"C:\\Other");
  // Both directories now have index 0. Comparing those values as they are would take C:\Other for
  // C:\Java and lose the jdk below it.
  windows.setFileIndex(u"C:\\Java", 0);
  windows.setFileIndex(u"C:\\Other", 0);
  EXPECT_EQ(search(), (std::vector<std::string>{"C:\\Java\\link\\jdk\\release"}));
}

// Whether an entry is a directory comes from the listing itself, so the one thing left to ask for
// is the attributes of a release file. That is one read for each of seven directories, while rt is
// tested but not listed.
TEST_F(RuntimeTest, TheSearchReadsAttributesOnlyForReleaseAndListsEachDirectoryOnce) {
  for (const char16_t* dir : {u"C:\\Java\\a\\x", u"C:\\Java\\a\\y\\z", u"C:\\Java\\b"}) {
    windows.addDirectory(dir);
    windows.addFile(Text(dir) + u"\\readme", "x");
  }
  addRelease(u"C:\\Java\\a\\rt", "A=1\n");
  exec();
  EXPECT_EQ(search(), std::vector<std::string>{"C:\\Java\\a\\rt\\release"});
  // Listed: Java, a, a\x, a\y, a\y\z, b; tested for release: those and a\rt.
  EXPECT_EQ(windows.count(Op::FindFirst), 6u);
  size_t attributeReads = 0;
  // All three ways of asking for attributes are counted, so a second request for the same file
  // would raise the total above seven.
  for (const Call& call : windows.calls()) {
    if (call.op == Op::GetFileAttributes || call.op == Op::GetFileInformation ||
        call.op == Op::ReadReparseData) {
      ++attributeReads;
      EXPECT_TRUE(endsWith(call.path, u"\\release")) << show(call.path);
    }
  }
  EXPECT_EQ(attributeReads, 7u);
}

// The found paths begin with the java directory exactly as given: relative stays relative, and the
// empty path adds no prefix. JAVA_HOME is derived by taking the parent of such a path, which is
// why the forms without an ordinary parent are tried too.
TEST_F(RuntimeTest, RelativeEmptyAndRootJavaDirectoriesKeepTheirForm) {
  windows.setCurrentDirectory(u"C:\\Base");
  addRelease(u"C:\\Base\\jre\\jdk-17", "A=1\n");
  addRelease(u"C:\\Base\\jdk-11", "A=1\n");
  EXPECT_EQ(search(u"jre"), std::vector<std::string>{"jre\\jdk-17\\release"});
  EXPECT_EQ(show(exec().toReleaseMap(Path::parse(u"jre\\jdk-17\\release")).at(u"JAVA_HOME")),
            "jre\\jdk-17");
  EXPECT_EQ(search(u""), (std::vector<std::string>{"jre\\jdk-17\\release", "jdk-11\\release"}));
  EXPECT_EQ(show(exec().toReleaseMap(Path::parse(u"jdk-11\\release")).at(u"JAVA_HOME")), "jdk-11");

  // A release file in the base directory itself has no parent directory text.
  addRelease(u"C:\\Base", "A=1\n");
  EXPECT_EQ(search(u""), std::vector<std::string>{"release"});
  // With no parent to use as JAVA_HOME the call fails, and the failure carries neither a message
  // nor a cause.
  auto failure = failureOf([&] { exec().toReleaseMap(Path::parse(u"release")); });
  EXPECT_FALSE(failure->message.has_value());
  EXPECT_EQ(failure->cause, nullptr);

  windows.addDrive(u"D:", 0x44000000);
  addRelease(u"D:\\runtime17", "A=1\n");
  EXPECT_EQ(search(u"D:\\"), std::vector<std::string>{"D:\\runtime17\\release"});
  EXPECT_EQ(show(exec().toReleaseMap(Path::parse(u"D:\\runtime17\\release")).at(u"JAVA_HOME")),
            "D:\\runtime17");
  addRelease(u"D:\\", "A=1\n");
  EXPECT_EQ(search(u"D:\\"), std::vector<std::string>{"D:\\release"});
  // The parent of a file in a drive's root keeps the backslash, while the drive-relative D:release
  // gives "D:". On Windows these are different places: the root and the current directory of that
  // drive.
  EXPECT_EQ(show(exec().toReleaseMap(Path::parse(u"D:\\release")).at(u"JAVA_HOME")), "D:\\");
  EXPECT_EQ(show(exec().toReleaseMap(Path::parse(u"D:release")).at(u"JAVA_HOME")), "D:");
}

// Both a missing directory and a plain file give the same message naming the directory; the cause
// below it holds the system's error.
TEST_F(RuntimeTest, AJavaDirectoryThatCannotBeListedEndsTheSearch) {
  windows.addFile(u"C:\\NotADir", "x");
  for (const char16_t* dir : {u"C:\\Missing", u"C:\\NotADir"}) {
    auto failure = failureOf([&] { search(dir); });
    EXPECT_EQ(messageOf(*failure),
              "Could not detect jre release files in directory '" + show(dir) + "'!");
    ASSERT_NE(failure->cause, nullptr);
  }
}

TEST_F(RuntimeTest, ANestedDirectoryThatCannotBeListedEndsTheRunAfterAFittingSibling) {
  require("hotspot", "17.0.2");
  addRelease(u"C:\\Java\\a", {{"JAVA_VERSION", "17.0.2"}});
  windows.addDirectory(u"C:\\Java\\b\\locked");
  windows.addDirectory(u"C:\\Java\\a\\locked-inside-runtime");
  windows.failAlways(Op::FindFirst, u"C:\\Java\\b\\locked", error::kAccessDenied);
  // This second error does no harm: a is a runtime and is never listed. The failure reported is
  // the one for b\locked.
  windows.failAlways(Op::FindFirst, u"C:\\Java\\a\\locked-inside-runtime", error::kAccessDenied);
  auto failure = failureOf([&] { exec().getJavaHome(); });
  EXPECT_EQ(messageOf(*failure),
            "Could not detect jre release files in directory 'C:\\Java\\b\\locked'!");
  ASSERT_NE(failure->cause, nullptr);
  EXPECT_EQ(failure->cause->kind, ioKindName(IoKind::AccessDenied));
  EXPECT_EQ(windows.openListings(), 0u);
  // The search is completed before any candidate is examined, so the fitting runtime a cannot
  // rescue the run.
  EXPECT_EQ(windows.count(Op::ReadFile), 0u);  // neither a release file nor the options
}

TEST_F(RuntimeTest, ListingErrorsAfterOpeningPassAsThePlatformsFailureAndCloseEveryListing) {
  windows.addDirectory(u"C:\\Java\\a\\x");
  windows.addDirectory(u"C:\\Java\\a\\y");
  exec();

  // The directory opens normally and the error comes while its entries are read. Unlike a failure
  // to open, it is passed on as it is, with the bare path as its message instead of the sentence
  // about detecting release files.
  windows.failListingAt(u"C:\\Java\\a", 2, error::kAccessDenied);
  try {
    search();
    ADD_FAILURE() << "no failure";
  } catch (const IoFailure& failure) {
    EXPECT_EQ(failure.record().kind, "AccessDeniedError");
    EXPECT_EQ(messageOf(failure.record()), "C:\\Java\\a");
  }
  EXPECT_EQ(windows.openListings(), 0u);

  // The close fails as well: the first failure is the one that goes on.
  windows.failNext(Op::FindClose, u"C:\\Java", error::kInvalidHandle);
  try {
    search();
    ADD_FAILURE() << "no failure";
  } catch (const IoFailure& failure) {
    EXPECT_EQ(failure.record().kind, "AccessDeniedError");
    EXPECT_EQ(messageOf(failure.record()), "C:\\Java\\a");
  }
  windows.clearFailures();

  // A close that fails after the last entry, with no failure under way.
  windows.clearCalls();
  // With no other failure under way, a failing close must not be swallowed and becomes the result
  // of the search. The parent listing is still closed, exactly once.
  windows.failNext(Op::FindClose, u"C:\\Java\\a", error::kInvalidHandle);
  try {
    search();
    ADD_FAILURE() << "no failure";
  } catch (const IoFailure& failure) {
    EXPECT_EQ(failure.record().kind, "FileSystemError");
    EXPECT_EQ(messageOf(failure.record()), "C:\\Java\\a: The handle is invalid");
  }
  EXPECT_EQ(windows.count(Op::FindClose, u"C:\\Java"), 1u);
}

// Runs action on a thread with a stack of the given size and waits for it.
void onSmallStack(size_t stackBytes, const std::function<void()>& action) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // A fatal assertion may be used here because the function returns void; it leaves the function
  // at once if the system refuses the size.
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, stackBytes), 0);
  pthread_t thread;
  // A lambda without captures converts to the plain function pointer that pthread_create needs, so
  // the action travels through the void pointer. The const_cast is there for that parameter type
  // alone, and the constness is restored before the call.
  auto run = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&action)),
            0);
  // The thread holds a pointer to the caller's function object, so the join has to come before
  // this function returns.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

TEST_F(RuntimeTest, NoDepthExhaustsTheSearch) {
  // A stack that a descent by recursion would exhaust at this depth (a frame holds a path, a
  // listing and an entry), while the walk keeps its levels on the heap.
  Text dir = u"C:\\Java";
  // The path grows to 507 units, seven for C:\Java and two for each of 250 levels.
  for (int level = 0; level < 250; ++level) dir += u"\\d";
  addRelease(dir, "A=1\n");
  // Builds the Exec on the normal stack, so that the small one carries just the search.
  exec();
  std::vector<std::string> found;
  onSmallStack(256 * 1024, [&] {
    // An exception leaving the start function of a thread would end the whole process, so failures
    // are reported inside it.
    try {
      found = search();
    } catch (const Failure& failure) {
      ADD_FAILURE() << messageOf(failure.record());
    }
  });
  EXPECT_EQ(found, std::vector<std::string>{show(dir) + "\\release"});
  EXPECT_EQ(windows.openListings(), 0u);
}

TEST_F(RuntimeTest, DirectoriesBeyondTheSystemsPathLimitArePassedOverWithoutFailure) {
  // A java directory of 31,980 units: "rt" and its release still fit, the long name does not.
  Text java = u"C:\\Java";
  while (java.size() + 256 < 31980) java += u"\\" + Text(255, u'n');
  // The loop stops at 31,751 units, which is 7 plus 124 times 256. A separator and a last name of
  // 228 units bring the total to exactly 31,980, and no single name is longer than 255 units.
  java += u"\\" + Text(31980 - java.size() - 1, u'm');
  // This path has 31,980 + 1 + 30 = 32,011 units and is passed over. The release file below rt
  // ends at 31,991 and fits.
  windows.addDirectory(java + u"\\" + Text(30, u'x'));
  addRelease(java + u"\\rt", "A=1\n");
  std::vector<std::string> found;
  try {
    found = search(java);
  } catch (const Failure& failure) {
    // The message may contain a path of some 32,000 units, so it is cut for the test output.
    ADD_FAILURE() << messageOf(failure.record()).substr(0, 60);
  }
  EXPECT_EQ(found, std::vector<std::string>{show(java) + "\\rt\\release"});

  // At the edge: a directory of exactly 32,000 units is searched, so its listing failure ends the
  // search; one of 32,001 units is passed over, though its listing would fail as well.
  const Text atLimit = java + u"\\" + Text(19, u'e');
  const Text beyond = java + u"\\" + Text(20, u'f');
  // Guards the length arithmetic above; with another total the two directories would no longer lie
  // on either side of the limit.
  ASSERT_EQ(atLimit.size(), 32000u);
  for (const Text& dir : {atLimit, beyond}) {
    windows.addDirectory(dir);
    windows.failAlways(Op::FindFirst, dir, error::kAccessDenied);
  }
  EXPECT_EQ(messageOf(*failureOf([&] { search(java); })),
            "Could not detect jre release files in directory '" + show(atLimit) + "'!");
  // With the directory at the limit gone, the longer one is the only one left whose listing would
  // fail. The search now succeeds, which shows that it is not opened.
  windows.remove(atLimit);
  EXPECT_EQ(search(java), std::vector<std::string>{show(java) + "\\rt\\release"});
}

TEST_F(RuntimeTest, FallbackEntriesBeyondTheSystemsPathLimitDoNotCount) {
  // A version directory of 31,979 units: an entry's path fits up to a name of 20 units.
  Text java = u"C:\\Java";
  while (java.size() + 256 < 31960) java += u"\\" + Text(255, u'n');
  java += u"\\" + Text(31960 - java.size() - 1, u'm');
  useJavaDir(show(java));
  require("hotspot", "17.0.2");
  // The java directory has 31,960 units and the three parts below it add 19, giving 31,979. A
  // separator and a name of 20 units then reach 32,000 exactly.
  const Text version = java + u"\\hotspot\\x64\\17.0.2";
  const Text atLimit = version + u"\\" + Text(20, u'j');
  const Text beyond = version + u"\\" + Text(21, u'k');
  ASSERT_EQ(atLimit.size(), 32000u);
  // An entry that is too long is treated as if it were not there. That matters in the last row:
  // counting both directories would give the failure for multiple directories, but the one that
  // fits is taken as the only one.
  const struct {
    const char* name;
    std::vector<Text> directories;
    std::string home;
  } cases[] = {
      {"far beyond", {version + u"\\" + Text(30, u'j')}, "null"},
      {"one unit beyond", {beyond}, "null"},
      {"exactly at the limit", {atLimit}, show(atLimit)},
      {"one unit beyond beside one at the limit", {beyond, atLimit}, show(atLimit)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the layout of the previous row, whose directories would otherwise be counted as
    // well.
    if (windows.exists(version)) windows.remove(version);
    for (const Text& dir : c.directories) windows.addDirectory(dir);
    std::string home;
    try {
      home = show(exec().getJavaHome());
    } catch (const Failure& failure) {
      home = messageOf(failure.record());
    }
    EXPECT_EQ(home, c.home);
  }
}

// ---- Release files ---------------------------------------------------------------------------

TEST_F(RuntimeTest, ReleaseLinesGiveKeysAndValuesWithoutQuotes) {
  using Map = std::map<std::string, std::string>;
  // The first equals sign splits a line, and nothing is trimmed: spaces beside it stay in the key
  // and the value. Quotes are removed throughout a value but kept in a key. A lone CR does not end
  // a line, and empty lines at the end are ignored, so "\n\n" gives an empty map. A byte order
  // mark and a leading # are ordinary characters of the key.
  const std::pair<std::string, Map> cases[] = {
      {"JAVA_VERSION=\"17.0.2\"\n", {{"JAVA_VERSION", "17.0.2"}}},
      {"JAVA_VERSION = \"17.0.2\"\n", {{"JAVA_VERSION ", " 17.0.2"}}},
      {"A=b=c\n", {{"A", "b=c"}}},
      {"=x\nK=\n", {{"", "x"}, {"K", ""}}},
      {"K=\"a\"b\"c\"\n\"Q\"=v", {{"K", "abc"}, {"\"Q\"", "v"}}},
      {"A=\"1\"\rB=\"2\"\r", {{"A", "1\rB=2\r"}}},
      {"\n\n", {}},
      {"A=1\r\nB=2\n\n\r\n", {{"A", "1"}, {"B", "2"}}},
      {"\xEF\xBB\xBFJAVA_VERSION=1\n", {{"\xEF\xBB\xBFJAVA_VERSION", "1"}}},
      {"#A=1\n", {{"#A", "1"}}},
      {"JAVA_HOME=\"C:\\elsewhere\"\nX=1\n", {{"X", "1"}}},
  };
  for (const auto& [content, expected] : cases) {
    addRelease(u"C:\\Java\\rt", content);
    Map map = show(exec().toReleaseMap(Path::parse(u"C:\\Java\\rt\\release")));
    // JAVA_HOME is set from the file's own location and overrides an entry of that name. It is
    // checked and then removed, so that the rest can be compared exactly.
    EXPECT_EQ(map["JAVA_HOME"], "C:\\Java\\rt") << content;
    map.erase("JAVA_HOME");
    EXPECT_EQ(map, expected) << content;
  }
}

TEST_F(RuntimeTest, MalformedReleaseFilesAreFormatFailuresAndUnreadableOnesNameTheFile) {
  // An empty file fails although one made of two line feeds does not, and an empty line fails when
  // content follows it. A repeated key is refused even for JAVA_HOME, whose value would be
  // overwritten anyway.
  for (const std::string content :
       {"", "A=1\n\nB=2\n", "\nA=1\n", "#comment\n", "A=1\nA=1\n", "JAVA_HOME=a\nJAVA_HOME=b\n"}) {
    addRelease(u"C:\\Java\\rt", content);
    auto failure = failureOf([&] { exec().toReleaseMap(Path::parse(u"C:\\Java\\rt\\release")); });
    EXPECT_EQ(failure->kind, "FormatError") << content;
    EXPECT_EQ(failure->cause, nullptr);
  }

  // The byte C3 starts a two-byte UTF-8 sequence, and 28 is not a continuation byte, so decoding
  // fails before any line is parsed. This is reported as an unreadable file with a cause, not as a
  // FormatError.
  addRelease(u"C:\\Java\\rt", "A=\xC3\x28\n");
  auto decoding = failureOf([&] { exec().toReleaseMap(Path::parse(u"C:\\Java\\rt\\release")); });
  EXPECT_EQ(messageOf(*decoding), "Could not read release file 'C:\\Java\\rt\\release'!");
  ASSERT_NE(decoding->cause, nullptr);

  addRelease(u"C:\\Java\\rt", "A=1\n");
  windows.failAlways(Op::ReadFile, u"C:\\Java\\rt\\release", error::kAccessDenied);
  auto denied = failureOf([&] { exec().toReleaseMap(Path::parse(u"C:\\Java\\rt\\release")); });
  EXPECT_EQ(messageOf(*denied), "Could not read release file 'C:\\Java\\rt\\release'!");
  ASSERT_NE(denied->cause, nullptr);
  EXPECT_EQ(denied->cause->kind, ioKindName(IoKind::AccessDenied));
}

// The search tests for a release file without opening it, so all three are found. The choice then
// reads them in order: a succeeds, b fails and c is not reached.
TEST_F(RuntimeTest, AnUnreadableReleaseIsFoundAndFailsOnlyWhenRead) {
  require("hotspot", "17.0.2");
  addRelease(u"C:\\Java\\a", {{"JAVA_VERSION", "17.0.2"}});
  addRelease(u"C:\\Java\\b", {{"JAVA_VERSION", "17.0.3"}});
  addRelease(u"C:\\Java\\c", {{"JAVA_VERSION", "17.0.4"}});
  windows.failAlways(Op::ReadFile, u"C:\\Java\\b\\release", error::kAccessDenied);
  EXPECT_EQ(search().size(), 3u);
  EXPECT_EQ(messageOf(*failureOf([&] { exec().detectLatestJre(); })),
            "Could not read release file 'C:\\Java\\b\\release'!");
  EXPECT_EQ(windows.count(Op::ReadFile, u"C:\\Java\\a\\release"), 1u);
  EXPECT_EQ(windows.count(Op::ReadFile, u"C:\\Java\\c\\release"), 0u);
}

// ---- Java home and the fallback layout -------------------------------------------------------

TEST_F(RuntimeTest, AFoundRuntimeIsTheJavaHomeWithoutTouchingTheFallback) {
  // No virtual machine id: the search still goes on, and the fallback is never built.
  writeOptions("-Dcom.velmora.kestrel.java.version=17.0.2\n");
  // Without an id the expected variant is Openj9, which this file names. A Hotspot runtime would
  // be refused here, and the fallback would then fail on the missing id.
  addRelease(u"C:\\Java\\jdk", {{"JVM_VARIANT", "Openj9"}, {"JAVA_VERSION", "17.0.2"}});
  windows.addDirectory(Text(kVersionDir) + u"\\jre");
  exec();
  EXPECT_EQ(show(exec().getJavaHome()), "C:\\Java\\jdk");
  // Listed once, by the search; the fallback would list it again.
  EXPECT_EQ(windows.count(Op::FindFirst, kVersionDir), 1u);
  EXPECT_EQ(show(exec().getJreBin()), "C:\\Java\\jdk\\bin");
  EXPECT_EQ(show(exec().getJreCommand()), "C:\\Java\\jdk\\bin\\javaw.exe");
}

TEST_F(RuntimeTest, TheFallbackLayoutDecidesByTheDirectoriesOfTheVersionDirectory) {
  require("hotspot", "17.0.2");
  const Text v = kVersionDir;
  // Clears both the version directory's tree and the link target, because each layout starts from
  // nothing. The check for existence comes first since most rows create no target.
  auto clearLayout = [&] {
    for (const char16_t* path : {u"C:\\Java\\hotspot", u"C:\\Target"}) {
      if (windows.exists(path)) windows.remove(path);
    }
  };
  // The number of directories among the entries decides, with links followed and files ignored.
  // None gives "null" and a single one is the home itself, even if it is called bin. Several give
  // the version directory when one is named exactly "bin", and a failure otherwise; "Bin" does not
  // count as that name.
  struct Case {
    const char* name;
    std::function<void()> layout;
    std::string home;  // or the failure's message
  } cases[] = {
      {"absent", [] {}, "null"},
      {"one directory among files",
       [&] {
         windows.addFile(v + u"\\readme.txt", "x");
         windows.addDirectory(v + u"\\jdk-17.0.2-jre");
         windows.addFile(v + u"\\bin", "not a directory");
       },
       show(v) + "\\jdk-17.0.2-jre"},
      {"bin among several",
       [&] {
         for (const char16_t* n : {u"conf", u"bin", u"lib"}) windows.addDirectory(v + u"\\" + n);
       },
       show(v)},
      {"only files", [&] { windows.addFile(v + u"\\bin", "x"); }, "null"},
      {"no entries", [&] { windows.addDirectory(v); }, "null"},
      {"only bin", [&] { windows.addDirectory(v + u"\\bin"); }, show(v) + "\\bin"},
      {"Bin and another",
       [&] {
         windows.addDirectory(v + u"\\Bin");
         windows.addDirectory(v + u"\\lib");
       },
       "Jre version directory contains multiple directories!"},
      {"two others",
       [&] {
         windows.addDirectory(v + u"\\a");
         windows.addDirectory(v + u"\\b");
       },
       "Jre version directory contains multiple directories!"},
      {"a link to a directory",
       [&] {
         windows.addDirectory(u"C:\\Target");
         windows.addSymlink(v + u"\\jre", u"C:\\Target", true);
       },
       show(v) + "\\jre"},
      {"a link to a directory beside bin",
       [&] {
         windows.addDirectory(u"C:\\Target");
         windows.addSymlink(v + u"\\jre", u"C:\\Target", true);
         windows.addDirectory(v + u"\\bin");
       },
       show(v)},
      {"a broken link", [&] { windows.addSymlink(v + u"\\jre", u"C:\\Gone", true); }, "null"},
      {"a file in place of the directory", [&] { windows.addFile(v, "x"); },
       "Could not detect directories of path '" + show(v) + "'!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearLayout();
    c.layout();
    // The home or the message of the failure lands in one string, so a single column of the table
    // covers both outcomes.
    std::string home;
    try {
      home = show(exec().getJavaHome());
    } catch (const Failure& failure) {
      home = messageOf(failure.record());
    }
    EXPECT_EQ(home, c.home);
    EXPECT_EQ(windows.openListings(), 0u);
  }
  clearLayout();
  // Without a runtime the command still has a text built on "null", but path() is empty. Callers
  // have to test path() and not the text.
  const JrePath none = exec().getJreCommand();
  EXPECT_EQ(show(none), "null\\bin\\javaw.exe");
  EXPECT_FALSE(none.path().has_value());
}

// An error on opening the version directory is wrapped in a message with the cause beneath it,
// while an error in the middle of the listing passes through unchanged, as in the search.
TEST_F(RuntimeTest, TheFallbackListingFailuresCarryTheUnderlyingError) {
  // An absolute virtual machine id keeps the fallback out of the search's way.
  require("C:\\Fallback", "17.0.2");
  const Text v = u"C:\\Fallback\\x64\\17.0.2";
  windows.addDirectory(v + u"\\a");
  windows.addDirectory(v + u"\\bin");

  windows.failAlways(Op::FindFirst, v, error::kAccessDenied);
  auto denied = failureOf([&] { exec().getJavaHome(); });
  EXPECT_EQ(messageOf(*denied), "Could not detect directories of path '" + show(v) + "'!");
  ASSERT_NE(denied->cause, nullptr);
  EXPECT_EQ(denied->cause->kind, ioKindName(IoKind::AccessDenied));
  windows.clearFailures();

  // Existence that cannot be settled is taken as existing.
  windows.failAlways(Op::GetFileAttributes, v, error::kAccessDenied);
  // Both ways of reading attributes are blocked, so the test for existence has no answer. The
  // listing still works and finds a and bin, which makes the version directory itself the home.
  windows.failAlways(Op::GetFileInformation, v, error::kAccessDenied);
  EXPECT_EQ(show(exec().getJavaHome()), show(v));
  windows.clearFailures();

  windows.failListingAt(v, 1, error::kAccessDenied);
  try {
    exec().getJavaHome();
    ADD_FAILURE() << "no failure";
  } catch (const IoFailure& failure) {
    EXPECT_EQ(failure.record().kind, "AccessDeniedError");
    EXPECT_EQ(messageOf(failure.record()), show(v));
  }
  EXPECT_EQ(windows.openListings(), 0u);
}

TEST_F(RuntimeTest, TheFallbackJoinsVmIdArchitectureAndVersionInThatOrder) {
  windows.addDirectory(u"C:\\Java\\hotspot\\x32\\17.0.2\\jre32");
  windows.addDirectory(u"C:\\Java\\hotspot\\x64\\17.0.2\\jre64");
  windows.addDirectory(u"C:\\Java\\x64\\17.0.2\\noVmId");
  windows.addDirectory(u"C:\\Java\\hotspot\\x64\\sub\\dir\\jreSub");
  // An empty id drops out of the path, a forward slash in the version acts as a separator, and dot
  // parts within the id are resolved, so hotspot\.\x\.. becomes hotspot. An absolute id replaces
  // the java directory altogether.
  const std::pair<std::string, std::string> cases[] = {
      {"-Dcom.velmora.kestrel.java.vm.id=hotspot\n-Dcom.velmora.kestrel.java.version=17.0.2\n",
       "C:\\Java\\hotspot\\x64\\17.0.2\\jre64"},
      {"-Dcom.velmora.kestrel.java.vm.id=\n-Dcom.velmora.kestrel.java.version=17.0.2\n",
       "C:\\Java\\x64\\17.0.2\\noVmId"},
      {"-Dcom.velmora.kestrel.java.vm.id=hotspot\n-Dcom.velmora.kestrel.java.version=sub/dir\n",
       "C:\\Java\\hotspot\\x64\\sub\\dir\\jreSub"},
      {"-Dcom.velmora.kestrel.java.vm.id=hotspot\\.\\x\\..\n"
       "-Dcom.velmora.kestrel.java.version=17.0.2\n",
       "C:\\Java\\hotspot\\x64\\17.0.2\\jre64"},
      {"-Dcom.velmora.kestrel.java.vm.id=C:\\Java\\hotspot\n"
       "-Dcom.velmora.kestrel.java.version=17.0.2\n",
       "C:\\Java\\hotspot\\x64\\17.0.2\\jre64"},
  };
  for (const auto& [options, home] : cases) {
    writeOptions(options);
    exec_.reset();
    EXPECT_EQ(show(exec().getJavaHome()), home) << options;
  }

  on32BitWindows();
  writeOptions(cases[0].first);
  exec_.reset();
  // The fixture's platform has already taken its environment, so a changed one needs both this
  // step and the new Platform below. With ProgramFiles(x86) gone, the architecture directory is
  // x32 instead of x64.
  windows.takeEnvironmentAgain();
  Platform fresh(windows, properties);  // a new environment snapshot
  Exec run(fresh, {});
  EXPECT_EQ(show(run.getJavaHome()), "C:\\Java\\hotspot\\x32\\17.0.2\\jre32");
}

// The parts are fetched in the order in which they are joined: id, architecture, version. The two
// counts of environment reads show it: none when the id is missing, one when the version is.
TEST_F(RuntimeTest, MissingOrRefusedLauncherPropertiesEndTheFallback) {
  writeOptions("-Dcom.velmora.kestrel.java.version=17.0.2\n");
  auto noVmId = failureOf([&] { exec().getJavaHome(); });
  EXPECT_EQ(messageOf(*noVmId), "Missing launcher property 'com.velmora.kestrel.java.vm.id'");
  EXPECT_EQ(windows.count(Op::GetEnvironmentStrings), 0u);

  writeOptions("-Dcom.velmora.kestrel.java.vm.id=hotspot\n");
  exec_.reset();
  auto noVersion = failureOf([&] { exec().getJavaHome(); });
  EXPECT_EQ(messageOf(*noVersion), "Missing launcher property 'com.velmora.kestrel.java.version'");
  EXPECT_EQ(windows.count(Op::GetEnvironmentStrings), 1u);

  writeOptions(
      "-Dcom.velmora.kestrel.java.vm.id=\"hotspot\"\n"
      "-Dcom.velmora.kestrel.java.version=17.0.2\n");
  exec_.reset();
  // The quotes stay part of the id, and a quote character is not allowed in a Windows path, so the
  // path cannot be built.
  EXPECT_EQ(failureOf([&] { exec().getJavaHome(); })->kind, "InvalidPathError");
}

TEST_F(RuntimeTest, ARelativeJavaDirectoryKeepsItsDotDotBehindTheBase) {
  useJavaDir("..\\runtimes");
  require("hotspot", "17.0.2");
  windows.addDirectory(u"C:\\runtimes\\hotspot\\x64\\17.0.2\\jre");
  // The fallback puts the current directory in front of the relative path and leaves the ".."
  // unresolved, so comparing this text with C:\runtimes would not find them equal.
  EXPECT_EQ(show(exec().getJavaHome()), "C:\\Work\\..\\runtimes\\hotspot\\x64\\17.0.2\\jre");

  // A found runtime keeps the relative form.
  addRelease(u"C:\\runtimes\\jdk", {{"JAVA_VERSION", "17.0.2"}});
  EXPECT_EQ(show(exec().getJavaHome()), "..\\runtimes\\jdk");
}

// "null" is only the text of a run without a runtime: a runtime found under that name is a
// runtime like any other, and so are the texts made from it.
TEST_F(RuntimeTest, RuntimeFoundAtTheTextNullIsARuntime) {
  require("hotspot", "17.0.2");
  // An empty java directory stands for the current directory, so the runtime below C:\Work is
  // found under the bare relative name null.
  useJavaDir("");
  addRelease(u"C:\\Work\\null", {{"JAVA_VERSION", "17.0.2"}});
  const JrePath home = exec().getJavaHome();
  EXPECT_EQ(show(home), "null");
  // The text is the same as for a run without a runtime; the presence of a path is the one thing
  // that tells them apart, and it carries over to the command.
  EXPECT_TRUE(home.path().has_value());
  const JrePath command = exec().getJreCommand();
  EXPECT_EQ(show(command), "null\\bin\\javaw.exe");
  ASSERT_TRUE(command.path().has_value());
  EXPECT_EQ(show(command.path()->text()), "null\\bin\\javaw.exe");
  EXPECT_FALSE(command.path()->isAbsolute());
}

TEST_F(RuntimeTest, EveryCallComputesTheJavaHomeAnew) {
  require("hotspot", "17.0.2");
  addRelease(u"C:\\Java\\b", {{"JAVA_VERSION", "17.0.2"}});
  addRelease(u"C:\\Java\\a", {{"JAVA_VERSION", "17.0.1"}});
  EXPECT_EQ(show(exec().getJreCommand()), "C:\\Java\\b\\bin\\javaw.exe");
  // If the first result were remembered, the next call would still name the removed directory. The
  // search instead finds a, which had lost before with 17.0.1 against 17.0.2.
  windows.remove(u"C:\\Java\\b");
  EXPECT_EQ(show(exec().getJavaHome()), "C:\\Java\\a");
}

}  // namespace
}  // namespace kestrel::testing
