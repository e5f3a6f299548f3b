// Without libFuzzer a fuzz target is built with this main, which feeds it every file named on
// its command line (every file of a named directory), so that its seed corpus runs as a test.
#pragma once

#ifndef KESTREL_LIBFUZZER
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  size_t inputs = 0;
  int unreadable = 0;
  const auto replay = [&](const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "%s: cannot read %s\n", argv[0], file.string().c_str());
      ++unreadable;
      return;
    }
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ++inputs;
  };
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path argument(argv[i]);
    if (std::filesystem::is_directory(argument)) {
      for (const auto& entry : std::filesystem::directory_iterator(argument)) {
        if (entry.is_regular_file()) replay(entry.path());
      }
    } else {
      replay(argument);
    }
  }
  std::printf("%s: %zu inputs\n", argv[0], inputs);
  return unreadable == 0 && inputs > 0 ? 0 : 1;
}
#endif
