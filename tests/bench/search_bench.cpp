// Times the runtime search over a java directory of 10,000 directories holding a few dozen
// runtimes, against a minimal walker that does the same visits with nothing else: one listing
// per directory searched and one attribute read of its `release`. Both sides run in this one
// process, interleaved, after a warm-up; it prints their medians and the ratio.
//
// Run it from a folder of its own: the first run lays out the executable directory (this
// program's own, with VelmoraKestrel.ini) and the java directory beside it, and later runs
// reuse them.
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "tests/bench/bench_support.h"

namespace kestrel {
namespace {

using namespace bench;

// 100 vendor directories of 99 directories each: 10,000 directories with the java directory.
// Every 247th leaf is a runtime (40 of them), holding `release` and a `bin` that the search
// must not enter; every other leaf holds one file.
constexpr int kVendors = 100;
constexpr int kLeaves = 99;
constexpr int kRuntimeEvery = 247;

int expectedRuntimes() {
  int runtimes = 0;
  for (int leaf = 0; leaf < kVendors * kLeaves; ++leaf) runtimes += leaf % kRuntimeEvery == 0;
  return runtimes;
}

void layOut(const std::wstring& app, const std::wstring& java) {
  layOutOnce(app, [&] {
    writeFile(app + L"\\VelmoraKestrel.ini",
              "com.velmora.kestrel.root=" + narrow(app) +
                  "\r\ncom.velmora.kestrel.java.dir=" + narrow(java) + "\r\n");
    makeDirectory(java);
    int leafNumber = 0;
    for (int vendor = 0; vendor < kVendors; ++vendor) {
      const std::wstring vendorDir = java + L"\\vendor" + std::to_wstring(vendor);
      makeDirectory(vendorDir);
      for (int leaf = 0; leaf < kLeaves; ++leaf, ++leafNumber) {
        const std::wstring leafDir = vendorDir + L"\\jdk-" + std::to_wstring(leaf);
        makeDirectory(leafDir);
        if (leafNumber % kRuntimeEvery == 0) {
          writeFile(leafDir + L"\\release",
                    "JAVA_VERSION=\"17.0." + std::to_string(leaf) + "\"\nOS_ARCH=\"x86_64\"\n");
          makeDirectory(leafDir + L"\\bin");
        } else {
          writeFile(leafDir + L"\\notes.txt", "not a runtime\r\n");
        }
      }
    }
  });
}

bool isRegularFile(DWORD attributes) {
  return (attributes &
          (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

// The floor: the same pre-order visits, and nothing else.
size_t minimalWalk(const std::wstring& java) {
  size_t runtimes = 0;
  std::vector<std::wstring> pending{java};
  while (!pending.empty()) {
    const std::wstring directory = std::move(pending.back());
    pending.pop_back();
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (GetFileAttributesExW((directory + L"\\release").c_str(), GetFileExInfoStandard, &data) &&
        isRegularFile(data.dwFileAttributes)) {
      ++runtimes;
      continue;
    }
    // Pushed in reverse below, so the stack pops them in listing order.
    std::vector<std::wstring> children;
    forEachEntry(directory, [&](const WIN32_FIND_DATAW& entry) {
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        children.push_back(directory + L"\\" + entry.cFileName);
      }
    });
    pending.insert(pending.end(), std::make_move_iterator(children.rbegin()),
                   std::make_move_iterator(children.rend()));
  }
  return runtimes;
}

void expectRuntimes(const char* side, size_t found) {
  if (found != static_cast<size_t>(expectedRuntimes())) {
    stop(std::string(side) + " found " + std::to_string(found) + " runtimes, expected " +
         std::to_string(expectedRuntimes()));
  }
}

double timeWalker(const std::wstring& java) {
  const double start = nowMilliseconds();
  const size_t runtimes = minimalWalk(java);
  const double elapsed = nowMilliseconds() - start;
  expectRuntimes("the minimal walker", runtimes);
  return elapsed;
}

// The search as the runtime choice runs it, on a new launcher state.
double timeSearch(Win32Windows& windows) {
  return withNewExec(windows, "the search failed", [](Exec& exec) {
    const Path& java = exec.getJavaDir();
    const double start = nowMilliseconds();
    const size_t runtimes = exec.detectJavaReleases(java).size();
    const double elapsed = nowMilliseconds() - start;
    expectRuntimes("detectJavaReleases", runtimes);
    return elapsed;
  });
}

int run() {
  const std::wstring app = ownDirectory();
  const std::wstring java = parentDirectory(app) + L"\\java";
  layOut(app, java);

  Win32Windows windows;
  compare(
      {.tree = std::to_string(1 + kVendors + kVendors * kLeaves + expectedRuntimes()) +
               " directories, " + std::to_string(expectedRuntimes()) + " runtimes",
       .label = "detectJavaReleases",
       .ratioName = "search",
       .aim = 1.15,
       .pairRatios = false},
      [&] { return timeWalker(java); }, [&] { return timeSearch(windows); });
  return 0;
}

}  // namespace
}  // namespace kestrel

int wmain() {
  kestrel::bench::programName = "search_bench";
  return kestrel::run();
}
