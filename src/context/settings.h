#pragma once
// Values of our own for the endpoints the configuration refers to by kind.
#include <string_view>

namespace wobbin::settings {

// Deployment values a build is given; each is empty, and its use is off, without one.
// The sign-in service's origin, given with its address and key.
#ifndef WOBBIN_AUTH_ORIGIN
#define WOBBIN_AUTH_ORIGIN ""
#endif
inline constexpr std::string_view kAuthOrigin = WOBBIN_AUTH_ORIGIN;
// The maker's site and its origin.
#ifndef WOBBIN_MAKER_SITE
#define WOBBIN_MAKER_SITE ""
#endif
#ifndef WOBBIN_MAKER_ORIGIN
#define WOBBIN_MAKER_ORIGIN ""
#endif
inline constexpr std::string_view kMakerSite = WOBBIN_MAKER_SITE;
inline constexpr std::string_view kMakerOrigin = WOBBIN_MAKER_ORIGIN;
// Where the updater asks for the latest release, and the base64 of the minisign public-key file
// (comment line + key line) its packages are signed with; both or neither.
#ifndef WOBBIN_UPDATE_ENDPOINT
#define WOBBIN_UPDATE_ENDPOINT ""
#endif
#ifndef WOBBIN_UPDATER_PUBKEY
#define WOBBIN_UPDATER_PUBKEY ""
#endif
inline constexpr std::string_view kUpdateEndpoint = WOBBIN_UPDATE_ENDPOINT;
inline constexpr std::string_view kUpdaterPubkey = WOBBIN_UPDATER_PUBKEY;
// Overrides the resource folder (tests and development).
inline constexpr std::string_view kResourceDirEnv = "WOBBIN_RESOURCE_DIR";

}  // namespace wobbin::settings
