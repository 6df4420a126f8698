/*
 * Moves whole store files between memory and disk through POSIX calls and turns each failure into
 * text with the path and the errno message. A read collects chunks until end of file or one byte
 * past the bound. A write goes through a temporary file in a fixed order: write, sync, close,
 * rename, then sync of the folder. Up to the rename, a failure removes the temporary file and
 * leaves the old one as it was. The one piece of shared state is the test hook, which runs between
 * close and rename.
 */
#include "file_io.h"

#include <framework/private_files.h>
#include <framework/store/store.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace framework::store {

namespace {
// Process-wide, null when no hook is set; atomic, so one thread may set it while another is
// writing a file.
std::atomic<void (*)(const std::filesystem::path&)> before_rename_hook{nullptr};
}

namespace testing {
void set_before_rename_hook(void (*hook)(const std::filesystem::path& temp)) { before_rename_hook = hook; }
}  // namespace testing

namespace detail {

std::string os_error(int error_number) {
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

namespace {

// Owns one descriptor and closes it on every return path. A negative number is allowed and means
// there is nothing to close.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// The error number comes in by value, so building the text cannot change it through errno.
std::string failure(std::string_view what, const std::filesystem::path& path, int error_number) {
  return std::string(what) + " " + path.string() + ": " + os_error(error_number);
}

}  // namespace

Result<std::optional<std::string>> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    // ENOTDIR: a parent is a plain file, so there is no store file either.
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>{};
    return err(failure("failed to open", path, errno));
  }
  std::string bytes;
  char buf[1 << 16];
  // The bound itself still passes the test, so want is at least 1 and a read of 0 can only mean
  // end of file. With max_bytes 100000 and full reads: 65536 bytes, then 34465, giving 100001, and
  // the loop ends.
  while (bytes.size() <= max_bytes) {
    const std::size_t want = std::min(sizeof buf, max_bytes + 1 - bytes.size());
    ssize_t n = ::read(fd.get(), buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(failure("failed to read", path, errno));
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>(std::move(bytes));
}

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  const auto folder = path.parent_path();
  if (const int e = make_private_folders(folder); e != 0)
    return err("failed to create folder " + folder.string() + ": " + os_error(e));

  // The temporary file shares the target's folder because rename cannot cross file systems.
  // mkostemp overwrites the six X in place, hence the writable, null-terminated copy below.
  std::string temp_name = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
  std::vector<char> temp_buf(temp_name.begin(), temp_name.end());
  temp_buf.push_back('\0');
  Fd fd(::mkostemp(temp_buf.data(), O_CLOEXEC));
  if (fd.get() < 0) return err(failure("failed to create a temporary file for", path, errno));
  if (::fchmod(fd.get(), kPrivateFileMode) != 0) {
    const int saved = errno;
    ::unlink(temp_buf.data());
    return err(failure("failed to create a temporary file for", path, saved));
  }
  const std::filesystem::path temp(temp_buf.data());

  // For failures while the descriptor is still open. errno is saved first because close and unlink
  // may change it.
  auto give_up = [&](std::string_view what) -> Result<void> {
    const int saved = errno;
    ::close(fd.release());
    ::unlink(temp.c_str());
    return err(failure(what, path, saved));
  };

  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    // write may take only part of the bytes, so the loop moves on by what was taken.
    ssize_t n = ::write(fd.get(), p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return give_up("failed to write");
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // Must come before the rename: otherwise a power loss could leave the final name on a file whose
  // contents never reached the disk.
  if (::fsync(fd.get()) != 0) return give_up("failed to write");
  // Released before the close, so the destructor cannot close the same number again after another
  // thread has been given it. close can still report a late write error, which is why it too
  // precedes the rename.
  if (::close(fd.release()) != 0) {
    const int saved = errno;
    ::unlink(temp.c_str());
    return err(failure("failed to write", path, saved));
  }
  if (auto hook = before_rename_hook.load()) hook(temp);
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int saved = errno;
    ::unlink(temp.c_str());
    return err(failure("failed to replace", path, saved));
  }
  // Make the rename itself durable; a failure here leaves a complete file either way.
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return {};
}

Result<std::filesystem::path> move_aside(const std::filesystem::path& path) {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  const std::string base = path.filename().string() + ".corrupt-" + stamp;
  // The stamp counts whole seconds, so a second bad copy within one second needs a suffix: base,
  // then base-1, up to base-999. lstat does not follow links, so a dangling link counts as a taken
  // name.
  for (int n = 0; n < 1000; ++n) {
    auto aside = path.parent_path() / (n == 0 ? base : base + "-" + std::to_string(n));
    struct stat st {};
    if (::lstat(aside.c_str(), &st) == 0) continue;  // never replace an earlier copy
    if (::rename(path.c_str(), aside.c_str()) == 0) return aside;
    return err(failure("failed to move aside", path, errno));
  }
  return err("failed to move aside " + path.string() + ": no free name");
}

}  // namespace detail
}  // namespace framework::store
