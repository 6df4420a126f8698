#include "social/discovery/records.h"

#include <framework/text.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

namespace social {
namespace {

void write_string(std::string_view s, std::string& out) { framework::text::append_json_string(out, s); }

void write_uint(std::uint64_t v, std::string& out) {
  std::array<char, 24> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  (void)ec;  // 24 bytes always hold a u64
  out.append(buf.data(), end);
}

void write_key(std::string_view key, bool first, std::string& out) {
  if (!first) out.push_back(',');
  out.push_back('"');
  out += key;
  out += "\":";
}

// "{" and the six fields both records begin with; the caller writes the last one and "}".
template <class Record>
void write_shared_fields(const Record& r, std::string& out) {
  out.push_back('{');
  write_key("peerId", true, out);
  write_string(r.peer_id, out);
  write_key("nickname", false, out);
  write_string(r.nickname, out);
  write_key("dailySteps", false, out);
  write_uint(r.daily_steps, out);
  write_key("activityScore", false, out);
  write_uint(r.activity_score, out);
  write_key("movementState", false, out);
  write_string(r.movement_state, out);
  write_key("petSkin", false, out);
  write_string(r.pet_skin, out);
}

using framework::text::append_utf8;
using framework::text::is_valid_utf8;

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One pass over the datagram, front to back, filling the record directly.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> b) : b_(b) {}

  framework::Result<Heartbeat> heartbeat() {
    skip_ws();
    if (at_end()) return fail("empty input");
    Heartbeat hb;
    bool ok = false;
    if (peek() == '{') {
      ok = object_form(hb);
    } else if (peek() == '[') {
      ok = array_form(hb);
    } else {
      return fail("not an object or array");
    }
    if (!ok) return fail(error_);
    skip_ws();
    if (!at_end()) return fail("trailing bytes");
    return hb;
  }

 private:
  std::span<const std::uint8_t> b_;
  std::size_t pos_ = 0;
  const char* error_ = "malformed";

  bool at_end() const { return pos_ >= b_.size(); }
  unsigned char peek() const { return b_[pos_]; }
  bool bad(const char* why) {
    error_ = why;
    return false;
  }
  framework::Result<Heartbeat> fail(const char* why) { return framework::err(why); }

