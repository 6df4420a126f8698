#include "monitor/engine.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <string_view>
#include <thread>

#include "monitor/adapters/factory.h"
#include "monitor/diag.h"
#include "monitor/fallbacks.h"
#include "monitor/fill.h"
#include "monitor/process_table.h"
#include "monitor/provider_config.h"
#include "monitor/provider_loader.h"
#include "monitor/scan_log.h"
#include "monitor/summary.h"
#include "monitor/update.h"
#include "monitor/workflow.h"

namespace monitor {

namespace detail {

// Unbounded many-to-one queue of (index, answer) with a timed receive that also notices when every
// sender is gone. Answers sent after the receiver closed are dropped.
class AnswerChannel {
 public:
  struct Message {
    std::size_t index = 0;
    std::optional<ProviderSnapshot> answer;
    bool answered = false;  // the adapter was polled (a held or poisoned one was not)
  };
  enum class Received { message, timed_out, disconnected, interrupted };

  void add_sender() {
    std::lock_guard lock(mutex_);
    ++senders_;
  }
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
    const bool woke =
        ready_.wait_until(lock, deadline, [this] { return !queue_.empty() || senders_ == 0 || interrupted_; });
    if (!queue_.empty()) {
      out = std::move(queue_.front());
      queue_.pop_front();
      return Received::message;
    }
    if (interrupted_) return Received::interrupted;
    return woke ? Received::disconnected : Received::timed_out;
  }
  void interrupt() {
    std::lock_guard lock(mutex_);
    interrupted_ = true;
    ready_.notify_all();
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
  bool interrupted_ = false;
};

// How many scan workers are still running, so that the engine's end can wait for them a little.
struct WorkerCount {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t running = 0;
};

}  // namespace detail

namespace {

using detail::AnswerChannel;
using detail::WorkerCount;

// Every pass (passes are 3 s apart): the command a user has just said yes to shows only in the
// process list. CPU is still measured over five seconds or more (the process table's meter).
constexpr auto kProcessRefreshAge = std::chrono::seconds(3);
// How long the engine's end waits for interrupted workers before leaving them to finish alone.
constexpr auto kWorkerGrace = std::chrono::seconds(2);

// One sending end; dropping it is what tells the receiver that a worker is done.
class Sender {
 public:
  explicit Sender(std::shared_ptr<AnswerChannel> channel) : channel_(std::move(channel)) { channel_->add_sender(); }
  Sender(const Sender& other) : Sender(other.channel_) {}
  Sender& operator=(const Sender&) = delete;
  ~Sender() { channel_->drop_sender(); }
  void send(AnswerChannel::Message message) const { channel_->send(std::move(message)); }

