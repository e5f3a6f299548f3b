#include "e2e_support.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifndef KESTREL_WINDOWS_BUILD_DIR
// Used only when the variable KESTREL_WINDOWS_BUILD is unset or empty. A relative path is resolved
// against the current directory at the first call of windowsBuild().
#define KESTREL_WINDOWS_BUILD_DIR "build/windows"
#endif
#ifndef KESTREL_E2E_WORK_DIR
#define KESTREL_E2E_WORK_DIR "build/e2e"
#endif

namespace kestrel::e2e {

namespace {

// A variable set to the empty string counts as unset, so KESTREL_WINE64= gives the fallback.
std::string envOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::string(value) : fallback;
}

// Changes A to Z only, whatever the locale, so the bytes of UTF-8 sequences pass through
// untouched.
std::string lowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

using testing::appendField;

// A truncated field means a tool died while writing: the test cannot trust the file.
std::vector<testing::Field> parseFields(const std::string& text) {
  bool complete = true;
  std::vector<testing::Field> fields = testing::parseFields(text, &complete);
  if (!complete)
    throw std::runtime_error("truncated field after " + std::to_string(fields.size()) + " fields");
  return fields;
}

// A record file can hold several runs, one after another. Each is paired with the folder it was
// found in, which is how a test learns which of several runtimes was started.
std::vector<StandinRecord> parseRecords(const std::string& text, const fs::path& runtimeBin) {
  bool complete = true;
  std::vector<StandinRecord> records;
  for (testing::StandinRun& run : testing::parseStandinRuns(text, &complete))
    records.push_back(StandinRecord{std::move(run), runtimeBin});
  if (!complete) throw std::runtime_error("truncated record in " + runtimeBin.string());
  return records;
}

// Shows CR and other control bytes, so that a failure message tells CR LF from LF.
std::string visible(const std::string& bytes) {
  // A line feed is shown as \n and also kept as a real line break, so the text stays readable as
  // lines: "a\r\nb" prints as a\r\n, a break, then b.
  std::string out;
  for (char c : bytes) {
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n\n";
    else if (c == '\t')
      out += "\\t";
    else if (static_cast<unsigned char>(c) < 0x20) {
      // The longest escape is four characters and a terminator, so eight bytes are enough. The
      // casts to unsigned char matter where char is signed: a UTF-8 byte such as 0xC3 would
      // otherwise be negative and pass for a control byte.
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(c));
      out += escape;
    } else
      out += c;
  }
  return out;
}

// Looks in three places in order: the KESTREL_WINE64 setting, the package's file list, then a
// fixed path. The first and last are returned unchecked; start() tests that the file exists.
fs::path findWine64() {
  std::string configured = envOr("KESTREL_WINE64", "");
  if (!configured.empty()) return configured;
  // Debian keeps the loader off PATH; the package's file list says where it is.
  if (FILE* list = popen("dpkg -L wine64 2>/dev/null", "r")) {
    char line[4096];
    fs::path found;
    while (std::fgets(line, sizeof line, list) != nullptr) {
      std::string path(line);
      while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
      // The list also names folders and other files, so the last component must be exactly wine64
      // and an executable regular file. The loop reads to the end of the list, so the last match
      // wins.
      if (fs::path(path).filename() == "wine64" && fs::is_regular_file(path) &&
          access(path.c_str(), X_OK) == 0)
        found = path;
    }
    pclose(list);
    if (!found.empty()) return found;
  }
  return "/usr/lib/wine/wine64";
}

// Gives the CPU that every spawned process is pinned to, or -1 for no pinning.
// KESTREL_E2E_CPU=none turns pinning off and 3 selects CPU 3; text that does not begin with a
// number makes std::stoi throw.
int defaultCpu() {
  std::string setting = envOr("KESTREL_E2E_CPU", "");
  if (setting == "none") return -1;
  if (!setting.empty()) return std::stoi(setting);
  // Client and server on one CPU make each round trip to wineserver several times cheaper.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  // The search starts from the CPUs this process may use, since pinning to one outside that set
  // would fail. With 0 to 3 allowed the answer is 3, the highest.
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return -1;
  for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu)
    if (CPU_ISSET(cpu, &allowed)) return cpu;
  return -1;
}

// The whole name has to match: Exec12.log does, while Exec.log and Exec12.log.bak do not.
bool isLogName(const std::string& name) {
  static const std::regex pattern("Exec[0-9]+\\.log");
  return std::regex_match(name, pattern);
}

}  // namespace

// Evaluated once, so later changes to the variable have no effect. The path must be absolute
// because startProcess changes the child's directory before it executes the program.
const WindowsBuild& windowsBuild() {
  static const WindowsBuild build{
      fs::absolute(envOr("KESTREL_WINDOWS_BUILD", KESTREL_WINDOWS_BUILD_DIR))};
  return build;
}

