/*
 * Fetches an address over HTTP or HTTPS, follows redirects and hands the body to a sink piece by
 * piece. http_get opens a fresh Connection for each hop, writes one GET request and lets a
 * ResponseReader pull the answer through Connection::fill. The reader takes the head first and
 * then the body from one buffer, so body bytes that arrived with the header are not lost. Each
 * network step has its own time limit, while the total limit counts from options.started and
 * therefore spans all hops. Limits on line length, header lines, body size and redirects bound
 * what a server can make it read.
 */
#include "updater/http.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <vector>

#include <asio.hpp>
#include <asio/ssl.hpp>

namespace framework::plugins::updater {
namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

// The whole text must be a number: empty text, a sign, trailing characters as in "12a" and a value
// past 64 bits all give nullopt.
std::optional<std::uint64_t> parse_u64(std::string_view s, int base = 10) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// One connection; every step runs the io_context for at most the step time-out, and never past
// the request's deadline.
class Connection {
 public:
  Connection(const Url& url, const HttpOptions& options) : url_(url), options_(options), socket_(io_) {}

  // Resolves, connects and, for https, completes the TLS handshake, each as a step with its own
  // time limit. It must succeed before write or fill is called.
  Result<void> open() {
    tcp::resolver resolver(io_);
    tcp::resolver::results_type endpoints;
    auto ec = step([&](auto done) {
      resolver.async_resolve(url_.host, url_.port, [&, done](const asio::error_code& e, tcp::resolver::results_type r) {
        endpoints = std::move(r);
        done(e);
      });
    });
    if (ec) return fail("could not resolve " + url_.host, ec);
    // The endpoints are tried in turn, but all attempts together share this one step's limit.
    ec = step([&](auto done) {
      asio::async_connect(socket_, endpoints, [done](const asio::error_code& e, const tcp::endpoint&) { done(e); });
    });
    if (ec) return fail("could not connect to " + url_.host, ec);
    if (url_.scheme == "https") {
      tls_context_ = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
      tls_context_->set_default_verify_paths();
      tls_context_->set_verify_mode(asio::ssl::verify_peer);
      // The stream works on a reference to socket_, so when step() closes the socket on a
      // time-out, a pending TLS operation ends as well.
      tls_ = std::make_unique<asio::ssl::stream<tcp::socket&>>(socket_, *tls_context_);
      tls_->set_verify_callback(asio::ssl::host_name_verification(url_.host));
      // The name has to be set before the handshake, because a server with several sites picks its
      // certificate by it, and the check above compares that certificate with the same host.
      SSL_set_tlsext_host_name(tls_->native_handle(), url_.host.c_str());
      ec = step([&](auto done) { tls_->async_handshake(asio::ssl::stream_base::client, done); });
      if (ec) return fail("secure connection to " + url_.host + " failed", ec);
    }
    return {};
  }

  // The data is not copied: it stays valid because step() does not return before the write's
  // handler has run.
  Result<void> write(const std::string& data) {
    auto ec = step([&](auto done) {
      auto h = [done](const asio::error_code& e, std::size_t) { done(e); };
      if (tls_) asio::async_write(*tls_, asio::buffer(data), h);
      else asio::async_write(socket_, asio::buffer(data), h);
    });
    if (ec) return fail("sending the request failed", ec);
    return {};
  }

  // More bytes into buf; false at the end of the stream.
  Result<bool> fill(std::string& buf) {
    char chunk[16384];
    std::size_t n = 0;
    auto ec = step([&](auto done) {
      auto h = [&n, done](const asio::error_code& e, std::size_t k) {
        n = k;
        done(e);
      };
      if (tls_) tls_->async_read_some(asio::buffer(chunk), h);
      else socket_.async_read_some(asio::buffer(chunk), h);
    });
    // Bytes are kept before the error is looked at, so any that came with the end of the stream
    // still reach the reader.
    buf.append(chunk, n);
    if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) return false;
    if (ec) return std::unexpected(fail("reading the answer failed", ec).error());
    return true;
  }

 private:
  // Set by step() when the request's deadline, not the step's time-out, cut it short.
  static constexpr int kPastDeadline = -1;

