/*
 * Decodes, lower-cases, trims and searches UTF-8 text without depending on the process's locale.
 * The scalar reader expects valid input, so each function that uses it checks or repairs the bytes
 * first: decoding refuses bad text, lower-casing repairs it, and trimming stops at it.
 */
#include "monitor/text.h"

#include <cwctype>
#include <locale.h>

namespace monitor::text {
namespace {

// The scalar at s[i] of text known to be valid UTF-8, advancing i.
char32_t next_scalar(std::string_view s, std::size_t& i) {
  bool ok = true;
  return framework::text::decode_utf8_at(s, i, ok);
}

// The case tables of the C.UTF-8 locale, whatever the process's own locale is.
locale_t utf8_locale() {
  // Created once on first use and kept for the life of the process, so later calls only read it.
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

std::optional<std::u32string> decode_utf8(std::string_view s) {
  if (!is_valid_utf8(s)) return std::nullopt;
  std::u32string out;
  // The byte count is an upper bound, since each scalar takes at least one byte.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) out.push_back(next_scalar(s, i));
  return out;
}

std::string to_lower(std::string_view raw) {
  const std::string s = is_valid_utf8(raw) ? std::string(raw) : to_valid_utf8(raw);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const char32_t cp = next_scalar(s, i);
    if (cp < 0x80) {
      out += static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp);
    } else if (cp == 0x130) {  // capital I with dot above lowers to two characters
      // towlower_l returns a single character, so this two-character result has to be written by
      // hand.
      out += 'i';
      append_utf8(0x307, out);
    } else {
      append_utf8(static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), utf8_locale())), out);
    }
  }
  return out;
}

std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t next = begin;
    const auto b0 = static_cast<unsigned char>(s[begin]);
    // The length is only a guess from the first byte. A stray continuation byte gets 2 and then
    // fails the validity check, which ends the trimming and leaves the bytes in place.
    const std::size_t len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
    if (begin + len > s.size() || !is_valid_utf8(s.substr(begin, len))) break;
    if (!is_space(next_scalar(s, next))) break;
    begin = next;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // Walks back over at most three continuation bytes to find where the last character starts:
    // for U+3000, stored as E3 80 80, it takes two steps to reach E3.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    if (!is_valid_utf8(s.substr(start, end - start))) break;
    std::size_t next = start;
    if (!is_space(next_scalar(s, next))) break;
    end = start;
  }
  // The result is a view into the caller's text and must not outlive it; text of white space only
  // gives an empty view.
  return s.substr(begin, end - begin);
}

bool contains(std::string_view haystack, std::string_view needle) { return haystack.find(needle) != std::string_view::npos; }

}  // namespace monitor::text
