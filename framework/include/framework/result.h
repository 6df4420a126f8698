#pragma once
// Errors travel as values: a Result holds either the value or a human-readable error text.
#include <expected>
#include <string>

namespace framework {

template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> err(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace framework
