// The launcher state of one run and its operations: the start sequence, exit and reporting,
// the ini files and directories, the runtime search and choice, the child and recovery.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "kestrel_version.h"
#include "platform/environment.h"
#include "platform/failure.h"
#include "platform/path.h"
#include "platform/platform.h"

namespace kestrel {

inline constexpr char16_t kSetupVersion[] = u"" KESTREL_SETUP_VERSION;
inline constexpr char16_t kRootKey[] = u"com.velmora.kestrel.root";
inline constexpr char16_t kJavaDirKey[] = u"com.velmora.kestrel.java.dir";
inline constexpr char16_t kLogLevelKey[] = u"com.velmora.kestrel.log.level";
inline constexpr char16_t kSetupVersionKey[] = u"com.velmora.kestrel.setup.version";
inline constexpr char16_t kJavaVersionKey[] = u"com.velmora.kestrel.java.version";
inline constexpr char16_t kVmIdKey[] = u"com.velmora.kestrel.java.vm.id";
inline constexpr char16_t kMainClass[] = u"com.velmora.client.distribution.main.Launcher";

using TextMap = std::map<Text, Text>;
// One runtime's release entries plus JAVA_HOME.
using ReleaseMap = std::map<Text, Text>;

// The started child: its process handle and the write end of its input pipe, both kept open
// until the launcher's process ends.
class ChildProcess {
 public:
  ChildProcess(Windows& windows, Handle process, Handle inputWrite)
      : windows_(&windows), process_(process), inputWrite_(inputWrite) {}
  // Waits until the child ends or the limit passes; true when it has ended. Raises
  // Interruption when the waiting thread is asked to stop.
  bool waitForExit(uint64_t limitMilliseconds);
  // A zero wait: true exactly when it times out.
  bool isRunning();

 private:
  Windows* windows_;
  Handle process_;
  // Never written and never closed: holding it keeps the child's standard input open, with
  // nothing to read, for as long as the launcher runs.
  [[maybe_unused]] Handle inputWrite_;
};

// A place of the chosen runtime (its Java home, or a name joined to it) as the launcher writes
// it and as a path. Without any runtime the Java home is the text "null" and names no path: a
// directory that happens to stand at that text is not taken for a runtime.
class JrePath {
 public:
  static JrePath none() { return JrePath(); }
  explicit JrePath(Path home) : text_(home.text()), path_(std::move(home)) {}
  const Text& text() const { return text_; }
  const std::optional<Path>& path() const { return path_; }
  // The text is joined by text alone: a drive root as Java home keeps its own separator.
  JrePath joined(std::u16string_view name) const {
    JrePath next;
    next.text_ = text_ + u'\\' + Text(name);
    if (path_) next.path_ = path_->child(name);
    return next;
  }

 private:
  JrePath() : text_(u"null") {}
  Text text_;
  std::optional<Path> path_;
};

// The child command (element 0 the program as built, then the arguments) and its program as a
// path, absent when no runtime was found.
struct ChildCommand {
  std::vector<Text> elements;
  std::optional<Path> program;
};

// What the child is started from.
class ChildProcessSpec {
 public:
  ChildProcessSpec(Platform& platform, ChildCommand command)
      : platform_(&platform), command_(std::move(command)) {}
  const std::vector<Text>& command() const { return command_.elements; }
  ChildEnvironment& environment() { return environment_; }
  const Text& directory() const { return directory_; }
  void setDirectory(Text directory) { directory_ = std::move(directory); }
  ChildProcess start();

 private:
  Platform* platform_;
  ChildCommand command_;
  ChildEnvironment environment_;
  Text directory_;
};

class Exec;

// Receives the events of the recovery walk.
class RecoveryVisitor {
 public:
  RecoveryVisitor(Exec& exec, Path recoveryDir)
      : exec_(exec), recoveryDir_(std::move(recoveryDir)) {}
  void preVisitDirectory(const Path& directory, const FileInformation& attributes);
  void visitFile(const Path& file, const FileInformation& attributes);
  // The counterpart below the launcher directory of a path that the walk met.
  Path mirrored(const Path& path) const;

 private:
  Exec& exec_;
  Path recoveryDir_;
};

class Exec {
 public:
  // Creates the launcher state: stores args, reads the properties file, sets the verbose flag
  // and the setup version property.
  Exec(Platform& platform, std::vector<Text> args);

  // The start sequence; never returns.
  [[noreturn]] static void main(Platform& platform, std::vector<Text> args);

  // Reporting and the end of the run. They need only the platform, since a run whose launcher
  // state could not be created ends through them too.
  [[noreturn]] static void exit(Platform& platform, int status, const Failure* failure = nullptr);
  static void log(Platform& platform, int status, const Failure* failure);
  static void appendException(Text& buffer, const Failure* failure);
  // A new, empty log file in the log folder, else in the temporary directory, left open for
  // the writing; an IoFailure when neither place takes one.
  static std::unique_ptr<WritableFile> createLogFile(Platform& platform);

  // Properties file and directories.
  const TextMap& getProperties();
  const Path& getExecDir();
  const Path& getKestrelDir();
  const Path& getLauncherDir();
  const Path& getJavaDir();
  Text getLauncherJar();
  const std::vector<Text>& getLauncherArgs();
  const TextMap& getLauncherProperties();
  std::optional<Text> getLauncherProperty(const Text& key);

  // Runtime search and choice.
  std::vector<Path> detectJavaReleases(const Path& directory);
  ReleaseMap toReleaseMap(const Path& releaseFile);
  std::optional<Path> detectLatestJre();
  static bool prefer(const ReleaseMap& map, const Text& key, const Text& expected);
  static bool startsWith(const ReleaseMap& map, const Text& key, const Text& prefix);
  static int compare(const ReleaseMap& a, const ReleaseMap& b);
  static std::optional<int> compareEntry(const ReleaseMap& x, const ReleaseMap& y, const Text& key);
  Text getVmVariant();
  Text getVmArch();
  Text getJavaMainVersion();
  bool is64BitOS();
  JrePath getJavaHome();
  std::optional<Path> detectJreDir(const Path& directory);
  JrePath getJreBin();
  JrePath getJreCommand();

  // The child.
  ChildCommand build();
  void addProperty(std::vector<Text>& command, const Text& key);
  ChildProcessSpec createProcessBuilder();
  void prepareEnvironment(ChildEnvironment& environment);

  // Recovery.
  void recoverMissingFiles();
  void recoverMissingFiles0();

  Platform& platform() { return platform_; }

 private:
  Platform& platform_;
  std::vector<Text> args_;
  std::optional<Path> execDir_;
  std::optional<Path> kestrelDir_;
  std::optional<Path> launcherDir_;
  std::optional<Path> javaDir_;
  std::optional<std::vector<Text>> launcherArgs_;
  std::optional<TextMap> launcherProperties_;
  std::optional<TextMap> properties_;
  bool verbose_ = false;
};

// Whether a file read into a map has comment lines (first character '#'), which are dropped,
// and whether its values lose every double quote.
enum class Comments { Skipped, None };
enum class Quotes { Removed, Kept };
// Reads lines of key=value into a map, using the lines up; a line without '=' or a key given
// twice is a FormatFailure naming the file and quoting the line or key shortened.
TextMap toKeyValueMap(std::vector<Text>&& lines, Comments comments, Quotes quotes,
                      const Text& fileName);

}  // namespace kestrel
