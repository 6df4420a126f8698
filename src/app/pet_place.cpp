// The pet stays where the user last dragged it, across restarts.
#include <cmath>

#include "app/windows_and_tray.h"
#include "app/shell/placement.h"

#ifdef WOBBIN_HAVE_STORE_PLUGIN
#include <store/store.h>
#endif

namespace wobbin {
namespace {

constexpr const char* kStoreFile = "windows.json";
constexpr const char* kPetKey = "pet";

#ifdef WOBBIN_HAVE_STORE_PLUGIN
std::shared_ptr<framework::store::Store> place_store(framework::App& app) {
  auto stores = framework::plugins::store::stores(app);
  if (!stores) return nullptr;
  auto store = stores->open(kStoreFile);
  return store ? *store : nullptr;
}
#endif

}  // namespace

bool restore_pet_place(const std::shared_ptr<framework::App>& app) {
#ifdef WOBBIN_HAVE_STORE_PLUGIN
  auto store = place_store(*app);
  if (!store) return false;
  auto stored = store->get(kPetKey);
  if (!stored) return false;
  auto at = shell::read_place(*stored);
  auto pet = app->get_window("pet");
  if (!at || !pet) return false;
  const double s = pet->scale_factor().value_or(1.0);
  const auto size = pet->outer_size();
  const double w = size ? size->width / s : 0, h = size ? size->height / s : 0;
  // The screen may have changed since: the pet comes back inside the nearest work area.
  if (auto area = app->work_area_at(static_cast<std::int32_t>(std::lround(at->x * s)),
                                    static_cast<std::int32_t>(std::lround(at->y * s)))) {
    const shell::LogicalRect r{area->left / s, area->top / s, (area->right - area->left) / s,
                               (area->bottom - area->top) / s};
    *at = shell::keep_inside(*at, w, h, r);
  }
  return static_cast<bool>(pet->set_position(framework::LogicalPosition{at->x, at->y}));
#else
  (void)app;
  return false;
#endif
}

void remember_pet_place(const std::shared_ptr<framework::App>& app) {
#ifdef WOBBIN_HAVE_STORE_PLUGIN
  std::weak_ptr<framework::App> weak = app;
  app->set_user_move_listener([weak](const std::string& label, framework::LogicalPosition at) {
    auto app = weak.lock();
    if (!app || label != "pet") return;
    // The store writes the file shortly after the last change and at exit.
    if (auto store = place_store(*app)) (void)store->set(kPetKey, shell::place_json({at.x, at.y}));
  });
#else
  (void)app;
#endif
}

}  // namespace wobbin
