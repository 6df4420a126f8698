#pragma once
// Small skin folders and scratch space made by the tests.
#include <filesystem>
#include <string>

#include "support/zip_fixtures.h"

namespace skin_test {

// A fresh folder under the system's temporary folder, removed with its content at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, const std::string& content);
std::string read_file(const std::filesystem::path& path);

// A description that passes the check: one "idle" state drawn from "sprite.webp".
std::string good_description(const std::string& name = "Test Cat");

// The files of a good skin, each name prefixed with `prefix` (for example "cat/").
Files good_skin_files(const std::string& prefix = "", const std::string& name = "Test Cat");

// Writes a good skin into `folder` (created when missing).
void write_good_skin(const std::filesystem::path& folder, const std::string& name = "Test Cat");

// Every path below `folder`, relative and sorted, links included, folders marked with "/".
std::string tree_of(const std::filesystem::path& folder);

}  // namespace skin_test
