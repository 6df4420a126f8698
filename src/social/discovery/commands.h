#pragma once
// The four LAN presence commands as the dispatcher calls them: JSON arguments in (taken by their
// camelCase keys, in order), a JSON reply or an error text out.
#include "social/discovery/records.h"

#include <framework/emitter.h>
#include <framework/result.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <vector>

namespace social {

using CommandReply = framework::Result<nlohmann::ordered_json>;

// `app` is the handle the listener raises "social-peer-update" through; it is kept while presence runs.
CommandReply social_start(const nlohmann::json& args, const std::shared_ptr<framework::Emitter>& app);
CommandReply social_stop(const nlohmann::json& args, const std::shared_ptr<framework::Emitter>& app);
CommandReply social_broadcast(const nlohmann::json& args,
                              const std::shared_ptr<framework::Emitter>& app);
CommandReply social_get_peers(const nlohmann::json& args,
                              const std::shared_ptr<framework::Emitter>& app);

// The reply of social_get_peers as an ordered JSON array (same text as serialize_social_peers).
nlohmann::ordered_json peers_to_json(const std::vector<SocialPeer>& peers);

}  // namespace social
