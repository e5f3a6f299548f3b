// Recovery on real trees: what is missing from the launcher directory comes back from the
// recovery folder with the same bytes, nothing that exists is touched, and a recovery that
// fails is reported once on standard error while the launch goes on.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <thread>

#include "e2e_support.h"

namespace kestrel::e2e {
namespace {

const std::string kStatusLine9 = "Could not start launcher (error='9'!\r\n";
// The name beside a target under which the launcher copies before the move into place.
const std::string kTemporary = "VelmoraKestrel.restoring";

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

// A small tmpfs mounted over a folder for as long as the object lives; it needs the right to
// mount (root), and tells why when it has none.
class SmallDisk {
 public:
  SmallDisk(const fs::path& folder, const std::string& size) : folder_(folder) {
    fs::create_directories(folder);
    if (mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0) {
      mounted_ = true;
    } else {
      error_ = std::strerror(errno);
    }
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  ~SmallDisk() {
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  bool grow(const std::string& size) {
    return mount("tmpfs", folder_.c_str(), "tmpfs", MS_REMOUNT, ("size=" + size).c_str()) == 0;
  }

 private:
  fs::path folder_;
  bool mounted_ = false;
  std::string error_;
};

// The Unix processes whose command line names the given text (Wine shows a Windows program by
// its Windows path there).
std::vector<pid_t> processesNaming(const std::string& text) {
  std::vector<pid_t> pids;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream file(entry.path() / "cmdline", std::ios::binary);
    std::string commandLine((std::istreambuf_iterator<char>(file)), {});
    if (commandLine.find(text) != std::string::npos) pids.push_back(std::stoi(name));
  }
  return pids;
}

// The names a folder holds that begin with the temporary name, with their sizes.
std::map<std::string, uintmax_t> temporaries(const fs::path& folder) {
  std::map<std::string, uintmax_t> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(kTemporary)) found[name] = entry.file_size();
  }
  return found;
}

// Bytes that no two places of the file share, made fast enough for hundreds of megabytes.
std::string largeBytes(size_t size) {
  std::string bytes(size, '\0');
  uint64_t state = 20240611;
  for (size_t at = 0; at < size; at += 8) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    std::memcpy(bytes.data() + at, &z, std::min<size_t>(8, size - at));
  }
  return bytes;
}

// The launcher folder on a disk too small for one recovery file: the copy fails half-way with
// a full disk. Nothing stands under the file's name afterwards, not even a fragment under the
// temporary name; the walk ends there with the report, and once there is room the next run
// restores the file whole.
TEST(RecoveryOnDisk, ACopyThatFailsHalfWayLeavesNoPartialFileAndALaterRunRestoresIt) {
  Installation installation;
  addFittingRuntime(installation);
  const fs::path launcher = installation.launcherDir();
  const Tree installed = snapshot(launcher);
  SmallDisk disk(launcher, "2m");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here: " << disk.error();
  layOut(launcher, installed);
  const Tree files = {{"1-before.txt", "before\n"},
                      {"m-large.bin", randomBytes(3'000'000)},
                      {"z-after.txt", "after\n"}};
  layOut(installation.recoveryDir(), files);

  LaunchResult full = runLauncher(installation);

  {
    SCOPED_TRACE(full.describe());
    const std::string head = recoveryReport(errBeforeStatus9(full));
    const std::string named =
        "FileSystemError: " + windowsPath(installation.recoveryDir() / "m-large.bin") + " -> " +
        windowsPath(launcher / "m-large.bin") + ": ";
    EXPECT_TRUE(head.starts_with(named)) << head;
    EXPECT_TREE(snapshot(launcher), merged(installed, {{"1-before.txt", "before\n"}}));
  }

  ASSERT_TRUE(disk.grow("16m"));
  LaunchResult later = runLauncher(installation);

  SCOPED_TRACE(later.describe());
  EXPECT_EQ(errBeforeStatus9(later), "");
  EXPECT_TREE(snapshot(launcher), merged(installed, files));
}

