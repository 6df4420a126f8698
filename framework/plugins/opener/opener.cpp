#include "opener/opener.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include <framework/args.h>

extern char** environ;

namespace framework::plugins::opener {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

class OpenerPlugin final : public Plugin {
 public:
  explicit OpenerPlugin(Options o) : options_(std::move(o)) {}
  std::string_view name() const override { return "opener"; }

  bool handle(std::string_view command, Invoke& invoke) override {
    if (command != "open_url") return false;
    auto url = arg<std::string>(invoke, "url");
    if (!url) {
      invoke.reject(url.error());
      return true;
    }
    auto with = arg<std::optional<std::string>>(invoke, "with");
    if (with && *with) {
      invoke.reject("the program that opens an address cannot be chosen by the page");
      return true;
    }
    if (!is_openable(*url)) {
      invoke.reject("not allowed to open url " + *url);
      return true;
    }
    std::vector<std::string> args{options_.program, *url};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int err = posix_spawnp(&pid, options_.program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (err != 0) {
      invoke.reject("failed to open " + *url + ": " + std::strerror(err));
      return true;
    }
    // The handler may live as long as the browser it starts, so it is reaped off the pool.
    std::thread([pid, done = options_.on_finished] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      if (done) done(status);
    }).detach();
    invoke.resolve_null();
    return true;
  }

 private:
  Options options_;
};

}  // namespace

bool is_openable(std::string_view url) {
  if (url.empty() || std::any_of(url.begin(), url.end(), [](char c) {
        return static_cast<unsigned char>(c) <= ' ' || c == 0x7f;
      }))
    return false;
  auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string scheme = lower(url.substr(0, colon));
  auto rest = url.substr(colon + 1);
  if (scheme == "mailto") return !rest.empty();
  if (scheme != "http" && scheme != "https") return false;
  if (rest.substr(0, 2) != "//") return false;
  rest.remove_prefix(2);
  auto host = rest.substr(0, rest.find_first_of("/?#"));
  return !host.empty();
}

std::unique_ptr<Plugin> init() { return init(Options{}); }
std::unique_ptr<Plugin> init(Options options) { return std::make_unique<OpenerPlugin>(std::move(options)); }

}  // namespace framework::plugins::opener
