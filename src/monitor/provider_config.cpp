/*
 * Turns the TOML text of a provider description into a ProviderConfig, or into an error text that
 * quotes the offending line. parse_provider_config parses the text and hands the document to
 * decode_record, which walks a table of fields for each kind of record; a field's decoder stores
 * one value or calls the decoder of a nested record. The first error stops the work and returns
 * through the callers, each putting its key or index in front of the path. format_decode_error
 * then renders it against the same text. Unknown keys are skipped.
 */
#include "monitor/provider_config.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <tuple>

#include "monitor/text.h"
#include "monitor/glob.h"
#include "monitor/provider_decode.h"

namespace monitor {
namespace {

using Error = std::optional<DecodeError>;

// The key path starts empty: a decoder does not know under which key its value stands, so the
// callers add that with under_key and under_index.
DecodeError error_at(const toml::node& where, std::string message) {
  return DecodeError{std::move(message), where.source(), {}};
}

// Errors travel up unchanged; each level only puts its key in front of the path.
DecodeError under_key(DecodeError e, std::string_view key) {
  // Built from the inside out: an error in a path entry grows from "db" to "paths.db" and then
  // "detect.paths.db". An index follows its key without a dot, as in "names[2]".
  if (e.key_path.empty()) e.key_path = std::string(key);
  else if (e.key_path.front() == '[') e.key_path = std::string(key) + e.key_path;
  else e.key_path = std::string(key) + "." + e.key_path;
  return e;
}

// The counterpart for array elements: index 1 in front of "id" gives "[1].id", which under_key
// then turns into "variants[1].id".
DecodeError under_index(DecodeError e, std::size_t index) {
  std::string step = "[" + std::to_string(index) + "]";
  if (e.key_path.empty() || e.key_path.front() == '[') e.key_path = step + e.key_path;
  else e.key_path = step + "." + e.key_path;
  return e;
}

// toml++ has three separate node types for these and as_table gives null for each, so decoders
// that treat a date-time as a map have to ask here.
bool is_datetime(const toml::node& n) { return n.is_date() || n.is_time() || n.is_date_time(); }


// Shortest round-trip digits, written out without an exponent and always with a decimal point.
std::string float_text(double d) {
  // Taken out first because to_chars writes no exponent for these values, and the std::stoi below
  // would throw on their text.
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char buf[64];
  // The shortest form of a double takes at most 24 characters, such as -1.7976931348623157e+308,
  // so the buffer cannot run out and ec needs no check.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const auto e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at))
    if (c != '.') digits += c;
  const int exponent = std::stoi(std::string(sci.substr(e_at + 1)));
  // For 1234.5 the text is "1.2345e+03": the digits are 12345 and the point stands after the
  // fourth of them.
  const int point = exponent + 1;  // digits before the decimal point
  // 0.00123 is "1.23e-03", so point is -2: two zeros go between "0." and the digits 123.
  if (point <= 0) {
    out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    // 150 is "1.5e+02" with the digits 15 and point 3: one zero fills up to the point and ".0"
    // keeps it readable as a float.
    out += digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

std::string datetime_text(const toml::node& n) {
  std::ostringstream out;
  if (auto* v = n.as_date()) out << v->get();
  else if (auto* t = n.as_time()) out << t->get();
  else if (auto* dt = n.as_date_time()) out << dt->get();
  return out.str();
}

// What was found, as the invalid-type and invalid-value errors describe it. A date-time reaches
// the decoders as a table with one key of its own, so it reads as a map.
std::string describe(const toml::node& n) {
  if (auto* s = n.as_string()) return "string " + text::debug_quoted(s->get());
  if (auto* i = n.as_integer()) return "integer `" + std::to_string(i->get()) + "`";
  if (auto* f = n.as_floating_point()) return "floating point `" + float_text(f->get()) + "`";
  if (auto* b = n.as_boolean()) return std::string("boolean `") + (b->get() ? "true" : "false") + "`";
  if (n.is_array()) return "sequence";
  return "map";
}

// Gives texts such as "invalid type: integer `5`, expected a string", placed at the value that was
// found.
DecodeError invalid_type(const toml::node& n, std::string_view expected) {
  return error_at(n, "invalid type: " + describe(n) + ", expected " + std::string(expected));
}

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

// The keys of a table in the order they stand in the document (toml++ keeps them sorted). A key
// is placed where it is first written, which for a table named by a header is that header.
std::vector<std::pair<std::string_view, const toml::node*>> in_document_order(const toml::table& table) {
  // The key and value only point into the table, as do the pairs returned, so the table must
  // outlive them.
  struct Entry {
    std::uint32_t line, column;
    std::string_view key;
    const toml::node* value;
  };
  std::vector<Entry> entries;
  entries.reserve(table.size());
  for (auto&& [key, value] : table) {
    toml::source_position p = key.source().begin ? key.source().begin : value.source().begin;
    if (!p) p = {std::numeric_limits<std::uint32_t>::max(), 0};  // unknown: after the rest, in key order
    entries.push_back({p.line, p.column, key.str(), &value});
  }
  // Sorting by position makes the decoders meet the keys as the reader wrote them, so of several
  // mistakes the topmost is met first. Being stable, it leaves keys without a position in the
  // table's own order.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return std::tie(a.line, a.column) < std::tie(b.line, b.column);
  });
  std::vector<std::pair<std::string_view, const toml::node*>> out;
  out.reserve(entries.size());
  for (const auto& e : entries) out.emplace_back(e.key, e.value);
  return out;
}

// ---- value decoders ----

Decoded<std::string> decode_string(const toml::node& n) {
  // The text is copied out of the node, so the decoded records do not depend on the document.
  if (auto* s = n.as_string()) return s->get();
  return std::unexpected(invalid_type(n, "a string"));
}

// A file pattern of a description; the walk that uses it may put one `**` in front.
Decoded<std::string> decode_pattern(const toml::node& n) {
  auto s = decode_string(n);
  // One less than the glob's own limit, which leaves room for the `**` that may be put in front
  // later. When the value is no string, s already holds that error and is returned as it is.
  constexpr std::size_t most = glob::kMaxRecursiveComponents - 1;
  if (s && glob::recursive_components(*s) > most) {
    return std::unexpected(error_at(n, "invalid value: the pattern has more than " + std::to_string(most) +
                                           " `**` components"));
  }
  return s;
}

Decoded<std::uint32_t> decode_u32(const toml::node& n) {
  if (auto* i = n.as_integer()) {
    const std::int64_t v = i->get();
    // 4294967295 still fits, while 4294967296 and -1 are refused instead of wrapping around. A
    // float is refused as a wrong type, even one like 3.0.
    if (v < 0 || v > std::numeric_limits<std::uint32_t>::max()) {
      return std::unexpected(error_at(n, "invalid value: " + describe(n) + ", expected u32"));
    }
    return static_cast<std::uint32_t>(v);
  }
  return std::unexpected(invalid_type(n, "u32"));
}

// Narrowing to 32 bits rounds to nearest; magnitudes beyond the range become infinite.
float narrow_to_f32(double d) {
  if (!std::isfinite(d)) return static_cast<float>(d);
  // Converting a double beyond the float range is undefined behaviour in C++, so the two cases
  // above max are settled by hand.
  const double max = std::numeric_limits<float>::max();
  // Halfway between the largest float and 2^128: from there on the rounding gives infinity.
  const double overflow = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);
  if (std::fabs(d) >= overflow) return d < 0 ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
  // Between the largest float and the halfway point, rounding to nearest goes back to the largest
  // float: 3.4028235e38 becomes that float, while 1e39 became infinite above.
  if (std::fabs(d) > max) return static_cast<float>(d < 0 ? -max : max);
  return static_cast<float>(d);
}

Decoded<float> decode_f32(const toml::node& n) {
  // An integer is accepted as well, so a threshold may be written as 5 or 5.0. Each 64-bit integer
  // lies within the float range, but large ones are rounded: 16777217 becomes 16777216.
  if (auto* i = n.as_integer()) return static_cast<float>(i->get());
  if (auto* f = n.as_floating_point()) return narrow_to_f32(f->get());
  return std::unexpected(invalid_type(n, "f32"));
}

Decoded<bool> decode_bool(const toml::node& n) {
  // Only true and false pass; the integer 1 and the string "true" are wrong types.
  if (auto* b = n.as_boolean()) return b->get();
  return std::unexpected(invalid_type(n, "a boolean"));
}

template <class DecodeItem>
Decoded<std::vector<std::string>> decode_list_of(const toml::node& n, DecodeItem decode_item) {
  const auto* array = n.as_array();
  if (array == nullptr) return std::unexpected(invalid_type(n, "a sequence"));
  std::vector<std::string> out;
  out.reserve(array->size());
  for (std::size_t i = 0; i < array->size(); ++i) {
    // The first bad element fails the whole list, and its index goes in front of the path. An
    // empty array gives an empty list.
    auto s = decode_item(*array->get(i));
    if (!s) return std::unexpected(under_index(std::move(s.error()), i));
    out.push_back(std::move(*s));
  }
  return out;
}

Decoded<std::vector<std::string>> decode_string_list(const toml::node& n) { return decode_list_of(n, decode_string); }
Decoded<std::vector<std::string>> decode_pattern_list(const toml::node& n) { return decode_list_of(n, decode_pattern); }

Decoded<StringMap> decode_string_map(const toml::node& n) {
  // A date-time is accepted where a map of strings is expected: it becomes a map with one entry
  // that holds its text.
  if (is_datetime(n)) return StringMap{{"$__toml_private_datetime", datetime_text(n)}};
  const auto* table = n.as_table();
  if (table == nullptr) return std::unexpected(invalid_type(n, "a map"));
  StringMap out;
  // Each value has to be a string; nested tables and numbers are refused under their own key.
  for (const auto& [key, value] : in_document_order(*table)) {
    auto s = decode_string(*value);
    if (!s) return std::unexpected(under_key(std::move(s.error()), key));
    out.emplace(std::string(key), std::move(*s));
  }
  return out;
}

// ---- records ----

enum class Presence {
  required,   // keyed: missing-field error when not written
  optional,   // keyed: absent when not written
  defaulted,  // keyed and at the end of the positional form: keeps its default
  keyed,      // keyed only, absent when not written; not a position of the positional form
};

template <class T>
struct Field {
  // The decoder is a plain function pointer, which lambdas without captures convert to. It writes
  // its member in the record and returns an error, or nothing on success.
  std::string_view key;
  Presence presence;
  Error (*decode)(const toml::node&, T&);
};

template <class Target, class D>
Error assign(Target& target, D&& decoded) {
  // On failure the target keeps its old value. On success an optional member becomes present by
  // the assignment, so the same helper serves plain and optional members.
  if (!decoded) return std::move(decoded.error());
  target = std::move(*decoded);
  return std::nullopt;
}

// Tables give the keyed form, arrays the positional form (fields in declaration order).
template <class T, std::size_t N>
Decoded<T> decode_record(const toml::node& n, std::string_view name, const std::array<Field<T>, N>& fields) {
  // Starts with the defaults given in the type, and a field that is not written keeps them.
  T record{};
  const std::string expected = "struct " + std::string(name);
  // Serves the date-time case at the end, which has no key of the schema to name: for a MetaConfig
  // it is "id".
  const std::string first_required = [&] {
    for (const auto& f : fields)
      if (f.presence == Presence::required) return std::string(f.key);
    return std::string();
  }();

  if (const auto* table = n.as_table()) {
    std::array<bool, N> seen{};
    for (const auto& [key, value] : in_document_order(*table)) {
      auto field = std::find_if(fields.begin(), fields.end(), [&](const Field<T>& f) { return f.key == key; });
      if (field == fields.end()) continue;  // not part of the schema: skipped with its value
      const auto index = static_cast<std::size_t>(field - fields.begin());
      if (seen[index]) return std::unexpected(error_at(*value, "duplicate field `" + std::string(key) + "`"));
      if (auto e = field->decode(*value, record)) return std::unexpected(under_key(std::move(*e), key));
      seen[index] = true;
    }
    // Missing fields are looked for only after all written ones have been decoded, so a wrong
    // value is reported before an absent key. Of several absent keys the first in the field table
    // is named.
    for (std::size_t i = 0; i < N; ++i) {
      if (fields[i].presence == Presence::required && !seen[i]) {
        // An absent key has no place in the text, so the error points at the table that should
        // have held it.
        return std::unexpected(error_at(n, missing_field(fields[i].key)));
      }
    }
    return record;
  }

  if (const auto* array = n.as_array()) {
    // The index i below serves both the field table and the array, so keyed fields have to stand
    // after the positional ones. kJsonlFields has 2 positions, however many keyed fields follow
    // them.
    const std::size_t positions = static_cast<std::size_t>(
        std::count_if(fields.begin(), fields.end(), [](const Field<T>& f) { return f.presence != Presence::keyed; }));
    for (std::size_t i = 0; i < positions; ++i) {
      if (i >= array->size()) {
        // Only a defaulted field may be left off the array. An optional one has to be written: a
        // DetectConfig of one element fails with "invalid length 1, expected struct DetectConfig
        // with 2 elements".
        if (fields[i].presence == Presence::defaulted) continue;
        return std::unexpected(error_at(n, "invalid length " + std::to_string(i) + ", expected " + expected + " with " +
                                               std::to_string(positions) +
                                               (positions == 1 ? " element" : " elements")));
      }
      if (auto e = fields[i].decode(*array->get(i), record)) return std::unexpected(under_index(std::move(*e), i));
    }
    return record;  // elements past the last field are ignored
  }

  // A date-time is a table whose one key matches no field.
  if (is_datetime(n)) return std::unexpected(error_at(n, missing_field(first_required)));
  // What is left are strings, numbers and booleans, for instance "invalid type: integer `3`,
  // expected struct MetaConfig".
  return std::unexpected(invalid_type(n, expected));
}

// The order of the rows matters here and in the tables below: it fixes the positions of the array
// form and which missing field is named first. priority stands last, so an array of three elements
// keeps its default.
const std::array<Field<MetaConfig>, 4> kMetaFields{{
    {"id", Presence::required, [](const toml::node& v, MetaConfig& r) { return assign(r.id, decode_string(v)); }},
    {"name", Presence::required, [](const toml::node& v, MetaConfig& r) { return assign(r.name, decode_string(v)); }},
    {"category", Presence::required,
     [](const toml::node& v, MetaConfig& r) { return assign(r.category, decode_string(v)); }},
    {"priority", Presence::defaulted,
     [](const toml::node& v, MetaConfig& r) { return assign(r.priority, decode_u32(v)); }},
}};

// adapter is stored as any string; whether such an adapter exists is not checked while decoding.
const std::array<Field<DetectConfig>, 2> kDetectFields{{
    {"adapter", Presence::required,
     [](const toml::node& v, DetectConfig& r) { return assign(r.adapter, decode_string(v)); }},
    {"paths", Presence::optional,
     [](const toml::node& v, DetectConfig& r) { return assign(r.paths, decode_string_map(v)); }},
}};

// In the array form all four values must be present, the optional ones too; in the table form the
// last two may be left out.
const std::array<Field<SqliteActivityConfig>, 4> kSqliteFields{{
    {"latest_query", Presence::required,
     [](const toml::node& v, SqliteActivityConfig& r) { return assign(r.latest_query, decode_string(v)); }},
    {"timestamp_field", Presence::required,
     [](const toml::node& v, SqliteActivityConfig& r) { return assign(r.timestamp_field, decode_string(v)); }},
    {"status_field", Presence::optional,
     [](const toml::node& v, SqliteActivityConfig& r) { return assign(r.status_field, decode_string(v)); }},
    {"metrics_fields", Presence::optional,
     [](const toml::node& v, SqliteActivityConfig& r) { return assign(r.metrics_fields, decode_string_list(v)); }},
}};

// The member is a template argument and not a captured value, so each instance is an ordinary
// function that fits the pointer in Field.
template <std::optional<std::vector<std::string>> JsonlActivityConfig::*member>
Error decode_jsonl_list(const toml::node& v, JsonlActivityConfig& r) {
  return assign(r.*member, decode_string_list(v));
}

// The keyed-only fields come last, so the positions stay the two of old.
const std::array<Field<JsonlActivityConfig>, 21> kJsonlFields{{
    {"file_pattern", Presence::required,
     [](const toml::node& v, JsonlActivityConfig& r) { return assign(r.file_pattern, decode_pattern(v)); }},
    {"timestamp_field", Presence::required,
     [](const toml::node& v, JsonlActivityConfig& r) { return assign(r.timestamp_field, decode_string(v)); }},
    {"extra_file_patterns", Presence::keyed,
     [](const toml::node& v, JsonlActivityConfig& r) { return assign(r.extra_file_patterns, decode_pattern_list(v)); }},
    {"type_fields", Presence::keyed, decode_jsonl_list<&JsonlActivityConfig::type_fields>},
    {"status_fields", Presence::keyed, decode_jsonl_list<&JsonlActivityConfig::status_fields>},
    {"time_fields", Presence::keyed, decode_jsonl_list<&JsonlActivityConfig::time_fields>},
    {"waiting_words", Presence::keyed, decode_jsonl_list<&JsonlActivityConfig::waiting_words>},
    {"completed_words", Presence::keyed, decode_jsonl_list<&JsonlActivityConfig::completed_words>},
    {"idle_words", Presence::keyed, decode_jsonl_list<&JsonlActivityConfig::idle_words>},
    {"busy_words", Presence::keyed, decode_jsonl_list<&JsonlActivityConfig::busy_words>},
    {"error_words", Presence::keyed, decode_jsonl_list<&JsonlActivityConfig::error_words>},
    {"running_words", Presence::keyed, decode_jsonl_list<&JsonlActivityConfig::running_words>},
    {"thinking_words", Presence::keyed, decode_jsonl_list<&JsonlActivityConfig::thinking_words>},
    {"error_fields", Presence::keyed, decode_jsonl_list<&JsonlActivityConfig::error_fields>},
    {"error_text_fields", Presence::keyed, decode_jsonl_list<&JsonlActivityConfig::error_text_fields>},
    {"session_fields", Presence::keyed, decode_jsonl_list<&JsonlActivityConfig::session_fields>},
    {"folder_fields", Presence::keyed, decode_jsonl_list<&JsonlActivityConfig::folder_fields>},
    {"pid_fields", Presence::keyed, decode_jsonl_list<&JsonlActivityConfig::pid_fields>},
    {"compact_json", Presence::keyed,
     [](const toml::node& v, JsonlActivityConfig& r) { return assign(r.compact_json, decode_bool(v)); }},
    {"busy_hold_seconds", Presence::keyed,
     [](const toml::node& v, JsonlActivityConfig& r) { return assign(r.busy_hold_seconds, decode_u32(v)); }},
    {"command_names", Presence::keyed, decode_jsonl_list<&JsonlActivityConfig::command_names>},
}};

// With a single position, the length error of this record says "1 element".
const std::array<Field<FileMtimeConfig>, 1> kFileMtimeFields{{
    {"watch_pattern", Presence::required,
     [](const toml::node& v, FileMtimeConfig& r) { return assign(r.watch_pattern, decode_pattern(v)); }},
}};

// names must be written but may be an empty list. match_mode has a decoder of its own, since it
// takes either a string or a table.
const std::array<Field<ProcessActivityConfig>, 3> kProcessFields{{
    {"names", Presence::required,
     [](const toml::node& v, ProcessActivityConfig& r) { return assign(r.names, decode_string_list(v)); }},
    {"cpu_active_threshold", Presence::optional,
     [](const toml::node& v, ProcessActivityConfig& r) { return assign(r.cpu_active_threshold, decode_f32(v)); }},
    {"match_mode", Presence::defaulted,
     [](const toml::node& v, ProcessActivityConfig& r) {
       return assign(r.match_mode, deserialize_process_match_mode(v));
     }},
}};

// The nested records go through the public decode functions, so an error in one gets its section's
// name in front, as in "jsonl.file_pattern". Nothing here requires the section that fits the
// adapter to be written; each is simply absent when it is not.
const std::array<Field<ActivityConfig>, 6> kActivityFields{{
    {"adapter", Presence::required,
     [](const toml::node& v, ActivityConfig& r) { return assign(r.adapter, decode_string(v)); }},
    {"sqlite", Presence::optional,
     [](const toml::node& v, ActivityConfig& r) { return assign(r.sqlite, deserialize_sqlite_activity_config(v)); }},
    {"jsonl", Presence::optional,
     [](const toml::node& v, ActivityConfig& r) { return assign(r.jsonl, deserialize_jsonl_activity_config(v)); }},
    {"file_mtime", Presence::optional,
     [](const toml::node& v, ActivityConfig& r) { return assign(r.file_mtime, deserialize_file_mtime_config(v)); }},
    {"process", Presence::optional,
     [](const toml::node& v, ActivityConfig& r) { return assign(r.process, deserialize_process_activity_config(v)); }},
    {"status_map", Presence::optional,
     [](const toml::node& v, ActivityConfig& r) { return assign(r.status_map, decode_string_map(v)); }},
}};

// In the table form names is required even when enabled is written as false, while leaving out
// enabled keeps the default of the type.
const std::array<Field<ProcessFallbackConfig>, 5> kFallbackFields{{
    {"enabled", Presence::defaulted,
     [](const toml::node& v, ProcessFallbackConfig& r) { return assign(r.enabled, decode_bool(v)); }},
    {"names", Presence::required,
     [](const toml::node& v, ProcessFallbackConfig& r) { return assign(r.names, decode_string_list(v)); }},
    {"parent_exclude", Presence::optional,
     [](const toml::node& v, ProcessFallbackConfig& r) { return assign(r.parent_exclude, decode_string_list(v)); }},
    {"cpu_active_threshold", Presence::optional,
     [](const toml::node& v, ProcessFallbackConfig& r) { return assign(r.cpu_active_threshold, decode_f32(v)); }},
    {"match_mode", Presence::defaulted,
     [](const toml::node& v, ProcessFallbackConfig& r) {
       return assign(r.match_mode, deserialize_process_match_mode(v));
     }},
}};

// With no optional or defaulted row, the array form of a variant needs all three values.
const std::array<Field<VariantConfig>, 3> kVariantFields{{
    {"id", Presence::required, [](const toml::node& v, VariantConfig& r) { return assign(r.id, decode_string(v)); }},
    {"name", Presence::required,
     [](const toml::node& v, VariantConfig& r) { return assign(r.name, decode_string(v)); }},
    {"extension_id", Presence::required,
     [](const toml::node& v, VariantConfig& r) { return assign(r.extension_id, decode_string(v)); }},
}};

// Only the first three sections are required. variants, when written, has to be an array; an empty
// one gives a list that is present but empty, unlike a key left out.
const std::array<Field<ProviderConfig>, 5> kProviderFields{{
    {"meta", Presence::required,
     [](const toml::node& v, ProviderConfig& r) { return assign(r.meta, deserialize_meta_config(v)); }},
    {"detect", Presence::required,
     [](const toml::node& v, ProviderConfig& r) { return assign(r.detect, deserialize_detect_config(v)); }},
    {"activity", Presence::required,
     [](const toml::node& v, ProviderConfig& r) { return assign(r.activity, deserialize_activity_config(v)); }},
    {"process_fallback", Presence::optional,
     [](const toml::node& v, ProviderConfig& r) {
       return assign(r.process_fallback, deserialize_process_fallback_config(v));
     }},
    {"variants", Presence::optional,
     [](const toml::node& v, ProviderConfig& r) { return assign(r.variants, collect_variant_configs(v)); }},
}};

// ---- the reader's report ----

std::size_t digits(std::uint32_t v) { return std::to_string(v).size(); }

// Lines count from 1, and a line past the end of the text gives an empty view. The ending "\r" of
// Windows line breaks is cut off, as it would disturb the quoted line. The result points into
// text.
std::string_view line_of(std::string_view text, std::uint32_t line) {
  std::size_t start = 0;
  for (std::uint32_t l = 1; l < line; ++l) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) return {};
    start = nl + 1;
  }
  std::size_t end = text.find('\n', start);
  if (end == std::string_view::npos) end = text.size();
  std::string_view out = text.substr(start, end - start);
  if (!out.empty() && out.back() == '\r') out.remove_suffix(1);
  if (line == 1 && out.starts_with("\xEF\xBB\xBF")) out.remove_prefix(3);  // byte order mark
  return out;
}

