/*
 * Tests the adapters that turn the age of files into an activity level, and the search for the
 * newest file that can be called directly too. Real files in a temporary folder get times counted
 * back from a fake clock, so ages are exact. The same clock has a scripted monotonic time, which
 * lets a test make a walk overrun its time limit without waiting. Captured diagnostic lines show
 * when a cut-short walk is reported and when it stays quiet. The last part covers editor
 * extensions, which are looked for in one editor's folder and then in its sibling's.
 */
#include "monitor/adapters/file_time_adapters.h"

#include <gtest/gtest.h>

#include "case_name.h"
#include "monitor/diag.h"
#include "monitor/snapshot.h"
#include "support/adapter_fixtures.h"
#include "support/fake_clock.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using monitor::ActivityLevel;
using monitor::FileMtimeAdapter;
using monitor::ProviderConfig;
using monitor::VscodeExtAdapter;

// The pattern is relative to the folder that the tests hand to create, which is why no detection
// path is set here.
ProviderConfig mtime_config(std::string pattern) {
  ProviderConfig c;
  c.meta = {"cursor", "Cursor", "editor", 5};
  c.detect.adapter = "file_mtime";
  c.activity.adapter = "file_mtime";
  c.activity.file_mtime = monitor::FileMtimeConfig{std::move(pattern)};
  return c;
}

// Files made with the given ages, relative to the fake clock's now.
void place(const fixtures::TempDir& dir, const fixtures::FakeClock& clock,
           std::initializer_list<std::pair<const char*, std::chrono::seconds>> files) {
  for (const auto& [f, age] : files) {
    fixtures::write_file(dir / f, "{}");
    // Has to follow the write, which would otherwise set the time to the real present.
    fixtures::set_mtime(dir / f, clock.wall - age);
  }
}

