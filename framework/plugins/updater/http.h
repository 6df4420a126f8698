#pragma once
// A small HTTP/1.1 GET client for the update manifest and package: HTTPS with the system's
// trusted certificates and host-name checks, redirects, chunked bodies, a time limit on every
// network step so a silent server cannot hold a read, and one total deadline per request so a
// server that trickles cannot hold a check either.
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

// What one answer may hold before it is refused: an endless header costs a bounded read.
struct HeaderLimits {
  std::size_t max_lines = 100;   // header lines after the status line (chunk trailers alike)
  std::size_t max_line = 8192;   // bytes of one line
};

struct HttpOptions {
  std::chrono::milliseconds step_timeout{30000};
  // The whole request, redirects included, counted from `started` (when it was asked for, which
  // may be before it could start); zero: only the step time-out.
  std::chrono::milliseconds total_timeout{0};
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::uint64_t max_body = 1 << 20;
  HeaderLimits header;
  bool allow_plain_http = false;  // only ever set for a test's loopback server
  int max_redirects = 5;
};

struct HttpSink {
  // Once the status is known to be a success: the announced length, when there is one.
  std::function<void(std::optional<std::uint64_t> content_length)> on_start;
  // A piece of the body; an error ends the request with it.
  std::function<Result<void>(std::span<const std::uint8_t> piece)> on_data;
};

// The final status (2xx) on success; other statuses, transport errors and time-outs fail.
Result<int> http_get(std::string_view url, const HttpOptions& options, const HttpSink& sink);

struct ResponseHead {
  int status = 0;
  std::optional<std::uint64_t> length;
  bool chunked = false;
  std::string location;
};

// Reads one answer from a byte source, whatever the transport. `fill` appends what arrives to
// the buffer and says false at the end of the stream.
class ResponseReader {
 public:
  using Fill = std::function<Result<bool>(std::string& buffer)>;
  ResponseReader(Fill fill, HeaderLimits limits) : fill_(std::move(fill)), limits_(limits) {}

  Result<ResponseHead> head();
  // The body as the head describes it, in pieces to `sink`; more than max_body bytes is an error.
  Result<void> body(const ResponseHead& head, std::uint64_t max_body,
                    const std::function<Result<void>(std::string_view)>& sink);

  static std::string truncated() { return "the connection closed before the whole answer arrived"; }
  static std::string over_cap(std::uint64_t max_body) { return "sends more than " + std::to_string(max_body) + " bytes"; }

 private:
  Result<std::string> line();
  Result<void> exactly(std::optional<std::uint64_t> n, const std::function<Result<void>(std::string_view)>& sink);
  Result<void> chunked(const std::function<Result<void>(std::string_view)>& sink);
  Result<void> header_lines(ResponseHead* head);

  Fill fill_;
  HeaderLimits limits_;
  std::string buf_;
};

}  // namespace framework::plugins::updater
