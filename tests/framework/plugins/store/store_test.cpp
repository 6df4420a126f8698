/*
 * Tests the store from opening a file to the last save at exit, against real files in a scratch
 * folder. A registry opens each file once and hands out the same store afterwards; changes go to
 * memory, are announced through a callback and arm a delayed save, which writes a temporary file
 * and renames it over the old one. Most tests run on a manual timer, so time passes only on
 * `advance`. Files that hold no store are renamed aside, and those that cannot be read stay where
 * they are. The crash and thread tests at the end use a forked child and the threaded timer.
 */
#include <framework/json_depth.h>
#include <framework/store/store.h>

#include "support/test_folder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <future>
#include <thread>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using framework::Result;
using framework::store::Change;
using framework::store::ManualTimer;
using framework::store::Options;
using framework::store::Registry;
using framework::store::Store;
using framework::store::Value;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A folder that does not exist gives an empty list. The result is sorted because directory
// iteration has no defined order.
std::vector<fs::path> aside_copies(const fs::path& folder, const std::string& name) {
  std::vector<fs::path> out;
  if (!fs::exists(folder)) return out;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(name + ".corrupt-")) out.push_back(entry.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The registry is declared last because making it uses the timer, and because it is then destroyed
// first: it saves its open stores on the way out, which needs the folder, the timer and `changes`
// still alive.
class StoreTest : public ::testing::Test {
 protected:
  TestFolder folder;
  // Not created here, so a test can check whether opening or saving is what makes the folders.
  fs::path data = folder.root() / "roaming" / "com.wobbin.app";
  std::shared_ptr<ManualTimer> timer = std::make_shared<ManualTimer>();
  std::vector<Change> changes;
  std::unique_ptr<Registry> registry = make_registry();

  std::unique_ptr<Registry> make_registry() {
    // The path is read through `this` when the registry asks for it, so a test can point `data`
    // elsewhere and then make a new registry.
    return std::make_unique<Registry>([this]() -> Result<fs::path> { return data; }, timer,
                                      [this](const Change& c) { changes.push_back(c); });
  }
  std::shared_ptr<Store> open(const std::string& name = "steps.json", const Options& options = {}) {
    auto store = registry->open(name, options);
    // The message after `<<` is evaluated only when the check fails, so `error()` is not called on
    // a store that opened.
    EXPECT_TRUE(store.has_value()) << store.error();
    return store ? *store : nullptr;
  }
  fs::path file(const std::string& name = "steps.json") const { return data / name; }
};

TEST_F(StoreTest, OneStorePerFileReadOnceThenServedFromMemory) {
  TestFolder::write(file(), R"({"a": 1, "z": [true]})");
  auto first = open();
  EXPECT_EQ(first->get("a"), Value(1));
  // A hand edit after the first open is not seen, and the next save writes over it.
  TestFolder::write(file(), R"({"a": 2, "b": 3})");
  auto second = open();
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(second->get("a"), Value(1));
  EXPECT_FALSE(second->has("b"));
  second->set("c", "x");
  ASSERT_TRUE(second->save().has_value());
  // The saved text comes from memory alone: `a` is back to 1 and the `b` of the hand edit is gone.
  EXPECT_EQ(TestFolder::read(file()), "{\n  \"a\": 1,\n  \"c\": \"x\",\n  \"z\": [\n    true\n  ]\n}");
  EXPECT_EQ(registry->find("steps.json"), first);
  EXPECT_EQ(registry->find(first->rid()), first);
  // Looking up a name that was not opened gives null and does not open it.
  EXPECT_EQ(registry->find("other.json"), nullptr);
}

TEST_F(StoreTest, MissingFileOpensEmptyAndTheFirstSaveCreatesTheFolder) {
  auto store = open();
  EXPECT_EQ(store->length(), 0u);
  // Opening touches nothing on disk. The folder appears with the first save, which writes `{}`
  // even for an empty store.
  EXPECT_FALSE(fs::exists(data));
  ASSERT_TRUE(store->save().has_value());
  EXPECT_EQ(TestFolder::read(file()), "{}");
}

// Under a umask that lets all read, the folders a save makes and the file are the user's alone.
TEST_F(StoreTest, TheFileAndTheFoldersASaveMakesAreTheUsersAlone) {
  auto store = open();
  store->set("a", 1);
  // A umask of 0 removes no permission bits, so the modes checked below are the ones the save
  // asked for. It applies to the whole process, so it is put back before an assertion can leave
  // the test.
  const mode_t old_umask = ::umask(0);
  const auto saved = store->save();
  ::umask(old_umask);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  for (const auto& [path, mode] : {std::pair{data.parent_path(), 0700u}, {data, 0700u}, {file(), 0600u}}) {
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
    // The mask 07777 drops the file type bits, which `stat` returns in the same field as the
    // permissions.
    EXPECT_EQ(st.st_mode & 07777, mode) << path;
  }
}

TEST_F(StoreTest, FileTextIsIndentedWithMembersInKeyOrder) {
  auto store = open("wobbin-store.json");
  // The members are given out of key order and come out sorted at each level. The time stays an
  // integer without `.0`, though it does not fit in 32 bits.
  store->set("wobbin.tasks.v1", Value::parse(R"({"version":1,"savedAt":1700000000000,
      "payload":{"tasks":[],"lastUpdate":-1.5e-7,"z":{}}})"));
  store->set("a", Value::array({nullptr, true, "t\"q"}));
  ASSERT_TRUE(store->save().has_value());
  EXPECT_EQ(TestFolder::read(file("wobbin-store.json")),
            "{\n"
            "  \"a\": [\n"
            "    null,\n"
            "    true,\n"
            "    \"t\\\"q\"\n"
            "  ],\n"
            "  \"wobbin.tasks.v1\": {\n"
            "    \"payload\": {\n"
            "      \"lastUpdate\": -1.5e-7,\n"
            "      \"tasks\": [],\n"
            "      \"z\": {}\n"
            "    },\n"
            "    \"savedAt\": 1700000000000,\n"
            "    \"version\": 1\n"
            "  }\n"
            "}");
  EXPECT_EQ(store->text(), TestFolder::read(file("wobbin-store.json")));
}

TEST_F(StoreTest, AutomaticSaveFallsDue100msAfterTheLastChange) {
  auto store = open();
  store->set("a", 1);
  timer->advance(99ms);
  EXPECT_FALSE(fs::exists(file()));
  // Set at 99 ms, this moves the save from 100 ms to 199 ms. The next advance reaches 198 ms with
  // no file yet, and the last millisecond writes both keys at once.
  store->set("b", 2);  // the wait starts over
  timer->advance(99ms);
  EXPECT_FALSE(fs::exists(file()));
  timer->advance(1ms);
  EXPECT_EQ(TestFolder::read(file()), "{\n  \"a\": 1,\n  \"b\": 2\n}");
  EXPECT_EQ(timer->pending_count(), 0u);
}

TEST_F(StoreTest, ExplicitSaveCancelsThePendingAutomaticSave) {
  auto store = open();
  store->set("a", 1);
  ASSERT_TRUE(store->save().has_value());
  EXPECT_EQ(timer->pending_count(), 0u);
  // A marker: had the automatic save still been pending, advancing the timer would have replaced
  // this text.
  TestFolder::write(file(), "hand edit");
  timer->advance(1s);
  EXPECT_EQ(TestFolder::read(file()), "hand edit");
}

TEST_F(StoreTest, DeleteArmsTheSaveAndAnnouncesOnlyWhenTheKeyWasThere) {
  auto store = open();
  // Nothing changed, so no save is armed and no listener is told.
  EXPECT_FALSE(store->remove("missing"));
  EXPECT_EQ(timer->pending_count(), 0u);
  EXPECT_TRUE(changes.empty());

  store->set("a", 1);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].path, file());
  EXPECT_EQ(changes[0].key, "a");
  EXPECT_EQ(changes[0].value, Value(1));
  ASSERT_TRUE(store->save().has_value());

  EXPECT_TRUE(store->remove("a"));
  // The explicit save above emptied the timer, so this one pending call was armed by the removal.
  EXPECT_EQ(timer->pending_count(), 1u);
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[1].key, "a");
  // A removal carries no value at all, which differs from a change to a JSON null.
  EXPECT_FALSE(changes[1].value.has_value());
  timer->advance(100ms);
  EXPECT_EQ(TestFolder::read(file()), "{}");
}

