#include <deep_link/deep_link.h>
#include <framework/tray.h>

#include <cstdlib>
#include <mutex>
#include <span>
#include <thread>

#include "app/app.h"
#include "app/windows_and_tray.h"
#include "app/shell/tray_image.h"
#include "app/shell/tray_text.h"
#include "monitor/engine.h"
#include "monitor/monitor_thread.h"

extern const unsigned char kTrayIconPng[];
extern const std::size_t kTrayIconPngSize;

namespace wobbin {
namespace {

constexpr std::uint64_t kMonitorIntervalMs = 3000;

// Managed state: the monitor thread's handle behind a mutex; dropping it stops and joins the thread.
struct MonitorThreadState {
  std::mutex mutex;
  monitor::MonitorThread thread;
  explicit MonitorThreadState(monitor::MonitorThread t) : thread(std::move(t)) {}
};

framework::Result<framework::Menu> tray_menu(bool chinese) {
  std::vector<framework::MenuEntry> entries;
  for (const auto& e : shell::tray_menu_entries(chinese)) {
    if (e.separator()) {
      auto sep = framework::make_separator();
      if (!sep) return framework::err(sep.error());
      entries.emplace_back(*sep);
      continue;
    }
    auto item = framework::make_menu_item(std::string(e.id), std::string(e.text), true, std::nullopt);
    if (!item) return framework::err(item.error());
    entries.emplace_back(std::move(*item));
  }
  return framework::make_menu(std::move(entries));
}

}  // namespace

framework::Result<void> setup_app(const std::shared_ptr<framework::App>& app) {
  // A failed registration leaves links unopened by the desktop and nothing else.
  if (auto* links = framework::plugins::deep_link::state(*app)) (void)links->register_scheme("glimmet");

  const bool chinese = shell::tray_language_is_chinese(std::getenv("LANG"));
  auto menu = tray_menu(chinese);
  if (!menu) return framework::err(menu.error());

  framework::TrayOptions tray;
  tray.id = "main";
  tray.icon = shell::tray_image_or_fallback(std::span(kTrayIconPng, kTrayIconPngSize));
  tray.menu = std::move(*menu);
  tray.show_menu_on_left_click = true;
  tray.icon_as_template = false;
  tray.tooltip = std::string(shell::tray_tooltip(chinese));
  tray.on_menu_event = on_tray_menu_event;
  if (auto built = framework::build_tray(app, std::move(tray)); !built) return framework::err(built.error());

  // The user's own place for the pet wins; the place by the tray is for a pet that has none. Either
  // way the pet keeps the tray's corner when a skin of another size comes.
  const bool placed = restore_pet_place(app);
  // Placed at once by the panels (the tray icon has no place yet), so the pet never first shows
  // where the configuration put it, over the setup card; by the tray once that has a place.
  const auto first = placed ? std::nullopt : place_pet_by_panels(app);
  std::thread(delayed_pet_placement, app, !placed, first).detach();
  remember_pet_place(app);

  auto running = monitor::start_monitor(app->paths().resource_dir(), app, kMonitorIntervalMs);
  if (!running) return framework::err(running.error());
  app->manage_shared(std::move(running->engine));
  app->manage_shared(std::make_shared<MonitorThreadState>(std::move(running->thread)));
  return {};
}

}  // namespace wobbin
