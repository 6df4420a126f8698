/*
 * Checks the glob matcher on single names and the folder walk on small trees built in temporary
 * folders. A table feeds one pattern and one name at a time to a parsed component; the later tests
 * join a pattern to the temporary folder's path, run it through glob or walk, and compare what is
 * found. glob hands back a list, while walk calls a visitor and reports how it ended, which the
 * tests on budgets, kept places and early stops rely on. Outside the escaping test the folder's
 * path goes into the pattern as it stands, so it must hold no wildcard characters.
 */
#include "monitor/glob.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "case_name.h"
#include "support/adapter_fixtures.h"

namespace {

using monitor::glob::ComponentPattern;
namespace fs = std::filesystem;

// The pattern is a single path component and must parse, as the test asserts that before matching;
// patterns that must be refused go into InvalidPatternsAreRefused instead.
struct MatchCase {
  const char* pattern;
  const char* name;
  bool expected;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MatchCase; a failing case is then shown as text.
void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.pattern << " on " << c.name; }

class ComponentMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(ComponentMatch, Matches) {
  const auto& c = GetParam();
  auto p = ComponentPattern::parse(c.pattern);
  // Fatal on purpose: the next line dereferences the parsed pattern.
  ASSERT_TRUE(p.has_value()) << c.pattern;
  EXPECT_EQ(p->matches(c.name), c.expected) << c.pattern << " vs " << c.name;
}

// The whole name has to match: in `a*b*c` on "aXbYbc" the second star takes "Yb" so that the last
// "c" ends the name, while "abcx" leaves an "x" over. A leading dot is not special to `*`, case
// counts, and a "]" placed first in a set stands for itself.
INSTANTIATE_TEST_SUITE_P(
    Glob, ComponentMatch,
    ::testing::Values(MatchCase{"*.toml", "a.toml", true}, MatchCase{"*.toml", ".hidden.toml", true},
                      MatchCase{"*.toml", "claude.TOML", false}, MatchCase{"*.toml", "notes.toml.bak", false},
                      MatchCase{"*", "", true}, MatchCase{"a*b*c", "aXbYbc", true}, MatchCase{"a*b*c", "abcx", false},
                      MatchCase{"?.json", "x.json", true}, MatchCase{"?.json", "xy.json", false},
                      MatchCase{"?", "é", true},  // one character, two bytes
                      MatchCase{"[abc]x", "bx", true}, MatchCase{"[abc]x", "dx", false},
                      MatchCase{"[a-c]*", "cat", true}, MatchCase{"[!a-c]*", "cat", false},
                      MatchCase{"[!a-c]*", "dog", true}, MatchCase{"[]]", "]", true}, MatchCase{"[!]]", "a", true},
                      MatchCase{"[*]", "*", true}, MatchCase{"[*]", "x", false}, MatchCase{"a]", "a]", true},
                      MatchCase{"rollout-*.jsonl", "rollout-2026-12-16T05-15-50-abc.jsonl", true},
                      MatchCase{"日志*", "日志-1", true}, MatchCase{"Abc", "abc", false}),
    [](const auto& info) {
      // GoogleTest wants case names unique and made of letters, digits and underscores, so the
      // pattern and the name are both turned into identifiers and joined.
      return case_name::identifier(info.param.pattern) + "_on_" + case_name::identifier(info.param.name);
    });

// A `**` must be a whole component, so `a**`, `**b` and `***` are refused, as are the empty
// pattern and a set left open. In `x/[!/y` the slash ends the component before the set is closed.
TEST(Glob, InvalidPatternsAreRefused) {
  for (const char* bad : {"a**", "**b/x", "x/***/y", "[abc", "x/[!/y", ""}) {
    EXPECT_FALSE(monitor::glob::glob(bad).has_value()) << bad;
  }
}

// Error items are dropped, so tests about failures look at the items themselves. The order of the
// walk is kept, which means that comparing the result with a list also checks the order unless the
// caller sorts first.
std::vector<std::string> rel_paths(const fs::path& root, const std::vector<monitor::glob::Item>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) {
    if (i.ok()) out.push_back(fs::relative(i.path, root).generic_string());
  }
  return out;
}

