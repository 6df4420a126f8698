/*
 * Decides whether a call may run and whether a path or URL lies within a scope. Acl::allows picks
 * grants by command key, window label and local flag; call_scope gathers the allow and deny
 * entries that go with a call, and path_in_scope and url_in_scope test a concrete value against
 * such a set. Labels, paths and URLs go through one recursive glob matcher, where '/' is either an
 * ordinary character or a folder boundary. A matching deny entry wins over any allow entry, and
 * without a matching allow entry the answer is no.
 */
#include "framework/acl.h"

#include <algorithm>

namespace framework {
namespace {

// Matches a class "[...]" at p against c; advances p past it. False for a malformed class.
bool match_class(std::string_view pat, std::size_t& p, char c, bool& matched) {
  std::size_t i = p + 1;
  bool negate = false;
  if (i < pat.size() && (pat[i] == '!' || pat[i] == '^')) {
    negate = true;
    ++i;
  }
  bool any = false;
  bool first = true;
  // A ']' directly after the opening is a member, not the end: "[]a]" matches ']' or 'a'.
  while (i < pat.size() && (first || pat[i] != ']')) {
    first = false;
    char lo = pat[i];
    char hi = lo;
    // A '-' forms a range only with a character after it other than ']', so "[a-]" holds 'a' and
    // '-'.
    if (i + 2 < pat.size() && pat[i + 1] == '-' && pat[i + 2] != ']') {
      hi = pat[i + 2];
      i += 3;
    } else {
      ++i;
    }
    // Compared as unsigned bytes, so that ranges above 0x7f keep their order where char is signed.
    if (static_cast<unsigned char>(c) >= static_cast<unsigned char>(lo) &&
        static_cast<unsigned char>(c) <= static_cast<unsigned char>(hi))
      any = true;
  }
  if (i >= pat.size()) return false;  // no closing ']'
  p = i + 1;
  matched = any != negate;
  return true;
}

// Matches from p and t to the end of both strings; a match of only part of the text fails. Stars
// recurse, trying the shortest stretch first. With sep set, '*', '?' and classes do not match '/'.
bool match_here(std::string_view pat, std::size_t p, std::string_view text, std::size_t t, bool sep) {
  while (p < pat.size()) {
    char pc = pat[p];
    if (pc == '*') {
      bool double_star = p + 1 < pat.size() && pat[p + 1] == '*';
      if (double_star && sep) {
        // "**" as a whole component: "a/**/b", "a/**", "**/b".
        bool starts = p == 0 || pat[p - 1] == '/';
        std::size_t after = p + 2;
        bool ends = after == pat.size() || pat[after] == '/';
        if (starts && ends) {
          if (after == pat.size()) return true;  // matches the rest, folders included
          // Zero or more whole folders, then the rest after the '/'.
          for (std::size_t s = t;; ) {
            if (match_here(pat, after + 1, text, s, sep)) return true;
            std::size_t slash = text.find('/', s);
            if (slash == std::string_view::npos) return false;
            s = slash + 1;
          }
        }
      }
      while (p < pat.size() && pat[p] == '*') ++p;
      // s may equal text.size(), so a star can take nothing at the end of the text.
      for (std::size_t s = t; s <= text.size(); ++s) {
        if (match_here(pat, p, text, s, sep)) return true;
        if (s < text.size() && sep && text[s] == '/') return false;
      }
      return false;
    }
    if (t >= text.size()) return false;
    char tc = text[t];
    if (pc == '?') {
      if (sep && tc == '/') return false;
      ++p;
      ++t;
      continue;
    }
    if (pc == '[') {
      bool matched = false;
      std::size_t q = p;
      if (match_class(pat, q, tc, matched)) {
        if (!matched || (sep && tc == '/')) return false;
        p = q;
        ++t;
        continue;
      }
      // A lone '[' is a literal.
    }
    // The escaped character skips the special cases above and is compared as it is; a backslash at
    // the very end stands for itself.
    if (pc == '\\' && p + 1 < pat.size()) {
      ++p;
      pc = pat[p];
    }
    if (pc != tc) return false;
    ++p;
    ++t;
  }
  return t == text.size();
}

// An entry marked local serves local calls only. One with an empty window list matches no window.
bool entry_matches(const GrantEntry& e, std::string_view label, bool local) {
  if (e.local && !local) return false;
  return std::any_of(e.windows.begin(), e.windows.end(),
                     [&](const std::string& w) { return glob_match(w, label, false); });
}

// Resolves "." and ".." in the text alone, without looking at the disk: "/a/../b" becomes "/b".
std::string generic(const std::filesystem::path& p) { return p.lexically_normal().generic_string(); }

// A folder's own name is literal text in a pattern: "/opt/r*s" must not stand for "/opt/rXs".
std::string glob_literal(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// Replaces a leading folder variable: with a home of "/home/u/", "$HOME/x" becomes "/home/u/x".
// Variables further inside the pattern stay as text. An empty result tells path_in_scope that the
// entry cannot match.
std::string expand(const std::string& pattern, const ScopeVars& v) {
  struct Var {
    std::string_view name;
    const std::filesystem::path* path;
  } vars[] = {{"$RESOURCE", &v.resource}, {"$APPDATA", &v.app_data}, {"$HOME", &v.home}, {"$TEMP", &v.temp}};
  for (const auto& var : vars) {
    if (pattern.starts_with(var.name)) {
      std::string rest = pattern.substr(var.name.size());
      if (!rest.empty() && rest[0] != '/') continue;  // "$RESOURCEX" is no variable
      if (var.path->empty()) return {};              // unknown folder matches nothing
      std::string base = generic(*var.path);
      while (base.size() > 1 && base.back() == '/') base.pop_back();
      return glob_literal(base) + rest;
    }
  }
  return pattern;
}

template <class Pred>
bool scope_check(const Scope& scope, Pred&& matches) {
  for (const auto& d : scope.deny)
    if (matches(d)) return false;
  return std::any_of(scope.allow.begin(), scope.allow.end(), matches);
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text, bool literal_separator) {
  return match_here(pattern, 0, text, 0, literal_separator);
}

// Denied entries are looked at first, so one that matches settles the call whatever the allowed
// ones say. A key without allowed entries is refused.
bool Acl::allows(std::string_view key, std::string_view label, bool local) const {
  if (auto d = denied.find(key); d != denied.end())
    for (const auto& e : d->second)
      if (entry_matches(e, label, local)) return false;
  auto a = allowed.find(key);
  if (a == allowed.end()) return false;
  return std::any_of(a->second.begin(), a->second.end(),
                     [&](const GrantEntry& e) { return entry_matches(e, label, local); });
}

// The pointer leads into global_scopes and is valid only while that entry stays there; null when
// the group has no scope.
const Scope* Acl::scope(std::string_view group) const {
  auto it = global_scopes.find(group);
  return it == global_scopes.end() ? nullptr : &it->second;
}

Scope Acl::call_scope(std::string_view key, std::string_view label, bool local) const {
  Scope out;
  auto add = [&out](const Scope& s) {
    out.allow.insert(out.allow.end(), s.allow.begin(), s.allow.end());
    out.deny.insert(out.deny.end(), s.deny.begin(), s.deny.end());
  };
  if (key.starts_with("plugin:")) {
    // The group is what stands between "plugin:" and '|': "plugin:fs|read" gives "fs". Without a
    // '|' the whole rest is the group.
    std::string_view rest = key.substr(7);
    if (const Scope* g = scope(rest.substr(0, rest.find('|')))) add(*g);
  }
  if (auto a = allowed.find(key); a != allowed.end())
    for (const auto& e : a->second)
      if (entry_matches(e, label, local)) add(e.scope);
  return out;
}

// Relative paths are refused, as the patterns could not be compared with them reliably. The path
// is normalised and loses its trailing slashes before matching, so "/data/x/" is tested as
// "/data/x".
bool path_in_scope(const Scope& scope, const std::filesystem::path& path, const ScopeVars& vars) {
  if (!path.is_absolute()) return false;
  std::string text = generic(path);
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return scope_check(scope, [&](const nlohmann::json& entry) {
    if (!entry.is_object() || !entry.contains("path") || !entry["path"].is_string()) return false;
    std::string pattern = expand(entry["path"].get<std::string>(), vars);
    return !pattern.empty() && glob_match(pattern, text, true);
  });
}

// '/' has no special role here, so a single '*' also runs across the folders of a URL.
bool url_in_scope(const Scope& scope, std::string_view url) {
  return scope_check(scope, [&](const nlohmann::json& entry) {
    if (!entry.is_object() || !entry.contains("url") || !entry["url"].is_string()) return false;
    return glob_match(entry["url"].get<std::string>(), url, false);
  });
}

}  // namespace framework
