#pragma once
// The page files compiled into the program: brotli-compressed entries keyed by their path
// ("/index.html", "/assets/...", "/skins/..."), plus the hashes the content security policy needs.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace framework {

struct Asset {
  std::string_view key;                 // leading "/", forward slashes, case-sensitive
  std::span<const std::uint8_t> brotli; // the stored (compressed) bytes
  std::size_t size = 0;                 // decompressed size
};

struct PageScriptHashes {
  std::string_view page_key;                   // e.g. "/index.html"
  std::span<const std::string_view> hashes;    // "sha256-<base64>" of its inline scripts
};

struct AssetTable {
  std::span<const Asset> entries;                        // sorted by key (byte order)
  std::span<const std::string_view> global_script_hashes; // one per script module, in key order
  std::span<const PageScriptHashes> inline_script_hashes;

  // Exact-key lookup; nullptr when the table has no such entry.
  const Asset* find(std::string_view key) const {
    auto it = std::lower_bound(entries.begin(), entries.end(), key,
                               [](const Asset& a, std::string_view k) { return a.key < k; });
    return (it != entries.end() && it->key == key) ? &*it : nullptr;
  }
};

}  // namespace framework
