#include "app/shell/tray_text.h"

#include <cstring>

namespace shell {
namespace {

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    std::uint32_t cp;
    if (c < 0x80) { ++i; continue; }
    if ((c & 0xE0) == 0xC0) { n = 1; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { n = 2; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { n = 3; cp = c & 0x07; }
    else return false;
    for (std::size_t k = 1; k <= n; ++k) {
      if (i + k >= s.size()) return false;
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not Unicode text.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) ||
        (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
      return false;
    i += n + 1;
  }
  return true;
}

}  // namespace

bool tray_language_is_chinese(const char* lang) {
  if (lang == nullptr) return false;
  const std::string_view v(lang, std::strlen(lang));
  return valid_utf8(v) && v.size() >= 2 && v[0] == 'z' && v[1] == 'h';
}

std::array<TrayMenuEntry, 6> tray_menu_entries(bool chinese) {
  if (chinese)
    return {{{"show", "显示萤团"}, {"hide", "隐藏萤团"}, {"", ""},
             {"tasks", "控制面板"}, {"", ""}, {"quit", "退出"}}};
  return {{{"show", "Show Wobbin"}, {"hide", "Hide Wobbin"}, {"", ""},
           {"tasks", "Control Panel"}, {"", ""}, {"quit", "Quit"}}};
}

std::string_view tray_tooltip(bool chinese) { return chinese ? "萤团" : "Wobbin"; }

std::optional<std::string> rgba_length_error(std::uint64_t length, std::uint32_t width,
                                             std::uint32_t height) {
  // Up to 2^66: held in 128 bits so that no size wraps round to a small length.
  const unsigned __int128 expected = static_cast<unsigned __int128>(width) * height * 4;
  if (expected == length) return std::nullopt;
  std::string digits;
  unsigned __int128 v = expected;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  } while (v != 0);
  return "rgba length " + std::to_string(length) + " != expected " + digits;
}

}  // namespace shell
