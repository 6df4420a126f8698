/*
 * Validates, repairs, lower-cases, trims and quotes UTF-8 held in byte strings that may contain
 * invalid sequences. A strict decoder judges each sequence; the validity check and the repair are
 * both built on it. A second decoder checks nothing, so its callers first validate or repair the
 * text they give it. The only shared state is a locale handle, created on first use and then kept.
 */
#include "monitor/adapters/text.h"

#include <cstdio>
#include <cwctype>
#include <locale.h>

namespace monitor::text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one scalar value at s[i]; advances i. Gives kReplacement for an invalid sequence
// (consuming one byte, or the maximal valid prefix of a cut sequence).
char32_t decode(std::string_view s, std::size_t& i, bool& ok) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  ok = true;
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len = 0;
  char32_t cp = 0;
  // Range allowed for the second byte, narrowed below for four lead bytes. After E0 or F0 a lower
  // byte would be an overlong form, after ED a higher one a surrogate, and after F4 a higher one
  // would pass U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // A stray continuation byte, C0, C1 or anything from F5 up cannot start a character, so just
    // this byte is consumed.
    ++i;
    ok = false;
    return kReplacement;
  }
  std::size_t j = i + 1;
  for (int k = 1; k < len; ++k, ++j) {
    if (j >= s.size()) {
      i = j;
      ok = false;
      return kReplacement;
    }
    const auto b = static_cast<unsigned char>(s[j]);
    const unsigned char l = (k == 1) ? lo : 0x80, h = (k == 1) ? hi : 0xBF;
    if (b < l || b > h) {
      // The offending byte is left unread because it may start the next character: E2 82 41 gives
      // one U+FFFD and then 'A'.
      i = j;
      ok = false;
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  i = j;
  return cp;
}


// Decodes the scalar at s[i] of text known to be valid UTF-8, advancing i.
char32_t next_scalar(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  const int len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
  char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

// The case tables of the C.UTF-8 locale, whatever the process's own locale is.
locale_t utf8_locale() {
  // Initialised once, even with concurrent first callers. The plain "C" locale stands in where
  // C.UTF-8 is not installed.
  static const locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (l == static_cast<locale_t>(nullptr)) l = newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
    return l;
  }();
  return loc;
}

bool is_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  bool ok = true;
  for (std::size_t i = 0; i < s.size();) {
    decode(s, i, ok);
    if (!ok) return false;
  }
  return true;
}

std::string to_valid_utf8(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  bool ok = true;
  // The ok flag is ignored here, since decode already returns U+FFFD for a bad sequence and moves
  // on by at least one byte.
  for (std::size_t i = 0; i < s.size();) append_utf8(decode(s, i, ok), out);
  return out;
}

std::optional<std::u32string> decode_utf8(std::string_view s) {
  if (!is_valid_utf8(s)) return std::nullopt;
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) out.push_back(next_scalar(s, i));
  return out;
}

// Takes cp as given, without checking that it is a scalar value. U+00E9, for example, is written
// as C3 A9.
void append_utf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string to_lower(std::string_view raw) {
  // The repair must come first: next_scalar trusts the lead byte for the length and could read
  // past the end of a cut sequence.
  const std::string s = is_valid_utf8(raw) ? std::string(raw) : to_valid_utf8(raw);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const char32_t cp = next_scalar(s, i);
    if (cp < 0x80) {
      out += static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp);
    } else if (cp == 0x130) {  // capital I with dot above lowers to two characters
      // towlower_l returns a single character, so this pair is written by hand.
      out += 'i';
      append_utf8(0x307, out);
    } else {
      append_utf8(static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), utf8_locale())), out);
    }
  }
  return out;
}

// The result is a view into the caller's bytes and lives no longer than they do. An invalid
// sequence counts as content and stops the trimming at its end.
std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t next = begin;
    const auto b0 = static_cast<unsigned char>(s[begin]);
    const std::size_t len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
    if (begin + len > s.size() || !is_valid_utf8(s.substr(begin, len))) break;
    if (!is_space(next_scalar(s, next))) break;
    begin = next;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // Steps back over at most three continuation bytes to the lead byte. For a trailing U+3000 (E3
    // 80 80), start moves from the last byte to E3.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    if (!is_valid_utf8(s.substr(start, end - start))) break;
    std::size_t next = start;
    if (!is_space(next_scalar(s, next))) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

// Works byte by byte, so other non-ASCII bytes, invalid ones included, are copied unchanged.
std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  const auto escape_code = [&out](unsigned code) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u{%x}", code);
    out += buf;
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    const auto next = i + 1 < s.size() ? static_cast<unsigned char>(s[i + 1]) : 0;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          escape_code(c);
        } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {  // C1 control characters
          escape_code(next);
          ++i;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// An empty needle is found in every haystack.
bool contains(std::string_view haystack, std::string_view needle) { return haystack.find(needle) != std::string_view::npos; }

}  // namespace monitor::text
