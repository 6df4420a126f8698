/*
 * Exercises saving, loading and listing daily step records in steps.json, with real files in a
 * temporary folder. Each fixture test goes through a Registry, which holds the store in memory
 * once it is opened; building a new Registry forces the file to be read again. Loading the history
 * also prunes: it keeps the 90 newest decodable records, deletes older ones and saves at once.
 * Entries that do not decode are reported and left in place. The manual timer shows whether an
 * automatic save is still waiting.
 */
#include "steps/step_store.h"

#include "../framework/plugins/support/test_folder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

using framework::Result;
using framework::store::ManualTimer;
using framework::store::Registry;
using nlohmann::json;
using steps::StepRecord;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

// "2024-01-01" plus n days, enough for the spans these tests need.
std::string day(int n) {
  // February has 29 days because 2024 is a leap year. n must lie in 0 to 365, or the loop runs
  // past the table. For day(94), taking off 31, 29 and 31 leaves 3 in the fourth month, which
  // gives "2024-04-04".
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int month = 0;
  while (n >= kDays[month]) n -= kDays[month++];
  // Ten characters and the closing null.
  char buf[11];
  std::snprintf(buf, sizeof buf, "2024-%02d-%02d", month + 1, n + 1);
  return buf;
}

// Fixture whose member order matters: data and file are built from folder, and stores needs timer
// to exist already. Members are destroyed in reverse, so the registry goes before the folder it
// writes to. The data folder is not created here, which lets tests check that a refused command
// leaves the disk alone.
class StepStoreTest : public ::testing::Test {
 protected:
  TestFolder folder;
  fs::path data = folder.root() / "roaming" / "com.wobbin.app";
  fs::path file = data / "steps.json";
  std::shared_ptr<ManualTimer> timer = std::make_shared<ManualTimer>();
  std::unique_ptr<Registry> stores = fresh_process();

  // What a new start of the program sees: the file, read anew.
  std::unique_ptr<Registry> fresh_process() {
    // The lambda reads data through this when the registry asks for the folder, not when the
    // registry is built. The timer is shared between registries, so its pending count covers each
    // of them.
    return std::make_unique<Registry>([this]() -> Result<fs::path> { return data; }, timer);
  }
  void save(const StepRecord& r) {
    auto saved = steps::save_step_record(*stores, r.date, r.steps, r.peak_score, r.active_minutes,
                                         r.hourly_steps, r.provider_minutes);
    // A failed ASSERT leaves only this helper; the calling test carries on with the failure
    // recorded.
    ASSERT_TRUE(saved.has_value()) << saved.error();
  }
  void write_file(const json& contents) {
    // The old registry is dropped before the file is written, so its copy in memory cannot end up
    // over the new contents. The indent of 1 differs from the two spaces the store writes, so an
    // unwanted rewrite would show when a test compares the file byte for byte.
    stores.reset();
    TestFolder::write(file, contents.dump(1));
    stores = fresh_process();
  }
  std::vector<std::string> dates(const std::vector<StepRecord>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r.date);
    return out;
  }
  std::vector<std::string> file_keys() {
    std::vector<std::string> out;
    // Reads the disk, not the registry. The parsed object keeps its keys sorted, so the result is
    // in byte order whatever the order in the file.
    const json parsed = json::parse(TestFolder::read(file));
    for (const auto& [key, value] : parsed.items()) out.push_back(key);
    return out;
  }
};

