#pragma once
// The update manifest: {"version", "notes"?, "pub_date"?, "platforms": {"<os>-<arch>":
// {"url", "signature"}}}, read from outside and so bounded in nesting before it is parsed.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include <framework/result.h>

namespace framework::plugins::updater {

// A JSON object with a valid version, no deeper than the program's nesting bound. `source`
// names where it came from in the errors.
Result<nlohmann::ordered_json> parse_manifest(std::string_view text, std::string_view source);

// What the manifest offers for one platform.
struct Release {
  std::string version;  // as the manifest writes it
  std::string url;
  std::string signature;
  bool operator==(const Release&) const = default;
};
Result<Release> release_for(const nlohmann::ordered_json& manifest, std::string_view platform);

}  // namespace framework::plugins::updater
