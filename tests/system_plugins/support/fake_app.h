/*
 * Gives plugin tests an application object with a chosen configuration and a blocking way to call
 * a plugin. ConfiguredApp answers window, monitor and plugin queries with nothing and drops
 * emitted events, while its runtime and state map are real. call_plugin builds an Invoke around a
 * promise, lets the plugin handle it, and gathers the reply and channel messages into a
 * CallResult.
 */
#pragma once
// An application handle without a toolkit whose configuration the test sets; channel messages
// of calls are recorded.
#include <framework/app.h>
#include <framework/invoke.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

class ConfiguredApp final : public framework::App {
 public:
  explicit ConfiguredApp(framework::AppConfig config)
      : config_(std::move(config)),
        paths_(config_.identifier, "WOBBIN_RESOURCE_DIR", [](const std::string&) { return std::nullopt; }),
        runtime_(2) {}

  const framework::AppConfig& config() const override { return config_; }
  const framework::Paths& paths() const override { return paths_; }
  framework::Runtime& runtime() override { return runtime_; }
  framework::StateMap& state_map() override { return state_; }
  std::shared_ptr<framework::Window> get_window(std::string_view) override { return nullptr; }
  std::vector<std::shared_ptr<framework::Window>> windows() override { return {}; }
  framework::Result<std::optional<framework::Monitor>> primary_monitor() override { return std::nullopt; }
  framework::Result<std::vector<framework::Monitor>> available_monitors() override {
    return std::vector<framework::Monitor>{};
  }
  std::optional<framework::WorkArea> work_area_at(std::int32_t, std::int32_t) override { return std::nullopt; }
  framework::Plugin* plugin(std::string_view) override { return nullptr; }
  void exit(int code) override { exit_code = code; }
  void emit(std::string_view, std::string) override {}
  void emit_to(std::string_view, std::string_view, std::string) override {}

  // Empty until exit() is called; exit() only stores the code, so the test carries on, and a later
  // call overwrites it.
  std::optional<int> exit_code;

 private:
  // Must stay declared before paths_, which is built from config_.identifier after the
  // constructor's argument has been moved in here.
  framework::AppConfig config_;
  framework::Paths paths_;
  framework::Runtime runtime_;
  framework::StateMap state_;
};

// When handled is false, reply and channel keep their defaults and mean nothing.
struct CallResult {
  bool handled = false;
  framework::Reply reply;
  std::vector<std::string> channel;  // messages in order
};

// One call through a plugin, waited for until it is answered (answers may come from a worker).
template <class PluginT>
CallResult call_plugin(PluginT& plugin, const std::shared_ptr<framework::App>& app, const std::string& command,
                       nlohmann::json args) {
  // Shared with the callback, so an answer that arrives after the wait has timed out still finds a
  // live promise. A second answer to the same call would throw.
  auto promise = std::make_shared<std::promise<framework::Reply>>();
  auto messages = std::make_shared<std::pair<std::mutex, std::vector<std::string>>>();
  framework::Invoke invoke(
      command, std::move(args), "social", app, [promise](framework::Reply r) { promise->set_value(std::move(r)); },
      [messages](double, std::string text) {
        std::lock_guard lock(messages->first);
        messages->second.push_back(std::move(text));
      });
  CallResult out;
  out.handled = plugin.handle(command, invoke);
  // Nobody will answer a call the plugin did not take, so waiting would only run into the timeout.
  if (!out.handled) return out;
  // An answer given inside handle() is not lost: the promise stores it until the future is asked
  // for.
  auto future = promise->get_future();
  // A generous bound only so a broken build cannot hang the suite.
  if (future.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
    out.reply = {false, "no answer"};
    return out;
  }
  out.reply = future.get();
  // A worker may still be sending messages after its reply, so the copy is made under the lock and
  // holds what has arrived by now.
  std::lock_guard lock(messages->first);
  out.channel = messages->second;
  return out;
}
