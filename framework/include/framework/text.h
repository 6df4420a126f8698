#pragma once
// UTF-8 checks and repairs, and the two quoted forms of a text (a JSON string, the debug form of
// error messages), for every part that takes text from outside. Header-only, so that the plain
// libraries that link no more than framework_core have them too.
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace framework::text {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the scalar value at s[i] (i < s.size()) and advances i past it. An invalid sequence gives
// U+FFFD with ok false and consumes its maximal valid prefix (one byte at least), so the byte that
// broke it is read again as the start of the next one.
inline char32_t decode_utf8_at(std::string_view s, std::size_t& i, bool& ok) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  ok = true;
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len = 0;
  char32_t cp = 0;
  // The second byte's range also shuts out overlong forms, surrogates and values past U+10FFFF.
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
    ++i;
    ok = false;
    return kReplacement;
  }
  std::size_t j = i + 1;
  for (int k = 1; k < len; ++k, ++j) {
    const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (j >= s.size() || static_cast<unsigned char>(s[j]) < l || static_cast<unsigned char>(s[j]) > h) {
      i = j;
      ok = false;
      return kReplacement;
    }
    cp = (cp << 6) | (static_cast<unsigned char>(s[j]) & 0x3F);
  }
  i = j;
  return cp;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no sequence cut short.
inline bool is_valid_utf8(std::string_view s) {
  bool ok = true;
  for (std::size_t i = 0; i < s.size();) {
    decode_utf8_at(s, i, ok);
    if (!ok) return false;
  }
  return true;
}

inline void append_utf8(char32_t cp, std::string& out) {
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

// Each invalid sequence (its maximal valid prefix) becomes U+FFFD.
inline std::string to_valid_utf8(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  bool ok = true;
  for (std::size_t i = 0; i < s.size();) append_utf8(decode_utf8_at(s, i, ok), out);
  return out;
}

// The escapes of the two quoted forms below, between their quotation marks.
inline void append_escaped(std::string& out, std::string_view s, bool debug_form) {
  const auto code = [&out, debug_form](unsigned c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, debug_form ? "\\u{%x}" : "\\u%04x", c);
    out += buf;
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    const auto next = i + 1 < s.size() ? static_cast<unsigned char>(s[i + 1]) : 0;
    const char* named = nullptr;
    switch (c) {
      case '"': named = "\\\""; break;
      case '\\': named = "\\\\"; break;
      case '\n': named = "\\n"; break;
      case '\r': named = "\\r"; break;
      case '\t': named = "\\t"; break;
      case '\b': named = debug_form ? nullptr : "\\b"; break;
      case '\f': named = debug_form ? nullptr : "\\f"; break;
      case '\0': named = debug_form ? "\\0" : nullptr; break;
      default: break;
    }
    if (named != nullptr) {
      out += named;
    } else if (c < 0x20 || (debug_form && c == 0x7F)) {
      code(c);
    } else if (debug_form && c == 0xC2 && next >= 0x80 && next <= 0x9F) {  // C1 control characters
      code(next);
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
}

// A JSON string literal: the quotation mark, the reverse solidus and the controls below U+0020
// escaped (\b \f \n \r \t by name, the others as \u00xx), all else as it is, invalid UTF-8 as U+FFFD.
inline void append_json_string(std::string& out, std::string_view s) {
  out += '"';
  if (is_valid_utf8(s)) append_escaped(out, s, false);
  else append_escaped(out, to_valid_utf8(s), false);
  out += '"';
}

// In double quotes as error messages show a text: the quotation mark, the reverse solidus, \n \r \t
// and \0 escaped by name, the other C0 and C1 controls and DEL as \u{hex}. Bytes that are not UTF-8
// pass as they are.
inline std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  append_escaped(out, s, true);
  return out + "\"";
}

}  // namespace framework::text
