#pragma once
// Daily step records in the store file "steps.json": one member per day, keyed by its date.
#include "steps/step_record.h"

#include <framework/result.h>
#include <framework/store/store.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace steps {

inline constexpr std::string_view STEPS_STORE_FILE = "steps.json";
inline constexpr std::size_t STEP_HISTORY_LIMIT = 90;
inline constexpr std::string_view INVALID_DATE_FORMAT = "Invalid date format, expected YYYY-MM-DD";

// True for "YYYY-MM-DD" naming a real day of the proleptic Gregorian calendar, year 0 included.
bool validate_date(std::string_view date);

// The process's one step store, shared with everything else that opens "steps.json".
framework::Result<std::shared_ptr<framework::store::Store>> open_steps_store(framework::store::Registry& stores);

// Stores the day under its date, replacing the whole earlier record, and saves the file. On a
// failed save the record stays in memory and reaches the file with the next successful save.
framework::Result<void> save_step_record(framework::store::Registry& stores, std::string date,
                                         std::uint64_t steps, double peak_score,
                                         std::uint32_t active_minutes,
                                         std::optional<std::vector<std::uint64_t>> hourly_steps,
                                         std::optional<std::map<std::string, std::uint32_t>> provider_minutes);

// The record kept under `date`, or nullopt when there is none.
framework::Result<std::optional<StepRecord>> load_steps(framework::store::Registry& stores, std::string_view date);

// The newest STEP_HISTORY_LIMIT records, oldest first. Older records are deleted from the store
// (which is then saved); entries that do not decode are reported and left alone.
framework::Result<std::vector<StepRecord>> load_step_history(framework::store::Registry& stores);

// A decoded record with the key it was found under.
struct KeyedStepRecord {
  std::string key;
  StepRecord record;
};

// Stable, ascending by the date text compared byte by byte (a prefix first).
void sort_step_records_by_date(std::vector<KeyedStepRecord>& records);

// The store keys of the given records, in order: what pruning deletes.
std::vector<std::string> collect_expired_keys(std::span<const KeyedStepRecord> expired);

}  // namespace steps