// Relies on Wine's default mapping of drive Z: to the Unix root: /tmp/a b becomes Z:\tmp\a b.
// Normalizing is purely textual, so the file need not exist yet, as with the output files named in
// a request.
std::string windowsPath(const fs::path& unixPath) {
  std::string text = fs::absolute(unixPath).lexically_normal().string();
  for (char& c : text)
    if (c == '/') c = '\\';
  return "Z:" + text;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream bytes;
  // Inserting an empty buffer sets the failbit of bytes, but str() still returns the empty string,
  // so an empty file is no error here.
  bytes << in.rdbuf();
  return bytes.str();
}

void writeFile(const fs::path& path, const std::string& bytes) {
  // A bare file name has no parent to create, and create_directories rejects an empty path.
  // Otherwise missing folders are made, which lets callers name nested files directly.
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A final line feed ends the last line and does not start another: "a\n\nb\n" gives a, an empty
// line and b. Empty text gives no lines, and carriage returns stay in place.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Quotes one argument so that the usual Windows splitting rules (CommandLineToArgvW and the C
// runtime) give it back unchanged. An empty argument needs the quotes too, or it would vanish from
// the command line.
std::string quoteArgument(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos)
    return argument;
  std::string out = "\"";
  // Counts a run of backslashes that is held back until the character after it is known. For a\"b
  // the run is 1 when the quote arrives, so 1 * 2 + 1 = 3 backslashes are written before it;
  // before any other character the run is written as it was.
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count double only in front of a quote.
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  // The closing quote follows these backslashes, so they are doubled as well. The argument "a b\"
  // (without the quotes) ends in two backslashes and then the quote; with a single one the quote
  // would be taken as a literal character.
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

// --- Wine -----------------------------------------------------------------------------------

WineSession& WineSession::instance() {
  static WineSession session;
  return session;
}

// This is the child's complete environment, as execve gets nothing else, so settings of the
// developer's shell do not reach Wine. The overrides disable the .NET and HTML components, for
// which a new prefix would offer downloads, and the builder of desktop menu entries.
// WINEDEBUG=-all keeps Wine's debug messages out of the captured output.
std::vector<std::string> WineSession::unixEnvironment() const {
  return {"PATH=/usr/local/bin:/usr/bin:/bin",
          "HOME=" + envOr("HOME", "/root"),
          "USER=" + envOr("USER", "root"),
          "LOGNAME=" + envOr("LOGNAME", envOr("USER", "root")),
          "WINEPREFIX=" + prefix_.string(),
          "WINEDEBUG=-all",
          "LC_ALL=C.UTF-8",
          "LANG=C.UTF-8",
          "WINEDLLOVERRIDES=mscoree,mshtml=;winemenubuilder.exe=d"};
}

// Runs a program to its end. argv[0] has to be a path, since execve does not search PATH. The
// result is that of waitProcess.
int WineSession::spawn(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                       const fs::path& output) {
  return waitProcess(startProcess(argv, output), timeout);
}

int WineSession::startProcess(const std::vector<std::string>& argv, const fs::path& output) {
  // The pointer arrays borrow the strings of argv and environment, so both must stay alive until
  // execve. Everything that allocates is done before fork, which leaves the child with little more
  // than system calls.
  std::vector<std::string> environment = unixEnvironment();
  std::vector<char*> argvPointers, environmentPointers;
  for (const std::string& arg : argv) argvPointers.push_back(const_cast<char*>(arg.c_str()));
  argvPointers.push_back(nullptr);
  for (const std::string& entry : environment)
    environmentPointers.push_back(const_cast<char*>(entry.c_str()));
  environmentPointers.push_back(nullptr);

  pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    // A session of its own: no controlling terminal, and one group to kill on a timeout.
    setsid();
    // The CPU mask survives execve and passes on to further children, so a wineserver started by
    // this process shares its CPU. A failure is ignored, because pinning only saves time.
    if (cpu_ >= 0) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpu_, &one);
      sched_setaffinity(0, sizeof one, &one);
    }
    // Wine reuses a closed standard descriptor for its own files, and a tty gives a GUI
    // program a console: all three are always open and never a terminal.
    int input = open("/dev/null", O_RDONLY);
    // Opened before chdir, so a relative output path still refers to the caller's directory.
    // O_TRUNC makes each run replace the output of the one before.
    int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Exit codes follow the shell's custom: 126 when the setup failed, 127 below when the program
    // could not be executed. _exit leaves the stdio buffers copied from the parent unwritten,
    // where exit would flush them a second time.
    if (input < 0 || out < 0 || chdir(workDir_.c_str()) != 0) _exit(126);
    dup2(input, 0);
    dup2(out, 1);
    // Both descriptors share one open file and thus one write position, so standard output and
    // standard error follow each other instead of overwriting.
    dup2(out, 2);
    execve(argvPointers[0], argvPointers.data(), environmentPointers.data());
    _exit(127);
  }
  return child;
}

