// kestrel_e2e: the end-to-end tests under Wine, or with --demo [FOLDER] a demonstration run.
#include <gtest/gtest.h>

#include <string>

#include "e2e_support.h"

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "--demo")
    return kestrel::e2e::runDemo(argc >= 3 ? argv[2] : "build/demo");
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new kestrel::e2e::WineTestEnvironment);
  return RUN_ALL_TESTS();
}
