// The contract of the interface to Windows on the Win32 layer: the windows preset's
// contract_test.exe under the same Wine session, with the very cases that the native
// contract_test runs on the fake.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e_support.h"

#ifndef KESTREL_NATIVE_CONTRACT
#define KESTREL_NATIVE_CONTRACT ""
#endif

namespace kestrel::e2e {
namespace {

fs::path contractProgram() {
  return windowsBuild().dir / "contract_test.exe";
}

std::string withoutCarriageReturns(std::string text) {
  std::erase(text, '\r');
  return text;
}

// The names of GoogleTest's list of cases, "Suite.Case" each, sorted (the order of suites
// follows the link order), without Wine's lines or any other noise around them.
std::vector<std::string> caseNames(const std::string& output) {
  std::vector<std::string> names;
  std::string suite;
  for (const std::string& line : splitLines(withoutCarriageReturns(output))) {
    if (!line.empty() && line.back() == '.' && line.find(' ') == std::string::npos)
      suite = line;
    else if (!suite.empty() && line.starts_with("  ") && line.size() > 2)
      names.push_back(suite + line.substr(2));
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ContractSuite, PassesOnTheWin32LayerUnderWine) {
  ASSERT_TRUE(fs::exists(contractProgram())) << contractProgram();
  Installation scratch;
  const fs::path output = scratch.runDir() / "contract.txt";
  const int status =
      WineSession::instance().run(contractProgram(), {}, std::chrono::minutes(5), output);
  const std::string text = withoutCarriageReturns(readFile(output));
  EXPECT_EQ(status, 0) << text;
  EXPECT_NE(text.find("[  PASSED  ]"), std::string::npos) << text;
  EXPECT_EQ(text.find("[  FAILED  ]"), std::string::npos) << text;
}

TEST(ContractSuite, RunsTheSameCasesOnBothImplementations) {
  const fs::path native = KESTREL_NATIVE_CONTRACT;
  ASSERT_TRUE(fs::exists(native)) << native;
  Installation scratch;
  const fs::path nativeList = scratch.runDir() / "native-cases.txt";
  const std::string command =
      "'" + native.string() + "' --gtest_list_tests > '" + nativeList.string() + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << readFile(nativeList);
  const fs::path wineList = scratch.runDir() / "win32-cases.txt";
  ASSERT_EQ(WineSession::instance().run(contractProgram(), {"--gtest_list_tests"},
                                        std::chrono::minutes(1), wineList),
            0);
  const std::vector<std::string> cases = caseNames(readFile(nativeList));
  EXPECT_GT(cases.size(), 20u) << readFile(nativeList);
  EXPECT_EQ(caseNames(readFile(wineList)), cases);
}

}  // namespace
}  // namespace kestrel::e2e
