// The monitor's enums by their names and its records as the JSON the pages receive, so a failing
// comparison says which value it met.
#include <ostream>
#include <type_traits>

#include "monitor/glob.h"
#include "monitor/provider_config.h"
#include "monitor/score.h"
#include "monitor/update_json.h"
#include "monitor/workflow.h"

namespace monitor {
namespace {

// A text that is not UTF-8 is shown replaced rather than throwing in the middle of a report.
std::string text(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }
// Returns the stream so that the one-line operators below can return it in turn and stay
// chainable.
std::ostream& as_json(std::ostream& os, const Json& json) { return os << text(json); }

}  // namespace

// Levels and statuses print their display_name, movements and workflow states their
// serialised_name, so the first two need not match the spelling found in the JSON.
std::ostream& operator<<(std::ostream& os, ActivityLevel level) { return os << display_name(level); }
std::ostream& operator<<(std::ostream& os, TaskStatus status) { return os << display_name(status); }
std::ostream& operator<<(std::ostream& os, Movement movement) { return os << serialised_name(movement); }
std::ostream& operator<<(std::ostream& os, WorkflowState state) { return os << serialised_name(state); }

// The switch has no default, so a compiler can warn about an enumerator added without a name here.
// A value outside the enumerators falls through to the last line and prints its number: one cast
// from 42 gives "GitWarning(42)".
std::ostream& operator<<(std::ostream& os, GitWarning warning) {
  switch (warning) {
    case GitWarning::None: return os << "none";
    case GitWarning::Conflict: return os << "conflict";
    case GitWarning::Deletion: return os << "deletion";
    case GitWarning::Config: return os << "config";
    case GitWarning::Other: return os << "other";
  }
  return os << "GitWarning(" << static_cast<int>(warning) << ")";
}

// Unnamed values print as a number here too, so a bad cast shows up in the report instead of
// printing nothing.
std::ostream& operator<<(std::ostream& os, ProcessMatchMode mode) {
  switch (mode) {
    case ProcessMatchMode::exact_only: return os << "exact_only";
    case ProcessMatchMode::exact_or_contains: return os << "exact_or_contains";
  }
  return os << "ProcessMatchMode(" << static_cast<int>(mode) << ")";
}

namespace {

// A record as {name value, ...}: texts quoted, absent values as none, lists in brackets.
class Fields {
 public:
  // The braces are tied to the object's lifetime: the closing one is written by the destructor.
  // The operators below therefore use a temporary, which dies at the semicolon, before the stream
  // is returned. A named Fields would close its brace only at the end of its scope, after anything
  // written in between.
  explicit Fields(std::ostream& os) : os_(os) { os_ << '{'; }
  ~Fields() { os_ << '}'; }
  Fields(const Fields&) = delete;
  Fields& operator=(const Fields&) = delete;

  // Gives the object back so that calls chain. With a std::string "a" and an int 2,
  // Fields{os}("id", s)("priority", n) writes {id "a", priority 2}; the field names themselves
  // stay unquoted.
  template <class T>
  Fields& operator()(const char* name, const T& value) {
    os_ << (first_ ? "" : ", ") << name << ' ';
    show(value);
    first_ = false;
    return *this;
  }

 private:
  // The order of the branches matters. A std::string also has begin and end, so it must be caught
  // first or it would print as a list of characters; a map must likewise be caught before the
  // plain list. Optionals, maps and lists call show again for what they hold, so an optional list
  // of texts prints as none or as ["a", "b"].
  template <class T>
  void show(const T& value) {
    if constexpr (std::is_same_v<T, std::string>) {
      // Going through Json adds the quotes and escapes line breaks and control characters, so a
      // text cannot break up the record around it.
      os_ << text(Json(value));
    } else if constexpr (std::is_same_v<T, bool>) {
      // A stream prints a bool as 1 or 0 by default, which would look like a number field.
      os_ << (value ? "true" : "false");
    } else if constexpr (requires { value.has_value(); *value; }) {
      // The bare word none stays distinct from a present text "none", which prints with quotes.
      if (value) show(*value);
      else os_ << "none";
    } else if constexpr (requires { value.begin()->first; }) {
      // Keys go through show as well, so text keys are quoted: {"a": "b"}. An empty map prints {}.
      os_ << '{';
      for (auto it = value.begin(); it != value.end(); ++it) {
        os_ << (it == value.begin() ? "" : ", ");
        show(it->first);
        os_ << ": ";
        show(it->second);
      }
      os_ << '}';
    } else if constexpr (requires { value.begin(); value.end(); }) {
      os_ << '[';
      for (auto it = value.begin(); it != value.end(); ++it) {
        os_ << (it == value.begin() ? "" : ", ");
        show(*it);
      }
      os_ << ']';
    } else {
      // Numbers, enums and nested records end here. The record operators defined further down are
      // still found, by argument-dependent lookup when the template is instantiated.
      // Floating-point values follow the stream's precision, six significant digits by default, so
      // two that differ only beyond that print alike.
      os_ << value;
    }
  }

