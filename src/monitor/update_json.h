#pragma once
// The JSON form of the monitor's records, as the pages receive them.
#include <string>

#include <nlohmann/json.hpp>

#include "monitor/update.h"

namespace monitor {

using Json = nlohmann::ordered_json;

Json to_json(const ActionHint& hint);
Json to_json(const ProviderSnapshot& snapshot);
Json to_json(const TaskItem& task);
Json to_json(const FocusTask& focus);
Json to_json(const RiskItem& risk);
Json to_json(const SourceState& state);
Json to_json(const MonitorHealth& health);
Json to_json(const MonitorUpdate& update);

// An f32 as a JSON number in its shortest round-trip form (25.0, 48.6); null when not finite.
Json f32_json(float value);

// Compact JSON text; invalid UTF-8 in a text is replaced rather than failing the whole update.
std::string to_json_text(const MonitorUpdate& update);

}  // namespace monitor
