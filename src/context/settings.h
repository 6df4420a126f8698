#pragma once
// Values of our own for the endpoints the configuration refers to by kind.
#include <string_view>

namespace wobbin::settings {

inline constexpr std::string_view kMakerSite = "https://wobbin.app";
inline constexpr std::string_view kUpdateEndpoint = "https://wobbin.app/releases/latest.json";
inline constexpr std::string_view kCodeHostSite = "https://github.com";
inline constexpr std::string_view kCodeHostApi = "https://api.github.com";
inline constexpr std::string_view kAuthProject = "https://wobbin-auth.supabase.co";
inline constexpr std::string_view kAuthWildcard = "https://*.supabase.co";
// Base64 of the minisign public-key file (comment line + key line).
inline constexpr std::string_view kUpdaterPubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNUY2M0EyNzRBRDg4RUJFMApSV1RnNjRpdGRLSmpYekxZUUNndkNBUlpTMGNJaVRINDY3TXlvd3VVQ0JCclp5bjNSWWlZak1Xdgo=";
// Overrides the resource folder (tests and development).
inline constexpr std::string_view kResourceDirEnv = "WOBBIN_RESOURCE_DIR";

}  // namespace wobbin::settings
