#pragma once
// The JSON text forms the store files and the step replies share: one number layout for every
// floating value (shortest round-trip digits, ".0" on whole values, "e+16"/"e-7" exponents), a
// compact writer and the indented writer of the store files.
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace framework::json_text {

// "null" for NaN and infinities.
void append_float(std::string& out, double value);
std::string format_float(double value);

// A JSON string literal with the standard escapes; invalid UTF-8 becomes U+FFFD.
void append_string(std::string& out, std::string_view text);

// No white space anywhere.
void append_compact(std::string& out, const nlohmann::json& value);
std::string compact(const nlohmann::json& value);

// Two spaces per level, every member and element on a line of its own, empty containers as
// "{}" / "[]", no line break after the last closing bracket.
void append_pretty(std::string& out, const nlohmann::json& value, int indent = 0);
std::string pretty(const nlohmann::json& value);

}  // namespace framework::json_text
