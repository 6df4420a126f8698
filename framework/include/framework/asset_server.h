#pragma once
// Serving the asset table on the pages' origin.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/assets.h"
#include "framework/result.h"

namespace framework {

struct ServedAsset {
  std::string key;         // the table key that answered
  std::string mime_type;
  std::string body;        // decompressed, the page document completed
  std::string csp;         // the completed policy for page documents, else empty
};

// Percent-decodes a URL path; malformed escapes stay as they are.
std::string percent_decode(std::string_view path);

// The entry for a request path: a trailing "/" dropped, percent-decoded, then the path, the path
// + ".html", the path + "/index.html", else "/index.html". nullptr only when even that is missing.
const Asset* resolve_asset(const AssetTable& table, std::string_view request_path);

// Media type from the name, then from the content.
std::string media_type(std::string_view key, std::string_view content);

Result<std::string> brotli_decompress(std::span<const std::uint8_t> data, std::size_t size_hint);

// The whole answer to one request. HTML documents get the policy completed.
Result<ServedAsset> serve(const AssetTable& table, std::string_view request_path,
                          std::string_view policy);

}  // namespace framework
