#include "monitor/glob.h"

#include "monitor/text.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <tuple>
#include <utility>

namespace monitor::glob {
namespace {

namespace fs = std::filesystem;
using Token = ComponentPattern::Token;

bool class_matches(const Token& t, char32_t c) {
  bool in = false;
  for (const auto& r : t.ranges)
    if (c >= r.first && c <= r.last) {
      in = true;
      break;
    }
  return in != t.negated;
}

bool match_from(const std::vector<Token>& tokens, std::size_t ti, const std::u32string& name, std::size_t ni) {
  // Iterative with one backtrack point for the last `*` seen.
  std::size_t star_t = std::string::npos, star_n = 0;
  while (ni < name.size() || ti < tokens.size()) {
    if (ti < tokens.size()) {
      const Token& t = tokens[ti];
      if (t.kind == Token::kAnySequence) {
        star_t = ti++;
        star_n = ni;
        continue;
      }
      if (ni < name.size()) {
        const bool ok = t.kind == Token::kAnyChar || (t.kind == Token::kChar && t.ch == name[ni]) ||
                        (t.kind == Token::kClass && class_matches(t, name[ni]));
        if (ok) {
          ++ti;
          ++ni;
          continue;
        }
      }
    }
    if (star_t != std::string::npos && star_n < name.size()) {
      ti = star_t + 1;
      ni = ++star_n;
      continue;
    }
    return false;
  }
  return true;
}

}  // namespace

framework::Result<ComponentPattern> ComponentPattern::parse(std::string_view text) {
  // No file name holds a NUL, and the system would read the name only up to it.
  if (text.find('\0') != std::string_view::npos) return framework::err("pattern holds a NUL character");
  const auto decoded = text::decode_utf8(text);
  if (!decoded) return framework::err("pattern is not valid UTF-8");
  const std::u32string& cps = *decoded;
  ComponentPattern p;
  bool literal = true;
  std::string lit;
  for (std::size_t i = 0; i < cps.size(); ++i) {
    const char32_t c = cps[i];
    Token t;
    if (c == '*') {
      if (i + 1 < cps.size() && cps[i + 1] == '*')
        return framework::err("recursive wildcards must form a single path component");
      t.kind = Token::kAnySequence;
      literal = false;
    } else if (c == '?') {
      t.kind = Token::kAnyChar;
      literal = false;
    } else if (c == '[') {
      std::size_t j = i + 1;
      t.kind = Token::kClass;
      if (j < cps.size() && cps[j] == '!') {
        t.negated = true;
        ++j;
      }
      // A `]` right after the opening (or the `!`) is a member, not the end.
      const std::size_t first = j;
      std::size_t close = std::u32string::npos;
      for (std::size_t k = first + 1; k < cps.size(); ++k)
        if (cps[k] == ']') {
          close = k;
          break;
        }
      if (first >= cps.size() || close == std::u32string::npos) return framework::err("unmatched `[` in pattern");
      for (std::size_t k = first; k < close; ++k) {
        if (k + 2 < close && cps[k + 1] == '-') {
          t.ranges.push_back({cps[k], cps[k + 2]});
          k += 2;
        } else {
          t.ranges.push_back({cps[k], cps[k]});
        }
      }
      if (!t.negated && t.ranges.size() == 1 && t.ranges[0].first == t.ranges[0].last) {
        t = Token{Token::kChar, t.ranges[0].first, false, {}};  // an escaped character
        text::append_utf8(t.ch, lit);
      } else {
        literal = false;
      }
      i = close;
    } else {
      t.ch = c;
      text::append_utf8(c, lit);
    }
    p.tokens_.push_back(std::move(t));
  }
  if (literal) p.literal_ = std::move(lit);
  return p;
}

bool ComponentPattern::matches(std::string_view name) const {
  if (literal_) return name == *literal_;
  const auto cps = text::decode_utf8(name);
  return cps && match_from(tokens_, 0, *cps, 0);
}

namespace {

struct Component {
  bool recursive = false;  // `**`
  ComponentPattern pattern;
};

// How often (in entries) the walk asks whether its time is up: a clock read per entry would cost
// more than the entry.
constexpr std::size_t kTimeCheckEvery = 256;

struct Entry {
  std::string name;
  unsigned char type;  // d_type: DT_UNKNOWN when the file system does not say
};

struct Walker {
  std::vector<Component> parts;
  const std::function<bool(const Item&)>& visit;
  const Budget& budget;
  WalkEnd end = WalkEnd::kComplete;
  std::size_t entries = 0;
  std::size_t first_recursive = 0;  // the index of the first `**` component (parts.size() if none)
  // Each real folder is read once per pattern component, however many ways (links) lead to it:
  // a tree of links that fan out and meet again would otherwise be walked once per path.
  std::set<std::tuple<dev_t, ino_t, std::size_t>> visited;

  bool stopped() const { return end != WalkEnd::kComplete; }

