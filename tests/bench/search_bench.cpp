// Times the runtime search over a java directory of 10,000 directories holding a few dozen
// runtimes, against a minimal walker that does the same visits with nothing else: one listing
// per directory searched and one attribute read of its `release`. Both sides run in this one
// process, interleaved, after a warm-up; it prints their medians and the ratio.
//
// Run it from a folder of its own: the first run lays out the executable directory (this
// program's own, with VelmoraKestrel.ini) and the java directory beside it, and later runs
// reuse them.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include "launcher/Exec.h"
#include "platform/text.h"
#include "platform/win32/windows_win32.h"

namespace kestrel {
namespace {

// 100 vendor directories of 99 directories each: 10,000 directories with the java directory.
// Every 247th leaf is a runtime (40 of them), holding `release` and a `bin` that the search
// must not enter; every other leaf holds one file.
constexpr int kVendors = 100;
constexpr int kLeaves = 99;
constexpr int kRuntimeEvery = 247;
constexpr int kWarmUps = 2;
constexpr int kSamples = 7;

void fail(const char* what, const std::wstring& path) {
  std::fprintf(stderr, "search_bench: %s failed (%lu): %ls\n", what, GetLastError(), path.c_str());
  ExitProcess(2);
}

std::wstring ownDirectory() {
  std::vector<wchar_t> buffer(32768);
  const DWORD length =
      GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  const std::wstring path(buffer.data(), length);
  return path.substr(0, path.find_last_of(L'\\'));
}

void makeDirectory(const std::wstring& path) {
  if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    fail("CreateDirectoryW", path);
  }
}

void writeFile(const std::wstring& path, const std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) fail("CreateFileW", path);
  DWORD written = 0;
  if (!WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
    fail("WriteFile", path);
  }
  CloseHandle(file);
}

std::string narrow(const std::wstring& text) {
  return toUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

int expectedRuntimes() {
  int runtimes = 0;
  for (int leaf = 0; leaf < kVendors * kLeaves; ++leaf) runtimes += leaf % kRuntimeEvery == 0;
  return runtimes;
}

// The marker is written last, so an interrupted layout is redone.
void layOut(const std::wstring& app, const std::wstring& java) {
  const std::wstring marker = app + L"\\bench-tree-complete";
  if (GetFileAttributesW(marker.c_str()) != INVALID_FILE_ATTRIBUTES) return;
  writeFile(app + L"\\VelmoraKestrel.ini", "com.velmora.kestrel.root=" + narrow(app) +
                                               "\r\ncom.velmora.kestrel.java.dir=" + narrow(java) +
                                               "\r\n");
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
  writeFile(marker, "");
}

double nowMilliseconds() {
  static const LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  return static_cast<double>(counter.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

bool isRegularFile(DWORD attributes) {
  return (attributes &
          (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

// The floor: the same pre-order visits, with the listing call that the launcher's Windows layer
// makes, and nothing else.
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
    WIN32_FIND_DATAW entry;
    HANDLE listing = FindFirstFileExW((directory + L"\\*").c_str(), FindExInfoBasic, &entry,
                                      FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (listing == INVALID_HANDLE_VALUE) fail("FindFirstFileExW", directory);
    // Pushed in reverse below, so the stack pops them in listing order.
    std::vector<std::wstring> children;
    do {
      if (std::wcscmp(entry.cFileName, L".") == 0 || std::wcscmp(entry.cFileName, L"..") == 0) {
        continue;
      }
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        children.push_back(directory + L"\\" + entry.cFileName);
      }
    } while (FindNextFileW(listing, &entry));
    FindClose(listing);
    pending.insert(pending.end(), std::make_move_iterator(children.rbegin()),
                   std::make_move_iterator(children.rend()));
  }
  return runtimes;
}

void expectRuntimes(const char* side, size_t found) {
  if (found != static_cast<size_t>(expectedRuntimes())) {
    std::fprintf(stderr, "search_bench: %s found %zu runtimes, expected %d\n", side, found,
                 expectedRuntimes());
    ExitProcess(2);
  }
}

double timeWalker(const std::wstring& java) {
  const double start = nowMilliseconds();
  const size_t runtimes = minimalWalk(java);
  const double elapsed = nowMilliseconds() - start;
  expectRuntimes("the minimal walker", runtimes);
  return elapsed;
}

// The search as the runtime choice runs it, on a new launcher state; a failure ends the
// benchmark.
double timeSearch(Win32Windows& windows) {
  ProcessProperties properties;
  Platform platform(windows, properties);
  try {
    Exec exec(platform, {});
    const Path& java = exec.getJavaDir();
    const double start = nowMilliseconds();
    const size_t runtimes = exec.detectJavaReleases(java).size();
    const double elapsed = nowMilliseconds() - start;
    expectRuntimes("detectJavaReleases", runtimes);
    return elapsed;
  } catch (const Failure& failure) {
    std::fprintf(stderr, "search_bench: the search failed:\n%s",
                 toUtf8(stackTrace(failure.record(), u"\n")).c_str());
    ExitProcess(2);
  }
}

double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

std::string listed(const std::vector<double>& samples) {
  std::string out;
  char buffer[32];
  for (double sample : samples) {
    std::snprintf(buffer, sizeof buffer, " %.1f", sample);
    out += buffer;
  }
  return out;
}

int run() {
  const std::wstring app = ownDirectory();
  const std::wstring java = app.substr(0, app.find_last_of(L'\\')) + L"\\java";
  layOut(app, java);

  Win32Windows windows;
  for (int i = 0; i < kWarmUps; ++i) {
    timeWalker(java);
    timeSearch(windows);
  }
  std::vector<double> walker;
  std::vector<double> search;
  for (int i = 0; i < kSamples; ++i) {
    // Alternating which side goes first spreads any drift of the machine over both.
    if (i % 2 == 0) {
      walker.push_back(timeWalker(java));
      search.push_back(timeSearch(windows));
    } else {
      search.push_back(timeSearch(windows));
      walker.push_back(timeWalker(java));
    }
  }
  const double walkerMedian = median(walker);
  const double searchMedian = median(search);
  std::printf("tree: %d directories, %d runtimes\n",
              1 + kVendors + kVendors * kLeaves + expectedRuntimes(), expectedRuntimes());
  std::printf("minimal walker:     median %.1f ms (ms:%s)\n", walkerMedian, listed(walker).c_str());
  std::printf("detectJavaReleases: median %.1f ms (ms:%s)\n", searchMedian, listed(search).c_str());
  std::printf("ratio search/walker: %.3f (aim: at most 1.15)\n", searchMedian / walkerMedian);
  std::fflush(stdout);
  return 0;
}

}  // namespace
}  // namespace kestrel

int wmain() {
  return kestrel::run();
}
