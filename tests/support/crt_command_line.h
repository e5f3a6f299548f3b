// Splits a command line the way the child's C runtime library builds its argv (the rules of
// msvcrt and ucrt since 2008), so that tests can check what the child would receive.
#pragma once

#include <string>
#include <vector>

namespace kestrel::testing {

// Program name: double quotes switch quoting on and off and are dropped; backslashes are
// plain characters; a space or tab outside quotes ends it.
// Arguments, separated by runs of spaces and tabs outside quotes:
// - 2n backslashes and a double quote give n backslashes, and the quote switches quoting;
// - 2n+1 backslashes and a double quote give n backslashes and a literal double quote;
// - inside quotes, two double quotes in a row give one literal double quote;
// - backslashes before anything else stand for themselves.
inline std::vector<std::u16string> splitLikeRuntimeLibrary(const std::u16string& line) {
  std::vector<std::u16string> argv;
  size_t i = 0;
  const size_t n = line.size();
  const auto isBlank = [](char16_t c) { return c == u' ' || c == u'\t'; };

  std::u16string program;
  bool quoted = false;
  while (i < n) {
    const char16_t c = line[i];
    if (c == u'"') {
      quoted = !quoted;
      ++i;
      continue;
    }
    if (!quoted && isBlank(c)) break;
    program += c;
    ++i;
  }
  argv.push_back(program);

  while (true) {
    while (i < n && isBlank(line[i])) ++i;
    if (i >= n) break;
    std::u16string argument;
    quoted = false;
    while (i < n) {
      size_t backslashes = 0;
      while (i < n && line[i] == u'\\') {
        ++backslashes;
        ++i;
      }
      if (i < n && line[i] == u'"') {
        argument.append(backslashes / 2, u'\\');
        if (backslashes % 2 == 1) {
          argument += u'"';
          ++i;
        } else if (quoted && i + 1 < n && line[i + 1] == u'"') {
          argument += u'"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
        continue;
      }
      argument.append(backslashes, u'\\');
      if (i >= n || (!quoted && isBlank(line[i]))) break;
      argument += line[i++];
    }
    argv.push_back(argument);
  }
  return argv;
}

}  // namespace kestrel::testing
