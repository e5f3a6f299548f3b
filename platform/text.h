// UTF-16 text, strict UTF-8 decoding, encodings, line splitting, blank and white space.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel {

using Text = std::u16string;  // UTF-16 code units
using Bytes = std::string;    // UTF-8 or raw bytes

// Decodes strict UTF-8; throws DecodingFailure ("Input length = N") on the first ill-formed
// sequence, N being the length of its maximal ill-formed subpart.
Text decodeUtf8Strict(std::string_view bytes);
// Decodes strict UTF-8 as decodeUtf8Strict does, split into lines at LF and CR LF (a lone CR
// stays, empty lines at the end are dropped, a text without any break is one line), holding
// nothing but the bytes and the lines: no whole decoded text and no trailing empty line.
std::vector<Text> decodeUtf8Lines(std::string_view bytes);
// Encodes UTF-16 as UTF-8; a lone surrogate becomes U+FFFD.
Bytes toUtf8(std::u16string_view text);
// ASCII/UTF-8 literal to UTF-16 (no validation; for the launcher's own literals).
Text fromUtf8(std::string_view bytes);

Text decimal(uint64_t value);
Text decimalSigned(int64_t value);
Text lowerHex(uint64_t value);

// Outside text as a message shows it: each control character (below U+0020, and U+007F) as '?',
// so that none of them reaches a terminal or a log.
Text withControlsShown(std::u16string_view text);
// The most units of an outside text that a message quotes.
constexpr size_t kQuotedUnitsMax = 200;
// Outside text quoted in a message: controls shown as withControlsShown does; a longer text than
// kQuotedUnitsMax is cut there, never between the halves of a surrogate pair, and ends in "...".
Text quotedInMessage(std::u16string_view text);

bool startsWith(std::u16string_view text, std::u16string_view prefix);
bool endsWith(std::u16string_view text, std::u16string_view suffix);
// The letters a to z as A to Z, every other unit as it is.
constexpr char16_t asciiUpper(char16_t c) {
  return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}
// Equal when letters A to Z are taken without their case, as drive letters and the names that
// the launcher itself spells are compared.
bool equalsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b);

// The white space of the child's command line and of Path (U+0085 and the no-break spaces are
// not white space).
bool isWhiteSpace(char16_t c);
// Empty or only white space.
bool isBlank(std::u16string_view text);
// White space or one of the no-break spaces U+00A0, U+2007, U+202F.
bool isQuotingSpace(char16_t c);

}  // namespace kestrel
