#pragma once
// Start-up: the builder with its plugins and hooks, the context thread, the event loop.
#include <framework/assets.h>
#include <framework/builder.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"

namespace wobbin {

struct Hooks {
  framework::SetupHook setup = setup_app;
  framework::InvokeHandler invoke_handler = app_invoke_handler;
  std::function<void(const std::shared_ptr<framework::App>&, std::vector<std::string>, std::string)> on_secondary =
      on_secondary_instance;
};

// The builder with the nine plugins in their order and the hooks installed.
framework::Builder make_builder(Hooks hooks);

// Builds and runs the application on the pages of `table` (the program's is wobbin_asset_table(),
// which only the program links, so the app's tests do not wait for the pages); never returns.
[[noreturn]] void run(const framework::AssetTable& table, Hooks hooks = {});

}  // namespace wobbin
