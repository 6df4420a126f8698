/*
 * Checks, stores and reads daily step records in a store opened through the registry. Saving or
 * loading a day tests the date text first, so a malformed date is answered before the store is
 * touched. Records go into the store as JSON values and are decoded again on the way out. Reading
 * the history also prunes it: the entries are decoded and sorted, and the oldest beyond the limit
 * are removed by key before the rest are returned.
 */
#include "steps/step_store.h"

#include <algorithm>
#include <cstdio>

namespace steps {

using framework::err;
using framework::Result;

namespace {

// An empty piece passes, since all_of over nothing is true; validate_date has fixed the lengths
// before it asks.
bool digits(std::string_view piece) {
  return std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Needs digits only: any other character would give a wrong number silently. "2026" builds up as
// 2, 20, 202, 2026.
unsigned number(std::string_view piece) {
  unsigned n = 0;
  for (char c : piece) n = n * 10 + static_cast<unsigned>(c - '0');
  return n;
}

void print_line(const std::string& line) {
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

bool validate_date(std::string_view date) {
  if (date.size() != 10) return false;
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const auto dash = date.find('-', start);
    // For "2026-12-16" the dashes at 4 and 7 give three pieces; the last one runs to the end
    // because find returns npos.
    pieces.push_back(date.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  if (pieces.size() != 3) return false;
  // Ten characters and two dashes still admit "202-12-016", so each piece is measured too.
  if (pieces[0].size() != 4 || pieces[1].size() != 2 || pieces[2].size() != 2) return false;
  if (!digits(pieces[0]) || !digits(pieces[1]) || !digits(pieces[2])) return false;
  const unsigned year = number(pieces[0]), month = number(pieces[1]), day = number(pieces[2]);
  if (month < 1 || month > 12 || day == 0) return false;
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The index relies on the month check above. February has 29 days in 2000 (divisible by 400) but
  // 28 in 1900.
  const unsigned length = month == 2 && leap ? 29 : kDays[month - 1];
  return day <= length;
}

Result<std::shared_ptr<framework::store::Store>> open_steps_store(framework::store::Registry& stores) {
  return stores.open(STEPS_STORE_FILE);
}

Result<void> save_step_record(framework::store::Registry& stores, std::string date, std::uint64_t steps,
                              double peak_score, std::uint32_t active_minutes,
                              std::optional<std::vector<std::uint64_t>> hourly_steps,
                              std::optional<std::map<std::string, std::uint32_t>> provider_minutes) {
  // Both refusals come before the store is opened, so bad input leaves the earlier record as it
  // was.
  if (!validate_date(date)) return err(std::string(INVALID_DATE_FORMAT));
  if (auto score = check_peak_score(peak_score); !score) return err(score.error());
  auto store = open_steps_store(stores);
  if (!store) return err(store.error());
  // The date is copied here because it is moved away as the key on the next line.
  StepRecord record{date, steps, peak_score, active_minutes, std::move(hourly_steps), std::move(provider_minutes)};
  if (auto set = (*store)->set(std::move(date), step_record_to_value(record)); !set) return set;
  return (*store)->save();
}

Result<std::optional<StepRecord>> load_steps(framework::store::Registry& stores, std::string_view date) {
  if (!validate_date(date)) return err(std::string(INVALID_DATE_FORMAT));
  auto store = open_steps_store(stores);
  if (!store) return err(store.error());
  auto value = (*store)->get(date);
  // A day without a record is a success holding nullopt, distinct from an error.
  if (!value) return std::optional<StepRecord>{};
  auto record = decode_step_record(std::move(*value));
  if (!record) return err(record.error());
  return std::optional<StepRecord>(std::move(*record));
}

void sort_step_records_by_date(std::vector<KeyedStepRecord>& records) {
  std::stable_sort(records.begin(), records.end(), [](const KeyedStepRecord& a, const KeyedStepRecord& b) {
    return a.record.date < b.record.date;  // char_traits<char> compares bytes as unsigned
  });
}

std::vector<std::string> collect_expired_keys(std::span<const KeyedStepRecord> expired) {
  std::vector<std::string> keys;
  keys.reserve(expired.size());
  for (const auto& r : expired) keys.push_back(r.key);
  return keys;
}

Result<std::vector<StepRecord>> load_step_history(framework::store::Registry& stores) {
  auto store = open_steps_store(stores);
  if (!store) return err(store.error());
  std::vector<KeyedStepRecord> history;
  for (auto& [key, value] : (*store)->entries()) {
    auto record = decode_step_record(std::move(value));
    if (!record) {
      print_line("steps: skipping corrupt entry '" + key + "': " + record.error());
      continue;
    }
    history.push_back({key, std::move(*record)});
  }
  sort_step_records_by_date(history);
  if (history.size() > STEP_HISTORY_LIMIT) {
    // With 93 records and a limit of 90, n is 3: the first three after the sort.
    const auto n = history.size() - STEP_HISTORY_LIMIT;
    // By the keys the records were found under: a record whose date differs from its key must
    // not take another day's entry with it.
    const auto expired = collect_expired_keys(std::span(history).first(n));
    // The keys were copied out before this erase, which destroys the records they came from.
    history.erase(history.begin(), history.begin() + static_cast<std::ptrdiff_t>(n));
    for (const auto& key : expired) (*store)->remove(key);
    (void)(*store)->save();
  }
  std::vector<StepRecord> out;
  out.reserve(history.size());
  for (auto& r : history) out.push_back(std::move(r.record));
  return out;
}

}  // namespace steps
