#include <framework/args.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/shell.h"
#include "skin_import/skin_library.h"
#include "social/discovery/commands.h"
#include "steps/step_commands.h"

#include <store/store.h>

namespace wobbin {
namespace {

struct Entry {
  std::string_view name;
  Command command;
};

constexpr std::array<Entry, 16> kCommands = {{
    {"update_tray_icon", Command::update_tray_icon},
    {"play_tray_animation", Command::play_tray_animation},
    {"set_show_over_fullscreen", Command::set_show_over_fullscreen},
    {"toggle_tasks_window", Command::toggle_tasks_window},
    {"sync_tasks_window_position", Command::sync_tasks_window_position},
    {"save_steps", Command::save_steps},
    {"load_steps", Command::load_steps},
    {"load_step_history", Command::load_step_history},
    {"list_skins", Command::list_skins},
    {"import_skin_from_zip", Command::import_skin_from_zip},
    {"import_skin_from_dir", Command::import_skin_from_dir},
    {"remove_skin", Command::remove_skin},
    {"social_start", Command::social_start},
    {"social_stop", Command::social_stop},
    {"social_broadcast", Command::social_broadcast},
    {"social_get_peers", Command::social_get_peers},
}};

constexpr std::size_t kShortest = 10;
constexpr std::size_t kLongest = 26;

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
  (void)position_tasks_window(app);
  if (auto shown = tasks->show(); !shown) return framework::err(shown.error());
  (void)position_tasks_window(app);
  (void)tasks->set_focus();
  return std::string("null");
}

framework::Result<std::string> sync_tasks_window_position(framework::Invoke& call) {
  auto side = position_tasks_window(call.app_ptr());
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

// The presence bodies read JSON arguments; a raw byte body is refused here for the command's
// first key, and the two commands without arguments never look at the payload.
framework::Result<std::string> social(framework::Invoke& call, Command command) {
  static const nlohmann::json kNoArgs = nlohmann::json::object();
  const auto* args = std::get_if<nlohmann::json>(&call.payload());
  auto needs_args = [&](std::string_view first_key) -> std::optional<std::string> {
    if (args) return std::nullopt;
    return framework::arg<nlohmann::json>(call, first_key).error();
  };
  std::shared_ptr<framework::Emitter> app = call.app_ptr();
  social::CommandReply reply = framework::err(std::string());
  switch (command) {
    case Command::social_start:
      if (auto bad = needs_args("peerId")) return framework::err(*bad);
      reply = social::social_start(*args, app);
      break;
    case Command::social_broadcast:
      if (auto bad = needs_args("nickname")) return framework::err(*bad);
      reply = social::social_broadcast(*args, app);
      break;
    case Command::social_stop: reply = social::social_stop(kNoArgs, app); break;
    case Command::social_get_peers: reply = social::social_get_peers(kNoArgs, app); break;
    default: return framework::err("not a presence command");
  }
  if (!reply) return framework::err(reply.error());
  return reply->dump();
}

// The skin commands run on the async runtime and answer the call there.
void skin_task(framework::Invoke call, Command command) {
  auto app = call.app_ptr();
  bool queued = app->runtime().spawn([call, command]() mutable {
    try {
      auto data = call.app().paths().app_data_dir();
      nlohmann::ordered_json out;
      switch (command) {
        case Command::list_skins: out = skin_import::list_skins(data); break;
        case Command::import_skin_from_zip: {
          auto zip = framework::arg<std::string>(call, "zipPath");
          if (!zip) return call.reject(zip.error());
          out = skin_import::import_skin_from_zip(data, *zip);
          break;
        }
        case Command::import_skin_from_dir: {
          auto dir = framework::arg<std::string>(call, "sourceDir");
          if (!dir) return call.reject(dir.error());
          out = skin_import::import_skin_from_dir(data, *dir);
          break;
        }
        case Command::remove_skin: {
          auto id = framework::arg<std::string>(call, "skinId");
          if (!id) return call.reject(id.error());
          out = skin_import::remove_skin(data, *id);
          break;
        }
        default: return call.reject("not a skin command");
      }
      call.resolve_json(out);
    } catch (const std::exception& e) {
      call.reject(e.what());
    } catch (...) {
      call.reject("command " + call.command() + " failed");
    }
  });
  if (!queued) call.reject("the application is shutting down");
}

}  // namespace

std::optional<Command> match_command(std::string_view name) {
  if (name.size() < kShortest || name.size() > kLongest) return std::nullopt;
  for (const auto& e : kCommands)
    if (e.name.size() == name.size() && e.name == name) return e.command;
  return std::nullopt;
}

bool app_invoke_handler(framework::Invoke& call) {
  auto command = match_command(call.command());
  if (!command) return false;
  switch (*command) {
    case Command::update_tray_icon: update_tray_icon(call); break;
    case Command::play_tray_animation: play_tray_animation(call); break;
    case Command::set_show_over_fullscreen: answer(call, set_show_over_fullscreen(call)); break;
    case Command::toggle_tasks_window: answer(call, toggle_tasks_window(call)); break;
    case Command::sync_tasks_window_position: answer(call, sync_tasks_window_position(call)); break;
    case Command::save_steps:
    case Command::load_steps:
    case Command::load_step_history: answer(call, step_command(call)); break;
    case Command::list_skins:
    case Command::import_skin_from_zip:
    case Command::import_skin_from_dir:
    case Command::remove_skin: skin_task(call, *command); break;
    case Command::social_start:
    case Command::social_stop:
    case Command::social_broadcast:
    case Command::social_get_peers: answer(call, social(call, *command)); break;
  }
  return true;
}

}  // namespace wobbin
