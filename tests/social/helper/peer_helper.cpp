// One presence instance driven over stdin, for tests that run it inside a network namespace.
//   in:  "start <peerId>" | "broadcast <json args>" | "peers" | "stop"
//   out: "reply ok <json>" | "reply err <text>" | "event <name> <payload>"
#include "social/discovery/commands.h"

#include <iostream>
#include <memory>
#include <mutex>
#include <string>

namespace {

std::mutex out_lock;

void say(const std::string& line) {
  std::lock_guard<std::mutex> hold(out_lock);
  std::cout << line << '\n' << std::flush;
}

class PrintingEmitter final : public framework::Emitter {
 public:
  void emit(std::string_view event, std::string payload) override {
    say("event " + std::string(event) + " " + payload);
  }
  void emit_to(std::string_view label, std::string_view event, std::string payload) override {
    say("event-to " + std::string(label) + " " + std::string(event) + " " + payload);
  }
};

}  // namespace

int main() {
  auto app = std::make_shared<PrintingEmitter>();
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto space = line.find(' ');
    const std::string verb = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    social::CommandReply r = framework::err("unknown verb " + verb);
    if (verb == "start") {
      r = social::social_start(nlohmann::json{{"peerId", rest}}, app);
    } else if (verb == "broadcast") {
      r = social::social_broadcast(nlohmann::json::parse(rest), app);
    } else if (verb == "peers") {
      r = social::social_get_peers(nlohmann::json::object(), app);
    } else if (verb == "stop") {
      r = social::social_stop(nlohmann::json::object(), app);
    }
    say(r ? "reply ok " + r->dump() : "reply err " + r.error());
  }
  social::social_stop(nlohmann::json::object(), app);
  return 0;
}
