#pragma once
// Unicode helpers for texts that come from outside: process names, log lines, git output.
#include <string>
#include <string_view>

namespace monitor::text {

bool is_valid_utf8(std::string_view s);

// Invalid sequences each become U+FFFD.
std::string to_valid_utf8(std::string_view s);

// Unicode lower-casing of every character; invalid sequences become U+FFFD first.
std::string to_lower(std::string_view s);

// Removes Unicode white space at both ends (the input must be valid UTF-8).
std::string_view trim(std::string_view s);

bool contains(std::string_view haystack, std::string_view needle);
bool ends_with(std::string_view s, std::string_view suffix);

}  // namespace monitor::text
