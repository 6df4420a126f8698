#pragma once
// Checking a package against a minisign public key (Ed25519; prehashed "ED" or legacy "Ed"),
// the trusted comment's global signature included.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <framework/result.h>

namespace framework::plugins::updater {

struct PublicKey {
  std::uint8_t key_id[8]{};
  std::uint8_t key[32]{};
};

// The configured key: the Base64 text of a public-key file (comment line + key line), or the
// key line itself.
Result<PublicKey> parse_public_key(std::string_view configured);

// The signature as the manifest gives it: the Base64 text of a signature file, or its text.
// Succeeds only when the key ids match and both signatures verify.
Result<void> verify(std::span<const std::uint8_t> data, std::string_view signature, const PublicKey& key);

}  // namespace framework::plugins::updater