// The first `columns` characters of `line` as blanks, tabs kept, so a marker lines up below it.
std::string blank_prefix(std::string_view line, std::uint32_t columns) {
  // Columns are counted in characters, not bytes: a two-byte "é" gives one blank, so the marker
  // stays in place after it.
  std::string out;
  std::uint32_t count = 0;
  for (std::size_t i = 0; i < line.size() && count < columns; ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    if ((c & 0xC0) == 0x80) continue;  // continuation byte of the character already counted
    out += c == '\t' ? '\t' : ' ';
    ++count;
  }
  // The line may be shorter than the column, as when the error stands at its end or the line was
  // not found; blanks make up the rest.
  for (; count < columns; ++count) out += ' ';
  return out;
}

std::string report(std::string_view message, const toml::source_region& where, std::string_view key_path,
                   std::string_view text) {
  std::string out;
  // With a position the line is quoted and the key path is left out; without one the path, if
  // there is any, tells where to look; otherwise the message stands alone.
  if (where.begin && where.begin.line > 0) {
    const auto line = where.begin.line;
    // A column of 0 is raised to 1, as column - 1 below is unsigned and would wrap to a huge
    // number of blanks.
    const auto column = where.begin.column == 0 ? 1 : where.begin.column;
    const std::string pad(digits(line), ' ');
    const std::string_view shown = line_of(text, line);
    // One marker is the least. A region within one line is marked in full, its end not included:
    // columns 8 to 11 give three. One that runs on to another line gets a single marker at its
    // start.
    std::uint32_t width = 1;
    if (where.end.line == line && where.end.column > column) width = where.end.column - column;
    out += "TOML parse error at line " + std::to_string(line) + ", column " + std::to_string(column) + "\n";
    out += pad + " |\n";
    out += std::to_string(line) + " | " + std::string(shown) + "\n";
    out += pad + " | " + blank_prefix(shown, column - 1) + std::string(width, '^') + "\n";
  } else if (!key_path.empty()) {
    out += "TOML parse error in `" + std::string(key_path) + "`\n";
  }
  out += message;
  return out;
}

}  // namespace

