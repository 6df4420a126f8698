/*
 * Turns the JSON arguments of the social commands into typed calls on the presence functions, and
 * their outcomes into JSON replies. Each handler runs its body inside guarded, so an exception
 * becomes an error reply. Handlers that take arguments read them through Args and return at the
 * first bad one, before any presence call is made. Success without data answers null, while
 * social_get_peers answers an array.
 */
#include "social/discovery/commands.h"

#include "social/discovery/presence.h"

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace social {
namespace {

using nlohmann::json;

// What a value is, in the words the argument errors use.
std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    // Unsigned and signed values are read with their own types, so numbers above the signed 64-bit
    // range print correctly.
    case json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    // dump keeps the short form with its point, "3.0", where std::to_string would give "3.000000".
    case json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case json::value_t::string:
      // dump adds quotes and escapes; the replace handler turns invalid UTF-8 into U+FFFD instead
      // of throwing.
      return "string " + v.dump(-1, ' ', false, json::error_handler_t::replace);
    // Containers are named by kind only, which keeps the message short whatever they hold.
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "unexpected value";
  }
}

// Reads one command's arguments by key and words the errors. It holds a reference and a view, so
// the JSON and the command name must outlive it.
class Args {
 public:
  Args(const json& args, std::string_view command) : args_(args), command_(command) {}

  // Answers a copy, which stays valid after the Args object is gone. A key present with null is a
  // type error, not a missing key.
  framework::Result<std::string> text(std::string_view key) const {
    auto v = value(key);
    if (!v) return framework::err(v.error());
    if (!(*v)->is_string()) return invalid(key, "invalid type: " + describe(**v) + ", expected a string");
    return (*v)->get<std::string>();
  }

  // `expected` only words the error; `max` is the real bound. With a maximum of 255, 300 gives
  // "invalid value: integer `300`, expected u8".
  framework::Result<std::uint64_t> unsigned_int(std::string_view key, std::uint64_t max,
                                                std::string_view expected) const {
    auto v = value(key);
    if (!v) return framework::err(v.error());
    const json& j = **v;
    // Values built in C++ are signed even when not negative; only the value decides.
    if (j.is_number_unsigned() || (j.is_number_integer() && j.get<std::int64_t>() >= 0)) {
      const auto n = j.get<std::uint64_t>();
      if (n > max) return invalid(key, "invalid value: " + describe(j) + ", expected " + std::string(expected));
      return n;
    }
    // Only negative integers get here: -1 is an invalid value, while 5.0 or "5" below is an
    // invalid type.
    if (j.is_number_integer())
      return invalid(key, "invalid value: " + describe(j) + ", expected " + std::string(expected));
    return invalid(key, "invalid type: " + describe(j) + ", expected " + std::string(expected));
  }

 private:
  const json& args_;
  std::string_view command_;

  std::unexpected<std::string> invalid(std::string_view key, const std::string& reason) const {
    return framework::err("invalid args `" + std::string(key) + "` for command `" +
                          std::string(command_) + "`: " + reason);
  }

  // On success the pointer is never null and points into the caller's JSON. Arguments that are not
  // an object count as lacking the key.
  framework::Result<const json*> value(std::string_view key) const {
    if (args_.is_object()) {
      auto it = args_.find(key);
      if (it != args_.end()) return &*it;
    }
    return invalid(key, "command " + std::string(command_) + " missing required key " + std::string(key));
  }
};

// A void result has no value to send, so success is an explicit JSON null.
CommandReply null_or_error(const framework::Result<void>& r) {
  if (!r) return framework::err(r.error());
  return nlohmann::ordered_json(nullptr);
}

// A body that throws (out of memory, say) answers its error rather than taking the caller down.
template <class Body>
CommandReply guarded(Body&& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    return framework::err(e.what());
  } catch (...) {
    // What was thrown is not a std::exception, so there is no message to pass on.
    return framework::err("unknown failure");
  }
}

}  // namespace

nlohmann::ordered_json peers_to_json(const std::vector<SocialPeer>& peers) {
  // Made as an array from the start, so no peers gives [] and not null. ordered_json keeps the
  // keys as inserted.
  auto out = nlohmann::ordered_json::array();
  for (const SocialPeer& p : peers) {
    nlohmann::ordered_json o;
    o["peerId"] = p.peer_id;
    o["nickname"] = p.nickname;
    o["dailySteps"] = p.daily_steps;
    o["activityScore"] = p.activity_score;
    o["movementState"] = p.movement_state;
    o["petSkin"] = p.pet_skin;
    o["isOnline"] = p.is_online;
    out.push_back(std::move(o));
  }
  return out;
}

CommandReply social_start(const nlohmann::json& args, const std::shared_ptr<framework::Emitter>& app) {
  return guarded([&]() -> CommandReply {
    // The temporary Args ends with this statement; the result owns its string.
    auto peer_id = Args(args, "social_start").text("peerId");
    if (!peer_id) return framework::err(peer_id.error());
    return null_or_error(start_presence(app, std::move(*peer_id)));
  });
}

// The arguments are ignored, so malformed ones cannot keep presence from being stopped.
CommandReply social_stop(const nlohmann::json&, const std::shared_ptr<framework::Emitter>&) {
  return guarded([&] { return null_or_error(stop_presence()); });
}

CommandReply social_broadcast(const nlohmann::json& args, const std::shared_ptr<framework::Emitter>&) {
  return guarded([&]() -> CommandReply {
    // Reading order decides which error is reported when several arguments are bad.
    const Args a(args, "social_broadcast");
    auto nickname = a.text("nickname");
    if (!nickname) return framework::err(nickname.error());
    // The bound is the type's own maximum, so only negative numbers and non-integers are refused.
    auto steps = a.unsigned_int("dailySteps", UINT64_MAX, "u64");
    if (!steps) return framework::err(steps.error());
    auto score = a.unsigned_int("activityScore", UINT8_MAX, "u8");
    if (!score) return framework::err(score.error());
    auto movement = a.text("movementState");
    if (!movement) return framework::err(movement.error());
    auto skin = a.text("petSkin");
    if (!skin) return framework::err(skin.error());
    // Reached only with all five values read. The cast of the score loses nothing, as anything
    // above 255 was refused.
    return null_or_error(broadcast_presence(std::move(*nickname), *steps,
                                            static_cast<std::uint8_t>(*score), std::move(*movement),
                                            std::move(*skin)));
  });
}

CommandReply social_get_peers(const nlohmann::json&, const std::shared_ptr<framework::Emitter>&) {
  return guarded([&]() -> CommandReply {
    auto peers = get_presence_peers();
    // A failed query stays an error, distinct from the empty array that means no peers.
    if (!peers) return framework::err(peers.error());
    return peers_to_json(*peers);
  });
}

}  // namespace social
