/*
 * Passes a working folder and arguments from one process to another of the same user over a Unix
 * socket. socket_place derives where the socket lives, check_private_folder tests that folder,
 * listen_at opens the receiving end and hand_over the sending one; both ends must use the same
 * path. encode_handover and decode_handover turn the message into one line of JSON and back. The
 * line end is not added here: hand_over sends the message exactly as given.
 */
#include "single_instance/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <thread>

#include <framework/json_depth.h>
#include <framework/private_files.h>
#include <framework/text.h>

#include <nlohmann/json.hpp>

namespace framework::plugins::single_instance {
std::string encode_handover(std::string_view cwd, const std::vector<std::string>& argv) {
  nlohmann::ordered_json j;
  // A folder name that is not UTF-8 is sent as empty, since a repaired path would name another
  // folder; in arguments, bad bytes become replacement characters.
  j["cwd"] = framework::text::is_valid_utf8(cwd) ? std::string(cwd) : std::string();
  j["argv"] = argv;
  // JSON text never holds a raw line break, so the line is the whole message.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// All or nothing: a missing key or one argument that is not a string yields nullopt, while unknown
// keys are ignored. With exceptions off, bad JSON comes back as a discarded value.
std::optional<Handover> decode_handover(std::string_view line) {
  // A real message is two levels deep; a deep one would only cost stack when copied.
  if (!json_within_depth(line)) return std::nullopt;
  auto j = nlohmann::json::parse(line, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto cwd = j.find("cwd");
  auto argv = j.find("argv");
  if (cwd == j.end() || !cwd->is_string() || argv == j.end() || !argv->is_array()) return std::nullopt;
  Handover h;
  h.cwd = cwd->get<std::string>();
  for (const auto& a : *argv) {
    if (!a.is_string()) return std::nullopt;
    h.argv.push_back(a.get<std::string>());
  }
  return h;
}

// Tries XDG_RUNTIME_DIR, then the data folder if the socket's path fits, then TMPDIR or /tmp; an
// empty or relative variable counts as unset. For the name "app", uid 1000 and no variable set,
// the socket is /tmp/app-1000/app-si and the marker /tmp/app-1000/app-si.lock.
Place socket_place(std::string_view identifier, const Env& env, unsigned uid) {
  std::string name(identifier);
  Place p;
  auto absolute = [&](const char* var) -> std::optional<std::string> {
    auto v = env(var);
    if (v && !v->empty() && v->front() == '/') return v;
    return std::nullopt;
  };
  auto fits = [&](const std::filesystem::path& folder) {
    // Strictly less leaves room for the ending NUL: of Linux's 108 bytes, 107 can be path.
    // address() applies the same limit.
    return (folder / (name + "-si")).string().size() < sizeof(sockaddr_un::sun_path);
  };
  std::optional<std::filesystem::path> data;
  if (auto x = absolute("XDG_DATA_HOME")) data = std::filesystem::path(*x) / name;
  else if (auto h = absolute("HOME")) data = std::filesystem::path(*h) / ".local" / "share" / name;
  if (auto dir = absolute("XDG_RUNTIME_DIR")) {
    p.folder = *dir;
  } else if (data && fits(*data)) {
    p.folder = data->string();
    p.make_folder = p.own_folder = true;
  } else {
    // The uid keeps users who share the temporary folder apart.
    p.folder = (std::filesystem::path(absolute("TMPDIR").value_or("/tmp")) / (name + "-" + std::to_string(uid))).string();
    p.make_folder = true;
  }
  p.socket = (std::filesystem::path(p.folder) / (name + "-si")).string();
  p.marker = p.socket + ".lock";
  return p;
}

Result<void> check_private_folder(const Place& place, unsigned uid) {
  if (place.make_folder) {
    const auto existing = place.own_folder ? ExistingFolder::kTighten : ExistingFolder::kLeave;
    // ENOTDIR is let through, so the open below decides and words the error.
    if (const int e = make_private_folders(place.folder, existing); e != 0 && e != ENOTDIR)
      return err("cannot create " + place.folder + ": " + std::strerror(e));
  }
  // Opened without following a link, then judged by what was opened.
  int fd = ::open(place.folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return err("cannot open " + place.folder + ": " + std::strerror(errno));
  struct stat st {};
  int rc = ::fstat(fd, &st);
  ::close(fd);
  if (rc != 0) return err("cannot read " + place.folder + ": " + std::strerror(errno));
  if (st.st_uid != uid) return err(place.folder + " belongs to another user");
  // One bit for group or others is enough to fail: 0700 passes, 0750 leaves 050 and is refused.
  if ((st.st_mode & 077) != 0) return err(place.folder + " is open to other users");
  return {};
}

// The kernel supplies the uid, so the peer cannot claim another. nullopt is unequal to every uid,
// so hand_over then answers other_user.
std::optional<unsigned> peer_uid(int fd) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
  return cred.uid;
}

namespace {

std::optional<sockaddr_un> address(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (path.size() >= sizeof a.sun_path) return std::nullopt;
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  return a;
}

// Also true on a hang-up or error, which poll reports unasked; the send or recv that follows tells
// them apart. A signal restarts the wait with the full ms.
bool wait_for(int fd, short events, int ms) {
  pollfd p{fd, events, 0};
  for (;;) {
    int rc = ::poll(&p, 1, ms);
    if (rc < 0 && errno == EINTR) continue;
    return rc > 0;
  }
}

}  // namespace

// bind fails on an existing file, so whatever stands at the path is removed first. That would cut
// a running listener off from new callers, so only the first instance may call this. The caller
// owns the returned descriptor.
Result<int> listen_at(const std::string& socket) {
  auto a = address(socket);
  if (!a) return err("the socket's path is too long: " + socket);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return err(std::string("cannot make a socket: ") + std::strerror(errno));
  ::unlink(socket.c_str());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&*a), sizeof *a) != 0 || ::chmod(socket.c_str(), 0600) != 0 ||
      ::listen(fd, 16) != 0) {
    std::string why = std::strerror(errno);
    ::close(fd);
    return err("cannot listen on " + socket + ": " + why);
  }
  return fd;
}

