#pragma once
// The LAN presence datagram (Heartbeat) and what the pages get of a peer (SocialPeer), with their
// compact JSON writers and the strict reader of a received datagram.
#include <framework/result.h>

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace social {

inline constexpr std::string_view PROTOCOL_VERSION = "0.1.0";
inline constexpr std::size_t MAX_PEER_ID_LEN = 64;  // bytes
inline constexpr std::size_t NICKNAME_MAX_CHARS = 30;
inline constexpr std::size_t MOVEMENT_STATE_MAX_CHARS = 10;
inline constexpr std::size_t PET_SKIN_MAX_CHARS = 50;
inline constexpr std::uint8_t MAX_ACTIVITY_SCORE = 100;
// The largest integer a page's number holds exactly (2^53 - 1).
inline constexpr std::uint64_t MAX_PAGE_STEPS = (std::uint64_t{1} << 53) - 1;

struct Heartbeat {
  std::string peer_id;
  std::string nickname;
  std::uint64_t daily_steps = 0;
  std::uint8_t activity_score = 0;
  std::string movement_state;
  std::string pet_skin;
  std::string version;

  bool operator==(const Heartbeat&) const = default;
};

struct SocialPeer {
  std::string peer_id;
  std::string nickname;
  std::uint64_t daily_steps = 0;
  std::uint8_t activity_score = 0;
  std::string movement_state;
  std::string pet_skin;
  bool is_online = false;

  bool operator==(const SocialPeer&) const = default;
};

// Append the compact JSON text (no whitespace, keys in field order).
void serialize_heartbeat(const Heartbeat& hb, std::string& out);
void serialize_social_peer(const SocialPeer& peer, std::string& out);
// "[" peer texts joined by "," "]".
std::string serialize_social_peers(std::span<const SocialPeer> peers);
// How a test failure shows them: their JSON text.
std::ostream& operator<<(std::ostream& os, const Heartbeat& hb);
std::ostream& operator<<(std::ostream& os, const SocialPeer& peer);

// Field number 0..6 of a heartbeat key (exact bytes), 7 for any other name.
std::size_t heartbeat_field_id(std::string_view name);

// Reads exactly one heartbeat (object or 7-element array form) from a whole datagram.
// The error text only helps debugging; nobody outside sees it.
framework::Result<Heartbeat> decode_heartbeat(std::span<const std::uint8_t> bytes);
inline framework::Result<Heartbeat> decode_heartbeat(std::string_view bytes) {
  return decode_heartbeat(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Unicode scalar values in well-formed UTF-8 text.
std::size_t count_chars(std::string_view utf8);
// The first max_chars characters, whole; the text itself when it is not longer.
std::string cut_chars(std::string_view utf8, std::size_t max_chars);

// Whether a received heartbeat's peer id is one a sender may use (at most 64 bytes). Longer texts
// are cut when the peer is stored, not refused; the score is kept as decoded.
bool acceptable_peer_id(const Heartbeat& hb);

// The text without C0 and C1 controls, DEL, and the bidi embeddings, overrides and isolates
// (U+202A-U+202E, U+2066-U+2069), which could reorder what a page draws around it.
std::string strip_controls(std::string_view utf8);

// The record kept for a heartbeat heard, fit for a page: controls stripped, texts cut to their
// limits, the score clamped to 100, the steps to what a page number holds, online. An empty
// peer id here means the heartbeat names no peer.
SocialPeer peer_from_heartbeat(const Heartbeat& hb);

}  // namespace social
