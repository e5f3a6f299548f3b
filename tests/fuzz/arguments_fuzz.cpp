// Fuzzes the intake of the launcher's own command line. The input is read as UTF-16 units:
// bytes below 0x80 stand for themselves, bytes from 0x80 up for look-alikes of the characters
// the rules care about (fullwidth and curly quotes, hyphens, backslashes, wide blanks,
// wildcards) and other non-ASCII units, lone surrogates included. It is taken four times:
// - whole, split into arguments, through the property pass and the reserved pass, held to a
//   plain model of both: the arguments left, the properties set, the sizes asked for, or the
//   one problem that ends the intake;
// - whole again, through the whole intake on FakeWindows when it holds a few wildcards, so that
//   the expansion lists a current directory that holds a few files (one machine for all
//   inputs): the model then applies to the expanded arguments, the problem is the one
//   "Error: " line with status 1, and every name that a pattern stands for is one of the
//   directory's;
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
#include <map>
#include <memory>
#include <optional>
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

// What the intake gives main, or the problem that ends it, with what it set on the way.
struct Intake {
  std::vector<Text> args;
  std::map<Text, Text> properties;
  std::optional<Text> problem;
  std::optional<uint64_t> initialHeap, maxHeap, youngGeneration, threadStack;
};

// The reserved options that take a size, and what an invalid one is called.
struct SizeOption {
  std::u16string_view prefix;
  std::u16string_view what;
  std::optional<uint64_t> Intake::*size;
};

constexpr SizeOption kSizeOptions[] = {
    {u"-Xms", u"initial heap size", &Intake::initialHeap},
    {u"-Xmx", u"maximum heap size", &Intake::maxHeap},
    {u"-XX:MaxHeapSize=", u"maximum heap size", &Intake::maxHeap},
    {u"-Xmn", u"young generation size", &Intake::youngGeneration},
    {u"-Xss", u"thread stack size", &Intake::threadStack},
};

// Decimal digits and at most one unit of k, m, g or t (either case, steps of 1024), the bytes
// within 64 bits.
std::optional<uint64_t> sizeOf(std::u16string_view text) {
  uint64_t value = 0;
  size_t i = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    if (__builtin_mul_overflow(value, uint64_t{10}, &value) ||
        __builtin_add_overflow(value, static_cast<uint64_t>(text[i] - u'0'), &value)) {
      return std::nullopt;
    }
  }
  if (i == 0) return std::nullopt;
  if (i == text.size()) return value;
  if (i + 1 != text.size()) return std::nullopt;
  const size_t unit = std::u16string_view(u"kmgt").find(static_cast<char16_t>(text[i] | 0x20));
  if (unit == std::u16string_view::npos) return std::nullopt;
  const uint64_t scale = uint64_t{1} << (10 * (unit + 1));
  if (__builtin_mul_overflow(value, scale, &value)) return std::nullopt;
  return value;
}

Text shown(const Text& arg) {
  Text out;
  for (char16_t unit : arg) out.push_back(unit < 0x20 || unit == 0x7F ? u'?' : unit);
  return out;
}

// The two passes over the arguments: every -D outside the reserved names sets a property (the
// later one of a name wins) and leaves; then each reserved option is checked, in order, and
// leaves; the first that is malformed or unrecognised ends the intake.
Intake modelIntake(const std::vector<Text>& args) {
  Intake intake;
  std::vector<Text> rest;
  for (const Text& arg : args) {
    if (arg.starts_with(u"-D") && !arg.starts_with(u"-Djdk.module.")) {
      const size_t equals = arg.find(u'=');
      const Text name = arg.substr(2, equals == Text::npos ? Text::npos : equals - 2);
      intake.properties[name] = equals == Text::npos ? Text() : arg.substr(equals + 1);
    } else {
      rest.push_back(arg);
    }
  }
  for (const Text& arg : rest) {
    const SizeOption* option = nullptr;
    for (const SizeOption& candidate : kSizeOptions) {
      if (!option && arg.starts_with(candidate.prefix)) option = &candidate;
    }
    if (option != nullptr) {
      intake.*option->size = sizeOf(std::u16string_view(arg).substr(option->prefix.size()));
      if (!(intake.*option->size)) {
        intake.problem = u"Invalid " + Text(option->what) + u": " + shown(arg);
        return intake;
      }
    } else if (arg.starts_with(u"-XX:")) {
      intake.problem = u"Unrecognized runtime option: " + shown(arg);
      return intake;
    } else if (!arg.starts_with(u"-Djdk.module.")) {
      intake.args.push_back(arg);
    }
  }
  return intake;
}

