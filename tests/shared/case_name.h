#pragma once
// Names of parameterised cases that stay the same from build to build and read as what they test
// (gtest takes letters, digits and '_' only), so `ctest -R` and --gtest_filter can pick one.
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

namespace case_name {

// The text with '*', '?', '.', '+' and '-' spelled out and any other mark made '_'.
inline std::string identifier(std::string_view text) {
  if (text.empty()) return "empty";
  std::string out;
  for (char ch : text) {
    if (std::isalnum(static_cast<unsigned char>(ch))) {
      out += ch;
      continue;
    }
    switch (ch) {
      case '*': out += "_star_"; break;
      case '?': out += "_any_"; break;
      case '.': out += "_dot_"; break;
      case '+': out += "_plus_"; break;
      case '-': out += "_minus_"; break;
      default: out += '_';
    }
  }
  return out;
}

// A signed number as a name part: 5000 "5000", -5000 "minus5000".
inline std::string number(std::int64_t n) { return n < 0 ? "minus" + std::to_string(-n) : std::to_string(n); }

// The generator for cases that carry their own name in `name`.
inline constexpr auto by_name = [](const auto& info) { return identifier(info.param.name); };

}  // namespace case_name
