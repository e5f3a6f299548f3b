// The properties file, the executable directory and the installation's directories.
#include <functional>
#include <variant>

#include "launcher_fixture.h"

namespace kestrel::testing {
namespace {

class PropertiesFile : public LauncherFixture {
 protected:
  // The map, or the failure's kind and message.
  std::variant<TextMap, std::string> load(const std::string& bytes) {
    writeIni(bytes);
    try {
      Exec exec(platform, {});
      return exec.getProperties();
    } catch (const Failure& f) {
      return f.record().kind + ": " + toUtf8(f.record().message.value_or(u"null"));
    }
  }
};

struct MapCase {
  const char* name;
  std::string bytes;
  TextMap map;
};

TEST_F(PropertiesFile, ReadsKeysAndValuesByItsRules) {
  // A line ends at a line feed, with or without a CR before it, and its key ends at the first
  // equals sign: a=1\rb=2\r therefore gives key a with the value 1\rb=2\r. The zero-byte row
  // passes its length of 4, since a string built from the bare literal would stop at the zero and
  // lose the line break.
  const MapCase cases[] = {
      {"only line breaks give an empty map", "\r\n\r\n\n", {}},
      {"comments dropped, last line without break", "#x\n#=y\nk=v", {{u"k", u"v"}}},
      {"blanks belong to key and value", "a = b\n", {{u"a ", u" b"}}},
      {"first equals sign separates", "a=b=c\n", {{u"a", u"b=c"}}},
      {"empty key and empty value", "=x\ny=\n", {{u"", u"x"}, {u"y", u""}}},
      {"quotes removed from values only",
       "\"q\"=\"a\"b\"\nz=\"\"\n",
       {{u"\"q\"", u"ab"}, {u"z", u""}}},
      {"keys differing in case are different", "K=1\nk=2\n", {{u"K", u"1"}, {u"k", u"2"}}},
      {"lone CRs make one line", "a=1\rb=2\r", {{u"a", u"1\rb=2\r"}}},
      {"lone CRs behind a comment make it all a comment", "#a=1\rb=2", {}},
      {"byte order mark stays in the first key", "\xEF\xBB\xBFk=v\n", {{u"\uFEFFk", u"v"}}},
      {"zero bytes are characters", std::string("k=\0\n", 4), {{u"k", std::u16string(1, u'\0')}}},
      {"blank before # is no comment", " #a=1\n", {{u" #a", u"1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = load(c.bytes);
    ASSERT_TRUE(std::holds_alternative<TextMap>(result)) << std::get<std::string>(result);
    EXPECT_EQ(std::get<TextMap>(result), c.map);
  }
}

struct FailCase {
  const char* name;
  std::string bytes;
  std::string failure;  // prefix of kind and message
};

TEST_F(PropertiesFile, RefusesMalformedFiles) {
  const FailCase cases[] = {
      {"no bytes is one empty line", "", "FormatError: "},
      {"empty line between lines", "a=1\n\nb=2\n", "FormatError: "},
      {"line without equals sign", "a=1\nnothing\n", "FormatError: "},
      {"same key twice, identical lines", "a=1\na=1\n", "FormatError: "},
      {"comment behind a byte order mark", "\xEF\xBB\xBF#c\n", "FormatError: "},
      {"UTF-16 file", "\xFF\xFEk\0=\0",
       "LauncherError: Could not read ini file 'C:\\App\\VelmoraKestrel.ini'!"},
      {"single-byte code page", "k=caf\xE9\n",
       "LauncherError: Could not read ini file 'C:\\App\\VelmoraKestrel.ini'!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = load(c.bytes);
    ASSERT_TRUE(std::holds_alternative<std::string>(result));
    // Searching with rfind from position 0 can match at the start alone, so the result 0 means
    // that the expected text is a prefix.
    EXPECT_EQ(std::get<std::string>(result).rfind(c.failure, 0), 0u)
        << std::get<std::string>(result);
  }
}

// The offending line or key is quoted with its control characters shown as '?' and, when long,
// cut with "...", so that neither a terminal nor the log gets it raw and whole.
TEST_F(PropertiesFile, FormatFailuresQuoteTheLineOrKeyShortened) {
  const std::string x300(300, 'x');
  const FailCase cases[] = {
      {"short line", "a=1\nnothing\n",
       "FormatError: Line without '=' in VelmoraKestrel.ini: 'nothing'"},
      {"short key", "a=1\na=2\n", "FormatError: Key 'a' given twice in VelmoraKestrel.ini"},
      {"long line with a terminal escape and a lone CR", "a=1\n\x1B[2J\r" + x300 + "\n",
       "FormatError: Line without '=' in VelmoraKestrel.ini: '?[2J?" + std::string(195, 'x') +
           "...'"},
      {"long key with NUL and DEL",
       std::string("\0\x7F", 2) + x300 + "=1\n" + std::string("\0\x7F", 2) + x300 + "=2\n",
       "FormatError: Key '??" + std::string(198, 'x') + "...' given twice in VelmoraKestrel.ini"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = load(c.bytes);
    ASSERT_TRUE(std::holds_alternative<std::string>(result));
    EXPECT_EQ(std::get<std::string>(result), c.failure);
  }
}

TEST_F(PropertiesFile, DecodingFailureIsTheCause) {
  writeIni("k=caf\xE9\n");
  try {
    Exec exec(platform, {});
    FAIL();
  } catch (const Failure& f) {
    ASSERT_NE(f.record().cause, nullptr);
    EXPECT_EQ(f.record().cause->kind, "MalformedInputError");
    EXPECT_EQ(*f.record().cause->message, u"Input length = 1");
  }
}

TEST_F(PropertiesFile, SetupVersionIsTheLaunchersOwn) {
  for (const std::string bytes : {"com.velmora.kestrel.log.level=\n", "a=b\n"}) {
    FreshPlatform<> fresh;
    fresh.windows.setModuleFileName(u"C:\\App\\VelmoraKestrel.exe");
    fresh.windows.addFile(kIni, bytes);
    fresh.properties.set(kSetupVersionKey, u"9.9");
    Exec exec(fresh.platform, {u"x"});
    EXPECT_EQ(fresh.properties.get(kSetupVersionKey), Text(kSetupVersion)) << bytes;
  }
}

TEST_F(PropertiesFile, IsReadOnce) {
  writeIni("a=b\n");
  Exec exec(platform, {});
  // The new content has no equals sign, so a second read would end in a failure rather than pass
  // unnoticed.
  windows.addFile(kIni, "changed");
  EXPECT_EQ(exec.getProperties(), (TextMap{{u"a", u"b"}}));
  EXPECT_EQ(windows.count(Op::ReadFile), 1u);
}

struct ExecDirCase {
  const char* name;
  Text module;
  Text execDir;
};

TEST_F(PropertiesFile, ExecutableDirectoryFromTheModulePath) {
  const ExecDirCase cases[] = {
      {"ordinary", u"C:\\App\\VelmoraKestrel.exe", u"C:\\App"},
      {"drive root", u"C:\\VelmoraKestrel.exe", u"C:\\"},
      {"share", u"\\\\srv\\share\\App\\VelmoraKestrel.exe", u"\\\\srv\\share\\App"},
      {"long prefix", u"\\\\?\\C:\\App\\VelmoraKestrel.exe", u"C:\\App"},
      {"long UNC prefix", u"\\\\?\\UNC\\srv\\share\\App\\VelmoraKestrel.exe",
       u"\\\\srv\\share\\App"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FreshPlatform<> fresh;
    fresh.windows.addShare(u"\\\\srv\\share", 0x1234);
    fresh.windows.setModuleFileName(c.module);
    fresh.windows.addFile(
        c.execDir + (c.execDir.back() == u'\\' ? u"" : u"\\") + u"VelmoraKestrel.ini", "a=b\n");
    Exec exec(fresh.platform, {});
    EXPECT_EQ(exec.getExecDir().text(), c.execDir);
  }
}

TEST_F(PropertiesFile, ModulePathOf260UnitsHasNoLocation) {
  const Text dir = u"C:\\" + Text(240 - 3, u'd');
  writeIni("a=b\n");
  windows.setModuleFileName(dir + u"\\VelmoraKestrel.exe");  // 259 units: works
  windows.addFile(dir + u"\\VelmoraKestrel.ini", "a=b\n");
  ASSERT_EQ(dir.size() + 19, 259u);
  EXPECT_NO_THROW(Exec(platform, {}));

  FreshPlatform<> fresh;
  fresh.windows.setModuleFileName(dir + u"x\\VelmoraKestrel.exe");  // 260 units
  try {
    Exec exec(fresh.platform, {});
    FAIL();
  } catch (const OrdinaryFailure& f) {
    EXPECT_FALSE(f.record().message.has_value());
  }
  EXPECT_EQ(fresh.windows.count(Op::ReadFile), 0u);
}

struct LinkCase {
  const char* name;
  std::function<void(FakeWindows&)> lay;
  Text execDir;
};

TEST_F(PropertiesFile, ExecutableDirectoryFollowsOneSymbolicLink) {
  const LinkCase cases[] = {
      {"absolute target", [](FakeWindows& w) { w.addSymlink(u"C:\\App", u"D:\\Real", true); },
       u"D:\\Real"},
      {"relative target against the link's folder",
       [](FakeWindows& w) { w.addSymlink(u"C:\\App", u"..\\Real", true); }, u"C:\\..\\Real"},
      {"link to a link is not followed further",
       [](FakeWindows& w) {
         w.addSymlink(u"D:\\Other", u"D:\\Real", true);
         w.addSymlink(u"C:\\App", u"D:\\Other", true);
       },
       u"D:\\Other"},
      {"junction is no link", [](FakeWindows& w) { w.addJunction(u"C:\\App", u"D:\\Real"); },
       u"C:\\App"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FreshPlatform<> fresh;
    fresh.windows.addDrive(u"D:", 0x44000000);
    fresh.windows.addFile(u"D:\\Real\\VelmoraKestrel.ini", "a=b\n");
    fresh.windows.addFile(u"C:\\Real\\VelmoraKestrel.ini", "a=b\n");
    fresh.windows.setModuleFileName(u"C:\\App\\VelmoraKestrel.exe");
    c.lay(fresh.windows);
    Exec exec(fresh.platform, {});
    EXPECT_EQ(exec.getExecDir().text(), c.execDir);
  }
}

TEST_F(PropertiesFile, InstallationDirectoriesFromTheRootAndJavaDirValues) {
  struct Case {
    std::string root;
    Text launcherDir;
  } cases[] = {
      {"D:\\Apps", u"D:\\Apps\\VELMORA\\Kestrel\\launcher"},
      {"D:\\Apps\\", u"D:\\Apps\\VELMORA\\Kestrel\\launcher"},
      {"D:/Apps", u"D:\\Apps\\VELMORA\\Kestrel\\launcher"},
      {"D:", u"D:\\VELMORA\\Kestrel\\launcher"},
      {"", u"VELMORA\\Kestrel\\launcher"},
      {"\\\\srv\\share", u"\\\\srv\\share\\VELMORA\\Kestrel\\launcher"},
      {"D:\\Apps\\..\\Other", u"D:\\Apps\\..\\Other\\VELMORA\\Kestrel\\launcher"},
      {"\\", u"\\VELMORA\\Kestrel\\launcher"},  // a lone separator never becomes a share
      {"//", u"\\VELMORA\\Kestrel\\launcher"},  // nor do two
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    FreshPlatform<> fresh;
    fresh.windows.setModuleFileName(u"C:\\App\\VelmoraKestrel.exe");
    fresh.windows.addFile(
        kIni, "com.velmora.kestrel.root=" + c.root + "\ncom.velmora.kestrel.java.dir=D:\\Java\\\n");
    Exec exec(fresh.platform, {});
    EXPECT_EQ(exec.getLauncherDir().text(), c.launcherDir);
    EXPECT_EQ(exec.getJavaDir().text(), u"D:\\Java");
  }
}

TEST_F(PropertiesFile, RefusedRootValuesShowTheJoinedText) {
  struct Case {
    std::string root;
    std::string message;
  } cases[] = {
      {"D:\\Apps ", "Trailing char < > at index 7: D:\\Apps \\VELMORA\\Kestrel"},
      {"D:\\Ap|ps", "Illegal char <|> at index 5: D:\\Ap|ps\\VELMORA\\Kestrel"},
      // A server alone would borrow VELMORA as its share: the refusal shows the root alone.
      {"\\\\srv", "UNC path is missing sharename: \\\\srv"},
  };
  for (const auto& c : cases) {
    FreshPlatform<> fresh;
    fresh.windows.setModuleFileName(u"C:\\App\\VelmoraKestrel.exe");
    fresh.windows.addFile(kIni, "com.velmora.kestrel.root=" + c.root + "\n");
    Exec exec(fresh.platform, {});
    try {
      exec.getLauncherDir();
      FAIL();
    } catch (const InvalidPathFailure& f) {
      EXPECT_EQ(toUtf8(*f.record().message), c.message);
    }
  }
}

TEST_F(PropertiesFile, JarPathIsAbsoluteAndNormalised) {
  // The relative root is placed after this directory, and its .. stays in the expected text:
  // C:\Work\..\Apps is not folded to C:\Apps.
  properties.set(kBaseDirProperty, u"C:\\Work");
  writeIni("com.velmora.kestrel.root=..\\Apps\n");
  Exec exec(platform, {});
  EXPECT_EQ(exec.getLauncherJar(),
            u"C:\\Work\\..\\Apps\\VELMORA\\Kestrel\\launcher\\velmora-kestrel.jar");
}

}  // namespace
}  // namespace kestrel::testing
