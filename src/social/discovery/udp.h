#pragma once
// A small UDP layer for LAN presence: numeric IPv4 endpoints, the two socket roles the listener
// and the sender need, and a POSIX socket that is never inherited by child processes.
#include <framework/result.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

namespace social {

struct Ipv4Endpoint {
  std::uint32_t address = 0;  // host byte order
  std::uint16_t port = 0;

  bool operator==(const Ipv4Endpoint&) const = default;
};

// "a.b.c.d:port", numeric only (no name lookup).
framework::Result<Ipv4Endpoint> parse_ipv4_endpoint(std::string_view text);
std::string to_string(const Ipv4Endpoint& ep);

// The system's message for an error number and the number, e.g. "Address already in use (os error 98)".
std::string os_error_text(int error_number);

struct RecvOutcome {
  enum class Kind { datagram, timed_out, error };
  Kind kind = Kind::timed_out;
  std::size_t size = 0;  // bytes of the datagram (kind datagram)
  std::string error;     // the error's description (kind error)
  Ipv4Endpoint from;     // the sender (kind datagram)
};
// How a test failure shows it.
std::ostream& operator<<(std::ostream& os, RecvOutcome::Kind kind);

class DatagramReceiver {
 public:
  virtual ~DatagramReceiver() = default;
  // Waits at most the read timeout. A datagram longer than buf is reported as an error and
  // nothing of it is kept.
  virtual RecvOutcome receive(std::span<std::uint8_t> buf) = 0;
};

class DatagramSender {
 public:
  virtual ~DatagramSender() = default;
  virtual framework::Result<void> send_to(std::span<const std::uint8_t> payload,
                                          const Ipv4Endpoint& to) = 0;
};

class UdpSocket final : public DatagramReceiver, public DatagramSender {
 public:
  // An IPv4 datagram socket bound to `at`, with no address-reuse option.
  static framework::Result<UdpSocket> bind(const Ipv4Endpoint& at);

  UdpSocket(UdpSocket&& other) noexcept;
  UdpSocket& operator=(UdpSocket&& other) noexcept;
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;
  ~UdpSocket() override;

  framework::Result<void> set_broadcast(bool on);
  framework::Result<void> set_receive_timeout(std::chrono::milliseconds timeout);
  // A second handle on the same socket (same binding and options).
  framework::Result<UdpSocket> duplicate() const;
  framework::Result<Ipv4Endpoint> local_endpoint() const;

  RecvOutcome receive(std::span<std::uint8_t> buf) override;
  framework::Result<void> send_to(std::span<const std::uint8_t> payload,
                                  const Ipv4Endpoint& to) override;

  int native_handle() const { return fd_; }

 private:
  explicit UdpSocket(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace social
