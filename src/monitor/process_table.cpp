/*
 * Keeps a list of processes that refresh renews and others read under a lock, and works out their
 * CPU use. refresh has the subclass build the new list without holding the readers' lock, then
 * swaps it in; a throw while reading or in a reader's callback poisons the lock, and refresh gives
 * up while it is poisoned. The scanning subclass lists the pids, reuses what it remembers where it
 * can, reads the stat of the rest, and hands the tick counts of watched processes to a CpuMeter,
 * which compares them with the previous interval. ProcSource supplies the raw data from Linux's
 * /proc.
 */
#include "monitor/process_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "monitor/text.h"

namespace monitor {

bool ProcessTable::refresh() {
  // Held for the whole refresh, so the state read_processes keeps between rounds is used by one
  // refresh at a time. It is taken before mutex_, and the reading methods do not take it.
  std::lock_guard<std::mutex> serial(refresh_mutex_);
  if (mutex_.poisoned()) return false;
  std::vector<ProcessEntry> fresh;
  try {
    fresh = read_processes();
  } catch (...) {
    mutex_.poison();
    return false;
  }
  std::lock_guard<framework::PoisonableMutex> guard(mutex_);
  // Asked again because a reader's callback may have thrown and poisoned the lock while
  // read_processes ran without it.
  if (mutex_.poisoned()) return false;
  processes_ = std::move(fresh);
  ++refresh_count_;
  return true;
}

bool ProcessTable::with_processes(const std::function<void(std::span<const ProcessEntry>)>& fn) const {
  std::lock_guard<framework::PoisonableMutex> guard(mutex_);
  if (mutex_.poisoned()) return false;
  try {
    // fn runs while mutex_ is held, so a refresh that has finished reading waits for it before
    // swapping. The span must not be kept after fn returns.
    fn(processes_);
  } catch (...) {
    mutex_.poison();
    throw;
  }
  return true;
}

// Absent and empty differ: a poisoned lock leaves out unset, while a table without processes gives
// an empty vector.
std::optional<std::vector<ProcessEntry>> ProcessTable::snapshot() const {
  std::optional<std::vector<ProcessEntry>> out;
  with_processes([&](std::span<const ProcessEntry> list) { out.emplace(list.begin(), list.end()); });
  return out;
}

std::uint64_t ProcessTable::refresh_count() const {
  std::lock_guard<framework::PoisonableMutex> guard(mutex_);
  return refresh_count_;
}

// Names add up over calls and none is taken out again. They are compared byte for byte with
// lower-cased process names, so they must come in lower-cased.
void ProcessTable::watch_cpu_of(std::span<const std::string> names, bool or_containing) {
  std::lock_guard<std::mutex> guard(watch_mutex_);
  auto& into = or_containing ? watched_within_ : watched_exact_;
  for (const auto& n : names)
    if (std::find(into.begin(), into.end(), n) == into.end()) into.push_back(n);
}

bool ProcessTable::cpu_wanted(std::string_view name) const {
  std::lock_guard<std::mutex> guard(watch_mutex_);
  if (watched_exact_.empty() && watched_within_.empty()) return true;
  for (const auto& n : watched_exact_)
    if (name == n) return true;
  for (const auto& n : watched_within_)
    if (name.find(n) != std::string_view::npos) return true;
  return false;
}

std::vector<float> CpuMeter::measure(std::uint64_t now_ns, std::span<const CpuSample> samples) {
  std::vector<float> out(samples.size(), 0.0f);
  // Too soon for a new interval: the last percentages are repeated and neither seen_ nor
  // previous_ns_ is touched, so the interval keeps growing from its old start. A process that
  // first appears now gets 0 and is not remembered until the next whole interval.
  if (previous_ns_ != 0 && now_ns > previous_ns_ && now_ns - previous_ns_ < min_interval_ns_) {
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const auto it = seen_.find(samples[i].pid);
      if (it != seen_.end() && it->second.start_ticks == samples[i].start_ticks) out[i] = it->second.percent;
    }
    return out;
  }
  // On the first call, or when the clock has not moved forward, there is no interval to divide by:
  // all percentages are 0 and this call only sets the new baseline.
  const bool have_previous = previous_ns_ != 0 && now_ns > previous_ns_;
  const double elapsed_s = have_previous ? static_cast<double>(now_ns - previous_ns_) / 1e9 : 0.0;
  // Whole seconds and the remainder are converted apart, so that nanoseconds times ticks cannot
  // overflow after a long uptime. At 100 ticks per second, 12.345 s gives 1200 + 34 = 1234 ticks.
  const std::uint64_t previous_ticks =
      previous_ns_ / 1'000'000'000ull * ticks_per_s_ + (previous_ns_ % 1'000'000'000ull) * ticks_per_s_ / 1'000'000'000ull;
  std::unordered_map<std::uint32_t, Seen> seen;
  seen.reserve(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const CpuSample& s = samples[i];
    bool started = false;
    int quiet = 0;
    const auto it = seen_.find(s.pid);
    // The same pid with another start time is another process.
    const bool known = it != seen_.end() && it->second.start_ticks == s.start_ticks;
    if (known) {
      started = it->second.started;
      quiet = it->second.quiet;
    }
    // A tick count that went backwards would wrap in the unsigned subtraction, so such an interval
    // reports 0. Otherwise 50 ticks at 100 per second over 5 s are 0.5 s of work, which is 10
    // percent.
    if (known && have_previous && s.cpu_ticks >= it->second.cpu_ticks) {
      const double used_s = static_cast<double>(s.cpu_ticks - it->second.cpu_ticks) / static_cast<double>(ticks_per_s_);
      const auto percent = static_cast<float>(used_s / elapsed_s * 100.0);
      // The whole interval must lie past the cap, or the tail of a start-up would still count.
      const bool past_cap = previous_ticks >= s.start_ticks + cap_ticks_;
      if (started || past_cap) {
        out[i] = percent;
      } else {
        // A busy interval starts the count over. With readings of 2, 30, 3 and 4 percent, quiet
        // goes 1, 0, 1, 2; started is then set, yet that fourth interval still reports 0.
        quiet = percent < kRestPercent ? quiet + 1 : 0;
        started = quiet >= kRestIntervals;  // counts from the next interval on
      }
    }
    seen.emplace(s.pid, Seen{s.start_ticks, s.cpu_ticks, started, quiet, out[i]});
  }
  // Replacing the map forgets every process without a sample in this call. One that is sampled
  // again later begins its start-up anew.
  seen_ = std::move(seen);
  previous_ns_ = now_ns;
  return out;
}

