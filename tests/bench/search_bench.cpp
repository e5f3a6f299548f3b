// Times the runtime search against a minimal walker that does the same visits with nothing
// else: one attribute read of a directory's `release`, and one listing of each directory that
// holds none. Two trees: a wide java directory (vendor folders of 99 directories each, a few
// dozen of them runtimes) and a deep one (a chain of directories with one runtime at its end),
// so that a cost per directory that grows with the depth shows. For each tree both sides run
// in this one process, interleaved, after a warm-up; it prints their medians and the ratio.
//
//   search_bench.exe [--wide DIRECTORIES] [--deep LEVELS]
//
// DIRECTORIES (a multiple of 100, default 10,000) sizes the wide tree, LEVELS (default 600) the
// chain. Run it from a folder of its own: the first run lays out the trees beside that folder,
// and later runs reuse them.
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_support.h"

namespace kestrel {
namespace {

using namespace bench;

// Every 247th leaf of the wide tree is a runtime, holding `release` and a `bin` that the search
// must not enter; every other leaf holds one file.
constexpr int kLeavesPerVendor = 99;
constexpr int kRuntimeEvery = 247;
constexpr char kRelease[] = "JAVA_VERSION=\"17.0.2\"\nOS_ARCH=\"x86_64\"\n";

struct Tree {
  const char* name;
  std::wstring java;
  std::string description;
  size_t runtimes;
};

int wideRuntimes(int vendors) {
  int runtimes = 0;
  for (int leaf = 0; leaf < vendors * kLeavesPerVendor; ++leaf) {
    runtimes += leaf % kRuntimeEvery == 0;
  }
  return runtimes;
}

Tree layOutWide(const std::wstring& beside, int directories) {
  const int vendors = directories / (kLeavesPerVendor + 1);
  const int runtimes = wideRuntimes(vendors);
  Tree tree{"wide tree", beside + L"\\java-wide-" + std::to_wstring(directories),
            std::to_string(1 + vendors + vendors * kLeavesPerVendor + runtimes) + " directories, " +
                std::to_string(runtimes) + (runtimes == 1 ? " runtime" : " runtimes"),
            static_cast<size_t>(runtimes)};
  layOutOnce(tree.java + L".complete", "--wide " + std::to_string(directories), [&] {
    makeDirectory(tree.java);
    int leafNumber = 0;
    for (int vendor = 0; vendor < vendors; ++vendor) {
      const std::wstring vendorDir = tree.java + L"\\vendor" + std::to_wstring(vendor);
      makeDirectory(vendorDir);
      for (int leaf = 0; leaf < kLeavesPerVendor; ++leaf, ++leafNumber) {
        const std::wstring leafDir = vendorDir + L"\\jdk-" + std::to_wstring(leaf);
        makeDirectory(leafDir);
        if (leafNumber % kRuntimeEvery == 0) {
          writeFile(leafDir + L"\\release", kRelease);
          makeDirectory(leafDir + L"\\bin");
        } else {
          writeFile(leafDir + L"\\notes.txt", "not a runtime\r\n");
        }
      }
    }
  });
  return tree;
}

// One-letter names: Wine maps each path onto a Unix path, and those stop at 4,096 bytes.
Tree layOutDeep(const std::wstring& beside, int levels) {
  Tree tree{"deep tree", beside + L"\\java-deep-" + std::to_wstring(levels),
            "a chain of " + std::to_string(levels) + " directories below the java directory, " +
                "a runtime at its end",
            1};
  layOutOnce(tree.java + L".complete", "--deep " + std::to_string(levels), [&] {
    std::wstring directory = tree.java;
    makeDirectory(directory);
    for (int level = 0; level < levels; ++level) {
      directory += L"\\d";
      makeDirectory(directory);
    }
    writeFile(directory + L"\\release", kRelease);
    makeDirectory(directory + L"\\bin");
  });
  return tree;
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

void expectRuntimes(const Tree& tree, const char* side, size_t found) {
  if (found != tree.runtimes) {
    stop(std::string(side) + " found " + std::to_string(found) + " runtimes in the " + tree.name +
         ", expected " + std::to_string(tree.runtimes));
  }
}

double timeWalker(const Tree& tree) {
  const double start = nowMilliseconds();
  const size_t runtimes = minimalWalk(tree.java);
  const double elapsed = nowMilliseconds() - start;
  expectRuntimes(tree, "the minimal walker", runtimes);
  return elapsed;
}

// The search as the runtime choice runs it, on a new launcher state.
double timeSearch(Win32Windows& windows, const Tree& tree) {
  return withNewExec(windows, "the search failed", [&](Exec& exec) {
    const Path java = Path::parse(
        std::u16string_view(reinterpret_cast<const char16_t*>(tree.java.data()), tree.java.size()));
    const double start = nowMilliseconds();
    const size_t runtimes = exec.detectJavaReleases(java).size();
    const double elapsed = nowMilliseconds() - start;
    expectRuntimes(tree, "detectJavaReleases", runtimes);
    return elapsed;
  });
}

int run(int argc, wchar_t** argv) {
  int directories = 10000;
  int levels = 600;
  readSizes(argc, argv,
            {{L"--wide", &directories, kLeavesPerVendor + 1, kLeavesPerVendor + 1},
             {L"--deep", &levels, 1}});
  const std::wstring app = ownDirectory();
  writeFile(app + L"\\VelmoraKestrel.ini", "com.velmora.kestrel.root=" + narrow(app) + "\r\n");
  const std::wstring beside = parentDirectory(app);
  const Tree trees[] = {layOutWide(beside, directories), layOutDeep(beside, levels)};

  Win32Windows windows;
  for (const Tree& tree : trees) {
    compare(
        {.treeName = tree.name,
         .tree = tree.description,
         .label = "detectJavaReleases",
         .ratioName = "search",
         .aim = 1.15,
         .pairRatios = false},
        [&] { return timeWalker(tree); }, [&] { return timeSearch(windows, tree); });
  }
  return 0;
}

}  // namespace
}  // namespace kestrel

int wmain(int argc, wchar_t** argv) {
  kestrel::bench::programName = "search_bench";
  return kestrel::run(argc, argv);
}
