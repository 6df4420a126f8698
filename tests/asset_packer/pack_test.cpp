/*
 * Packs folders written to a temporary directory and checks the resulting table: key order,
 * offsets into the blob, decoded contents, script hashes, the dependency file and the errors.
 * Tests that touch the disk write through put(), which also keeps the bytes in memory, so a
 * decoded entry can be compared with what was written. The remaining tests call the hashing, HTML
 * scanning and file-name helpers directly on literal input.
 */
#include "pack.h"

#include <filesystem>
#include <fstream>
#include <random>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/brotli.h"

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

class Fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name give each test its own folder, so test runs going on at the
    // same time do not overwrite each other.
    root_ = fs::temp_directory_path() /
            ("asset_pack_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A killed run with the same process id may have left files here. A missing folder is no
    // error, and put() makes the folder when it is first needed.
    fs::remove_all(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Writes a file below root_ and records its bytes under the same relative path. The stream is a
  // temporary, so the file is closed before the method returns and pack() can read it in full.
  void put(const std::string& rel, const std::string& bytes) {
    fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    files_[rel] = bytes;
  }

  fs::path root_;
  std::map<std::string, std::string> files_;
};

// The seed is fixed, so each run packs the same bytes. They hardly compress, unlike the 5000 equal
// letters of vendor.js.
std::string noise(std::size_t n) {
  std::mt19937 gen(7);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

TEST_F(Fixture, PacksBothFoldersSortedAndEveryEntryDecodesToItsFile) {
  put("dist/index.html",
      "<!doctype html><script type=\"module\" src=\"/assets/app.js\"></script><div id=\"app\"></div>");
  put("dist/assets/app.js", "import './vendor.js';\nconsole.log('app');\n");
  put("dist/assets/vendor.js", std::string(5000, 'v'));
  put("dist/assets/app.css", "html{margin:0}");
  // An empty file keeps its entry, with size 0. Its Brotli stream is not empty, so it still moves
  // the next offset on.
  put("dist/empty.txt", "");
  // Names that begin with a dot, this file and the folder below, must get no key.
  put("dist/.stamp", "x");
  put("dist/.cache/junk.js", "x");
  put("skins/order.json", "[\"tiko\"]");
  put("skins/tiko/skin.json", "{\"name\":\"Tiko\"}");
  put("skins/tiko/pet.png", noise(70000));
  put("art/base.png", "base");
  // The link leads out of the packed folder, and the files behind it must appear under the link's
  // name. put() recorded art/base.png only, so the path through the link is added by hand.
  fs::create_directory_symlink(root_ / "art", root_ / "skins" / "art");
  files_["skins/art/base.png"] = "base";

  // The skins come first here but last in the expected keys: sorting runs over all sources
  // together.
  const asset_pack::Source sources[] = {{root_ / "skins", "/skins"}, {root_ / "dist", ""}};
  auto table = asset_pack::pack(sources, {.quality = 5, .threads = 3});
  ASSERT_TRUE(table) << table.error();

  std::vector<std::string> keys;
  for (const auto& e : table->entries) keys.push_back(e.key);
  EXPECT_THAT(keys, ElementsAre("/assets/app.css", "/assets/app.js", "/assets/vendor.js", "/empty.txt",
                                "/index.html", "/skins/art/base.png", "/skins/order.json", "/skins/tiko/pet.png",
                                "/skins/tiko/skin.json"));

  std::uint64_t offset = 0;
  for (const auto& e : table->entries) {
    SCOPED_TRACE(e.key);
    // Turns a key back into the path put() recorded: /skins/order.json loses the six characters of
    // /skins and becomes skins/order.json, while /index.html becomes dist/index.html.
    std::string rel = e.key.starts_with("/skins/") ? "skins" + e.key.substr(6) : "dist" + e.key;
    // Entries lie back to back in key order, each starting where the stored bytes of the one
    // before end.
    EXPECT_EQ(e.offset, offset);
    EXPECT_EQ(e.size, files_.at(rel).size());
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(table->blob.data()) + e.offset, e.stored);
    EXPECT_EQ(unbrotli(bytes, e.size), files_.at(rel));
    offset += e.stored;
  }
  EXPECT_EQ(offset, table->blob.size());

  // The hashes are those of the uncompressed files, in key order.
  EXPECT_THAT(table->script_hashes,
              ElementsAre(asset_pack::csp_hash(files_.at("dist/assets/app.js")),
                          asset_pack::csp_hash(files_.at("dist/assets/vendor.js"))));
  // A page whose only script has a src is still listed, with an empty list of hashes.
  ASSERT_EQ(table->inline_hashes.size(), 1u);
  EXPECT_EQ(table->inline_hashes[0].page_key, "/index.html");
  EXPECT_TRUE(table->inline_hashes[0].hashes.empty());

  std::string dep = asset_pack::depfile(*table, root_ / "out.bin");
  // The character after the path keeps dist from matching through dist/assets; the space added to
  // dep lets a path at the very end match too.
  for (const char* rel : {"dist", "dist/assets", "skins/tiko", "skins/tiko/pet.png", "dist/index.html"})
    EXPECT_THAT(dep + " ", ::testing::ContainsRegex((root_ / rel).string() + "[ \n]")) << rel;
  EXPECT_THAT(dep, ::testing::Not(HasSubstr(".stamp")));
}

// Bodies are hashed in document order, skipping the script with a src. Pages come in key order,
// not in the order they were written.
TEST_F(Fixture, InlineScriptsOfADocumentAreHashed) {
  put("dist/index.html", "<script>let a = 1;</script><script src=\"/x.js\"></script><script>b()</script>");
  put("dist/about/index.html", "<p>no scripts</p>");
  const asset_pack::Source sources[] = {{root_ / "dist", ""}};
  auto table = asset_pack::pack(sources, {.quality = 1});
  ASSERT_TRUE(table) << table.error();
  ASSERT_EQ(table->inline_hashes.size(), 2u);
  EXPECT_EQ(table->inline_hashes[0].page_key, "/about/index.html");
  EXPECT_TRUE(table->inline_hashes[0].hashes.empty());
  EXPECT_EQ(table->inline_hashes[1].page_key, "/index.html");
  EXPECT_THAT(table->inline_hashes[1].hashes,
              ElementsAre(asset_pack::csp_hash("let a = 1;"), asset_pack::csp_hash("b()")));
}

TEST_F(Fixture, RefusesAMissingFolderAndTwoFilesForOneKey) {
  // With an empty prefix this file gets the key /skins/a.json, the same as skins/a.json gets with
  // the prefix /skins. The error has to name that key.
  put("dist/skins/a.json", "1");
  put("skins/a.json", "2");
  const asset_pack::Source clash[] = {{root_ / "dist", ""}, {root_ / "skins", "/skins"}};
  auto table = asset_pack::pack(clash, {.quality = 1});
  ASSERT_FALSE(table);
  EXPECT_THAT(table.error(), HasSubstr("/skins/a.json"));

  const asset_pack::Source missing[] = {{root_ / "nowhere", ""}};
  auto none = asset_pack::pack(missing, {.quality = 1});
  ASSERT_FALSE(none);
  EXPECT_THAT(none.error(), HasSubstr("nowhere"));
}

// A digest of 32 bytes gives 44 Base64 characters, the last one a padding sign.
TEST(CspHash, IsBase64OfTheSha256Digest) {
  struct Case { std::string_view bytes, hash; };
  const Case cases[] = {
      {"", "sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU="},
      {"abc", "sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0="},
      {"The quick brown fox jumps over the lazy dog",
       "sha256-16j7swfXgJRpypq8sAguT41WUeRtPNt2LQLQvzfJ5ZI="},
  };
  for (const Case& c : cases) EXPECT_EQ(asset_pack::csp_hash(c.bytes), c.hash) << c.bytes;
}

// Names must match whole: data-src is no src, and scripts is no script. An empty element yields
// one empty body, which differs from finding none, and an unclosed element yields nothing.
TEST(InlineScripts, FindsScriptElementsWithoutSource) {
  struct Case { std::string_view html; std::vector<std::string_view> bodies; };
  const Case cases[] = {
      {"<p>none</p>", {}},
      {"<script type=\"module\" crossorigin src=\"/a.js\"></script>", {}},
      {"<script src='/a.js' defer></script><script>x</script>", {"x"}},
      {"<SCRIPT type=\"module\">A</SCRIPT>", {"A"}},
      {"<script data-src=\"/a.js\">y</script>", {"y"}},
      {"<script\nsrc=/a.js></script>", {}},
      {"<scripts>no</scripts><script-x>no</script-x>", {}},
      {"<script></script>", {""}},
      {"<script>unclosed", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(asset_pack::inline_scripts(c.html), c.bodies) << c.html;
}

// The extension counts as a whole and in either case: .json merely begins like .js, and /js has no
// dot.
TEST(ScriptModules, AreTheJavaScriptFiles) {
  for (std::string_view key : {"/assets/index-a.js", "/x.mjs", "/A.JS"})
    EXPECT_TRUE(asset_pack::is_script_module(key)) << key;
  for (std::string_view key : {"/index.html", "/assets/index.css", "/skins/a/skin.json", "/js", "/a.json"})
    EXPECT_FALSE(asset_pack::is_script_module(key)) << key;
}

}  // namespace
