#pragma once
// The decoder over a parsed toml++ document. Each operation takes one TOML value of any kind and
// gives its record, or the first error met in document order.
#include <expected>
#include <string>
#include <string_view>

#include "monitor/toml.h"

#include "monitor/provider_config.h"

namespace monitor {

struct DecodeError {
  std::string message;           // e.g. "invalid type: string \"10\", expected u32"
  toml::source_region where;     // of the value concerned; line 0 when unknown
  std::string key_path;          // e.g. "activity.process.match_mode", "variants[1]"
};

template <class T>
using Decoded = std::expected<T, DecodeError>;

Decoded<ProviderConfig> deserialize_provider_config(const toml::table& document);
Decoded<MetaConfig> deserialize_meta_config(const toml::node& value);
Decoded<DetectConfig> deserialize_detect_config(const toml::node& value);
Decoded<ActivityConfig> deserialize_activity_config(const toml::node& value);
Decoded<SqliteActivityConfig> deserialize_sqlite_activity_config(const toml::node& value);
Decoded<JsonlActivityConfig> deserialize_jsonl_activity_config(const toml::node& value);
Decoded<FileMtimeConfig> deserialize_file_mtime_config(const toml::node& value);
Decoded<ProcessActivityConfig> deserialize_process_activity_config(const toml::node& value);
Decoded<ProcessFallbackConfig> deserialize_process_fallback_config(const toml::node& value);
Decoded<VariantConfig> deserialize_variant_config(const toml::node& value);
Decoded<std::vector<VariantConfig>> collect_variant_configs(const toml::node& value);
Decoded<ProcessMatchMode> deserialize_process_match_mode(const toml::node& value);
// Matches a value name of the enumeration; the error names `name` as written.
std::expected<ProcessMatchMode, std::string> process_match_mode_variant(std::string_view name);

// The reader's report of an error: position and the offending line of `text` when known, else
// the key path, then the message on the last line.
std::string format_decode_error(const DecodeError& error, std::string_view text);

}  // namespace monitor
