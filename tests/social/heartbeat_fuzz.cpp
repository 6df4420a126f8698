// Any datagram into the heartbeat reader. What it accepts must write back to a text it reads as
// the same heartbeat, and the peer record made of it must be JSON a page can read.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "social/discovery/records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto hb = social::decode_heartbeat(std::span<const std::uint8_t>(data, size));
  if (!hb) return 0;

  std::string text;
  social::serialize_heartbeat(*hb, text);
  const auto back = social::decode_heartbeat(text);
  FUZZ_CHECK(back.has_value() && *back == *hb);

  const social::SocialPeer peer = social::peer_from_heartbeat(*hb);
  const std::string peers = social::serialize_social_peers(std::span<const social::SocialPeer>(&peer, 1));
  const auto parsed = nlohmann::json::parse(peers, nullptr, false);
  FUZZ_CHECK(!parsed.is_discarded() && parsed.is_array() && parsed.size() == 1);
  // A page holds whole numbers up to 2^53 - 1, and never sees a control or a bidi override.
  FUZZ_CHECK(parsed[0].at("dailySteps").get<std::uint64_t>() == std::min(hb->daily_steps, social::MAX_PAGE_STEPS));
  FUZZ_CHECK(parsed[0].at("activityScore").get<unsigned>() <= social::MAX_ACTIVITY_SCORE);
  if (social::count_chars(hb->nickname) <= social::NICKNAME_MAX_CHARS)
    FUZZ_CHECK(parsed[0].at("nickname").get<std::string>() == social::strip_controls(hb->nickname));
  return 0;
}
