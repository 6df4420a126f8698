// Any bytes as the skin.json of a folder that holds a few images, a subfolder and a link that
// leads out of it. An accepted description names only files inside the folder; the id rules
// give only ids made of [a-z0-9_-].
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "skin_import/skin_files.h"

namespace fs = std::filesystem;

namespace {

const fs::path& skin_folder() {
  static const fs::path folder = [] {
    const fs::path root = fuzz::fresh_folder("skin");
    fs::create_directories(root / "skin" / "anim");
    fuzz::write_file(root / "outside.gif", "GIF89a");
    fuzz::write_file(root / "skin" / "pet.png", "\x89PNG\r\n\x1a\n");
    fuzz::write_file(root / "skin" / "idle.gif", "GIF89a");
    fuzz::write_file(root / "skin" / "anim" / "walk.webp", "RIFF");
    fs::create_symlink("../outside.gif", root / "skin" / "away.gif");
    return root / "skin";
  }();
  return folder;
}

bool id_text(const std::string& id) {
  for (const char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const fs::path& folder = skin_folder();
  fuzz::write_file(folder / "skin.json", text);

  const auto doc = skin_import::validate_skin_dir(folder);
  if (doc) {
    const fs::path root = fs::canonical(folder);
    for (const auto& [state, record] : doc->at("animations").items()) {
      const fs::path file = fs::canonical(folder / record.at("file").get<std::string>());
      const fs::path rel = file.lexically_relative(root);
      FUZZ_CHECK(!rel.empty() && *rel.begin() != "..");
    }
    if (doc->at("name").is_string()) {
      const std::string name = doc->at("name").get<std::string>();
      if (auto id = skin_import::normalize_skin_id(name)) FUZZ_CHECK(!id->empty() && id_text(*id));
    }
  } else {
    // The text reaches a page inside a JSON reply.
    FUZZ_CHECK(!doc.error().empty() && skin_import::is_valid_utf8(doc.error()));
  }

  if (auto id = skin_import::normalize_skin_id(text)) FUZZ_CHECK(!id->empty() && id_text(*id));
  const std::string stem_id = skin_import::skin_id_from_stem(text);
  FUZZ_CHECK(!stem_id.empty() && id_text(stem_id));
  return 0;
}