// Returns the exit code, -1 after a timeout, or 128 plus the signal number: a child ended by
// SIGSEGV (11) gives 139.
int WineSession::waitProcess(int child, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (true) {
    // The child is polled before the clock is looked at, so one that has already ended reports its
    // real status even when the deadline has passed.
    pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) break;
    if (std::chrono::steady_clock::now() > deadline) {
      // The negative number addresses the whole process group that setsid created in the child.
      // The second call covers the short time before setsid, when that group does not exist yet.
      kill(-child, SIGKILL);
      kill(child, SIGKILL);
      // SIGKILL cannot be caught, so this blocking wait ends soon, and it reaps the child so that
      // no zombie remains.
      waitpid(child, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Starts a program and returns at once. The returned Background owns the process: it is either
// waited for once or killed when the object goes away. Without an output path, each start
// overwrites the same log.
WineSession::Background WineSession::runInBackground(const fs::path& program,
                                                     const std::vector<std::string>& args,
                                                     const fs::path& output) {
  if (!started_) throw std::runtime_error("the Wine session is not started");
  std::vector<std::string> argv{wine64_.string(), program.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return Background(startProcess(argv, output.empty() ? workDir_ / "wine-background.log" : output));
}

int WineSession::Background::wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) throw std::runtime_error("the background program was already waited for");
  // pid_ is cleared before the wait, so the destructor cannot send a signal to a number that was
  // reaped and may since belong to another process. It also makes a second wait throw.
  return waitProcess(std::exchange(pid_, -1), timeout);
}

// Reached with a live pid when nobody waited, for instance after a failed assertion. Killing the
// group and reaping it keeps the program from outliving its test.
WineSession::Background::~Background() {
  if (pid_ <= 0) return;
  kill(-pid_, SIGKILL);
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
}

// A second call does nothing. If a step throws, started_ stays false, so run() refuses to work and
// stop() has nothing to do.
void WineSession::start() {
  if (started_) return;
  // workDir_, prefix_ and cpu_ must be set before the first spawn: startProcess uses the folder
  // and the CPU, and the child's environment names the prefix.
  workDir_ = fs::absolute(envOr("KESTREL_E2E_WORK", KESTREL_E2E_WORK_DIR));
  prefix_ = workDir_ / "wineprefix";
  fs::create_directories(workDir_);
  cpu_ = defaultCpu();
  wine64_ = findWine64();
  // The server is taken from the loader's own folder, so that the two belong to the same Wine.
  wineserver_ = wine64_.parent_path() / "wineserver";
  if (!fs::exists(wine64_) || !fs::exists(wineserver_))
    throw std::runtime_error("wine64 not found (looked at " + wine64_.string() +
                             "); install Debian's wine64 or set KESTREL_WINE64");
  const fs::path log = workDir_ / "wine-session.log";
  // A server left by an interrupted run would keep the old state of the prefix.
  spawn({wineserver_.string(), "-k"}, std::chrono::seconds(30), log);

  // The marker is written as the last step of the creation. A prefix left half made by an
  // interrupted run therefore has no marker, and is deleted and built again.
  const fs::path ready = prefix_ / ".kestrel-prefix-ready";
  if (!fs::exists(ready)) {
    fs::remove_all(prefix_);
    std::cerr << "[e2e] creating the Wine prefix " << prefix_ << " (once; about half a minute)\n";
    int status = spawn({wine64_.string(), "wineboot", "-i"}, std::chrono::minutes(5),
                       workDir_ / "wineboot.log");
    // The registry reaches the disk when the boot's own server ends; wait for that.
    spawn({wineserver_.string(), "-w"}, std::chrono::minutes(1), log);
    // The status alone is not enough: system.reg is the registry file on disk, and its presence
    // shows that the server wrote it out.
    if (status != 0 || !fs::exists(prefix_ / "system.reg"))
      throw std::runtime_error("wineboot -i failed (status " + std::to_string(status) + "); see " +
                               (workDir_ / "wineboot.log").string());
    writeFile(ready, "");
  }
  // -p makes the server stay when its last client ends. Without it the server would exit between
  // runs, and later runs would pay for the start of a new one.
  if (spawn({wineserver_.string(), "-p"}, std::chrono::seconds(30), log) != 0)
    throw std::runtime_error("wineserver -p failed; see " + log.string());
  // Has to come before the call of run(), which throws while started_ is false. That warm-up calls
  // the harness without arguments, and its status is not looked at.
  started_ = true;
  // The first process of a new server starts Wine's services; pay for that here.
  run(windowsBuild().harness(), {});
}

// Does nothing when the session never started, so the demo's error path and TearDown can call it
// after a failed start().
void WineSession::stop() {
  if (!started_) return;
  spawn({wineserver_.string(), "-k"}, std::chrono::seconds(30), workDir_ / "wine-session.log");
  started_ = false;
}

// Runs a Windows program to its end and returns what waitProcess gives. Without an output path the
// text goes to wine-last-run.log, which the next such run overwrites.
int WineSession::run(const fs::path& program, const std::vector<std::string>& args,
                     std::chrono::milliseconds timeout, const fs::path& output) {
  if (!started_) throw std::runtime_error("the Wine session is not started");
  std::vector<std::string> argv{wine64_.string(), program.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return spawn(argv, timeout, output.empty() ? workDir_ / "wine-last-run.log" : output);
}

// The reverse of windowsPath, extended to mapped drives. C:\windows\temp follows the link
// dosdevices/c:, usually ../drive_c, and becomes drive_c/windows/temp in the prefix. The target is
// not checked for existence, and upper and lower case are kept as given.
fs::path WineSession::unixPath(const std::string& windowsPath) const {
  if (windowsPath.size() < 2 || windowsPath[1] != ':')
    throw std::runtime_error("not a drive path: " + windowsPath);
  char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(windowsPath[0])));
  fs::path drive;
  if (letter == 'z') {
    drive = "/";
  } else {
    fs::path link = prefix_ / "dosdevices" / (std::string(1, letter) + ":");
    if (!fs::is_symlink(link)) throw std::runtime_error("drive not mapped: " + windowsPath);
    drive = fs::read_symlink(link);
    // A relative link target counts from the folder that holds the link, not from the current
    // directory.
    if (drive.is_relative()) drive = link.parent_path() / drive;
  }
  // Leading slashes must go, because appending an absolute path with the / operator would discard
  // the drive's folder.
  std::string rest = windowsPath.substr(2);
  for (char& c : rest)
    if (c == '\\') c = '/';
  while (!rest.empty() && rest.front() == '/') rest.erase(rest.begin());
  return (drive / rest).lexically_normal();
}

// Maps a drive for as long as the returned DriveMapping lives. The letter is lowered because Wine
// names these links in lower case.
WineSession::DriveMapping WineSession::mapDrive(char letter, const fs::path& folder) {
  fs::path link =
      prefix_ / "dosdevices" /
      (std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(letter)))) + ":");
  // Creating a symlink fails where one exists, so the old link goes first; remove deletes the link
  // and not the folder behind it. The target is made absolute, as a relative one would count from
  // dosdevices.
  fs::remove(link);
  fs::create_directory_symlink(fs::absolute(folder), link);
  return DriveMapping(link);
}

