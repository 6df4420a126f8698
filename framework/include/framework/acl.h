#pragma once
// Grants for plugin commands and the scopes that limit path and URL arguments.
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/result.h"

namespace framework {

// Glob matching: '*' any run, '?' one character, "[abc]" / "[a-z]" / "[!a]" classes, '\' escapes
// the next character. With literal_separator, '*', '?' and classes do not match '/', and a
// whole "**" path component matches any number of folders.
bool glob_match(std::string_view pattern, std::string_view text, bool literal_separator);

struct Scope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

struct GrantEntry {
  bool local = true;                  // pages of the application's own origin only
  std::vector<std::string> windows;   // glob patterns on the calling window's label
  std::vector<std::string> webviews;  // unused: one page per window
  Scope scope;                        // the command's own scope, added to its group's
};

struct Acl {
  std::map<std::string, std::vector<GrantEntry>, std::less<>> allowed;  // by command key
  std::map<std::string, std::vector<GrantEntry>, std::less<>> denied;
  std::map<std::string, Scope, std::less<>> global_scopes;               // by plugin group

  // True when one allowed entry of the key matches the window and origin and no denied one does.
  bool allows(std::string_view key, std::string_view window_label, bool local_origin) const;
  const Scope* scope(std::string_view group) const;
  // The scope a call runs under: the global scope of the key's group together with the scopes
  // of the allowed entries that match the window and origin. Empty (allowing nothing) when
  // neither has one.
  Scope call_scope(std::string_view key, std::string_view window_label, bool local_origin) const;
};

// Path scope: the path (absolute; made lexically normal, so ".." cannot climb out) must match an
// allowed "path" pattern and no denied one. "$RESOURCE", "$APPDATA", "$HOME" and "$TEMP" at the
// start of a pattern stand for the given folders, taken literally (glob characters in a folder's
// own name match only themselves).
struct ScopeVars {
  std::filesystem::path resource;
  std::filesystem::path app_data;
  std::filesystem::path home;
  std::filesystem::path temp;
};
bool path_in_scope(const Scope& scope, const std::filesystem::path& path, const ScopeVars& vars);
// URL scope: the URL must match an allowed "url" pattern and no denied one.
bool url_in_scope(const Scope& scope, std::string_view url);

}  // namespace framework