// ---- public decode operations ----

Decoded<ProviderConfig> deserialize_provider_config(const toml::table& document) {
  // The document itself is a table, so at the top level only the keyed form can occur.
  return decode_record(document, "ProviderConfig", kProviderFields);
}
// Like its neighbours below, it pairs a field table with the name that wrong-type and wrong-length
// messages show after "struct". The name has no other effect.
Decoded<MetaConfig> deserialize_meta_config(const toml::node& v) { return decode_record(v, "MetaConfig", kMetaFields); }
Decoded<DetectConfig> deserialize_detect_config(const toml::node& v) {
  return decode_record(v, "DetectConfig", kDetectFields);
}
Decoded<ActivityConfig> deserialize_activity_config(const toml::node& v) {
  return decode_record(v, "ActivityConfig", kActivityFields);
}
Decoded<SqliteActivityConfig> deserialize_sqlite_activity_config(const toml::node& v) {
  return decode_record(v, "SqliteActivityConfig", kSqliteFields);
}
Decoded<JsonlActivityConfig> deserialize_jsonl_activity_config(const toml::node& v) {
  return decode_record(v, "JsonlActivityConfig", kJsonlFields);
}
Decoded<FileMtimeConfig> deserialize_file_mtime_config(const toml::node& v) {
  return decode_record(v, "FileMtimeConfig", kFileMtimeFields);
}
Decoded<ProcessActivityConfig> deserialize_process_activity_config(const toml::node& v) {
  return decode_record(v, "ProcessActivityConfig", kProcessFields);
}
Decoded<ProcessFallbackConfig> deserialize_process_fallback_config(const toml::node& v) {
  return decode_record(v, "ProcessFallbackConfig", kFallbackFields);
}
Decoded<VariantConfig> deserialize_variant_config(const toml::node& v) {
  return decode_record(v, "VariantConfig", kVariantFields);
}

