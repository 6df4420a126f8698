/*
 * Runs the polling passes and turns their readings into updates for the emitter. A pass in
 * MonitorEngine::scan refreshes the process table, polls the adapters on one thread each, counts
 * the answers per source, drops superseded fallbacks, and then derives score, tasks, workflow and
 * summary. Workers hand their answers to the collecting thread through an AnswerChannel, and the
 * results stay in last_results_ from pass to pass, guarded by results_mutex_. An adapter is known
 * by its index, which must mean the same in adapters_, adapter_provider_ids_ and last_results_.
 * MonitorThread owns the thread that repeats the passes and wakes it from its pause to stop it.
 */
#include "monitor/mod.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <set>
#include <string_view>

#include "monitor/diag.h"
#include "monitor/fill.h"
#include "monitor/summary.h"
#include "monitor/workflow.h"

namespace monitor {

namespace {

// Compared in whole seconds: a table 4.9 seconds old counts as 4 and is not refreshed.
constexpr auto kProcessRefreshAge = std::chrono::seconds(5);

// Unbounded many-to-one queue of (index, answer) with a timed receive that also notices when every
// sender is gone. Answers sent after the receiver closed are dropped.
class AnswerChannel {
 public:
  struct Message {
    std::size_t index = 0;
    // Empty when the worker could not poll; it still counts as received and empties the adapter's
    // slot.
    std::optional<ProviderSnapshot> answer;
  };
  enum class Received { message, timed_out, disconnected };

  void add_sender() {
    std::lock_guard lock(mutex_);
    ++senders_;
  }
  // The receiver's wait also tests senders_, so it has to be woken here even though no message was
  // added.
  void drop_sender() {
    std::lock_guard lock(mutex_);
    --senders_;
    ready_.notify_all();
  }
  void send(Message message) {
    std::lock_guard lock(mutex_);
    if (!open_) return;
    queue_.push_back(std::move(message));
    ready_.notify_one();
  }
  Received receive_until(std::chrono::steady_clock::time_point deadline, Message& out) {
    std::unique_lock lock(mutex_);
    const bool woke = ready_.wait_until(lock, deadline, [this] { return !queue_.empty() || senders_ == 0; });
    // The queue is looked at before the reason for waking, so messages left by senders that are
    // already gone are delivered before disconnected is reported, and one that arrives right at
    // the deadline is not lost.
    if (!queue_.empty()) {
      out = std::move(queue_.front());
      queue_.pop_front();
      return Received::message;
    }
    return woke ? Received::disconnected : Received::timed_out;
  }
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
    queue_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Message> queue_;
  std::size_t senders_ = 0;
  bool open_ = true;
};

// One sending end; dropping it is what tells the receiver that a worker is done.
class Sender {
 public:
  explicit Sender(std::shared_ptr<AnswerChannel> channel) : channel_(std::move(channel)) { channel_->add_sender(); }
  // Registers the copy as a sender of its own. Declaring it also rules out an implicit move, so no
  // Sender is ever left with an empty channel for its destructor to use.
  Sender(const Sender& other) : Sender(other.channel_) {}
  Sender& operator=(const Sender&) = delete;
  ~Sender() { channel_->drop_sender(); }
  void send(AnswerChannel::Message message) const { channel_->send(std::move(message)); }