WineSession::DriveMapping::~DriveMapping() {
  if (!link_.empty()) {
    // The error code form does not throw for a link that is already gone, which matters in a
    // destructor.
    std::error_code ignored;
    fs::remove(link_, ignored);
  }
}

// A failed ASSERT_TRUE leaves the function, so Wine is not started when a program is missing.
// After a fatal failure here GoogleTest skips the tests.
void WineTestEnvironment::SetUp() {
  for (const fs::path& program : {windowsBuild().launcher(), windowsBuild().harness(),
                                  windowsBuild().standin(), windowsBuild().resourceProbe()})
    ASSERT_TRUE(fs::exists(program))
        << program << " is missing: build the windows preset, or point KESTREL_WINDOWS_BUILD "
        << "at its build tree";
  // Turns an exception into a fatal failure with its message, so that the reason appears in the
  // test report.
  try {
    WineSession::instance().start();
  } catch (const std::exception& failure) {
    FAIL() << failure.what();
  }
}

void WineTestEnvironment::TearDown() {
  WineSession::instance().stop();
}

// --- Environment ----------------------------------------------------------------------------

Environment Environment::realistic(const Installation& installation) {
  // The profile and temporary folders lie inside the installation, reached through drive Z:, so
  // what the launcher writes there stays in that test's own tree. Nothing is copied from the Linux
  // environment.
  const std::string profile = windowsPath(installation.profileDir());
  const std::string temp = windowsPath(installation.tempDir());
  Environment environment;
  // The names are sorted without regard to case, like a Windows environment block. add() keeps
  // this order, while set() puts a new name at the end.
  for (const std::string& entry : {
           std::string("ALLUSERSPROFILE=C:\\ProgramData"),
           "APPDATA=" + profile + "\\AppData\\Roaming",
           std::string("CommonProgramFiles=C:\\Program Files\\Common Files"),
           std::string("COMPUTERNAME=KESTREL-E2E"),
           std::string("ComSpec=C:\\windows\\system32\\cmd.exe"),
           "LOCALAPPDATA=" + windowsPath(installation.localAppData()),
           std::string("NUMBER_OF_PROCESSORS=4"),
           std::string("OS=Windows_NT"),
           std::string("Path=C:\\windows\\system32;C:\\windows;C:\\windows\\System32\\Wbem"),
           std::string("PATHEXT=.COM;.EXE;.BAT;.CMD;.VBS;.JS"),
           std::string("PROCESSOR_ARCHITECTURE=AMD64"),
           std::string("ProgramData=C:\\ProgramData"),
           std::string("ProgramFiles=C:\\Program Files"),
           std::string("ProgramFiles(x86)=C:\\Program Files (x86)"),
           std::string("ProgramW6432=C:\\Program Files"),
           std::string("PUBLIC=C:\\users\\Public"),
           std::string("SystemDrive=C:"),
           std::string("SystemRoot=C:\\windows"),
           "TEMP=" + temp,
           "TMP=" + temp,
           std::string("USERDOMAIN=KESTREL-E2E"),
           std::string("USERNAME=kestrel"),
           "USERPROFILE=" + profile,
           std::string("windir=C:\\windows"),
       })
    environment.add(entry);
  return environment;
}

