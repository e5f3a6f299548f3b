// An in-memory Windows for unit tests: a tree of drives, shares, files, directories, symbolic
// links and junctions; a process with its current directory, environment, standard handles and
// streams; child processes that end when the test says; a fake clock; and error injection at
// every operation. It behaves like real Windows (not like Wine) unless a test configures it
// otherwise.
//
// Paths given to the test-facing helpers (addFile, exists, failNext, ...) are read the same way
// the operations read them: drive-absolute, UNC, \\?\ long forms, relative to the fake current
// directory, "/" or "\" separators, names compared case-insensitively.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/windows.h"
#include "support/windows_codes.h"

namespace kestrel {

// One value per operation of Windows, plus the two operations of a Listing.
enum class Op {
  GetModuleFileName,
  GetCurrentDirectory,
  GetFullPathName,
  GetDriveType,
  GetTempPath,
  GetFileAttributes,
  GetFileInformation,
  ReadReparseData,
  FindFirst,
  FindFirstEx,
  FindNext,
  FindClose,
  ReadFile,
  CreateNewFile,
  WriteFile,  // of a file that createNewFile opened
  CloseFile,  // of a file that createNewFile opened
  CreateDirectory,
  CopyFile,
  MoveFile,
  DeleteFile,
  GetEnvironmentStrings,
  FormatMessage,
  GetCommandLine,
  GetStdHandle,
  GetHandleInheritable,
  SetHandleInheritable,
  HasConsoleWindow,
  CreatePipe,
  CreateProcess,
  CloseHandle,
  WaitForProcessOrInterrupt,
  WaitForSingle,
  InstallInterruptHandler,
  WriteStdout,
  WriteStderr,
  StrongRandom,
  MonotonicNanos,
  ExitProcess,
};

const char* opName(Op op);

// One entry of the call log.
struct Call {
  Op op = Op::GetModuleFileName;
  // The path or pattern exactly as the caller gave it (copyFile, moveFile: the source); empty
  // for operations without a path.
  Text path;
  Text target;                  // copyFile, moveFile: the destination
  Handle handle = kNullHandle;  // handle operations and waits
  // copyFile flags, getFileInformation's 1 for Links::DontFollow, setHandleInheritable's flag,
  // getStdHandle's stream, wait milliseconds, createPipe's size, formatMessage's code,
  // createProcess's flags, getModuleFileName's buffer size, exitProcess's status.
  uint64_t value = 0;
};

// What createProcess was given, copied at the moment of the call.
struct RecordedStart {
  Text applicationName;  // empty when the caller named none
  Text commandLine;
  std::optional<Text> environmentBlock;  // absent when the caller passed none
  Text workingDirectory;
  uint32_t creationFlags = 0;
  Handle stdInput = kNullHandle;
  Handle stdOutput = kNullHandle;
  Handle stdError = kNullHandle;
  // The inheritable flag of each std handle at the moment of the call (false for a null or
  // unknown handle).
  bool stdInputInheritable = false;
  bool stdOutputInheritable = false;
  bool stdErrorInheritable = false;
  Handle process = kNullHandle;  // the handle given back; null when creation failed
};

// What the next createProcess does.
struct ChildPlan {
  uint32_t error = 0;  // non-zero: creation fails with this code
  // Fake time (nanoseconds) at which the child ends; absent: it never ends.
  std::optional<uint64_t> endsAtNanos = 0;

  static ChildPlan failing(uint32_t code) { return ChildPlan{code, std::nullopt}; }
  static ChildPlan endingAt(uint64_t nanos) { return ChildPlan{0, nanos}; }
  static ChildPlan runningForever() { return ChildPlan{0, std::nullopt}; }
};

class FakeWindows : public Windows {
 public:
  // Starts with drive C: (serial 0x43000000), current directory C:\, no std handles, no
  // console window, an empty environment and the fake clock at 1 second.
  FakeWindows();
  ~FakeWindows() override;
  FakeWindows(const FakeWindows&) = delete;
  FakeWindows& operator=(const FakeWindows&) = delete;

