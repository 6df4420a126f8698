// The table compiled into the program, made from the real page build.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <framework/csp.h>

#include "context/asset_table.h"
#include "pack.h"
#include "support/brotli.h"

using ::testing::ElementsAre;

namespace {

const framework::AssetTable& table() { return wobbin_asset_table(); }

// The plain bytes of an entry. A missing key and a failed decode both give an empty string, so a
// test that must tell them from an empty file has to check find() as well.
std::string decoded(std::string_view key) {
  const framework::Asset* a = table().find(key);
  if (!a) return {};
  return unbrotli(a->brotli, a->size).value_or("");
}

TEST(BuiltTable, EntriesAreSortedFoundAndDecode) {
  const auto& entries = table().entries;
  ASSERT_FALSE(entries.empty());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(entries[i].key);
    if (i > 0) {
      // Strictly less, so a key that appears twice fails as well as one out of order.
      EXPECT_LT(entries[i - 1].key, entries[i].key);
    }
    EXPECT_TRUE(entries[i].key.starts_with("/"));
    // Compares addresses: find must return the entry inside the table, not a copy or a neighbour.
    EXPECT_EQ(table().find(entries[i].key), &entries[i]);
    EXPECT_TRUE(unbrotli(entries[i].brotli, entries[i].size).has_value());
  }
  // Lookup is exact; neither a missing ".html" nor a missing leading slash is made up for.
  EXPECT_EQ(table().find("/index"), nullptr);
  EXPECT_EQ(table().find("index.html"), nullptr);
}

// Hashes each script module again from its decoded bytes, walking the table in its sorted order.
// Comparing whole lists then checks the values, their number and their order at once.
TEST(BuiltTable, ScriptHashesAreThoseOfTheFourModulesInKeyOrder) {
  std::vector<std::string> modules, expected;
  for (const auto& e : table().entries) {
    if (!asset_pack::is_script_module(e.key)) continue;
    modules.emplace_back(e.key);
    expected.push_back(asset_pack::csp_hash(decoded(e.key)));
  }
  ASSERT_EQ(modules.size(), 4u) << ::testing::PrintToString(modules);
  std::vector<std::string> hashes(table().global_script_hashes.begin(), table().global_script_hashes.end());
  EXPECT_EQ(hashes, expected);

  ASSERT_EQ(table().inline_script_hashes.size(), 1u);
  EXPECT_EQ(table().inline_script_hashes[0].page_key, "/index.html");
  // The page is listed with no hashes, which fits a document whose only script is loaded from a
  // file.
  EXPECT_TRUE(table().inline_script_hashes[0].hashes.empty());
}

