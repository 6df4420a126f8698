#pragma once
// The shared list of running processes that the process adapters read and the engine refreshes.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "framework/poisonable_mutex.h"

namespace monitor {

struct ProcessEntry {
  std::uint32_t pid = 0;
  std::optional<std::uint32_t> ppid;  // absent for processes without a parent
  std::string name;                   // lower-cased, invalid UTF-8 replaced by U+FFFD
  float cpu_percent = 0.0f;           // of one core, since the previous refresh
};

// Holds the processes of the last refresh behind a poisonable lock. Subclasses say how the
// processes are read; refreshes are serialised, readers take the lock only to walk the list.
class ProcessTable {
 public:
  virtual ~ProcessTable() = default;
  ProcessTable() = default;
  ProcessTable(const ProcessTable&) = delete;
  ProcessTable& operator=(const ProcessTable&) = delete;

  // Reads the processes anew (ended ones disappear). False when the lock is poisoned: the old
  // list is kept. A read that throws poisons the lock.
  bool refresh();

  // Runs fn over the processes of the last refresh, under the lock. False (fn not run) when the
  // lock is poisoned. Empty before the first refresh.
  bool with_processes(const std::function<void(std::span<const ProcessEntry>)>& fn) const;

  // A copy of the last refresh's list; absent when the lock is poisoned.
  std::optional<std::vector<ProcessEntry>> snapshot() const;

  // Number of refreshes that replaced the list.
  std::uint64_t refresh_count() const;

  // The lock itself, for tests that poison it.
  framework::PoisonableMutex& lock() const { return mutex_; }

  // Names (lower-cased) whose processes' CPU use a reader sums: a table that reads the system
  // reads the CPU counters of those processes only, once any are given (before that, of all).
  // `or_containing`: a name that holds one of them counts too.
  void watch_cpu_of(std::span<const std::string> names, bool or_containing);

 protected:
  // Whether a process of this (lower-cased) name is one whose CPU use is read.
  bool cpu_wanted(std::string_view name) const;

  // Called with refreshes serialised; gives the whole current list.
  virtual std::vector<ProcessEntry> read_processes() = 0;

 private:
  mutable std::mutex watch_mutex_;
  std::vector<std::string> watched_exact_;
  std::vector<std::string> watched_within_;
  std::mutex refresh_mutex_;
  mutable framework::PoisonableMutex mutex_;
  std::vector<ProcessEntry> processes_;
  std::uint64_t refresh_count_ = 0;
};

// A process's CPU time so far, as one refresh reads it.
struct CpuSample {
  std::uint32_t pid = 0;
  std::uint64_t start_ticks = 0;  // when it started, in clock ticks since boot
  std::uint64_t cpu_ticks = 0;    // user + system time
};

// Turns the CPU times of successive refreshes into each process's use of one core over the
// interval since the previous refresh. A program's start-up is not work, however long load makes
// it (Claude Code burns 3 s of CPU as it starts, Codex CLI 6 s alone and over a minute of wall
// time on a loaded machine): a process counts no CPU until it first rests, kRestIntervals
// intervals in a row below kRestPercent, or until intervals begin past `startup_cap` of its life,
// so one busy from its start still counts then. One quiet interval is not enough: Codex CLI rests
// at its hook review and goes on starting once the user answers.
class CpuMeter {
 public:
  static constexpr float kRestPercent = 5.0f;
  static constexpr int kRestIntervals = 2;
  // The list is read at every scan, so a child the user just allowed shows at once; CPU is
  // measured over intervals of at least `min_interval`, so a burst of a few seconds is not a turn.
  static constexpr std::chrono::seconds kMinInterval{5};

  CpuMeter(std::uint64_t ticks_per_s, std::chrono::seconds startup_cap,
           std::chrono::nanoseconds min_interval = kMinInterval)
      : ticks_per_s_(ticks_per_s),
        cap_ticks_(static_cast<std::uint64_t>(startup_cap.count()) * ticks_per_s),
        min_interval_ns_(static_cast<std::uint64_t>(min_interval.count())) {}