  // The entries already read when the budget ran out are still matched (their cost is paid, and a
  // huge folder then still gives a result); only going further is refused.
  bool emit(Item item) {
    if (end == WalkEnd::kStopped || end == WalkEnd::kOverTime) return false;
    if (!visit(item)) end = WalkEnd::kStopped;
    return end != WalkEnd::kStopped;
  }

  // Counts one entry against the budget; false once the walk must end.
  bool spend() {
    if (stopped()) return false;
    if (++entries > budget.max_entries) {
      end = WalkEnd::kOverEntries;
      return false;
    }
    if (entries % kTimeCheckEvery == 0 && budget.out_of_time && budget.out_of_time()) {
      end = WalkEnd::kOverTime;
      return false;
    }
    return true;
  }

  static bool stat_path(const fs::path& p, struct stat& st) { return ::stat(p.empty() ? "." : p.c_str(), &st) == 0; }
  static bool exists(const fs::path& p) {
    struct stat st{};
    return stat_path(p, st);
  }
  static bool is_dir(const fs::path& p) {
    struct stat st{};
    return stat_path(p, st) && S_ISDIR(st.st_mode);
  }
  // Whether a listed entry is a folder (links followed); the listing's type spares a look.
  static bool is_dir(const fs::path& p, const Entry& e) {
    if (e.type == DT_DIR) return true;
    if (e.type != DT_LNK && e.type != DT_UNKNOWN) return false;
    return is_dir(p);
  }

  // The entries of a folder in byte order of their names; absent (with the error emitted) when it
  // cannot be listed. With `once_for`, a folder already read for that component gives nothing.
  std::optional<std::vector<Entry>> list(const fs::path& dir, std::optional<std::size_t> once_for) {
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) {
      emit({dir, std::string(std::strerror(errno))});
      return std::nullopt;
    }
    std::vector<Entry> names;
    struct stat st{};
    const bool known = ::fstat(::dirfd(d), &st) == 0;
    if (once_for && known && !visited.emplace(st.st_dev, st.st_ino, *once_for).second) {
      ::closedir(d);
      return names;
    }
    // A folder the last walk could not list whole is listed on from where that one stopped, and
    // round to there again: walk after walk, every entry has its turn.
    ResumeMap* resume = known ? budget.resume : nullptr;
    const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
    std::optional<long> from;
    if (resume) {
      if (const auto it = resume->find(id); it != resume->end()) from = it->second;
      resume->erase(id);
    }
    if (from) ::seekdir(d, *from);
    bool wrapped = !from;
    for (;;) {
      const long at = ::telldir(d);
      if (wrapped && from && at == *from) break;  // round once
      const dirent* e = ::readdir(d);
      if (e == nullptr) {
        if (wrapped) break;
        wrapped = true;
        ::rewinddir(d);
        continue;
      }
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      if (!spend()) {
        if (resume) {
          if (resume->size() >= kMaxResumedFolders) resume->clear();
          resume->insert_or_assign(id, at);
        }
        break;
      }
      names.push_back({e->d_name, e->d_type});
    }
    ::closedir(d);
    std::sort(names.begin(), names.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return names;
  }

  static fs::path join(const fs::path& base, const std::string& name) { return base.empty() ? fs::path(name) : base / name; }

  // Matches parts[i..] below base (which exists).
  void step(const fs::path& base, std::size_t i) {
    if (stopped()) return;
    if (i == parts.size()) {
      emit({base, std::nullopt});
      return;
    }
    const Component& c = parts[i];
    if (c.recursive) {
      recurse(base, i, 0);
      return;
    }
    const bool last = i + 1 == parts.size();
    if (const auto& lit = c.pattern.literal()) {
      // Below a `**` a look-up costs what reading an entry does: a pattern of many `**` and
      // literal names over a deep chain makes one per folder and component. The fixed folders
      // before the first `**` are looked up once a walk and stay free.
      if (i > first_recursive && !spend()) return;
      const fs::path next = join(base, *lit);
      if (last ? exists(next) : is_dir(next)) step(next, i + 1);
      return;
    }
    if (auto names = list(base, i)) match_listed(base, i, *names);
  }

  // The wildcard component parts[i] against the entries of base.
  void match_listed(const fs::path& base, std::size_t i, const std::vector<Entry>& names) {
    const Component& c = parts[i];
    const bool last = i + 1 == parts.size();
    for (const auto& e : names) {
      if (end == WalkEnd::kStopped || end == WalkEnd::kOverTime || (stopped() && !last)) return;
      if (!c.pattern.matches(e.name)) continue;
      const fs::path next = join(base, e.name);
      if (last) emit({next, std::nullopt});
      else if (is_dir(next, e)) step(next, i + 1);
    }
  }

