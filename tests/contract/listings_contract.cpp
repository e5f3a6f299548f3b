// Directory listings (FindFirstFileW, FindFirstFileExW, FindNextFileW, FindClose).
#include "contract/contract.h"

namespace kestrel::contract {
namespace {

// Checks what directory listings return: which entries, in what order and with which error codes.
// The fixture fills the world's folder with eight entries, and the cases read it mostly through
// listAll, which gives back the entries together with the codes of opening, ending and closing.
// Where a pattern is run through both forms of the first call, both must give the same result. The
// last case drives findFirst, next and close by hand to pin the order of calls: next may be
// repeated after the end, but nothing succeeds after close.
class Listings : public Contract {
 protected:
  Listings() {
    // The entries are made in an order unlike the expected one, so a listing that merely keeps the
    // order of creation fails.
    world().addFile(at(u"b.txt"), "bb");
    world().addFile(at(u"A.txt"), "a");
    world().addFile(at(u"_under"));
    world().addFile(at(u"~tilde"));
    world().addFile(at(u"c.TXT"));
    world().addDirectory(at(u"Sub"));
    world().addFile(at(u"\u0436.txt"), "zh");
    world().addFile(at(u"a1"));
  }
};

// Every directory but a root lists itself and its parent first; the rest comes in
// case-insensitive name order, "_" and "~" after the letters, as NTFS and Wine list.
TEST_F(Listings, DotsFirstThenNamesInCaseInsensitiveOrder) {
  for (bool extended : {false, true}) {
    SCOPED_TRACE(extended ? "findFirstEx" : "findFirst");
    const Listed listed = listAll(windows, at(u"*"), extended);
    ASSERT_EQ(listed.opened, 0u);
    EXPECT_EQ(shown(listed.names()),
              (std::vector<std::string>{".", "..", "A.txt", "a1", "b.txt", "c.TXT", "Sub", "_under",
                                        "~tilde", "\xD0\xB6.txt"}));
    // Running out of entries is reported as kNoMoreFiles, apart from the code of closing, which is
    // 0.
    EXPECT_EQ(listed.ended, error::kNoMoreFiles);
    EXPECT_EQ(listed.closed, 0u);
    for (const FindData& entry : listed.entries) {
      SCOPED_TRACE(show(entry.name));
      const bool directory = entry.name == u"." || entry.name == u".." || entry.name == u"Sub";
      EXPECT_EQ((entry.attributes & attr::kDirectory) != 0, directory);
      EXPECT_EQ(entry.attributes & attr::kReparsePoint, 0u);
      EXPECT_EQ(entry.reparseTag, 0u);
    }
    EXPECT_EQ(listed.entry(u"b.txt")->size, 2u);
    EXPECT_EQ(listed.entry(u"\u0436.txt")->size, 2u);
    EXPECT_EQ(listed.entry(u"_under")->size, 0u);
  }
}

TEST_F(Listings, PatternsMatchAsFindFirstFileMatches) {
  // Added here and not in the fixture, because the count of ten in the next case rests on the
  // fixture's eight entries.
  world().addFile(at(u"d.txtx"));
  // "*.*" also gives a1 and Sub, which have no period. "a?" gives a1 alone, since A.txt is longer
  // than two characters. The capital U+0416 finds the name with U+0436, so case is ignored beyond
  // ASCII too.
  const struct {
    const char16_t* pattern;
    std::vector<std::string> names;
  } cases[] = {
      {u"*.*",
       {".", "..", "A.txt", "a1", "b.txt", "c.TXT", "d.txtx", "Sub", "_under", "~tilde",
        "\xD0\xB6.txt"}},
      {u"A*", {"A.txt", "a1"}},
      {u"a?", {"a1"}},
      {u"SUB", {"Sub"}},
      {u"\u0416.TXT", {"\xD0\xB6.txt"}},
      {u"*der", {"_under"}},
      {u"*1", {"a1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(show(c.pattern));
    for (bool extended : {false, true}) {
      const Listed listed = listAll(windows, at(c.pattern), extended);
      EXPECT_EQ(listed.opened, 0u);
      EXPECT_EQ(shown(listed.names()), c.names) << (extended ? "findFirstEx" : "findFirst");
    }
  }
  // Wine also matches the short name that it makes up for d.txtx (D~1.TXT-like), as Windows does
  // on a volume with short names; the fake has none.
  std::vector<std::string> txt = {"A.txt", "b.txt", "c.TXT", "\xD0\xB6.txt"};
  // Index 3 puts d.txtx after c.TXT and before the Cyrillic name, its place in the name order.
  if (world().wine()) txt.insert(txt.begin() + 3, "d.txtx");
  EXPECT_EQ(shown(listAll(windows, at(u"*.txt")).names()), txt);
  // Windows' "?" never takes the period before an extension; Wine's does.
  EXPECT_EQ(listAll(windows, at(u"A?txt")).opened,
            world().wine() ? error::kSuccess : error::kFileNotFound);
}

TEST_F(Listings, FailuresAndTheLongForm) {
  const struct {
    const char* name;
    Text pattern;
    uint32_t error;
  } cases[] = {
      {"no match", at(u"*.none"), error::kFileNotFound},
      {"missing directory", at(u"none\\*"), error::kPathNotFound},
      {"missing directory on the way", at(u"none\\deeper\\*"), error::kPathNotFound},
      // Windows opens the directory of the pattern as one and finds a file: 267; Wine gives 123.
      {"a file as the directory", at(u"b.txt\\*"),
       world().wine() ? error::kInvalidName : error::kDirectory},
      {"long form with a slash", u"\\\\?\\" + dir + u"/Sub\\*", error::kInvalidName},
      {"long form with a parent step", longForm(u"Sub\\..\\*"), error::kInvalidName},
      {"long form with a current step", longForm(u".\\*"), error::kInvalidName},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(listAll(windows, c.pattern).opened, c.error);
    EXPECT_EQ(listAll(windows, c.pattern, true).opened, c.error);
  }
  const Listed viaLongForm = listAll(windows, longForm(u"*"));
  EXPECT_EQ(viaLongForm.opened, 0u);
  // Ten is the fixture's eight entries plus the two dots.
  EXPECT_EQ(viaLongForm.names().size(), 10u);
  const Listed subOnly = listAll(windows, at(u"Sub\\*"));
  EXPECT_EQ(shown(subOnly.names()), (std::vector<std::string>{".", ".."}));
}

TEST_F(Listings, AClosedListingRefusesEverything) {
  FindData entry;
  std::unique_ptr<Listing> listing;
  ASSERT_EQ(windows.findFirst(at(u"*"), entry, listing), 0u);
  EXPECT_EQ(listing->next(entry), 0u);
  EXPECT_EQ(listing->close(), 0u);
  // The Listing object outlives its handle, so a call after close returns an error code, and a
  // second close is refused as well.
  EXPECT_EQ(listing->next(entry), error::kInvalidHandle);
  EXPECT_EQ(listing->close(), error::kInvalidHandle);

  ASSERT_EQ(windows.findFirst(at(u"Sub\\*"), entry, listing), 0u);
  // Sub is empty: findFirst gave ".", this call gives "..", and the next one meets the end.
  EXPECT_EQ(listing->next(entry), 0u);
  EXPECT_EQ(listing->next(entry), error::kNoMoreFiles);
  EXPECT_EQ(listing->next(entry), error::kNoMoreFiles) << "the end stays the end";
  EXPECT_EQ(listing->close(), 0u);
}

}  // namespace
}  // namespace kestrel::contract