// Replaces the first entry of that name or appends one. The comparison includes the equals sign,
// so set("Path", ...) leaves PATHEXT alone. Case counts: set("PATH", ...) adds a second entry
// beside Path.
Environment& Environment::set(const std::string& name, const std::string& value) {
  for (std::string& entry : entries_) {
    if (entry.compare(0, name.size() + 1, name + "=") == 0) {
      entry = name + "=" + value;
      return *this;
    }
  }
  entries_.push_back(name + "=" + value);
  return *this;
}

// Removes every entry of exactly this name, duplicates included, but not one that differs in case.
Environment& Environment::unset(const std::string& name) {
  std::erase_if(entries_, [&](const std::string& entry) {
    return entry.compare(0, name.size() + 1, name + "=") == 0;
  });
  return *this;
}

// Takes the raw entry without checking for an equals sign or an existing name, so duplicates can
// be built with it.
Environment& Environment::add(const std::string& entry) {
  entries_.push_back(entry);
  return *this;
}

// Tells a variable that is set but empty, which gives an empty string, from a missing one, which
// gives nullopt. The first match counts.
std::optional<std::string> Environment::find(const std::string& name) const {
  for (const std::string& entry : entries_)
    if (entry.compare(0, name.size() + 1, name + "=") == 0) return entry.substr(name.size() + 1);
  return std::nullopt;
}

// Finds names as Windows does, where TMP also matches Tmp=Z:\t. Only the prefix is lowered for the
// comparison; the value is returned as written.
std::optional<std::string> Environment::findIgnoringCase(const std::string& name) const {
  const std::string wanted = lowerAscii(name) + "=";
  for (const std::string& entry : entries_)
    if (lowerAscii(entry.substr(0, wanted.size())) == wanted) return entry.substr(wanted.size());
  return std::nullopt;
}

std::string LaunchResult::describe() const {
  std::ostringstream text;
  text << "launcher " << (timedOut ? "timed out" : "status " + std::to_string(status)) << " after "
       << elapsedMs << " ms\n--- stdout:\n"
       << visible(out) << "\n--- stderr:\n"
       << visible(err) << "\n";
  for (const LogFile& log : logs)
    text << "--- log " << log.path << ":\n" << visible(log.bytes) << "\n";
  for (const StandinRecord& record : records)
    text << "--- javaw started (" << record.runtimeBin << "): " << record.commandLine << "\n";
  return text.str();
}

// --- Installation ---------------------------------------------------------------------------

