// POSIX version: every step goes through directory descriptors opened with O_NOFOLLOW, so a link
// swapped in while we work is never entered.
#include "skin_import/fs_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include <framework/private_files.h>
#include <framework/regular_file.h>

namespace skin_import {
namespace {

using framework::err;
using framework::Result;

using Fd = UniqueFd;

// Must be called before anything else can change errno. In a return statement it runs before local
// descriptors are closed, so their close cannot replace the error.
std::unexpected<std::string> errno_error() { return err(system_error_text(errno)); }

// O_NOFOLLOW guards only the last component of a path, which is why the walks below open one name
// at a time. O_DIRECTORY refuses anything but a folder.
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Reads every name of an open folder (without "." and ".."); the descriptor stays open.
Result<std::vector<std::string>> read_names(int dirfd) {
  // closedir also closes the descriptor given to fdopendir, so the stream gets a duplicate. Both
  // share one read position, hence the rewind before reading.
  int copy = ::dup(dirfd);
  if (copy < 0) return errno_error();
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    // Saved first, because close may overwrite errno.
    int e = errno;
    ::close(copy);
    return err(system_error_text(e));
  }
  ::rewinddir(dir);
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on failure; only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    dirent* ent = ::readdir(dir);
    if (ent == nullptr) {
      int e = errno;
      ::closedir(dir);
      if (e != 0) return err(system_error_text(e));
      return names;
    }
    if (std::strcmp(ent->d_name, ".") == 0 || std::strcmp(ent->d_name, "..") == 0) continue;
    names.emplace_back(ent->d_name);
  }
}

// Receives each entry that is neither a link nor a folder, so a named pipe or device in the tree
// fails the whole copy instead of being skipped.
Result<void> copy_file_at(int src_dir, int dst_dir, const std::string& name) {
  auto opened = framework::open_regular_file_at(src_dir, name.c_str(), O_NOFOLLOW);
  if (!opened) {
    if (opened.error() == framework::kNotARegularFile) return err("the source path is not a regular file");
    return err(opened.error());
  }
  Fd in(opened->release());
  Fd out(framework::create_private_file_at(dst_dir, name.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW));
  if (!out.ok()) return errno_error();
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return errno_error();
    }
    if (n == 0) break;
    if (auto w = write_all(out, buffer, static_cast<std::size_t>(n)); !w) return w;
  }
  // Closed explicitly because the destructor drops the result of close, and a write error may show
  // up only there.
  return close_file(out);
}

// Opens root/names[0]/.../names[depth-1] one folder at a time, links never entered.
Result<Fd> open_below(int root, const std::vector<std::string>& names, std::size_t depth) {
  // Works on a duplicate, so the caller's root stays open. A depth of 0 returns the root folder
  // itself.
  Fd cur(::dup(root));
  if (!cur.ok()) return errno_error();
  for (std::size_t i = 0; i < depth; ++i) {
    Fd next(::openat(cur.get(), names[i].c_str(), kDirFlags));
    if (!next.ok()) return errno_error();
    // The move closes the folder just left, so the path length does not add descriptors.
    cur = std::move(next);
  }
  return cur;
}

