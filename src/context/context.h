#pragma once
// The generated application context: configuration, package information, window icon,
// grants and the embedded pages.
#include <framework/config.h>

#include <string>
#include <string_view>

namespace wobbin {

// The deployment values of a build; an empty one is not configured.
struct Deployment {
  std::string_view auth_origin{};
  std::string_view maker_origin{};
  std::string_view update_endpoint{};
  std::string_view updater_pubkey{};
};

// The values this build was given.
Deployment built_deployment();

// Builds the whole context from constants and the deployment values; the asset table is moved in
// unchanged.
framework::AppContext generate_app_context(framework::AssetTable assets, const Deployment& deployment = built_deployment());

// The context thread's work: generate_app_context, exactly once.
framework::AppContext app_context(framework::AssetTable assets);

// The pages' content policy; connect-src names the sign-in service and the maker's site only when
// they are configured.
std::string content_security_policy(const Deployment& deployment);

// The grants of the three windows and the fs / opener scopes.
framework::Acl window_grants();

}  // namespace wobbin
