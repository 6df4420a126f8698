/*
 * Carries IPv4 datagrams over POSIX sockets, each UdpSocket owning one descriptor that it closes
 * when destroyed. A socket comes from bind or duplicate, takes its options from the setters, and
 * then serves receive and send_to. Endpoints hold host byte order and are converted where they
 * meet the platform calls. Failures return as results with text made from errno, while a receive
 * that runs out of time is an outcome of its own, not an error.
 */
#include "social/discovery/udp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <ostream>
#include <system_error>

namespace social {
namespace {

sockaddr_in to_sockaddr(const Ipv4Endpoint& ep) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(ep.address);
  sa.sin_port = htons(ep.port);
  return sa;
}

// Call it straight after the failed system call, since any later call may overwrite errno.
framework::Result<void> last_error() { return framework::err(os_error_text(errno)); }

}  // namespace

framework::Result<Ipv4Endpoint> parse_ipv4_endpoint(std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return framework::err("invalid socket address syntax");
  const std::string host(text.substr(0, colon));
  const std::string_view port_text = text.substr(colon + 1);
  in_addr addr{};
  // Takes four decimal parts only, so a host name or a short form such as "127.1" is refused here.
  if (inet_pton(AF_INET, host.c_str(), &addr) != 1)
    return framework::err("invalid socket address syntax");
  unsigned port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // The whole rest must be digits: "80x" stops before the end, "-1" does not parse as unsigned,
  // and "70000" parses but exceeds a port's 16 bits.
  if (port_text.empty() || ec != std::errc() || end != port_text.data() + port_text.size() ||
      port > 65535)
    return framework::err("invalid socket address syntax");
  return Ipv4Endpoint{ntohl(addr.s_addr), static_cast<std::uint16_t>(port)};
}

std::string to_string(const Ipv4Endpoint& ep) {
  in_addr addr{htonl(ep.address)};
  char buf[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &addr, buf, sizeof buf);
  return std::string(buf) + ":" + std::to_string(ep.port);
}

std::string os_error_text(int error_number) {
  return std::system_category().message(error_number) + " (os error " +
         std::to_string(error_number) + ")";
}

framework::Result<UdpSocket> UdpSocket::bind(const Ipv4Endpoint& at) {
  // CLOEXEC from the start: the monitor runs child processes, which must not keep the port.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return framework::err(os_error_text(errno));
  // Owned from here on, so a failed bind below closes the descriptor on return, after the error
  // text has been built from errno.
  UdpSocket sock(fd);
  const sockaddr_in sa = to_sockaddr(at);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0)
    return framework::err(os_error_text(errno));
  return sock;
}

// The source is left at -1, the mark for "owns nothing", so that two destructors don't close the
// same descriptor.
UdpSocket::UdpSocket(UdpSocket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  // Without this test a self-move would close the socket's own descriptor and then lose it.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

UdpSocket::~UdpSocket() {
  if (fd_ >= 0) ::close(fd_);
}

framework::Result<void> UdpSocket::set_broadcast(bool on) {
  const int v = on ? 1 : 0;
  if (::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &v, sizeof v) != 0) return last_error();
  return {};
}

framework::Result<void> UdpSocket::set_receive_timeout(std::chrono::milliseconds timeout) {
  timeval tv{};
  // Split into whole seconds and microseconds: 1500 ms gives 1 and 500000. A timeout of 0 means
  // waiting without limit, not returning at once.
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return last_error();
  return {};
}

framework::Result<UdpSocket> UdpSocket::duplicate() const {
  // Both handles share one socket, so an option set through either holds for both, but each closes
  // its own descriptor. The port stays bound until the last one is closed.
  const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return framework::err(os_error_text(errno));
  return UdpSocket(fd);
}

framework::Result<Ipv4Endpoint> UdpSocket::local_endpoint() const {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  // After a bind to port 0 this is how to learn the port the system chose.
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
    return framework::err(os_error_text(errno));
  return Ipv4Endpoint{ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port)};
}

RecvOutcome UdpSocket::receive(std::span<std::uint8_t> buf) {
  // Linux cuts an over-long datagram to the buffer silently; MSG_TRUNC makes it tell the real
  // length, so such a datagram can be refused whole.
  sockaddr_in sa{};
  socklen_t sa_len = sizeof sa;
  const ssize_t n =
      ::recvfrom(fd_, buf.data(), buf.size(), MSG_TRUNC, reinterpret_cast<sockaddr*>(&sa), &sa_len);
  if (n < 0) {
    const int e = errno;
    // These codes mean that no datagram came within the receive timeout; callers can simply try
    // again.
    if (e == EAGAIN || e == EWOULDBLOCK || e == ETIMEDOUT) return {RecvOutcome::Kind::timed_out, 0, {}, {}};
    return {RecvOutcome::Kind::error, 0, os_error_text(e), {}};
  }
  // With a 1024-byte buffer, a 1500-byte datagram returns n = 1500 and is refused, while one of
  // exactly 1024 passes. An empty datagram is valid too, with size 0.
  if (static_cast<std::size_t>(n) > buf.size())
    return {RecvOutcome::Kind::error, 0, os_error_text(EMSGSIZE), {}};
  return {RecvOutcome::Kind::datagram, static_cast<std::size_t>(n), {},
          Ipv4Endpoint{ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port)}};
}

framework::Result<void> UdpSocket::send_to(std::span<const std::uint8_t> payload,
                                           const Ipv4Endpoint& to) {
  const sockaddr_in sa = to_sockaddr(to);
  if (::sendto(fd_, payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&sa),
               sizeof sa) < 0)
    return last_error();
  return {};
}

std::ostream& operator<<(std::ostream& os, RecvOutcome::Kind kind) {
  switch (kind) {
    case RecvOutcome::Kind::datagram: return os << "datagram";
    case RecvOutcome::Kind::timed_out: return os << "timed_out";
    case RecvOutcome::Kind::error: return os << "error";
  }
  // Reached only by a value cast from outside the enumerators.
  return os << "Kind(" << static_cast<int>(kind) << ")";
}

}  // namespace social