namespace {

// Reads a small /proc file whole; empty on failure.
std::string read_small(const char* path) {
  std::string out;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[4096];
  for (;;) {
    // Files under /proc do not tell their length beforehand, so reading goes on until read returns
    // 0. An error ends the loop too, and what was read before it is returned.
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > 65536) break;
  }
  ::close(fd);
  return out;
}

template <class T>
bool parse_number(std::string_view s, T& out) {
  // The whole text must be the number: "12a", an empty text and a value too large for T all fail.
  // This is also how list() passes over entries of /proc that are not pids.
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

// Counts time spent suspended, as the start times in /proc/<pid>/stat do, so the two can be
// compared.
std::uint64_t boottime_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

using StatFields = ProcessSource::Stat;

// /proc/<pid>/stat: "pid (comm) state ppid ..."; comm may hold spaces and parentheses, so the
// fields start after the last ')'.
bool parse_stat(std::string_view line, StatFields& out) {
  const auto open = line.find('(');
  const auto close = line.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return false;
  out.comm.assign(line.substr(open + 1, close - open - 1));
  std::string_view rest = line.substr(close + 1);
  // rest: " state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime
  //         cutime cstime priority nice threads itrealvalue starttime ..."
  std::string_view fields[20];
  int count = 0;
  std::size_t i = 0;
  while (count < 20 && i < rest.size()) {
    while (i < rest.size() && rest[i] == ' ') ++i;
    const std::size_t start = i;
    while (i < rest.size() && rest[i] != ' ' && rest[i] != '\n') ++i;
    if (i > start) fields[count++] = rest.substr(start, i - start);
    else break;
  }
  // Counted from the state at 0, ppid is field 1, utime 11, stime 12 and starttime 19, so twenty
  // fields are needed. The empty text of a failed read is already turned away above for want of a
  // parenthesis.
  if (count < 20) return false;
  std::uint64_t utime = 0, stime = 0;
  if (!parse_number(fields[1], out.ppid) || !parse_number(fields[11], utime) ||
      !parse_number(fields[12], stime) || !parse_number(fields[19], out.start_ticks))
    return false;
  out.cpu_ticks = utime + stime;
  return true;
}

// comm holds at most 15 bytes; a longer program name is taken from argv[0], else from the
// executable's path, when it starts with comm. (Right after an exec argv may not be readable yet.)
std::string full_name(const std::string& comm, int pid) {
  // A shorter comm cannot have been cut, which spares the reads below. One of exactly 15 bytes may
  // be whole; then no candidate is longer and comm is returned in the end.
  if (comm.size() < 15) return comm;
  auto longer = [&](std::string_view candidate) {
    if (const auto slash = candidate.rfind('/'); slash != std::string_view::npos) candidate.remove_prefix(slash + 1);
    return candidate.size() > comm.size() && candidate.starts_with(comm);
  };
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/cmdline", pid);
  const std::string cmdline = read_small(path);
  // The arguments are separated by NUL bytes, so the first one ends at the first NUL. With comm
  // "gnome-terminal-", "/usr/libexec/gnome-terminal-server" gives "gnome-terminal-server".
  std::string_view argv0(cmdline.data(), ::strnlen(cmdline.data(), cmdline.size()));
  if (longer(argv0)) return std::string(argv0.substr(argv0.rfind('/') + 1));
  std::snprintf(path, sizeof path, "/proc/%d/exe", pid);
  char target[4096];
  const ssize_t n = ::readlink(path, target, sizeof target);
  if (n > 0) {
    std::string_view exe(target, static_cast<std::size_t>(n));
    // Linux adds this suffix of 10 bytes to the link's target once the running executable has been
    // removed or replaced.
    if (exe.ends_with(" (deleted)")) exe.remove_suffix(10);
    if (longer(exe)) return std::string(exe.substr(exe.rfind('/') + 1));
  }
  return comm;
}

std::uint64_t system_ticks_per_s() {
  const long t = ::sysconf(_SC_CLK_TCK);
  return t > 0 ? static_cast<std::uint64_t>(t) : 100u;
}

// /proc: a pid's identity is the inode number of its folder, which the kernel makes anew for
// another process of the same pid, and which the listing gives without a further read.
class ProcSource final : public ProcessSource {
 public:
  std::vector<Listed> list() override {
    std::vector<Listed> out;
    DIR* dir = ::opendir("/proc");
    // A /proc that cannot be opened reads as a system without processes; it does not poison the
    // table.
    if (dir == nullptr) return out;
    while (const dirent* entry = ::readdir(dir)) {
      std::uint32_t pid = 0;
      if (!parse_number(std::string_view(entry->d_name), pid) || pid == 0) continue;
      out.push_back({pid, static_cast<std::uint64_t>(entry->d_ino)});
    }
    ::closedir(dir);
    return out;
  }
  std::optional<Stat> stat(std::uint32_t pid) override {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%u/stat", pid);
    Stat out;
    if (!parse_stat(read_small(path), out)) return std::nullopt;
    return out;
  }
  std::string full_name(const std::string& comm, std::uint32_t pid) override {
    // Qualified because the member hides the free function of the same name.
    return monitor::full_name(comm, static_cast<int>(pid));
  }
  std::uint64_t now_ns() override { return boottime_ns(); }
};

}  // namespace

