#pragma once
// A small HTTP/1.1 GET client for the update manifest and package: HTTPS with the system's
// trusted certificates and host-name checks, redirects, chunked bodies, and a time limit on
// every network step so a silent server cannot hold a check forever.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <framework/result.h>

namespace framework::plugins::updater {

struct Url {
  std::string scheme;  // "http" or "https"
  std::string host;
  std::string port;
  std::string target;  // path and query, at least "/"
};
Result<Url> parse_url(std::string_view text);

struct HttpOptions {
  std::chrono::milliseconds step_timeout{30000};
  std::uint64_t max_body = 1 << 20;
  bool allow_plain_http = false;  // only ever set for a test's loopback server
  int max_redirects = 5;
};

struct HttpSink {
  // Once the status is known to be a success: the announced length, when there is one.
  std::function<void(std::optional<std::uint64_t> content_length)> on_start;
  std::function<void(std::span<const std::uint8_t> piece)> on_data;
};

// The final status (2xx) on success; other statuses, transport errors and time-outs fail.
Result<int> http_get(std::string_view url, const HttpOptions& options, const HttpSink& sink);

}  // namespace framework::plugins::updater
