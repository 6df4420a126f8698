#include "social/discovery/records.h"

#include <framework/text.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>
#include <optional>
#include <ostream>
#include <utility>

#include <nlohmann/json.hpp>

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

// The datagram as the JSON library reads it. Inside the value of another key a string may hold
// what the heartbeat's own texts may not (malformed UTF-8, a lone escaped surrogate), and the
// library refuses those in every string; so while such a value is read they are masked, at the
// same length ('?' for each byte of a bad sequence, "fffd" for a lone surrogate's digits), just
// ahead of the library. Everything else reaches it as it came, but for a NUL byte (below).
class Datagram {
 public:
  explicit Datagram(std::span<const std::uint8_t> b)
      : text_(reinterpret_cast<const char*>(b.data()), b.size()) {}

  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = char;

    Iterator(Datagram* d, bool end) : d_(d), end_(end) {}
    char operator*() const { return d_->current(); }
    Iterator& operator++() {
      d_->advance();
      return *this;
    }
    bool operator==(const Iterator& o) const { return at_end() == o.at_end(); }

   private:
    bool at_end() const { return end_ || d_->pos_ >= d_->text_.size(); }
    Datagram* d_;
    bool end_;
  };

  Iterator begin() { return Iterator(this, false); }
  Iterator end() { return Iterator(this, true); }
  std::size_t size() const { return text_.size(); }
  char operator[](std::size_t i) const { return text_[i]; }
  // On while the value of another key is read; only ever switched between tokens.
  void set_lenient(bool on) { lenient_ = on; }

 private:
  // The library ends its input at a NUL byte outside a string; here that byte is one too many.
  char current() const {
    const char c = text_[pos_];
    return c == '\0' && !in_string_ ? '\x01' : c;
  }

  void advance() {
    const char c = text_[pos_];
    if (pos_ >= checked_until_) {
      if (!in_string_) {
        in_string_ = c == '"';
      } else if (escaped_) {
        escaped_ = false;
        if (c == 'u') hex_escape(pos_ + 1);
      } else if (c == '\\') {
        escaped_ = true;
      } else if (c == '"') {
        in_string_ = false;
      }
    }
    ++pos_;
    if (lenient_ && in_string_ && !escaped_ && pos_ >= checked_until_ && pos_ < text_.size() &&
        static_cast<unsigned char>(text_[pos_]) >= 0x80) {
      std::size_t next = pos_;
      bool ok = true;
      framework::text::decode_utf8_at(text_, next, ok);
      if (!ok) std::fill(text_.begin() + pos_, text_.begin() + next, '?');
      checked_until_ = next;
    }
  }

  std::optional<std::uint32_t> hex4(std::size_t at) const {
    if (at + 4 > text_.size()) return std::nullopt;
    std::uint32_t v = 0;
    auto [end, ec] = std::from_chars(text_.data() + at, text_.data() + at + 4, v, 16);
    if (ec != std::errc() || end != text_.data() + at + 4) return std::nullopt;
    return v;
  }

  // The four digits of a \u escape start at `at`.
  void hex_escape(std::size_t at) {
    const auto cp = hex4(at);
    if (!cp) return;  // the library refuses it
    checked_until_ = at + 4;
    if (low_half_next_) {
      low_half_next_ = false;
      return;
    }
    const bool high = *cp >= 0xD800 && *cp <= 0xDBFF, low = *cp >= 0xDC00 && *cp <= 0xDFFF;
    if (high && at + 6 < text_.size() && text_[at + 4] == '\\' && text_[at + 5] == 'u') {
      const auto next = hex4(at + 6);
      if (next && *next >= 0xDC00 && *next <= 0xDFFF) {
        low_half_next_ = true;
        return;
      }
    }
    if ((high || low) && lenient_) text_.replace(at, 4, "fffd");
  }

  std::string text_;
  std::size_t pos_ = 0;
  bool in_string_ = false, escaped_ = false;
  std::size_t checked_until_ = 0;  // end of the sequence or escape digits already judged
  bool low_half_next_ = false;     // the next escape is the low half of a pair
  bool lenient_ = false;
};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Fills the heartbeat from the library's reading events, one after the other.
class HeartbeatReader {
 public:
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  HeartbeatReader(Datagram& in, Heartbeat& hb) : in_(in), hb_(hb) {}