struct AgeCase {
  std::chrono::milliseconds age;
  std::optional<ActivityLevel> level;  // absent: no reading
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of AgeCase.
// Without it a failing case would be shown as raw bytes.
void PrintTo(const AgeCase& c, std::ostream* os) { *os << "age " << c.age.count() << " ms"; }

class FileAge : public ::testing::TestWithParam<AgeCase> {};

// An age is cut to whole seconds before it is compared: 10900 ms counts as 10 s and is still
// ActiveHigh, 11000 ms is ActiveMedium. The bands therefore include 10, 30 and 60 s. A file dated
// 2 s in the future gives no reading at all.
TEST_P(FileAge, BandsByWholeSeconds) {
  fixtures::TempDir dir;
  fixtures::FakeClock clock;
  fixtures::write_file(dir / "ws/state.db", "x");
  fixtures::set_mtime(dir / "ws/state.db", clock.wall - GetParam().age);
  auto adapter = FileMtimeAdapter::create(mtime_config("*/state.db"), dir.path().string(), clock.clock());
  ASSERT_NE(adapter, nullptr);
  auto snap = adapter->poll();
  ASSERT_EQ(snap.has_value(), GetParam().level.has_value());
  // Both sides are absent here, so there is no snapshot to look into.
  if (!snap) return;
  EXPECT_EQ(snap->activity, *GetParam().level);
  EXPECT_EQ(snap->provider_id, "cursor");
  EXPECT_EQ(snap->provider_name, "Cursor");
  // Whole seconds back from now, not the file's exact time.
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(GetParam().age);
  // For 10900 ms this is now minus 10000 ms; the 900 ms are lost on purpose of the whole-second
  // rule.
  EXPECT_EQ(snap->last_active_ts, clock.ms() - static_cast<std::uint64_t>(whole.count()) * 1000);
  EXPECT_FALSE(snap->task_status.has_value());
  EXPECT_FALSE(snap->task_description.has_value());
}

// The cases sit in pairs on both sides of a limit, the last tenth of a band and the first full
// second of the next, so a shift by one second or a rounding up would show.
INSTANTIATE_TEST_SUITE_P(Adapter, FileAge,
                         ::testing::Values(AgeCase{0ms, ActivityLevel::ActiveHigh}, AgeCase{10900ms, ActivityLevel::ActiveHigh},
                                           AgeCase{11000ms, ActivityLevel::ActiveMedium},
                                           AgeCase{30900ms, ActivityLevel::ActiveMedium},
                                           AgeCase{31000ms, ActivityLevel::ActiveLow}, AgeCase{60900ms, ActivityLevel::ActiveLow},
                                           AgeCase{61000ms, ActivityLevel::Inactive}, AgeCase{-2000ms, std::nullopt}),
                         [](const auto& info) { return "age_" + case_name::number(info.param.age.count()) + "ms"; });

TEST(FileMtimeAdapter, TakesTheNewestMatchAndNeedsItsTable) {
  fixtures::TempDir dir;
  fixtures::FakeClock clock;
  place(dir, clock, {{"a/old.log", 100s}, {"b/c/new.log", 20s}, {"b/newer.txt", 1s}});
  auto adapter = FileMtimeAdapter::create(mtime_config("**/*.log"), dir.path().string(), clock.clock());
  // b/newer.txt is only 1 s old but does not match the pattern, so the 20 s of new.log decide.
  EXPECT_EQ(adapter->poll()->activity, ActivityLevel::ActiveMedium);

  // An unmatched pattern, a missing folder and the pattern "a**" still give an adapter, only one
  // without a reading. The missing settings table further down is different: create itself returns
  // null.
  EXPECT_FALSE(FileMtimeAdapter::create(mtime_config("*.none"), dir.path().string(), clock.clock())->poll().has_value());
  EXPECT_FALSE(FileMtimeAdapter::create(mtime_config("*"), (dir / "missing").string(), clock.clock())->poll().has_value());
  EXPECT_FALSE(FileMtimeAdapter::create(mtime_config("a**"), dir.path().string(), clock.clock())->poll().has_value());
  ProviderConfig no_table = mtime_config("*");
  no_table.activity.file_mtime.reset();
  EXPECT_EQ(FileMtimeAdapter::create(no_table, dir.path().string()), nullptr);
}

TEST(FileMtimeAdapter, FolderTextIsNotAPattern) {
  fixtures::TempDir dir;
  fixtures::FakeClock clock;
  // data1 is what "data[1]" would match as a pattern.
  place(dir, clock, {{"data[1]/x.json", 100s}, {"data1/x.json", 0s}});
  // Read as a pattern, the folder text would lead to data1, whose file is 0 s old, and give
  // ActiveHigh. The 100 s old file in the literal folder gives Inactive instead.
  auto adapter = FileMtimeAdapter::create(mtime_config("*.json"), (dir / "data[1]").string(), clock.clock());
  EXPECT_EQ(adapter->poll()->activity, ActivityLevel::Inactive);
}

TEST(FileMtimeAdapter, WalkStopsAfterMoreThanThreeWholeSeconds) {
  fixtures::TempDir dir;
  fixtures::FakeClock clock;
  // Visited in name order; the newest comes last and is never reached.
  place(dir, clock, {{"a.json", 50s}, {"b.json", 40s}, {"c.json", 0s}});
  monitor::DiagCapture diag;
  auto adapter = FileMtimeAdapter::create(mtime_config("*.json"), dir.path().string(), clock.clock());
  // The limit is compared in whole seconds: 3900 ms counts as 3 and lets the walk go on, 4000 ms
  // counts as 4 and stops it. Had c been reached, its age of 0 s would have given ActiveHigh.
  clock.mono_script = {0ms, 3900ms, 4000ms, 4100ms};  // start, after a, after b, after c
  auto snap = adapter->poll();
  ASSERT_TRUE(snap.has_value());
  EXPECT_EQ(snap->activity, ActivityLevel::ActiveLow) << "b, the newest seen before the stop";
  EXPECT_EQ(diag.lines(), std::vector<std::string>{"monitor: file_mtime adapter 'cursor' glob timed out after 3s"});
}

// A walk that keeps running over its limit says so once for its source, not at every scan, and
// again once a walk has come back within it.
TEST(FileMtimeAdapter, AnOverlongWalkIsToldOncePerSource) {
  fixtures::TempDir dir;
  fixtures::FakeClock clock;
  place(dir, clock, {{"a.json", 50s}, {"b.json", 40s}});
  monitor::DiagCapture diag;
  auto adapter = FileMtimeAdapter::create(mtime_config("*.json"), dir.path().string(), clock.clock());
  const std::string line = "monitor: file_mtime adapter 'cursor' glob timed out after 3s";
  // The script is set anew for each scan, so all three overrun at 5000 ms. Each still returns a
  // reading from what it had seen, but only the first adds a line.
  for (int scan = 0; scan < 3; ++scan) {
    clock.mono_script = {0ms, 5000ms};
    ASSERT_TRUE(adapter->poll().has_value());
  }
  EXPECT_EQ(diag.lines(), std::vector<std::string>{line});
  clock.mono_script.clear();
  // This walk stays within the limit and so arms the notice again; without it the overrun that
  // follows would add no second line.
  ASSERT_TRUE(adapter->poll().has_value());
  clock.mono_script = {0ms, 5000ms};
  adapter->poll();
  EXPECT_EQ(diag.lines(), (std::vector<std::string>{line, line}));
}

// The entry budget ends a walk over a huge folder with the newest file seen so far. It is spent
// on the folders changed last: the live log in a folder made after the others is found although
// its name comes last (in name order the budget ran out in b).
TEST(NewestFile, AWalkSpendsItsEntriesOnTheNewestFoldersFirst) {
  fixtures::TempDir dir;
  fixtures::FakeClock clock;
  // Gives a the files f10 to f24, b f25 to f39 and c f40 to f49. Ages fall from 100 s to 61 s, so
  // f49 is the newest. Starting the numbers at 10 keeps them at two digits, so name order is also
  // number order.
  for (int i = 0; i < 40; ++i) {
    const std::string folder = i < 15 ? "a" : i < 30 ? "b" : "c";
    const fs::path f = dir / ("logs/" + folder + "/f" + std::to_string(10 + i) + ".jsonl");
    fixtures::write_file(f, "{}");
    fixtures::set_mtime(f, clock.wall - std::chrono::seconds(100 - i));
  }
  // The folder times must be set after the files are made, because creating a file in a folder
  // changes the folder's own time.
  fixtures::set_mtime(dir / "logs/a", clock.wall - std::chrono::seconds(300));
  fixtures::set_mtime(dir / "logs/b", clock.wall - std::chrono::seconds(200));
  fixtures::set_mtime(dir / "logs/c", clock.wall - std::chrono::seconds(100));
  monitor::NewestFileWalk walk;
  walk.folder = dir.path();
  walk.pattern = dir.path().string() + "/**/*.jsonl";
  walk.max_entries = 24;  // logs, its three folders, c's ten files and ten of b's
  walk.source = "jsonl adapter 'codex'";
  // Carries what was already reported from one walk to the next, so it lives outside the loop and
  // must outlast the walks that point to it.
  monitor::WalkNotices notices;
  walk.notices = &notices;
  monitor::DiagCapture diag;
  for (int scan = 0; scan < 3; ++scan) {
    auto newest = monitor::find_newest_files(walk, 2, clock.clock());
    ASSERT_TRUE(newest.has_value());
    ASSERT_EQ(newest->size(), 2u);
    EXPECT_EQ((*newest)[0].path.filename(), "f49.jsonl");
    EXPECT_EQ((*newest)[1].path.filename(), "f48.jsonl");
  }
  // Three walks ran out of entries, but they share their notices, so one line is written.
  EXPECT_EQ(diag.lines(), std::vector<std::string>{"monitor: jsonl adapter 'codex' walk gave up after 24 entries"});
  // Now the whole tree of 44 entries fits, and the answer is the same as with the small budget.
  // The walk ends normally, so no line is added.
  walk.max_entries = 1000;
  EXPECT_EQ(monitor::find_newest_file(walk, clock.clock())->path.filename(), "f49.jsonl");
  EXPECT_EQ(diag.lines().size(), 1u);
}

// A live log found once is followed while newer folders, full of old files, push its own folder
// beyond the budget; once gone, it is not made up.
TEST(NewestFile, ALogFoundOnceIsFollowedBeyondTheBudget) {
  fixtures::TempDir dir;
  fixtures::FakeClock clock;
  auto write = [&](const std::string& rel, std::chrono::seconds age) {
    fixtures::write_file(dir / rel, "{}");
    fixtures::set_mtime(dir / rel, clock.wall - age);
  };
  // The tree will hold logs, four folders, this file and thirty old ones: 36 entries against a
  // budget of 24, so no walk here sees everything.
  write("logs/live/now.jsonl", std::chrono::seconds(5));
  monitor::NewestFileWalk walk;
  walk.folder = dir.path();
  walk.pattern = dir.path().string() + "/**/*.jsonl";
  walk.regular_files_only = true;
  walk.max_entries = 24;
  walk.source = "jsonl adapter 'claude-code'";
  monitor::WalkNotices notices;
  walk.notices = &notices;
  monitor::DiagCapture diag;
  for (const char* folder : {"a", "b", "c"})
    for (int i = 0; i < 10; ++i) write(std::string("logs/") + folder + "/old" + std::to_string(i) + ".jsonl", std::chrono::hours(1));
  // Makes live the folder changed last, so the first walk spends its budget there before the
  // others and finds the log.
  fixtures::set_mtime(dir / "logs/live", clock.wall - std::chrono::seconds(50));
  for (const char* folder : {"a", "b", "c"}) fixtures::set_mtime(dir / "logs" / folder, clock.wall - std::chrono::seconds(100));
  EXPECT_EQ(monitor::find_newest_file(walk, clock.clock())->path.filename(), "now.jsonl");
  // Sessions started elsewhere since: their folders are newer, and the budget ends in them.
  for (const char* folder : {"a", "b", "c"}) fixtures::set_mtime(dir / "logs" / folder, clock.wall - std::chrono::seconds(1));
  write("logs/live/now.jsonl", std::chrono::seconds(0));
  const auto followed = monitor::find_newest_file(walk, clock.clock());
  ASSERT_TRUE(followed.has_value());
  EXPECT_EQ(followed->path.filename(), "now.jsonl");
  // The time is read afresh from the file; a remembered one would still be 5 s old.
  EXPECT_EQ(followed->modified, clock.wall);
  fs::remove(dir / "logs/live/now.jsonl");
  // The followed path is checked again at each walk, so a deleted log gives way to one of the old
  // files.
  EXPECT_NE(monitor::find_newest_file(walk, clock.clock())->path.filename(), "now.jsonl");
  EXPECT_EQ(diag.lines().size(), 1u);
}

// One folder with more files than the budget: each walk lists on from where the last one
// stopped, so the live log, far down the folder's own order, is found within a few walks and
// followed from then on (in name or listing order alone the budget never reached it).
TEST(NewestFile, AFolderOverTheBudgetIsListedOnWalkAfterWalk) {
  fixtures::TempDir dir;
  fixtures::FakeClock clock;
  // Four-digit numbers keep name order and number order the same.
  for (int i = 0; i < 100; ++i) {
    const fs::path f = dir / ("logs/" + std::to_string(1000 + i) + ".jsonl");
    fixtures::write_file(f, "{}");
    fixtures::set_mtime(f, clock.wall - std::chrono::hours(1));
  }
  // The order in which the file system lists a folder is not known beforehand, so the test reads
  // it and picks its file to suit.
  std::vector<fs::path> listed;
  for (const auto& e : fs::directory_iterator(dir / "logs")) listed.push_back(e.path());
  std::vector<fs::path> by_name = listed;
  std::sort(by_name.begin(), by_name.end());
  // Late in the folder's own order and in name order.
  fs::path live;
  // Takes a file with at least 60 others before it in both orders. A walk that sees 29 files from
  // the start of either order cannot reach it, and would miss it again each time if it did not
  // list on.
  for (std::size_t k = 60; k < listed.size() && live.empty(); ++k)
    if (std::find(by_name.begin(), by_name.end(), listed[k]) - by_name.begin() >= 60) live = listed[k];
  // Such a file need not exist for an unlucky listing order; then the test stops here rather than
  // set the time of an empty path.
  ASSERT_FALSE(live.empty());
  fixtures::set_mtime(live, clock.wall - std::chrono::seconds(1));
  monitor::NewestFileWalk walk;
  walk.folder = dir.path();
  walk.pattern = dir.path().string() + "/**/*.jsonl";
  walk.max_entries = 30;  // logs and 29 of its files
  walk.source = "jsonl adapter 'claude-code'";
  monitor::WalkNotices notices;
  walk.notices = &notices;
  monitor::DiagCapture diag;
  std::vector<bool> found;
  for (int scan = 0; scan < 8; ++scan) found.push_back(monitor::find_newest_file(walk, clock.clock())->path == live);
  const auto first = std::find(found.begin(), found.end(), true);
  ASSERT_NE(first, found.end());
  // With 29 files a walk, four walks cover 29 + 29 + 29 + 13 = 100 files, so the file should turn
  // up by index 3. The limit of 4 leaves one walk to spare.
  EXPECT_LE(first - found.begin(), 4);
  EXPECT_TRUE(std::all_of(first, found.end(), [](bool b) { return b; }));
  // Shows that the budget really bites: had the first walk found the file, the listing on would
  // not have been tested.
  EXPECT_FALSE(found[0]);
  EXPECT_EQ(diag.lines().size(), 1u);
}

// Equal times go by name, not by which folder changed last.
TEST(NewestFile, TiesGoByNameWhateverTheFolderTimes) {
  fixtures::TempDir dir;
  fixtures::FakeClock clock;
  for (const char* rel : {"a/x.jsonl", "b/c/y.jsonl", "top.jsonl"}) {
    fixtures::write_file(dir / rel, "{}");
    fixtures::set_mtime(dir / rel, clock.wall - std::chrono::seconds(5));
  }
  fixtures::set_mtime(dir / "b/c", clock.wall - std::chrono::seconds(500));
  fixtures::set_mtime(dir / "b", clock.wall - std::chrono::seconds(400));
  fixtures::set_mtime(dir / "a", clock.wall - std::chrono::seconds(1));
  monitor::NewestFileWalk walk;
  walk.folder = dir.path();
  walk.pattern = dir.path().string() + "/**/*.jsonl";
  // A folder's own files come first, then its folders in name order: top, a/x, b/c/y.
  EXPECT_EQ(monitor::find_newest_file(walk, clock.clock())->path.filename(), "top.jsonl");
  // Turns the choice round: among equal times the last in that order wins, which is b/c/y.
  walk.later_wins_ties = true;
  EXPECT_EQ(monitor::find_newest_file(walk, clock.clock())->path.filename(), "y.jsonl");
}

// Editor-extension adapter: a base folder inside an editor's data folder.
struct Editors {
  fixtures::TempDir dir;
  fixtures::FakeClock clock;
  // This path and the next differ in one component, Code or Cursor, and the adapter swaps just
  // that to find the sibling editor.
  fs::path code() const { return dir / "config/Code/User/globalStorage"; }
  fs::path cursor() const { return dir / "config/Cursor/User/globalStorage"; }
  // Puts the file one folder below the extension's own, so the adapter has to search downwards to
  // find it.
  void install(const fs::path& base, const std::string& ext, std::chrono::seconds age) {
    const fs::path f = base / ext / "tasks/state.json";
    fixtures::write_file(f, "{}");
    fixtures::set_mtime(f, clock.wall - age);
  }
  ProviderConfig config(const fs::path& base, std::vector<monitor::VariantConfig> variants) {
    ProviderConfig c;
    c.meta = {"ext", "Extension", "editor", 5};
    c.detect.adapter = "vscode_ext";
    c.detect.paths = monitor::StringMap{{"linux", base.string()}};
    c.activity.adapter = "vscode_ext";
    c.variants = std::move(variants);
    return c;
  }
};

// The last field is the extension's folder name below globalStorage; the first two become the id
// and name in the snapshot.
const monitor::VariantConfig kCline{"cline", "Cline", "saoudrizwan.claude-dev"};
const monitor::VariantConfig kRoo{"roo", "Roo Code", "rooveterinaryinc.roo-cline"};

TEST(VscodeExtAdapter, LooksInTheSiblingEditor) {
  Editors e;
  e.install(e.cursor(), kCline.extension_id, 5s);
  // The description names Code while the extension is installed only under Cursor, so the reading
  // can come only from the second look.
  auto adapter = VscodeExtAdapter::create(e.config(e.code(), {kCline}), e.clock.clock());
  ASSERT_NE(adapter, nullptr);
  auto snap = adapter->poll();
  ASSERT_TRUE(snap.has_value());
  EXPECT_EQ(snap->provider_id, "cline");
  EXPECT_EQ(snap->provider_name, "Cline");
  EXPECT_EQ(snap->activity, ActivityLevel::ActiveHigh);
  // The swap works on the text alone, so Windows separators are handled on any platform. It
  // replaces each component that is exactly Code or Cursor; VSCode merely contains the word, so
  // there is nothing to swap.
  EXPECT_EQ(monitor::swapped_editor_folder("C:\\Users\\jo\\AppData\\Roaming\\Cursor\\User\\globalStorage"),
            "C:\\Users\\jo\\AppData\\Roaming\\Code\\User\\globalStorage");
  EXPECT_EQ(monitor::swapped_editor_folder("/x/Code/a/Code/b"), "/x/Cursor/a/Cursor/b");
  EXPECT_EQ(monitor::swapped_editor_folder("/x/VSCode/b"), std::nullopt);
}

// Variants compete by activity level, not by exact age: 20 s and 25 s are both ActiveMedium and
// the first in the list wins, while 2 s is ActiveHigh and beats 50 s, which is ActiveLow.
TEST(VscodeExtAdapter, PicksTheMostActiveVariantAndSkipsMissingOnes) {
  struct Case {
    const char* name;
    std::optional<std::chrono::seconds> cline_age, roo_age;
    std::optional<std::string> expected_id;
  } cases[] = {
      {"second missing everywhere", 45s, std::nullopt, "cline"},
      {"first missing everywhere", std::nullopt, 45s, "roo"},
      {"equally active: the first", 20s, 25s, "cline"},
      {"the second more active", 50s, 2s, "roo"},
      {"none installed", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // A new temporary folder for each case, so that an extension installed by one case is not
    // found by the next.
    Editors e;
    if (c.cline_age) e.install(e.code(), kCline.extension_id, *c.cline_age);
    if (c.roo_age) e.install(e.code(), kRoo.extension_id, *c.roo_age);
    auto snap = VscodeExtAdapter::create(e.config(e.code(), {kCline, kRoo}), e.clock.clock())->poll();
    ASSERT_EQ(snap.has_value(), c.expected_id.has_value()) << c.name;
    if (snap) {
      EXPECT_EQ(snap->provider_id, *c.expected_id) << c.name;
    }
  }
}

TEST(VscodeExtAdapter, WithoutAnEditorFolderThereIsNoRetry) {
  Editors e;
  const fs::path plain = e.dir / "plain/globalStorage";
  // A fresh file beside the given folder, under a name that only resembles an editor's. Finding it
  // would mean that the adapter looked beyond the folder it was given.
  e.install(e.dir / "plain/Cursor-ish", kCline.extension_id, 1s);
  fs::create_directories(plain);
  EXPECT_FALSE(VscodeExtAdapter::create(e.config(plain, {kCline}), e.clock.clock())->poll().has_value());
}

TEST(VscodeExtAdapter, NeedsAPathAndAVariantsList) {
  Editors e;
  ProviderConfig no_variants = e.config(e.code(), {});
  no_variants.variants.reset();
  EXPECT_EQ(VscodeExtAdapter::create(no_variants), nullptr);
  ProviderConfig no_path = e.config(e.code(), {kCline});
  // A path for another platform does not count, so no adapter is built.
  no_path.detect.paths = monitor::StringMap{{"windows", "C:\\x"}};
  EXPECT_EQ(VscodeExtAdapter::create(no_path), nullptr);
  // An empty list is valid, unlike a missing one: the adapter exists but has no variant to report.
  auto empty = VscodeExtAdapter::create(e.config(e.code(), {}), e.clock.clock());
  ASSERT_NE(empty, nullptr);
  EXPECT_FALSE(empty->poll().has_value());
}

TEST(VscodeExtAdapter, VariantWalkTimeOutNamesTheVariant) {
  Editors e;
  e.install(e.code(), kCline.extension_id, 30s);
  monitor::DiagCapture diag;
  auto adapter = VscodeExtAdapter::create(e.config(e.code(), {kCline}), e.clock.clock());
  // The walk overruns its limit, yet the file it had already seen still counts: 30 s gives
  // ActiveMedium. The line names the variant "cline", not the provider "ext", so several variants
  // can be told apart.
  e.clock.mono_script = {0ms, 5000ms};
  auto snap = adapter->poll();
  ASSERT_TRUE(snap.has_value());
  EXPECT_EQ(snap->activity, ActivityLevel::ActiveMedium);
  EXPECT_EQ(diag.lines(), std::vector<std::string>{"monitor: vscode_ext variant 'cline' glob timed out after 3s"});
}

}  // namespace
