/*
 * Compresses texts with Brotli and lays them out as an asset table sorted by key, with each text's
 * original size.
 */
#include "support/asset_fixture.h"

#include <brotli/encode.h>

#include <algorithm>
#include <stdexcept>

namespace fixture {

std::vector<std::uint8_t> brotli(const std::string& s) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(s.size()) + 16);
  // Goes in as the buffer's capacity and comes back as the compressed length.
  std::size_t n = out.size();
  if (!BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, s.size(),
                             reinterpret_cast<const std::uint8_t*>(s.data()), &n, out.data()))
    throw std::runtime_error("brotli encode failed");
  out.resize(n);
  return out;
}

Assets::Assets(std::vector<std::pair<std::string, std::string>> files, std::vector<std::string> global_hashes) {
  std::sort(files.begin(), files.end());
  for (auto& [k, v] : files) {
    keys_.push_back(k);
    blobs_.push_back(brotli(v));
    entries_.push_back(framework::Asset{keys_.back(), blobs_.back(), v.size()});
  }
  for (auto& h : global_hashes) {
    hash_text_.push_back(h);
    // This view stays valid because a deque does not move its elements on push_back.
    hashes_.push_back(hash_text_.back());
  }
  table_.entries = entries_;
  table_.global_script_hashes = hashes_;
}

}  // namespace fixture
