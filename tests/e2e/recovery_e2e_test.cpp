// Recovery on real trees: what is missing from the launcher directory comes back from the
// recovery folder with the same bytes, nothing that exists is touched, and a recovery that
// fails is reported once on standard error while the launch goes on.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <regex>
#include <thread>

#include "e2e_support.h"

namespace kestrel::e2e {
namespace {

const std::string kStatusLine9 = "Could not start launcher (error='9'!\r\n";

fs::path addFittingRuntime(Installation& installation, const std::string& behaviour = "exit 0") {
  return installation.addRuntime(
      "jdk-17.0.2",
      Installation::release(
          {{"JAVA_VERSION", "17.0.2"}, {"JVM_VARIANT", "Hotspot"}, {"OS_ARCH", "x86_64"}}),
      behaviour);
}

// A tree as bytes: relative path (with '/') to the file's content, or no value for a directory.
using Tree = std::map<std::string, std::optional<std::string>>;

Tree snapshot(const fs::path& root) {
  Tree tree;
  if (!fs::is_directory(root)) return tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = entry.path().lexically_relative(root).generic_string();
    if (entry.is_symlink() || !(entry.is_directory() || entry.is_regular_file()))
      tree[relative] = "<neither file nor directory>";
    else if (entry.is_directory())
      tree[relative] = std::nullopt;
    else
      tree[relative] = readFile(entry.path());
  }
  return tree;
}

void layOut(const fs::path& root, const Tree& tree) {
  for (const auto& [relative, bytes] : tree) {
    if (bytes)
      writeFile(root / relative, *bytes);
    else
      fs::create_directories(root / relative);
  }
}

Tree merged(Tree tree, const Tree& more) {
  tree.insert(more.begin(), more.end());
  return tree;
}

std::string describe(const Tree& tree) {
  std::string text;
  for (const auto& [relative, bytes] : tree)
    text += relative + (bytes ? " (" + std::to_string(bytes->size()) + " bytes)\n" : "/\n");
  return text;
}

#define EXPECT_TREE(actual, expected)                              \
  EXPECT_EQ(actual, expected) << "actual:\n"                       \
                              << describe(actual) << "expected:\n" \
                              << describe(expected)

std::string everyByteValue() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  return bytes + "\r\n\n\r";
}

std::string randomBytes(size_t size) {
  std::mt19937 generator(20240611);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
  return bytes;
}

// Standard error as CR LF lines, with the CR removed; fails the test on a line ended by LF alone.
std::vector<std::string> crlfLines(const std::string& text) {
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
    EXPECT_TRUE(at > 0 && text[at - 1] == '\r') << "a line of standard error ends in LF alone";
  EXPECT_TRUE(text.empty() || text.ends_with("\r\n")) << "standard error ends inside a line";
  std::vector<std::string> lines = splitLines(text);
  for (std::string& line : lines)
    if (!line.empty() && line.back() == '\r') line.pop_back();
  return lines;
}

// The head line of the one stack trace that recovery printed, given standard error without the
// status line that may follow it. The frames name where in the launcher the failure arose.
std::string recoveryReport(const std::string& err) {
  static const std::regex frame(R"(\tat [A-Za-z0-9_.<>$]+\([a-z0-9_]+\.cpp:[0-9]+\))");
  const std::vector<std::string> lines = crlfLines(err);
  if (lines.empty()) {
    ADD_FAILURE() << "no report on standard error";
    return {};
  }
  EXPECT_FALSE(lines[0].starts_with("\t")) << lines[0];
  EXPECT_GE(lines.size(), 2u) << "the report has no frames";
  bool inRecovery = false;
  for (size_t i = 1; i < lines.size(); ++i) {
    EXPECT_TRUE(std::regex_match(lines[i], frame)) << "not one frame line: " << lines[i];
    inRecovery = inRecovery || lines[i].starts_with("\tat Exec.recoverMissingFiles(");
  }
  EXPECT_TRUE(inRecovery) << "the report does not pass through the recovery step";
  return lines[0];
}

// What the launch shows when it went on after recovery: the child started once and ended within
// the wait; standard error holds what recovery printed and then the status line.
std::string errBeforeStatus9(const LaunchResult& result) {
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.status, 9u);
  EXPECT_EQ(result.records.size(), 1u) << "the child is started once";
  EXPECT_TRUE(result.err.ends_with(kStatusLine9));
  if (!result.err.ends_with(kStatusLine9)) return result.err;
  return result.err.substr(0, result.err.size() - kStatusLine9.size());
}

