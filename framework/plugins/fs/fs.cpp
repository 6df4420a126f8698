/*
 * Answers a page's read-only file commands and watches files and folders for it, holding the paths
 * it names to the call's scope. Such a path is first opened as a bare handle and judged by where
 * that handle leads; the read, stat or watch that follows goes through the handle. File commands
 * run on a worker through run_command, and what outlives a call sits in the window's resource
 * table under a rid. Watchers share one inotify instance, whose thread turns kernel events into
 * channel messages under one mutex; destroying a watcher detaches it from that thread.
 */
#include "fs/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <framework/args.h>
#include <framework/resources.h>
#include <framework/scope.h>
#include <framework/text.h>

namespace framework::plugins::fs {
namespace {

namespace stdfs = std::filesystem;
using ojson = nlohmann::ordered_json;
using json = nlohmann::json;

std::string errno_text(int e) { return std::strerror(e); }

std::string io_error(const stdfs::path& p, int e) { return "failed to read " + p.string() + ": " + errno_text(e); }

// The pointer leads into the call's own payload, so it holds only while that call lives.
const json* options_of(const Invoke& call) {
  const auto* args = std::get_if<json>(&call.payload());
  if (!args || !args->is_object()) return nullptr;
  auto it = args->find("options");
  return it != args->end() && it->is_object() ? &*it : nullptr;
}

Result<stdfs::path> base_folder(const Invoke& call, const std::string& name) {
  const Paths& paths = call.app().paths();
  if (name == "Resource") return paths.resource_dir();
  if (name == "AppData") return paths.app_data_dir();
  if (name == "Home") return paths.home_dir();
  if (name == "Temp") return paths.temp_dir();
  return err("unknown base folder " + name);
}

// An open descriptor, closed with its owner.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  // The receiver must now close the descriptor: a DIR through closedir, OpenFile and LineReader in
  // their destructors.
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
};

// The name that reaches an open handle's own file, whatever the names around it do now.
std::string fd_link(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Where an open handle leads, as the system names it: no link is left in it.
std::optional<stdfs::path> handle_path(int fd) {
  std::string buf(PATH_MAX, '\0');
  ssize_t n = ::readlink(fd_link(fd).c_str(), buf.data(), buf.size());
  // A result that fills the buffer may have been cut short, and a handle without a place in the
  // file tree reads as something like "pipe:[...]". Neither can be judged as a path.
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size() || buf[0] != '/') return std::nullopt;
  buf.resize(static_cast<std::size_t>(n));
  return stdfs::path(buf);
}

// The separator test keeps siblings apart: under root "/a/b", "/a/b" and "/a/b/c" pass, while
// "/a/bc" fails because 'c' follows the prefix. A root of "/" already ends in the separator, so it
// takes in every absolute path.
bool lies_under(const stdfs::path& p, const stdfs::path& root) {
  const std::string& s = p.native();
  const std::string& r = root.native();
  if (s.compare(0, r.size(), r) != 0) return false;
  return s.size() == r.size() || (!r.empty() && r.back() == '/') || s[r.size()] == '/';
}

// A path of a call, opened without reading anything (O_PATH: no FIFO waits, no device acts on
// being opened) and held to the scope by where that handle leads. Every later step works on the
// handle, never on the name: a link swapped after the check cannot send it elsewhere.
struct Opened {
  stdfs::path path;  // the call's path, made normal; what errors name
  Fd handle;         // none when the path leads nowhere
  stdfs::path real;  // where the handle leads
  int error = 0;     // why there is no handle
};

Result<Opened> open_scoped(const Invoke& call, const stdfs::path& given, LastLink last) {
  auto normal = allowed_path(call, given, last);
  if (!normal) return err(normal.error());
  const ScopeVars vars = scope_vars(call.app().paths());
  auto refuse = [&] { return err("forbidden path: " + given.string()); };
  // A braced list is evaluated left to right, so errno is read after open has run; once there is a
  // handle it means nothing and is reset below. With LastLink::keep, O_PATH and O_NOFOLLOW
  // together open a final link itself instead of its target.
  Opened o{*normal, Fd(::open(normal->c_str(), O_PATH | O_CLOEXEC | (last == LastLink::keep ? O_NOFOLLOW : 0))),
           {}, errno};
  if (o.handle) {
    auto where = handle_path(o.handle.get());
    if (!where || !real_path_in_scope(call.scope(), *where, vars)) return refuse();
    o.real = std::move(*where);
    o.error = 0;
    return o;
  }
  // A path that leads nowhere is judged by the deepest folder of it that opens, so that whether
  // a name exists beyond a link that leads out stays unknown.
  for (stdfs::path up = o.path.parent_path();; up = up.parent_path()) {
    Fd folder(::open(up.c_str(), O_PATH | O_CLOEXEC | O_DIRECTORY));
    if (folder) {
      auto where = handle_path(folder.get());
      // Say /d/x/y is missing and /d, the deepest folder that opens, leads to /srv: then /srv/x/y
      // is what must lie in the scope.
      if (!where || !real_path_in_scope(call.scope(), *where / o.path.lexically_relative(up), vars)) return refuse();
      break;
    }
    // The root is its own parent, so without this stop the climb would never end when even the
    // root does not open.
    if (up == up.root_path()) return refuse();
  }
  // Success without a handle: "exists" answers false from it, and the other callers turn error
  // into a message.
  return o;
}

// The text of one path argument joined to its base folder, then opened in the scope.
Result<Opened> open_text(const Invoke& call, const std::string& text, LastLink last = LastLink::follow) {
  stdfs::path p(text);
  if (const json* o = options_of(call); o && o->contains("baseDir") && !(*o)["baseDir"].is_null()) {
    if (!(*o)["baseDir"].is_string()) return err(invalid_args("options", call.command(), "baseDir is not a text"));
    auto base = base_folder(call, (*o)["baseDir"].get<std::string>());
    if (!base) return err(base.error());
    // By the rules of operator/, an absolute text replaces the base instead of joining it;
    // open_scoped judges the result either way.
    p = *base / p;
  }
  return open_scoped(call, p, last);
}

// The call's "path", opened in the scope; with `must_exist`, a path that leads nowhere fails.
Result<Opened> open_arg(const Invoke& call, LastLink last = LastLink::follow, bool must_exist = true) {
  auto text = arg<std::string>(call, "path");
  if (!text) return err(text.error());
  auto o = open_text(call, *text, last);
  if (o && must_exist && !o->handle) return err(io_error(o->path, o->error));
  return o;
}

// What the handle holds, opened again for reading through the handle itself. Only regular files
// and folders: reading a FIFO or a device could hold a worker for good.
Result<Fd> open_for_reading(const Opened& o, int flags = 0) {
  struct stat st {};
  if (::fstat(o.handle.get(), &st) != 0) return err(io_error(o.path, errno));
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
    return err("failed to read " + o.path.string() + ": not a regular file or folder");
  // An O_PATH handle cannot be read, so the file is opened a second time through its /proc link,
  // which reaches the very file that fstat just judged. Folders pass because list_folder comes
  // this way too; reading one as a file fails later, in read.
  Fd fd(::open(fd_link(o.handle.get()).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | flags));
  if (!fd) return err(io_error(o.path, errno));
  return fd;
}

// Whole milliseconds, the rest cut off: 12 s and 345678901 ns give 12345.
json time_ms(const struct statx_timestamp& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

ojson file_info(const struct statx& st) {
  const auto type = st.stx_mode & S_IFMT;
  // The mask tells which times the filesystem supplied; the others become null, as 0 would pass
  // for a real time. Device numbers carry the major part above the minor: 8 and 1 give 8 * 2^32 +
  // 1 = 34359738369. readonly looks at the mode bits alone, so 0444 gives true and 0644 false,
  // whoever runs the program.
  return ojson{{"isFile", type == S_IFREG},
               {"isDirectory", type == S_IFDIR},
               {"isSymlink", type == S_IFLNK},
               {"size", st.stx_size},
               {"mtime", (st.stx_mask & STATX_MTIME) ? time_ms(st.stx_mtime) : json(nullptr)},
               {"atime", (st.stx_mask & STATX_ATIME) ? time_ms(st.stx_atime) : json(nullptr)},
               {"birthtime", (st.stx_mask & STATX_BTIME) ? time_ms(st.stx_btime) : json(nullptr)},
               {"readonly", (st.stx_mode & 0222) == 0},
               {"dev", (static_cast<std::uint64_t>(st.stx_dev_major) << 32) | st.stx_dev_minor},
               {"ino", st.stx_ino},
               {"mode", st.stx_mode},
               {"nlink", st.stx_nlink},
               {"uid", st.stx_uid},
               {"gid", st.stx_gid},
               {"rdev", (static_cast<std::uint64_t>(st.stx_rdev_major) << 32) | st.stx_rdev_minor},
               {"blksize", st.stx_blksize},
               {"blocks", st.stx_blocks}};
}

// Callers pass an empty path with AT_EMPTY_PATH, which describes the descriptor itself and looks
// nothing up by name; shown serves the error text only.
Result<ojson> stat_at(int dirfd, const char* path, int flags, const stdfs::path& shown) {
  struct statx st {};
  if (::statx(dirfd, path, flags, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) return err(io_error(shown, errno));
  return file_info(st);
}

Result<std::string> read_whole(const Fd& fd, const stdfs::path& p) {
  std::string out;
  char buf[65536];
  // Reads until read gives 0 and not up to the stated size, which may change meanwhile and is 0
  // for many generated files.
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return err(io_error(p, errno));
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

ojson bytes_json(std::string_view data) {
  ojson a = ojson::array();
  // unsigned char keeps the numbers in 0 to 255: byte 0xff becomes 255, where a signed char would
  // give -1.
  for (unsigned char c : data) a.push_back(c);
  return a;
}

// ------------------------------------------------------------------ resources

// What counts against a window's open files.
class FileHandle : public Resource {};

class OpenFile final : public FileHandle {
 public:
  OpenFile(int fd, stdfs::path path) : fd_(fd), path_(std::move(path)) {}
  ~OpenFile() override { ::close(fd_); }

  // Makes one successful read, so fewer than len bytes may come back before the end; when len is
  // above 0, an empty string marks the end of the file.
  Result<std::string> read(std::size_t len) {
    std::lock_guard lock(m_);
    std::string out(len, '\0');
    for (;;) {
      ssize_t n = ::read(fd_, out.data(), len);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return err(io_error(path_, errno));
      out.resize(static_cast<std::size_t>(n));
      return out;
    }
  }
  // Gives the new position counted from the start: in a 100-byte file, offset -10 with SEEK_END
  // gives 90. A position before the start is an error.
  Result<std::uint64_t> seek(std::int64_t offset, int whence) {
    std::lock_guard lock(m_);
    off_t r = ::lseek(fd_, offset, whence);
    if (r < 0) return err("failed to seek in " + path_.string() + ": " + errno_text(errno));
    return static_cast<std::uint64_t>(r);
  }
  Result<ojson> stat() {
    std::lock_guard lock(m_);
    return stat_at(fd_, "", AT_EMPTY_PATH, path_);
  }

 private:
  // Calls with the same rid can run on several workers at once; the lock makes them take turns on
  // the one file position.
  std::mutex m_;
  int fd_;
  stdfs::path path_;
};

class LineReader final : public FileHandle {
 public:
  LineReader(int fd, stdfs::path path) : fd_(fd), path_(std::move(path)) {}
  ~LineReader() override { ::close(fd_); }

  // The next line without "\n" (and a "\r" before it), or nothing at the end of the file.
  Result<std::optional<std::string>> next() {
    std::lock_guard lock(m_);
    for (;;) {
      // The search starts at scanned_, so a long line that arrives over many reads is not searched
      // from its beginning each time.
      if (auto nl = buffer_.find('\n', scanned_); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        scanned_ = 0;
        return finish(std::move(line));
      }
      scanned_ = buffer_.size();
      // What is left without a newline counts as a line only at the end of the file: "ab\r\ncd"
      // gives "ab", "cd", then nothing. A final newline adds no empty line.
      if (at_end_) {
        if (buffer_.empty()) return std::optional<std::string>();
        std::string line;
        line.swap(buffer_);
        scanned_ = 0;
        return finish(std::move(line));
      }
      char buf[16384];
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return err(io_error(path_, errno));
      if (n == 0) at_end_ = true;
      else buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }

 private:
  Result<std::optional<std::string>> finish(std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Whole lines are checked, so a character split between two reads does no harm. The line has
    // already left the buffer, so after this error the next call goes on with the following one.
    if (!framework::text::is_valid_utf8(line)) return err("file " + path_.string() + " is not valid UTF-8 text");
    return std::optional<std::string>(std::move(line));
  }
  std::mutex m_;
  int fd_;
  stdfs::path path_;
  std::string buffer_;
  std::size_t scanned_ = 0;
  bool at_end_ = false;
};

class Watcher;

// The program's one inotify instance, shared by every page's watchers: the user's instances are
// few and other programs need them. One thread reads it and hands each change to its watchers.
class Inotify {
 public:
  using Clock = std::chrono::steady_clock;

  static Result<std::shared_ptr<Inotify>> of(App& app) {
    if (auto n = app.try_state<Inotify>()) return n;
    auto made = std::shared_ptr<Inotify>(new Inotify());
    if (made->fd_ < 0 || made->wake_ < 0) return err("failed to start watching: " + errno_text(made->error_));
    // The thread gets a bare pointer because a shared one would keep the instance alive for good;
    // the destructor joins the thread before the object goes.
    made->thread_ = std::thread([raw = made.get()] { raw->run(); });
    app.manage_shared(made);  // the first of two racing callers wins
    // Asked again because a racing caller's instance may be the one stored; made is then dropped
    // on return and its destructor stops the spare thread.
    return app.try_state<Inotify>();
  }

  // The order counts: wake the thread, wait for it, then close. Closing first could leave it
  // polling a descriptor number already given to another file. An eventfd takes writes of 8 bytes,
  // hence the 64-bit one.
  ~Inotify() {
    std::uint64_t one = 1;
    if (wake_ >= 0) (void)!::write(wake_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    if (wake_ >= 0) ::close(wake_);
  }

  // Watches what the handle holds for the watcher, and with its recursive the folders below.
  Result<void> watch(Watcher& w, const Opened& top);
  // The watcher's watches end; after this the thread never calls it again.
  void forget(Watcher& w);

 private:
  static constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE |
                                         IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
  struct Sub {
    Watcher* watcher;
    stdfs::path shown;  // as the page named it
    stdfs::path real;   // where it lies
    stdfs::path root;   // where the watch began; nothing outside it is watched
  };

  // Members are set in the order of their declarations, so error_ takes the errno of inotify_init1
  // before eventfd can change it. Moving the declarations of fd_, error_ and wake_ would break
  // this.
  Inotify()
      : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)),
        error_(errno),
        wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (wake_ < 0) error_ = errno;
  }

  // The kernel gives one descriptor per watched file and instance, so overlapping watches meet in
  // the same list. A watcher that reaches a folder twice, by name and from its parent, keeps the
  // path it was first entered under.
  void subscribe(int wd, Sub sub) {
    auto& list = subs_[wd];
    for (const auto& s : list)
      if (s.watcher == sub.watcher) return;  // one message per change and watcher
    list.push_back(std::move(sub));
  }
  void add_below(Watcher& w, int dir, const stdfs::path& shown, const stdfs::path& real, const stdfs::path& root);
  void add_folder(Watcher& w, const stdfs::path& shown, const stdfs::path& real, const stdfs::path& root);
  void handle(const inotify_event& e);
  void run();

  int fd_;
  int error_;
  int wake_;
  // Guards subs_, watchers_ and the watchers' pending changes. The thread holds it while it reads
  // and delivers events, not while it waits in poll.
  std::mutex m_;
  std::map<int, std::vector<Sub>> subs_;  // by watch descriptor
  std::vector<Watcher*> watchers_;
  std::thread thread_;
};

// A page's watch: its changes go to the page's channel, one by one or once quiet for delayMs.
class Watcher final : public Resource {
 public:
  using Clock = Inotify::Clock;

  Watcher(Invoke call, double channel, bool recursive, std::optional<std::uint64_t> delay_ms,
          std::shared_ptr<Inotify> inotify)
      : call_(std::move(call)),
        channel_(channel),
        recursive_(recursive),
        delay_(delay_ms ? std::optional<std::chrono::milliseconds>(std::chrono::milliseconds(*delay_ms))
                        : std::nullopt),
        inotify_(std::move(inotify)) {}
  // Runs before any member is destroyed and waits for the lock, so a delivery in progress ends
  // first. The mutex is not recursive, so the last reference to a watcher must not be dropped on
  // the inotify thread.
  ~Watcher() override { inotify_->forget(*this); }

  bool recursive() const { return recursive_; }

  // The rest run on the inotify thread under its lock.
  void change(const std::string& type, const stdfs::path& p) {
    if (!delay_) return send(type, p);
    // A further change to the same path overwrites its slot and restarts the wait. With delayMs
    // 200, changes at 0, 150 and 300 ms become one message at about 500 ms, carrying the last
    // type.
    auto& slot = pending_[p.string()];
    slot.type = type;
    slot.at = Clock::now();
  }
  std::optional<Clock::time_point> next_due() const {
    if (!delay_ || pending_.empty()) return std::nullopt;
    auto first = std::min_element(pending_.begin(), pending_.end(),
                                  [](auto& a, auto& b) { return a.second.at < b.second.at; });
    return first->second.at + *delay_;
  }
  void flush_due(Clock::time_point now) {
    if (!delay_) return;
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (now - it->second.at >= *delay_) {
        send(it->second.type, it->first);
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
  }

 private:
  void send(const std::string& type, const stdfs::path& p) {
    call_.send_to_channel(channel_, ojson{{"type", type}, {"paths", ojson::array({p.string()})}}.dump());
  }

  struct Pending {
    std::string type;
    Clock::time_point at;
  };

  Invoke call_;  // only for its channel to the page
  double channel_;
  bool recursive_;
  std::optional<std::chrono::milliseconds> delay_;
  // Keeps the shared instance alive at least until the destructor has called forget on it.
  std::shared_ptr<Inotify> inotify_;
  std::map<std::string, Pending> pending_;  // by path, while delayed
};

Result<void> Inotify::watch(Watcher& w, const Opened& top) {
  std::lock_guard lock(m_);
  // One watcher may cover several paths and so come here more than once; it is listed a single
  // time. If a step below fails, the entry stays until the watcher is destroyed.
  if (std::find(watchers_.begin(), watchers_.end(), &w) == watchers_.end()) watchers_.push_back(&w);
  // Through the handle: the watch lands on what was checked.
  int wd = ::inotify_add_watch(fd_, fd_link(top.handle.get()).c_str(), kMask);
  if (wd < 0) return err("failed to watch " + top.path.string() + ": " + errno_text(errno));
  subscribe(wd, Sub{&w, top.path, top.real, top.real});
  if (w.recursive()) {
    // Opening "." from the handle gives a descriptor that can be listed, which an O_PATH handle
    // cannot. For a file this fails, and only the file itself is watched.
    Fd dir(::openat(top.handle.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) add_below(w, dir.release(), top.path, top.real, top.real);
  }
  return {};
}

// Lists an open folder (taking its descriptor) and watches the folders in it.
void Inotify::add_below(Watcher& w, int dir, const stdfs::path& shown, const stdfs::path& real,
                        const stdfs::path& root) {
  DIR* d = ::fdopendir(dir);
  if (!d) {
    ::close(dir);
    return;
  }
  std::vector<std::string> folders;
  while (const dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool folder = e->d_type == DT_DIR;
    // Some filesystems leave the type out of the listing; then a stat that follows no links
    // decides. Either way a link to a folder is not a folder here and is not descended into.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      folder = ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    if (folder) folders.push_back(std::move(name));
  }
  ::closedir(d);
  // The listing is closed before going deeper, so open descriptors do not pile up with the depth
  // of the tree.
  for (const auto& name : folders) add_folder(w, shown / name, real / name, root);
}

// A folder below a watch: opened without following a link at its end and held to the place the
// watch began by where the handle leads, so a link swapped into the tree never takes it out.
void Inotify::add_folder(Watcher& w, const stdfs::path& shown, const stdfs::path& real, const stdfs::path& root) {
  Fd dir(::open(real.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return;
  auto where = handle_path(dir.get());
  if (!where || !lies_under(*where, root)) return;
  int wd = ::inotify_add_watch(fd_, fd_link(dir.get()).c_str(), kMask | IN_ONLYDIR);
  // A failure, such as reaching the user's limit of watches, skips this folder and what lies below
  // it; the rest of the tree stays watched.
  if (wd < 0) return;
  subscribe(wd, Sub{&w, shown, *where, root});
  add_below(w, dir.release(), shown, *where, root);
}

void Inotify::forget(Watcher& w) {
  std::lock_guard lock(m_);
  watchers_.erase(std::remove(watchers_.begin(), watchers_.end(), &w), watchers_.end());
  for (auto it = subs_.begin(); it != subs_.end();) {
    auto& list = it->second;
    list.erase(std::remove_if(list.begin(), list.end(), [&](const Sub& s) { return s.watcher == &w; }), list.end());
    // Other watchers may share this kernel watch, so it is removed only when the last of them has
    // left.
    if (list.empty()) {
      ::inotify_rm_watch(fd_, it->first);
      it = subs_.erase(it);
    } else {
      ++it;
    }
  }
}

void Inotify::handle(const inotify_event& e) {
  auto found = subs_.find(e.wd);
  // Events still queued for a watch that forget has removed, its IN_IGNORED included, find no
  // entry and are dropped.
  if (found == subs_.end()) return;
  if (e.mask & IN_IGNORED) {
    subs_.erase(found);
    return;
  }
  std::string type;
  // Whatever matches no earlier case is "modify", attribute changes and the close after writing
  // included, so without a delay one saved file can give several messages.
  if (e.mask & IN_CREATE) type = "create";
  else if (e.mask & (IN_DELETE | IN_DELETE_SELF)) type = "remove";
  else if (e.mask & (IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF)) type = "rename";
  else type = "modify";
  const bool new_folder = (e.mask & (IN_CREATE | IN_MOVED_TO)) && (e.mask & IN_ISDIR);
  const std::vector<Sub> subs = found->second;  // adding folders below may change the table
  for (const auto& sub : subs) {
    // The event has a name when something inside a watched folder changed: "a.txt" under a watch
    // shown as "docs" gives "docs/a.txt". Without a name, the watched path itself changed.
    stdfs::path shown = e.len > 0 ? sub.shown / e.name : sub.shown;
    // The folder is watched before its message goes out, so a page that reacts at once has its
    // changes inside covered. A folder moved in brings its subfolders along through add_below.
    if (new_folder && sub.watcher->recursive()) add_folder(*sub.watcher, shown, sub.real / e.name, sub.root);
    sub.watcher->change(type, shown);
  }
}

void Inotify::run() {
  alignas(inotify_event) char buf[8192];
  for (;;) {
    // -1 waits without limit. That is enough when nothing is pending, since changes are queued on
    // this thread alone and no due time can appear during the poll.
    int timeout = -1;
    {
      std::lock_guard lock(m_);
      std::optional<Clock::time_point> due;
      for (const Watcher* w : watchers_)
        if (auto d = w->next_due(); d && (!due || *d < *due)) due = d;
      if (due) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*due - Clock::now()).count();
        // An overdue change gives 0, as a negative value would wait for ever. A wait of more than
        // a minute wakes early, finds nothing due and starts again.
        timeout = static_cast<int>(std::clamp<long long>(left, 0, 60000));
      }
    }
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
    int n = ::poll(fds, 2, timeout);
    if (n < 0 && errno != EINTR) return;
    // Only the destructor writes to wake_, so this ends the thread; changes still held back by a
    // delay are not sent.
    if (n > 0 && fds[1].revents) return;
    std::lock_guard lock(m_);
    if (n > 0 && fds[0].revents) {
      // The descriptor does not block, so this empties the queue and stops when read has nothing
      // more.
      for (;;) {
        ssize_t len = ::read(fd_, buf, sizeof buf);
        if (len <= 0) break;
        for (char* p = buf; p < buf + len;) {
          auto* e = reinterpret_cast<inotify_event*>(p);
          handle(*e);
          // len counts the name with its padding, so header plus len leads exactly to the next
          // event.
          p += sizeof(inotify_event) + e->len;
        }
      }
    }
    const auto now = Clock::now();
    for (Watcher* w : watchers_) w->flush_due(now);
  }
}

// ------------------------------------------------------------------ commands

constexpr std::size_t kMaxReadChunk = 8 * 1024 * 1024;  // a read gives at most this much at once

// For the key "onEvent" and the arguments {"onEvent": {"__channel__": 7}} this gives 7; any other
// shape gives nothing.
std::optional<double> channel_of(const Invoke& call, const char* key) {
  const auto* args = std::get_if<json>(&call.payload());
  if (!args || !args->is_object()) return std::nullopt;
  auto it = args->find(key);
  if (it == args->end() || !it->is_object()) return std::nullopt;
  auto id = it->find("__channel__");
  if (id == it->end() || !id->is_number()) return std::nullopt;
  return id->get<double>();
}

template <class T>
Result<std::shared_ptr<T>> resource_arg(Invoke& call) {
  auto rid = arg<std::uint32_t>(call, "rid");
  if (!rid) return err(rid.error());
  return resource_table(call.app()).get<T>(call.window_label(), *rid);
}

void answer(Invoke& call, const Result<ojson>& r) {
  if (r) call.resolve_json(*r);
  else call.reject(r.error());
}

// Past these, a window's page gets a clear refusal before it takes what the program shares.
constexpr std::size_t kMaxOpenFiles = 128;  // open files and line readers, per window
// A watcher counts once, however many paths it covers or folders it descends into.
constexpr std::size_t kMaxWatchers = 32;    // per window

Result<ojson> list_folder(const Opened& o) {
  auto fd = open_for_reading(o, O_DIRECTORY);
  if (!fd) return err(fd.error());
  DIR* d = ::fdopendir(fd->get());
  if (!d) return err(io_error(o.path, errno));
  // The DIR owns the descriptor from here on. Released any earlier, it would stay open if
  // fdopendir failed.
  fd->release();
  std::vector<std::pair<std::string, ojson>> entries;
  int failed = 0;
  for (;;) {
    // readdir gives null both at the end and on an error, and leaves errno alone at the end, so it
    // is cleared before each call to tell the two apart.
    errno = 0;
    const dirent* e = ::readdir(d);
    if (!e) {
      failed = errno;
      break;
    }
    std::string name = e->d_name;
    if (name == "." || name == ".." || !framework::text::is_valid_utf8(name)) continue;  // the rest cannot travel as JSON text
    struct stat link {}, target {};
    const bool is_link = ::fstatat(::dirfd(d), e->d_name, &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode);
    // A link that leads nowhere is listed with isSymlink true and both other kinds false.
    const bool found = ::fstatat(::dirfd(d), e->d_name, &target, 0) == 0;  // a link's kind is where it leads
    entries.emplace_back(name, ojson{{"name", name},
                                     {"isDirectory", found && S_ISDIR(target.st_mode)},
                                     {"isFile", found && S_ISREG(target.st_mode)},
                                     {"isSymlink", is_link}});
  }
  ::closedir(d);
  if (failed) return err(io_error(o.path, failed));
  std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.first < b.first; });
  ojson out = ojson::array();
  for (auto& e : entries) out.push_back(std::move(e.second));
  return out;
}

Result<ojson> run_command(std::string_view cmd, Invoke& call) {
  if (cmd == "exists") {
    // A path outside the scope is still an error here; false is given only for one that may be
    // asked about but does not open.
    auto o = open_arg(call, LastLink::follow, false);
    if (!o) return err(o.error());
    return ojson(static_cast<bool>(o->handle));
  }
  if (cmd == "stat" || cmd == "lstat") {
    auto o = open_arg(call, cmd == "stat" ? LastLink::follow : LastLink::keep);
    if (!o) return err(o.error());
    return stat_at(o->handle.get(), "", AT_EMPTY_PATH, o->path);
  }
  if (cmd == "open" || cmd == "read_text_file_lines") {
    if (const json* o = options_of(call))
      for (const char* k : {"write", "append", "truncate", "create", "createNew"})
        if (o->contains(k) && (*o)[k].is_boolean() && (*o)[k].get<bool>())
          return err("files can be opened for reading only");
    auto o = open_arg(call);
    if (!o) return err(o.error());
    auto fd = open_for_reading(*o);
    if (!fd) return err(fd.error());
    std::shared_ptr<Resource> r;
    if (cmd == "open") r = std::make_shared<OpenFile>(fd->release(), o->path);
    else r = std::make_shared<LineReader>(fd->release(), o->path);
    auto rid = resource_table(call.app())
                   .add_capped<FileHandle>(call.window_label(), std::move(r), kMaxOpenFiles,
                                           "too many open files: a window may hold at most " +
                                               std::to_string(kMaxOpenFiles) + " at once");
    if (!rid) return err(rid.error());
    return ojson(*rid);
  }
  if (cmd == "fstat") {
    auto f = resource_arg<OpenFile>(call);
    if (!f) return err(f.error());
    return (*f)->stat();
  }
  if (cmd == "read") {
    auto f = resource_arg<OpenFile>(call);
    if (!f) return err(f.error());
    auto len = arg<std::uint64_t>(call, "len");
    if (!len) return err(len.error());
    // A call for 20 MiB gets at most 8 MiB, which bounds the buffer; the page calls again for the
    // rest.
    auto data = (*f)->read(static_cast<std::size_t>(std::min<std::uint64_t>(*len, kMaxReadChunk)));
    if (!data) return err(data.error());
    return bytes_json(*data);
  }
  if (cmd == "seek") {
    auto f = resource_arg<OpenFile>(call);
    if (!f) return err(f.error());
    auto offset = arg<std::int64_t>(call, "offset");
    if (!offset) return err(offset.error());
    auto whence = arg<std::uint32_t>(call, "whence");
    if (!whence) return err(whence.error());
    if (*whence > 2) return err(invalid_args("whence", call.command(), "expected 0, 1 or 2"));
    static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    auto pos = (*f)->seek(*offset, kWhence[*whence]);
    if (!pos) return err(pos.error());
    return ojson(*pos);
  }
  if (cmd == "read_text_file_lines_next") {
    auto r = resource_arg<LineReader>(call);
    if (!r) return err(r.error());
    auto line = (*r)->next();
    if (!line) return err(line.error());
    // null marks the end of the file, while an empty line arrives as "".
    return *line ? ojson(**line) : ojson(nullptr);
  }
  if (cmd == "read_dir") {
    auto o = open_arg(call);
    if (!o) return err(o.error());
    return list_folder(*o);
  }
  if (cmd == "read_file" || cmd == "read_text_file") {
    auto o = open_arg(call);
    if (!o) return err(o.error());
    auto fd = open_for_reading(*o);
    if (!fd) return err(fd.error());
    auto data = read_whole(*fd, o->path);
    if (!data) return err(data.error());
    if (cmd == "read_file") return bytes_json(*data);
    if (!framework::text::is_valid_utf8(*data)) return err("file " + o->path.string() + " is not valid UTF-8 text");
    return ojson(std::move(*data));
  }
  return err("");
}

// A file command needs an entry here and a branch in run_command: without the entry handle does
// not take it, without the branch it is rejected with an empty message. fstat and seek belong here
// too, as they can wait for a read that holds the file's lock.
const char* const kBlocking[] = {"exists", "stat", "lstat", "open", "fstat", "read", "seek", "read_dir",
                                 "read_file", "read_text_file", "read_text_file_lines",
                                 "read_text_file_lines_next"};

class FsPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "fs"; }

  bool handle(std::string_view command, Invoke& call) override {
    if (command == "watch") return watch(call), true;
    if (command == "unwatch") {
      auto rid = arg<std::uint32_t>(call, "rid");
      if (!rid) return call.reject(rid.error()), true;
      auto& table = resource_table(call.app());
      // The lookup as a Watcher comes first, so when it fails nothing is closed. Its own reference
      // ends with this statement, before close runs.
      if (auto w = table.get<Watcher>(call.window_label(), *rid); !w) return call.reject(w.error()), true;
      auto closed = table.close(call.window_label(), *rid);
      if (!closed) call.reject(closed.error());
      else call.resolve_null();
      return true;
    }
    if (std::find(std::begin(kBlocking), std::end(kBlocking), command) == std::end(kBlocking)) return false;
    // File work blocks; it runs on a worker, never on the main thread.
    std::string cmd(command);
    // The worker gets copies of the command and the call, because the caller's may be gone before
    // it starts.
    Invoke task = call;
    if (!call.app().runtime().spawn([cmd, task]() mutable { answer(task, run_command(cmd, task)); }))
      call.reject("the application is shutting down");
    return true;
  }

 private:
  static void watch(Invoke& call) {
    auto channel = channel_of(call, "onEvent");
    if (!channel) return call.reject(invalid_args("onEvent", call.command(), "expected a channel"));
    auto list = arg<json>(call, "paths");
    if (!list) return call.reject(list.error());
    std::vector<std::string> texts;
    if (list->is_string()) texts.push_back(list->get<std::string>());
    else if (list->is_array() && std::all_of(list->begin(), list->end(), [](auto& v) { return v.is_string(); }))
      for (auto& v : *list) texts.push_back(v.get<std::string>());
    else return call.reject(invalid_args("paths", call.command(), "expected a path or a list of paths"));
    // All paths are opened before the first watch is made, so one bad path rejects the call with
    // nothing started.
    std::vector<Opened> tops;
    for (auto& t : texts) {
      auto o = open_text(call, t);
      if (!o) return call.reject(o.error());
      if (!o->handle) return call.reject("failed to watch " + o->path.string() + ": " + errno_text(o->error));
      tops.push_back(std::move(*o));
    }
    bool recursive = false;
    std::optional<std::uint64_t> delay;
    if (const json* o = options_of(call)) {
      if (auto r = o->find("recursive"); r != o->end() && r->is_boolean()) recursive = r->get<bool>();
      // Absent or null sends each change at once. A delay of 0 still gathers the events read in
      // one go and sends one message per path.
      if (auto d = o->find("delayMs"); d != o->end() && !d->is_null()) {
        auto v = from_json_value<std::uint64_t>(*d);
        if (!v) return call.reject(invalid_args("options", call.command(), "delayMs: " + v.error()));
        delay = *v;
      }
    }
    auto inotify = Inotify::of(call.app());
    if (!inotify) return call.reject(inotify.error());
    auto w = std::make_shared<Watcher>(call, *channel, recursive, delay, *inotify);
    // If a later path fails, w is destroyed on return and takes back the watches made for the
    // earlier ones.
    for (const auto& top : tops)
      if (auto watched = (*inotify)->watch(*w, top); !watched) return call.reject(watched.error());
    auto rid = resource_table(call.app())
                   .add_capped<Watcher>(call.window_label(), std::move(w), kMaxWatchers,
                                        "too many watchers: a window may hold at most " +
                                            std::to_string(kMaxWatchers) + " at once");
    if (!rid) return call.reject(rid.error());
    // The watches are already live, so changes can reach the channel before the page has this rid.
    call.resolve_json(*rid);
  }
};

}  // namespace

std::unique_ptr<Plugin> init() { return std::make_unique<FsPlugin>(); }

}  // namespace framework::plugins::fs
