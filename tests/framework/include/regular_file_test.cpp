#include "framework/regular_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

namespace {

namespace fs = std::filesystem;

class RegularFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/regular-file-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::ofstream(dir_ / "file.txt") << "hello";
    ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
    fs::create_directory(dir_ / "folder");
    fs::create_symlink(dir_ / "file.txt", dir_ / "link");
    fs::create_symlink(dir_ / "pipe", dir_ / "pipe-link");
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// Opening a pipe for reading would wait for a writer: each case must answer at once, so it runs
// aside and a writer is brought in should it hang.
framework::Result<std::string> read_without_hanging(const fs::path& path) {
  auto reading = std::async(std::launch::async, [path] { return framework::read_regular_file(path); });
  if (reading.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    std::ofstream release(path);  // lets the stuck open return
    reading.wait();
    return framework::err("the open blocked");
  }
  return reading.get();
}

TEST_F(RegularFileTest, OnlyRegularFilesAreReadAndNothingBlocks) {
  struct Case {
    std::string name;
    std::optional<std::string> content;  // else the error
    std::string error;
  };
  const Case cases[] = {
      {"file.txt", "hello", ""},
      {"link", "hello", ""},
      {"pipe", std::nullopt, "not a regular file"},
      {"pipe-link", std::nullopt, "not a regular file"},
      {"folder", std::nullopt, "Is a directory"},
      {"missing", std::nullopt, "No such file or directory"},
  };
  for (const auto& c : cases) {
    const auto r = read_without_hanging(dir_ / c.name);
    if (c.content) {
      ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error();
      EXPECT_EQ(*r, *c.content) << c.name;
    } else {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error(), c.error) << c.name;
    }
  }
  EXPECT_EQ(read_without_hanging("/dev/null").error(), "not a regular file");
}

TEST_F(RegularFileTest, TheOpenedHandleIsJudgedAndSizeCapped) {
  auto file = framework::open_regular_file(dir_ / "file.txt");
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->size(), 5u);
  EXPECT_TRUE(S_ISREG(file->status().st_mode));
  // The path is gone and a pipe is in its place: the handle still reads the file it opened.
  fs::remove(dir_ / "file.txt");
  ASSERT_EQ(::mkfifo((dir_ / "file.txt").c_str(), 0600), 0);
  EXPECT_EQ(*framework::read_rest(*file), "hello");

  std::ofstream(dir_ / "big.txt") << std::string(1000, 'x');
  EXPECT_EQ(framework::read_regular_file(dir_ / "big.txt", 999).error(), "file too large");
  EXPECT_EQ(framework::read_regular_file(dir_ / "big.txt", 1000)->size(), 1000u);
  // A link is refused when the caller asks for the name itself.
  EXPECT_FALSE(framework::open_regular_file(dir_ / "link", O_NOFOLLOW).has_value());
}

}  // namespace