TEST(RecoveryOnDisk, RestoresWhatIsMissingWithTheSameBytesAndLeavesWhatExists) {
  Installation installation;
  addFittingRuntime(installation);
  const fs::path launcher = installation.launcherDir();
  layOut(launcher, {{"existing.txt", "kept as it was\n"}, {"plugins/a.txt", "plugin\n"}});
  const Tree before = snapshot(launcher);

  const Tree missing = {
      {"top.bin", everyByteValue()},
      {".hidden-settings", "hidden=yes\r\n"},
      {"empty", std::nullopt},
      {"config/extra.properties", "restored into an existing directory\n"},
      {"lib", std::nullopt},
      {"lib/nested", std::nullopt},
      {"lib/nested/deep", std::nullopt},
      {"lib/nested/deep/large.bin", randomBytes(3'000'000)},
      {"lib/nested/deep/zero.txt", ""},
      {"данные", std::nullopt},
      {"данные/résumé ü.txt", "non-ASCII \xE2\x82\xAC\n"},
  };
  // Each of these has a counterpart of other content or kind, which stays as it is.
  const Tree shadowed = {
      {"existing.txt", "replacement\n"},
      {"config/launch4j.ini", "-Xmx64m\n"},
      {"velmora-kestrel.jar", "another jar"},
      {"plugins", "a file where a directory stands\n"},
  };
  layOut(installation.recoveryDir(), merged(missing, shadowed));
  const Tree recovery = snapshot(installation.recoveryDir());

  LaunchResult result = runLauncher(installation);

  SCOPED_TRACE(result.describe());
  EXPECT_EQ(errBeforeStatus9(result), "") << "nothing to report";
  EXPECT_TREE(snapshot(launcher), merged(before, missing));
  EXPECT_TREE(snapshot(installation.recoveryDir()), recovery);
  ASSERT_EQ(result.records.size(), 1u);
  EXPECT_NE(result.records[0].commandLine.find(" -Xmx512m "), std::string::npos)
      << "the child gets the options file that was there";
  EXPECT_EQ(result.records[0].commandLine.find("-Xmx64m"), std::string::npos);
}

// The launcher directory and its parents are gone: recovery makes them, and the options file it
// restores is the one the child's command line is built from.
TEST(RecoveryOnDisk, RestoresAMissingLauncherDirectoryBeforeTheChildCommandIsBuilt) {
  Installation installation;
  addFittingRuntime(installation);
  fs::remove_all(installation.root() / "VELMORA");
  const Tree restored = {
      {"config", std::nullopt},
      {"config/launch4j.ini",
       "-Dcom.velmora.kestrel.java.version=17.0.2\n"
       "-Dcom.velmora.kestrel.java.vm.id=hotspot\n"
       "-Xmx768m\n"},
      {"velmora-kestrel.jar", std::string("PK\x05\x06", 4) + std::string(18, '\0')},
  };
  layOut(installation.recoveryDir(), restored);

  LaunchResult result = runLauncher(installation);

  SCOPED_TRACE(result.describe());
  EXPECT_EQ(errBeforeStatus9(result), "");
  EXPECT_TREE(snapshot(installation.launcherDir()), restored);
  ASSERT_EQ(result.records.size(), 1u);
  EXPECT_NE(result.records[0].commandLine.find(" -Xmx768m "), std::string::npos);
}

TEST(RecoveryOnDisk, NoRecoveryFolderIsReportedAndTheLaunchGoesOn) {
  Installation installation;
  addFittingRuntime(installation, "sleep 10000 exit 0");
  fs::remove_all(installation.recoveryDir());
  const Tree before = snapshot(installation.root());

  LaunchResult result = runLauncher(installation);

  SCOPED_TRACE(result.describe());
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.status, 0u);
  EXPECT_EQ(result.records.size(), 1u);
  EXPECT_EQ(recoveryReport(result.err),
            "NoSuchFileError: " + windowsPath(installation.recoveryDir()));
  EXPECT_TRUE(result.logs.empty()) << "a run that ends with 0 writes no log";
  EXPECT_EQ(result.out, "");
  EXPECT_TREE(snapshot(installation.root()), before);
}

