// Recovery of missing files, run on a launcher state over FakeWindows: what is restored, in which
// order, what is left alone, and how a failure ends the walk and is reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "fake/fake_windows.h"
#include "launcher/Exec.h"
#include "platform/text.h"
#include "unit/launcher_fixture.h"

namespace kestrel {
namespace {

using testing::maskLines;

// These paths follow from Installation: the recovery folder lies beside the executable in C:\App,
// and the launcher directory is the root C:\Inst plus VELMORA\Kestrel\launcher. A change to the
// default ini or to the module file name there has to be repeated here.
constexpr char16_t kRecovery[] = u"C:\\App\\recovery";
constexpr char16_t kKestrel[] = u"C:\\Inst\\VELMORA\\Kestrel";
constexpr char16_t kLauncher[] = u"C:\\Inst\\VELMORA\\Kestrel\\launcher";
constexpr uint32_t kFlagsSmall = copy::kFailIfExists;
// The expected flags differ in the unbuffered bit alone; both keep the refusal to overwrite,
// whatever the size of the file.
constexpr uint32_t kFlagsLarge = copy::kFailIfExists | copy::kNoBuffering;

// Gives a path in the recovery folder; lau gives its mirror. For "m\x.txt" the pair is
// C:\App\recovery\m\x.txt and C:\Inst\VELMORA\Kestrel\launcher\m\x.txt.
Text rec(std::u16string_view relative) {
  return Text(kRecovery) + u"\\" + Text(relative);
}
Text lau(std::u16string_view relative) {
  return Text(kLauncher) + u"\\" + Text(relative);
}

// FakeWindows plus what a tree alone cannot give: sizes beyond what a test can hold in memory,
// a file that another process puts at a target just before the move, and a copy that fails
// after writing part of its target (a full disk, a source locked half-way).
class RecoveryWindows : public FakeWindows {
 public:
  std::map<Text, uint64_t> sizes;           // by the path handed to the system
  std::map<Text, Bytes> appearsBeforeMove;  // by the target handed to the system
  std::map<Text, uint32_t> failsHalfWay;    // by the source handed to the system

  uint32_t getFileAttributes(const Text& path, BasicAttributes& out) override {
    const uint32_t error = FakeWindows::getFileAttributes(path, out);
    if (auto it = sizes.find(path); error == 0 && it != sizes.end()) out.size = it->second;
    return error;
  }
  uint32_t getFileInformation(const Text& path, Links links, FileInformation& out) override {
    const uint32_t error = FakeWindows::getFileInformation(path, links, out);
    if (auto it = sizes.find(path); error == 0 && it != sizes.end()) out.size = it->second;
    return error;
  }
  uint32_t copyFile(const Text& from, const Text& to, uint32_t flags) override {
    const uint32_t error = FakeWindows::copyFile(from, to, flags);
    auto failing = failsHalfWay.find(from);
    if (error != 0 || failing == failsHalfWay.end()) return error;
    const Bytes whole = fileContent(to);
    addFile(to, whole.substr(0, whole.size() / 2));
    return failing->second;
  }
  uint32_t moveFile(const Text& from, const Text& to) override {
    if (auto it = appearsBeforeMove.find(to); it != appearsBeforeMove.end()) {
      addFile(to, it->second);
    }
    return FakeWindows::moveFile(from, to);
  }
};

// An installation: executable in C:\App, root C:\Inst (which exists), recovery folder absent.
struct Installation : testing::FreshPlatform<RecoveryWindows> {
  explicit Installation(const std::string& ini =
                            "com.velmora.kestrel.root=C:\\Inst\r\n"
                            "com.velmora.kestrel.java.dir=C:\\Java\r\n") {
    windows.setModuleFileName(u"C:\\App\\VelmoraKestrel.exe");
    windows.setCurrentDirectory(u"C:\\Work");
    windows.addDirectory(u"C:\\Work");
    windows.addDirectory(u"C:\\Inst");
    windows.addFile(u"C:\\App\\VelmoraKestrel.ini", ini);
  }

