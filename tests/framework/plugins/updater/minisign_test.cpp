#include <updater/minisign.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
  const std::string signature_algorithm = "RUQBAQEBAQEBAUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFB";  // "ED..."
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
    auto ok = up::verify({reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()}, text, *pub);
    ASSERT_TRUE(ok.has_value()) << ok.error();
    EXPECT_EQ(*ok, "version 2.0.0 and more");
  }
}

}  // namespace
