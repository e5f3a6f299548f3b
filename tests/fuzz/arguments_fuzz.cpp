// Fuzzes the intake of the launcher's own command line. The input is read as UTF-16 units:
// bytes below 0x80 stand for themselves, bytes from 0x80 up for look-alikes of the characters
// the rules care about (fullwidth and curly quotes, hyphens, backslashes, wide blanks,
// wildcards) and other non-ASCII units, lone surrogates included. It is taken three times:
// - whole, as the wide command line of a process whose current directory holds a few files,
//   through the splitting, the wildcards and both passes: the intake returns a list holding no
//   definition or reserved option, or ends the process with status 1 after one "Error: " line;
// - whole, split again with every non-ASCII unit replaced by a letter: the arguments keep
//   their shape, so no such unit ever separates, groups or escapes;
// - cut at its U+0000 units into arguments, which are quoted by the runtime library's rules
//   and must split back to themselves.
//
// Built with KESTREL_LIBFUZZER, libFuzzer drives it; otherwise its main runs every file named
// on the command line (directories: every file in them), so the seed corpus is a test.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fake/fake_windows.h"
#include "platform/arguments.h"
#include "platform/text.h"

namespace kestrel {
namespace {

#define FUZZ_CHECK(condition)                                                 \
  do {                                                                        \
    if (!(condition)) {                                                       \
      std::fprintf(stderr, "arguments_fuzz: check failed: %s\n", #condition); \
      std::abort();                                                           \
    }                                                                         \
  } while (0)

constexpr char16_t kLookalikes[] = {0xFF02, 0x201C, 0x201D, 0x02BA, 0x2033, 0xFF0D, 0x2010, 0x2212,
                                    0x00AD, 0xFE63, 0xFF3C, 0x2216, 0x3000, 0x00A0, 0x2002, 0xFF0A,
                                    0xFF1F, 0x4E2D, 0x03A9, 0x00E9, 0xD800, 0xDC00};

Text unitsOf(const std::string& input) {
  Text text;
  for (unsigned char byte : input) {
    text.push_back(byte < 0x80 ? byte : kLookalikes[(byte - 0x80) % std::size(kLookalikes)]);
  }
  return text;
}

Text withAsciiOnly(Text text) {
  for (char16_t& unit : text) {
    if (unit >= 0x80) unit = u'x';
  }
  return text;
}

bool isReserved(const Text& arg) {
  for (std::u16string_view prefix : {u"-XX:", u"-Xms", u"-Xmx", u"-Xmn", u"-Xss"}) {
    if (startsWith(arg, prefix)) return true;
  }
  return false;
}

void fuzzIntake(const Text& line) {
  FakeWindows windows;
  windows.addFile(u"C:\\Work\\a.txt");
  windows.addFile(u"C:\\Work\\b.log", {}, attr::kHidden);
  windows.addFile(u"C:\\Work\\sub\\c.txt");
  windows.addFile(u"C:\\Work\\\u4E2Dd.txt");
  windows.addDirectory(u"C:\\Work\\empty");
  windows.setCurrentDirectory(u"C:\\Work");
  windows.setCommandLine(line);
  ProcessProperties properties;
  MemoryBudget budget;
  try {
    const std::vector<Text> args = takeInArguments(windows, properties, budget);
    for (const Text& arg : args) FUZZ_CHECK(!startsWith(arg, u"-D") && !isReserved(arg));
    FUZZ_CHECK(windows.stderrBytes().empty());
  } catch (const ProcessExit& end) {
    FUZZ_CHECK(end.status == 1);
    const Bytes& error = windows.stderrBytes();
    FUZZ_CHECK(error.rfind("Error: ", 0) == 0);
    FUZZ_CHECK(error.find_first_of("\r\n") == error.size() - 2);
    FUZZ_CHECK(error.compare(error.size() - 2, 2, "\r\n") == 0);
  }
  FUZZ_CHECK(windows.openListings() == 0);
}

void fuzzShape(const Text& line) {
  std::vector<Text> args = splitCommandLine(line);
  for (Text& arg : args) arg = withAsciiOnly(std::move(arg));
  FUZZ_CHECK(splitCommandLine(withAsciiOnly(line)) == args);
}

// One argument quoted so that the runtime library's rules give it back.
Text quoteForRuntime(const Text& arg) {
  Text out = u"\"";
  size_t backslashes = 0;
  for (char16_t c : arg) {
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == u'"' ? 2 * backslashes + 1 : backslashes, u'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(2 * backslashes, u'\\');
  return out + u"\"";
}

void fuzzRoundTrip(const Text& input) {
  std::vector<Text> args = {u"p"};
  size_t start = 0;
  for (size_t end; (end = input.find(u'\0', start)) != Text::npos; start = end + 1) {
    args.push_back(input.substr(start, end - start));
  }
  args.push_back(input.substr(start));
  Text line = u"p";
  for (size_t i = 1; i < args.size(); ++i) {
    line += (i % 2 ? u" " : u"\t") + quoteForRuntime(args[i]);
  }
  FUZZ_CHECK(splitCommandLine(line) == args);
}

}  // namespace
}  // namespace kestrel

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const kestrel::Text input =
      kestrel::unitsOf(std::string(reinterpret_cast<const char*>(data), size));
  kestrel::fuzzIntake(input);
  kestrel::fuzzShape(input);
  kestrel::fuzzRoundTrip(input);
  return 0;
}

#include "fuzz/replay_main.h"