// One bad variant fails the whole list, with its index put in front of the path, so that the
// caller's key makes it "variants[1]" and so on.
Decoded<std::vector<VariantConfig>> collect_variant_configs(const toml::node& v) {
  const auto* array = v.as_array();
  if (array == nullptr) return std::unexpected(invalid_type(v, "a sequence"));
  std::vector<VariantConfig> out;
  out.reserve(array->size());
  for (std::size_t i = 0; i < array->size(); ++i) {
    auto variant = deserialize_variant_config(*array->get(i));
    if (!variant) return std::unexpected(under_index(std::move(variant.error()), i));
    out.push_back(std::move(*variant));
  }
  return out;
}

// The reverse of process_match_mode_variant: the two must use the same spellings, or a name
// written by one is refused by the other.
std::string_view process_match_mode_name(ProcessMatchMode mode) {
  return mode == ProcessMatchMode::exact_only ? "exact_only" : "exact_or_contains";
}

// The match is exact, capitals included. The error is a bare text because no node is at hand here;
// the caller adds the position.
std::expected<ProcessMatchMode, std::string> process_match_mode_variant(std::string_view name) {
  if (name == "exact_only") return ProcessMatchMode::exact_only;
  if (name == "exact_or_contains") return ProcessMatchMode::exact_or_contains;
  return std::unexpected("unknown variant `" + std::string(name) + "`, expected `exact_only` or `exact_or_contains`");
}

