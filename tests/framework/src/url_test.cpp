/*
 * Runs the URL parser over a table of texts and compares scheme and normalised form, or expects a
 * refusal.
 */
#include <framework/url.h>

#include <gtest/gtest.h>

TEST(Url, ParsesAndNormalises) {
  struct {
    const char* in;
    const char* scheme;  // nullptr: not a URL
    const char* href;
  } cases[] = {
      {"glimmet://auth/callback#access_token=a&refresh_token=b", "glimmet",
       "glimmet://auth/callback#access_token=a&refresh_token=b"},
      {"GLIMMET://Auth/callback?x=1", "glimmet", "glimmet://Auth/callback?x=1"},
      {"  glimmet://auth/a b\n", "glimmet", "glimmet://auth/a%20b"},
      {"glimmet://auth/./x/../callback", "glimmet", "glimmet://auth/callback"},
      {"glimmet://auth/callback?q=\"v\"#f=`1`", "glimmet", "glimmet://auth/callback?q=%22v%22#f=%601%60"},
      {"glimmet://auth/\xe4\xbd\xa0", "glimmet", "glimmet://auth/%E4%BD%A0"},
      {"glimmet:opaque path", "glimmet", "glimmet:opaque path"},
      {"glimmet://host:8080/p", "glimmet", "glimmet://host:8080/p"},
      {"glimmet://host:99999/p", nullptr, nullptr},
      {"glimmet://ho st/p", nullptr, nullptr},
      {"glimmet://[.)\b\xf0t{]/p", nullptr, nullptr},  // found by fuzzing: raw bytes as an IPv6 host
      {"hello", nullptr, nullptr},
      {"1abc://x", nullptr, nullptr},
      {"", nullptr, nullptr},
      {"https://example.invalid/x", "https", "https://example.invalid/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const auto got = framework::parse_url(c.in);
    // The expected texts are null here, so the case must end before they are compared.
    if (c.scheme == nullptr) {
      EXPECT_FALSE(got.has_value());
      continue;
    }
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->scheme, c.scheme);
    EXPECT_EQ(got->href, c.href);
  }
}