// "." (0x2E) sorts before "B" (0x42), and "B" before "a" (0x61). The folder old.toml is found like
// a file, and sub/d.toml is not, since `*` does not cross a slash.
TEST(Glob, WalksFilesAndFoldersInByteOrder) {
  fixtures::TempDir dir;
  for (const char* f : {"b.toml", "a.toml", "B.toml", ".hidden.toml", "c.TOML", "sub/d.toml"}) fixtures::write_file(dir / f, "x");
  fs::create_directories(dir / "old.toml");
  auto items = monitor::glob::glob((dir.path() / "*.toml").string());
  ASSERT_TRUE(items.has_value());
  EXPECT_EQ(rel_paths(dir.path(), *items),
            (std::vector<std::string>{".hidden.toml", "B.toml", "a.toml", "b.toml", "old.toml"}));
}

TEST(Glob, DoubleStarMatchesZeroOrMoreFolders) {
  fixtures::TempDir dir;
  for (const char* f : {"top.json", "a/one.json", "a/b/two.json", "a/b/note.txt", ".git/x.json", "z/deep/er/three.json"})
    fixtures::write_file(dir / f, "{}");
  auto items = monitor::glob::glob((dir.path() / "**/*.json").string());
  ASSERT_TRUE(items.has_value());
  auto got = rel_paths(dir.path(), *items);
  // Sorted so that this test fixes which paths are found and not the order in which the recursion
  // reaches them.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{".git/x.json", "a/b/two.json", "a/one.json", "top.json", "z/deep/er/three.json"}));

  auto mid = monitor::glob::glob((dir.path() / "a/**/two.json").string());
  ASSERT_TRUE(mid.has_value());
  EXPECT_EQ(rel_paths(dir.path(), *mid), (std::vector<std::string>{"a/b/two.json"}));
}

// A pattern that is well formed but leads nowhere gives an empty list; only a refused pattern
// gives no value.
TEST(Glob, MissingFolderGivesNothing) {
  fixtures::TempDir dir;
  auto items = monitor::glob::glob((dir.path() / "nope/**/*.json").string());
  ASSERT_TRUE(items.has_value());
  EXPECT_TRUE(items->empty());
}

// As in the shell, a component that reads ".." once unescaped is a step up, while a wildcard
// never matches "." or "..".
TEST(Glob, OnlyAComponentReadingDotDotStepsUp) {
  fixtures::TempDir dir;
  fixtures::write_file(dir / "top", "x");
  fs::create_directories(dir / "a");
  for (const char* up : {"..", ".[.]", "[.][.]"}) {
    auto items = monitor::glob::glob((dir.path() / "a" / up / "top").string());
    ASSERT_TRUE(items.has_value()) << up;
    ASSERT_EQ(items->size(), 1u) << up;
    // The path found may still spell out the step up, as in a/../top, so both sides are normalised
    // before they are compared.
    EXPECT_EQ((*items)[0].path.lexically_normal(), (dir.path() / "top").lexically_normal()) << up;
  }
  // The folder "a" is empty, so a hit could only come through "..", which `.*`, `?.` and `*` would
  // all match if it were offered to them as a name.
  for (const char* wild : {".*", "?.", "*"}) {
    auto items = monitor::glob::glob((dir.path() / "a" / wild / "top").string());
    ASSERT_TRUE(items.has_value()) << wild;
    EXPECT_TRUE(items->empty()) << wild;
  }
}