TEST_F(StoreTest, ListingClearAndResetWithDefaults) {
  Options options;
  options.defaults = {{"theme", "dark"}, {"n", 1}};
  auto store = open("prefs.json", options);
  EXPECT_EQ(store->keys(), (std::vector<std::string>{"n", "theme"}));
  store->set("extra", Value::array());
  auto snapshot = store->entries();
  store->set("n", 2);
  // The snapshot is a copy taken before the second `set`, so it still has `n` at 1.
  EXPECT_EQ(snapshot, (Store::Entries{{"extra", Value::array()}, {"n", 1}, {"theme", "dark"}}));
  EXPECT_EQ(store->values(), (std::vector<Value>{Value::array(), 2, "dark"}));
  EXPECT_EQ(store->length(), 3u);

  // Reset drops `extra` and puts `n` back to 1, while `clear` below removes the defaults as well.
  store->reset();
  EXPECT_EQ(store->entries(), (Store::Entries{{"n", 1}, {"theme", "dark"}}));
  store->clear();
  EXPECT_EQ(store->length(), 0u);
  EXPECT_FALSE(store->has("theme"));
}

TEST_F(StoreTest, OpenOptions) {
  TestFolder::write(file("a.json"), R"({"k": "file"})");
  TestFolder::write(file("b.json"), R"({"k": "file"})");
  Options fresh;
  // With `create_new` the file's contents are ignored: `k` is not loaded and only the defaults are
  // there.
  fresh.create_new = true;
  fresh.defaults = {{"d", 0}};
  EXPECT_EQ(open("b.json", fresh)->entries(), (Store::Entries{{"d", 0}}));

  Options manual;
  manual.auto_save = std::nullopt;
  // Defaults only fill gaps: the file's `k` wins over the default, and `d`, which the file lacks,
  // is added.
  manual.defaults = {{"k", "default"}, {"d", 0}};
  auto store = open("a.json", manual);
  EXPECT_EQ(store->entries(), (Store::Entries{{"d", 0}, {"k", "file"}}));
  store->set("x", 1);
  // Without an automatic save delay a change arms nothing; it reaches the disk only through an
  // explicit or an exit save.
  EXPECT_EQ(timer->pending_count(), 0u);
  // The options of the first open stay; later opens get the same store.
  EXPECT_EQ(open("a.json")->length(), 3u);
}

