/*
 * Fills a fresh temporary folder with small TOML descriptions for each test, loads it, and
 * compares the ids in the order returned and the diagnostic text written along the way. The
 * fixture owns the folder and one diagnostics stream; files go in first, then a load collects ids
 * and adds its messages to that stream. Together the tests fix the loader's contract: which
 * entries count, how they are ordered, where the list is cut, and that a faulty entry costs a
 * message but not its neighbours.
 */
#include "monitor/provider_loader.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace monitor {
namespace {

namespace fs = std::filesystem;

// The priority line lands before the [detect] header, so it belongs to [meta]. It must bring its
// own newline, or the header would run on from it.
std::string description(const std::string& id, const std::string& priority_line = "") {
  return "[meta]\nid = \"" + id + "\"\nname = \"" + id + "\"\ncategory = \"c\"\n" + priority_line +
         "[detect]\nadapter = \"x\"\n[activity]\nadapter = \"x\"\n";
}

class ProviderLoader : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so it needs a writable string, and root_ is taken from it
    // only afterwards.
    std::string tmpl = (fs::path(testing::TempDir()) / "providers-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
  }
  void TearDown() override { fs::remove_all(root_); }

  void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    // The temporary stream is closed at the end of this statement, so the text is on its way to
    // the file before a later load opens it.
    std::ofstream(path, std::ios::binary) << text;
  }

  std::vector<std::string> ids(const fs::path& dir) {
    std::vector<std::string> out;
    // Messages are appended to what diagnostics_ already holds, so a test that loads more than
    // once sees them together unless it clears the stream.
    for (const auto& p : load_providers(dir, diagnostics_)) out.push_back(p.meta.id);
    return out;
  }

  fs::path root_;
  std::ostringstream diagnostics_;
};

// The two files without a priority line come after 10 and before 5. Between them B precedes a,
// because names compare by byte and capitals come first. The value 4294967295 is the largest
// unsigned 32-bit number; read as signed it would be -1 and sort last instead of first.
TEST_F(ProviderLoader, OrdersByPriorityHighestFirstThenByName) {
  write(root_ / "b.toml", description("b", "priority = 10\n"));
  write(root_ / "a.toml", description("a"));
  write(root_ / "c.toml", description("c", "priority = 20\n"));
  write(root_ / "d.toml", description("d", "priority = 5\n"));
  write(root_ / "B.toml", description("B"));
  write(root_ / "zero.toml", description("zero", "priority = 0\n"));
  write(root_ / "max.toml", description("max", "priority = 4294967295\n"));
  EXPECT_EQ(ids(root_), (std::vector<std::string>{"max", "c", "b", "B", "a", "d", "zero"}));
  EXPECT_EQ(diagnostics_.str(), "");
}

