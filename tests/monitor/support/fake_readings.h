#pragma once
// Readings as the engine's stages receive them, made in one line.
#include <string>

#include "monitor/snapshot.h"

namespace engine_fakes {

using monitor::ActivityLevel;
using monitor::ProviderSnapshot;

ProviderSnapshot reading(std::string id, std::string name, ActivityLevel level, bool fallback = false);
// A reading as the git status adapter makes it (its kind marks it).
ProviderSnapshot git_reading(std::string id, std::string name, ActivityLevel level);

}  // namespace engine_fakes
