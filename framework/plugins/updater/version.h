#pragma once
// Semantic versions as the update manifest and the configuration write them ("1.2.3",
// "v1.2.3-beta.1+build").
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace framework::plugins::updater {

struct Version {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated identifiers; empty for a release
};

std::optional<Version> parse_version(std::string_view text);
// Precedence: negative, zero or positive; build metadata is ignored.
int compare(const Version& a, const Version& b);

}  // namespace framework::plugins::updater