// Each description costs the scan adapters and threads: a folder of thousands is cut by name.
TEST_F(ProviderLoader, ReadsOnlyTheFirstDescriptionsByNameAndSaysSoOnce) {
  // The three counts are exactly the limit, one past it and far past it.
  for (const std::size_t count : {kMaxDescriptions, kMaxDescriptions + 1, std::size_t{10'000}}) {
    SCOPED_TRACE(count);
    fs::remove_all(root_);
    char name[32];
    for (std::size_t i = count; i-- > 0;) {  // written last to first: the listing's order is no help
      // Zero padding makes name order equal number order, so the expected last id can be computed
      // from the limit.
      std::snprintf(name, sizeof name, "p%05zu", i);
      // Priorities cycle through 0, 1 and 2, so a cut made after sorting by priority would keep a
      // different set than the cut by name.
      write(root_ / (std::string(name) + ".toml"), description(name, "priority = " + std::to_string(i % 3) + "\n"));
    }
    diagnostics_.str("");
    const std::vector<std::string> loaded = ids(root_);
    ASSERT_EQ(loaded.size(), kMaxDescriptions);
    // The loader returns priority order, so the ids are sorted by name before the two ends are
    // checked.
    std::vector<std::string> sorted = loaded;
    std::sort(sorted.begin(), sorted.end());
    std::snprintf(name, sizeof name, "p%05zu", kMaxDescriptions - 1);
    EXPECT_EQ(sorted.front(), "p00000");
    EXPECT_EQ(sorted.back(), name);
    if (count == kMaxDescriptions) {
      EXPECT_EQ(diagnostics_.str(), "");
    } else {
      // The limit is written out as 128 here while the counts follow kMaxDescriptions, so a change
      // of the constant has to be matched in this text.
      EXPECT_EQ(diagnostics_.str(), "monitor: " + std::to_string(count) + " descriptions in " + root_.string() +
                                        "; only the first 128 by name are read\n");
    }
  }
}

// The extension match is case-sensitive and needs a stem before it, subfolders are not entered,
// and a leading dot does not hide a file. Entries passed over this way leave no message.
TEST_F(ProviderLoader, ReadsOnlyTheFolderOwnDotTomlEntries) {
  write(root_ / "claude.TOML", description("upper"));
  write(root_ / "notes.toml.bak", description("bak"));
  write(root_ / "toml", description("bare"));
  write(root_ / "sub" / "inner.toml", description("inner"));
  write(root_ / ".hidden.toml", description("hidden"));
  write(root_ / "x.toml", description("x"));
  EXPECT_EQ(ids(root_), (std::vector<std::string>{"hidden", "x"}));
  EXPECT_EQ(diagnostics_.str(), "");
}

// Two files may share an id: same.toml and a.toml both load as "a" without a message. The first
// has no priority line and so outranks the 1 of a.toml and z.toml.
TEST_F(ProviderLoader, ReportsAndSkipsFaultyFiles) {
  write(root_ / "a.toml", description("a", "priority = 1\n"));
  fs::create_directories(root_ / "old.toml");
  // The byte E9 opens a multi-byte UTF-8 sequence, but a newline follows it, so the file is
  // invalid even though the byte sits in a comment.
  write(root_ / "bytes.toml", description("bytes") + "# caf\xE9\n");
  // The header has five characters, so the missing bracket is noticed at column 6, where the line
  // ends.
  write(root_ / "syntax.toml", "[meta\n");
  write(root_ / "nometa.toml", "[detect]\nadapter = \"x\"\n[activity]\nadapter = \"x\"\n");
  write(root_ / "z.toml", description("z", "priority = 1\n"));
  write(root_ / "same.toml", description("a"));
  EXPECT_EQ(ids(root_), (std::vector<std::string>{"a", "a", "z"}));

  const std::string dir = root_.string() + "/";
  const std::string out = diagnostics_.str();
  EXPECT_NE(out.find("monitor: failed to read " + dir + "bytes.toml: stream did not contain valid UTF-8\n"), std::string::npos) << out;
  EXPECT_NE(out.find("monitor: failed to read " + dir + "old.toml: Is a directory\n"), std::string::npos) << out;
  EXPECT_NE(out.find("monitor: failed to parse " + dir + "syntax.toml: TOML parse error at line 1, column 6\n"),
            std::string::npos) << out;
  EXPECT_NE(out.find("monitor: failed to parse " + dir + "nometa.toml: TOML parse error at line 1, column 1\n"),
            std::string::npos) << out;
  EXPECT_NE(out.find("\nmissing field `meta`\n"), std::string::npos) << out;
  // One report per faulty file, in name order.
  EXPECT_LT(out.find("bytes.toml"), out.find("nometa.toml"));
  EXPECT_LT(out.find("nometa.toml"), out.find("old.toml"));
  EXPECT_LT(out.find("old.toml"), out.find("syntax.toml"));
  EXPECT_EQ(out.find(dir + "a.toml"), std::string::npos);
  EXPECT_EQ(out.find(dir + "same.toml"), std::string::npos);
}

// A named pipe would hold the open (and the whole start of the program) until a writer came; a
// symbolic link to a device is no description either.
TEST_F(ProviderLoader, APipeOrADeviceIsReportedWithoutWaiting) {
  write(root_ / "a.toml", description("a"));
  ASSERT_EQ(::mkfifo((root_ / "zz.toml").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", root_ / "zero.toml");
  // The load runs on its own thread so that this one can put a limit on the wait.
  auto loading = std::async(std::launch::async, [&] { return ids(root_); });
  if (loading.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    std::ofstream release(root_ / "zz.toml");
    loading.wait();
    FAIL() << "the loader waited on the pipe";
  }
  // Taking the result first also makes the other thread's writes to diagnostics_ visible here.
  EXPECT_EQ(loading.get(), std::vector<std::string>{"a"});
  const std::string dir = root_.string() + "/";
  EXPECT_EQ(diagnostics_.str(), "monitor: failed to read " + dir + "zero.toml: not a regular file\n"
                                "monitor: failed to read " + dir + "zz.toml: not a regular file\n");
}

TEST_F(ProviderLoader, UnreadableFileGivesTheSystemText) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  write(root_ / "locked.toml", description("locked"));
  // Deleting a file needs rights on its folder, not on the file, so TearDown can still remove it.
  fs::permissions(root_ / "locked.toml", fs::perms::none);
  EXPECT_TRUE(ids(root_).empty());
  EXPECT_EQ(diagnostics_.str(), "monitor: failed to read " + root_.string() + "/locked.toml: Permission denied\n");
}

TEST_F(ProviderLoader, MissingOrEmptyFolderGivesNothingAndSaysNothing) {
  EXPECT_TRUE(ids(root_ / "absent").empty());
  // This must run before the next write, while root_ is still empty.
  EXPECT_TRUE(ids(root_).empty());
  write(root_ / "file", "not a folder");
  EXPECT_TRUE(ids(root_ / "file").empty());
  EXPECT_EQ(diagnostics_.str(), "");
}

// The folder's own text is never read as a pattern.
TEST_F(ProviderLoader, PatternCharactersInTheFolderMeanThemselves) {
  // Read as a pattern, this name would ask for a first letter j or o and so could not match the
  // folder itself, which starts with a bracket.
  const fs::path odd = root_ / "[jo]*?{a,b}";
  write(odd / "p.toml", description("p"));
  write(root_ / "j" / "q.toml", description("q"));
  write(odd / "broken.toml", "x");
  EXPECT_EQ(ids(odd), (std::vector<std::string>{"p"}));
  // Searching backwards from position 0 is a prefix test, which leaves the parser's own wording
  // open.
  EXPECT_EQ(diagnostics_.str().rfind("monitor: failed to parse " + odd.string() + "/broken.toml: ", 0), 0u)
      << diagnostics_.str();
}

TEST_F(ProviderLoader, TrailingSeparatorIsNotDoubled) {
  write(root_ / "bad.toml", "x");
  ids(root_.string() + "/");
  EXPECT_EQ(diagnostics_.str().rfind("monitor: failed to parse " + root_.string() + "/bad.toml: ", 0), 0u)
      << diagnostics_.str();
}

}  // namespace
}  // namespace monitor
