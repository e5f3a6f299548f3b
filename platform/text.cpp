#include "platform/text.h"

#include "platform/failure.h"

namespace kestrel {

namespace {

bool isContinuation(unsigned char b) {
  return (b & 0xC0) == 0x80;
}

// The length of the well-formed sequence at bytes[i]; throws DecodingFailure with the length of
// its maximal ill-formed subpart when there is none.
size_t sequenceLength(std::string_view bytes, size_t i) {
  const unsigned char b0 = static_cast<unsigned char>(bytes[i]);
  if (b0 < 0x80) return 1;
  // Length and the allowed range of the second byte (Unicode table of well-formed sequences).
  size_t length = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    throw DecodingFailure(1);
  }
  for (size_t k = 1; k < length; ++k) {
    if (i + k >= bytes.size()) throw DecodingFailure(static_cast<int>(k));
    const unsigned char b = static_cast<unsigned char>(bytes[i + k]);
    const bool ok = k == 1 ? (b >= lo && b <= hi) : isContinuation(b);
    if (!ok) throw DecodingFailure(static_cast<int>(k));
  }
  return length;
}

void checkWellFormed(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) i += sequenceLength(bytes, i);
}

// Decodes bytes already checked well-formed into a text of exactly their UTF-16 length, so
// that nothing beyond the text itself is allocated.
Text decodeWellFormed(std::string_view bytes) {
  size_t units = 0;
  for (char c : bytes) {
    const unsigned char b = static_cast<unsigned char>(c);
    // A lead of four bytes gives a surrogate pair; every byte but a continuation one unit.
    units += b >= 0xF0 ? 2 : isContinuation(b) ? 0 : 1;
  }
  Text out(units, u'\0');
  char16_t* next = out.data();
  for (size_t i = 0; i < bytes.size();) {
    const unsigned char b0 = static_cast<unsigned char>(bytes[i]);
    const size_t length = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
    uint32_t cp = b0 & (length == 1 ? 0x7F : length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
    for (size_t k = 1; k < length; ++k) cp = (cp << 6) | (bytes[i + k] & 0x3F);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      *next++ = static_cast<char16_t>(0xD800 + (cp >> 10));
      *next++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      *next++ = static_cast<char16_t>(cp);
    }
    i += length;
  }
  return out;
}

// Calls piece(bytes) for each text between line breaks (LF, or CR LF), in order, the text after
// the last break included, until it answers false. A line feed byte is never part of a
// multi-byte sequence, so the pieces are those of the decoded text.
template <class Piece>
void forEachPiece(std::string_view bytes, Piece piece) {
  size_t start = 0;
  for (size_t lf; (lf = bytes.find('\n', start)) != std::string_view::npos; start = lf + 1) {
    size_t end = lf;
    if (end > start && bytes[end - 1] == '\r') --end;
    if (!piece(bytes.substr(start, end - start))) return;
  }
  piece(bytes.substr(start));
}

}  // namespace

Text decodeUtf8Strict(std::string_view bytes) {
  checkWellFormed(bytes);
  return decodeWellFormed(bytes);
}

std::vector<Text> decodeUtf8Lines(std::string_view bytes) {
  checkWellFormed(bytes);
  // Counted first, so that the list is allocated once and trailing empty lines never are.
  size_t pieces = 0;
  size_t kept = 0;
  forEachPiece(bytes, [&](std::string_view piece) {
    ++pieces;
    if (!piece.empty()) kept = pieces;
    return true;
  });
  // A text without any break is one line, even an empty one.
  if (pieces == 1) kept = 1;
  std::vector<Text> lines;
  lines.reserve(kept);
  forEachPiece(bytes, [&](std::string_view piece) {
    if (lines.size() == kept) return false;
    lines.push_back(decodeWellFormed(piece));
    return true;
  });
  return lines;
}

Bytes toUtf8(std::u16string_view text) {
  Bytes out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

Text fromUtf8(std::string_view bytes) {
  try {
    return decodeUtf8Strict(bytes);
  } catch (const DecodingFailure&) {
    Text out;
    // The unsigned cast keeps a byte such as E9 at U+00E9 instead of sign-extending it.
    for (char c : bytes) out.push_back(static_cast<unsigned char>(c));
    return out;
  }
}

Text decimal(uint64_t value) {
  // The largest 64-bit value has 20 digits. They come out lowest first, and the loop runs once
  // even for 0, which gives "0".
  char16_t digits[20];
  int count = 0;
  do {
    digits[count++] = static_cast<char16_t>(u'0' + value % 10);
    value /= 10;
  } while (value != 0);
  Text out;
  while (count > 0) out.push_back(digits[--count]);
  return out;
}

Text decimalSigned(int64_t value) {
  if (value >= 0) return decimal(static_cast<uint64_t>(value));
  // Adding 1 before the negation keeps the lowest int64_t from overflowing; -5 goes through 4 to
  // 5.
  return u"-" + decimal(static_cast<uint64_t>(-(value + 1)) + 1);
}

Text lowerHex(uint64_t value) {
  static const char16_t kDigits[] = u"0123456789abcdef";
  Text out;
  do {
    out.insert(out.begin(), kDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  return out;
}

Text withControlsShown(std::u16string_view text) {
  Text shown(text);
  for (char16_t& c : shown) {
    if (c < 0x20 || c == 0x7F) c = u'?';
  }
  return shown;
}

Text quotedInMessage(std::u16string_view text) {
  if (text.size() <= kQuotedUnitsMax) return withControlsShown(text);
  size_t cut = kQuotedUnitsMax;
  if (text[cut - 1] >= 0xD800 && text[cut - 1] <= 0xDBFF && text[cut] >= 0xDC00 &&
      text[cut] <= 0xDFFF) {
    --cut;
  }
  return withControlsShown(text.substr(0, cut)) + u"...";
}

bool startsWith(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::u16string_view text, std::u16string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool equalsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (asciiUpper(a[i]) != asciiUpper(b[i])) return false;
  }
  return true;
}

bool isWhiteSpace(char16_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x2006) || (c >= 0x2008 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x205F || c == 0x3000;
}

bool isBlank(std::u16string_view text) {
  for (char16_t c : text) {
    if (!isWhiteSpace(c)) return false;
  }
  return true;
}

bool isQuotingSpace(char16_t c) {
  return isWhiteSpace(c) || c == 0x00A0 || c == 0x2007 || c == 0x202F;
}

}  // namespace kestrel
