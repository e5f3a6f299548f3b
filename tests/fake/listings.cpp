// Directory listings: their order, wildcard matching and the open listing.
#include <algorithm>

#include "fake/fake_windows_internal.h"

namespace kestrel {

using namespace fake;

namespace {

// Wildcard matching the way FindFirstFileW does it: "*.*" is "*"; "?" matches one unit, or
// nothing at the end of the name or before a period; "*" before a period stops at the name's
// final period; a period before a wildcard also matches the end of the name.
enum class Token { Char, Star, DosStar, DosQm, DosDot };

// Literal units are folded here, so matchesDos folds only the units of the name. "a*.?" becomes
// Char 'A', DosStar, DosDot, DosQm: the star is followed by a period and the period by a wildcard.
// The unit stored beside a wildcard token is unused.
std::vector<std::pair<Token, char16_t>> compilePattern(std::u16string_view pattern) {
  std::vector<std::pair<Token, char16_t>> tokens;
  if (pattern == u"*.*") pattern = u"*";
  for (size_t i = 0; i < pattern.size(); ++i) {
    char16_t c = pattern[i];
    // Zero stands for the end of the pattern, so a final "*" becomes a plain Star and a final
    // period an ordinary Char.
    char16_t next = i + 1 < pattern.size() ? pattern[i + 1] : char16_t{0};
    if (c == u'*') {
      tokens.push_back({next == u'.' ? Token::DosStar : Token::Star, 0});
    } else if (c == u'?') {
      tokens.push_back({Token::DosQm, 0});
    } else if (c == u'.' && (next == u'*' || next == u'?')) {
      tokens.push_back({Token::DosDot, 0});
    } else {
      tokens.push_back({Token::Char, foldUnit(c)});
    }
  }
  return tokens;
}

// Runs all ways of matching side by side, one pass over the name per token, so several stars cost
// no backtracking. For "*.txt" and "a.b.txt", DosStar reaches 0 to 3, the period leaves 2 and 4,
// and "t", "x", "t" carry only 4 on to 7, the length of the name: a match.
bool matchesDos(const std::vector<std::pair<Token, char16_t>>& tokens, std::u16string_view name) {
  const size_t n = name.size();
  size_t lastDot = name.rfind(u'.');
  // reach[i]: the tokens so far can consume exactly the first i units of name.
  std::vector<char> reach(n + 1, 0), next(n + 1, 0);
  // Before any token only the empty prefix is consumed, so an empty token list matches only an
  // empty name.
  reach[0] = 1;
  for (const auto& [token, unit] : tokens) {
    std::fill(next.begin(), next.end(), 0);
    for (size_t i = 0; i <= n; ++i) {
      if (!reach[i]) continue;
      switch (token) {
        case Token::Char:
          if (i < n && foldUnit(name[i]) == unit) next[i + 1] = 1;
          break;
        case Token::Star:
          for (size_t j = i; j <= n; ++j) next[j] = 1;
          break;
        case Token::DosStar: {
          // The final period itself is left for the next token. Once i is past that period, or the
          // name has none, the run may go on to the end of the name.
          size_t limit = (lastDot != std::u16string_view::npos && lastDot >= i) ? lastDot : n;
          for (size_t j = i; j <= limit; ++j) next[j] = 1;
          break;
        }
        case Token::DosQm:
          if (i == n || name[i] == u'.')
            next[i] = 1;
          else
            next[i + 1] = 1;
          break;
        // This lets "a.*" match "a": at the end of the name the period consumes nothing and the
        // Star after it takes an empty run.
        case Token::DosDot:
          if (i == n)
            next[i] = 1;
          else if (name[i] == u'.')
            next[i + 1] = 1;
          break;
      }
    }
    // The old set becomes scratch space, which the fill at the top of the loop clears before the
    // next token.
    std::swap(reach, next);
  }
  // A match must consume the whole name, not just a prefix of it.
  return reach[n] != 0;
}

// "." and ".." match with plain wildcards: "*" any run, "?" one unit or nothing at the end.
bool matchesPlain(std::u16string_view pattern, std::u16string_view name) {
  if (pattern.empty()) return name.empty();
  // The star either takes nothing and is dropped, or takes one unit and stays for the rest. The
  // recursion can branch at each star, which stays cheap because the names passed in are only "."
  // and "..".
  if (pattern[0] == u'*')
    return matchesPlain(pattern.substr(1), name) ||
           (!name.empty() && matchesPlain(pattern, name.substr(1)));
  if (name.empty()) return pattern[0] == u'?' && matchesPlain(pattern.substr(1), name);
  if (pattern[0] != u'?' && foldUnit(pattern[0]) != foldUnit(name[0])) return false;
  return matchesPlain(pattern.substr(1), name.substr(1));
}

}  // namespace

// An open listing over a snapshot of the entries, so later changes to the tree do not alter what
// it returns. It holds a reference to its FakeWindows, which must outlive it, and it has no
// destructor that closes it: without close() the owner's count of open listings stays raised.
class FakeWindows::FakeListing : public Listing {
 public:
  FakeListing(FakeWindows& owner, Text pattern, std::vector<FindData> entries,
              std::vector<std::pair<unsigned, uint32_t>> failures)
      : owner_(owner),
        pattern_(std::move(pattern)),
        entries_(std::move(entries)),
        failures_(std::move(failures)) {}

