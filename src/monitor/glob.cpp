#include "monitor/glob.h"

#include "monitor/adapters/text.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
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

struct Walker {
  std::vector<Component> parts;
  const std::function<bool(const Item&)>& visit;
  bool stopped = false;

  bool emit(Item item) {
    if (!stopped && !visit(item)) stopped = true;
    return !stopped;
  }

  static bool exists(const fs::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0;
  }
  static bool is_dir(const fs::path& p, struct stat* out = nullptr) {
    struct stat st{};
    if (::stat(p.c_str(), &st) != 0) return false;
    if (out) *out = st;
    return S_ISDIR(st.st_mode);
  }

  // Sorted names of a folder; absent (with the error emitted) when it cannot be listed.
  std::optional<std::vector<std::string>> list(const fs::path& dir) {
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) {
      emit({dir, std::string(std::strerror(errno))});
      return std::nullopt;
    }
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      names.emplace_back(e->d_name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
  }

  static fs::path join(const fs::path& base, const std::string& name) { return base.empty() ? fs::path(name) : base / name; }

  // Matches parts[i..] below base (which exists). ancestors guards `**` against folder cycles.
  void step(const fs::path& base, std::size_t i, std::set<std::pair<dev_t, ino_t>>& ancestors) {
    if (stopped) return;
    if (i == parts.size()) {
      emit({base, std::nullopt});
      return;
    }
    const Component& c = parts[i];
    if (c.recursive) {
      recurse(base, i, ancestors);
      return;
    }
    const bool last = i + 1 == parts.size();
    if (const auto& lit = c.pattern.literal()) {
      const fs::path next = join(base, *lit);
      if (last ? exists(next) : is_dir(next)) step(next, i + 1, ancestors);
      return;
    }
    auto names = list(base);
    if (!names) return;
    for (const auto& name : *names) {
      if (stopped) return;
      if (!c.pattern.matches(name)) continue;
      const fs::path next = join(base, name);
      if (last || is_dir(next)) step(next, i + 1, ancestors);
    }
  }

  // `**` at parts[i]: zero folders first, then every folder below, in order.
  void recurse(const fs::path& dir, std::size_t i, std::set<std::pair<dev_t, ino_t>>& ancestors) {
    struct stat st{};
    if (!is_dir(dir.empty() ? fs::path(".") : dir, &st)) return;
    const auto key = std::make_pair(st.st_dev, st.st_ino);
    if (!ancestors.insert(key).second) return;  // a link back up the tree
    step(dir, i + 1, ancestors);
    if (auto names = list(dir)) {
      for (const auto& name : *names) {
        if (stopped) break;
        const fs::path sub = join(dir, name);
        if (is_dir(sub)) recurse(sub, i, ancestors);
      }
    }
    ancestors.erase(key);
  }
};

}  // namespace

framework::Result<void> walk(std::string_view pattern, const std::function<bool(const Item&)>& visit) {
  if (pattern.empty()) return framework::err("empty pattern");
  if (pattern.find('\0') != std::string_view::npos) return framework::err("pattern holds a NUL character");
  std::vector<Component> parts;
  const bool absolute = pattern.front() == '/';
  std::size_t pos = 0;
  while (pos <= pattern.size()) {
    std::size_t end = pattern.find('/', pos);
    if (end == std::string_view::npos) end = pattern.size();
    const std::string_view text = pattern.substr(pos, end - pos);
    if (!text.empty()) {
      Component c;
      if (text == "**") {
        c.recursive = true;
      } else {
        auto parsed = ComponentPattern::parse(text);
        if (!parsed) return framework::err(parsed.error());
        c.pattern = std::move(*parsed);
      }
      // Two `**` in a row mean the same as one.
      if (!(c.recursive && !parts.empty() && parts.back().recursive)) parts.push_back(std::move(c));
    }
    pos = end + 1;
  }
  Walker w{std::move(parts), visit};
  std::set<std::pair<dev_t, ino_t>> ancestors;
  w.step(absolute ? fs::path("/") : fs::path(), 0, ancestors);
  return {};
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
