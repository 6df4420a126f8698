#pragma once
#include <string>
#include <string_view>

namespace framework::qt {

// The script run first in every page: the channel client and window.__FRAMEWORK__.
std::string bootstrap_script(const std::string& label);

// framework/js/bootstrap.js as it was at build time (generated from it).
std::string_view bootstrap_js();

}  // namespace framework::qt