std::ostream& operator<<(std::ostream& os, Sent sent) {
  switch (sent) {
    case Sent::delivered: return os << "delivered";
    case Sent::no_receiver: return os << "no_receiver";
    case Sent::other_user: return os << "other_user";
  }
  return os << "Sent(" << static_cast<int>(sent) << ")";
}

// connect_ms bounds the retries, while ack_ms applies to each single wait, so the call can outlast
// their sum. After no_receiver a part of the message may already have gone out.
Sent hand_over(const std::string& socket, std::string_view message, unsigned uid, int connect_ms, int ack_ms) {
  auto a = address(socket);
  if (!a) return Sent::no_receiver;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(connect_ms);
  int fd = -1;
  for (;;) {
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Sent::no_receiver;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*a), sizeof *a) == 0) break;
    ::close(fd);
    fd = -1;
    // The first instance holds the marker a moment before it listens.
    if ((errno != ENOENT && errno != ECONNREFUSED) || std::chrono::steady_clock::now() >= deadline)
      return Sent::no_receiver;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The arguments may carry sign-in tokens: they go to this user's own instance only.
  if (peer_uid(fd) != uid) {
    ::close(fd);
    return Sent::other_user;
  }
  std::string_view rest = message;
  while (!rest.empty()) {
    if (!wait_for(fd, POLLOUT, ack_ms)) break;
    // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE, which by default ends
    // the process. After a short send the loop goes on with the rest: 100 of 250 bytes taken
    // leaves 150.
    ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  if (!rest.empty()) {
    ::close(fd);
    return Sent::no_receiver;
  }
  // The answer comes once the running instance has handled the message.
  std::string answer;
  char buf[64];
  // The answer's content is not examined. A line end, a close, an error or ack_ms of silence ends
  // the wait, and the result is delivered in each case, since the whole message has been sent.
  while (answer.find('\n') == std::string::npos && wait_for(fd, POLLIN, ack_ms)) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answer.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return Sent::delivered;
}

}  // namespace framework::plugins::single_instance