  // Makes a blocking call out of an asynchronous one: start receives the callback to pass on as
  // completion handler, and the io_context runs until that has stored a result or the limit is
  // over.
  template <class Start>
  asio::error_code step(Start start) {
    auto limit = options_.step_timeout;
    if (options_.total_timeout.count() > 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(options_.started + options_.total_timeout - Clock::now());
      // With no time left the operation is not even started.
      if (left.count() <= 0) return past_deadline();
      if (left < limit) {
        limit = left;
        // Remembers which limit applies, so that a time-out is blamed on the right one: with a 30
        // s step limit and 12 s left, the step gets 12 s and the deadline is the cause.
        deadline_bound_ = true;
      } else {
        deadline_bound_ = false;
      }
    }
    std::optional<asio::error_code> result;
    start([&result](const asio::error_code& e) { result = e; });
    // A context that ran out of work in the step before stays stopped, and would return at once
    // without this.
    io_.restart();
    io_.run_for(limit);
    if (!result) {
      asio::error_code ignored;
      // Closing the socket aborts the pending operation, and the run below lets its handler
      // finish. That must happen before returning, since the handlers refer to local variables of
      // this function and its callers.
      socket_.close(ignored);
      io_.restart();
      io_.run();
      return deadline_bound_ ? past_deadline() : asio::error::timed_out;
    }
    return *result;
  }

  asio::error_code past_deadline() {
    past_deadline_ = true;
    return asio::error::timed_out;
  }

  // Always returns an error. The limit is rounded up to whole seconds, so 1500 ms is reported as 2
  // s.
  Result<void> fail(const std::string& what, const asio::error_code& ec) {
    if (ec == asio::error::timed_out && past_deadline_)
      return std::unexpected(what + ": the server did not send its whole answer within " +
                             std::to_string((options_.total_timeout.count() + 999) / 1000) + " s");
    if (ec == asio::error::timed_out) return std::unexpected(what + ": the server did not answer in time");
    return std::unexpected(what + ": " + ec.message());
  }

  Url url_;
  HttpOptions options_;
  // The order of these members matters: the socket needs the io_context, and the TLS stream needs
  // the socket and the TLS context, so each is destroyed before what it uses.
  asio::io_context io_;
  tcp::socket socket_;
  std::unique_ptr<asio::ssl::context> tls_context_;
  std::unique_ptr<asio::ssl::stream<tcp::socket&>> tls_;
  bool deadline_bound_ = false;
  bool past_deadline_ = false;
};

}  // namespace

// Returns the next line without its CRLF and leaves everything after it in the buffer for the next
// reader.
Result<std::string> ResponseReader::line() {
  std::size_t searched = 0;
  for (;;) {
    if (auto nl = buf_.find("\r\n", searched); nl != std::string::npos) {
      if (nl > limits_.max_line) break;
      std::string l = buf_.substr(0, nl);
      buf_.erase(0, nl + 2);
      return l;
    }
    // A line may hold max_line bytes, and one byte more can be the CR of its ending. With a
    // maximum of 10, 11 bytes without a CRLF may still be fine, 12 cannot be.
    if (buf_.size() > limits_.max_line + 1) break;
    // The last byte is searched again, because it may be a CR whose LF comes with the next read.
    searched = buf_.empty() ? 0 : buf_.size() - 1;
    auto more = fill_(buf_);
    if (!more) return std::unexpected(more.error());
    if (!*more) return std::unexpected(truncated());
  }
  return std::unexpected("a line of the answer's header is longer than " + std::to_string(limits_.max_line) + " bytes");
}

// Reads up to and including the blank line that ends a header. With a null head it reads the
// trailers after a chunked body under the same limits.
Result<void> ResponseReader::header_lines(ResponseHead* head) {
  for (std::size_t count = 0;; ++count) {
    auto l = line();
    if (!l) return std::unexpected(l.error());
    if (l->empty()) return {};
    // Checked after the blank line, so a header of exactly max_lines lines passes.
    if (count == limits_.max_lines)
      return std::unexpected("the answer's header has more than " + std::to_string(limits_.max_lines) + " lines");
    if (!head) continue;  // chunk trailers: counted, not read
    auto colon = l->find(':');
    if (colon == std::string::npos) continue;
    auto name = lower(trim(std::string_view(*l).substr(0, colon)));
    auto value = trim(std::string_view(*l).substr(colon + 1));
    if (name == "content-length") {
      head->length = parse_u64(value);
      if (!head->length) return std::unexpected("the server sent a bad Content-Length");
    } else if (name == "transfer-encoding") {
      head->chunked = lower(value).find("chunked") != std::string::npos;
    } else if (name == "location") {
      head->location = value;
    }
  }
}

