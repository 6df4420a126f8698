#pragma once
// Taking command arguments out of an invocation by key, with the framework's error texts:
//   "invalid args `{key}` for command `{command}`: {reason}"
// where the reason is "command {command} missing required key {key}", "command {command}
// expected a value for key {key} but the IPC call used a bytes payload", or the JSON reader's
// description of a value that does not convert (serde-style: "invalid type: string \"5\",
// expected u64", "invalid value: integer `256`, expected u8", "invalid type: null, expected a
// string").
//
// Supported kinds: std::string (a JSON string), std::uint64_t / std::uint32_t / std::uint8_t
// (JSON integers in range, no fraction), std::int64_t / std::int32_t, double (any number), bool,
// std::vector<std::uint8_t> / std::vector<std::uint64_t> (arrays of such integers),
// std::map<std::string, std::uint32_t>, nlohmann::json (any value, null included).
// std::optional<T> of any of them: an absent key or null gives nullopt.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/invoke.h"
#include "framework/result.h"

namespace framework {

// Converts one JSON value; the error is the reader's description (no key, no command).
template <class T>
Result<T> from_json_value(const nlohmann::json& value);

// The value under key of the call's payload, converted to T.
template <class T>
Result<T> arg(const Payload& payload, std::string_view command, std::string_view key);

template <class T>
Result<T> arg(const Invoke& call, std::string_view key) {
  return arg<T>(call.payload(), call.command(), key);
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

}  // namespace framework
