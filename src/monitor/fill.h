#pragma once
// Fills the "{}" places of a fixed text in turn; the texts reach pages and logs verbatim.
#include <initializer_list>
#include <string>
#include <string_view>

namespace monitor {

std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values);

// A number with a fixed count of decimals, "12.3" for (12.345, 1): always a point, whatever the
// process locale says (the toolkit sets it from the environment at start).
std::string fixed_decimals(double value, int decimals);

}  // namespace monitor