Result<ResponseHead> ResponseReader::head() {
  auto status_line = line();
  if (!status_line) return std::unexpected(status_line.error());
  // "HTTP/1.1 200 OK": three digits after the first blank.
  const std::string_view s = *status_line;
  // In "HTTP/1.1 200 OK" the blank is at 8, the code at 9 to 11 and the next blank at 12. A line
  // that ends right after the code is accepted too.
  const auto sp = s.find(' ');
  if (s.rfind("HTTP/", 0) != 0 || sp == std::string_view::npos || s.size() < sp + 4 ||
      (s.size() > sp + 4 && s[sp + 4] != ' '))
    return std::unexpected("the server's answer is not HTTP");
  auto code = parse_u64(s.substr(sp + 1, 3));
  if (!code || *code < 100) return std::unexpected("the server's answer is not HTTP");
  ResponseHead h;
  h.status = static_cast<int>(*code);
  if (auto r = header_lines(&h); !r) return std::unexpected(r.error());
  return h;
}

// Passes n bytes to the sink, or everything up to the end of the stream when n is not given. Bytes
// past n stay buffered: with n = 10 and reads of 4 and 8 bytes, the sink gets 4 and 6, and 2
// remain for the next line().
Result<void> ResponseReader::exactly(std::optional<std::uint64_t> n,
                                     const std::function<Result<void>(std::string_view)>& sink) {
  std::uint64_t left = n.value_or(0);
  for (;;) {
    if (!buf_.empty()) {
      std::size_t take = n ? static_cast<std::size_t>(std::min<std::uint64_t>(left, buf_.size())) : buf_.size();
      if (take) {
        if (auto r = sink(std::string_view(buf_).substr(0, take)); !r) return r;
        buf_.erase(0, take);
        left -= n ? take : 0;
      }
    }
    if (n && left == 0) return {};
    auto more = fill_(buf_);
    if (!more) return std::unexpected(more.error());
    if (!*more) {
      // The last read may have brought bytes along with the end; they are passed on first, and the
      // next read reports the end again.
      if (!buf_.empty()) continue;
      if (n) return std::unexpected(truncated());
      return {};
    }
  }
}

// Each chunk is a size line in hexadecimal, that many bytes and a CRLF; a size of 0 ends the body,
// and only trailers follow.
Result<void> ResponseReader::chunked(const std::function<Result<void>(std::string_view)>& sink) {
  for (;;) {
    auto size_line = line();
    if (!size_line) return std::unexpected(size_line.error());
    auto semi = size_line->find(';');
    // Anything from a semicolon on is an extension and is dropped: "1a;x=y" means 26 bytes.
    auto size = parse_u64(trim(std::string_view(*size_line).substr(0, semi)), 16);
    if (!size) return std::unexpected("the server sent a bad chunk");
    if (*size == 0) return header_lines(nullptr);
    if (auto r = exactly(*size, sink); !r) return r;
    // The CRLF after the data reads as an empty line; any other text means that the stated size
    // was wrong.
    auto end = line();
    if (!end) return std::unexpected(end.error());
    if (!end->empty()) return std::unexpected("the server sent a bad chunk");
  }
}

Result<void> ResponseReader::body(const ResponseHead& head, std::uint64_t max_body,
                                  const std::function<Result<void>(std::string_view)>& sink) {
  // Answers with these statuses have no body, whatever their header says, so waiting for one would
  // only end in a time-out.
  if (head.status == 204 || head.status == 304 || head.status < 200) return {};
  if (!head.chunked && head.length && *head.length > max_body) return std::unexpected(over_cap(max_body));
  std::uint64_t total = 0;
  // Counts over all chunks and checks before passing a piece on, so the sink never receives more
  // than max_body bytes, even when no length was declared.
  auto capped = [&](std::string_view piece) -> Result<void> {
    total += piece.size();
    if (total > max_body) return std::unexpected(over_cap(max_body));
    return sink(piece);
  };
  return head.chunked ? chunked(capped) : exactly(head.length, capped);
}

