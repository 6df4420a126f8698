#include "pack.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>

#include <brotli/encode.h>
#include <sodium.h>

namespace asset_pack {
namespace fs = std::filesystem;

std::string csp_hash(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return std::string("sha256-") + b64;
}

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool ends_with_ci(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && lower(s.substr(s.size() - suffix.size())) == suffix;
}

// True when the attribute text of a start tag has an attribute named `name`.
bool has_attribute(std::string_view attrs, std::string_view name) {
  std::string a = lower(attrs);
  for (std::size_t at = a.find(name); at != std::string::npos; at = a.find(name, at + 1)) {
    bool starts = at == 0 || std::isspace(static_cast<unsigned char>(a[at - 1]));
    std::size_t end = at + name.size();
    bool ends = end == a.size() || a[end] == '=' || a[end] == '/' ||
                std::isspace(static_cast<unsigned char>(a[end]));
    if (starts && ends) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string_view> inline_scripts(std::string_view html) {
  std::vector<std::string_view> out;
  const std::string low = lower(html);
  std::size_t pos = 0;
  while ((pos = low.find("<script", pos)) != std::string::npos) {
    std::size_t name_end = pos + 7;
    if (name_end < low.size() && low[name_end] != '>' && low[name_end] != '/' &&
        !std::isspace(static_cast<unsigned char>(low[name_end]))) {
      pos = name_end;  // <scripts>, <script-x> and the like
      continue;
    }
    std::size_t tag_end = low.find('>', name_end);
    if (tag_end == std::string::npos) break;
    std::size_t close = low.find("</script", tag_end + 1);
    if (close == std::string::npos) break;
    if (!has_attribute(html.substr(name_end, tag_end - name_end), "src"))
      out.push_back(html.substr(tag_end + 1, close - tag_end - 1));
    pos = close + 8;
  }
  return out;
}

bool is_script_module(std::string_view key) {
  return ends_with_ci(key, ".js") || ends_with_ci(key, ".mjs");
}

namespace {

struct File {
  std::string key;
  fs::path path;
  std::string bytes;
  std::string packed;
};

framework::Result<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return framework::err("cannot open " + path.string());
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return framework::err("cannot read " + path.string());
  return bytes;
}

std::string compress(const std::string& bytes, int quality) {
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  if (size == 0) return {};  // too large to bound
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    return {};
  out.resize(size);
  return out;
}

// Files below `dir`, keyed by their relative path under `prefix`. Names starting with "." are
// left out: build stamps and editor files are no page assets.
framework::Result<void> collect(const Source& source, std::vector<File>& files,
                                std::vector<fs::path>& inputs) {
  std::error_code ec;
  if (!fs::is_directory(source.dir, ec))
    return framework::err("not a folder: " + source.dir.string());
  inputs.push_back(source.dir);
  fs::recursive_directory_iterator it(source.dir, fs::directory_options::follow_directory_symlink, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    if (path.filename().string().starts_with(".")) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_directory()) {
      inputs.push_back(path);
      continue;
    }
    if (!it->is_regular_file()) continue;
    // Lexical, so files reached through a linked folder keep their path under the source.
    std::string rel = path.lexically_relative(source.dir).generic_string();
    files.push_back({source.prefix + "/" + rel, path, {}, {}});
    inputs.push_back(path);
  }
  if (ec) return framework::err("cannot list " + source.dir.string() + ": " + ec.message());
  return {};
}

}  // namespace

framework::Result<Table> pack(std::span<const Source> sources, const Options& options) {
  if (sodium_init() < 0) return framework::err("libsodium failed to initialise");
  Table table;
  std::vector<File> files;
  for (const Source& source : sources)
    if (auto ok = collect(source, files, table.inputs); !ok) return std::unexpected(ok.error());
  std::ranges::sort(files, {}, &File::key);
  for (std::size_t i = 1; i < files.size(); ++i)
    if (files[i].key == files[i - 1].key)
      return framework::err("two files for " + files[i].key + ": " + files[i - 1].path.string() +
                            " and " + files[i].path.string());

  for (File& f : files) {
    auto bytes = read_file(f.path);
    if (!bytes) return std::unexpected(bytes.error());
    f.bytes = std::move(*bytes);
  }

  // Brotli at its best quality is slow on images; spread the files over a few threads.
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < files.size();) {
      files[i].packed = compress(files[i].bytes, options.quality);
    }
  };
  {
    std::vector<std::jthread> pool;
    for (unsigned t = 1; t < std::max(1u, options.threads); ++t) pool.emplace_back(work);
    work();
  }

  for (File& f : files) {
    if (f.packed.empty()) return framework::err("brotli failed on " + f.path.string());
    table.entries.push_back({f.key, table.blob.size(), f.packed.size(), f.bytes.size()});
    table.blob += f.packed;
    if (is_script_module(f.key)) table.script_hashes.push_back(csp_hash(f.bytes));
    if (ends_with_ci(f.key, ".html")) {
      PageHashes page{f.key, {}};
      for (std::string_view script : inline_scripts(f.bytes)) page.hashes.push_back(csp_hash(script));
      table.inline_hashes.push_back(std::move(page));
    }
  }
  return table;
}

