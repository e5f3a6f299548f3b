// A complete start: the exit status tells whether the child was still running after the wait.
#include <gtest/gtest.h>

#include "e2e_support.h"

namespace kestrel::e2e {
namespace {

fs::path addFittingRuntime(Installation& installation, const std::string& behaviour) {
  return installation.addRuntime(
      "jdk-17.0.2",
      Installation::release(
          {{"JAVA_VERSION", "17.0.2"}, {"JVM_VARIANT", "Hotspot"}, {"OS_ARCH", "x86_64"}}),
      behaviour);
}

TEST(ChildOutcome, ChildThatEndsWithinTheWaitGivesStatus9AndOnlyTheExitCodeLine) {
  Installation installation;
  // The child itself exits with 0, so the 9 expected below reflects its early end, not its own
  // exit code.
  addFittingRuntime(installation, "exit 0");

  LaunchResult result = runLauncher(installation);

  SCOPED_TRACE(result.describe());
  EXPECT_EQ(result.status, 9u);
  EXPECT_EQ(result.records.size(), 1u);
  EXPECT_EQ(result.err, "Could not start launcher (error='9'!\r\n");
  ASSERT_EQ(result.logs.size(), 1u);
  EXPECT_EQ(result.logs[0].path.parent_path(), installation.logDir());
  EXPECT_EQ(result.logs[0].bytes, "Exit code: '9'!\n");
}

TEST(ChildOutcome, ChildStillRunningAfterTwoSecondsGivesStatus0AndWritesNothing) {
  Installation installation;
  // The sleep must outlast the launcher's wait. With the default linger of zero the harness then
  // ends the child, so the test does not sit out the full sleep.
  addFittingRuntime(installation, "sleep 10000 exit 0");

  LaunchResult result = runLauncher(installation);

  SCOPED_TRACE(result.describe());
  EXPECT_EQ(result.status, 0u);
  EXPECT_EQ(result.records.size(), 1u);
  // Allows 50 ms below the nominal 2000 for timer differences; there is no upper bound, since
  // start-up time under Wine varies.
  EXPECT_GE(result.elapsedMs, 1950);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(result.logs.empty());
}

}  // namespace
}  // namespace kestrel::e2e
