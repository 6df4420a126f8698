#include "app/shell/tray_text.h"

#include <cstring>

#include <framework/text.h>

namespace shell {

bool tray_language_is_chinese(const char* lang) {
  if (lang == nullptr) return false;
  const std::string_view v(lang, std::strlen(lang));
  return framework::text::is_valid_utf8(v) && v.size() >= 2 && v[0] == 'z' && v[1] == 'h';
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
