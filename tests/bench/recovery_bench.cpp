// Times recovery over a tree of files that all exist in the launcher directory, against a
// minimal walker that lists each directory once and reads one attribute per entry: the floor
// that recovering an installation with nothing missing has to pay. Both sides run in this one
// process, interleaved, after a warm-up; it prints their medians and the ratio.
//
//   recovery_bench.exe [--files FILES]
//
// FILES (a multiple of 100, default 10,000) sizes the tree: directories of 100 files, ten to a
// folder. Run it from a folder of its own: the first run lays out the executable directory
// (this program's own, with VelmoraKestrel.ini and recovery) and the installation root beside
// it, and later runs reuse them.
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_support.h"

namespace kestrel {
namespace {

using namespace bench;

constexpr int kFilesPerDirectory = 100;
constexpr int kDirectoriesPerFolder = 10;

struct Shape {
  int files;
  int leaves() const { return files / kFilesPerDirectory; }
  int folders() const { return (leaves() + kDirectoriesPerFolder - 1) / kDirectoriesPerFolder; }
  size_t entries() const { return static_cast<size_t>(folders() + leaves() + files); }
  std::string description() const {
    return std::to_string(files) + " files in " + std::to_string(folders() + leaves()) +
           " directories, all present in the launcher directory";
  }
};

// The same tree under the recovery folder and the launcher directory.
void layOut(const Shape& shape, const std::wstring& app, const std::wstring& root,
            const std::wstring& launcher) {
  layOutOnce(app + L"\\bench-tree-complete", "--files " + std::to_string(shape.files), [&] {
    writeFile(app + L"\\VelmoraKestrel.ini", "com.velmora.kestrel.root=" + narrow(root) + "\r\n");
    const std::wstring recovery = app + L"\\recovery";
    for (const std::wstring& dir :
         {recovery, root, root + L"\\VELMORA", root + L"\\VELMORA\\Kestrel", launcher}) {
      makeDirectory(dir);
    }
    for (int leaf = 0; leaf < shape.leaves(); ++leaf) {
      const std::wstring a = L"\\d" + std::to_wstring(leaf / kDirectoriesPerFolder);
      if (leaf % kDirectoriesPerFolder == 0) {
        makeDirectory(recovery + a);
        makeDirectory(launcher + a);
      }
      const std::wstring b = a + L"\\e" + std::to_wstring(leaf % kDirectoriesPerFolder);
      makeDirectory(recovery + b);
      makeDirectory(launcher + b);
      for (int file = 0; file < kFilesPerDirectory; ++file) {
        const std::wstring name = b + L"\\f" + std::to_wstring(file) + L".txt";
        const std::string content = "file " + narrow(name) + "\r\n";
        writeFile(recovery + name, content);
        writeFile(launcher + name, content);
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

double timeWalker(const Shape& shape, const std::wstring& recovery, const std::wstring& launcher) {
  const double start = nowMilliseconds();
  const size_t entries = minimalWalk(recovery, launcher);
  const double elapsed = nowMilliseconds() - start;
  const size_t expected = shape.entries();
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

int run(int argc, wchar_t** argv) {
  Shape shape{10000};
  readSizes(argc, argv, {{L"--files", &shape.files, kFilesPerDirectory, kFilesPerDirectory}});
  const std::wstring app = ownDirectory();
  const std::wstring root = parentDirectory(app) + L"\\inst";
  const std::wstring recovery = app + L"\\recovery";
  const std::wstring launcher = root + L"\\VELMORA\\Kestrel\\launcher";
  layOut(shape, app, root, launcher);

  Win32Windows windows;
  compare(
      {.treeName = "recovery tree",
       .tree = shape.description(),
       .label = "recovery",
       .ratioName = "recovery",
       .aim = 1.20,
       .pairRatios = true},
      [&] { return timeWalker(shape, recovery, launcher); }, [&] { return timeRecovery(windows); });
  return 0;
}

}  // namespace
}  // namespace kestrel

int wmain(int argc, wchar_t** argv) {
  kestrel::bench::programName = "recovery_bench";
  return kestrel::run(argc, argv);
}
