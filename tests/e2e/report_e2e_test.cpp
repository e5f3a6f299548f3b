// The report of a run's end under hostile conditions: exhausted memory under every -Xmx cap,
// with a large environment or long arguments, and LOCALAPPDATA values that must never lead the
// log to a network path.
#include <gtest/gtest.h>

#include "e2e_support.h"

namespace kestrel::e2e {
namespace {

const std::string kOutOfMemoryReport =
    "OutOfMemoryError\r\nCould not start launcher (error='998'!\r\n";

fs::path addFittingRuntime(Installation& installation) {
  return installation.addRuntime(
      "jdk-17.0.2",
      Installation::release(
          {{"JAVA_VERSION", "17.0.2"}, {"JVM_VARIANT", "Hotspot"}, {"OS_ARCH", "x86_64"}}),
      "exit 0");
}

// One launch under a cap: either the heap ran out and the whole report of it was written (the
// stack-trace head, the log in the log folder, the status line), or the cap was enough and the
// child started. Never the bare status 1 of a report that could not be made.
void expectReportOrStart(const Installation& installation, const LaunchResult& result,
                         const std::string& cap) {
  SCOPED_TRACE("-Xmx" + cap + "\n" + result.describe());
  ASSERT_FALSE(result.timedOut);
  if (result.status == 998u) {
    EXPECT_EQ(result.err, kOutOfMemoryReport);
    ASSERT_EQ(result.logs.size(), 1u);
    EXPECT_EQ(result.logs[0].path.parent_path(), installation.logDir());
    EXPECT_EQ(result.logs[0].bytes, "null\nExit code: '998'!\n");
    EXPECT_TRUE(result.records.empty());
  } else {
    EXPECT_TRUE(result.status == 0u || result.status == 9u);
    EXPECT_EQ(result.records.size(), 1u);
  }
}

struct SweepOutcome {
  unsigned exhausted = 0;
  unsigned started = 0;
};

SweepOutcome sweep(Installation& installation, const std::vector<std::string>& caps,
                   const std::vector<std::string>& args, const Environment& environment) {
  SweepOutcome outcome;
  for (const std::string& cap : caps) {
    std::vector<std::string> withCap{"-Xmx" + cap};
    withCap.insert(withCap.end(), args.begin(), args.end());
    const LaunchResult result = runLauncher(installation, withCap, environment);
    expectReportOrStart(installation, result, cap);
    (result.status == 998u ? outcome.exhausted : outcome.started)++;
  }
  return outcome;
}

TEST(ExhaustedMemory, LargeEnvironmentUnderEveryCapEndsWithTheWholeReport) {
  Installation installation;
  addFittingRuntime(installation);
  Environment environment = Environment::realistic(installation);
  for (int i = 0; i < 10; ++i)
    environment.set("KESTREL_LARGE_" + std::to_string(i),
                    std::string(2000, static_cast<char>('a' + i)));
  std::vector<std::string> caps;
  for (int bytes = 8 * 1024; bytes <= 19 * 1024; bytes += 512)
    caps.push_back(std::to_string(bytes));
  for (const char* enough : {"256k", "1m"}) caps.push_back(enough);

  const SweepOutcome outcome = sweep(installation, caps, {}, environment);
  EXPECT_GT(outcome.exhausted, 0u) << "no cap of the sweep ran out of memory";
  EXPECT_GT(outcome.started, 0u) << "no cap of the sweep was enough for the run";
}

TEST(ExhaustedMemory, LongArgumentsUnderEveryCapEndWithTheWholeReport) {
  Installation installation;
  addFittingRuntime(installation);
  // About 30,000 units, held before the cap is set.
  std::vector<std::string> args;
  for (int i = 0; i < 30; ++i) args.push_back(std::string(999, static_cast<char>('a' + i % 26)));
  const std::vector<std::string> caps{"1",   "1k",   "8k",   "32k",  "64k",
                                      "96k", "128k", "192k", "256k", "1m"};

  const SweepOutcome outcome =
      sweep(installation, caps, args, Environment::realistic(installation));
  EXPECT_GT(outcome.exhausted, 0u);
  EXPECT_GT(outcome.started, 0u) << "no cap of the sweep was enough for the run";
}

// A report needs little memory beyond its log folder's path: a LOCALAPPDATA of about 2,000 units,
// which the system takes only in its long-path form, still gets its log under -Xmx1.
TEST(ExhaustedMemory, ALongLogFolderPathStillFitsTheReport) {
  Installation installation;
  addFittingRuntime(installation);
  fs::path local = installation.localAppData();
  while (windowsPath(local).size() < 2000) local /= "abcdefghijklmnopqrstuvwxyz";
  fs::create_directories(local);
  Environment environment = Environment::realistic(installation);
  environment.set("LOCALAPPDATA", windowsPath(local));

  const LaunchResult result = runLauncher(installation, {"-Xmx1"}, environment);

  SCOPED_TRACE(result.describe());
  EXPECT_EQ(result.status, 998u);
  EXPECT_EQ(result.err, kOutOfMemoryReport);
  ASSERT_EQ(result.logs.size(), 1u);
  EXPECT_EQ(result.logs[0].path.parent_path(), local / "VELMORA" / "Kestrel" / "log");
  EXPECT_EQ(result.logs[0].bytes, "null\nExit code: '998'!\n");
}

std::vector<fs::path> logFilesIn(const fs::path& folder) {
  std::vector<fs::path> logs;
  std::error_code missing;
  for (const auto& entry : fs::directory_iterator(folder, missing)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("Exec") && name.ends_with(".log")) logs.push_back(entry.path());
  }
  return logs;
}

// Separators alone in LOCALAPPDATA name the root of the current drive, two of them no less than
// one: never the network path \\VELMORA\Kestrel. The base directory lies on a mapped drive, so
// that the log lands in a folder of the test's own.
TEST(LogFolder, SeparatorsAloneAreTheCurrentDriveNeverANetworkPath) {
  Installation installation;
  installation.removeIni();
  const fs::path drive = installation.base() / "drive-k";
  fs::create_directories(drive / "work");
  WineSession::DriveMapping mapping = WineSession::instance().mapDrive('k', drive);
  const fs::path logFolder = drive / "VELMORA" / "Kestrel" / "log";

  for (const char* value : {"\\", "/", "\\\\", "//", "\\/\\"}) {
    SCOPED_TRACE(std::string("LOCALAPPDATA=") + value);
    Environment environment = Environment::realistic(installation);
    environment.set("LOCALAPPDATA", value);

    const LaunchResult result = runLauncher(installation, {"-Duser.dir=K:\\work"}, environment);

    SCOPED_TRACE(result.describe());
    EXPECT_EQ(result.status, 999u);
    EXPECT_TRUE(result.err.ends_with("Could not start launcher (error='999'!\r\n"));
    EXPECT_TRUE(result.logs.empty()) << "the log fell back to another place";
    const std::vector<fs::path> logs = logFilesIn(logFolder);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(splitLines(readFile(logs[0])).back(), "Exit code: '999'!");
    fs::remove(logs[0]);
  }
}

}  // namespace
}  // namespace kestrel::e2e
