// Drives the real Builder in one of a few ways and checks what the application does; run under
// Xvfb by builder_probe.sh, one mode per process (a process holds one toolkit application).
#include <framework/builder.h>

#include <QCoreApplication>
#include <QThread>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Plugins and the setup callback append here in the order they run, and main compares the joined
// text at the end, so the order of entries is itself under test.
std::vector<std::string> g_log;

// Logs its init and exit. A negative exit code, the default, means it never asks the application
// to quit.
class Recorder final : public framework::Plugin {
 public:
  Recorder(std::string name, int exit_code = -1) : name_(std::move(name)), exit_code_(exit_code) {}
  std::string_view name() const override { return name_; }
  framework::Result<void> init(const std::shared_ptr<framework::App>& app) override {
    g_log.push_back("init:" + name_);
    // Init still returns success after asking to exit, so the early stop comes from the request
    // and not from a failed plugin.
    if (exit_code_ >= 0) app->exit(exit_code_);
    return {};
  }
  void on_exit(const std::shared_ptr<framework::App>&) override { g_log.push_back("exit:" + name_); }

 private:
  std::string name_;
  int exit_code_;
};

framework::AppContext context() {
  framework::AppContext ctx;
  ctx.config.product_name = "Probe";
  ctx.config.version = "0.0.1";
  ctx.config.identifier = "org.example.probe";
  // Two windows, which setup later reports as "windows:2".
  for (const char* label : {"one", "two"}) {
    framework::WindowConfig w;
    w.label = label;
    w.title = label;
    w.inner_size = {200, 100};
    ctx.config.windows.push_back(w);
  }
  return ctx;
}

// Needs a living QCoreApplication, so it is called only from the setup callback.
bool main_thread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

int fail(const std::string& why) {
  std::fprintf(stderr, "probe failed: %s\n", why.c_str());
  return 1;
}

std::string joined() {
  std::string s;
  for (auto& e : g_log) s += (s.empty() ? "" : ",") + e;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  framework::Builder b;
  if (mode == "early-exit") {
    // The middle plugin asks for exit code 3, so c must leave no trace in the log.
    b.plugin(std::make_unique<Recorder>("a")).plugin(std::make_unique<Recorder>("b", 3)).plugin(std::make_unique<Recorder>("c"));
  } else {
    b.plugin(std::make_unique<Recorder>("a")).plugin(std::make_unique<Recorder>("b"));
  }
  b.setup([mode](const std::shared_ptr<framework::App>& app) -> framework::Result<void> {
    g_log.push_back("setup");
    if (mode == "setup-fails") return framework::err("boom");
    // This entry and the "visible:" one below are written only when something is wrong, so either
    // of them breaks the exact log comparison. A window whose visibility cannot be read counts as
    // wrong too.
    if (!main_thread()) g_log.push_back("setup-off-main");
    auto windows = app->windows();
    g_log.push_back("windows:" + std::to_string(windows.size()));
    for (auto& w : windows)
      if (auto v = w->is_visible(); !v || *v) g_log.push_back("visible:" + w->label());
    app->manage(std::string("state"));
    app->exit(7);
    return {};
  });
  auto app = b.build(context());
  if (!app) return fail("build: " + app.error());
  int code = (*app)->run();
  // Main's reference is dropped before the log is read, so anything written while the application
  // is released is included.
  app->reset();
  std::fprintf(stderr, "probe: code=%d log=%s\n", code, joined().c_str());
  if (mode == "setup") {
    if (code != 7) return fail("exit code");
    // Plugins exit in the reverse of their init order: a, b in, then b, a out.
    if (joined() != "init:a,init:b,setup,windows:2,exit:b,exit:a") return fail("log");
  } else if (mode == "setup-fails") {
    // A setup error surfaces as exit code 101 from run, not as a failed build, and the plugins
    // still get their exit call.
    if (code != 101) return fail("exit code");
    if (joined() != "init:a,init:b,setup,exit:b,exit:a") return fail("log");
  } else if (mode == "early-exit") {
    // Building stops at the plugin that asked; no window, no setup.
    if (code != 3) return fail("exit code");
    // Only plugins that were initialised are told to exit, so c is missing at both ends.
    if (joined() != "init:a,init:b,exit:b,exit:a") return fail("log");
  } else {
    return fail("unknown mode");
  }
  std::fprintf(stderr, "probe ok\n");
  return 0;
}
