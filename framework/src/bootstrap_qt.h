#pragma once
#include <string>

namespace framework::qt {

// The script run first in every page: the channel client and window.__FRAMEWORK__.
std::string bootstrap_script(const std::string& label);

}  // namespace framework::qt