TEST(Glob, AVisitorCanStopTheWalk) {
  fixtures::TempDir dir;
  for (const char* f : {"a.txt", "b.txt", "c.txt"}) fixtures::write_file(dir / f, "x");
  std::vector<std::string> seen;
  auto r = monitor::glob::walk((dir.path() / "*.txt").string(), [&](const monitor::glob::Item& i) {
    seen.push_back(i.path.filename().string());
    // False ends the walk: the second name brings the size to 2, so c.txt is never visited.
    // Stopping this way is not an error, and the result still holds a value.
    return seen.size() < 2;
  });
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(seen, (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST(Glob, LinkCyclesEndTheRecursion) {
  fixtures::TempDir dir;
  fixtures::write_file(dir / "a/x.json", "{}");
  // The link leads back to its own parent; if it were followed each time, a/loop/x.json,
  // a/loop/loop/x.json and so on would turn up too.
  fs::create_directory_symlink(dir.path() / "a", dir.path() / "a/loop");
  auto items = monitor::glob::glob((dir.path() / "**/*.json").string());
  ASSERT_TRUE(items.has_value());
  EXPECT_EQ(rel_paths(dir.path(), *items), (std::vector<std::string>{"a/x.json"}));
}

// Each level holds two links to the next: 2^levels ways down to one folder, no cycle. Each real
// folder is read once, so the walk costs a few entries per level and finds the one file once.
TEST(Glob, LinkDiamondsAreWalkedOncePerFolder) {
  fixtures::TempDir dir;
  constexpr int kLevels = 16;
  for (int i = 0; i < kLevels; ++i) {
    const fs::path level = dir / ("d" + std::to_string(i));
    fs::create_directories(level);
    const fs::path next = dir / ("d" + std::to_string(i + 1));
    // The target is made only in the next round, or after the loop for the last level; a symbolic
    // link may be created before its target exists.
    fs::create_directory_symlink(next, level / "l");
    fs::create_directory_symlink(next, level / "r");
  }
  fixtures::write_file(dir / ("d" + std::to_string(kLevels)) / "x.json", "{}");
  std::vector<fs::path> found;
  monitor::glob::Budget budget;
  // 160 entries are ample for two links in each of 16 folders plus one file, and far too few for
  // 2^16 = 65536 separate routes.
  budget.max_entries = 10 * kLevels;
  auto r = monitor::glob::walk((dir.path() / "d0/**/*.json").string(), [&](const monitor::glob::Item& i) {
    if (i.ok()) found.push_back(i.path);
    return true;
  }, budget);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, monitor::glob::WalkEnd::kComplete);
  ASSERT_EQ(found.size(), 1u);
  // The path found runs through some choice of "l" and "r" links, so both sides are resolved to
  // the real file instead of fixing one route.
  EXPECT_EQ(fs::canonical(found[0]), fs::canonical(dir / ("d" + std::to_string(kLevels)) / "x.json"));
}

// Several `**` can split one path in many ways; every path is still found once.
TEST(Glob, ManyRecursiveWildcardsFindEachPathOnce) {
  fixtures::TempDir dir;
  fixtures::write_file(dir / "d/d/d/d/d/d/x.json", "{}");
  fixtures::write_file(dir / "d/d/y.json", "{}");
  // The pattern needs at least three folders, two named "d" and one matching `d*`. y.json lies
  // below only two and is left out; x.json lies below six, which the wildcards can share out in
  // many ways.
  auto items = monitor::glob::glob((dir.path() / "**/d/**/d/**/d*/**/*.json").string());
  ASSERT_TRUE(items.has_value());
  EXPECT_EQ(rel_paths(dir.path(), *items), (std::vector<std::string>{"d/d/d/d/d/d/x.json"}));
}

// Out of entries, what was read is still matched and nothing more; out of time, the walk ends.
TEST(Glob, AWalkEndsWhenItsBudgetIsSpent) {
  fixtures::TempDir dir;
  for (int i = 0; i < 600; ++i) fixtures::write_file(dir / ("f" + std::to_string(1000 + i) + ".json"), "{}");
  struct Case {
    std::size_t max_entries;
    bool out_of_time;
    monitor::glob::WalkEnd end;
    std::size_t found;
  };
  // All 600 files match, so the count found shows how far the walk got: 100 entries allowed give
  // 100 files, time already up gives none, and a roomy budget gives all 600.
  for (const Case c : {Case{100, false, monitor::glob::WalkEnd::kOverEntries, 100},
                       Case{100000, true, monitor::glob::WalkEnd::kOverTime, 0},
                       Case{100000, false, monitor::glob::WalkEnd::kComplete, 600}}) {
    monitor::glob::Budget budget;
    budget.max_entries = c.max_entries;
    budget.out_of_time = [&] { return c.out_of_time; };
    std::size_t found = 0;
    auto r = monitor::glob::walk((dir.path() / "**/*.json").string(), [&](const monitor::glob::Item&) {
      ++found;
      return true;
    }, budget);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, c.end) << c.max_entries;
    EXPECT_EQ(found, c.found) << c.max_entries;
  }
}

TEST(Glob, MoreThanFourRecursiveComponentsAreRefused) {
  fixtures::TempDir dir;
  fixtures::write_file(dir / "a/b/c/x.json", "{}");
  const std::string root = dir.path().string();
  struct Case {
    std::string pattern;
    std::size_t recursive;
  };
  // Neighbouring `**` count as one: the first pattern writes four and counts 3, the second writes
  // five and counts 4. The third has five that stand apart, one over the limit.
  for (const Case& c : {Case{root + "/**/a/**/b/**/**/c/x.json", 3}, Case{root + "/**/**/a/**/b/**/c/**/x.json", 4},
                        Case{root + "/**/a/**/b/**/c/**/x.json/**", 5}}) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(monitor::glob::recursive_components(c.pattern), c.recursive);
    auto r = monitor::glob::glob(c.pattern);
    if (c.recursive <= monitor::glob::kMaxRecursiveComponents) {
      ASSERT_TRUE(r.has_value()) << r.error();
      ASSERT_EQ(r->size(), 1u);
      EXPECT_EQ((*r)[0].path, dir.path() / "a/b/c/x.json");
    } else {
      ASSERT_FALSE(r.has_value());
      // The limit is written out as 4 here while the branch uses kMaxRecursiveComponents, so a
      // change of the constant also needs this text and the cases above changed.
      EXPECT_EQ(r.error(), "pattern has more than 4 `**` components");
    }
  }
}

