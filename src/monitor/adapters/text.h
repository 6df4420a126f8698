#pragma once
// Unicode helpers for texts that come from outside: process names, log lines, git output.
#include <optional>
#include <string>
#include <string_view>

namespace monitor::text {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view s);

// Each invalid sequence (its maximal valid prefix) becomes U+FFFD.
std::string to_valid_utf8(std::string_view s);

// The scalar values of valid UTF-8; absent for invalid bytes.
std::optional<std::u32string> decode_utf8(std::string_view s);
void append_utf8(char32_t cp, std::string& out);

// Unicode lower-casing of every character; invalid sequences become U+FFFD first.
std::string to_lower(std::string_view s);

// Removes Unicode white space at both ends.
std::string_view trim(std::string_view s);

bool contains(std::string_view haystack, std::string_view needle);

// In double quotes, with quotes, backslashes and control characters escaped.
std::string debug_quoted(std::string_view s);

}  // namespace monitor::text
