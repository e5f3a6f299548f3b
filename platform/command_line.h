// Composition of the child's command line from its elements: the program path in command path
// form, then every argument after one space, quoted only where the child's runtime library
// would otherwise split or drop it.
#pragma once

#include <string_view>
#include <vector>

#include "platform/text.h"

namespace kestrel {

// At least two units, the first and the last a double quote: written as it stands.
bool isQuotedArgument(std::u16string_view element);
// Empty, or not a quoted argument and holding a quoting space.
bool needsQuoting(std::u16string_view element);
// Appends one argument as the child's runtime library reads it back: in double quotes when it
// needs quoting, its trailing backslashes doubled before the closing quote. Inner double
// quotes are left as they are.
void appendArgument(Text& commandLine, std::u16string_view argument);
// The whole command line, without a terminating U+0000. Element 0 is the program path; its
// trailing backslashes are not doubled, since the runtime library reads the program name up to
// the next double quote without treating backslashes.
Text composeCommandLine(const std::vector<Text>& command);

}  // namespace kestrel
