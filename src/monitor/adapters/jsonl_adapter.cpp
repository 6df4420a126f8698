#include "monitor/adapters/jsonl_adapter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <vector>

#include "framework/json_depth.h"
#include "framework/regular_file.h"
#include "monitor/adapters/newest_file.h"
#include "monitor/snapshot.h"
#include "monitor/text.h"
#include "monitor/clock.h"
#include "monitor/fill.h"
#include "monitor/glob.h"
#include "monitor/rfc3339.h"

namespace monitor {
namespace {

using EventJson = nlohmann::json;

constexpr std::string_view kTypePaths[] = {"type", "event", "event_type", "message_type",
                                                                 "kind", "subtype", "message.type", "message.kind"};
constexpr std::string_view kRolePaths[] = {"role", "sender", "author_role", "message.role"};
constexpr std::string_view kModelPaths[] = {"model", "model_name", "modelName", "model.id",
                                                                  "message.model", "message.model_name",
                                                                  "message.modelName"};
constexpr std::string_view kToolPaths[] = {"tool_name", "message.toolName", "message.tool_name"};
constexpr std::string_view kStatusPaths[] = {"message.details.status", "details.status"};
constexpr std::string_view kDetailsNamePaths[] = {"message.details.name", "details.name"};
constexpr std::string_view kErrorPaths[] = {"message.details.error", "details.error",
                                                                  "message.details.aggregated", "details.aggregated"};
constexpr std::string_view kTextPaths[] = {
    "message.toolName", "tool_name", "name", "message.summary", "summary", "message.text", "text",
    "message.content.0.text", "content.0.text", "message", "content", "prompt", "cwd"};

struct EventClass {
  std::span<const std::string_view> event_names;  // in the raw type, case-sensitive
  std::span<const std::string_view> words;        // in the lower-case type
};

constexpr std::string_view kWaitingNames[] = {"PermissionRequest", "PreCompact"};
constexpr std::string_view kWaitingWords[] = {"permission", "approval", "confirm", "wait"};
constexpr EventClass kWaiting{kWaitingNames, kWaitingWords};
constexpr std::string_view kErrorNames[] = {"PostToolUseFailure"};
constexpr std::string_view kErrorWords[] = {"error", "failed", "failure"};
constexpr EventClass kError{kErrorNames, kErrorWords};
constexpr std::string_view kCompletedNames[] = {"Stop", "SessionEnd"};
constexpr std::string_view kCompletedWords[] = {"completed", "complete", "stop", "done", "finished"};
constexpr EventClass kCompleted{kCompletedNames, kCompletedWords};
constexpr std::string_view kRunningNames[] = {"tool_use", "ToolUse", "SubagentStart"};
constexpr std::string_view kRunningWords[] = {"tool_use", "tool-call", "tool_call", "exec", "command", "run", "subagentstart"};
constexpr EventClass kRunning{kRunningNames, kRunningWords};
constexpr std::string_view kThinkingNames[] = {"UserPromptSubmit", "SessionStart", "SessionSeen", "SessionResume"};
constexpr std::string_view kThinkingWords[] = {"prompt", "input", "request", "submit", "sessionstart", "sessionseen"};
constexpr EventClass kThinking{kThinkingNames, kThinkingWords};
constexpr std::string_view kGeneratingNames[] = {"assistant", "tool_result", "SubagentStop"};
constexpr std::string_view kGeneratingWords[] = {"assistant", "output", "response", "tool_result"};
constexpr EventClass kGenerating{kGeneratingNames, kGeneratingWords};

bool matches(const EventClass& c, const std::string& raw_type, const std::string& lower_type) {
  for (auto name : c.event_names)
    if (text::contains(raw_type, name)) return true;
  for (auto word : c.words)
    if (text::contains(lower_type, word)) return true;
  return false;
}

std::string with_tool(std::string_view pattern, const std::string& tool) { return fill(pattern, {tool}); }

std::vector<std::string_view> views(const std::vector<std::string>& paths) {
  return std::vector<std::string_view>(paths.begin(), paths.end());
}

// The format's own paths when it names some, else the built-in ones.
std::optional<std::string> lookup_in(const EventJson& event, const std::vector<std::string>& own,
                                     std::span<const std::string_view> built_in) {
  if (own.empty()) return lookup_first_string(event, built_in);
  const auto paths = views(own);
  return lookup_first_string(event, paths);
}

bool contains_any(const std::string& value, const std::vector<std::string>& words) {
  if (value.empty()) return false;
  for (const auto& w : words)
    if (!w.empty() && text::contains(value, w)) return true;
  return false;
}

// The value at a dotted key path: members only, or with `indexed` (the description's own paths)
// also a segment of digits as an array position.
const EventJson* value_at(const EventJson& event, std::string_view path, bool indexed = false) {
  const EventJson* cur = &event;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t dot = path.find('.', pos);
    const std::string segment(path.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos));
    if (cur->is_object()) {
      auto it = cur->find(segment);
      if (it == cur->end()) return nullptr;
      cur = &*it;
    } else if (indexed && cur->is_array() && !segment.empty() && segment.size() < 10 &&
               segment.find_first_not_of("0123456789") == std::string::npos) {
      const std::size_t k = std::stoul(segment);
      if (k >= cur->size()) return nullptr;
      cur = &(*cur)[k];
    } else {
      return nullptr;
    }
    if (dot == std::string_view::npos) return cur;
    pos = dot + 1;
  }
}

