/*
 * Decides whether a call may touch a path or open a URL under its scope. A path is tested twice:
 * first as written, with dots folded away, then as the place its links really lead to, against
 * scope folders resolved the same way. Both tests must pass, and any failure to resolve counts as
 * a refusal.
 */
#include "framework/scope.h"

#include <system_error>

namespace framework {
namespace {

std::filesystem::path resolved(const std::filesystem::path& p, LastLink last) {
  std::error_code ec;
  // Keeping the last link resolves just the parent. If /data/l links to /etc, keep gives /data/l
  // and follow gives /etc. A path ending in a slash has no filename and is followed in full.
  if (last == LastLink::keep && p.has_filename()) {
    auto parent = std::filesystem::weakly_canonical(p.parent_path(), ec);
    if (ec) return {};
    return parent / p.filename();
  }
  // The weak form accepts a tail that does not exist yet, so a file about to be created can be
  // checked. An empty result means failure.
  auto r = std::filesystem::weakly_canonical(p, ec);
  return ec ? std::filesystem::path() : r;
}

std::filesystem::path resolved_folder(const std::filesystem::path& p) {
  if (p.empty()) return p;
  return resolved(p, LastLink::follow);
}

}  // namespace

// A folder that cannot be determined leaves its field as it was initialised, without an error.
ScopeVars scope_vars(const Paths& paths) {
  ScopeVars v;
  if (auto r = paths.resource_dir()) v.resource = *r;
  if (auto a = paths.app_data_dir()) v.app_data = *a;
  if (auto h = paths.home_dir()) v.home = *h;
  v.temp = paths.temp_dir();
  return v;
}

Result<std::filesystem::path> allowed_path(const Scope& scope, const std::filesystem::path& path,
                                           const ScopeVars& vars, LastLink last) {
  auto refuse = [&] { return err("forbidden path: " + path.string()); };
  if (path.empty() || !path.is_absolute()) return refuse();
  const std::filesystem::path normal = path.lexically_normal();
  if (!path_in_scope(scope, normal, vars)) return refuse();
  const std::filesystem::path target = resolved(normal, last);
  if (target.empty() || !real_path_in_scope(scope, target, vars)) return refuse();
  // The caller gets the normalised path, not the resolved target: /data/a/../b comes back as
  // /data/b, with links still in it.
  return normal;
}

bool real_path_in_scope(const Scope& scope, const std::filesystem::path& real, const ScopeVars& vars) {
  // Against where the scope's folders lead: a link inside that points out is refused, a scope
  // folder reached through a link of its own still counts.
  const ScopeVars folders{resolved_folder(vars.resource), resolved_folder(vars.app_data), resolved_folder(vars.home),
                          resolved_folder(vars.temp)};
  return path_in_scope(scope, real, folders);
}

Result<std::filesystem::path> allowed_path(const Invoke& call, const std::filesystem::path& path, LastLink last) {
  return allowed_path(call.scope(), path, scope_vars(call.app().paths()), last);
}

Result<void> allowed_url(const Invoke& call, std::string_view url) {
  if (!url_in_scope(call.scope(), url)) return err("not allowed to open url " + std::string(url));
  return {};
}

}  // namespace framework
