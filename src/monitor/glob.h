#pragma once
// Path globbing: `*`, `?` and `[...]` within one path component, `**` as a whole component for up
// to kMaxRecursiveDepth folders (none included). Case-sensitive, a leading dot is not special, folders match as
// well as files, and the entries of each folder are visited in ascending byte order.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/result.h"

namespace monitor::glob {

// One result of a walk: a matching path, or a folder that could not be listed.
struct Item {
  std::filesystem::path path;
  std::optional<std::string> error;
  bool ok() const { return !error.has_value(); }
};

// A pattern for one path component (no `/`, no `**`).
class ComponentPattern {
 public:
  static framework::Result<ComponentPattern> parse(std::string_view text);
  bool matches(std::string_view name) const;
  // The literal name when the pattern has no wildcard (escaped characters count as literal).
  const std::optional<std::string>& literal() const { return literal_; }

  struct Range {
    char32_t first, last;
  };
  struct Token {
    enum Kind { kChar, kAnyChar, kAnySequence, kClass } kind = kChar;
    char32_t ch = 0;
    bool negated = false;
    std::vector<Range> ranges;
  };

 private:
  std::vector<Token> tokens_;
  std::optional<std::string> literal_;
};

// Each `**` multiplies what a walk may try: a pattern with more is refused. A walk that the
// monitor builds puts one `**` in front of a description's pattern, so a description has one less.
inline constexpr std::size_t kMaxRecursiveComponents = 4;

// How many folders deep one `**` goes. A tool's log tree is a few levels deep; a chain of
// thousands would make every look-up walk a path of thousands of names.
inline constexpr std::size_t kMaxRecursiveDepth = 32;

// The number of `**` components of a pattern (a run of them counts once, as it walks once).
std::size_t recursive_components(std::string_view pattern);

// Where the listing of a folder (device and inode) that a walk's budget cut short goes on.
using ResumeMap = std::map<std::pair<dev_t, ino_t>, long>;
// Folders a walk cuts and no later walk lists again (a tree whose folders come and go) would
// pile up in it: past this many, the places kept are dropped and the listings start over.
inline constexpr std::size_t kMaxResumedFolders = 64;

// What a walk may spend. Every folder entry read counts as an entry, and so does every look-up
// of a literal name.
struct Budget {
  std::size_t max_entries = std::numeric_limits<std::size_t>::max();
  // Asked now and then (every few hundred entries); true ends the walk.
  std::function<bool()> out_of_time;
  // The folders below a `**` in order of modification time, newest first (ties in byte order), so
  // that a budget spent before the end has seen where files were added last.
  bool newest_folders_first = false;
  // Kept from walk to walk: a folder listed only in part goes on where the last walk stopped.
  ResumeMap* resume = nullptr;
};

enum class WalkEnd {
  kComplete,     // every match visited
  kStopped,      // the visitor asked to stop
  kOverEntries,  // the entry budget ran out
  kOverTime,     // out_of_time said so
};
// How a test failure shows it.
std::ostream& operator<<(std::ostream& os, WalkEnd end);

// Walks the matches of pattern in order, calling visit for each; visit returns false to stop.
// Each real folder (device and inode) is read once per component of the pattern, so links that
// lead to one folder by many ways, or in a cycle, cost it once. An invalid pattern is an error;
// a walk that finds nothing is not, nor is one with more than kMaxRecursiveComponents `**`.
framework::Result<WalkEnd> walk(std::string_view pattern, const std::function<bool(const Item&)>& visit,
                                const Budget& budget = {});

// All results of walk.
framework::Result<std::vector<Item>> glob(std::string_view pattern);

// Makes text match only itself when pasted into a pattern: `*`, `?`, `[` and `]` become
// one-character classes.
std::string escape(std::string_view literal);

}  // namespace monitor::glob
