#include <framework/args.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/windows_and_tray.h"
#include "skin_import/skin_library.h"
#include "social/discovery/commands.h"
#include "steps/step_commands.h"

#include <store/store.h>

namespace wobbin {
namespace {

void answer(framework::Invoke& call, const framework::Result<std::string>& reply) {
  if (reply) call.resolve(*reply);
  else call.reject(reply.error());
}

framework::Result<std::string> null_reply(const framework::Result<void>& r) {
  if (!r) return framework::err(r.error());
  return std::string("null");
}

framework::Result<std::string> toggle_tasks_window(framework::Invoke& call) {
  auto app = call.app_ptr();
  auto tasks = app->get_window("tasks");
  if (!tasks) return framework::err("tasks window not found");
  auto visible = tasks->is_visible();
  if (!visible) return framework::err(visible.error());
  if (*visible) return null_reply(tasks->hide());
  // Placed before showing and once more after, as showing may move it; both outcomes stay here.
  (void)place_tasks_window(app);
  if (auto shown = tasks->show(); !shown) return framework::err(shown.error());
  (void)place_tasks_window(app);
  (void)tasks->set_focus();
  return std::string("null");
}

framework::Result<std::string> sync_tasks_window_position(framework::Invoke& call) {
  auto side = place_tasks_window(call.app_ptr());
  if (!side) return framework::err(side.error());
  return nlohmann::json(*side).dump();
}

framework::Result<std::string> set_show_over_fullscreen(framework::Invoke& call) {
  auto visible = framework::arg<bool>(call, "visible");
  if (!visible) return framework::err(visible.error());
  // The pet stays above full-screen windows while asked to; the answer is null either way, as
  // the pages do nothing with a failure.
  if (auto pet = call.app().get_window("pet")) (void)pet->set_over_fullscreen(*visible);
  return std::string("null");
}

// The step commands take their own arguments; the stores are the store plugin's.
framework::Result<std::string> step_command(framework::Invoke& call) {
  auto stores = framework::plugins::store::stores(call.app());
  auto reply = steps::commands::run(call.command(), stores.get(), call.payload());
  if (!reply) return framework::err("not a step command");
  return *reply;
}

// The presence bodies read JSON arguments: a raw byte body is refused for the command's first key
// (`first_key`, empty for the commands without arguments, which never look at the payload).
using SocialBody = social::CommandReply (*)(const nlohmann::json&, const std::shared_ptr<framework::Emitter>&);
framework::Result<std::string> social(framework::Invoke& call, std::string_view first_key, SocialBody body) {
  static const nlohmann::json kNoArgs = nlohmann::json::object();
  const auto* args = std::get_if<nlohmann::json>(&call.payload());
  if (first_key.empty()) args = &kNoArgs;
  else if (!args) return framework::err(framework::arg<nlohmann::json>(call, first_key).error());
  social::CommandReply reply = body(*args, call.app_ptr());
  if (!reply) return framework::err(reply.error());
  return reply->dump();
}

// The skin commands run on the async runtime and answer the call there.
using SkinBody = framework::Result<nlohmann::ordered_json> (*)(framework::Invoke&, const skin_import::AppDataDir&);
void skin_task(framework::Invoke call, SkinBody body) {
  auto app = call.app_ptr();
  bool queued = app->runtime().spawn([call, body]() mutable {
    try {
      auto out = body(call, call.app().paths().app_data_dir());
      if (!out) return call.reject(out.error());
      call.resolve_json(*out);
    } catch (const std::exception& e) {
      call.reject(e.what());
    } catch (...) {
      call.reject("command " + call.command() + " failed");
    }
  });
  if (!queued) call.reject("the application is shutting down");
}

// A skin command whose one argument is the text under `key`.
template <const char* key, auto command>
framework::Result<nlohmann::ordered_json> skin_with(framework::Invoke& call, const skin_import::AppDataDir& data) {
  auto value = framework::arg<std::string>(call, key);
  if (!value) return framework::err(value.error());
  return nlohmann::ordered_json(command(data, *value));
}

constexpr char kZipPath[] = "zipPath";
constexpr char kSourceDir[] = "sourceDir";
constexpr char kSkinId[] = "skinId";

// Every command the app answers, each with how it reads its arguments and what it runs.
constexpr CommandRow kCommands[] = {
    {"update_tray_icon", update_tray_icon},
    {"play_tray_animation", play_tray_animation},
    {"set_tray_waiting", set_tray_waiting},
    {"tray_host", tray_host},
    {"quit_app", quit_app},
    {"open_session_folder", open_session_folder},
    {"set_show_over_fullscreen", [](framework::Invoke& c) { answer(c, set_show_over_fullscreen(c)); }},
    {"toggle_tasks_window", [](framework::Invoke& c) { answer(c, toggle_tasks_window(c)); }},
    {"sync_tasks_window_position", [](framework::Invoke& c) { answer(c, sync_tasks_window_position(c)); }},
    {"save_steps", [](framework::Invoke& c) { answer(c, step_command(c)); }},
    {"load_steps", [](framework::Invoke& c) { answer(c, step_command(c)); }},
    {"load_step_history", [](framework::Invoke& c) { answer(c, step_command(c)); }},
    {"list_skins",
     [](framework::Invoke& c) {
       skin_task(c, [](framework::Invoke&, const skin_import::AppDataDir& data) -> framework::Result<nlohmann::ordered_json> {
         return nlohmann::ordered_json(skin_import::list_skins(data));
       });
     }},
    {"import_skin_from_zip",
     [](framework::Invoke& c) {
       skin_task(c, skin_with<kZipPath, [](const skin_import::AppDataDir& d, const std::string& zip) {
                   return skin_import::import_skin_from_zip(d, zip);
                 }>);
     }},
    {"import_skin_from_dir", [](framework::Invoke& c) { skin_task(c, skin_with<kSourceDir, skin_import::import_skin_from_dir>); }},
    {"remove_skin", [](framework::Invoke& c) { skin_task(c, skin_with<kSkinId, skin_import::remove_skin>); }},
    {"social_start", [](framework::Invoke& c) { answer(c, social(c, "peerId", social::social_start)); }},
    {"social_stop", [](framework::Invoke& c) { answer(c, social(c, "", social::social_stop)); }},
    {"social_broadcast", [](framework::Invoke& c) { answer(c, social(c, "nickname", social::social_broadcast)); }},
    {"social_get_peers", [](framework::Invoke& c) { answer(c, social(c, "", social::social_get_peers)); }},
};

// The names' lengths bound the search, so a name of another length is refused at once.
constexpr auto kShortest = std::ranges::min(kCommands, {}, [](const CommandRow& r) { return r.name.size(); }).name.size();
constexpr auto kLongest = std::ranges::max(kCommands, {}, [](const CommandRow& r) { return r.name.size(); }).name.size();

}  // namespace

const CommandRow* match_command(std::string_view name) {
  if (name.size() < kShortest || name.size() > kLongest) return nullptr;
  for (const auto& row : kCommands)
    if (row.name == name) return &row;
  return nullptr;
}

bool app_invoke_handler(framework::Invoke& call) {
  const CommandRow* row = match_command(call.command());
  if (!row) return false;
  row->run(call);
  return true;
}

}  // namespace wobbin
