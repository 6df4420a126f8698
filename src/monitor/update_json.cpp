/*
 * Turns the monitor's records into ordered JSON objects, and a whole update into text.
 * to_json_text calls the MonitorUpdate overload, which builds its nested records through the other
 * to_json overloads and list_json. An absent value takes one of two forms: optional_text and
 * optional_number keep the key with null, while put_if leaves the key out, so moving a field from
 * one helper to the other changes what the pages see. Json is an ordered type, so the order of the
 * assignments in each function is the key order of the output.
 */
#include "monitor/update_json.h"

#include <charconv>
#include <cmath>

namespace monitor {

namespace {

// Both branches are wrapped in Json so that the conditional has one type and absence becomes JSON
// null, not text.
Json optional_text(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// Absent and zero stay distinct: a held 0 is written as 0, an empty optional as null.
template <class T>
Json optional_number(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// The test comes before object[key] because operator[] inserts a missing key. A present but empty
// string still gets its key.
void put_if(Json& object, const char* key, const std::optional<std::string>& value) {
  if (value) object[key] = *value;
}

Json hints_json(const std::vector<ActionHint>& hints) {
  Json list = Json::array();
  for (const auto& hint : hints) list.push_back(to_json(hint));
  return list;
}

// Starting from Json::array() matters for an empty vector: it is written as [], where a default
// Json would be written as null.
template <class T>
Json list_json(const std::vector<T>& items) {
  Json list = Json::array();
  for (const auto& item : items) list.push_back(to_json(item));
  return list;
}

// The task keys snapshots and tasks share, all left out when absent; only the title's key differs.
void put_task_keys(Json& object, const TaskKeys& r, const char* title_key) {
  put_if(object, "taskId", r.task_id);
  put_if(object, title_key, r.task_title);
  put_if(object, "taskKind", r.task_kind);
  put_if(object, "workflowId", r.workflow_id);
  put_if(object, "workflowTitle", r.workflow_title);
  put_if(object, "waitingOn", r.waiting_on);
  put_if(object, "blocker", r.blocker);
  put_if(object, "nextActionHint", r.next_action_hint);
  // Presence decides here, not length: a present list without hints is written as [].
  if (r.action_hints) object["actionHints"] = hints_json(*r.action_hints);
  put_if(object, "workingFolder", r.working_folder);
  if (r.other_waiting_folders) object["otherWaitingFolders"] = *r.other_waiting_folders;
}

}  // namespace

Json f32_json(float value) {
  // JSON has no form for NaN or infinity.
  if (!std::isfinite(value)) return Json(nullptr);
  // The JSON writer works in double; going through the float's shortest text gives the double that
  // prints as 48.6 rather than 48.599998474121094.
  char text[32];
  // to_chars writes no terminating zero, so the text is the range from text to end. 32 characters
  // are more than the shortest form of a float needs.
  auto [end, ec] = std::to_chars(text, text + sizeof text - 1, value);
  // Plain widening keeps the exact value; only its printed form may get longer.
  if (ec != std::errc()) return Json(static_cast<double>(value));
#if defined(_LIBCPP_VERSION) && _LIBCPP_VERSION < 170000
  // libc++ 16 (the fuzz build) has no floating-point from_chars; the JSON reader is locale-free too.
  const Json shortest = Json::parse(std::string_view(text, static_cast<std::size_t>(end - text)), nullptr, false);
  // With exceptions switched off, a failed parse gives a discarded value, which is not a number
  // and so ends up here.
  if (!shortest.is_number()) return Json(static_cast<double>(value));
  // 25.0f has the shortest text "25", which parses as an integer; reading it as a double makes it
  // print as 25.0 again.
  return Json(shortest.get<double>());
#else
  // from_chars, not strtod: strtod reads "48.6" as 48 under a comma-decimal locale.
  double shortest = 0.0;
  if (std::from_chars(text, end, shortest).ec != std::errc()) return Json(static_cast<double>(value));
  return Json(shortest);
#endif
}

Json to_json(const ActionHint& hint) {
  Json object = Json::object();
  object["label"] = hint.label;
  put_if(object, "kind", hint.kind);
  return object;
}

Json to_json(const ProviderSnapshot& s) {
  Json object = Json::object();
  object["providerId"] = s.provider_id;
  object["providerName"] = s.provider_name;
  object["activity"] = serialised_name(s.activity);
  object["lastActiveTs"] = optional_number(s.last_active_ts);
  object["linesAdded"] = optional_number(s.lines_added);
  object["filesChanged"] = optional_number(s.files_changed);
  object["modelName"] = optional_text(s.model_name);
  object["taskStatus"] = s.task_status ? Json(serialised_name(*s.task_status)) : Json(nullptr);
  object["taskDescription"] = optional_text(s.task_description);
  object["errorMessage"] = optional_text(s.error_message);
  object["activeSessionCount"] = s.active_session_count;
  // Written only when true, so a missing key stands for false.
  if (s.is_fallback) object["isFallback"] = true;
  put_task_keys(object, s, "taskTitle");
  put_if(object, "category", s.category);
  if (s.git_conflicts) object["gitConflicts"] = *s.git_conflicts;
  if (s.git_deletions) object["gitDeletions"] = *s.git_deletions;
  if (s.git_config_changes) object["gitConfigChanges"] = *s.git_config_changes;
  return object;
}

Json to_json(const TaskItem& t) {
  Json object = Json::object();
  object["tool"] = t.tool;
  object["name"] = t.name;
  object["status"] = t.status;
  object["description"] = optional_text(t.description);
  // Progress is null in two cases: when absent, and when f32_json finds it is not finite.
  object["progress"] = t.progress ? f32_json(*t.progress) : Json(nullptr);
  object["filesAffected"] = t.files_affected;
  object["activeSessions"] = t.active_sessions;
  object["modelName"] = optional_text(t.model_name);
  object["errorMessage"] = optional_text(t.error_message);
  put_task_keys(object, t, "title");
  put_if(object, "category", t.category);
  return object;
}

// The first four keys are present in each focus object, even with empty text; the remaining five
// appear only when set.
Json to_json(const FocusTask& f) {
  Json object = Json::object();
  object["title"] = f.title;
  object["detail"] = f.detail;
  object["source"] = f.source;
  object["status"] = f.status;
  put_if(object, "taskId", f.task_id);
  put_if(object, "workflowId", f.workflow_id);
  put_if(object, "waitingOn", f.waiting_on);
  put_if(object, "blocker", f.blocker);
  put_if(object, "nextActionHint", f.next_action_hint);
  return object;
}

Json to_json(const RiskItem& r) {
  Json object = Json::object();
  object["level"] = r.level;
  object["title"] = r.title;
  object["detail"] = r.detail;
  object["source"] = r.source;
  put_if(object, "taskId", r.task_id);
  put_if(object, "workflowId", r.workflow_id);
  put_if(object, "actionHint", r.action_hint);
  return object;
}

Json to_json(const SourceState& s) {
  Json object = Json::object();
  object["sourceId"] = s.source_id;
  object["sourceName"] = s.source_name;
  object["state"] = s.state;
  object["expectedAdapters"] = s.expected_adapters;
  object["respondingAdapters"] = s.responding_adapters;
  object["message"] = s.message;
  return object;
}

Json to_json(const MonitorHealth& h) {
  Json object = Json::object();
  object["level"] = h.level;
  object["message"] = h.message;
  object["expectedSources"] = h.expected_sources;
  object["loadedSources"] = h.loaded_sources;
  object["skippedSources"] = h.skipped_sources;
  object["respondingSources"] = h.responding_sources;
  object["degradedSources"] = h.degraded_sources;
  object["unavailableSources"] = h.unavailable_sources;
  object["expectedAdapters"] = h.expected_adapters;
  object["respondingAdapters"] = h.responding_adapters;
  object["successfulAdapters"] = h.successful_adapters;
  object["sourceStates"] = list_json(h.source_states);
  return object;
}

Json to_json(const MonitorUpdate& u) {
  Json object = Json::object();
  object["providers"] = list_json(u.providers);
  object["score"] = f32_json(u.score);
  object["movement"] = u.movement;
  object["activeProviderCount"] = u.active_provider_count;
  object["timestamp"] = u.timestamp;
  object["activeTasks"] = list_json(u.active_tasks);
  object["workflowState"] = u.workflow_state;
  object["workflowMessage"] = u.workflow_message;
  object["developerSummary"] = u.developer_summary;
  object["reminderNeeded"] = u.reminder_needed;
  // Without a focus task the key stays, holding null, unlike the optional keys inside the focus
  // object.
  object["focusTask"] = u.focus_task ? to_json(*u.focus_task) : Json(nullptr);
  object["nextAction"] = optional_text(u.next_action);
  object["riskItems"] = list_json(u.risk_items);
  object["workflowConfidence"] = u.workflow_confidence;
  object["monitorHealth"] = to_json(u.monitor_health);
  return object;
}

std::string to_json_text(const MonitorUpdate& update) {
  return to_json(update).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace monitor