TEST_F(StoreTest, FileThatHoldsNoStoreIsKeptAsideAndReportedOnce) {
  // Being valid JSON is not enough: `[1, 2]` and `7` parse, but a store needs an object at the
  // top. An empty file counts as broken too, unlike one that does not exist.
  const std::string bad_files[] = {"not json", "[1, 2]", "{\"a\": ", std::string("{\"a\": \"\xff\"}"), "", "7",
                                   // Written back, a value this deep took the writer's stack down.
                                   "{\"a\": " + std::string(200000, '[') + std::string(200000, ']') + "}",
                                   // The `"` in the comment hides the nesting from the depth count;
                                   // the comment itself is what fails.
                                   "{\"a\": 1 /* \" */, \"b\": " + std::string(200000, '[') + std::string(200000, ']') + "}"};
  for (const auto& bytes : bad_files) {
    SCOPED_TRACE(bytes);
    TestFolder scratch;
    data = scratch.root();
    // A fresh registry each round, since one that already has `steps.json` open would serve it
    // from memory and not read the new bytes.
    registry = make_registry();
    TestFolder::write(file(), bytes);

    ::testing::internal::CaptureStderr();
    auto store = open();
    // The file is gone by now, and this second open must neither set anything aside nor add a
    // second line to the report.
    auto again = open();
    const std::string err = ::testing::internal::GetCapturedStderr();

    ASSERT_TRUE(store);
    EXPECT_EQ(store.get(), again.get());
    EXPECT_EQ(store->length(), 0u);
    auto copies = aside_copies(data, "steps.json");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(TestFolder::read(copies[0]), bytes);
    EXPECT_THAT(err, ::testing::StartsWith("store: could not read " + file().string()));
    EXPECT_THAT(err, ::testing::HasSubstr("kept it as " + copies[0].string()));
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);

    store->set("a", 1);
    ASSERT_TRUE(store->save().has_value());
    // The name is free again after the rename, so saving works as usual and the copy keeps the
    // original bytes.
    EXPECT_EQ(TestFolder::read(file()), "{\n  \"a\": 1\n}");
    EXPECT_EQ(TestFolder::read(copies[0]), bytes);
    // The registry saves on its way out, so it has to end before `scratch` is removed at the close
    // of this round.
    registry.reset();
  }
}

