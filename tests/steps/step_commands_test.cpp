/*
 * Checks the step commands through their dispatcher, from raw payload to reply text. Results have
 * two layers: the outer one tells whether the name belongs to these commands, the inner one holds
 * the JSON reply or an error. The tests cover replies, then arguments refused before a command's
 * body runs, then errors that the body itself returns.
 */
#include "steps/step_commands.h"

#include "../framework/plugins/support/test_folder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using framework::Result;
using framework::store::ManualTimer;
using framework::store::Registry;
using nlohmann::json;
namespace fs = std::filesystem;
namespace commands = steps::commands;

namespace {

class StepCommandsTest : public ::testing::Test {
 protected:
  TestFolder folder;
  // Declaration order matters: this path is built from folder, and the registry's resolver reads
  // it through this.
  fs::path data = folder.root() / "com.wobbin.app";
  Registry stores{[this]() -> Result<fs::path> { return data; }, std::make_shared<ManualTimer>()};

  Result<std::string> run(std::string_view command, const framework::Payload& payload) {
    auto result = commands::run(command, &stores, payload);
    EXPECT_TRUE(result.has_value()) << command;
    // An unrecognised name becomes an inner error here, so the caller's own check still has a
    // result to look at.
    return result.value_or(framework::err("not a step command"));
  }
  Result<std::string> run(std::string_view command, json args) { return run(command, framework::Payload(std::move(args))); }
};

json full_day() {
  // nlohmann reads {0, 5} as an array, while the doubled braces around the provider pair make an
  // object, because the inner list is a pair starting with a string.
  return {{"date", "2024-05-01"}, {"steps", 1200},   {"peakScore", 87.5},
          {"activeMinutes", 42},  {"hourlySteps", {0, 5}}, {"providerMinutes", {{"claude", 3}}}};
}

TEST_F(StepCommandsTest, RepliesOfTheThreeCommands) {
  EXPECT_EQ(run("load_step_history", json::object()), "[]");
  // The later date is saved first, so the history reply below also shows that days come back in
  // date order.
  EXPECT_EQ(run("save_steps", full_day()), "null");
  // Optional arguments sent as null are absent.
  EXPECT_EQ(run("save_steps", {{"date", "2024-04-30"}, {"steps", 0}, {"peakScore", 7}, {"activeMinutes", 0},
                               {"hourlySteps", nullptr}, {"providerMinutes", nullptr}, {"unknown", true}}),
            "null");
  EXPECT_EQ(run("load_steps", {{"date", "2024-05-01"}}),
            R"({"date":"2024-05-01","steps":1200,"peakScore":87.5,"activeMinutes":42,)"
            R"("hourlySteps":[0,5],"providerMinutes":{"claude":3}})");
  EXPECT_EQ(run("load_steps", {{"date", "2024-05-02"}}), "null");
  // This command needs no arguments, so a bytes payload is accepted here, unlike for save_steps.
  // The integer score 7 comes back as 7.0, and the two null fields are left out.
  EXPECT_EQ(run("load_step_history", framework::Payload(std::vector<std::uint8_t>{1})),
            R"([{"date":"2024-04-30","steps":0,"peakScore":7.0,"activeMinutes":0},)"
            R"({"date":"2024-05-01","steps":1200,"peakScore":87.5,"activeMinutes":42,)"
            R"("hourlySteps":[0,5],"providerMinutes":{"claude":3}}])");
  // Called without the helper, which would flag the empty outer result that a foreign name must
  // give.
  EXPECT_FALSE(commands::run("social_start", &stores, json::object()).has_value());
}

TEST_F(StepCommandsTest, ArgumentErrors) {
  auto with = [](const char* key, json value) {
    json args = full_day();
    args[key] = std::move(value);
    return args;
  };
  // Dropping two keys at once shows which is checked first: without date and steps, date is the
  // one named.
  auto without = [](std::initializer_list<const char*> keys) {
    json args = full_day();
    for (auto k : keys) args.erase(k);
    return args;
  };
  // Some rows sit just past a limit: 4294967296 is 2^32, one above the largest u32, and
  // 18446744073709551616 is 2^64, which the parser can only hold as a double, hence the floating
  // point error. A 5.0 is refused for steps although it is whole.
  const struct {
    const char* command;
    framework::Payload payload;
    const char* error;
  } cases[] = {
      {"save_steps", without({"date", "steps"}),
       "invalid args `date` for command `save_steps`: command save_steps missing required key date"},
      {"save_steps", without({"steps", "activeMinutes"}),
       "invalid args `steps` for command `save_steps`: command save_steps missing required key steps"},
      {"save_steps", with("date", nullptr),
       "invalid args `date` for command `save_steps`: invalid type: null, expected a string"},
      {"save_steps", with("steps", -1),
       "invalid args `steps` for command `save_steps`: invalid value: integer `-1`, expected u64"},
      {"save_steps", with("steps", 5.0),
       "invalid args `steps` for command `save_steps`: invalid type: floating point `5.0`, expected u64"},
      {"save_steps", with("steps", json::parse("18446744073709551616")),
       "invalid args `steps` for command `save_steps`: invalid type: floating point"},
      {"save_steps", with("steps", "5"),
       "invalid args `steps` for command `save_steps`: invalid type: string \"5\", expected u64"},
      {"save_steps", with("peakScore", nullptr),
       "invalid args `peakScore` for command `save_steps`: invalid type: null, expected f64"},
      {"save_steps", with("peakScore", std::numeric_limits<double>::infinity()),
       "invalid args `peakScore` for command `save_steps`: invalid value: floating point `inf`, expected a finite f64"},
      {"save_steps", with("peakScore", std::nan("")),
       "invalid args `peakScore` for command `save_steps`: invalid value: floating point `NaN`, expected a finite f64"},
      {"save_steps", with("activeMinutes", 4294967296ull),
       "invalid args `activeMinutes` for command `save_steps`: invalid value: integer `4294967296`, expected u32"},
      {"save_steps", with("hourlySteps", {1, -2}),
       "invalid args `hourlySteps` for command `save_steps`: invalid value: integer `-2`, expected u64"},
      {"save_steps", with("hourlySteps", "x"),
       "invalid args `hourlySteps` for command `save_steps`: invalid type: string \"x\", expected a sequence"},
      {"save_steps", with("providerMinutes", {{"a", 1.5}}),
       "invalid args `providerMinutes` for command `save_steps`: invalid type: floating point"},
      {"save_steps", std::vector<std::uint8_t>{'{', '}'},
       "invalid args `date` for command `save_steps`: command save_steps expected a value for key date but the "
       "IPC call used a bytes payload"},
      {"load_steps", json::object(),
       "invalid args `date` for command `load_steps`: command load_steps missing required key date"},
      {"load_steps", json{{"date", 20240501}},
       "invalid args `date` for command `load_steps`: invalid type: integer `20240501`, expected a string"},
  };
  for (const auto& c : cases) {
    auto result = run(c.command, c.payload);
    ASSERT_FALSE(result.has_value()) << c.error;
    // Only the start is compared, because some rows stop before the number's printed form.
    EXPECT_THAT(result.error(), ::testing::StartsWith(c.error));
  }
  // Nothing ran: no store was opened and no file written.
  EXPECT_EQ(stores.find("steps.json"), nullptr);
  // The fixture never creates this directory, so its presence would mean a refused call had
  // reached the disk.
  EXPECT_FALSE(fs::exists(data));
}

TEST_F(StepCommandsTest, BodyErrorsComeBackUnchanged) {
  // 30 February is still a string, so it passes the argument check and the body refuses it; the
  // message therefore lacks the "invalid args" prefix.
  EXPECT_EQ(run("save_steps", [] {
              json a = full_day();
              a["date"] = "2024-02-30";
              return a;
            }())
                .error(),
            "Invalid date format, expected YYYY-MM-DD");
  EXPECT_EQ(run("load_steps", json{{"date", "2024-5-01"}}).error(), "Invalid date format, expected YYYY-MM-DD");
  // Without a registry the name is still recognised, so the outer result is set and the failure
  // sits in the inner one.
  auto absent = commands::run("load_step_history", nullptr, json::object());
  ASSERT_TRUE(absent.has_value());
  EXPECT_EQ(absent->error(), "the store plugin is not running");
}

}  // namespace
