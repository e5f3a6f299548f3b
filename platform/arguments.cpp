#include "platform/arguments.h"

#include <memory>

#include "platform/text.h"

namespace kestrel {

namespace {

bool isSeparator(char16_t c) {
  return c == u' ' || c == u'\t';
}

// The program name: up to the first blank or tab outside double quotes; its quotes are
// dropped and nothing else in it is special. Returns where the name ends.
size_t takeProgramName(std::u16string_view line, Text& name) {
  bool quoted = false;
  size_t i = 0;
  for (; i < line.size(); ++i) {
    char16_t c = line[i];
    if (c == u'"') {
      quoted = !quoted;
    } else if (isSeparator(c) && !quoted) {
      break;
    } else {
      name.push_back(c);
    }
  }
  return i;
}

}  // namespace

// The other arguments:
// - blanks and tabs outside a quoted part separate arguments;
// - a double quote starts or ends a quoted part, which may stand inside an argument;
// - inside a quoted part, two double quotes give one literal double quote and the part goes on;
// - 2n backslashes before a double quote give n backslashes, and the quote acts as above;
// - 2n+1 backslashes before a double quote give n backslashes and a literal double quote;
// - backslashes anywhere else are literal;
// - a quoted part left open runs to the end of the line.
std::vector<Text> splitCommandLine(std::u16string_view commandLine) {
  std::u16string_view line = commandLine.substr(0, commandLine.find(u'\0'));
  std::vector<Text> args(1);
  size_t i = takeProgramName(line, args[0]);
  for (;;) {
    while (i < line.size() && isSeparator(line[i])) ++i;
    if (i == line.size()) return args;
    Text& arg = args.emplace_back();
    bool quoted = false;
    while (i < line.size() && (quoted || !isSeparator(line[i]))) {
      size_t backslashes = 0;
      while (i < line.size() && line[i] == u'\\') ++backslashes, ++i;
      if (i == line.size() || line[i] != u'"') {
        arg.append(backslashes, u'\\');
        if (backslashes == 0) arg.push_back(line[i++]);
        continue;
      }
      arg.append(backslashes / 2, u'\\');
      if (backslashes % 2 == 1) {
        arg.push_back(u'"');
      } else if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
        arg.push_back(u'"');
        ++i;
      } else {
        quoted = !quoted;
      }
      ++i;
    }
  }
}

// Expansion lists with the wide API, so a pattern matches names as they are on disk and a
// character that no code page holds never turns into a wildcard.
void expandWildcards(Windows& windows, const Text& argument, std::vector<Text>& out) {
  size_t wildcard = argument.find_first_of(u"*?");
  bool strayColon = false;
  for (size_t i = 0; i < argument.size(); ++i) strayColon |= argument[i] == u':' && i != 1;
  if (wildcard == Text::npos || strayColon) {
    out.push_back(argument);
    return;
  }
  size_t separator = argument.find_last_of(u"\\/:", wildcard);
  Text prefix = separator == Text::npos ? Text() : argument.substr(0, separator + 1);

  FindData entry;
  std::unique_ptr<Listing> listing;
  if (windows.findFirstEx(argument, entry, listing) != error::kSuccess || !listing) {
    out.push_back(argument);
    return;
  }
  // A listing that fails part way keeps the names it gave, as the runtime library does.
  do {
    if (entry.name != u"." && entry.name != u"..") out.push_back(prefix + entry.name);
  } while (listing->next(entry) == error::kSuccess);
  listing->close();
}

namespace {

bool isReservedPropertyName(const Text& arg) {
  return startsWith(arg, u"-D") &&
         startsWith(std::u16string_view(arg).substr(2), kReservedPropertyPrefix);
}

bool isPropertyDefinition(const Text& arg) {
  return startsWith(arg, u"-D") && !isReservedPropertyName(arg);
}

}  // namespace