TEST_F(StoreTest, NestingUpToTheBoundLoadsAndDeeperIsSetAside) {
  // For example, `nested(3)` is `{"a": [[]]}`: one object and two arrays.
  auto nested = [](std::size_t depth) {  // the object itself is the first level
    return "{\"a\": " + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  TestFolder::write(file("deep.json"), nested(framework::kMaxJsonDepth));
  TestFolder::write(file("deeper.json"), nested(framework::kMaxJsonDepth + 1));
  ::testing::internal::CaptureStderr();
  auto deep = open("deep.json");
  auto deeper = open("deeper.json");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(deep->length(), 1u);
  EXPECT_TRUE(aside_copies(data, "deep.json").empty());
  EXPECT_EQ(deeper->length(), 0u);
  EXPECT_EQ(aside_copies(data, "deeper.json").size(), 1u);
  EXPECT_THAT(err, ::testing::HasSubstr("could not read " + file("deeper.json").string() +
                                        " (the file is nested deeper than 64 levels)"));
  ASSERT_TRUE(deep->save());
  // A value exactly at the bound also survives a save and can be read back.
  EXPECT_EQ(Value::parse(TestFolder::read(file("deep.json"))), Value::parse(nested(framework::kMaxJsonDepth)));
}

TEST_F(StoreTest, AChangeThatWouldGrowTheFilePastItsBoundIsRefusedNamingTheKey) {
  Options options;
  // A small bound lets the test reach the limit with short values; it counts the bytes of the
  // whole file text, not those of one value.
  options.max_file_bytes = 100;
  auto store = open("bounded.json", options);
  // {\n  "k": "<n>"\n} is 13 + n bytes.
  ASSERT_TRUE(store->set("k", std::string(87, 'x')));
  // 13 bytes of frame and 87 of value: exactly 100 is still accepted, and one more character is
  // refused below.
  EXPECT_EQ(store->text().size(), 100u);
  changes.clear();
  auto refused = store->set("k", std::string(88, 'x'));
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(), ::testing::HasSubstr("with key \"k\""));
  EXPECT_THAT(refused.error(), ::testing::HasSubstr("past its bound of 100"));
  EXPECT_EQ(store->get("k"), Value(std::string(87, 'x'))) << "the refused change is not made";
  EXPECT_TRUE(changes.empty()) << "nor announced";
  // The file is full, so even a small new entry is refused. The error names the key being set, not
  // the large one that takes up the room.
  auto second = store->set("other", 1);
  ASSERT_FALSE(second);
  EXPECT_THAT(second.error(), ::testing::HasSubstr("with key \"other\""));

  // Room freed by a smaller value, a removal, a clear or a reset is counted again.
  ASSERT_TRUE(store->set("k", 1));
  ASSERT_TRUE(store->set("other", 2));
  // `other` took 14 bytes, the comma and line break before it included. Were they still counted,
  // the next 100-byte text would be refused.
  EXPECT_TRUE(store->remove("other"));
  ASSERT_TRUE(store->set("k", std::string(87, 'y')));
  store->clear();
  ASSERT_TRUE(store->set("k", std::string(87, 'z')));
  // There are no defaults here, so a reset leaves the store empty and the whole bound is free
  // again.
  store->reset();
  ASSERT_TRUE(store->set("k", std::string(87, 'w')));
  EXPECT_FALSE(store->set("k", std::string(88, 'w')));
  ASSERT_TRUE(store->save());
  // The size on disk matches the size counted in memory, so nothing such as a final line break is
  // added on writing.
  EXPECT_EQ(fs::file_size(file("bounded.json")), 100u);

  // The bound every store has unless told otherwise.
  auto plain = open();
  EXPECT_EQ(framework::store::kMaxFileBytes, 16u * 1024 * 1024);
  // The value alone is as long as the bound, so its quotes, key and braces push the text past it.
  auto big = plain->set("days", std::string(framework::store::kMaxFileBytes, 'd'));
  ASSERT_FALSE(big);
  EXPECT_THAT(big.error(), ::testing::HasSubstr("with key \"days\""));
  EXPECT_FALSE(plain->has("days"));
}

TEST_F(StoreTest, AFileLargerThanTheBoundIsSetAsideAtOpenAndAtReload) {
  Options options;
  options.max_file_bytes = 100;
  // The frame `{"k": "` and `"}` takes 7 + 2 bytes, which leaves 91 for the value.
  const std::string fits = R"({"k": ")" + std::string(100 - 9, 'x') + "\"}";
  ASSERT_EQ(fits.size(), 100u);
  TestFolder::write(file("fits.json"), fits);
  // One trailing space makes 101 bytes. The text is still valid JSON, so size is the only reason
  // to set it aside.
  TestFolder::write(file("over.json"), fits + " ");
  ::testing::internal::CaptureStderr();
  auto fitting = open("fits.json", options);
  auto over = open("over.json", options);
  // The file outgrows the bound after it was opened, so this time `reload` has to notice.
  TestFolder::write(file("fits.json"), fits + " ");
  auto reloaded = fitting->reload();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(over->length(), 0u);
  ASSERT_EQ(aside_copies(data, "over.json").size(), 1u);
  EXPECT_EQ(TestFolder::read(aside_copies(data, "over.json")[0]), fits + " ");
  EXPECT_THAT(err, ::testing::HasSubstr("could not read " + file("over.json").string() +
                                        " (the file is larger than 100 bytes)"));
  ASSERT_FALSE(reloaded);
  EXPECT_EQ(fitting->length(), 1u) << "memory keeps the last good contents";
  EXPECT_EQ(aside_copies(data, "fits.json").size(), 1u);

  // A 500 MB file under the default bound: set aside after reading its first 16 MiB, not loaded.
  TestFolder::write(file(), "{}");
  fs::resize_file(file(), 500'000'000);  // sparse: cheap to make and to rename
  ::testing::internal::CaptureStderr();
  auto store = open();
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(store->length(), 0u);
  EXPECT_EQ(aside_copies(data, "steps.json").size(), 1u);
  // The large file was renamed, not copied, so its old name is free.
  EXPECT_FALSE(fs::exists(file()));
}

