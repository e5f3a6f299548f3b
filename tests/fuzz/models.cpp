/*
 * Turns raw bytes into UTF-16 text, the text into lines, and the lines into options, definitions
 * or a key/value map. Decoding grows each sequence byte by byte with one helper and computes its
 * value with another, so both apply the same range rules. Functions keep no state between calls;
 * malformed input comes back in the result, and only the check reporter ends the process.
 */
#include "fuzz/models.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace kestrel::model {

namespace {

// A complete candidate sequence is well-formed UTF-8 when its lead byte announces its length,
// every other byte is a continuation byte, and the value it spells is a scalar value (no
// surrogate, at most U+10FFFF) written in the fewest bytes.
size_t announcedLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  // Continuation bytes and 0xF8 upwards end here. 0xC0, 0xC1 and 0xF5 to 0xF7 do get a length; the
  // value test in scalarOf refuses them.
  return 0;
}

std::optional<uint32_t> scalarOf(std::string_view sequence) {
  const unsigned char lead = static_cast<unsigned char>(sequence[0]);
  const size_t length = announcedLength(lead);
  if (length == 0 || sequence.size() != length) return std::nullopt;
  if (length == 1) return lead;
  // The mask keeps the lead's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. E2 82 AC
  // grows from 0x2 to 0x82 to 0x20AC.
  uint32_t value = lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    const unsigned char byte = static_cast<unsigned char>(sequence[k]);
    if ((byte & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (byte & 0x3F);
  }
  const uint32_t fewest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
  if (value < fewest || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) {
    return std::nullopt;
  }
  return value;
}

// Whether some well-formed sequence begins with these bytes. Only the lead and the second byte
// limit a value's range, so once both are known any continuation bytes complete it; with the
// lead alone every second byte is tried.
bool beginsWellFormed(std::string_view prefix) {
  const size_t length = announcedLength(static_cast<unsigned char>(prefix[0]));
  if (length == 0 || prefix.size() > length) return false;
  // The filler bytes are valid continuations, so only the given bytes can cause a refusal: ED A0
  // is completed to 0xD800, a surrogate, and fails.
  char candidate[4] = {'\x80', '\x80', '\x80', '\x80'};
  prefix.copy(candidate, prefix.size());
  const std::string_view complete(candidate, length);
  if (prefix.size() >= 2 || length == 1) return scalarOf(complete).has_value();
  // The filler alone would wrongly refuse lead E0: E0 80 80 is overlong, while E0 A0 80 spells
  // 0x800.
  for (int second = 0x80; second <= 0xBF; ++second) {
    candidate[1] = static_cast<char>(second);
    if (scalarOf(complete)) return true;
  }
  return false;
}

bool isHighSurrogate(char16_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}

bool isLowSurrogate(char16_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

void broken(const char* target, const char* what) {
  std::fprintf(stderr, "%s: check failed: %s\n", target, what);
  std::abort();
}

Decoded decode(std::string_view bytes) {
  Text text;
  for (size_t i = 0; i < bytes.size();) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      text.push_back(static_cast<char16_t>(bytes[i++]));
      continue;
    }
    // The run stops before a byte that cannot continue it, so E2 82 41 gives a run of 2, which is
    // incomplete and reported as malformed length 2.
    size_t run = 0;
    while (i + run < bytes.size() && beginsWellFormed(bytes.substr(i, run + 1))) ++run;
    const std::optional<uint32_t> value = run == 0 ? std::nullopt : scalarOf(bytes.substr(i, run));
    if (!value) return {std::nullopt, run == 0 ? 1 : run};
    if (*value >= 0x10000) {
      // U+1F600 leaves 0xF600 after the subtraction, giving the pair D83D DE00.
      text.push_back(static_cast<char16_t>(0xD800 + ((*value - 0x10000) >> 10)));
      text.push_back(static_cast<char16_t>(0xDC00 + ((*value - 0x10000) & 0x3FF)));
    } else {
      text.push_back(static_cast<char16_t>(*value));
    }
    i += run;
  }
  return {text, 0};
}

std::vector<Text> lines(const Text& text) {
  std::vector<Text> pieces(1);
  for (char16_t unit : text) {
    if (unit != u'\n') {
      pieces.back().push_back(unit);
      continue;
    }
    // Only one CR belongs to the break: "a\r\r\n" yields "a\r".
    if (!pieces.back().empty() && pieces.back().back() == u'\r') pieces.back().pop_back();
    pieces.emplace_back();
  }
  // Returning before the trimming keeps empty text as one empty line, whereas "\n" yields no
  // lines.
  if (pieces.size() == 1) return pieces;
  while (!pieces.empty() && pieces.back().empty()) pieces.pop_back();
  return pieces;
}

Text quoted(const Text& text) {
  Text shown;
  size_t keep = text.size();
  // Index 200 exists because the size is above 200.
  if (keep > 200) keep = isHighSurrogate(text[199]) && isLowSurrogate(text[200]) ? 199 : 200;
  for (size_t i = 0; i < keep; ++i) {
    shown.push_back(text[i] < 0x20 || text[i] == 0x7F ? u'?' : text[i]);
  }
  return keep < text.size() ? shown + u"..." : shown;
}

KeyValues keyValues(const std::vector<Text>& lines, Comments comments, Quotes quotes,
                    const Text& fileName) {
  KeyValues result;
  for (const Text& line : lines) {
    // Empty lines are not skipped; they fail below for lacking '='.
    if (comments == Comments::Skipped && !line.empty() && line[0] == u'#') continue;
    const size_t equals = line.find(u'=');
    if (equals == Text::npos) {
      result.failure = u"Line without '=' in " + fileName + u": '" + quoted(line) + u"'";
      return result;
    }
    const Text key = line.substr(0, equals);
    Text value;
    // Every double quote in the value goes, not just an enclosing pair; quotes in the key stay.
    for (char16_t unit : line.substr(equals + 1)) {
      if (unit != u'"' || quotes == Quotes::Kept) value.push_back(unit);
    }
    // Entries read before a failure remain in the map, so callers must look at the failure first.
    if (result.map.count(key) != 0) {
      result.failure = u"Key '" + quoted(key) + u"' given twice in " + fileName;
      return result;
    }
    result.map[key] = value;
  }
  return result;
}

std::optional<std::vector<Text>> fileLines(std::string_view bytes) {
  const Decoded decoded = decode(bytes);
  if (!decoded.text) return std::nullopt;
  return lines(*decoded.text);
}

std::vector<Text> optionLines(const std::vector<Text>& lines) {
  std::vector<Text> options;
  for (const Text& line : lines) {
    // Empty lines count as options; testing for them first also guards the index.
    if (line.empty() || line[0] != u'#') options.push_back(line);
  }
  return options;
}

std::vector<Text> definitionLines(const std::vector<Text>& options) {
  std::vector<Text> definitions;
  for (const Text& option : options) {
    if (option.size() >= 2 && option[0] == u'-' && option[1] == u'D') {
      definitions.push_back(option.substr(2));
    }
  }
  return definitions;
}

std::vector<std::string> parts(std::string_view input, size_t most) {
  std::vector<std::string> pieces(1);
  for (char byte : input) {
    // Once the limit is reached, zero bytes are content: with most 2, a 0 b 0 c gives "a" and
    // "b\0c".
    if (byte == '\0' && pieces.size() < most) {
      pieces.emplace_back();
    } else {
      pieces.back().push_back(byte);
    }
  }
  return pieces;
}

}  // namespace kestrel::model
