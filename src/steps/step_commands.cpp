/*
 * Turns page calls on step records into store operations and JSON replies. run picks the body by
 * command name; the body reads its arguments, calls the store function and writes the reply text.
 * The first failure ends the call and its text is passed back, so nothing is saved unless all the
 * arguments were accepted.
 */
#include "steps/step_commands.h"

#include "steps/step_store.h"

#include <framework/args.h>

namespace steps::commands {

using framework::arg;
using framework::err;
using framework::Result;

Result<std::string> save_steps(framework::store::Registry& stores, const framework::Payload& payload) {
  constexpr std::string_view cmd = "save_steps";
  auto date = arg<std::string>(payload, cmd, "date");
  if (!date) return err(date.error());
  auto count = arg<std::uint64_t>(payload, cmd, "steps");
  if (!count) return err(count.error());
  auto peak = arg<double>(payload, cmd, "peakScore");
  if (!peak) return err(peak.error());
  // Checked before the later arguments are read, so a score that is not finite is reported even
  // when activeMinutes is bad too.
  if (auto finite = check_peak_score(*peak); !finite) {
    return err(framework::invalid_args("peakScore", cmd, finite.error()));
  }
  auto minutes = arg<std::uint32_t>(payload, cmd, "activeMinutes");
  if (!minutes) return err(minutes.error());
  auto hourly = arg<std::optional<std::vector<std::uint64_t>>>(payload, cmd, "hourlySteps");
  if (!hourly) return err(hourly.error());
  auto providers = arg<std::optional<std::map<std::string, std::uint32_t>>>(payload, cmd, "providerMinutes");
  if (!providers) return err(providers.error());

  // The two optional arguments go on as they are; an empty one is not replaced by an empty list or
  // map.
  auto saved = save_step_record(stores, std::move(*date), *count, *peak, *minutes, std::move(*hourly),
                                std::move(*providers));
  if (!saved) return err(saved.error());
  return std::string("null");
}

Result<std::string> load_steps(framework::store::Registry& stores, const framework::Payload& payload) {
  auto date = arg<std::string>(payload, "load_steps", "date");
  if (!date) return err(date.error());
  // Qualified, because the plain name would find the command being defined here.
  auto record = steps::load_steps(stores, *date);
  if (!record) return err(record.error());
  // A day without a record is a success with the reply null, not an error.
  return *record ? serialize_step_record(**record) : std::string("null");
}

Result<std::string> load_step_history(framework::store::Registry& stores, const framework::Payload&) {
  auto history = steps::load_step_history(stores);
  if (!history) return err(history.error());
  // Records keep the order the store gave them, and an empty history yields "[]".
  std::string out = "[";
  for (std::size_t i = 0; i < history->size(); ++i) {
    if (i > 0) out += ',';
    serialize_step_record((*history)[i], out);
  }
  out += ']';
  return out;
}

std::optional<Result<std::string>> run(std::string_view command, framework::store::Registry* stores,
                                       const framework::Payload& payload) {
  using Body = Result<std::string> (*)(framework::store::Registry&, const framework::Payload&);
  Body body = command == "save_steps"          ? &save_steps
              : command == "load_steps"        ? &load_steps
              : command == "load_step_history" ? &load_step_history
                                               : nullptr;
  // The name is tested before the stores, so an unknown command gives nullopt even when there are
  // no stores, and the caller can still offer it elsewhere.
  if (!body) return std::nullopt;
  if (!stores) return Result<std::string>(err("the store plugin is not running"));
  return body(*stores, payload);
}

}  // namespace steps::commands
