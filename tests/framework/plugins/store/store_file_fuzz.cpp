// Any bytes as a store file at first open. A file that loads writes back to a text that loads
// to the same entries; one that does not is set aside whole and the store starts empty.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <framework/store/store.h>

#include "fuzz_support.h"

namespace {

namespace fs = std::filesystem;
using framework::store::Options;
using framework::store::Registry;

std::shared_ptr<framework::store::Store> open_in(Registry& registry) {
  Options options;
  options.auto_save = std::nullopt;
  auto store = registry.open("state.json", options);
  FUZZ_CHECK(store.has_value());
  return *store;
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(fuzz::as_text(data, size));
  const fs::path dir = fuzz::fresh_folder("store");
  fuzz::write_file(dir / "state.json", bytes);

  std::string text;
  framework::store::Store::Entries entries;
  {
    Registry registry([&]() -> framework::Result<fs::path> { return dir; },
                      std::make_shared<framework::store::ManualTimer>());
    auto store = open_in(registry);
    text = store->text();
    entries = store->entries();
    if (!fs::exists(dir / "state.json")) {
      // Set aside: the one other file there holds the bytes as they were.
      FUZZ_CHECK(entries.empty());
      std::size_t others = 0;
      for (const auto& e : fs::directory_iterator(dir)) {
        ++others;
        FUZZ_CHECK(e.path().filename().string().rfind("state.json.corrupt-", 0) == 0);
        FUZZ_CHECK(read_all(e.path()) == bytes);
      }
      FUZZ_CHECK(others == 1);
    }
  }

  const fs::path again = fuzz::fresh_folder("store-again");
  fuzz::write_file(again / "state.json", text);
  Registry registry([&]() -> framework::Result<fs::path> { return again; },
                    std::make_shared<framework::store::ManualTimer>());
  auto reopened = open_in(registry);
  FUZZ_CHECK(fs::exists(again / "state.json"));
  FUZZ_CHECK(reopened->entries() == entries);
  return 0;
}