// Below a `**` every look-up of a literal name is paid from the budget: over a deep chain a
// pattern of `**` and literal names makes one per folder and component, most of them misses.
TEST(Glob, LiteralLookUpsBelowARecursiveComponentSpendTheBudget) {
  fixtures::TempDir dir;
  fs::path deepest = dir.path();
  for (int i = 0; i < 30; ++i) deepest /= "d";
  fs::create_directories(deepest);
  monitor::glob::Budget budget;
  budget.max_entries = 100;  // the chain's 30 entries would fit if look-ups were free
  const auto any = [](const monitor::glob::Item&) { return true; };
  // From each of the 30 folders, up to ten look-ups down the chain: some 250 in all.
  auto r = monitor::glob::walk((dir.path() / "**/d/d/d/d/d/d/d/d/d/nothing.json").string(), any, budget);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, monitor::glob::WalkEnd::kOverEntries);

  // The fixed folders in front of the first `**` are free: below d/d the walk reads 28 entries
  // (one in each folder but the last), and that is all it spends.
  for (const std::size_t max : {std::size_t{27}, std::size_t{28}}) {
    // 28 is the exact edge: a walk that uses up its allowance with nothing left to read still ends
    // complete, while 27 leaves one entry unread.
    budget.max_entries = max;
    r = monitor::glob::walk((dir.path() / "d/d/**/*.json").string(), any, budget);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, max == 28 ? monitor::glob::WalkEnd::kComplete : monitor::glob::WalkEnd::kOverEntries) << max;
  }
}