 private:
  std::shared_ptr<AnswerChannel> channel_;
};

// The sender is taken by value, so it is dropped however the function ends, and a worker that
// sends nothing is still noticed.
void scan_adapter_worker(std::size_t index, std::shared_ptr<MonitorEngine::AdapterHandle> handle, Sender sender) {
  std::optional<ProviderSnapshot> answer;
  // A held or poisoned adapter gives an empty answer rather than waiting.
  if (handle->mutex.try_lock()) {
    if (!handle->mutex.poisoned()) {
      try {
        answer = handle->adapter->poll();
      } catch (...) {
        // Like a worker that died: nothing is sent, and the adapter stays poisoned for good.
        handle->mutex.poison();
        // The return skips the unlock below, so the lock is given back here. With no message the
        // slot keeps its old reading for this pass; the next pass finds the poison and sends an
        // empty answer, which clears it.
        handle->mutex.unlock();
        return;
      }
    }
    handle->mutex.unlock();
  }
  sender.send({index, std::move(answer)});
}

std::string scan_timeout_line(std::size_t received, std::size_t expected) {
  return fill("monitor: scan timeout — {}/{} adapters responded", {std::to_string(received), std::to_string(expected)});
}

std::string score_text(float score) { return fixed_decimals(static_cast<double>(score), 0); }

// Longer pauses than this would overflow the clock arithmetic of a timed wait.
std::chrono::milliseconds pause_length(std::uint64_t interval_ms) {
  constexpr std::uint64_t kLongest = 365ull * 24 * 3600 * 1000;
  // The limit of 365 days, 31536000000 ms, is applied before the cast, so even the largest
  // interval cannot turn negative.
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(interval_ms, kLongest)));
}

std::uint64_t whole_seconds(MonotonicTime::duration d) {
  // A negative length would become a huge number in the unsigned result. Positive ones are cut
  // down, so 4900 ms gives 4.
  if (d <= MonotonicTime::duration::zero()) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

}  // namespace

