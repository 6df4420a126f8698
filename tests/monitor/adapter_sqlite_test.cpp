/*
 * Runs SqliteAdapter against real database files and checks the snapshot, the number of queries
 * run and the diagnostic lines. A test writes its rows through its own connection, builds a
 * provider config, then polls. Two times are in play: row ages count from the fake clock's ms(),
 * while moving its mono ends the reuse of a row or the rest after a time-out without ageing the
 * rows. The answer wait, in contrast, runs in real time. A DiagCapture has to exist before the
 * polls whose lines are counted.
 */
#include "monitor/adapters/sqlite_adapter.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <sys/stat.h>

#include <thread>

#include "case_name.h"
#include "monitor/diag.h"
#include "monitor/snapshot.h"
#include "support/adapter_fixtures.h"
#include "support/fake_clock.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using monitor::ActivityLevel;
using monitor::ProviderConfig;
using monitor::SqliteAdapter;

// A real database file written by the test through its own connection.
class Db {
 public:
  // EXPECT is used because ASSERT contains a return statement that a constructor does not allow.
  explicit Db(const fs::path& path) : path_(path) { EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK); }
  ~Db() { sqlite3_close(db_); }
  // The failing SQL is put in the message. ASSERT leaves only this function, so the calling test
  // carries on after a failed statement.
  void exec(const std::string& sql) {
    char* err = nullptr;
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << sql << ": " << (err ? err : "");
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  sqlite3* db_ = nullptr;
};

// The timestamp column is fixed as "ts", so a query has to return its time under that name, with
// an alias if need be. Arguments left out mean no status column, no metrics and no status map.
ProviderConfig sqlite_config(std::string query, std::optional<std::string> status_field = std::nullopt,
                             std::optional<std::vector<std::string>> metrics = std::nullopt,
                             std::optional<monitor::StringMap> status_map = std::nullopt) {
  ProviderConfig c;
  c.meta = {"codex-db", "Codex threads", "ai", 5};
  c.detect.adapter = "sqlite";
  c.activity.adapter = "sqlite";
  c.activity.sqlite = monitor::SqliteActivityConfig{std::move(query), "ts", std::move(status_field), std::move(metrics)};
  c.activity.status_map = std::move(status_map);
  return c;
}

// Member order matters: db builds its path from dir, so dir must come first. Destruction runs the
// other way round, closing the connection before the folder goes.
struct Fixture {
  fixtures::TempDir dir;
  fixtures::FakeClock clock;
  Db db{dir / "state.sqlite"};
  // Each call makes a new adapter with no row from an earlier one, so a test about reuse must keep
  // a single adapter. The default wait of two real seconds leaves room for the short queries.
  std::unique_ptr<SqliteAdapter> adapter(const ProviderConfig& c, std::chrono::milliseconds wait = 2000ms) {
    return SqliteAdapter::create(c, db.path().string(), clock.clock(), wait);
  }
  // Gives a time in milliseconds as text ready for an INSERT. A negative argument gives a time in
  // the future: ago(-5000) is five seconds ahead of the clock.
  std::string ago(std::int64_t ms) const { return std::to_string(static_cast<std::int64_t>(clock.ms()) - ms); }
};

struct AgeCase {
  std::int64_t age_ms;
  ActivityLevel level;
};
// GoogleTest finds this by argument type and prints the age in place of the raw bytes of the
// struct.
void PrintTo(const AgeCase& c, std::ostream* os) { *os << "age " << c.age_ms << " ms"; }

class SqliteAges : public ::testing::TestWithParam<AgeCase> {};

TEST_P(SqliteAges, BandsByAge) {
  Fixture f;
  f.db.exec("CREATE TABLE t(ts INTEGER); INSERT INTO t VALUES(" + f.ago(GetParam().age_ms) + ");");
  auto snap = f.adapter(sqlite_config("SELECT ts FROM t"))->poll();
  ASSERT_TRUE(snap.has_value());
  EXPECT_EQ(snap->activity, GetParam().level) << GetParam().age_ms;
  EXPECT_EQ(snap->last_active_ts, f.clock.ms() - GetParam().age_ms);
  EXPECT_EQ(snap->provider_id, "codex-db");
}

