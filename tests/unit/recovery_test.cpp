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

constexpr char16_t kRecovery[] = u"C:\\App\\recovery";
constexpr char16_t kKestrel[] = u"C:\\Inst\\VELMORA\\Kestrel";
constexpr char16_t kLauncher[] = u"C:\\Inst\\VELMORA\\Kestrel\\launcher";
constexpr uint32_t kFlagsSmall = copy::kFailIfExists;
constexpr uint32_t kFlagsLarge = copy::kFailIfExists | copy::kNoBuffering;

Text rec(std::u16string_view relative) {
  return Text(kRecovery) + u"\\" + Text(relative);
}
Text lau(std::u16string_view relative) {
  return Text(kLauncher) + u"\\" + Text(relative);
}

// FakeWindows plus what a tree alone cannot give: sizes beyond what a test can hold in memory,
// and a file that another process puts at a target just before the copy.
class RecoveryWindows : public FakeWindows {
 public:
  std::map<Text, uint64_t> sizes;           // by the path handed to the system
  std::map<Text, Bytes> appearsBeforeCopy;  // by the target handed to the system

  uint32_t getFileAttributes(const Text& path, BasicAttributes& out) override {
    const uint32_t error = FakeWindows::getFileAttributes(path, out);
    if (auto it = sizes.find(path); error == 0 && it != sizes.end()) out.size = it->second;
    return error;
  }
  uint32_t getFileInformation(const Text& path, bool openReparsePoint,
                              FileInformation& out) override {
    const uint32_t error = FakeWindows::getFileInformation(path, openReparsePoint, out);
    if (auto it = sizes.find(path); error == 0 && it != sizes.end()) out.size = it->second;
    return error;
  }
  uint32_t copyFile(const Text& from, const Text& to, uint32_t flags) override {
    if (auto it = appearsBeforeCopy.find(to); it != appearsBeforeCopy.end()) {
      addFile(to, it->second);
    }
    return FakeWindows::copyFile(from, to, flags);
  }
};

// An installation: executable in C:\App, root C:\Inst (which exists), recovery folder absent.
struct Installation {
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
    Exec exec(platform, {});
    windows.clearCalls();
    exec.recoverMissingFiles();
  }

  RecoveryWindows windows;
  ProcessProperties properties;
  Platform platform{windows, properties};
};

std::string headLineOf(const std::string& report) {
  return report.substr(0, report.find("\r\n"));
}

std::vector<std::string> createdDirectories(const FakeWindows& windows) {
  std::vector<std::string> out;
  for (const Call& call : windows.calls(Op::CreateDirectory)) out.push_back(toUtf8(call.path));
  return out;
}

std::string expectedHead(IoKind kind, std::u16string_view message) {
  return std::string(ioKindName(kind)) + ": " + toUtf8(message);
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
    }
    return out;
  }
  std::string report() const { return windows.stderrBytes(); }

  Installation installation;
  RecoveryWindows& windows = installation.windows;
};

TEST_F(RecoveryTest, RestoresInListingOrderEachDirectoryBeforeItsEntries) {
  // Listed as added, against name order, and restored in the case in which they are listed.
  windows.addFile(rec(u"Zeta\\X.txt"), "x");
  windows.addFile(rec(u"b.TXT"), "b");

  installation.recover();

  EXPECT_EQ(
      restoringCalls(),
      (std::vector<std::string>{
          "list C:\\App\\recovery\\*",
          "mkdir C:\\Inst\\VELMORA",
          "mkdir C:\\Inst\\VELMORA\\Kestrel",
          "mkdir C:\\Inst\\VELMORA\\Kestrel\\launcher",
          "list C:\\App\\recovery\\Zeta\\*",
          "mkdir C:\\Inst\\VELMORA\\Kestrel\\launcher\\Zeta",
          "copy C:\\App\\recovery\\Zeta\\X.txt -> "
          "C:\\Inst\\VELMORA\\Kestrel\\launcher\\Zeta\\X.txt flags 1",
          "copy C:\\App\\recovery\\b.TXT -> C:\\Inst\\VELMORA\\Kestrel\\launcher\\b.TXT flags 1",
      }));
  EXPECT_EQ(windows.fileContent(lau(u"Zeta\\X.txt")), "x");
  EXPECT_EQ(windows.fileContent(lau(u"b.TXT")), "b");
  EXPECT_EQ(windows.openListings(), 0u);
  EXPECT_EQ(report(), "");
}

