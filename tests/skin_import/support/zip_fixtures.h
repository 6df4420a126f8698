#pragma once
// Archives made by the tests: ordinary ones through libzip, hostile ones byte by byte where
// libzip will not write the form (names with NUL, lying sizes, entries sharing their data).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace skin_test {

// name -> content; a name ending in "/" becomes a folder entry.
using Files = std::vector<std::pair<std::string, std::string>>;

void write_zip(const std::filesystem::path& archive, const Files& files);

struct RawEntry {
  RawEntry(std::string entry_name, std::string content)
      : name(std::move(entry_name)), data(std::move(content)) {}
  std::string name;  // written as given, NUL bytes included
  std::string data;  // uncompressed content
  bool deflate = true;
  std::optional<std::uint32_t> declared_size;  // the uncompressed size written in the headers
  std::uint32_t unix_mode = 0100644;           // external attributes, upper half
  std::optional<std::size_t> same_data_as;     // index of an earlier entry whose record to share
};

void write_raw_zip(const std::filesystem::path& archive, const std::vector<RawEntry>& entries);

}  // namespace skin_test