TEST(ValidateDate, Table) {
  // The leap-year rows cover the whole Gregorian rule: 2000 and 0000 divide by 400 and have a 29
  // February, while 1900 divides by 100 only and does not. Among the malformed rows, "20240-1-01"
  // and "2024--0101" have the right length of ten with the dashes in the wrong place, so a length
  // check alone would let them through.
  const std::pair<const char*, bool> cases[] = {
      {"2024-02-29", true},  {"2000-02-29", true},  {"0000-02-29", true},  {"2023-02-29", false},
      {"1900-02-29", false}, {"2023-02-28", true},  {"2024-04-30", true},  {"2024-12-31", true},
      {"2024-01-31", true},  {"2024-04-31", false}, {"2024-06-31", false}, {"2024-13-01", false},
      {"2024-00-10", false}, {"2024-01-00", false}, {"2024-01-32", false}, {"9999-12-31", true},
      {"2024-1-05", false},  {"2024-01-05\n", false}, {"2024/01/05", false}, {"+024-01-05", false},
      {"2024-01-0 ", false}, {"2024-01-0a", false}, {"20240-1-01", false}, {"2024--0101", false},
      {"2024-01-05-", false}, {"", false},          {"\xEF\xBC\x92\xEF\xBC\x90\xEF\xBC\x92\xEF\xBC\x94-01-05", false},
  };
  for (const auto& [date, valid] : cases) EXPECT_EQ(steps::validate_date(date), valid) << date;
  // The explicit length keeps the null byte in the view. Built from a plain C string it would stop
  // there and look like a valid date.
  EXPECT_FALSE(steps::validate_date(std::string_view("2024-01-05\0", 11)));
  // Exactly ten bytes with a null among the digits, so the length is right and the digit check has
  // to refuse it.
  EXPECT_FALSE(steps::validate_date(std::string("2024-0\0-05", 10)));
}

TEST_F(StepStoreTest, SaveAndLoadRoundTripThroughTheFile) {
  const StepRecord records[] = {
      {"2024-05-01", 1200, 87.5, 42, std::vector<std::uint64_t>{0, 5}, std::map<std::string, std::uint32_t>{{"claude", 3}}},
      {"2024-05-02", 0, 0.0, 0, std::nullopt, std::nullopt},
      {"2024-05-03", 18446744073709551615ull, 1e-7, 4294967295u, std::vector<std::uint64_t>{},
       std::map<std::string, std::uint32_t>{}},
  };
  for (const auto& r : records) save(r);
  // Without a new registry the loads would be answered from memory and say nothing about the file.
  stores = fresh_process();
  for (const auto& r : records) {
    auto loaded = steps::load_steps(*stores, r.date);
    // The result has two layers: the outer one tells whether the load worked, the inner one
    // whether the day has an entry. Hence the double dereference below.
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    ASSERT_TRUE(loaded->has_value());
    EXPECT_EQ(**loaded, r);
  }
  // A well-formed date with no entry is a success holding nothing, not an error.
  auto none = steps::load_steps(*stores, "2024-05-04");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
}

TEST_F(StepStoreTest, FileTextOfOneRecord) {
  save({"2024-05-01", 1200, 87.5, 42, std::vector<std::uint64_t>{0, 5},
        std::map<std::string, std::uint32_t>{{"codex", 1}, {"claude", 3}}});
  // The whole text is compared: members sorted by name at both levels, two spaces per level and no
  // line break at the end.
  EXPECT_EQ(TestFolder::read(file),
            "{\n"
            "  \"2024-05-01\": {\n"
            "    \"activeMinutes\": 42,\n"
            "    \"date\": \"2024-05-01\",\n"
            "    \"hourlySteps\": [\n"
            "      0,\n"
            "      5\n"
            "    ],\n"
            "    \"peakScore\": 87.5,\n"
            "    \"providerMinutes\": {\n"
            "      \"claude\": 3,\n"
            "      \"codex\": 1\n"
            "    },\n"
            "    \"steps\": 1200\n"
            "  }\n"
            "}");
  // The save was explicit: nothing is left for the automatic save.
  EXPECT_EQ(timer->pending_count(), 0u);
}

TEST_F(StepStoreTest, InvalidDateTouchesNothing) {
  // This date has the right shape but no such day exists, while the one loaded below has the wrong
  // shape. Both get the same message.
  auto saved = steps::save_step_record(*stores, "2024-02-30", 1, 1.0, 1, std::nullopt, std::nullopt);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "Invalid date format, expected YYYY-MM-DD");
  auto loaded = steps::load_steps(*stores, "2024-2-01");
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error(), "Invalid date format, expected YYYY-MM-DD");
  // No store under this name means the date was checked before anything was opened.
  EXPECT_EQ(stores->find("steps.json"), nullptr);
  EXPECT_FALSE(fs::exists(data));
}