namespace {

// A C++ (and assembler) string literal body: printable ASCII as is, everything else escaped.
std::string literal(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

}  // namespace

std::string index_source(const Table& table, const fs::path& blob_path) {
  std::ostringstream o;
  o << "// Generated by asset_packer from the built pages; do not edit.\n"
       "#include <cstdint>\n#include <span>\n#include <string_view>\n\n"
       "#include \"context/asset_table.h\"\n\n";
  // The blob is assembled in; only the index is C++.
  std::string incbin = ".incbin " + literal(blob_path.string());
  o << "__asm__(\n"
       "    \".section .rodata.wobbin_assets,\\\"a\\\",@progbits\\n\"\n"
       "    \".balign 16\\n\"\n"
       "    \".globl wobbin_assets_blob\\n\"\n"
       "    \".hidden wobbin_assets_blob\\n\"\n"
       "    \".type wobbin_assets_blob, @object\\n\"\n"
       "    \"wobbin_assets_blob:\\n\"\n"
       "    " << literal(incbin + "\n") << "\n"
       "    \".byte 0\\n\"\n"  // keeps the symbol inside its section when the blob is empty
       "    \".size wobbin_assets_blob, . - wobbin_assets_blob\\n\"\n"
       "    \".previous\\n\");\n\n";
  o << "extern \"C\" __attribute__((visibility(\"hidden\"))) const std::uint8_t wobbin_assets_blob[];\n\n"
       "namespace {\n\n"
       "using Bytes = std::span<const std::uint8_t>;\n\n";

  o << "constinit const framework::Asset entries[] = {\n";
  for (const Entry& e : table.entries)
    o << "    {" << literal(e.key) << ", Bytes(wobbin_assets_blob + " << e.offset << ", " << e.stored
      << "), " << e.size << "},\n";
  if (table.entries.empty()) o << "    {\"\", Bytes(), 0},\n";
  o << "};\n\n";

  o << "constinit const std::string_view script_hashes[] = {\n";
  for (const std::string& h : table.script_hashes) o << "    " << literal(h) << ",\n";
  if (table.script_hashes.empty()) o << "    \"\",\n";
  o << "};\n\n";

  for (std::size_t i = 0; i < table.inline_hashes.size(); ++i) {
    if (table.inline_hashes[i].hashes.empty()) continue;
    o << "constinit const std::string_view inline_" << i << "[] = {\n";
    for (const std::string& h : table.inline_hashes[i].hashes) o << "    " << literal(h) << ",\n";
    o << "};\n";
  }
  o << "constinit const framework::PageScriptHashes pages[] = {\n";
  for (std::size_t i = 0; i < table.inline_hashes.size(); ++i) {
    const PageHashes& p = table.inline_hashes[i];
    o << "    {" << literal(p.page_key) << ", "
      << (p.hashes.empty() ? std::string("{}") : "inline_" + std::to_string(i)) << "},\n";
  }
  if (table.inline_hashes.empty()) o << "    {\"\", {}},\n";
  o << "};\n\n";

  auto span_of = [](const char* name, std::size_t n) {
    return "std::span(" + std::string(name) + ", " + std::to_string(n) + ")";
  };
  o << "constinit const framework::AssetTable table{\n"
    << "    " << span_of("entries", table.entries.size()) << ",\n"
    << "    " << span_of("script_hashes", table.script_hashes.size()) << ",\n"
    << "    " << span_of("pages", table.inline_hashes.size()) << ",\n"
    << "};\n\n"
       "}  // namespace\n\n"
       "const framework::AssetTable& wobbin_asset_table() { return table; }\n";
  return o.str();
}

std::string depfile(const Table& table, const fs::path& target) {
  auto escape = [](const std::string& p) {
    std::string out;
    for (char c : p) {
      if (c == ' ' || c == '#') out += '\\';
      if (c == '$') out += '$';
      out += c;
    }
    return out;
  };
  std::string out = escape(target.string()) + ":";
  for (const fs::path& p : table.inputs) out += " \\\n  " + escape(p.string());
  return out + "\n";
}

}  // namespace asset_pack
