/*
 * Exercises the skin library on a real file system: importing from a zip archive or a folder,
 * listing, and removing. Tests get their own scratch folder, in which `skins`, below `app`, is
 * where imported skins land and `temp` is handed to zip imports for their temporary files. The
 * import helpers write an archive and pass it straight to import_skin_from_zip. The tests then
 * compare the ImportResult with the expected id and message, and the disk with a listing from
 * tree_of. Failed imports are checked for leftovers as well, since a half-made skin folder would
 * outlast the call.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "skin_import/fs_tree.h"
#include "skin_import/skin_files.h"
#include "skin_import/skin_library.h"
#include "support/skin_fixtures.h"

namespace fs = std::filesystem;
using namespace skin_import;
using namespace skin_test;

namespace {

// Built from the library's own table, so the expected lists follow when a built-in is added or
// reordered.
std::vector<SkinEntry> builtins() {
  std::vector<SkinEntry> v;
  for (auto id : BUILTIN_SKIN_IDS) v.push_back({std::string(id), true});
  return v;
}

// SetUp makes `temp` but neither `app` nor `skins`, so a first import has to create both, and a
// test can tell from a missing `skins` that nothing got that far. `scratch` must stay the first
// member: the other paths are initialised from it.
class LibraryTest : public ::testing::Test {
 protected:
  ScratchDir scratch;
  fs::path app = scratch / "app-data";
  fs::path skins = app / "skins";
  fs::path temp = scratch / "tmp";
  void SetUp() override { fs::create_directory(temp); }

  // `archive_name` matters when skin.json lies at the top of the archive, because the id is then
  // derived from the file name. A second call with the same name replaces the earlier archive.
  ImportResult import_zip(const Files& files, const std::string& archive_name = "pack.zip") {
    const fs::path archive = scratch / archive_name;
    write_zip(archive, files);
    return import_skin_from_zip(app, archive, temp);
  }
  // For archives whose headers must lie, share data or carry Unix modes, which Files cannot
  // express.
  ImportResult import_raw(const std::vector<RawEntry>& entries) {
    const fs::path archive = scratch / "raw.zip";
    write_raw_zip(archive, entries);
    return import_skin_from_zip(app, archive, temp);
  }
};

TEST_F(LibraryTest, ListStartsWithTheBuiltinsInTableOrder) {
  EXPECT_EQ(list_skins(app), builtins());
  // Without a data folder the list falls back to the built-ins instead of reporting the error.
  EXPECT_EQ(list_skins(framework::err("no home")), builtins());
  EXPECT_EQ(remove_skin(app, "anything"), (ImportResult{false, "anything", "角色 anything 不存在"}));
  EXPECT_FALSE(fs::exists(skins)) << "nothing creates the skins folder but an import";

  write_good_skin(skins / "zz-top");
  write_good_skin(skins / "eve");  // named like a built-in: listed once
  write_good_skin(skins / "alpha");
  // A folder without skin.json is not a skin, so it must be missing from the list below.
  fs::create_directories(skins / "empty-folder");
  // Installed skins follow the built-ins in sorted order: zz-top was written first but comes after
  // alpha.
  auto expected = builtins();
  expected.push_back({"alpha", false});
  expected.push_back({"zz-top", false});
  EXPECT_EQ(list_skins(app), expected);
}

TEST_F(LibraryTest, JsonForms) {
  // ordered_json keeps the keys in insertion order, so comparing the dumped text pins the order of
  // the keys as well as their names.
  nlohmann::ordered_json entry = SkinEntry{"tiko", true};
  EXPECT_EQ(entry.dump(), R"({"id":"tiko","builtin":true})");
  nlohmann::ordered_json list = std::vector<SkinEntry>{{"a", false}};
  EXPECT_EQ(list.dump(), R"([{"id":"a","builtin":false}])");
  nlohmann::ordered_json result = ImportResult{true, "my-cat", "成功导入角色: My Cat"};
  EXPECT_EQ(result.dump(), R"({"success":true,"skin_id":"my-cat","message":"成功导入角色: My Cat"})");
}

TEST_F(LibraryTest, ZipImportOfANestedSkin) {
  // The id comes from the folder and the message from the description: "Cat Girl" becomes
  // "cat-girl", while the text shows "Catty".
  Files files = good_skin_files("Cat Girl/", "Catty");
  files.push_back({"Cat Girl/img/extra.png", "e"});
  const ImportResult r = import_zip(files);
  EXPECT_EQ(r, (ImportResult{true, "cat-girl", "成功导入角色: Catty"}));
  EXPECT_EQ(tree_of(skins / "cat-girl"), "img/\nimg/extra.png\npet.png\nskin.json\nsprite.webp\n");
  EXPECT_TRUE(fs::is_empty(temp)) << "the temporary folder is removed";
  // back() is enough to find the new skin, since installed skins are listed after the built-ins.
  EXPECT_EQ(list_skins(app).back(), (SkinEntry{"cat-girl", false}));
}

TEST_F(LibraryTest, ZipImportOfAnArchiveMadeOnWindows) {
  // Here the separators inside the entry names are backslashes. They must split into folders, or
  // "bsskin\img\extra.png" would become one oddly named file and no skin folder would be found.
  Files files = good_skin_files("bsskin\\", "Backslash");
  files.push_back({"bsskin\\img\\extra.png", "e"});
  EXPECT_EQ(import_zip(files), (ImportResult{true, "bsskin", "成功导入角色: Backslash"}));
  EXPECT_EQ(tree_of(skins / "bsskin"), "img/\nimg/extra.png\npet.png\nskin.json\nsprite.webp\n");
}

TEST_F(LibraryTest, ZipWithTheDescriptionAtTheTopInstallsUnderTheArchiveName) {
  // With no folder to name the skin, the archive name is used without its extension: capitals are
  // lowered, the spaces become hyphens and the brackets vanish, giving "my-cat-v2".
  EXPECT_EQ(import_zip(good_skin_files(), "My Cat (v2).zip"),
            (ImportResult{true, "my-cat-v2", "成功导入角色: Test Cat"}));
  EXPECT_TRUE(fs::exists(skins / "my-cat-v2/skin.json"));
  // No character of this name can be used in an id, so the fallback id "unknown" is taken.
  EXPECT_EQ(import_zip(good_skin_files(), "噜噜.zip").skin_id, "unknown");
  EXPECT_TRUE(fs::is_empty(temp));
}

// Others can enter nothing an import makes, by either path, whatever the umask; a skins folder
// an older version left open is closed.
TEST_F(LibraryTest, ImportedSkinsAreTheUsersAlone) {
  fs::create_directories(skins);
  fs::permissions(skins, static_cast<fs::perms>(0755));
  write_good_skin(scratch / "src/folder-cat");
  write_file(scratch / "src/folder-cat/img/extra.png", "e");
  // The source file is readable by others, so a copy that kept the source's mode would fail the
  // 0600 check.
  fs::permissions(scratch / "src/folder-cat/img/extra.png", static_cast<fs::perms>(0644));
  Files files = good_skin_files("zip-cat/");
  files.push_back({"zip-cat/img/extra.png", "e"});
  // With a umask of 0 the system masks nothing, so the private modes must come from the import
  // itself. The umask belongs to the whole process. The two imports use EXPECT rather than ASSERT
  // so that a failure still reaches the line that restores it.
  const mode_t old_umask = ::umask(0);
  EXPECT_TRUE(import_skin_from_dir(app, scratch / "src/folder-cat").success);
  EXPECT_TRUE(import_zip(files).success);
  ::umask(old_umask);
  auto mode_of = [](const fs::path& p) {
    // lstat describes the entry itself, not what a link points to. The mask drops the file type
    // but keeps the special bits, so a stray setuid bit would show too.
    struct stat st{};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  };
  EXPECT_EQ(mode_of(skins), 0700u);
  std::size_t files_seen = 0;
  for (const char* id : {"folder-cat", "zip-cat"}) {
    EXPECT_EQ(mode_of(skins / id), 0700u) << id;
    for (const auto& e : fs::recursive_directory_iterator(skins / id)) {
      const bool folder = e.is_directory();
      files_seen += folder ? 0 : 1;
      EXPECT_EQ(mode_of(e.path()), folder ? 0700u : 0600u) << e.path();
    }
  }
  // Four files in each of two skins: skin.json, pet.png, sprite.webp and img/extra.png. The count
  // proves that the loop did not pass by walking over empty folders.
  EXPECT_EQ(files_seen, 8u);
}

// Every failure of a zip import: the message, no skin_id, nothing installed, nothing left over.
TEST_F(LibraryTest, ZipImportFailures) {
  struct Case {
    const char* what;
    Files files;
    std::string message;  // a trailing "*" matches a prefix
  };
  Files no_pet = good_skin_files("cat/");
  // Relies on the order of good_skin_files: skin.json, pet.png, sprite.webp. Index 1 is the
  // avatar, and the last element, popped below, is the animation file.
  no_pet.erase(no_pet.begin() + 1);
  Files no_sheet = good_skin_files("cat/");
  no_sheet.pop_back();
  Files two = good_skin_files("a/");
  for (auto& f : good_skin_files("b/")) two.push_back(f);
  // A big array of numbers: parsed, it would cost a hundred times its size.
  std::string numbers = "[";
  while (numbers.size() <= kMaxDescriptionBytes) numbers += "1,";
  // Closes the array so that the text is valid JSON. Its size is then the sole reason to refuse
  // it; a parse error would give a different message.
  numbers += "1]";
  Files many;
  // One entry more than the 200 allowed.
  for (int i = 0; i < 201; ++i) many.push_back({"f" + std::to_string(i), ""});
  // A description is accepted at the top of the archive or one folder down, so "a/b/skin.json"
  // counts as missing. Two folders that each hold one are refused rather than one being picked.
  const Case cases[] = {
      {"missing skin.json", {{"cat/pet.png", "p"}}, "缺少 skin.json 文件"},
      {"skin.json two levels down", good_skin_files("a/b/"), "缺少 skin.json 文件"},
      {"two skins", two, "ZIP 内包含 2 个皮肤目录，仅支持导入单个角色"},
      {"malformed description", {{"cat/skin.json", "{"}, {"cat/pet.png", "p"}}, "skin.json 格式错误: *"},
      {"incomplete description",
       {{"cat/skin.json", R"({"name": "x", "author": "y"})"}, {"cat/pet.png", "p"}},
       "skin.json 缺少必需字段: format"},
      {"missing animation file", no_sheet, "动画 idle 引用的文件不存在: sprite.webp"},
      {"missing avatar", no_pet, "缺少 pet.png 或 pet.gif 角色头像文件"},
      {"description over 1 MiB", {{"cat/skin.json", numbers}, {"cat/pet.png", "p"}},
       "无法读取 skin.json: file too large (over 1048576 bytes)"},
      {"too many entries", many, "解压 ZIP 失败: ZIP 包含过多条目（201），上限为 200"},
      {"folder name not an id", good_skin_files("_cat/"), "角色 ID 不能以 - 或 _ 开头: _cat"},
  };
  // The cases share one data folder, which works because each must leave it untouched.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ImportResult r = import_zip(c.files);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.skin_id, "");
    // Parser errors end in the JSON library's own wording, so just the part before the star is
    // compared.
    if (c.message.back() == '*') {
      EXPECT_TRUE(r.message.starts_with(c.message.substr(0, c.message.size() - 1))) << r.message;
    } else {
      EXPECT_EQ(r.message, c.message);
    }
    // Not even the skins folder may exist: these checks have to come before the install step that
    // creates it.
    EXPECT_FALSE(fs::exists(skins));
    EXPECT_TRUE(fs::is_empty(temp));
  }
}

TEST_F(LibraryTest, HostileArchivesLeaveNothingBehind) {
  ScratchDir outside;
  // Zeros compress to very little, so the archive stays small while its content passes the 20 MB
  // limit for one file.
  const std::string big(25 * 1024 * 1024, '\0');
  RawEntry bomb("cat/bomb.bin", big);
  // The headers claim 64 bytes, so the limit has to be applied to the bytes that really come out.
  // The expected message reports 20979712, which is 8192 past 20 MiB: unpacking stops soon after
  // the limit instead of inflating all 25 MiB.
  bomb.declared_size = 64;
  // Six entries point at the same 15 MiB. Each is below the limit for one file, but three make 45
  // MiB and the fourth takes the total past 50.
  std::vector<RawEntry> overlap{RawEntry("cat/p0", std::string(15 * 1024 * 1024, '\0'))};
  for (int i = 1; i < 6; ++i) {
    RawEntry e("cat/p" + std::to_string(i), "");
    // The entry adds no data of its own; its directory record repeats the position and sizes of
    // entry 0.
    e.same_data_as = 0;
    overlap.push_back(e);
  }
  RawEntry link("cat/sprite.webp", (outside / "target").string());
  // The mode of a symbolic link. In a zip the content of such an entry is the link's target, here
  // a path outside the scratch folder.
  link.unix_mode = 0120777;
  struct Case {
    const char* what;
    std::vector<RawEntry> entries;
    std::string message;
  };
  const Case cases[] = {
      {"declared small, inflates past the limit", {bomb},
       "解压 ZIP 失败: ZIP 内单文件过大（20979712 字节），上限为 20 MB"},
      {"overlapping entries", overlap, "解压 ZIP 失败: ZIP 解压总大小超过上限 50 MB"},
      // The link entry is not written, so the description names a missing file.
      {"link entry as the sheet",
       {RawEntry("cat/skin.json", good_description()), RawEntry("cat/pet.png", "p"), link},
       "动画 idle 引用的文件不存在: sprite.webp"},
  };
  // The target really exists, so a link that was written and followed would pass as the animation
  // file and the import would succeed.
  write_file(outside / "target", "outside");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ImportResult r = import_raw(c.entries);
    EXPECT_EQ(r, (ImportResult{false, "", c.message}));
    EXPECT_TRUE(fs::is_empty(temp));
    EXPECT_FALSE(fs::exists(skins));
  }
  EXPECT_EQ(tree_of(outside.path()), "target\n");
}

TEST_F(LibraryTest, DeepFoldersAreCopiedUpToTheLimitAndRefusedBeyondIt) {
  auto deep = [](std::size_t levels) {
    std::string d = "cat/";
    for (std::size_t i = 0; i < levels; ++i) d += "d/";
    return d;
  };
  Files files = good_skin_files("cat/");
  // The limit counts the folders below the skin's own: "cat/" followed by 32 times "d/" is still
  // accepted.
  files.push_back({deep(kMaxTreeDepth) + "leaf.txt", "x"});
  const ImportResult r = import_zip(files);
  ASSERT_TRUE(r.success) << r.message;
  EXPECT_TRUE(fs::is_empty(temp));
  EXPECT_EQ(read_file(skins / deep(kMaxTreeDepth) / "leaf.txt"), "x");
  // Removal has to manage the deepest tree that an import accepts, or such a skin could never be
  // deleted.
  EXPECT_TRUE(remove_skin(app, "cat").success);
  EXPECT_TRUE(fs::is_empty(skins));

  // One level more, or a small archive of a very deep tree: refused, nothing left behind.
  for (std::size_t levels : {kMaxTreeDepth + 1, std::size_t{1500}}) {
    Files too_deep = good_skin_files("cat/");
    // At 1500 levels the entry name alone is 3012 characters long. The message is that of the copy
    // step, so the tree has been unpacked by then and clearing `temp` must cope with the full
    // depth.
    too_deep.push_back({deep(levels) + "leaf.txt", "x"});
    EXPECT_EQ(import_zip(too_deep),
              (ImportResult{false, "", "复制文件失败: the folder tree is deeper than 32 levels"}))
        << levels;
    EXPECT_TRUE(fs::is_empty(temp));
    // Unlike the failures found by the checks on the description, this one comes during the copy.
    // The skins folder may therefore stay, but without a partial "cat".
    EXPECT_TRUE(fs::is_empty(skins));
  }
}

TEST_F(LibraryTest, UnsafeEntriesOfAGoodSkinAreNotInstalled) {
  ScratchDir outside;
  std::vector<RawEntry> entries;
  for (const auto& [name, data] : good_skin_files("cat/")) entries.emplace_back(name, data);
  entries.emplace_back("cat/../../escape.txt", "x");
  entries.emplace_back((outside / "abs.txt").string(), "x");
  // Backslashes act as separators, so ".." between them must be caught just as it is between
  // slashes.
  entries.emplace_back("cat\\..\\..\\win.txt", "x");
  RawEntry link("cat/link", outside.path().string());
  link.unix_mode = 0120777;
  entries.push_back(link);
  // Unsafe entries are passed over one by one; they do not make the whole import fail.
  EXPECT_TRUE(import_raw(entries).success);
  // Listing `skins` rather than `skins/cat` also shows anything that landed beside the skin.
  EXPECT_EQ(tree_of(skins), "cat/\ncat/pet.png\ncat/skin.json\ncat/sprite.webp\n");
  EXPECT_TRUE(fs::is_empty(outside.path()));
  EXPECT_FALSE(fs::exists(scratch / "escape.txt"));
}

TEST_F(LibraryTest, ZipPathMustBeAFile) {
  EXPECT_EQ(import_skin_from_zip(app, scratch / "nope.zip", temp),
            (ImportResult{false, "", "指定的文件不存在"}));
  // A folder exists but is not a file, and gets the same answer as a missing path.
  EXPECT_EQ(import_skin_from_zip(app, scratch.path(), temp),
            (ImportResult{false, "", "指定的文件不存在"}));
  write_file(scratch / "junk.zip", "junk");
  const ImportResult r = import_skin_from_zip(app, scratch / "junk.zip", temp);
  EXPECT_TRUE(r.message.starts_with("解压 ZIP 失败: 无效的 ZIP: ")) << r.message;
  // The archive is junk here as well, yet the message is about the temporary folder: that folder
  // is made before the archive is opened. Its missing parents are not created.
  const ImportResult no_temp = import_skin_from_zip(app, scratch / "junk.zip", scratch / "no/temp");
  EXPECT_TRUE(no_temp.message.starts_with("创建临时目录失败: ")) << no_temp.message;
}

TEST_F(LibraryTest, FolderImports) {
  write_good_skin(scratch / "src/My Cat", "Whiskers");
  // With the slash at the end the last component of the path is empty, so the import must still
  // find "My Cat" as the name.
  EXPECT_EQ(import_skin_from_dir(app, scratch / "src/My Cat/"),
            (ImportResult{true, "my-cat", "成功导入角色: Whiskers"}));
  EXPECT_EQ(tree_of(skins / "my-cat"), "pet.png\nskin.json\nsprite.webp\n");

  // A leading underscore is not stripped to make a usable id; the import is refused, and the
  // message quotes the folder's name.
  write_good_skin(scratch / "src/_under");
  EXPECT_EQ(import_skin_from_dir(app, scratch / "src/_under"),
            (ImportResult{false, "", "角色 ID 不能以 - 或 _ 开头: _under"}));

  // A name that is not a text: the message names the id instead.
  write_good_skin(scratch / "src/numbered");
  // The animation uses pet.png, so the description passes the file check and the numeric name is
  // its one oddity.
  write_file(scratch / "src/numbered/skin.json",
             R"({"name": 7, "author": "a", "format": "png", "size": {}, "animations": {"idle": {"file": "pet.png"}}})");
  EXPECT_EQ(import_skin_from_dir(app, scratch / "src/numbered"),
            (ImportResult{true, "numbered", "成功导入角色: numbered"}));

  // A 100 MB description (sparse, so cheap to make) is refused after reading its first MiB.
  write_good_skin(scratch / "src/huge");
  fs::resize_file(scratch / "src/huge/skin.json", 100'000'000);
  EXPECT_EQ(import_skin_from_dir(app, scratch / "src/huge"),
            (ImportResult{false, "", "无法读取 skin.json: file too large (over 1048576 bytes)"}));

  EXPECT_EQ(import_skin_from_dir(app, scratch / "src/numbered/skin.json"),
            (ImportResult{false, "", "指定的路径不是文件夹"}));
  EXPECT_EQ(import_skin_from_dir(app, scratch / "src/missing"),
            (ImportResult{false, "", "指定的路径不是文件夹"}));
  fs::create_directories(scratch / "src/empty");
  EXPECT_EQ(import_skin_from_dir(app, scratch / "src/empty"),
            (ImportResult{false, "", "缺少 skin.json 文件"}));
  // The source is a good skin, so the failure can come from the data folder alone. The cause is
  // appended to the message.
  EXPECT_EQ(import_skin_from_dir(framework::err("no home"), scratch / "src/My Cat"),
            (ImportResult{false, "", "Failed to get app data dir: no home"}));
}

TEST_F(LibraryTest, InstallFailuresLeaveNoSkinFolder) {
  // A special file cannot be copied: the half-made skin folder goes again.
  write_good_skin(scratch / "src/with-fifo");
  // ASSERT, because without the pipe the folder would be a good skin and the import would rightly
  // succeed.
  ASSERT_EQ(::mkfifo((scratch / "src/with-fifo/pipe").c_str(), 0600), 0);
  EXPECT_EQ(import_skin_from_dir(app, scratch / "src/with-fifo"),
            (ImportResult{false, "", "复制文件失败: the source path is not a regular file"}));
  // The skins folder itself stays; what must go is the skin folder begun inside it.
  EXPECT_TRUE(fs::is_empty(skins));

  // A description that is a named pipe would never give its content: refused at once.
  fs::create_directories(scratch / "src/pipe-description");
  write_good_skin(scratch / "src/pipe-description");
  fs::remove(scratch / "src/pipe-description/skin.json");
  ASSERT_EQ(::mkfifo((scratch / "src/pipe-description/skin.json").c_str(), 0600), 0);
  EXPECT_EQ(import_skin_from_dir(app, scratch / "src/pipe-description"),
            (ImportResult{false, "", "无法读取 skin.json: not a regular file"}));

  // The skins folder cannot be made where a file stands.
  fs::remove_all(app);
  write_file(skins, "in the way");
  // The source still holds its pipe, but the folder error is expected: creating the folders comes
  // before copying, so the pipe is not reached.
  const ImportResult r = import_skin_from_dir(app, scratch / "src/with-fifo");
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.skin_id, "");
  EXPECT_TRUE(r.message.starts_with("创建目录失败: ")) << r.message;
}

TEST_F(LibraryTest, FolderImportSkipsLinksInsideTheSkin) {
  ScratchDir outside;
  write_file(outside / "secret.txt", "secret");
  write_good_skin(scratch / "src/linky");
  fs::create_symlink(outside / "secret.txt", scratch / "src/linky/secret.txt");
  fs::create_directory_symlink(outside.path(), scratch / "src/linky/outside");
  ASSERT_TRUE(import_skin_from_dir(app, scratch / "src/linky").success);
  // tree_of would show a copied link with "@" and a followed one as a file or folder. Neither
  // appears, so the links were dropped and the rest installed.
  EXPECT_EQ(tree_of(skins / "linky"), "pet.png\nskin.json\nsprite.webp\n");
}

TEST_F(LibraryTest, AnInstalledSkinIsNeverOverwritten) {
  write_good_skin(skins / "my-cat", "Original");
  write_file(skins / "my-cat/extra.txt", "mine");
  write_good_skin(scratch / "src/My Cat", "Intruder");
  // A clash of ids returns the id in question, while the other import failures leave skin_id
  // empty.
  EXPECT_EQ(import_skin_from_dir(app, scratch / "src/My Cat"),
            (ImportResult{false, "my-cat", "角色 my-cat 已存在"}));
  EXPECT_EQ(import_zip(good_skin_files("my-cat/", "Intruder")),
            (ImportResult{false, "my-cat", "角色 my-cat 已存在"}));
  // A link to nothing looks absent to a check that follows links. The name is taken all the same,
  // so the entry itself must be tested.
  fs::create_symlink("/nonexistent", skins / "dangling");
  write_good_skin(scratch / "src/dangling");
  EXPECT_EQ(import_skin_from_dir(app, scratch / "src/dangling").message, "角色 dangling 已存在");
  // A built-in id counts as taken: such a folder could neither be listed nor removed.
  write_good_skin(scratch / "src/EVE");
  // "EVE" is lowered to "eve" before the comparison with the built-ins.
  EXPECT_EQ(import_skin_from_dir(app, scratch / "src/EVE"),
            (ImportResult{false, "eve", "角色 eve 已存在"}));
  EXPECT_FALSE(fs::exists(skins / "eve"));
  EXPECT_EQ(read_file(skins / "my-cat/extra.txt"), "mine");
  EXPECT_NE(read_file(skins / "my-cat/skin.json").find("Original"), std::string::npos);
}

TEST_F(LibraryTest, OfTwoImportsOfOneIdExactlyOneInstalls) {
  // Eight separate sources whose folder is always called "twin", so all of them aim at the same
  // id.
  for (int i = 0; i < 8; ++i) write_good_skin(scratch / ("src" + std::to_string(i)) / "twin", "T" + std::to_string(i));
  // Sized beforehand so that each thread writes its own element; nothing is reallocated and no
  // lock is needed.
  std::vector<ImportResult> results(8);
  {
    // The inner block ends the life of the threads: a jthread joins when destroyed, so all results
    // are complete before they are read below.
    std::vector<std::jthread> threads;
    for (int i = 0; i < 8; ++i) {
      // `i` is captured by value because the loop changes it while the threads run.
      threads.emplace_back([&, i] {
        results[i] = import_skin_from_dir(app, scratch / ("src" + std::to_string(i)) / "twin");
      });
    }
  }
  int won = 0;
  for (const ImportResult& r : results) {
    if (r.success) {
      ++won;
    } else {
      EXPECT_EQ(r, (ImportResult{false, "twin", "角色 twin 已存在"}));
    }
  }
  EXPECT_EQ(won, 1);
  // The winner's skin must be whole: a losing import may not clear away the folder that another
  // one made.
  EXPECT_EQ(tree_of(skins / "twin"), "pet.png\nskin.json\nsprite.webp\n");
}

TEST_F(LibraryTest, RemoveRefusesOnlyUnsafeAndBuiltinIds) {
  write_good_skin(skins / "keep");
  // Pairs of id and expected message. Ids made of dots and spaces, or containing a separator or
  // "..", are refused before the disk matters: "keep/../keep" would lead to an existing skin and
  // is still refused. The NUL case passes its length, 6, because a string built from the bare
  // literal would stop at "keep".
  const std::pair<std::string, std::string> cases[] = {
      {"", "角色 ID 不合法"},          {".", "角色 ID 不合法"},
      {"..", "角色 ID 不合法"},        {". .", "角色 ID 不合法"},
      {"  ", "角色 ID 不合法"},        {" . ", "角色 ID 不合法"},
      {"a/b", "角色 ID 不合法"},       {"a\\b", "角色 ID 不合法"},
      {"keep/", "角色 ID 不合法"},     {"/keep", "角色 ID 不合法"},
      {"keep/../keep", "角色 ID 不合法"}, {"a..b", "角色 ID 不合法"},
      {"eve", "内置角色不能移除"},     {"new-idle-preview", "内置角色不能移除"},
      // Not refused: ids an import cannot make, compared exactly against the built-ins.
      {"EVE", "角色 EVE 不存在"},      {"missing", "角色 missing 不存在"},
      {"-keep", "角色 -keep 不存在"},  {"C:", "角色 C: 不存在"},
      {"Keep", "角色 Keep 不存在"},    {".keep", "角色 .keep 不存在"},
      // A NUL would cut the path short at the system: nothing by that name can exist.
      {std::string("keep\0x", 6), std::string("角色 ") + std::string("keep\0x", 6) + " 不存在"},
  };
  for (const auto& [id, message] : cases) {
    SCOPED_TRACE(id);
    // The id comes back exactly as given, even when it is refused.
    EXPECT_EQ(remove_skin(app, id), (ImportResult{false, id, message}));
  }
  EXPECT_EQ(tree_of(skins), "keep/\nkeep/pet.png\nkeep/skin.json\nkeep/sprite.webp\n");
  // When the data folder is unknown the id is not echoed; skin_id is empty.
  EXPECT_EQ(remove_skin(framework::err("gone"), "keep"),
            (ImportResult{false, "", "Failed to get app data dir: gone"}));
}

// What the list shows can be removed, whatever made the folder.
TEST_F(LibraryTest, RemoveTakesEveryListedInstalledSkin) {
  // Names that an import would change or refuse, as if someone had made the folders by hand. "EVE"
  // is listed since it differs from the built-in "eve" in case.
  for (const char* id : {"EVE", "My Skin", "HandMade", "_under", "-dash", "点心"}) write_good_skin(skins / id);
  for (const SkinEntry& e : list_skins(app)) {
    if (e.builtin) continue;
    SCOPED_TRACE(e.id);
    EXPECT_EQ(remove_skin(app, e.id), (ImportResult{true, e.id, "已移除角色: " + e.id}));
  }
  EXPECT_EQ(list_skins(app), builtins());
  EXPECT_TRUE(fs::is_empty(skins));
}

TEST_F(LibraryTest, RemoveDeletesTheSkinFolderAndNothingBeyondIt) {
  ScratchDir outside;
  write_file(outside / "precious.txt", "p");
  write_good_skin(skins / "doomed");
  fs::create_directory_symlink(outside.path(), skins / "doomed/link-out");
  // Here the skin folder is itself a link. Removing it must delete the link and leave its target
  // alone.
  fs::create_directory_symlink(outside.path(), skins / "linked-skin");
  write_good_skin(skins / "other");

  EXPECT_EQ(remove_skin(app, "doomed"), (ImportResult{true, "doomed", "已移除角色: doomed"}));
  EXPECT_EQ(remove_skin(app, "linked-skin"),
            (ImportResult{true, "linked-skin", "已移除角色: linked-skin"}));
  // Deleting "doomed" met a link to this folder and deleting "linked-skin" was given one;
  // following either would have emptied it.
  EXPECT_EQ(tree_of(outside.path()), "precious.txt\n");
  EXPECT_EQ(tree_of(skins), "other/\nother/pet.png\nother/skin.json\nother/sprite.webp\n");
  EXPECT_EQ(remove_skin(app, "doomed").message, "角色 doomed 不存在");

  // Only folders (or links in their place) are skins; a plain file stays.
  write_file(skins / "plain-file", "x");
  // The end of the message is the system's text for the failed removal.
  EXPECT_EQ(remove_skin(app, "plain-file"),
            (ImportResult{false, "plain-file", "移除失败: Not a directory"}));
  EXPECT_TRUE(fs::exists(skins / "plain-file"));
}

TEST_F(LibraryTest, ImportThenListThenRemove) {
  ASSERT_TRUE(import_zip(good_skin_files("round-trip/")).success);
  // Exactly one more than the built-ins: the import adds a single entry and replaces none.
  EXPECT_EQ(list_skins(app).size(), BUILTIN_SKIN_IDS.size() + 1);
  EXPECT_TRUE(remove_skin(app, "round-trip").success);
  EXPECT_EQ(list_skins(app), builtins());
}

}  // namespace