TEST_F(StepStoreTest, NonFiniteScoreIsRefusedBeforeTheStoreIsTouched) {
  // The store form would turn infinity into null, which could not be decoded later, so the save
  // has to fail up front. The missing data folder shows that nothing was written.
  auto saved = steps::save_step_record(*stores, "2024-02-01", 1, std::numeric_limits<double>::infinity(), 1,
                                       std::nullopt, std::nullopt);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "invalid value: floating point `inf`, expected a finite f64");
  EXPECT_FALSE(fs::exists(data));
}

TEST_F(StepStoreTest, SavingADayAgainReplacesTheWholeRecord) {
  save({"2024-05-01", 10, 1.0, 1, std::vector<std::uint64_t>{1, 2}, std::map<std::string, std::uint32_t>{{"a", 1}}});
  save({"2024-05-01", 20, 2.0, 2, std::nullopt, std::nullopt});
  const auto stored = json::parse(TestFolder::read(file));
  EXPECT_EQ(stored.size(), 1u);
  // The second save had no optional fields, so the hourlySteps and providerMinutes of the first
  // must be gone. A merge of the two records would leave them behind.
  EXPECT_EQ(stored["2024-05-01"],
            json::parse(R"({"activeMinutes":2,"date":"2024-05-01","peakScore":2.0,"steps":20})"));
}

TEST_F(StepStoreTest, FailedSaveKeepsTheRecordInMemoryAndTheOldFile) {
  save({"2024-05-01", 10, 1.0, 1, std::nullopt, std::nullopt});
  const std::string before = TestFolder::read(file);
  // Replace the folder with one whose store file cannot be renamed over.
  const fs::path moved = folder.root() / "moved";
  fs::rename(data, moved);
  // Moving the data folder out leaves its parent empty, which fs::remove requires of a folder. A
  // plain file then takes the parent's name, so no folder can be made below it and the save must
  // fail.
  fs::remove(data.parent_path());
  TestFolder::write(data.parent_path(), "not a folder");

  auto saved = steps::save_step_record(*stores, "2024-05-02", 20, 2.0, 2, std::nullopt, std::nullopt);
  ASSERT_FALSE(saved.has_value());
  EXPECT_THAT(saved.error(), HasSubstr("(os error "));
  // The same registry is asked, so the answer comes from memory: the record was put in the store
  // before the write to disk failed.
  auto loaded = steps::load_steps(*stores, "2024-05-02");
  ASSERT_TRUE(loaded.has_value() && loaded->has_value());
  EXPECT_EQ((*loaded)->steps, 20u);
  EXPECT_EQ(TestFolder::read(moved / "steps.json"), before);

  // Once the folder is back, the next save writes both days.
  fs::remove(folder.root() / "roaming");
  // Only the parent is created, so the rename can put the old folder back under its own name.
  fs::create_directories(data.parent_path());
  fs::rename(moved, data);
  // Each save writes the whole store, which is how 2024-05-02 reaches the disk although its own
  // save failed.
  save({"2024-05-03", 30, 3.0, 3, std::nullopt, std::nullopt});
  EXPECT_EQ(file_keys(), (std::vector<std::string>{"2024-05-01", "2024-05-02", "2024-05-03"}));
}

TEST_F(StepStoreTest, HandEditsAfterTheFirstOpenAreWrittenOver) {
  save({"2024-05-01", 10, 1.0, 1, std::nullopt, std::nullopt});
  // The registry has the store open by now and does not read the file again, so the next save
  // replaces this text and 2024-04-01 is lost.
  TestFolder::write(file, R"({"2024-04-01": {"date": "2024-04-01", "steps": 1, "peakScore": 1, "activeMinutes": 1}})");
  save({"2024-05-02", 20, 2.0, 2, std::nullopt, std::nullopt});
  EXPECT_EQ(file_keys(), (std::vector<std::string>{"2024-05-01", "2024-05-02"}));
}