std::uint64_t epoch_ms(WallTime time) {
  const auto since = time.time_since_epoch();
  // Times before 1970 give 0 rather than wrapping around to a huge value.
  if (since < decltype(since)::zero()) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

MonitorEngine::MonitorEngine(const std::vector<ProviderConfig>& configs, std::shared_ptr<ProcessTable> process_table,
                             EngineOptions options, const AdapterFactory& factory)
    : options_(std::move(options)), process_table_(std::move(process_table)) {
  for (const auto& config : configs) {
    ProviderAdapters entry;
    entry.id = config.meta.id;
    entry.name = config.meta.name;
    entry.fallback_enabled = config.process_fallback && config.process_fallback->enabled;
    // Passes the member because the parameter of the same name was moved from in the initialiser
    // list.
    entry.adapters = factory(config, process_table_);
    add_provider(std::move(entry));
  }
  finish_construction();
}

MonitorEngine::MonitorEngine(std::vector<ProviderAdapters> providers, std::shared_ptr<ProcessTable> process_table,
                             EngineOptions options)
    : options_(std::move(options)), process_table_(std::move(process_table)) {
  for (auto& provider : providers) add_provider(std::move(provider));
  finish_construction();
}

// Adds one summary per provider, with or without adapters, so that a skipped one still shows up in
// the health report.
void MonitorEngine::add_provider(ProviderAdapters provider) {
  const std::uint64_t n = provider.adapters.size();
  ProviderSummary summary;
  summary.id = provider.id;
  summary.name = provider.name;
  summary.adapter_count = n;
  // One adapter is counted as the fallback when it is enabled: 3 adapters give 2 main ones. The
  // test for n > 0 keeps the unsigned subtraction from wrapping when nothing was loaded.
  summary.main_adapter_count = provider.fallback_enabled && n > 0 ? n - 1 : n;
  summary.skipped = n == 0;
  if (n == 0) {
    diag(fill("monitor: skipped provider '{}' (not found on this system)", {provider.name}));
  } else {
    diag(fill("monitor: loaded provider '{}' ({} adapter(s))", {provider.name, std::to_string(n)}));
    for (auto& adapter : provider.adapters) {
      // Both lists grow by one per adapter, which keeps the index of an adapter and that of its
      // provider id equal.
      adapter_provider_ids_.push_back(provider.id);
      auto handle = std::make_shared<AdapterHandle>();
      handle->adapter = std::move(adapter);
      adapters_.push_back(std::move(handle));
    }
  }
  summaries_.push_back(std::move(summary));
}

void MonitorEngine::finish_construction() {
  diag(fill("monitor: {} providers configured, {} adapters active",
            {std::to_string(summaries_.size()), std::to_string(adapters_.size())}));
  // Has to follow the last add_provider: each adapter gets one slot, empty until its first answer.
  last_results_.resize(adapters_.size());
}

// Returns a copy taken under the lock. A call during a pass can wait until the collection ends,
// since poll_adapters holds the same lock while it waits for answers.
std::vector<std::optional<ProviderSnapshot>> MonitorEngine::last_results() const {
  std::lock_guard lock(results_mutex_);
  return last_results_;
}

void MonitorEngine::refresh_process_table() {
  if (!process_table_ || process_table_->lock().poisoned()) return;
  const MonotonicTime now = options_.monotonic_now();
  // The first pass has no earlier time to compare with and goes straight to the refresh.
  if (process_last_refresh_ && whole_seconds(now - *process_last_refresh_) <
                                   static_cast<std::uint64_t>(kProcessRefreshAge.count()))
    return;
  // The time is noted only on success, so a failed refresh is tried again on the next pass instead
  // of after the full age.
  if (process_table_->refresh()) process_last_refresh_ = now;
}

void MonitorEngine::poll_adapters(std::size_t expected) {
  auto channel = std::make_shared<AnswerChannel>();
  std::vector<std::thread> workers;
  workers.reserve(adapters_.size());
  {
    // Lives only in this block. If it lasted into the collection, the sender count could not reach
    // zero, and a worker that ended without an answer would hold the pass up to the deadline.
    Sender own(channel);
    for (std::size_t i = 0; i < adapters_.size(); ++i) {
      try {
        workers.emplace_back(scan_adapter_worker, i, adapters_[i], own);
      } catch (const std::system_error&) {
        // No thread, no answer: the slot keeps what it held, as for a late adapter.
      }
    }
  }

  // One deadline for the whole pass, counted from when the workers have been started, not a fresh
  // one for each adapter.
  const auto deadline = std::chrono::steady_clock::now() + options_.deadline;
  {
    std::lock_guard lock(results_mutex_);  // a poisoned mark does not stop the collection
    std::size_t received = 0;
    for (;;) {
      // With no adapters, 0 equals 0 and the loop ends before any wait.
      if (received == expected || std::chrono::steady_clock::now() >= deadline) break;
      AnswerChannel::Message message;
      const auto got = channel->receive_until(deadline, message);
      if (got == AnswerChannel::Received::message) {
        // An empty answer overwrites too, so only adapters that sent nothing in time keep their
        // earlier reading.
        if (message.index < last_results_.size()) last_results_[message.index] = std::move(message.answer);
        ++received;
      } else {
        // Disconnected is left without a log line: all workers are done and nothing more can come,
        // so waiting on would be pointless.
        if (got == AnswerChannel::Received::timed_out) diag(scan_timeout_line(received, expected));
        break;
      }
    }
  }
  // Closing first means that an answer arriving during the joins is dropped. The joins then make
  // sure that no worker of this pass still holds an adapter when the next one tries its lock.
  channel->close();
  // A slow adapter lengthens the pass even though its answer no longer counts.
  for (auto& worker : workers) worker.join();
}

// Takes two passes because a fallback may stand before the main reading that supersedes it. A main
// reading at ActiveMedium or above removes the fallbacks of the same description; with a weaker
// one both stay. The views in the set remain valid, as only the reading is moved out of an entry,
// not its description_id.
std::vector<ProviderSnapshot> drop_superseded_fallbacks(std::vector<FiledReading> readings) {
  std::set<std::string_view> superseded;
  for (const auto& r : readings)
    if (!r.reading.is_fallback && r.reading.activity >= ActivityLevel::ActiveMedium) superseded.insert(r.description_id);
  std::vector<ProviderSnapshot> kept;
  kept.reserve(readings.size());
  for (auto& r : readings)
    if (!(r.reading.is_fallback && superseded.contains(r.description_id))) kept.push_back(std::move(r.reading));
  return kept;
}

std::string scan_log_line(const std::vector<ProviderSnapshot>& providers, const ActivityScore& score) {
  std::string items;
  for (const auto& p : providers) {
    // Inactive readings are left out, so the line falls back to the "no active tools" form when
    // nothing else is there.
    if (p.activity == ActivityLevel::Inactive) continue;
    if (!items.empty()) items += ", ";
    items += p.provider_name;
    items += '(';
    items += display_name(p.activity);
    if (p.is_fallback) items += ",fb";
    items += ')';
  }
  const std::string movement(serialised_name(score.movement));
  if (items.empty()) return fill("monitor: scan — no active tools → {}  score={}", {movement, score_text(score.score)});
  return fill("monitor: scan — active=[{}] → {}{}  score={}  tools={}",
              {items, movement, score.cooldown ? " (cooldown)" : "", score_text(score.score),
               std::to_string(score.active_provider_count)});
}

MonitorUpdate MonitorEngine::scan() {
  // Comes before the polling so that adapters sharing this table read the refreshed one.
  refresh_process_table();
  poll_adapters(adapters_.size());

  std::vector<FiledReading> readings;
  MonitorHealth health;
  {
    std::lock_guard lock(results_mutex_);
    // Counts filled slots, not answers of this pass: a late adapter whose slot still holds an
    // earlier reading counts as responding.
    std::uint64_t filled = 0;
    ProviderTallies tallies;
    for (std::size_t i = 0; i < last_results_.size(); ++i) {
      const auto& slot = last_results_[i];
      if (!slot) continue;
      ++filled;
      // Filed under the description that made the adapter: a git or editor-extension reading
      // carries an id of its own, yet belongs to its description's source.
      ProviderTally& tally = tallies[adapter_provider_ids_[i]];
      ++tally.responding;
      ++(slot->is_fallback ? tally.fallback : tally.main);
      if (slot->activity != ActivityLevel::Inactive) tally.active = true;
    }

    std::vector<SourceState> states;
    states.reserve(summaries_.size());
    for (const auto& summary : summaries_) states.push_back(source_state_for(summary, tallies));
    // The totals come from summaries_ and adapters_, so with 5 adapters and 4 filled slots the
    // report says 4 of 5.
    health = compute_health(std::move(states), summaries_.size(), adapters_.size(), filled);

    // Copies the readings, since the slots must survive for late adapters in the next pass and for
    // last_results. The health above was counted before fallbacks are dropped, so a superseded
    // fallback still counts as responding.
    for (std::size_t i = 0; i < last_results_.size(); ++i)
      if (last_results_[i]) readings.push_back({adapter_provider_ids_[i], *last_results_[i]});
  }
  std::vector<ProviderSnapshot> providers = drop_superseded_fallbacks(std::move(readings));

  ActivityScore score;
  {
    std::lock_guard lock(tracker_mutex_);
    score = tracker_.update(providers, options_.monotonic_now());
  }
  // Read once, so that the workflow and the update carry the same time.
  const std::uint64_t timestamp = epoch_ms(options_.wall_now());

  diag(scan_log_line(providers, score));

  std::vector<TaskItem> tasks = tasks_from_snapshots(providers);
  WorkflowOutcome workflow = compute_workflow(providers, tasks, score.score, timestamp);
  std::string summary = build_developer_summary(tasks, providers);

  MonitorUpdate update;
  update.score = score.score;
  update.movement = std::string(serialised_name(score.movement));
  update.active_provider_count = score.active_provider_count;
  update.timestamp = timestamp;
  update.workflow_state = std::string(serialised_name(workflow.state));
  update.workflow_message = std::move(workflow.workflow_message);
  update.developer_summary = std::move(summary);
  update.reminder_needed = reminder_needed(workflow.state);
  update.focus_task = std::move(workflow.focus_task);
  update.next_action = std::move(workflow.next_action);
  update.risk_items = std::move(workflow.risk_items);
  update.workflow_confidence = workflow.confidence;
  update.monitor_health = std::move(health);
  // Tasks and providers are moved last, after the workflow and the summary have been built from
  // them.
  update.active_tasks = std::move(tasks);
  update.providers = std::move(providers);
  return update;
}

void MonitorThread::StopSignal::request() {
  {
    // The flag is set under the mutex that pause holds while testing it. Otherwise the request
    // could fall between the test and the wait, and its wake-up would be lost.
    std::lock_guard lock(mutex);
    stop.store(true);
  }
  wake.notify_all();
}

// Returns true when a stop was requested, at once if that happened before the call, and false when
// the whole duration went by.
bool MonitorThread::StopSignal::pause(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex);
  return wake.wait_for(lock, duration, [this] { return stop.load(); });
}

