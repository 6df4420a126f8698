#pragma once
// Small figure bases (several kinds, with and without hair and clothes) in PNG and BMP, plus a
// grid sheet of all of them.
#include <filesystem>

namespace skin_art {

void write_art_pack(const std::filesystem::path& folder);

}  // namespace skin_art