// Each folder a walk cuts short keeps its place for the next walk; folders cut once and never
// listed again do not pile up.
TEST(Glob, ThePlacesKeptForCutFoldersStayFew) {
  fixtures::TempDir dir;
  monitor::glob::ResumeMap resume;
  monitor::glob::Budget budget;
  // Two entries against four files in each folder, so every walk here is cut short and has a place
  // to keep.
  budget.max_entries = 2;
  // The budget only points at the map, so all 100 walks share it and it must outlive them.
  budget.resume = &resume;
  const auto any = [](const monitor::glob::Item&) { return true; };
  for (int k = 0; k < 100; ++k) {
    const fs::path folder = dir.path() / ("f" + std::to_string(k));
    fs::create_directories(folder);
    for (const char* name : {"a", "b", "c", "d"}) fixtures::write_file(folder / name, "x");
    auto r = monitor::glob::walk((folder / "*").string(), any, budget);
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(*r, monitor::glob::WalkEnd::kOverEntries);
    // Checked after each walk, since the bound has to hold all along and not just at the end.
    ASSERT_LE(resume.size(), monitor::glob::kMaxResumedFolders) << k;
  }
  // Without this, a walk that kept no places at all would pass the bound above.
  EXPECT_FALSE(resume.empty());
}

// A `**` goes 32 folders deep, counted from where it stands: a file in the 32nd folder below it
// is found, one deeper is not.
TEST(Glob, ARecursiveComponentGoesThirtyTwoFoldersDeep) {
  fixtures::TempDir dir;
  fs::path p = dir.path();
  for (int i = 1; i <= 40; ++i) {
    p /= "d";
    // The number in the name is the depth: at5.json lies in the fifth folder below the root.
    fixtures::write_file(p / ("at" + std::to_string(i) + ".json"), "{}");
  }
  auto names = [&](const std::string& pattern) {
    std::vector<std::string> out;
    auto r = monitor::glob::glob((dir.path() / pattern).string());
    // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
    // void.
    EXPECT_TRUE(r.has_value());
    for (const auto& item : *r) out.push_back(item.path.filename().string());
    return out;
  };
  EXPECT_EQ(monitor::glob::kMaxRecursiveDepth, 32u);
  const auto one = names("**/at3*.json");
  // `at3*` picks at3 and at30 to at39 by name; at33 and deeper are missing only because of the
  // depth limit.
  EXPECT_EQ(one, (std::vector<std::string>{"at3.json", "at30.json", "at31.json", "at32.json"}));
  EXPECT_EQ(names("d/d/d/d/d/d/d/d/**/at*.json").back(), "at40.json");  // 8 + 32 folders down
}

TEST(Glob, UnlistableFolderIsAnErrorItem) {
  // Root may list a folder whatever its permission bits say, so the error item would never appear.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
  fixtures::TempDir dir;
  fixtures::write_file(dir / "locked/x.json", "{}");
  fs::permissions(dir.path() / "locked", fs::perms::none);
  auto items = monitor::glob::glob((dir.path() / "**/*.json").string());
  // Given back before the assertions: a failed ASSERT leaves the test at once and would leave
  // behind a folder that its owner cannot list or empty.
  fs::permissions(dir.path() / "locked", fs::perms::owner_all);
  ASSERT_TRUE(items.has_value());
  ASSERT_FALSE(items->empty());
  EXPECT_FALSE(items->back().ok());
}

TEST(Glob, EscapedFolderTextMatchesOnlyItself) {
  fixtures::TempDir dir;
  fixtures::write_file(dir / "a[1]*?/log.jsonl", "x");
  // The decoy: unescaped, `a[1]*?` would match "a1xy" (the star takes "x", the question mark "y")
  // and miss the folder whose name it spells.
  fixtures::write_file(dir / "a1xy/log.jsonl", "x");
  EXPECT_EQ(monitor::glob::escape("a[1]*?"), "a[[]1[]][*][?]");
  // Only the folder's path is escaped; the `*` appended afterwards stays a wildcard.
  auto items = monitor::glob::glob(monitor::glob::escape((dir.path() / "a[1]*?").string()) + "/*.jsonl");
  ASSERT_TRUE(items.has_value());
  EXPECT_EQ(rel_paths(dir.path(), *items), (std::vector<std::string>{"a[1]*?/log.jsonl"}));
}

}  // namespace
