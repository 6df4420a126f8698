/*
 * Receives links in the program's own URL schemes and registers the program with the desktop as
 * their handler. init comes first, as it loads the names and the configured schemes that the rest
 * relies on. A link on the first command line is stored by init for pages to fetch with
 * get_current; one from a later command line goes through handle_cli_arguments, which replaces the
 * stored link and also emits an event. Registration keeps a list of its own, apart from the
 * configured schemes that decide which links are accepted.
 */
#include "deep_link/deep_link.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <system_error>

#include <framework/dropped_failure.h>
#include <framework/desktop_entry.h>
#include <framework/launch.h>
#include <framework/private_files.h>
#include <framework/spawn.h>
#include <framework/url.h>

namespace framework::plugins::deep_link {
namespace {

// Tries the folders from left to right and takes the first match. With PATH "/a::/b" it tries /a,
// skips the empty piece and then tries /b.
std::optional<std::filesystem::path> find_on_path(const std::string& program, const Options& o) {
  auto path = o.env ? o.env("PATH") : env_var("PATH");
  if (!path) return std::nullopt;
  std::string_view rest = *path;
  while (!rest.empty()) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    // The last piece has no colon after it; npos + 1 would wrap to 0 and scan the same text for
    // ever, so the rest is emptied instead.
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    if (dir.empty()) continue;
    auto candidate = std::filesystem::path(dir) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// Runs the program with its output discarded and reaps it on a thread of its own.
void spawn_detached(const std::filesystem::path& program, std::vector<std::string> args) {
  // The first argument is the full path found; as it holds a slash, posix_spawnp runs that file
  // without searching again.
  args.insert(args.begin(), program.string());
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  auto pid = framework::spawn_program(args, &fa, nullptr);
  // The actions matter only while the program is being started, so they are released here, before
  // the success and failure paths part.
  posix_spawn_file_actions_destroy(&fa);
  if (!pid) return;
  // Starting the reaping thread can throw. The program is already running by then, so the failure
  // is reported and not passed to the caller.
  try {
    framework::reap_in_background(*pid);
  } catch (...) {
    static framework::DroppedFailure dropped("deep link: reaping a program it started");
    dropped.report();
  }
}

}  // namespace

// Exactly two arguments are wanted, the program and the link, so {"app", "demo:x"} is accepted for
// the scheme "demo" while {"app", "--flag", "demo:x"} is not. The parser gives the scheme in lower
// case and the comparison is exact, so the schemes must be listed in lower case. The result is the
// normalised link, not the text as typed.
std::optional<std::string> accepted_link(const std::vector<std::string>& argv, const std::vector<std::string>& schemes) {
  if (argv.size() != 2) return std::nullopt;
  auto url = parse_url(argv[1]);
  if (!url) return std::nullopt;
  if (std::find(schemes.begin(), schemes.end(), url->scheme) == schemes.end()) return std::nullopt;
  return url->href;
}

Result<std::string> desktop_exec(std::string_view exe) {
  if (exe.empty()) return err("the program's path is unknown");
  if (has_line_break(exe)) return err("the program's path holds a line break");
  auto word = desktop_exec_argument(exe);
  if (!word) return word;
  // Added after the escaping so that it stays a field code: the desktop puts the link in its
  // place, which gives the two arguments accepted_link asks for.
  return *word + " %u";
}

Result<std::string> desktop_entry(std::string_view identifier, std::string_view product, std::string_view exe,
                                  const std::vector<std::string>& schemes) {
  auto exec = desktop_exec(exe);
  if (!exec) return exec;
  if (has_line_break(identifier) || has_line_break(product)) return err("a line break in the application's names");
  std::string mime;
  for (const auto& s : schemes) {
    // A semicolon ends each item of the MimeType list, so one inside a scheme would split it in
    // two. Schemes "a" and "b" give "x-scheme-handler/a;x-scheme-handler/b;".
    if (s.empty() || has_line_break(s) || s.find(';') != std::string::npos) return err("invalid scheme name " + s);
    mime += "x-scheme-handler/" + s + ";";
  }
  std::string out = "[Desktop Entry]\nType=Application\n";
  out += "Name=" + std::string(product.empty() ? identifier : product) + "\n";
  out += "Comment=URL:" + std::string(identifier) + " protocol\n";
  out += "Exec=" + *exec + "\n";
  // A desktop skips an entry whose program file is gone (a removed package or AppImage).
  out += "TryExec=" + desktop_string(exe) + "\n";
  // NoDisplay keeps this entry out of the menus; it serves only to open links.
  out += "Terminal=false\nNoDisplay=true\n";
  out += "MimeType=" + mime + "\n";
  return out;
}

DeepLink::DeepLink(Options options) : options_(std::move(options)) {}

Result<void> DeepLink::init(const std::shared_ptr<App>& app) {
  app_ = app;
  identifier_ = app->config().identifier;
  product_ = app->config().product_name;
  const auto& all = app->config().plugins;
  auto it = all.find("deep-link");
  if (it != all.end() && it->is_object()) {
    const auto* list = &*it;
    // An object under "desktop" takes the place of the outer one entirely: if it has no "schemes",
    // those outside it are not used.
    if (auto d = it->find("desktop"); d != it->end() && d->is_object()) list = &*d;
    if (auto s = list->find("schemes"); s != list->end() && s->is_array())
      for (const auto& v : *s)
        if (v.is_string()) schemes_.push_back(v.get<std::string>());
  }
  auto argv = options_.launch_args ? *options_.launch_args : launch_arguments();
  if (auto link = accepted_link(argv, schemes_)) current_ = std::vector<std::string>{*link};
  // A sign-in link carries tokens: once read, it leaves the process's arguments, which every
  // user can read and which a restart would run with again.
  if (!options_.launch_args)
    for (std::size_t i = 1; i < argv.size(); ++i)
      if (auto url = parse_url(argv[i]); url && std::find(schemes_.begin(), schemes_.end(), url->scheme) != schemes_.end())
        hide_launch_argument(i);
  return {};
}

bool DeepLink::handle(std::string_view command, Invoke& invoke) {
  if (command != "get_current") return false;
  auto current = get_current();
  if (!current) invoke.resolve_null();
  else invoke.resolve_json(nlohmann::ordered_json(*current));
  return true;
}

// The entry file is replaced as a whole, so it is written with every scheme registered so far:
// registering "a" and then "b" writes both the second time, where "b" alone would drop "a".
Result<void> DeepLink::register_scheme(std::string_view scheme) {
  std::string s(scheme);
  std::vector<std::string> schemes;
  {
    // The lock covers the list only; the file work below uses a copy, so get_current does not wait
    // for the disk.
    std::lock_guard lock(m_);
    if (std::find(registered_.begin(), registered_.end(), s) == registered_.end()) registered_.push_back(s);
    schemes = registered_;
  }
  auto exe = options_.executable ? options_.executable : program_file(options_.env);
  if (!exe) return err("the program's path is unknown");
  auto entry = desktop_entry(identifier_, product_, *exe, schemes);
  if (!entry) return err(entry.error());

  auto env = [&](const std::string& n) { return options_.env ? options_.env(n) : env_var(n); };
  std::filesystem::path data_home;
  if (auto x = env("XDG_DATA_HOME"); x && !x->empty() && x->front() == '/') data_home = *x;
  else if (auto h = env("HOME"); h && !h->empty()) data_home = std::filesystem::path(*h) / ".local" / "share";
  else return err("no home folder");
  auto dir = data_home / "applications";
  if (const int e = make_private_folders(dir); e != 0) return err("cannot create " + dir.string() + ": " + std::strerror(e));
  const std::string file_name = identifier_ + ".desktop";
  // The entry has to be in place before xdg-mime is told to make it the default. That step is
  // optional: without the tool the call still succeeds, and its outcome is not waited for.
  if (auto written = write_private_file(dir / file_name, *entry); !written) return written;
  if (options_.run_xdg_mime)
    if (auto xdg_mime = find_on_path("xdg-mime", options_))
      spawn_detached(*xdg_mime, {"default", file_name, "x-scheme-handler/" + s});
  return {};
}

// Arguments that hold no accepted link leave the stored one as it was. The lock is released before
// the event goes out, so code that the event leads to can call get_current without blocking on it.
void DeepLink::handle_cli_arguments(const std::vector<std::string>& argv) {
  auto link = accepted_link(argv, schemes_);
  if (!link) return;
  std::vector<std::string> links{*link};
  {
    std::lock_guard lock(m_);
    current_ = links;
  }
  // Once the application is gone the link is still stored, but no event is sent. The payload is a
  // JSON array even for a single link, the same form get_current answers with.
  if (auto app = app_.lock()) app->emit(kNewUrlEvent, nlohmann::ordered_json(links).dump());
}

std::optional<std::vector<std::string>> DeepLink::get_current() const {
  std::lock_guard lock(m_);
  return current_;
}

std::unique_ptr<Plugin> init() { return std::make_unique<DeepLink>(); }
std::unique_ptr<Plugin> init(Options options) { return std::make_unique<DeepLink>(std::move(options)); }

// The cast gives nullptr when the plugin under this name is of another type, so callers must check
// the result.
DeepLink* state(App& app) { return dynamic_cast<DeepLink*>(app.plugin("deep-link")); }

}  // namespace framework::plugins::deep_link
