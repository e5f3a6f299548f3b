#include "platform/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "fake/fake_windows.h"
#include "platform/failure.h"
#include "platform/text.h"
#include "support/text_printing.h"

namespace kestrel {
namespace {

using testing::show;

// The failure of type F that fn raises; none when it raises nothing.
template <typename F, typename Fn>
std::optional<F> failureOf(Fn&& fn) {
  // The type F is part of what is checked: a failure of another type is not caught here, leaves
  // fn's caller as an exception and fails the test. The caught object is copied into the result,
  // so it can be examined after the throw is over.
  try {
    fn();
  } catch (const F& failure) {
    return failure;
  }
  return std::nullopt;
}

// A path text of exactly length units: start followed by names of at most 100 units.
Text pathOfLength(Text text, size_t length) {
  // From C:\d (4 units) to 248: a separator and 100 units give 105, the same again 206, and a
  // separator with the last 41 units 248. A text that already has the length or more comes back
  // unchanged.
  while (text.size() < length) {
    const size_t remaining = length - text.size();
    // With one unit left, a separator would end the path with no name after it, so the last name
    // grows by one unit instead.
    if (remaining == 1) {
      text += u'n';
      break;
    }
    text += u'\\';
    text.append(std::min<size_t>(remaining - 1, 100), u'n');
  }
  return text;
}

// Gives each test its own fake with C:\Work as the current directory. The constructor body runs
// after files has been built, which works because Files reads the directory at its first use and
// not on construction.
class FilesTest : public ::testing::Test {
 protected:
  FilesTest() {
    windows.addDirectory(u"C:\\Work");
    windows.setCurrentDirectory(u"C:\\Work");
  }

  Path path(std::u16string_view text) { return Path::parse(text); }

