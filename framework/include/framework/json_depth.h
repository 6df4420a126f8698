#pragma once
// One bound for the nesting of JSON that comes from outside or from disk (manifests, store files,
// hand-over lines, log lines). Copying, comparing and writing a parsed value recurse once per level,
// so a text nested deeper than this is refused before it is parsed. Heartbeats need none: their
// reader builds no value and keeps its place without recursing. What the program
// itself writes (the pages' records) stays under a dozen levels; the bound leaves a wide margin.
// The count knows strings, not comments: a `"` inside a comment would hide the nesting after
// it. No reader it guards accepts comments (they fail the parse), and none may start to.
#include <cstddef>
#include <string_view>

namespace framework {

inline constexpr std::size_t kMaxJsonDepth = 64;

// The deepest nesting of arrays and objects in `text`, counted without parsing (brackets inside
// strings do not count). Counting stops once `stop_after` is passed, so a hostile text costs one
// pass at most. Malformed text is counted all the same; the parser judges it afterwards.
inline std::size_t json_nesting_depth(std::string_view text, std::size_t stop_after = kMaxJsonDepth) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[': case '{':
        if (++depth > deepest) {
          deepest = depth;
          if (deepest > stop_after) return deepest;
        }
        break;
      case ']': case '}':
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return deepest;
}

inline bool json_within_depth(std::string_view text, std::size_t max_depth = kMaxJsonDepth) {
  return json_nesting_depth(text, max_depth) <= max_depth;
}

}  // namespace framework
