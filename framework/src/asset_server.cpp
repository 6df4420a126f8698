/*
 * Answers requests for the application's pages and files from a table of brotli-compressed assets.
 * serve finds the asset for the path, unpacks it and works out its media type from the extension
 * or, failing that, from the unpacked bytes. HTML pages also pass through complete_page with the
 * script hashes, which gives back the final document and its policy. An unknown path gets the main
 * page, so only a table without "/index.html" can leave a request without an asset.
 */
#include "framework/asset_server.h"

#include <brotli/decode.h>

#include <array>
#include <cstring>

#include "framework/csp.h"

namespace framework {
namespace {

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A dot before the last slash belongs to a folder: "/v1.2/readme" has no extension, "/a.tar.gz"
// has "gz".
std::string_view extension(std::string_view key) {
  auto slash = key.rfind('/');
  auto dot = key.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return key.substr(dot + 1);
}

// Changes ASCII letters only, whatever the locale, so other bytes of binary content stay as they
// are.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool starts(std::string_view content, std::string_view magic) { return content.substr(0, magic.size()) == magic; }

}  // namespace

// "%41" becomes "A". A '%' without two hex digits after it is kept as it stands, and '+' is not
// turned into a space.
std::string percent_decode(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size()) {
      int h = hex(path[i + 1]), l = hex(path[i + 2]);
      if (h >= 0 && l >= 0) {
        out += static_cast<char>(h * 16 + l);
        i += 2;
        continue;
      }
    }
    out += path[i];
  }
  return out;
}

// Tries the exact key, then ".html", then the folder's index: "/docs/" looks for "/docs",
// "/docs.html" and "/docs/index.html" in turn.
const Asset* resolve_asset(const AssetTable& table, std::string_view request_path) {
  std::string path(request_path);
  // Cut before decoding, so that an encoded "%3F" stays part of the file name instead of starting
  // a query.
  if (auto q = path.find_first_of("?#"); q != std::string::npos) path.resize(q);
  if (!path.empty() && path.back() == '/') path.pop_back();
  path = percent_decode(path);
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  if (path != "/") {
    if (auto* a = table.find(path)) return a;
    if (auto* a = table.find(path + ".html")) return a;
  }
  if (auto* a = table.find(path == "/" ? "/index.html" : path + "/index.html")) return a;
  // Lets paths that exist only in the page's own router load the main document.
  return table.find("/index.html");
}

// A known extension decides alone, without a look at the content, so content must already be
// unpacked only for the other cases.
std::string media_type(std::string_view key, std::string_view content) {
  static const std::array<std::pair<std::string_view, std::string_view>, 24> by_ext{{
      {"html", "text/html"},       {"htm", "text/html"},          {"js", "text/javascript"},
      {"mjs", "text/javascript"},  {"css", "text/css"},           {"json", "application/json"},
      {"map", "application/json"}, {"png", "image/png"},          {"webp", "image/webp"},
      {"gif", "image/gif"},        {"jpg", "image/jpeg"},         {"jpeg", "image/jpeg"},
      {"svg", "image/svg+xml"},    {"ico", "image/x-icon"},       {"wasm", "application/wasm"},
      {"woff", "font/woff"},       {"woff2", "font/woff2"},       {"ttf", "font/ttf"},
      {"otf", "font/otf"},         {"txt", "text/plain"},         {"xml", "application/xml"},
      {"mp3", "audio/mpeg"},       {"wav", "audio/wav"},          {"mp4", "video/mp4"},
  }};
  std::string ext = lower(extension(key));
  for (auto& [e, m] : by_ext)
    if (e == ext) return std::string(m);
  // Unknown or missing extension: look at the bytes.
  if (starts(content, "\x89PNG\r\n\x1a\n")) return "image/png";
  // Other formats such as WAV also begin with "RIFF"; the kind stands at byte 8, after four bytes
  // of length.
  if (content.size() >= 12 && starts(content, "RIFF") && content.substr(8, 4) == "WEBP") return "image/webp";
  if (starts(content, "GIF87a") || starts(content, "GIF89a")) return "image/gif";
  if (starts(content, "\xff\xd8\xff")) return "image/jpeg";
  std::string head = lower(content.substr(0, 64));
  auto first = head.find_first_not_of(" \t\r\n");
  if (first != std::string::npos) {
    std::string_view h = std::string_view(head).substr(first);
    if (h.starts_with("<!doctype html") || h.starts_with("<html")) return "text/html";
    if (h.starts_with("<svg") || h.starts_with("<?xml")) return "image/svg+xml";
    if (h.starts_with("{") || h.starts_with("[")) return "application/json";
  }
  return "application/octet-stream";
}

// size_hint only sets the first buffer size, and a wrong one is harmless: the buffer grows when
// too small and is trimmed at the end. Truncated or damaged data gives an error, not partial
// output.
Result<std::string> brotli_decompress(std::span<const std::uint8_t> data, std::size_t size_hint) {
  std::string out;
  BrotliDecoderState* s = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!s) return err("brotli: out of memory");
  // Without a hint, 100 bytes of input start with 464 of output. The added 64 keeps the buffer
  // from being empty for empty input.
  out.resize(size_hint ? size_hint : data.size() * 4 + 64);
  const std::uint8_t* in = data.data();
  std::size_t avail_in = data.size();
  std::size_t produced = 0;
  BrotliDecoderResult r;
  for (;;) {
    // Worked out anew each round, as the resize below may move the buffer.
    std::uint8_t* next_out = reinterpret_cast<std::uint8_t*>(out.data()) + produced;
    std::size_t avail_out = out.size() - produced;
    r = BrotliDecoderDecompressStream(s, &avail_in, &in, &avail_out, &next_out, nullptr);
    produced = out.size() - avail_out;
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      out.resize(out.size() * 2 + 64);
      continue;
    }
    break;
  }
  std::string error;
  // The error text is taken while the decoder still exists, since its code is read from it; it is
  // destroyed right after, on success and failure alike.
  if (r != BROTLI_DECODER_RESULT_SUCCESS)
    error = r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT
                ? std::string("brotli: truncated data")
                : std::string("brotli: ") + BrotliDecoderErrorString(BrotliDecoderGetErrorCode(s));
  BrotliDecoderDestroyInstance(s);
  if (!error.empty()) return err(error);
  out.resize(produced);
  return out;
}

Result<ServedAsset> serve(const AssetTable& table, std::string_view request_path, std::string_view policy) {
  const Asset* a = resolve_asset(table, request_path);
  if (!a) return err("asset table has no page document");
  auto body = brotli_decompress(a->brotli, a->size);
  if (!body) return err("failed to decompress " + std::string(a->key) + ": " + body.error());
  ServedAsset out;
  out.key = std::string(a->key);
  out.mime_type = media_type(a->key, *body);
  if (out.mime_type == "text/html") {
    std::span<const std::string_view> inline_hashes;
    // Inline hashes belong to one page and are found by its key; a page without an entry gets an
    // empty list.
    for (const auto& p : table.inline_script_hashes)
      if (p.page_key == a->key) inline_hashes = p.hashes;
    auto page = complete_page(policy, std::move(*body), table.global_script_hashes, inline_hashes);
    out.body = std::move(page.document);
    out.csp = std::move(page.policy);
  } else {
    out.body = std::move(*body);
  }
  return out;
}

}  // namespace framework
