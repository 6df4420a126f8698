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
#include "monitor/adapters/text.h"
#include "monitor/fill.h"
#include "monitor/glob.h"
#include "monitor/mod.h"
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

// The value at a dotted key path, members only.
const EventJson* value_at(const EventJson& event, std::string_view path) {
  const EventJson* cur = &event;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t dot = path.find('.', pos);
    const std::string segment(path.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos));
    if (!cur->is_object()) return nullptr;
    auto it = cur->find(segment);
    if (it == cur->end()) return nullptr;
    cur = &*it;
    if (dot == std::string_view::npos) return cur;
    pos = dot + 1;
  }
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
  if (!text::is_valid_utf8(buf)) return std::nullopt;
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
  return f;
}

bool EventFormat::has_words() const {
  return !waiting_words.empty() || !completed_words.empty() || !idle_words.empty() || !busy_words.empty();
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
  auto says = [&](const std::vector<std::string>& words) {
    return contains_any(raw_type, words) || contains_any(raw_status, words);
  };

  // The description's own words first: it knows its tool's format.
  if (says(format.waiting_words)) {
    set(TaskStatus::Waiting, "等待用户确认", 1);
    r.waiting_on = "等待用户批准或确认";
    r.next_action_hint = "提醒用户处理批准请求";
  } else if (says(format.completed_words)) {
    set(TaskStatus::Completed, text_or("任务已完成"), 0);
    r.turn_end = true;
  } else if (says(format.idle_words)) {
    r.rest = true;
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
    if (events[j].turn_end) return {std::move(events[j]), false};
    return {std::move(events[i]), false};
  }
  if (events[i].turn_end) return {std::move(events[i]), false};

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
                                                   AdapterClock clock) {
  if (!config.activity.jsonl) return nullptr;
  std::unique_ptr<JsonlAdapter> a(new JsonlAdapter());
  a->provider_id_ = config.meta.id;
  a->provider_name_ = config.meta.name;
  a->log_dir_ = std::move(platform_path);
  a->file_pattern_ = config.activity.jsonl->file_pattern;
  a->extra_file_patterns_ = config.activity.jsonl->extra_file_patterns.value_or(std::vector<std::string>{});
  a->format_ = EventFormat::of(*config.activity.jsonl);
  a->clock_ = std::move(clock);
  return a;
}

namespace {

// One log file's events, newest first.
struct LogTail {
  NewestFile file;
  std::vector<EventReading> events;
  std::uint64_t head_ms = 0;  // its newest dated event, else the file's time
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
    if (line.empty() || !framework::json_within_depth(line)) continue;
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

}  // namespace

std::optional<ProviderSnapshot> JsonlAdapter::poll() {
  std::vector<LogTail> tails;
  std::optional<NewestFile> newest;
  auto read_log = [&](const std::filesystem::path& folder, const std::string& pattern) {
    NewestFileWalk walk;
    walk.folder = folder;
    walk.pattern = pattern;
    walk.later_wins_ties = true;
    walk.regular_files_only = true;  // a pipe or a device named like a log is none
    walk.source = "jsonl adapter '" + provider_id_ + "'";
    walk.notices = &walk_notices_;
    auto log = find_newest_file(walk, clock_);
    if (!log) return;
    if (!newest || log->modified > newest->modified) newest = *log;
    LogTail t{*log, {}, ms_of(log->modified)};
    if (const auto tail = read_tail(log->path.string())) {
      t.events = parse_events(*tail, *log, provider_id_, format_);
      for (const auto& e : t.events)
        if (e.dated) {
          t.head_ms = e.event_ms;
          break;
        }
    }
    tails.push_back(std::move(t));
  };
  read_log(log_dir_, glob::escape(log_dir_) + "/**/" + file_pattern_);
  for (const auto& extra : extra_file_patterns_) {
    const RelativeGlob g = relative_glob(log_dir_, extra);
    read_log(g.folder, g.pattern);
  }
  if (!newest) return std::nullopt;

  // The log that spoke last decides; one that only says its tool rests hands over to the next
  // when that one's turn ended. A log whose tail says nothing decides only when none says
  // anything: a long line (Claude Code's prompt snapshot is ~60 KB) can push every telling line
  // of a busy transcript out of its tail, while the session file still says busy.
  std::stable_sort(tails.begin(), tails.end(), [](const LogTail& a, const LogTail& b) { return a.head_ms > b.head_ms; });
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
        if (readings[m].reading->turn_end) held = std::move(readings[m].reading);
        break;
      }
    }
    if (!held) held = std::move(readings[k].reading);
  }
  for (std::size_t k = 0; k < readings.size() && !held; ++k) held = std::move(readings[k].reading);
  if (!held) return snapshot_from_file_time(newest->modified, provider_id_, provider_name_, clock_);

  const std::uint64_t now = clock_.now_ms();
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
  // A session whose last event is over a minute old is not busy any more, whatever that event
  // said; a question to the user, an error or a finished task still stands.
  if (snap.activity == ActivityLevel::Inactive && snap.task_status &&
      (*snap.task_status == TaskStatus::Thinking || *snap.task_status == TaskStatus::Generating ||
       *snap.task_status == TaskStatus::Running)) {
    snap.task_status.reset();
    snap.active_session_count = 0;
  }
  return snap;
}

}  // namespace monitor
