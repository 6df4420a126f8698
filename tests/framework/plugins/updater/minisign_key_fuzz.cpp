// Any text as the configured update key. A key that is read is read back the same from each
// form minisign writes: the key line alone, the key file, and the key file's Base64.
#include <cstddef>
#include <cstdint>
#include <string>

#include <updater/minisign.h>

#include "fuzz_support.h"

namespace up = framework::plugins::updater;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto key = up::parse_public_key(fuzz::as_text(data, size));
  if (!key) return 0;
  const std::string line = up::key_line(*key);
  FUZZ_CHECK(line.size() == 56 && line.rfind("RW", 0) == 0);
  const std::string file = "untrusted comment: minisign public key\n" + line + "\n";
  for (const auto& form : {line, file, up::base64_encode(file)}) {
    const auto back = up::parse_public_key(form);
    FUZZ_CHECK(back && *back == *key);
  }
  return 0;
}
