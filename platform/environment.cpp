#include "platform/environment.h"

#include <algorithm>

#include "platform/failure.h"
#include "platform/text.h"
#include "upper_case_table.h"

namespace kestrel {

char16_t simpleUpperCase(char16_t unit) {
  if (unit < 0x80) return asciiUpper(unit);
  const auto* begin = std::begin(unicode::kUpperCaseMappings);
  const auto* end = std::end(unicode::kUpperCaseMappings);
  const auto* found = std::lower_bound(
      begin, end, unit, [](const unicode::UpperCaseMapping& m, char16_t u) { return m.unit < u; });
  return found != end && found->unit == unit ? found->upper : unit;
}

int compareNames(std::u16string_view a, std::u16string_view b) {
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    if (a[i] == b[i]) continue;
    const char16_t upperA = simpleUpperCase(a[i]);
    const char16_t upperB = simpleUpperCase(b[i]);
    if (upperA != upperB) return upperA < upperB ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

namespace {

// Calls visit(name, value) for each entry of a block in order. The block ends at its first
// empty entry, or where the text ends when Windows gave it without its final terminator.
template <class Visit>
void forEachEntry(std::u16string_view block, Visit visit) {
  size_t start = 0;
  while (start < block.size() && block[start] != u'\0') {
    size_t end = block.find(u'\0', start);
    if (end == std::u16string_view::npos) end = block.size();
    const std::u16string_view entry = block.substr(start, end - start);
    // From the second unit on, so that a per-drive entry such as "=C:=C:\dir" keeps its name.
    const size_t equals = entry.find(u'=', 1);
    if (equals != std::u16string_view::npos)
      visit(entry.substr(0, equals), entry.substr(equals + 1));
    start = end + 1;
  }
}

}  // namespace

std::u16string_view EnvironmentSnapshot::block() {
  if (!block_) {
    std::u16string_view block;
    if (!windows_.getEnvironmentStrings(block)) {
      throw FatalFailure(u"GetEnvironmentStrings failed");
    }
    block_ = block;
  }
  return *block_;
}

const std::vector<std::pair<Text, Text>>& EnvironmentSnapshot::entries() {
  if (read_) return entries_;
  std::vector<std::pair<Text, Text>> entries;
  forEachEntry(block(), [&entries](std::u16string_view name, std::u16string_view value) {
    auto same = std::find_if(entries.begin(), entries.end(),
                             [name](const auto& e) { return e.first == name; });
    if (same != entries.end()) {
      same->second = value;
    } else {
      entries.emplace_back(name, value);
    }
  });
  entries_ = std::move(entries);
  read_ = true;
  return entries_;
}

std::optional<std::u16string_view> EnvironmentSnapshot::lookup(std::u16string_view name) {
  // Of several names equal under the name order, the first in the block answers, with the value
  // of the last entry of exactly its name, as entries() gives it.
  std::optional<std::u16string_view> found;
  std::optional<std::u16string_view> value;
  forEachEntry(block(), [&](std::u16string_view entryName, std::u16string_view entryValue) {
    if (found ? entryName == *found : compareNames(entryName, name) == 0) {
      found = entryName;
      value = entryValue;
    }
  });
  return value;
}

ChildEnvironment::ChildEnvironment(const std::vector<std::pair<Text, Text>>& entries)
    : entries_(entries) {}

void ChildEnvironment::put(const Text& name, const Text& value) {
  if (name.find(u'=', 1) != Text::npos || name.find(u'\0') != Text::npos) {
    throw OrdinaryFailure(u"Invalid environment variable name: \"" + name + u"\"");
  }
  if (value.find(u'\0') != Text::npos) {
    throw OrdinaryFailure(u"Invalid environment variable value: \"" + value + u"\"");
  }
  for (auto& entry : entries_) {
    if (entry.first == name) {
      entry.second = value;
      return;
    }
  }
  entries_.emplace_back(name, value);
}

std::optional<Text> ChildEnvironment::get(const Text& name) const {
  for (const auto& entry : entries_) {
    if (entry.first == name) return entry.second;
  }
  return std::nullopt;
}

Text ChildEnvironment::block() const {
  std::vector<const std::pair<Text, Text>*> sorted;
  sorted.reserve(entries_.size());
  for (const auto& entry : entries_) sorted.push_back(&entry);
  // Stable, so names equal under the name order keep the order in which they were put.
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto* x, const auto* y) {
    return compareNames(x->first, y->first) < 0;
  });
  Text out;
  for (const auto* entry : sorted) {
    out += entry->first;
    out += u'=';
    out += entry->second;
    out += u'\0';
  }
  // Windows reads a block up to two terminators in a row, also when it holds no entry.
  if (sorted.empty()) out += u'\0';
  out += u'\0';
  return out;
}

}  // namespace kestrel