  // ---- Tree ----------------------------------------------------------------------------
  // drive is "D:" or "D"; a share is "\\srv\share". Adding a known root changes its serial.
  void addDrive(const Text& drive, uint32_t volumeSerial, uint32_t type = drive::kFixed);
  void addShare(const Text& share, uint32_t volumeSerial, uint32_t type = 4 /* remote */);
  void removeDrive(const Text& drive);
  // The builders create missing parent directories (and the drive or share of the path) and
  // replace an existing node of the same name in its place in the listing order (addFile over
  // a file only replaces content and attributes; addDirectory over a directory keeps it).
  // Own attributes: a file kArchive | extra (kNormal alone when extra holds it), a directory
  // kDirectory | extra, a root kDirectory | kHidden | kSystem, a symbolic link kReparsePoint
  // (| kDirectory for a directory link) | extra, a junction kReparsePoint | kDirectory | extra.
  // Each node has its own file index.
  void addFile(const Text& path, const Bytes& content = {}, uint32_t extraAttributes = 0);
  void addDirectory(const Text& path, uint32_t extraAttributes = 0);
  // target is stored exactly as given; a relative target resolves against the link's parent.
  void addSymlink(const Text& path, const Text& target, bool isDirectory);
  // target must be absolute.
  void addJunction(const Text& path, const Text& target);
  // Overrides the reparse data that readReparseData gives for the link at path (to make
  // malformed cases); resolution of the link keeps using its original target.
  void setReparseData(const Text& path, const ReparseData& data);
  // Sets the extra attribute bits of an existing node.
  void setExtraAttributes(const Text& path, uint32_t extraAttributes);
  // Gives an existing node another file index (0 models a file system that gives none).
  void setFileIndex(const Text& path, uint64_t fileIndex);
  // Removes the node at path (the link itself, not its target) with everything below it. A file
  // still open for writing keeps its node, as Windows keeps an open file that lost its name.
  void remove(const Text& path);

  // Queries for assertions. Links are not followed at the last name; intermediate links are.
  bool exists(const Text& path) const;
  bool isDirectory(const Text& path) const;  // a real directory (not a link to one)
  bool isFile(const Text& path) const;       // a regular file
  bool isLink(const Text& path) const;       // a symbolic link or junction
  // Content of the file at path, links followed; throws std::logic_error when there is none.
  Bytes fileContent(const Text& path) const;
  // Every root and node, one line each, in sorted order: kind, path, attributes, link target,
  // and for files the content. Compare two dumps to prove that nothing changed.
  std::string dump() const;

  // ---- Listing order -------------------------------------------------------------------
  // Default: the order in which entries were added. names lists names in the wanted order;
  // entries not named follow in their default order.
  void setListingOrder(const Text& directory, const std::vector<Text>& names);
  // Every listing in case-insensitive name order (as NTFS gives it).
  void setSortedListings(bool sorted);

  // ---- Error injection -----------------------------------------------------------------
  // Keys: an operation and a path. The path is compared after being read the way the
  // operations read it (made absolute against the current directory of the moment, "." and
  // ".." folded, long prefix dropped) and case-insensitively; links are not followed, so a
  // key names the path the caller passed, not where it leads. An empty path matches every
  // call of the operation. For FindFirst/FindFirstEx/FindNext/FindClose the key is the listed
  // directory (the pattern without its last name); for CopyFile the source; for handle operations
  // the path is ignored (use {}). An injected error replaces the call's effect: it returns the
  // error (bool operations return false; waits return kFailed with the error as lastError;
  // writeStdout/writeStderr write nothing). MoveFile is keyed by its source too.
  void failNext(Op op, const Text& path, uint32_t error);
  void failAlways(Op op, const Text& path, uint32_t error);
  // Fails the n-th matching call from now (1 = the next one).
  void failNth(Op op, const Text& path, unsigned n, uint32_t error);
  // Every listing of directory fails with error at its n-th next() (1 = the first next()).
  void failListingAt(const Text& directory, unsigned n, uint32_t error);
  void clearFailures();
  // Paths of 260 or more units without the \\?\ prefix fail (3; 206 for createDirectory over
  // 247), as on Windows without long-path awareness. Off: any length up to 32767 works (Wine).
  void setShortPathLimit(bool enforced);
  // createProcess looks up the program in the tree as CreateProcessW does (missing: 2, a
  // directory: 5): the application name when one is given (a relative one against the current
  // directory, nothing searched, no extension added; a missing folder on the way: 3), else the
  // command line's first element
  // beside the running executable, then against the current directory; off: any program
  // starts.
  void setProgramLookup(bool enabled) { programLookup_ = enabled; }

