#pragma once
// One command call from a page: its name, its payload, the calling window and the resolver.
// An Invoke is a cheap handle; copies share one resolver. The first answer wins and later
// answers are ignored, so a call is answered exactly once even when several threads race.
// Answers may be given from any thread, at once or later.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/app.h"

namespace framework {

// A JSON argument object, or a raw byte body.
using Payload = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

struct Reply {
  bool ok = false;
  std::string body;  // JSON text on success, the error message on failure
};

class Invoke {
 public:
  using Responder = std::function<void(Reply)>;
  // Sends JSON text to a page channel (the page passes a Channel as {"__channel__": id}).
  using ChannelSender = std::function<void(double channel_id, std::string json_text)>;

  Invoke(std::string command, Payload payload, std::string window_label, std::shared_ptr<App> app,
         Responder responder, ChannelSender channel = {})
      : state_(std::make_shared<State>()) {
    state_->channel = std::move(channel);
    state_->command = std::move(command);
    state_->payload = std::move(payload);
    state_->label = std::move(window_label);
    state_->app = std::move(app);
    state_->responder = std::move(responder);
  }

  const std::string& command() const { return state_->command; }
  const Payload& payload() const { return state_->payload; }
  // Label of the window whose page made the call.
  const std::string& window_label() const { return state_->label; }
  // The application handle; taken from the calling window, never from the payload.
  App& app() const { return *state_->app; }
  std::shared_ptr<App> app_ptr() const { return state_->app; }

  // Success with JSON text as written by the caller (key order kept).
  void resolve(std::string json_text) { answer(Reply{true, std::move(json_text)}); }
  void resolve_json(const nlohmann::ordered_json& value) { resolve(value.dump()); }
  void resolve_null() { resolve("null"); }
  // Failure with a message; the page's promise rejects with this string.
  void reject(std::string message) { answer(Reply{false, std::move(message)}); }

  bool answered() const { return state_->answered.load(std::memory_order_acquire); }

  // The scope of the grant the call passed, set by the dispatcher before the command runs.
  // Without one the call's scope allows nothing (see framework/scope.h).
  const Scope& scope() const { return state_->scope; }
  void set_scope(Scope scope) { state_->scope = std::move(scope); }

  // A message for a channel of the calling page, e.g. progress before the answer; any thread.
  void send_to_channel(double channel_id, std::string json_text) const {
    if (state_->channel) state_->channel(channel_id, std::move(json_text));
  }

 private:
  struct State {
    std::string command;
    Payload payload;
    std::string label;
    std::shared_ptr<App> app;
    Responder responder;
    ChannelSender channel;
    Scope scope;
    std::atomic<bool> answered{false};
  };

  void answer(Reply reply) {
    if (state_->answered.exchange(true, std::memory_order_acq_rel)) return;
    Responder r = std::move(state_->responder);
    if (r) r(std::move(reply));
  }

  std::shared_ptr<State> state_;
};

}  // namespace framework
