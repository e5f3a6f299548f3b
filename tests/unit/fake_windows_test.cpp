// The in-memory Windows that the launcher's tests stand on: the parts where it must read and
// answer like Windows rather than like a plain map of files.
#include "fake/fake_windows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/text_printing.h"

namespace kestrel {
namespace {

using testing::show;

// Every name a listing gives, first entry included; the listing is closed.
std::vector<Text> listNames(FakeWindows& windows, const Text& pattern, bool ex = false) {
  FindData entry;
  std::unique_ptr<Listing> listing;
  uint32_t e = ex ? windows.findFirstEx(pattern, entry, listing)
                  : windows.findFirst(pattern, entry, listing);
  if (e != 0) {
    // A failed search comes back as one made-up name, so a mismatch shows the error code in place
    // of the list.
    std::string code = "error " + std::to_string(e);
    return {Text(code.begin(), code.end())};
  }
  // The opening call has already delivered the first entry, so it is stored before next is asked
  // for more. Any nonzero result ends the loop, whether it means the end or an error.
  std::vector<Text> names{entry.name};
  while (listing->next(entry) == 0) names.push_back(entry.name);
  listing->close();
  return names;
}

TEST(FakeWindowsPaths, FullPathNameReadsEveryFormAgainstTheCurrentDirectories) {
  FakeWindows windows;
  windows.setCurrentDirectory(u"C:\\Work\\Sub");
  windows.setDriveDirectory(u"D:", u"D:\\Data\\In");
  struct Case {
    const char16_t* path;
    const char16_t* full;
  };
  const Case cases[] = {
      {u"x.txt", u"C:\\Work\\Sub\\x.txt"},
      {u"..\\..\\..\\x", u"C:\\x"},
      {u".\\a\\.\\b\\..\\c", u"C:\\Work\\Sub\\a\\c"},
      {u"\\top", u"C:\\top"},
      {u"C:rel", u"C:\\Work\\Sub\\rel"},
      {u"d:rel", u"D:\\Data\\In\\rel"},
      {u"D:.", u"D:\\Data\\In"},
      {u"Q:.", u"Q:\\"},
      {u"C:/a//b/", u"C:\\a\\b\\"},
      {u"C:\\a\\name. . ", u"C:\\a\\name"},
      {u"C:\\a.\\b", u"C:\\a\\b"},
      {u"\\\\srv\\share\\x\\..\\y", u"\\\\srv\\share\\y"},
      {u"\\\\?\\C:\\a\\..\\b", u"\\\\?\\C:\\b"},  // this call reads past the prefix
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(show(c.path));
    Text full;
    ASSERT_EQ(windows.getFullPathName(c.path, full), 0u);
    EXPECT_EQ(full, c.full);
  }
  windows.setDriveWithoutDirectoryFails(u"Q", error::kPathNotFound);
  Text full;
  EXPECT_EQ(windows.getFullPathName(u"Q:.", full), error::kPathNotFound);
  EXPECT_EQ(windows.getFullPathName(u"D:x", full), 0u) << "D: has a directory";
}

TEST(FakeWindowsPaths, NamesMatchWithoutCaseAndKeepTheirOwn) {
  FakeWindows windows;
  windows.addFile(u"C:\\Prog\\Ärger.TXT", "x");
  BasicAttributes attributes;
  EXPECT_EQ(windows.getFileAttributes(u"c:/prog/äRGER.txt", attributes), 0u);
  EXPECT_EQ(windows.getFileAttributes(u"\\\\?\\C:\\PROG\\ärger.txt", attributes), 0u);
  EXPECT_EQ(listNames(windows, u"C:\\prog\\*"), (std::vector<Text>{u".", u"..", u"Ärger.TXT"}));
  // Adding under another spelling replaces the content of the existing file instead of making a
  // second one.
  windows.addFile(u"C:\\PROG\\ärger.txt", "y");  // the same file again
  EXPECT_EQ(windows.fileContent(u"C:\\Prog\\Ärger.TXT"), "y");
}

TEST(FakeWindowsPaths, LongFormIsTakenLiterally) {
  FakeWindows windows;
  windows.addFile(u"C:\\a\\b.txt", "x");
  BasicAttributes attributes;
  EXPECT_EQ(windows.getFileAttributes(u"\\\\?\\C:\\a\\..\\a\\b.txt", attributes),
            error::kInvalidName);
  EXPECT_EQ(windows.getFileAttributes(u"\\\\?\\C:\\a/b.txt", attributes), error::kInvalidName);
  EXPECT_EQ(windows.getFileAttributes(u"\\\\?\\C:\\a\\b.txt", attributes), 0u);
  windows.addFile(u"\\\\srv\\share\\f", "x");
  // The UNC form of the prefix names the same file as the plain network path. An unknown server
  // and an unknown share on a known server are told apart by their codes.
  EXPECT_EQ(windows.getFileAttributes(u"\\\\?\\UNC\\srv\\share\\f", attributes), 0u);
  EXPECT_EQ(windows.getFileAttributes(u"\\\\other\\share\\f", attributes), 53u);
  EXPECT_EQ(windows.getFileAttributes(u"\\\\srv\\other\\f", attributes), 67u);
}

TEST(FakeWindowsPaths, LengthLimits) {
  FakeWindows windows;
  // 3 + 200 + 1 + 100 = 304 units, beyond the 260 that a plain path may have, though each
  // component by itself is short enough.
  Text deep = u"C:\\" + Text(200, u'd') + u"\\" + Text(100, u'e');
  windows.addDirectory(deep);
  BasicAttributes attributes;
  EXPECT_EQ(windows.getFileAttributes(deep, attributes), error::kPathNotFound);
  EXPECT_EQ(windows.getFileAttributes(u"\\\\?\\" + deep, attributes), 0u);
  // Directories have a tighter limit, 248 units with the terminator: 3 + 246 = 249 is too long, 3
  // + 244 = 247 just fits.
  EXPECT_EQ(windows.createDirectory(u"C:\\" + Text(246, u'x')), 206u);
  EXPECT_EQ(windows.createDirectory(u"C:\\" + Text(244, u'x')), 0u);
  // The prefix lifts the short limit but not the overall one of 32,767 units.
  EXPECT_EQ(windows.getFileAttributes(u"\\\\?\\C:\\" + Text(32800, u'x'), attributes), 206u);
  windows.setShortPathLimit(false);
  EXPECT_EQ(windows.getFileAttributes(deep, attributes), 0u);
}

TEST(FakeWindowsLinks, IntermediateLinksAreFollowedAndFinalOnesOnlyWhenAsked) {
  FakeWindows windows;
  windows.addDrive(u"D:", 0xD0D0);
  windows.addFile(u"D:\\real\\lib\\f.txt", "data");
  windows.addJunction(u"C:\\jct", u"D:\\real");
  windows.addSymlink(u"C:\\app\\rel", u"..\\jct\\lib", true);
  windows.addSymlink(u"C:\\app\\file", u"rel\\f.txt", false);

  Bytes content;
  ASSERT_EQ(windows.readFile(u"C:\\app\\file", content), 0u);
  EXPECT_EQ(content, "data");

  BasicAttributes own;
  ASSERT_EQ(windows.getFileAttributes(u"C:\\app\\rel", own), 0u);
  EXPECT_EQ(own.attributes, attr::kReparsePoint | attr::kDirectory);
  ASSERT_EQ(windows.getFileAttributes(u"C:\\app\\file", own), 0u);
  EXPECT_EQ(own.attributes, attr::kReparsePoint);
  ASSERT_EQ(windows.getFileAttributes(u"C:\\jct", own), 0u);
  EXPECT_EQ(own.attributes, attr::kReparsePoint | attr::kDirectory);

  FileInformation link, target, direct;
  ASSERT_EQ(windows.getFileInformation(u"C:\\app\\file", Links::DontFollow, link), 0u);
  ASSERT_EQ(windows.getFileInformation(u"C:\\app\\file", Links::Follow, target), 0u);
  ASSERT_EQ(windows.getFileInformation(u"D:\\real\\lib\\f.txt", Links::Follow, direct), 0u);
  EXPECT_EQ(link.reparseTag, attr::kTagSymlink);
  EXPECT_EQ(link.volumeSerial, 0x43000000u);
  EXPECT_NE(link.fileIndex, target.fileIndex);
  EXPECT_EQ(target.fileIndex, direct.fileIndex);
  EXPECT_EQ(target.volumeSerial, 0xD0D0u);
  EXPECT_EQ(target.reparseTag, 0u);
  EXPECT_EQ(target.size, 4u);
  EXPECT_EQ(listNames(windows, u"C:\\app\\rel\\*"), (std::vector<Text>{u".", u"..", u"f.txt"}));
}

TEST(FakeWindowsLinks, DanglingAndLoopingLinks) {
  FakeWindows windows;
  windows.addSymlink(u"C:\\d\\gone", u"C:\\nowhere\\x", false);
  windows.addSymlink(u"C:\\d\\a", u"b", true);
  windows.addSymlink(u"C:\\d\\b", u"a", true);
  BasicAttributes own;
  FileInformation info;
  EXPECT_EQ(windows.getFileAttributes(u"C:\\d\\gone", own), 0u);
  EXPECT_EQ(windows.getFileInformation(u"C:\\d\\gone", Links::DontFollow, info), 0u);
  EXPECT_EQ(windows.getFileInformation(u"C:\\d\\gone", Links::Follow, info), error::kPathNotFound);
  windows.addDirectory(u"C:\\nowhere");
  EXPECT_EQ(windows.getFileInformation(u"C:\\d\\gone", Links::Follow, info), error::kFileNotFound);
  EXPECT_EQ(windows.getFileInformation(u"C:\\d\\a", Links::Follow, info),
            error::kCantResolveFilename);
  EXPECT_EQ(windows.getFileAttributes(u"C:\\d\\a\\x", own), error::kCantResolveFilename);
}

TEST(FakeWindowsLinks, ReparseDataAsWindowsStoresIt) {
  FakeWindows windows;
  windows.addSymlink(u"C:\\abs", u"C:\\target\\dir", true);
  windows.addSymlink(u"C:\\unc", u"\\\\srv\\share\\x", true);
  windows.addSymlink(u"C:\\rel", u"..\\x/y", false);
  windows.addJunction(u"C:\\jct", u"D:\\t");
  windows.addDirectory(u"C:\\plain");
  struct Case {
    const char16_t* path;
    uint32_t tag;
    const char16_t* substitute;
    const char16_t* print;
  };
  const Case cases[] = {
      {u"C:\\abs", attr::kTagSymlink, u"\\??\\C:\\target\\dir", u"C:\\target\\dir"},
      {u"C:\\unc", attr::kTagSymlink, u"\\??\\UNC\\srv\\share\\x", u"\\\\srv\\share\\x"},
      {u"C:\\rel", attr::kTagSymlink, u"..\\x/y", u"..\\x/y"},
      {u"C:\\jct", attr::kTagMountPoint, u"\\??\\D:\\t", u"D:\\t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(show(c.path));
    ReparseData data;
    ASSERT_EQ(windows.readReparseData(c.path, data), 0u);
    EXPECT_EQ(data.tag, c.tag);
    EXPECT_EQ(data.substituteName, c.substitute);
    EXPECT_EQ(data.printName, c.print);
  }
  ReparseData data;
  EXPECT_EQ(windows.readReparseData(u"C:\\plain", data), error::kNotAReparsePoint);
  windows.setReparseData(u"C:\\abs", {attr::kTagSymlink, u"\\??\\", u""});
  ASSERT_EQ(windows.readReparseData(u"C:\\abs", data), 0u);
  EXPECT_EQ(data.substituteName, u"\\??\\");
}

TEST(FakeWindowsListings, OrderDotsAndRoots) {
  FakeWindows windows;
  windows.addFile(u"C:\\d\\zeta");
  windows.addDirectory(u"C:\\d\\Alpha");
  windows.addFile(u"C:\\d\\mid", "", attr::kHidden);
  EXPECT_EQ(listNames(windows, u"C:\\d\\*"),
            (std::vector<Text>{u".", u"..", u"zeta", u"Alpha", u"mid"}));
  EXPECT_EQ(listNames(windows, u"C:\\*"), (std::vector<Text>{u"d"})) << "a root has no dots";
  // Names in the given order match without case but are listed in their own spelling; those left
  // out, here Alpha, follow.
  windows.setListingOrder(u"C:\\d", {u"MID", u"zeta"});
  EXPECT_EQ(listNames(windows, u"C:\\d\\*"),
            (std::vector<Text>{u".", u"..", u"mid", u"zeta", u"Alpha"}));
  windows.setListingOrder(u"C:\\d", {});
  // Sorting goes by upper-case units, so _under (0x5F) comes after zeta (0x5A), and the dot
  // entries still lead.
  windows.setSortedListings(true);
  windows.addFile(u"C:\\d\\_under");
  EXPECT_EQ(listNames(windows, u"C:\\d\\*"),
            (std::vector<Text>{u".", u"..", u"Alpha", u"mid", u"zeta", u"_under"}));

  FindData entry;
  std::unique_ptr<Listing> listing;
  ASSERT_EQ(windows.findFirst(u"C:\\d\\*", entry, listing), 0u);
  EXPECT_EQ(entry.attributes, attr::kDirectory);
  ASSERT_EQ(listing->next(entry), 0u);
  EXPECT_EQ(entry.name, u"..");
  // The .. entry stands for the parent, here the root of C:, and so carries other attributes than
  // the entry for C:\d itself.
  EXPECT_EQ(entry.attributes, attr::kDirectory | attr::kHidden | attr::kSystem);
  EXPECT_EQ(windows.openListings(), 1u);
  EXPECT_EQ(listing->close(), 0u);
  EXPECT_EQ(windows.openListings(), 0u);
}

TEST(FakeWindowsListings, EntriesCarryOwnAttributesAndTags) {
  FakeWindows windows;
  windows.addFile(u"C:\\d\\f", "12345", attr::kReadonly);
  windows.addSymlink(u"C:\\d\\l", u"f", false);
  windows.addJunction(u"C:\\d\\j", u"C:\\d");
  FindData entry;
  std::unique_ptr<Listing> listing;
  ASSERT_EQ(windows.findFirst(u"C:\\d\\*", entry, listing), 0u);
  // The opening call has consumed the . entry, so this collects .. and the three added ones, and f
  // is at index 1.
  std::vector<FindData> entries;
  while (listing->next(entry) == 0) entries.push_back(entry);
  listing->close();
  ASSERT_EQ(entries.size(), 4u);
  // addFile sets the archive bit by itself, on top of the attributes passed.
  EXPECT_EQ(entries[1].attributes, attr::kArchive | attr::kReadonly);
  EXPECT_EQ(entries[1].size, 5u);
  EXPECT_EQ(entries[2].attributes, attr::kReparsePoint);
  EXPECT_EQ(entries[2].reparseTag, attr::kTagSymlink);
  EXPECT_EQ(entries[3].attributes, attr::kReparsePoint | attr::kDirectory);
  EXPECT_EQ(entries[3].reparseTag, attr::kTagMountPoint);
}

TEST(FakeWindowsListings, WildcardsMatchLikeFindFirstFile) {
  FakeWindows windows;
  for (const char16_t* name : {u"a.txt", u"B.TXT", u"c.txtx", u"noext", u"x.tar.gz", u"ab"})
    windows.addFile(Text(u"C:\\w\\") + name);
  using Names = std::vector<Text>;
  struct Case {
    const char16_t* pattern;
    Names names;
  };
  const Case cases[] = {
      {u"*.txt", {u"a.txt", u"B.TXT"}},
      {u"*.*", {u".", u"..", u"a.txt", u"B.TXT", u"c.txtx", u"noext", u"x.tar.gz", u"ab"}},
      {u"?", {u"."}},
      {u"a?", {u"ab"}},
      {u"??", {u".", u"..", u"ab"}},
      {u"*.gz", {u"x.tar.gz"}},
      {u"noext.*", {u"noext"}},
      {u"AB", {u"ab"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(show(c.pattern));
    EXPECT_EQ(listNames(windows, Text(u"C:\\w\\") + c.pattern, true), c.names);
  }
  FindData entry;
  std::unique_ptr<Listing> listing;
  EXPECT_EQ(windows.findFirstEx(u"C:\\w\\*.none", entry, listing), error::kFileNotFound);
  EXPECT_EQ(windows.findFirstEx(u"C:\\none\\*", entry, listing), error::kPathNotFound);
  EXPECT_EQ(windows.findFirst(u"C:\\w\\a.txt\\*", entry, listing), error::kDirectory);
  EXPECT_EQ(windows.openListings(), 0u);
}

TEST(FakeWindowsFailures, InjectedErrorsAreKeyedByOperationAndPath) {
  FakeWindows windows;
  windows.addFile(u"C:\\d\\f.txt", "x");
  Bytes content;
  windows.failNext(Op::ReadFile, u"c:/D/F.TXT", error::kSharingViolation);
  EXPECT_EQ(windows.readFile(u"C:\\d\\other", content), error::kFileNotFound);
  EXPECT_EQ(windows.readFile(u"\\\\?\\C:\\d\\f.txt", content), error::kSharingViolation);
  EXPECT_EQ(windows.readFile(u"C:\\d\\f.txt", content), 0u) << "a one-shot failure is spent";

  // An empty path matches calls on any path: the first two pass, the third fails and the fourth
  // passes again.
  windows.failNth(Op::GetFileAttributes, {}, 3, error::kAccessDenied);
  BasicAttributes attributes;
  EXPECT_EQ(windows.getFileAttributes(u"C:\\d", attributes), 0u);
  EXPECT_EQ(windows.getFileAttributes(u"C:\\d\\f.txt", attributes), 0u);
  EXPECT_EQ(windows.getFileAttributes(u"C:\\d", attributes), error::kAccessDenied);
  EXPECT_EQ(windows.getFileAttributes(u"C:\\d", attributes), 0u);

  // Unlike the one-shot kinds, this stays in force until clearFailures, and a failed write leaves
  // nothing in the captured output.
  windows.failAlways(Op::WriteStderr, {}, 1);
  EXPECT_FALSE(windows.writeStderr("lost"));
  EXPECT_FALSE(windows.writeStderr("lost"));
  EXPECT_TRUE(windows.writeStdout("kept"));
  EXPECT_EQ(windows.stderrBytes(), "");
  windows.clearFailures();
  EXPECT_TRUE(windows.writeStderr("now"));

  // Failed calls count too: one for other and two for f.txt, where the spelling again does not
  // matter.
  EXPECT_EQ(windows.count(Op::ReadFile), 3u);
  EXPECT_EQ(windows.count(Op::ReadFile, u"C:\\D\\F.txt"), 2u);
}

TEST(FakeWindowsFailures, ListingFailsAtItsNthNextAndOnClose) {
  FakeWindows windows;
  for (const char16_t* name : {u"a", u"b", u"c"}) windows.addFile(Text(u"C:\\d\\") + name);
  // The opening call delivers the . entry, then next gives .. and a, and the third next fails
  // before b is reached.
  windows.failListingAt(u"C:\\d", 3, error::kAccessDenied);
  windows.failNext(Op::FindClose, u"C:\\d", error::kInvalidHandle);
  FindData entry;
  std::unique_ptr<Listing> listing;
  ASSERT_EQ(windows.findFirst(u"C:\\d\\*", entry, listing), 0u);
  EXPECT_EQ(listing->next(entry), 0u);
  EXPECT_EQ(listing->next(entry), 0u);
  EXPECT_EQ(entry.name, u"a");
  EXPECT_EQ(listing->next(entry), error::kAccessDenied);
  EXPECT_EQ(listing->close(), error::kInvalidHandle);
  EXPECT_EQ(windows.count(Op::FindNext, u"C:\\d"), 3u);
  EXPECT_EQ(windows.count(Op::FindClose, u"C:\\d"), 1u);

  windows.failNext(Op::FindFirst, u"C:\\d", error::kAccessDenied);
  EXPECT_EQ(windows.findFirst(u"C:\\d\\*", entry, listing), error::kAccessDenied);
}

TEST(FakeWindowsFailures, WithoutTheCallLogCallsActAndFailAlike) {
  FakeWindows windows;
  windows.setCallLog(false);
  windows.addFile(u"C:\\d\\f.txt", "x");
  Bytes content;
  windows.failNext(Op::ReadFile, u"c:/D/F.TXT", error::kSharingViolation);
  EXPECT_EQ(windows.readFile(u"\\\\?\\C:\\d\\f.txt", content), error::kSharingViolation);
  EXPECT_EQ(windows.readFile(u"C:\\d\\f.txt", content), 0u);
  EXPECT_EQ(content, "x");
  windows.failListingAt(u"C:\\d", 1, error::kAccessDenied);
  FindData entry;
  std::unique_ptr<Listing> listing;
  ASSERT_EQ(windows.findFirst(u"C:\\d\\*", entry, listing), 0u);
  EXPECT_EQ(listing->next(entry), error::kAccessDenied);
  EXPECT_EQ(listing->close(), 0u);
  EXPECT_EQ(windows.copyFile(u"C:\\d\\f.txt", u"C:\\d\\g.txt", copy::kFailIfExists), 0u);
  EXPECT_EQ(windows.fileContent(u"C:\\d\\g.txt"), "x");
  EXPECT_TRUE(windows.calls().empty());

  windows.setCallLog(true);
  EXPECT_EQ(windows.readFile(u"C:\\d\\g.txt", content), 0u);
  EXPECT_EQ(windows.count(Op::ReadFile, u"C:\\D\\G.TXT"), 1u);
}

TEST(FakeWindowsFiles, CreationAndCopyAnswerLikeWindows) {
  FakeWindows windows;
  windows.addFile(u"C:\\src\\a.txt", "A", attr::kHidden);
  windows.addSymlink(u"C:\\src\\link", u"a.txt", false);
  windows.addFile(u"C:\\dst\\old.txt", "old");
  windows.addFile(u"C:\\dst\\ro.txt", "ro", attr::kReadonly);
  windows.addDirectory(u"C:\\dst\\sub");
  struct Case {
    const char* what;
    uint32_t result;
    uint32_t expected;
  };
  const auto create = [&windows](const Text& path) {
    std::unique_ptr<WritableFile> file;
    return windows.createNewFile(path, file);
  };
  const Case cases[] = {
      {"new file", create(u"C:\\dst\\new.txt"), 0},
      {"new file exists", create(u"C:\\dst\\NEW.txt"), error::kFileExists},
      {"new file over a directory", create(u"C:\\dst\\sub"), error::kFileExists},
      {"new file over a link", create(u"C:\\src\\link"), error::kFileExists},
      {"new file, no parent", create(u"C:\\none\\x"), error::kPathNotFound},
      {"directory", windows.createDirectory(u"C:\\dst\\made"), 0},
      {"directory exists", windows.createDirectory(u"C:\\dst\\old.txt"), error::kAlreadyExists},
      {"directory, no parent", windows.createDirectory(u"C:\\none\\x"), error::kPathNotFound},
      {"copy through a link", windows.copyFile(u"C:\\src\\link", u"C:\\dst\\c.txt", 0), 0},
      {"copy, fail if exists", windows.copyFile(u"C:\\src\\a.txt", u"C:\\dst\\old.txt", 1),
       error::kFileExists},
      {"copy over", windows.copyFile(u"C:\\src\\a.txt", u"C:\\dst\\old.txt", 0), 0},
      {"copy over read-only", windows.copyFile(u"C:\\src\\a.txt", u"C:\\dst\\ro.txt", 0),
       error::kAccessDenied},
      {"copy a directory", windows.copyFile(u"C:\\dst\\sub", u"C:\\dst\\x", 0),
       error::kAccessDenied},
      {"copy onto a directory", windows.copyFile(u"C:\\src\\a.txt", u"C:\\dst\\sub", 0),
       error::kAccessDenied},
      {"copy a missing file", windows.copyFile(u"C:\\src\\none", u"C:\\dst\\x", 0),
       error::kFileNotFound},
      {"copy, no target parent", windows.copyFile(u"C:\\src\\a.txt", u"C:\\none\\x", 0),
       error::kPathNotFound},
      {"copy onto itself", windows.copyFile(u"C:\\src\\a.txt", u"C:\\src\\link", 0),
       error::kSharingViolation},
      {"read a directory",
       [&] {
         Bytes b;
         return windows.readFile(u"C:\\dst\\sub", b);
       }(),
       error::kAccessDenied},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
  EXPECT_EQ(windows.fileContent(u"C:\\dst\\c.txt"), "A");
  EXPECT_EQ(windows.fileContent(u"C:\\dst\\old.txt"), "A");
  EXPECT_TRUE(windows.isFile(u"C:\\dst\\new.txt"));
  EXPECT_TRUE(windows.isDirectory(u"C:\\dst\\made"));
  EXPECT_EQ(windows.calls(Op::CopyFile)[1].value, copy::kFailIfExists);
  EXPECT_EQ(windows.calls(Op::CopyFile)[1].target, u"C:\\dst\\old.txt");
  BasicAttributes copied;
  ASSERT_EQ(windows.getFileAttributes(u"C:\\dst\\c.txt", copied), 0u);
  EXPECT_EQ(copied.attributes, attr::kArchive | attr::kHidden);
}

// A move renames without replacing and keeps the file's identity; a link is moved or deleted
// itself. Deleting refuses directories and read-only files.
TEST(FakeWindowsFiles, MoveAndDeleteAnswerLikeWindows) {
  FakeWindows windows;
  windows.addFile(u"C:\\d\\a.txt", "A");
  windows.addFile(u"C:\\d\\taken.txt", "T");
  windows.addFile(u"C:\\d\\ro.txt", "R", attr::kReadonly);
  windows.addFile(u"C:\\e\\target.txt", "target");
  windows.addSymlink(u"C:\\d\\link", u"C:\\e\\target.txt", false);
  windows.addDirectory(u"C:\\d\\sub");
  windows.addJunction(u"C:\\d\\junction", u"C:\\e");
  windows.addDrive(u"D:", 0x44000000);
  FileInformation before;
  ASSERT_EQ(windows.getFileInformation(u"C:\\d\\a.txt", Links::Follow, before), 0u);
  struct Case {
    const char* what;
    uint32_t result;
    uint32_t expected;
  };
  const Case cases[] = {
      {"move onto a file", windows.moveFile(u"C:\\d\\a.txt", u"C:\\d\\TAKEN.txt"),
       error::kAlreadyExists},
      {"move onto a directory", windows.moveFile(u"C:\\d\\a.txt", u"C:\\d\\sub"),
       error::kAlreadyExists},
      {"move a missing file", windows.moveFile(u"C:\\d\\none", u"C:\\d\\x"), error::kFileNotFound},
      {"move, no target parent", windows.moveFile(u"C:\\d\\a.txt", u"C:\\none\\x"),
       error::kPathNotFound},
      {"move to another volume", windows.moveFile(u"C:\\d\\a.txt", u"D:\\a.txt"), 17},
      {"move a directory into itself", windows.moveFile(u"C:\\d\\sub", u"C:\\d\\sub\\x"),
       error::kAccessDenied},
      {"move", windows.moveFile(u"C:\\d\\a.txt", u"C:\\d\\sub\\b.txt"), 0},
      {"move a link", windows.moveFile(u"C:\\d\\link", u"C:\\d\\moved-link"), 0},
      {"delete a directory", windows.deleteFile(u"C:\\d\\sub"), error::kAccessDenied},
      {"delete a junction", windows.deleteFile(u"C:\\d\\junction"), error::kAccessDenied},
      {"delete read-only", windows.deleteFile(u"C:\\d\\ro.txt"), error::kAccessDenied},
      {"delete a missing file", windows.deleteFile(u"C:\\d\\none"), error::kFileNotFound},
      {"delete, no parent", windows.deleteFile(u"C:\\none\\x"), error::kPathNotFound},
      {"delete a link", windows.deleteFile(u"C:\\d\\moved-link"), 0},
      {"delete", windows.deleteFile(u"C:\\d\\taken.txt"), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
  EXPECT_FALSE(windows.exists(u"C:\\d\\a.txt"));
  EXPECT_EQ(windows.fileContent(u"C:\\d\\sub\\b.txt"), "A");
  FileInformation after;
  ASSERT_EQ(windows.getFileInformation(u"C:\\d\\sub\\b.txt", Links::Follow, after), 0u);
  EXPECT_EQ(after.fileIndex, before.fileIndex);
  EXPECT_FALSE(windows.exists(u"C:\\d\\moved-link"));
  EXPECT_EQ(windows.fileContent(u"C:\\e\\target.txt"), "target");
  EXPECT_FALSE(windows.exists(u"C:\\d\\taken.txt"));
  EXPECT_TRUE(windows.isFile(u"C:\\d\\ro.txt"));
  EXPECT_EQ(windows.calls(Op::MoveFile).back().target, u"C:\\d\\moved-link");
}

TEST(FakeWindowsFiles, DumpShowsEveryChange) {
  FakeWindows windows;
  windows.addFile(u"C:\\d\\f", "a\nb");
  windows.addSymlink(u"C:\\d\\l", u"f", false);
  const std::string before = windows.dump();
  EXPECT_EQ(before,
            "root C: serial=43000000 type=3\n"
            "dir C:\\d attrs=10\n"
            "file C:\\d\\f attrs=20 content=\"a\\x0Ab\"\n"
            "symlink C:\\d\\l attrs=400 -> f\n");
  windows.addFile(u"C:\\d\\f", "a\nc");
  EXPECT_NE(windows.dump(), before);
}

TEST(FakeWindowsFiles, ANewFileIsWrittenThroughItsHandleWhateverBecomesOfItsName) {
  FakeWindows windows;
  windows.addFile(u"C:\\d\\elsewhere", "untouched");
  std::unique_ptr<WritableFile> file;
  ASSERT_EQ(windows.createNewFile(u"C:\\d\\new.log", file), 0u);
  EXPECT_EQ(windows.openFiles(), 1u);
  EXPECT_EQ(file->write("one "), 0u);
  EXPECT_EQ(windows.fileContent(u"C:\\d\\new.log"), "one ");
  // The name now leads elsewhere; the open file still holds what was created.
  windows.remove(u"C:\\d\\new.log");
  windows.addSymlink(u"C:\\d\\new.log", u"elsewhere", false);
  EXPECT_EQ(file->write("two"), 0u);
  EXPECT_EQ(windows.fileContent(u"C:\\d\\elsewhere"), "untouched");
  windows.failNext(Op::CloseFile, u"C:\\d\\new.log", error::kNotEnoughMemory);
  EXPECT_EQ(file->close(), error::kNotEnoughMemory);
  EXPECT_EQ(windows.openFiles(), 0u);
  EXPECT_EQ(file->write("x"), error::kInvalidHandle);
  EXPECT_EQ(file->close(), error::kInvalidHandle);

  ASSERT_EQ(windows.createNewFile(u"C:\\d\\other.log", file), 0u);
  windows.failNext(Op::WriteFile, u"C:\\d\\other.log", 112);
  EXPECT_EQ(file->write("lost"), 112u);
  EXPECT_EQ(windows.fileContent(u"C:\\d\\other.log"), "");
  file.reset();
  EXPECT_EQ(windows.openFiles(), 0u) << "destroyed unclosed, it closes";
}

TEST(FakeWindowsProcess, ModuleFileNameTruncatesLikeWindows) {
  FakeWindows windows;
  windows.setModuleFileName(u"C:\\App\\k.exe");  // 12 units
  Text buffer;
  // 13 units hold the 12 of the path and a terminator, so the length comes back without it. With
  // 12, the last unit gives way to the terminator and the size of the buffer is returned; a result
  // equal to the size therefore means truncation.
  EXPECT_EQ(windows.getModuleFileName(13, buffer), 12u);
  EXPECT_EQ(buffer, u"C:\\App\\k.exe");
  EXPECT_EQ(windows.getModuleFileName(12, buffer), 12u);
  EXPECT_EQ(buffer, Text(u"C:\\App\\k.ex") + u'\0');
  windows.failNext(Op::GetModuleFileName, {}, error::kAccessDenied);
  EXPECT_EQ(windows.getModuleFileName(260, buffer), 0u);
}

TEST(FakeWindowsProcess, WaitsRunOnTheFakeClock) {
  FakeWindows windows;
  windows.setProgramLookup(false);
  const uint64_t t0 = windows.nowNanos();
  // Plans are taken in order, one for each createProcess, and the end is an absolute time on the
  // fake clock. The third makes the start itself fail with 193.
  windows.queueChild(ChildPlan::endingAt(t0 + 500'000'000));
  windows.queueChild(ChildPlan::runningForever());
  windows.queueChild(ChildPlan::failing(193));
  ProcessStart start;
  start.commandLine = u"child";
  Handle first, second, third;
  ASSERT_EQ(windows.createProcess(start, first), 0u);
  ASSERT_EQ(windows.createProcess(start, second), 0u);
  EXPECT_EQ(windows.createProcess(start, third), 193u);
  EXPECT_EQ(third, kNullHandle);
  EXPECT_EQ(windows.starts().size(), 3u);

  uint32_t lastError = 0;
  EXPECT_EQ(windows.waitForSingle(first, 0), wait::kTimeout);
  // The child ends 0.5 s in, so the wait stops the clock there and does not use up its 2 s.
  EXPECT_EQ(windows.waitForProcessOrInterrupt(first, 2000, lastError), wait::kObject0);
  EXPECT_EQ(windows.nowNanos(), t0 + 500'000'000);
  EXPECT_EQ(windows.waitForSingle(first, 0), wait::kObject0);

  EXPECT_EQ(windows.waitForProcessOrInterrupt(second, 2000, lastError), wait::kTimeout);
  EXPECT_EQ(windows.nowNanos(), t0 + 2'500'000'000);

  // This one falls due at 3 s, inside the wait from 2.5 to 4.5 s, but does not end it without a
  // handler. It stays pending, and the first wait after installation returns at once, at 4.5 s.
  // Each of these waits takes one interrupt, so the next runs on to 4.6 s.
  windows.scheduleInterrupt(t0 + 3'000'000'000);
  EXPECT_EQ(windows.waitForProcessOrInterrupt(second, 2000, lastError), wait::kTimeout)
      << "no handler installed";
  windows.installInterruptHandler();
  windows.scheduleInterrupt(t0 + 4'600'000'000);
  EXPECT_EQ(windows.waitForProcessOrInterrupt(second, 2000, lastError), wait::kObject0 + 1);
  EXPECT_EQ(windows.nowNanos(), t0 + 4'500'000'000) << "the earlier interrupt is pending";
  EXPECT_EQ(windows.waitForProcessOrInterrupt(second, 2000, lastError), wait::kObject0 + 1);
  EXPECT_EQ(windows.nowNanos(), t0 + 4'600'000'000);

  windows.closeHandle(second);
  EXPECT_EQ(windows.waitForProcessOrInterrupt(second, 0, lastError), wait::kFailed);
  EXPECT_EQ(lastError, error::kInvalidHandle);
  windows.failNext(Op::WaitForProcessOrInterrupt, {}, error::kNotEnoughMemory);
  EXPECT_EQ(windows.waitForProcessOrInterrupt(first, 0, lastError), wait::kFailed);
  EXPECT_EQ(lastError, error::kNotEnoughMemory);
  // The second close of the same handle is the one counted as bad. Of the two children that
  // started, first has not been closed, so it alone remains open.
  windows.closeHandle(second);
  EXPECT_EQ(windows.badCloses(), 1u);
  EXPECT_EQ(windows.openCreatedHandles(), std::vector<Handle>{first});
}

TEST(FakeWindowsProcess, CreateProcessChecksWhatWindowsChecks) {
  FakeWindows windows;
  windows.setModuleFileName(u"C:\\App\\k.exe");
  windows.addFile(u"C:\\App\\jre\\bin\\javaw.exe");
  windows.addFile(u"C:\\Program Files\\j\\javaw.exe");
  windows.addDirectory(u"C:\\Work");
  windows.addDirectory(u"C:\\tools.exe");
  windows.setStdHandle(StdStream::Output, 0x24, true);
  const Text goodBlock = Text(u"A=1") + u'\0' + u'\0';
  const Text badBlock = Text(u"A=1") + u'\0';  // no empty entry after the last one
  struct Case {
    const char16_t* commandLine;
    const Text* block;
    const char16_t* directory;
    uint32_t expected;
  };
  const Case cases[] = {
      {u"\"C:\\Program Files\\j\\javaw.exe\" -cp x", &goodBlock, u"C:\\Work", 0},
      {u"C:\\Program Files\\j\\javaw -cp x", nullptr, u"", 0},
      {u"jre\\bin\\javaw.exe -cp", nullptr, u"", 0},
      {u"\"C:\\none\\javaw.exe\"", nullptr, u"", error::kFileNotFound},
      {u"\"C:\\tools.exe\" x", nullptr, u"", error::kAccessDenied},
      {u"\"C:\\Program Files\\j\\javaw.exe\"", &badBlock, u"", 0},  // completed
      {u"\"C:\\Program Files\\j\\javaw.exe\"", nullptr, u"C:\\none", error::kDirectory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(show(c.commandLine));
    ProcessStart start;
    start.commandLine = c.commandLine;
    start.environmentBlock = c.block;
    start.workingDirectory = c.directory;
    start.stdOutput = 0x24;
    Handle process;
    EXPECT_EQ(windows.createProcess(start, process), c.expected);
  }
  const RecordedStart& first = windows.starts().front();
  EXPECT_EQ(first.environmentBlock, goodBlock);
  EXPECT_TRUE(first.stdOutputInheritable);
  EXPECT_FALSE(first.stdInputInheritable);
  // Windows' limit counts the terminator: 32,766 units and the terminator still fit.
  ProcessStart edge;
  edge.commandLine = u"\"C:\\App\\jre\\bin\\javaw.exe\" ";
  edge.commandLine += Text(32766 - edge.commandLine.size(), u'x');
  Handle process;
  EXPECT_EQ(windows.createProcess(edge, process), 0u);
  edge.commandLine += u'x';
  EXPECT_EQ(windows.createProcess(edge, process), 206u);
}

// With an application name the program is that file, a relative one taken against the current
// directory without any search; the command line is not read for it.
TEST(FakeWindowsProcess, ApplicationNameIsTheProgram) {
  FakeWindows windows;
  windows.setModuleFileName(u"C:\\App\\k.exe");
  windows.setCurrentDirectory(u"C:\\Work");
  windows.addFile(u"C:\\App\\jre\\bin\\javaw.exe");
  windows.addFile(u"C:\\Work\\jre\\bin\\javaw.exe");
  windows.addDirectory(u"C:\\Work\\dir.exe");
  windows.addFile(u"C:\\App\\beside\\javaw.exe");
  const struct {
    const char16_t* applicationName;
    uint32_t expected;
  } cases[] = {
      {u"C:\\Work\\jre\\bin\\javaw.exe", 0},
      {u"jre\\bin\\javaw.exe", 0},
      {u"C:\\Work\\jre\\bin\\javaw", error::kFileNotFound},  // no extension added
      {u"C:\\Work\\none\\javaw.exe", error::kPathNotFound},
      {u"beside\\javaw.exe", error::kPathNotFound},  // only beside the executable
      {u"C:\\Work\\dir.exe", error::kAccessDenied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(show(c.applicationName));
    ProcessStart start;
    start.applicationName = c.applicationName;
    start.commandLine = u"\"C:\\no such\\program.exe\" -cp x";
    Handle process;
    EXPECT_EQ(windows.createProcess(start, process), c.expected);
    EXPECT_EQ(windows.starts().back().applicationName, c.applicationName);
    EXPECT_EQ(windows.starts().back().commandLine, start.commandLine);
  }
}

TEST(FakeWindowsProcess, ProcessLevelFacilities) {
  FakeWindows windows;
  Text text;
  EXPECT_TRUE(windows.formatMessage(2, 256, text));
  EXPECT_EQ(text, u"The system cannot find the file specified.\r\n");
  EXPECT_FALSE(windows.formatMessage(2, 20, text)) << "too small a buffer";
  EXPECT_FALSE(windows.formatMessage(0x12345678, 256, text));
  windows.queueRandom(7);
  uint64_t value = 0;
  ASSERT_TRUE(windows.strongRandom(value));
  EXPECT_EQ(value, 7u);
  uint64_t a = 0, b = 0;
  ASSERT_TRUE(windows.strongRandom(a));
  ASSERT_TRUE(windows.strongRandom(b));
  EXPECT_NE(a, b);
  windows.setEnvironment({u"A=1", u"=C:=C:\\x"});
  std::u16string_view block;
  ASSERT_TRUE(windows.getEnvironmentStrings(block));
  const Text expectedBlock = Text(u"A=1") + u'\0' + u"=C:=C:\\x" + u'\0' + u'\0';
  EXPECT_EQ(block, expectedBlock);
  windows.setNoEnvironment();
  std::u16string_view again;
  ASSERT_TRUE(windows.getEnvironmentStrings(again)) << "the block first taken is kept";
  EXPECT_EQ(again, expectedBlock);
  windows.takeEnvironmentAgain();
  EXPECT_FALSE(windows.getEnvironmentStrings(again));
  EXPECT_EQ(block, expectedBlock) << "a view given earlier stays valid";
  EXPECT_EQ(windows.getDriveType(u"C:\\"), drive::kFixed);
  EXPECT_EQ(windows.getDriveType(u"Q:\\"), drive::kNoRootDir);
  EXPECT_EQ(windows.getDriveType(u"C:\\Windows\\"), drive::kNoRootDir);
  try {
    windows.exitProcess(999);
    FAIL() << "exitProcess returned";
  } catch (const ProcessExit& end) {
    EXPECT_EQ(end.status, 999u);
  }
  EXPECT_EQ(windows.exitStatus(), 999u);
}

}  // namespace
}  // namespace kestrel
