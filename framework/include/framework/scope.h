#pragma once
// Applying a call's scope to its path and URL arguments. The dispatcher hands every plugin
// call the scope of its grant (Invoke::scope()); commands that take paths or URLs check them
// here before touching anything.
#include <filesystem>
#include <string>
#include <string_view>

#include "framework/acl.h"
#include "framework/invoke.h"
#include "framework/paths.h"
#include "framework/result.h"

namespace framework {

// The folders "$RESOURCE", "$APPDATA", "$HOME" and "$TEMP" stand for; one that cannot be found
// stays empty and matches nothing.
ScopeVars scope_vars(const Paths& paths);

enum class LastLink { follow, keep };

// The path (absolute, made lexically normal) when both its own text and the place it leads to
// (links resolved; with LastLink::keep a link at the end is the place itself) lie in the scope;
// else "forbidden path: {path}". A path that does not exist yet is judged by what exists of it.
// A check on a name only: a command that then opens the name must hold what it opened to the
// scope again (real_path_in_scope), as links may change in between.
Result<std::filesystem::path> allowed_path(const Scope& scope, const std::filesystem::path& path,
                                           const ScopeVars& vars, LastLink last = LastLink::follow);
Result<std::filesystem::path> allowed_path(const Invoke& call, const std::filesystem::path& path,
                                           LastLink last = LastLink::follow);

// Whether a place as the system names it (no links left in it, e.g. where an open handle leads)
// lies in the scope, matched against where the scope's folders lead. The check a command makes
// on what it opened, so that a link changed after a check on the name cannot lead elsewhere.
bool real_path_in_scope(const Scope& scope, const std::filesystem::path& real, const ScopeVars& vars);

// Nothing when the URL matches the scope; else "not allowed to open url {url}".
Result<void> allowed_url(const Invoke& call, std::string_view url);

}  // namespace framework
