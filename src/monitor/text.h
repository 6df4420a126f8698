#pragma once
// Unicode helpers for texts that come from outside: process names, log lines, git output.
#include <optional>
#include <string>
#include <string_view>

#include <framework/text.h>

namespace monitor::text {

using framework::text::append_utf8;
using framework::text::debug_quoted;
using framework::text::is_valid_utf8;
using framework::text::to_valid_utf8;

// The scalar values of valid UTF-8; absent for invalid bytes.
std::optional<std::u32string> decode_utf8(std::string_view s);

// Unicode lower-casing of every character; invalid sequences become U+FFFD first.
std::string to_lower(std::string_view s);

// Removes Unicode white space at both ends.
std::string_view trim(std::string_view s);

bool contains(std::string_view haystack, std::string_view needle);

}  // namespace monitor::text