void takePropertyDefinitions(std::vector<Text>& args, ProcessProperties& properties) {
  std::vector<std::pair<Text, Text>> definitions;
  std::vector<Text> rest;
  for (Text& arg : args) {
    if (!isPropertyDefinition(arg)) {
      rest.push_back(std::move(arg));
      continue;
    }
    std::u16string_view body = std::u16string_view(arg).substr(2);
    size_t equals = body.find(u'=');
    if (equals == std::u16string_view::npos) {
      definitions.emplace_back(Text(body), Text());
    } else {
      definitions.emplace_back(Text(body.substr(0, equals)), Text(body.substr(equals + 1)));
    }
  }
  args = std::move(rest);
  for (const auto& [name, value] : definitions) properties.set(name, value);
}

std::optional<uint64_t> parseSize(std::u16string_view text) {
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= u'0' && text[digits] <= u'9') ++digits;
  if (digits == 0 || text.size() - digits > 1) return std::nullopt;
  uint64_t value = 0;
  for (size_t i = 0; i < digits; ++i) {
    uint64_t digit = text[i] - u'0';
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (digits == text.size()) return value;
  constexpr std::u16string_view kUnits = u"kKmMgGtT";  // 2^10, 2^20, 2^30, 2^40
  size_t unit = kUnits.find(text[digits]);
  if (unit == std::u16string_view::npos) return std::nullopt;
  unsigned shift = 10 * static_cast<unsigned>(unit / 2 + 1);
  if (value > (UINT64_MAX >> shift)) return std::nullopt;
  return value << shift;
}

namespace {

struct SizeOption {
  std::u16string_view prefix;
  std::optional<uint64_t> RuntimeOptions::*field;  // null: checked, no effect
  std::u16string_view what;
};

constexpr SizeOption kSizeOptions[] = {
    {u"-Xms", nullptr, u"initial heap size"},
    {u"-Xmx", &RuntimeOptions::maxHeapSize, u"maximum heap size"},
    {u"-Xmn", nullptr, u"young generation size"},
    {u"-Xss", nullptr, u"thread stack size"},
    {u"-XX:MaxHeapSize=", &RuntimeOptions::maxHeapSize, u"maximum heap size"},
};

// The problem of one reserved option, none when it was applied; no value at all when arg is
// no reserved option.
std::optional<std::optional<Text>> applyReserved(const Text& arg, RuntimeOptions& options) {
  for (const SizeOption& option : kSizeOptions) {
    if (!startsWith(arg, option.prefix)) continue;
    auto size = parseSize(std::u16string_view(arg).substr(option.prefix.size()));
    if (!size) return Text(u"Invalid ") + Text(option.what) + u": " + withControlsShown(arg);
    if (option.field != nullptr) options.*option.field = size;
    return std::optional<Text>();
  }
  if (startsWith(arg, u"-XX:")) return u"Unrecognized runtime option: " + withControlsShown(arg);
  if (isReservedPropertyName(arg)) return std::optional<Text>();
  return std::nullopt;
}

}  // namespace

std::optional<Text> takeReservedOptions(std::vector<Text>& args, RuntimeOptions& options) {
  std::vector<Text> rest;
  for (const Text& arg : args) {
    auto reserved = applyReserved(arg, options);
    if (!reserved) {
      rest.push_back(arg);
    } else if (*reserved) {
      return *reserved;
    }
  }
  args = std::move(rest);
  return std::nullopt;
}

std::vector<Text> takeInArguments(Windows& windows, ProcessProperties& properties,
                                  MemoryBudget& budget) {
  std::vector<Text> split = splitCommandLine(windows.getCommandLine());
  std::vector<Text> args;
  // The program name is dropped as it stands: expanding it could turn matches into arguments.
  for (size_t i = 1; i < split.size(); ++i) expandWildcards(windows, split[i], args);
  takePropertyDefinitions(args, properties);
  RuntimeOptions options;
  if (auto problem = takeReservedOptions(args, options)) {
    windows.writeStderr(toUtf8(u"Error: " + *problem + u"\r\n"));
    windows.exitProcess(1);
  }
  if (options.maxHeapSize) budget.setCap(*options.maxHeapSize);
  return args;
}

}  // namespace kestrel
