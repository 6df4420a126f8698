/*
 * Converts step records to JSON text or a JSON value, and decodes a JSON value back with strict
 * type and range checks. Decoding accepts an object keyed by field name or an array in field
 * order; both lead to decode_field, which picks a decoder by field number. The key table fixes
 * those numbers for the whole conversion. The first fault ends decoding with a message naming the
 * offending value and what was expected, and no partly filled record is returned.
 */
#include "steps/step_record.h"

#include <framework/store/json_text.h>

#include <array>
#include <cmath>
#include <limits>

namespace steps {

using nlohmann::json;
using framework::Result;
using framework::err;

namespace {

// A key's index is its field number, used by the switch in decode_field and as the position in the
// array form. The first four are required and the last two optional, so reordering the table
// changes what is accepted.
constexpr std::array<std::string_view, 6> kFieldKeys = {"date",          "steps",       "peakScore",
                                                          "activeMinutes", "hourlySteps", "providerMinutes"};

void append_unsigned(std::string& out, std::uint64_t n) { out += std::to_string(n); }

// The offending value as the messages show it: kind, then the value where it is short.
std::string unexpected(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case json::value_t::number_integer:
      return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case json::value_t::number_float: {
      const double d = v.get<double>();
      // Handled apart from finite numbers because check_peak_score passes NaN and infinities here
      // to be named in its message.
      if (std::isnan(d)) return "floating point `NaN`";
      if (std::isinf(d)) return d < 0 ? "floating point `-inf`" : "floating point `inf`";
      return "floating point `" + framework::json_text::format_float(d) + "`";
    }
    case json::value_t::string: {
      std::string out = "string ";
      framework::json_text::append_string(out, v.get_ref<const std::string&>());
      return out;
    }
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "unknown value";
  }
}

// For a value of the wrong kind: true given for steps reads "invalid type: boolean `true`,
// expected u64".
std::string invalid_type(const json& v, std::string_view expected) {
  return "invalid type: " + unexpected(v) + ", expected " + std::string(expected);
}

// For a value of the right kind but out of range: -5 given for steps reads "invalid value: integer
// `-5`, expected u64".
std::string invalid_value(const json& v, std::string_view expected) {
  return "invalid value: " + unexpected(v) + ", expected " + std::string(expected);
}

Result<std::string> decode_text(json& v) {
  if (!v.is_string()) return err(invalid_type(v, "a string"));
  // Moves the string out of the JSON value, which must not be read for its text afterwards.
  return std::move(v.get_ref<std::string&>());
}

Result<std::uint64_t> decode_u64(const json& v) {
  // This test comes first because is_number_integer is true for unsigned values as well. What
  // reaches the next line is a signed integer, the kind the parser gives negative numbers.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) return err(invalid_value(v, "u64"));
  return err(invalid_type(v, "u64"));
}

Result<std::uint32_t> decode_u32(const json& v) {
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    // Refused rather than wrapped: 4294967296 would otherwise become 0 in the cast.
    if (n > std::numeric_limits<std::uint32_t>::max()) return err(invalid_value(v, "u32"));
    return static_cast<std::uint32_t>(n);
  }
  if (v.is_number_integer()) return err(invalid_value(v, "u32"));
  return err(invalid_type(v, "u32"));
}

Result<double> decode_f64(const json& v) {
  // Whole numbers are accepted as scores, so 85 becomes 85.0. Above 2^53 the conversion may round.
  if (v.is_number_unsigned()) return static_cast<double>(v.get<std::uint64_t>());
  if (v.is_number_integer()) return static_cast<double>(v.get<std::int64_t>());
  if (v.is_number_float()) return check_peak_score(v.get<double>());
  return err(invalid_type(v, "f64"));
}

Result<std::optional<std::vector<std::uint64_t>>> decode_hourly(json& v) {
  // Null means the same as a missing key: no hourly data. An empty array is different and gives a
  // present, empty list.
  if (v.is_null()) return std::optional<std::vector<std::uint64_t>>{};
  if (!v.is_array()) return err(invalid_type(v, "a sequence"));
  std::vector<std::uint64_t> out;
  out.reserve(v.size());
  for (const auto& element : v) {
    auto n = decode_u64(element);
    // One bad element refuses the whole list. Its length is not checked.
    if (!n) return err(n.error());
    out.push_back(*n);
  }
  return std::optional(std::move(out));
}

Result<std::optional<std::map<std::string, std::uint32_t>>> decode_providers(json& v) {
  if (v.is_null()) return std::optional<std::map<std::string, std::uint32_t>>{};
  if (!v.is_object()) return err(invalid_type(v, "a map"));
  std::map<std::string, std::uint32_t> out;
  for (auto& [key, minutes] : v.items()) {
    // Minutes must fit 32 bits; the keys are taken as they are.
    auto n = decode_u32(minutes);
    if (!n) return err(n.error());
    out.emplace(key, *n);
  }
  return std::optional(std::move(out));
}

