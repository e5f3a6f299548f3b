// The report of a run's end under hostile conditions: LOCALAPPDATA values that must never lead
// the log to a network path.
#include <gtest/gtest.h>

#include "e2e_support.h"

namespace kestrel::e2e {
namespace {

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

  for (const char* value : {"\\", "\\\\", "//", "\\/\\"}) {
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
