/*
 * Stands in for the running application in plugin tests: configuration, paths, runtime and state
 * map are real framework objects, while window, plugin and monitor queries give empty answers.
 * Emitted events are appended to one list under a lock, and an exit request only stores its code.
 * The helper at the end wraps a handler in an Invoke and returns the reply it gave while it ran.
 */
#pragma once
// An application handle without a toolkit: a data folder of the test's, events recorded.
#include <framework/app.h>
#include <framework/invoke.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

class FakeApp final : public framework::App {
 public:
  // resource_dir: what WOBBIN_RESOURCE_DIR would say (none: the executable's folder's).
  explicit FakeApp(std::filesystem::path xdg_data_home, std::optional<std::filesystem::path> resource_dir = std::nullopt)
      : paths_("com.wobbin.test", "WOBBIN_RESOURCE_DIR",
               [home = std::move(xdg_data_home), resource_dir](const std::string& name) -> std::optional<std::string> {
                 // Names other than these two come back as unset, whatever the process environment
                 // holds.
                 if (name == "XDG_DATA_HOME") return home.string();
                 if (name == "WOBBIN_RESOURCE_DIR" && resource_dir) return resource_dir->string();
                 return std::nullopt;
               }),
        runtime_(1) {
    config_.identifier = "com.wobbin.test";
  }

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

  void emit(std::string_view event, std::string json_payload) override {
    std::lock_guard lock(m_);
    events.emplace_back(std::string(event), std::move(json_payload));
  }
  void emit_to(std::string_view, std::string_view event, std::string json_payload) override {
    // The target is dropped, so a targeted event is recorded like a broadcast. emit takes m_
    // itself, so it must not be held here.
    emit(event, std::move(json_payload));
  }

  // Tests that need other settings change them before the first call.
  framework::AppConfig& edit_config() { return config_; }

  // Event name and JSON payload, in order of arrival. Appended under m_ but readable without it,
  // so read it once no other thread can still emit.
  std::vector<std::pair<std::string, std::string>> events;
  // Empty until exit is called; a later call replaces the code.
  std::optional<int> exit_code;

 private:
  framework::AppConfig config_;
  framework::Paths paths_;
  framework::Runtime runtime_;
  framework::StateMap state_;
  std::mutex m_;
};

// Runs one call through a handler and gives its reply, or nullopt when it was not handled.
template <class Handle>
std::optional<framework::Reply> call(const std::shared_ptr<framework::App>& app, std::string command,
                                     framework::Payload payload, Handle&& handle) {
  std::optional<framework::Reply> reply;
  // The callback writes to a local by reference, so the handler must reply before it returns. For
  // a plugin that answers later from a worker, use start_call.
  framework::Invoke invoke(command, std::move(payload), "pet", app,
                           [&reply](framework::Reply r) { reply = std::move(r); });
  if (!handle(invoke)) return std::nullopt;
  // Also nullopt when the handler returned true without having replied.
  return reply;
}
