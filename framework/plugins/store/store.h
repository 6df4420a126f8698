#pragma once
// The store plugin: the page commands "plugin:store|…" over the key-value store files, and the
// exit save of every open store. The core reaches the same stores through stores(app).
#include <framework/app.h>
#include <framework/plugin.h>
#include <framework/store/store.h>

#include <memory>

namespace framework::plugins::store {

// Registered under the group name "store". Stores live in the application data folder.
std::unique_ptr<Plugin> init();
// With a timer of the caller's for the automatic saves (tests).
std::unique_ptr<Plugin> init(std::shared_ptr<::framework::store::Timer> timer);

// The stores the plugin serves, shared with the core; nullptr before the plugin's init.
std::shared_ptr<::framework::store::Registry> stores(App& app);

// The event raised on every change: {"path", "key", "value", "exists"}.
inline constexpr const char* kChangeEvent = "store://change";

}  // namespace framework::plugins::store
