#pragma once
// Reads the hook-event and transcript logs that AI coding tools append one JSON object per line:
// the newest log below a folder, its last 24,576 bytes, and the most telling recent event.
#include <cstdint>
#include <span>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "monitor/adapters/adapter.h"
#include "monitor/adapters/clock.h"
#include "monitor/provider_config.h"

namespace monitor {

// The first of the dotted key paths that names a non-blank string, trimmed. A segment names an
// object member only, never an array position.
std::optional<std::string> lookup_first_string(const nlohmann::json& event, std::span<const std::string_view> paths);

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

  bool strong() const;
};

// The classification of one event, without its time.
EventReading classify_event(const nlohmann::json& event, std::string_view provider_id);

// The event's time from its member named field: an RFC 3339 text, a text of decimal digits, or a
// number (milliseconds). Absent when it has none that can be used.
std::optional<std::uint64_t> event_time_ms(const nlohmann::json& event, const std::string& field);

class JsonlAdapter final : public Adapter {
 public:
  static constexpr std::size_t kTailBytes = 24'576;

  static std::unique_ptr<Adapter> create(const ProviderConfig& config, std::string platform_path);
  static std::unique_ptr<JsonlAdapter> create(const ProviderConfig& config, std::string platform_path,
                                              AdapterClock clock);
  std::optional<ProviderSnapshot> poll() override;

 private:
  JsonlAdapter() = default;
  std::string provider_id_;
  std::string provider_name_;
  std::string log_dir_;
  std::string file_pattern_;
  std::string timestamp_field_;
  AdapterClock clock_;
};

}  // namespace monitor
