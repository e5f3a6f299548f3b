// What the stand-in javaw.exe (tests/tools/javaw_standin.cpp) writes down at each start, read
// back from its record file. Texts stay WTF-8, as the record holds them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/record_format.h"

namespace kestrel::testing {

struct StandinRun {
  std::string commandLine;             // GetCommandLineW, exactly
  std::vector<std::string> arguments;  // argv as its C runtime library gave it, argv[0] first
  std::vector<std::string> environment;
  std::string currentDirectory;
  bool stdinIsPipe = false;
  std::string stdinKind, stdoutKind, stderrKind;  // none, disk, char, pipe, unknown

  // The value of the first entry named exactly name.
  std::optional<std::string> variable(const std::string& name) const {
    for (const std::string& entry : environment)
      if (entry.compare(0, name.size() + 1, name + "=") == 0) return entry.substr(name.size() + 1);
    return std::nullopt;
  }
};

// Every run of a record file that was written to its end, in order; complete, when given,
// tells whether the text held nothing else.
inline std::vector<StandinRun> parseStandinRuns(const std::string& text, bool* complete = nullptr) {
  std::vector<StandinRun> runs;
  std::optional<StandinRun> current;
  for (Field& field : parseFields(text, complete)) {
    const std::string& key = field.key;
    if (key == "run") {
      current.emplace();
    } else if (!current) {
      continue;
    } else if (key == "commandLine") {
      current->commandLine = std::move(field.value);
    } else if (key == "argument") {
      current->arguments.push_back(std::move(field.value));
    } else if (key == "environment") {
      current->environment.push_back(std::move(field.value));
    } else if (key == "currentDirectory") {
      current->currentDirectory = std::move(field.value);
    } else if (key == "stdinIsPipe") {
      current->stdinIsPipe = field.value == "yes";
    } else if (key == "stdin") {
      current->stdinKind = std::move(field.value);
    } else if (key == "stdout") {
      current->stdoutKind = std::move(field.value);
    } else if (key == "stderr") {
      current->stderrKind = std::move(field.value);
    } else if (key == "end") {
      runs.push_back(std::move(*current));
      current.reset();
    }
  }
  return runs;
}

}  // namespace kestrel::testing
