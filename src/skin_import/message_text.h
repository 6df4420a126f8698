#pragma once
// Fills each "{}" of a message pattern with the next value, in order (this compiler has no
// <format>).
#include <concepts>
#include <string>
#include <string_view>

namespace skin_import {

namespace detail {
inline std::string as_text(std::string_view s) { return std::string(s); }
inline std::string as_text(const char* s) { return std::string(s); }
inline std::string as_text(const std::string& s) { return s; }
template <std::integral T>
std::string as_text(T value) {
  return std::to_string(value);
}
}  // namespace detail

template <class... Args>
std::string fill(std::string_view pattern, const Args&... args) {
  std::string out;
  const std::string values[] = {detail::as_text(args)..., std::string()};
  std::size_t next = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' &&
        next < sizeof...(Args)) {
      out += values[next++];
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

}  // namespace skin_import