  // Recovery as the start sequence runs it: on a new launcher state.
  void recover() {
    // The launcher state is built before the log is cleared, so reading the properties file does
    // not count among the logged calls. A failure that recovery does not report itself leaves this
    // method as an exception.
    Exec exec(platform, {});
    windows.clearCalls();
    exec.recoverMissingFiles();
  }
};

// With no line break in the report, find returns npos and substr gives the whole text. An empty
// report therefore yields an empty head, which is how cases without a report are checked.
std::string headLineOf(const std::string& report) {
  return report.substr(0, report.find("\r\n"));
}

std::vector<std::string> createdDirectories(const FakeWindows& windows) {
  std::vector<std::string> out;
  for (const Call& call : windows.calls(Op::CreateDirectory)) out.push_back(toUtf8(call.path));
  return out;
}

// Builds the first line of a report: the name of the kind, a colon and a space, then the message
// as UTF-8. For a copy the message is itself "source -> target".
std::string expectedHead(IoKind kind, std::u16string_view message) {
  return std::string(ioKindName(kind)) + ": " + toUtf8(message);
}

// The tree as FakeWindows dumps it, one node a line ("kind path attrs=... ...").
std::set<std::string> dumpLines(const FakeWindows& windows) {
  // A set makes two dumps comparable line by line whatever their order, which is what the checks
  // for changed and for new nodes need.
  std::set<std::string> lines;
  const std::string dump = windows.dump();
  size_t start = 0;
  for (size_t end; (end = dump.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.insert(dump.substr(start, end - start));
  }
  return lines;
}

// The path starts after the first space, which ends the kind, and runs to " attrs=" rather than to
// the next space, because names such as "c d" contain spaces themselves.
std::string dumpedPath(const std::string& line) {
  const size_t start = line.find(' ') + 1;
  return line.substr(start, line.find(" attrs=", start) - start);
}

class RecoveryTest : public ::testing::Test {
 protected:
  // The calls that restore, in order: listings opened, directories made, files copied.
  std::vector<std::string> restoringCalls() const {
    std::vector<std::string> out;
    for (const Call& call : windows.calls()) {
      if (call.op == Op::FindFirst) out.push_back("list " + toUtf8(call.path));
      if (call.op == Op::CreateDirectory) out.push_back("mkdir " + toUtf8(call.path));
      if (call.op == Op::CopyFile) {
        out.push_back("copy " + toUtf8(call.path) + " -> " + toUtf8(call.target) + " flags " +
                      std::to_string(call.value));
      }
      if (call.op == Op::MoveFile) {
        out.push_back("move " + toUtf8(call.path) + " -> " + toUtf8(call.target));
      }
      if (call.op == Op::DeleteFile) out.push_back("delete " + toUtf8(call.path));
    }
    return out;
  }
  std::string report() const { return windows.stderrBytes(); }

  Installation installation;
  // A reference into installation, so it must be declared after it. Tests that build their own
  // Installation named fresh have to use fresh.windows, since this one still shows the fixture's
  // untouched system.
  RecoveryWindows& windows = installation.windows;
};

TEST_F(RecoveryTest, RestoresInListingOrderEachDirectoryBeforeItsEntries) {
  // Listed as added, against name order, and restored in the case in which they are listed.
  windows.addFile(rec(u"Zeta\\X.txt"), "x");
  windows.addFile(rec(u"b.TXT"), "b");

  installation.recover();

  EXPECT_EQ(restoringCalls(),
            (std::vector<std::string>{
                "list C:\\App\\recovery\\*",
                "mkdir C:\\Inst\\VELMORA",
                "mkdir C:\\Inst\\VELMORA\\Kestrel",
                "mkdir C:\\Inst\\VELMORA\\Kestrel\\launcher",
                "list C:\\App\\recovery\\Zeta\\*",
                "mkdir C:\\Inst\\VELMORA\\Kestrel\\launcher\\Zeta",
                "copy C:\\App\\recovery\\Zeta\\X.txt -> "
                "C:\\Inst\\VELMORA\\Kestrel\\launcher\\Zeta\\VelmoraKestrel.restoring flags 1",
                "move C:\\Inst\\VELMORA\\Kestrel\\launcher\\Zeta\\VelmoraKestrel.restoring -> "
                "C:\\Inst\\VELMORA\\Kestrel\\launcher\\Zeta\\X.txt",
                "copy C:\\App\\recovery\\b.TXT -> "
                "C:\\Inst\\VELMORA\\Kestrel\\launcher\\VelmoraKestrel.restoring flags 1",
                "move C:\\Inst\\VELMORA\\Kestrel\\launcher\\VelmoraKestrel.restoring -> "
                "C:\\Inst\\VELMORA\\Kestrel\\launcher\\b.TXT",
            }));
  EXPECT_EQ(windows.fileContent(lau(u"Zeta\\X.txt")), "x");
  EXPECT_EQ(windows.fileContent(lau(u"b.TXT")), "b");
  EXPECT_EQ(windows.openListings(), 0u);
  EXPECT_EQ(report(), "");
}

TEST_F(RecoveryTest, EmptyRecoveryFolderMakesOnlyTheMissingLauncherDirectory) {
  struct Case {
    const char* name;
    // Runs after the recovery folder was added and before the launcher state exists, so it can
    // still remove or add parts of the installation.
    std::function<void(RecoveryWindows&)> layout;
    std::vector<std::string> created;
  };
  // In the first case the whole chain is made, starting with the root itself. In the other two
  // something already stands at the launcher path. A file counts as much as a directory there, and
  // with nothing to copy into it the walk ends without a report.
  const std::vector<Case> cases = {
      {"root missing too",
       [](RecoveryWindows& w) { w.remove(u"C:\\Inst"); },
       {"C:\\Inst", "C:\\Inst\\VELMORA", "C:\\Inst\\VELMORA\\Kestrel",
        "C:\\Inst\\VELMORA\\Kestrel\\launcher"}},
      {"launcher directory present", [](RecoveryWindows& w) { w.addDirectory(kLauncher); }, {}},
      {"a file in its place", [](RecoveryWindows& w) { w.addFile(kLauncher, "f"); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new installation for each case; otherwise the directories made in one case would already
    // be present in the next.
    Installation fresh;
    fresh.windows.addDirectory(kRecovery);
    c.layout(fresh.windows);
    fresh.recover();
    EXPECT_EQ(createdDirectories(fresh.windows), c.created);
    EXPECT_EQ(fresh.windows.count(Op::CopyFile), 0u);
    EXPECT_EQ(fresh.windows.stderrBytes(), "");
  }
}

TEST_F(RecoveryTest, WhateverStandsAtTheMirroredPathIsLeftAlone) {
  struct Case {
    const char* name;
    std::function<void(RecoveryWindows&)> target;
  };
  const std::vector<Case> cases = {
      {"file with other content", [](RecoveryWindows& w) { w.addFile(lau(u"a.txt"), "old"); }},
      {"empty file", [](RecoveryWindows& w) { w.addFile(lau(u"a.txt"), ""); }},
      {"read-only hidden file",
       [](RecoveryWindows& w) {
         w.addFile(lau(u"a.txt"), "old", attr::kReadonly | attr::kHidden);
       }},
      {"directory", [](RecoveryWindows& w) { w.addFile(lau(u"a.txt\\inner"), "i"); }},
      {"link to a file",
       [](RecoveryWindows& w) {
         // The target of the link lies outside the launcher directory but inside the dumped tree,
         // so a copy written through the link would show up in the comparison of the dumps.
         w.addFile(u"C:\\Elsewhere\\f", "f");
         w.addSymlink(lau(u"a.txt"), u"C:\\Elsewhere\\f", false);
       }},
      {"link to a directory",
       [](RecoveryWindows& w) {
         w.addDirectory(u"C:\\Elsewhere\\d");
         w.addSymlink(lau(u"a.txt"), u"C:\\Elsewhere\\d", true);
       }},
      // Not there for the existence test, yet something stands there: still never replaced.
      {"broken link",
       [](RecoveryWindows& w) { w.addSymlink(lau(u"a.txt"), u"C:\\Nowhere\\f", false); }},
      {"junction",
       [](RecoveryWindows& w) {
         w.addDirectory(u"C:\\Elsewhere\\d");
         w.addJunction(lau(u"a.txt"), u"C:\\Elsewhere\\d");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installation fresh;
    RecoveryWindows& w = fresh.windows;
    w.addFile(rec(u"a.txt"), "new");
    // Added after a.txt and thus listed after it: b.txt can only be restored if the walk passes
    // a.txt without stopping.
    w.addFile(rec(u"b.txt"), "b");
    c.target(w);
    const std::string before = w.dump();

    fresh.recover();

    EXPECT_EQ(w.fileContent(lau(u"b.txt")), "b") << "the walk goes on after it";
    // Each layout places something below the launcher directory, so that directory and its parents
    // are already in the first dump. b.txt is then the one expected addition, and once it is
    // removed the two dumps must be equal.
    w.remove(lau(u"b.txt"));
    EXPECT_EQ(w.dump(), before);
    // The single copy is that of b.txt. For a.txt no copy was even tried, not for the broken link
    // either, so the refusal to overwrite is not what protects it here.
    EXPECT_EQ(w.count(Op::CopyFile), 1u);
    EXPECT_EQ(w.stderrBytes(), "");
  }
}

// The three entries end differently: the link to a file becomes a file with the target's content,
// the link to a directory becomes an empty directory, and the junction is entered and its files
// are restored. The two listings counted are the recovery folder and the junction.
TEST_F(RecoveryTest, LinksAreCopiedAsWhatTheyPointToAndJunctionsAreWalked) {
  windows.addFile(u"C:\\Data\\f.txt", "data");
  windows.addFile(u"C:\\Data\\d\\inner.txt", "inner");
  windows.addSymlink(rec(u"to-file.txt"), u"C:\\Data\\f.txt", false);
  windows.addSymlink(rec(u"to-dir"), u"C:\\Data\\d", true);
  windows.addJunction(rec(u"junction"), u"C:\\Data\\d");
  windows.addDirectory(kLauncher);

  installation.recover();

  EXPECT_TRUE(windows.isFile(lau(u"to-file.txt")));
  EXPECT_EQ(windows.fileContent(lau(u"to-file.txt")), "data");
  EXPECT_TRUE(windows.isDirectory(lau(u"to-dir")));
  EXPECT_FALSE(windows.exists(lau(u"to-dir\\inner.txt")));
  EXPECT_TRUE(windows.isDirectory(lau(u"junction")));
  EXPECT_EQ(windows.fileContent(lau(u"junction\\inner.txt")), "inner");
  EXPECT_EQ(windows.count(Op::FindFirst), 2u) << "the link to a directory is never listed";
  EXPECT_EQ(report(), "");
}

// Every failure of the walk ends it, is reported on standard error, and keeps what was restored
// before it. Each layout holds a.txt (restored first), the cause, then z.txt (never reached).
TEST_F(RecoveryTest, AFailureEndsTheWalkWithItsReportAndKeepsWhatWasRestored) {
  struct Case {
    const char* name;
    std::function<void(RecoveryWindows&)> cause;
    std::string head;
    const char16_t* failing;  // the recovery entry that fails, relative
    // Separates failures before the mirrored directory is made from those after it. A listing that
    // cannot be opened gives false; one that breaks off or cannot be closed gives true, since the
    // mirror was made in between.
    bool mirroredStands;      // something stands at its mirrored path afterwards
  };
  const std::vector<Case> cases = {
      {"broken link",
       [](RecoveryWindows& w) { w.addSymlink(rec(u"m-link"), u"C:\\Nowhere\\x", false); },
       expectedHead(IoKind::NoSuchFile, rec(u"m-link")), u"m-link", false},
      {"file where a directory should be",
       [](RecoveryWindows& w) {
         w.addFile(rec(u"m\\x.txt"), "x");
         // The file at the mirrored path counts as present, so no directory is made and no failure
         // is raised for m itself. The walk goes into the recovery directory m and fails at the
         // first copy, whose target has a file as its parent. The head therefore names the pair
         // for x.txt.
         w.addFile(lau(u"m"), "a file");
       },
       expectedHead(IoKind::NoSuchFile, rec(u"m\\x.txt") + u" -> " + lau(u"m\\x.txt")), u"m", true},
      {"copy denied",
       [](RecoveryWindows& w) {
         w.addFile(rec(u"m.txt"), "m");
         w.failNext(Op::CopyFile, rec(u"m.txt"), error::kAccessDenied);
       },
       expectedHead(IoKind::AccessDenied, rec(u"m.txt") + u" -> " + lau(u"m.txt")), u"m.txt",
       false},
      {"source locked by another process",
       [](RecoveryWindows& w) {
         w.addFile(rec(u"m.txt"), "m");
         // The system text ends in a period and a line break; the expected head has neither, so
         // the report must cut both off before using the text.
         w.setMessage(error::kSharingViolation,
                      u"The process cannot access the file because it is being used by another "
                      u"process.\r\n");
         w.failNext(Op::CopyFile, rec(u"m.txt"), error::kSharingViolation);
       },
       expectedHead(IoKind::FileSystem,
                    rec(u"m.txt") + u" -> " + lau(u"m.txt") +
                        u": The process cannot access the file because it is being used by "
                        u"another process"),
       u"m.txt", false},
      {"copy error without a system text",
       [](RecoveryWindows& w) {
         w.addFile(rec(u"m.txt"), "m");
         // Without a system text the report falls back to the error number in lower-case
         // hexadecimal, here "Unknown error: 0x2a7b".
         w.removeMessage(0x2a7bu);
         w.failNext(Op::CopyFile, rec(u"m.txt"), 0x2a7bu);
       },
       expectedHead(IoKind::FileSystem,
                    rec(u"m.txt") + u" -> " + lau(u"m.txt") + u": Unknown error: 0x2a7b"),
       u"m.txt", false},
      // Never visited: its mirrored directory is not made.
      {"listing cannot be opened",
       [](RecoveryWindows& w) {
         w.addFile(rec(u"m\\x.txt"), "x");
         w.failNext(Op::FindFirst, rec(u"m"), error::kAccessDenied);
       },
       expectedHead(IoKind::AccessDenied, rec(u"m")), u"m", false},
      {"listing cannot be read to its end",
       [](RecoveryWindows& w) {
         w.addFile(rec(u"m\\x.txt"), "x");
         // The listing is already open when this error comes, so the mirrored directory stands.
         // The head names the listed directory alone, without a target, as for the other listing
         // failures.
         w.failListingAt(rec(u"m"), 1, error::kAccessDenied);
       },
       expectedHead(IoKind::AccessDenied, rec(u"m")), u"m", true},
      {"listing cannot be closed",
       [](RecoveryWindows& w) {
         w.addFile(rec(u"m\\x.txt"), "x");
         w.failNext(Op::FindClose, rec(u"m"), error::kAccessDenied);
       },
       expectedHead(IoKind::AccessDenied, rec(u"m")), u"m", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installation fresh;
    RecoveryWindows& w = fresh.windows;
    w.addFile(rec(u"a.txt"), "a");
    c.cause(w);
    // The order of the three additions is the listing order: a.txt before the cause, z.txt after
    // it. Moving one of them would change what the checks for a.txt and z.txt prove.
    w.addFile(rec(u"z.txt"), "z");
    w.addDirectory(kLauncher);

    fresh.recover();

    // The report carries source line numbers in its frames; masking them as N keeps the comparison
    // independent of edits to recovery.cpp.
    const std::string trace = maskLines(w.stderrBytes());
    EXPECT_EQ(headLineOf(trace), c.head);
    EXPECT_NE(trace.find("\r\n\tat Exec.recoverMissingFiles0(recovery.cpp:N)\r\n"
                         "\tat Exec.recoverMissingFiles(recovery.cpp:N)\r\n"),
              std::string::npos)
        << trace;
    EXPECT_EQ(w.fileContent(lau(u"a.txt")), "a");
    EXPECT_EQ(w.exists(lau(c.failing)), c.mirroredStands);
    EXPECT_FALSE(w.exists(lau(u"z.txt")));
    // Holds for the cases with nested listings as well: a failure inside m has to close m's
    // listing and that of the recovery folder, and a close that reports an error still counts as
    // done.
    EXPECT_EQ(w.openListings(), 0u);
  }
}

TEST_F(RecoveryTest, ALaterRunRestoresWhatAFailedOneLeftOut) {
  windows.addFile(rec(u"a.txt"), "a");
  windows.addFile(rec(u"b.txt"), "b");
  windows.addFile(rec(u"c.txt"), "c");
  windows.failNext(Op::CopyFile, rec(u"b.txt"), error::kSharingViolation);
  installation.recover();
  ASSERT_FALSE(windows.exists(lau(u"c.txt")));
  windows.addFile(lau(u"a.txt"), "changed since");

  installation.recover();

  EXPECT_EQ(windows.fileContent(lau(u"a.txt")), "changed since");
  EXPECT_EQ(windows.fileContent(lau(u"b.txt")), "b");
  EXPECT_EQ(windows.fileContent(lau(u"c.txt")), "c");
}

TEST_F(RecoveryTest, NoRecoveryFolderIsReportedAndNothingElseHappens) {
  // Without the root key too: the launcher directory is never asked for.
  Installation fresh("com.velmora.kestrel.java.dir=C:\\Java\r\n");
  // Moving the executable moves the place where the properties file and the recovery folder are
  // looked for, so the ini has to be added again beside the new path. The folder name holds
  // U+00C5, which the report must give as the UTF-8 bytes C3 85.
  fresh.windows.setModuleFileName(u"C:\\Kestrel \u00C5\\VelmoraKestrel.exe");
  fresh.windows.addFile(u"C:\\Kestrel \u00C5\\VelmoraKestrel.ini",
                        "com.velmora.kestrel.java.dir=C:\\Java\r\n");

  fresh.recover();

  const std::string trace = maskLines(fresh.windows.stderrBytes());
  EXPECT_EQ(headLineOf(trace),
            std::string(ioKindName(IoKind::NoSuchFile)) + ": C:\\Kestrel \xC3\x85\\recovery");
  const std::string tail =
      "\tat Exec.recoverMissingFiles0(recovery.cpp:N)\r\n"
      "\tat Exec.recoverMissingFiles(recovery.cpp:N)\r\n";
  // Needed before the subtraction: with a report shorter than the tail the unsigned difference
  // would wrap, and substr would throw instead of giving a readable failure.
  ASSERT_GE(trace.size(), tail.size());
  EXPECT_EQ(trace.substr(trace.size() - tail.size()), tail) << trace;
  EXPECT_EQ(fresh.windows.count(Op::CreateDirectory), 0u);
  EXPECT_EQ(fresh.windows.count(Op::CopyFile), 0u);
}

TEST_F(RecoveryTest, MissingRootKeyEndsTheRunBeforeAnythingIsRestored) {
  Installation fresh("com.velmora.kestrel.java.dir=C:\\Java\r\n");
  fresh.windows.addFile(rec(u"a.txt"), "a");
  Exec exec(fresh.platform, {});

  try {
    exec.recoverMissingFiles();
    ADD_FAILURE() << "recovery went on without a launcher directory";
  } catch (const IoFailure& failure) {
    ADD_FAILURE() << "taken for an input/output failure: " << failure.record().kind;
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.failureClass(), FailureClass::Ordinary);
  }
  EXPECT_EQ(fresh.windows.count(Op::CreateDirectory), 0u);
  EXPECT_EQ(fresh.windows.count(Op::CopyFile), 0u);
  EXPECT_EQ(fresh.windows.stderrBytes(), "");
  EXPECT_EQ(fresh.windows.openListings(), 0u);
}

TEST_F(RecoveryTest, TheRecoveryFolderItselfAsLinkJunctionOrFile) {
  struct Case {
    const char* name;
    std::function<void(RecoveryWindows&)> layout;
    std::function<void(RecoveryWindows&)> check;
    std::string head;  // empty: no report
  };
  const std::vector<Case> cases = {
      {"link to a directory: one empty launcher directory",
       [](RecoveryWindows& w) {
         w.addFile(u"C:\\Data\\d\\inner.txt", "inner");
         w.addSymlink(kRecovery, u"C:\\Data\\d", true);
         // The parent is needed: for a link only the launcher directory itself is made, without
         // its parents. The next case leaves the parent out and gets a report naming the launcher
         // path.
         w.addDirectory(kKestrel);
       },
       [](RecoveryWindows& w) {
         EXPECT_TRUE(w.isDirectory(kLauncher));
         EXPECT_FALSE(w.exists(lau(u"inner.txt")));
       },
       ""},
      {"link to a directory, launcher parent missing",
       [](RecoveryWindows& w) {
         w.addDirectory(u"C:\\Data\\d");
         w.addSymlink(kRecovery, u"C:\\Data\\d", true);
       },
       [](RecoveryWindows& w) { EXPECT_FALSE(w.exists(kKestrel)); },
       expectedHead(IoKind::NoSuchFile, kLauncher)},
      {"junction: walked",
       [](RecoveryWindows& w) {
         w.addFile(u"C:\\Data\\d\\inner.txt", "inner");
         // No launcher parent is added here. A junction is handled like a plain directory, so the
         // chain VELMORA, Kestrel, launcher is made before inner.txt is copied.
         w.addJunction(kRecovery, u"C:\\Data\\d");
       },
       [](RecoveryWindows& w) { EXPECT_EQ(w.fileContent(lau(u"inner.txt")), "inner"); }, ""},
      {"file: copied to the launcher directory's path",
       [](RecoveryWindows& w) {
         // The walk starts with the recovery path itself, whose mirror is the launcher path. A
         // file there is thus copied to the place where the launcher directory would stand.
         w.addFile(kRecovery, "payload");
         w.addDirectory(kKestrel);
       },
       [](RecoveryWindows& w) {
         EXPECT_TRUE(w.isFile(kLauncher));
         EXPECT_EQ(w.fileContent(kLauncher), "payload");
       },
       ""},
      {"file, launcher directory present",
       [](RecoveryWindows& w) {
         w.addFile(kRecovery, "payload");
         // The rule for entries holds for the start of the walk too: something stands at the
         // mirrored path, so the file is not copied and nothing is reported.
         w.addDirectory(kLauncher);
       },
       [](RecoveryWindows& w) {
         EXPECT_TRUE(w.isDirectory(kLauncher));
         EXPECT_EQ(w.count(Op::CopyFile), 0u);
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installation fresh;
    c.layout(fresh.windows);
    fresh.recover();
    c.check(fresh.windows);
    EXPECT_EQ(headLineOf(maskLines(fresh.windows.stderrBytes())), c.head);
    EXPECT_EQ(fresh.windows.openListings(), 0u);
  }
}

TEST_F(RecoveryTest, OnlyFilesAboveTheThresholdAreCopiedUnbuffered) {
  windows.addFile(rec(u"at.bin"), "a");
  windows.addFile(rec(u"above.bin"), "b");
  windows.addDirectory(kLauncher);
  // 314,572,800 is 300 * 1024 * 1024, and a file of exactly that size is still copied with
  // buffering; one byte more switches to the unbuffered copy. The files really hold one byte each,
  // and only the reported size is raised.
  windows.sizes[rec(u"at.bin")] = 314'572'800;
  windows.sizes[rec(u"above.bin")] = 314'572'801;

  installation.recover();

  // Keyed by source path, so the check does not depend on the order in which the two files are
  // copied.
  std::map<std::string, uint64_t> flags;
  for (const Call& call : windows.calls(Op::CopyFile)) flags[toUtf8(call.path)] = call.value;
  EXPECT_EQ(flags, (std::map<std::string, uint64_t>{{toUtf8(rec(u"at.bin")), kFlagsSmall},
                                                    {toUtf8(rec(u"above.bin")), kFlagsLarge}}));
}

// The move refuses to replace: a file that another process puts at the target while the copy
// runs stays as it is, the temporary copy goes, and the walk goes on. A move that fails
// otherwise is reported like a copy that fails, naming source and target.
TEST_F(RecoveryTest, AFileThatAppearsBeforeTheMoveIsNeverReplaced) {
  struct Case {
    const char* name;
    std::function<void(RecoveryWindows&)> cause;
    std::string head;  // empty: no report
    Bytes atTarget;
  };
  const std::vector<Case> cases = {
      {"target taken meanwhile",
       [](RecoveryWindows& w) { w.appearsBeforeMove[lau(u"a.txt")] = "theirs"; }, "", "theirs"},
      {"move denied",
       [](RecoveryWindows& w) {
         w.failNext(Op::MoveFile, lau(u"VelmoraKestrel.restoring"), error::kAccessDenied);
       },
       expectedHead(IoKind::AccessDenied, rec(u"a.txt") + u" -> " + lau(u"a.txt")), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installation fresh;
    RecoveryWindows& w = fresh.windows;
    w.addFile(rec(u"a.txt"), "ours");
    w.addFile(rec(u"b.txt"), "b");
    w.addDirectory(kLauncher);
    c.cause(w);

    fresh.recover();

    EXPECT_EQ(headLineOf(w.stderrBytes()), c.head);
    EXPECT_EQ(w.exists(lau(u"a.txt")), !c.atTarget.empty());
    if (!c.atTarget.empty()) {
      EXPECT_EQ(w.fileContent(lau(u"a.txt")), c.atTarget);
    }
    EXPECT_EQ(w.exists(lau(u"b.txt")), c.head.empty()) << "the walk goes on after an ignored one";
    EXPECT_FALSE(w.exists(lau(u"VelmoraKestrel.restoring")));
  }
}

// A copy that fails after writing part of its file (a full disk, a source locked half-way)
// leaves nothing under the target's name nor under the temporary one, and is reported naming
// source and target; once the cause is gone, the next run restores the file whole.
TEST_F(RecoveryTest, ACopyThatFailsHalfWayLeavesNoPartialFile) {
  const Bytes content(4096, 'q');
  windows.addFile(rec(u"sub\\big.bin"), content);
  windows.addDirectory(lau(u"sub"));
  windows.failsHalfWay[rec(u"sub\\big.bin")] = 112;

  installation.recover();

  EXPECT_EQ(headLineOf(report()),
            expectedHead(IoKind::FileSystem, rec(u"sub\\big.bin") + u" -> " + lau(u"sub\\big.bin") +
                                                 u": There is not enough space on the disk"));
  EXPECT_FALSE(windows.exists(lau(u"sub\\big.bin")));
  EXPECT_FALSE(windows.exists(lau(u"sub\\VelmoraKestrel.restoring")));

  windows.failsHalfWay.clear();
  installation.recover();

  EXPECT_EQ(windows.fileContent(lau(u"sub\\big.bin")), content);
  EXPECT_FALSE(windows.exists(lau(u"sub\\VelmoraKestrel.restoring")));
}

// A run that ended in the middle of a copy left a regular file under the temporary name: the
// next copy into that directory removes it first, and no other file is ever taken for one.
TEST_F(RecoveryTest, WhatAnEndedRunLeftUnderTheTemporaryNameGoesWithTheNextCopy) {
  windows.addFile(rec(u"a.txt"), "whole");
  windows.addFile(lau(u"VelmoraKestrel.restoring"), "cut sh");

  installation.recover();

  EXPECT_EQ(windows.fileContent(lau(u"a.txt")), "whole");
  EXPECT_FALSE(windows.exists(lau(u"VelmoraKestrel.restoring")));
  EXPECT_EQ(restoringCalls(),
            (std::vector<std::string>{
                "list C:\\App\\recovery\\*",
                "delete C:\\Inst\\VELMORA\\Kestrel\\launcher\\VelmoraKestrel.restoring",
                "copy C:\\App\\recovery\\a.txt -> "
                "C:\\Inst\\VELMORA\\Kestrel\\launcher\\VelmoraKestrel.restoring flags 1",
                "move C:\\Inst\\VELMORA\\Kestrel\\launcher\\VelmoraKestrel.restoring -> "
                "C:\\Inst\\VELMORA\\Kestrel\\launcher\\a.txt",
            }));
  EXPECT_EQ(report(), "");
}

// The temporary name is one that the source directory does not hold, so it is never a file of
// the recovery tree; at the target only a regular file under it is removed, anything else
// there moves the copy on to the next number and stays as it was.
TEST_F(RecoveryTest, TheTemporaryNameIsNeverTakenForAFileOfEitherTree) {
  struct Case {
    const char* name;
    std::function<void(RecoveryWindows&)> layout;
    const char16_t* temporary;  // the name the copy of a.txt went through
  };
  const std::vector<Case> cases = {
      {"source holds the name, missing at the target",
       [](RecoveryWindows& w) { w.addFile(rec(u"VelmoraKestrel.restoring"), "a recovery file"); },
       u"VelmoraKestrel.restoring.2"},
      {"source holds the name, restored before",
       [](RecoveryWindows& w) {
         w.addFile(rec(u"VelmoraKestrel.restoring"), "a recovery file");
         w.addFile(lau(u"VelmoraKestrel.restoring"), "restored before, changed since");
       },
       u"VelmoraKestrel.restoring.2"},
      {"source holds the name as a directory, in other case",
       [](RecoveryWindows& w) { w.addDirectory(rec(u"velmorakestrel.RESTORING")); },
       u"VelmoraKestrel.restoring.2"},
      {"source holds the first two names",
       [](RecoveryWindows& w) {
         w.addFile(rec(u"VelmoraKestrel.restoring"), "one");
         w.addFile(rec(u"VelmoraKestrel.restoring.2"), "two");
         w.addFile(lau(u"VelmoraKestrel.restoring.2"), "two, restored before");
       },
       u"VelmoraKestrel.restoring.3"},
      {"a directory at the target",
       [](RecoveryWindows& w) { w.addFile(lau(u"VelmoraKestrel.restoring\\inner"), "i"); },
       u"VelmoraKestrel.restoring.2"},
      {"a link to a file at the target",
       [](RecoveryWindows& w) {
         w.addFile(u"C:\\Elsewhere\\f", "f");
         w.addSymlink(lau(u"VelmoraKestrel.restoring"), u"C:\\Elsewhere\\f", false);
       },
       u"VelmoraKestrel.restoring.2"},
      {"a junction at the target",
       [](RecoveryWindows& w) {
         w.addDirectory(u"C:\\Elsewhere\\d");
         w.addJunction(lau(u"VelmoraKestrel.restoring"), u"C:\\Elsewhere\\d");
       },
       u"VelmoraKestrel.restoring.2"},
      {"a leftover that cannot be removed",
       [](RecoveryWindows& w) {
         w.addFile(lau(u"VelmoraKestrel.restoring"), "read-only", attr::kReadonly);
       },
       u"VelmoraKestrel.restoring.2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installation fresh;
    RecoveryWindows& w = fresh.windows;
    w.addFile(rec(u"a.txt"), "a");
    w.addDirectory(kLauncher);
    c.layout(w);
    const std::set<std::string> before = dumpLines(w);

    fresh.recover();

    EXPECT_EQ(w.stderrBytes(), "");
    EXPECT_EQ(w.fileContent(lau(u"a.txt")), "a");
    const std::vector<Call> copies = w.calls(Op::CopyFile);
    ASSERT_FALSE(copies.empty());
    EXPECT_EQ(copies.front().target, lau(c.temporary));
    const std::set<std::string> after = dumpLines(w);
    for (const std::string& line : before) EXPECT_TRUE(after.count(line)) << "changed: " << line;
    for (const std::string& line : after) {
      const std::string path = dumpedPath(line);
      if (before.count(line) || path.find("recovery") != std::string::npos) continue;
      // Only what the recovery tree holds appears, each with its own content.
      const Text relative = fromUtf8(path.substr(toUtf8(kLauncher).size() + 1));
      EXPECT_TRUE(w.exists(rec(relative))) << "new: " << line;
      if (w.isFile(rec(relative))) {
        EXPECT_EQ(w.fileContent(lau(relative)), w.fileContent(rec(relative)));
      }
    }
  }
}

TEST_F(RecoveryTest, ReportsNameThePathsAsTheWalkHoldsThemNotAsTheSystemIsHandedThem) {
  windows.setShortPathLimit(false);
  const Text relative = Text(120, u'd') + u"\\" + Text(120, u'e') + u"\\f.txt";
  windows.addFile(rec(relative), "f");
  windows.addDirectory(kLauncher);
  windows.failNext(Op::CopyFile, {}, error::kAccessDenied);

  installation.recover();

  const std::vector<Call> copies = windows.calls(Op::CopyFile);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].path, u"\\\\?\\" + rec(relative));
  const Text temporary =
      lau(relative.substr(0, relative.rfind(u'\\') + 1) + u"VelmoraKestrel.restoring");
  EXPECT_EQ(copies[0].target, u"\\\\?\\" + temporary);
  EXPECT_EQ(headLineOf(report()),
            expectedHead(IoKind::AccessDenied, rec(relative) + u" -> " + lau(relative)));
}

TEST(RecoveryPathLimit, ATargetBeyondThePathLimitEndsTheWalkWithThePlainFailure) {
  // A launcher directory of 31,996 units: it still fits the limit, a file in it does not.
  Text root = u"C:";
  // The length adds up as 2 for the drive, 159 * 201 = 31,959 for the long names, 10 for the last
  // one and 25 for \VELMORA\Kestrel\launcher, together 31,996. The file adds \a.txt, 6 more, and
  // reaches 32,002, beyond the limit of 32,000.
  for (int level = 0; level < 159; ++level) root += u"\\" + Text(200, u'd');
  root += u"\\" + Text(9, u'e');
  const Text launcher = root + u"\\VELMORA\\Kestrel\\launcher";
  ASSERT_EQ(launcher.size(), 31'996u);
  Installation installation("com.velmora.kestrel.root=" + toUtf8(root) + "\r\n");
  RecoveryWindows& windows = installation.windows;
  windows.setShortPathLimit(false);
  // The launcher directory exists beforehand, so no directory has to be made and the first path
  // over the limit is that of the file.
  windows.addDirectory(launcher);
  windows.addFile(rec(u"a.txt"), "a");

  installation.recover();

  EXPECT_EQ(
      headLineOf(windows.stderrBytes()),
      expectedHead(IoKind::Plain, u"Cannot access file with path exceeding 32000 characters"));
  EXPECT_EQ(windows.count(Op::CreateDirectory), 0u);
  EXPECT_EQ(windows.count(Op::CopyFile), 0u);
}

// A reparse point that leads back to a directory on the way down, or to the mirror of one
// (the launcher directory mirrors the recovery directory), would copy the tree into itself
// until the path limit. It is passed over: not visited, nothing made for it. A second run
// finds nothing more to do.
TEST(RecoveryCycles, ReparsePointsBackUpTheTreeOrIntoItsMirrorArePassedOver) {
  struct Case {
    const char* name;
    std::function<void(RecoveryWindows&)> layout;
    const char16_t* passedOver;  // relative to the recovery directory
  };
  const std::vector<Case> cases = {
      {"to the recovery directory",
       [](RecoveryWindows& w) { w.addJunction(rec(u"a\\up"), kRecovery); }, u"a\\up"},
      {"to a directory between",
       [](RecoveryWindows& w) { w.addJunction(rec(u"a\\b\\loop"), rec(u"a")); }, u"a\\b\\loop"},
      {"to the launcher directory",
       [](RecoveryWindows& w) { w.addJunction(rec(u"a\\out"), kLauncher); }, u"a\\out"},
      {"to the mirror of a directory on the way down",
       [](RecoveryWindows& w) { w.addJunction(rec(u"a\\b\\into"), lau(u"a")); }, u"a\\b\\into"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installation fresh;
    RecoveryWindows& w = fresh.windows;
    w.addFile(rec(u"a\\b\\f.txt"), "f");
    w.addFile(rec(u"z.txt"), "z");
    w.addDirectory(kLauncher);
    c.layout(w);

    fresh.recover();
    const std::string first = w.dump();
    fresh.recover();

    EXPECT_EQ(w.stderrBytes(), "");
    EXPECT_EQ(w.dump(), first) << "the second run added something";
    EXPECT_EQ(w.fileContent(lau(u"a\\b\\f.txt")), "f");
    EXPECT_EQ(w.fileContent(lau(u"z.txt")), "z");
    EXPECT_FALSE(w.exists(lau(c.passedOver)));
    EXPECT_EQ(w.count(Op::FindFirst, rec(c.passedOver)), 0u) << "never listed";
    EXPECT_EQ(w.openListings(), 0u);
  }
}

// The launcher directory below the recovery folder (a root inside it) is never walked: the
// names on the way to it are restored, the directory itself and what it holds are not, so the
// launcher tree does not grow by a level at every run. It is recognised by its name, in any
// case, and a directory that only shares the name is walked.
TEST(RecoveryCycles, TheLauncherDirectoryInsideTheRecoveryFolderIsNeverWalked) {
  const Text inside = rec(u"inst\\VELMORA\\Kestrel\\Launcher");
  Installation installation("com.velmora.kestrel.root=C:\\App\\recovery\\inst\r\n");
  RecoveryWindows& w = installation.windows;
  w.addFile(inside + u"\\velmora-kestrel.jar", "jar");
  w.addFile(rec(u"a.txt"), "a");
  w.addFile(rec(u"other\\launcher\\b.txt"), "b");
  // Were the launcher directory walked, its copy into itself would start here; the failure
  // keeps that fault to one level (and a report) instead of a walk to the path limit.
  w.failAlways(Op::CreateDirectory, inside + u"\\inst\\VELMORA\\Kestrel\\Launcher",
               error::kAccessDenied);

  installation.recover();
  const std::string first = w.dump();
  installation.recover();

  EXPECT_EQ(w.stderrBytes(), "");
  EXPECT_EQ(w.dump(), first) << "the second run added something";
  EXPECT_EQ(w.fileContent(inside + u"\\a.txt"), "a");
  EXPECT_EQ(w.fileContent(inside + u"\\other\\launcher\\b.txt"), "b");
  EXPECT_TRUE(w.isDirectory(inside + u"\\inst\\VELMORA\\Kestrel"));
  EXPECT_FALSE(w.exists(inside + u"\\inst\\VELMORA\\Kestrel\\Launcher"));
  EXPECT_EQ(w.count(Op::FindFirst, inside), 0u) << "never listed";
}

// Identities are read only where a reparse point or the launcher directory's name asks: a
// plain tree costs the walk no call beyond its listings and the tests of each entry, and a copy
// costs the two attribute reads for its temporary name, the copy and the move.
TEST_F(RecoveryTest, APlainTreeCostsNoIdentityReadsAndACopyFourCallsMore) {
  windows.addFile(rec(u"d\\e\\x.txt"), "x");
  windows.addFile(rec(u"d\\y.txt"), "y");
  windows.addFile(lau(u"d\\y.txt"), "y");
  windows.addFile(rec(u"launchers\\z.txt"), "z");
  windows.addFile(lau(u"launchers\\z.txt"), "z");

  installation.recover();

  EXPECT_EQ(windows.count(Op::GetFileInformation), 0u);
  std::vector<std::string> copyCalls;
  bool copying = false;
  for (const Call& call : windows.calls()) {
    if (call.op == Op::GetFileAttributes && call.path == lau(u"d\\e\\x.txt")) copying = true;
    if (!copying) continue;
    copyCalls.push_back(std::string(opName(call.op)) + " " + toUtf8(call.path));
    if (call.op == Op::MoveFile) break;
  }
  EXPECT_EQ(
      copyCalls,
      (std::vector<std::string>{
          "GetFileAttributes C:\\Inst\\VELMORA\\Kestrel\\launcher\\d\\e\\x.txt",
          "GetFileAttributes C:\\App\\recovery\\d\\e\\x.txt",
          "GetFileAttributes C:\\Inst\\VELMORA\\Kestrel\\launcher\\d\\e\\x.txt",
          "GetFileAttributes C:\\App\\recovery\\d\\e\\VelmoraKestrel.restoring",
          "GetFileAttributes C:\\Inst\\VELMORA\\Kestrel\\launcher\\d\\e\\VelmoraKestrel.restoring",
          "CopyFile C:\\App\\recovery\\d\\e\\x.txt",
          "MoveFile C:\\Inst\\VELMORA\\Kestrel\\launcher\\d\\e\\VelmoraKestrel.restoring",
      }));
  EXPECT_EQ(windows.fileContent(lau(u"d\\e\\x.txt")), "x");
}

// A listed name is taken as the system spelled it, even one that the path rules refuse when
// parsing a text (a final space); names ending in a space or a dot reach the system in the
// long-path form, which keeps them, so each file is restored under its exact name.
TEST_F(RecoveryTest, ListedNamesAreRestoredAsSpelled) {
  windows.addFile(u"\\\\?\\" + rec(u"trail "), "space");
  windows.addFile(u"\\\\?\\" + rec(u"dots.\\end."), "dot");
  windows.addFile(rec(u"plain.txt"), "plain");

  installation.recover();

  EXPECT_EQ(report(), "");
  EXPECT_EQ(windows.fileContent(u"\\\\?\\" + lau(u"trail ")), "space");
  EXPECT_EQ(windows.fileContent(u"\\\\?\\" + lau(u"dots.\\end.")), "dot");
  EXPECT_EQ(windows.fileContent(lau(u"plain.txt")), "plain");
  EXPECT_FALSE(windows.exists(lau(u"trail")));
  EXPECT_FALSE(windows.exists(lau(u"dots")));
  const std::vector<Call> moves = windows.calls(Op::MoveFile);
  ASSERT_EQ(moves.size(), 3u);
  EXPECT_EQ(moves[0].target, u"\\\\?\\" + lau(u"trail "));
  EXPECT_EQ(moves[2].target, lau(u"plain.txt"));
}

// Random installations: whatever existed is unchanged byte for byte, whatever was missing
// exists afterwards as in the recovery folder, and nothing outside the launcher directory moves.
TEST(RecoveryProperty, RestoresExactlyWhatIsMissing) {
  struct Entry {
    Text relative;
    bool directory;
    Bytes content;
    bool missing;  // absent from the launcher directory before recovery
  };
  const std::vector<Text> names = {
      u"a",     u"B",       u"c d",  u"\u00E9t\u00E9", u"x.txt",
      u"Y.DAT", u".hidden", u"~tmp", u"z_9",           u"long name here"};
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // One generator per seed supplies all the choices of a round, so a failing seed from the trace
    // can be run again alone. An added or removed draw changes each layout drawn after it.
    std::mt19937 random(seed);
    auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
    Installation installation;
    RecoveryWindows& w = installation.windows;
    w.setSortedListings(chance(30));
    w.addFile(u"C:\\Outside\\keep.txt", "outside");
    w.addFile(lau(u"unrelated.txt"), "mine");
    // This must come before the queue is filled: removing the root also takes away the launcher
    // directory with unrelated.txt. The first queue element then says that the launcher is
    // missing, and each entry below inherits that.
    if (chance(20)) w.remove(u"C:\\Inst");
    w.addDirectory(kRecovery);

    std::vector<Entry> entries;
    // Breadth by an explicit queue: (relative directory, depth, missing in the launcher).
    std::vector<std::tuple<Text, int, bool>> pending{{Text(), 0, !w.exists(kLauncher)}};
    while (!pending.empty()) {
      // The element is copied out before it is popped; a reference would dangle after pop_back.
      // Elements are taken from the back, so the directory added last is filled next.
      auto [directory, depth, directoryMissing] = pending.back();
      pending.pop_back();
      std::vector<Text> pool = names;
      std::shuffle(pool.begin(), pool.end(), random);
      // Up to four entries in the upper levels and at most one at depth 3. The first names of a
      // shuffled pool of ten are used, so a directory does not get the same name twice.
      const size_t count = random() % (depth < 3 ? 5 : 2);
      for (size_t i = 0; i < count; ++i) {
        const Text relative = directory.empty() ? pool[i] : directory + u"\\" + pool[i];
        const bool isDirectory = depth < 3 && chance(35);
        // An entry below a missing directory is missing as well; otherwise adding it to the
        // launcher would bring back the parent that was noted as absent.
        const bool missing = directoryMissing || chance(50);
        Entry entry{relative, isDirectory, {}, missing};
        if (isDirectory) {
          w.addDirectory(rec(relative), chance(10) ? attr::kHidden : 0);
          // A directory is either mirrored as a directory or absent. A file in its place is not
          // generated, because that ends the walk with a report, while this test requires an empty
          // one.
          if (!missing) w.addDirectory(lau(relative));
          pending.emplace_back(relative, depth + 1, missing);
        } else {
          entry.content = "seed " + std::to_string(seed) + " " + toUtf8(relative);
          w.addFile(rec(relative), entry.content, chance(10) ? attr::kSystem : 0);
          if (!missing) {
            // What exists differs from the recovery copy, or is a directory in its place.
            if (chance(20)) {
              // The entry counts as present although it is of another kind: the directory has to
              // stay and the file is not restored.
              w.addDirectory(lau(relative));
            } else {
              w.addFile(lau(relative), chance(50) ? Bytes() : "existing " + toUtf8(relative));
            }
          }
        }
        entries.push_back(std::move(entry));
      }
    }
    const std::set<std::string> before = dumpLines(w);

    installation.recover();

    ASSERT_EQ(w.stderrBytes(), "");
    const std::set<std::string> after = dumpLines(w);
    // Each line from before must be found again unchanged, which covers existing launcher files,
    // the recovery folder itself and the file in C:\Outside.
    for (const std::string& line : before) {
      EXPECT_TRUE(after.count(line)) << "changed or gone: " << line;
    }
    const std::string launcherText = toUtf8(kLauncher);
    for (const std::string& line : after) {
      if (before.count(line) != 0) continue;
      const std::string path = dumpedPath(line);
      // The added backslash keeps whole names apart: the launcher directory itself passes, while a
      // sibling whose name merely begins with "launcher" does not.
      const bool belowLauncher = (path + "\\").starts_with(launcherText + "\\");
      // Accepts the parents made on the way: "C:\Inst\VELMORA\" is the beginning of the launcher
      // path, so that directory may be new.
      const bool parentOfLauncher = launcherText.starts_with(path + "\\");
      EXPECT_TRUE(belowLauncher || parentOfLauncher) << "new outside: " << line;
    }
    for (const Entry& entry : entries) {
      SCOPED_TRACE(toUtf8(entry.relative));
      const Text target = lau(entry.relative);
      ASSERT_TRUE(w.exists(target));
      // Entries that existed before need no further check, since the comparison of the dumps has
      // already shown them unchanged.
      if (!entry.missing) continue;
      if (entry.directory) {
        EXPECT_TRUE(w.isDirectory(target));
      } else {
        EXPECT_TRUE(w.isFile(target));
        EXPECT_EQ(w.fileContent(target), entry.content);
      }
    }
    EXPECT_EQ(w.openListings(), 0u);
  }
}

}  // namespace
}  // namespace kestrel
