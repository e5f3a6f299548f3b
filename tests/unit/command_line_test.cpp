#include "platform/command_line.h"

#include <gtest/gtest.h>

#include "platform/path.h"
#include "platform/text.h"
#include "support/crt_command_line.h"
#include "support/text_printing.h"

namespace kestrel {
namespace {

using testing::splitLikeRuntimeLibrary;

using testing::show;

// Composes, splits back by the child's runtime library rules and expects every element again
// (element 0 in command path form).
void expectRoundTrip(const std::vector<Text>& command) {
  const Text line = composeCommandLine(command);
  std::vector<Text> expected = command;
  // Composing rewrites the program path, so the split line can only return the rewritten form; the
  // other elements must come back unchanged.
  expected.front() = commandPathForm(command.front());
  EXPECT_EQ(splitLikeRuntimeLibrary(line), expected) << "command line: " << show(line);
}

struct RoundTrip {
  const char* trace;
  std::vector<Text> command;
};

// Elements with quotes inside are left out because those quotes are written unescaped and would
// not come back the same.
TEST(CommandLineTest, ElementsWithoutInnerQuotesSurviveTheRuntimeLibrary) {
  const std::vector<RoundTrip> cases = {
      {"plain", {uR"(C:\jdk\bin\javaw.exe)", u"-Xmx512m", u"-cp", u"a.jar", u"Main"}},
      {"empty argument", {uR"(C:\jdk\bin\javaw.exe)", u"", u"x", u"", u""}},
      {"spaces and tabs",
       {uR"(C:\Program Files\jdk\bin\javaw.exe)", u"a b", u"\t", u" lead", u"tab\tin"}},
      {"argument ending with backslash",
       {uR"(C:\jdk\bin\javaw.exe)", uR"(a\)", uR"(a b\)", uR"(a b\\)", uR"(\)", uR"(\\)"}},
      {"backslashes inside", {uR"(C:\jdk\bin\javaw.exe)", uR"(a\\b c)", uR"(\\srv\share\x y)"}},
      {"program with a space and a trailing separator", {uR"(C:\Program Files\jdk\)", u"x"}},
      {"program needing the command path form",
       {uR"(\\?\C:\Program Files\jdk\\bin/javaw.exe)", u"x y"}},
      {"other quoting spaces",
       {uR"(C:\jdk\bin\javaw.exe)", u"a\u3000b", u"a\u00A0b", u"\u2007", u"\u202F", u"\u000B",
        u"\u1680x"}},
      {"not white space", {uR"(C:\jdk\bin\javaw.exe)", u"a\u0085b", u"a\u200Bb", u"\U0001F600"}},
      {"shell characters", {uR"(C:\jdk\bin\javaw.exe)", u"<a>&|^%", u"a & b"}},
      {"non-ASCII", {uR"(C:\Prögram Files\жи\bin\javaw.exe)", u"Grüße", u"日本 語"}},
  };
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(c.trace);
    expectRoundTrip(c.command);
  }
}

// The java directory option has a space and ends with a backslash. That backslash is doubled,
// since a single one would escape the closing quote and join the next argument to this one.
TEST(CommandLineTest, WorkedExampleByteForByte) {
  const std::vector<Text> command = {
      uR"(C:\Program Files\Runtimes\jdk-17\bin\javaw.exe)",
      u"-Xmx512m",
      u"",
      uR"(-Dcom.velmora.kestrel.java.dir=D:\Java Runtimes\)",
      u"-cp",
      uR"(D:\App\VELMORA\Kestrel\launcher\velmora-kestrel.jar)",
      u"com.velmora.client.distribution.main.Launcher",
  };
  EXPECT_EQ(show(composeCommandLine(command)),
            R"("C:\Program Files\Runtimes\jdk-17\bin\javaw.exe" -Xmx512m "" )"
            R"("-Dcom.velmora.kestrel.java.dir=D:\Java Runtimes\\" -cp )"
            R"(D:\App\VELMORA\Kestrel\launcher\velmora-kestrel.jar )"
            R"(com.velmora.client.distribution.main.Launcher)");
}

TEST(CommandLineTest, ArgumentsAreWrittenByTheQuotingRules) {
  const struct {
    Text argument;
    const char* written;
  } cases[] = {
      {u"", R"("")"},
      {u"abc-1.2=x,y", R"(abc-1.2=x,y)"},
      {u"a\tb", "\"a\tb\""},
      {uR"(a b\\)", R"("a b\\\\")"},
      {uR"(ab\\)", R"(ab\\)"},
      {uR"("x y")", R"("x y")"},    // a quoted argument stands as it is
      {uR"("a b\")", R"("a b\")"},  // even with a backslash before its quote
      {uR"(")", R"(")"},            // one quote alone is no quoted argument
      {uR"(a"b c)", R"("a"b c")"},  // inner quotes are never escaped
      {uR"(a"b)", R"(a"b)"},
      {uR"(" a)", R"("" a")"},
      {u"\u00A0\u00A0", "\"\u00A0\u00A0\""},
      {u"a\u0085", "a\u0085"},
  };
  for (const auto& c : cases) {
    // Starting from an empty line means that no separating space is written in front of the
    // argument.
    Text line;
    appendArgument(line, c.argument);
    EXPECT_EQ(show(line), c.written) << "argument: " << show(c.argument);
  }
}

TEST(CommandLineTest, ProgramPathIsWrittenInCommandPathForm) {
  const struct {
    Text program;
    const char* written;
  } cases[] = {
      {uR"(C:\jdk\bin\javaw.exe)", R"(C:\jdk\bin\javaw.exe)"},
      {uR"(\\?\C:\jdk\bin\javaw.exe)", R"(C:\jdk\bin\javaw.exe)"},
      {uR"(\\?\C:\Program Files\jdk\bin\javaw.exe)", R"("C:\Program Files\jdk\bin\javaw.exe")"},
      {uR"(\\?\UNC\srv\share\jdk\bin\javaw.exe)", R"(\\srv\share\jdk\bin\javaw.exe)"},
      {uR"(\\?\UNC)", R"(\\)"},
      {uR"(//C:/jdk/bin/javaw.exe)", R"(C:\jdk\bin\javaw.exe)"},
      {uR"(\C:\jdk)", R"(C:\jdk)"},
      {uR"(\\\srv\share//jdk)", R"(\\srv\share\jdk)"},
      {uR"(C:\\bin\javaw.exe)", R"(C:\bin\javaw.exe)"},  // a drive root as Java home
      {uR"(C:\jdk\\bin\\\javaw.exe)", R"(C:\jdk\bin\javaw.exe)"},
      {uR"(C:\jdk\\\)", R"(C:\jdk)"},
      {uR"(C:\\\)", R"(C:\)"},
      {uR"(C:/)", R"(C:\)"},
      {uR"(/)", R"(\)"},
      {uR"(///)", R"(\\)"},
      {uR"(\\srv\share\)", R"(\\srv\share)"},
      {uR"(null\bin\javaw.exe)", R"(null\bin\javaw.exe)"},
      {uR"(C:\Program Files\jdk\)", R"("C:\Program Files\jdk")"},
      {u"", R"("")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(show(composeCommandLine({c.program})), c.written) << "program: " << show(c.program);
  }
}

TEST(CommandLineTest, NothingBeforeTheProgramOrAfterTheLastArgument) {
  EXPECT_EQ(show(composeCommandLine({u"a", u"b"})), "a b");
  EXPECT_EQ(show(composeCommandLine({u"a"})), "a");
  // An empty last argument must still be written as a pair of quotes, or the child would receive
  // one argument fewer.
  EXPECT_EQ(show(composeCommandLine({u"a", u""})), R"(a "")");
}

// Every unit of the Basic Multilingual Plane against the lists of white space and quoting
// spaces, so that no unit is added to or missing from either list.
bool listedWhiteSpace(char16_t c) {
  // The gap at 0x2007 is deliberate: it is a no-break space, like 0x00A0 and 0x202F, which call
  // for quotes but are not white space.
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x2006) || (c >= 0x2008 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x205F || c == 0x3000;
}

TEST(CommandLineTest, BlankAndQuotingSpaceOverTheWholePlane) {
  // The counter is wider than 16 bits because a char16_t would wrap from 0xFFFF to 0 and the loop
  // would not end.
  for (uint32_t u = 0; u <= 0xFFFF; ++u) {
    const char16_t c = static_cast<char16_t>(u);
    const Text one(1, c);
    // The unit stands between known white space, so the text is blank exactly when the unit itself
    // is.
    const Text several = Text(u"  ") + c + u"\t";
    const bool white = listedWhiteSpace(c);
    const bool noBreak = c == 0x00A0 || c == 0x2007 || c == 0x202F;
    // ASSERT stops at the first wrong unit; EXPECT could report thousands.
    ASSERT_EQ(isBlank(several), white) << "unit " << u;
    ASSERT_EQ(needsQuoting(Text(u"a") + c), white || noBreak) << "unit " << u;
    ASSERT_EQ(needsQuoting(one), white || noBreak) << "unit " << u;
  }
  EXPECT_TRUE(isBlank(u""));
  // This character takes two surrogate units, and neither may be taken for a space.
  EXPECT_FALSE(isBlank(u"\U0001F600"));
  EXPECT_FALSE(needsQuoting(u"\U0001F600"));
}

}  // namespace
}  // namespace kestrel
