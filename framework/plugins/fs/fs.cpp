#include "fs/fs.h"

#include <fcntl.h>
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
#include <vector>

#include <framework/args.h>
#include <framework/resources.h>
#include <framework/scope.h>

namespace framework::plugins::fs {
namespace {

namespace stdfs = std::filesystem;
using ojson = nlohmann::ordered_json;
using json = nlohmann::json;

std::string errno_text(int e) { return std::strerror(e); }

std::string io_error(const stdfs::path& p, int e) { return "failed to read " + p.string() + ": " + errno_text(e); }

bool valid_utf8(std::string_view s) {
  static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if ((c & 0xE0) == 0xC0) n = 1, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0) n = 2, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0) n = 3, cp = c & 0x07;
    else return false;
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and values past the last code point are not UTF-8.
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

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

// The text of one path argument joined to its base folder, then held to the scope.
Result<stdfs::path> scoped(const Invoke& call, const std::string& text, LastLink last = LastLink::follow) {
  stdfs::path p(text);
  if (const json* o = options_of(call); o && o->contains("baseDir") && !(*o)["baseDir"].is_null()) {
    if (!(*o)["baseDir"].is_string()) return err(invalid_args("options", call.command(), "baseDir is not a text"));
    auto base = base_folder(call, (*o)["baseDir"].get<std::string>());
    if (!base) return err(base.error());
    p = *base / p;
  }
  return allowed_path(call, p, last);
}

Result<stdfs::path> scoped_arg(const Invoke& call, LastLink last = LastLink::follow) {
  auto text = arg<std::string>(call, "path");
  if (!text) return err(text.error());
  return scoped(call, *text, last);
}

json time_ms(const struct statx_timestamp& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

ojson file_info(const struct statx& st) {
  const auto type = st.stx_mode & S_IFMT;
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

Result<ojson> stat_at(int dirfd, const char* path, int flags, const stdfs::path& shown) {
  struct statx st {};
  if (::statx(dirfd, path, flags, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) return err(io_error(shown, errno));
  return file_info(st);
}

Result<std::string> read_whole(const stdfs::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err(io_error(p, errno));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return err(io_error(p, e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

ojson bytes_json(std::string_view data) {
  ojson a = ojson::array();
  for (unsigned char c : data) a.push_back(c);
  return a;
}

// ------------------------------------------------------------------ resources

class OpenFile final : public Resource {
 public:
  OpenFile(int fd, stdfs::path path) : fd_(fd), path_(std::move(path)) {}
  ~OpenFile() override { ::close(fd_); }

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
  std::mutex m_;
  int fd_;
  stdfs::path path_;
};

class LineReader final : public Resource {
 public:
  LineReader(int fd, stdfs::path path) : fd_(fd), path_(std::move(path)) {}
  ~LineReader() override { ::close(fd_); }

  // The next line without "\n" (and a "\r" before it), or nothing at the end of the file.
  Result<std::optional<std::string>> next() {
    std::lock_guard lock(m_);
    for (;;) {
      if (auto nl = buffer_.find('\n', scanned_); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        scanned_ = 0;
        return finish(std::move(line));
      }
      scanned_ = buffer_.size();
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
    if (!valid_utf8(line)) return err("file " + path_.string() + " is not valid UTF-8 text");
    return std::optional<std::string>(std::move(line));
  }
  std::mutex m_;
  int fd_;
  stdfs::path path_;
  std::string buffer_;
  std::size_t scanned_ = 0;
  bool at_end_ = false;
};

// One inotify instance on its own thread, sending changes to the page's channel.
class Watcher final : public Resource {
 public:
  static Result<std::shared_ptr<Watcher>> start(Invoke call, double channel, std::vector<stdfs::path> paths,
                                                bool recursive, std::optional<std::uint64_t> delay_ms) {
    auto w = std::shared_ptr<Watcher>(new Watcher(std::move(call), channel, recursive, delay_ms));
    if (w->inotify_ < 0 || w->wake_ < 0) return err("failed to start watching: " + errno_text(errno));
    for (const auto& p : paths)
      if (auto added = w->add(p, true); !added) return err(added.error());
    w->thread_ = std::thread([raw = w.get()] { raw->run(); });
    return w;
  }

  ~Watcher() override {
    std::uint64_t one = 1;
    if (wake_ >= 0) (void)!::write(wake_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    if (inotify_ >= 0) ::close(inotify_);
    if (wake_ >= 0) ::close(wake_);
  }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE |
                                         IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

  Watcher(Invoke call, double channel, bool recursive, std::optional<std::uint64_t> delay_ms)
      : call_(std::move(call)),
        channel_(channel),
        recursive_(recursive),
        delay_(delay_ms ? std::optional<std::chrono::milliseconds>(std::chrono::milliseconds(*delay_ms))
                        : std::nullopt),
        inotify_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)),
        wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  // Watches the path, and with recursive the folders below it; links are never followed
  // below the top, so a watch cannot leave the folder it was given.
  Result<void> add(const stdfs::path& p, bool top) {
    std::uint32_t mask = kMask | (top ? 0u : IN_DONT_FOLLOW);
    int wd = ::inotify_add_watch(inotify_, p.c_str(), mask);
    if (wd < 0) {
      if (top) return err("failed to watch " + p.string() + ": " + errno_text(errno));
      return {};
    }
    folders_[wd] = p;
    if (!recursive_) return {};
    std::error_code ec;
    if (!stdfs::is_directory(p, ec)) return {};
    for (auto it = stdfs::directory_iterator(p, ec); !ec && it != stdfs::directory_iterator(); it.increment(ec))
      if (it->is_directory(ec) && !it->is_symlink(ec)) (void)add(it->path(), false);
    return {};
  }

  void send(const std::string& type, const stdfs::path& p) {
    call_.send_to_channel(channel_, ojson{{"type", type}, {"paths", ojson::array({p.string()})}}.dump());
  }

  void run() {
    alignas(inotify_event) char buf[8192];
    for (;;) {
      int timeout = -1;
      if (delay_ && !pending_.empty()) {
        auto due = std::min_element(pending_.begin(), pending_.end(), [](auto& a, auto& b) {
                     return a.second.at < b.second.at;
                   })->second.at + *delay_;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
        timeout = static_cast<int>(std::clamp<long long>(left, 0, 60000));
      }
      pollfd fds[2] = {{inotify_, POLLIN, 0}, {wake_, POLLIN, 0}};
      int n = ::poll(fds, 2, timeout);
      if (n < 0 && errno != EINTR) return;
      if (fds[1].revents) return;
      if (n > 0 && fds[0].revents) {
        for (;;) {
          ssize_t len = ::read(inotify_, buf, sizeof buf);
          if (len <= 0) break;
          for (char* p = buf; p < buf + len;) {
            auto* e = reinterpret_cast<inotify_event*>(p);
            handle(*e);
            p += sizeof(inotify_event) + e->len;
          }
        }
      }
      flush_due();
    }
  }

  void handle(const inotify_event& e) {
    auto folder = folders_.find(e.wd);
    if (folder == folders_.end()) return;
    stdfs::path p = e.len > 0 ? folder->second / e.name : folder->second;
    if (e.mask & IN_IGNORED) {
      folders_.erase(folder);
      return;
    }
    std::string type;
    if (e.mask & IN_CREATE) type = "create";
    else if (e.mask & (IN_DELETE | IN_DELETE_SELF)) type = "remove";
    else if (e.mask & (IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF)) type = "rename";
    else type = "modify";
    if (recursive_ && (e.mask & (IN_CREATE | IN_MOVED_TO)) && (e.mask & IN_ISDIR)) (void)add(p, false);
    if (!delay_) return send(type, p);
    auto& slot = pending_[p.string()];
    slot.type = type;
    slot.at = Clock::now();
  }

  void flush_due() {
    if (!delay_) return;
    auto now = Clock::now();
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (now - it->second.at >= *delay_) {
        send(it->second.type, it->first);
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
  }

  struct Pending {
    std::string type;
    Clock::time_point at;
  };

  Invoke call_;  // only for its channel to the page
  double channel_;
  bool recursive_;
  std::optional<std::chrono::milliseconds> delay_;
  int inotify_;
  int wake_;
  std::map<int, stdfs::path> folders_;           // by watch descriptor; the watcher thread's
  std::map<std::string, Pending> pending_;        // by path, while delayed
  std::thread thread_;
};

// ------------------------------------------------------------------ commands

constexpr std::size_t kMaxReadChunk = 8 * 1024 * 1024;  // a read gives at most this much at once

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

Result<ojson> run_command(std::string_view cmd, Invoke& call) {
  if (cmd == "exists") {
    auto p = scoped_arg(call);
    if (!p) return err(p.error());
    std::error_code ec;
    return ojson(stdfs::exists(*p, ec));
  }
  if (cmd == "stat" || cmd == "lstat") {
    bool follow = cmd == "stat";
    auto p = scoped_arg(call, follow ? LastLink::follow : LastLink::keep);
    if (!p) return err(p.error());
    return stat_at(AT_FDCWD, p->c_str(), follow ? 0 : AT_SYMLINK_NOFOLLOW, *p);
  }
  if (cmd == "open" || cmd == "read_text_file_lines") {
    if (const json* o = options_of(call))
      for (const char* k : {"write", "append", "truncate", "create", "createNew"})
        if (o->contains(k) && (*o)[k].is_boolean() && (*o)[k].get<bool>())
          return err("files can be opened for reading only");
    auto p = scoped_arg(call);
    if (!p) return err(p.error());
    int fd = ::open(p->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return err(io_error(*p, errno));
    std::shared_ptr<Resource> r;
    if (cmd == "open") r = std::make_shared<OpenFile>(fd, *p);
    else r = std::make_shared<LineReader>(fd, *p);
    return ojson(resource_table(call.app()).add(call.window_label(), std::move(r)));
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
    return *line ? ojson(**line) : ojson(nullptr);
  }
  if (cmd == "read_dir") {
    auto p = scoped_arg(call);
    if (!p) return err(p.error());
    std::error_code ec;
    stdfs::directory_iterator it(*p, ec);
    if (ec) return err(io_error(*p, ec.value()));
    std::vector<std::pair<std::string, ojson>> entries;
    for (; it != stdfs::directory_iterator(); it.increment(ec)) {
      if (ec) return err(io_error(*p, ec.value()));
      std::error_code e2;
      auto link = it->symlink_status(e2);
      auto target = it->status(e2);  // a link's kind is where it leads
      std::string name = it->path().filename().string();
      if (!valid_utf8(name)) continue;  // cannot travel as JSON text
      entries.emplace_back(name, ojson{{"name", name},
                                       {"isDirectory", stdfs::is_directory(target)},
                                       {"isFile", stdfs::is_regular_file(target)},
                                       {"isSymlink", stdfs::is_symlink(link)}});
    }
    if (ec) return err(io_error(*p, ec.value()));
    std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.first < b.first; });
    ojson out = ojson::array();
    for (auto& e : entries) out.push_back(std::move(e.second));
    return out;
  }
  if (cmd == "read_file" || cmd == "read_text_file") {
    auto p = scoped_arg(call);
    if (!p) return err(p.error());
    auto data = read_whole(*p);
    if (!data) return err(data.error());
    if (cmd == "read_file") return bytes_json(*data);
    if (!valid_utf8(*data)) return err("file " + p->string() + " is not valid UTF-8 text");
    return ojson(std::move(*data));
  }
  return err("");
}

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
      if (auto w = table.get<Watcher>(call.window_label(), *rid); !w) return call.reject(w.error()), true;
      auto closed = table.close(call.window_label(), *rid);
      if (!closed) call.reject(closed.error());
      else call.resolve_null();
      return true;
    }
    if (std::find(std::begin(kBlocking), std::end(kBlocking), command) == std::end(kBlocking)) return false;
    // File work blocks; it runs on a worker, never on the main thread.
    std::string cmd(command);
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
    std::vector<stdfs::path> paths;
    for (auto& t : texts) {
      auto p = scoped(call, t);
      if (!p) return call.reject(p.error());
      paths.push_back(*p);
    }
    bool recursive = false;
    std::optional<std::uint64_t> delay;
    if (const json* o = options_of(call)) {
      if (auto r = o->find("recursive"); r != o->end() && r->is_boolean()) recursive = r->get<bool>();
      if (auto d = o->find("delayMs"); d != o->end() && !d->is_null()) {
        auto v = from_json_value<std::uint64_t>(*d);
        if (!v) return call.reject(invalid_args("options", call.command(), "delayMs: " + v.error()));
        delay = *v;
      }
    }
    auto w = Watcher::start(call, *channel, std::move(paths), recursive, delay);
    if (!w) return call.reject(w.error());
    call.resolve_json(resource_table(call.app()).add(call.window_label(), std::move(*w)));
  }
};

}  // namespace

std::unique_ptr<Plugin> init() { return std::make_unique<FsPlugin>(); }

}  // namespace framework::plugins::fs
