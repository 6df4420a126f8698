#pragma once
// A loopback HTTP server of the test's own: fixed answers by path, served one connection at a
// time on its own thread.
#include <cstdint>
#include <functional>
#include <string_view>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct Answer {
  int status = 200;
  std::string body;
  bool chunked = false;           // no Content-Length, the body in pieces of 100 bytes
  std::size_t drop_after = 0;     // nonzero: close after this many body bytes
  bool silent = false;            // read the request, never answer
  std::string location;           // for redirects
  // Set: writes the whole answer itself, for as long as it likes; `write` is false once the
  // client has gone.
  std::function<void(const std::function<bool(std::string_view)>& write)> respond;
};

class HttpServer {
 public:
  HttpServer();
  // Over TLS with this certificate chain and key (PEM files).
  HttpServer(const std::string& cert_file, const std::string& key_file);
  ~HttpServer();
  void route(const std::string& path, Answer answer);
  std::string url(const std::string& path) const;  // http:// or https:// by the mode
  std::vector<std::string> requested() const;
  // Closes the connections of silent answers; their clients see the answer cut off.
  void release_held();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
