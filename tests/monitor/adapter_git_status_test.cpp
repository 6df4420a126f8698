/*
 * Checks how a git working tree turns into a provider reading, from three directions. Real
 * repositories in temporary folders are changed and then polled, shell scripts placed first on
 * PATH play a git that hangs, fails or prints odd output, and hand-written NUL-separated listings
 * go straight to the function that builds the snapshot. Repository tests share one path: build the
 * tree, change it, create an adapter on its path, poll, then compare the snapshot. A scripted git
 * must come after the repository is built, because building it needs the real one.
 */
#include "monitor/adapters/git_status_adapter.h"
#include "monitor/text.h"
#include "monitor/update_json.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <thread>

#include "case_name.h"
#include "monitor/adapters/factory.h"
#include "support/adapter_fixtures.h"

namespace {

namespace fs = std::filesystem;
using monitor::ActivityLevel;
using monitor::GitStatusAdapter;
using monitor::TaskStatus;

// A throwaway repository whose first commit tracks five small files, so each test starts from a
// clean tree and its own changes are the only ones status can list. Two instances can live side by
// side, since each has its own folder.
class GitRepo {
 public:
  // The constructor uses EXPECT because gtest's ASSERT macros return from the function, which a
  // constructor does not allow. A failed setup step is therefore reported while the test runs on.
  GitRepo() {
    EXPECT_EQ(fixtures::git(dir_.path(), "init -q"), 0);
    for (const char* f : {"README.md", "src/app.cpp", "src/util.cpp", "notes.txt", "old.txt"})
      fixtures::write_file(dir_ / f, std::string("first ") + f + "\n");
    EXPECT_EQ(fixtures::git(dir_.path(), "add -A"), 0);
    EXPECT_EQ(fixtures::git(dir_.path(), "commit -q -m first"), 0);
  }
  const fs::path& path() const { return dir_.path(); }
  fs::path operator/(const std::string& rel) const { return dir_ / rel; }
  // A failing command ends only this helper, not the test that called it, so later steps still
  // run. Commands that are meant to fail must call fixtures::git directly.
  void sh(const std::string& cmd) { ASSERT_EQ(fixtures::git(path(), cmd), 0) << cmd; }
  // Builds a fresh adapter for each call, so nothing carries over between polls. Tests that need a
  // time limit, an interrupt or a git replaced after creation hold their own adapter instead.
  std::optional<monitor::ProviderSnapshot> poll() {
    auto adapter = GitStatusAdapter::create(path().string());
    EXPECT_NE(adapter, nullptr);
    return adapter ? adapter->poll() : std::nullopt;
  }