// Walks the tree with a list of pending names per level instead of recursion, and holds only
// the two roots and the two current folders open: the depth of the tree costs neither stack
// nor descriptors. Going back up opens the path again from the roots rather than through "..".
Result<void> copy_dir_at(int src_root, int dst_root) {
  struct Level {
    std::vector<std::string> names;
    std::size_t next = 0;
  };
  // Between steps, src and dst are the folders of the last level, and path has one name fewer than
  // levels, as the root has none.
  std::vector<Level> levels;
  std::vector<std::string> path;  // folder names from the roots down to the current folder
  Fd src(::dup(src_root));
  Fd dst(::dup(dst_root));
  if (!src.ok() || !dst.ok()) return errno_error();
  auto names = read_names(src.get());
  if (!names) return err(names.error());
  levels.push_back({std::move(*names)});
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.names.size()) {
      levels.pop_back();
      // The root has no name in path, so this exit must come before path.pop_back().
      if (levels.empty()) break;
      path.pop_back();
      // After a/b is finished, path is {a} and both sides reopen their root's a. The index in that
      // level still points at the entry after b.
      auto up_src = open_below(src_root, path, path.size());
      if (!up_src) return err(up_src.error());
      auto up_dst = open_below(dst_root, path, path.size());
      if (!up_dst) return err(up_dst.error());
      src = std::move(*up_src);
      dst = std::move(*up_dst);
      continue;
    }
    // The name is copied and the index advanced before any work: the push_back at the end may move
    // the levels and leave the reference dangling, and the walk must resume at the next entry.
    const std::string name = level.names[level.next++];
    struct stat st {};
    if (::fstatat(src.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno_error();
    if (S_ISLNK(st.st_mode)) continue;
    if (!S_ISDIR(st.st_mode)) {
      if (auto r = copy_file_at(src.get(), dst.get(), name); !r) return r;
      continue;
    }
    // levels.size() is 1 in the root, so it equals the level of the folder just met: one at level
    // 32 is copied, one at level 33 is refused before it is created in the target.
    if (levels.size() > kMaxTreeDepth)
      return err("the folder tree is deeper than " + std::to_string(kMaxTreeDepth) + " levels");
    // An existing folder is merged into. If something else holds the name, the open with kDirFlags
    // below fails.
    if (const int e = framework::make_private_folder_at(dst.get(), name.c_str()); e != 0 && e != EEXIST)
      return err(system_error_text(e));
    Fd sub_src(::openat(src.get(), name.c_str(), kDirFlags));
    if (!sub_src.ok()) return errno_error();
    Fd sub_dst(::openat(dst.get(), name.c_str(), kDirFlags));
    if (!sub_dst.ok()) return errno_error();
    auto sub_names = read_names(sub_src.get());
    if (!sub_names) return err(sub_names.error());
    src = std::move(sub_src);
    dst = std::move(sub_dst);
    path.push_back(name);
    levels.push_back({std::move(*sub_names)});
  }
  return {};
}

}  // namespace

// release leaves the other object at -1, so each descriptor has one owner and is closed once.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

UniqueFd::~UniqueFd() { reset(); }

// Takes ownership of fd, which must not be the descriptor already held: that would be closed and
// then kept.
void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

// The base must exist and not be a link itself; with no parts it is returned as opened. Each part
// must be a single folder name, since O_NOFOLLOW would not check the first half of "a/b".
Result<UniqueFd> open_folders(const std::filesystem::path& base, std::span<const std::string> parts) {
  Fd cur(::open(base.c_str(), kDirFlags));
  if (!cur.ok()) return errno_error();
  for (const std::string& part : parts) {
    if (const int e = framework::make_private_folder_at(cur.get(), part.c_str()); e != 0 && e != EEXIST)
      return err(system_error_text(e));
    Fd next(::openat(cur.get(), part.c_str(), kDirFlags));
    if (!next.ok()) return errno_error();
    cur = std::move(next);
  }
  return cur;
}

Result<UniqueFd> open_for_reading(const std::filesystem::path& path) {
  auto file = framework::open_regular_file(path);
  if (!file) return err(file.error());
  // release hands the descriptor from one owner to the other without closing it.
  return Fd(file->release());
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
  return framework::read_regular_file(path, max_bytes);
}

Result<UniqueFd> create_file_in(const UniqueFd& folder, const std::string& name) {
  Fd fd(framework::create_private_file_at(folder.get(), name.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW));
  if (!fd.ok()) return errno_error();
  return fd;
}

Result<void> write_all(const UniqueFd& file, const char* data, std::size_t size) {
  while (size > 0) {
    // write may take fewer bytes than asked: if 40,000 of 65,536 are written, the loop goes on
    // with the remaining 25,536.
    const ssize_t w = ::write(file.get(), data, size);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno_error();
    }
    data += w;
    size -= static_cast<std::size_t>(w);
  }
  return {};
}