  // ---- Call log ------------------------------------------------------------------------
  // On by default. Off, calls are not recorded (calls() stays empty and count() gives 0), which
  // spares runs that look only at effects, such as fuzzing, the cost of reading every path
  // twice; error injection is the same either way.
  void setCallLog(bool on) { callLog_ = on; }
  const std::vector<Call>& calls() const { return calls_; }
  std::vector<Call> calls(Op op) const;
  size_t count(Op op) const;
  // Calls of op whose path reads as the same path as path (same reading as failure keys).
  size_t count(Op op, const Text& path) const;
  void clearCalls();

  // ---- Process ---------------------------------------------------------------------------
  void setModuleFileName(const Text& path);
  void setCurrentDirectory(const Text& path);  // stored as given; should be absolute
  const Text& currentDirectory() const { return currentDirectory_; }
  // The working directory of drive (as kept in "=D:"); used for "D:x" and "D:.".
  void setDriveDirectory(const Text& drive, const Text& directory);
  // Reading a drive-relative path ("D:x", "D:.") on drive fails with error when the drive has
  // no working directory and is not the current directory's (by default Windows takes the
  // drive's root). Affects getFullPathName and every operation on such a path.
  void setDriveWithoutDirectoryFails(const Text& drive, uint32_t error);
  void setTempPath(const Text& path);  // give it with its trailing backslash
  // The environment block of the process. Like the Win32 layer, getEnvironmentStrings takes
  // the block at the first call that gets one and gives that block for the fake's whole life;
  // a block set later reaches only a getEnvironmentStrings that has not given one yet.
  void setEnvironment(const std::vector<Text>& entries);  // "NAME=value" each
  void setEnvironmentBlock(const Text& block);            // raw, terminators included
  void setNoEnvironment();                                // getEnvironmentStrings gives false
  // The next getEnvironmentStrings takes the block of the moment, as the first one of a new
  // process would: for a test that runs the launcher again on the same tree.
  void takeEnvironmentAgain() { givenEnvironment_ = nullptr; }
  void setMessage(uint32_t code, const Text& text);  // text as FormatMessageW gives it
  void removeMessage(uint32_t code);
  void setCommandLine(const Text& line);
  void setHasConsoleWindow(bool has);

  // Bytes written to standard output and error.
  const Bytes& stdoutBytes() const { return stdout_; }
  const Bytes& stderrBytes() const { return stderr_; }

  // strongRandom gives the queued values first, then a fixed pseudo-random sequence.
  void queueRandom(uint64_t value);

  // The fake clock; monotonicNanos reads it, waits advance it.
  uint64_t nowNanos() const { return clock_; }
  void advanceClock(uint64_t nanos);

  // The status of the last exitProcess, if any.
  std::optional<uint32_t> exitStatus() const { return exitStatus_; }

  // ---- Handles and processes ----------------------------------------------------------------
  // Makes handle the std handle of which (null allowed); a non-null handle becomes a known
  // open handle with the given inheritable flag.
  void setStdHandle(StdStream which, Handle handle, bool inheritable = false);
  bool isOpen(Handle handle) const;
  // True for an end of a pipe that createPipe made, open or closed.
  bool isPipe(Handle handle) const;
  // The current inheritable flag of a known handle (false for an unknown one).
  bool inheritable(Handle handle) const;
  // Handles made by createPipe and createProcess that are not closed yet.
  std::vector<Handle> openCreatedHandles() const;
  // Calls of closeHandle on a handle that was not open.
  size_t badCloses() const { return badCloses_; }

