/*
 * Checks complete_page, which takes a policy and an HTML document, fills the nonce placeholders,
 * adds nonces and script hashes to the matching directives and writes the policy into the head.
 * doc() builds the pages and directive() cuts one directive out of the resulting policy. Most
 * tests pass their own number source so the nonces are known beforehand; without one, the system
 * source is used.
 */
#include <framework/csp.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

using framework::complete_page;
using framework::kStyleNoncePlaceholder;

namespace {

// Already has script-src and style-src, so the tests using it see additions to existing
// directives. The order of the directives is checked below.
const std::string kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:;";

// Makes one style element per placeholder, so the caller decides how many nonces the page needs.
std::string doc(int style_placeholders) {
  std::string d = "<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"UTF-8\">";
  for (int i = 0; i < style_placeholders; ++i)
    d += "<style nonce=\"" + std::string(kStyleNoncePlaceholder) + "\">html{margin:0}</style>";
  return d + "</head><body><div id=\"app\"></div></body></html>";
}

// Returns the directive's text without its semicolon, or an empty string if the name is not found.
// For the last directive of a policy with no closing semicolon, find gives npos and substr simply
// runs to the end.
std::string directive(const std::string& policy, const std::string& name) {
  auto at = policy.find(name + " ");
  if (at == std::string::npos) return {};
  return policy.substr(at, policy.find(';', at) - at);
}

// The counter is raised before it is returned, so starting at 41 the two placeholders get 42 and
// 43, in document order.
TEST(PolicyCompletion, EveryPlaceholderGetsItsOwnNonceNamedInStyleSrc) {
  std::uint64_t next = 41;
  auto page = complete_page(kPolicy, doc(2), {}, {}, [&] { return ++next; });
  EXPECT_EQ(page.document.find(kStyleNoncePlaceholder), std::string::npos);
  EXPECT_NE(page.document.find("<style nonce=\"42\">"), std::string::npos);
  EXPECT_NE(page.document.find("<style nonce=\"43\">"), std::string::npos);
  EXPECT_EQ(directive(page.policy, "style-src"), "style-src 'self' 'unsafe-inline' 'nonce-42' 'nonce-43'");
}

TEST(PolicyCompletion, FreshNonceForEachResponseFromTheSystemSource) {
  std::set<std::string> nonces;
  std::regex nonce_re("nonce=\"([0-9]+)\"");
  for (int i = 0; i < 4; ++i) {
    // No number source is passed here, which selects the system one. The value is read back from
    // the page and must match the one in style-src.
    auto page = complete_page(kPolicy, doc(1), {}, {});
    std::smatch m;
    ASSERT_TRUE(std::regex_search(page.document, m, nonce_re));
    EXPECT_NE(directive(page.policy, "style-src").find("'nonce-" + m[1].str() + "'"), std::string::npos);
    nonces.insert(m[1].str());
  }
  // A set drops duplicates, so a size of four means that no nonce was repeated.
  EXPECT_EQ(nonces.size(), 4u);
}

TEST(PolicyCompletion, HashesGoIntoScriptSrcAndOrderIsKept) {
  // One hash comes bare and one already in quotes; both must end up quoted exactly once. Those of
  // the second list follow the first.
  const std::string_view hashes[] = {"sha256-AAA=", "'sha256-BBB='"};
  const std::string_view inline_hashes[] = {"sha256-CCC="};
  auto page = complete_page(kPolicy, doc(1), hashes, inline_hashes, [] { return 7u; });
  EXPECT_EQ(directive(page.policy, "script-src"), "script-src 'self' 'sha256-AAA=' 'sha256-BBB=' 'sha256-CCC='");
  EXPECT_EQ(page.policy.find("default-src"), 0u);
  EXPECT_LT(page.policy.find("script-src"), page.policy.find("style-src"));
  EXPECT_LT(page.policy.find("style-src"), page.policy.find("img-src"));
  EXPECT_EQ(page.policy.back(), ';');
}

// Existing sources keep their place and 'self' is the first of the additions, ahead of the nonce.
// This policy also lacks a closing semicolon, so the new script-src needs a separator before it.
TEST(PolicyCompletion, SelfIsAddedFirstWhenTheDirectiveLacksIt) {
  const std::string_view hashes[] = {"sha256-AAA="};
  auto page = complete_page("default-src 'self'; style-src 'unsafe-inline'", doc(1), hashes, {}, [] { return 9u; });
  EXPECT_EQ(directive(page.policy, "style-src"), "style-src 'unsafe-inline' 'self' 'nonce-9'");
  // A missing directive is created.
  EXPECT_EQ(directive(page.policy, "script-src"), "script-src 'self' 'sha256-AAA='");
}

// The nonce goes only to the directive its placeholder belongs to: with no style placeholder in
// the page, style-src stays as it was.
TEST(PolicyCompletion, ScriptNoncePlaceholder) {
  std::string d = "<html><head><script nonce=\"" + std::string(framework::kScriptNoncePlaceholder) +
                  "\" type=\"module\"></script></head></html>";
  auto page = complete_page(kPolicy, d, {}, {}, [] { return 5u; });
  EXPECT_EQ(page.document.find(framework::kScriptNoncePlaceholder), std::string::npos);
  EXPECT_EQ(directive(page.policy, "script-src"), "script-src 'self' 'nonce-5'");
  EXPECT_EQ(directive(page.policy, "style-src"), "style-src 'self' 'unsafe-inline'");
}

// Position matters because a policy in a meta element does not cover content that comes before it,
// so it must precede even the charset element.
TEST(PolicyCompletion, PolicyIsTheFirstElementOfTheHead) {
  auto page = complete_page(kPolicy, doc(1), {}, {}, [] { return 1u; });
  // page.policy can be used here as it stands, since kPolicy has no double quotes to escape.
  const std::string expected_head =
      "<head><meta http-equiv=\"Content-Security-Policy\" content=\"" + page.policy + "\">";
  EXPECT_NE(page.document.find(expected_head + "<meta charset"), std::string::npos) << page.document;
  // Attribute text is escaped.
  auto quoted = complete_page("default-src 'self' \"x\"", "<html><HEAD lang=x></HEAD></html>", {}, {}, [] { return 1u; });
  EXPECT_NE(quoted.document.find("<HEAD lang=x><meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'self' &quot;x&quot;;\">"),
            std::string::npos)
      << quoted.document;
}

}  // namespace
