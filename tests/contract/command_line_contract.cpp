// The composed child command line against the child's own runtime library: compose with the
// launcher's composition, start the child with it and compare the argv it got, element by
// element. The fake's child splits by the hand-written copy of the rules
// (support/crt_command_line.h); under Wine the child's C runtime library does.
#include <random>

#include "contract/contract.h"
#include "platform/command_line.h"
#include "platform/path.h"
#include "support/crt_command_line.h"

namespace kestrel::contract {
namespace {

class CommandLineRoundTrip : public Contract {
 protected:
  CommandLineRoundTrip() : child(world().childProgram()) {}

  Text lineFor(const std::vector<Text>& arguments) const {
    std::vector<Text> command = {child};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return composeCommandLine(command);
  }

  // The argv that the child got for the command of child and arguments; none, with a failure
  // that names the step, when the child did not start, end or report that command line.
  std::optional<std::vector<Text>> argvFor(const std::vector<Text>& arguments) {
    ProcessStart start;
    start.commandLine = lineFor(arguments);
    start.creationFlags = create::kUnicodeEnvironment | create::kNoWindow;
    Handle process = kNullHandle;
    if (const uint32_t error = startChild(start, process); error != 0) {
      ADD_FAILURE() << "the child did not start: error " << error;
      return std::nullopt;
    }
    const uint32_t waited = windows.waitForSingle(process, 20000);
    windows.closeHandle(process);
    if (waited != wait::kObject0) {
      ADD_FAILURE() << "the child did not end: the wait gave " << waited;
      return std::nullopt;
    }
    std::optional<ChildReport> report = world().childReport();
    if (!report) {
      ADD_FAILURE() << "the child left no report";
      return std::nullopt;
    }
    if (report->commandLine != start.commandLine) {
      ADD_FAILURE() << "the latest report is of another command line: "
                    << show(report->commandLine);
      return std::nullopt;
    }
    return report->arguments;
  }

  // Expects argv[0] to be the program and the rest to be expected.
  void expectArgv(const std::vector<Text>& arguments, const std::vector<Text>& expected) {
    const std::optional<std::vector<Text>> argv = argvFor(arguments);
    ASSERT_TRUE(argv) << "command line: " << show(lineFor(arguments));
    ASSERT_FALSE(argv->empty());
    EXPECT_EQ(show(argv->front()), show(commandPathForm(child)));
    EXPECT_EQ(shown({argv->begin() + 1, argv->end()}), shown(expected))
        << "command line: " << show(lineFor(arguments));
  }

  const Text child;
};

TEST_F(CommandLineRoundTrip, NamedCasesComeBackUnchanged) {
  const struct {
    const char* trace;
    std::vector<Text> arguments;
  } cases[] = {
      {"no arguments", {}},
      {"plain", {u"-Xmx512m", u"-cp", u"a.jar", u"com.velmora.Main"}},
      {"empty argument", {u"", u"x", u"", u""}},
      {"spaces", {u"a b", u" lead", u"trail ", u" "}},
      {"tabs", {u"\t", u"tab\tin"}},
      {"argument ending with backslash", {uR"(a\)", uR"(\)", uR"(\\)"}},
      {"argument with a space ending with backslashes", {uR"(a b\)", uR"(a b\\)", uR"(x \\\)"}},
      {"backslashes inside", {uR"(a\\b c)", uR"(\\srv\share\x y)", uR"(C:\a\b)"}},
      {"no-break spaces", {u"a\u00A0b", u"\u2007", u"\u202F"}},
      {"other white space", {u"a\u3000b", u"\u000B", u"\u000C", u"\u001C", u"\u1680x"}},
      {"line breaks", {u"a\nb", u"\r\n"}},
      {"not white space", {u"a\u0085b", u"a\u200Bb"}},
      {"shell characters", {u"<a>&|^%", u"a & b", u"*", u"?"}},
      {"non-ASCII and outside the BMP",
       {u"Gr\u00FC\u00DFe", u"\u65E5\u672C \u8A9E", u"\U0001F600"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    expectArgv(c.arguments, c.arguments);
  }
}

// The legacy composition never escapes an inner double quote and writes a quoted argument as
// it stands, so these come back otherwise: each case states what the child gets.
TEST_F(CommandLineRoundTrip, WhereTheLegacyCompositionDoesNotRoundTrip) {
  const struct {
    const char* trace;
    std::vector<Text> arguments;
    std::vector<Text> argv;
  } cases[] = {
      {"inner quote", {u"a\"b"}, {u"ab"}},
      {"inner quote and a space", {u"a\"b c"}, {u"ab", u"c"}},
      {"lone quote", {u"\"", u"x"}, {u" x"}},
      {"quoted argument", {u"\"x y\""}, {u"x y"}},
      {"quoted argument with a quote inside", {u"\"a\"b\""}, {u"ab"}},
      {"backslash before an inner quote", {u"a\\\"b"}, {u"a\"b"}},
      {"two quotes inside a quoted space", {u"a \"\"b"}, {u"a \"b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    const std::vector<Text> split = testing::splitLikeRuntimeLibrary(lineFor(c.arguments));
    EXPECT_EQ(shown({split.begin() + 1, split.end()}), shown(c.argv)) << "the copy of the rules";
    expectArgv(c.arguments, c.argv);
  }
}

// Random argument lists from the characters that matter to the splitting rules. Without an
// inner double quote every list comes back unchanged; with one, the child gets what the copy
// of the rules says, so that the copy is checked against the real runtime library too.
TEST_F(CommandLineRoundTrip, RandomArgumentLists) {
  const std::vector<Text> pieces = {u"a",      u"b",  u" ",      u"\t",     u"\\",
                                    u"\\\\",   u"\"", u"\u00A0", u"\u0436", u"\U0001F600",
                                    u"\u3000", u"=",  u"-D"};
  std::mt19937 random(20240611);
  for (int list = 0; list < 200; ++list) {
    std::vector<Text> arguments(random() % 5);
    bool innerQuote = false;
    for (Text& argument : arguments) {
      const size_t length = random() % 6;
      for (size_t i = 0; i < length; ++i) argument += pieces[random() % pieces.size()];
      innerQuote = innerQuote || argument.find(u'"') != Text::npos;
    }
    SCOPED_TRACE("list " + std::to_string(list));
    std::vector<Text> expected = arguments;
    if (innerQuote) {
      const std::vector<Text> split = testing::splitLikeRuntimeLibrary(lineFor(arguments));
      expected.assign(split.begin() + 1, split.end());
    }
    expectArgv(arguments, expected);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace kestrel::contract