// Checks both directions: each generated file must be in the table with the same bytes, and the
// equal counts at the end rule out "/skins/" keys without a file. The test is skipped when the
// build made no skins folder.
TEST(BuiltTable, HoldsEveryBuiltInSkinFileUnderSkins) {
  namespace fs = std::filesystem;
  const fs::path skins = fs::path(WOBBIN_BINARY_DIR) / "generated" / "skins";
  if (!fs::is_directory(skins)) GTEST_SKIP() << "this build draws no built-in skins";
  std::size_t files = 0;
  for (const auto& f : fs::recursive_directory_iterator(skins)) {
    if (!f.is_regular_file()) continue;
    // The path below the skins folder with forward slashes, so generated/skins/a/b.png becomes
    // "/skins/a/b.png".
    const std::string key = "/skins/" + f.path().lexically_relative(skins).generic_string();
    SCOPED_TRACE(key);
    std::ifstream in(f.path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    // Asserted first, because decoded() gives "" for a missing key and that would pass for an
    // empty file.
    ASSERT_NE(table().find(key), nullptr);
    EXPECT_EQ(decoded(key), bytes);
    ++files;
  }
  std::size_t keys = 0;
  for (const auto& e : table().entries) keys += e.key.starts_with("/skins/");
  EXPECT_EQ(keys, files);
}

// The document's tags in order, with the text between them dropped.
std::vector<std::string> tags(const std::string& html) {
  static const std::regex tag("<[^>]*>");
  std::vector<std::string> out;
  for (std::sregex_iterator it(html.begin(), html.end(), tag), end; it != end; ++it) out.push_back(it->str());
  return out;
}

// Matches the built page tag by tag against a list of patterns, collects the asset paths on the
// way, and then checks that they are in the table. Text between tags is dropped by tags(), so the
// title and the style rule are checked separately on the whole document.
TEST(BuiltTable, PageDocumentHasTheRequiredLayout) {
  const std::string html = decoded("/index.html");
  ASSERT_FALSE(html.empty());
  // The parentheses form the group from which the path is later taken. Patterns without it yield
  // no path.
  const std::string asset = R"((/assets/[A-Za-z0-9_.-]+))";
  const std::vector<std::string> expected = {
      R"(<!doctype html>)",
      R"(<html lang="zh-CN">)",
      R"(<head>)",
      R"(<meta charset="UTF-8" ?/?>)",
      R"(<meta name="viewport" content="width=device-width, initial-scale=1.0" ?/?>)",
      R"(<title>)", R"(</title>)",
      R"(<style nonce=")" + std::string(framework::kStyleNoncePlaceholder) + R"(">)", R"(</style>)",
      R"(<script type="module" crossorigin src=")" + asset + R"("></script>)",
      R"(<link rel="modulepreload" crossorigin href=")" + asset + R"(">)",
      R"(<link rel="modulepreload" crossorigin href=")" + asset + R"(">)",
      R"(<link rel="modulepreload" crossorigin href=")" + asset + R"(">)",
      R"(<link rel="stylesheet" crossorigin href=")" + asset + R"(">)",
      R"(</head>)",
      R"(<body>)",
      R"(<div id="app">)", R"(</div>)",
      R"(</body>)",
      R"(</html>)",
  };
  // The module script's closing tag comes as its own tag.
  std::vector<std::string> got = tags(html);
  // Joins "<script ...>" and "</script>" into one element, as the expected list has them in a
  // single pattern. Left apart, they would make the list one longer and shift each tag behind
  // them.
  for (std::size_t i = 0; i + 1 < got.size(); ++i)
    if (got[i].starts_with("<script") && got[i + 1] == "</script>") {
      got[i] += got[i + 1];
      got.erase(got.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    }
  // Must hold before the loop below, which uses one index for both lists.
  ASSERT_EQ(got.size(), expected.size()) << html;

  std::vector<std::string> refs;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(got[i], m, std::regex(expected[i], std::regex::icase)))
        << got[i] << " against " << expected[i];
    // The match counts itself plus its groups, so only patterns with a path group pass. The
    // script, three preloads and the stylesheet make the five expected below.
    if (m.size() > 1) refs.push_back(m[1]);
  }
  ASSERT_EQ(refs.size(), 5u);
  EXPECT_THAT(refs[0], ::testing::MatchesRegex("/assets/index-.*\\.js"));
  EXPECT_THAT(refs[1], ::testing::MatchesRegex("/assets/vendor-vue-.*\\.js"));
  EXPECT_THAT(refs[2], ::testing::MatchesRegex("/assets/vendor-framework-.*\\.js"));
  EXPECT_THAT(refs[3], ::testing::MatchesRegex("/assets/vendor-lottie-.*\\.js"));
  EXPECT_THAT(refs[4], ::testing::MatchesRegex("/assets/index-.*\\.css"));
  for (const std::string& ref : refs) EXPECT_NE(table().find(ref), nullptr) << ref;

  EXPECT_NE(html.find("<title>Wobbin</title>"), std::string::npos);
  std::smatch rule;
  ASSERT_TRUE(std::regex_search(html, rule, std::regex(R"(<style[^>]*>([^<]*)</style>)")));
  EXPECT_EQ(rule[1].str(), "html, body { margin: 0; padding: 0; overflow: hidden; background: transparent; }");
  // No tag may carry a style attribute; the page's styles sit in the style element and the
  // stylesheet.
  EXPECT_EQ(html.find(" style="), std::string::npos);

  // The page code imports the three library modules in the order the document preloads them.
  const std::string code = decoded(refs[0]);
  std::vector<std::size_t> at;
  // substr(8) drops "/assets/", so "/assets/vendor-vue-x.js" is looked for as "./vendor-vue-x.js"
  // with its quotes.
  for (std::size_t i = 1; i <= 3; ++i) at.push_back(code.find("\"./" + refs[i].substr(8) + "\""));
  // Needed besides the order checks: npos is the largest value, so a missing last module would
  // still count as coming after the others.
  EXPECT_THAT(at, ::testing::Each(::testing::Ne(std::string::npos)));
  EXPECT_LT(at[0], at[1]);
  EXPECT_LT(at[1], at[2]);
}

}  // namespace
