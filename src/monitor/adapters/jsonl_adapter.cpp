#include "monitor/adapters/jsonl_adapter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <span>
#include <vector>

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
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st{};
  if (::fstat(fd, &st) != 0 || st.st_size <= 0) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);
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
    const EventJson* cur = &event;
    bool ok = true;
    std::size_t pos = 0;
    while (ok) {
      const std::size_t dot = path.find('.', pos);
      const std::string segment(path.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos));
      if (!cur->is_object()) {
        ok = false;
        break;
      }
      auto it = cur->find(segment);
      if (it == cur->end()) {
        ok = false;
        break;
      }
      cur = &*it;
      if (dot == std::string_view::npos) break;
      pos = dot + 1;
    }
    if (!ok || !cur->is_string()) continue;
    const std::string_view trimmed = text::trim(cur->get_ref<const std::string&>());
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

bool EventReading::strong() const {
  return task_status == TaskStatus::Thinking || task_status == TaskStatus::Running ||
         task_status == TaskStatus::Waiting || task_status == TaskStatus::Error;
}

EventReading classify_event(const EventJson& event, std::string_view provider_id) {
  const std::string raw_type = lookup_first_string(event, kTypePaths).value_or("");
  const std::string type = text::to_lower(raw_type);
  const std::string role = text::to_lower(lookup_first_string(event, kRolePaths).value_or(""));
  const std::string status = text::to_lower(lookup_first_string(event, kStatusPaths).value_or(""));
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

  if (status == "error" || status == "failed" || status == "killed" || status == "timed_out") {
    set(TaskStatus::Error, tool ? std::optional(with_tool("工具执行失败：{}", *tool)) : said, 1);
    r.error_message = error ? *error : tool ? with_tool("工具执行失败：{}", *tool) : std::string("工具执行失败");
    r.blocker = r.error_message;
    r.next_action_hint = "检查失败的工具结果并决定是否重试";
  } else if (status == "running") {
    set(TaskStatus::Running, tool ? with_tool("正在执行工具：{}", *tool) : details_name ? *details_name : "正在执行工具/命令", 1);
  } else if (status == "completed") {
    set(TaskStatus::Completed, tool ? with_tool("工具执行完成：{}", *tool) : "任务已完成", 0);
  } else if (matches(kWaiting, raw_type, type)) {
    set(TaskStatus::Waiting, "等待用户确认", 1);
    r.waiting_on = "等待用户批准或确认";
    r.next_action_hint = "提醒用户处理批准请求";
  } else if (matches(kError, raw_type, type)) {
    set(TaskStatus::Error, said, 1);
    r.error_message = error ? *error : text_or("工具执行失败");
    r.blocker = r.error_message;
    r.next_action_hint = "检查错误并决定下一步";
  } else if (matches(kCompleted, raw_type, type)) {
    set(TaskStatus::Completed, text_or("任务已完成"), 0);
  } else if (matches(kRunning, raw_type, type)) {
    set(TaskStatus::Running, text_or("正在执行工具/命令"), 1);
  } else if (matches(kThinking, raw_type, type)) {
    set(TaskStatus::Thinking, text_or("收到新任务，正在思考"), 1);
  } else if (matches(kGenerating, raw_type, type)) {
    set(TaskStatus::Generating, text_or("正在生成响应"), 1);
  } else if (role == "user") {
    set(TaskStatus::Thinking, text_or("收到用户输入"), 1);
  } else if (role == "assistant") {
    set(TaskStatus::Generating, said, 1);
  } else if ((role == "toolresult" || role == "tool_result") && status == "success") {
    set(TaskStatus::Completed, tool ? with_tool("工具执行完成：{}", *tool) : "工具执行完成", 0);
  } else if (role == "toolresult" || role == "tool_result") {
    set(TaskStatus::Running, tool ? with_tool("收到工具结果：{}", *tool) : "工具结果已返回", 1);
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

std::optional<std::uint64_t> event_time_ms(const EventJson& event, const std::string& field) {
  if (!event.is_object()) return std::nullopt;
  auto it = event.find(field);
  if (it == event.end()) return std::nullopt;
  if (it->is_number()) return number_ms(*it);
  if (!it->is_string()) return std::nullopt;
  const auto& s = it->get_ref<const std::string&>();
  if (auto rfc = parse_rfc3339_ms(s)) {
    if (*rfc < 0) return std::nullopt;  // before 1970: not a time this log can hold
    return static_cast<std::uint64_t>(*rfc);
  }
  return digits_ms(s);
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
  a->timestamp_field_ = config.activity.jsonl->timestamp_field;
  a->clock_ = std::move(clock);
  return a;
}

std::optional<ProviderSnapshot> JsonlAdapter::poll() {
  NewestFileWalk walk;
  walk.folder = log_dir_;
  walk.pattern = glob::escape(log_dir_) + "/**/" + file_pattern_;
  walk.later_wins_ties = true;
  const auto log = find_newest_file(walk, clock_);
  if (!log) return std::nullopt;

  std::optional<EventReading> held;
  if (const auto tail = read_tail(log->path.string())) {
    std::vector<std::string_view> lines;
    for (std::size_t pos = 0; pos <= tail->size();) {
      std::size_t nl = tail->find('\n', pos);
      if (nl == std::string::npos) nl = tail->size();
      std::string_view line(tail->data() + pos, nl - pos);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      lines.push_back(line);
      pos = nl + 1;
    }
    // Newest line first; the newest strong event wins over newer weak ones.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
      const std::string_view line = text::trim(*it);
      if (line.empty()) continue;
      const EventJson event = EventJson::parse(line, nullptr, false);
      if (event.is_discarded()) continue;
      EventReading r = classify_event(event, provider_id_);
      // An event without a usable time is as old as the log itself.
      r.event_ms = event_time_ms(event, timestamp_field_).value_or(ms_of(log->modified));
      if (r.strong()) {
        held = std::move(r);
        break;
      }
      if (!held) held = std::move(r);
    }
  }
  if (!held) return snapshot_from_file_time(log->modified, provider_id_, provider_name_, clock_);

  const std::uint64_t now = clock_.now_ms();
  const std::uint64_t age_ms = now > held->event_ms ? now - held->event_ms : 0;
  ProviderSnapshot snap;
  snap.provider_id = provider_id_;
  snap.provider_name = provider_name_;
  snap.activity = now == 0 ? ActivityLevel::ActiveHigh : level_for_age_seconds(age_ms / 1000);
  snap.last_active_ts = held->event_ms;
  snap.task_status = held->task_status;
  snap.task_description = std::move(held->task_description);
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
