#include "platform/text.h"

#include <gtest/gtest.h>

#include "platform/failure.h"
#include "support/split_lines.h"

namespace kestrel {
namespace {

struct DecodeCase {
  const char* name;
  std::string bytes;
  int malformedLength;  // 0: well formed
};

TEST(DecodeUtf8Strict, RefusesEveryIllFormedSequenceWithItsLength) {
  const DecodeCase cases[] = {
      {"stray continuation byte", "a\x80", 1},
      {"lead byte that cannot start", "\xC0\xAF", 1},
      {"lead byte above F4", "\xF5\x80\x80\x80", 1},
      {"sequence cut short by a non-continuation", "\xE2\x82x", 2},
      {"sequence cut short at the end", "ok\xE2\x82", 2},
      {"over-long three-byte form", "\xE0\x80\xAF", 1},
      {"encoded surrogate", "\xED\xA0\x80", 1},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 1},
      {"UTF-16 with byte order mark",
       std::string("\xFF\xFE"
                   "a\0",
                   4),
       1},
      {"first of two ill-formed sequences decides", "a=1\n\xE2\x82x\n\x80", 2},
      {"ill-formed after the last line break", "a=1\r\n\xE9", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Text expected = u"Input length = " + decimal(static_cast<uint64_t>(c.malformedLength));
    try {
      decodeUtf8Strict(c.bytes);
      ADD_FAILURE() << "decoded";
    } catch (const DecodingFailure& e) {
      EXPECT_EQ(*e.record().message, expected);
    }
    try {
      decodeUtf8Lines(c.bytes);
      ADD_FAILURE() << "decoded into lines";
    } catch (const DecodingFailure& e) {
      EXPECT_EQ(*e.record().message, expected);
    }
  }
}

TEST(DecodeUtf8Strict, DecodesWellFormedTextKeepingByteOrderMarkAndZeroBytes) {
  // The explicit lengths keep the zero byte, where a plain literal would stop: 7 bytes become 5
  // units, as the three-byte mark becomes one.
  EXPECT_EQ(decodeUtf8Strict(std::string("\xEF\xBB\xBFk=\0v", 7)),
            std::u16string(u"\uFEFFk=\0v", 5));
  EXPECT_EQ(decodeUtf8Strict("\xD0\xB6\xE2\x82\xAC\xF0\x9F\x98\x80"), u"\u0436\u20AC\U0001F600");
  EXPECT_EQ(decodeUtf8Strict(""), u"");
}

TEST(ToUtf8, EncodesPairsAndReplacesLoneSurrogates) {
  EXPECT_EQ(toUtf8(u"\u0436\U0001F600"), "\xD0\xB6\xF0\x9F\x98\x80");
  // A lone surrogate has no UTF-8 form and becomes U+FFFD, the bytes EF BF BD.
  EXPECT_EQ(toUtf8(std::u16string(1, char16_t(0xD800)) + u"x"), "\xEF\xBF\xBDx");
}

struct SplitCase {
  const char16_t* name;
  Text text;
  std::vector<Text> lines;
};

// Both ways to lines: splitting a decoded text, and decoding the bytes into lines.
TEST(SplitLines, FollowsTheLineRules) {
  const SplitCase cases[] = {
      {u"empty text is one empty line", u"", {u""}},
      {u"no break", u"a=b", {u"a=b"}},
      {u"LF and CR LF", u"a\nb\r\nc", {u"a", u"b", u"c"}},
      {u"trailing breaks vanish", u"a\n\n\r\n", {u"a"}},
      {u"only breaks give no line", u"\r\n\r\n\n", {}},
      {u"inner and leading empty lines stay", u"\na\n\nb\n", {u"", u"a", u"", u"b"}},
      {u"lone CR stays in the line", u"a\rb\r\r\nc\r", {u"a\rb\r", u"c\r"}},
      {u"lone CR after the last break is a line", u"a\n\r", {u"a", u"\r"}},
      {u"only a lone CR", u"\r", {u"\r"}},
      {u"byte order mark and zero units stay",
       std::u16string(u"\uFEFFk=\0\n\0", 6),
       {std::u16string(u"\uFEFFk=\0", 4), std::u16string(1, u'\0')}},
      {u"characters of two, three and four bytes",
       u"\u0436\r\n\U0001F600\u20AC\n\n\U0001F600",
       {u"\u0436", u"\U0001F600\u20AC", u"", u"\U0001F600"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(toUtf8(c.name));
    EXPECT_EQ(splitLines(c.text), c.lines);
    const std::vector<Text> decoded = decodeUtf8Lines(toUtf8(c.text));
    EXPECT_EQ(decoded, c.lines);
    // Each line is allocated to its size, so lines hold the file no more than once.
    for (const Text& line : decoded) EXPECT_LE(line.capacity(), std::max<size_t>(line.size(), 7));
  }
}

struct QuoteCase {
  const char* name;
  Text text;
  Text quoted;
};

TEST(QuotedInMessage, ShowsControlsAndCutsLongTexts) {
  const Text a200(200, u'a');
  const Text pair = u"\U0001F600";
  const QuoteCase cases[] = {
      {"short text unchanged", u"JAVA_VERSION \"17\" \u00E9\U0001F600~",
       u"JAVA_VERSION \"17\" \u00E9\U0001F600~"},
      {"empty text", u"", u""},
      {"exactly the limit unchanged", a200, a200},
      {"one unit over is cut", a200 + u"b", a200 + u"..."},
      {"long text cut at the limit", a200 + Text(100000, u'b'), a200 + u"..."},
      {"NUL, ESC, CR, LF, US and DEL shown as '?'",
       std::u16string(u"a\0b\x1B[2Jc\rd\ne\x1F\x7F ", 15), u"a?b?[2Jc?d?e?? "},
      {"controls shown in a cut text too", Text(199, u'a') + u"\x1B" + Text(9, u'b'),
       Text(199, u'a') + u"?..."},
      {"pair across the limit is dropped whole", Text(199, u'a') + pair + u"b",
       Text(199, u'a') + u"..."},
      {"pair ending at the limit is kept", Text(198, u'a') + pair + u"b",
       Text(198, u'a') + pair + u"..."},
      {"lone high surrogate at the limit is kept",
       Text(199, u'a') + Text(1, char16_t(0xD800)) + u"bc",
       Text(199, u'a') + Text(1, char16_t(0xD800)) + u"..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quotedInMessage(c.text), c.quoted);
  }
  EXPECT_EQ(withControlsShown(std::u16string(u"\0\x7F\u0080 ", 4)), u"??\u0080 ");
  EXPECT_EQ(withControlsShown(Text(300, u'x')), Text(300, u'x'));
}

TEST(WhiteSpace, BlankAndQuotingSpaceFollowTheirCharacterSets) {
  for (char16_t c : std::u16string(
           u"\t\n\v\f\r\x1C\x1F \u1680\u2000\u2006\u2008\u200A\u2028\u2029\u205F\u3000")) {
    EXPECT_TRUE(isWhiteSpace(c)) << int(c);
    EXPECT_TRUE(isQuotingSpace(c)) << int(c);
  }
  for (char16_t c : std::u16string(u"\u0085\u00A0\u2007\u202Fa\u200B"))
    EXPECT_FALSE(isWhiteSpace(c)) << int(c);
  // The no-break spaces are where the two classes differ: they count for quoting but not as white
  // space, so isBlank refuses them too.
  for (char16_t c : std::u16string(u"\u00A0\u2007\u202F")) EXPECT_TRUE(isQuotingSpace(c)) << int(c);
  EXPECT_TRUE(isBlank(u""));
  EXPECT_TRUE(isBlank(u" \u3000\t"));
  EXPECT_FALSE(isBlank(u"\u00A0"));
}

}  // namespace
}  // namespace kestrel
