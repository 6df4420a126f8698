// Arbitrary lines as the newest hook-event log of a provider, read by the log adapter. The first
// input byte places the start of the read tail inside the rest, so the tail may begin mid-line
// or mid-character. Whatever the lines hold, the reading must become a JSON text for the pages.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz_support.h"
#include "monitor/adapters/jsonl_adapter.h"
#include "monitor/update_json.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > monitor::JsonlAdapter::kTailBytes) return 0;
  const std::string_view lines = fuzz::as_text(data + 1, size - 1);

  // Filler in front so that the tail starts `cut` bytes into the lines.
  const std::size_t cut = data[0] % (lines.size() + 1);
  const std::size_t filler = monitor::JsonlAdapter::kTailBytes + 1 + cut - lines.size();
  std::string file(filler - 1, 'x');
  file += '\n';
  file += lines;

  const fs::path dir = fuzz::fresh_folder("logs");
  fs::create_directories(dir / "session");
  fuzz::write_file(dir / "session" / "events.jsonl", file);

  monitor::ProviderConfig config;
  config.meta.id = "claude-code";
  config.meta.name = "Claude Code";
  config.activity.jsonl = monitor::JsonlActivityConfig{"*.jsonl", "timestamp"};
  // The real clock: the log was written just now, so it is never newer than the clock.
  auto adapter = monitor::JsonlAdapter::create(config, dir.string(), monitor::AdapterClock{});
  FUZZ_CHECK(adapter != nullptr);

  const auto snapshot = adapter->poll();
  FUZZ_CHECK(snapshot.has_value());
  std::string text;
  try {
    text = monitor::to_json(*snapshot).dump();
  } catch (const nlohmann::json::exception& e) {
    std::fprintf(stderr, "snapshot does not serialise: %s\n", e.what());
    FUZZ_CHECK(false);
  }
  FUZZ_CHECK(!text.empty());
  return 0;
}
