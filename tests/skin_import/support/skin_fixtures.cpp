/*
 * Makes the scratch folders, plain files and small valid skins that the tests start from, and
 * lists folders as text for comparison. The skin files are defined once, in good_skin_files;
 * write_good_skin puts that same set on disk, so zip and folder imports are tested with equal
 * content.
 */
#include "support/skin_fixtures.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace skin_test {

ScratchDir::ScratchDir() {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path p = fs::temp_directory_path() / ("skin-test-" + std::to_string(random()));
    // create_directory returns false when the name is already taken, so a folder of another run is
    // never adopted.
    if (fs::create_directory(p)) {
      // Resolves links in the temporary path, so that later comparisons see the real location.
      path_ = fs::canonical(p);
      return;
    }
  }
  throw std::runtime_error("no scratch folder");
}

ScratchDir::~ScratchDir() {
  // The error code keeps a failed clean-up from throwing out of a destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void write_file(const fs::path& path, const std::string& content) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as an empty string.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string good_description(const std::string& name) {
  // The name is inserted without escaping, so it must not contain quotes or backslashes.
  return R"({"name": ")" + name + R"(", "version": "1.0.0", "author": "tests", "format": "sprite",
  "size": {"width": 82, "height": 100},
  "animations": {"idle": {"file": "sprite.webp", "loop": true,
    "sprite": {"frameWidth": 192, "frameHeight": 208, "frameCount": 6, "columns": 8, "fps": 6}}}})";
}

Files good_skin_files(const std::string& prefix, const std::string& name) {
  // Tests remove files by position, so this order matters.
  return {{prefix + "skin.json", good_description(name)},
          {prefix + "pet.png", "not really a png"},
          {prefix + "sprite.webp", "not really a webp"}};
}

void write_good_skin(const fs::path& folder, const std::string& name) {
  fs::create_directories(folder);
  for (const auto& [file, content] : good_skin_files("", name)) write_file(folder / file, content);
}

std::string tree_of(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::string rel = fs::relative(it->path(), folder).string();
    // Links are tested first, because is_directory follows them.
    if (it->is_symlink()) rel += "@";
    else if (it->is_directory()) rel += "/";
    names.push_back(rel);
  }
  std::sort(names.begin(), names.end());
  std::string out;
  for (const auto& n : names) out += n + "\n";
  return out;
}

}  // namespace skin_test