TEST_F(RecoveryTest, EmptyRecoveryFolderMakesOnlyTheMissingLauncherDirectory) {
  struct Case {
    const char* name;
    std::function<void(RecoveryWindows&)> layout;
    std::vector<std::string> created;
  };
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
    w.addFile(rec(u"b.txt"), "b");
    c.target(w);
    const std::string before = w.dump();

    fresh.recover();

    EXPECT_EQ(w.fileContent(lau(u"b.txt")), "b") << "the walk goes on after it";
    w.remove(lau(u"b.txt"));
    EXPECT_EQ(w.dump(), before);
    EXPECT_EQ(w.count(Op::CopyFile), 1u);
    EXPECT_EQ(w.stderrBytes(), "");
  }
}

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
    bool mirroredStands;      // something stands at its mirrored path afterwards
  };
  const std::vector<Case> cases = {
      {"broken link",
       [](RecoveryWindows& w) { w.addSymlink(rec(u"m-link"), u"C:\\Nowhere\\x", false); },
       expectedHead(IoKind::NoSuchFile, rec(u"m-link")), u"m-link", false},
      {"file where a directory should be",
       [](RecoveryWindows& w) {
         w.addFile(rec(u"m\\x.txt"), "x");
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
    w.addFile(rec(u"z.txt"), "z");
    w.addDirectory(kLauncher);

    fresh.recover();

    const std::string trace = maskLines(w.stderrBytes());
    EXPECT_EQ(headLineOf(trace), c.head);
    EXPECT_NE(trace.find("\r\n\tat Exec.recoverMissingFiles0(recovery.cpp:N)\r\n"
                         "\tat Exec.recoverMissingFiles(recovery.cpp:N)\r\n"),
              std::string::npos)
        << trace;
    EXPECT_EQ(w.fileContent(lau(u"a.txt")), "a");
    EXPECT_EQ(w.exists(lau(c.failing)), c.mirroredStands);
    EXPECT_FALSE(w.exists(lau(u"z.txt")));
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
    ADD_FAILURE() << "taken for an input/output failure: " << failure.kind();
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
         w.addJunction(kRecovery, u"C:\\Data\\d");
       },
       [](RecoveryWindows& w) { EXPECT_EQ(w.fileContent(lau(u"inner.txt")), "inner"); }, ""},
      {"file: copied to the launcher directory's path",
       [](RecoveryWindows& w) {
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
  windows.sizes[rec(u"at.bin")] = 314'572'800;
  windows.sizes[rec(u"above.bin")] = 314'572'801;

  installation.recover();

  std::map<std::string, uint64_t> flags;
  for (const Call& call : windows.calls(Op::CopyFile)) flags[toUtf8(call.path)] = call.value;
  EXPECT_EQ(flags, (std::map<std::string, uint64_t>{{toUtf8(rec(u"at.bin")), kFlagsSmall},
                                                    {toUtf8(rec(u"above.bin")), kFlagsLarge}}));
}

// The copy refuses to replace: a file that another process puts at the target after the
// existence test stays as it is, and the walk goes on.
TEST_F(RecoveryTest, AFileThatAppearsBeforeTheCopyIsNeverReplaced) {
  windows.addFile(rec(u"a.txt"), "ours");
  windows.addFile(rec(u"b.txt"), "b");
  windows.addDirectory(kLauncher);
  windows.appearsBeforeCopy[lau(u"a.txt")] = "theirs";

  installation.recover();

  EXPECT_EQ(windows.fileContent(lau(u"a.txt")), "theirs");
  EXPECT_EQ(windows.fileContent(lau(u"b.txt")), "b");
  EXPECT_EQ(report(), "");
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
  EXPECT_EQ(copies[0].target, u"\\\\?\\" + lau(relative));
  EXPECT_EQ(headLineOf(report()),
            expectedHead(IoKind::AccessDenied, rec(relative) + u" -> " + lau(relative)));
}

TEST(RecoveryPathLimit, ATargetBeyondThePathLimitEndsTheWalkWithThePlainFailure) {
  // A launcher directory of 31,996 units: it still fits the limit, a file in it does not.
  Text root = u"C:";
  for (int level = 0; level < 159; ++level) root += u"\\" + Text(200, u'd');
  root += u"\\" + Text(9, u'e');
  const Text launcher = root + u"\\VELMORA\\Kestrel\\launcher";
  ASSERT_EQ(launcher.size(), 31'996u);
  Installation installation("com.velmora.kestrel.root=" + toUtf8(root) + "\r\n");
  RecoveryWindows& windows = installation.windows;
  windows.setShortPathLimit(false);
  windows.addDirectory(launcher);
  windows.addFile(rec(u"a.txt"), "a");

  installation.recover();

  EXPECT_EQ(
      headLineOf(windows.stderrBytes()),
      expectedHead(IoKind::Plain, u"Cannot access file with path exceeding 32000 characters"));
  EXPECT_EQ(windows.count(Op::CreateDirectory), 0u);
  EXPECT_EQ(windows.count(Op::CopyFile), 0u);
}

// The tree as FakeWindows dumps it, one node a line ("kind path attrs=... ...").
std::set<std::string> dumpLines(const FakeWindows& windows) {
  std::set<std::string> lines;
  const std::string dump = windows.dump();
  size_t start = 0;
  for (size_t end; (end = dump.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.insert(dump.substr(start, end - start));
  }
  return lines;
}

std::string dumpedPath(const std::string& line) {
  const size_t start = line.find(' ') + 1;
  return line.substr(start, line.find(" attrs=", start) - start);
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
    std::mt19937 random(seed);
    auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
    Installation installation;
    RecoveryWindows& w = installation.windows;
    w.setSortedListings(chance(30));
    w.addFile(u"C:\\Outside\\keep.txt", "outside");
    w.addFile(lau(u"unrelated.txt"), "mine");
    if (chance(20)) w.remove(u"C:\\Inst");
    w.addDirectory(kRecovery);

    std::vector<Entry> entries;
    // Breadth by an explicit queue: (relative directory, depth, missing in the launcher).
    std::vector<std::tuple<Text, int, bool>> pending{{Text(), 0, !w.exists(kLauncher)}};
    while (!pending.empty()) {
      auto [directory, depth, directoryMissing] = pending.back();
      pending.pop_back();
      std::vector<Text> pool = names;
      std::shuffle(pool.begin(), pool.end(), random);
      const size_t count = random() % (depth < 3 ? 5 : 2);
      for (size_t i = 0; i < count; ++i) {
        const Text relative = directory.empty() ? pool[i] : directory + u"\\" + pool[i];
        const bool isDirectory = depth < 3 && chance(35);
        const bool missing = directoryMissing || chance(50);
        Entry entry{relative, isDirectory, {}, missing};
        if (isDirectory) {
          w.addDirectory(rec(relative), chance(10) ? attr::kHidden : 0);
          if (!missing) w.addDirectory(lau(relative));
          pending.emplace_back(relative, depth + 1, missing);
        } else {
          entry.content = "seed " + std::to_string(seed) + " " + toUtf8(relative);
          w.addFile(rec(relative), entry.content, chance(10) ? attr::kSystem : 0);
          if (!missing) {
            // What exists differs from the recovery copy, or is a directory in its place.
            if (chance(20)) {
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
    for (const std::string& line : before) {
      EXPECT_TRUE(after.count(line)) << "changed or gone: " << line;
    }
    const std::string launcherText = toUtf8(kLauncher);
    for (const std::string& line : after) {
      if (before.count(line) != 0) continue;
      const std::string path = dumpedPath(line);
      const bool belowLauncher = (path + "\\").starts_with(launcherText + "\\");
      const bool parentOfLauncher = launcherText.starts_with(path + "\\");
      EXPECT_TRUE(belowLauncher || parentOfLauncher) << "new outside: " << line;
    }
    for (const Entry& entry : entries) {
      SCOPED_TRACE(toUtf8(entry.relative));
      const Text target = lau(entry.relative);
      ASSERT_TRUE(w.exists(target));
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
