#pragma once
// Readings as the engine's stages receive them, made in one line.
#include <optional>
#include <string>

#include "monitor/snapshot.h"

namespace engine_fakes {

using monitor::ActivityLevel;
using monitor::ProviderSnapshot;

ProviderSnapshot reading(std::string id, std::string name, ActivityLevel level, bool fallback = false);
// A reading as the git status adapter makes it (its kind marks it).
ProviderSnapshot git_reading(std::string id, std::string name, ActivityLevel level);
// Puts a warning on a git reading with the counts the adapter writes beside such a warning: one
// file in conflict when it speaks of a conflict (冲突), one deleted (删除), one configuration file
// (配置文件), so a table of warnings reads as one of the adapter's.
void set_git_warning(ProviderSnapshot& git, std::optional<std::string> message);

}  // namespace engine_fakes
