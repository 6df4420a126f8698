// Signatures and packages against one fixed key that signed one package (prehashed and legacy).
// A signature that is not for these bytes never verifies: with the fuzzer's text as the
// signature, only the genuine signatures verify; with its bytes as the package, only the signed
// package does, whether checked at once or piece by piece. What is read writes back the same.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <updater/minisign.h>

#include "fuzz_support.h"

namespace up = framework::plugins::updater;

namespace {

constexpr std::string_view kPackage = "\x7f" "ELF a signed release";
constexpr std::string_view kComment = "timestamp:1765000000\tversion 1.2.3";

std::span<const std::uint8_t> bytes(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

struct Fixture {
  up::PublicKey key;
  up::Signature signed_by_hash, signed_whole;
  Fixture() {
    FUZZ_CHECK(sodium_init() >= 0);
    std::uint8_t seed[crypto_sign_SEEDBYTES];
    std::memset(seed, 7, sizeof seed);
    std::uint8_t secret[crypto_sign_SECRETKEYBYTES];
    crypto_sign_seed_keypair(key.key, secret, seed);
    std::memset(key.key_id, 0x5a, sizeof key.key_id);
    std::uint8_t hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, bytes(kPackage).data(), kPackage.size(), nullptr, 0);
    make(signed_by_hash, true, hash, sizeof hash, secret);
    make(signed_whole, false, bytes(kPackage).data(), kPackage.size(), secret);
  }
  void make(up::Signature& s, bool prehashed, const std::uint8_t* m, std::size_t n, const std::uint8_t* secret) {
    s.prehashed = prehashed;
    std::memcpy(s.key_id, key.key_id, sizeof s.key_id);
    crypto_sign_detached(s.sig, nullptr, m, n, secret);
    s.trusted_comment = std::string(kComment);
    std::vector<std::uint8_t> global(s.sig, s.sig + 64);
    global.insert(global.end(), kComment.begin(), kComment.end());
    crypto_sign_detached(s.global, nullptr, global.data(), global.size(), secret);
  }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const auto& f = fixture();
  const std::uint8_t mode = data[0];
  const std::string_view rest = fuzz::as_text(data + 1, size - 1);

  if (mode % 2 == 0) {
    // The fuzzer's signature over the signed package.
    const auto parsed = up::parse_signature(rest);
    if (parsed) {
      const auto back = up::parse_signature(up::signature_file(*parsed));
      FUZZ_CHECK(back && *back == *parsed);
    }
    const auto ok = up::verify(bytes(kPackage), rest, f.key);
    if (ok) {
      FUZZ_CHECK(parsed && (*parsed == f.signed_by_hash || *parsed == f.signed_whole));
      FUZZ_CHECK(*ok == kComment);
    }
    return 0;
  }

  // The fuzzer's package against a genuine signature.
  const up::Signature& genuine = (mode & 2) ? f.signed_whole : f.signed_by_hash;
  const std::string text = up::signature_file(genuine);
  const bool is_package = rest == kPackage;
  const auto ok = up::verify(bytes(rest), text, f.key);
  FUZZ_CHECK(ok.has_value() == is_package);
  if (!genuine.prehashed) return 0;
  // Piece by piece, in pieces of a size the mode picks.
  up::Verifier v(genuine, f.key);
  const std::size_t piece = mode / 4 + 1;
  for (std::size_t i = 0; i < rest.size(); i += piece) v.update(bytes(rest.substr(i, piece)));
  FUZZ_CHECK(v.finish().has_value() == is_package);
  return 0;
}