TEST_F(StepStoreTest, LoadingADayThatDoesNotDecodeFailsAndKeepsTheEntry) {
  // The second entry lacks both peakScore and activeMinutes; the error names the first one missing
  // in declaration order.
  write_file({{"2024-05-01", nullptr}, {"2024-05-02", {{"date", "2024-05-02"}, {"steps", 1}}}});
  const std::string before = TestFolder::read(file);
  const std::pair<const char*, const char*> cases[] = {
      {"2024-05-01", "invalid type: null, expected struct StepRecord"},
      {"2024-05-02", "missing field `peakScore`"},
  };
  ::testing::internal::CaptureStderr();
  for (const auto& [date, error] : cases) {
    auto loaded = steps::load_steps(*stores, date);
    ASSERT_FALSE(loaded.has_value()) << date;
    EXPECT_EQ(loaded.error(), error);
  }
  // Asking for a single day hands the error to the caller and prints nothing, unlike the history
  // load, which prints a line and moves on.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(stores->find("steps.json")->length(), 2u);
  EXPECT_EQ(TestFolder::read(file), before);
}

TEST_F(StepStoreTest, EmptyHistoryAndExactly90RecordsNeitherDeleteNorSave) {
  // There is no file yet, and that counts as an empty history, not as a failure.
  auto empty = steps::load_step_history(*stores);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());

  json contents = json::object();
  // Exactly 90 records is the most that may stay, so this is the last size at which nothing is
  // deleted. The empty braces leave both optional fields absent.
  for (int i = 89; i >= 0; --i) contents[day(i)] = steps::step_record_to_value({day(i), 1, 1.0, 1, {}, {}});
  write_file(contents);
  const std::string before = TestFolder::read(file);
  auto history = steps::load_step_history(*stores);
  ASSERT_TRUE(history.has_value());
  ASSERT_EQ(history->size(), 90u);
  EXPECT_EQ(history->front().date, day(0));
  EXPECT_EQ(history->back().date, day(89));
  // Equal bytes prove that no save took place, since the store's own layout would differ from the
  // one write_file uses.
  EXPECT_EQ(TestFolder::read(file), before);
  EXPECT_EQ(timer->pending_count(), 0u);
}

TEST_F(StepStoreTest, HistoryPrunes95DaysTo90AndKeepsCorruptEntries) {
  json contents = json::object();
  // 95 good records and three corrupt ones. Only the good ones count towards the limit, so 95 - 90
  // = 5 are dropped and the list runs from day(5) to day(94). Had the corrupt entries counted,
  // eight days would have gone.
  for (int i = 0; i < 95; ++i) contents[day(i)] = steps::step_record_to_value({day(i), std::uint64_t(i), 1.0, 1, {}, {}});
  contents["bad-null"] = nullptr;
  contents["bad-steps"] = {{"date", "2024-01-01"}, {"steps", -1}, {"peakScore", 1}, {"activeMinutes", 1}};
  contents["bad-text"] = "x";
  write_file(contents);

  ::testing::internal::CaptureStderr();
  auto history = steps::load_step_history(*stores);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(history.has_value());
  // The reports come in key order, one line per entry, each with the decoder's own message.
  EXPECT_EQ(err,
            "steps: skipping corrupt entry 'bad-null': invalid type: null, expected struct StepRecord\n"
            "steps: skipping corrupt entry 'bad-steps': invalid value: integer `-1`, expected u64\n"
            "steps: skipping corrupt entry 'bad-text': invalid type: string \"x\", expected struct StepRecord\n");
  ASSERT_EQ(history->size(), 90u);
  EXPECT_EQ(history->front().date, day(5));
  EXPECT_EQ(history->back().date, day(94));

  // The file is rewritten at once: the five oldest days gone, the corrupt entries still there.
  std::vector<std::string> expected;
  for (int i = 5; i < 95; ++i) expected.push_back(day(i));
  expected.insert(expected.end(), {"bad-null", "bad-steps", "bad-text"});
  // The file's keys are read back in byte order, so the expected list is sorted the same way.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(file_keys(), expected);
  EXPECT_EQ(timer->pending_count(), 0u);

  // They are reported again on every history load.
  ::testing::internal::CaptureStderr();
  // The second load finds 90 good records and has nothing to prune, yet the corrupt entries are
  // still in the store and give the same text.
  ASSERT_TRUE(steps::load_step_history(*stores).has_value());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), err);
}

