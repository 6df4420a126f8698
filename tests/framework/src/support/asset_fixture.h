#pragma once
// Builds a small asset table in memory, compressed the way the packer stores it.
#include <framework/assets.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace fixture {

class Assets {
 public:
  // Files as (key, content); keys get sorted.
  Assets(std::vector<std::pair<std::string, std::string>> files, std::vector<std::string> global_hashes = {});

  const framework::AssetTable& table() const { return table_; }

 private:
  std::deque<std::string> keys_;
  std::deque<std::vector<std::uint8_t>> blobs_;
  std::vector<framework::Asset> entries_;
  std::deque<std::string> hash_text_;
  std::vector<std::string_view> hashes_;
  framework::AssetTable table_;
};

std::vector<std::uint8_t> brotli(const std::string& s);

}  // namespace fixture
