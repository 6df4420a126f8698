#pragma once
// Opening a file that other programs control (a tool's log, a description, a database, a skin's
// files). Opening a named pipe for reading blocks until a writer comes, and a device may block or
// never end, so the open never waits and only a regular file, as the opened handle says, is
// given back: a path swapped for something else between a look and the open changes nothing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <utility>

#include "framework/result.h"

namespace framework {

class RegularFile {
 public:
  RegularFile(int fd, const struct stat& st) : fd_(fd), stat_(st) {}
  RegularFile(RegularFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), stat_(other.stat_) {}
  RegularFile& operator=(RegularFile&& other) noexcept {
    if (this != &other) {
      close_fd();
      fd_ = std::exchange(other.fd_, -1);
      stat_ = other.stat_;
    }
    return *this;
  }
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  ~RegularFile() { close_fd(); }

  int fd() const { return fd_; }
  // What the opened handle said when it was opened.
  const struct stat& status() const { return stat_; }
  std::uint64_t size() const { return stat_.st_size > 0 ? static_cast<std::uint64_t>(stat_.st_size) : 0; }
  // Hands the descriptor over to the caller, who closes it.
  int release() { return std::exchange(fd_, -1); }

 private:
  void close_fd() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_;
  struct stat stat_;
};

inline constexpr const char* kNotARegularFile = "not a regular file";
inline constexpr const char* kFileTooLarge = "file too large";

// Opens `name` (relative to the folder dir_fd, or AT_FDCWD) for reading without waiting, and keeps
// it only when the handle is a regular file. extra_flags adds e.g. O_NOFOLLOW. A folder is refused
// with the system's own words ("Is a directory"), anything else with kNotARegularFile.
inline Result<RegularFile> open_regular_file_at(int dir_fd, const char* name, int extra_flags = 0) {
  const int fd = ::openat(dir_fd, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | extra_flags);
  if (fd < 0) return err(std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    return err(std::strerror(e));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return err(S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : kNotARegularFile);
  }
  return RegularFile(fd, st);
}

inline Result<RegularFile> open_regular_file(const std::filesystem::path& path, int extra_flags = 0) {
  return open_regular_file_at(AT_FDCWD, path.c_str(), extra_flags);
}

// Reads from the current position to the end, at most max_bytes (more is an error, so that a file
// that keeps growing cannot run the reader out of memory).
inline Result<std::string> read_rest(const RegularFile& file, std::size_t max_bytes = std::numeric_limits<std::size_t>::max()) {
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(file.fd(), buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return err(std::strerror(errno));
    if (n == 0) return text;
    if (static_cast<std::size_t>(n) > max_bytes - text.size()) return err(kFileTooLarge);
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

// The whole content of a regular file (links followed).
inline Result<std::string> read_regular_file(const std::filesystem::path& path,
                                             std::size_t max_bytes = std::numeric_limits<std::size_t>::max()) {
  auto file = open_regular_file(path);
  if (!file) return err(file.error());
  return read_rest(*file, max_bytes);
}

}  // namespace framework
