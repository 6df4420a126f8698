#pragma once
// One calendar day of the pet's activity, with its two JSON forms: the compact reply the pages
// get, and the value kept in the step store (members in key order).
#include <framework/result.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace steps {

struct StepRecord {
  std::string date;
  std::uint64_t steps = 0;
  double peak_score = 0.0;
  std::uint32_t active_minutes = 0;
  // Absent and empty differ, and both survive a save and a reload.
  std::optional<std::vector<std::uint64_t>> hourly_steps;
  std::optional<std::map<std::string, std::uint32_t>> provider_minutes;

  bool operator==(const StepRecord&) const = default;
};

// Appends {"date":…,"steps":…,"peakScore":…,"activeMinutes":…[,"hourlySteps":…][,"providerMinutes":…]}.
void serialize_step_record(const StepRecord& record, std::string& out);
std::string serialize_step_record(const StepRecord& record);

// The store form; a peak score that is not finite becomes null.
nlohmann::json step_record_to_value(const StepRecord& record);

// From the store form, or from the array of the fields in declaration order; the error is one
// line naming what did not fit.
framework::Result<StepRecord> decode_step_record(nlohmann::json value);

// The score itself, or the refusal of one that is not finite (NaN, infinities).
framework::Result<double> check_peak_score(double score);

// 0 to 5 for "date", "steps", "peakScore", "activeMinutes", "hourlySteps", "providerMinutes";
// 6 for any other key.
int step_record_field_id(std::string_view key);

}  // namespace steps
