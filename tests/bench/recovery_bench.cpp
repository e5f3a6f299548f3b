// Times recovery over a tree of 10,000 files that all exist in the launcher directory, against a
// minimal walker that lists each directory once and reads one attribute per entry: the floor
// that recovering an installation with nothing missing has to pay. Both sides run in this one
// process, interleaved, after a warm-up; it prints their medians and the ratio.
//
// Run it from a folder of its own: the first run lays out the executable directory (this
// program's own, with VelmoraKestrel.ini and recovery) and the installation root beside it, and
// later runs reuse them.
#include <string>
#include <utility>
#include <vector>

#include "tests/bench/bench_support.h"

namespace kestrel {
namespace {

using namespace bench;

// 10 directories of 10 directories of 100 files each.
constexpr int kOuter = 10;
constexpr int kInner = 10;
constexpr int kFiles = 100;

// The same tree under the recovery folder and the launcher directory.
void layOut(const std::wstring& app, const std::wstring& root, const std::wstring& launcher) {
  layOutOnce(app, [&] {
    writeFile(app + L"\\VelmoraKestrel.ini", "com.velmora.kestrel.root=" + narrow(root) + "\r\n");
    const std::wstring recovery = app + L"\\recovery";
    for (const std::wstring& dir :
         {recovery, root, root + L"\\VELMORA", root + L"\\VELMORA\\Kestrel", launcher}) {
      makeDirectory(dir);
    }
    for (int outer = 0; outer < kOuter; ++outer) {
      const std::wstring a = L"\\d" + std::to_wstring(outer);
      makeDirectory(recovery + a);
      makeDirectory(launcher + a);
      for (int inner = 0; inner < kInner; ++inner) {
        const std::wstring b = a + L"\\e" + std::to_wstring(inner);
        makeDirectory(recovery + b);
        makeDirectory(launcher + b);
        for (int file = 0; file < kFiles; ++file) {
          const std::wstring name = b + L"\\f" + std::to_wstring(file) + L".txt";
          const std::string content = "file " + narrow(name) + "\r\n";
          writeFile(recovery + name, content);
          writeFile(launcher + name, content);
        }
      }
    }
  });
}

// One listing per directory, one attribute read per entry at its mirrored path.
size_t minimalWalk(const std::wstring& from, const std::wstring& to) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  GetFileAttributesExW(to.c_str(), GetFileExInfoStandard, &data);
  size_t entries = 0;
  std::vector<std::pair<std::wstring, std::wstring>> pending{{from, to}};
  while (!pending.empty()) {
    auto [directory, mirror] = std::move(pending.back());
    pending.pop_back();
    forEachEntry(directory, [&](const WIN32_FIND_DATAW& entry) {
      std::wstring target = mirror + L"\\" + entry.cFileName;
      if (!GetFileAttributesExW(target.c_str(), GetFileExInfoStandard, &data)) {
        fail("GetFileAttributesExW", target);
      }
      ++entries;
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        pending.emplace_back(directory + L"\\" + entry.cFileName, std::move(target));
      }
    });
  }
  return entries;
}

double timeWalker(const std::wstring& recovery, const std::wstring& launcher) {
  const double start = nowMilliseconds();
  const size_t entries = minimalWalk(recovery, launcher);
  const double elapsed = nowMilliseconds() - start;
  const size_t expected = kOuter + kOuter * kInner + kOuter * kInner * kFiles;
  if (entries != expected) {
    stop("walked " + std::to_string(entries) + " entries, expected " + std::to_string(expected));
  }
  return elapsed;
}

// A run's recovery step on a new launcher state, as the start sequence makes it.
double timeRecovery(Win32Windows& windows) {
  return withNewExec(windows, "recovery failed", [](Exec& exec) {
    const double start = nowMilliseconds();
    exec.recoverMissingFiles0();
    return nowMilliseconds() - start;
  });
}

int run() {
  const std::wstring app = ownDirectory();
  const std::wstring root = parentDirectory(app) + L"\\inst";
  const std::wstring recovery = app + L"\\recovery";
  const std::wstring launcher = root + L"\\VELMORA\\Kestrel\\launcher";
  layOut(app, root, launcher);

  Win32Windows windows;
  compare(
      {.tree = std::to_string(kOuter * kInner * kFiles) + " files in " +
               std::to_string(kOuter + kOuter * kInner) +
               " directories, all present in the launcher directory",
       .label = "recovery",
       .ratioName = "recovery",
       .aim = 1.20,
       .pairRatios = true},
      [&] { return timeWalker(recovery, launcher); }, [&] { return timeRecovery(windows); });
  return 0;
}

}  // namespace
}  // namespace kestrel

int wmain() {
  kestrel::bench::programName = "recovery_bench";
  return kestrel::run();
}