// Run by a user who may not read the file (root reads everything, so a child drops to nobody).
int as_user_without_access(const std::function<int()>& body) {
  // For an ordinary user the file's permissions already deny reading, so the body runs in this
  // process without a fork.
  if (::geteuid() != 0) return body();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The group has to change first, because after `setuid` the child no longer has the right to
    // change it. Status 100 means the switch failed and 101 below that the child did not exit
    // normally; other values come from the body.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
    ::_exit(body());
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return 101;
  return WEXITSTATUS(status);
}

TEST_F(StoreTest, FileThatCannotBeReadIsLeftInPlaceAndNeverOverwritten) {
  const std::string text = "{\"kept\": true}";
  TestFolder::write(file(), text);
  fs::permissions(file(), fs::perms::none);
  fs::permissions(data, fs::perms::all);  // the folder itself is open to the other user
  // The child needs to pass through the parent folders to reach the file, and it creates its log
  // in the root folder.
  fs::permissions(folder.root(), fs::perms::all);
  fs::permissions(folder.root() / "roaming", fs::perms::all);
  // As root the body runs in a child whose memory the test cannot see, so the messages come back
  // through this file and the results through the exit status.
  const fs::path log = folder.root() / "stderr.txt";
  const int failed = as_user_without_access([&] {
    std::FILE* err = std::freopen(log.c_str(), "w", stderr);
    if (!err) return 90;
    // Each failed check sets its own bit, so one status can name several: 5, for example, means
    // the store was not read-only and the save was not refused as expected. All bits together make
    // 31, clear of 90 and 91.
    int bad = 0;
    auto store = registry->open("steps.json");
    if (!store) return 91;
    if (!(*store)->read_only()) bad |= 1;
    if ((*store)->length() != 0) bad |= 2;
    (*store)->set("a", 1);  // memory takes it; the file never does
    auto saved = (*store)->save();
    if (saved || saved.error().find("read-only for this run") == std::string::npos) bad |= 4;
    // Long past the 100 ms delay, so an automatic save would have run by now if the change had
    // armed one.
    timer->advance(1s);
    // The file is still unreadable, so the reload must fail, and the value set in memory must
    // outlast it.
    if ((*store)->reload()) bad |= 8;
    if ((*store)->get("a") != Value(1)) bad |= 16;
    registry->save_all();
    // The child leaves through `_exit`, which does not flush stdio buffers.
    std::fflush(stderr);
    return bad;
  });
  ASSERT_EQ(failed, 0);
  // The owner needs read access again before the test can compare the contents.
  fs::permissions(file(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(TestFolder::read(file()), text);
  EXPECT_TRUE(aside_copies(data, "steps.json").empty());
  const std::string err = TestFolder::read(log);
  // Open, save, reload and the save of all stores together leave one line: the failed open is
  // told, its consequences are not.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_THAT(err, ::testing::StartsWith("store: could not read " + file().string() + " (failed to open"));
  EXPECT_THAT(err, ::testing::HasSubstr("Permission denied (os error 13)); left it in place"));
}

TEST_F(StoreTest, FailingSavesAreToldOnceThenOnceAMinute) {
  std::vector<std::string> lines;
  // The report reads its time from this shared value, so the test passes a minute without waiting.
  auto clock = std::make_shared<std::chrono::steady_clock::time_point>();
  auto report = std::make_shared<framework::RateLimitedReport>(
      framework::store::kSaveFailureReportInterval, [&](std::string_view l) { lines.emplace_back(l); },
      [clock] { return *clock; });
  registry = std::make_unique<Registry>([this]() -> Result<fs::path> { return data; }, timer, nullptr, report);
  auto store = open();
  fs::create_directories(file());  // the file's place is taken: every save fails
  // These 50 failures and the automatic one make 51. The first is reported and 50 are held back.
  for (int i = 0; i < 50; ++i) EXPECT_FALSE(store->save());
  store->set("a", 1);
  timer->advance(1s);  // the automatic save fails too
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], ::testing::StartsWith("store: failed to replace " + file().string()));
  EXPECT_THAT(lines[0], ::testing::EndsWith("; the file on disk is unchanged"));
  *clock += 59s;
  // After 59 seconds this failure is also held back, which makes 51. The next comes a full minute
  // after the report, so it is printed and gives that count.
  EXPECT_FALSE(store->save());
  EXPECT_EQ(lines.size(), 1u);
  *clock += 1s;
  EXPECT_FALSE(store->save());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[1], ::testing::HasSubstr("(51 more like these since the last report)"));
  fs::remove(file());
  // With the folder out of the way the same store saves again, and success adds no line.
  EXPECT_TRUE(store->save());
  EXPECT_EQ(lines.size(), 2u);
}

