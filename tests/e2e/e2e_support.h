// End-to-end support: the real VelmoraKestrel.exe run under Wine on real installation trees.
//
// A WineSession owns a private prefix inside the build tree and one persistent wineserver for
// the whole run. An Installation lays out a complete installation under a fresh temporary
// folder. runLauncher starts the launcher through harness.exe, which gives it an exact command
// line and environment block and reports its full 32-bit exit code, and gathers what the run
// left behind: standard output and error, new log files and the stand-in runtime's records.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/standin_record.h"

namespace kestrel::e2e {

namespace fs = std::filesystem;

// The programs of the windows preset's build tree: KESTREL_WINDOWS_BUILD, else the folder the
// native build was configured with.
struct WindowsBuild {
  fs::path dir;
  fs::path launcher() const { return dir / "VelmoraKestrel.exe"; }
  fs::path harness() const { return dir / "harness.exe"; }
  fs::path standin() const { return dir / "javaw_standin.exe"; }
  fs::path resourceProbe() const { return dir / "resource_probe.exe"; }
  fs::path locker() const { return dir / "locker.exe"; }
};
const WindowsBuild& windowsBuild();

// Z:\ is the Unix root in every Wine prefix.
std::string windowsPath(const fs::path& unixPath);

class WineSession {
 public:
  static WineSession& instance();

  // Finds wine64, makes the prefix once (wineboot -i), starts a persistent wineserver and
  // warms it up. Throws std::runtime_error when Wine cannot be brought up.
  void start();
  // Ends the wineserver and every Wine process of the prefix.
  void stop();
  bool started() const { return started_; }

  // Runs a Windows program, wine64 PROGRAM ARGS..., with stdin from /dev/null and its output
  // and Wine's own in a file (output, else one in the work folder); gives the Unix exit status
  // (Wine keeps only its low byte), or -1 when it had to be killed after the timeout.
  int run(const fs::path& program, const std::vector<std::string>& args,
          std::chrono::milliseconds timeout = std::chrono::minutes(2), const fs::path& output = {});

  // A Windows program started as run() starts it but left running; the destructor kills it
  // (its whole process group) when it was not waited for.
  class Background {
   public:
    explicit Background(int pid) : pid_(pid) {}
    Background(Background&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
    Background& operator=(Background&&) = delete;
    ~Background();
    // The Unix exit status as run() gives it, or -1 when it had to be killed after the timeout.
    int wait(std::chrono::milliseconds timeout);

   private:
    int pid_;
  };
  Background runInBackground(const fs::path& program, const std::vector<std::string>& args,
                             const fs::path& output = {});

  const fs::path& prefix() const { return prefix_; }
  // The Unix path behind a Windows path of this prefix (Z:, C: and mapped drives).
  fs::path unixPath(const std::string& windowsPath) const;

  // A drive letter mapped to a folder (a symbolic link in the prefix's dosdevices) for as long
  // as the object lives.
  class DriveMapping {
   public:
    DriveMapping(fs::path link) : link_(std::move(link)) {}
    DriveMapping(DriveMapping&& other) noexcept : link_(std::exchange(other.link_, {})) {}
    DriveMapping& operator=(DriveMapping&&) = delete;
    ~DriveMapping();

   private:
    fs::path link_;
  };
  DriveMapping mapDrive(char letter, const fs::path& folder);

 private:
  std::vector<std::string> unixEnvironment() const;
  int spawn(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
            const fs::path& output);
  int startProcess(const std::vector<std::string>& argv, const fs::path& output);
  static int waitProcess(int child, std::chrono::milliseconds timeout);

  bool started_ = false;
  fs::path workDir_;
  fs::path prefix_;
  fs::path wine64_;
  fs::path wineserver_;
  int cpu_ = -1;
};

// Brings the session up before the first test and down after the last.
class WineTestEnvironment : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;
};

// The environment block handed to the launcher: entries "NAME=value" in block order. Names are
// matched exactly, as in the block itself.
class Environment {
 public:
  // What a Windows user session typically holds, with LOCALAPPDATA, TEMP, TMP and the profile
  // folders inside the installation's temporary folder.
  static Environment realistic(const class Installation& installation);

  Environment& set(const std::string& name, const std::string& value);
  Environment& unset(const std::string& name);
  Environment& add(const std::string& entry);  // appended as given, duplicates allowed
  std::optional<std::string> find(const std::string& name) const;              // exact name
  std::optional<std::string> findIgnoringCase(const std::string& name) const;  // as Windows
  const std::vector<std::string>& entries() const { return entries_; }

