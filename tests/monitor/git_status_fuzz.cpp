// Any bytes as the output of `git status --porcelain -z`. The reading must become a JSON text
// for the pages and count no more changes than the listing has fields.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "monitor/adapters/git_status_adapter.h"
#include "monitor/update_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view listing = fuzz::as_text(data, size);
  const auto snapshot = monitor::git_status_snapshot(listing, 1797398150594);
  std::size_t fields = 1;
  for (const char c : listing) fields += c == '\0';
  FUZZ_CHECK(snapshot.files_changed.value_or(0) <= fields);
  try {
    FUZZ_CHECK(!monitor::to_json(snapshot).dump().empty());
  } catch (const nlohmann::json::exception& e) {
    std::fprintf(stderr, "snapshot does not serialise: %s\n", e.what());
    FUZZ_CHECK(false);
  }
  return 0;
}