 private:
  std::shared_ptr<AnswerChannel> channel_;
};

// Polls the adapter unless its lock is held or poisoned. Nothing when the poll threw: like a
// worker that died, and the adapter stays poisoned for good.
std::optional<AnswerChannel::Message> poll_one(std::size_t index, MonitorEngine::AdapterHandle& handle) {
  if (!handle.mutex.try_lock()) return AnswerChannel::Message{index, std::nullopt, false};
  if (handle.mutex.poisoned()) {
    handle.mutex.unlock();
    return AnswerChannel::Message{index, std::nullopt, false};
  }
  std::optional<ProviderSnapshot> answer;
  try {
    answer = handle.adapter->poll();
  } catch (...) {
    handle.mutex.poison();
    handle.mutex.unlock();
    return std::nullopt;
  }
  handle.mutex.unlock();
  return AnswerChannel::Message{index, std::move(answer), true};
}

// The worker of one adapter. It may outlive the pass that started it (and the engine): it holds
// the adapter, the channel and the count itself.
void scan_adapter_worker(std::size_t index, std::shared_ptr<MonitorEngine::AdapterHandle> handle, Sender sender,
                         std::shared_ptr<WorkerCount> count) {
  auto message = poll_one(index, *handle);
  // Free before the answer goes out, so that the next pass finds the adapter free.
  handle->in_flight.store(false);
  if (message) sender.send(std::move(*message));
  std::lock_guard lock(count->mutex);
  --count->running;
  count->changed.notify_all();
}

std::string scan_timeout_line(std::size_t received, std::size_t expected) {
  return fill("monitor: scan timeout — {}/{} adapters responded", {std::to_string(received), std::to_string(expected)});
}

std::uint64_t whole_seconds(MonotonicTime::duration d) {
  if (d <= MonotonicTime::duration::zero()) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

}  // namespace

MonitorEngine::MonitorEngine(const std::filesystem::path& providers_dir, EngineOptions options)
    : MonitorEngine(load_providers(providers_dir), make_system_process_table(), std::move(options)) {}

MonitorEngine::MonitorEngine(const std::vector<ProviderConfig>& configs, std::shared_ptr<ProcessTable> process_table,
                             EngineOptions options)
    : MonitorEngine(configs, std::move(process_table), std::move(options), create_adapters) {}

MonitorEngine::MonitorEngine(const std::vector<ProviderConfig>& configs, std::shared_ptr<ProcessTable> process_table,
                             EngineOptions options, const AdapterFactory& factory)
    : options_(std::move(options)),
      process_table_(std::move(process_table)),
      workers_(std::make_shared<WorkerCount>()) {
  for (const auto& config : configs) {
    ProviderAdapters entry;
    entry.id = config.meta.id;
    entry.name = config.meta.name;
    entry.category = config.meta.category;
    entry.fallback_enabled = config.process_fallback && config.process_fallback->enabled;
    entry.adapters = factory(config, process_table_);
    add_provider(std::move(entry));
  }
  finish_construction();
}

MonitorEngine::MonitorEngine(std::vector<ProviderAdapters> providers, std::shared_ptr<ProcessTable> process_table,
                             EngineOptions options)
    : options_(std::move(options)),
      process_table_(std::move(process_table)),
      workers_(std::make_shared<WorkerCount>()) {
  for (auto& provider : providers) add_provider(std::move(provider));
  finish_construction();
}

void MonitorEngine::add_provider(ProviderAdapters provider) {
  const std::uint64_t n = provider.adapters.size();
  ProviderSummary summary;
  summary.id = provider.id;
  summary.name = provider.name;
  summary.adapter_count = n;
  summary.main_adapter_count = provider.fallback_enabled && n > 0 ? n - 1 : n;
  summary.skipped = n == 0;
  if (n == 0) {
    diag(fill("monitor: skipped provider '{}' (not found on this system)", {provider.name}));
  } else {
    diag(fill("monitor: loaded provider '{}' ({} adapter(s))", {provider.name, std::to_string(n)}));
    for (std::size_t k = 0; k < provider.adapters.size(); ++k) {
      auto& adapter = provider.adapters[k];
      adapter_provider_ids_.push_back(provider.id);
      adapter_categories_.push_back(provider.category);
      // The factory puts the fallback last, and makes it whenever the table enables it.
      adapter_is_fallback_.push_back(provider.fallback_enabled && k + 1 == provider.adapters.size());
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
  last_results_.resize(adapters_.size());
  process_seen_.resize(adapters_.size(), false);
  process_gone_since_ms_.resize(adapters_.size());
}

void MonitorEngine::settle_sessions_of_gone_processes(const std::vector<bool>& answered) {
  const std::uint64_t now = epoch_ms(options_.wall_now());
  for (std::size_t i = 0; i < adapters_.size(); ++i) {
    if (!adapter_is_fallback_[i] || !answered[i]) continue;
    if (last_results_[i]) {
      process_seen_[i] = true;
      process_gone_since_ms_[i].reset();
    } else if (process_seen_[i] && !process_gone_since_ms_[i]) {
      process_gone_since_ms_[i] = now;
    }
  }
  // Only a process that was seen can be seen gone: a tool whose process is out of sight keeps
  // its readings as they are.
  for (std::size_t i = 0; i < adapters_.size(); ++i) {
    const auto& gone = process_gone_since_ms_[i];
    if (!gone) continue;
    for (std::size_t j = 0; j < adapters_.size(); ++j) {
      auto& slot = last_results_[j];
      if (adapter_is_fallback_[j] || adapter_provider_ids_[j] != adapter_provider_ids_[i] || !slot) continue;
      const bool busy = slot->task_status == TaskStatus::Thinking || slot->task_status == TaskStatus::Generating ||
                        slot->task_status == TaskStatus::Running || slot->task_status == TaskStatus::Waiting;
      if (!busy || (slot->last_active_ts && *slot->last_active_ts > *gone)) continue;
      slot->task_status = TaskStatus::Completed;
      slot->activity = ActivityLevel::Inactive;
      slot->task_description = "进程已退出";
      slot->active_session_count = 0;
      slot->waiting_on.reset();
      slot->blocker.reset();
      slot->next_action_hint.reset();
    }
  }
}

std::vector<std::optional<ProviderSnapshot>> MonitorEngine::last_results() const {
  std::lock_guard lock(results_mutex_);
  return last_results_;
}

void MonitorEngine::refresh_process_table() {
  if (!process_table_ || process_table_->lock().poisoned()) return;
  const MonotonicTime now = options_.monotonic_now();
  if (process_last_refresh_ && whole_seconds(now - *process_last_refresh_) <
                                   static_cast<std::uint64_t>(kProcessRefreshAge.count()))
    return;
  if (process_table_->refresh()) process_last_refresh_ = now;
}

std::vector<bool> MonitorEngine::poll_adapters() {
  const std::size_t expected = adapters_.size();
  std::vector<bool> answered(expected, false);
  auto channel = std::make_shared<AnswerChannel>();
  {
    std::lock_guard lock(channel_mutex_);
    collecting_ = channel;
  }
  if (interrupted_.load()) channel->interrupt();

  std::size_t started = 0;
  std::size_t still_out = 0;  // workers of earlier passes that have not returned
  {
    Sender own(channel);
    for (std::size_t i = 0; i < expected; ++i) {
      auto& handle = adapters_[i];
      if (handle->in_flight.exchange(true)) {
        ++still_out;
        continue;
      }
      {
        std::lock_guard lock(workers_->mutex);
        ++workers_->running;
      }
      try {
        std::thread(scan_adapter_worker, i, handle, own, workers_).detach();
        ++started;
      } catch (const std::system_error&) {
        // No thread, no answer: the slot keeps what it held, as for a late adapter.
        handle->in_flight.store(false);
        std::lock_guard lock(workers_->mutex);
        --workers_->running;
      }
    }
  }

  const auto deadline = std::chrono::steady_clock::now() + options_.deadline;
  {
    std::lock_guard lock(results_mutex_);  // a poisoned mark does not stop the collection
    std::size_t received = 0;
    bool timed_out = false;
    bool cut_short = false;
    for (;;) {
      if (received == started) break;
      if (std::chrono::steady_clock::now() >= deadline) {
        timed_out = true;
        break;
      }
      AnswerChannel::Message message;
      const auto got = channel->receive_until(deadline, message);
      if (got == AnswerChannel::Received::message) {
        if (message.index < last_results_.size()) {
          last_results_[message.index] = std::move(message.answer);
          answered[message.index] = message.answered;
        }
        ++received;
      } else {
        timed_out = got == AnswerChannel::Received::timed_out;
        cut_short = got == AnswerChannel::Received::interrupted;
        break;
      }
    }
    // A late adapter, whether it missed this deadline or is still at an earlier pass's poll.
    if (!cut_short && (timed_out || still_out > 0)) diag(scan_timeout_line(received, expected));
  }
  channel->close();
  {
    std::lock_guard lock(channel_mutex_);
    collecting_.reset();
  }
  // The pass goes on without the late ones; their answers are dropped with the channel.
  return answered;
}

void MonitorEngine::interrupt_adapters_in_flight() {
  for (const auto& handle : adapters_)
    if (handle->in_flight.load()) handle->adapter->interrupt();
}

void MonitorEngine::interrupt() {
  interrupted_.store(true);
  {
    std::lock_guard lock(channel_mutex_);
    if (collecting_) collecting_->interrupt();
  }
  interrupt_adapters_in_flight();
}

std::size_t MonitorEngine::workers_running() const {
  std::lock_guard lock(workers_->mutex);
  return workers_->running;
}

MonitorEngine::~MonitorEngine() {
  interrupt_adapters_in_flight();
  std::unique_lock lock(workers_->mutex);
  workers_->changed.wait_for(lock, kWorkerGrace, [this] { return workers_->running == 0; });
}

MonitorUpdate MonitorEngine::scan() {
  refresh_process_table();
  const std::vector<bool> answered = poll_adapters();

  std::vector<FiledReading> readings;
  MonitorHealth health;
  {
    std::lock_guard lock(results_mutex_);
    settle_sessions_of_gone_processes(answered);
    // An adapter responded when it was polled and answered in time, with a reading or with none
    // (a fallback that looked and found no process has answered). Only a late, held, poisoned
    // or failed one did not; its earlier reading still stands in the readings.
    std::uint64_t responded = 0;
    ProviderTallies tallies;
    for (std::size_t i = 0; i < last_results_.size(); ++i) {
      // Filed under the description that made the adapter: a git or editor-extension reading
      // carries an id of its own, yet belongs to its description's source.
      ProviderTally& tally = tallies[adapter_provider_ids_[i]];
      if (answered[i]) {
        ++responded;
        ++tally.responding;
        ++(adapter_is_fallback_[i] ? tally.fallback : tally.main);
      }
      const auto& slot = last_results_[i];
      if (slot && slot->activity != ActivityLevel::Inactive) tally.active = true;
    }

    std::vector<SourceState> states;
    states.reserve(summaries_.size());
    for (const auto& summary : summaries_) states.push_back(source_state_for(summary, tallies));
    health = compute_health(std::move(states), summaries_.size(), adapters_.size(), responded);

    for (std::size_t i = 0; i < last_results_.size(); ++i)
      if (last_results_[i]) {
        readings.push_back({adapter_provider_ids_[i], *last_results_[i]});
        if (!adapter_categories_[i].empty()) readings.back().reading.category = adapter_categories_[i];
      }
  }
  std::vector<ProviderSnapshot> providers = drop_superseded_fallbacks(std::move(readings));

  ActivityScore score;
  {
    std::lock_guard lock(tracker_mutex_);
    score = tracker_.update(providers, options_.monotonic_now());
  }
  const std::uint64_t timestamp = epoch_ms(options_.wall_now());

  if (std::string line = scan_log_line(providers, score); scan_log_gate_.admit(line, options_.monotonic_now()))
    diag(line);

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
  update.active_tasks = std::move(tasks);
  update.providers = std::move(providers);
  return update;
}

}  // namespace monitor