MonitorThread::MonitorThread(std::shared_ptr<StopSignal> stop, std::thread handle)
    : stop_(std::move(stop)), handle_(std::move(handle)) {}

MonitorThread::MonitorThread(MonitorThread&& other) noexcept
    : stop_(std::move(other.stop_)), handle_(std::move(other.handle_)) {
  // A moved-from optional still holds a value, here an empty thread, so it is reset to show that
  // nothing is left to join.
  other.handle_.reset();
}

MonitorThread& MonitorThread::operator=(MonitorThread&& other) noexcept {
  if (this != &other) {
    // The old thread must be finished first: assigning over a std::thread that is still joinable
    // ends the program.
    stop_and_join();
    stop_ = std::move(other.stop_);
    handle_ = std::move(other.handle_);
    other.handle_.reset();
  }
  return *this;
}

MonitorThread::~MonitorThread() { stop_and_join(); }

// Can be called again, or on a moved-from object, as both members are tested first. The request
// precedes the join, which would otherwise wait on a loop that never ends.
void MonitorThread::stop_and_join() {
  if (stop_) stop_->request();
  if (handle_) {
    // A thread cannot join itself, so when this runs on the monitor thread it is detached instead
    // and ends by the stop flag.
    if (handle_->joinable() && handle_->get_id() != std::this_thread::get_id()) handle_->join();
    else if (handle_->joinable()) handle_->detach();
    handle_.reset();
  }
}