  // The samples of one refresh taken `now_ns` after boot; one percentage per sample, 0 for a
  // process not seen at the previous refresh. Within min_interval of the interval's start the
  // percentages of the last whole interval stand.
  std::vector<float> measure(std::uint64_t now_ns, std::span<const CpuSample> samples);

 private:
  struct Seen {
    std::uint64_t start_ticks;
    std::uint64_t cpu_ticks;
    bool started;  // has rested: its start-up is over
    int quiet = 0;  // intervals in a row below kRestPercent while starting
    float percent = 0.0f;  // of the last whole interval
  };
  std::uint64_t ticks_per_s_;
  std::uint64_t cap_ticks_;
  std::uint64_t min_interval_ns_;
  std::unordered_map<std::uint32_t, Seen> seen_;
  std::uint64_t previous_ns_ = 0;
};

// What a scan of the system's processes reads, one call per read; the system's is /proc.
class ProcessSource {
 public:
  struct Listed {
    std::uint32_t pid = 0;
    std::uint64_t identity = 0;  // changes when the pid goes to another process; 0: not known
  };
  struct Stat {
    std::string comm;
    std::uint32_t ppid = 0;
    std::uint64_t cpu_ticks = 0;    // user + system time
    std::uint64_t start_ticks = 0;  // since boot
  };
  virtual ~ProcessSource() = default;
  virtual std::vector<Listed> list() = 0;
  virtual std::optional<Stat> stat(std::uint32_t pid) = 0;
  // The program's name when comm cut it (from argv[0] or the executable); else comm.
  virtual std::string full_name(const std::string& comm, std::uint32_t pid) = 0;
  virtual std::uint64_t now_ns() = 0;  // since boot
};

// Reads a process's whole entry (stat, and argv[0] or the executable when comm was cut) only
// when its pid is new or went to another process. Each refresh reads the stat again of the
// processes whose CPU is watched, of those started within kYoung (a program names itself as it
// starts), and of one in kRounds of the rest in turn, so that a rename or a new parent shows
// within kRounds refreshes.
class ScanningProcessTable : public ProcessTable {
 public:
  static constexpr std::chrono::seconds kYoung{60};
  static constexpr std::uint32_t kRounds = 8;
  ScanningProcessTable(std::unique_ptr<ProcessSource> source, std::uint64_t ticks_per_s, std::chrono::seconds startup_cap,
                       std::chrono::nanoseconds min_interval);

 protected:
  std::vector<ProcessEntry> read_processes() override;

 private:
  struct Known {
    std::uint64_t identity;
    std::uint64_t start_ticks;
    std::string comm;
    ProcessEntry entry;
  };
  std::unique_ptr<ProcessSource> source_;
  std::uint64_t ticks_per_s_;
  CpuMeter meter_;
  std::unordered_map<std::uint32_t, Known> known_;
  std::uint64_t round_ = 0;
};

// Reads /proc: comm (or the start of argv[0] when comm was cut), parent, and CPU use through a
// CpuMeter with the given start-up cap.
std::shared_ptr<ProcessTable> make_system_process_table(std::chrono::seconds startup_cap = std::chrono::seconds(120),
                                                        std::chrono::nanoseconds min_interval = CpuMeter::kMinInterval);

// A table whose next refresh shows the list given by hand; the engine's and adapters' tests use it.
class StaticProcessTable : public ProcessTable {
 public:
  StaticProcessTable() = default;
  explicit StaticProcessTable(std::vector<ProcessEntry> next) : next_(std::move(next)) {}
  void set_next(std::vector<ProcessEntry> next) {
    std::lock_guard<std::mutex> guard(next_mutex_);
    next_ = std::move(next);
  }

 protected:
  std::vector<ProcessEntry> read_processes() override {
    std::lock_guard<std::mutex> guard(next_mutex_);
    return next_;
  }

 private:
  std::mutex next_mutex_;
  std::vector<ProcessEntry> next_;
};

}  // namespace monitor
