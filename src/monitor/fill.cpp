/*
 * Builds short texts by plain appending and std::to_chars, so neither function consults the
 * locale.
 */
#include "monitor/fill.h"

#include <charconv>
#include <cmath>

namespace monitor {

std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string out;
  out.reserve(pattern.size() + 16 * values.size());
  auto value = values.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // With no value left, `{}` is copied as it stands; inserted values are not scanned again, so
    // ("{} {}", {"{}"}) gives "{} {}".
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && value != values.end()) {
      out += *value++;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

std::string fixed_decimals(double value, int decimals) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char text[400];  // the widest double in fixed notation, with room for the decimals
  // The largest double takes 309 digits, a sign and a point, which leaves room for 89 decimals.
  auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  if (ec != std::errc()) return "NaN";
  return std::string(text, end);
}

}  // namespace monitor