Result<Url> parse_url(std::string_view text) {
  auto sep = text.find("://");
  if (sep == std::string_view::npos) return std::unexpected("not an address: " + std::string(text));
  Url u;
  u.scheme = lower(std::string(text.substr(0, sep)));
  if (u.scheme != "http" && u.scheme != "https") return std::unexpected("not a web address: " + std::string(text));
  auto rest = text.substr(sep + 3);
  auto slash = rest.find_first_of("/?#");
  auto authority = rest.substr(0, slash);
  u.target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  // A fragment is not sent to a server. The tail "?x=1#top" becomes "?x=1" here and "/?x=1" on the
  // next line, as a request target has to start with a slash.
  if (auto hash = u.target.find('#'); hash != std::string::npos) u.target.erase(hash);
  if (u.target.empty() || u.target[0] != '/') u.target.insert(0, "/");
  // The message leaves the address out, so a password in it does not end up in an error text.
  if (authority.find('@') != std::string_view::npos) return std::unexpected("an address with user details is not used");
  auto colon = authority.rfind(':');
  if (colon != std::string_view::npos && authority.find(']') == std::string_view::npos) {
    u.host = std::string(authority.substr(0, colon));
    u.port = std::string(authority.substr(colon + 1));
    if (!parse_u64(u.port)) return std::unexpected("bad port in " + std::string(text));
  } else {
    u.host = std::string(authority);
    u.port = u.scheme == "https" ? "443" : "80";
  }
  if (u.host.empty()) return std::unexpected("no host in " + std::string(text));
  // Host and target go into the request as they are, where a blank or a line break would end the
  // request line or a header early.
  auto bad = [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7f; };
  if (std::any_of(u.host.begin(), u.host.end(), bad) || std::any_of(u.target.begin(), u.target.end(), bad))
    return std::unexpected("bad characters in " + std::string(text));
  return u;
}

Result<int> http_get(std::string_view first_url, const HttpOptions& options, const HttpSink& sink) {
  // A request that waited its turn behind others may have no time left: say so, not what the
  // first step would then have failed at.
  if (options.total_timeout.count() > 0 && Clock::now() >= options.started + options.total_timeout) {
    return std::unexpected("the request's " + std::to_string((options.total_timeout.count() + 999) / 1000) +
                           " s ran out while it waited for other requests, before it was sent");
  }
  std::string url(first_url);
  for (int hop = 0;; ++hop) {
    auto u = parse_url(url);
    if (!u) return std::unexpected(u.error());
    // Checked on each hop, so a redirect from https to plain http is refused as well unless the
    // options allow it.
    if (u->scheme != "https" && !options.allow_plain_http)
      return std::unexpected("refusing an unencrypted address: " + url);
    Connection c(*u, options);
    if (auto r = c.open(); !r) return std::unexpected(r.error());
    const std::string host = (u->port == "443" || u->port == "80") ? u->host : u->host + ":" + u->port;
    // No compression is asked for, as the body is passed on undecoded. Closing the connection
    // afterwards fits the one request per Connection, and marks the end of a body without a
    // length.
    if (auto r = c.write("GET " + u->target + " HTTP/1.1\r\nHost: " + host +
                         "\r\nUser-Agent: wobbin-updater\r\nAccept: */*\r\nAccept-Encoding: identity\r\n"
                         "Connection: close\r\n\r\n");
        !r)
      return std::unexpected(r.error());
    ResponseReader reader([&c](std::string& buf) { return c.fill(buf); }, options.header);
    auto head = reader.head();
    if (!head) return std::unexpected(head.error());
    const int s = head->status;
    if (s == 301 || s == 302 || s == 303 || s == 307 || s == 308) {
      if (head->location.empty()) return std::unexpected("a redirect without a target from " + url);
      // With max_redirects = 2, the redirects of the first two answers are followed and a third
      // one fails, so at most three requests are sent.
      if (hop >= options.max_redirects) return std::unexpected("too many redirects from " + std::string(first_url));
      if (head->location[0] == '/') url = u->scheme + "://" + host + head->location;
      else url = head->location;
      continue;
    }
    if (s < 200 || s > 299) return std::unexpected(url + " answered with status " + std::to_string(s));
    // Repeats a check of body(), so that on_start is not called for an answer already known to be
    // too large.
    if (!head->chunked && head->length && *head->length > options.max_body)
      return std::unexpected(url + " " + ResponseReader::over_cap(options.max_body));
    // The sink gets no length for a chunked answer, whose size is known only at its end.
    if (sink.on_start) sink.on_start(head->chunked ? std::nullopt : head->length);
    auto r = reader.body(*head, options.max_body, [&](std::string_view piece) -> Result<void> {
      if (!sink.on_data) return {};
      return sink.on_data({reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()});
    });
    if (!r) {
      // The reader does not know the address, so its size error is recognised by its text and the
      // address is put in front.
      if (r.error() == ResponseReader::over_cap(options.max_body)) return std::unexpected(url + " " + r.error());
      return std::unexpected(r.error());
    }
    return s;
  }
}

}  // namespace framework::plugins::updater
