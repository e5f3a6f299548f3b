#include "platform/path.h"

#include <gtest/gtest.h>

#include "platform/failure.h"
#include "platform/text.h"
#include "support/text_printing.h"

namespace kestrel {
namespace {

using namespace std::string_view_literals;

using testing::show;

// Callers compare the returned pointers with EXPECT_STREQ, which looks at the characters;
// EXPECT_EQ would compare addresses.
const char* kindName(RootKind kind) {
  switch (kind) {
    case RootKind::Relative:
      return "relative";
    case RootKind::DriveAbsolute:
      return "drive-absolute";
    case RootKind::Unc:
      return "UNC";
    case RootKind::DriveRelative:
      return "drive-relative";
    case RootKind::RootRelative:
      return "root-relative";
  }
  // The switch has no default, so a kind without a case of its own ends here and shows as a
  // question mark.
  return "?";
}

// Shared by the parse, join and stored-link tests. The join test leaves root unchecked, so a wrong
// root in its rows would go unnoticed. The views point at literals, which outlive the tables.
struct FormCase {
  std::u16string_view input;
  std::u16string_view text;
  RootKind kind;
  std::u16string_view root;
};

TEST(PathParse, GivesTheNormalFormAndTheRoot) {
  const FormCase cases[] = {
      // The worked examples.
      {uR"(D:/Apps//x/)", uR"(D:\Apps\x)", RootKind::DriveAbsolute, uR"(D:\)"},
      {uR"(\\srv\share)", uR"(\\srv\share\)", RootKind::Unc, uR"(\\srv\share\)"},
      {u"C:", u"C:", RootKind::DriveRelative, u"C:"},
      {u"/", uR"(\)", RootKind::RootRelative, uR"(\)"},
      {u"", u"", RootKind::Relative, u""},
      // Roots.
      {uR"(c:\Users\Me)", uR"(c:\Users\Me)", RootKind::DriveAbsolute, uR"(c:\)"},
      {uR"(C:\\\)", uR"(C:\)", RootKind::DriveAbsolute, uR"(C:\)"},
      {uR"(C:a/b)", uR"(C:a\b)", RootKind::DriveRelative, u"C:"},
      {uR"(//srv//share//a//)", uR"(\\srv\share\a)", RootKind::Unc, uR"(\\srv\share\)"},
      {uR"(\\\srv\/share)", uR"(\\srv\share\)", RootKind::Unc, uR"(\\srv\share\)"},
      {uR"(\a\)", uR"(\a)", RootKind::RootRelative, uR"(\)"},
      // Names: nothing trimmed, dots kept, letters from U+0100 on accepted.
      {uR"(a\.\..\b)", uR"(a\.\..\b)", RootKind::Relative, u""},
      {uR"( a\b)", uR"( a\b)", RootKind::Relative, u""},
      {u"C:\\\u0416\u00e9\U0001F600", u"C:\\\u0416\u00e9\U0001F600", RootKind::DriveAbsolute,
       uR"(C:\)"},
      // Long-path prefixes.
      {uR"(\\?\C:\x\)", uR"(C:\x)", RootKind::DriveAbsolute, uR"(C:\)"},
      {uR"(\\?\UNC\srv\share\x)", uR"(\\srv\share\x)", RootKind::Unc, uR"(\\srv\share\)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(show(c.input));
    const Path path = Path::parse(c.input);
    EXPECT_EQ(show(path.text()), show(c.text));
    EXPECT_STREQ(kindName(path.kind()), kindName(c.kind));
    EXPECT_EQ(show(path.root()), show(c.root));
    // A path that starts with a lone separator lacks a drive, and C:a depends on the drive's
    // current directory, so neither counts as absolute.
    EXPECT_EQ(path.isAbsolute(), c.kind == RootKind::DriveAbsolute || c.kind == RootKind::Unc);
  }
}

struct RefusalCase {
  std::u16string_view input;
  std::u16string_view message;
};

TEST(PathParse, RefusesWithTheMessageAndIndexOfEachRule) {
  const RefusalCase cases[] = {
      // Long-path prefixes: the text in the message is the one without the prefix.
      {uR"(\\?\UNC\srv)", uR"(Long UNC path prefix can only be used with a UNC path: \\srv)"},
      {uR"(\\?\UNC\)", uR"(Long UNC path prefix can only be used with a UNC path: \\)"},
      {uR"(\\?\C:)", uR"(Long path prefix can only be used with an absolute path: C:)"},
      {uR"(\\?\a\b)", uR"(Long path prefix can only be used with an absolute path: a\b)"},
      {uR"(\\?\\\srv\share)",
       uR"(Long path prefix can only be used with an absolute path: \\srv\share)"},
      {uR"(\\?\C:\a|b)", uR"(Illegal char <|> at index 4: C:\a|b)"},
      {uR"(\\?\UNC\srv\share\a|b)", uR"(Illegal char <|> at index 14: \\srv\share\a|b)"},
      {uR"(\\?\UNC\s*v\share)", uR"(Illegal character [*] in path at index 3: \\s*v\share)"},
      // UNC roots.
      {uR"(\\)", uR"(UNC path is missing hostname: \\)"},
      {uR"(///)", uR"(UNC path is missing hostname: ///)"},
      {uR"(\\srv)", uR"(UNC path is missing sharename: \\srv)"},
      {uR"(\\srv\\)", uR"(UNC path is missing sharename: \\srv\\)"},
      {uR"(\\s|v\share)", uR"(Illegal character [|] in path at index 3: \\s|v\share)"},
      {uR"(\\srv\sh"re\x)", uR"(Illegal character ["] in path at index 8: \\srv\sh"re\x)"},
      {uR"(\\s:v)", uR"(Illegal character [:] in path at index 3: \\s:v)"},
      // After the root; the index follows the kind of the text.
      {uR"(C:\a|b)", uR"(Illegal char <|> at index 4: C:\a|b)"},
      {uR"(C:a|b)", uR"(Illegal char <|> at index 3: C:a|b)"},
      {uR"(a\b<c)", uR"(Illegal char <<> at index 3: a\b<c)"},
      {uR"(1:\a)", uR"(Illegal char <:> at index 1: 1:\a)"},
      {uR"(C:\a:b)", uR"(Illegal char <:> at index 4: C:\a:b)"},
      {uR"(\a|b)", uR"(Illegal char <|> at index 3: \a|b)"},
      {uR"(\\srv\share\a|b)", uR"(Illegal char <|> at index 14: \\srv\share\a|b)"},
      {uR"(//srv///share//a|b)", uR"(Illegal char <|> at index 15: //srv///share//a|b)"},
      {u"C:\\a\x1f", u"Illegal char <\x1f> at index 4: C:\\a\x1f"},
      {u"a\0b"sv, u"Illegal char <\0> at index 1: a\0b"sv},
      {uR"(C:\a?)", uR"(Illegal char <?> at index 4: C:\a?)"},
      // A name that ends in a space.
      {uR"(C:\a \b)", uR"(Trailing char < > at index 4: C:\a \b)"},
      {uR"(C:\app )", uR"(Trailing char < > at index 6: C:\app )"},
      {uR"(C:\a  //b)", uR"(Trailing char < > at index 5: C:\a  //b)"},
      {uR"(a )", uR"(Trailing char < > at index 1: a )"},
      {uR"(\a )", uR"(Trailing char < > at index 3: \a )"},
      {uR"(\\srv\share\a )", uR"(Trailing char < > at index 14: \\srv\share\a )"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(show(c.input));
    try {
      const Path path = Path::parse(c.input);
      ADD_FAILURE() << "parsed as " << show(path.text());
    } catch (const InvalidPathFailure& e) {
      EXPECT_EQ(show(*e.record().message), show(c.message));
      EXPECT_EQ(e.failureClass(), FailureClass::Ordinary);
    }
  }
}

TEST(PathJoinTexts, JoinsThenParsesTheWhole) {
  const FormCase cases[] = {
      {uR"(D:\Apps\)", uR"(D:\Apps\VELMORA\Kestrel)", RootKind::DriveAbsolute, uR"(D:\)"},
      {u"", uR"(VELMORA\Kestrel)", RootKind::Relative, u""},
      {u"D:", uR"(D:\VELMORA\Kestrel)", RootKind::DriveAbsolute, uR"(D:\)"},
      // Separators alone stay the root of the current drive, however many there are.
      {uR"(\)", uR"(\VELMORA\Kestrel)", RootKind::RootRelative, uR"(\)"},
      {u"/", uR"(\VELMORA\Kestrel)", RootKind::RootRelative, uR"(\)"},
      {uR"(\\)", uR"(\VELMORA\Kestrel)", RootKind::RootRelative, uR"(\)"},
      {u"//", uR"(\VELMORA\Kestrel)", RootKind::RootRelative, uR"(\)"},
      {uR"(\/\/)", uR"(\VELMORA\Kestrel)", RootKind::RootRelative, uR"(\)"},
      // A network path that the first text names stays one.
      {uR"(\\srv\share)", uR"(\\srv\share\VELMORA\Kestrel)", RootKind::Unc, uR"(\\srv\share\)"},
      {uR"(//srv/share/)", uR"(\\srv\share\VELMORA\Kestrel)", RootKind::Unc, uR"(\\srv\share\)"},
      {uR"(\\?\UNC\srv\share)", uR"(\\srv\share\VELMORA\Kestrel)", RootKind::Unc,
       uR"(\\srv\share\)"},
      {uR"(\\?\C:\x)", uR"(C:\x\VELMORA\Kestrel)", RootKind::DriveAbsolute, uR"(C:\)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(show(c.input));
    const Path path = Path::joinTexts({c.input, u"VELMORA", u"Kestrel"});
    EXPECT_EQ(show(path.text()), show(c.text));
    EXPECT_STREQ(kindName(path.kind()), kindName(c.kind));
  }
  EXPECT_EQ(Path::joinTexts({u"a", u"", u"b"}).text(), uR"(a\b)");
  EXPECT_EQ(Path::joinTexts({u"config/launch4j.ini"}).text(), uR"(config\launch4j.ini)");

  struct JoinRefusal {
    std::u16string_view first, further, message;
  };
  const JoinRefusal refusals[] = {
      {uR"(D:\Apps)", u"a|b", uR"(Illegal char <|> at index 9: D:\Apps\a|b)"},
      // Two separators that name no server and share never borrow the names joined to them.
      {uR"(\\srv)", u"VELMORA", uR"(UNC path is missing sharename: \\srv)"},
      {uR"(//srv//)", u"VELMORA", uR"(UNC path is missing sharename: //srv//)"},
      {uR"(\\\srv)", u"VELMORA", uR"(UNC path is missing sharename: \\\srv)"},
      {uR"(\\s|v)", u"VELMORA", uR"(Illegal character [|] in path at index 3: \\s|v)"},
      {uR"(\\?\UNC\srv)", u"VELMORA",
       uR"(Long UNC path prefix can only be used with a UNC path: \\srv)"},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(show(c.first));
    try {
      const Path path = Path::joinTexts({c.first, c.further});
      ADD_FAILURE() << "joined as " << show(path.text());
    } catch (const InvalidPathFailure& e) {
      EXPECT_EQ(show(*e.record().message), show(c.message));
    }
  }
}

struct ResolveCase {
  std::u16string_view base;
  std::u16string_view other;
  std::u16string_view text;
  RootKind kind;
};

TEST(PathResolve, FollowsTheKindOfOther) {
  // A root-relative other keeps just the root of the base: C:\a\b with \x gives C:\x, and even the
  // drive-relative C:a yields the absolute C:\x. A drive-relative other is appended when the base
  // is absolute on the same drive, ignoring case, so C:\a with c:b gives C:\a\b in the base's
  // spelling. On another drive, or with a base that is not drive-absolute, it is returned
  // unchanged.
  const ResolveCase cases[] = {
      // empty
      {uR"(C:\a)", u"", uR"(C:\a)", RootKind::DriveAbsolute},
      {u"", u"", u"", RootKind::Relative},
      // drive-absolute or UNC
      {uR"(C:\a)", uR"(D:\b)", uR"(D:\b)", RootKind::DriveAbsolute},
      {uR"(C:\a)", uR"(\\s\sh\x)", uR"(\\s\sh\x)", RootKind::Unc},
      // relative
      {uR"(C:\a)", uR"(b\c)", uR"(C:\a\b\c)", RootKind::DriveAbsolute},
      {uR"(C:\)", u"b", uR"(C:\b)", RootKind::DriveAbsolute},
      {uR"(\\s\sh\)", u"b", uR"(\\s\sh\b)", RootKind::Unc},
      {u"", u"b", u"b", RootKind::Relative},
      {u"C:", u"b", u"C:b", RootKind::DriveRelative},
      {u"C:x", u"b", uR"(C:x\b)", RootKind::DriveRelative},
      {uR"(..\a)", uR"(..\b)", uR"(..\a\..\b)", RootKind::Relative},
      // root-relative
      {uR"(C:\a\b)", uR"(\x)", uR"(C:\x)", RootKind::DriveAbsolute},
      {uR"(\\s\sh\a)", uR"(\x)", uR"(\\s\sh\x)", RootKind::Unc},
      {u"C:a", uR"(\x)", uR"(C:\x)", RootKind::DriveAbsolute},
      {uR"(a\b)", uR"(\x)", uR"(\x)", RootKind::RootRelative},
      {uR"(\a)", uR"(\x)", uR"(\x)", RootKind::RootRelative},
      // drive-relative
      {uR"(C:\a)", u"c:b", uR"(C:\a\b)", RootKind::DriveAbsolute},
      {uR"(C:\)", u"C:b", uR"(C:\b)", RootKind::DriveAbsolute},
      {uR"(D:\a)", u"C:b", u"C:b", RootKind::DriveRelative},
      {u"C:a", u"C:b", u"C:b", RootKind::DriveRelative},
      {uR"(\\s\sh\a)", u"C:b", u"C:b", RootKind::DriveRelative},
      {u"a", u"C:b", u"C:b", RootKind::DriveRelative},
      {uR"(\a)", u"C:b", u"C:b", RootKind::DriveRelative},
      // The drive alone on its own drive keeps the normal form: no trailing separator.
      {uR"(C:\a)", u"C:", uR"(C:\a)", RootKind::DriveAbsolute},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(show(c.base) + " + " + show(c.other));
    const Path path = Path::parse(c.base).resolve(c.other);
    EXPECT_EQ(show(path.text()), show(c.text));
    EXPECT_STREQ(kindName(path.kind()), kindName(c.kind));
    // The result is its own normal form.
    EXPECT_EQ(show(Path::parse(path.text()).text()), show(path.text()));
  }
}

TEST(PathNormalize, FoldsNamesAndKeepsLeadingParentsOnlyWhereNoRootStopsThem) {
  const std::pair<std::u16string_view, std::u16string_view> cases[] = {
      {uR"(D:\a\b\..\..\..\c)", uR"(D:\c)"},
      {uR"(..\a\.\b)", uR"(..\a\b)"},
      {uR"(a\..\..\b)", uR"(..\b)"},
      {uR"(..\..\a\..)", uR"(..\..)"},
      {uR"(C:..\a)", uR"(C:..\a)"},
      {uR"(\..\a)", uR"(\a)"},
      {uR"(\\s\sh\..\a)", uR"(\\s\sh\a)"},
      {uR"(C:\a\..)", uR"(C:\)"},
      {uR"(a\..)", u""},
      {u".", u""},
      {u"C:.", u"C:"},
      {uR"(C:\a\.b\..c)", uR"(C:\a\.b\..c)"},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(show(input));
    const Path path = Path::parse(input);
    const Path normal = path.normalize();
    EXPECT_EQ(show(normal.text()), show(expected));
    EXPECT_EQ(normal.kind(), path.kind());
  }
}

TEST(PathParent, DropsTheLastName) {
  // With one name left, the parent is the root if there is one, so C:a gives C:, whereas the plain
  // a has no parent. A root by itself has none either.
  const std::pair<std::u16string_view, std::optional<std::u16string_view>> cases[] = {
      {uR"(C:\App)", uR"(C:\)"},
      {uR"(C:\App\x)", uR"(C:\App)"},
      {uR"(\\srv\share\App)", uR"(\\srv\share\)"},
      {uR"(\a)", uR"(\)"},
      {u"C:a", u"C:"},
      {uR"(a\b)", u"a"},
      {uR"(C:\)", std::nullopt},
      {uR"(\\srv\share)", std::nullopt},
      {u"C:", std::nullopt},
      {u"", std::nullopt},
      {u"a", std::nullopt},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(show(input));
    const auto parent = Path::parse(input).parent();
    // Both must agree on having a value before either optional is dereferenced below.
    ASSERT_EQ(parent.has_value(), expected.has_value());
    if (parent) {
      EXPECT_EQ(show(parent->text()), show(*expected));
      EXPECT_EQ(parent->kind(), Path::parse(input).kind());
    }
  }
}

TEST(PathNames, AreTheTextsAfterTheRoot) {
  const Path path = Path::parse(uR"(\\srv\share\a\b.txt)");
  EXPECT_TRUE(path.hasNames());
  EXPECT_EQ(path.fileName(), u"b.txt");
  EXPECT_EQ(path.withoutRoot().text(), uR"(a\b.txt)");
  EXPECT_EQ(path.withoutRoot().kind(), RootKind::Relative);
  EXPECT_FALSE(Path::parse(uR"(C:\)").hasNames());
  EXPECT_FALSE(Path().hasNames());
  EXPECT_EQ(Path::parse(uR"(C:\)").fileName(), u"");
}

TEST(PathStoredLinkTarget, KeepsTheStoredTextAndKnowsItsKind) {
  const FormCase cases[] = {
      {uR"(..\Real)", uR"(..\Real)", RootKind::Relative, u""},
      {uR"(D:/Real//)", uR"(D:/Real//)", RootKind::DriveAbsolute, uR"(D:/)"},
      {uR"(\\srv\share\x)", uR"(\\srv\share\x)", RootKind::Unc, uR"(\\srv\share\)"},
      {uR"(\\srv\share)", uR"(\\srv\share)", RootKind::Unc, uR"(\\srv\share)"},
      {u"C:x", u"C:x", RootKind::DriveRelative, u"C:"},
      {uR"(\Real)", uR"(\Real)", RootKind::RootRelative, uR"(\)"},
      {u"a|b ", u"a|b ", RootKind::Relative, u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(show(c.input));
    const Path path = Path::storedLinkTarget(Text(c.input));
    EXPECT_EQ(show(path.text()), show(c.text));
    EXPECT_STREQ(kindName(path.kind()), kindName(c.kind));
    EXPECT_EQ(show(path.root()), show(c.root));
  }
  // Joined names go after the stored text without doubling its separator.
  EXPECT_EQ(Path::storedLinkTarget(uR"(..\Real)").resolve(u"VelmoraKestrel.ini").text(),
            uR"(..\Real\VelmoraKestrel.ini)");
  EXPECT_EQ(Path::storedLinkTarget(uR"(D:\Real\)").resolve(u"recovery").text(),
            uR"(D:\Real\recovery)");
  EXPECT_EQ(Path::storedLinkTarget(uR"(\\srv\share)").resolve(u"x").text(), uR"(\\srv\share\x)");

  const std::pair<std::u16string_view, std::u16string_view> fatal[] = {
      {uR"(\\)", uR"(UNC path is missing hostname: \\)"},
      {uR"(//\)", uR"(UNC path is missing hostname: //\)"},
      {uR"(\\srv)", uR"(UNC path is missing sharename: \\srv)"},
      {uR"(\\srv\)", uR"(UNC path is missing sharename: \\srv\)"},
  };
  for (const auto& [input, message] : fatal) {
    SCOPED_TRACE(show(input));
    try {
      Path::storedLinkTarget(Text(input));
      ADD_FAILURE() << "accepted";
    } catch (const FatalFailure& e) {
      EXPECT_EQ(show(*e.record().message), show(message));
    }
  }
}

TEST(CommandPathForm, FoldsSeparatorsAndKeepsRoots) {
  const std::pair<std::u16string_view, std::u16string_view> cases[] = {
      {uR"(C:\Program Files\jdk\bin\javaw.exe)", uR"(C:\Program Files\jdk\bin\javaw.exe)"},
      {uR"(D:\\bin\javaw.exe)", uR"(D:\bin\javaw.exe)"},
      {uR"(C:/a//b/)", uR"(C:\a\b)"},
      {uR"(C:\)", uR"(C:\)"},
      {uR"(C:\\)", uR"(C:\)"},
      {u"C:/", uR"(C:\)"},
      {u"C:", u"C:"},
      {uR"(\\?\C:\a)", uR"(C:\a)"},
      {uR"(\\?\UNC\srv\share\a)", uR"(\\srv\share\a)"},
      {uR"(\\?\UNC)", uR"(\\)"},
      {uR"(\\?\UNCx)", u"UNCx"},
      {uR"(//srv/share/)", uR"(\\srv\share)"},
      {uR"(\\\srv\\share)", uR"(\\srv\share)"},
      {uR"(\C:\a)", uR"(C:\a)"},
      {uR"(//C:/a)", uR"(C:\a)"},
      {uR"(\)", uR"(\)"},
      {u"/", uR"(\)"},
      {uR"(\\)", uR"(\\)"},
      {uR"(\/\)", uR"(\\)"},
      {uR"(\a\)", uR"(\a)"},
      {uR"(a\\b\\)", uR"(a\b)"},
      {uR"(a\C:\)", uR"(a\C:)"},
      {u"", u""},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(show(input));
    EXPECT_EQ(show(commandPathForm(input)), show(expected));
  }
}

}  // namespace
}  // namespace kestrel
