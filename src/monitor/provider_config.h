#pragma once
// Provider descriptions: one TOML file per watched tool, decoded into these plain records.
// An optional field that the file does not write is held as absent, never as an empty value.
#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <framework/result.h>

namespace monitor {

// Looked up only by exact key; the order of the entries carries no meaning.
using StringMap = std::map<std::string, std::string>;

struct MetaConfig {
  std::string id;
  std::string name;
  std::string category;
  std::uint32_t priority = 5;

  bool operator==(const MetaConfig&) const = default;
};

struct DetectConfig {
  std::string adapter;
  // Platform key ("linux", "windows", ...) to path template.
  std::optional<StringMap> paths;

  bool operator==(const DetectConfig&) const = default;
};

struct SqliteActivityConfig {
  std::string latest_query;
  std::string timestamp_field;
  std::optional<std::string> status_field;
  std::optional<std::vector<std::string>> metrics_fields;

  bool operator==(const SqliteActivityConfig&) const = default;
};

struct JsonlActivityConfig {
  std::string file_pattern;
  std::string timestamp_field;
  // What a tool of its own format says about its state. Only a table names these (an array gives
  // the two fields above); each is absent when not written, and then the built-in reading holds.
  // Further files, globs relative to the folder (".." steps out of it), read beside the log.
  std::optional<std::vector<std::string>> extra_file_patterns{};
  // Dotted key paths of an event's type, status and time, tried in order; they take the place
  // of the built-in type and status paths and of timestamp_field.
  std::optional<std::vector<std::string>> type_fields{};
  std::optional<std::vector<std::string>> status_fields{};
  std::optional<std::vector<std::string>> time_fields{};
  // Words found in the type or the status (case-sensitive, anywhere in the text): the tool waits
  // for the user, has ended its turn, rests at its prompt, or works.
  std::optional<std::vector<std::string>> waiting_words{};
  std::optional<std::vector<std::string>> completed_words{};
  std::optional<std::vector<std::string>> idle_words{};
  std::optional<std::vector<std::string>> busy_words{};
  // Error words, tried right after the waiting words: the tool gave up on the turn. Running and
  // thinking words, tried before the busy words, say which kind of work (a tool run, a new task).
  std::optional<std::vector<std::string>> error_words{};
  std::optional<std::vector<std::string>> running_words{};
  std::optional<std::vector<std::string>> thinking_words{};
  // Paths whose value (true, a text or an object) says the turn ended in an error, and paths
  // of the tool's own text for it. These paths may index arrays ("content.0.text").
  std::optional<std::vector<std::string>> error_fields{};
  std::optional<std::vector<std::string>> error_text_fields{};
  // Paths of a line's session id: the lines and files of one session are read together, and
  // each session of the tool counts. Without them each file is one session.
  std::optional<std::vector<std::string>> session_fields{};
  // Paths of the session's working folder, named in the texts that ask for the user.
  std::optional<std::vector<std::string>> folder_fields{};
  // Paths of a process id in a line: a state that names a running process stands however old
  // it is; one whose process is gone is left behind and says nothing.
  std::optional<std::vector<std::string>> pid_fields{};
  // Type and status values that are JSON texts are matched in their compact form, so the words
  // do not depend on how the text is spaced.
  std::optional<bool> compact_json{};
  // How long, in seconds, the work of a turn that has not ended stands without a new line while
  // the tool's process runs (a long command, a slow model); else the 60 s of the age bands.
  std::optional<std::uint32_t> busy_hold_seconds{};
  // Names of the processes a tool runs its commands in: such a child of the tool's process
  // while it waits means the user let the command run.
  std::optional<std::vector<std::string>> command_names{};

  bool operator==(const JsonlActivityConfig&) const = default;
};

struct FileMtimeConfig {
  std::string watch_pattern;

  bool operator==(const FileMtimeConfig&) const = default;
};

enum class ProcessMatchMode {
  exact_only,         // the process name equals the entry
  exact_or_contains,  // the process name equals or contains the entry
};
// How a test failure shows it.
std::ostream& operator<<(std::ostream& os, ProcessMatchMode mode);

struct ProcessActivityConfig {
  std::vector<std::string> names;
  std::optional<float> cpu_active_threshold;  // the process adapter uses 5.0 when absent
  ProcessMatchMode match_mode = ProcessMatchMode::exact_or_contains;

  bool operator==(const ProcessActivityConfig&) const = default;
};

struct ActivityConfig {
  std::string adapter;
  std::optional<SqliteActivityConfig> sqlite;
  std::optional<JsonlActivityConfig> jsonl;
  std::optional<FileMtimeConfig> file_mtime;
  std::optional<ProcessActivityConfig> process;
  std::optional<StringMap> status_map;

  bool operator==(const ActivityConfig&) const = default;
};

struct ProcessFallbackConfig {
  bool enabled = true;
  std::vector<std::string> names;
  std::optional<std::vector<std::string>> parent_exclude;  // absent counts as empty
  std::optional<float> cpu_active_threshold;               // the fallback adapter uses 20.0 when absent
  ProcessMatchMode match_mode = ProcessMatchMode::exact_or_contains;

  bool operator==(const ProcessFallbackConfig&) const = default;
};

struct VariantConfig {
  std::string id;
  std::string name;
  std::string extension_id;

  bool operator==(const VariantConfig&) const = default;
};

struct ProviderConfig {
  MetaConfig meta;
  DetectConfig detect;
  ActivityConfig activity;
  std::optional<ProcessFallbackConfig> process_fallback;
  std::optional<std::vector<VariantConfig>> variants;  // absent and empty differ

  bool operator==(const ProviderConfig&) const = default;
};

// How a test failure shows them.
std::ostream& operator<<(std::ostream& os, const MetaConfig& c);
std::ostream& operator<<(std::ostream& os, const DetectConfig& c);
std::ostream& operator<<(std::ostream& os, const SqliteActivityConfig& c);
std::ostream& operator<<(std::ostream& os, const JsonlActivityConfig& c);
std::ostream& operator<<(std::ostream& os, const FileMtimeConfig& c);
std::ostream& operator<<(std::ostream& os, const ProcessActivityConfig& c);
std::ostream& operator<<(std::ostream& os, const ActivityConfig& c);
std::ostream& operator<<(std::ostream& os, const ProcessFallbackConfig& c);
std::ostream& operator<<(std::ostream& os, const VariantConfig& c);
std::ostream& operator<<(std::ostream& os, const ProviderConfig& c);

// The serialised names of the match modes ("exact_only", "exact_or_contains").
std::string_view process_match_mode_name(ProcessMatchMode mode);

// Parses the text of one description file and decodes it. The error is the TOML reader's report:
// where the offending value stands (line, column and that line when known, else its key path),
// ending with the decoding message, e.g. "missing field `id`". `source_path` only names the text.
framework::Result<ProviderConfig> parse_provider_config(std::string_view text, std::string_view source_path = {});

}  // namespace monitor
