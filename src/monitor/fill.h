#pragma once
// Fills the "{}" places of a fixed text in turn; the texts reach pages and logs verbatim.
#include <initializer_list>
#include <string>
#include <string_view>

namespace monitor {

std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values);

}  // namespace monitor
