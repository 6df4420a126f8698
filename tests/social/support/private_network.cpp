#include "support/private_network.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace social::test {
namespace {

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

ino_t net_namespace_inode() {
  struct stat st {};
  if (::stat("/proc/thread-self/ns/net", &st) != 0) return 0;
  return st.st_ino;
}

std::optional<std::string> make_private_network() {
  const ino_t before = net_namespace_inode();
  if (before == 0) return errno_text("stat /proc/thread-self/ns/net");
  if (::unshare(CLONE_NEWNET) != 0) {
    // Without the privilege, a user namespace of our own grants it (this works only while the
    // process has a single thread, as it has before the first test starts one).
    const std::string plain = errno_text("unshare(CLONE_NEWNET)");
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
      return plain + "; " + errno_text("unshare(CLONE_NEWUSER | CLONE_NEWNET)");
  }
  if (net_namespace_inode() == before) return std::string("namespace did not change");

  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return errno_text("socket");
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  std::optional<std::string> failure;
  if (::ioctl(s, SIOCGIFFLAGS, &ifr) != 0) {
    failure = errno_text("SIOCGIFFLAGS lo");
  } else {
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    if (::ioctl(s, SIOCSIFFLAGS, &ifr) != 0) failure = errno_text("SIOCSIFFLAGS lo");
  }
  ::close(s);
  return failure;
}

}  // namespace

std::optional<std::string> enter_private_network() {
  // Once per process, from the thread that runs the tests; threads started later inherit it.
  static std::once_flag once;
  static std::optional<std::string> result;
  std::call_once(once, [] { result = make_private_network(); });
  return result;
}

}  // namespace social::test
