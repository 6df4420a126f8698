#pragma once
// Reads the hook-event and transcript logs that AI coding tools append one JSON object per line:
// the newest log below a folder, its last 24,576 bytes, and the most telling recent event.
#include <chrono>
#include <cstdint>
#include <span>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "monitor/adapters/adapter.h"
#include "monitor/adapters/clock.h"
#include "monitor/adapters/newest_file.h"
#include "monitor/process_table.h"
#include "monitor/provider_config.h"
#include "monitor/task_status.h"

namespace monitor {

// The first of the dotted key paths that names a non-blank string, trimmed. A segment names an
// object member only, never an array position.
std::optional<std::string> lookup_first_string(const nlohmann::json& event, std::span<const std::string_view> paths);

// What a description says about its tool's own format; empty lists leave the built-in reading.
struct EventFormat {
  std::vector<std::string> type_paths;    // else the built-in type paths
  std::vector<std::string> status_paths;  // else the built-in status paths
  std::vector<std::string> time_paths;    // else the top-level member timestamp_field
  std::string timestamp_field;
  std::vector<std::string> waiting_words, completed_words, idle_words, busy_words, error_words;
  std::vector<std::string> running_words, thinking_words;
  std::vector<std::string> error_paths, error_text_paths, session_paths, folder_paths, pid_paths;
  bool compact_json = false;
  std::optional<std::uint32_t> busy_hold_seconds;
  std::vector<std::string> command_names;

  static EventFormat of(const JsonlActivityConfig& config);
  // A description that names words of its own is taken at its word: an event that none of them
  // nor the built-in classes name is not guessed busy from the tool's name.
  bool has_words() const;
};

// What one log line contributes.
struct EventReading {
  std::optional<std::string> task_description;
  std::optional<std::string> error_message;
  std::optional<std::string> model_name;
  std::optional<std::string> waiting_on;
  std::optional<std::string> blocker;
  std::optional<std::string> next_action_hint;
  std::uint64_t event_ms = 0;
  std::uint32_t active_session_count = 0;
  std::optional<TaskStatus> task_status;
  bool turn_end = false;  // the tool ended its turn: Completed, and nothing older counts
  bool rest = false;      // the tool rests at its prompt: no task of its own
  bool dated = false;     // the time came from the event, not from the file
  std::optional<std::string> session;  // the session the line names
  std::optional<std::string> folder;   // the session's working folder
  std::optional<std::uint32_t> pid;    // the process the line names, when it is a process id
  bool names_pid = false;              // the line has a pid field, valid or not
  bool live = false;                   // that process runs and is the tool's

  bool strong() const;
  // Says nothing about the state: no status, neither a turn's end nor a rest.
  bool mute() const { return !task_status && !turn_end && !rest; }
};

// The classification of one event, without its time.
EventReading classify_event(const nlohmann::json& event, std::string_view provider_id);
EventReading classify_event(const nlohmann::json& event, std::string_view provider_id, const EventFormat& format);

// The event's time from its member named field: an RFC 3339 text, a text of decimal digits, or a
// number (milliseconds). Absent when it has none that can be used.
std::optional<std::uint64_t> event_time_ms(const nlohmann::json& event, const std::string& field);
// The same from the first of the format's time paths that gives a time, else its timestamp_field.
std::optional<std::uint64_t> event_time_ms(const nlohmann::json& event, const EventFormat& format);

// The reading of a log's events, newest first: a turn's end or a rest as the newest event (a
// rest followed by a turn's end reads as that end); else the newest strong event, searched back
// to the last turn's end, dated by the newest event of the search; else the newest weak one.
// `rest_only` tells that the events held nothing but rests (the reading is then that rest);
// `mute_only` that they held nothing that says anything (the reading is then the newest line).
struct TailReading {
  std::optional<EventReading> reading;
  bool rest_only = false;
  bool mute_only = false;
};
TailReading read_events(std::vector<EventReading> newest_first);

class JsonlAdapter final : public Adapter {
 public:
  static constexpr std::size_t kTailBytes = 24'576;

  static std::unique_ptr<Adapter> create(const ProviderConfig& config, std::string platform_path);
  static std::unique_ptr<JsonlAdapter> create(const ProviderConfig& config, std::string platform_path,
                                              AdapterClock clock, std::shared_ptr<ProcessTable> processes = nullptr);
  // Which files of each pattern are read, each maybe a session of its own: the 8 newest, and
  // every other written within the last hour, 64 in all at most. A session that waits is often
  // the oldest file of ten.
  static constexpr std::size_t kSessionFiles = 8;
  static constexpr std::size_t kMaxSessionFiles = 64;
  static constexpr std::chrono::hours kRecentSessionAge{1};
  std::optional<ProviderSnapshot> poll() override;

 private:
  JsonlAdapter() = default;
  std::string provider_id_;
  std::string provider_name_;
  std::string log_dir_;
  std::string file_pattern_;
  std::vector<std::string> extra_file_patterns_;
  EventFormat format_;
  AdapterClock clock_;
  WalkNotices walk_notices_;
  std::shared_ptr<ProcessTable> processes_;
  std::vector<std::string> tool_names_;  // the process fallback's names, lower-cased
  bool tool_seen_ = false;               // a process of the tool has run since the start
};

}  // namespace monitor
