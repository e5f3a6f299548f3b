// The Windows test tools themselves: every other end-to-end test trusts what the harness hands
// over and what the stand-in writes down, so both are checked on the stand-in alone.
#include <gtest/gtest.h>

#include "e2e_support.h"

namespace kestrel::e2e {
namespace {

// The stand-in started directly by the harness, as if it were the launcher.
LaunchOptions standinLaunch(const fs::path& javaw, const std::string& args) {
  LaunchOptions options;
  options.commandLine = "\"" + windowsPath(javaw) + "\"" + args;
  return options;
}

TEST(HarnessAndStandin, PassExactCommandLineEnvironmentAndFullExitCode) {
  Installation installation;
  fs::path runtime =
      installation.addRuntime("rt", "", "stdout out-line stderr err-line exit 0xC0000005");
  // Quotes, a tab, an empty argument, non-ASCII text and a character outside the BMP.
  const std::string args = " a\t\"b c\" \"\" \"x\\\"y\" \xD0\xB6 \xF0\x9F\x98\x80 ";
  LaunchOptions options = standinLaunch(runtime / "bin" / "javaw.exe", args);
  Environment environment;
  environment.add("=C:=C:\\windows").add("Path=C:\\a;C:\\b").add("PATH=other").add("EMPTY=");
  environment.add("Zeta=\xD0\xB6");
  options.environment = environment;
  options.workingDirectory = installation.execDir();
  options.pipeStdin = true;

  LaunchResult result = runLauncher(installation, options);

  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.status, 0xC0000005u);
  EXPECT_EQ(result.out, "out-line\r\n");
  EXPECT_EQ(result.err, "err-line\r\n");
  ASSERT_EQ(result.records.size(), 1u) << result.describe();
  const StandinRecord& record = result.records[0];
  EXPECT_EQ(record.commandLine, *options.commandLine);
  // argv as the stand-in's C runtime library split that line.
  EXPECT_EQ(record.arguments,
            (std::vector<std::string>{windowsPath(runtime / "bin" / "javaw.exe"), "a", "b c", "",
                                      "x\"y", "\xD0\xB6", "\xF0\x9F\x98\x80"}));
  ASSERT_GE(record.environment.size(), 5u);
  // The block arrives in order and unchanged; Wine only appends its own entries after it.
  EXPECT_EQ(std::vector<std::string>(record.environment.begin(), record.environment.begin() + 5),
            environment.entries());
  EXPECT_EQ(record.currentDirectory, windowsPath(installation.execDir()));
  EXPECT_TRUE(record.stdinIsPipe);
  EXPECT_EQ(record.stdoutKind, "disk");
}

TEST(HarnessAndStandin, RecordsEveryStartAndMissingStandardHandles) {
  Installation installation;
  fs::path runtime = installation.addRuntime("rt", "", "exit 7");
  LaunchOptions options = standinLaunch(runtime / "bin" / "javaw.exe", " first");
  LaunchResult first = runLauncher(installation, options);
  options = standinLaunch(runtime / "bin" / "javaw.exe", " second");
  options.noStdHandles = true;
  LaunchResult second = runLauncher(installation, options);

  EXPECT_EQ(first.status, 7u);
  ASSERT_EQ(first.records.size(), 1u);
  EXPECT_FALSE(first.records[0].stdinIsPipe);
  EXPECT_EQ(first.records[0].stdinKind, "char");  // NUL
  ASSERT_EQ(second.records.size(), 1u) << second.describe();
  EXPECT_EQ(second.records[0].commandLine, *options.commandLine);
  EXPECT_EQ(second.records[0].stdinKind, "none");
  EXPECT_EQ(second.records[0].stdoutKind, "none");
  EXPECT_EQ(second.records[0].stderrKind, "none");
  std::string all = readFile(runtime / "bin" / "javaw.record");
  EXPECT_NE(all.find(" first"), std::string::npos);
  EXPECT_NE(all.find(" second"), std::string::npos);
}

TEST(HarnessAndStandin, EndsAProgramThatOutlivesTheTimeout) {
  Installation installation;
  fs::path runtime = installation.addRuntime("rt", "", "sleep 20000 exit 0");
  LaunchOptions options = standinLaunch(runtime / "bin" / "javaw.exe", "");
  options.timeout = std::chrono::milliseconds(1500);
  LaunchResult result = runLauncher(installation, options);
  EXPECT_TRUE(result.timedOut);
  EXPECT_GE(result.elapsedMs, 1400);
  EXPECT_LT(result.elapsedMs, 10000);
}

}  // namespace
}  // namespace kestrel::e2e
