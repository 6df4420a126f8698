/*
 * Works out the folders a program uses, taking environment variables first and the system's own
 * answer second. Variable lookups go through get(), so an injected env replaces the process
 * environment and also switches off the account lookup. A folder that cannot be found comes back
 * as an error, except the temp folder, which has a fixed default. The paths are only computed: no
 * folder is created or checked for existence.
 */
#include "framework/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace framework {

Paths::Paths(std::string identifier, std::string resource_env, Env env,
             std::optional<std::filesystem::path> exe_dir)
    : identifier_(std::move(identifier)),
      resource_env_(std::move(resource_env)),
      env_(std::move(env)),
      exe_dir_(std::move(exe_dir)) {}

std::optional<std::string> Paths::get(const std::string& name) const {
  if (env_) return env_(name);
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

Result<std::filesystem::path> Paths::executable_dir() const {
  if (exe_dir_) return *exe_dir_;
  std::error_code ec;
  // On Linux this link leads to the running binary, whatever the working directory or argv[0] say.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return err("failed to read the executable path: " + ec.message());
  return exe.parent_path();
}

Result<std::filesystem::path> Paths::resource_dir() const {
  if (!resource_env_.empty()) {
    if (auto v = get(resource_env_); v && !v->empty()) return std::filesystem::path(*v);
  }
  auto dir = executable_dir();
  if (!dir) return err(dir.error());
  return *dir / "resources";
}

Result<std::filesystem::path> Paths::app_data_dir() const {
  // A relative value is skipped, as if unset. With identifier "app", "/data" gives /data/app,
  // while "data" falls through to HOME, where /home/u gives /home/u/.local/share/app.
  if (auto x = get("XDG_DATA_HOME"); x && !x->empty() && std::filesystem::path(*x).is_absolute())
    return std::filesystem::path(*x) / identifier_;
  if (auto h = get("HOME"); h && !h->empty()) return std::filesystem::path(*h) / ".local" / "share" / identifier_;
  // No HOME in the environment: the account's home folder (not in tests with an injected env).
  if (!env_) {
    // The result points to storage that a later getpwuid call may overwrite, so pw_dir is copied
    // into a path at once.
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir)
      return std::filesystem::path(pw->pw_dir) / ".local" / "share" / identifier_;
  }
  return err("could not determine the home folder");
}

Result<std::filesystem::path> Paths::home_dir() const {
  if (auto h = get("HOME"); h && !h->empty()) return std::filesystem::path(*h);
  if (!env_) {
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return std::filesystem::path(pw->pw_dir);
  }
  return err("could not determine the home folder");
}

std::filesystem::path Paths::temp_dir() const {
  if (auto t = get("TMPDIR"); t && !t->empty()) return *t;
  return "/tmp";
}

}  // namespace framework
