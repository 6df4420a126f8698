/*
 * Holds the minisign readers and the piece-by-piece verifier to known results. The key tests start
 * from one hand-written key line, and the signature test from keys and files that Signing makes,
 * so reading, writing back and verifying are tried on the same data. The version test is a plain
 * table over names_version. The last test damages libsodium signatures one way at a time and
 * compares Verifier with the library's own check.
 */
#include <updater/minisign.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "support/signing.h"

using ::testing::HasSubstr;
namespace up = framework::plugins::updater;

namespace {

// A key whose raw bytes hold no line break, written out by hand.
constexpr const char* kKeyLine = "RWQBAQEBAQEBAUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFB";

TEST(MinisignKey, BothFormsOfThePublicKeyAreAccepted) {
  const std::string file = std::string("untrusted comment: minisign public key 0101010101010101\n") + kKeyLine + "\n";
  const std::string forms[] = {kKeyLine, std::string("  ") + kKeyLine + "\n", file, base64(file),
                               "untrusted comment: x\r\n" + std::string(kKeyLine) + "\r\n"};
  // The expected key is filled in byte by byte rather than parsed, so a mistake shared by all the
  // forms would still show.
  up::PublicKey expected;
  std::fill(std::begin(expected.key_id), std::end(expected.key_id), 0x01);
  std::fill(std::begin(expected.key), std::end(expected.key), 0x41);
  for (const auto& form : forms) {
    auto k = up::parse_public_key(form);
    ASSERT_TRUE(k.has_value()) << form << ": " << k.error();
    EXPECT_EQ(*k, expected) << form;
  }
  EXPECT_EQ(up::key_line(expected), kKeyLine);
}

TEST(MinisignKey, WhatIsNoPublicKeyIsRefused) {
  // Differs from kKeyLine only in its second character, so the algorithm is the one thing it can
  // be refused for; length and layout are right.
  const std::string signature_algorithm = "RUQBAQEBAQEBAUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFB";  // "ED..."
  // Among these are a line cut to 40 characters and one with four base64 characters, or three
  // bytes, too many: a key must have exactly its length, not at least that.
  for (const std::string bad : {std::string(""), std::string("hello"), std::string(kKeyLine).substr(0, 40),
                                signature_algorithm, base64("untrusted comment: x\n"),
                                base64("untrusted comment: x\nnot a key\n"), std::string(kKeyLine) + "AAAA"}) {
    auto k = up::parse_public_key(bad);
    EXPECT_FALSE(k.has_value()) << bad;
    if (!k) {
      EXPECT_THAT(k.error(), HasSubstr("not a minisign public key"));
    }
  }
}

TEST(MinisignVersion, TheTrustedCommentMustNameTheVersionAndNoOther) {
  // The word version must stand alone and be followed by exactly the wanted one. Saying it twice
  // is accepted, but a second, different version spoils the comment whichever comes first, and a
  // number inside a file name counts for nothing.
  struct Case {
    const char* comment;
    bool names;
  } cases[] = {
      {"version 1.2.3", true},
      {"timestamp:1765000000\tfile:wobbin.AppImage\tversion 1.2.3", true},
      {"version 1.2.3\tversion 1.2.3", true},
      {"version  1.2.3 ", true},
      {"version 1.2.30", false},
      {"version 1.2", false},
      {"version v1.2.3", false},
      {"version 1.2.3 version 1.1.0", false},
      {"version 1.1.0 version 1.2.3", false},
      {"version", false},
      {"1.2.3", false},
      {"versions 1.2.3", false},
      {"timestamp:1765000000\tfile:wobbin-1.2.3.AppImage\thashed", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(up::names_version(c.comment, "1.2.3"), c.names) << c.comment;
}

TEST(MinisignSignature, ASignatureFileWritesBackToTheSameSignature) {
  Signing signing;
  const auto key = signing.make_key("k");
  for (bool legacy : {false, true}) {
    const std::string text = signing.sign(key, "payload", "version 2.0.0 and more", legacy);
    auto s = up::parse_signature(base64(text));
    ASSERT_TRUE(s.has_value()) << s.error();
    EXPECT_EQ(s->prehashed, !legacy);
    EXPECT_EQ(s->trusted_comment, "version 2.0.0 and more");
    auto again = up::parse_signature(up::signature_file(*s));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *s);
    auto pub = up::parse_public_key(key.pub_file_text());
    ASSERT_TRUE(pub.has_value());
    const std::string payload = "payload";
    // The parse above took the file wrapped in base64, while verify gets the plain text: both
    // forms must be read.
    auto ok = up::verify({reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()}, text, *pub);
    ASSERT_TRUE(ok.has_value()) << ok.error();
    EXPECT_EQ(*ok, "version 2.0.0 and more");
  }
}

// A legacy signature is checked from the pieces as they come: its verdict must be the one the
// library gives over the whole data, whatever the data, the pieces or the damage.
TEST(MinisignVerifier, LegacySignaturesCheckedPieceByPieceAgreeWithTheWholeDataCheck) {
  std::uint8_t pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  std::uint8_t other[crypto_sign_PUBLICKEYBYTES], other_sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  crypto_sign_keypair(other, other_sk);
  // Longer than the largest piece: 200000 bytes in pieces of 65536 make three full updates and a
  // last one of 3392.
  std::vector<std::uint8_t> big(200'000);
  randombytes_buf(big.data(), big.size());
  const std::vector<std::vector<std::uint8_t>> messages = {{}, {'a'}, big};
  // L, the order of the main group, little-endian: S + L is the same scalar, not canonical.
  static constexpr std::uint8_t kOrder[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                              0xa2, 0xde, 0xf9, 0xde, 0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10};
  enum Damage { none, data_byte, r_bit, s_bit, s_plus_order, other_key, identity_key };
  for (const auto& message : messages) {
    std::uint8_t good[crypto_sign_BYTES];
    crypto_sign_detached(good, nullptr, message.data(), message.size(), sk);
    for (const Damage damage : {none, data_byte, r_bit, s_bit, s_plus_order, other_key, identity_key}) {
      for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{65536}}) {
        if (piece == 1 && message.size() > 1000) continue;
        SCOPED_TRACE(testing::Message() << message.size() << " bytes, damage " << damage << ", pieces of " << piece);
        std::vector<std::uint8_t> data = message;
        up::Signature s;
        s.prehashed = false;
        std::memcpy(s.sig, good, sizeof good);
        up::PublicKey key;
        std::memcpy(key.key, pk, sizeof pk);
        // An empty message has no byte to flip, so its signature stays good; the last expectation
        // allows for that.
        if (damage == data_byte && !data.empty()) data[data.size() / 2] ^= 1;
        if (damage == r_bit) s.sig[3] ^= 0x10;
        if (damage == s_bit) s.sig[40] ^= 0x01;
        // Adds the order byte by byte with a carry: 0x20 + 0xed is 0x10d, so 0x0d is stored and 1
        // carried. A canonical S is below L, so the sum still fits its 32 bytes.
        if (damage == s_plus_order) {
          unsigned carry = 0;
          for (int i = 0; i < 32; ++i) {
            const unsigned sum = s.sig[32 + i] + kOrder[i] + carry;
            s.sig[32 + i] = static_cast<std::uint8_t>(sum);
            carry = sum >> 8;
          }
        }
        if (damage == other_key) std::memcpy(key.key, other, sizeof other);
        // The identity point, y = 1 in little-endian, is a key of small order, which libsodium
        // refuses.
        if (damage == identity_key) {
          std::fill(std::begin(key.key), std::end(key.key), 0);
          key.key[0] = 1;
        }
        const bool library = crypto_sign_verify_detached(s.sig, data.data(), data.size(), key.key) == 0;
        up::Verifier v(s, key);
        for (std::size_t at = 0; at < data.size(); at += piece)
          v.update({data.data() + at, std::min(piece, data.size() - at)});
        EXPECT_EQ(v.finish().has_value(), library);
        // Agreement alone would also hold if both refused everything, so the library's verdict is
        // pinned as well.
        EXPECT_EQ(library, damage == none || (damage == data_byte && data.empty()));
      }
    }
  }
}

}  // namespace
