/*
 * Joins a program path and its arguments into one command line. The program passes through
 * commandPathForm before its quoting is decided, while later elements go to appendArgument, which
 * extends the line in place.
 */
#include "platform/command_line.h"

#include "platform/path.h"
#include "platform/text.h"

namespace kestrel {

bool isQuotedArgument(std::u16string_view element) {
  // The length test keeps a lone double quote, which is both first and last, from counting as
  // quoted.
  return element.size() >= 2 && element.front() == u'"' && element.back() == u'"';
}

bool needsQuoting(std::u16string_view element) {
  if (element.empty()) return true;
  if (isQuotedArgument(element)) return false;
  for (char16_t c : element) {
    if (isQuotingSpace(c)) return true;
  }
  return false;
}

void appendArgument(Text& commandLine, std::u16string_view argument) {
  if (!needsQuoting(argument)) {
    commandLine += argument;
    return;
  }
  commandLine += u'"';
  commandLine += argument;
  // Backslashes before the closing quote would escape it; doubled, they stand for themselves.
  for (size_t i = argument.size(); i > 0 && argument[i - 1] == u'\\'; --i) commandLine += u'\\';
  commandLine += u'"';
}

Text composeCommandLine(const std::vector<Text>& command) {
  Text line;
  if (command.empty()) return line;
  const Text program = commandPathForm(command.front());
  if (needsQuoting(program)) {
    line += u'"';
    line += program;
    line += u'"';
  } else {
    line += program;
  }
  for (size_t i = 1; i < command.size(); ++i) {
    line += u' ';
    appendArgument(line, command[i]);
  }
  return line;
}

}  // namespace kestrel
