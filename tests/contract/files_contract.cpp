// Attributes, identities, reading and creating files, directories, copies, moves and deletes.
#include "contract/contract.h"

namespace kestrel::contract {
namespace {

const Bytes kContent("first line\r\n\xD0\xB6\xD0\xB8 second\n\0tail", 30);

class Files : public Contract {
 protected:
  Files() {
    world().addFile(at(u"a.txt"), kContent);
    world().addFile(at(u"b.txt"), "bb");
    world().addDirectory(at(u"sub"));
  }
};

TEST_F(Files, AttributesOfFilesDirectoriesAndWhatIsNotThere) {
  const struct {
    const char* name;
    Text path;
    uint32_t error;
    bool directory;
  } cases[] = {
      {"file", at(u"a.txt"), 0, false},
      {"file in another case", at(u"A.TXT"), 0, false},
      {"directory", at(u"sub"), 0, true},
      {"directory with a final separator", at(u"sub\\"), 0, true},
      {"steps resolved", at(u"sub\\..\\.\\a.txt"), 0, false},
      {"slashes", dir + u"/sub/../a.txt", 0, false},
      {"long form", longForm(u"a.txt"), 0, false},
      {"missing", at(u"missing.txt"), error::kFileNotFound, false},
      {"missing directory on the way", at(u"none\\x"), error::kPathNotFound, false},
      {"a file on the way", at(u"a.txt\\x"), error::kPathNotFound, false},
      // Windows refuses the name of a file with a final separator; Wine looks for a directory.
      {"a file with a final separator", at(u"a.txt\\"),
       world().wine() ? error::kPathNotFound : error::kInvalidName, false},
      {"long form with a slash", u"\\\\?\\" + dir + u"/a.txt", error::kInvalidName, false},
      {"long form with a parent step", longForm(u"sub\\..\\a.txt"), error::kInvalidName, false},
      {"wildcard", at(u"a*.txt"), error::kInvalidName, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BasicAttributes attributes;
    ASSERT_EQ(attributesOf(c.path, &attributes), c.error);
    if (c.error != 0) continue;
    EXPECT_EQ((attributes.attributes & attr::kDirectory) != 0, c.directory);
    EXPECT_EQ(attributes.attributes & attr::kReparsePoint, 0u);
    if (!c.directory) {
      EXPECT_EQ(attributes.size, kContent.size());
    }
  }
}

TEST_F(Files, OneIdentityPerFileWhateverTheSpelling) {
  FileInformation a, alias, other, directory, own;
  ASSERT_EQ(informationOf(at(u"a.txt"), Links::Follow, a), 0u);
  EXPECT_EQ(a.size, kContent.size());
  EXPECT_EQ(a.attributes & attr::kDirectory, 0u);
  EXPECT_EQ(a.reparseTag, 0u);
  ASSERT_EQ(informationOf(at(u"SUB\\..\\A.TXT"), Links::Follow, alias), 0u);
  EXPECT_EQ(alias.fileIndex, a.fileIndex);
  EXPECT_EQ(alias.volumeSerial, a.volumeSerial);
  ASSERT_EQ(informationOf(longForm(u"b.txt"), Links::Follow, other), 0u);
  EXPECT_NE(other.fileIndex, a.fileIndex);
  EXPECT_EQ(other.volumeSerial, a.volumeSerial);
  ASSERT_EQ(informationOf(at(u"sub"), Links::Follow, directory), 0u) << "a directory opens too";
  EXPECT_NE(directory.attributes & attr::kDirectory, 0u);
  EXPECT_NE(directory.fileIndex, a.fileIndex);
  ASSERT_EQ(informationOf(at(u"a.txt"), Links::DontFollow, own), 0u);
  EXPECT_EQ(own.reparseTag, 0u) << "a plain file opened as itself";
  EXPECT_EQ(own.fileIndex, a.fileIndex);
  EXPECT_EQ(informationOf(at(u"missing"), Links::Follow, own), error::kFileNotFound);
  EXPECT_EQ(informationOf(at(u"none\\x"), Links::DontFollow, own), error::kPathNotFound);

  ReparseData reparse;
  EXPECT_EQ(windows.readReparseData(at(u"a.txt"), reparse), error::kNotAReparsePoint);
  EXPECT_EQ(windows.readReparseData(at(u"sub"), reparse), error::kNotAReparsePoint);
  EXPECT_EQ(windows.readReparseData(at(u"missing"), reparse), error::kFileNotFound);
}

TEST_F(Files, ReadingWholeFiles) {
  world().addFile(at(u"\u0436\u0438 \U0001F600.bin"), "\x01\x02");
  world().addFile(at(u"empty"));
  EXPECT_EQ(contentOf(at(u"a.txt")), kContent);
  EXPECT_EQ(contentOf(at(u"\u0436\u0438 \U0001F600.bin")), "\x01\x02");
  EXPECT_EQ(contentOf(at(u"empty")), "");
  EXPECT_EQ(contentOf(longForm(u"b.txt")), "bb");
  Bytes bytes;
  EXPECT_EQ(windows.readFile(at(u"missing"), bytes), error::kFileNotFound);
  EXPECT_EQ(windows.readFile(at(u"none\\x"), bytes), error::kPathNotFound);
  EXPECT_EQ(windows.readFile(at(u"sub"), bytes), error::kAccessDenied);
}

TEST_F(Files, ANewFileIsCreatedOnceAndWrittenThroughItsObject) {
  std::unique_ptr<WritableFile> file, again;
  ASSERT_EQ(windows.createNewFile(at(u"new.log"), file), 0u);
  EXPECT_EQ(windows.createNewFile(at(u"new.log"), again), error::kFileExists);
  EXPECT_EQ(windows.createNewFile(at(u"NEW.LOG"), again), error::kFileExists);
  EXPECT_EQ(windows.createNewFile(at(u"sub"), again), error::kFileExists);
  EXPECT_EQ(windows.createNewFile(at(u"none\\x.log"), again), error::kPathNotFound);
  EXPECT_EQ(contentOf(at(u"new.log")), "") << "readable at once";

  // The creation keeps the name: no one can move or delete the file while it is written.
  EXPECT_EQ(windows.moveFile(at(u"new.log"), at(u"moved.log")), error::kSharingViolation);
  EXPECT_EQ(windows.deleteFile(at(u"new.log")), error::kSharingViolation);

  EXPECT_EQ(file->write("one "), 0u);
  EXPECT_EQ(file->write(Bytes("two\0\n", 5)), 0u);
  EXPECT_EQ(contentOf(at(u"new.log")), Bytes("one two\0\n", 9)) << "while it is open";
  EXPECT_EQ(file->close(), 0u);
  EXPECT_EQ(file->write("x"), error::kInvalidHandle);
  EXPECT_EQ(file->close(), error::kInvalidHandle);
  EXPECT_EQ(contentOf(at(u"new.log")), Bytes("one two\0\n", 9));

  // Destroyed unclosed, it lets go of the name.
  ASSERT_EQ(windows.createNewFile(at(u"dropped.log"), again), 0u);
  again.reset();
  EXPECT_EQ(windows.moveFile(at(u"dropped.log"), at(u"moved.log")), 0u);
}

TEST_F(Files, DirectoriesAreCreatedOneLevelAtATime) {
  EXPECT_EQ(windows.createDirectory(at(u"new")), 0u);
  EXPECT_TRUE(isDirectory(at(u"new")));
  EXPECT_EQ(windows.createDirectory(at(u"new")), error::kAlreadyExists);
  EXPECT_EQ(windows.createDirectory(at(u"NEW")), error::kAlreadyExists);
  EXPECT_EQ(windows.createDirectory(at(u"a.txt")), error::kAlreadyExists);
  EXPECT_EQ(windows.createDirectory(at(u"none\\deeper")), error::kPathNotFound);
  EXPECT_EQ(windows.createDirectory(at(u"final\\")), 0u);
  EXPECT_TRUE(isDirectory(at(u"final")));
  EXPECT_EQ(windows.createDirectory(longForm(u"new\\long")), 0u);
  EXPECT_TRUE(isDirectory(at(u"new\\long")));
  EXPECT_EQ(windows.createDirectory(u"\\\\?\\" + dir + u"/slash"), error::kInvalidName);
}

TEST_F(Files, Copies) {
  EXPECT_EQ(windows.copyFile(at(u"a.txt"), at(u"copy.txt"), copy::kFailIfExists), 0u);
  EXPECT_EQ(contentOf(at(u"copy.txt")), kContent);
  EXPECT_EQ(windows.copyFile(at(u"b.txt"), at(u"copy.txt"), copy::kFailIfExists),
            error::kFileExists);
  EXPECT_EQ(contentOf(at(u"copy.txt")), kContent) << "the target is kept";
  EXPECT_EQ(windows.copyFile(at(u"b.txt"), at(u"COPY.TXT"), 0), 0u) << "replaces";
  EXPECT_EQ(contentOf(at(u"copy.txt")), "bb");
  EXPECT_EQ(windows.copyFile(at(u"a.txt"), at(u"\u0436.txt"), copy::kNoBuffering), 0u);
  EXPECT_EQ(contentOf(at(u"\u0436.txt")), kContent);
  EXPECT_EQ(windows.copyFile(longForm(u"a.txt"), longForm(u"sub\\long.txt"), 0), 0u);
  EXPECT_EQ(contentOf(at(u"sub\\long.txt")), kContent);

  const struct {
    const char* name;
    Text from, to;
    uint32_t flags, error;
  } failures[] = {
      {"missing source", at(u"missing"), at(u"x"), 0, error::kFileNotFound},
      {"missing source folder", at(u"none\\x"), at(u"x"), 0, error::kPathNotFound},
      {"missing target folder", at(u"a.txt"), at(u"none\\x"), 0, error::kPathNotFound},
      {"a directory as the source", at(u"sub"), at(u"x"), 0, error::kAccessDenied},
      {"a directory as the target", at(u"a.txt"), at(u"sub"), 0, error::kAccessDenied},
      {"a directory as the target, fail if exists", at(u"a.txt"), at(u"sub"), copy::kFailIfExists,
       error::kFileExists},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(windows.copyFile(c.from, c.to, c.flags), c.error);
  }
  EXPECT_EQ(attributesOf(at(u"x")), error::kFileNotFound) << "no failed copy leaves a file";
}

TEST_F(Files, MovesRenameWithoutReplacing) {
  FileInformation before, after;
  ASSERT_EQ(informationOf(at(u"a.txt"), Links::Follow, before), 0u);
  EXPECT_EQ(windows.moveFile(at(u"a.txt"), at(u"sub\\moved.txt")), 0u);
  EXPECT_EQ(attributesOf(at(u"a.txt")), error::kFileNotFound);
  EXPECT_EQ(contentOf(at(u"sub\\moved.txt")), kContent);
  ASSERT_EQ(informationOf(at(u"sub\\moved.txt"), Links::Follow, after), 0u);
  EXPECT_EQ(after.fileIndex, before.fileIndex) << "the same file under its new name";

  const struct {
    const char* name;
    Text from, to;
    uint32_t error;
  } failures[] = {
      {"onto a file", at(u"sub\\moved.txt"), at(u"b.txt"), error::kAlreadyExists},
      {"onto a directory", at(u"b.txt"), at(u"sub"), error::kAlreadyExists},
      {"missing source", at(u"missing"), at(u"x"), error::kFileNotFound},
      {"into a missing folder", at(u"b.txt"), at(u"none\\x"), error::kPathNotFound},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(windows.moveFile(c.from, c.to), c.error);
  }
  EXPECT_EQ(contentOf(at(u"b.txt")), "bb");

  EXPECT_EQ(windows.moveFile(at(u"sub"), at(u"renamed")), 0u) << "a directory with its content";
  EXPECT_EQ(contentOf(at(u"renamed\\moved.txt")), kContent);
  EXPECT_EQ(windows.moveFile(at(u"b.txt"), at(u"B.TXT")), 0u) << "a new case of the same name";
  // Windows gives the name its new case; Wine leaves the file as it is.
  EXPECT_EQ(shown(listAll(windows, at(u"b*")).names()),
            (std::vector<std::string>{world().wine() ? "b.txt" : "B.TXT"}));
}

TEST_F(Files, DeletesTakeFilesOnly) {
  EXPECT_EQ(windows.deleteFile(at(u"a.txt")), 0u);
  EXPECT_EQ(attributesOf(at(u"a.txt")), error::kFileNotFound);
  EXPECT_EQ(windows.deleteFile(at(u"a.txt")), error::kFileNotFound);
  EXPECT_EQ(windows.deleteFile(at(u"none\\a.txt")), error::kPathNotFound);
  EXPECT_EQ(windows.deleteFile(at(u"sub")), error::kAccessDenied);
  EXPECT_TRUE(isDirectory(at(u"sub")));
  EXPECT_EQ(windows.deleteFile(longForm(u"B.TXT")), 0u);
}

// Outside the \\?\ form Windows drops a final space or period of a name; inside it, keeps them.
TEST_F(Files, NamesEndingInASpaceOrAPeriod) {
  for (const char16_t* name : {u"trail ", u"trail."}) {
    SCOPED_TRACE(show(name));
    ASSERT_EQ(windows.copyFile(at(u"b.txt"), longForm(name), copy::kFailIfExists), 0u);
    EXPECT_TRUE(isFile(longForm(name)));
    EXPECT_EQ(attributesOf(at(name)), error::kFileNotFound) << "read as \"trail\"";
    Text full;
    EXPECT_EQ(windows.getFullPathName(at(name), full), 0u);
    EXPECT_EQ(full, at(u"trail"));
    EXPECT_EQ(shown(listAll(windows, at(u"trail*")).names()),
              (std::vector<std::string>{show(name)}));
    EXPECT_EQ(windows.deleteFile(longForm(name)), 0u);
  }
}

// Paths of 260 units or more: Windows without long-path awareness needs the \\?\ form; Wine
// takes them either way.
TEST_F(Files, LongPaths) {
  Text relative;
  while (dir.size() + relative.size() < 300) relative += u"long-directory-name\\";
  relative.pop_back();
  Text made = dir;
  for (size_t start = 0; start <= relative.size();) {
    size_t end = relative.find(u'\\', start);
    if (end == Text::npos) end = relative.size();
    made += u"\\" + relative.substr(start, end - start);
    ASSERT_EQ(windows.createDirectory(u"\\\\?\\" + made), 0u) << made.size() << " units";
    start = end + 1;
  }
  std::unique_ptr<WritableFile> file;
  ASSERT_EQ(windows.createNewFile(longForm(relative + u"\\f.txt"), file), 0u);
  EXPECT_EQ(file->write("deep"), 0u);
  EXPECT_EQ(file->close(), 0u);
  EXPECT_EQ(contentOf(longForm(relative + u"\\f.txt")), "deep");
  EXPECT_EQ(shown(listAll(windows, longForm(relative + u"\\*")).names()),
            (std::vector<std::string>{".", "..", "f.txt"}));

  const uint32_t shortFormError = world().wine() ? 0 : error::kPathNotFound;
  EXPECT_EQ(attributesOf(at(relative + u"\\f.txt")), shortFormError);
  Bytes bytes;
  EXPECT_EQ(windows.readFile(at(relative + u"\\f.txt"), bytes), shortFormError);
  EXPECT_EQ(listAll(windows, at(relative + u"\\*")).opened, shortFormError);
  // CreateDirectoryW's own limit is 12 units shorter and has an error of its own.
  EXPECT_EQ(windows.createDirectory(at(relative + u"\\new")), world().wine() ? 0u : 206u);
}

// A text with U+0000 would reach Windows cut short and name another file.
TEST_F(Files, TheNullCharacterInAPathIsRefused) {
  Text cut = at(u"a.txt");
  cut += u'\0';
  cut += u"ignored";
  BasicAttributes attributes;
  FileInformation information;
  ReparseData reparse;
  Bytes bytes;
  std::unique_ptr<WritableFile> file;
  FindData entry;
  std::unique_ptr<Listing> listing;
  Text full;
  EXPECT_EQ(windows.getFileAttributes(cut, attributes), error::kInvalidName);
  EXPECT_EQ(windows.getFileInformation(cut, Links::Follow, information), error::kInvalidName);
  EXPECT_EQ(windows.readReparseData(cut, reparse), error::kInvalidName);
  EXPECT_EQ(windows.readFile(cut, bytes), error::kInvalidName);
  EXPECT_EQ(windows.createNewFile(cut, file), error::kInvalidName);
  EXPECT_EQ(windows.createDirectory(cut), error::kInvalidName);
  EXPECT_EQ(windows.copyFile(at(u"b.txt"), cut, 0), error::kInvalidName);
  EXPECT_EQ(windows.copyFile(cut, at(u"x"), 0), error::kInvalidName);
  EXPECT_EQ(windows.moveFile(at(u"b.txt"), cut), error::kInvalidName);
  EXPECT_EQ(windows.deleteFile(cut), error::kInvalidName);
  EXPECT_EQ(windows.findFirst(cut, entry, listing), error::kInvalidName);
  EXPECT_EQ(windows.getFullPathName(cut, full), error::kInvalidName);
  EXPECT_EQ(windows.getDriveType(Text(u"C:\\") + u'\0'), drive::kNoRootDir);
  EXPECT_EQ(contentOf(at(u"a.txt")), kContent);
  EXPECT_EQ(contentOf(at(u"b.txt")), "bb");
}

}  // namespace
}  // namespace kestrel::contract
