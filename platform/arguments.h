// The launcher's own command line: splitting by the C runtime's rules, wildcard expansion,
// property definitions and the reserved runtime options. takeInArguments runs once, before
// Exec::main, and gives main its argument list.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/memory_budget.h"
#include "platform/properties.h"
#include "platform/windows.h"

namespace kestrel {

// A -D name beginning with this prefix is kept for the runtime's own use: such an argument is
// a reserved runtime option, taken out and ignored, and sets no property.
inline constexpr char16_t kReservedPropertyPrefix[] = u"jdk.module.";

// What the reserved runtime options asked for that has an effect; a later option wins. The
// initial heap, young generation and thread stack sizes are checked and have none.
struct RuntimeOptions {
  std::optional<uint64_t> maxHeapSize;  // -Xmx, -XX:MaxHeapSize=
};

// Splits a command line by the C runtime's rules, on UTF-16 units; element 0 is the program
// name. Only ASCII blanks, tabs, quotes and backslashes are special, so no other character can
// split an argument. The line ends at its first U+0000, as the runtime reads it.
std::vector<Text> splitCommandLine(std::u16string_view commandLine);

// Appends what one argument stands for: the names it matches as a wildcard pattern, with its
// directory part in front, or the argument itself when it is no pattern or matches nothing.
// A pattern whose only matches are "." and ".." stands for nothing.
void expandWildcards(Windows& windows, const Text& argument, std::vector<Text>& out);

// Takes every property definition out of args and enters it into properties; a later
// definition of a name wins.
void takePropertyDefinitions(std::vector<Text>& args, ProcessProperties& properties);

// A size: decimal digits and an optional unit k, m, g or t in either case (powers of 1024).
// No value when the text is no size or the bytes do not fit in 64 bits.
std::optional<uint64_t> parseSize(std::u16string_view text);

// Takes every reserved runtime option out of args into options. Stops at the first malformed
// or unrecognised one, leaving args as they were, and gives the problem: the text that follows
// "Error: ".
std::optional<Text> takeReservedOptions(std::vector<Text>& args, RuntimeOptions& options);

// The whole intake of the process's wide command line: split, the program name dropped,
// expanded, the property pass, then the reserved pass, whose maximum heap size caps budget. A
// malformed or unrecognised reserved option writes "Error: " + problem on standard error and
// ends the process with status 1.
std::vector<Text> takeInArguments(Windows& windows, ProcessProperties& properties,
                                  MemoryBudget& budget = processMemoryBudget());

}  // namespace kestrel
