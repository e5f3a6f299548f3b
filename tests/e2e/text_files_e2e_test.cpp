// Text files of unusual size: what reading them holds against the memory cap of -Xmx, and what
// a bad line of one shows on standard error and in the log; the edges of their encoding.
#include <gtest/gtest.h>

#include "e2e_support.h"

namespace kestrel::e2e {
namespace {

fs::path addFittingRuntime(Installation& installation, const std::string& extraRelease = "") {
  return installation.addRuntime(
      "jdk-17.0.2",
      Installation::release(
          {{"JAVA_VERSION", "17.0.2"}, {"JVM_VARIANT", "Hotspot"}, {"OS_ARCH", "x86_64"}}) +
          extraRelease,
      "exit 0");
}

// The run's own needs beside the large file: a run of a small installation starts its child
// under a cap of about 24 KiB.
constexpr uint64_t kRunMargin = 128 * 1024;
constexpr size_t kLargeFile = 4 << 20;

// Lines of about 200 bytes, KEY0="vvv...", KEY1=..., each with a line break, to about
// kLargeFile bytes.
std::string manyLines(const std::string& key) {
  std::string text;
  for (size_t i = 0; text.size() < kLargeFile; ++i) {
    std::string line = key + std::to_string(i) + "=\"";
    line += std::string(197 - line.size(), 'v') + "\"\n";
    text += line;
  }
  return text;
}

struct LargeFileCase {
  const char* name;
  // Lays the large file out in a complete installation; gives its size.
  size_t (*layOut)(Installation&);
};

void PrintTo(const LargeFileCase& param, std::ostream* out) {
  *out << param.name;
}

class LargeTextFile : public ::testing::TestWithParam<LargeFileCase> {};

// Reading a text file, and turning its lines into a map, holds at most about three times the
// file's size: a cap of 3.3 times that size and the run's margin is enough to start the child.
TEST_P(LargeTextFile, IsReadWithinThreeTimesItsSize) {
  Installation installation;
  const uint64_t size = GetParam().layOut(installation);
  const uint64_t cap = size * 33 / 10 + kRunMargin;

  LaunchResult result = runLauncher(installation, {"-Xmx" + std::to_string(cap)});

  SCOPED_TRACE(result.describe());
  ASSERT_FALSE(result.timedOut);
  EXPECT_TRUE(result.status == 0 || result.status == 9) << result.status;
  EXPECT_EQ(result.records.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Memory, LargeTextFile,
    ::testing::Values(
        // A text without any line break is one line.
        LargeFileCase{"ReleaseFileOfOneLineWithoutBreak",
                      [](Installation& installation) {
                        const std::string release =
                            "JAVA_VERSION=\"17.0.2" + std::string(kLargeFile, 'v') + "\"";
                        installation.addRuntime("jdk-17.0.2", release, "exit 0");
                        return release.size();
                      }},
        LargeFileCase{"ReleaseFileOfManyLines",
                      [](Installation& installation) {
                        return fs::file_size(
                            addFittingRuntime(installation, manyLines("IMPLEMENTOR")) / "release");
                      }},
        LargeFileCase{"PropertiesFileEndingInOneLongLine",
                      [](Installation& installation) {
                        addFittingRuntime(installation);
                        installation.writeIni(Installation::standardIni(
                            installation, "app.filler=" + std::string(kLargeFile, 'v')));
                        return fs::file_size(installation.ini());
                      }},
        LargeFileCase{"PropertiesFileOfManyLines",
                      [](Installation& installation) {
                        addFittingRuntime(installation);
                        installation.writeIni(
                            Installation::standardIni(installation, manyLines("app.filler")));
                        return fs::file_size(installation.ini());
                      }}),
    [](const auto& test) { return std::string(test.param.name); });

// A 20 MiB line without '=' is quoted short, its control characters shown as '?', on standard
// error and in the log alike; neither gets the line whole.
TEST(LargeTextFile, BadLineIsQuotedShortAndWithoutControlCharacters) {
  Installation installation;
  const fs::path runtime =
      addFittingRuntime(installation, std::string("\x1B[2J\0\r", 6) + std::string(20 << 20, 'x'));
  const std::string message = "Line without '=' in " + windowsPath(runtime / "release") +
                              ": '?[2J??" + std::string(194, 'x') + "...'";

  LaunchResult result = runLauncher(installation);

  size_t shown = result.err.size();
  for (const LogFile& log : result.logs) shown += log.bytes.size();
  SCOPED_TRACE(shown < 100000 ? result.describe()
                              : "standard error and logs of " + std::to_string(shown) + " bytes");
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.status, 999u);
  EXPECT_TRUE(result.records.empty());
  ASSERT_LT(result.err.size(), 4096u);
  const size_t headEnd = result.err.find("\r\n");
  EXPECT_EQ(result.err.substr(0, headEnd), "FormatError: " + message);
  ASSERT_EQ(result.logs.size(), 1u);
  ASSERT_LT(result.logs[0].bytes.size(), 4096u);
  EXPECT_EQ(splitLines(result.logs[0].bytes).front(), message);
  EXPECT_EQ(splitLines(result.logs[0].bytes).back(), "Exit code: '999'!");
}

// The edges of the four-byte range of UTF-8 in properties values: F0 90 80 80 is U+10000 and
// F4 8F BF BF is U+10FFFF. The child gets both in its command line, the log the same bytes.
TEST(TextFileEncoding, FourByteUtf8AtTheEdgesReachesTheChildAndTheLog) {
  const std::string edges = "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF";
  Installation installation;
  addFittingRuntime(installation);
  installation.writeIni(
      Installation::standardIni(installation, "com.velmora.kestrel.setup.version=" + edges + "\n"));

  LaunchResult started = runLauncher(installation);

  {
    SCOPED_TRACE(started.describe());
    EXPECT_EQ(started.status, 9u);
    ASSERT_EQ(started.records.size(), 1u);
    EXPECT_NE(
        started.records[0].commandLine.find(" -Dcom.velmora.kestrel.setup.version=" + edges + " "),
        std::string::npos);
  }

  const std::string javaDir = windowsPath(installation.base() / "no-such-java") + "\\" + edges;
  installation.writeIni("com.velmora.kestrel.root=" + windowsPath(installation.root()) +
                        "\ncom.velmora.kestrel.java.dir=" + javaDir + "\n");

  LaunchResult failed = runLauncher(installation);

  SCOPED_TRACE(failed.describe());
  const std::string message = "Could not detect jre release files in directory '" + javaDir + "'!";
  EXPECT_EQ(failed.status, 999u);
  ASSERT_EQ(failed.logs.size(), 1u);
  EXPECT_EQ(splitLines(failed.logs[0].bytes).front(), message);
  EXPECT_TRUE(splitLines(failed.err).front().ends_with(": " + message + "\r"));
}

}  // namespace
}  // namespace kestrel::e2e
