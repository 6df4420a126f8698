#include "monitor/adapters/sqlite_adapter.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "framework/regular_file.h"
#include "monitor/snapshot.h"
#include "monitor/text.h"
#include "monitor/diag.h"

namespace monitor {
namespace {

constexpr std::int64_t kStatusWindowMs = 301'000;
constexpr std::int64_t kCacheSeconds = 5;

class Connection {
 public:
  explicit Connection(const std::string& path) {
    // Read-only, and never created when missing.
    rc_ = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  }
  ~Connection() { sqlite3_close(db_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  bool ok() const { return rc_ == SQLITE_OK; }
  sqlite3* get() const { return db_; }
  std::string error() const { return db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc_); }

 private:
  sqlite3* db_ = nullptr;
  int rc_ = SQLITE_ERROR;
};

class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) {
    rc_ = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr);
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return rc_ == SQLITE_OK && stmt_ != nullptr; }
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_ERROR;
};

std::optional<std::uint32_t> u32_column(sqlite3_stmt* stmt, int i) {
  if (sqlite3_column_type(stmt, i) != SQLITE_INTEGER) return std::nullopt;
  const sqlite3_int64 v = sqlite3_column_int64(stmt, i);
  if (v < 0 || v > 4'294'967'295LL) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

LatestRow map_row(sqlite3_stmt* stmt, const SqliteQuery& q) {
  LatestRow row;
  const int columns = sqlite3_column_count(stmt);
  for (int i = 0; i < columns; ++i) {
    const char* raw = sqlite3_column_name(stmt, i);
    const std::string name = raw ? raw : "";
    if (name == q.timestamp_field) {
      if (sqlite3_column_type(stmt, i) == SQLITE_INTEGER) row.timestamp_ms = sqlite3_column_int64(stmt, i);
      else row.timestamp_ms.reset();
    }
    if (q.status_field && name == *q.status_field) {
      row.status_text.reset();
      if (sqlite3_column_type(stmt, i) == SQLITE_TEXT) {
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
        const std::string value(t ? t : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
        if (text::is_valid_utf8(value)) row.status_text = value;
      }
    }
    for (const auto& metric : q.metrics_fields) {
      if (metric != name) continue;
      if (name == "files_changed") row.files_changed = u32_column(stmt, i);
      if (name == "lines_added") row.lines_added = u32_column(stmt, i);
    }
  }
  return row;
}

// SQLite opens the database's companions (its journal, write-ahead log and shared memory) by
// name on its own, and a named pipe there, or in place of the database after our own check,
// would hold that open until a writer came. Every open of its file layer comes here: it never
// waits, and gives SQLite only regular files and folders (and the random source it reads).
int open_without_waiting(const char* path, int flags, int mode) {
  const int fd = ::open(path, flags | O_NONBLOCK, static_cast<mode_t>(mode));
  if (fd < 0) return fd;
  struct stat st {};
  const bool usable = ::fstat(fd, &st) == 0 &&
                      (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) ||
                       (S_ISCHR(st.st_mode) && std::strcmp(path, "/dev/urandom") == 0));
  if (usable) return fd;
  ::close(fd);
  errno = ENXIO;
  return -1;
}

void route_sqlite_opens() {
  static const bool routed = [] {
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    return vfs != nullptr && vfs->iVersion >= 3 && vfs->xSetSystemCall != nullptr &&
           vfs->xSetSystemCall(vfs, "open", reinterpret_cast<sqlite3_syscall_ptr>(&open_without_waiting)) == SQLITE_OK;
  }();
  (void)routed;
}

// One message from the query thread, taken for a limited time; a late one is dropped.
struct Channel {
  std::mutex m;
  std::condition_variable cv;
  bool sent = false;
  QueryOutcome outcome;
};

}  // namespace

QueryOutcome run_latest_query(const SqliteQuery& q, QueryInterrupt* interrupt) {
  QueryOutcome out;
  // SQLite would wait in its open for a named pipe's writer: only a regular file is handed over.
  if (auto file = framework::open_regular_file(q.db_path); !file) {
    out.failure = "cannot open: " + file.error();
    return out;
  }
  route_sqlite_opens();
  Connection db(q.db_path);
  if (!db.ok()) {
    out.failure = "cannot open: " + db.error();
    return out;
  }
  if (interrupt) {
    // A progress handler rather than sqlite3_interrupt, which misses a statement not yet running.
    sqlite3_progress_handler(
        db.get(), 1000, [](void* flag) { return static_cast<QueryInterrupt*>(flag)->interrupted() ? 1 : 0; },
        interrupt);
    if (interrupt->interrupted()) {
      out.failure = "interrupted";
      return out;
    }
  }
  sqlite3_busy_timeout(db.get(), 200);
  sqlite3_exec(db.get(), "PRAGMA query_only = ON", nullptr, nullptr, nullptr);
  Statement stmt(db.get(), q.latest_query);
  if (!stmt.ok()) {
    out.failure = db.error();
    return out;
  }
  if (sqlite3_bind_parameter_count(stmt.get()) > 0) {
    out.failure = "the query has parameters, and none is bound";
    return out;
  }
  const int rc = sqlite3_step(stmt.get());
  if (rc == SQLITE_ROW) out.row = map_row(stmt.get(), q);
  else if (rc != SQLITE_DONE) out.failure = db.error();
  return out;
}

std::vector<std::pair<std::string, ActivityLevel>> parse_status_map(const std::optional<StringMap>& status_map) {
  std::vector<std::pair<std::string, ActivityLevel>> out;
  if (!status_map) return out;
  for (const auto& [key, value] : *status_map)
    if (auto level = activity_level_from_serialised(value)) out.emplace_back(key, *level);
  return out;
}

std::unique_ptr<Adapter> SqliteAdapter::create(const ProviderConfig& config, std::string platform_path) {
  return create(config, std::move(platform_path), AdapterClock{});
}

std::unique_ptr<SqliteAdapter> SqliteAdapter::create(const ProviderConfig& config, std::string platform_path,
                                                     AdapterClock clock, std::chrono::milliseconds answer_wait) {
  const auto& s = config.activity.sqlite;
  if (!s) return nullptr;
  std::unique_ptr<SqliteAdapter> a(new SqliteAdapter());
  a->provider_id_ = config.meta.id;
  a->provider_name_ = config.meta.name;
  a->query_ = SqliteQuery{std::move(platform_path), s->latest_query, s->timestamp_field, s->status_field,
                          s->metrics_fields.value_or(std::vector<std::string>{})};
  a->status_levels_ = parse_status_map(config.activity.status_map);
  a->clock_ = std::move(clock);
  a->answer_wait_ = answer_wait;
  return a;
}

void SqliteAdapter::interrupt() {
  stopping_.store(true);
  std::lock_guard lock(running_mutex_);
  if (running_) running_->interrupt();
}

std::optional<ProviderSnapshot> SqliteAdapter::poll() {
  struct stat st{};
  if (::stat(query_.db_path.c_str(), &st) != 0) return std::nullopt;

  const auto now = clock_.monotonic_now();
  const bool fresh =
      fetched_at_ && std::chrono::duration_cast<std::chrono::seconds>(now - *fetched_at_).count() < kCacheSeconds;
  // A query that ran out of time will most likely do so again: the tool's database is left alone
  // for a while rather than kept busy for the whole wait of every scan.
  const bool resting = retry_after_ && now < *retry_after_;
  if (!fresh && !resting && !stopping_.load()) {
    ++queries_run_;
    auto channel = std::make_shared<Channel>();
    auto control = std::make_shared<QueryInterrupt>();
    {
      std::lock_guard lock(running_mutex_);
      running_ = control;
    }
    if (stopping_.load()) control->interrupt();
    std::optional<QueryOutcome> answer;
    bool timed_out = false;
    try {
      std::thread worker([channel, control, q = query_] {
        QueryOutcome outcome;
        try {
          outcome = run_latest_query(q, control.get());
        } catch (const std::exception& e) {
          outcome.failure = e.what();
        } catch (...) {
          outcome.failure = "unknown failure";
        }
        std::lock_guard<std::mutex> lock(channel->m);
        channel->outcome = std::move(outcome);
        channel->sent = true;
        channel->cv.notify_all();
      });
      {
        std::unique_lock<std::mutex> lock(channel->m);
        if (channel->cv.wait_for(lock, answer_wait_, [&] { return channel->sent; })) answer = std::move(channel->outcome);
      }
      if (!answer) {
        timed_out = true;
        // Its answer would be dropped anyway: cut it short rather than wait it out.
        control->interrupt();
      }
      worker.join();
    } catch (const std::system_error& e) {
      answer = QueryOutcome{std::nullopt, std::string("cannot start the query thread: ") + e.what()};
    }
    {
      std::lock_guard lock(running_mutex_);
      running_.reset();
    }
    // Whatever the cause, the previous row (or none) is read below; each cause is logged once,
    // until a query answers again.
    std::optional<std::string> cause;
    if (timed_out) cause = "timed out";
    else if (answer->failure) cause = *answer->failure;
    if (cause && !stopping_.load() && cause != reported_cause_) {
      if (timed_out) diag("monitor: sqlite query timed out for " + text::debug_quoted(query_.db_path));
      else diag("monitor: sqlite query failed for " + text::debug_quoted(query_.db_path) + ": " + *cause);
    }
    if (timed_out) retry_after_ = clock_.monotonic_now() + kRetryAfterTimeout;
    else retry_after_.reset();
    if (cause) {
      reported_cause_ = cause;
    } else {
      reported_cause_.reset();
      if (answer->row) {
        cached_row_ = std::move(answer->row);
        fetched_at_ = clock_.monotonic_now();
      }
    }
  }

  ProviderSnapshot snap;
  snap.provider_id = provider_id_;
  snap.provider_name = provider_name_;
  snap.activity = ActivityLevel::Inactive;
  // A negative time is no time: read as unsigned it would lie in the far future.
  if (cached_row_ && cached_row_->timestamp_ms && *cached_row_->timestamp_ms >= 0) {
    const auto ts = static_cast<std::uint64_t>(*cached_row_->timestamp_ms);
    snap.last_active_ts = ts;
    const std::uint64_t now = clock_.now_ms();
    const std::uint64_t age = now > ts ? now - ts : 0;
    bool high_status = false;
    if (cached_row_->status_text && age < static_cast<std::uint64_t>(kStatusWindowMs)) {
      for (const auto& [status, level] : status_levels_)
        if (status == *cached_row_->status_text && level == ActivityLevel::ActiveHigh) high_status = true;
    }
    snap.activity = high_status ? ActivityLevel::ActiveHigh : level_for_age_seconds(age / 1000);
  }
  if (cached_row_) {
    snap.lines_added = cached_row_->lines_added;
    snap.files_changed = cached_row_->files_changed;
  }
  return snap;
}

}  // namespace monitor
