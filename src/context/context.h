#pragma once
// The generated application context: configuration, package information, window icon,
// grants and the embedded pages.
#include <framework/config.h>

#include <string>
#include <string_view>

namespace wobbin {

// Builds the whole context from constants; the asset table is moved in unchanged.
framework::AppContext generate_app_context(framework::AssetTable assets);

// The context thread's work: generate_app_context, exactly once.
framework::AppContext app_context(framework::AssetTable assets);

// The pages' content policy; connect-src names the sign-in service only when there is one.
std::string content_security_policy(std::string_view auth_origin);

// The grants of the three windows and the fs / opener scopes.
framework::Acl window_grants();

}  // namespace wobbin
