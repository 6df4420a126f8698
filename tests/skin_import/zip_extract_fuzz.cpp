// Any bytes as a skin archive, unpacked into a folder four levels down a private tree. After
// each run nothing may exist in that tree outside the destination, no link may exist below it,
// and what was written keeps within the entry and size limits.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz_support.h"
#include "skin_import/skin_files.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path base = fuzz::fresh_folder("zip");
  const fs::path archive = base / "skin.zip";
  const fs::path destination = base / "l1" / "l2" / "l3" / "out";
  fs::create_directories(destination);
  fuzz::write_file(archive, fuzz::as_text(data, size));

  (void)skin_import::extract_skin_zip(archive, destination);

  std::uintmax_t bytes = 0;
  std::size_t files = 0;
  for (auto it = fs::recursive_directory_iterator(base); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path p = it->path();
    if (p == archive || p == base / "l1" || p == base / "l1" / "l2" || p == base / "l1" / "l2" / "l3" ||
        p == destination)
      continue;
    const fs::path rel = p.lexically_relative(destination);
    FUZZ_CHECK(!rel.empty() && *rel.begin() != "..");  // outside the destination
    FUZZ_CHECK(!it->is_symlink());
    if (it->is_regular_file()) {
      ++files;
      bytes += it->file_size();
    }
  }
  FUZZ_CHECK(files <= skin_import::kMaxZipEntries);
  FUZZ_CHECK(bytes <= skin_import::kMaxTotalBytes);
  return 0;
}
