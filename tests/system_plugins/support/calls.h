#pragma once
// Calls to plugins that may answer later from a worker, with the call's channel messages.
#include <framework/app.h>
#include <framework/config.h>
#include <framework/invoke.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "../../store/support/fake_app.h"

// An application handle with the given configuration (its data folder is never used here).
inline std::shared_ptr<FakeApp> configured_app(framework::AppConfig config) {
  auto app = std::make_shared<FakeApp>(std::filesystem::temp_directory_path());
  app->edit_config() = std::move(config);
  return app;
}

struct CallResult {
  bool handled = false;
  framework::Reply reply;
  std::vector<std::string> channel;  // messages in order
};

// One call through a plugin, waited for until it is answered.
// scope: what the dispatcher would hand the call from its grant.
template <class PluginT>
CallResult call_plugin(PluginT& plugin, const std::shared_ptr<framework::App>& app, const std::string& command,
                       nlohmann::json args, framework::Scope scope = {}) {
  auto promise = std::make_shared<std::promise<framework::Reply>>();
  auto messages = std::make_shared<std::pair<std::mutex, std::vector<std::string>>>();
  framework::Invoke invoke(
      command, std::move(args), "social", app, [promise](framework::Reply r) { promise->set_value(std::move(r)); },
      [messages](double, std::string text) {
        std::lock_guard lock(messages->first);
        messages->second.push_back(std::move(text));
      });
  invoke.set_scope(std::move(scope));
  CallResult out;
  out.handled = plugin.handle(command, invoke);
  if (!out.handled) return out;
  auto future = promise->get_future();
  // A generous bound only so a broken build cannot hang the suite.
  if (future.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
    out.reply = {false, "no answer"};
    return out;
  }
  out.reply = future.get();
  std::lock_guard lock(messages->first);
  out.channel = messages->second;
  return out;
}