// Each limit is tried one millisecond apart: 10999 is still high and 11000 is medium, so the bands
// change at 11, 31 and 61 seconds. A row dated ahead of the clock counts as fresh.
INSTANTIATE_TEST_SUITE_P(Adapter, SqliteAges,
                         ::testing::Values(AgeCase{10999, ActivityLevel::ActiveHigh}, AgeCase{11000, ActivityLevel::ActiveMedium},
                                           AgeCase{30999, ActivityLevel::ActiveMedium}, AgeCase{31000, ActivityLevel::ActiveLow},
                                           AgeCase{60999, ActivityLevel::ActiveLow}, AgeCase{61000, ActivityLevel::Inactive},
                                           AgeCase{-5000, ActivityLevel::ActiveHigh}),  // clock skew
                         [](const auto& info) { return "age_" + case_name::number(info.param.age_ms) + "ms"; });

TEST(SqliteAdapter, StatusMappedToActiveHighHoldsForAboutFiveMinutes) {
  // Only the first two entries survive parsing. "Active_High" fails on its capitals and "loud" is
  // no level, so both are dropped without spoiling the rest.
  const monitor::StringMap map{{"running", "active_high"}, {"queued", "active_medium"}, {"busy", "Active_High"}, {"x", "loud"}};
  EXPECT_EQ(monitor::parse_status_map(map).size(), 2u);
  // "running" holds high up to 300999 ms and drops to inactive at 301000. "queued" is mapped to
  // medium but reads high at 5 s and inactive at 100 s, so its age alone decides. "Running" shows
  // that the status text is matched with its case.
  struct {
    const char* status;
    std::int64_t age_ms;
    ActivityLevel level;
  } cases[] = {{"running", 299'000, ActivityLevel::ActiveHigh}, {"running", 300'999, ActivityLevel::ActiveHigh},
               {"running", 301'000, ActivityLevel::Inactive},   {"queued", 5'000, ActivityLevel::ActiveHigh},
               {"queued", 100'000, ActivityLevel::Inactive},    {"busy", 100'000, ActivityLevel::Inactive},
               {"Running", 100'000, ActivityLevel::Inactive}};
  for (const auto& c : cases) {
    Fixture f;
    f.db.exec("CREATE TABLE t(ts INTEGER, st TEXT); INSERT INTO t VALUES(" + f.ago(c.age_ms) + ", '" + c.status + "');");
    auto snap = f.adapter(sqlite_config("SELECT ts, st FROM t", "st", std::nullopt, map))->poll();
    EXPECT_EQ(snap->activity, c.level) << c.status << " " << c.age_ms;
  }
}

TEST(SqliteAdapter, ColumnValuesOfTheWrongKindAreAbsent) {
  Fixture f;
  // The columns have no declared type on purpose. An INTEGER column would turn 1.7e12 into the
  // integer 1700000000000 and the REAL case would be lost. -1 and 5000000000 lie below and above
  // what an unsigned 32-bit count can hold.
  f.db.exec("CREATE TABLE t(ts, la, fc, extra); INSERT INTO t VALUES(1.7e12, -1, 5000000000, 7);");
  auto snap = f.adapter(sqlite_config("SELECT ts, la AS lines_added, fc AS files_changed FROM t", std::nullopt,
                                      std::vector<std::string>{"lines_added", "files_changed", "other"}))
                  ->poll();
  ASSERT_TRUE(snap.has_value());
  EXPECT_EQ(snap->activity, ActivityLevel::Inactive);
  EXPECT_FALSE(snap->last_active_ts.has_value()) << "a REAL is no timestamp";
  EXPECT_FALSE(snap->lines_added.has_value());
  EXPECT_FALSE(snap->files_changed.has_value());
}

TEST(SqliteAdapter, MetricsReadOnlyWhenListed) {
  Fixture f;
  // 4294967295 is the largest unsigned 32-bit value, so this is the upper edge that must still be
  // read.
  f.db.exec("CREATE TABLE t(ts INTEGER, la INTEGER, fc INTEGER); INSERT INTO t VALUES(" + f.ago(1000) + ", 42, 4294967295);");
  const std::string q = "SELECT ts, la AS lines_added, fc AS files_changed FROM t";
  auto both = f.adapter(sqlite_config(q, std::nullopt, std::vector<std::string>{"files_changed", "lines_added"}))->poll();
  EXPECT_EQ(both->lines_added, 42u);
  EXPECT_EQ(both->files_changed, 4294967295u);
  auto one = f.adapter(sqlite_config(q, std::nullopt, std::vector<std::string>{"lines_added"}))->poll();
  EXPECT_EQ(one->lines_added, 42u);
  EXPECT_FALSE(one->files_changed.has_value());
  // A metric that is listed but not returned by the query is left absent, and the poll still
  // succeeds.
  auto missing = f.adapter(sqlite_config("SELECT ts FROM t", std::nullopt, std::vector<std::string>{"files_changed"}))->poll();
  EXPECT_FALSE(missing->files_changed.has_value());
  // Two columns of one name: the last decides, an unreadable one included.
  auto dup = f.adapter(sqlite_config("SELECT ts, 'text' AS ts FROM t"))->poll();
  EXPECT_FALSE(dup->last_active_ts.has_value());
  auto dup2 = f.adapter(sqlite_config("SELECT 'x' AS ts, ts FROM t"))->poll();
  EXPECT_TRUE(dup2->last_active_ts.has_value());
}

TEST(SqliteAdapter, NegativeTimestampIsNoTimestamp) {
  Fixture f;
  // This is a time before 1970, not a row from the future. A future row reads as high, while this
  // one loses its timestamp and reads as inactive.
  f.db.exec("CREATE TABLE t(ts INTEGER); INSERT INTO t VALUES(-1);");
  auto snap = f.adapter(sqlite_config("SELECT ts FROM t"))->poll();
  ASSERT_TRUE(snap.has_value());
  EXPECT_EQ(snap->activity, ActivityLevel::Inactive);
  EXPECT_FALSE(snap->last_active_ts.has_value());
}

// An empty table still gives a snapshot, which sets it apart from a missing file, where poll
// returns nothing.
TEST(SqliteAdapter, NoRowIsAnIdleReading) {
  Fixture f;
  f.db.exec("CREATE TABLE t(ts INTEGER, lines_added INTEGER);");
  auto snap = f.adapter(sqlite_config("SELECT ts, lines_added FROM t", std::nullopt, std::vector<std::string>{"lines_added"}))->poll();
  ASSERT_TRUE(snap.has_value());
  EXPECT_EQ(snap->activity, ActivityLevel::Inactive);
  EXPECT_FALSE(snap->lines_added.has_value());
}

// A failing query reads like a time-out: the previous row, here none, so an idle reading.
TEST(SqliteAdapter, FailingQueryWithoutAnEarlierRowGivesAnIdleReadingAndOneLine) {
  // The three faults are an unbound parameter, a missing table and a syntax error. SQLite itself
  // would take the unbound parameter as NULL and return no row, so the expected line depends on
  // the adapter refusing it.
  for (const char* query : {"SELECT ts FROM t WHERE ts > ?", "SELECT ts FROM missing_table", "SELEC ts"}) {
    Fixture f;
    f.db.exec("CREATE TABLE t(ts INTEGER); INSERT INTO t VALUES(" + f.ago(1000) + ");");
    monitor::DiagCapture diag;
    auto adapter = f.adapter(sqlite_config(query));
    // The clock stands still, yet all three polls run the query: a failure is not cached the way a
    // row is. Only the diagnostic line is held back after the first time.
    for (int i = 0; i < 3; ++i) {
      const auto snap = adapter->poll();
      ASSERT_TRUE(snap.has_value()) << query;
      EXPECT_EQ(snap->activity, ActivityLevel::Inactive) << query;
      EXPECT_FALSE(snap->last_active_ts.has_value()) << query;
    }
    EXPECT_EQ(adapter->queries_run(), 3u);
    ASSERT_EQ(diag.lines().size(), 1u) << query;
    // Searching backwards from position 0 can match only at the start, so this checks the prefix
    // and leaves the wording of the reason open.
    EXPECT_EQ(diag.lines()[0].rfind("monitor: sqlite query failed for \"" + f.db.path().string() + "\": ", 0), 0u)
        << diag.lines()[0];
  }
}

TEST(SqliteAdapter, FailingQueryAfterARowKeepsThatRow) {
  Fixture f;
  f.db.exec("CREATE TABLE t(ts INTEGER); INSERT INTO t VALUES(" + f.ago(20000) + ");");
  auto adapter = f.adapter(sqlite_config("SELECT ts FROM t"));
  EXPECT_EQ(adapter->poll()->activity, ActivityLevel::ActiveMedium);
  f.db.exec("ALTER TABLE t RENAME TO gone;");
  // Five seconds end the reuse of the first row. Without this step the cached row would answer and
  // the broken query would never run.
  f.clock.mono += 5s;
  monitor::DiagCapture diag;
  auto snap = adapter->poll();
  ASSERT_TRUE(snap.has_value());
  EXPECT_EQ(snap->activity, ActivityLevel::ActiveMedium);
  EXPECT_EQ(diag.lines().size(), 1u);
  EXPECT_EQ(adapter->queries_run(), 2u);
}

TEST(SqliteAdapter, RowIsReusedForFiveWholeSeconds) {
  Fixture f;
  f.db.exec("CREATE TABLE t(ts INTEGER); INSERT INTO t VALUES(" + f.ago(1000) + ");");
  auto adapter = f.adapter(sqlite_config("SELECT ts FROM t"));
  const auto start = f.clock.mono;
  // The polls at 3000 and 4900 ms do not extend the reuse. It is counted from the query at 0 ms,
  // so the poll at 5000 ms queries again.
  for (auto at : {0ms, 3000ms, 4900ms}) {
    f.clock.mono = start + at;
    ASSERT_TRUE(adapter->poll().has_value());
  }
  EXPECT_EQ(adapter->queries_run(), 1u);
  f.clock.mono = start + 5000ms;
  adapter->poll();
  EXPECT_EQ(adapter->queries_run(), 2u);
}

TEST(SqliteAdapter, MissingFileGivesNothingAndKeepsTheCache) {
  Fixture f;
  f.db.exec("CREATE TABLE t(ts INTEGER); INSERT INTO t VALUES(" + f.ago(1000) + ");");
  auto adapter = f.adapter(sqlite_config("SELECT ts FROM t"));
  ASSERT_TRUE(adapter->poll().has_value());
  // The test's own connection stays open on the renamed file, so moving it away and back loses
  // nothing.
  fs::rename(f.db.path(), f.dir / "moved.sqlite");
  EXPECT_FALSE(adapter->poll().has_value());
  fs::rename(f.dir / "moved.sqlite", f.db.path());
  EXPECT_EQ(adapter->poll()->activity, ActivityLevel::ActiveHigh);
  // The clock has not moved, so the reading after the file's return comes from the row fetched at
  // the start.
  EXPECT_EQ(adapter->queries_run(), 1u);
  EXPECT_FALSE(fs::exists(f.dir / "never.sqlite"));
  // A plain sqlite3_open would create a missing database. The checks on either side make sure that
  // polling leaves no new file behind.
  EXPECT_FALSE(SqliteAdapter::create(sqlite_config("SELECT 1 AS ts"), (f.dir / "never.sqlite").string())->poll());
  EXPECT_FALSE(fs::exists(f.dir / "never.sqlite"));
}

// Without the sqlite settings create returns null, so the caller learns of it before any poll.
TEST(SqliteAdapter, NeedsItsTable) {
  ProviderConfig c = sqlite_config("SELECT 1");
  c.activity.sqlite.reset();
  EXPECT_EQ(SqliteAdapter::create(c, "/x.db"), nullptr);
}

TEST(SqliteAdapter, ASlowQueryTimesOutKeepsThePreviousRowAndIsJoined) {
  Fixture f;
  f.db.exec("CREATE TABLE t(ts INTEGER); INSERT INTO t VALUES(" + f.ago(15000) + "); CREATE TABLE slow(n INTEGER); INSERT INTO slow VALUES(1);");
  // The recursion counts up to slow.n, so the test can make the same query quick or slow by
  // changing data. The adapter, its query text and its kept row stay as they are.
  const std::string q =
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < (SELECT n FROM slow)) "
      "SELECT (SELECT ts FROM t) AS ts, count(*) AS n FROM c";
  auto adapter = f.adapter(sqlite_config(q));
  ASSERT_EQ(adapter->poll()->activity, ActivityLevel::ActiveMedium);
  // Now the query counts to two million, far longer than the answer wait.
  f.db.exec("UPDATE slow SET n = 2000000; UPDATE t SET ts = " + f.ago(1000) + ";");
  // Two real milliseconds are far too few for two million steps. The table now holds a row 1 s
  // old, which would read high, so a medium reading can only come from the old 15 s row.
  adapter->set_answer_wait(2ms);
  f.clock.mono += 5s;
  monitor::DiagCapture diag;
  auto snap = adapter->poll();
  ASSERT_TRUE(snap.has_value());
  EXPECT_EQ(snap->activity, ActivityLevel::ActiveMedium) << "the previous row";
  EXPECT_EQ(diag.lines(), std::vector<std::string>{"monitor: sqlite query timed out for \"" + f.db.path().string() + "\""});

  // Timing out again is the same cause: no new line. A failure is a new one, and after an
  // answer the time-out is news again.
  f.clock.mono += SqliteAdapter::kRetryAfterTimeout;
  EXPECT_EQ(adapter->poll()->activity, ActivityLevel::ActiveMedium);
  EXPECT_EQ(diag.lines().size(), 1u);
  f.db.exec("ALTER TABLE slow RENAME TO gone;");
  // The longer wait lets the missing table show up as a failure and not as another time-out.
  adapter->set_answer_wait(2000ms);
  f.clock.mono += SqliteAdapter::kRetryAfterTimeout;
  adapter->poll();
  ASSERT_EQ(diag.lines().size(), 2u);
  EXPECT_EQ(diag.lines()[1].rfind("monitor: sqlite query failed for ", 0), 0u) << diag.lines()[1];
  f.db.exec("ALTER TABLE gone RENAME TO slow; UPDATE slow SET n = 1;");
  // The clock has not moved since the failure, so a failed query brings no rest: the next poll
  // tries again at once. Only a time-out does that.
  EXPECT_EQ(adapter->poll()->activity, ActivityLevel::ActiveHigh);
  f.db.exec("UPDATE slow SET n = 2000000;");
  adapter->set_answer_wait(2ms);
  f.clock.mono += 5s;
  adapter->poll();
  EXPECT_EQ(diag.lines().size(), 3u);
  // The six are the first answer, two time-outs, the failure, the second answer and the last
  // time-out.
  EXPECT_EQ(adapter->queries_run(), 6u);
}

// A query that would run for many minutes is cut short at the time-out, and one interrupted
// from another thread (the monitor stopping) ends its poll without waiting for the answer.
TEST(SqliteAdapter, LongQueriesAreInterrupted) {
  Fixture f;
  f.db.exec("CREATE TABLE slow(n INTEGER); INSERT INTO slow VALUES(4000000000);");
  const std::string q =
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < (SELECT n FROM slow)) "
      "SELECT count(*) AS ts FROM c";
  monitor::DiagCapture diag;
  auto adapter = f.adapter(sqlite_config(q));
  adapter->set_answer_wait(20ms);
  // There is no earlier row to fall back on, so the time-out reads as idle.
  EXPECT_EQ(adapter->poll()->activity, ActivityLevel::Inactive);
  EXPECT_EQ(diag.lines().size(), 1u);

  // With a wait of an hour, only the interrupt can end the next poll soon.
  adapter->set_answer_wait(std::chrono::hours(1));
  f.clock.mono += SqliteAdapter::kRetryAfterTimeout;
  // The count is taken before the thread starts, so the rise it waits for can only come from the
  // poll below.
  const auto started = adapter->queries_run();
  // The thread calls queries_run and interrupt while poll is busy on the main thread, so the
  // adapter must allow both calls from another thread.
  std::thread stopper([&] {
    // Interrupt once the query runs, so the test shows a running one is cut short.
    ASSERT_TRUE(fixtures::wait_until([&] { return adapter->queries_run() > started; }, std::chrono::seconds(30)));
    adapter->interrupt();
  });
  EXPECT_TRUE(adapter->poll().has_value());  // an hour if the query ran on
  // The join also keeps the references captured by the lambda valid for as long as the thread uses
  // them.
  stopper.join();
  EXPECT_EQ(diag.lines().size(), 1u) << "an interrupt is no failure to report";
  // Stopping: no new query starts.
  const auto runs = adapter->queries_run();
  // The interrupt outlasts the query it ended: with the clock moved on, a further poll still adds
  // nothing to the count.
  f.clock.mono += 5s;
  adapter->poll();
  EXPECT_EQ(adapter->queries_run(), runs);
}

