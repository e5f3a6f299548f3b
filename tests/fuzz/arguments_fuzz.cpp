// Fuzzes the intake of the launcher's own command line. The input is taken twice:
// - whole, as the narrow command line of a process whose current directory holds a few files,
//   through the splitting, the wildcards, the conversion and both passes: the intake returns
//   a list holding no definition or reserved option, or ends the process with status 1 after
//   one "Error: " line;
// - cut at its NUL bytes into arguments, which are quoted by the runtime library's rules and
//   must split back to themselves.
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

bool isReserved(const Text& arg) {
  for (std::u16string_view prefix : {u"-XX:", u"-Xms", u"-Xmx", u"-Xmn", u"-Xss"}) {
    if (startsWith(arg, prefix)) return true;
  }
  return false;
}

void fuzzIntake(const std::string& line) {
  FakeWindows windows;
  windows.addFile(u"C:\\Work\\a.txt");
  windows.addFile(u"C:\\Work\\b.log", {}, attr::kHidden);
  windows.addFile(u"C:\\Work\\sub\\c.txt");
  windows.addDirectory(u"C:\\Work\\empty");
  windows.setCurrentDirectory(u"C:\\Work");
  windows.setCommandLineA(line);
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

// One argument quoted so that the runtime library's rules give it back.
std::string quoteForRuntime(const std::string& arg) {
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(2 * backslashes, '\\');
  return out + "\"";
}

void fuzzRoundTrip(const std::string& input) {
  std::vector<Bytes> args = {"p"};
  size_t start = 0;
  for (size_t end; (end = input.find('\0', start)) != std::string::npos; start = end + 1) {
    args.push_back(input.substr(start, end - start));
  }
  args.push_back(input.substr(start));
  std::string line = "p";
  for (size_t i = 1; i < args.size(); ++i) line += (i % 2 ? " " : "\t") + quoteForRuntime(args[i]);
  FUZZ_CHECK(splitCommandLine(line) == args);
}

}  // namespace
}  // namespace kestrel

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  kestrel::fuzzIntake(input);
  kestrel::fuzzRoundTrip(input);
  return 0;
}

#include "fuzz/replay_main.h"
