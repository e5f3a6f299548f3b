// Times recovery over a tree of 10,000 files that all exist in the launcher directory, against a
// minimal walker that lists each directory once and reads one attribute per entry: the floor
// that recovering an installation with nothing missing has to pay. Both sides run in this one
// process, interleaved, after a warm-up; it prints their medians and the ratio.
//
// Run it from a folder of its own: the first run lays out the executable directory (this
// program's own, with VelmoraKestrel.ini and recovery) and the installation root beside it, and
// later runs reuse them.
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

// 10 directories of 10 directories of 100 files each.
constexpr int kOuter = 10;
constexpr int kInner = 10;
constexpr int kFiles = 100;
constexpr int kWarmUps = 2;
constexpr int kSamples = 7;

void fail(const char* what, const std::wstring& path) {
  std::fprintf(stderr, "recovery_bench: %s failed (%lu): %ls\n", what, GetLastError(),
               path.c_str());
  ExitProcess(2);
}

std::wstring ownDirectory() {
  std::vector<wchar_t> buffer(32768);
  DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  std::wstring path(buffer.data(), length);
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

bool exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string narrow(const std::wstring& text) {
  return toUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

// The same tree under the recovery folder and the launcher directory; the marker is written last,
// so an interrupted layout is redone.
void layOut(const std::wstring& app, const std::wstring& root, const std::wstring& launcher) {
  const std::wstring marker = app + L"\\bench-tree-complete";
  if (exists(marker)) return;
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
  writeFile(marker, "");
}

double nowMilliseconds() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  return static_cast<double>(counter.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

// One listing per directory, one attribute read per entry at its mirrored path, with the
// listing call that the launcher's own Windows layer makes.
size_t minimalWalk(const std::wstring& from, const std::wstring& to) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  GetFileAttributesExW(to.c_str(), GetFileExInfoStandard, &data);
  size_t entries = 0;
  std::vector<std::pair<std::wstring, std::wstring>> pending{{from, to}};
  while (!pending.empty()) {
    auto [directory, mirror] = std::move(pending.back());
    pending.pop_back();
    WIN32_FIND_DATAW entry;
    HANDLE listing = FindFirstFileExW((directory + L"\\*").c_str(), FindExInfoBasic, &entry,
                                      FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (listing == INVALID_HANDLE_VALUE) fail("FindFirstFileExW", directory);
    do {
      if (std::wcscmp(entry.cFileName, L".") == 0 || std::wcscmp(entry.cFileName, L"..") == 0) {
        continue;
      }
      std::wstring target = mirror + L"\\" + entry.cFileName;
      if (!GetFileAttributesExW(target.c_str(), GetFileExInfoStandard, &data)) {
        fail("GetFileAttributesExW", target);
      }
      ++entries;
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        pending.emplace_back(directory + L"\\" + entry.cFileName, std::move(target));
      }
    } while (FindNextFileW(listing, &entry));
    FindClose(listing);
  }
  return entries;
}

double timeWalker(const std::wstring& recovery, const std::wstring& launcher) {
  const double start = nowMilliseconds();
  const size_t entries = minimalWalk(recovery, launcher);
  const double elapsed = nowMilliseconds() - start;
  const size_t expected = kOuter + kOuter * kInner + kOuter * kInner * kFiles;
  if (entries != expected) {
    std::fprintf(stderr, "recovery_bench: walked %zu entries, expected %zu\n", entries, expected);
    ExitProcess(2);
  }
  return elapsed;
}

// A run's recovery step on a new launcher state, as the start sequence makes it; a failure of
// the walk ends the benchmark instead of being reported and passed over.
double timeRecovery(Win32Windows& windows) {
  ProcessProperties properties;
  Platform platform(windows, properties);
  try {
    Exec exec(platform, {});
    const double start = nowMilliseconds();
    exec.recoverMissingFiles0();
    return nowMilliseconds() - start;
  } catch (const Failure& failure) {
    std::fprintf(stderr, "recovery_bench: recovery failed:\n%s",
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
  const std::wstring root = app.substr(0, app.find_last_of(L'\\')) + L"\\inst";
  const std::wstring recovery = app + L"\\recovery";
  const std::wstring launcher = root + L"\\VELMORA\\Kestrel\\launcher";
  layOut(app, root, launcher);

  Win32Windows windows;
  for (int i = 0; i < kWarmUps; ++i) {
    timeWalker(recovery, launcher);
    timeRecovery(windows);
  }
  std::vector<double> walker;
  std::vector<double> recovered;
  for (int i = 0; i < kSamples; ++i) {
    // Alternating which side goes first spreads any drift of the machine over both.
    if (i % 2 == 0) {
      walker.push_back(timeWalker(recovery, launcher));
      recovered.push_back(timeRecovery(windows));
    } else {
      recovered.push_back(timeRecovery(windows));
      walker.push_back(timeWalker(recovery, launcher));
    }
  }
  const double walkerMedian = median(walker);
  const double recoveryMedian = median(recovered);
  // Each pair ran back to back, so its ratio is the least disturbed by a drifting machine.
  std::vector<double> pairRatios;
  for (int i = 0; i < kSamples; ++i) pairRatios.push_back(recovered[i] / walker[i]);
  std::printf("tree: %d files in %d directories, all present in the launcher directory\n",
              kOuter * kInner * kFiles, kOuter + kOuter * kInner);
  std::printf("minimal walker: median %.1f ms (ms:%s)\n", walkerMedian, listed(walker).c_str());
  std::printf("recovery:       median %.1f ms (ms:%s)\n", recoveryMedian,
              listed(recovered).c_str());
  std::printf("ratio recovery/walker: %.3f (aim: at most 1.20); median of pair ratios %.3f\n",
              recoveryMedian / walkerMedian, median(pairRatios));
  std::fflush(stdout);
  return 0;
}

}  // namespace
}  // namespace kestrel

int wmain() {
  return kestrel::run();
}
