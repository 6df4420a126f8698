#pragma once
// Packs folders of built page files into one blob of brotli entries plus the index the program
// compiles in (keys, offsets, sizes and the script hashes of the content security policy).
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <framework/result.h>

namespace asset_pack {

struct Source {
  std::filesystem::path dir;
  std::string prefix;  // key prefix without a trailing "/", e.g. "" or "/skins"
};

struct Entry {
  std::string key;
  std::uint64_t offset = 0;  // into the blob
  std::uint64_t stored = 0;  // compressed length
  std::uint64_t size = 0;    // decompressed length
};

struct PageHashes {
  std::string page_key;
  std::vector<std::string> hashes;
};

struct Table {
  std::string blob;                        // the entries' brotli streams, back to back
  std::vector<Entry> entries;              // sorted by key (byte order)
  std::vector<std::string> script_hashes;  // one per script module, in key order
  std::vector<PageHashes> inline_hashes;   // one per HTML document, in key order
  std::vector<std::filesystem::path> inputs;  // every file and folder read, for the build's depfile
};

struct Options {
  int quality = 11;  // brotli quality
  unsigned threads = 1;
};

// "sha256-" + Base64 of the SHA-256 digest: a script source of the content security policy.
std::string csp_hash(std::string_view bytes);

// The bodies of the inline scripts of an HTML document (script elements without a src).
std::vector<std::string_view> inline_scripts(std::string_view html);

// Whether the key names a script module whose hash goes into "script-src".
bool is_script_module(std::string_view key);

framework::Result<Table> pack(std::span<const Source> sources, const Options& options);

// The C++ source of the table; the blob file is embedded from `blob_path` by the assembler.
std::string index_source(const Table& table, const std::filesystem::path& blob_path);

// A make-style dependency file naming every input of the table.
std::string depfile(const Table& table, const std::filesystem::path& target);

}  // namespace asset_pack
