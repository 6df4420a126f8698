// The JSON text of a command call, taken apart by every command's argument set. Each argument
// either converts or fails with the framework's error text for its key and command; a bytes
// body fails every key. The social commands read their arguments on their own and are run too.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <framework/args.h>
#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "social/discovery/commands.h"

namespace {

using framework::Payload;
using json = nlohmann::json;

// One tag for each C++ type the table asks for. The switch in take below turns a tag into a real
// type and has no default, so a kind added here without a case there would compile and simply test
// nothing.
enum class Kind { Text, OptText, U64, U32, U8, I64, I32, Double, Bool, OptBool, Bytes, U64s, OptU64s, OptMinutes, Json, OptJson };

// The key is a view onto a string literal in the table below, so nothing here owns text. The same
// key may stand in several entries with different kinds, as in every_kind.
struct Arg {
  std::string_view key;
  Kind kind;
};
struct Command {
  std::string_view name;
  std::vector<Arg> args;
};

// The table is a function-local static, built on the first call and handed out by reference, so
// later fuzz inputs reuse it instead of building the vectors again.
const std::vector<Command>& commands() {
  static const std::vector<Command> all = {
      {"save_steps",
       {{"date", Kind::Text}, {"steps", Kind::U64}, {"peakScore", Kind::Double}, {"activeMinutes", Kind::U32},
        {"hourlySteps", Kind::OptU64s}, {"providerMinutes", Kind::OptMinutes}}},
      {"load_steps", {{"date", Kind::Text}}},
      {"update_tray_icon", {{"rgba", Kind::Bytes}, {"width", Kind::U32}, {"height", Kind::U32}}},
      {"set_show_over_fullscreen", {{"visible", Kind::Bool}}},
      {"import_skin_from_zip", {{"zipPath", Kind::Text}}},
      {"import_skin_from_dir", {{"sourceDir", Kind::Text}}},
      {"remove_skin", {{"skinId", Kind::Text}}},
      {"monitor_from_point", {{"x", Kind::Double}, {"y", Kind::Double}}},
      {"get_by_label", {{"label", Kind::OptText}}},
      {"close", {{"confirmed", Kind::OptBool}}},
      {"set_title", {{"value", Kind::Text}}},
      {"set_skip_taskbar", {{"value", Kind::Bool}}},
      {"set_value", {{"value", Kind::Json}}},
      {"listen", {{"event", Kind::Text}, {"handler", Kind::Double}}},
      {"unlisten", {{"event", Kind::Text}, {"eventId", Kind::Double}}},
      {"emit_to", {{"target", Kind::Text}, {"event", Kind::Text}, {"payload", Kind::Json}}},
      {"plugin:opener|open_url", {{"url", Kind::Text}, {"with", Kind::OptText}}},
      {"plugin:store|load", {{"path", Kind::Text}, {"options", Kind::OptJson}}},
      {"plugin:store|set", {{"rid", Kind::U64}, {"key", Kind::Text}, {"value", Kind::Json}}},
      {"plugin:store|get", {{"rid", Kind::U64}, {"key", Kind::Text}}},
      // Every kind once more under one key, so each conversion meets every value.
      {"every_kind",
       {{"v", Kind::Text}, {"v", Kind::OptText}, {"v", Kind::U64}, {"v", Kind::U32}, {"v", Kind::U8}, {"v", Kind::I64},
        {"v", Kind::I32}, {"v", Kind::Double}, {"v", Kind::Bool}, {"v", Kind::OptBool}, {"v", Kind::Bytes},
        {"v", Kind::U64s}, {"v", Kind::OptU64s}, {"v", Kind::OptMinutes}, {"v", Kind::Json}, {"v", Kind::OptJson}}},
  };
  return all;
}

// Uses the JSON library as the judge: dump() in its default strict mode throws on a string that is
// not UTF-8, and that exception is the answer.
bool valid_utf8(const std::string& s) {
  try {
    (void)json(s).dump();
    return true;
  } catch (const json::exception&) {
    return false;
  }
}

// Runs one conversion and checks its outcome. A success needs no further look on a JSON body,
// while a failure must carry the exact prefix, a reason after it and valid UTF-8. For key date of
// load_steps the prefix is "invalid args `date` for command `load_steps`: ".
template <class T>
void take(const Payload& payload, std::string_view command, std::string_view key, bool bytes_body) {
  const auto r = framework::arg<T>(payload, command, key);
  if (r) {
    // An optional that comes back empty counts as a success here, so this also catches a bytes
    // body being treated as if the key were merely absent.
    FUZZ_CHECK(!bytes_body);
    return;
  }
  const std::string prefix = "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: ";
  // compare copes with an error shorter than the prefix: it looks at what is there and returns
  // nonzero, so the check fails instead of reading past the end.
  FUZZ_CHECK(r.error().compare(0, prefix.size(), prefix) == 0);
  FUZZ_CHECK(r.error().size() > prefix.size());
  // The reason can quote the rejected value, which comes from the fuzz input, so the whole message
  // is checked and not just its fixed part.
  FUZZ_CHECK(valid_utf8(r.error()));
}

// Picks the template instance for a kind known only at run time. The explicit template argument in
// each call selects the overload above, so this one does not call itself.
void take(const Payload& p, std::string_view c, const Arg& a, bool bytes) {
  switch (a.kind) {
    case Kind::Text: take<std::string>(p, c, a.key, bytes); break;
    case Kind::OptText: take<std::optional<std::string>>(p, c, a.key, bytes); break;
    case Kind::U64: take<std::uint64_t>(p, c, a.key, bytes); break;
    case Kind::U32: take<std::uint32_t>(p, c, a.key, bytes); break;
    case Kind::U8: take<std::uint8_t>(p, c, a.key, bytes); break;
    case Kind::I64: take<std::int64_t>(p, c, a.key, bytes); break;
    case Kind::I32: take<std::int32_t>(p, c, a.key, bytes); break;
    case Kind::Double: take<double>(p, c, a.key, bytes); break;
    case Kind::Bool: take<bool>(p, c, a.key, bytes); break;
    case Kind::OptBool: take<std::optional<bool>>(p, c, a.key, bytes); break;
    case Kind::Bytes: take<std::vector<std::uint8_t>>(p, c, a.key, bytes); break;
    case Kind::U64s: take<std::vector<std::uint64_t>>(p, c, a.key, bytes); break;
    case Kind::OptU64s: take<std::optional<std::vector<std::uint64_t>>>(p, c, a.key, bytes); break;
    case Kind::OptMinutes: take<std::optional<std::map<std::string, std::uint32_t>>>(p, c, a.key, bytes); break;
    case Kind::Json: take<json>(p, c, a.key, bytes); break;
    case Kind::OptJson: take<std::optional<json>>(p, c, a.key, bytes); break;
  }
}

// A successful reply passes unseen; a failed one must say something, in valid UTF-8.
void social_reply(const social::CommandReply& reply) {
  if (!reply) FUZZ_CHECK(!reply.error().empty() && valid_utf8(reply.error()));
}

}  // namespace

// Each input is used twice: first as a raw bytes body, which must fail for every argument, then as
// JSON text if it parses. The bytes pass comes first so that inputs which are not JSON still
// exercise it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const Payload bytes_body = std::vector<std::uint8_t>(data, data + size);
  for (const Command& c : commands())
    for (const Arg& a : c.args) take(bytes_body, c.name, a, true);

  // The page side sends what JSON.stringify wrote; text that does not parse never gets here.
  json args = json::parse(text, nullptr, false);
  // With exceptions switched off, parse marks bad text as a discarded value, which has to be
  // caught before it is used as a payload.
  if (args.is_discarded()) return 0;
  // Copied rather than moved, because social_broadcast reads args again further down.
  const Payload payload = args;
  for (const Command& c : commands())
    for (const Arg& a : c.args) take(payload, c.name, a, false);

  // Without a started presence, a broadcast only checks its arguments.
  social_reply(social::social_broadcast(args, nullptr));
  return 0;
}