// Names sort the walk: NTFS and Wine both list a directory in name order, so "1-before.txt" is
// met before the entry that fails and "z-after.txt" after it.
TEST(RecoveryOnDisk, FileInPlaceOfAMirroredDirectoryEndsTheWalkWithWhatWasRestoredKept) {
  Installation installation;
  addFittingRuntime(installation);
  const fs::path launcher = installation.launcherDir();
  writeFile(launcher / "sub", "a file where the directory would go\n");
  layOut(installation.recoveryDir(),
         {{"1-before.txt", "before\n"}, {"sub/b.txt", "b\n"}, {"z-after.txt", "after\n"}});
  const Tree before = snapshot(launcher);

  LaunchResult result = runLauncher(installation);

  SCOPED_TRACE(result.describe());
  const std::string source = windowsPath(installation.recoveryDir() / "sub" / "b.txt");
  const std::string target = windowsPath(launcher / "sub" / "b.txt");
  EXPECT_EQ(recoveryReport(errBeforeStatus9(result)),
            "NoSuchFileError: " + source + " -> " + target);
  EXPECT_TREE(snapshot(launcher), merged(before, {{"1-before.txt", "before\n"}}));
}

TEST(RecoveryOnDisk, LockedSourceEndsTheWalkAndALaterRunRestoresTheRest) {
  ASSERT_TRUE(fs::exists(windowsBuild().locker())) << windowsBuild().locker() << " is missing";
  Installation installation;
  addFittingRuntime(installation);
  const fs::path launcher = installation.launcherDir();
  const Tree files = {
      {"1-before.txt", "before\n"}, {"m-locked.bin", everyByteValue()}, {"z-after.txt", "after\n"}};
  layOut(installation.recoveryDir(), files);
  const Tree before = snapshot(launcher);

  const fs::path ready = installation.runDir() / "locker.ready";
  const fs::path release = installation.runDir() / "locker.release";
  WineSession::Background locker = WineSession::instance().runInBackground(
      windowsBuild().locker(), {windowsPath(installation.recoveryDir() / "m-locked.bin"),
                                windowsPath(ready), windowsPath(release), "60000"});
  for (int i = 0; i < 3000 && !fs::exists(ready); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(ready)) << "the locker did not take its lock";

  LaunchResult locked = runLauncher(installation);
  writeFile(release, "");
  EXPECT_EQ(locker.wait(std::chrono::seconds(30)), 0) << "the locker held its lock throughout";

  {
    SCOPED_TRACE(locked.describe());
    // A sharing violation is a general failure: the system's text follows, its period cut.
    const std::string head = recoveryReport(errBeforeStatus9(locked));
    const std::string named =
        "FileSystemError: " + windowsPath(installation.recoveryDir() / "m-locked.bin") + " -> " +
        windowsPath(launcher / "m-locked.bin") + ": ";
    EXPECT_TRUE(head.starts_with(named)) << head;
    EXPECT_GT(head.size(), named.size()) << "no system text";
    EXPECT_FALSE(head.ends_with(".")) << head;
    EXPECT_TREE(snapshot(launcher), merged(before, {{"1-before.txt", "before\n"}}));
  }

  LaunchResult later = runLauncher(installation);

  SCOPED_TRACE(later.describe());
  EXPECT_EQ(errBeforeStatus9(later), "");
  EXPECT_TREE(snapshot(launcher), merged(before, files));
}

struct NothingToRestoreCase {
  const char* name;
  void (*prepare)(Installation&);
};

void PrintTo(const NothingToRestoreCase& param, std::ostream* out) {
  *out << param.name;
}

class NothingToRestore : public ::testing::TestWithParam<NothingToRestoreCase> {};

TEST_P(NothingToRestore, LeavesBothTreesAsTheyWereAndReportsNothing) {
  Installation installation;
  addFittingRuntime(installation);
  GetParam().prepare(installation);
  const Tree root = snapshot(installation.root());
  const Tree execDir = snapshot(installation.execDir());

  LaunchResult result = runLauncher(installation);

  SCOPED_TRACE(result.describe());
  EXPECT_EQ(errBeforeStatus9(result), "");
  EXPECT_TREE(snapshot(installation.root()), root);
  EXPECT_TREE(snapshot(installation.execDir()), execDir);
}

INSTANTIATE_TEST_SUITE_P(
    RecoveryOnDisk, NothingToRestore,
    ::testing::Values(NothingToRestoreCase{"EmptyRecoveryFolder", [](Installation&) {}},
                      // Its mirrored path is the launcher directory, which exists.
                      NothingToRestoreCase{"RecoveryIsAFile",
                                           [](Installation& installation) {
                                             fs::remove_all(installation.recoveryDir());
                                             writeFile(installation.recoveryDir(), "a file\n");
                                           }}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace kestrel::e2e
