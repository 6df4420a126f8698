/*
 * Builds the tray's texts in either language and checks the length of an RGBA frame. The language
 * is passed in as a flag, which tray_language_is_chinese works out from a LANG value. Names for
 * the waiting tooltip pass through tooltip_name, which repairs, filters, cuts and trims them
 * before they are joined into the sentence.
 */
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

namespace {

constexpr std::size_t kNameLength = 48;

bool shown_in_tooltip(char32_t c) {
  if (c < 0x20 || (c >= 0x7f && c < 0xa0)) return false;
  if (c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069)) return false;
  return c != 0x2028 && c != 0x2029;
}

std::string tooltip_name(std::string_view raw) {
  const std::string valid = framework::text::to_valid_utf8(raw);
  std::string out;
  std::size_t count = 0;
  // There is no increment here: decode_utf8_at has to move i forward, on failure too, or the
  // continue below would never end. Dropped characters do not count towards the limit.
  for (std::size_t i = 0; i < valid.size() && count < kNameLength;) {
    bool ok = true;
    const char32_t c = framework::text::decode_utf8_at(valid, i, ok);
    if (!ok || !shown_in_tooltip(c)) continue;
    framework::text::append_utf8(c, out);
    ++count;
  }
  // Trimming follows the cut, so leading spaces use up part of the 48 characters. A name of spaces
  // alone becomes empty, and as the tool it gives the plain tooltip.
  const auto first = out.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

}  // namespace

std::string tray_waiting_tooltip(bool chinese, std::string_view tool, std::string_view folder) {
  const std::string who = tooltip_name(tool);
  if (who.empty()) return std::string(tray_tooltip(chinese));
  const std::string where = tooltip_name(folder);
  if (chinese) return "萤团：" + who + " 在等你" + (where.empty() ? "" : "（" + where + "）");
  return "Wobbin: " + who + " is waiting for you" + (where.empty() ? "" : " in " + where);
}

std::optional<std::string> rgba_length_error(std::uint64_t length, std::uint32_t width,
                                             std::uint32_t height) {
  // Up to 2^66: held in 128 bits so that no size wraps round to a small length.
  const unsigned __int128 expected = static_cast<unsigned __int128>(width) * height * 4;
  if (expected == length) return std::nullopt;
  std::string digits;
  unsigned __int128 v = expected;
  // std::to_string takes no 128-bit number, so digits are put in front one by one: 24 gives "4",
  // then "24". The do-while still writes "0" for zero.
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  } while (v != 0);
  return "rgba length " + std::to_string(length) + " != expected " + digits;
}

}  // namespace shell