TEST_F(StoreTest, SetAsideNeverReplacesAnEarlierCopy) {
  for (int round = 0; round < 3; ++round) {
    registry.reset();  // its exit save would write over the next broken file
    TestFolder::write(file(), "broken " + std::to_string(round));
    registry = make_registry();
    ::testing::internal::CaptureStderr();
    open();
    ::testing::internal::GetCapturedStderr();
  }
  auto copies = aside_copies(data, "steps.json");
  ASSERT_EQ(copies.size(), 3u);
  std::set<std::string> contents;
  for (const auto& c : copies) contents.insert(TestFolder::read(c));
  // Compared as a set because the names of the copies need not sort in the order of the rounds;
  // what counts is that all three contents survive.
  EXPECT_EQ(contents, (std::set<std::string>{"broken 0", "broken 1", "broken 2"}));
}

TEST_F(StoreTest, ReloadReadsTheFileAgainAndKeepsMemoryWhenItIsBad) {
  TestFolder::write(file(), R"({"a": 1})");
  auto store = open();
  TestFolder::write(file(), R"({"b": 2})");
  ASSERT_TRUE(store->reload().has_value());
  // The reload replaces what was in memory: `a` is gone, not merged with `b`.
  EXPECT_EQ(store->entries(), (Store::Entries{{"b", 2}}));

  TestFolder::write(file(), "{oops");
  ::testing::internal::CaptureStderr();
  auto reloaded = store->reload();
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(reloaded.has_value());
  EXPECT_THAT(reloaded.error(), ::testing::HasSubstr("failed to reload store"));
  // The broken file is moved aside, but the entries of the last good reload stay in use.
  EXPECT_EQ(store->entries(), (Store::Entries{{"b", 2}}));
  auto copies = aside_copies(data, "steps.json");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(TestFolder::read(copies[0]), "{oops");
}

TEST_F(StoreTest, FailedSaveKeepsTheChangeInMemoryAndCarriesTheSystemMessage) {
  auto store = open();
  store->set("a", 1);
  fs::create_directories(file());  // the file's place is taken by a folder
  auto saved = store->save();
  ASSERT_FALSE(saved.has_value());
  EXPECT_THAT(saved.error(), ::testing::HasSubstr(file().string()));
  EXPECT_THAT(saved.error(), ::testing::HasSubstr("(os error "));
  EXPECT_EQ(store->get("a"), Value(1));
  // No temporary file is left behind.
  for (const auto& entry : fs::directory_iterator(data)) {
    // The folder in the file's place is the one entry left, so the failed save removed its
    // temporary file.
    EXPECT_EQ(entry.path(), file());
  }
}

TEST_F(StoreTest, FolderThatCannotBeCreatedFailsTheSave) {
  TestFolder::write(folder.root() / "roaming", "a file where the folder should be");
  // Opening still succeeds with a file in the folder's place, since it only finds nothing to read;
  // the save is what needs the folder.
  auto store = open();
  auto saved = store->save();
  ASSERT_FALSE(saved.has_value());
  EXPECT_THAT(saved.error(), ::testing::HasSubstr("failed to create folder"));
}

TEST_F(StoreTest, OpenFailsWhenTheDataFolderIsUnknown) {
  // The lookup fails before there is any path to open, and its message reaches the caller
  // unchanged.
  Registry lost([]() -> Result<fs::path> { return framework::err("Failed to get app data dir: no home"); },
                timer);
  auto store = lost.open("steps.json");
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error(), "Failed to get app data dir: no home");
}

TEST_F(StoreTest, NamesStayInsideTheDataFolder) {
  // An accepted name is a single file name that ends in `.json` and does not start with a dot. So
  // `sub/inner.json` is refused although it lies inside the folder, and so is `./steps.json`,
  // which would be a second name for one file.
  for (const char* bad : {"", "/etc/passwd", "../escape.json", "a/../../escape.json", "sub/", "sub/inner.json",
                          "./steps.json", ".json", ".hidden.json", "steps", "steps.json.bak", "a\\b.json"}) {
    auto store = registry->open(bad);
    ASSERT_FALSE(store.has_value()) << bad;
    EXPECT_THAT(store.error(), ::testing::HasSubstr("invalid store path")) << bad;
    EXPECT_EQ(registry->find(bad), nullptr) << bad;
  }
  // The length is given because the string would otherwise end at the NUL. System calls would see
  // only `a`, a different file from the one named.
  EXPECT_FALSE(registry->open(std::string("a\0.json", 7)).has_value());
  EXPECT_FALSE(fs::exists(data));
}

