#pragma once
// Watches a tool that keeps its state in a local SQLite database: the newest row of a
// read-only query, at most about every 5 seconds, gives the activity by its age and status.
#include <chrono>
#include <cstdint>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "monitor/adapters/adapter.h"
#include "monitor/adapters/clock.h"
#include "monitor/provider_config.h"

namespace monitor {

// The values read from the first result row.
struct LatestRow {
  std::optional<std::int64_t> timestamp_ms;
  std::optional<std::string> status_text;
  std::optional<std::uint32_t> lines_added;
  std::optional<std::uint32_t> files_changed;

  bool operator==(const LatestRow&) const = default;
};

struct SqliteQuery {
  std::string db_path;
  std::string latest_query;
  std::string timestamp_field;
  std::optional<std::string> status_field;
  std::vector<std::string> metrics_fields;
};

// What one run of the query gave: a row, no row at all, or a failure with SQLite's message.
struct QueryOutcome {
  std::optional<LatestRow> row;
  std::optional<std::string> failure;
};

// Lets another thread cut a query short: the query looks at it every thousand steps of its
// program (and before it starts), and ends as interrupted once it is set.
class QueryInterrupt {
 public:
  void interrupt() { interrupted_.store(true); }
  bool interrupted() const { return interrupted_.load(); }

 private:
  std::atomic<bool> interrupted_{false};
};

// Runs the query once on the calling thread: read-only, no-mutex connection, busy timeout
// 200 ms, `query_only` on, the first row only. No value is ever bound.
QueryOutcome run_latest_query(const SqliteQuery& query, QueryInterrupt* interrupt = nullptr);

// The entries of status_map whose value names an activity level.
std::vector<std::pair<std::string, ActivityLevel>> parse_status_map(const std::optional<StringMap>& status_map);

class SqliteAdapter final : public Adapter {
 public:
  static constexpr std::chrono::milliseconds kDefaultAnswerWait{2000};
  // How long a source whose query ran out of time is left before it is queried again.
  static constexpr std::chrono::seconds kRetryAfterTimeout{60};

  static std::unique_ptr<Adapter> create(const ProviderConfig& config, std::string platform_path);
  static std::unique_ptr<SqliteAdapter> create(const ProviderConfig& config, std::string platform_path,
                                               AdapterClock clock,
                                               std::chrono::milliseconds answer_wait = kDefaultAnswerWait);
  std::optional<ProviderSnapshot> poll() override;
  void interrupt() override;

  void set_answer_wait(std::chrono::milliseconds wait) { answer_wait_ = wait; }

  // Number of queries started, for tests of the row cache.
  std::uint64_t queries_run() const { return queries_run_; }

 private:
  SqliteAdapter() = default;
  std::string provider_id_;
  std::string provider_name_;
  SqliteQuery query_;
  std::vector<std::pair<std::string, ActivityLevel>> status_levels_;
  std::optional<LatestRow> cached_row_;
  std::optional<std::chrono::steady_clock::time_point> fetched_at_;
  std::optional<std::chrono::steady_clock::time_point> retry_after_;  // set by a query that timed out
  // The cause last written to the log (a failure's text, or the time-out); cleared by an answer.
  std::optional<std::string> reported_cause_;
  std::atomic<bool> stopping_{false};
  std::mutex running_mutex_;
  std::shared_ptr<QueryInterrupt> running_;  // the query in progress, if any
  std::uint64_t queries_run_ = 0;
  AdapterClock clock_;
  std::chrono::milliseconds answer_wait_ = kDefaultAnswerWait;
};

}  // namespace monitor
