#include "framework/private_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

class PrivateFilesTest : public ::testing::TestWithParam<mode_t> {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/private-files-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    old_umask_ = ::umask(GetParam());
  }
  void TearDown() override {
    ::umask(old_umask_);
    fs::permissions(dir_, fs::perms::all, fs::perm_options::add);
    fs::remove_all(dir_);
  }
  fs::path dir_;
  mode_t old_umask_ = 022;
};

// Whatever the umask lets through or takes away (the owner's write bit among them), what the
// program makes is 0700 or 0600; a folder it did not make keeps its mode.
TEST_P(PrivateFilesTest, WhatIsMadeIsTheUsersAlone) {
  fs::create_directory(dir_ / "theirs");
  fs::permissions(dir_ / "theirs", static_cast<fs::perms>(0755));
  EXPECT_EQ(framework::make_private_folders(dir_ / "theirs/a/b"), 0);
  EXPECT_EQ(mode_of(dir_ / "theirs"), 0755u);
  EXPECT_EQ(mode_of(dir_ / "theirs/a"), 0700u);
  EXPECT_EQ(mode_of(dir_ / "theirs/a/b"), 0700u);

  ASSERT_TRUE(framework::write_private_file(dir_ / "theirs/a/b/entry", "text").has_value());
  EXPECT_EQ(mode_of(dir_ / "theirs/a/b/entry"), 0600u);
  std::ifstream in(dir_ / "theirs/a/b/entry");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "text");
  // Written again over a file that others could read: the new one is private, nothing is left beside.
  fs::permissions(dir_ / "theirs/a/b/entry", static_cast<fs::perms>(0644));
  ASSERT_TRUE(framework::write_private_file(dir_ / "theirs/a/b/entry", "again").has_value());
  EXPECT_EQ(mode_of(dir_ / "theirs/a/b/entry"), 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "theirs/a/b"), fs::directory_iterator()), 1);

  const int fd = framework::create_private_file_at(AT_FDCWD, (dir_ / "f").c_str(), O_WRONLY | O_EXCL);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(mode_of(dir_ / "f"), 0600u);
}

// The program's own folder made by an older version for all to enter is closed; one of another
// kind or a file in its place is refused.
TEST_P(PrivateFilesTest, TheProgramsOwnFolderIsClosed) {
  fs::create_directory(dir_ / "own");
  fs::permissions(dir_ / "own", static_cast<fs::perms>(0755));
  EXPECT_EQ(framework::make_private_folders(dir_ / "own"), 0);
  EXPECT_EQ(mode_of(dir_ / "own"), 0755u);
  EXPECT_EQ(framework::make_private_folders(dir_ / "own", framework::ExistingFolder::kTighten), 0);
  EXPECT_EQ(mode_of(dir_ / "own"), 0700u);

  std::ofstream(dir_ / "file") << "x";
  EXPECT_EQ(framework::make_private_folders(dir_ / "file"), ENOTDIR);
  EXPECT_EQ(framework::make_private_folders(dir_ / "file/below"), ENOTDIR);
  // A link to a folder is used, the folder behind it left alone.
  fs::create_directory_symlink(dir_ / "own", dir_ / "link");
  fs::permissions(dir_ / "own", static_cast<fs::perms>(0750));
  EXPECT_EQ(framework::make_private_folders(dir_ / "link", framework::ExistingFolder::kTighten), 0);
  EXPECT_EQ(mode_of(dir_ / "own"), 0750u);
}

INSTANTIATE_TEST_SUITE_P(Umasks, PrivateFilesTest, ::testing::Values(mode_t{0}, mode_t{022}, mode_t{0277}),
                         [](const auto& info) { return "umask" + std::to_string(info.param); });

}  // namespace
