/*
 * Packs small hand-made archives, unpacks each with extract_skin_zip and compares the outcome: the
 * tree and contents of the output folder on success, the whole message or its fixed prefix on
 * failure. The fixture gives a test its own scratch folder with an archive path and an output
 * folder that already exists, and loops that unpack several archives recreate that folder on each
 * round. write_zip takes plain pairs of name and content, while write_raw_zip takes RawEntry
 * records whose mode, method, declared size or shared data can be set at will.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "skin_import/skin_files.h"
#include "support/skin_fixtures.h"

namespace fs = std::filesystem;
using skin_import::extract_skin_zip;
using skin_import::kMaxEntryBytes;
using skin_import::kMaxTotalBytes;
using namespace skin_test;

namespace {

// 0120777 is the Unix file type of a symbolic link (0120000) plus permissions 0777. An archived
// link carries its target path as content, so the target goes where file bytes would.
RawEntry link_entry(const std::string& name, const std::string& target) {
  RawEntry e(name, target);
  e.unix_mode = 0120777;
  return e;
}

class ExtractTest : public ::testing::Test {
 protected:
  // Declared first because members are built in order and the two paths below are made from it.
  ScratchDir scratch;
  fs::path archive = scratch / "skin.zip";
  fs::path out = scratch / "out";
  void SetUp() override { fs::create_directory(out); }
};

TEST_F(ExtractTest, WritesFilesAndFoldersOfAnOrdinaryArchive) {
  write_zip(archive, {{"cat/", ""},
                      {"cat/skin.json", "{}"},
                      {"cat/img/a.png", "A"},
                      {"./cat/./b.png", "B"},
                      {"cat/x/../c.png", "C"}});
  ASSERT_TRUE(extract_skin_zip(archive, out));
  // "." parts vanish and "x/.." cancels out without leaving an empty cat/x/ behind. cat/img/ has
  // no entry of its own, so it must come from its file's path.
  EXPECT_EQ(tree_of(out), "cat/\ncat/b.png\ncat/c.png\ncat/img/\ncat/img/a.png\ncat/skin.json\n");
  EXPECT_EQ(read_file(out / "cat/img/a.png"), "A");
}

// Archives made on Windows separate with backslashes; both separators make folders.
TEST_F(ExtractTest, BackslashesSeparateLikeSlashes) {
  write_raw_zip(archive, {{"bsskin\\", ""},
                          {"bsskin\\skin.json", "{}"},
                          {"bsskin\\img\\a.png", "A"},
                          {"bsskin/img\\b.png", "B"},
                          {"bsskin\\x\\..\\c.png", "C"},
                          {"bsskin\\empty\\", ""}});
  ASSERT_TRUE(extract_skin_zip(archive, out));
  EXPECT_EQ(tree_of(out),
            "bsskin/\nbsskin/c.png\nbsskin/empty/\nbsskin/img/\nbsskin/img/a.png\nbsskin/img/b.png\n"
            "bsskin/skin.json\n");
  EXPECT_EQ(read_file(out / "bsskin/img/a.png"), "A");
}

TEST_F(ExtractTest, EntryCountLimit) {
  for (std::size_t count : {std::size_t{200}, std::size_t{201}}) {
    Files files;
    for (std::size_t i = 0; i < count; ++i) files.push_back({"f" + std::to_string(i), "x"});
    write_zip(archive, files);
    // Without a fresh folder, the 200 files of the first round would still be there when the
    // second expects it empty.
    fs::remove_all(out);
    fs::create_directory(out);
    auto r = extract_skin_zip(archive, out);
    if (count == 200) {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "ZIP 包含过多条目（201），上限为 200");
      EXPECT_TRUE(fs::is_empty(out)) << "nothing is written before the count check";
    }
  }
}

// Names that could land outside the folder are skipped without a message; the rest is written.
TEST_F(ExtractTest, UnsafeNamesAreSkipped) {
  // Sits beside the output folder, exactly where "../escaped.txt" would land, so one check after
  // each case sees a successful climb.
  const fs::path outside = scratch / "escaped.txt";
  struct Case {
    const char* what;
    RawEntry entry;
  };
  // The NUL case passes its length, 3 bytes for "ok" and the NUL plus 18 for the rest, because a
  // plain literal would end at "ok".
  const Case cases[] = {
      {"parent climb", {"../escaped.txt", "bad"}},
      {"deep parent climb", {"a/../../escaped.txt", "bad"}},
      {"absolute", {(scratch / "escaped.txt").string(), "bad"}},
      {"backslash climb", {"..\\escaped.txt", "bad"}},
      {"backslash root", {"\\escaped.txt", "bad"}},
      {"backslash climb after a folder", {"a\\..\\..\\escaped.txt", "bad"}},
      {"mixed separators climb", {"a/..\\../escaped.txt", "bad"}},
      {"drive letter", {"C:/escaped.txt", "bad"}},
      {"drive relative", {"c:escaped.txt", "bad"}},
      {"network prefix", {"\\\\server\\share\\escaped.txt", "bad"}},
      {"NUL in name", {std::string("ok\0/../../escaped.txt", 21), "bad"}},
      {"symbolic link", link_entry("link", outside.string())},
      {"symbolic link to folder", link_entry("linkdir", "/")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out);
    fs::create_directory(out);
    // The harmless entry comes second, so it is written only if the extractor carries on after the
    // skipped one.
    write_raw_zip(archive, {c.entry, RawEntry{"kept.txt", "fine"}});
    auto r = extract_skin_zip(archive, out);
    ASSERT_TRUE(r) << r.error();
    // The whole tree is compared, which also catches a stray folder such as "a/" or "C:/" made
    // before the name was refused.
    EXPECT_EQ(tree_of(out), "kept.txt\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(outside)));
  }
}

TEST_F(ExtractTest, SkippedEntriesStillCountTowardTheTotal) {
  const std::string big(20 * 1024 * 1024, '\0');
  // Two skipped entries of 20 MiB plus 10 MiB and one byte make 50 MiB + 1. Each entry alone is
  // within its own limit, so nothing but the total can fail.
  write_raw_zip(archive, {{"../a", big}, {"/b", big}, {"c", std::string(10 * 1024 * 1024 + 1, 'c')}});
  auto r = extract_skin_zip(archive, out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "ZIP 解压总大小超过上限 50 MB");
}

TEST_F(ExtractTest, DeclaredSizeLimitsAtTheirBounds) {
  const std::string at_limit(kMaxEntryBytes, '\0');
  write_zip(archive, {{"a", at_limit}});
  EXPECT_TRUE(extract_skin_zip(archive, out));
  EXPECT_EQ(fs::file_size(out / "a"), kMaxEntryBytes);

  write_zip(archive, {{"a", at_limit + "x"}});
  auto r = extract_skin_zip(archive, out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "ZIP 内单文件过大（20971521 字节），上限为 20 MB");

  // 20 + 20 + 10 MiB is exactly the total limit; one byte more is refused.
  const std::string ten(10 * 1024 * 1024, '\0');
  write_zip(archive, {{"a", at_limit}, {"b", at_limit}, {"c", ten}});
  // The output folder still holds "a" from the first archive, so this also needs extraction over
  // an existing file to succeed.
  EXPECT_TRUE(extract_skin_zip(archive, out));
  write_zip(archive, {{"a", at_limit}, {"b", at_limit}, {"c", ten + "x"}});
  r = extract_skin_zip(archive, out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "ZIP 解压总大小超过上限 50 MB");
}

// An entry that declares a few bytes and inflates to more than the limit stops at the limit.
TEST_F(ExtractTest, LyingEntryStopsAtTheLimitOfWrittenBytes) {
  // Declares 100 bytes but inflates to 24576 more than the entry limit, so a check of declared
  // sizes alone would let it through.
  RawEntry bomb("bomb", std::string(kMaxEntryBytes + 8192 * 3, '\0'));
  bomb.declared_size = 100;
  write_raw_zip(archive, {bomb});
  auto r = extract_skin_zip(archive, out);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("ZIP 内单文件过大（")) << r.error();
  // file_size throws when the file is missing, so the test relies on the partly written file
  // staying in place.
  EXPECT_LE(fs::file_size(out / "bomb"), kMaxEntryBytes);
}

TEST_F(ExtractTest, OverlappingEntriesCannotPassTheTotal) {
  // Eight central entries share one 15 MiB record: honest sizes break the declared total,
  // small declared sizes break on the bytes written.
  const std::string payload(15 * 1024 * 1024, '\0');
  // Honest sizes declare 8 x 15 = 120 MiB. With 10 bytes declared per entry the sum is 80 bytes,
  // and the limit is met while writing the fourth copy, since three make 45 MiB.
  for (bool honest : {true, false}) {
    SCOPED_TRACE(honest ? "honest sizes" : "small declared sizes");
    std::vector<RawEntry> entries{{"p0", payload}};
    if (!honest) entries[0].declared_size = 10;
    for (int i = 1; i < 8; ++i) {
      RawEntry e("p" + std::to_string(i), "");
      // Index 0 is the entry holding the payload; the others have no content of their own.
      e.same_data_as = 0;
      if (!honest) e.declared_size = 10;
      entries.push_back(e);
    }
    write_raw_zip(archive, entries);
    fs::remove_all(out);
    fs::create_directory(out);
    auto r = extract_skin_zip(archive, out);
    ASSERT_FALSE(r);
    std::uintmax_t written = 0;
    for (const auto& f : fs::directory_iterator(out)) written += f.file_size();
    EXPECT_EQ(r.error(), "ZIP 解压总大小超过上限 50 MB");
    EXPECT_LE(written, kMaxTotalBytes);
  }
}

TEST_F(ExtractTest, UnreadableArchives) {
  auto r = extract_skin_zip(scratch / "missing.zip", out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "无法打开 ZIP: No such file or directory");

  write_file(archive, "this is not a zip archive at all");
  r = extract_skin_zip(archive, out);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("无效的 ZIP: ")) << r.error();
}

TEST_F(ExtractTest, UnsupportedMethodIsAnEntryError) {
  // Stored rather than deflated, so the three content bytes appear as they are and cannot be
  // mistaken for the header signature searched for below.
  RawEntry stored("a", "abc");
  stored.deflate = false;
  write_raw_zip(archive, {stored});
  // Patch the method field of the local (offset 8) and the central header (offset 10).
  std::string bytes = read_file(archive);
  const auto cd = bytes.find("PK\x01\x02");
  bytes[cd + 10] = 6;  // implode, which the reader does not decode
  bytes[8] = 6;
  write_file(archive, bytes);
  auto r = extract_skin_zip(archive, out);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("读取 ZIP 条目失败: ")) << r.error();
}

}  // namespace