  // The order of the checks matters: a closed listing fails before the call is counted, and
  // scheduled or injected failures come before the end of the entries is noticed. The call is
  // logged in every case, and entry is written only on success.
  uint32_t next(FindData& entry) override {
    owner_.log(Op::FindNext, pattern_);
    if (closed_) return error::kInvalidHandle;
    ++nextCalls_;
    // A scheduled failure lasts: with at = 2 the first next() succeeds, and the second and all
    // later ones return the code. When several apply, the earliest in the vector wins, not the one
    // with the lowest count.
    for (const auto& [at, code] : failures_)
      if (nextCalls_ >= at) return code;
    // position_ has not moved yet, so an entry is not lost to an injected failure; the next
    // successful call returns it.
    if (auto injected = owner_.injected(Op::FindNext, pattern_)) return *injected;
    if (position_ >= entries_.size()) return error::kNoMoreFiles;
    entry = entries_[position_++];
    return 0;
  }

  uint32_t close() override {
    owner_.log(Op::FindClose, pattern_);
    if (closed_) return error::kInvalidHandle;
    // The state changes before the injected failure is looked up, so a close that reports an error
    // has still closed the listing. A second close() returns early and cannot lower the count
    // twice.
    closed_ = true;
    --owner_.openListings_;
    if (auto injected = owner_.injected(Op::FindClose, pattern_)) return *injected;
    return 0;
  }

