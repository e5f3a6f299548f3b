#include "platform/environment.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "fake/fake_windows.h"
#include "platform/failure.h"
#include "platform/text.h"
#include "support/text_printing.h"

namespace kestrel {
namespace {

using testing::show;

TEST(NameOrderTest, SimpleUpperCaseComesFromTheCharacterDatabase) {
  const struct {
    char16_t unit;
    char16_t upper;
  } cases[] = {
      {u'a', u'A'},
      {u'z', u'Z'},
      {u'A', u'A'},
      {u'_', u'_'},
      {u'\u00E9', u'\u00C9'},                // é
      {u'\u00FF', u'\u0178'},                // ÿ leaves Latin-1
      {u'\u00B5', u'\u039C'},                // micro sign to Greek capital mu
      {u'\u0131', u'I'},                     // dotless i
      {u'\u017F', u'S'},                     // long s
      {u'\u01C5', u'\u01C4'},                // title-case Dž to its upper case
      {u'\u01C6', u'\u01C4'},                //
      {u'\u0345', u'\u0399'},                // combining ypogegrammeni
      {u'\u00DF', u'\u00DF'},                // ß has only a full mapping
      {u'\u0436', u'\u0416'},                // ж
      {u'\uFF41', u'\uFF21'},                // fullwidth a
      {u'\u1E9E', u'\u1E9E'},                // capital sharp s
      {char16_t{0xD801}, char16_t{0xD801}},  // a surrogate unit maps to itself
      {u'\u2170', u'\u2160'},                // small roman numeral one
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<int>(simpleUpperCase(c.unit)), static_cast<int>(c.upper))
        << "unit " << static_cast<int>(c.unit);
  }
}

// Keeps a comparison's direction and drops its size: 7 gives 1 - 0 = 1 and -7 gives 0 - 1 = -1.
int sign(int value) {
  return (value > 0) - (value < 0);
}

TEST(NameOrderTest, ComparesByUpperCaseUnitsThenByLength) {
  // Folding goes to upper case, which decides where '_' (0x5F) falls: above 'Z' (0x5A), though
  // below 'a' (0x61). A name that is a prefix of another comes first, as PATH before PATHEXT.
  const struct {
    Text a;
    Text b;
    int expected;
  } cases[] = {
      {u"Path", u"PATH", 0},
      {u"path", u"PATH", 0},
      {u"JAVA_HOME", u"Java_Home", 0},
      {u"A", u"b", -1},
      {u"a", u"B", -1},
      {u"_", u"a", 1},  // '_' lies above the upper-case letters
      {u"Z", u"_", -1},
      {u"PATH", u"PATHEXT", -1},
      {u"", u"A", -1},
      {u"=C:", u"A", -1},
      {u"\u00E9t\u00E9", u"\u00C9T\u00C9", 0},
      {u"\u00E4", u"Z", 1},
      {u"\u00B5", u"\u039C", 0},
      {u"\u0131", u"i", 0},  // both become I
      {u"\u017Fa", u"SA", 0},
      {u"\u00DF", u"SS", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sign(compareNames(c.a, c.b)), c.expected) << show(c.a) << " vs " << show(c.b);
    EXPECT_EQ(sign(compareNames(c.b, c.a)), -c.expected) << show(c.b) << " vs " << show(c.a);
  }
}

TEST(ChildEnvironmentTest, BlockIsInNameOrderWithCaseVariantsSideBySide) {
  // PATH, path and Path compare as equal, so they stay in insertion order, 1, 2, 3. '=' (0x3D)
  // lies below the letters and puts the drive entry first; É lies above 'Z' and goes last.
  ChildEnvironment environment({{u"PATH", u"1"},
                                {u"Zeta", u"z"},
                                {u"path", u"2"},
                                {u"=C:", u"C:\\"},
                                {u"Path", u"3"},
                                {u"Java_Home", u"old"},
                                {u"\u00C9t\u00E9", u"e"},
                                {u"alpha", u""},
                                {u"PATHEXT", u".EXE"}});
  environment.put(u"JAVA_HOME", u"C:\\jdk");
  EXPECT_EQ(show(environment.block()),
            "=C:=C:\\|alpha=|Java_Home=old|JAVA_HOME=C:\\jdk|PATH=1|path=2|Path=3|"
            "PATHEXT=.EXE|Zeta=z|\u00C9t\u00E9=e||");
}

TEST(ChildEnvironmentTest, EmptyEnvironmentStillEndsWithTwoTerminators) {
  // A literal with two NULs would be read as an empty string, hence the counted constructor.
  EXPECT_EQ(ChildEnvironment().block(), Text(2, u'\0'));
}

TEST(ChildEnvironmentTest, PutMatchesNamesExactly) {
  ChildEnvironment environment({{u"Path", u"a"}, {u"JAVA_HOME", u"old"}});
  environment.put(u"Path", u"b");
  environment.put(u"PATH", u"c");
  environment.put(u"JAVA_HOME", u"new");
  EXPECT_EQ(environment.get(u"Path"), u"b");
  EXPECT_EQ(environment.get(u"PATH"), u"c");
  EXPECT_EQ(environment.get(u"JAVA_HOME"), u"new");
  EXPECT_EQ(environment.get(u"path"), std::nullopt);
  EXPECT_EQ(environment.entries().size(), 3u);
}

TEST(ChildEnvironmentTest, PutRefusesNamesAndValuesWindowsCannotCarry) {
  const Text nul(1, u'\0');
  const struct {
    Text name;
    Text value;
    const char* message;  // null: accepted
  } cases[] = {
      {u"A=B", u"x", "Invalid environment variable name: \"A=B\""},
      {u"A" + nul, u"x", "Invalid environment variable name: \"A|\""},
      {u"=", u"x", nullptr},
      {u"=C:", u"C:\\x", nullptr},
      {u"==", u"x", "Invalid environment variable name: \"==\""},
      {u"", u"x", nullptr},
      {u"A", u"x" + nul + u"y", "Invalid environment variable value: \"x|y\""},
      {u"A", u"=x", nullptr},
  };
  for (const auto& c : cases) {
    ChildEnvironment environment(std::vector<std::pair<Text, Text>>{{u"Keep", u"k"}});
    if (c.message == nullptr) {
      EXPECT_NO_THROW(environment.put(c.name, c.value)) << show(c.name);
      EXPECT_EQ(environment.get(c.name), c.value);
      continue;
    }
    try {
      environment.put(c.name, c.value);
      ADD_FAILURE() << "accepted " << show(c.name) << " = " << show(c.value);
    } catch (const OrdinaryFailure& failure) {
      EXPECT_EQ(show(*failure.record().message), c.message);
      EXPECT_EQ(failure.record().cause, nullptr);
    }
    EXPECT_EQ(environment.entries().size(), 1u);
  }
}

class EnvironmentSnapshotTest : public ::testing::Test {
 protected:
  FakeWindows windows;
  // Declared after the fake it is built from, so it is constructed later and destroyed earlier.
  EnvironmentSnapshot snapshot{windows};
};

TEST_F(EnvironmentSnapshotTest, ParsesTheBlockOnceAndKeepsDriveEntries) {
  const Text nul(1, u'\0');
  // A name ends at the first '=' after its first unit, so =C:=C:\dir splits at the second sign and
  // B==x gives the value =x. The second A puts its value in the first one's place, a is a separate
  // entry, text without '=' is dropped, and the empty string ends the block.
  windows.setEnvironmentBlock(u"=C:=C:\\dir" + nul + u"A=1" + nul + u"NoEquals" + nul + u"A=2" +
                              nul + u"a=3" + nul + u"B==x" + nul + u"C=" + nul + nul +
                              u"AfterTheEnd=x" + nul + nul);
  const std::vector<std::pair<Text, Text>> expected = {
      {u"=C:", u"C:\\dir"}, {u"A", u"2"}, {u"a", u"3"}, {u"B", u"=x"}, {u"C", u""}};
  EXPECT_EQ(snapshot.entries(), expected);
  windows.setEnvironment({u"Other=1"});
  EXPECT_EQ(snapshot.entries(), expected);
  EXPECT_EQ(windows.count(Op::GetEnvironmentStrings), 1u);
}

TEST_F(EnvironmentSnapshotTest, BlockWithoutFinalTerminatorEndsWithTheText) {
  windows.setEnvironmentBlock(u"A=1" + Text(1, u'\0') + u"B=2");
  const std::vector<std::pair<Text, Text>> expected = {{u"A", u"1"}, {u"B", u"2"}};
  EXPECT_EQ(snapshot.entries(), expected);
}

TEST_F(EnvironmentSnapshotTest, LookupIgnoresCaseAndTheFirstOfEqualNamesAnswers) {
  windows.setEnvironment({u"LocalAppData=C:\\L", u"PROGRAMFILES(X86)=", u"localappdata=other"});
  EXPECT_EQ(snapshot.lookup(u"LOCALAPPDATA"), u"C:\\L");
  // Set but empty is an answer, unlike not set.
  EXPECT_EQ(snapshot.lookup(u"ProgramFiles(x86)"), u"");
  EXPECT_EQ(snapshot.lookup(u"ProgramFiles"), std::nullopt);
  EXPECT_EQ(snapshot.lookup(u"LOCALAPPDAT"), std::nullopt);
}

TEST_F(EnvironmentSnapshotTest, LookupScansTheBlockInPlaceAndAgreesWithTheEntries) {
  windows.setEnvironment({u"Big=" + Text(5000, u'x'), u"LocalAppData=C:\\L", u"A=1",
                          u"LOCALAPPDATA=C:\\Other", u"LocalAppData=C:\\Later"});
  const std::optional<std::u16string_view> found = snapshot.lookup(u"localappdata");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, u"C:\\Later");
  // The value is a view of the block that Windows keeps: nothing of the environment is copied.
  std::u16string_view block;
  ASSERT_TRUE(windows.getEnvironmentStrings(block));
  EXPECT_GE(found->data(), block.data());
  EXPECT_LE(found->data() + found->size(), block.data() + block.size());
  // The lookup and the copy read the block once and give the same answer.
  const auto& entries = snapshot.entries();
  const auto first = std::find_if(entries.begin(), entries.end(), [](const auto& e) {
    return compareNames(e.first, u"LOCALAPPDATA") == 0;
  });
  ASSERT_NE(first, entries.end());
  EXPECT_EQ(first->second, *found);
  EXPECT_EQ(windows.count(Op::GetEnvironmentStrings), 2u);  // the snapshot's one and the test's
}

TEST_F(EnvironmentSnapshotTest, NoBlockIsFatal) {
  windows.setNoEnvironment();
  try {
    snapshot.lookup(u"LOCALAPPDATA");
    ADD_FAILURE() << "no failure";
  } catch (const FatalFailure& failure) {
    EXPECT_EQ(*failure.record().message, u"GetEnvironmentStrings failed");
  }
}

}  // namespace
}  // namespace kestrel