Result<void> close_file(UniqueFd& file) {
  // Released before the close, so the destructor cannot close the number a second time, even when
  // this close fails.
  if (::close(file.release()) != 0) return errno_error();
  return {};
}

std::string system_error_text(int error_number) {
  return std::error_code(error_number, std::generic_category()).message();
}

Result<void> copy_tree_no_links(const std::filesystem::path& source,
                                const std::filesystem::path& target) {
  // The source folder itself may be reached through a link; nothing below it is.
  Fd src(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!src.ok()) return errno_error();
  // Unlike the source, the target folder must not be a link.
  Fd dst(::open(target.c_str(), kDirFlags));
  if (!dst.ok()) return errno_error();
  return copy_dir_at(src.get(), dst.get());
}

Result<void> remove_tree_no_links(const std::filesystem::path& path) {
  struct stat st {};
  // lstat looks at the link itself, so a link to a folder is unlinked below and its target stays.
  // A missing path is an error.
  if (::lstat(path.c_str(), &st) != 0) return errno_error();
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) != 0) return errno_error();
    return {};
  }
  // Walks down one folder at a time and climbs back through "..", so a deep tree needs
  // no more than two open descriptors.
  Fd cur(::open(path.c_str(), kDirFlags));
  if (!cur.ok()) return errno_error();
  std::vector<std::string> stack;  // names from the top folder down to the current one
  for (;;) {
    // The folder is listed afresh on each pass. For a top folder with file f and folders a and b,
    // the first pass deletes f and enters a; once a is removed, the second finds b, and the third
    // finds nothing and ends.
    auto names = read_names(cur.get());
    if (!names) return err(names.error());
    std::string sub;
    for (const std::string& name : *names) {
      struct stat est {};
      if (::fstatat(cur.get(), name.c_str(), &est, AT_SYMLINK_NOFOLLOW) != 0) {
        // An entry that vanished meanwhile is already what this function wants.
        if (errno == ENOENT) continue;
        return errno_error();
      }
      if (S_ISDIR(est.st_mode)) {
        // One subfolder is enough per pass; the others turn up when the walk returns here.
        if (sub.empty()) sub = name;
        continue;
      }
      if (::unlinkat(cur.get(), name.c_str(), 0) != 0 && errno != ENOENT) return errno_error();
    }
    if (!sub.empty()) {
      Fd next(::openat(cur.get(), sub.c_str(), kDirFlags));
      if (!next.ok()) return errno_error();
      cur = std::move(next);
      stack.push_back(std::move(sub));
      continue;
    }
    if (stack.empty()) break;
    // ".." is never a symbolic link, so O_NOFOLLOW is not needed.
    Fd parent(::openat(cur.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent.ok()) return errno_error();
    // A folder can only be removed when empty and by its name in the parent, so this waits until
    // the walk has climbed out.
    if (::unlinkat(parent.get(), stack.back().c_str(), AT_REMOVEDIR) != 0) return errno_error();
    stack.pop_back();
    cur = std::move(parent);
  }
  cur.reset();
  if (::rmdir(path.c_str()) != 0) return errno_error();
  return {};
}

Result<std::filesystem::path> make_temp_folder(const std::filesystem::path& parent) {
  static constexpr char kChars[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  for (int attempt = 0;; ++attempt) {
    std::string name = ".tmp";
    // The -1 leaves out the terminating zero of kChars.
    for (int i = 0; i < 6; ++i) name += kChars[random() % (sizeof kChars - 1)];
    std::filesystem::path folder = parent / name;
    // mkdir fails if anything, even a link, has the name, so a returned folder is new.
    if (::mkdir(folder.c_str(), 0700) == 0) return folder;
    // Only a taken name is worth another try, up to 101 in all; other errors return at once.
    if (errno != EEXIST || attempt >= 100) return errno_error();
  }
}

}  // namespace skin_import