  // Plans for the next createProcess calls, in order; without a plan a child ends at once.
  // Before taking a plan, createProcess fails as the Win32 layer does: U+0000 in the program,
  // the command line or the working directory (87), a command line of 32767 units or more
  // (206), a working directory that is no directory (267), and with program lookup a missing
  // program (2). An environment block without its final empty entry is taken as if it had one.
  // Every call, failed or not, is recorded in starts().
  void queueChild(const ChildPlan& plan);
  const std::vector<RecordedStart>& starts() const { return starts_; }
  // A console control event at fake time nanos; seen by waitForProcessOrInterrupt once the
  // handler is installed, and reported once (the event resets when a wait reports it).
  // A wait of kInfinite that nothing would end aborts the test binary with a message rather
  // than hang.
  void scheduleInterrupt(uint64_t atNanos);
  bool interruptHandlerInstalled() const { return interruptHandlerInstalled_; }

  // Listings opened and not closed yet.
  size_t openListings() const { return openListings_; }
  // Files that createNewFile opened and that are neither closed nor destroyed yet.
  size_t openFiles() const { return openFiles_; }

  // ---- Windows -------------------------------------------------------------------------------
  uint32_t getModuleFileName(uint32_t bufferUnits, Text& buffer) override;
  uint32_t getCurrentDirectory(Text& out) override;
  uint32_t getFullPathName(const Text& path, Text& out) override;
  uint32_t getDriveType(const Text& root) override;
  uint32_t getTempPath(Text& out) override;
  uint32_t getFileAttributes(const Text& path, BasicAttributes& out) override;
  uint32_t getFileInformation(const Text& path, Links links, FileInformation& out) override;
  uint32_t readReparseData(const Text& path, ReparseData& out) override;
  uint32_t findFirst(const Text& pattern, FindData& first,
                     std::unique_ptr<Listing>& listing) override;
  uint32_t readFile(const Text& path, Bytes& out) override;
  uint32_t createNewFile(const Text& path, std::unique_ptr<WritableFile>& file) override;
  uint32_t createDirectory(const Text& path) override;
  uint32_t copyFile(const Text& from, const Text& to, uint32_t flags) override;
  uint32_t moveFile(const Text& from, const Text& to) override;
  uint32_t deleteFile(const Text& path) override;
  bool getEnvironmentStrings(std::u16string_view& block) override;
  bool formatMessage(uint32_t code, uint32_t maxUnits, Text& out) override;
  Text getCommandLine() override;
  uint32_t findFirstEx(const Text& pattern, FindData& first,
                       std::unique_ptr<Listing>& listing) override;
  Handle getStdHandle(StdStream which) override;
  uint32_t getHandleInheritable(Handle handle, bool& inheritable) override;
  uint32_t setHandleInheritable(Handle handle, bool inheritable) override;
  bool hasConsoleWindow() override;
  uint32_t createPipe(uint32_t size, Handle& read, Handle& write) override;
  uint32_t createProcess(ProcessStart& start, Handle& process) override;
  void closeHandle(Handle handle) override;
  uint32_t waitForProcessOrInterrupt(Handle process, uint32_t milliseconds,
                                     uint32_t& lastError) override;
  uint32_t waitForSingle(Handle handle, uint32_t milliseconds) override;
  void installInterruptHandler() override;
  bool writeStdout(const Bytes& bytes) override;
  bool writeStderr(const Bytes& bytes) override;
  bool strongRandom(uint64_t& value) override;
  uint64_t monotonicNanos() override;
  [[noreturn]] void exitProcess(uint32_t status) override;

  struct Node;
  struct Root;
  struct ParsedPath;
  struct Resolved;
  class FakeListing;
  class FakeFile;

