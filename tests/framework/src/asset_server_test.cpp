/*
 * Checks the way from a request path to a served response. A request is decoded and matched
 * against the keys of an asset table, falling back to the index document, and serve then unpacks
 * the entry and names its media type. Documents also get a completed content policy with fresh
 * nonces, other assets none. Most tests share the table from sample(); the last two feed damaged
 * or large compressed data directly.
 */
#include <framework/asset_server.h>
#include <framework/csp.h>
#include <gtest/gtest.h>

#include "support/asset_fixture.h"

namespace {

// The placeholder must stay identical to framework::kStyleNoncePlaceholder, or the later check
// that it is gone from the served page would prove nothing.
const std::string kIndex = "<!doctype html><html><head><style nonce=\"__FRAMEWORK_STYLE_NONCE__\"></style></head></html>";

// Entries are picked for their edge cases: a key with a real space, which matches only after
// decoding, and /blob, which has no extension, so its type can come only from the PNG signature.
// The two hashes at the end are expected again in script-src.
fixture::Assets sample() {
  return fixture::Assets({{"/index.html", kIndex},
                          {"/about.html", "<html><head></head>about</html>"},
                          {"/docs/index.html", "<html><head></head>docs</html>"},
                          {"/skins/a b/skin.json", "{\"name\":\"a b\"}"},
                          {"/assets/index-X.js", "export {}"},
                          {"/assets/index-Y.css", "body{}"},
                          {"/skins/t/pet.png", std::string("\x89PNG\r\n\x1a\n", 8) + "rest"},
                          {"/skins/t/sprite.webp", "RIFF\x10\0\0\0WEBPVP8 "},
                          {"/blob", std::string("\x89PNG\r\n\x1a\n", 8)}},
                         {"sha256-one=", "sha256-two="});
}

TEST(AssetPaths, Fallbacks) {
  auto assets = sample();
  struct Case {
    const char* request;
    const char* key;
  } cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/about", "/about.html"},
      {"/about/", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/skins/a%20b/skin.json", "/skins/a b/skin.json"},
      {"/assets/index-X.js", "/assets/index-X.js"},
      {"/assets/index-X.js?v=1", "/assets/index-X.js"},
      {"/skins/imported/skin.json", "/index.html"},  // not in the table: the document
      {"/ASSETS/index-X.js", "/index.html"},         // keys are case-sensitive
      {"/%zz", "/index.html"},
  };
  for (const auto& c : cases) {
    const auto* a = framework::resolve_asset(assets.table(), c.request);
    // Asserted, since the next line reads through the pointer.
    ASSERT_NE(a, nullptr) << c.request;
    EXPECT_EQ(a->key, c.key) << c.request;
  }
}

// An escaped slash becomes a real one, and %e8%90%a4 becomes the three bytes of one UTF-8
// character. A percent sign without two hex digits after it stays as written, whether the text
// ends early (%2) or a digit is wrong (%g1).
TEST(AssetPaths, PercentDecoding) {
  EXPECT_EQ(framework::percent_decode("/a%20b%2Fc"), "/a b/c");
  EXPECT_EQ(framework::percent_decode("/%e8%90%a4"), "/\xe8\x90\xa4");
  EXPECT_EQ(framework::percent_decode("/bad%2"), "/bad%2");
  EXPECT_EQ(framework::percent_decode("/bad%g1"), "/bad%g1");
}

TEST(AssetServing, MediaTypesAndBodies) {
  auto assets = sample();
  struct Case {
    const char* request;
    const char* mime;
  } cases[] = {
      {"/assets/index-X.js", "text/javascript"}, {"/assets/index-Y.css", "text/css"},
      {"/skins/a%20b/skin.json", "application/json"}, {"/skins/t/pet.png", "image/png"},
      {"/skins/t/sprite.webp", "image/webp"}, {"/blob", "image/png"},  // by content
      {"/", "text/html"},
  };
  for (const auto& c : cases) {
    auto served = framework::serve(assets.table(), c.request, "default-src 'self';");
    ASSERT_TRUE(served) << served.error();
    EXPECT_EQ(served->mime_type, c.mime) << c.request;
  }
  // A script is served byte for byte and without a policy; only documents carry one.
  auto js = framework::serve(assets.table(), "/assets/index-X.js", "default-src 'self';");
  EXPECT_EQ(js->body, "export {}");
  EXPECT_TRUE(js->csp.empty());
}

TEST(AssetServing, DocumentIsCompletedPerResponse) {
  auto assets = sample();
  auto a = framework::serve(assets.table(), "/", "default-src 'self'; style-src 'self' 'unsafe-inline';");
  // The unknown path falls back to the index document, so both responses come from the same entry
  // and differ only through their nonces.
  auto b = framework::serve(assets.table(), "/unknown/path", "default-src 'self'; style-src 'self' 'unsafe-inline';");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->body.find(framework::kStyleNoncePlaceholder), std::string::npos);
  EXPECT_NE(a->csp, b->csp);  // a fresh nonce each time
  // The policy passed in has no script-src, so this directive was created, with 'self' ahead of
  // the table's hashes.
  EXPECT_NE(a->csp.find("script-src 'self' 'sha256-one=' 'sha256-two='"), std::string::npos) << a->csp;
  // The same policy is also written into the page. It can be searched for unescaped because it
  // holds no double quotes.
  EXPECT_NE(a->body.find(a->csp), std::string::npos);
}

// Five bytes that are no Brotli stream must give an error naming the asset. An empty table fails
// as well, since even the fallback document is absent.
TEST(AssetServing, CorruptEntryIsAnError) {
  std::vector<std::uint8_t> junk = {1, 2, 3, 4, 5};
  framework::Asset entries[] = {{"/index.html", junk, 10}};
  framework::AssetTable table{entries, {}, {}};
  auto served = framework::serve(table, "/", "");
  ASSERT_FALSE(served);
  EXPECT_NE(served.error().find("/index.html"), std::string::npos);
  framework::AssetTable empty{};
  EXPECT_FALSE(framework::serve(empty, "/", ""));
}

TEST(AssetServing, BrotliRoundTripOfLargeBodyWithoutSizeHint) {
  std::string big(300000, 'x');
  // Every seventh byte is replaced by a varying letter, so the data is not one single run.
  for (std::size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
  auto packed = fixture::brotli(big);
  // A size hint of 0 means the output length is unknown, so the decoder has to reach all 300000
  // bytes without help.
  auto out = framework::brotli_decompress(packed, 0);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, big);
  // Half a stream must be an error and not a shortened result, even when the size hint is right.
  auto truncated = framework::brotli_decompress(std::span(packed).first(packed.size() / 2), big.size());
  EXPECT_FALSE(truncated);
}

}  // namespace