Installation::Installation() {
  // mkdtemp writes the unique name over the six X characters, so the pattern must be a modifiable
  // string, and it holds the real path afterwards.
  std::string pattern = (fs::path(envOr("TMPDIR", "/tmp")) / "kestrel-e2e-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  base_ = pattern;
  // Any non-empty value keeps the folder, even 0.
  keep_ = !envOr("KESTREL_E2E_KEEP", "").empty();
  layOut();
}

// For a folder chosen by the caller: whatever it held is deleted first, and the new content is
// kept after the object is gone.
Installation::Installation(const fs::path& base) : base_(fs::absolute(base)), keep_(true) {
  fs::remove_all(base_);
  layOut();
}

Installation::~Installation() {
  if (keep_) return;
  std::error_code ignored;
  fs::remove_all(base_, ignored);
}

void Installation::layOut() {
  for (const fs::path& folder : {execDir(), recoveryDir(), launcherDir() / "config", javaDir(),
                                 localAppData(), tempDir(), profileDir(), cwd(), runDir()})
    fs::create_directories(folder);
  exe_ = execDir() / "VelmoraKestrel.exe";
  // copy_file does not create folders, so this depends on the loop above. No runtime is installed
  // here; a test adds those it needs with addRuntime.
  fs::copy_file(windowsBuild().launcher(), exe_, fs::copy_options::overwrite_existing);
  writeIni(standardIni(*this));
  writeJvmOptions(
      "-Dcom.velmora.kestrel.java.version=17.0.2\n"
      "-Dcom.velmora.kestrel.java.vm.id=hotspot\n"
      "-Xmx512m\n");
  // An empty zip archive: the launcher never opens the jar, the runtime would.
  writeFile(jar(), std::string("PK\x05\x06", 4) + std::string(18, '\0'));
}

// The extra text is appended as it stands, so it has to bring its own line feeds.
std::string Installation::standardIni(const Installation& installation, const std::string& extra) {
  return "com.velmora.kestrel.root=" + windowsPath(installation.root()) + "\n" +
         "com.velmora.kestrel.java.dir=" + windowsPath(installation.javaDir()) + "\n" + extra;
}

Installation& Installation::writeIni(const std::string& bytes) {
  writeFile(ini(), bytes);
  return *this;
}

Installation& Installation::removeIni() {
  fs::remove(ini());
  return *this;
}

Installation& Installation::writeJvmOptions(const std::string& bytes) {
  writeFile(jvmOptions(), bytes);
  return *this;
}

Installation& Installation::writeRecoveryFile(const fs::path& relative, const std::string& bytes) {
  writeFile(recoveryDir() / relative, bytes);
  return *this;
}

// Only the executable moves. exe_ follows it, so the next runLauncher starts it from the new
// folder.
Installation& Installation::moveLauncherTo(const fs::path& folder) {
  fs::create_directories(folder);
  fs::path moved = folder / "VelmoraKestrel.exe";
  fs::rename(exe_, moved);
  exe_ = moved;
  return *this;
}

fs::path Installation::addRuntime(const fs::path& relative, const std::string& release,
                                  const std::string& behaviour) {
  fs::path runtime = javaDir() / relative;
  fs::create_directories(runtime / "bin");
  writeFile(runtime / "release", release);
  fs::copy_file(windowsBuild().standin(), runtime / "bin" / "javaw.exe",
                fs::copy_options::overwrite_existing);
  writeFile(runtime / "bin" / "javaw.behaviour", behaviour);
  return runtime;
}

// Writes one KEY="value" line for each pair, in the given order. Values are not escaped.
std::string Installation::release(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string text;
  for (const auto& [key, value] : entries) text += key + "=\"" + value + "\"\n";
  return text;
}

// --- Running the launcher -------------------------------------------------------------------

namespace {

// Every folder where a run may leave a log file: the log folder under LOCALAPPDATA (under the
// current directory when it is empty), and each candidate for the temporary directory.
std::set<fs::path> logFolders(const Installation& installation, const Environment& environment,
                              const fs::path& workingDirectory) {
  WineSession& wine = WineSession::instance();
  // A set, so a folder that is reached in two ways under the same path, such as TMP and TEMP, is
  // listed once and its logs are reported once.
  std::set<fs::path> folders{installation.logDir(), installation.tempDir(),
                             workingDirectory / "VELMORA" / "Kestrel" / "log",
                             wine.prefix() / "drive_c" / "windows"};
  auto add = [&](const std::optional<std::string>& windowsFolder, bool logFolder) {
    if (!windowsFolder || windowsFolder->empty()) return;
    try {
      fs::path folder = wine.unixPath(*windowsFolder);
      folders.insert(logFolder ? folder / "VELMORA" / "Kestrel" / "log" : folder);
    } catch (const std::exception&) {
      // Not a drive path: the launcher cannot have written there either.
    }
  };
  // Looked up without regard to case, because a test may spell the names in its environment
  // differently.
  add(environment.findIgnoringCase("LOCALAPPDATA"), true);
  for (const char* name : {"TMP", "TEMP", "USERPROFILE"})
    add(environment.findIgnoringCase(name), false);
  return folders;
}

std::set<fs::path> logsIn(const std::set<fs::path>& folders) {
  std::set<fs::path> logs;
  for (const fs::path& folder : folders) {
    std::error_code error;
    // Folders that do not exist are normal here, as many candidates are never created. Subfolders
    // are not searched.
    if (!fs::is_directory(folder, error)) continue;
    for (const auto& entry : fs::directory_iterator(folder, error))
      if (entry.is_regular_file() && isLogName(entry.path().filename().string()))
        logs.insert(entry.path());
  }
  return logs;
}

std::map<fs::path, uintmax_t> recordSizes(const Installation& installation) {
  std::map<fs::path, uintmax_t> sizes;
  for (const auto& entry : fs::recursive_directory_iterator(installation.base()))
    if (entry.is_regular_file() && entry.path().filename() == "javaw.record")
      sizes[entry.path()] = entry.file_size();
  return sizes;
}

LaunchResult runLauncherOnce(Installation& installation, const LaunchOptions& options) {
  // Counts on for the life of the process, so every launch has its own files, a repeated one
  // included, and an old result file cannot be taken for the new one.
  static unsigned counter = 0;
  const std::string n = std::to_string(++counter);
  const fs::path request = installation.runDir() / ("request-" + n);
  const fs::path result = installation.runDir() / ("result-" + n);
  const fs::path out = installation.runDir() / ("stdout-" + n);
  const fs::path err = installation.runDir() / ("stderr-" + n);
  const Environment environment =
      options.environment.value_or(Environment::realistic(installation));
  const fs::path workingDirectory = options.workingDirectory.value_or(installation.cwd());

  std::string commandLine;
  // A given command line is used word for word and args is ignored. Otherwise the program path is
  // always quoted, and each argument only where it needs it.
  if (options.commandLine) {
    commandLine = *options.commandLine;
  } else {
    commandLine = "\"" + windowsPath(installation.exe()) + "\"";
    for (const std::string& arg : options.args) commandLine += " " + quoteArgument(arg);
  }
  std::string text;
  appendField(text, "command", commandLine);
  appendField(text, "directory", windowsPath(workingDirectory));
  // An environment without entries writes no environment field at all, so the empty case gets a
  // line of its own.
  if (environment.entries().empty()) text += "emptyEnvironment\n";
  for (const std::string& entry : environment.entries()) appendField(text, "environment", entry);
  text += options.pipeStdin ? "stdin pipe\n" : "stdin nul\n";
  appendField(text, "stdout", windowsPath(out));
  appendField(text, "stderr", windowsPath(err));
  if (options.noStdHandles) text += "noStdHandles\n";
  text += "timeoutMs " + std::to_string(options.timeout.count()) + "\n";
  text += "lingerMs " + std::to_string(options.linger.count()) + "\n";
  if (options.keepChildren) text += "keepChildren\n";
  writeFile(request, text);

  // The folders and both snapshots must be taken before the launch, since afterwards old logs and
  // records could not be told from new ones.
  const std::set<fs::path> folders = logFolders(installation, environment, workingDirectory);
  const std::set<fs::path> logsBefore = logsIn(folders);
  const std::map<fs::path, uintmax_t> recordsBefore = recordSizes(installation);

  WineSession& wine = WineSession::instance();
  // The outer limit is 60 s longer than the one in the request: with 30 s for the launcher, Wine
  // gets 90 s. The harness thus has time to meet its own timeout and still write its result.
  int status = wine.run(windowsBuild().harness(), {windowsPath(request), windowsPath(result)},
                        options.timeout + std::chrono::seconds(60));
  if (status != 0 || !fs::exists(result))
    throw std::runtime_error("harness.exe failed (status " + std::to_string(status) + ")" +
                             (fs::exists(result) ? ": " + readFile(result) : ""));

  LaunchResult launch;
  for (const auto& [key, value] : parseFields(readFile(result))) {
    // Windows exit codes are unsigned 32-bit numbers, and one such as 0xC0000005 does not fit in
    // an int.
    if (key == "exitCode") launch.status = static_cast<uint32_t>(std::stoul(value));
    if (key == "timeout") launch.timedOut = true;
    if (key == "elapsedMs") launch.elapsedMs = std::stol(value);
    if (key == "error") throw std::runtime_error("harness.exe: " + value);
  }
  if (fs::exists(out)) launch.out = readFile(out);
  if (fs::exists(err)) launch.err = readFile(err);
  for (const fs::path& log : logsIn(folders))
    if (!logsBefore.contains(log)) launch.logs.push_back({log, readFile(log)});
  for (const auto& [path, size] : recordSizes(installation)) {
    auto before = recordsBefore.find(path);
    std::string bytes = readFile(path);
    // Cuts off what earlier launches recorded. If the file grew from 300 to 450 bytes, only the
    // last 150 are parsed; a file that is new is parsed whole.
    if (before != recordsBefore.end()) bytes.erase(0, before->second);
    for (StandinRecord& record : parseRecords(bytes, path.parent_path()))
      launch.records.push_back(std::move(record));
  }
  return launch;
}

// Wine now and then loses a new process while setting it up and answers CreateProcessW with
// ERROR_INTERNAL_ERROR (1359), which no launch here is meant to meet: the launcher then ends
// with 999 before anything of the child ran.
bool lostToWine(const LaunchResult& launch) {
  return launch.status == 999 && launch.err.find("CreateProcess error=1359") != std::string::npos;
}

}  // namespace

// A launch that Wine lost so is run again, once its log is removed; what it did before the
// start (a recovery) the next run finds done, as after any launch.
LaunchResult runLauncher(Installation& installation, const LaunchOptions& options) {
  LaunchResult launch = runLauncherOnce(installation, options);
  // At most three launches in all. If the third is lost as well, its result is returned and the
  // test sees the failure.
  for (int retry = 0; retry < 2 && lostToWine(launch); ++retry) {
    std::cerr << "[e2e] Wine lost the launcher's child at its start (error 1359); launching again\n";
    for (const LogFile& log : launch.logs) fs::remove(log.path);
    launch = runLauncherOnce(installation, options);
  }
  return launch;
}

LaunchResult runLauncher(Installation& installation, const std::vector<std::string>& args,
                         std::optional<Environment> environment) {
  // Leaving the environment out gives the realistic one, which runLauncherOnce builds from the
  // installation.
  LaunchOptions options;
  options.args = args;
  options.environment = std::move(environment);
  return runLauncher(installation, options);
}

// --- Demo -----------------------------------------------------------------------------------

namespace {

// Prints output and logs as raw text for a reader, whereas LaunchResult::describe makes control
// bytes visible.
void printLaunch(const std::string& title, const LaunchResult& result) {
  std::cout << "\n##### " << title << "\n\nExit status: " << result.status
            << (result.timedOut ? " (timed out)" : "") << " after " << result.elapsedMs << " ms\n"
            << "\nStandard output:\n"
            << result.out << "\nStandard error:\n"
            << result.err;
  for (const LogFile& log : result.logs)
    std::cout << "\nLog file " << log.path << ":\n" << log.bytes;
  if (result.logs.empty()) std::cout << "\nNo log file was written.\n";
  for (const StandinRecord& record : result.records) {
    std::cout << "\nThe application was started by " << record.runtimeBin / "javaw.exe"
              << "\n"
              << "  command line: " << record.commandLine << "\n"
              << "  working directory: " << record.currentDirectory << "\n"
              << "  JAVA_HOME: " << record.variable("JAVA_HOME").value_or("(not set)") << "\n"
              << "  Path: " << record.variable("Path").value_or("(not set)") << "\n"
              << "  standard input is a pipe: " << (record.stdinIsPipe ? "yes" : "no") << "\n";
  }
  if (result.records.empty()) std::cout << "\nNo Java runtime was started.\n";
}

}  // namespace

int runDemo(const fs::path& base) {
  WineSession& wine = WineSession::instance();
  try {
    wine.start();
    Installation installation(base);
    auto runtime = [](const std::string& version, const std::string& full) {
      return Installation::release({{"IMPLEMENTOR", "Velmora Demo"},
                                    {"JAVA_VERSION", version},
                                    {"FULL_VERSION", full},
                                    {"JVM_VARIANT", "Hotspot"},
                                    {"OS_ARCH", "x86_64"}});
    };
    // Versions are compared as text: 17.0.2+8 orders after 17.0.10+7.
    const fs::path chosen = installation.addRuntime("jdk-17.0.2", runtime("17.0.2", "17.0.2+8"));
    // The two texts agree up to "17.0."; then 2 orders after 1, so the runtime added first is the
    // one whose behaviour file the launches below depend on.
    installation.addRuntime("jdk-17.0.10", runtime("17.0.10", "17.0.10+7"));
    installation.writeRecoveryFile("config/restored.txt", "restored from the recovery folder\n");
    // The key alone turns on the echo of the child's command on standard output.
    installation.writeIni(
        Installation::standardIni(installation, "com.velmora.kestrel.log.level=\n"));

    std::cout << "Demo installation: " << installation.base() << "\n"
              << "Properties file:\n"
              << readFile(installation.ini()) << "JVM options file:\n"
              << readFile(installation.jvmOptions())
              << "Runtimes: jdk-17.0.2 (FULL_VERSION 17.0.2+8), "
              << "jdk-17.0.10 (FULL_VERSION 17.0.10+7)\n";

    writeFile(chosen / "bin" / "javaw.behaviour", "sleep 5000 exit 0");
    printLaunch("An application that keeps running: the launcher ends after its 2 s wait",
                runLauncher(installation, {"--demo-argument"}));
    std::cout << "\nRestored file present: "
              << (fs::exists(installation.launcherDir() / "config" / "restored.txt") ? "yes" : "no")
              << "\n";

    writeFile(chosen / "bin" / "javaw.behaviour", "exit 0");
    printLaunch("An application that ends at once: status 9, a log file and the status line",
                runLauncher(installation, {"--demo-argument"}));

    // Done last, because the launches above need the properties file.
    installation.removeIni();
    printLaunch("No properties file: status 999 with the failure reported",
                runLauncher(installation, {"--demo-argument"}));
    wine.stop();
    return 0;
  } catch (const std::exception& failure) {
    std::cerr << "demo failed: " << failure.what() << "\n";
    // The installation has been destroyed by now, but its folder stays on disk because it was made
    // with a given base, so a failed demo can still be looked at.
    wine.stop();
    return 1;
  }
}

}  // namespace kestrel::e2e