 private:
  std::vector<std::string> entries_;
};

// One start of the stand-in javaw.exe, as it wrote it down, and the bin folder it ran from.
struct StandinRecord : testing::StandinRun {
  fs::path runtimeBin;
};

struct LogFile {
  fs::path path;
  std::string bytes;
};

struct LaunchResult {
  bool timedOut = false;
  uint32_t status = 0;
  long elapsedMs = 0;
  std::string out;
  std::string err;
  std::vector<LogFile> logs;           // created by this run, wherever the launcher may put them
  std::vector<StandinRecord> records;  // starts of any stand-in during this run
  std::string describe() const;        // everything above, for failure messages
};

struct LaunchOptions {
  std::vector<std::string> args;
  // The exact command line; when absent, the launcher's quoted path and args, quoted as
  // CommandLineToArgvW reads them.
  std::optional<std::string> commandLine;
  std::optional<Environment> environment;    // absent: Environment::realistic
  std::optional<fs::path> workingDirectory;  // absent: the installation's cwd folder
  bool pipeStdin = false;
  bool noStdHandles = false;
  std::chrono::milliseconds timeout = std::chrono::seconds(30);
  // How long the launcher's children may run on after it ended, before the harness ends them;
  // with keepChildren they are left running (wineserver -k ends them at the end of the run).
  std::chrono::milliseconds linger{0};
  bool keepChildren = false;
};

// A real installation laid out under a folder of its own:
//   app/                   executable directory: VelmoraKestrel.exe, VelmoraKestrel.ini, recovery/
//   root/VELMORA/Kestrel/launcher/   velmora-kestrel.jar, config/launch4j.ini
//   java/                  runtimes: NAME/release, NAME/bin/javaw.exe (the stand-in)
//   local/ temp/ profile/  LOCALAPPDATA, TEMP and TMP, USERPROFILE of the realistic environment
//   cwd/                   the launcher's current directory
//   run/                   the harness's requests, results and captured output
class Installation {
 public:
  // A fresh folder under the system's temporary directory, removed again at the end unless
  // KESTREL_E2E_KEEP is set.
  Installation();
  // A folder of the caller's choice, emptied first and kept.
  explicit Installation(const fs::path& base);
  Installation(const Installation&) = delete;
  Installation& operator=(const Installation&) = delete;
  ~Installation();

  const fs::path& base() const { return base_; }
  fs::path execDir() const { return base_ / "app"; }
  fs::path exe() const { return exe_; }
  fs::path ini() const { return execDir() / "VelmoraKestrel.ini"; }
  fs::path recoveryDir() const { return execDir() / "recovery"; }
  fs::path root() const { return base_ / "root"; }
  fs::path launcherDir() const { return root() / "VELMORA" / "Kestrel" / "launcher"; }
  fs::path jvmOptions() const { return launcherDir() / "config" / "launch4j.ini"; }
  fs::path jar() const { return launcherDir() / "velmora-kestrel.jar"; }
  fs::path javaDir() const { return base_ / "java"; }
  fs::path localAppData() const { return base_ / "local"; }
  fs::path logDir() const { return localAppData() / "VELMORA" / "Kestrel" / "log"; }
  fs::path tempDir() const { return base_ / "temp"; }
  fs::path profileDir() const { return base_ / "profile"; }
  fs::path cwd() const { return base_ / "cwd"; }
  fs::path runDir() const { return base_ / "run"; }

  // The properties file naming root/ and java/; extra lines are appended as given.
  static std::string standardIni(const Installation& installation, const std::string& extra = "");
  Installation& writeIni(const std::string& bytes);
  Installation& removeIni();
  Installation& writeJvmOptions(const std::string& bytes);
  Installation& writeRecoveryFile(const fs::path& relative, const std::string& bytes);
  // Moves the executable (it is copied in at first) to another folder, e.g. a mapped drive.
  Installation& moveLauncherTo(const fs::path& folder);

  // A runtime folder java/NAME (or any path below java/) with its release file and the
  // stand-in as bin/javaw.exe, told what to do by bin/javaw.behaviour.
  fs::path addRuntime(const fs::path& relative, const std::string& release,
                      const std::string& behaviour = "sleep 10000 exit 0");
  // KEY="value" lines, as a runtime's release file has them.
  static std::string release(const std::vector<std::pair<std::string, std::string>>& entries);

 private:
  void layOut();
  fs::path base_;
  fs::path exe_;
  bool keep_ = false;
};

LaunchResult runLauncher(Installation& installation, const LaunchOptions& options);
LaunchResult runLauncher(Installation& installation, const std::vector<std::string>& args = {},
                         std::optional<Environment> environment = std::nullopt);

// Quotes one argument so that CommandLineToArgvW gives it back unchanged.
std::string quoteArgument(const std::string& argument);
// Splits text at LF; a final LF gives no empty last line.
std::vector<std::string> splitLines(const std::string& text);
std::string readFile(const fs::path& path);
void writeFile(const fs::path& path, const std::string& bytes);

// Lays out a demonstration installation at base with two runtimes, runs the launcher once and
// prints what happened; gives the process exit status for the demo.
int runDemo(const fs::path& base);

}  // namespace kestrel::e2e
