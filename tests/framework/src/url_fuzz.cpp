// Any text as the one argument of a launch, through the deep-link URL normaliser. An accepted
// link is plain printable ASCII, starts with its lower-case scheme, and normalises to itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <deep_link/deep_link.h>
#include <framework/url.h>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(fuzz::as_text(data, size));
  const auto url = framework::parse_url(input);
  const auto link = framework::plugins::deep_link::accepted_link({"wobbin", input}, {"glimmet"});
  if (!url) {
    FUZZ_CHECK(!link);
    return 0;
  }
  FUZZ_CHECK(!url->scheme.empty());
  FUZZ_CHECK(url->href.compare(0, url->scheme.size() + 1, url->scheme + ":") == 0);
  for (const char c : url->scheme) FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
  for (const char c : url->href) FUZZ_CHECK(c >= 0x20 && c < 0x7f);
  const auto again = framework::parse_url(url->href);
  FUZZ_CHECK(again && again->href == url->href && again->scheme == url->scheme);
  FUZZ_CHECK(link.has_value() == (url->scheme == "glimmet"));
  if (link) FUZZ_CHECK(*link == url->href);
  return 0;
}