const EventJson* value_at_indexed(const EventJson& event, std::string_view path) { return value_at(event, path, true); }

std::optional<std::string> first_text(const EventJson& event, const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    const EventJson* v = value_at_indexed(event, path);
    if (v == nullptr || !v->is_string()) continue;
    const std::string_view trimmed = text::trim(v->get_ref<const std::string&>());
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

// A value that says "yes": true, a non-blank text, a non-empty object or array.
bool says_yes(const EventJson* v) {
  if (v == nullptr) return false;
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_string()) return !text::trim(v->get_ref<const std::string&>()).empty();
  if (v->is_object() || v->is_array()) return !v->empty();
  return false;
}

// A value that is itself a JSON text, in its compact form; else as it is.
std::string compacted(const std::string& value) {
  const auto first = value.find_first_not_of(" \t\r\n");
  if (first == std::string::npos || (value[first] != '{' && value[first] != '[')) return value;
  const EventJson parsed = EventJson::parse(value, nullptr, false);
  if (parsed.is_discarded()) return value;
  return parsed.dump(-1, ' ', false, EventJson::error_handler_t::replace);
}

std::optional<std::uint64_t> time_of_value(const EventJson& v);

std::uint64_t number_ms(const EventJson& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) return 0;  // negative
  const double d = v.get<double>();
  if (std::isnan(d) || d <= 0) return 0;
  if (d >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(d);
}