TEST_F(StepStoreTest, PruningDeletesByTheKeyTheRecordWasFoundUnder) {
  json contents = json::object();
  // These 90 days plus the misfiled record make 91 decodable entries, one too many. The misfiled
  // one has the earliest date and must go, though its key sorts last.
  for (int i = 1; i <= 90; ++i) contents[day(i)] = steps::step_record_to_value({day(i), 1, 1.0, 1, {}, {}});
  // The oldest record sits under a key that is not its date; that date is a kept day's key.
  contents["zz-misfiled"] = steps::step_record_to_value({"2023-12-31", 7, 1.0, 1, {}, {}});
  contents["2023-12-31"] = nullptr;  // an entry under the dropped record's date, undecodable
  write_file(contents);

  ::testing::internal::CaptureStderr();
  auto history = steps::load_step_history(*stores);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(history.has_value());
  ASSERT_EQ(history->size(), 90u);
  EXPECT_EQ(history->front().date, day(1));
  auto store = stores->find("steps.json");
  // Deleting by the record's date would have removed the null entry under "2023-12-31" and kept
  // the misfiled one. The right result is 90 days plus that null entry, 91 in all.
  EXPECT_FALSE(store->has("zz-misfiled"));
  EXPECT_TRUE(store->has("2023-12-31"));
  EXPECT_EQ(store->length(), 91u);
}

TEST_F(StepStoreTest, HistoryOrderIsByDateBytesAndStable) {
  json contents = json::object();
  // The steps values serve as labels for the expected order. The dates compare as plain bytes, so
  // the empty one comes first, "2024-05" precedes the longer "2024-05-01", and text starting with
  // a letter comes last. Records 1 and 3 share a date and keep the order of their keys, a before
  // c.
  contents["a"] = steps::step_record_to_value({"2024-05-01", 1, 1.0, 1, {}, {}});
  contents["b"] = steps::step_record_to_value({"2024-05", 2, 1.0, 1, {}, {}});
  contents["c"] = steps::step_record_to_value({"2024-05-01", 3, 1.0, 1, {}, {}});
  contents["d"] = steps::step_record_to_value({"not a date", 4, 1.0, 1, {}, {}});
  contents["e"] = steps::step_record_to_value({"", 5, 1.0, 1, {}, {}});
  write_file(contents);
  auto history = steps::load_step_history(*stores);
  ASSERT_TRUE(history.has_value());
  std::vector<std::uint64_t> order;
  for (const auto& r : *history) order.push_back(r.steps);
  EXPECT_EQ(order, (std::vector<std::uint64_t>{5, 2, 1, 3, 4}));
}

TEST_F(StepStoreTest, FailedSaveAfterPruningStillAnswersThePrunedList) {
  json contents = json::object();
  for (int i = 0; i < 91; ++i) contents[day(i)] = steps::step_record_to_value({day(i), 1, 1.0, 1, {}, {}});
  write_file(contents);
  // Opened while the file is still readable, so the 91 records are in memory before a folder takes
  // the file's place.
  ASSERT_TRUE(stores->open("steps.json").has_value());
  fs::remove(file);
  fs::create_directories(file);  // the save cannot replace a folder

  auto history = steps::load_step_history(*stores);
  ASSERT_TRUE(history.has_value());
  // The failed save is not passed on to the caller: the list is pruned from 91 to 90 and day(0) is
  // gone from memory too.
  EXPECT_EQ(history->size(), 90u);
  EXPECT_FALSE(stores->find("steps.json")->has(day(0)));
}

TEST_F(StepStoreTest, UnknownDataFolderFailsEveryCommandWithItsText) {
  // This registry cannot name its folder. The dates used are valid, so the calls get past the date
  // check and the folder's error comes back word for word.
  Registry lost([]() -> Result<fs::path> { return framework::err("Failed to get app data dir: no home"); }, timer);
  EXPECT_EQ(steps::save_step_record(lost, "2024-01-01", 1, 1.0, 1, {}, {}).error(),
            "Failed to get app data dir: no home");
  EXPECT_EQ(steps::load_steps(lost, "2024-01-01").error(), "Failed to get app data dir: no home");
  EXPECT_EQ(steps::load_step_history(lost).error(), "Failed to get app data dir: no home");
}

}  // namespace
