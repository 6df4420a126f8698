#pragma once
// UTF-8 checks for text that comes from files and the environment.
#include <cstddef>
#include <string>
#include <string_view>

namespace monitor {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// Each maximal invalid sequence becomes U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

}  // namespace monitor
