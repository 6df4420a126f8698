#pragma once
// Calls to plugins that may answer later from a worker, with the call's channel messages.
#include <framework/app.h>
#include <framework/config.h>
#include <framework/invoke.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fake_app.h"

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

// A call under way: its reply once answered, and the messages to its channel so far.
struct PendingCall {
  bool handled = false;
  std::shared_future<framework::Reply> reply;
  std::shared_ptr<std::pair<std::mutex, std::vector<std::string>>> messages;

  bool answered() const { return reply.valid() && reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
  // Waited for until it is answered; a generous bound only so a broken build cannot hang the suite.
  CallResult wait() const {
    CallResult out;
    out.handled = handled;
    if (!handled) return out;
    if (reply.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
      out.reply = {false, "no answer"};
      return out;
    }
    out.reply = reply.get();
    std::lock_guard lock(messages->first);
    out.channel = messages->second;
    return out;
  }
};

// One call through a plugin, not waited for. scope: what the dispatcher would hand the call from
// its grant; on_message: sees each channel message as it is sent, on the sender's thread.
template <class PluginT>
PendingCall start_call(PluginT& plugin, const std::shared_ptr<framework::App>& app, const std::string& command,
                       nlohmann::json args, framework::Scope scope = {},
                       std::function<void(const std::string&)> on_message = {}) {
  auto promise = std::make_shared<std::promise<framework::Reply>>();
  PendingCall call;
  call.messages = std::make_shared<std::pair<std::mutex, std::vector<std::string>>>();
  call.reply = promise->get_future().share();
  framework::Invoke invoke(
      command, std::move(args), "social", app, [promise](framework::Reply r) { promise->set_value(std::move(r)); },
      [messages = call.messages, on_message](double, std::string text) {
        if (on_message) on_message(text);
        std::lock_guard lock(messages->first);
        messages->second.push_back(std::move(text));
      });
  invoke.set_scope(std::move(scope));
  call.handled = plugin.handle(command, invoke);
  return call;
}

// One call through a plugin, waited for until it is answered.
template <class PluginT>
CallResult call_plugin(PluginT& plugin, const std::shared_ptr<framework::App>& app, const std::string& command,
                       nlohmann::json args, framework::Scope scope = {},
                       std::function<void(const std::string&)> on_message = {}) {
  return start_call(plugin, app, command, std::move(args), std::move(scope), std::move(on_message)).wait();
}