void checkProperties(const ProcessProperties& properties, const Intake& expected) {
  for (const auto& [name, value] : expected.properties) {
    FUZZ_CHECK(properties.get(name) == value);
  }
}

size_t patterns(const std::vector<Text>& args) {
  size_t count = 0;
  for (const Text& arg : args) count += arg.find_first_of(u"*?") != Text::npos;
  return count;
}

void fuzzPasses(const std::vector<Text>& args) {
  const Intake expected = modelIntake(args);
  std::vector<Text> taken = args;
  ProcessProperties properties;
  takePropertyDefinitions(taken, properties);
  checkProperties(properties, expected);
  const std::vector<Text> undefined = taken;
  RuntimeOptions options;
  const std::optional<Text> problem = takeReservedOptions(taken, options);
  FUZZ_CHECK(problem == expected.problem);
  if (problem) {
    FUZZ_CHECK(taken == undefined);
    return;
  }
  FUZZ_CHECK(taken == expected.args);
  FUZZ_CHECK(options.maxHeapSize == expected.maxHeap);
}

// The names of every entry in the tree that fuzzIntake lays out.
bool isListedName(const Text& name) {
  for (std::u16string_view listed :
       {u"Work", u"a.txt", u"b.log", u"sub", u"c.txt", u"\u4E2Dd.txt", u"empty"}) {
    if (name == listed) return true;
  }
  return false;
}

// One machine for every input, as laying it out costs more than the intake: the intake changes
// nothing of it but the command line, the exit status and standard error, which is read from
// where the input's own writing begins. Made anew once standard error has grown large.
FakeWindows& machine() {
  static std::unique_ptr<FakeWindows> windows;
  if (!windows || windows->stderrBytes().size() > (1u << 20)) {
    windows = std::make_unique<FakeWindows>();
    windows->setCallLog(false);
    windows->addFile(u"C:\\Work\\a.txt");
    windows->addFile(u"C:\\Work\\b.log", {}, attr::kHidden);
    windows->addFile(u"C:\\Work\\sub\\c.txt");
    windows->addFile(u"C:\\Work\\\u4E2Dd.txt");
    windows->addDirectory(u"C:\\Work\\empty");
    windows->setCurrentDirectory(u"C:\\Work");
  }
  return *windows;
}

void fuzzIntake(const Text& line, const std::vector<Text>& args) {
  FakeWindows& windows = machine();
  windows.setCommandLine(line);
  const size_t errorStart = windows.stderrBytes().size();

  // What each argument stands for: itself, or names of the directory its pattern lists.
  std::vector<Text> expanded;
  for (const Text& arg : args) {
    const size_t first = expanded.size();
    expandWildcards(windows, arg, expanded);
    const size_t wildcard = arg.find_first_of(u"*?");
    const size_t separator =
        wildcard == Text::npos ? Text::npos : arg.find_last_of(u"\\/:", wildcard);
    const Text prefix = separator == Text::npos ? Text() : arg.substr(0, separator + 1);
    for (size_t i = first; i < expanded.size(); ++i) {
      FUZZ_CHECK(expanded[i] == arg || (startsWith(expanded[i], prefix) &&
                                        isListedName(expanded[i].substr(prefix.size()))));
    }
  }
  const Intake expected = modelIntake(expanded);

  ProcessProperties properties;
  MemoryBudget budget;
  try {
    const std::vector<Text> taken = takeInArguments(windows, properties, budget);
    FUZZ_CHECK(!expected.problem);
    FUZZ_CHECK(taken == expected.args);
    FUZZ_CHECK(budget.cap() == expected.maxHeap.value_or(MemoryBudget::kNoCap));
    FUZZ_CHECK(windows.stderrBytes().size() == errorStart);
  } catch (const ProcessExit& end) {
    FUZZ_CHECK(end.status == 1);
    FUZZ_CHECK(expected.problem.has_value());
    FUZZ_CHECK(windows.stderrBytes().substr(errorStart) ==
               toUtf8(u"Error: " + *expected.problem + u"\r\n"));
  }
  checkProperties(properties, expected);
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
  const std::vector<kestrel::Text> split = kestrel::splitCommandLine(input);
  const std::vector<kestrel::Text> args(split.begin() + 1, split.end());
  kestrel::fuzzPasses(args);
  // Each pattern costs two listings; a few show all that the expansion does.
  const size_t patterns = kestrel::patterns(args);
  if (patterns > 0 && patterns <= 16) kestrel::fuzzIntake(input, args);
  kestrel::fuzzShape(input);
  kestrel::fuzzRoundTrip(input);
  return 0;
}

#include "fuzz/replay_main.h"