// The data folder's other contents: imported skins and the web engine's files live in folders
// there; what is not a plain file under a store's name is neither read, set aside nor replaced.
TEST_F(StoreTest, TheSkinsAndTheEnginesFilesAreOutOfReach) {
  TestFolder::write(data / "skins" / "lulu" / "skin.json", R"({"name": "Lulu"})");
  for (const char* name : {"skins/evil/skin.json", "skins/lulu/skin.json", "webview/Local Storage/x.json"}) {
    auto store = registry->open(name);
    ASSERT_FALSE(store.has_value()) << name;
    EXPECT_THAT(store.error(), ::testing::HasSubstr("invalid store path")) << name;
  }
  EXPECT_FALSE(fs::exists(data / "skins" / "evil"));
  EXPECT_EQ(TestFolder::read(data / "skins" / "lulu" / "skin.json"), R"({"name": "Lulu"})");

  fs::create_directories(data / "folder.json");
  // The link points at a readable JSON object, so following it would open a skin as a store and
  // later save over it.
  fs::create_symlink(data / "skins" / "lulu" / "skin.json", data / "link.json");
  // Said once each on standard error, however often a page asks again.
  ::testing::internal::CaptureStderr();
  for (int again = 0; again < 3; ++again) {
    for (const char* name : {"folder.json", "link.json"}) {
      auto store = registry->open(name);
      ASSERT_FALSE(store.has_value()) << name;
      EXPECT_THAT(store.error(), ::testing::HasSubstr("not a regular file")) << name;
    }
  }
  // Six refused opens, yet one line for each name.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "store: " + (data / "folder.json").string() + " is a folder, not a file; that store is left unused and not saved\n"
            "store: " + (data / "link.json").string() + " is a link, not a file; that store is left unused and not saved\n");
  EXPECT_TRUE(fs::is_directory(data / "folder.json"));
  EXPECT_TRUE(fs::is_symlink(data / "link.json"));
  EXPECT_TRUE(aside_copies(data, "folder.json").empty());
  EXPECT_EQ(TestFolder::read(data / "skins" / "lulu" / "skin.json"), R"({"name": "Lulu"})");
}

// The store files as earlier versions left them, in the data folder itself, open as before.
TEST_F(StoreTest, ExistingStoreFilesAreReadWhereTheyLie) {
  TestFolder::write(file("wobbin-store.json"), R"({"wobbin.monitor.v1": {"version": 1}})");
  TestFolder::write(file("steps.json"), R"({"2026-12-16": {"steps": 5}})");
  // The braces build an object, as each inner pair starts with a string.
  EXPECT_EQ(open("wobbin-store.json")->get("wobbin.monitor.v1"), Value({{"version", 1}}));
  EXPECT_EQ(open("steps.json")->get("2026-12-16"), Value({{"steps", 5}}));
}

TEST_F(StoreTest, ExitSavesEveryOpenStoreAndIgnoresFailures) {
  open("a.json")->set("a", 1);
  open("b.json")->set("b", 2);
  auto broken = open("c.json");
  broken->set("c", 3);
  fs::create_directories(file("c.json"));
  // Destroying the registry is what saves here, since the timer was not advanced. The failure at
  // `c.json`, where a folder is in the way, does not stop the other two, and no call stays armed.
  registry.reset();
  EXPECT_EQ(TestFolder::read(file("a.json")), "{\n  \"a\": 1\n}");
  EXPECT_EQ(TestFolder::read(file("b.json")), "{\n  \"b\": 2\n}");
  EXPECT_EQ(timer->pending_count(), 0u);
}