 private:
  struct Failure {
    Op op;
    Text key;  // folded path key; empty matches all
    uint32_t error;
    unsigned remaining;  // calls to let pass before failing
    bool always;
  };
  struct HandleState {
    bool open = true;
    bool inheritable = false;
    bool created = false;         // by createPipe or createProcess
    std::optional<size_t> child;  // index into children_ for a process handle
  };
  struct Child {
    std::optional<uint64_t> endsAt;
  };

  std::optional<uint32_t> injected(Op op, const Text& path);
  Text userKey(const Text& path) const;
  Text callKey(Op op, const Text& path) const;
  Call& log(Op op, const Text& path = {});
  Handle newHandle(bool inheritable);
  uint32_t listDirectory(Op op, const Text& pattern, FindData& first,
                         std::unique_ptr<Listing>& listing);

  uint32_t readPath(std::u16string_view text, unsigned use, ParsedPath& out, int depth = 0) const;
  Resolved resolve(const ParsedPath& path, bool followFinal) const;
  uint32_t lookup(const Text& text, unsigned use, bool followFinal, Resolved& out) const;
  Root* findRoot(const Text& key) const;
  Node* builderParent(const Text& path, Text& name);
  Node* builderNode(const Text& path, bool followFinal) const;
  Node* place(Node* parent, std::unique_ptr<Node> node);
  std::unique_ptr<Node> detach(Node* node);
  std::vector<FindData> entriesOf(const Node& dir) const;
  ReparseData reparseDataOf(const Node& link) const;
  uint32_t programCheck(const ProcessStart& start) const;

  std::map<Text, std::unique_ptr<Root>> roots_;  // key: folded root ("C:", "\\SRV\SHARE")
  uint64_t nextFileIndex_ = 0x10000;
  bool sortedListings_ = false;
  bool shortPathLimit_ = true;
  bool programLookup_ = true;

  std::vector<Failure> failures_;
  std::vector<std::pair<Text, std::pair<unsigned, uint32_t>>> listingFailures_;
  bool callLog_ = true;
  Call unrecordedCall_;  // what log() gives while the call log is off
  std::vector<Call> calls_;
  std::vector<Text> callKeys_;  // the failure key of each call, read when it was made

  Text moduleFileName_ = u"C:\\Program Files\\Kestrel\\VelmoraKestrel.exe";
  Text currentDirectory_ = u"C:\\";
  std::map<Text, Text> driveDirectories_;           // key: folded "D:"
  std::map<Text, uint32_t> driveWithoutDirectory_;  // key: folded "D:"
  Text tempPath_ = u"C:\\Users\\Tester\\AppData\\Local\\Temp\\";
  // Every block the process had, the current one last; null when it has none.
  std::vector<std::unique_ptr<Text>> environmentBlocks_;
  const Text* givenEnvironment_ = nullptr;  // the block getEnvironmentStrings took
  std::map<uint32_t, Text> messages_;
  Text commandLine_ = u"\"C:\\Program Files\\Kestrel\\VelmoraKestrel.exe\"";
  bool hasConsoleWindow_ = false;
  Bytes stdout_;
  Bytes stderr_;
  std::vector<uint64_t> randomQueue_;
  uint64_t randomState_ = 0x5EED5EED5EED5EEDull;
  uint64_t clock_ = 1'000'000'000;
  std::optional<uint32_t> exitStatus_;

  Handle stdHandles_[3] = {kNullHandle, kNullHandle, kNullHandle};
  std::map<Handle, HandleState> handles_;
  Handle nextHandle_ = 0x1000;
  size_t badCloses_ = 0;
  std::vector<ChildPlan> childPlans_;
  std::vector<Child> children_;
  std::vector<RecordedStart> starts_;
  std::vector<uint64_t> interrupts_;  // sorted fake times
  bool interruptHandlerInstalled_ = false;
  size_t openListings_ = 0;
  size_t openFiles_ = 0;
  // Nodes taken out of the tree, kept so that a file open for writing never dangles.
  std::vector<std::unique_ptr<Node>> detached_;
};

}  // namespace kestrel
