// Any text as the update manifest. Nothing nested deeper than the program's bound is accepted;
// what is accepted writes back to a text read as the same manifest offering the same release.
#include <cstddef>
#include <cstdint>

#include <framework/json_depth.h>
#include <updater/manifest.h>

#include "fuzz_support.h"

namespace up = framework::plugins::updater;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::as_text(data, size);
  const auto manifest = up::parse_manifest(text, "fuzz");
  if (framework::json_nesting_depth(text) > framework::kMaxJsonDepth) FUZZ_CHECK(!manifest);
  if (!manifest) return 0;

  // What a check answers holds the whole manifest; it must be written without trouble.
  const nlohmann::ordered_json answer = {{"version", (*manifest)["version"]}, {"rawJson", *manifest}};
  const auto again = up::parse_manifest(answer.dump(), "fuzz");
  FUZZ_CHECK(again && (*again)["version"] == (*manifest)["version"]);

  const auto back = up::parse_manifest(manifest->dump(), "fuzz");
  FUZZ_CHECK(back && *back == *manifest);
  const auto release = up::release_for(*manifest, "linux-x86_64");
  const auto release_back = up::release_for(*back, "linux-x86_64");
  FUZZ_CHECK(release.has_value() == release_back.has_value());
  if (release) FUZZ_CHECK(*release == *release_back);
  return 0;
}
