#pragma once
// Values of our own for the endpoints the configuration refers to by kind.
#include <string_view>

namespace wobbin::settings {

inline constexpr std::string_view kMakerSite = "https://wobbin.app";
inline constexpr std::string_view kUpdateEndpoint = "https://wobbin.app/releases/latest.json";
inline constexpr std::string_view kCodeHostSite = "https://github.com";
inline constexpr std::string_view kCodeHostApi = "https://api.github.com";
// The sign-in service's origin, given to the build with its address and key; empty without one.
#ifndef WOBBIN_AUTH_ORIGIN
#define WOBBIN_AUTH_ORIGIN ""
#endif
inline constexpr std::string_view kAuthOrigin = WOBBIN_AUTH_ORIGIN;
// Base64 of the minisign public-key file (comment line + key line).
inline constexpr std::string_view kUpdaterPubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNUY2M0EyNzRBRDg4RUJFMApSV1RnNjRpdGRLSmpYekxZUUNndkNBUlpTMGNJaVRINDY3TXlvd3VVQ0JCclp5bjNSWWlZak1Xdgo=";
// Overrides the resource folder (tests and development).
inline constexpr std::string_view kResourceDirEnv = "WOBBIN_RESOURCE_DIR";

}  // namespace wobbin::settings
