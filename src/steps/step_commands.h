#pragma once
// The three page commands of the step records: their arguments taken from the call's payload in
// order, the first missing or malformed one refused with the framework's text, then the body.
// Success is the reply's JSON text.
#include <framework/invoke.h>
#include <framework/result.h>
#include <framework/store/store.h>

#include <optional>
#include <string>
#include <string_view>

namespace steps::commands {

framework::Result<std::string> save_steps(framework::store::Registry& stores, const framework::Payload& payload);
framework::Result<std::string> load_steps(framework::store::Registry& stores, const framework::Payload& payload);
framework::Result<std::string> load_step_history(framework::store::Registry& stores, const framework::Payload& payload);

// The command of this name, or nullopt when it is not a step command. Without stores (no store
// plugin) every step command fails.
std::optional<framework::Result<std::string>> run(std::string_view command, framework::store::Registry* stores,
                                                  const framework::Payload& payload);

}  // namespace steps::commands
