#include "opener/opener.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <framework/args.h>
#include <framework/scope.h>

extern char** environ;

namespace framework::plugins::opener {
namespace {

class OpenerPlugin final : public Plugin {
 public:
  explicit OpenerPlugin(Options o) : options_(std::move(o)) {}
  std::string_view name() const override { return "opener"; }

  std::vector<std::string> page_scripts() const override { return {link_click_script()}; }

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
    // The grant's scope decides which addresses open; they reach the handler as one argument.
    if (auto allowed = allowed_url(invoke, *url); !allowed) {
      invoke.reject(allowed.error());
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

std::string link_click_script() {
  // Last in the bubbling order of the window, so a page's own handler can still keep a click
  // (preventDefault) before this one looks at it.
  return R"JS(
;(function () {
  'use strict';
  var schemes = ['http:', 'https:', 'mailto:', 'tel:'];
  function linkOf(e) {
    var path = typeof e.composedPath === 'function' ? e.composedPath() : [];
    for (var i = 0; i < path.length; i++) {
      var n = path[i];
      if (n && (n.localName === 'a' || n.localName === 'area') && typeof n.href === 'string' && n.href) return n;
    }
    return null;
  }
  window.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var a = linkOf(e);
    if (!a || !(a.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    var url;
    try { url = new URL(a.href); } catch (err) { return; }
    if (schemes.indexOf(url.protocol) < 0) return;
    e.preventDefault();
    var t = window.__FRAMEWORK__;
    if (t) t.invoke('plugin:opener|open_url', { url: url.href }).catch(function () {});
  });
})();
)JS";
}

std::unique_ptr<Plugin> init() { return init(Options{}); }
std::unique_ptr<Plugin> init(Options options) { return std::make_unique<OpenerPlugin>(std::move(options)); }

}  // namespace framework::plugins::opener
