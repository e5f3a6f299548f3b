// What the benchmarks share: their size options, their own folder, the one-time layout of a
// generated tree, the listing call of the launcher's own Windows layer, the interleaved timing of
// the launcher's side against a minimal walker, and the report of their medians and ratio.
//
// A benchmark sets programName once, first thing in wmain; every message starts with it. Any
// failure ends the process with status 2, so that a broken tree is never timed.
#pragma once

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
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/Exec.h"
#include "platform/failure.h"
#include "platform/text.h"
#include "platform/win32/windows_win32.h"

namespace kestrel::bench {

constexpr int kWarmUps = 2;
constexpr int kSamples = 7;

inline const char* programName = "bench";

[[noreturn]] inline void stop(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", programName, message.c_str());
  ExitProcess(2);
}

[[noreturn]] inline void fail(const char* what, const std::wstring& path) {
  const DWORD error = GetLastError();
  std::fprintf(stderr, "%s: %s failed (%lu): %ls\n", programName, what, error, path.c_str());
  ExitProcess(2);
}

[[noreturn]] inline void stopOnFailure(const char* what, const Failure& failure) {
  std::fprintf(stderr, "%s: %s:\n%s", programName, what,
               toUtf8(stackTrace(failure.record(), u"\n")).c_str());
  ExitProcess(2);
}

inline std::string narrow(const std::wstring& text) {
  return toUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

constexpr long kMaxSize = 1000000;

// A size on the command line: "--name N" sets *value, which holds the default before.
struct SizeOption {
  const wchar_t* name;
  int* value;
  int minimum;
  int multipleOf = 1;
};

// Reads every argument as one of options; anything else ends the benchmark with its usage.
inline void readSizes(int argc, wchar_t** argv, std::initializer_list<SizeOption> options) {
  std::string usage = std::string("usage: ") + programName;
  for (const SizeOption& option : options) usage += " [" + narrow(option.name) + " N]";
  for (int i = 1; i < argc; i += 2) {
    const SizeOption* found = nullptr;
    for (const SizeOption& option : options) {
      if (std::wcscmp(argv[i], option.name) == 0) found = &option;
    }
    if (found == nullptr || i + 1 >= argc) stop(usage);
    wchar_t* end = nullptr;
    const long number = std::wcstol(argv[i + 1], &end, 10);
    if (*argv[i + 1] == L'\0' || *end != L'\0' || number < found->minimum || number > kMaxSize ||
        number % found->multipleOf != 0) {
      std::string wanted = "a whole number from " + std::to_string(found->minimum) + " to " +
                           std::to_string(kMaxSize);
      if (found->multipleOf != 1) wanted += ", a multiple of " + std::to_string(found->multipleOf);
      stop(narrow(found->name) + " wants " + wanted + ": " + narrow(argv[i + 1]));
    }
    *found->value = static_cast<int>(number);
  }
}

inline std::wstring parentDirectory(const std::wstring& path) {
  return path.substr(0, path.find_last_of(L'\\'));
}

inline std::wstring ownDirectory() {
  std::vector<wchar_t> buffer(32768);
  const DWORD length =
      GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  return parentDirectory(std::wstring(buffer.data(), length));
}

inline void makeDirectory(const std::wstring& path) {
  if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    fail("CreateDirectoryW", path);
  }
}

inline void writeFile(const std::wstring& path, const std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) fail("CreateFileW", path);
  DWORD written = 0;
  if (!WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
    fail("WriteFile", path);
  }
  CloseHandle(file);
}

// Runs layOut unless an earlier run completed it. The marker, written last, holds the size
// options of the layout, so that an interrupted layout is redone and a tree of another size is
// never timed.
template <typename LayOut>
void layOutOnce(const std::wstring& marker, const std::string& size, LayOut&& layOut) {
  if (GetFileAttributesW(marker.c_str()) != INVALID_FILE_ATTRIBUTES) {
    HANDLE file = CreateFileW(marker.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) fail("CreateFileW", marker);
    char buffer[256];
    DWORD read = 0;
    if (!ReadFile(file, buffer, sizeof buffer, &read, nullptr)) fail("ReadFile", marker);
    CloseHandle(file);
    if (std::string(buffer, read) == size) return;
    stop("the folder holds a tree of " + std::string(buffer, read) + ", not " + size +
         ": run from a folder of its own");
  }
  layOut();
  writeFile(marker, size);
}