  const char* error() const { return error_; }

  bool null() { return scalar(Kind::other); }
  bool boolean(bool) { return scalar(Kind::other); }
  bool number_integer(number_integer_t) { return scalar(Kind::negative); }
  bool number_unsigned(number_unsigned_t v) { return scalar(Kind::whole, v); }
  bool number_float(number_float_t, const string_t& written) {
    if (written.starts_with('-')) return scalar(Kind::negative);
    return scalar(written.find_first_of(".eE") != std::string::npos ? Kind::fraction : Kind::too_large);
  }
  bool string(string_t& s) { return scalar(Kind::text, 0, &s); }
  bool binary(binary_t&) { return fail("unexpected byte"); }
  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& name) {
    if (skipping_) return true;
    field_ = heartbeat_field_id(name);
    if (field_ == kOther) {
      in_.set_lenient(true);
      return true;
    }
    if (seen_[field_]) return fail("duplicate field");
    seen_[field_] = true;
    return true;
  }

  bool parse_error(std::size_t position, const std::string& token, const nlohmann::json::exception& ex) {
    error_ = reason(ex.what(), token, position);
    return false;
  }

 private:
  enum class Kind { text, whole, negative, fraction, too_large, other };
  static constexpr std::size_t kOther = 7;  // heartbeat_field_id of any other name

  bool fail(const char* why) {
    error_ = why;
    return false;
  }

  // The field the value now starting at the top level fills; nullopt once the array form is full.
  std::optional<std::size_t> next_field() {
    if (object_) return field_;
    if (elements_ == 7) return std::nullopt;
    return elements_++;
  }

  bool scalar(Kind kind, std::uint64_t whole = 0, string_t* text = nullptr) {
    if (skipping_) return true;
    const auto id = next_field();
    if (!id) return fail("unexpected byte");
    if (*id == kOther) {
      in_.set_lenient(false);
      return true;
    }
    if (*id == 2 || *id == 3) {
      if (kind == Kind::fraction) return fail("not an integer");
      if (kind == Kind::too_large || (*id == 3 && kind == Kind::whole && whole > 255)) return fail("integer out of range");
      if (kind != Kind::whole) return fail("expected digits");
      if (*id == 2) hb_.daily_steps = whole;
      else hb_.activity_score = static_cast<std::uint8_t>(whole);
      return true;
    }
    if (kind != Kind::text) return fail("expected a string");
    std::string* const texts[] = {&hb_.peer_id, &hb_.nickname, nullptr, nullptr,
                                  &hb_.movement_state, &hb_.pet_skin, &hb_.version};
    *texts[*id] = std::move(*text);
    return true;
  }

  bool open(bool object) {
    if (depth_++ == 0) {
      object_ = object;
      return true;
    }
    if (skipping_) return true;
    const auto id = next_field();
    if (!id) return fail("unexpected byte");
    if (*id != kOther) return fail(*id == 2 || *id == 3 ? "expected digits" : "expected a string");
    skipping_ = true;
    return true;
  }

  bool close() {
    --depth_;
    if (skipping_) {
      if (depth_ == 1) {
        skipping_ = false;
        in_.set_lenient(false);
      }
      return true;
    }
    if (object_) {
      for (bool s : seen_)
        if (!s) return fail("missing field");
      return true;
    }
    if (elements_ == 7) return true;
    return fail(elements_ == 0 ? "expected a string" : "unexpected byte");
  }

  // What a value that does not start as a value is called where it stands.
  const char* not_a_value() const {
    if (skipping_ || (object_ && field_ == kOther)) return "expected a value";
    if (!object_ && elements_ == 7) return "unexpected byte";
    const std::size_t id = object_ ? field_ : elements_;
    return id == 2 || id == 3 ? "expected digits" : "expected a string";
  }

  // The library's description of a fault, in this reader's words.
  const char* reason(std::string_view what, std::string_view token, std::size_t position) const {
    // "... - <what went wrong>; last read: '<token>'; expected <token kind>"
    const std::string_view head = what.substr(0, what.find("; last read: "));
    const auto e = what.rfind("; expected ");
    const std::string_view expected = e == std::string_view::npos ? "" : what.substr(e + 11);
    const bool at_top = !skipping_ && !(object_ && field_ == kOther);
    if (contains(head, "invalid string:")) {
      static constexpr std::pair<std::string_view, const char*> kStringFaults[] = {
          {"missing closing quote", "unterminated string"},
          {"control character", "control byte in string"},
          {"must be followed by U+DC00", "lone high surrogate"},
          {"must follow U+D800", "lone low surrogate"},
          {"ill-formed UTF-8", "malformed UTF-8"},
      };
      for (const auto& [says, why] : kStringFaults)
        if (contains(head, says)) return why;
      if (contains(head, "4 hex digits")) return position >= in_.size() ? "short unicode escape" : "bad unicode escape";
      if (contains(head, "after backslash")) return position > in_.size() ? "unterminated escape" : "bad escape";
    }
    if (expected == "end of input") return "trailing bytes";
    if (contains(head, "unexpected end of input"))
      return skipping_ ? "unterminated container" : object_ ? "unterminated object" : "unexpected byte";
    if (expected == "string literal") return "expected a string";
    // Any byte that starts no token is an "invalid literal" to the library; where a value was due
    // it names no expected token.
    if (contains(head, "invalid literal") && expected.empty()) {
      // A word the library could not finish (its token text may hold more), or a stray byte.
      std::size_t start = position == 0 ? 0 : position - 1;
      while (start > 0 && start - 1 < in_.size() && in_[start - 1] >= 'a' && in_[start - 1] <= 'z') --start;
      const char first = start < in_.size() ? in_[start] : '\0';
      const bool word = first == 't' || first == 'f' || first == 'n';
      return word && !at_top ? "bad literal" : not_a_value();
    }
    if (contains(head, "invalid number")) {
      if (!at_top) return "expected a digit";
      if (not_a_value() == std::string_view("expected digits") && !token.starts_with('-')) return "not an integer";
      return not_a_value();
    }
    if (contains(expected, "or a literal")) return not_a_value();
    // "01" reads as the number 0 and then a second number, right after it.
    if (contains(head, "unexpected number literal") && position > token.size() &&
        in_[position - token.size() - 1] == '0')
      return "leading zero";
    if (expected == "']'" || expected == "'}'")
      return skipping_ ? "expected , or a closing bracket" : object_ ? "expected , or }" : "unexpected byte";
    return "unexpected byte";
  }

  Datagram& in_;
  Heartbeat& hb_;
  std::size_t depth_ = 0;
  bool object_ = false;
  bool skipping_ = false;  // inside the value of another key, below the top level
  std::size_t field_ = kOther;
  std::size_t elements_ = 0;
  std::array<bool, 7> seen_{};
  const char* error_ = "malformed";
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
  // The library would skip a byte-order mark and read a lone scalar; a heartbeat is neither.
  const auto start = std::find_if(bytes.begin(), bytes.end(),
                                  [](std::uint8_t c) { return c != ' ' && c != '\t' && c != '\n' && c != '\r'; });
  if (start == bytes.end()) return framework::err("empty input");
  if (*start != '{' && *start != '[') return framework::err("not an object or array");
  // The library's reader keeps its open brackets on a stack of its own and builds no document.
  Datagram in(bytes);
  Heartbeat hb;
  HeartbeatReader reader(in, hb);
  if (!nlohmann::json::sax_parse(in.begin(), in.end(), &reader)) return framework::err(reader.error());
  return hb;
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

std::ostream& operator<<(std::ostream& os, const Heartbeat& hb) {
  std::string text;
  serialize_heartbeat(hb, text);
  return os << text;
}

std::ostream& operator<<(std::ostream& os, const SocialPeer& peer) {
  std::string text;
  serialize_social_peer(peer, text);
  return os << text;
}

}  // namespace social
