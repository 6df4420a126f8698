#pragma once
// Folders and files that only their user can reach: every folder the program makes is 0700 and
// every file 0600 exactly, whatever the umask (which takes bits away, the owner's own among them,
// so the mode is set again once the entry exists).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "framework/result.h"

namespace framework {

inline constexpr mode_t kPrivateFolderMode = 0700;
inline constexpr mode_t kPrivateFileMode = 0600;

// Makes folder `name` in dir_fd private, as mkdirat does: 0 when made, else the errno (EEXIST
// for a name already there, which is left as it is).
inline int make_private_folder_at(int dir_fd, const char* name) {
  if (::mkdirat(dir_fd, name, kPrivateFolderMode) != 0) return errno;
  const int made = ::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (made < 0) return errno;
  const int set = ::fchmod(made, kPrivateFolderMode) == 0 ? 0 : errno;
  ::close(made);
  return set;
}

// Creates a private file, as openat with O_CREAT does (flags given), and gives its descriptor or
// -1 with errno set.
inline int create_private_file_at(int dir_fd, const char* name, int flags) {
  const int fd = ::openat(dir_fd, name, flags | O_CREAT | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0) return -1;
  if (::fchmod(fd, kPrivateFileMode) != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

enum class ExistingFolder {
  kLeave,    // a folder of the user's (~/.local/share, applications/) keeps its mode
  kTighten,  // the program's own folder: one that others can reach (an older version made it so) is made private
};

// Makes the folder and each missing folder above it private: 0, else the errno. Folders already
// there are left as they are, but for `existing` = kTighten the folder itself when it is a real
// folder of this user.
inline int make_private_folders(const std::filesystem::path& folder, ExistingFolder existing = ExistingFolder::kLeave) {
  std::filesystem::path at;
  for (const auto& part : folder) {
    at /= part;
    const int made = make_private_folder_at(AT_FDCWD, at.c_str());
    if (made != 0 && made != EEXIST) return made;
  }
  struct stat st{};
  if (::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    if (existing == ExistingFolder::kTighten && st.st_uid == ::geteuid() && (st.st_mode & 07777) != kPrivateFolderMode)
      ::chmod(folder.c_str(), kPrivateFolderMode);
    return 0;
  }
  if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;  // a link to a folder
  return ENOTDIR;
}

// Writes a small file whole, private: beside it first, then renamed over it, so a reader never
// sees half of it.
inline Result<void> write_private_file(const std::filesystem::path& path, std::string_view bytes) {
  const auto temp = path.parent_path() / ("." + path.filename().string() + ".tmp");
  ::unlink(temp.c_str());
  const int fd = create_private_file_at(AT_FDCWD, temp.c_str(), O_WRONLY | O_EXCL | O_NOFOLLOW);
  if (fd < 0) return err("cannot write " + temp.string() + ": " + std::strerror(errno));
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  int why = 0;
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      why = n < 0 ? errno : EIO;
      break;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && why == 0) why = errno;
  if (why == 0 && ::rename(temp.c_str(), path.c_str()) != 0) why = errno;
  if (why != 0) {
    ::unlink(temp.c_str());
    return err("cannot write " + path.string() + ": " + std::strerror(why));
  }
  return {};
}

}  // namespace framework