// An endless query (a view that recurses for ever) must not cost the whole answer wait of every
// scan: after a time-out the source is left alone for a minute, its previous row standing.
TEST(SqliteAdapter, AfterATimeOutTheSourceRestsAMinute) {
  Fixture f;
  f.db.exec("CREATE TABLE t(ts INTEGER); INSERT INTO t VALUES(" + f.ago(15000) + "); CREATE VIEW v AS SELECT 1 AS n;");
  auto adapter = f.adapter(sqlite_config("SELECT (SELECT ts FROM t) AS ts, (SELECT n FROM v) AS n"));
  ASSERT_EQ(adapter->poll()->activity, ActivityLevel::ActiveMedium);
  // max(x) has to see every row before it can answer, and this recursion has no last row. The
  // adapter's query text is unchanged, since only the view behind it differs.
  f.db.exec("DROP VIEW v; CREATE VIEW v AS WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT max(x) AS n FROM c;");
  adapter->set_answer_wait(20ms);
  f.clock.mono += 5s;
  monitor::DiagCapture diag;
  EXPECT_EQ(adapter->poll()->activity, ActivityLevel::ActiveMedium) << "the previous row";
  ASSERT_EQ(adapter->queries_run(), 2u);
  ASSERT_EQ(diag.lines().size(), 1u);

  const auto timed_out_at = f.clock.mono;
  // By 6 s the usual five-second reuse is over, so from there on only the rest after the time-out
  // holds the query back. 59 s is just short of its end.
  for (const auto later : {3s, 6s, 30s, 59s}) {
    f.clock.mono = timed_out_at + later;
    EXPECT_EQ(adapter->poll()->activity, ActivityLevel::ActiveMedium) << later.count();
    EXPECT_EQ(adapter->queries_run(), 2u) << "queried again " << later.count() << " s after the time-out";
  }
  // A minute on it is tried again; once it answers, the usual five-second cache holds again.
  f.db.exec("DROP VIEW v; CREATE VIEW v AS SELECT 1 AS n; UPDATE t SET ts = " + f.ago(1000) + ";");
  // The rest is counted from the time-out itself, so the four polls in between have not prolonged
  // it.
  f.clock.mono = timed_out_at + SqliteAdapter::kRetryAfterTimeout;
  adapter->set_answer_wait(2000ms);
  EXPECT_EQ(adapter->poll()->activity, ActivityLevel::ActiveHigh);
  EXPECT_EQ(adapter->queries_run(), 3u);
  f.clock.mono += 5s;
  adapter->poll();
  EXPECT_EQ(adapter->queries_run(), 4u);
  EXPECT_EQ(diag.lines().size(), 1u);
}