  void skip_ws() {
    while (!at_end()) {
      unsigned char c = peek();
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }
  bool expect(unsigned char c) {
    skip_ws();
    if (at_end() || peek() != c) return bad("unexpected byte");
    ++pos_;
    return true;
  }

  // A string whose escapes are resolved; strict (surrogate pairing, UTF-8) when out is given,
  // otherwise only the escapes and raw control bytes are checked.
  bool string(std::string* out) {
    if (at_end() || peek() != '"') return bad("expected a string");
    ++pos_;
    std::uint32_t pending_high = 0;  // an escaped high surrogate waiting for its pair (strict only)
    for (;;) {
      if (at_end()) return bad("unterminated string");
      unsigned char c = b_[pos_++];
      if (c == '"') break;
      if (c < 0x20) return bad("control byte in string");
      if (c != '\\') {
        if (pending_high) return bad("lone high surrogate");
        if (out) out->push_back(static_cast<char>(c));
        continue;
      }
      if (at_end()) return bad("unterminated escape");
      unsigned char e = b_[pos_++];
      if (e == 'u') {
        if (pos_ + 4 > b_.size()) return bad("short unicode escape");
        std::uint32_t cp = 0;
        for (int k = 0; k < 4; ++k) {
          int h = hex_value(b_[pos_++]);
          if (h < 0) return bad("bad unicode escape");
          cp = (cp << 4) | static_cast<std::uint32_t>(h);
        }
        if (!out) continue;
        if (pending_high) {
          if (cp < 0xDC00 || cp > 0xDFFF) return bad("lone high surrogate");
          append_utf8(0x10000 + ((pending_high - 0xD800) << 10) + (cp - 0xDC00), *out);
          pending_high = 0;
        } else if (cp >= 0xD800 && cp <= 0xDBFF) {
          pending_high = cp;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          return bad("lone low surrogate");
        } else {
          append_utf8(cp, *out);
        }
        continue;
      }
      if (pending_high) return bad("lone high surrogate");
      char r;
      switch (e) {
        case '"': r = '"'; break;
        case '\\': r = '\\'; break;
        case '/': r = '/'; break;
        case 'b': r = '\b'; break;
        case 'f': r = '\f'; break;
        case 'n': r = '\n'; break;
        case 'r': r = '\r'; break;
        case 't': r = '\t'; break;
        default: return bad("bad escape");
      }
      if (out) out->push_back(r);
    }
    if (pending_high) return bad("lone high surrogate");
    if (out && !is_valid_utf8(*out)) return bad("malformed UTF-8");
    return true;
  }

  bool text_field(std::string& out) {
    skip_ws();
    out.clear();
    return string(&out);
  }

  // Digits only (no sign, fraction or exponent), at most max.
  bool uint_field(std::uint64_t max, std::uint64_t& out) {
    skip_ws();
    if (at_end() || peek() < '0' || peek() > '9') return bad("expected digits");
    const std::size_t start = pos_;
    while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
    if (b_[start] == '0' && pos_ - start > 1) return bad("leading zero");
    if (!at_end() && (peek() == '.' || peek() == 'e' || peek() == 'E'))
      return bad("not an integer");
    std::uint64_t v = 0;
    auto first = reinterpret_cast<const char*>(b_.data()) + start;
    auto last = reinterpret_cast<const char*>(b_.data()) + pos_;
    auto [p, ec] = std::from_chars(first, last, v);
    if (ec != std::errc() || p != last || v > max) return bad("integer out of range");
    out = v;
    return true;
  }

  bool field(std::size_t id, Heartbeat& hb) {
    std::uint64_t v = 0;
    switch (id) {
      case 0: return text_field(hb.peer_id);
      case 1: return text_field(hb.nickname);
      case 2:
        if (!uint_field(UINT64_MAX, v)) return false;
        hb.daily_steps = v;
        return true;
      case 3:
        if (!uint_field(255, v)) return false;
        hb.activity_score = static_cast<std::uint8_t>(v);
        return true;
      case 4: return text_field(hb.movement_state);
      case 5: return text_field(hb.pet_skin);
      case 6: return text_field(hb.version);
      default: return skip_value();
    }
  }

  bool object_form(Heartbeat& hb) {
    ++pos_;  // '{'
    std::array<bool, 7> seen{};
    skip_ws();
    if (!at_end() && peek() == '}') {
      ++pos_;
    } else {
      std::string key;
      for (;;) {
        skip_ws();
        key.clear();
        if (!string(&key)) return false;
        if (!expect(':')) return false;
        const std::size_t id = heartbeat_field_id(key);
        if (id < 7) {
          if (seen[id]) return bad("duplicate field");
          seen[id] = true;
        }
        if (!field(id, hb)) return false;
        skip_ws();
        if (at_end()) return bad("unterminated object");
        if (peek() == '}') {
          ++pos_;
          break;
        }
        if (peek() != ',') return bad("expected , or }");
        ++pos_;
      }
    }
    for (bool s : seen)
      if (!s) return bad("missing field");
    return true;
  }

  bool array_form(Heartbeat& hb) {
    ++pos_;  // '['
    for (std::size_t id = 0; id < 7; ++id) {
      if (id > 0 && !expect(',')) return false;
      if (!field(id, hb)) return false;
    }
    return expect(']');
  }

  bool literal(std::string_view word) {
    if (b_.size() - pos_ < word.size()) return bad("bad literal");
    for (std::size_t k = 0; k < word.size(); ++k)
      if (b_[pos_ + k] != static_cast<unsigned char>(word[k])) return bad("bad literal");
    pos_ += word.size();
    return true;
  }

  bool digits() {
    if (at_end() || peek() < '0' || peek() > '9') return bad("expected a digit");
    while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
    return true;
  }

  bool any_number() {
    if (peek() == '-') ++pos_;
    if (at_end()) return bad("bad number");
    if (peek() == '0') {
      ++pos_;
      if (!at_end() && peek() >= '0' && peek() <= '9') return bad("leading zero");
    } else if (!digits()) {
      return false;
    }
    if (!at_end() && peek() == '.') {
      ++pos_;
      if (!digits()) return false;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      ++pos_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      if (!digits()) return false;
    }
    return true;
  }

  // Any JSON value, read to its end and dropped. Nesting is kept on a stack of our own,
  // since a datagram can nest about as deep as it has bytes.
  bool skip_value() {
    std::vector<unsigned char> open;  // '{' or '['
    for (;;) {
      // A value starts here.
      skip_ws();
      if (at_end()) return bad("expected a value");
      const unsigned char c = peek();
      bool scalar_done = true;
      if (c == '{' || c == '[') {
        ++pos_;
        skip_ws();
        const unsigned char close = c == '{' ? '}' : ']';
        if (!at_end() && peek() == close) {
          ++pos_;
        } else {
          if (c == '{') {
            if (!string(nullptr) || !expect(':')) return false;
          }
          open.push_back(c);
          scalar_done = false;
        }
      } else if (c == '"') {
        if (!string(nullptr)) return false;
      } else if (c == '-' || (c >= '0' && c <= '9')) {
        if (!any_number()) return false;
      } else if (c == 't') {
        if (!literal("true")) return false;
      } else if (c == 'f') {
        if (!literal("false")) return false;
      } else if (c == 'n') {
        if (!literal("null")) return false;
      } else {
        return bad("expected a value");
      }
      if (!scalar_done) continue;
      // A value ended: close what ends here, or move on to the next element or member.
      for (;;) {
        if (open.empty()) return true;
        skip_ws();
        if (at_end()) return bad("unterminated container");
        const unsigned char top = open.back();
        const unsigned char n = peek();
        if (n == ',') {
          ++pos_;
          if (top == '{') {
            skip_ws();
            if (!string(nullptr) || !expect(':')) return false;
          }
          break;
        }
        if ((top == '{' && n == '}') || (top == '[' && n == ']')) {
          ++pos_;
          open.pop_back();
          continue;
        }
        return bad("expected , or a closing bracket");
      }
    }
  }
};

}  // namespace