// visit(entry) for each entry of directory but "." and "..", in listing order, listed with the
// call that the launcher's own Windows layer makes.
template <typename Visit>
void forEachEntry(const std::wstring& directory, Visit&& visit) {
  WIN32_FIND_DATAW entry;
  HANDLE listing = FindFirstFileExW((directory + L"\\*").c_str(), FindExInfoBasic, &entry,
                                    FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (listing == INVALID_HANDLE_VALUE) fail("FindFirstFileExW", directory);
  do {
    if (std::wcscmp(entry.cFileName, L".") != 0 && std::wcscmp(entry.cFileName, L"..") != 0) {
      visit(entry);
    }
  } while (FindNextFileW(listing, &entry));
  FindClose(listing);
}

inline double nowMilliseconds() {
  static const LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  return static_cast<double>(counter.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

inline double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

// body(exec) on a new launcher state, as a run of the launcher makes it; gives what body gives.
// A failure ends the benchmark instead of being reported and passed over.
template <typename Body>
auto withNewExec(Win32Windows& windows, const char* failed, Body&& body) {
  ProcessProperties properties;
  Platform platform(windows, properties);
  try {
    Exec exec(platform, {});
    return body(exec);
  } catch (const Failure& failure) {
    stopOnFailure(failed, failure);
  }
}

// Milliseconds of each side; walker[i] and launcher[i] ran back to back.
struct Samples {
  std::vector<double> walker;
  std::vector<double> launcher;
};

template <typename TimeWalker, typename TimeLauncher>
Samples sampleInterleaved(TimeWalker&& timeWalker, TimeLauncher&& timeLauncher) {
  for (int i = 0; i < kWarmUps; ++i) {
    timeWalker();
    timeLauncher();
  }
  Samples samples;
  for (int i = 0; i < kSamples; ++i) {
    // Alternating which side goes first spreads any drift of the machine over both.
    if (i % 2 == 0) {
      samples.walker.push_back(timeWalker());
      samples.launcher.push_back(timeLauncher());
    } else {
      samples.launcher.push_back(timeLauncher());
      samples.walker.push_back(timeWalker());
    }
  }
  return samples;
}

struct Report {
  const char* treeName;   // heads the first line and ends the ratio line
  std::string tree;       // what was generated, for the first line
  const char* label;      // names the launcher's side in its median line
  const char* ratioName;  // and in the ratio line, as "ratioName/walker"
  double aim;             // the ratio hoped for at most
  bool pairRatios;        // whether to add the median of the ratio of each pair
};

inline std::string listed(const std::vector<double>& samples) {
  std::string out;
  char buffer[32];
  for (double sample : samples) {
    std::snprintf(buffer, sizeof buffer, " %.1f", sample);
    out += buffer;
  }
  return out;
}

inline void printReport(const Report& report, const Samples& samples) {
  const double walkerMedian = median(samples.walker);
  const double launcherMedian = median(samples.launcher);
  const std::string walkerLabel = "minimal walker:";
  const std::string launcherLabel = std::string(report.label) + ":";
  const int width = static_cast<int>(std::max(walkerLabel.size(), launcherLabel.size()));
  std::printf("%s: %s\n", report.treeName, report.tree.c_str());
  std::printf("%-*s median %.1f ms (ms:%s)\n", width, walkerLabel.c_str(), walkerMedian,
              listed(samples.walker).c_str());
  std::printf("%-*s median %.1f ms (ms:%s)\n", width, launcherLabel.c_str(), launcherMedian,
              listed(samples.launcher).c_str());
  std::printf("ratio %s/walker, %s: %.3f (aim: at most %.2f)", report.ratioName, report.treeName,
              launcherMedian / walkerMedian, report.aim);
  if (report.pairRatios) {
    // Each pair ran back to back, so its ratio is the least disturbed by a drifting machine.
    std::vector<double> ratios;
    for (size_t i = 0; i < samples.walker.size(); ++i) {
      ratios.push_back(samples.launcher[i] / samples.walker[i]);
    }
    std::printf("; median of pair ratios %.3f", median(ratios));
  }
  std::printf("\n");
  std::fflush(stdout);
}

// Times both sides, each a callable that runs once and gives its milliseconds, and prints the
// report.
template <typename TimeWalker, typename TimeLauncher>
void compare(const Report& report, TimeWalker&& timeWalker, TimeLauncher&& timeLauncher) {
  printReport(report, sampleInterleaved(timeWalker, timeLauncher));
}

}  // namespace kestrel::bench