// The launcher ended by force while it copies a large file: the copy was cut short under the
// temporary name, so the target's name holds nothing and the next run restores it whole,
// removing what the cut copy left.
TEST(RecoveryOnDisk, ALauncherEndedDuringACopyLeavesNothingUnderTheTargetName) {
  Installation installation;
  addFittingRuntime(installation);
  const fs::path launcher = installation.launcherDir();
  const Tree installed = snapshot(launcher);
  const std::string large = largeBytes(330'000'000);
  writeFile(installation.recoveryDir() / "large.bin", large);

  // As soon as any new file in the launcher folder holds bytes, the copy is under way.
  std::atomic<bool> killed = false;
  std::thread killer([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!killed && std::chrono::steady_clock::now() < deadline) {
      for (const auto& entry : fs::directory_iterator(launcher)) {
        std::error_code error;
        if (installed.contains(entry.path().filename().string()) || entry.file_size(error) == 0 ||
            error) {
          continue;
        }
        for (pid_t pid : processesNaming(windowsPath(installation.exe()))) kill(pid, SIGKILL);
        killed = true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  LaunchOptions options;
  options.timeout = std::chrono::seconds(60);
  LaunchResult cut = runLauncher(installation, options);
  killer.join();

  {
    SCOPED_TRACE(cut.describe());
    ASSERT_TRUE(killed) << "the copy was never seen under way";
    EXPECT_TRUE(cut.records.empty()) << "the launcher was ended before the child's start";
    EXPECT_FALSE(fs::exists(launcher / "large.bin"));
    const auto left = temporaries(launcher);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_LT(left.begin()->second, large.size()) << "the copy had ended when the launcher did";
  }

  LaunchResult later = runLauncher(installation, options);

  SCOPED_TRACE(later.describe());
  EXPECT_EQ(errBeforeStatus9(later), "");
  EXPECT_TRUE(temporaries(launcher).empty());
  ASSERT_EQ(fs::file_size(launcher / "large.bin"), large.size());
  EXPECT_TRUE(readFile(launcher / "large.bin") == large) << "the restored bytes differ";
  fs::remove(launcher / "large.bin");
  EXPECT_TREE(snapshot(launcher), installed);
}

// Wine lists a Unix link to a directory as a directory reparse point, as Windows lists a
// junction. Links back up the recovery tree (to the recovery folder, to a folder between) would
// copy the tree into itself until the path limit; they are passed over: the tree is restored
// once, a second run adds nothing, and both end in a few seconds.
TEST(RecoveryOnDisk, DirectoryLinksBackUpTheTreeArePassedOver) {
  Installation installation;
  addFittingRuntime(installation);
  const fs::path launcher = installation.launcherDir();
  const Tree installed = snapshot(launcher);
  const Tree files = {{"a", std::nullopt},
                      {"a/b", std::nullopt},
                      {"a/b/data.bin", randomBytes(1'000'000)},
                      {"z.txt", "z\n"}};
  layOut(installation.recoveryDir(), files);
  fs::create_directory_symlink("../..", installation.recoveryDir() / "a" / "b" / "up");
  fs::create_directory_symlink("..", installation.recoveryDir() / "a" / "b" / "loop");
  LaunchOptions options;
  options.timeout = std::chrono::seconds(20);

  for (const char* run : {"first run", "second run"}) {
    SCOPED_TRACE(run);
    LaunchResult result = runLauncher(installation, options);
    SCOPED_TRACE(result.describe());
    EXPECT_LT(result.elapsedMs, 15'000);
    EXPECT_EQ(errBeforeStatus9(result), "");
    EXPECT_TREE(snapshot(launcher), merged(installed, files));
  }
}

// The installation's root inside the recovery folder puts the launcher directory itself in the
// recovery tree. It is never walked: the folders on the way to it are restored, and a second
// run adds nothing, where each run used to copy the launcher directory into itself once more.
TEST(RecoveryOnDisk, ARootInsideTheRecoveryFolderIsNotCopiedIntoItself) {
  Installation installation;
  addFittingRuntime(installation);
  const fs::path root = installation.recoveryDir() / "inst";
  const fs::path launcher = root / "VELMORA" / "Kestrel" / "launcher";
  const Tree installed = snapshot(installation.launcherDir());
  layOut(launcher, installed);
  installation.writeIni("com.velmora.kestrel.root=" + windowsPath(root) +
                        "\ncom.velmora.kestrel.java.dir=" + windowsPath(installation.javaDir()) +
                        "\n");
  writeFile(installation.recoveryDir() / "extra.txt", "extra\n");
  const Tree restored = merged(installed, {{"extra.txt", "extra\n"},
                                           {"inst", std::nullopt},
                                           {"inst/VELMORA", std::nullopt},
                                           {"inst/VELMORA/Kestrel", std::nullopt}});

  for (const char* run : {"first run", "second run"}) {
    SCOPED_TRACE(run);
    LaunchResult result = runLauncher(installation);
    SCOPED_TRACE(result.describe());
    EXPECT_EQ(errBeforeStatus9(result), "");
    EXPECT_TREE(snapshot(launcher), restored);
  }
}

// Names that Windows itself would trim, a final space or dot, reach the disk as listed: each
// file is restored under its exact name, with no twin under the trimmed one, and the launch
// goes on.
TEST(RecoveryOnDisk, NamesEndingInASpaceOrADotAreRestoredExactly) {
  Installation installation;
  addFittingRuntime(installation);
  const fs::path launcher = installation.launcherDir();
  const Tree installed = snapshot(launcher);
  const Tree files = {{"trail ", "a final space\n"},
                      {"dots.", std::nullopt},
                      {"dots./end.", "a final dot\n"},
                      {"plain.txt", "plain\n"}};
  layOut(installation.recoveryDir(), files);

  LaunchResult result = runLauncher(installation);

  SCOPED_TRACE(result.describe());
  EXPECT_EQ(errBeforeStatus9(result), "");
  EXPECT_TREE(snapshot(launcher), merged(installed, files));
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
