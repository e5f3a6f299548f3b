// The JVM options file: its option lines and the launcher properties of its -D lines.
#include <functional>
#include <variant>

#include "launcher_fixture.h"

namespace kestrel::testing {
namespace {

// The directory part must match what Exec derives from the root D:\Root set below: the root,
// VELMORA\Kestrel\launcher, then config.
constexpr char16_t kOptions[] = u"D:\\Root\\VELMORA\\Kestrel\\launcher\\config\\launch4j.ini";

struct OptionsInstallation : Launcher {
  OptionsInstallation() {
    windows.addDrive(u"D:", 0x44000000);
    writeIni("com.velmora.kestrel.root=D:\\Root\n");
  }
  struct Outcome {
    std::vector<Text> lines;
    std::variant<TextMap, std::string> properties;
  };
  Outcome load(const std::string& bytes) {
    windows.addFile(kOptions, bytes);
    Exec exec(platform, {});
    Outcome outcome{exec.getLauncherArgs(), TextMap{}};
    try {
      outcome.properties = exec.getLauncherProperties();
    } catch (const FormatFailure& f) {
      outcome.properties = f.record().kind;
    }
    return outcome;
  }
};

class LauncherOptions : public ::testing::Test, public OptionsInstallation {};

struct OptionCase {
  const char* name;
  std::string bytes;
  std::vector<Text> lines;
  TextMap properties;
};

TEST_F(LauncherOptions, OptionLinesAndPropertiesFollowTheirRules) {
  const OptionCase cases[] = {
      {"no bytes: one empty option", "", {u""}, {}},
      {"only line breaks: nothing", "\n\r\n", {}, {}},
      {"empty lines inside stay, trailing vanish",
       "\n-Xmx1g\n\n-Da=1\n\n\n",
       {u"", u"-Xmx1g", u"", u"-Da=1"},
       {{u"a", u"1"}}},
      {"comments dropped, blank before # kept", "#-Dx=1\n #c\n", {u" #c"}, {}},
      {"quotes and blanks kept in key and value",
       "-D k =\"17.0.2\" \n",
       {u"-D k =\"17.0.2\" "},
       {{u" k ", u"\"17.0.2\" "}}},
      {"empty key, empty value, second equals sign",
       "-D=x\n-Dy=\n-Dz=a=b\n",
       {u"-D=x", u"-Dy=", u"-Dz=a=b"},
       {{u"", u"x"}, {u"y", u""}, {u"z", u"a=b"}}},
      {"lower-case d and blank before -D are no properties",
       "-dA=1\n -DB=2\n",
       {u"-dA=1", u" -DB=2"},
       {}},
      {"byte order mark hides a comment and a property", "\xEF\xBB\xBF#c\n", {u"\uFEFF#c"}, {}},
      {"lone CR stays in the line", "-Da=1\r-Db=2\n", {u"-Da=1\r-Db=2"}, {{u"a", u"1\r-Db=2"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OptionsInstallation fresh;
    const Outcome outcome = fresh.load(c.bytes);
    EXPECT_EQ(outcome.lines, c.lines);
    ASSERT_TRUE(std::holds_alternative<TextMap>(outcome.properties));
    EXPECT_EQ(std::get<TextMap>(outcome.properties), c.properties);
  }
}

TEST_F(LauncherOptions, MalformedDefinitionsAreFormatFailures) {
  // In turn: a definition with neither key nor equals sign, one without an equals sign, and one
  // repeated with the same value.
  for (const std::string bytes : {"-D\n", "-Dkey\n", "-Da=1\n-Da=1\n"}) {
    OptionsInstallation fresh;
    const Outcome outcome = fresh.load(bytes);
    ASSERT_TRUE(std::holds_alternative<std::string>(outcome.properties)) << bytes;
    EXPECT_EQ(std::get<std::string>(outcome.properties), "FormatError");
  }
}

TEST_F(LauncherOptions, UnreadableFileNamesOnlyLaunch4jIni) {
  const std::function<void(FakeWindows&)> lays[] = {
      [](FakeWindows&) {},
      [](FakeWindows& w) { w.addDirectory(kOptions); },
      [](FakeWindows& w) { w.addFile(kOptions, "caf\xE9"); },
      [](FakeWindows& w) {
        w.addFile(kOptions, "-Da=1");
        w.failAlways(Op::ReadFile, kOptions, error::kSharingViolation);
      },
  };
  for (const auto& lay : lays) {
    OptionsInstallation fresh;
    lay(fresh.windows);
    Exec exec(fresh.platform, {});
    try {
      exec.getLauncherProperty(kJavaVersionKey);
      FAIL();
    } catch (const OrdinaryFailure& f) {
      EXPECT_EQ(*f.record().message, u"Could not load ini file 'launch4j.ini'!");
      EXPECT_NE(f.record().cause, nullptr);
    }
  }
}

TEST_F(LauncherOptions, FileIsReadOnceAndLookupIsExact) {
  windows.addFile(kOptions, "-Dcom.velmora.kestrel.java.version=17.0.2\n");
  Exec exec(platform, {});
  EXPECT_EQ(exec.getLauncherProperty(kJavaVersionKey), Text(u"17.0.2"));
  EXPECT_EQ(exec.getLauncherProperty(u"COM.velmora.kestrel.java.version"), std::nullopt);
  // With the file gone, the next lookup can succeed just from what the first one loaded. The count
  // of 1 at the end also covers getLauncherArgs.
  windows.remove(kOptions);
  EXPECT_EQ(exec.getLauncherProperty(kJavaVersionKey), Text(u"17.0.2"));
  EXPECT_EQ(exec.getLauncherArgs().size(), 1u);
  EXPECT_EQ(windows.count(Op::ReadFile, kOptions), 1u);
}

}  // namespace
}  // namespace kestrel::testing