  // Reorders the entries of dir by modification time, newest first; only possible folders are
  // looked at, the rest keep their byte order after them.
  static void newest_first(const fs::path& dir, std::vector<Entry>& names) {
    std::vector<std::pair<timespec, Entry>> timed;
    timed.reserve(names.size());
    for (auto& e : names) {
      struct stat st{};
      timespec t{0, 0};
      if ((e.type == DT_DIR || e.type == DT_LNK || e.type == DT_UNKNOWN) && stat_path(join(dir, e.name), st) &&
          S_ISDIR(st.st_mode))
        t = st.st_mtim;
      timed.emplace_back(t, std::move(e));
    }
    std::stable_sort(timed.begin(), timed.end(), [](const auto& a, const auto& b) {
      return a.first.tv_sec != b.first.tv_sec ? a.first.tv_sec > b.first.tv_sec : a.first.tv_nsec > b.first.tv_nsec;
    });
    for (std::size_t k = 0; k < names.size(); ++k) names[k] = std::move(timed[k].second);
  }

  // `**` at parts[i]: zero folders first, then every folder below, in order, down to
  // kMaxRecursiveDepth folders below where this `**` began (`below` of them already).
  void recurse(const fs::path& dir, std::size_t i, std::size_t below) {
    struct stat st{};
    if (!stat_path(dir, st) || !S_ISDIR(st.st_mode)) return;
    if (!visited.emplace(st.st_dev, st.st_ino, i).second) return;  // reached before, by a link or a cycle
    auto names = list(dir, std::nullopt);
    // The usual `**/<wildcard>` reads each folder once for both.
    const bool reuse = names && i + 1 < parts.size() && !parts[i + 1].recursive && !parts[i + 1].pattern.literal();
    if (!reuse) step(dir, i + 1);
    else if (visited.emplace(st.st_dev, st.st_ino, i + 1).second) match_listed(dir, i + 1, *names);
    if (stopped() || !names) return;
    if (budget.newest_folders_first) newest_first(dir, *names);
    for (const auto& e : *names) {
      if (stopped()) break;
      const fs::path sub = join(dir, e.name);
      if (below < kMaxRecursiveDepth && is_dir(sub, e)) recurse(sub, i, below + 1);
    }
  }
};

}  // namespace

namespace {

// Calls f with each non-empty `/`-separated component of the pattern, in order.
template <class F>
void for_each_component(std::string_view pattern, F&& f) {
  std::size_t pos = 0;
  while (pos <= pattern.size()) {
    std::size_t end = pattern.find('/', pos);
    if (end == std::string_view::npos) end = pattern.size();
    if (end > pos) f(pattern.substr(pos, end - pos));
    pos = end + 1;
  }
}

}  // namespace

std::size_t recursive_components(std::string_view pattern) {
  std::size_t count = 0;
  bool previous = false;  // the last component was `**`
  for_each_component(pattern, [&](std::string_view text) {
    const bool recursive = text == "**";
    if (recursive && !previous) ++count;
    previous = recursive;
  });
  return count;
}

framework::Result<WalkEnd> walk(std::string_view pattern, const std::function<bool(const Item&)>& visit,
                                const Budget& budget) {
  if (pattern.empty()) return framework::err("empty pattern");
  if (pattern.find('\0') != std::string_view::npos) return framework::err("pattern holds a NUL character");
  std::vector<Component> parts;
  const bool absolute = pattern.front() == '/';
  std::optional<std::string> bad;
  for_each_component(pattern, [&](std::string_view text) {
    if (bad) return;
    Component c;
    if (text == "**") {
      c.recursive = true;
    } else {
      auto parsed = ComponentPattern::parse(text);
      if (!parsed) {
        bad = parsed.error();
        return;
      }
      c.pattern = std::move(*parsed);
    }
    // Two `**` in a row mean the same as one.
    if (!(c.recursive && !parts.empty() && parts.back().recursive)) parts.push_back(std::move(c));
  });
  if (bad) return framework::err(*bad);
  const auto recursive = std::count_if(parts.begin(), parts.end(), [](const Component& c) { return c.recursive; });
  if (static_cast<std::size_t>(recursive) > kMaxRecursiveComponents) {
    return framework::err("pattern has more than " + std::to_string(kMaxRecursiveComponents) + " `**` components");
  }
  const std::size_t first_recursive = static_cast<std::size_t>(
      std::find_if(parts.begin(), parts.end(), [](const Component& c) { return c.recursive; }) - parts.begin());
  Walker w{std::move(parts), visit, budget, WalkEnd::kComplete, 0, first_recursive, {}};
  w.step(absolute ? fs::path("/") : fs::path(), 0);
  return w.end;
}

framework::Result<std::vector<Item>> glob(std::string_view pattern) {
  std::vector<Item> out;
  auto r = walk(pattern, [&](const Item& item) {
    out.push_back(item);
    return true;
  });
  if (!r) return framework::err(r.error());
  return out;
}

std::string escape(std::string_view literal) {
  std::string out;
  out.reserve(literal.size());
  for (char c : literal) {
    if (c == '*' || c == '?' || c == '[' || c == ']') {
      out += '[';
      out += c;
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace monitor::glob