 private:
  FakeWindows& owner_;
  Text pattern_;
  std::vector<FindData> entries_;
  std::vector<std::pair<unsigned, uint32_t>> failures_;
  size_t position_ = 0;
  // Counts the calls made while open, failed ones included. The entry handed out by the opening
  // call is not counted, so call 1 asks for the second match.
  unsigned nextCalls_ = 0;
  bool closed_ = false;
};

// Replaces any earlier order of the directory; an empty list brings back the default order. The
// names are not checked against the children: one that matches none is passed over when a listing
// is built.
void FakeWindows::setListingOrder(const Text& directory, const std::vector<Text>& names) {
  Node* node = builderNode(directory, true);
  if (!node || !node->isDirectory()) misuse("no directory at '" + toWtf8(directory) + "'");
  node->listingOrder.clear();
  // Stored folded because entriesOf compares them with folded child names.
  for (const Text& name : names) node->listingOrder.push_back(fold(name));
}

// Takes effect for listings opened afterwards, as an open one already holds its entries.
void FakeWindows::setSortedListings(bool sorted) {
  sortedListings_ = sorted;
}

// Builds the order in two steps: the children as stored or sorted by folded name, then those named
// in listingOrder moved to the front. With children b, a, c, sorting on and an order of just C,
// the result is c, a, b.
std::vector<FindData> FakeWindows::entriesOf(const Node& dir) const {
  std::vector<const Node*> order;
  for (const auto& child : dir.children) order.push_back(child.get());
  if (sortedListings_)
    std::stable_sort(order.begin(), order.end(),
                     [](const Node* a, const Node* b) { return fold(a->name) < fold(b->name); });
  if (!dir.listingOrder.empty()) {
    std::vector<const Node*> chosen;
    for (const Text& name : dir.listingOrder) {
      auto it = std::find_if(order.begin(), order.end(),
                             [&](const Node* n) { return n && fold(n->name) == name; });
      // Clearing the slot marks the child as placed, so it is not added again with the rest, and a
      // name repeated in listingOrder finds nothing the second time. The search has to skip null
      // slots for this reason.
      if (it != order.end()) {
        chosen.push_back(*it);
        *it = nullptr;
      }
    }
    for (const Node* n : order)
      if (n) chosen.push_back(n);
    order = std::move(chosen);
  }
  std::vector<FindData> entries;
  for (const Node* n : order) {
    FindData data;
    data.attributes = n->attributes();
    data.reparseTag = n->reparseTag();
    data.size = n->size();
    data.name = n->name;
    entries.push_back(std::move(data));
  }
  return entries;
}

// Differs from findFirstEx only in the Op, which decides how the call is logged, which injected
// errors hit it and which scheduled listing failures it picks up.
uint32_t FakeWindows::findFirst(const Text& pattern, FindData& first,
                                std::unique_ptr<Listing>& listing) {
  return listDirectory(Op::FindFirst, pattern, first, listing);
}

uint32_t FakeWindows::findFirstEx(const Text& pattern, FindData& first,
                                  std::unique_ptr<Listing>& listing) {
  return listDirectory(Op::FindFirstEx, pattern, first, listing);
}

// Opens a listing and hands out its first match at once; the Listing returns the others. On any
// error first and listing are left as they were and openListings_ is not raised.
uint32_t FakeWindows::listDirectory(Op op, const Text& pattern, FindData& first,
                                    std::unique_ptr<Listing>& listing) {
  log(op, pattern);
  if (auto e = injected(op, pattern)) return *e;
  auto [dirText, name] = splitPattern(pattern);
  // The limit is tested on the whole pattern, since the lookup below sees only the directory part.
  // The long form is exempt.
  if (shortPathLimit_ && !isLongForm(pattern) && pattern.size() >= kShortPathLimit)
    return error::kPathNotFound;
  Resolved r;
  // A missing last folder is a file not found to lookup, but for a listing it is part of the path,
  // so "C:\none\*" reports kPathNotFound. A final link is followed, so its target is what gets
  // listed.
  if (uint32_t e = lookup(dirText, kOpen, true, r))
    return e == error::kFileNotFound ? error::kPathNotFound : e;
  if (!r.node->isDirectory()) return error::kDirectory;
  // A pattern that ends in a separator, such as "C:\dir\", names nothing to match.
  if (name.empty()) return error::kFileNotFound;
  for (char16_t c : name)
    if (invalidNameUnit(c, true)) return error::kInvalidName;

  std::vector<FindData> entries;
  if (r.node->parent) {
    // Every directory but a root lists itself and its parent first.
    const std::pair<const char16_t*, const Node*> dots[] = {{u".", r.node},
                                                            {u"..", r.node->parent}};
    for (const auto& [dotName, node] : dots) {
      // The dot entries are filtered like the others but by the plain rules: "*" lists both, "?"
      // only "." and "*.txt" neither.
      if (!matchesPlain(name, dotName)) continue;
      FindData data;
      data.attributes = node->attributes();
      data.name = dotName;
      entries.push_back(std::move(data));
    }
  }
  auto tokens = compilePattern(name);
  for (FindData& entry : entriesOf(*r.node))
    if (matchesDos(tokens, entry.name)) entries.push_back(std::move(entry));
  // Reached with a directory that exists but holds no match. The dot entries count as matches, so
  // "*" in an empty folder below a root still succeeds.
  if (entries.empty()) return error::kFileNotFound;

  first = entries.front();
  entries.erase(entries.begin());
  std::vector<std::pair<unsigned, uint32_t>> failures;
  // Failures are chosen when the listing opens, by the operation and pattern used here. An entry
  // with an empty key applies to every listing, and one scheduled later does not touch a listing
  // already open.
  Text key = callKey(op, pattern);
  for (const auto& [failureKey, failure] : listingFailures_)
    if (failureKey.empty() || failureKey == key) failures.push_back(failure);
  listing = std::make_unique<FakeListing>(*this, pattern, std::move(entries), std::move(failures));
  ++openListings_;
  return 0;
}

}  // namespace kestrel
