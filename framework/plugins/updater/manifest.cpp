/*
 * Turns manifest text into a checked JSON object, then picks one platform's package out of it.
 * Parsing settles the nesting, the object shape and the version; a platform's entry is looked at
 * when release_for asks for it, so a manifest lacking one platform still parses.
 */
#include "updater/manifest.h"

#include <framework/json_depth.h>

#include "updater/http.h"
#include "updater/version.h"

namespace framework::plugins::updater {

using nlohmann::ordered_json;

Result<ordered_json> parse_manifest(std::string_view text, std::string_view source) {
  const std::string from = "the update manifest from " + std::string(source);
  // Copying or writing a parsed value recurses per level: a deep text never becomes one.
  if (!json_within_depth(text))
    return std::unexpected(from + " is nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  // With exceptions turned off by the false, malformed text gives a discarded value instead of
  // throwing.
  ordered_json manifest = ordered_json::parse(text, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object()) return std::unexpected(from + " is not valid JSON");
  auto v = manifest.find("version");
  if (v == manifest.end() || !v->is_string()) return std::unexpected("the update manifest has no version");
  if (!parse_version(v->get<std::string>()))
    return std::unexpected("the update manifest's version \"" + v->get<std::string>() + "\" is not valid");
  return manifest;
}

Result<Release> release_for(const ordered_json& manifest, std::string_view platform) {
  const std::string p(platform);
  // The manifest must be an object, because value() throws on other types; the is_object test
  // below guards the nested lookup likewise.
  const auto platforms = manifest.value("platforms", ordered_json::object());
  const auto entry = platforms.is_object() ? platforms.value(p, ordered_json()) : ordered_json();
  // A missing field reads as null, so absent and wrongly typed entries fail alike.
  if (!entry.is_object() || !entry.value("url", ordered_json()).is_string() ||
      !entry.value("signature", ordered_json()).is_string())
    return std::unexpected("the update manifest has no package for " + p);
  const auto version = manifest.value("version", ordered_json());
  if (!version.is_string()) return std::unexpected("the update manifest has no version");
  Release r{version.get<std::string>(), entry["url"].get<std::string>(),
            entry["signature"].get<std::string>()};
  // Parsed only to refuse a bad address early; the release keeps the text as written.
  if (auto u = parse_url(r.url); !u) return std::unexpected("the update package address is not valid: " + u.error());
  return r;
}

}  // namespace framework::plugins::updater