std::optional<std::uint64_t> digits_ms(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::uint64_t ms_of(std::chrono::system_clock::time_point t) { return epoch_ms(t); }

// The last bytes of the file; a cut inside a line (or a character) starts at the next full line.
// Its bytes are checked line by line (parse_events), so one bad byte costs only its own line.
std::optional<std::string> read_tail(const std::string& path) {
  const auto file = framework::open_regular_file(path);
  if (!file || file->size() == 0) return std::nullopt;
  const int fd = file->fd();
  const std::uint64_t size = file->size();
  // One byte more than the tail, to see whether the cut falls on a line start.
  const std::uint64_t start = size > JsonlAdapter::kTailBytes ? size - JsonlAdapter::kTailBytes - 1 : 0;
  std::string buf(size - start, '\0');
  std::size_t got = 0;
  while (got < buf.size()) {
    const ssize_t n = ::pread(fd, buf.data() + got, buf.size() - got, static_cast<off_t>(start + got));
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  buf.resize(got);
  if (start > 0) {
    const auto nl = buf.find('\n');
    buf.erase(0, nl == std::string::npos ? buf.size() : nl + 1);
  }
  return buf;
}

}  // namespace

std::optional<std::string> lookup_first_string(const EventJson& event, std::span<const std::string_view> paths) {
  for (std::string_view path : paths) {
    const EventJson* v = value_at(event, path);
    if (v == nullptr || !v->is_string()) continue;
    const std::string_view trimmed = text::trim(v->get_ref<const std::string&>());
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

EventFormat EventFormat::of(const JsonlActivityConfig& c) {
  EventFormat f;
  f.timestamp_field = c.timestamp_field;
  auto take = [](const std::optional<std::vector<std::string>>& list) { return list.value_or(std::vector<std::string>{}); };
  f.type_paths = take(c.type_fields);
  f.status_paths = take(c.status_fields);
  f.time_paths = take(c.time_fields);
  f.waiting_words = take(c.waiting_words);
  f.completed_words = take(c.completed_words);
  f.idle_words = take(c.idle_words);
  f.busy_words = take(c.busy_words);
  f.error_words = take(c.error_words);
  f.running_words = take(c.running_words);
  f.thinking_words = take(c.thinking_words);
  f.error_paths = take(c.error_fields);
  f.error_text_paths = take(c.error_text_fields);
  f.session_paths = take(c.session_fields);
  f.folder_paths = take(c.folder_fields);
  f.pid_paths = take(c.pid_fields);
  f.compact_json = c.compact_json.value_or(false);
  f.busy_hold_seconds = c.busy_hold_seconds;
  f.command_names = take(c.command_names);
  return f;
}

bool EventFormat::has_words() const {
  return !waiting_words.empty() || !completed_words.empty() || !idle_words.empty() || !busy_words.empty() ||
         !error_words.empty() || !running_words.empty() || !thinking_words.empty();
}

bool EventReading::strong() const {
  return task_status == TaskStatus::Thinking || task_status == TaskStatus::Running ||
         task_status == TaskStatus::Waiting || task_status == TaskStatus::Error;
}

EventReading classify_event(const EventJson& event, std::string_view provider_id) {
  return classify_event(event, provider_id, EventFormat{});
}

EventReading classify_event(const EventJson& event, std::string_view provider_id, const EventFormat& format) {
  const std::string raw_type = lookup_in(event, format.type_paths, kTypePaths).value_or("");
  const std::string type = text::to_lower(raw_type);
  const std::string role = text::to_lower(lookup_first_string(event, kRolePaths).value_or(""));
  const std::string raw_status = lookup_in(event, format.status_paths, kStatusPaths).value_or("");
  const std::string status = text::to_lower(raw_status);
  const auto model = lookup_first_string(event, kModelPaths);
  const auto tool = lookup_first_string(event, kToolPaths);
  const auto details_name = lookup_first_string(event, kDetailsNamePaths);
  const auto error = lookup_first_string(event, kErrorPaths);
  const auto said = lookup_first_string(event, kTextPaths);

  EventReading r;
  r.error_message = error;
  r.model_name = model;
  auto set = [&](TaskStatus s, std::optional<std::string> description, std::uint32_t sessions) {
    r.task_status = s;
    r.task_description = std::move(description);
    r.active_session_count = sessions;
  };
  auto text_or = [&](std::string_view fallback) { return said ? *said : std::string(fallback); };

  // The built-in event classes and the guesses by the tool's name stand in for a description
  // that names no words of its own.
  const bool guess = !format.has_words();
  const std::string word_type = format.compact_json ? compacted(raw_type) : raw_type;
  const std::string word_status = format.compact_json ? compacted(raw_status) : raw_status;
  auto says = [&](const std::vector<std::string>& words) {
    return contains_any(word_type, words) || contains_any(word_status, words);
  };
  auto gave_up = [&](std::optional<std::string> message) {
    set(TaskStatus::Error, said, 0);
    r.error_message = message ? message : error ? error : std::optional(text_or("工具执行失败"));
    r.blocker = r.error_message;
    r.next_action_hint = "检查错误并决定下一步";
    r.turn_end = true;
  };
  const bool failed_turn = std::any_of(format.error_paths.begin(), format.error_paths.end(),
                                       [&](const std::string& p) { return says_yes(value_at_indexed(event, p)); });
  r.session = first_text(event, format.session_paths);
  r.folder = first_text(event, format.folder_paths);
  for (const auto& p : format.pid_paths) {
    const EventJson* v = value_at_indexed(event, p);
    if (v == nullptr || v->is_null()) continue;
    r.names_pid = true;
    // Linux gives process ids up to 2^22; anything else names no process.
    constexpr std::uint64_t kPidLimit = 4'194'304;
    if (v->is_number_unsigned() && v->get<std::uint64_t>() > 0 && v->get<std::uint64_t>() <= kPidLimit) {
      r.pid = static_cast<std::uint32_t>(v->get<std::uint64_t>());
      break;
    }
  }

  // The description's own words first: it knows its tool's format.
  if (failed_turn) {
    gave_up(first_text(event, format.error_text_paths));
  } else if (says(format.waiting_words)) {
    set(TaskStatus::Waiting, "等待用户确认", 1);
    r.waiting_on = "等待用户批准或确认";
    r.next_action_hint = "提醒用户处理批准请求";
  } else if (says(format.error_words)) {
    gave_up(first_text(event, format.error_text_paths));
  } else if (says(format.completed_words)) {
    set(TaskStatus::Completed, text_or("任务已完成"), 0);
    r.turn_end = true;
  } else if (says(format.idle_words)) {
    r.rest = true;
  } else if (says(format.running_words)) {
    set(TaskStatus::Running, text_or("正在执行工具/命令"), 1);
  } else if (says(format.thinking_words)) {
    set(TaskStatus::Thinking, text_or("收到新任务，正在思考"), 1);
  } else if (says(format.busy_words)) {
    set(TaskStatus::Thinking, text_or("正在处理任务"), 1);
  } else if (status == "error" || status == "failed" || status == "killed" || status == "timed_out") {
    set(TaskStatus::Error, tool ? std::optional(with_tool("工具执行失败：{}", *tool)) : said, 1);
    r.error_message = error ? *error : tool ? with_tool("工具执行失败：{}", *tool) : std::string("工具执行失败");
    r.blocker = r.error_message;
    r.next_action_hint = "检查失败的工具结果并决定是否重试";
  } else if (status == "running") {
    set(TaskStatus::Running, tool ? with_tool("正在执行工具：{}", *tool) : details_name ? *details_name : "正在执行工具/命令", 1);
  } else if (status == "completed") {
    set(TaskStatus::Completed, tool ? with_tool("工具执行完成：{}", *tool) : "任务已完成", 0);
  } else if (guess && matches(kWaiting, raw_type, type)) {
    set(TaskStatus::Waiting, "等待用户确认", 1);
    r.waiting_on = "等待用户批准或确认";
    r.next_action_hint = "提醒用户处理批准请求";
  } else if (guess && matches(kError, raw_type, type)) {
    set(TaskStatus::Error, said, 1);
    r.error_message = error ? *error : text_or("工具执行失败");
    r.blocker = r.error_message;
    r.next_action_hint = "检查错误并决定下一步";
  } else if (guess && matches(kCompleted, raw_type, type)) {
    set(TaskStatus::Completed, text_or("任务已完成"), 0);
    // The hook events that end the turn itself; a subagent's stop does not.
    r.turn_end = raw_type == "Stop" || raw_type == "SessionEnd";
  } else if (guess && matches(kRunning, raw_type, type)) {
    set(TaskStatus::Running, text_or("正在执行工具/命令"), 1);
  } else if (guess && matches(kThinking, raw_type, type)) {
    set(TaskStatus::Thinking, text_or("收到新任务，正在思考"), 1);
  } else if (guess && matches(kGenerating, raw_type, type)) {
    set(TaskStatus::Generating, text_or("正在生成响应"), 1);
  } else if (role == "user") {
    set(TaskStatus::Thinking, text_or("收到用户输入"), 1);
  } else if (role == "assistant") {
    set(TaskStatus::Generating, said, 1);
  } else if ((role == "toolresult" || role == "tool_result") && status == "success") {
    set(TaskStatus::Completed, tool ? with_tool("工具执行完成：{}", *tool) : "工具执行完成", 0);
  } else if (role == "toolresult" || role == "tool_result") {
    set(TaskStatus::Running, tool ? with_tool("收到工具结果：{}", *tool) : "工具结果已返回", 1);
  } else if (!guess) {
    r.task_description = said;
  } else if (text::contains(provider_id, "claude")) {
    set(TaskStatus::Thinking, text_or("Claude Code 最近有活动"), 1);
  } else if (text::contains(provider_id, "codex")) {
    set(TaskStatus::Thinking, text_or("Codex CLI 最近有活动"), 1);
  } else if (text::contains(provider_id, "openclaw")) {
    set(TaskStatus::Thinking, text_or("OpenClaw 最近有活动"), 1);
  } else {
    r.task_description = said;
  }
  return r;
}

namespace {

std::optional<std::uint64_t> time_of_value(const EventJson& v) {
  if (v.is_number()) return number_ms(v);
  if (!v.is_string()) return std::nullopt;
  const auto& s = v.get_ref<const std::string&>();
  if (auto rfc = parse_rfc3339_ms(s)) {
    if (*rfc < 0) return std::nullopt;  // before 1970: not a time this log can hold
    return static_cast<std::uint64_t>(*rfc);
  }
  return digits_ms(s);
}

}  // namespace

std::optional<std::uint64_t> event_time_ms(const EventJson& event, const std::string& field) {
  if (!event.is_object()) return std::nullopt;
  auto it = event.find(field);
  if (it == event.end()) return std::nullopt;
  return time_of_value(*it);
}

std::optional<std::uint64_t> event_time_ms(const EventJson& event, const EventFormat& format) {
  if (format.time_paths.empty()) return event_time_ms(event, format.timestamp_field);
  for (const auto& path : format.time_paths)
    if (const EventJson* v = value_at(event, path))
      if (auto t = time_of_value(*v)) return t;
  return std::nullopt;
}

namespace {

// The turn's end at k, or the error just before a plain end: a tool that gave up may still
// close its turn as usual.
std::size_t turn_end_at(const std::vector<EventReading>& events, std::size_t k) {
  if (events[k].task_status != TaskStatus::Completed) return k;
  std::size_t j = k + 1;
  while (j < events.size() && events[j].mute()) ++j;
  if (j < events.size() && events[j].turn_end && events[j].task_status == TaskStatus::Error) return j;
  return k;
}

}  // namespace

TailReading read_events(std::vector<EventReading> events) {
  const std::size_t n = events.size();
  std::size_t i = 0;
  while (i < n && events[i].mute()) ++i;
  if (i == n) {
    if (n == 0) return {};
    return {std::move(events[0]), false, true};  // nothing but lines that say nothing: the newest
  }
  // A rest answers for the turn before it: ended, or cut off (then simply at rest).
  if (events[i].rest) {
    std::size_t j = i + 1;
    while (j < n && (events[j].mute() || events[j].rest)) ++j;
    if (j == n) return {std::move(events[i]), true};
    if (events[j].turn_end) return {std::move(events[turn_end_at(events, j)]), false};
    return {std::move(events[i]), false};
  }
  if (events[i].turn_end) return {std::move(events[turn_end_at(events, i)]), false};

  std::uint64_t newest_ms = 0;
  for (std::size_t k = 0; k < i; ++k) newest_ms = std::max(newest_ms, events[k].event_ms);
  std::optional<std::size_t> weak, mute;
  if (i > 0) mute = 0;
  for (std::size_t k = i; k < n; ++k) {
    EventReading& e = events[k];
    if (k > i && (e.turn_end || e.rest)) break;  // what stands before belongs to an ended turn
    newest_ms = std::max(newest_ms, e.event_ms);
    if (e.strong()) {
      // Newer lines of the same turn keep it fresh: a long answer is still being written.
      e.event_ms = newest_ms;
      return {std::move(e), false};
    }
    if (e.mute()) {
      if (!mute) mute = k;
    } else if (!weak) {
      weak = k;
    }
  }
  EventReading held = std::move(events[weak ? *weak : *mute]);
  held.event_ms = newest_ms;
  return {std::move(held), false};
}

std::unique_ptr<Adapter> JsonlAdapter::create(const ProviderConfig& config, std::string platform_path) {
  return create(config, std::move(platform_path), AdapterClock{});
}

std::unique_ptr<JsonlAdapter> JsonlAdapter::create(const ProviderConfig& config, std::string platform_path,
                                                   AdapterClock clock, std::shared_ptr<ProcessTable> processes) {
  if (!config.activity.jsonl) return nullptr;
  std::unique_ptr<JsonlAdapter> a(new JsonlAdapter());
  a->provider_id_ = config.meta.id;
  a->provider_name_ = config.meta.name;
  a->log_dir_ = std::move(platform_path);
  a->file_pattern_ = config.activity.jsonl->file_pattern;
  a->extra_file_patterns_ = config.activity.jsonl->extra_file_patterns.value_or(std::vector<std::string>{});
  a->format_ = EventFormat::of(*config.activity.jsonl);
  a->clock_ = std::move(clock);
  a->processes_ = std::move(processes);
  if (config.process_fallback)
    for (const auto& name : config.process_fallback->names) a->tool_names_.push_back(text::to_lower(name));
  return a;
}

namespace {

// One session's lines of one log file, newest first.
struct LogTail {
  std::vector<EventReading> events;
  std::uint64_t head_ms = 0;  // its newest dated event, else the file's time
  bool state = false;         // a file of live state beside the log
};

// A pattern relative to `dir`, as the folder it starts from (its components up to the first with
// a wildcard, "." and ".." resolved, so the way there need not exist) and the glob from there.
struct RelativeGlob {
  std::filesystem::path folder;
  std::string pattern;
};

RelativeGlob relative_glob(const std::string& dir, const std::string& pattern) {
  std::filesystem::path folder(dir);
  std::string rest;
  bool wild = false;
  const std::filesystem::path rel(pattern);
  for (auto it = rel.begin(); it != rel.end(); ++it) {
    const std::string part = it->string();
    wild = wild || std::next(it) == rel.end() || part.find_first_of("*?[]") != std::string::npos;
    if (wild) rest += "/" + part;
    else folder /= part;
  }
  folder = folder.lexically_normal();
  std::string base = folder.string();
  if (base.size() > 1 && base.back() == '/') base.pop_back();
  return {folder, glob::escape(base) + rest};
}

std::vector<EventReading> parse_events(const std::string& tail, const NewestFile& log, std::string_view provider_id,
                                       const EventFormat& format) {
  std::vector<std::string_view> lines;
  for (std::size_t pos = 0; pos <= tail.size();) {
    std::size_t nl = tail.find('\n', pos);
    if (nl == std::string::npos) nl = tail.size();
    std::string_view line(tail.data() + pos, nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    pos = nl + 1;
  }
  std::vector<EventReading> events;
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const std::string_view line = text::trim(*it);
    if (line.empty() || !text::is_valid_utf8(line) || !framework::json_within_depth(line)) continue;
    const EventJson event = EventJson::parse(line, nullptr, false);
    if (event.is_discarded()) continue;
    EventReading r = classify_event(event, provider_id, format);
    const auto t = event_time_ms(event, format);
    r.dated = t.has_value();
    // An event without a usable time is as old as the log itself.
    r.event_ms = t.value_or(ms_of(log.modified));
    events.push_back(std::move(r));
  }
  return events;
}

bool is_busy(const std::optional<TaskStatus>& s) {
  return s == TaskStatus::Thinking || s == TaskStatus::Generating || s == TaskStatus::Running;
}

// The reading of one session from its tails. The log that spoke last decides; one that only says
// its tool rests hands over to the next when that one's turn ended. A log whose tail says nothing
// decides only when none says anything: a long line (Claude Code's prompt snapshot is ~60 KB) can
// push every telling line of a busy transcript out of its tail, while the session file still
// says busy. A live state whose process runs outweighs what the log says, a newer end too: Claude
// Code ends the turn while a subagent it started works on in the background (its own transcript,
// below the session's folder), and its session file says busy until that is done.
std::optional<EventReading> session_reading(std::vector<LogTail> tails) {
  // Of two tails dated alike, the live state was written with the log's last line and knows more.
  std::stable_sort(tails.begin(), tails.end(), [](const LogTail& a, const LogTail& b) {
    return a.head_ms != b.head_ms ? a.head_ms > b.head_ms : a.state && !b.state;
  });
  std::vector<TailReading> readings;
  readings.reserve(tails.size());
  for (auto& t : tails) readings.push_back(read_events(std::move(t.events)));
  auto speaks = [](const TailReading& r) { return r.reading && !r.mute_only; };
  std::optional<EventReading> held;
  for (std::size_t k = 0; k < readings.size() && !held; ++k) {
    if (!speaks(readings[k])) continue;
    if (readings[k].rest_only) {
      for (std::size_t m = k + 1; m < readings.size(); ++m) {
        if (!speaks(readings[m])) continue;
        if (readings[m].reading->turn_end) held = readings[m].reading;
        break;
      }
    }
    if (!held) held = readings[k].reading;
  }
  for (std::size_t k = 0; k < readings.size() && !held; ++k) held = readings[k].reading;
  for (std::size_t k = 0; k < readings.size(); ++k) {
    const auto& live = readings[k].reading;
    if (!tails[k].state || !live || !live->live) continue;
    if (!is_busy(live->task_status) && live->task_status != TaskStatus::Waiting) continue;
    held = live;
    break;
  }
  return held;
}

// waiting > error > busy > done > the rest: which session's details the tool's reading carries.
int rank(const ProviderSnapshot& s) {
  if (s.task_status == TaskStatus::Waiting) return 4;
  if (s.task_status == TaskStatus::Error) return 3;
  if (is_busy(s.task_status)) return 2;
  if (s.task_status == TaskStatus::Completed) return 1;
  return 0;
}

// Whether the process was adopted by init or by the user's service manager: a daemon that
// outlived the window it was started from, or a program left running after its terminal closed.
// A parent out of sight (another process namespace: no ppid) adopted nothing that we know of.
bool adopted(const std::vector<ProcessEntry>& procs, std::uint32_t pid) {
  const auto self = std::find_if(procs.begin(), procs.end(), [&](const ProcessEntry& p) { return p.pid == pid; });
  if (self == procs.end() || !self->ppid) return false;
  if (*self->ppid == 1) return true;
  const auto parent = std::find_if(procs.begin(), procs.end(), [&](const ProcessEntry& p) { return p.pid == *self->ppid; });
  return parent != procs.end() && parent->name == "systemd";
}

// A session whose state no longer holds: it says nothing of the tool.
void let_go(ProviderSnapshot& s) {
  s.task_status.reset();
  s.activity = ActivityLevel::Inactive;
  s.active_session_count = 0;
  s.task_description.reset();
  s.error_message.reset();
  s.waiting_on.reset();
  s.blocker.reset();
  s.next_action_hint.reset();
}

constexpr std::uint64_t kErrorStandsMs = 10 * 60 * 1000;

std::string last_folder_name(const std::string& folder) {
  std::string_view f = folder;
  while (f.size() > 1 && (f.back() == '/' || f.back() == '\\')) f.remove_suffix(1);
  const auto cut = f.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? f : f.substr(cut + 1));
}

}  // namespace

std::optional<ProviderSnapshot> JsonlAdapter::poll() {
  std::optional<NewestFile> newest;
  std::vector<std::string> keys;  // the sessions in the order first seen
  std::vector<std::vector<LogTail>> sessions;
  std::vector<std::optional<std::string>> folders;

  // The processes of the last refresh, when there is one to ask.
  std::optional<std::vector<ProcessEntry>> procs;
  if (processes_) {
    procs = processes_->snapshot();
    if (procs && procs->empty()) procs.reset();
  }
  auto is_tool = [&](const ProcessEntry& p) {
    return tool_names_.empty() || std::find(tool_names_.begin(), tool_names_.end(), p.name) != tool_names_.end();
  };
  // A pid that another program took over (or pid 1) is not the session's: only the tool's own.
  auto runs = [&](std::uint32_t pid) {
    return std::any_of(procs->begin(), procs->end(), [&](const ProcessEntry& p) { return p.pid == pid && is_tool(p); });
  };

  auto read_logs = [&](const std::filesystem::path& folder, const std::string& pattern, bool state) {
    NewestFileWalk walk;
    walk.folder = folder;
    walk.pattern = pattern;
    walk.later_wins_ties = true;
    walk.regular_files_only = true;  // a pipe or a device named like a log is none
    walk.source = "jsonl adapter '" + provider_id_ + "'";
    walk.notices = &walk_notices_;
    auto logs = find_newest_files(walk, kMaxSessionFiles, clock_);
    if (!logs) return;
    const auto recent = clock_.wall_now() - kRecentSessionAge;
    for (std::size_t k = kSessionFiles; k < logs->size(); ++k)
      if ((*logs)[k].modified < recent) {
        logs->resize(k);  // newest first: the rest are older still
        break;
      }
    for (const auto& log : *logs) {
      if (!newest || log.modified > newest->modified) newest = log;
      std::vector<EventReading> events;
      if (const auto tail = read_tail(log.path.string())) events = parse_events(*tail, log, provider_id_, format_);
      std::optional<std::string> own;  // the session the file names, else the file itself
      for (auto& e : events) {
        if (!own && e.session) own = e.session;
        if (!e.names_pid || (e.pid && !procs)) continue;
        if (e.pid && runs(*e.pid)) {
          e.live = true;
        } else {
          // Left behind by a process that was killed, or naming none: it says nothing of the tool.
          e.task_status.reset();
          e.active_session_count = 0;
          e.turn_end = e.rest = false;
        }
      }
      const std::uint64_t file_ms = ms_of(log.modified);
      auto session_of = [&](const std::string& key) {
        auto at = std::find(keys.begin(), keys.end(), key);
        if (at != keys.end()) return static_cast<std::size_t>(at - keys.begin());
        keys.push_back(key);
        sessions.emplace_back();
        folders.emplace_back();
        return keys.size() - 1;
      };
      const std::string file_key = own ? *own : "file:" + log.path.string();
      if (events.empty()) {
        // A file with nothing to read still tells of its session by its time.
        sessions[session_of(file_key)].push_back(LogTail{{}, file_ms, state});
        continue;
      }
      std::vector<std::pair<std::size_t, LogTail>> mine;  // this file's tails, by session
      for (auto& e : events) {
        const std::size_t s = session_of(e.session ? *e.session : file_key);
        if (!folders[s] && e.folder) folders[s] = e.folder;
        auto it = std::find_if(mine.begin(), mine.end(), [&](const auto& m) { return m.first == s; });
        if (it == mine.end()) {
          mine.push_back({s, LogTail{{}, file_ms, state}});
          it = std::prev(mine.end());
        }
        it->second.events.push_back(std::move(e));
      }
      for (auto& [s, t] : mine) {
        for (const auto& e : t.events)
          if (e.dated) {
            t.head_ms = e.event_ms;
            break;
          }
        sessions[s].push_back(std::move(t));
      }
    }
  };
  read_logs(log_dir_, glob::escape(log_dir_) + "/**/" + file_pattern_, false);
  for (const auto& extra : extra_file_patterns_) {
    const RelativeGlob g = relative_glob(log_dir_, extra);
    read_logs(g.folder, g.pattern, true);
  }
  if (!newest) return std::nullopt;

  const std::uint64_t now = clock_.now_ms();
  // The tool's processes, and whether one of them runs a command (a shell of the description's).
  std::vector<std::uint32_t> tool_pids;
  if (procs)
    for (const auto& p : *procs)
      if (std::find(tool_names_.begin(), tool_names_.end(), p.name) != tool_names_.end()) tool_pids.push_back(p.pid);
  const bool command_runs = procs && std::any_of(procs->begin(), procs->end(), [&](const ProcessEntry& p) {
    const auto& names = format_.command_names;
    return p.ppid && std::find(tool_pids.begin(), tool_pids.end(), *p.ppid) != tool_pids.end() &&
           std::find(names.begin(), names.end(), p.name) != names.end();
  });
  // The processes a session of the tool lives in. Codex CLI leaves daemons named `codex` running
  // once its window is gone, adopted by init or the user's service manager: those own no session.
  // A tool never seen may run out of sight (another container, another user): its files are
  // taken at their word.
  if (!tool_pids.empty()) tool_seen_ = true;
  const bool owner_runs =
      procs && std::any_of(tool_pids.begin(), tool_pids.end(), [&](std::uint32_t pid) { return !adopted(*procs, pid); });
  const bool tool_open = !procs || tool_names_.empty() || !tool_seen_ || owner_runs;

  struct SessionSnap {
    ProviderSnapshot snap;
    bool live = false;  // read from a live state whose process runs
    std::optional<std::string> folder;
    bool rests = false;  // its turn ended, it rests at its prompt, or its state was let go
  };
  std::vector<SessionSnap> readings;
  for (std::size_t s = 0; s < sessions.size(); ++s) {
    auto held = session_reading(std::move(sessions[s]));
    if (!held) continue;
    const std::uint64_t age_ms = now > held->event_ms ? now - held->event_ms : 0;
    ProviderSnapshot snap;
    snap.provider_id = provider_id_;
    snap.provider_name = provider_name_;
    snap.activity = now == 0 ? ActivityLevel::ActiveHigh : level_for_age_seconds(age_ms / 1000);
    // A turn that ended, or a tool at rest, is no work going on however fresh it is.
    if (held->turn_end || held->rest) snap.activity = ActivityLevel::Inactive;
    snap.last_active_ts = held->event_ms;
    snap.task_status = held->task_status;
    snap.task_description = held->rest ? std::nullopt : std::move(held->task_description);
    snap.error_message = std::move(held->error_message);
    snap.model_name = std::move(held->model_name);
    snap.waiting_on = std::move(held->waiting_on);
    snap.blocker = std::move(held->blocker);
    snap.next_action_hint = std::move(held->next_action_hint);
    snap.active_session_count = held->active_session_count;
    if (is_busy(snap.task_status) && held->live) {
      // Its process says it works now, however long ago the state began.
      snap.activity = ActivityLevel::ActiveHigh;
    } else if (snap.activity == ActivityLevel::Inactive && is_busy(snap.task_status)) {
      // A session whose last event is over a minute old is not busy any more, whatever that event
      // said, unless the tool runs a command for it, or its turn is open, its tool runs and the
      // description gives work that long.
      const bool held_on =
          command_runs || (format_.busy_hold_seconds && age_ms / 1000 <= *format_.busy_hold_seconds && owner_runs);
      if (held_on) {
        snap.activity = ActivityLevel::ActiveMedium;
      } else {
        snap.task_status.reset();
        snap.active_session_count = 0;
      }
    }
    // What the logs say stands only while the tool is open (killed, its terminal closed or quit,
    // it says nothing more), and an error no longer than ten minutes without a new line.
    const bool stands = held->live || (tool_open && (snap.task_status != TaskStatus::Error || age_ms <= kErrorStandsMs));
    bool rests = held->rest || held->turn_end;
    if ((is_busy(snap.task_status) || snap.task_status == TaskStatus::Waiting || snap.task_status == TaskStatus::Error) &&
        !stands) {
      let_go(snap);
      rests = true;
    }
    if (snap.task_status == TaskStatus::Waiting) {
      // A tool that waits for the user is in use for as long as it waits.
      snap.activity = std::max(snap.activity, ActivityLevel::ActiveLow);
      if (folders[s]) {
        snap.task_description = fill("等待用户确认 · {}", {last_folder_name(*folders[s])});
        snap.working_folder = folders[s];
      }
    }
    readings.push_back({std::move(snap), held->live, folders[s], rests});
  }
  // An error ends once a later session of the tool speaks in its folder: Claude Code's /clear, a
  // new session in the same process or the same folder, the next turn there.
  for (auto& r : readings) {
    if (r.snap.task_status != TaskStatus::Error || !r.folder) continue;
    const bool superseded = std::any_of(readings.begin(), readings.end(), [&](const SessionSnap& o) {
      return &o != &r && o.folder == r.folder && o.snap.last_active_ts > r.snap.last_active_ts;
    });
    if (superseded) {
      let_go(r.snap);
      r.rests = true;
    }
  }
  // Nothing in any log to go by: the newest file's time alone.
  if (readings.empty()) return snapshot_from_file_time(newest->modified, provider_id_, provider_name_, clock_);

  // One reading for the tool: the session that needs the user most, the newest of equals.
  std::size_t pick = 0;
  std::uint32_t at_work = 0;
  ActivityLevel busiest = ActivityLevel::Inactive;
  bool other_busy = false;
  for (std::size_t k = 0; k < readings.size(); ++k) {
    const auto& r = readings[k].snap;
    const auto& p = readings[pick].snap;
    if (k > 0 && (rank(r) > rank(p) || (rank(r) == rank(p) && r.last_active_ts > p.last_active_ts))) pick = k;
    at_work += r.active_session_count;
    if (r.active_session_count > 0) busiest = std::max(busiest, r.activity);
  }
  std::vector<std::string> other_waits;
  for (std::size_t k = 0; k < readings.size(); ++k) {
    if (k == pick) continue;
    const auto& r = readings[k].snap;
    if (is_busy(r.task_status)) other_busy = true;
    if (r.task_status == TaskStatus::Waiting && r.working_folder) other_waits.push_back(*r.working_folder);
  }
  ProviderSnapshot snap = std::move(readings[pick].snap);
  if (!other_waits.empty()) snap.other_waiting_folders = std::move(other_waits);
  snap.at_rest = readings[pick].rests && at_work == 0 &&
                 (!snap.task_status || snap.task_status == TaskStatus::Completed);
  snap.active_session_count = at_work;
  snap.activity = std::max(snap.activity, busiest);

  // A wait read from a log (a live state says so itself) ends once the tool runs the command:
  // the user let it. With another session at work the child could be that one's.
  if (snap.task_status == TaskStatus::Waiting && !readings[pick].live && !other_busy) {
    if (command_runs) {
      snap.task_status = TaskStatus::Running;
      snap.task_description = "正在执行工具/命令";
      snap.waiting_on.reset();
      snap.working_folder.reset();
      snap.next_action_hint.reset();
      snap.activity = ActivityLevel::ActiveHigh;
    }
  }
  return snap;
}

}  // namespace monitor
