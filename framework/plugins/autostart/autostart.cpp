/*
 * Turns start at log-on on and off by writing, probing and deleting one desktop entry file; the
 * file is the only record of the setting, so a change made to it by other means shows at the next
 * query. init has to run first: it takes the identifier that names the file, and until then
 * entry_path refuses and every operation fails with it. Page commands come in through handle,
 * which passes them to the same methods that C++ callers use and answers with the result or the
 * error text.
 */
#include "autostart/autostart.h"

#include <system_error>

#include <framework/desktop_entry.h>
#include <framework/launch.h>
#include <framework/private_files.h>

namespace framework::plugins::autostart {

// Each word is escaped by itself and then joined with a space, so an argument that holds spaces
// stays one argument. A line break in the name would begin a new key in the entry, hence the
// refusal.
Result<std::string> desktop_entry(std::string_view name, std::string_view exe, const std::vector<std::string>& args) {
  if (exe.empty()) return err("the program's path is unknown");
  if (name.empty() || has_line_break(name)) return err("invalid application name");
  auto exec = desktop_exec_argument(exe);
  if (!exec) return err("the program's path: " + exec.error());
  for (const auto& a : args) {
    auto word = desktop_exec_argument(a);
    if (!word) return err("a launch argument: " + word.error());
    *exec += " " + *word;
  }
  std::string out = "[Desktop Entry]\nType=Application\n";
  out += "Name=" + std::string(name) + "\n";
  out += "Exec=" + *exec + "\n";
  // A desktop skips an entry whose program file is gone (a removed package or AppImage).
  out += "TryExec=" + desktop_string(exe) + "\n";
  out += "Terminal=false\nStartupNotify=false\nX-GNOME-Autostart-enabled=true\n";
  return out;
}

AutoStart::AutoStart(Options options) : options_(std::move(options)) {}

Result<void> AutoStart::init(const std::shared_ptr<App>& app) {
  identifier_ = app->config().identifier;
  product_ = app->config().product_name;
  return {};
}

Result<std::filesystem::path> AutoStart::entry_path() const {
  // The identifier becomes a file name: a slash would lead into another folder and a leading dot
  // would hide the file. The test for empty comes first because front() is undefined on an empty
  // string.
  if (identifier_.empty() || identifier_.find('/') != std::string::npos || identifier_.front() == '.')
    return err("invalid application identifier");
  auto env = [&](const std::string& n) { return options_.env ? options_.env(n) : env_var(n); };
  std::filesystem::path config_home;
  if (auto x = env("XDG_CONFIG_HOME"); x && !x->empty() && x->front() == '/') config_home = *x;
  else if (auto h = env("HOME"); h && !h->empty()) config_home = std::filesystem::path(*h) / ".config";
  else return err("no home folder");
  return config_home / "autostart" / (identifier_ + ".desktop");
}

Result<bool> AutoStart::is_enabled() const {
  auto path = entry_path();
  if (!path) return err(path.error());
  std::error_code ec;
  auto status = std::filesystem::status(*path, ec);
  // Tested before ec, since a missing file may set ec as well and is a plain "off" here, not a
  // failure. Links are followed, so one that leads nowhere also counts as off.
  if (status.type() == std::filesystem::file_type::not_found) return false;
  if (ec) return err("cannot read " + path->string() + ": " + ec.message());
  return std::filesystem::is_regular_file(status);
}

Result<void> AutoStart::enable() {
  auto path = entry_path();
  if (!path) return err(path.error());
  auto exe = options_.executable ? options_.executable : program_file(options_.env);
  if (!exe) return err("the program's path is unknown");
  // The identifier can stand in for a missing product name because entry_path has already refused
  // an empty one.
  auto entry = desktop_entry(product_.empty() ? identifier_ : product_, *exe,
                             options_.launch_args.value_or(std::vector<std::string>{}));
  if (!entry) return err(entry.error());
  if (const int e = make_private_folders(path->parent_path()); e != 0)
    return err("cannot create " + path->parent_path().string() + ": " + std::strerror(e));
  // Written beside and renamed over, so a session starting meanwhile never reads half an entry.
  return write_private_file(*path, *entry);
}

Result<void> AutoStart::disable() {
  auto path = entry_path();
  if (!path) return err(path.error());
  std::error_code ec;
  // Removing a file that does not exist sets no error, so disabling twice succeeds.
  std::filesystem::remove(*path, ec);
  if (ec) return err("cannot remove " + path->string() + ": " + ec.message());
  return {};
}

// Returns false, with the call left unanswered, for a command it does not know; a known one is
// answered exactly once, failures included.
bool AutoStart::handle(std::string_view command, Invoke& invoke) {
  if (command == "is_enabled") {
    auto on = is_enabled();
    if (on) invoke.resolve_json(*on);
    else invoke.reject(on.error());
    return true;
  }
  if (command == "enable" || command == "disable") {
    auto done = command == "enable" ? enable() : disable();
    if (done) invoke.resolve_null();
    else invoke.reject(done.error());
    return true;
  }
  return false;
}

std::unique_ptr<Plugin> init(std::optional<std::vector<std::string>> launch_args) {
  Options o;
  o.launch_args = std::move(launch_args);
  return std::make_unique<AutoStart>(std::move(o));
}

std::unique_ptr<Plugin> init(Options options) { return std::make_unique<AutoStart>(std::move(options)); }

}  // namespace framework::plugins::autostart
