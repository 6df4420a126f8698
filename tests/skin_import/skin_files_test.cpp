/*
 * Runs the skin import's file rules against small folder trees made in scratch directories. A
 * table of descriptions drives validate_skin_dir, and further tables cover how a folder name or
 * typed text becomes an id. The rest check how the skin folder is found in an unpacked tree, how
 * it is copied and how installed skins are listed. Links, named pipes, deep trees and names that
 * are not UTF-8 recur, since each step must refuse or skip them without blocking or leaving the
 * folder.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "case_name.h"
#include "skin_import/fs_tree.h"
#include "skin_import/skin_files.h"
#include "support/skin_fixtures.h"

namespace fs = std::filesystem;
using namespace skin_import;
using namespace skin_test;

namespace {

// One valid animation entry. It names sprite.webp, so a test that uses it must also write that
// file for validation to succeed.
const char* const kIdle = R"("idle": {"file": "sprite.webp"})";

// Supplies the required fields around the given entries; an empty string leaves an animations
// object without states.
std::string description_with(const std::string& animations) {
  return R"({"name": "N", "author": "A", "format": "sprite", "size": {"width": 1, "height": 1},
            "animations": {)" + animations + "}}";
}

// A good description padded with spaces to `size` bytes.
std::string description_of_size(std::size_t size) {
  std::string text = description_with(kIdle);
  // Spaces after the closing brace are valid JSON, so the size is the one thing that changes. The
  // requested size must exceed the text, or resize would cut it short.
  text.resize(size, ' ');
  return text;
}

struct ValidateCase {
  const char* what;
  std::string description;  // written as skin.json unless empty
  std::string expected;     // message, or "" for success; a trailing "*" matches a prefix
};
// GoogleTest picks this up when it prints a parameter. Without it a failure could dump a whole
// description, up to 1 MiB of it.
void PrintTo(const ValidateCase& c, std::ostream* os) { *os << c.what; }

class ValidateTest : public ::testing::TestWithParam<ValidateCase> {};

TEST_P(ValidateTest, ChecksTheDescription) {
  // Each case gets the same valid files, so the description decides the outcome. The link
  // escape.webp sits inside the skin but resolves to a file outside it.
  const ValidateCase& c = GetParam();
  ScratchDir scratch;
  const fs::path skin = scratch / "skin";
  write_file(skin / "pet.png", "p");
  write_file(skin / "sprite.webp", "s");
  write_file(skin / "img/walk.webp", "w");
  write_file(scratch / "outside.webp", "o");
  fs::create_symlink(scratch / "outside.webp", skin / "escape.webp");
  if (!c.description.empty()) write_file(skin / "skin.json", c.description);
  auto r = validate_skin_dir(skin);
  if (c.expected.empty()) {
    EXPECT_TRUE(r) << r.error();
  } else if (c.expected.back() == '*') {
    ASSERT_FALSE(r);
    // The star is removed before comparing. It marks messages whose tail comes from a lower layer,
    // such as the JSON reader, and is not pinned here.
    EXPECT_TRUE(r.error().starts_with(c.expected.substr(0, c.expected.size() - 1))) << r.error();
  } else {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.expected);
  }
}

// The cases also fix the order of the checks. Size and encoding come before parsing, then the
// required fields in turn, so a description lacking both format and size names format. Presence is
// enough at that stage: nulls pass, and the error then comes from animations not being an object.
// States follow in byte order, so Zed passes and idle is reported before walk. Two dots are
// refused anywhere in a file name, even in a..b.webp, which leads nowhere.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValidateTest,
    ::testing::Values(
        ValidateCase{"good", description_with(kIdle), ""},
        ValidateCase{"file in a subfolder", description_with(R"("walk": {"file": "img/walk.webp"})"), ""},
        ValidateCase{"trailing whitespace", description_with(kIdle) + " \t\r\n", ""},
        ValidateCase{"description of exactly 1 MiB", description_of_size(kMaxDescriptionBytes), ""},
        ValidateCase{"description one byte over 1 MiB", description_of_size(kMaxDescriptionBytes + 1),
                     "无法读取 skin.json: file too large (over 1048576 bytes)"},
        ValidateCase{"no skin.json", "", "缺少 skin.json 文件"},
        ValidateCase{"invalid UTF-8", "{\"name\": \"\xC3\x28\"}", "无法读取 skin.json: *"},
        ValidateCase{"byte-order mark", "\xEF\xBB\xBF" + description_with(kIdle), "skin.json 格式错误: *"},
        ValidateCase{"not JSON", "{name: 1}", "skin.json 格式错误: *"},
        ValidateCase{"trailing garbage", description_with(kIdle) + " x", "skin.json 格式错误: *"},
        ValidateCase{"top level not an object", "[1, 2]", "skin.json 缺少必需字段: name"},
        ValidateCase{"missing author",
                     R"({"name": 1, "format": null, "size": 0, "animations": {}})",
                     "skin.json 缺少必需字段: author"},
        ValidateCase{"missing format and size", R"({"name": 1, "author": 2, "animations": {}})",
                     "skin.json 缺少必需字段: format"},
        ValidateCase{"missing animations", R"({"name": 1, "author": 2, "format": 3, "size": 4})",
                     "skin.json 缺少必需字段: animations"},
        ValidateCase{"null values count as present",
                     R"({"name": null, "author": null, "format": null, "size": null, "animations": []})",
                     "animations 字段格式无效"},
        ValidateCase{"no state", description_with(""), "至少需要定义一个动画状态"},
        ValidateCase{"record not an object", description_with(R"("idle": "sprite.webp")"),
                     "动画 idle 缺少 file 字段"},
        ValidateCase{"file not a text", description_with(R"("idle": {"file": 3})"),
                     "动画 idle 缺少 file 字段"},
        ValidateCase{"states checked in byte order",
                     description_with(R"("walk": {}, "idle": {"file": 1}, "Zed": {"file": "sprite.webp"})"),
                     "动画 idle 缺少 file 字段"},
        ValidateCase{"two dots inside a name", description_with(R"("idle": {"file": "a..b.webp"})"),
                     "动画 idle 的文件路径不合法: a..b.webp"},
        ValidateCase{"missing animation file", description_with(R"("run": {"file": "run.webp"})"),
                     "动画 run 引用的文件不存在: run.webp"},
        ValidateCase{"absolute file outside", description_with(R"("idle": {"file": "/etc/hostname"})"),
                     "动画 idle 的文件路径越界: /etc/hostname"},
        ValidateCase{"link leading out", description_with(R"("idle": {"file": "escape.webp"})"),
                     "动画 idle 的文件路径越界: escape.webp"}),
    [](const auto& info) { return case_name::identifier(info.param.what); });

// The avatar is the one thing missing at first, and adding pet.gif to the same folder is enough to
// turn the result around.
TEST(ValidateAvatar, NeedsPetPngOrPetGif) {
  ScratchDir scratch;
  write_file(scratch / "skin.json", description_with(kIdle));
  write_file(scratch / "sprite.webp", "s");
  auto r = validate_skin_dir(scratch.path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "缺少 pet.png 或 pet.gif 角色头像文件");
  write_file(scratch / "pet.gif", "g");
  EXPECT_TRUE(validate_skin_dir(scratch.path()));
}

TEST(ValidateSyntaxError, MessageStaysUtf8WhenTheReaderStopsInsideACharacter) {
  // Found by fuzzing: the reader's "last read" quoted only the first byte of U+0792.
  ScratchDir scratch;
  // The text is valid UTF-8 as a whole, so it passes the encoding check and fails later, in the
  // JSON reader, at the unquoted character.
  write_file(scratch / "skin.json", "{\"name\": \"N\", \"format\": \xDE\x92prite\"}");
  auto r = validate_skin_dir(scratch.path());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("skin.json 格式错误: ")) << r.error();
  EXPECT_TRUE(is_valid_utf8(r.error())) << r.error();
  // The half character must appear as U+FFFD, so it is replaced and not silently dropped.
  EXPECT_NE(r.error().find("\xEF\xBF\xBD"), std::string::npos) << r.error();
}

TEST(ValidateResult, IsTheParsedDescription) {
  ScratchDir scratch;
  write_good_skin(scratch.path(), "Mochi");
  auto r = validate_skin_dir(scratch.path());
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["name"], "Mochi");
}

// Text is lower-cased and spaces become hyphens before the rules apply, so messages quote the
// converted form: "My.Skin" is reported as my.skin. Nothing is trimmed, which is why " lead" fails
// as -lead. An empty expected_error marks a case that must succeed.
TEST(NormalizeSkinId, Table) {
  struct Case {
    std::string text, expected_id, expected_error;
  };
  const Case cases[] = {
      {"Cat Girl", "cat-girl", ""},
      {"boba-6", "boba-6", ""},
      {"a_b", "a_b", ""},
      {"9lives", "9lives", ""},
      {"", "", "角色 ID 不能为空"},
      {"噜噜", "", "角色 ID 仅允许小写字母、数字、- 和 _，当前: 噜噜"},
      {"My.Skin", "", "角色 ID 仅允许小写字母、数字、- 和 _，当前: my.skin"},
      {"-x", "", "角色 ID 不能以 - 或 _ 开头: -x"},
      {"_x", "", "角色 ID 不能以 - 或 _ 开头: _x"},
      {" lead", "", "角色 ID 不能以 - 或 _ 开头: -lead"},
      // Full lower-case mapping: the capital I with dot becomes "i" plus a combining dot.
      {"\xC4\xB0", "", "角色 ID 仅允许小写字母、数字、- 和 _，当前: i\xCC\x87"},
      // The Kelvin sign lower-cases to a plain "k".
      {"\xE2\x84\xAA", "k", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = normalize_skin_id(c.text);
    if (c.expected_error.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, c.expected_id);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.expected_error);
    }
  }
}

// Unlike normalize_skin_id, this conversion has no failure result. A run of other characters
// becomes one hyphen and leading marks go, so "skin.v2 (final)" gives skin-v2-final, while the
// trailing underscores of "__Boba__" stay. Letters outside ASCII count as other characters, and a
// stem with nothing left becomes unknown.
TEST(SkinIdFromStem, AlwaysGivesAValidId) {
  const std::pair<std::string, std::string> cases[] = {
      {"My Cat", "my-cat"},          {"skin.v2 (final)", "skin-v2-final"},
      {"__Boba__", "boba__"},        {"噜噜", "unknown"},
      {"", "unknown"},               {"--", "unknown"},
      {"Ünïcode Sküñ", "n-code-sk"},
  };
  for (const auto& [stem, id] : cases) {
    SCOPED_TRACE(stem);
    const std::string got = skin_id_from_stem(stem);
    EXPECT_EQ(got, id);
    // The id must pass the strict rules and come back unchanged, so the two functions agree on
    // what a valid id is.
    auto normal = normalize_skin_id(got);
    ASSERT_TRUE(normal) << normal.error();
    EXPECT_EQ(*normal, got);
  }
}

// A trailing slash or a final dot is passed over to reach the name before it. A path ending in two
// dots is not resolved to a parent; it gives unknown, as does a name that is not UTF-8.
TEST(SkinIdSource, LastRealComponent) {
  const std::pair<std::string, std::string> cases[] = {
      {"/home/me/My Cat", "My Cat"}, {"/home/me/cat/", "cat"},  {"/home/me/cat/.", "cat"},
      {"relative/cat", "cat"},       {"/", "unknown"},          {"", "unknown"},
      {".", "unknown"},              {"/home/..", "unknown"},   {"/x/bad\xFFname", "unknown"},
  };
  for (const auto& [path, source] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(skin_id_source(path), source);
  }
}

TEST(FindSkinRoot, Layouts) {
  {
    ScratchDir s;
    write_file(s / "skin.json", "x");
    write_file(s / "a/skin.json", "x");
    // A description at the top wins, and the one in the subfolder is not counted as a second skin.
    EXPECT_EQ(*find_skin_root(s.path()), s.path());
  }
  {
    ScratchDir s;
    write_file(s / "cat/skin.json", "x");
    // A sibling folder without a description does not make the choice ambiguous.
    write_file(s / "other/readme.txt", "x");
    EXPECT_EQ(*find_skin_root(s.path()), s / "cat");
  }
  {
    ScratchDir s;
    write_file(s / "a/skin.json", "x");
    write_file(s / "b/skin.json", "x");
    auto r = find_skin_root(s.path());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "ZIP 内包含 2 个皮肤目录，仅支持导入单个角色");
  }
  {
    ScratchDir s;  // two levels down is not searched
    write_file(s / "a/b/skin.json", "x");
    // When nothing is found the given folder itself is returned, not an error. The missing
    // description is then reported by validate_skin_dir.
    EXPECT_EQ(*find_skin_root(s.path()), s.path());
    EXPECT_EQ(validate_skin_dir(s.path()).error(), "缺少 skin.json 文件");
  }
}

TEST(CopyDirRecursive, CopiesFilesAndFoldersAndSkipsLinks) {
  ScratchDir s;
  write_file(s / "src/a.txt", "A");
  write_file(s / "src/sub/deeper/b.txt", "B");
  write_file(s / "secret/key", "K");
  fs::create_symlink(s / "secret", s / "src/dirlink");
  fs::create_symlink(s / "secret/key", s / "src/filelink");
  fs::create_directory(s / "dst");
  // An older regular file under the same name is replaced by the copy.
  write_file(s / "dst/a.txt", "old");
  ASSERT_TRUE(copy_dir_recursive(s / "src", s / "dst"));
  // Neither link shows up in the listing, so nothing from secret was reached through the folder
  // link or the file link.
  EXPECT_EQ(tree_of(s / "dst"), "a.txt\nsub/\nsub/deeper/\nsub/deeper/b.txt\n");
  EXPECT_EQ(read_file(s / "dst/a.txt"), "A");
}

TEST(CopyDirRecursive, DoesNotWriteThroughALinkInTheTarget) {
  ScratchDir s;
  write_file(s / "src/a.txt", "A");
  write_file(s / "victim.txt", "keep");
  fs::create_directory(s / "dst");
  // In contrast to a regular file at the target, a link there makes the whole copy fail, and the
  // file it points to keeps its content.
  fs::create_symlink(s / "victim.txt", s / "dst/a.txt");
  auto r = copy_dir_recursive(s / "src", s / "dst");
  EXPECT_FALSE(r);
  EXPECT_EQ(read_file(s / "victim.txt"), "keep");
}

TEST(CopyDirRecursive, RefusesSpecialFiles) {
  ScratchDir s;
  fs::create_directories(s / "src");
  fs::create_directory(s / "dst");
  // Opening a FIFO for reading normally waits for a writer, and none exists here, so a plain open
  // would hang the test.
  ASSERT_EQ(::mkfifo((s / "src/fifo").c_str(), 0600), 0);
  auto r = copy_dir_recursive(s / "src", s / "dst");  // must not block on the FIFO
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the source path is not a regular file");
}

// Folders d/d/.../d (levels deep) under root, with a file at the bottom; made one level at a
// time, as a path this long is past what one call may name.
void write_deep_tree(const fs::path& root, std::size_t levels) {
  fs::create_directories(root);
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
  for (std::size_t i = 0; i < levels; ++i) {
    ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
    // Each folder is opened relative to its parent, which can then be closed. At most two folder
    // descriptors are open at a time, and no call needs the long path.
    int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
  }
  int file = ::openat(fd, "leaf.txt", O_WRONLY | O_CREAT, 0644);
  ASSERT_EQ(::write(file, "x", 1), 1);
  ::close(file);
  ::close(fd);
}

TEST(CopyDirRecursive, ADeepTreeNeedsOnlyAFewOpenDescriptors) {
  ScratchDir s;
  write_deep_tree(s / "src", kMaxTreeDepth);
  fs::create_directory(s / "dst");
  // Room for a handful of descriptors beyond those open now.
  std::size_t open_now = 0;
  // The iterator's own descriptor for /proc/self/fd is among those counted.
  for ([[maybe_unused]] auto& e : fs::directory_iterator("/proc/self/fd")) ++open_now;
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  // Eight spare descriptors are far fewer than the 32 levels of the tree, so a copy that kept one
  // open per level would run out of them.
  tight.rlim_cur = open_now + 8;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  auto r = copy_dir_recursive(s / "src", s / "dst");
  // The limit is restored before the result is checked, as a failed assertion would otherwise
  // leave the tight limit in force for later tests.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_TRUE(r) << r.error();
  std::string leaf = "dst";
  for (std::size_t i = 0; i < kMaxTreeDepth; ++i) leaf += "/d";
  EXPECT_EQ(read_file(s / (leaf + "/leaf.txt")), "x");
}

TEST(CopyDirRecursive, RefusesATreeDeeperThanTheLimit) {
  ScratchDir s;
  // One level past the depth that the previous test copies successfully, so the two together pin
  // the exact boundary.
  write_deep_tree(s / "src", kMaxTreeDepth + 1);
  write_file(s / "src/top.txt", "t");
  fs::create_directory(s / "dst");
  auto r = copy_dir_recursive(s / "src", s / "dst");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the folder tree is deeper than 32 levels");
}

TEST(ValidateDescription, ANamedPipeIsRefusedWithoutWaitingForIt) {
  ScratchDir s;
  write_good_skin(s / "skin");
  // The regular file has to go first, because mkfifo fails on a name that exists.
  fs::remove(s / "skin/skin.json");
  ASSERT_EQ(::mkfifo((s / "skin/skin.json").c_str(), 0600), 0);
  auto r = validate_skin_dir(s / "skin");  // must not block on the pipe
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "无法读取 skin.json: not a regular file");
}

TEST(ListInstalledSkins, FoldersWithADescriptionInByteOrder) {
  ScratchDir s;
  // Listing does not parse descriptions, so this folder still counts as installed.
  write_file(s / "zeta/skin.json", "not json at all");
  write_file(s / "Alpha/skin.json", "{}");
  write_file(s / "beta/skin.json", "{}");
  write_file(s / "no-description/pet.png", "p");
  write_file(s / "loose-file", "x");
  write_file(s / "elsewhere/linked/skin.json", "{}");
  fs::create_directory(s / "skins");
  for (const char* n : {"zeta", "Alpha", "beta", "no-description", "loose-file"}) {
    fs::rename(s / n, s / "skins" / n);
  }
  // A link to a skin folder is followed and listed under the link's own name.
  fs::create_directory_symlink(s / "elsewhere/linked", s / "skins/linked");
  // The folder has a proper description, so its name, which is not valid UTF-8, is what keeps it
  // out of the list.
  fs::create_directory(s / ("skins/bad\xFFname"));
  write_file(s / ("skins/bad\xFFname") / "skin.json", "{}");
  // A description that is no file the pages could fetch: a named pipe, a link loop, a dangling link.
  fs::create_directories(s / "skins/fifo");
  ASSERT_EQ(::mkfifo((s / "skins/fifo/skin.json").c_str(), 0600), 0);
  fs::create_directories(s / "skins/loop");
  // The target is relative to the link's own folder, so the link points at itself and cannot be
  // resolved.
  fs::create_symlink("skin.json", s / "skins/loop/skin.json");
  fs::create_directories(s / "skins/dangling");
  fs::create_symlink(s / "nowhere.json", s / "skins/dangling/skin.json");
  // Here skin.json is itself a folder, so a check for mere existence would wrongly accept it.
  fs::create_directories(s / "skins/folder/skin.json");
  // Byte order puts the capital of Alpha before the lower-case names.
  EXPECT_EQ(list_installed_skins(s / "skins"),
            (std::vector<std::string>{"Alpha", "beta", "linked", "zeta"}));
  // A folder that does not exist gives an empty list, not an error.
  EXPECT_TRUE(list_installed_skins(s / "missing").empty());
}

}  // namespace