// Scans at once and pauses afterwards, so the first update does not wait for an interval. An
// exception from scan ends the loop and is logged here, because one that left a thread's function
// would end the program.
void monitor_emit_loop(std::shared_ptr<framework::Emitter> emitter, std::shared_ptr<MonitorEngine> engine,
                       std::shared_ptr<MonitorThread::StopSignal> stop, std::uint64_t interval_ms) {
  try {
    while (!stop->stop.load()) {
      MonitorUpdate update = engine->scan();
      try {
        // Without an emitter the passes still run, and their results and log lines are still
        // produced.
        if (emitter) emitter->emit("monitor-update", to_json_text(update));
      } catch (...) {
        // A failed emit changes nothing; the next pass tries again.
      }
      // Wakes early on stop, so stopping never waits out a whole pause.
      if (stop->pause(pause_length(interval_ms))) break;
    }
  } catch (const std::exception& e) {
    diag(fill("monitor: monitor thread stopped: {}", {e.what()}));
  } catch (...) {
    diag("monitor: monitor thread stopped");
  }
}

MonitorThread start_monitor_thread(std::shared_ptr<framework::Emitter> emitter, std::shared_ptr<MonitorEngine> engine,
                                   std::uint64_t interval_ms) {
  auto stop = std::make_shared<MonitorThread::StopSignal>();
  // The signal is copied into the thread and then moved into the returned object, so both ends
  // share the same flag.
  std::thread handle(monitor_emit_loop, std::move(emitter), std::move(engine), stop, interval_ms);
  return MonitorThread(std::move(stop), std::move(handle));
}

}  // namespace monitor