// A value name as a string, or as a table whose single key is the name and whose value is empty.
Decoded<ProcessMatchMode> deserialize_process_match_mode(const toml::node& v) {
  if (auto* s = v.as_string()) {
    auto mode = process_match_mode_variant(s->get());
    if (!mode) return std::unexpected(error_at(v, std::move(mode.error())));
    return *mode;
  }
  const auto* table = v.as_table();
  // Arrays, numbers, booleans and date-times end here. Unlike in decode_record, a date-time is not
  // treated as a map.
  if (table == nullptr) return std::unexpected(error_at(v, "wanted string or table"));
  if (table->empty()) return std::unexpected(error_at(v, "wanted exactly 1 element, found 0 elements"));
  if (table->size() > 1) return std::unexpected(error_at(v, "wanted exactly 1 element, more than 1 element"));
  const auto entry = table->begin();
  const toml::key& key = entry->first;
  const toml::node& value = entry->second;
  // The name is checked before its value, so a table with an unknown name and a wrong value
  // reports the name.
  auto mode = process_match_mode_variant(key.str());
  if (!mode) return std::unexpected(error_at(v, std::move(mode.error())));
  // Both { exact_only = {} } and { exact_only = [] } are accepted. An error about the value points
  // at the value and carries the mode's name in its path, as in "match_mode.exact_only".
  if (const auto* inner = value.as_table()) {
    if (!inner->empty()) return std::unexpected(under_key(error_at(value, "expected empty table"), key.str()));
  } else if (const auto* inner_array = value.as_array()) {
    if (!inner_array->empty()) return std::unexpected(under_key(error_at(value, "expected empty array"), key.str()));
  } else {
    // Tables and arrays were handled above, so what matches none of these four is a date, a time
    // or a date-time.
    const char* kind = value.is_string()           ? "string"
                       : value.is_integer()        ? "integer"
                       : value.is_floating_point() ? "float"
                       : value.is_boolean()        ? "boolean"
                                                   : "datetime";
    return std::unexpected(under_key(error_at(value, std::string("expected table, found ") + kind), key.str()));
  }
  return *mode;
}

// text has to be the very text the document was parsed from: the error holds only line and column,
// and the quoted line is looked up anew.
std::string format_decode_error(const DecodeError& error, std::string_view text) {
  return report(error.message, error.where, error.key_path, text);
}

framework::Result<ProviderConfig> parse_provider_config(std::string_view text, std::string_view source_path) {
  toml::table document;
  // Syntax errors come from toml++ as exceptions and end here as an error result. Decoding reports
  // its errors by return value, so it stands outside the try.
  try {
    document = toml::parse(text, source_path);
  } catch (const toml::parse_error& e) {
    // The key path is empty because no value has been decoded yet; the position alone shows the
    // place.
    return framework::err(report(e.description(), e.source(), {}, text));
  }
  auto decoded = deserialize_provider_config(document);
  if (!decoded) return framework::err(format_decode_error(decoded.error(), text));
  return std::move(*decoded);
}

}  // namespace monitor
