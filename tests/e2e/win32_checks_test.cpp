// The checks of the Win32 implementation (tests/win32/), run under the same Wine session. Each
// prints one line per check and "N passed, M failed", and ends with 0 only when all passed.
#include <gtest/gtest.h>

#include <sstream>

#include "e2e_support.h"

#ifndef KESTREL_WIN32_CHECKS
#define KESTREL_WIN32_CHECKS ""
#endif

namespace kestrel::e2e {
namespace {

std::vector<std::string> checkNames() {
  std::vector<std::string> names;
  std::istringstream list(KESTREL_WIN32_CHECKS);
  for (std::string name; list >> name;) names.push_back(name);
  return names;
}

TEST(Win32Checks, AllPassUnderWine) {
  const std::vector<std::string> names = checkNames();
  if (names.empty()) GTEST_SKIP() << "no tests/win32 checks";
  Installation scratch;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const fs::path program = windowsBuild().dir / (name + ".exe");
    ASSERT_TRUE(fs::exists(program)) << program;
    const fs::path output = scratch.runDir() / (name + ".txt");
    int status = WineSession::instance().run(program, {}, std::chrono::minutes(5), output);
    const std::string text = readFile(output);
    EXPECT_EQ(status, 0) << text;
    EXPECT_NE(text.find(" passed, 0 failed"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace kestrel::e2e