void serialize_heartbeat(const Heartbeat& hb, std::string& out) {
  write_shared_fields(hb, out);
  write_key("version", false, out);
  write_string(hb.version, out);
  out.push_back('}');
}

void serialize_social_peer(const SocialPeer& peer, std::string& out) {
  write_shared_fields(peer, out);
  write_key("isOnline", false, out);
  out += peer.is_online ? "true" : "false";
  out.push_back('}');
}

std::string serialize_social_peers(std::span<const SocialPeer> peers) {
  std::string out = "[";
  for (std::size_t i = 0; i < peers.size(); ++i) {
    if (i > 0) out.push_back(',');
    serialize_social_peer(peers[i], out);
  }
  out.push_back(']');
  return out;
}

std::size_t heartbeat_field_id(std::string_view name) {
  static constexpr std::array<std::string_view, 7> keys = {
      "peerId", "nickname", "dailySteps", "activityScore", "movementState", "petSkin", "version"};
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (keys[i] == name) return i;
  return 7;
}

framework::Result<Heartbeat> decode_heartbeat(std::span<const std::uint8_t> bytes) {
  return Reader(bytes).heartbeat();
}

std::size_t count_chars(std::string_view utf8) {
  std::size_t n = 0;
  for (unsigned char c : utf8)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string cut_chars(std::string_view utf8, std::size_t max_chars) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) continue;
    if (chars == max_chars) return std::string(utf8.substr(0, i));
    ++chars;
  }
  return std::string(utf8);
}

bool acceptable_peer_id(const Heartbeat& hb) { return hb.peer_id.size() <= MAX_PEER_ID_LEN; }

std::string strip_controls(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b0 = static_cast<unsigned char>(utf8[i]);
    std::size_t len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
    if (i + len > utf8.size()) len = utf8.size() - i;
    const auto b1 = len > 1 ? static_cast<unsigned char>(utf8[i + 1]) : 0;
    const auto b2 = len > 2 ? static_cast<unsigned char>(utf8[i + 2]) : 0;
    const bool c0 = b0 < 0x20 || b0 == 0x7F;
    const bool c1 = b0 == 0xC2 && b1 >= 0x80 && b1 <= 0x9F;
    const bool bidi = b0 == 0xE2 && ((b1 == 0x80 && b2 >= 0xAA && b2 <= 0xAE) ||
                                     (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9));
    if (!c0 && !c1 && !bidi) out.append(utf8.substr(i, len));
    i += len;
  }
  return out;
}

SocialPeer peer_from_heartbeat(const Heartbeat& hb) {
  return SocialPeer{
      .peer_id = strip_controls(hb.peer_id),
      .nickname = cut_chars(strip_controls(hb.nickname), NICKNAME_MAX_CHARS),
      .daily_steps = std::min(hb.daily_steps, MAX_PAGE_STEPS),
      .activity_score = std::min(hb.activity_score, MAX_ACTIVITY_SCORE),
      .movement_state = cut_chars(strip_controls(hb.movement_state), MOVEMENT_STATE_MAX_CHARS),
      .pet_skin = cut_chars(strip_controls(hb.pet_skin), PET_SKIN_MAX_CHARS),
      .is_online = true,
  };
}

}  // namespace social
