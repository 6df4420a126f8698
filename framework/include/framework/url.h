#pragma once
// URL parsing as browsers do it (WHATWG), for absolute URLs without a base: enough to accept a
// link, read its scheme and write it in its normalised form. Special schemes (http, file, ...)
// get only the generic treatment, which is all the deep-link rules need of them.
#include <optional>
#include <string>
#include <string_view>

namespace framework {

struct Url {
  std::string scheme;  // lower case, without ":"
  std::string href;    // the normalised serialisation
};

std::optional<Url> parse_url(std::string_view input);

}  // namespace framework
