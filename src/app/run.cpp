#include "app/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <span>
#include <stdexcept>

#include <framework/launch.h>

#include <autostart/autostart.h>
#include <deep_link/deep_link.h>
#include <dialog/dialog.h>
#include <fs/fs.h>
#include <opener/opener.h>
#include <process/process.h>
#include <single_instance/single_instance.h>
#include <updater/updater.h>
#ifdef WOBBIN_HAVE_STORE_PLUGIN
#include <store/store.h>
#endif

#include "context/context.h"
#include "app/shell/platform.h"

// Drawn with the tray icon (tools/tray_icon).
extern const unsigned char kWindowIconRgba[];
extern const unsigned kWindowIconSide;

namespace wobbin {
namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::exit(101);
}

struct ContextJob {
  framework::AssetTable table;
  std::optional<framework::AppContext> result;
};

void* context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  pthread_setname_np(pthread_self(), "app-context");
  try {
    // Test seam: WOBBIN_FAIL_CONTEXT=1 makes this thread end abnormally, as a failing
    // context construction would. Left in the shipped program as it is harmless: it can only
    // make this launch end with status 101 and reveals nothing, and whoever sets a process's
    // environment could as well run any other program in its place.
    if (const char* fail = std::getenv("WOBBIN_FAIL_CONTEXT"); fail && std::strcmp(fail, "1") == 0)
      throw std::runtime_error("context creation failed on request (WOBBIN_FAIL_CONTEXT)");
    job->result.emplace(app_context(job->table));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "context thread: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "context thread: unknown failure\n");
  }
  return nullptr;
}

// Runs the context's creation on its own thread with an 8 MiB stack and waits for it.
framework::AppContext create_context(const framework::AssetTable& table) {
  ContextJob job{table, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  if (!job.result) {
    std::fprintf(stderr, "error: the generated application context failed during its creation\n");
    std::fflush(stderr);
    std::exit(101);
  }
  return std::move(*job.result);
}

}  // namespace

framework::Builder make_builder(Hooks hooks) {
  namespace p = framework::plugins;
  framework::Builder b;
  b.plugin(p::single_instance::init(std::move(hooks.on_secondary)))
      .plugin(p::deep_link::init())
      .plugin(p::autostart::init(std::nullopt))
#ifdef WOBBIN_HAVE_STORE_PLUGIN
      .plugin(p::store::init())
#else
      .plugin(std::make_unique<framework::NamedPlugin>("store"))
#endif
      .plugin(p::dialog::init())
      .plugin(p::fs::init())
      .plugin(p::opener::init())
      .plugin(p::updater::init())
      .plugin(p::process::init());
  b.setup(std::move(hooks.setup));
  b.invoke_handler(std::move(hooks.invoke_handler));
  return b;
}

void run(const framework::AssetTable& table, Hooks hooks) {
  // Placing the windows needs X11: in a Wayland session the program runs on XWayland.
  if (auto platform = shell::forced_platform(framework::env_var)) {
    ::setenv("QT_QPA_PLATFORM", platform->c_str(), 1);
    std::fprintf(stderr, "running on XWayland (QT_QPA_PLATFORM=%s): placing windows needs X11\n", platform->c_str());
  }
  framework::Builder builder = make_builder(std::move(hooks));
  framework::AppContext context = create_context(table);
  // The windows' icon is the pet of the tray and the launcher, not the context's plain glow.
  context.default_window_icon = {kWindowIconSide, kWindowIconSide,
                                 std::span<const std::uint8_t>(kWindowIconRgba, std::size_t{kWindowIconSide} * kWindowIconSide * 4)};
  auto app = builder.build(std::move(context));
  if (!app) fatal("error while building Wobbin: " + app.error());
  int code = (*app)->run();
  app->reset();
  std::fflush(stderr);
  std::exit(code);
}

}  // namespace wobbin