// Decodes one field's value into the record.
Result<void> decode_field(int id, json& v, StepRecord& r) {
  // Assigns a field only after its value decoded, so a failure leaves that field untouched, though
  // fields decoded earlier stay set in r.
  switch (id) {
    case 0: {
      auto d = decode_text(v);
      if (!d) return err(d.error());
      r.date = std::move(*d);
      return {};
    }
    case 1: {
      auto n = decode_u64(v);
      if (!n) return err(n.error());
      r.steps = *n;
      return {};
    }
    case 2: {
      auto f = decode_f64(v);
      if (!f) return err(f.error());
      r.peak_score = *f;
      return {};
    }
    case 3: {
      auto n = decode_u32(v);
      if (!n) return err(n.error());
      r.active_minutes = *n;
      return {};
    }
    case 4: {
      auto h = decode_hourly(v);
      if (!h) return err(h.error());
      r.hourly_steps = std::move(*h);
      return {};
    }
    case 5: {
      auto p = decode_providers(v);
      if (!p) return err(p.error());
      r.provider_minutes = std::move(*p);
      return {};
    }
    default:
      return {};
  }
}

}  // namespace

Result<double> check_peak_score(double score) {
  // Stored as null, such a score would leave the day unreadable for good.
  if (!std::isfinite(score)) return err(invalid_value(json(score), "a finite f64"));
  return score;
}

int step_record_field_id(std::string_view key) {
  for (std::size_t i = 0; i < kFieldKeys.size(); ++i) {
    if (kFieldKeys[i] == key) return static_cast<int>(i);
  }
  // One past the last field, meaning an unknown key.
  return 6;
}

void serialize_step_record(const StepRecord& r, std::string& out) {
  namespace jt = framework::json_text;
  // Appends to out without clearing it, which lets a caller build a list in one string. Keys come
  // in the order of kFieldKeys.
  out += "{\"date\":";
  jt::append_string(out, r.date);
  out += ",\"steps\":";
  append_unsigned(out, r.steps);
  out += ",\"peakScore\":";
  jt::append_float(out, r.peak_score);
  out += ",\"activeMinutes\":";
  append_unsigned(out, r.active_minutes);
  // An absent list leaves its key out altogether, while an empty one is written as [], so the two
  // stay distinct when read back.
  if (r.hourly_steps) {
    out += ",\"hourlySteps\":[";
    bool first = true;
    for (auto n : *r.hourly_steps) {
      if (!first) out += ',';
      first = false;
      append_unsigned(out, n);
    }
    out += ']';
  }
  if (r.provider_minutes) {
    out += ",\"providerMinutes\":{";
    bool first = true;
    // The map iterates in key order, so equal records give equal text.
    for (const auto& [id, minutes] : *r.provider_minutes) {
      if (!first) out += ',';
      first = false;
      jt::append_string(out, id);
      out += ':';
      append_unsigned(out, minutes);
    }
    out += '}';
  }
  out += '}';
}

std::string serialize_step_record(const StepRecord& record) {
  std::string out;
  serialize_step_record(record, out);
  return out;
}

json step_record_to_value(const StepRecord& r) {
  json v = json::object();
  v["date"] = r.date;
  v["steps"] = r.steps;
  // A score that is not finite becomes null, which decode_f64 refuses, so such a value does not
  // decode back into a record.
  v["peakScore"] = std::isfinite(r.peak_score) ? json(r.peak_score) : json(nullptr);
  // Held as an unsigned number, the kind decode_u32 accepts.
  v["activeMinutes"] = static_cast<std::uint64_t>(r.active_minutes);
  if (r.hourly_steps) {
    json list = json::array();
    for (auto n : *r.hourly_steps) list.push_back(n);
    v["hourlySteps"] = std::move(list);
  }
  if (r.provider_minutes) {
    json map = json::object();
    for (const auto& [id, minutes] : *r.provider_minutes) map[id] = static_cast<std::uint64_t>(minutes);
    v["providerMinutes"] = std::move(map);
  }
  return v;
}

Result<StepRecord> decode_step_record(json value) {
  StepRecord record;
  if (value.is_object()) {
    std::array<bool, 6> seen{};
    for (auto& [key, member] : value.items()) {
      const int id = step_record_field_id(key);
      // Unknown keys are skipped without looking at their values, so extra fields do no harm.
      if (id == 6) continue;
      if (seen[id]) return err("duplicate field `" + key + "`");
      seen[id] = true;
      if (auto ok = decode_field(id, member, record); !ok) return err(ok.error());
    }
    // Runs after all members are decoded, so a malformed field is reported before a missing one.
    // With only date and steps given, the message names peakScore, the first gap in field order.
    // Fields 4 and 5 may be missing and stay empty.
    for (int id = 0; id < 4; ++id) {
      if (!seen[id]) return err("missing field `" + std::string(kFieldKeys[id]) + "`");
    }
    return record;
  }
  if (value.is_array()) {
    const std::size_t n = value.size();
    // Elements are decoded before the length is judged, so a bad element is reported ahead of a
    // wrong length. Three good elements fail as "invalid length 3"; with seven, the first six are
    // decoded and then the length is refused. Four or five are enough, leaving the remaining
    // optional fields empty.
    for (std::size_t i = 0; i < n && i < 6; ++i) {
      if (auto ok = decode_field(static_cast<int>(i), value[i], record); !ok) return err(ok.error());
    }
    if (n < 4) return err("invalid length " + std::to_string(n) + ", expected struct StepRecord with 6 elements");
    if (n > 6) return err("invalid length " + std::to_string(n) + ", expected fewer elements in array");
    return record;
  }
  return err(invalid_type(value, "struct StepRecord"));
}

}  // namespace steps
