/*
 * Turns the path template that a description gives for this platform into a concrete path, by text
 * substitution alone; whether the path exists is not checked. resolve_platform_path picks the
 * template, collects a fresh PathEnvironment from the system and hands both to
 * expand_path_template, which works from its arguments only. Nothing is cached, so a changed
 * environment variable counts from the next call.
 */
#include "monitor/platform_path.h"

#include <cstdlib>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
#else
#include <pwd.h>
#include <unistd.h>
#endif

#include "monitor/text.h"

namespace monitor {
namespace {

constexpr std::string_view kHome = "${HOME}";
constexpr std::string_view kAppSupport = "${APP_SUPPORT}";
constexpr std::string_view kAppData = "${APPDATA}";

// The search resumes behind each match in the original text, so an inserted value is not searched
// again, even if it contains `from`. `from` must not be empty, or `start` would stop advancing and
// the loop would not end. With "${HOME}/a" and "/u", the match at 0 appends "/u", `start` becomes
// 7 and the tail "/a" follows.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (std::size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, start)) {
    out.append(text.substr(start, at - start));
    out.append(to);
    start = at + from.size();
  }
  out.append(text.substr(start));
  return out;
}

// An environment variable as text; a value that is not UTF-8 counts as not set.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !text::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

#ifdef _WIN32
std::string home_folder() {
  PWSTR wide = nullptr;
  std::string out = "~";
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &wide)) && wide != nullptr) {
    int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    // The size includes the terminating null, so 1 means an empty path and 0 a failed conversion;
    // both keep "~".
    if (size > 1) {
      out.assign(static_cast<std::size_t>(size - 1), '\0');
      WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), size, nullptr, nullptr);
    }
  }
  // Needed on failure too; a null pointer is accepted.
  CoTaskMemFree(wide);
  return out;
}
#else
std::string home_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return text::to_valid_utf8(home);
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system names no limit, hence the fixed size.
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry gives 0 with `found` null, so both are tested. The strings of `entry`
  // point into `buffer` and must be copied before it goes.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return text::to_valid_utf8(found->pw_dir);
  }
  return "~";
}
#endif

}  // namespace

std::string app_support_folder(const PathEnvironment& env) {
  if (env.appdata) return *env.appdata;
#ifdef _WIN32
  return env.home + "\\AppData\\Roaming";
#else
  if (env.xdg_config_home) return *env.xdg_config_home;
  return env.home + "/.config";
#endif
}

PathEnvironment current_path_environment() {
  PathEnvironment env;
  env.home = home_folder();
  env.appdata = env_text("APPDATA");
#ifndef _WIN32
  // Only an absolute value counts: the base directory rules ignore relative ones.
  if (auto xdg = env_text("XDG_CONFIG_HOME"); xdg && !xdg->empty() && xdg->front() == '/') env.xdg_config_home = std::move(xdg);
#endif
  return env;
}

std::optional<std::string> expand_path_template(std::string_view path_template, const PathEnvironment& env) {
  std::string path = replace_all(path_template, kHome, env.home);
  path = replace_all(path, kAppSupport, app_support_folder(env));
  if (path.find(kAppData) != std::string::npos) {
    if (!env.appdata) return std::nullopt;
    path = replace_all(path, kAppData, *env.appdata);
  }
  return path;
}

std::optional<std::string> resolve_platform_path(const DetectConfig& detect) {
  if (!detect.paths) return std::nullopt;
  auto entry = detect.paths->find(std::string(platform_key));
  if (entry == detect.paths->end()) return std::nullopt;
  return expand_path_template(entry->second, current_path_environment());
}

}  // namespace monitor
