// Fuzzes the child's command line and environment block. The input is read as a list of
// elements, then a list of environment entries, over an alphabet rich in the characters the
// rules care about. The command line is composed and split back by the child's runtime library
// rules; the environment is put entry by entry, its block read back by the snapshot's rules; a
// raw block is parsed too.
//
// Built with KESTREL_LIBFUZZER, libFuzzer drives it; otherwise its main runs every file named
// on the command line (directories: every file in them), so the seed corpus is a test.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fake/fake_windows.h"
#include "platform/command_line.h"
#include "platform/environment.h"
#include "platform/failure.h"
#include "platform/path.h"
#include "support/crt_command_line.h"

namespace kestrel {
namespace {

#define FUZZ_CHECK(condition)                                                    \
  do {                                                                           \
    if (!(condition)) {                                                          \
      std::fprintf(stderr, "command_line_fuzz: check failed: %s\n", #condition); \
      std::abort();                                                              \
    }                                                                            \
  } while (0)

// Byte 0x00 ends an element or entry, 0x01 ends a list; 0x02 to 0x1F stand for the units
// below, in order; 0x80 and up reach non-ASCII letters with case pairs.
constexpr char16_t kSpecial[] = {
    u' ',      u'\t',     u'"',      u'\\',     u'/',      u':',      u'=',  u'\u3000',
    u'\u00A0', u'\u2007', u'\u202F', u'\u0085', u'\u1680', u'\u000B', u'\0', char16_t{0xD800},
    u'\u00E9', u'\u00C9', u'\u0131', u'\u017F', u'?',      u'\n',     u'\r', u'\u2028',
    u'\u00DF', u'\u01C5', u'\u03A3', u'\u03C2', u'C',      u'U',      u'N'};

char16_t unitOf(uint8_t byte) {
  if (byte < 0x20) return kSpecial[byte - 0x02];
  if (byte < 0x80) return byte;
  return static_cast<char16_t>(0x100 + (byte - 0x80));
}

std::vector<Text> takeList(const uint8_t*& data, const uint8_t* end, uint8_t stop) {
  std::vector<Text> list(1);
  while (data < end && *data != stop) {
    if (*data == 0x00) {
      list.emplace_back();
    } else {
      list.back() += unitOf(*data);
    }
    ++data;
  }
  if (data < end) ++data;
  return list;
}

bool holds(const Text& text, char16_t unit) {
  return text.find(unit) != Text::npos;
}

void fuzzCommandLine(const std::vector<Text>& command) {
  const Text line = composeCommandLine(command);
  std::vector<Text> expected = command;
  expected.front() = commandPathForm(command.front());
  // An inner double quote is written as it stands and may join or split what follows; U+0000
  // is refused before composition.
  const bool comparable = std::none_of(expected.begin(), expected.end(), [](const Text& e) {
    return holds(e, u'"') || holds(e, u'\0');
  });
  if (comparable) FUZZ_CHECK(testing::splitLikeRuntimeLibrary(line) == expected);
}

void fuzzEnvironment(FakeWindows& windows, const std::vector<Text>& entries) {
  ChildEnvironment environment;
  for (const Text& entry : entries) {
    const size_t equals = entry.find(u'=', 1);
    const Text name = entry.substr(0, equals);
    const Text value = equals == Text::npos ? Text() : entry.substr(equals + 1);
    // An empty name would read back as part of its value.
    if (name.empty()) continue;
    try {
      environment.put(name, value);
      FUZZ_CHECK(environment.get(name) == value);
    } catch (const OrdinaryFailure&) {
      FUZZ_CHECK(holds(name, u'\0') || holds(value, u'\0') || name.find(u'=', 1) != Text::npos);
    }
  }

  const Text block = environment.block();
  FUZZ_CHECK(block.size() >= 2 && block[block.size() - 1] == 0 && block[block.size() - 2] == 0);
  windows.setEnvironmentBlock(block);
  EnvironmentSnapshot snapshot(windows);
  const auto& readBack = snapshot.entries();
  FUZZ_CHECK(readBack.size() == environment.entries().size());
  for (size_t i = 0; i < readBack.size(); ++i) {
    FUZZ_CHECK(environment.get(readBack[i].first) == readBack[i].second);
    if (i > 0) FUZZ_CHECK(compareNames(readBack[i - 1].first, readBack[i].first) <= 0);
  }
}

void fuzzRawBlock(FakeWindows& windows, const std::vector<Text>& entries) {
  Text block;
  for (const Text& entry : entries) block += entry + Text(1, u'\0');
  windows.setEnvironmentBlock(block);
  EnvironmentSnapshot snapshot(windows);
  for (const auto& [name, value] : snapshot.entries()) {
    FUZZ_CHECK(!name.empty() && !holds(name, u'\0') && !holds(value, u'\0'));
    FUZZ_CHECK(snapshot.lookup(name).has_value());
  }
}

void fuzzOne(const uint8_t* data, size_t size) {
  const uint8_t* end = data + size;
  const std::vector<Text> command = takeList(data, end, 0x01);
  const std::vector<Text> entries = takeList(data, end, 0x01);
  fuzzCommandLine(command);
  // The snapshots read the blocks through the interface to Windows; only that part of the fake
  // is used, one fake for both.
  FakeWindows windows;
  windows.setCallLog(false);
  fuzzEnvironment(windows, entries);
  fuzzRawBlock(windows, entries);
  for (size_t i = 0; i + 1 < command.size(); ++i) {
    const int forward = compareNames(command[i], command[i + 1]);
    const int backward = compareNames(command[i + 1], command[i]);
    FUZZ_CHECK((forward < 0) == (backward > 0) && (forward == 0) == (backward == 0));
  }
}

}  // namespace
}  // namespace kestrel

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestrel::fuzzOne(data, size);
  return 0;
}

#include "fuzz/replay_main.h"
