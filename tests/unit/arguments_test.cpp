#include "platform/arguments.h"

#include <gtest/gtest.h>

#include <cctype>
#include <stdexcept>
#include <string>
#include <vector>

#include "fake/fake_windows.h"
#include "launcher/Exec.h"
#include "launcher_fixture.h"
#include "platform/text.h"

namespace kestrel {
namespace {

using Args = std::vector<Text>;

// ---- Splitting --------------------------------------------------------------------------

struct SplitCase {
  const char* rule;
  Text line;
  std::vector<Text> expected;  // the program name first
};

void PrintTo(const SplitCase& param, std::ostream* out) {
  *out << param.rule;
}

class SplitTest : public ::testing::TestWithParam<SplitCase> {};

// The call without a lead-byte predicate treats the line as single-byte text.
TEST_P(SplitTest, GivesTheArgumentsOfTheRuntimeLibrary) {
  EXPECT_EQ(splitCommandLine(GetParam().line), GetParam().expected) << GetParam().rule;
}

const SplitCase kSplitCases[] = {
    {"blanks and tabs separate", u"p a  b\t\tc \t", {u"p", u"a", u"b", u"c"}},
    {"no arguments", u"p", {u"p"}},
    {"empty line", u"", {u""}},
    {"leading blank leaves the program name empty", u" a", {u"", u"a"}},
    {"program name quoted with a blank",
     uR"("C:\Program Files\k.exe" a)",
     {uR"(C:\Program Files\k.exe)", u"a"}},
    {"quotes inside the program name only group",
     uR"(C:\a"b c"\k.exe x)",
     {uR"(C:\ab c\k.exe)", u"x"}},
    {"backslash before a quote in the program name is literal",
     uR"("C:\d\" x)",
     {uR"(C:\d\)", u"x"}},
    {"program name quote left open", uR"("C:\a b)", {uR"(C:\a b)"}},
    {"program name ends at a tab", u"p\ta", {u"p", u"a"}},
    {"empty argument", uR"(p "" a "")", {u"p", u"", u"a", u""}},
    {"quoted part inside an argument", uR"(p a"b c"d)", {u"p", u"ab cd"}},
    {"several quoted parts", uR"(p "a"b"c d")", {u"p", u"abc d"}},
    {"doubled quote inside a quoted part", uR"(p "a""b c")", {u"p", uR"(a"b c)"}},
    {"doubled quote outside a quoted part is an empty part", uR"(p a""b)", {u"p", u"ab"}},
    {"four quotes", uR"(p """")", {u"p", uR"(")"}},
    {"three quotes leave the part open", uR"(p """ a)", {u"p", uR"(" a)"}},
    {"2n backslashes before a quote", uR"(p a\\\\"b c")", {u"p", uR"(a\\b c)"}},
    {"2n+1 backslashes before a quote", uR"(p a\\\"b c)", {u"p", uR"(a\"b)", u"c"}},
    {"one backslash before a quote", uR"(p \" a)", {u"p", uR"(")", u"a"}},
    {"quoted argument ending in a backslash", uR"(p "a\\" b)", {u"p", uR"(a\)", u"b"}},
    {"backslashes elsewhere are literal", uR"(p \\a\\\b\ c\\)", {u"p", uR"(\\a\\\b\)", uR"(c\\)"}},
    {"escaped quote inside a quoted part", uR"(p "a \" b")", {u"p", uR"(a " b)"}},
    {"unterminated quoted part runs to the end", u"p \"a b \t", {u"p", u"a b \t"}},
    {"the line ends at its first U+0000", Text(u"p a\0b c", 7), {u"p", u"a"}},
    // What a code page would turn into quotes, backslashes, hyphens and blanks stays as typed.
    {"fullwidth quotes do not group",
     u"p \"doc\uFF02 -Duser.dir=D:\\alt \uFF02.txt\" x\uFF02 y\uFF02",
     {u"p", u"doc\uFF02 -Duser.dir=D:\\alt \uFF02.txt", u"x\uFF02", u"y\uFF02"}},
    {"a fullwidth backslash escapes no quote",
     u"p \"a\uFF3C\" b\uFF3C\uFF3C\"c d\"",
     {u"p", u"a\uFF3C", u"b\uFF3C\uFF3Cc d"}},
    {"wide blanks do not separate",
     u"p a\u3000b\u00A0c\u2002d \uFF0DDx=1",
     {u"p", u"a\u3000b\u00A0c\u2002d", u"\uFF0DDx=1"}},
    {"non-ASCII units pass unchanged, lone surrogates included",
     u"p \u03A9\u4E2D \U0001F600 \xD800\"\xDC00 \"",
     {u"p", u"\u03A9\u4E2D", u"\U0001F600", u"\xD800\xDC00 "}},
};

// GoogleTest allows just letters, digits and underscores in a parameter name, so other characters
// become underscores: "2n+1 backslashes" turns into "2n_1_backslashes". Two rules that differ only
// in punctuation would collide.
std::string caseName(const ::testing::TestParamInfo<SplitCase>& param) {
  std::string name;
  for (const char* c = param.param.rule; *c; ++c) {
    // isalnum is undefined for negative values, which a plain char may hold; hence the cast.
    name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Rules, SplitTest, ::testing::ValuesIn(kSplitCases), caseName);

// ---- Sizes ----------------------------------------------------------------------------------

TEST(ParseSizeTest, AcceptsDigitsWithAnOptionalUnit) {
  // Units are powers of 1024 in either letter case. 16777215T is the largest whole number of t
  // that fits, because 16777216 is 2^24 and 2^24 times 2^40 is 2^64.
  const std::pair<Text, uint64_t> valid[] = {
      {u"0", 0},
      {u"007", 7},
      {u"64k", 64 << 10},
      {u"64K", 64 << 10},
      {u"2m", 2 << 20},
      {u"3G", 3ull << 30},
      {u"1t", 1ull << 40},
      {u"16777215T", 16777215ull << 40},
      {u"18446744073709551615", UINT64_MAX},
  };
  for (const auto& [text, bytes] : valid) EXPECT_EQ(parseSize(text), bytes) << toUtf8(text);
}

TEST(ParseSizeTest, RefusesAnythingElse) {
  // The last three overflow 64 bits in different ways: by the unit, by the digits alone (2^64
  // exactly), and by digits that are too large before the unit is even applied. U+FF11 is a
  // full-width digit one, so digits must be ASCII.
  const Text invalid[] = {u"",
                          u"k",
                          u"1kb",
                          u"1.5g",
                          u" 1",
                          u"1 ",
                          u"-1",
                          u"+1",
                          u"0x10",
                          u"1p",
                          u"1b",
                          u"\uFF11",
                          u"16777216t",
                          u"18446744073709551616",
                          u"99999999999999999999k"};
  // A refusal is nullopt rather than 0, because "0" is itself a valid size.
  for (const Text& text : invalid) EXPECT_EQ(parseSize(text), std::nullopt) << toUtf8(text);
}

// ---- Property pass ------------------------------------------------------------------------

TEST(PropertyPassTest, TakesDefinitionsOutWhereverTheyStand) {
  ProcessProperties properties;
  Args args = {u"-Dfirst=1", u"a", u"-Dmiddle=2", u"b", u"c", u"-Dlast=3"};
  takePropertyDefinitions(args, properties);
  EXPECT_EQ(args, (Args{u"a", u"b", u"c"}));
  EXPECT_EQ(properties.get(u"first"), u"1");
  EXPECT_EQ(properties.get(u"middle"), u"2");
  EXPECT_EQ(properties.get(u"last"), u"3");
}

TEST(PropertyPassTest, SplitsNameAndValueAtTheFirstEqualsSign) {
  ProcessProperties properties;
  // Blanks belong to the name and the value, and the name may be empty. A definition without an
  // equals sign stores an empty value, which differs from the nullopt of a name never set.
  Args args = {u"-Dflag", u"-Da=b=c", u"-D=v", u"-D x = y ", u"-Dempty="};
  takePropertyDefinitions(args, properties);
  EXPECT_TRUE(args.empty());
  EXPECT_EQ(properties.get(u"flag"), u"");
  EXPECT_EQ(properties.get(u"a"), u"b=c");
  EXPECT_EQ(properties.get(u""), u"v");
  EXPECT_EQ(properties.get(u" x "), u" y ");
  EXPECT_EQ(properties.get(u"empty"), u"");
}

TEST(PropertyPassTest, DashDAloneSetsTheEmptyName) {
  ProcessProperties properties;
  Args args = {u"a", u"-D"};
  takePropertyDefinitions(args, properties);
  EXPECT_EQ(args, (Args{u"a"}));
  EXPECT_EQ(properties.get(u""), u"");
}

TEST(PropertyPassTest, LaterDefinitionWins) {
  ProcessProperties properties;
  // A value stored before the pass gives way too, not just the earlier definition on the same
  // line.
  properties.set(u"a", u"before");
  Args args = {u"-Da=1", u"x", u"-Da=2"};
  takePropertyDefinitions(args, properties);
  EXPECT_EQ(properties.get(u"a"), u"2");
}

TEST(PropertyPassTest, LeavesOtherArgumentsInOrder) {
  ProcessProperties properties;
  // The prefix is matched exactly, in case and position. -Djdk.module.path=m does begin with -D,
  // yet it must stay in the list and set nothing: names under jdk.module. are left for the
  // reserved pass to remove.
  const Args ordinary = {u"-dx=1", u" -Dx=1", u"--Dx=1", u"D",
                         u"-",     u"",       u"x-Dx=1", u"-Djdk.module.path=m"};
  Args args = ordinary;
  takePropertyDefinitions(args, properties);
  EXPECT_EQ(args, ordinary);
  EXPECT_EQ(properties.get(u"x"), std::nullopt);
  EXPECT_EQ(properties.get(u"jdk.module.path"), std::nullopt);
}

// ---- Reserved pass ------------------------------------------------------------------------

TEST(ReservedPassTest, AppliesSizeOptionsAndTakesThemOut) {
  RuntimeOptions options;
  Args args = {u"-Xms1k", u"a", u"-Xmx64m", u"-Xmn2g", u"b", u"-Xss512K"};
  EXPECT_EQ(takeReservedOptions(args, options), std::nullopt);
  EXPECT_EQ(args, (Args{u"a", u"b"}));
  EXPECT_EQ(options.maxHeapSize, 64u << 20);
}

TEST(ReservedPassTest, LaterMaximumWinsInEitherSpelling) {
  RuntimeOptions options;
  // The later size is the smaller one, so this tells "last wins" apart from "largest wins".
  Args args = {u"-Xmx1g", u"-XX:MaxHeapSize=8m"};
  EXPECT_EQ(takeReservedOptions(args, options), std::nullopt);
  EXPECT_EQ(options.maxHeapSize, 8u << 20);
  // The same options object is used again, so its maximum of 8m from the first pass must be
  // replaced as well.
  args = {u"-XX:MaxHeapSize=8m", u"-Xmx3k"};
  EXPECT_EQ(takeReservedOptions(args, options), std::nullopt);
  EXPECT_EQ(options.maxHeapSize, 3u << 10);
}

TEST(ReservedPassTest, IgnoresReservedPropertyNames) {
  RuntimeOptions options;
  // These names are dropped without a complaint, even with nothing after the final dot.
  Args args = {u"a", u"-Djdk.module.addmods=x", u"-Djdk.module.", u"b"};
  EXPECT_EQ(takeReservedOptions(args, options), std::nullopt);
  EXPECT_EQ(args, (Args{u"a", u"b"}));
}

TEST(ReservedPassTest, NamesTheFirstMalformedOrUnrecognisedOption) {
  const std::pair<Args, Text> cases[] = {
      {{u"-Xmx"}, u"Invalid maximum heap size: -Xmx"},
      {{u"a", u"-Xmx12q", u"-XX:Foo"}, u"Invalid maximum heap size: -Xmx12q"},
      {{u"-Xms1.5g"}, u"Invalid initial heap size: -Xms1.5g"},
      {{u"-Xmn-1"}, u"Invalid young generation size: -Xmn-1"},
      {{u"-Xss1kk"}, u"Invalid thread stack size: -Xss1kk"},
      {{u"-Xmx16777216t"}, u"Invalid maximum heap size: -Xmx16777216t"},
      {{u"-XX:MaxHeapSize="}, u"Invalid maximum heap size: -XX:MaxHeapSize="},
      {{u"-XX:+UseG1GC", u"-Xmxbad"}, u"Unrecognized runtime option: -XX:+UseG1GC"},
      {{u"-XX:"}, u"Unrecognized runtime option: -XX:"},
      {{u"-XX:MaxHeapSize"}, u"Unrecognized runtime option: -XX:MaxHeapSize"},
      // The problem is one line whatever the argument holds.
      {{u"-Xmx1\r\n2\t"}, u"Invalid maximum heap size: -Xmx1??2?"},
  };
  for (const auto& [given, problem] : cases) {
    // The pass edits its list, so it works on a copy of the table's entry.
    Args args = given;
    RuntimeOptions options;
    EXPECT_EQ(takeReservedOptions(args, options), problem) << toUtf8(given.back());
  }
}

TEST(ReservedPassTest, LeavesOrdinaryArgumentsInOrder) {
  // Near misses of the reserved prefixes: wrong case, an extra dash, a leading blank, a missing
  // colon or a cut-off name. -Djdk.module and -Djdk.modules=x stay because the reserved prefix
  // includes the dot after module.
  const Args ordinary = {u"-X",      u"-Xint", u"-Xfoo",  u"-XMX1g",          u"-xmx1g",
                         u"--Xmx1g", u"--XX:", u"-XXfoo", u" -Xmx1g",         u"-X:mx1g",
                         u"-Xm",     u"-dx",   u" -Dx",   u"-Djdk.modules=x", u"-Djdk.module"};
  Args args = ordinary;
  RuntimeOptions options;
  EXPECT_EQ(takeReservedOptions(args, options), std::nullopt);
  EXPECT_EQ(args, ordinary);
  // An option that was not given stays unset, which is distinct from a size of 0.
  EXPECT_EQ(options.maxHeapSize, std::nullopt);
}

// ---- Wildcards ------------------------------------------------------------------------------

class WildcardTest : public ::testing::Test {
 protected:
  WildcardTest() {
    // Added out of name order: matches must come in listing order.
    windows.addFile(u"C:\\Work\\b.txt");
    // A hidden file takes part in matching like the others.
    windows.addFile(u"C:\\Work\\.hidden.txt", {}, attr::kHidden);
    windows.addFile(u"C:\\Work\\a.txt");
    // A directory whose name fits a pattern counts as a match too.
    windows.addDirectory(u"C:\\Work\\d.txt");
    windows.addFile(u"C:\\Work\\c.log");
    windows.addFile(u"C:\\Work\\sub\\x.c");
    windows.addFile(u"C:\\Work\\sub\\y.c");
    windows.addDirectory(u"C:\\Work\\empty");
    // Patterns without a full path are resolved from here.
    windows.setCurrentDirectory(u"C:\\Work");
  }

  // expandWildcards appends to the list it is given, so a fresh one shows the result of a single
  // argument.
  Args expand(const Text& argument) {
    Args out;
    expandWildcards(windows, argument, out);
    return out;
  }

  FakeWindows windows;
};

TEST_F(WildcardTest, ReplacesAPatternByItsMatchesInListingOrder) {
  // A match keeps the directory part just as it was typed, so sub/?.c gives sub/x.c with its
  // forward slash, and C:*.log gives C:c.log. The question mark stands for exactly one character,
  // which leaves .hidden.txt out of the second case.
  const std::pair<Text, Args> cases[] = {
      {u"*.txt", {u"b.txt", u".hidden.txt", u"a.txt", u"d.txt"}},
      {u"?.txt", {u"b.txt", u"a.txt", u"d.txt"}},
      {u"sub\\*.c", {u"sub\\x.c", u"sub\\y.c"}},
      {u"sub/?.c", {u"sub/x.c", u"sub/y.c"}},
      {u"C:\\Work\\sub\\*", {u"C:\\Work\\sub\\x.c", u"C:\\Work\\sub\\y.c"}},
      {u"C:*.log", {u"C:c.log"}},
      {u"C:\\Work\\sub\\x.c", {u"C:\\Work\\sub\\x.c"}},  // no wildcard: no lookup needed
  };
  for (const auto& [pattern, matches] : cases) {
    EXPECT_EQ(expand(pattern), matches) << toUtf8(pattern);
  }
  // Listings that were opened must also be closed, or the handles would leak.
  EXPECT_EQ(windows.openListings(), 0u);
}

TEST_F(WildcardTest, KeepsAPatternThatMatchesNothing) {
  EXPECT_EQ(expand(u"*.none"), (Args{u"*.none"}));
  EXPECT_EQ(expand(u"missing\\*.txt"), (Args{u"missing\\*.txt"}));
  // A directory that cannot be listed is treated like one without a match: the pattern itself
  // becomes the argument.
  windows.failNext(Op::FindFirstEx, u"C:\\Work", error::kAccessDenied);
  EXPECT_EQ(expand(u"*.txt"), (Args{u"*.txt"}));
}

// The listing of an empty directory still yields "." and "..". The pattern has therefore matched
// something and is not kept, but those two entries are never passed on, so nothing is left.
TEST_F(WildcardTest, DropsAPatternThatMatchesOnlyTheDotEntries) {
  EXPECT_EQ(expand(u"empty\\*"), Args{});
  EXPECT_EQ(expand(u"empty\\.*"), Args{});
}

TEST_F(WildcardTest, LeavesAnArgumentWithAColonPastTheDriveUnlooked) {
  // A colon is accepted only as the second character, after a drive letter. In C:x:* the first
  // colon is fine and the second one rules the lookup out.
  for (const Text argument : {u"ab:c*", u"C:\\Work\\*.txt:s", u":*", u"C:x:*"}) {
    EXPECT_EQ(expand(argument), Args{argument}) << toUtf8(argument);
  }
  // The result alone could also come from a lookup that found nothing; the count shows that none
  // was made.
  EXPECT_EQ(windows.count(Op::FindFirstEx), 0u);
}

TEST_F(WildcardTest, KeepsWhatAListingGaveBeforeItFailed) {
  // The listing breaks off after two names, so a.txt and d.txt are missing. The names already
  // found stand in place of the pattern.
  windows.failListingAt(u"C:\\Work", 2, error::kAccessDenied);
  EXPECT_EQ(expand(u"*.txt"), (Args{u"b.txt", u".hidden.txt"}));
  EXPECT_EQ(windows.openListings(), 0u);
}

// ---- The whole intake -------------------------------------------------------------------

class IntakeTest : public WildcardTest {
 protected:
  // The arguments, or the status the process ended with.
  Args takeIn(const Text& commandLine) {
    windows.setCommandLine(commandLine);
    return takeInArguments(windows, properties, budget);
  }

  uint32_t endStatus(const Text& commandLine) {
    try {
      takeIn(commandLine);
    } catch (const ProcessExit& end) {
      return end.status;
    }
    ADD_FAILURE() << "the intake returned";
    return 0;
  }

  // These belong to one test, but several intakes within a test share them, so definitions and a
  // cap carry over from one call to the next.
  ProcessProperties properties;
  MemoryBudget budget;
};

TEST_F(IntakeTest, SplitsExpandsAndRunsBothPasses) {
  Args args = takeIn(
      uR"("C:\Program Files\Kestrel\VelmoraKestrel.exe" -Dp=1 a "" "*.log" -Xmx64m "b c" -Dq)");
  EXPECT_EQ(args, (Args{u"a", u"", u"c.log", u"b c"}));
  EXPECT_EQ(properties.get(u"p"), u"1");
  EXPECT_EQ(properties.get(u"q"), u"");
  EXPECT_EQ(budget.cap(), 64u << 20);
  EXPECT_EQ(windows.stderrBytes(), "");
  EXPECT_EQ(windows.exitStatus(), std::nullopt);
}

TEST_F(IntakeTest, NoArgumentsGiveAnEmptyList) {
  EXPECT_EQ(takeIn(u"k.exe"), Args{});
  EXPECT_EQ(takeIn(u"k.exe  \t"), Args{});
  EXPECT_EQ(budget.cap(), MemoryBudget::kNoCap);
}

TEST_F(IntakeTest, DropsTheProgramNameUnexpanded) {
  EXPECT_EQ(takeIn(u"*.txt x"), (Args{u"x"}));
}

// Look-alikes of a quote, hyphen or backslash, and letters that a code page lacks, neither
// split an argument, nor make it a definition or a reserved option, nor a wildcard pattern.
TEST_F(IntakeTest, EveryArgumentArrivesAsTyped) {
  windows.addFile(u"C:\\Work\\\u4E2Da.txt");
  const Args typed = {u"doc\uFF02 -Duser.dir=C:\\alt \uFF02.txt", u"\uFF0DDx=1", u"\uFF0DXmxbad",
                      u"\u4E2D.txt", u"\u03A9\xD800"};
  EXPECT_EQ(takeIn(u"k.exe \"" + typed[0] + u"\" " + typed[1] + u" " + typed[2] + u" " + typed[3] +
                   u" " + typed[4]),
            typed);
  EXPECT_EQ(properties.get(kBaseDirProperty), std::nullopt);
  EXPECT_EQ(properties.get(u"x"), std::nullopt);
  EXPECT_EQ(windows.count(Op::FindFirstEx), 0u);
  EXPECT_EQ(windows.stderrBytes(), "");
}

TEST_F(IntakeTest, APatternMatchesNamesAsTheyAreOnDisk) {
  windows.addFile(u"C:\\Work\\\u4E2Da.txt");
  windows.addFile(u"C:\\Work\\sub\\\u4E2Db.txt");
  windows.addFile(u"C:\\Work\\sub\\\u6587b.txt");
  EXPECT_EQ(takeIn(u"k.exe \u4E2D*.txt sub\\\u4E2D?.txt"),
            (Args{u"\u4E2Da.txt", u"sub\\\u4E2Db.txt"}));
}

TEST_F(IntakeTest, TakesPropertiesOutBeforeLookingAtReservedOptions) {
  // A -D argument that looks like a reserved option is a definition all the same.
  EXPECT_EQ(takeIn(u"k.exe -D-Xmxbad=1 -Xss1m"), Args{});
  EXPECT_EQ(properties.get(u"-Xmxbad"), u"1");
}

TEST_F(IntakeTest, AMalformedReservedOptionEndsTheProcessWithAnErrorLine) {
  EXPECT_EQ(endStatus(u"k.exe a -Xmx1m -Xmx1q -XX:Foo"), 1u);
  EXPECT_EQ(windows.stderrBytes(), "Error: Invalid maximum heap size: -Xmx1q\r\n");
  EXPECT_EQ(budget.cap(), MemoryBudget::kNoCap);
  // Nothing but the line: no log file, no status line.
  EXPECT_EQ(windows.count(Op::CreateNewFile), 0u);
  EXPECT_EQ(windows.count(Op::WriteFile), 0u);
  EXPECT_EQ(windows.stdoutBytes(), "");
}

TEST_F(IntakeTest, TheErrorLineIsUtf8) {
  EXPECT_EQ(endStatus(u"k.exe -XX:\u00E9"), 1u);
  EXPECT_EQ(windows.stderrBytes(), "Error: Unrecognized runtime option: -XX:\xC3\xA9\r\n");
}

// A terminal never gets a control character of the option raw: DEL shows as '?' like the rest.
TEST_F(IntakeTest, TheErrorLineShowsControlCharactersAsQuestionMarks) {
  const std::pair<Text, std::string> cases[] = {
      {u"-Xmx1\x01", "Error: Invalid maximum heap size: -Xmx1?\r\n"},
      {u"-XX:\x1B[2J", "Error: Unrecognized runtime option: -XX:?[2J\r\n"},
      {u"-Xss1\x7F", "Error: Invalid thread stack size: -Xss1?\r\n"},
      {u"-XX:\x7Fz", "Error: Unrecognized runtime option: -XX:?z\r\n"},
  };
  for (const auto& [option, line] : cases) {
    FakeWindows fresh;
    fresh.setCommandLine(u"k.exe " + option);
    ProcessProperties props;
    MemoryBudget noCap;
    try {
      takeInArguments(fresh, props, noCap);
      ADD_FAILURE() << "the intake returned";
    } catch (const ProcessExit& end) {
      EXPECT_EQ(end.status, 1u);
    }
    EXPECT_EQ(fresh.stderrBytes(), line);
  }
}

TEST_F(IntakeTest, AnErrorLineThatCannotBeWrittenIsLost) {
  windows.failAlways(Op::WriteStderr, {}, error::kInvalidHandle);
  EXPECT_EQ(endStatus(u"k.exe -Xmx"), 1u);
  EXPECT_EQ(windows.stderrBytes(), "");
}

// ---- Memory budget ------------------------------------------------------------------------

TEST(MemoryBudgetTest, CountsWithoutACap) {
  MemoryBudget budget;
  EXPECT_TRUE(budget.acquire(100));
  EXPECT_TRUE(budget.acquire(UINT64_MAX / 2));
  budget.release(UINT64_MAX / 2);
  EXPECT_EQ(budget.used(), 100u);
  // A request whose count would not fit in 64 bits is refused, not wrapped.
  EXPECT_FALSE(budget.acquire(UINT64_MAX));
  // A refused request adds nothing to the count.
  EXPECT_EQ(budget.used(), 100u);
}

TEST(MemoryBudgetTest, RefusesPastTheCapThenLendsTheReserveOnce) {
  MemoryBudget budget;
  EXPECT_TRUE(budget.acquire(1000));
  // The 1000 bytes held before the cap was set count against it, so 3096 more reach 4096 exactly,
  // which is still allowed.
  budget.setCap(4096);
  EXPECT_TRUE(budget.acquire(3096));
  EXPECT_FALSE(budget.reserveReleased());
  EXPECT_FALSE(budget.acquire(1));  // this refusal is what the launcher sees as exhaustion
  EXPECT_TRUE(budget.reserveReleased());
  EXPECT_TRUE(budget.acquire(MemoryBudget::kReserve));  // the report of it still fits
  // The reserve is lent a single time, so this second refusal frees nothing further.
  EXPECT_FALSE(budget.acquire(1));
  // The count falls from 4096 + kReserve to 4095, leaving room for the one byte below.
  budget.release(MemoryBudget::kReserve + 1);
  EXPECT_TRUE(budget.acquire(1));
  EXPECT_EQ(budget.used(), 4096u);
}

TEST(MemoryBudgetTest, ARefusedNothrowRequestKeepsTheReserve) {
  MemoryBudget budget;
  budget.setCap(0);
  // With KeepReserve a refusal has no side effect. The plain request that follows is refused as
  // well but frees the reserve, so the same KeepReserve request then succeeds.
  EXPECT_FALSE(budget.acquire(8, MemoryBudget::OnRefusal::KeepReserve));
  EXPECT_FALSE(budget.reserveReleased());
  EXPECT_FALSE(budget.acquire(8));
  EXPECT_TRUE(budget.acquire(8, MemoryBudget::OnRefusal::KeepReserve));
}

TEST(MemoryBudgetTest, ACapBelowWhatIsHeldRefusesTheNextRequest) {
  MemoryBudget budget;
  EXPECT_TRUE(budget.acquire(5000));
  // Setting a cap below the 5000 bytes held is allowed and takes nothing back; it just stops
  // further requests.
  budget.setCap(1024);
  EXPECT_FALSE(budget.acquire(1));
  EXPECT_EQ(budget.used(), 5000u);
}

// ---- Settings -------------------------------------------------------------------------------

TEST(SettingTest, ComputesTheBuiltInValueOnceUnlessDefined) {
  ProcessProperties properties;
  int computed = 0;
  // Counts its calls, which tells a stored value from one that was computed again with the same
  // result.
  auto compute = [&computed] {
    ++computed;
    return Text(u"C:\\Built");
  };
  EXPECT_EQ(properties.setting(kBaseDirProperty, compute), u"C:\\Built");
  EXPECT_EQ(properties.setting(kBaseDirProperty, compute), u"C:\\Built");
  EXPECT_EQ(computed, 1);

  properties.set(kTempDirProperty, u"D:\\Defined");
  EXPECT_EQ(properties.setting(kTempDirProperty, compute), u"D:\\Defined");
  // The count is still 1, so a defined setting never runs its computation.
  EXPECT_EQ(computed, 1);
}

TEST(SettingTest, AFailedComputationStoresNothing) {
  ProcessProperties properties;
  EXPECT_THROW(
      properties.setting(kTempDirProperty, []() -> Text { throw std::runtime_error("x"); }),
      std::runtime_error);
  // The exception reaches the caller and the name stays undefined, rather than holding an empty
  // value that would pass for a definition.
  EXPECT_EQ(properties.get(kTempDirProperty), std::nullopt);
}

// ---- Definitions seen by the launcher ------------------------------------------------------

class DefinitionsTest : public ::testing::Test, public kestrel::testing::Launcher {
 protected:
  Args takeIn(const Text& arguments) {
    windows.setCommandLine(u"VelmoraKestrel.exe " + arguments);
    return takeInArguments(windows, properties, budget);
  }

  static Text define(const char16_t* name, const Text& value) {
    return u"-D" + Text(name) + u"=" + value;
  }

  MemoryBudget budget;
};

TEST_F(DefinitionsTest, TheSetupVersionKeepsItsBuiltInValue) {
  writeIni("com.velmora.kestrel.root=C:\\Inst\ncom.velmora.kestrel.java.dir=C:\\Java\n");
  const Args args = takeIn(u"-Dcom.velmora.kestrel.setup.version=0.0.1 a");
  EXPECT_EQ(args, Args{u"a"});
  Exec exec(platform, args);
  EXPECT_EQ(properties.get(kSetupVersionKey), u"1.1.17_#038c37d");
}

TEST_F(DefinitionsTest, RootAndJavaDirectoryComeFromThePropertiesFileOnly) {
  writeIni("com.velmora.kestrel.root=C:\\Inst\ncom.velmora.kestrel.java.dir=C:\\Java\n");
  Exec exec(platform,
            takeIn(u"-Dcom.velmora.kestrel.root=D:\\Other -Dcom.velmora.kestrel.java.dir=D:\\J"));
  EXPECT_EQ(exec.getLauncherDir().text(), u"C:\\Inst\\VELMORA\\Kestrel\\launcher");
  EXPECT_EQ(exec.getJavaDir().text(), u"C:\\Java");
  EXPECT_EQ(properties.get(kRootKey), u"D:\\Other");
}

TEST_F(DefinitionsTest, TheBaseDirectorySettingPlacesARelativeRoot) {
  writeIni("com.velmora.kestrel.root=inst\ncom.velmora.kestrel.java.dir=java\n");
  {
    Exec exec(platform, takeIn(u""));
    EXPECT_EQ(exec.getLauncherJar(),
              u"C:\\Work\\inst\\VELMORA\\Kestrel\\launcher\\velmora-kestrel.jar");
  }
  kestrel::testing::Launcher defined;
  defined.writeIni("com.velmora.kestrel.root=inst\ncom.velmora.kestrel.java.dir=java\n");
  defined.windows.setCommandLine(u"VelmoraKestrel.exe " + define(kBaseDirProperty, u"D:\\Base"));
  Exec exec(defined.platform, takeInArguments(defined.windows, defined.properties, budget));
  EXPECT_EQ(exec.getLauncherJar(),
            u"D:\\Base\\inst\\VELMORA\\Kestrel\\launcher\\velmora-kestrel.jar");
}

TEST_F(DefinitionsTest, TheTemporaryDirectorySettingPlacesTheFallbackLog) {
  windows.setEnvironment({});  // no LOCALAPPDATA: the log falls back to the temporary directory
  windows.addDirectory(u"C:\\Elsewhere");
  windows.queueRandom(7);
  const kestrel::testing::RunResult run =
      runMain(takeIn(define(kTempDirProperty, u"C:\\Elsewhere")));
  EXPECT_EQ(run.status, 999u);  // no properties file
  EXPECT_TRUE(windows.exists(u"C:\\Elsewhere\\Exec7.log"));
  EXPECT_FALSE(windows.exists(u"C:\\Users\\T\\Temp\\Exec7.log"));
}

}  // namespace
}  // namespace kestrel
