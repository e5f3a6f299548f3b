// Plain models of the text-file rules that several fuzz targets hold the launcher's code to:
// strict UTF-8, lines, key/value maps and the texts that messages quote. Each is written from
// the rule itself, as simply as it can be, and shares no code with what it checks. They are
// built without the fuzzer's coverage (models.cpp), like the fake: what they branch on is not
// what is fuzzed, and their comparison hooks would cost more than the rules under test.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel::model {

using Text = std::u16string;

// Prints what the target found broken and aborts, so that libFuzzer keeps the input.
[[noreturn]] void broken(const char* target, const char* what);

// The text that strict decoding gives, or the length of the maximal ill-formed subpart at the
// first place where the bytes are not UTF-8: the longest run there that still begins some
// well-formed sequence, and at least one byte.
struct Decoded {
  std::optional<Text> text;
  size_t malformedLength = 0;
};
Decoded decode(std::string_view bytes);

// Lines end at LF or CR LF; a lone CR stays in its line; trailing empty lines are dropped, so a
// text of breaks alone has none; a text without any break is one line, even an empty one.
std::vector<Text> lines(const Text& text);

// Outside text as a message quotes it: controls (below U+0020, and U+007F) as '?'; more than
// 200 units cut to 200, or to 199 where the cut would split a surrogate pair, and "..." added.
Text quoted(const Text& text);

// A map of key=value lines: the key before the first '=', the value after it. The first line
// without '=' or the first key given again is the failure, with the message of its kind.
struct KeyValues {
  std::map<Text, Text> map;
  std::optional<Text> failure;
};
enum class Comments { Skipped, AreLines };
enum class Quotes { Removed, Kept };
KeyValues keyValues(const std::vector<Text>& lines, Comments comments, Quotes quotes,
                    const Text& fileName);

// The lines of a text file, or none when its bytes are not UTF-8.
std::optional<std::vector<Text>> fileLines(std::string_view bytes);
// The JVM options file: every line but the comments, in order.
std::vector<Text> optionLines(const std::vector<Text>& lines);
// Its -D lines without the "-D": the launcher properties are read from them.
std::vector<Text> definitionLines(const std::vector<Text>& options);

// The input cut at its first most - 1 zero bytes into the texts of several files.
std::vector<std::string> parts(std::string_view input, size_t most);

}  // namespace kestrel::model