  // windows and properties stay declared before files: members are built in this order and
  // destroyed in reverse, and files is built from the other two.
  FakeWindows windows;
  ProcessProperties properties;
  Files files{windows, properties};
};

// ---- Making absolute ----------------------------------------------------------------------

TEST_F(FilesTest, MakeAbsoluteFollowsTheKindOfThePath) {
  windows.addDrive(u"D:", 0x44000000);
  windows.setDriveDirectory(u"D:", u"D:\\Data");
  // An absolute path comes back as it is, an empty one gives the base, and a root-relative one
  // takes just the base's root. A drive-relative path joins the base when the drive is the same,
  // ignoring case (c:a gives C:\Work\a), and otherwise that drive's own directory.
  const std::pair<std::u16string_view, std::u16string_view> cases[] = {
      {uR"(C:\x)", uR"(C:\x)"},
      {uR"(\\srv\share\x)", uR"(\\srv\share\x)"},
      {u"", uR"(C:\Work)"},
      {uR"(a\b)", uR"(C:\Work\a\b)"},
      {uR"(..\a)", uR"(C:\Work\..\a)"},  // not normalised
      {uR"(\x\y)", uR"(C:\x\y)"},
      {u"C:", uR"(C:\Work)"},
      {u"c:a", uR"(C:\Work\a)"},
      {uR"(C:..\a)", uR"(C:\Work\..\a)"},
      {u"D:", uR"(D:\Data)"},
      {uR"(d:a\b)", uR"(D:\Data\a\b)"},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(show(input));
    const Path absolute = files.makeAbsolute(path(input));
    EXPECT_EQ(show(absolute.text()), show(expected));
    EXPECT_TRUE(absolute.isAbsolute());
  }
  // One Files object serves the whole table, so the first path that needs the base reads it and
  // the later ones reuse it. The directory of D: does not come through this call.
  EXPECT_EQ(windows.count(Op::GetCurrentDirectory), 1u);
}

TEST_F(FilesTest, MakeAbsoluteAddsNoSeparatorAfterARootBase) {
  windows.setCurrentDirectory(u"C:\\");
  EXPECT_EQ(files.makeAbsolute(path(u"a")).text(), uR"(C:\a)");
  EXPECT_EQ(files.makeAbsolute(path(u"C:a")).text(), uR"(C:\a)");
  EXPECT_EQ(files.makeAbsolute(path(u"")).text(), uR"(C:\)");
}

TEST_F(FilesTest, TheBaseIsReadOnceAndKept) {
  EXPECT_EQ(files.makeAbsolute(path(u"a")).text(), uR"(C:\Work\a)");
  windows.addDirectory(u"C:\\Elsewhere");
  // Just the process's directory moves here. The base kept by the first call still answers, so the
  // second result is the same and the read count stays at 1.
  windows.setCurrentDirectory(u"C:\\Elsewhere");
  EXPECT_EQ(files.makeAbsolute(path(u"a")).text(), uR"(C:\Work\a)");
  EXPECT_EQ(windows.count(Op::GetCurrentDirectory), 1u);
}

TEST_F(FilesTest, APropertyDefinitionReplacesTheBase) {
  // Set after files was built but before its first use, which shows that the property is looked up
  // when the base is first needed.
  properties.set(kBaseDirProperty, uR"(\\srv\share\base)");
  EXPECT_EQ(files.makeAbsolute(path(u"a")).text(), uR"(\\srv\share\base\a)");
  // A root-relative path drops the base's names and keeps its root, which for a UNC base is server
  // and share together: \\srv\share\base with \x gives \\srv\share\x.
  EXPECT_EQ(files.makeAbsolute(path(uR"(\x)")).text(), uR"(\\srv\share\x)");
  // A drive-relative path never matches a UNC base: it takes the drive's own directory, which
  // for the process's drive is the process's directory.
  EXPECT_EQ(files.makeAbsolute(path(u"C:a")).text(), uR"(C:\Work\a)");
  // Zero covers the drive-relative path too: its directory is found by another call than the one
  // that supplies the base.
  EXPECT_EQ(windows.count(Op::GetCurrentDirectory), 0u);
}

TEST_F(FilesTest, ABaseThatCannotBeHadIsAnOrdinaryFailure) {
  struct Case {
    const char* name;
    // No value leaves the property unset, so the current directory is used. An empty text is a
    // definition of its own and is refused as not absolute.
    std::optional<Text> definition;
    std::optional<Text> currentDirectory;
    Text message;
    bool hasCause;
  };
  // The two sides of the limit on the current directory: 260 units are refused in the table, 259
  // are accepted at the end of the test.
  const Text base259 = pathOfLength(u"C:\\d", 259);
  const Text base260 = pathOfLength(u"C:\\d", 260);
  const Case cases[] = {
      {"relative definition",
       u"rel",
       {},
       u"Base directory for relative paths is not absolute: 'rel'",
       false},
      {"empty definition",
       u"",
       {},
       u"Base directory for relative paths is not absolute: ''",
       false},
      {"drive-relative definition",
       u"C:",
       {},
       u"Base directory for relative paths is not absolute: 'C:'",
       false},
      {"root-relative definition",
       uR"(\x)",
       {},
       uR"(Base directory for relative paths is not absolute: '\x')",
       false},
      {"refused definition",
       uR"(C:\a|b)",
       {},
       uR"(Base directory for relative paths is not absolute: 'C:\a|b')",
       true},
      {"current directory of 260 units",
       {},
       base260,
       u"Current directory exceeds 259 characters: " + base260,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new Files for each case keeps a base or definition from carrying over into the next one.
    // The fake is shared, so the directory set by the last case stays until it is replaced below.
    ProcessProperties ownProperties;
    Files ownFiles(windows, ownProperties);
    if (c.definition) ownProperties.set(kBaseDirProperty, *c.definition);
    if (c.currentDirectory) windows.setCurrentDirectory(*c.currentDirectory);
    const auto failure = failureOf<Failure>([&] { ownFiles.makeAbsolute(path(u"a")); });
    // The lines below dereference the result, so a missing failure has to end the test here. The
    // cases after it are then not run.
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->failureClass(), FailureClass::Ordinary);
    EXPECT_EQ(show(*failure->record().message), show(c.message));
    // The definition with | in a name carries a cause beneath the message. The other definitions
    // are well-formed texts of the wrong kind, and an overlong directory is refused by its length,
    // so these have no further failure to report.
    EXPECT_EQ(failure->record().cause != nullptr, c.hasCause);
    // The disk operations end the run the same way; the existence test does not hide it.
    const auto onDisk = failureOf<Failure>([&] { ownFiles.exists(path(u"a")); });
    ASSERT_TRUE(onDisk);
    EXPECT_EQ(onDisk->record().kind, "LauncherError");
  }

  windows.addDirectory(base259);
  // The fixture's own files has not been used until now, so it still reads this directory. The
  // result has 261 units: the limit of 259 holds for the base, not for the path made from it.
  windows.setCurrentDirectory(base259);
  EXPECT_EQ(files.makeAbsolute(path(u"a")).text(), base259 + u"\\a");
}

TEST_F(FilesTest, AFailedCurrentDirectoryCarriesTheSystemError) {
  // Fails one call and no more, so the second makeAbsolute below can succeed and show that a
  // failed read leaves nothing behind. The message stays general, and the system's error is held
  // as the cause.
  windows.failNext(Op::GetCurrentDirectory, {}, error::kAccessDenied);
  const auto failure = failureOf<Failure>([&] { files.makeAbsolute(path(u"a")); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->failureClass(), FailureClass::Ordinary);
  EXPECT_EQ(*failure->record().message, u"Could not get the current directory");
  ASSERT_NE(failure->record().cause, nullptr);
  EXPECT_EQ(failure->record().cause->kind, "AccessDeniedError");
  // Not kept: the next use reads the base again.
  EXPECT_EQ(files.makeAbsolute(path(u"a")).text(), uR"(C:\Work\a)");
}

TEST_F(FilesTest, ADriveWithoutWorkingDirectoryIsFatal) {
  windows.addDrive(u"D:", 0x44000000);
  windows.setDriveWithoutDirectoryFails(u"D:", error::kPathNotFound);
  // Two ways to the same message: Q: was never added, while D: exists but has no directory to
  // give. The drive letter is reported in upper case even when the path has it in lower case, as
  // q:x shows.
  const std::pair<std::u16string_view, std::u16string_view> cases[] = {
      {u"q:x", u"Unable to get working directory of drive 'Q'"},  // no such drive
      {u"D:x", u"Unable to get working directory of drive 'D'"},  // GetFullPathNameW fails
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(show(text));
    // Lambdas take a named copy: clang before 16 cannot capture a structured binding.
    const std::u16string_view input = text;
    const auto failure = failureOf<FatalFailure>([&] { files.makeAbsolute(path(input)); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(show(*failure->record().message), show(message));
    // The failure is the run's, not the path's: the existence test does not hide it.
    EXPECT_TRUE(failureOf<FatalFailure>([&] { files.exists(path(input)); }));
  }
}

// ---- The form handed to the system ----------------------------------------------------------

TEST_F(FilesTest, SystemPathUsesTheLongFormFrom248Units) {
  const Text drive247 = pathOfLength(u"C:\\d", 247);
  const Text drive248 = pathOfLength(u"C:\\d", 248);
  const Text unc248 = pathOfLength(u"\\\\srv\\share\\d", 248);
  const Text drive32000 = pathOfLength(u"C:\\d", 32000);
  windows.addShare(u"\\\\srv\\share", 0x53000000);

  EXPECT_EQ(files.systemPath(path(drive247)), drive247);
  EXPECT_EQ(windows.count(Op::GetFullPathName), 0u);
  EXPECT_EQ(show(files.systemPath(path(drive248))), show(u"\\\\?\\" + drive248));
  // The long UNC form replaces the first of the two leading separators, which is why substr(1) is
  // used: \\srv\share becomes \srv\share and then \\?\UNC\srv\share.
  EXPECT_EQ(show(files.systemPath(path(unc248))), show(u"\\\\?\\UNC" + unc248.substr(1)));
  // 32000 units is the longest path accepted. The four units of the prefix are not counted, as the
  // result here is 32004 units long.
  EXPECT_EQ(files.systemPath(path(drive32000)), u"\\\\?\\" + drive32000);

  // Relative paths count by their absolute form (C:\Work\ is 8 units).
  const Text relative239 = pathOfLength(u"r", 239);
  // 8 + 239 = 247 stays in the short form, and 8 + 240 = 248 below takes the long one, although
  // both relative texts are well under the limit themselves.
  EXPECT_EQ(files.systemPath(path(relative239)), u"C:\\Work\\" + relative239);
  const Text relative240 = pathOfLength(u"r", 240);
  EXPECT_EQ(files.systemPath(path(relative240)), u"\\\\?\\C:\\Work\\" + relative240);

  // The long form is the full path name, with "." and ".." resolved.
  const Text tail = pathOfLength(u"t", 250);
  EXPECT_EQ(show(files.systemPath(path(u"C:\\a\\.\\b\\..\\" + tail))),
            show(u"\\\\?\\C:\\a\\" + tail));
}

// Windows drops a final space or dot of a name outside the \\?\ form, so a listed name that
// ends in one goes to the system in that form at any length. Beyond 247 units a normal path
// gets the prefix alone: the full path name would drop the space too. Only a path that holds
// "." or ".." still asks the system for its full form.
TEST_F(FilesTest, SystemPathKeepsNamesEndingInASpaceOrADot) {
  windows.addShare(u"\\\\srv\\share", 0x53000000);
  const Text long248 = pathOfLength(u"C:\\d", 248);
  struct Case {
    const char* name;
    Path path;
    Text expected;
  };
  // A space or dot at the end of a name counts wherever that name stands in the path, as "jdk "
  // before release shows. The names "." and ".." end in a dot as well but do not force the long
  // form: the short path that holds them goes out unchanged.
  const Case cases[] = {
      {"short, final space", path(u"C:\\java").child(u"jdk "), u"\\\\?\\C:\\java\\jdk "},
      {"short, space inside", path(u"C:\\java").child(u"jdk ").child(u"release"),
       u"\\\\?\\C:\\java\\jdk \\release"},
      {"short, final dot", path(u"C:\\java").child(u"jdk."), u"\\\\?\\C:\\java\\jdk."},
      {"short UNC", path(u"\\\\srv\\share\\java").child(u"jdk "),
       u"\\\\?\\UNC\\srv\\share\\java\\jdk "},
      {"short relative", path(u"java").child(u"jdk "), u"\\\\?\\C:\\Work\\java\\jdk "},
      {"short, no such name", path(u"C:\\java\\jdk"), u"C:\\java\\jdk"},
      {"short with dot names", path(u"C:\\a\\..\\b\\.\\c"), u"C:\\a\\..\\b\\.\\c"},
      {"long, final space", path(long248).child(u"jdk "), u"\\\\?\\" + long248 + u"\\jdk "},
      {"long UNC, final space", path(pathOfLength(u"\\\\srv\\share\\d", 248)).child(u"jdk "),
       u"\\\\?\\UNC" + pathOfLength(u"\\\\srv\\share\\d", 248).substr(1) + u"\\jdk "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is emptied for each case, so the zero below speaks for this path alone: the prefix
    // was added without asking for the full path name, which would have lost the final space or
    // dot.
    windows.clearCalls();
    EXPECT_EQ(show(files.systemPath(c.path)), show(c.expected));
    EXPECT_EQ(windows.count(Op::GetFullPathName), 0u);
  }

  // The system resolves "." and ".."; the full form it gives is prefixed.
  const Text tail = pathOfLength(u"t", 250);
  windows.clearCalls();
  EXPECT_EQ(show(files.systemPath(path(u"C:\\a\\.\\b\\..\\" + tail))),
            show(u"\\\\?\\C:\\a\\" + tail));
  EXPECT_EQ(windows.count(Op::GetFullPathName), 1u);
}

// What the long form keeps, the disk operations find: a directory "jdk " beyond 247 units
// exists, and its twin without the space is not taken for it.
TEST_F(FilesTest, ANameEndingInASpaceIsFoundAtAnyLength) {
  windows.setShortPathLimit(false);
  // The first base is short and the second lies beyond 247 units, so the same checks run on both
  // sides of the length at which the long form starts.
  for (const Text& base : {Text(u"C:\\java"), pathOfLength(u"C:\\d", 260)}) {
    SCOPED_TRACE(show(base));
    windows.addDirectory(u"\\\\?\\" + base + u"\\jdk ");
    const Path spaced = path(base).child(u"jdk ");
    EXPECT_TRUE(files.exists(spaced));
    EXPECT_FALSE(files.exists(path(base).child(u"jdk")));
    // The directory holds nothing but "." and "..", which a listing leaves out, so the first next
    // already gives no entry. That list raises nothing shows that it found the spaced name.
    EXPECT_EQ(files.list(spaced).next(), std::nullopt);
  }
}

TEST_F(FilesTest, SystemPathRefusesMoreThan32000Units) {
  const Text relative = pathOfLength(u"r", 32000 - 8 + 1);  // C:\Work\ + 31993 = 32001
  // One text is too long by itself. The other has 31993 units, under the limit, and is refused
  // because its absolute form is what counts.
  for (const Text& text : {pathOfLength(u"C:\\d", 32001), relative}) {
    const auto failure = failureOf<IoFailure>([&] { files.systemPath(path(text)); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->ioKind(), IoKind::Plain);
    EXPECT_EQ(*failure->record().message,
              u"Cannot access file with path exceeding 32000 characters");
  }
  // The length is checked before the system is asked for a full path name.
  EXPECT_EQ(windows.count(Op::GetFullPathName), 0u);
}

// ---- Existence and link tests ---------------------------------------------------------------

class DiskTests : public FilesTest {
 protected:
  // Builds one small tree for the tests on existence, attributes and links: a file, a directory,
  // links to both, a link to a link, a link to nothing, a link with a relative target and a
  // junction. The errors armed here last for the whole test.
  DiskTests() {
    windows.addFile(uR"(C:\t\file.txt)", "abc");
    windows.addDirectory(uR"(C:\t\dir)");
    windows.addSymlink(uR"(C:\t\linkToFile)", uR"(C:\t\file.txt)", false);
    windows.addSymlink(uR"(C:\t\linkToDir)", uR"(C:\t\dir)", true);
    windows.addSymlink(uR"(C:\t\chain)", uR"(C:\t\linkToFile)", false);
    windows.addSymlink(uR"(C:\t\dangling)", uR"(C:\t\missing)", false);
    windows.addSymlink(uR"(C:\t\relative)", uR"(file.txt)", false);
    windows.addJunction(uR"(C:\t\junction)", uR"(C:\t\dir)");
    windows.addFile(uR"(C:\t\refused)");
    // The two refused entries fail at different steps. This one fails at the first look at its
    // attributes; refusedLink passes that, turns out to be a reparse point and fails at the second
    // call.
    windows.failAlways(Op::GetFileAttributes, uR"(C:\t\refused)", error::kAccessDenied);
    windows.addSymlink(uR"(C:\t\refusedLink)", uR"(C:\t\file.txt)", false);
    windows.failAlways(Op::GetFileInformation, uR"(C:\t\refusedLink)", error::kAccessDenied);
  }
};

TEST_F(DiskTests, ExistsFollowsLinksAndIsSymbolicLinkKnowsOnlySymlinks) {
  struct Case {
    std::u16string_view path;
    bool exists;
    bool isLink;
  };
  // The two answers are independent. The dangling link does not exist, because its target is
  // missing, yet it is a link. The junction exists but is no symbolic link, although it too is a
  // reparse point. Where access is refused, both tests answer false and raise nothing.
  const Case cases[] = {
      {uR"(C:\t\file.txt)", true, false},  {uR"(C:\t\dir)", true, false},
      {uR"(C:\t\linkToFile)", true, true}, {uR"(C:\t\linkToDir)", true, true},
      {uR"(C:\t\chain)", true, true},      {uR"(C:\t\relative)", true, true},
      {uR"(C:\t\junction)", true, false},  {uR"(C:\t\dangling)", false, true},
      {uR"(C:\t\refused)", false, false},  {uR"(C:\t\refusedLink)", false, false},
      {uR"(C:\t\missing)", false, false},  {uR"(C:\t\file.txt\below)", false, false},
      {uR"(..\t\file.txt)", true, false},  // relative: resolved against C:\Work
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(show(c.path));
    EXPECT_EQ(files.exists(path(c.path)), c.exists);
    EXPECT_EQ(files.isSymbolicLink(path(c.path)), c.isLink);
  }
}

TEST_F(DiskTests, APathRefusedByItsLengthNeitherExistsNorIsALink) {
  const Path tooLong = path(pathOfLength(u"C:\\t", 32001));
  // Parsing is done before the log is emptied. What follows shows that the length is refused
  // before a system call is made, and that both tests turn this refusal into false, while a base
  // that cannot be had still raises from exists.
  windows.clearCalls();
  EXPECT_FALSE(files.exists(tooLong));
  EXPECT_FALSE(files.isSymbolicLink(tooLong));
  EXPECT_TRUE(windows.calls().empty());
}

TEST_F(DiskTests, AttributesCostOneCallUnlessThePathIsAReparsePoint) {
  FileInformation information;
  windows.clearCalls();
  ASSERT_EQ(files.attributes(path(uR"(C:\t\file.txt)"), Links::Follow, information),
            error::kSuccess);
  EXPECT_EQ(information.size, 3u);
  EXPECT_EQ(information.attributes & attr::kDirectory, 0u);
  EXPECT_EQ(windows.count(Op::GetFileAttributes), 1u);
  // A plain file is settled by the first call. The second is spent on reparse points, as the links
  // below show.
  EXPECT_EQ(windows.count(Op::GetFileInformation), 0u);

  windows.clearCalls();
  ASSERT_EQ(files.attributes(path(uR"(C:\t\linkToDir)"), Links::Follow, information),
            error::kSuccess);
  EXPECT_NE(information.attributes & attr::kDirectory, 0u);  // the target's
  EXPECT_EQ(windows.count(Op::GetFileAttributes), 1u);
  EXPECT_EQ(windows.count(Op::GetFileInformation), 1u);

  windows.clearCalls();
  ASSERT_EQ(files.attributes(path(uR"(C:\t\linkToFile)"), Links::DontFollow, information),
            error::kSuccess);
  EXPECT_NE(information.attributes & attr::kReparsePoint, 0u);
  EXPECT_EQ(information.reparseTag, attr::kTagSymlink);
  // Not following a link costs the second call as well: the first shows that the path is a reparse
  // point, and here the tag that tells a symbolic link from a junction is wanted too.
  EXPECT_EQ(windows.count(Op::GetFileAttributes) + windows.count(Op::GetFileInformation), 2u);

  ASSERT_EQ(files.attributes(path(uR"(C:\t\linkToFile)"), Links::Follow, information),
            error::kSuccess);
  // The same information object is used again, so the target's size of 3 shows that the values of
  // the link itself were replaced.
  EXPECT_EQ(information.size, 3u);
  EXPECT_EQ(files.attributes(path(uR"(C:\t\junction)"), Links::DontFollow, information),
            error::kSuccess);
  EXPECT_EQ(information.reparseTag, attr::kTagMountPoint);
  EXPECT_EQ(files.attributes(path(uR"(C:\t\missing)"), Links::Follow, information),
            error::kFileNotFound);
  EXPECT_EQ(files.attributes(path(uR"(C:\t\dangling)"), Links::Follow, information),
            error::kFileNotFound);
  // attributes returns the system's error code and raises nothing here, so a caller can tell a
  // refused path from a missing one. exists answers false for both.
  EXPECT_EQ(files.attributes(path(uR"(C:\t\refused)"), Links::DontFollow, information),
            error::kAccessDenied);
}

// ---- Reading a link's target ----------------------------------------------------------------

TEST_F(DiskTests, ReadSymbolicLinkStripsThePrefixAndKeepsTheRest) {
  const std::pair<std::u16string_view, std::u16string_view> cases[] = {
      {uR"(\??\D:\Real)", uR"(D:\Real)"},
      {uR"(\\?\D:\Real)", uR"(D:\Real)"},
      {uR"(\??\UNC\srv\share\x)", uR"(\\srv\share\x)"},
      {uR"(\\?\UNC\srv\share)", uR"(\\srv\share)"},
      {uR"(..\Real)", uR"(..\Real)"},
      {uR"(D:/Real//)", uR"(D:/Real//)"},
      {uR"(\??\C:\a b \x)", uR"(C:\a b \x)"},
  };
  for (const auto& [stored, expected] : cases) {
    SCOPED_TRACE(show(stored));
    // The same link is given new stored data for each case, so the loop depends on the data being
    // read afresh on each call.
    windows.setReparseData(uR"(C:\t\linkToDir)",
                           ReparseData{attr::kTagSymlink, Text(stored), Text(expected)});
    EXPECT_EQ(show(files.readSymbolicLink(path(uR"(C:\t\linkToDir)")).text()), show(expected));
  }
  // As the fake stores a link made with an absolute and with a relative target.
  EXPECT_EQ(files.readSymbolicLink(path(uR"(C:\t\linkToFile)")).text(), uR"(C:\t\file.txt)");
  const Path relative = files.readSymbolicLink(path(uR"(C:\t\relative)"));
  EXPECT_EQ(relative.text(), u"file.txt");
  EXPECT_EQ(relative.kind(), RootKind::Relative);
  // A link to a link gives the first link's own target.
  EXPECT_EQ(files.readSymbolicLink(path(uR"(C:\t\chain)")).text(), uR"(C:\t\linkToFile)");
}

TEST_F(DiskTests, ReadSymbolicLinkFailures) {
  windows.setMessage(error::kInvalidReparseData,
                     u"The data present in the reparse point buffer is invalid.\r\n");
  windows.addSymlink(uR"(C:\t\bad)", uR"(C:\t\file.txt)", false);
  windows.failAlways(Op::ReadReparseData, uR"(C:\t\bad)", error::kInvalidReparseData);
  // Makes an ordinary link first and then replaces what it stores. The symbolic link tag stays, so
  // reading gets past the check on the kind of link and fails on the target's text.
  const auto setStored = [&](std::u16string_view link, std::u16string_view stored) {
    windows.addSymlink(Text(link), uR"(C:\t\file.txt)", false);
    windows.setReparseData(Text(link), ReparseData{attr::kTagSymlink, Text(stored), {}});
  };
  setStored(uR"(C:\t\empty)", u"");
  // Nothing is left once the prefix is removed, so this ends in the same message as a target that
  // was stored empty.
  setStored(uR"(C:\t\prefixOnly)", uR"(\??\)");

  struct Case {
    std::u16string_view link;
    IoKind kind;
    std::u16string_view message;
  };
  // The kind decides the message: a missing file gives the path alone, a Plain failure adds a
  // fixed text, and a FileSystem failure adds the system's text without its full stop and line
  // end.
  const Case cases[] = {
      {uR"(C:\t\missing)", IoKind::NoSuchFile, uR"(C:\t\missing)"},
      {uR"(C:\t\junction)", IoKind::Plain, uR"(C:\t\junction: not a symbolic link)"},
      {uR"(C:\t\empty)", IoKind::Plain, uR"(C:\t\empty: symbolic link has an empty target)"},
      {uR"(C:\t\prefixOnly)", IoKind::Plain,
       uR"(C:\t\prefixOnly: symbolic link has an empty target)"},
      {uR"(C:\t\bad)", IoKind::FileSystem,
       uR"(C:\t\bad: The data present in the reparse point buffer is invalid)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(show(c.link));
    const auto failure = failureOf<IoFailure>([&] { files.readSymbolicLink(path(c.link)); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->ioKind(), c.kind);
    EXPECT_EQ(show(*failure->record().message), show(c.message));
  }
  // A file that is no reparse point at all fails with the system's error for it.
  EXPECT_TRUE(failureOf<IoFailure>([&] { files.readSymbolicLink(path(uR"(C:\t\file.txt)")); }));

  setStored(uR"(C:\t\noServer)", uR"(\??\UNC\)");
  setStored(uR"(C:\t\noShare)", uR"(\??\UNC\srv)");
  const std::pair<std::u16string_view, std::u16string_view> fatal[] = {
      {uR"(C:\t\noServer)", uR"(UNC path is missing hostname: \\)"},
      {uR"(C:\t\noShare)", uR"(UNC path is missing sharename: \\srv)"},
  };
  for (const auto& [text, message] : fatal) {
    SCOPED_TRACE(show(text));
    // Lambdas take a named copy: clang before 16 cannot capture a structured binding.
    const std::u16string_view link = text;
    const auto failure = failureOf<FatalFailure>([&] { files.readSymbolicLink(path(link)); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(show(*failure->record().message), show(message));
  }
}

// ---- Listings -------------------------------------------------------------------------------

std::vector<Text> namesOf(Files::DirectoryListing& listing) {
  // Reads the listing to its end but does not close it. It is taken by reference, so the caller
  // can go on to check what next and close do afterwards.
  std::vector<Text> names;
  while (auto entry = listing.next()) names.push_back(entry->name);
  return names;
}

TEST_F(FilesTest, ListGivesTheEntriesInTheSystemsOrderWithoutDots) {
  windows.addFile(uR"(C:\d\a.txt)");
  windows.addDirectory(uR"(C:\d\sub)");
  windows.addFile(uR"(C:\d\.hidden)", {}, attr::kHidden);
  // An order that is not alphabetical, so that a listing which sorted its entries would fail. The
  // hidden file is expected among them.
  windows.setListingOrder(uR"(C:\d)", {u"sub", u".hidden", u"a.txt"});
  {
    auto listing = files.list(path(uR"(C:\d)"));
    EXPECT_EQ(namesOf(listing), (std::vector<Text>{u"sub", u".hidden", u"a.txt"}));
    EXPECT_FALSE(listing.next());
    listing.close();
    // The second close does nothing, and neither does the destructor at the end of the block: the
    // count below stays at one FindClose.
    listing.close();
  }
  EXPECT_EQ(windows.openListings(), 0u);
  EXPECT_EQ(windows.count(Op::FindClose), 1u);
  ASSERT_EQ(windows.calls(Op::FindFirst).size(), 1u);
  EXPECT_EQ(windows.calls(Op::FindFirst)[0].path, uR"(C:\d\*)");
}

TEST_F(FilesTest, ListPatterns) {
  windows.addDirectory(uR"(C:\Work\rel)");
  const Text long248 = pathOfLength(u"C:\\d", 248);
  windows.addDirectory(long248);
  // The search pattern is the system path of the directory followed by \*. A root already ends in
  // its separator and gets just the star, and an empty path lists the base directory.
  const std::pair<Text, Text> cases[] = {
      {uR"(C:\)", uR"(C:\*)"},
      {u"rel", uR"(C:\Work\rel\*)"},
      {u"", uR"(C:\Work\*)"},
      {long248, u"\\\\?\\" + long248 + u"\\*"},
  };
  for (const auto& [directory, pattern] : cases) {
    SCOPED_TRACE(show(directory));
    windows.clearCalls();
    // The listing is a temporary that is destroyed at the end of this statement. The check after
    // the loop relies on its destructor to have closed the search.
    files.list(path(directory));
    ASSERT_EQ(windows.calls(Op::FindFirst).size(), 1u);
    EXPECT_EQ(show(windows.calls(Op::FindFirst)[0].path), show(pattern));
  }
  EXPECT_EQ(windows.openListings(), 0u);
}

TEST_F(FilesTest, ListFailuresNameTheDirectoryAsTheCallerHoldsIt) {
  windows.setMessage(1117,
                     u"The request could not be performed because of an I/O device error.\r\n");
  windows.setMessage(error::kInvalidHandle, u"The handle is invalid.\r\n");
  windows.addFile(uR"(C:\Work\d\1)");
  windows.addFile(uR"(C:\Work\d\2)");
  windows.addFile(uR"(C:\Work\d\3)");
  // The failure below is placed by counting calls, so the order of the entries has to be fixed.
  windows.setListingOrder(uR"(C:\Work\d)", {u"1", u"2", u"3"});

  auto open = failureOf<IoFailure>([&] { files.list(path(uR"(missing\x)")); });
  ASSERT_TRUE(open);
  EXPECT_EQ(open->ioKind(), IoKind::NoSuchFile);
  EXPECT_EQ(*open->record().message, uR"(missing\x)");

  // Reading: the entries before the failing one are given, and the listing closes itself.
  // "." and ".." come first, so the fourth FindNextFileW is the one after "2".
  windows.failListingAt(uR"(C:\Work\d)", 4, 1117);
  // Kept outside the lambda, so that the entries given before the failure are still there after
  // the throw. The search gives "." first, then "..", "1" and "2" from three further calls, and
  // the fourth fails.
  std::vector<Text> seen;
  const auto reading = failureOf<IoFailure>([&] {
    auto listing = files.list(path(u"d"));
    while (auto entry = listing.next()) seen.push_back(entry->name);
  });
  ASSERT_TRUE(reading);
  EXPECT_EQ(reading->ioKind(), IoKind::FileSystem);
  EXPECT_EQ(*reading->record().message,
            u"d: The request could not be performed because of an I/O device error");
  EXPECT_EQ(seen, (std::vector<Text>{u"1", u"2"}));
  EXPECT_EQ(windows.openListings(), 0u);
  // Lifts the failure armed for the fourth call, so that the close below is the one thing that
  // fails.
  windows.clearFailures();

  windows.failNext(Op::FindClose, uR"(C:\Work\d)", error::kInvalidHandle);
  auto listing = files.list(path(u"d"));
  const auto closing = failureOf<IoFailure>([&] { listing.close(); });
  ASSERT_TRUE(closing);
  EXPECT_EQ(*closing->record().message, u"d: The handle is invalid");
  // A close that failed still leaves the listing closed: it gives no entries, although none had
  // been read before.
  EXPECT_FALSE(listing.next());
}

TEST_F(FilesTest, AnEmptyDriveRootIsAnEmptyListing) {
  // FindFirstFileW finds nothing at all in an empty root, which has no "." or "..".
  windows.addDrive(u"D:", 0x44000000);
  auto listing = files.list(path(uR"(D:\)"));
  EXPECT_FALSE(listing.next());
  listing.close();
  EXPECT_EQ(windows.openListings(), 0u);

  // A search that finds nothing is an empty listing just for the root. A directory that is not
  // there, on the same empty drive, is still a failure.
  const auto missing = failureOf<IoFailure>([&] { files.list(path(uR"(D:\missing)")); });
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->ioKind(), IoKind::NoSuchFile);
  EXPECT_EQ(*missing->record().message, uR"(D:\missing)");
}

TEST_F(FilesTest, AListingMovedOntoAnotherClosesTheOther) {
  windows.addDirectory(uR"(C:\a)");
  windows.addDirectory(uR"(C:\b)");
  auto listing = files.list(path(uR"(C:\a)"));
  // The assignment closes the search on C:\a before it takes over the one on C:\b. Without that,
  // two listings would be open here and the first handle would be lost.
  listing = files.list(path(uR"(C:\b)"));
  EXPECT_EQ(windows.openListings(), 1u);
  // Moving hands the open search over and closes nothing, so the count stays at one and taken now
  // has to close it.
  Files::DirectoryListing taken(std::move(listing));
  EXPECT_EQ(windows.openListings(), 1u);
  taken.close();
  EXPECT_EQ(windows.openListings(), 0u);
  // Two searches opened and two closed, one by the assignment and one by taken.close(). The
  // emptied temporary of the assignment added no close of its own.
  EXPECT_EQ(windows.count(Op::FindClose), 2u);
}

// ---- Reading files --------------------------------------------------------------------------

TEST_F(FilesTest, ReadLinesDecodesStrictlyAndSplits) {
  // Lines end at \n or \r\n, while a lone \r stays inside its line. Empty lines at the end are
  // dropped but the one in the middle is kept, so these bytes give three lines. The byte order
  // mark is not removed and begins the first line as U+FEFF.
  windows.addFile(uR"(C:\Work\conf\a.ini)", "\xEF\xBB\xBFk=v\r\n\r\nx\ry\n\n");
  EXPECT_EQ(files.readLines(path(uR"(conf\a.ini)")),
            (std::vector<Text>{u"\uFEFFk=v", u"", u"x\ry"}));
  // A file without bytes gives one empty line, not an empty list.
  windows.addFile(uR"(C:\empty.ini)", "");
  EXPECT_EQ(files.readLines(path(uR"(C:\empty.ini)")), (std::vector<Text>{u""}));

  // In UTF-8 the byte E9 begins a sequence of three bytes, and t cannot continue it. The read then
  // fails as a whole: bad bytes are not replaced, and the readable start of the line is not
  // returned.
  windows.addFile(uR"(C:\latin1.ini)", "k=\xE9t\xE9\n");
  const auto decoding =
      failureOf<DecodingFailure>([&] { files.readLines(path(uR"(C:\latin1.ini)")); });
  ASSERT_TRUE(decoding);
  EXPECT_EQ(*decoding->record().message, u"Input length = 1");
}

TEST_F(FilesTest, ReadFailuresNameThePathAsTheCallerHoldsIt) {
  windows.setMessage(error::kSharingViolation,
                     u"The process cannot access the file because it is being used by another "
                     u"process.\r\n");
  windows.addFile(uR"(C:\Work\locked.ini)", "k=v\n");
  // The fake is armed with the absolute path, as that is what reaches the system, while the
  // expected message has locked.ini as the caller wrote it.
  windows.failAlways(Op::ReadFile, uR"(C:\Work\locked.ini)", error::kSharingViolation);
  struct Case {
    std::u16string_view path;
    IoKind kind;
    std::u16string_view message;
  };
  const Case cases[] = {
      {uR"(conf\missing.ini)", IoKind::NoSuchFile, uR"(conf\missing.ini)"},
      {u"locked.ini", IoKind::FileSystem,
       u"locked.ini: The process cannot access the file because it is being used by another "
       u"process"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(show(c.path));
    const auto failure = failureOf<IoFailure>([&] { files.readLines(path(c.path)); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->ioKind(), c.kind);
    EXPECT_EQ(show(*failure->record().message), show(c.message));
  }
}

// ---- Creating directories -----------------------------------------------------------------

// Both callers' walks are one: existence tests up from the directory to the first folder there,
// then creations down, outermost first. Only what is done with a folder that cannot be made
// differs: the log folder raises at the first one, recovery tries every folder and goes on.
TEST_F(FilesTest, CreateDirectoriesTestsUpAndMakesDownUnderTheCallersPolicy) {
  using OnFailure = Files::OnFolderFailure;
  struct Case {
    const char* name;
    // Runs on the case's own fake after C:\Work has been added, and sets out what stands in the
    // way before the folders are made.
    std::function<void(FakeWindows&)> layout;
    OnFailure onFailure;
    std::vector<std::string> calls;
    std::string failure;  // kind and message, empty for none
  };
  // Nothing below C:\Work exists: four tests climb to the first folder that is there, then three
  // creations come back down. Work itself is tested but not made.
  const std::vector<std::string> makesAll = {
      "test C:\\Work\\a\\b\\c", "test C:\\Work\\a\\b", "test C:\\Work\\a",      "test C:\\Work",
      "make C:\\Work\\a",       "make C:\\Work\\a\\b", "make C:\\Work\\a\\b\\c"};
  const auto aFile = [](FakeWindows& w) { w.addFile(uR"(C:\Work\a)", "f"); };
  const auto deniedB = [](FakeWindows& w) {
    w.failAlways(Op::CreateDirectory, uR"(C:\Work\a\b)", error::kAccessDenied);
  };
  // The climb ends at the file, because something of that name exists. Raising then reports the
  // file before a creation is tried. Ignoring still tries b and c below it and lets both fail.
  const std::vector<std::string> testsUpToTheFile = {"test C:\\Work\\a\\b\\c",
                                                     "test C:\\Work\\a\\b", "test C:\\Work\\a"};
  // The first four entries of makesAll are its tests. A refused folder changes nothing on the way
  // up, since the refusal is met at the creation.
  const std::vector<std::string> testsUpToWork(makesAll.begin(), makesAll.begin() + 4);
  auto with = [](std::vector<std::string> calls, std::vector<std::string> more) {
    calls.insert(calls.end(), more.begin(), more.end());
    return calls;
  };
  const std::vector<Case> cases = {
      {"all missing, raising", [](FakeWindows&) {}, OnFailure::Raise, makesAll, ""},
      {"all missing, ignoring", [](FakeWindows&) {}, OnFailure::Ignore, makesAll, ""},
      {"there already",
       [](FakeWindows& w) { w.addDirectory(uR"(C:\Work\a\b\c)"); },
       OnFailure::Raise,
       {"test C:\\Work\\a\\b\\c"},
       ""},
      {"a file in the way, raising", aFile, OnFailure::Raise, testsUpToTheFile,
       "FileAlreadyExistsError: C:\\Work\\a"},
      {"a file in the way, ignoring", aFile, OnFailure::Ignore,
       with(testsUpToTheFile, {"make C:\\Work\\a\\b", "make C:\\Work\\a\\b\\c"}), ""},
      {"a folder refused, raising", deniedB, OnFailure::Raise,
       with(testsUpToWork, {"make C:\\Work\\a", "make C:\\Work\\a\\b"}),
       "AccessDeniedError: C:\\Work\\a\\b"},
      {"a folder refused, ignoring", deniedB, OnFailure::Ignore, makesAll, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWindows fresh;
    ProcessProperties props;
    Files own(fresh, props);
    fresh.addDirectory(u"C:\\Work");
    c.layout(fresh);
    // Drops what the layout may have logged, so that the list compared below starts with the first
    // test of createDirectories.
    fresh.clearCalls();
    std::string failure;
    try {
      own.createDirectories(path(uR"(C:\Work\a\b\c)"), c.onFailure);
    } catch (const IoFailure& raised) {
      failure = toUtf8(headLine(raised.record()));
    }
    std::vector<std::string> calls;
    // Keeps the order of the two kinds of call that matter here and passes over other operations,
    // so the comparison covers the sequence as well as the paths.
    for (const Call& call : fresh.calls()) {
      if (call.op == Op::GetFileAttributes) calls.push_back("test " + show(call.path));
      if (call.op == Op::CreateDirectory) calls.push_back("make " + show(call.path));
    }
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(failure, c.failure);
  }
  // Made meanwhile by someone else: accepted when it is a directory.
  windows.addDirectory(uR"(C:\Work\raced)");
  // The directory is there, but the first test reports it missing. The creation is then tried and
  // meets the existing directory, which is accepted even under Raise. The count of one creation
  // below shows that this path was really taken.
  windows.failNext(Op::GetFileAttributes, uR"(C:\Work\raced)", error::kFileNotFound);
  files.createDirectories(path(uR"(C:\Work\raced)"), Files::OnFolderFailure::Raise);
  EXPECT_EQ(windows.count(Op::CreateDirectory), 1u);
}

// ---- Failures from system errors ------------------------------------------------------------

TEST_F(FilesTest, IoFailureKindsAndMessages) {
  windows.setMessage(error::kSharingViolation,
                     u"The process cannot access the file because it is being used by another "
                     u"process.\r\n");
  // With no system text for this number, the message falls back to the number itself in
  // hexadecimal.
  windows.removeMessage(0x1234abcd);
  const Text source = uR"(recovery\a.txt)";
  const Text target = uR"(C:\App\launcher\a.txt)";
  struct Case {
    uint32_t error;
    bool copy;
    IoKind kind;
    const char* kindName;
    Text message;
  };
  // Two system errors lead to NoSuchFile and two to AlreadyExists. For these kinds and
  // AccessDenied the paths are the whole message. FileSystem takes the other errors listed and
  // adds a text, since its kind alone does not say what went wrong.
  const Case cases[] = {
      {error::kFileNotFound, false, IoKind::NoSuchFile, "NoSuchFileError", source},
      {error::kPathNotFound, true, IoKind::NoSuchFile, "NoSuchFileError",
       source + u" -> " + target},
      {error::kAccessDenied, false, IoKind::AccessDenied, "AccessDeniedError", source},
      {error::kFileExists, true, IoKind::AlreadyExists, "FileAlreadyExistsError",
       source + u" -> " + target},
      {error::kAlreadyExists, false, IoKind::AlreadyExists, "FileAlreadyExistsError", source},
      {error::kSharingViolation, true, IoKind::FileSystem, "FileSystemError",
       source + u" -> " + target +
           u": The process cannot access the file because it is being used by another process"},
      {0x1234abcd, false, IoKind::FileSystem, "FileSystemError",
       source + u": Unknown error: 0x1234abcd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // A null target leaves out the arrow and the second path, as for an operation on a single
    // file.
    const IoFailure failure = files.ioFailure(c.error, source, c.copy ? &target : nullptr);
    EXPECT_EQ(failure.ioKind(), c.kind);
    EXPECT_EQ(failure.record().kind, c.kindName);
    EXPECT_EQ(show(*failure.record().message), show(c.message));
  }
}

TEST_F(FilesTest, SystemTextLosesLineFeedReturnAndFullStopWhenLongerThanThreeUnits) {
  // At most one \n, then one \r, then one full stop is removed, so "Two.\n\n" loses a single \n
  // and keeps its stop behind the other. The length is tested once, on the raw text: "ab.\n" has
  // four units and goes down to "ab", while "ok." has three and stays.
  const std::pair<std::u16string_view, std::u16string_view> cases[] = {
      {u"Access is denied.\r\n", u"Access is denied"},
      {u"Done\r", u"Done"},
      {u"ab.\n", u"ab"},
      {u"Two.\n\n", u"Two.\n"},
      {u"ok.", u"ok."},
      {u"x\r\n", u"x\r\n"},
      {u"abc.", u"abc"},
      {u"No stop", u"No stop"},
  };
  for (const auto& [raw, trimmed] : cases) {
    SCOPED_TRACE(show(raw));
    windows.setMessage(4321, Text(raw));
    EXPECT_EQ(show(systemText(windows, 4321, 255).value_or(u"<none>")), show(trimmed));
  }
  windows.removeMessage(4321);
  // Without a message the result is empty rather than a made-up text. The wording for unknown
  // errors is added by ioFailure.
  EXPECT_FALSE(systemText(windows, 4321, 255));
}

}  // namespace
}  // namespace kestrel
