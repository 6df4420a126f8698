#pragma once
// Checking a package against a minisign public key (Ed25519; prehashed "ED" or legacy "Ed"),
// the trusted comment's global signature included.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <sodium.h>

#include <framework/result.h>

namespace framework::plugins::updater {

struct PublicKey {
  std::uint8_t key_id[8]{};
  std::uint8_t key[32]{};
  bool operator==(const PublicKey&) const = default;
};

// The configured key, in either form minisign writes: the Base64 text of a public-key file
// (comment line + key line), the file's text itself, or the key line alone ("RW...").
Result<PublicKey> parse_public_key(std::string_view configured);
// Standard Base64 with padding, as minisign writes its lines.
std::string base64_encode(std::string_view bytes);

// The key line ("RW..."), as minisign writes it.
std::string key_line(const PublicKey& key);

struct Signature {
  bool prehashed = true;  // "ED": the signature is of the BLAKE2b-512 of the data
  std::uint8_t key_id[8]{};
  std::uint8_t sig[64]{};
  std::string trusted_comment;
  std::uint8_t global[64]{};  // over sig + trusted_comment
  bool operator==(const Signature&) const = default;
};

// The signature as the manifest gives it: the Base64 text of a signature file, or its text.
Result<Signature> parse_signature(std::string_view given);
// The signature file's text.
std::string signature_file(const Signature& s, std::string_view untrusted_comment = "signature");

// The key ids match and the trusted comment is signed with the key. Says nothing of the data.
Result<void> verify_trusted_comment(const Signature& s, const PublicKey& key);

// Whether the trusted comment names `version` as "version <version>" (words apart by blanks),
// and names no other: a package signed for one release cannot be offered as another.
bool names_version(std::string_view trusted_comment, std::string_view version);

// The data's signature checked piece by piece, so a package need not be held in memory, in
// either form: a prehashed signature is of the data's BLAKE2b-512; a legacy one is of the data
// itself, and Ed25519 reads the data only through SHA-512(R || A || data), which is taken as the
// pieces come.
class Verifier {
 public:
  Verifier(const Signature& s, const PublicKey& key);
  void update(std::span<const std::uint8_t> piece);
  Result<void> finish();

 private:
  Result<void> finish_legacy();

  Signature s_;
  PublicKey key_;
  crypto_generichash_state hash_;
  crypto_hash_sha512_state legacy_hash_;
};

// Everything at once: the trusted comment, then the data; the verified trusted comment on success.
Result<std::string> verify(std::span<const std::uint8_t> data, std::string_view signature, const PublicKey& key);

}  // namespace framework::plugins::updater