 private:
  fixtures::TempDir dir_;
};

// One change to a fresh repository and the reading it must give. An empty optional is itself an
// expectation: the snapshot must leave that field unset.
struct Case {
  const char* name;
  std::function<void(GitRepo&)> change;
  ActivityLevel level;
  std::optional<std::string> error;
  std::optional<std::string> description;
  std::optional<TaskStatus> status;
  std::uint32_t files;
};
// gtest finds this by overload and prints the case name in failure messages instead of the raw
// bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

void modify_file(const fs::path& p) { fixtures::write_file(p, "changed\n"); }

class GitStatusCases : public ::testing::TestWithParam<Case> {};

// Each description's tree reads under that description's id and name, so two never collide.
TEST(GitStatus, ReadingsCarryTheirDescriptionsIdentity) {
  GitRepo first, second;
  modify_file(first / "README.md");
  std::vector<monitor::ProviderSnapshot> got;
  // The first element spells out its pair type so that the braced second one can convert to it.
  for (const auto& [id, repo] : {std::pair<std::string, const GitRepo*>{"repo-a", &first}, {"repo-b", &second}}) {
    monitor::ProviderConfig config;
    config.meta = {id, "Tree " + id, "vcs", 3};
    config.detect.adapter = "git_status";
    config.detect.paths = monitor::StringMap{{"linux", repo->path().string()}};
    config.activity.adapter = "git_status";
    auto adapters = monitor::create_adapters(config, nullptr);
    // The description names git_status for both detection and activity, yet exactly one adapter
    // must come out.
    ASSERT_EQ(adapters.size(), 1u);
    auto snap = adapters[0]->poll();
    ASSERT_TRUE(snap.has_value());
    got.push_back(*snap);
  }
  EXPECT_EQ(got[0].provider_id, "repo-a");
  EXPECT_EQ(got[0].provider_name, "Tree repo-a");
  // Only the first tree was modified, so a mix-up between the two would show in the activity as
  // well as in the id.
  EXPECT_EQ(got[0].activity, ActivityLevel::ActiveLow);
  EXPECT_EQ(got[1].provider_id, "repo-b");
  EXPECT_EQ(got[1].activity, ActivityLevel::Inactive);
  for (const auto& s : got) EXPECT_TRUE(monitor::is_git_reading(s)) << s.provider_id;
}

TEST_P(GitStatusCases, ReadsTheWorkingTree) {
  const Case& c = GetParam();
  GitRepo repo;
  c.change(repo);
  auto snap = repo.poll();
  ASSERT_TRUE(snap.has_value());
  EXPECT_EQ(snap->provider_id, "git-status");
  EXPECT_EQ(snap->provider_name, "Git Status");
  EXPECT_EQ(snap->task_kind, "git_status");
  EXPECT_EQ(snap->activity, c.level);
  EXPECT_EQ(snap->error_message, c.error);
  EXPECT_EQ(snap->task_description, c.description);
  EXPECT_EQ(snap->task_status, c.status);
  EXPECT_EQ(snap->files_changed, c.files);
  // The timestamp is expected even for the clean case, where nothing has changed.
  EXPECT_TRUE(snap->last_active_ts.has_value());
  EXPECT_FALSE(snap->lines_added.has_value());
}

// The new text differs in length from what the cases committed, so git sees a change even when
// both writes fall within the same clock tick.
void modify(GitRepo& r, const std::string& f) { fixtures::write_file(r / f, "changed\n"); }

// Together the cases pin the thresholds: one plain change is low, three or four are medium, eight
// are high. Some kinds outrank the count, as a single deletion or conflict is high and a single
// config file medium. These warnings fill both the error and the description, and they withhold
// Completed: "git rm" stages its deletion, yet that case expects no status. A rename counts as one
// file, although git lists both its old and new path.
INSTANTIATE_TEST_SUITE_P(
    Adapter, GitStatusCases,
    ::testing::Values(
        Case{"clean", [](GitRepo&) {}, ActivityLevel::Inactive, std::nullopt, std::nullopt, std::nullopt, 0},
        Case{"unstaged", [](GitRepo& r) { modify(r, "notes.txt"); }, ActivityLevel::ActiveLow, std::nullopt,
             "工作区 1 个改动：暂存 0 / 未暂存 1 / 删除 0", std::nullopt, 1},
        Case{"staged",
             [](GitRepo& r) {
               modify(r, "notes.txt");
               r.sh("add notes.txt");
             },
             ActivityLevel::ActiveLow, std::nullopt, "有 1 个暂存改动已收束，适合检查后提交", TaskStatus::Completed, 1},
        Case{"untracked", [](GitRepo& r) { fixtures::write_file(r / "new.txt", "n\n"); }, ActivityLevel::ActiveLow,
             std::nullopt, "工作区 1 个改动：暂存 0 / 未暂存 1 / 删除 0", std::nullopt, 1},
        Case{"deleted", [](GitRepo& r) { r.sh("rm -q old.txt"); }, ActivityLevel::ActiveHigh,
             "检测到 1 个删除改动，请确认影响范围", "检测到 1 个删除改动，请确认影响范围", std::nullopt, 1},
        Case{"config", [](GitRepo& r) { fixtures::write_file(r / ".env.local", "K=v\n"); }, ActivityLevel::ActiveMedium,
             "检测到 1 个配置文件改动，提交前建议复查", "检测到 1 个配置文件改动，提交前建议复查", std::nullopt, 1},
        Case{"eight files",
             [](GitRepo& r) {
               // The files sit at the top level because git status lists a wholly untracked folder
               // as one entry, which would make the count 1 instead of 8.
               for (int i = 0; i < 8; ++i) fixtures::write_file(r / ("f" + std::to_string(i) + ".txt"), "x\n");
             },
             ActivityLevel::ActiveHigh, "当前有 8 个文件改动，建议先收束再继续", "当前有 8 个文件改动，建议先收束再继续",
             std::nullopt, 8},
        Case{"three staged",
             [](GitRepo& r) {
               for (const char* f : {"notes.txt", "src/app.cpp", "src/util.cpp"}) modify(r, f);
               r.sh("add -A");
             },
             ActivityLevel::ActiveMedium, std::nullopt, "有 3 个暂存改动已收束，适合检查后提交", TaskStatus::Completed, 3},
        Case{"key files",
             [](GitRepo& r) {
               // These are committed before being modified, since untracked folders would be
               // listed as "a/" without the file names. After the change, c/domain.ts is named as
               // a key file although its name merely ends in "main.ts", and d/main.ts is counted
               // among the 4 but left out, as the description stops at three names.
               for (const char* f : {"a/main.ts", "b/main.ts", "c/domain.ts", "d/main.ts"}) fixtures::write_file(r / f, "x\n");
               r.sh("add -A");
               r.sh("commit -q -m ts");
               for (const char* f : {"a/main.ts", "b/main.ts", "c/domain.ts", "d/main.ts"}) modify(r, f);
             },
             ActivityLevel::ActiveMedium, std::nullopt,
             "工作区 4 个改动：暂存 0 / 未暂存 4 / 删除 0 / 关键文件 a/main.ts, b/main.ts, c/domain.ts", std::nullopt, 4},
        Case{"rename into a key file",
             [](GitRepo& r) { r.sh("mv notes.txt src/main.ts"); }, ActivityLevel::ActiveLow, std::nullopt,
             "有 1 个暂存改动已收束，适合检查后提交", TaskStatus::Completed, 1},
        Case{"rename of a config file",
             [](GitRepo& r) { r.sh("mv old.txt app.config"); }, ActivityLevel::ActiveMedium,
             "检测到 1 个配置文件改动，提交前建议复查", "检测到 1 个配置文件改动，提交前建议复查", std::nullopt, 1},
        Case{"spaces and non-ASCII are read unquoted",
             [](GitRepo& r) {
               fixtures::write_file(r / "文件 夹/my main.ts", "x\n");
               // Committing first makes status list the full file path rather than just the
               // untracked folder. The expected text then shows the space and the non-ASCII
               // characters as they are, without git's quotes and octal escapes.
               r.sh("add -A");
               r.sh("commit -q -m spaces");
               modify(r, "文件 夹/my main.ts");
             },
             ActivityLevel::ActiveLow,
             std::nullopt, "工作区 1 个改动：暂存 0 / 未暂存 1 / 删除 0 / 关键文件 文件 夹/my main.ts", std::nullopt, 1},
        Case{"conflict",
             [](GitRepo& r) {
               // Both branches rewrite the same line of notes.txt from the same first commit, so
               // the merge cannot resolve it. Going back relies on the first branch being called
               // main.
               r.sh("checkout -q -b side");
               fixtures::write_file(r / "notes.txt", "side\n");
               r.sh("commit -q -am side");
               r.sh("checkout -q main");
               fixtures::write_file(r / "notes.txt", "main\n");
               r.sh("commit -q -am main");
               // Bypasses sh(), which would report the nonzero exit as a test failure.
               fixtures::git(r.path(), "merge -q side");  // fails with the conflict
             },
             ActivityLevel::ActiveHigh, "检测到 Git 冲突风险，请优先处理冲突文件", "检测到 Git 冲突风险，请优先处理冲突文件",
             std::nullopt, 1}),
    case_name::by_name);

TEST(GitStatusAdapter, FindsTheTopOfTheWorkingTree) {
  GitRepo repo;
  fixtures::write_file(repo / "src/deep/file.txt", "x\n");
  auto from_file = GitStatusAdapter::create((repo / "src/deep/file.txt").string());
  ASSERT_NE(from_file, nullptr);
  // Compares the folders themselves rather than their spelling, so a symlink in the temporary path
  // does not matter.
  EXPECT_TRUE(fs::equivalent(from_file->repository(), repo.path()));
  // A folder that does not exist yet still walks upwards.
  auto missing = GitStatusAdapter::create((repo / "not/yet").string());
  ASSERT_NE(missing, nullptr);
  EXPECT_TRUE(fs::equivalent(missing->repository(), repo.path()));

  // A linked worktree has a .git file.
  repo.sh("worktree add -q " + fixtures::shell_quote((repo.path().parent_path() / (repo.path().filename().string() + "-wt")).string()));
  // The worktree lies beside the repository, outside the folder the fixture owns, which is why the
  // test removes it by hand below.
  const fs::path wt = repo.path().parent_path() / (repo.path().filename().string() + "-wt");
  EXPECT_TRUE(fs::is_regular_file(wt / ".git"));
  auto linked = GitStatusAdapter::create((wt / "src").string());
  ASSERT_NE(linked, nullptr);
  // The main tree holds the untracked src/deep/file.txt by now, so an inactive reading shows that
  // the linked tree was polled and not the main one.
  EXPECT_EQ(linked->poll()->activity, ActivityLevel::Inactive);
  fs::remove_all(wt);

  fixtures::TempDir plain;
  // Holds only while no folder above the temporary one is a git repository, because the search
  // walks upwards.
  EXPECT_EQ(GitStatusAdapter::create(plain.path().string()), nullptr);
}

TEST(GitStatusAdapter, NoReadingWhenGitFails) {
  GitRepo repo;
  auto adapter = GitStatusAdapter::create(repo.path().string());
  ASSERT_NE(adapter, nullptr);
  // The repository disappears after the adapter was created, so the failure has to surface in
  // poll() and not in create().
  fs::rename(repo / ".git", repo / "not-git");
  EXPECT_FALSE(adapter->poll().has_value());
}

TEST(GitStatusAdapter, LeavesTheIndexAlone) {
  GitRepo repo;
  // Touch a tracked file: a plain status would refresh the index and write it back.
  fixtures::set_age(repo / "notes.txt", std::chrono::seconds(-5));
  // The index is dated an hour back because the check below compares whole seconds: a rewrite
  // would stamp it with the current time and differ clearly.
  fixtures::set_age(repo / ".git/index", std::chrono::hours(1));
  struct stat before{};
  ASSERT_EQ(::stat((repo / ".git/index").c_str(), &before), 0);
  auto snap = repo.poll();
  ASSERT_TRUE(snap.has_value());
  // Only the file's time moved, not its content, so it must not count as a change.
  EXPECT_EQ(snap->files_changed, 0u);
  struct stat after{};
  ASSERT_EQ(::stat((repo / ".git/index").c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_FALSE(fs::exists(repo / ".git/index.lock"));
}

// A git on PATH that stands in for a broken one.
class FakeGit {
 public:
  // The script's folder goes in front of the old PATH rather than replacing it, so the script
  // still finds tools such as touch and sleep. PATH is shared by the whole process, so every git
  // started during this object's lifetime is affected, including those of the fixtures.
  explicit FakeGit(const std::string& script) {
    fixtures::write_file(dir_ / "git", "#!/bin/sh\n" + script + "\n");
    fs::permissions(dir_ / "git", fs::perms::owner_all);
    old_path_ = std::getenv("PATH");
    ::setenv("PATH", (dir_.path().string() + ":" + old_path_).c_str(), 1);
  }
  ~FakeGit() { ::setenv("PATH", old_path_.c_str(), 1); }

 private:
  fixtures::TempDir dir_;
  std::string old_path_;
};

TEST(GitStatusAdapter, AHungGitIsCutOff) {
  GitRepo repo;
  auto adapter = GitStatusAdapter::create(repo.path().string(), {}, std::chrono::milliseconds(300));
  // With exec, sleep takes over the shell's process, so killing the process that was started ends
  // the sleep too and leaves no child behind.
  FakeGit fake("exec sleep 600");
  EXPECT_FALSE(adapter->poll().has_value());
}

// Stopping the monitor kills a git that hangs, well before its time limit.
TEST(GitStatusAdapter, AnInterruptKillsTheRunningGit) {
  GitRepo repo;
  // The limit is longer than the script's 600 second sleep, so it cannot be what ends the poll.
  auto adapter = GitStatusAdapter::create(repo.path().string(), {}, std::chrono::hours(1));
  fixtures::TempDir marks;
  const auto started = marks / "started";
  FakeGit fake("touch " + fixtures::shell_quote(started.string()) + "; exec sleep 600");
  std::thread stopper([&] {
    // Interrupt once git runs, so the test shows the running one is killed.
    ASSERT_TRUE(fixtures::wait_until([&] { return fs::exists(started); }, std::chrono::seconds(30)));
    adapter->interrupt();
  });
  EXPECT_FALSE(adapter->poll().has_value());  // an hour otherwise
  // Joined before the next poll, and because destroying a thread that is still joinable ends the
  // program.
  stopper.join();
  // The interrupt lasts: a later poll of the same adapter gives no reading either.
  EXPECT_FALSE(adapter->poll().has_value());
}

TEST(GitStatusAdapter, ArgumentsAndOddOutputOfGit) {
  GitRepo repo;
  auto adapter = GitStatusAdapter::create(repo.path().string());
  fixtures::TempDir out;
  // Echo the arguments back as one entry, then a name that is not UTF-8.
  FakeGit fake("printf ' M %s\\0' \"$*\" > /dev/null; printf '?? bad\\377name\\0'; echo \"$*\" > " +
               fixtures::shell_quote((out / "args").string()));
  auto snap = adapter->poll();
  ASSERT_TRUE(snap.has_value());
  // The invalid byte in the name neither drops the entry nor fails the poll.
  EXPECT_EQ(snap->files_changed, 1u);
  // The option --no-optional-locks stops status from writing a refreshed index back, and -z ends
  // entries with NUL and leaves paths unquoted. The arguments go to a folder outside the
  // repository.
  EXPECT_EQ(fixtures::read_file(out / "args"),
            "--no-optional-locks -C " + repo.path().string() + " status --porcelain -z\n");
}

TEST(GitStatusAdapter, ExitCodeOtherThanZeroGivesNothing) {
  GitRepo repo;
  auto adapter = GitStatusAdapter::create(repo.path().string());
  // The entry is well formed, so only the exit code can be the reason for giving no reading.
  FakeGit fake("printf ' M a.txt\\0'; exit 1");
  EXPECT_FALSE(adapter->poll().has_value());
}

TEST(GitStatusSnapshot, ListingDetails) {
  // Blank entries count for nothing; short ones count in the total only.
  auto s = monitor::git_status_snapshot(std::string("  \0 M\0?? x\0", 11), 42);
  EXPECT_EQ(s.files_changed, 2u);
  EXPECT_EQ(s.last_active_ts, 42u);
  EXPECT_EQ(s.task_description, "工作区 2 个改动：暂存 0 / 未暂存 1 / 删除 0");
  // Both letters say deleted, but the pair is git's code for a file removed on both sides of a
  // merge, so the conflict message wins.
  auto dd = monitor::git_status_snapshot(std::string("DD gone.txt\0", 12), 0);
  EXPECT_EQ(dd.error_message, "检测到 Git 冲突风险，请优先处理冲突文件");
  auto aa = monitor::git_status_snapshot(std::string("AA both.txt\0", 12), 0);
  EXPECT_EQ(aa.activity, ActivityLevel::ActiveHigh);
}

TEST(GitStatusSnapshot, CarriesItsCountsAndTheWarningTheyMake) {
  using monitor::GitWarning;
  // The literal operator keeps the NULs that separate git's entries, and counts them exactly.
  using namespace std::string_literals;
  struct Listing {
    std::string porcelain;
    std::uint32_t conflicts, deletions, config;
    GitWarning warning;
  };
  // The rows run down the order of precedence: conflict, deletion, config, other, none. Counts are
  // kept independently of the winning warning. In the first row UU and DD make 2 conflicts, while
  // DD and " D" make 2 deletions, so DD is counted in both.
  const Listing cases[] = {
      {"UU a.txt\0DD b.txt\0 D c.txt\0 M app.config\0"s, 2, 2, 1, GitWarning::Conflict},
      {" D c.txt\0D  d.txt\0 M app.config\0"s, 0, 2, 1, GitWarning::Deletion},
      {" M app.config\0"s, 0, 0, 1, GitWarning::Config},
      {" M a\0 M b\0 M c\0 M d\0 M e\0 M f\0 M g\0 M h\0"s, 0, 0, 0, GitWarning::Other},  // many changes
      {" M a.txt\0"s, 0, 0, 0, GitWarning::None},
  };
  for (const auto& c : cases) {
    const auto s = monitor::git_status_snapshot(c.porcelain, 0);
    // Names the failing row by its message, as the rows have no names of their own.
    SCOPED_TRACE(s.error_message.value_or("no message"));
    EXPECT_EQ(s.git_conflicts, c.conflicts);
    EXPECT_EQ(s.git_deletions, c.deletions);
    EXPECT_EQ(s.git_config_changes, c.config);
    EXPECT_EQ(monitor::git_warning(s), c.warning);
    const auto json = monitor::to_json(s);
    EXPECT_EQ(json.at("gitConflicts"), c.conflicts);
    EXPECT_EQ(json.at("gitDeletions"), c.deletions);
    EXPECT_EQ(json.at("gitConfigChanges"), c.config);
  }
  // Readings of other adapters say nothing of git.
  EXPECT_FALSE(monitor::to_json(monitor::ProviderSnapshot{}).contains("gitConflicts"));
}

TEST(GitStatusSnapshot, StatusBytesThatAreNotAsciiCountButSplitNoCharacter) {
  // Found by fuzzing: the invalid bytes became U+FFFD (three bytes each), and the path taken
  // from byte 3 on began inside one, so the reading no longer serialised for the pages.
  const std::string listing("\0M\xff\xff\xff\xff\xff  c  .ec/App.vue\0?? notes\xa8?? b\xff" "e\0", 40);
  // The literal is split before its last "e" because a hex escape would otherwise swallow that
  // letter as another digit.
  const auto s = monitor::git_status_snapshot(listing, 0);
  EXPECT_EQ(s.files_changed, 2u);
  // By default nlohmann's dump() throws on invalid UTF-8, so this covers each string that reaches
  // the JSON, not just the description checked below.
  EXPECT_NO_THROW((void)monitor::to_json(s).dump());
  ASSERT_TRUE(s.task_description.has_value());
  EXPECT_TRUE(monitor::text::is_valid_utf8(*s.task_description)) << *s.task_description;
}

}  // namespace