// A named pipe where the database should be is never handed to SQLite, whose open would wait
// for a writer for good.
TEST(SqliteAdapter, ANamedPipeIsNoDatabase) {
  // Fixture is not used here because it would put a real database at this very path.
  fixtures::TempDir dir;
  fixtures::FakeClock clock;
  const fs::path fifo = dir / "state.sqlite";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  monitor::DiagCapture diag;
  auto adapter = SqliteAdapter::create(sqlite_config("SELECT 1 AS ts"), fifo.string(), clock.clock(), std::chrono::hours(1));
  auto snap = adapter->poll();  // an hour if the open waited
  // The path exists, so this is an idle reading with a failure line and not the empty result of a
  // missing file.
  ASSERT_TRUE(snap.has_value());
  EXPECT_EQ(snap->activity, ActivityLevel::Inactive);
  ASSERT_EQ(diag.lines().size(), 1u);
  EXPECT_EQ(diag.lines()[0], "monitor: sqlite query failed for \"" + fifo.string() + "\": cannot open: not a regular file");
}

// SQLite opens a database's journal and write-ahead log by name itself: a named pipe there (or a
// pipe swapped in for the database after the adapter's check) must fail the query at once,
// said once, not hold the poll for good.
TEST(SqliteAdapter, ANamedPipeBesideTheDatabaseFailsTheQueryOnceWithoutWaiting) {
  for (const char* companion : {"-journal", "-wal"}) {
    SCOPED_TRACE(companion);
    fixtures::TempDir dir;
    fixtures::FakeClock clock;
    const fs::path path = dir / "state.sqlite";
    {
      Db db(path);  // closed before the pipe is made: the log of a closed database is gone
      // WAL mode is stored in the database file, so the adapter's later connection looks for the
      // -wal file. The -journal case needs no setting, as a rollback journal is the default.
      if (std::string(companion) == "-wal") db.exec("PRAGMA journal_mode=WAL;");
      db.exec("CREATE TABLE t(ts INTEGER); INSERT INTO t VALUES(" + std::to_string(clock.ms() - 1000) + ");");
    }
    const fs::path fifo = path.string() + companion;
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    monitor::DiagCapture diag;
    auto adapter = SqliteAdapter::create(sqlite_config("SELECT ts FROM t"), path.string(), clock.clock(),
                                         std::chrono::hours(1));
    for (int scan = 0; scan < 3; ++scan) {
      auto snap = adapter->poll();  // an hour if an open waited
      ASSERT_TRUE(snap.has_value());
      EXPECT_EQ(snap->activity, ActivityLevel::Inactive);
      // Each step ends any five-second reuse, so the single line cannot be put down to polls
      // answered from a cached row.
      clock.mono += 5s;
    }
    ASSERT_EQ(diag.lines().size(), 1u) << "said once, not at every scan";
    EXPECT_TRUE(diag.lines()[0].starts_with("monitor: sqlite query failed for \"" + path.string() + "\": "))
        << diag.lines()[0];

    fs::remove(fifo);
    // The same adapter recovers without being rebuilt. The row still reads as 1 s old because
    // moving mono does not age it.
    EXPECT_EQ(adapter->poll()->activity, ActivityLevel::ActiveHigh) << "reads again once the pipe is gone";
  }
  // What the adapter's own check cannot see: the database itself a pipe by the time SQLite opens it.
  fixtures::TempDir dir;
  const fs::path fifo = dir / "swapped.sqlite";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // SQLite is called directly, since the adapter would turn the pipe away before reaching this
  // open.
  sqlite3* db = nullptr;
  EXPECT_NE(sqlite3_open_v2(fifo.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  // SQLite usually hands back a handle even when the open fails, and that handle must be closed
  // too. Closing a null one does nothing.
  sqlite3_close(db);
}

TEST(SqliteAdapter, ALockedDatabaseFailsAfterTheBusyTimeout) {
  Fixture f;
  f.db.exec("CREATE TABLE t(ts INTEGER); INSERT INTO t VALUES(" + f.ago(1000) + ");");
  // The open exclusive transaction keeps the adapter's connection from reading until COMMIT.
  f.db.exec("BEGIN EXCLUSIVE; UPDATE t SET ts = 0;");
  monitor::DiagCapture diag;
  // The default answer wait has to outlast SQLite's busy timeout. If it were shorter, the line
  // would report a time-out and not contain "locked".
  EXPECT_EQ(f.adapter(sqlite_config("SELECT ts FROM t"))->poll()->activity, ActivityLevel::Inactive);
  ASSERT_EQ(diag.lines().size(), 1u);
  EXPECT_NE(diag.lines()[0].find("locked"), std::string::npos) << diag.lines()[0];
  f.db.exec("COMMIT;");
}

TEST(SqliteAdapter, PathIsQuotedInTheTimeOutLine) {
  fixtures::TempDir dir;
  fixtures::FakeClock clock;
  // The file name holds a double quote and a backslash, the two characters that would make a
  // quoted path ambiguous.
  const fs::path path = dir / "we\"ird\\name.db";
  {
    Db db(path);
    db.exec("CREATE TABLE slow(n INTEGER); INSERT INTO slow VALUES(2000000);");
  }
  monitor::DiagCapture diag;
  // Two million steps against a wait of 2 ms force the time-out line on the first poll.
  auto adapter = SqliteAdapter::create(
      sqlite_config("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < (SELECT n FROM slow)) "
                    "SELECT count(*) AS ts FROM c"),
      path.string(), clock.clock(), 2ms);
  adapter->poll();
  ASSERT_FALSE(diag.lines().empty());
  // Each of the two characters gains a backslash, so we"ird\name.db is printed as
  // we\"ird\\name.db.
  EXPECT_EQ(diag.lines()[0], "monitor: sqlite query timed out for \"" + dir.path().string() + "/we\\\"ird\\\\name.db\"");
}

}  // namespace
