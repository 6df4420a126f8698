/*
 * Serves canned HTTP answers to a client under test. One thread accepts a connection, reads one
 * request up to the blank line, records its path, looks up the answer and writes it, then takes
 * the next. The test's thread meanwhile changes routes, reads the recorded paths and closes held
 * sockets, all under the same mutex. Destruction has to wake the blocked accept before it can
 * join.
 */
#include "support/http_server.h"

#include <atomic>

#include <asio.hpp>
#include <asio/ssl.hpp>

using asio::ip::tcp;

struct HttpServer::Impl {
  asio::io_context io;
  // Port 0 lets the system pick a free port, which the next member reads back; both depend on the
  // order of declaration.
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::uint16_t port = acceptor.local_endpoint().port();
  mutable std::mutex m;
  std::map<std::string, Answer> routes;
  std::vector<std::string> seen;
  std::vector<std::shared_ptr<tcp::socket>> held;  // silent answers stay open until the end
  std::atomic<bool> stopping{false};
  std::thread thread;
  std::unique_ptr<asio::ssl::context> tls;

  // The socket is kept open for a silent answer; the stream is what is read and written.
  template <class Stream>
  void serve(std::shared_ptr<tcp::socket> sock, Stream& stream) {
    asio::error_code ec;
    asio::streambuf request;
    asio::read_until(stream, request, "\r\n\r\n", ec);
    if (ec) return;
    std::istream in(&request);
    std::string method, path;
    in >> method >> path;
    Answer a;
    {
      // The answer is copied under the lock and written after it, so a slow or endless one doesn't
      // block route() or requested().
      std::lock_guard lock(m);
      seen.push_back(path);
      auto it = routes.find(path);
      a = it == routes.end() ? Answer{404, "not here"} : it->second;
      if (a.silent) {
        held.push_back(sock);
        return;
      }
    }
    if (a.respond) {
      a.respond([&](std::string_view bytes) {
        asio::write(stream, asio::buffer(bytes.data(), bytes.size()), ec);
        return !ec;
      });
      sock->shutdown(tcp::socket::shutdown_both, ec);
      return;
    }
    std::string head = "HTTP/1.1 " + std::to_string(a.status) + " X\r\nConnection: close\r\n";
    if (!a.location.empty()) head += "Location: " + a.location + "\r\n";
    head += a.chunked ? "Transfer-Encoding: chunked\r\n" : "Content-Length: " + std::to_string(a.body.size()) + "\r\n";
    head += "\r\n";
    asio::write(stream, asio::buffer(head), ec);
    if (a.chunked) {
      // A body of 250 bytes goes out as chunks headed 64, 64 and 32 in hexadecimal; the empty
      // chunk after the loop ends it.
      for (std::size_t i = 0; i < a.body.size(); i += 100) {
        auto piece = a.body.substr(i, 100);
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        asio::write(stream, asio::buffer(std::string(size) + piece + "\r\n"), ec);
      }
      asio::write(stream, asio::buffer(std::string("0\r\n\r\n")), ec);
    } else {
      // The header has already announced the full length, so with 300 bytes and drop_after 120 the
      // client waits for 180 that never come.
      std::string body = a.drop_after ? a.body.substr(0, a.drop_after) : a.body;
      asio::write(stream, asio::buffer(body), ec);
    }
    sock->shutdown(tcp::socket::shutdown_both, ec);
  }

  void run() {
    for (;;) {
      auto s = std::make_shared<tcp::socket>(io);
      asio::error_code ec;
      acceptor.accept(*s, ec);
      if (stopping || ec) return;
      if (tls) {
        asio::ssl::stream<tcp::socket&> stream(*s, *tls);
        stream.handshake(asio::ssl::stream_base::server, ec);
        if (!ec) serve(s, stream);
      } else {
        serve(s, *s);
      }
    }
  }
};

HttpServer::HttpServer() : impl_(std::make_unique<Impl>()) {
  impl_->thread = std::thread([this] { impl_->run(); });
}

HttpServer::HttpServer(const std::string& cert_file, const std::string& key_file) : impl_(std::make_unique<Impl>()) {
  // The context is complete before the thread starts, as run() reads it without the lock.
  impl_->tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
  impl_->tls->use_certificate_chain_file(cert_file);
  impl_->tls->use_private_key_file(key_file, asio::ssl::context::pem);
  impl_->thread = std::thread([this] { impl_->run(); });
}

HttpServer::~HttpServer() {
  // Set before the wake-up connection, so that run() finds it true when accept returns and leaves
  // instead of serving.
  impl_->stopping = true;
  {
    // Wakes the blocking accept.
    asio::io_context io;
    tcp::socket wake(io);
    asio::error_code ec;
    wake.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), impl_->port), ec);
  }
  impl_->thread.join();
}

void HttpServer::route(const std::string& path, Answer answer) {
  std::lock_guard lock(impl_->m);
  impl_->routes[path] = std::move(answer);
}

std::string HttpServer::url(const std::string& path) const {
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port) + path;
}

// Reaches only the sockets held so far; a silent request that arrives later needs another call.
void HttpServer::release_held() {
  std::lock_guard lock(impl_->m);
  for (auto& s : impl_->held) {
    asio::error_code ec;
    s->shutdown(tcp::socket::shutdown_both, ec);
    s->close(ec);
  }
  impl_->held.clear();
}

std::vector<std::string> HttpServer::requested() const {
  std::lock_guard lock(impl_->m);
  return impl_->seen;
}