  std::ostream& os_;
  bool first_ = true;
};

}  // namespace

// The fields are listed by hand, here and in the operators that follow: a member added to a record
// but not to its operator stays out of the report, and two values differing only in it look the
// same.
std::ostream& operator<<(std::ostream& os, const MetaConfig& c) {
  Fields{os}("id", c.id)("name", c.name)("category", c.category)("priority", c.priority);
  return os;
}
std::ostream& operator<<(std::ostream& os, const DetectConfig& c) {
  Fields{os}("adapter", c.adapter)("paths", c.paths);
  return os;
}
std::ostream& operator<<(std::ostream& os, const SqliteActivityConfig& c) {
  Fields{os}("latest_query", c.latest_query)("timestamp_field", c.timestamp_field)("status_field", c.status_field)(
      "metrics_fields", c.metrics_fields);
  return os;
}
std::ostream& operator<<(std::ostream& os, const JsonlActivityConfig& c) {
  Fields{os}("file_pattern", c.file_pattern)("timestamp_field", c.timestamp_field)("extra_file_patterns",
                                                                                   c.extra_file_patterns)(
      "type_fields", c.type_fields)("status_fields", c.status_fields)("time_fields", c.time_fields)(
      "waiting_words", c.waiting_words)("completed_words", c.completed_words)("idle_words", c.idle_words)(
      "busy_words", c.busy_words)("error_words", c.error_words)("running_words", c.running_words)(
      "thinking_words", c.thinking_words)("error_fields", c.error_fields)("error_text_fields", c.error_text_fields)(
      "session_fields", c.session_fields)("folder_fields", c.folder_fields)("pid_fields", c.pid_fields)(
      "compact_json", c.compact_json)("busy_hold_seconds", c.busy_hold_seconds)("command_names", c.command_names);
  return os;
}
std::ostream& operator<<(std::ostream& os, const FileMtimeConfig& c) {
  Fields{os}("watch_pattern", c.watch_pattern);
  return os;
}
std::ostream& operator<<(std::ostream& os, const ProcessActivityConfig& c) {
  Fields{os}("names", c.names)("cpu_active_threshold", c.cpu_active_threshold)("match_mode", c.match_mode);
  return os;
}
// Each nested section prints through its own operator, in its own braces, so its fields cannot be
// mistaken for those of the outer record.
std::ostream& operator<<(std::ostream& os, const ActivityConfig& c) {
  Fields{os}("adapter", c.adapter)("sqlite", c.sqlite)("jsonl", c.jsonl)("file_mtime", c.file_mtime)("process",
                                                                                                   c.process)(
      "status_map", c.status_map);
  return os;
}
std::ostream& operator<<(std::ostream& os, const ProcessFallbackConfig& c) {
  Fields{os}("enabled", c.enabled)("names", c.names)("parent_exclude", c.parent_exclude)("cpu_active_threshold",
                                                                                         c.cpu_active_threshold)(
      "match_mode", c.match_mode);
  return os;
}
std::ostream& operator<<(std::ostream& os, const VariantConfig& c) {
  Fields{os}("id", c.id)("name", c.name)("extension_id", c.extension_id);
  return os;
}
// The outermost record of a description: its parts print themselves, giving nested braces such as
// {meta {id ...}, detect {adapter ...}, ...}.
std::ostream& operator<<(std::ostream& os, const ProviderConfig& c) {
  Fields{os}("meta", c.meta)("detect", c.detect)("activity", c.activity)("process_fallback", c.process_fallback)(
      "variants", c.variants);
  return os;
}

// The cooldown is mentioned only while it is set. Both endings carry the closing brace: the text
// ends in "busy, cooldown}" or in "busy}".
std::ostream& operator<<(std::ostream& os, const ActivityScore& s) {
  return os << "{score " << s.score << ", " << s.movement << ", " << s.active_provider_count << " busy"
            << (s.cooldown ? ", cooldown}" : "}");
}

std::ostream& operator<<(std::ostream& os, const WorkflowOutcome& o) {
  // Made an array explicitly: a default Json is null, so an outcome without risks would print null
  // instead of [].
  Json risks = Json::array();
  for (const auto& r : o.risk_items) risks.push_back(to_json(r));
  // The braces around confidence widen it to int without narrowing; a one-byte integer would
  // otherwise print as a character. The message and the next action pass through Json, so they
  // appear quoted and escaped.
  return os << "{" << o.state << ", confidence " << int{o.confidence} << ", message " << text(o.workflow_message)
            << ", next " << text(o.next_action) << ", focus "
            << (o.focus_task ? text(to_json(*o.focus_task)) : std::string("none")) << ", risks " << text(risks) << "}";
}

// From here on a record prints what its to_json gives. A field that to_json leaves out is not
// visible here either, so two records that differ only there print alike.
std::ostream& operator<<(std::ostream& os, const ActionHint& hint) { return as_json(os, to_json(hint)); }
std::ostream& operator<<(std::ostream& os, const ProviderSnapshot& snapshot) { return as_json(os, to_json(snapshot)); }
std::ostream& operator<<(std::ostream& os, const TaskItem& task) { return as_json(os, to_json(task)); }
std::ostream& operator<<(std::ostream& os, const FocusTask& focus) { return as_json(os, to_json(focus)); }
std::ostream& operator<<(std::ostream& os, const RiskItem& risk) { return as_json(os, to_json(risk)); }
std::ostream& operator<<(std::ostream& os, const SourceState& state) { return as_json(os, to_json(state)); }
std::ostream& operator<<(std::ostream& os, const MonitorHealth& health) { return as_json(os, to_json(health)); }
std::ostream& operator<<(std::ostream& os, const MonitorUpdate& update) { return as_json(os, to_json(update)); }

namespace glob {

// Stands in glob, beside its enum, because argument-dependent lookup searches the enum's own
// namespace; callers elsewhere, such as a test library's templates, find it there. Unnamed values
// print their number, as with the enums above.
std::ostream& operator<<(std::ostream& os, WalkEnd end) {
  switch (end) {
    case WalkEnd::kComplete: return os << "complete";
    case WalkEnd::kStopped: return os << "stopped";
    case WalkEnd::kOverEntries: return os << "over_entries";
    case WalkEnd::kOverTime: return os << "over_time";
  }
  return os << "WalkEnd(" << static_cast<int>(end) << ")";
}

}  // namespace glob
}  // namespace monitor