TEST(StoreCrash, KilledBetweenWriteAndRenameLeavesTheOldFileWhole) {
  TestFolder folder;
  const fs::path path = folder.root() / "steps.json";
  const std::string old_text = "{\n  \"a\": 1\n}";
  TestFolder::write(path, old_text);

  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Set in the child only, so the parent's own saves are not affected. SIGKILL cannot be caught,
    // so no clean-up runs and the temporary file stays as a real crash would leave it.
    framework::store::testing::set_before_rename_hook([](const fs::path&) { ::raise(SIGKILL); });
    Registry registry([&]() -> Result<fs::path> { return folder.root(); }, std::make_shared<ManualTimer>());
    auto store = registry.open("steps.json");
    if (store) {
      (*store)->set("b", std::string(1 << 20, 'x'));
      (void)(*store)->save();
    }
    ::_exit(3);  // only reached when the hook did not run
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // An ordinary exit, such as the 3 above, means the save never reached the rename.
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  EXPECT_EQ(TestFolder::read(path), old_text);

  // The new contents were complete in the temporary file beside it.
  std::vector<fs::path> temps;
  for (const auto& entry : fs::directory_iterator(folder.root())) {
    if (entry.path() != path) temps.push_back(entry.path());
  }
  ASSERT_EQ(temps.size(), 1u);
  auto text = TestFolder::read(temps[0]);
  // All 1048576 characters are there and the text parses, so the hook ran after the write was
  // complete.
  EXPECT_EQ(Value::parse(text)["b"].get<std::string>().size(), 1u << 20);

  // The next run removes what the killed one left, and only that.
  const std::vector<std::string> kept = {"notes.txt", ".steps.json.tmp", ".steps.json.AB-123", ".steps.txt.Ab1234",
                                         "steps.json.corrupt-20260101T000000Z", ".x.json.Ab12345"};
  // Several of these nearly match the `.tasks.json.a1B2c3` that is removed below: the last part
  // has three or seven characters or a hyphen, or the store's name ends in `.txt`.
  for (const auto& name : kept) TestFolder::write(folder.root() / name, name);
  // This name and the next fit a leftover, but one is a folder and the other a link, so both must
  // stay.
  fs::create_directory(folder.root() / ".tasks.json.Qw3rty");
  fs::create_symlink(folder.root() / "notes.txt", folder.root() / ".tasks.json.Zx9Yw8");
  TestFolder::write(folder.root() / ".tasks.json.a1B2c3", "left by a killed save of another store");
  Registry registry([&]() -> Result<fs::path> { return folder.root(); }, std::make_shared<ManualTimer>());
  // Opening one store clears leftovers in the whole folder, those of `tasks.json` included.
  auto store = registry.open("steps.json");
  ASSERT_TRUE(store);
  EXPECT_EQ((*store)->text(), old_text);
  EXPECT_FALSE(fs::exists(temps[0]));
  EXPECT_FALSE(fs::exists(folder.root() / ".tasks.json.a1B2c3"));
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(folder.root() / name)) << name;
  EXPECT_TRUE(fs::is_directory(folder.root() / ".tasks.json.Qw3rty"));
  EXPECT_TRUE(fs::is_symlink(folder.root() / ".tasks.json.Zx9Yw8"));
}

TEST(StoreThreads, WritersAndTheAutomaticSaveLoseNothing) {
  TestFolder folder;
  // Unlike the manual timer, this one makes its calls on a thread of its own, so saves really
  // overlap with the writers.
  auto registry = std::make_unique<Registry>([&]() -> Result<fs::path> { return folder.root(); },
                                             std::make_shared<framework::store::ThreadTimer>());
  Options eager;
  eager.auto_save = 0ms;  // the timer thread saves while the writers go on
  auto store = *registry->open("busy.json", eager);
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    // `t` is copied because the loop changes it while the threads run; the store is shared by
    // reference and outlives them through the joins below.
    writers.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        store->set("w" + std::to_string(t) + "-" + std::to_string(i), i);
        // Each writer also saves at 0, 50, 100 and 150, so explicit saves race with one another
        // and with the timer's.
        if (i % 50 == 0) (void)store->save();
        (void)store->entries();
      }
    });
  }
  for (auto& w : writers) w.join();
  // With all writers joined, this last save has to contain every change.
  ASSERT_TRUE(store->save().has_value());
  const auto saved = Value::parse(TestFolder::read(folder.root() / "busy.json"));
  // Four writers with 200 keys each, and no two keys alike, as the writer's number is part of the
  // name.
  EXPECT_EQ(saved.size(), 800u);
  EXPECT_EQ(saved["w3-199"], 199);
  registry.reset();
}

TEST(ThreadTimer, RearmingReplacesTheCallAndCancelledCallsNeverRun) {
  auto timer = std::make_unique<framework::store::ThreadTimer>();
  // Atomic because the calls would set them on the timer's thread while the test reads them here.
  std::atomic<bool> replaced_ran{false}, cancelled_ran{false};
  std::promise<void> done;
  timer->arm(1, 1h, [&] { replaced_ran = true; });
  // The same id armed again replaces the one-hour call, so this one runs at once and the first is
  // dropped.
  timer->arm(1, 0ms, [&] { done.set_value(); });
  timer->arm(2, 1h, [&] { cancelled_ran = true; });
  timer->cancel(2);
  // Left pending on purpose: ending the timer must drop it without running it or waiting out the
  // hour.
  timer->arm(3, 1h, [&] { cancelled_ran = true; });
  // The 30 seconds are only a ceiling for a slow machine; the wait ends as soon as the call has
  // run.
  ASSERT_EQ(done.get_future().wait_for(30s), std::future_status::ready);
  timer.reset();  // a pending call does not hold up the end
  EXPECT_FALSE(replaced_ran);
  EXPECT_FALSE(cancelled_ran);
}

}  // namespace