ScanningProcessTable::ScanningProcessTable(std::unique_ptr<ProcessSource> source, std::uint64_t ticks_per_s,
                                           std::chrono::seconds startup_cap, std::chrono::nanoseconds min_interval)
    : source_(std::move(source)), ticks_per_s_(ticks_per_s), meter_(ticks_per_s, startup_cap, min_interval) {}

std::vector<ProcessEntry> ScanningProcessTable::read_processes() {
  const std::vector<ProcessSource::Listed> listed = source_->list();
  const std::uint64_t now_ns = source_->now_ns();
  // The part of a second is dropped, so a process can count as young for up to a second longer
  // than kYoung.
  const std::uint64_t now_ticks = now_ns / 1'000'000'000ull * ticks_per_s_;
  const std::uint64_t young_ticks = static_cast<std::uint64_t>(kYoung.count()) * ticks_per_s_;
  ++round_;
  std::unordered_map<std::uint32_t, Known> known;
  known.reserve(listed.size());
  std::vector<ProcessEntry> out;
  out.reserve(listed.size());
  std::vector<CpuSample> samples;
  std::vector<std::size_t> sampled;  // where each sample's process is in out
  for (const auto& l : listed) {
    auto it = known_.find(l.pid);
    const bool found = it != known_.end();
    // An identity of 0 is not known and proves nothing, so such a pid has its stat read every
    // time.
    if (found && l.identity != 0 && it->second.identity == l.identity) {
      const Known& k = it->second;
      // Adding round_ spreads the re-reads over the refreshes: pid 1234 leaves 2 when divided by
      // 8, so its turn comes in rounds 6, 14 and so on.
      const bool again = cpu_wanted(k.entry.name) || now_ticks < k.start_ticks + young_ticks ||
                         (l.pid + round_) % kRounds == 0;
      if (!again) {
        out.push_back(k.entry);
        out.back().cpu_percent = 0.0f;
        known.emplace(l.pid, std::move(it->second));
        continue;
      }
    }
    const std::optional<ProcessSource::Stat> stat = source_->stat(l.pid);
    if (!stat) continue;  // ended meanwhile
    Known k{l.identity, stat->start_ticks, stat->comm, {}};
    k.entry.pid = l.pid;
    if (stat->ppid != 0) k.entry.ppid = stat->ppid;
    // The same pid, start and comm is the same program: its name stands as first read.
    const bool same = found && it->second.start_ticks == stat->start_ticks && it->second.comm == stat->comm;
    // Keeping the name avoids reading the command line and the executable again. The old entry may
    // be moved from, since known_ is replaced after the loop.
    k.entry.name = same ? std::move(it->second.entry.name) : text::to_lower(source_->full_name(stat->comm, l.pid));
    out.push_back(k.entry);
    if (cpu_wanted(k.entry.name)) {
      samples.push_back({l.pid, stat->start_ticks, stat->cpu_ticks});
      sampled.push_back(out.size() - 1);
    }
    known.insert_or_assign(l.pid, std::move(k));
  }
  known_ = std::move(known);
  const std::vector<float> use = meter_.measure(now_ns, samples);
  // Only the entry in out gets the percentage; the copy kept in known_ stays at 0.
  for (std::size_t i = 0; i < sampled.size(); ++i) out[sampled[i]].cpu_percent = use[i];
  return out;
}

std::shared_ptr<ProcessTable> make_system_process_table(std::chrono::seconds startup_cap, std::chrono::nanoseconds min_interval) {
  return std::make_shared<ScanningProcessTable>(std::make_unique<ProcSource>(), system_ticks_per_s(), startup_cap,
                                                min_interval);
}

}  // namespace monitor
