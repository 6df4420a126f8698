/*
 * Sends commands through the app's invoke handler with a fake app behind it and compares the reply
 * bodies word for word. Helpers at the top build the expected refusal texts, and small JSON
 * builders give valid arguments that the table of bad calls then spoils one at a time. Further
 * tests send valid payloads and look at the windows, the step store and the skin list. Where a
 * test uses folders of its own, it clears them before and after, and where skin tasks may run it
 * shuts the runtime down first.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/windows_and_tray.h"
#include "monitor/snapshot.h"
#include "support/fakes.h"

namespace {

using nlohmann::json;

// The real handler is passed to the helper, so the routing and the argument decoding are the app's
// own. Callers assert on the optional before they read the reply in it.
std::optional<framework::Reply> dispatch(const std::shared_ptr<framework::App>& app, const std::string& command,
                                         framework::Payload payload) {
  return call(app, command, std::move(payload), wobbin::app_invoke_handler);
}

// Command and key each stand in the text twice: for "load_steps" and "date" it is "invalid args
// `date` for command `load_steps`: command load_steps missing required key date". Replies are
// compared whole, so a refusal naming another key fails.
std::string missing(const std::string& command, const std::string& key) {
  return "invalid args `" + key + "` for command `" + command + "`: command " + command + " missing required key " +
         key;
}

// The prefix is the same as for a missing key; only the reason after the colon differs, such as a
// wrong type or a number out of range.
std::string bad(const std::string& command, const std::string& key, const std::string& reason) {
  return "invalid args `" + key + "` for command `" + command + "`: " + reason;
}

// A bytes payload has no keys, so the refusal names the key the command asks for first: "date" for
// save_steps, "nickname" for social_broadcast.
std::string bytes(const std::string& command, const std::string& key) {
  return bad(command, key, "command " + command + " expected a value for key " + key + " but the IPC call used a bytes payload");
}

TEST(Dispatcher, MatchesTheNamesExactly) {
  const char* names[] = {"update_tray_icon",  "play_tray_animation", "set_tray_waiting", "tray_host", "quit_app", "open_session_folder", "set_show_over_fullscreen", "toggle_tasks_window",
                         "sync_tasks_window_position", "save_steps", "load_steps", "load_step_history",
                         "list_skins", "import_skin_from_zip", "import_skin_from_dir", "remove_skin",
                         "social_start", "social_stop", "social_broadcast", "social_get_peers"};
  // Collects row addresses, not names: two names that led to the same row would leave the set
  // smaller than the list and fail the size check below.
  std::set<const wobbin::CommandRow*> seen;
  for (const char* n : names) {
    auto c = wobbin::match_command(n);
    ASSERT_TRUE(c) << n;
    seen.insert(c);
  }
  EXPECT_EQ(seen.size(), std::size(names));
  // Near misses of real names: other case, a trailing space or underscore, a shortened name, the
  // empty name, and a plugin's command, which is not in this table.
  for (const char* n : {"Toggle_tasks_window", "toggle_tasks_window ", "toggle_tasks", "", "save_step",
                        "sync_tasks_window_position_", "SAVE_STEPS", "plugin:app|version"})
    EXPECT_FALSE(wobbin::match_command(n)) << n;
}

TEST(SessionFolder, OnlyAWaitingSessionsWholeFolderIsNamed) {
  // This snapshot names two folders by two routes, its own working folder and the list of other
  // waiting sessions; both must count.
  monitor::ProviderSnapshot waits;
  waits.working_folder = "/home/jo/shop";
  // Another session of the tool waits too, in blog.
  waits.other_waiting_folders = std::vector<std::string>{"/home/jo/blog"};
  // A log may name any folder text: a relative one (an option to xdg-open, say) is never opened.
  monitor::ProviderSnapshot relative;
  relative.working_folder = "shop";
  relative.other_waiting_folders = std::vector<std::string>{"--help"};
  // The first two readings, one absent and one empty, name no folder. They must be passed over
  // without matching the empty string asked for below.
  const std::vector<std::optional<monitor::ProviderSnapshot>> readings{std::nullopt, monitor::ProviderSnapshot{}, waits,
                                                                       relative};
  // The folder has to equal a named one character for character. A trailing slash, a parent folder
  // or a path with ".." is refused even though it starts from a named folder, while "shop" and
  // "--help" are named by a reading and still refused for not being absolute.
  struct {
    const char* folder;
    bool named;
  } cases[] = {{"/home/jo/shop", true}, {"/home/jo/blog", true}, {"/home/jo/blog/", false}, {"/home/jo/shop/", false}, {"/home/jo", false}, {"shop", false}, {"--help", false}, {"", false},
               {"/home/jo/shop/../../..", false}};
  for (const auto& c : cases) EXPECT_EQ(wobbin::monitor_names_folder(readings, c.folder), c.named) << c.folder;
  EXPECT_FALSE(wobbin::monitor_names_folder({}, "/home/jo/shop"));
}

TEST(Dispatcher, LeavesOtherNamesUnanswered) {
  auto app = std::make_shared<FakeApp>();
  bool answered = false;
  // Built by hand instead of through dispatch, because both results matter: the handler must
  // return false and must also leave the reply callback uncalled. The name differs from a real
  // command by its trailing space only.
  framework::Invoke invoke("toggle_tasks_window ", json::object(), "pet", app, [&](framework::Reply) { answered = true; });
  EXPECT_FALSE(wobbin::app_invoke_handler(invoke));
  EXPECT_FALSE(answered);
}

// One refused call and the exact reply body it must get. The name becomes part of the test's name,
// so it has to be unique in the table and made of letters, digits and underscores.
struct ArgCase {
  const char* name;
  std::string command;
  framework::Payload payload;
  std::string error;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure;
// without it the parameter would be shown as raw bytes.
void PrintTo(const ArgCase& c, std::ostream* os) { *os << c.name; }

class ArgumentErrors : public testing::TestWithParam<ArgCase> {};

TEST_P(ArgumentErrors, AreAnsweredWithTheFirstFailingKey) {
  auto app = std::make_shared<FakeApp>();
  // Stores and both windows are present, so a refusal comes from the arguments and not from
  // something the fake app lacks.
  app->add_stores(std::filesystem::temp_directory_path() / "shell-args-no-writes");
  app->add_window("pet");
  app->add_window("tasks");
  const auto& c = GetParam();
  auto reply = dispatch(app, c.command, c.payload);
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->ok) << reply->body;
  EXPECT_EQ(reply->body, c.error);
  // A refused command must not have told the pages anything either.
  EXPECT_TRUE(app->take_events().empty());
  // A skin task holds the handle until it ends; the test's handle must be the last one.
  app->runtime().shutdown();
}

// Serves as the payload of the wrong kind for commands that take JSON. Three bytes are also too
// few for the 12-byte header of a tray animation, which gets its own refusal.
const std::vector<std::uint8_t> kRaw = {1, 2, 3};

// A complete valid call without the two optional members. Each save_steps case below changes this
// one, so the key it spoils is the cause of the refusal.
json steps_args() {
  return {{"date", "2026-12-16"}, {"steps", 10}, {"peakScore", 1.5}, {"activeMinutes", 3}};
}
// Works on its own copy and returns it, so calls can be nested. A key that is not there yet is
// added, as the cases with "hourlySteps" and "providerMinutes" need.
json with(json j, const std::string& key, json v) {
  j[key] = std::move(v);
  return j;
}
// Nested calls drop several keys: without "steps" and "peakScore" the refusal must name "steps",
// the earlier of the two.
json without(json j, const std::string& key) {
  j.erase(key);
  return j;
}
json broadcast_args() {
  return {{"nickname", "n"}, {"dailySteps", 1}, {"activityScore", 5}, {"movementState", "idle"}, {"petSkin", "tiko"}};
}

// Decoding comes before the length check: with an empty rgba and no width, the missing width is
// reported. The wrapping cases use 2147483648 for both sides, written in the byte frame as 0, 0,
// 0, 128 in little-endian order. Times 4 bytes a pixel that is 2 to the power of 64, which would
// wrap to 0 in 64-bit arithmetic and so agree with the empty pixel data; the reply must show the
// full product instead.
INSTANTIATE_TEST_SUITE_P(
    Commands, ArgumentErrors,
    testing::Values(
        ArgCase{"tray_rgba_missing", "update_tray_icon", json{{"width", 1}, {"height", 1}},
                missing("update_tray_icon", "rgba")},
        ArgCase{"tray_rgba_256", "update_tray_icon", json{{"rgba", {0, 256, 0, 0}}, {"width", 1}, {"height", 1}},
                bad("update_tray_icon", "rgba", "invalid value: integer `256`, expected u8")},
        ArgCase{"tray_width_missing_before_length", "update_tray_icon", json{{"rgba", json::array()}, {"height", 1}},
                missing("update_tray_icon", "width")},
        ArgCase{"tray_height_text", "update_tray_icon", json{{"rgba", json::array()}, {"width", 1}, {"height", "1"}},
                bad("update_tray_icon", "height", "invalid type: string \"1\", expected u32")},
        ArgCase{"tray_bytes", "update_tray_icon", kRaw, bytes("update_tray_icon", "rgba")},
        // A byte frame: width 2, height 2 (little-endian), then one byte short of the pixels.
        ArgCase{"tray_byte_frame_short", "update_tray_icon",
                [] {
                  std::vector<std::uint8_t> b = {2, 0, 0, 0, 2, 0, 0, 0};
                  // Eight header bytes, then 15 of the 16 that 2 x 2 pixels of 4 bytes take.
                  b.resize(8 + 15, 7);
                  return b;
                }(),
                "rgba length 15 != expected 16"},
        ArgCase{"tray_byte_frame_does_not_wrap", "update_tray_icon",
                std::vector<std::uint8_t>{0, 0, 0, 128, 0, 0, 0, 128},
                "rgba length 0 != expected 18446744073709551616"},
        ArgCase{"tray_animation_as_json", "play_tray_animation", json{{"rgba", json::array()}},
                "a tray animation comes as bytes"},
        ArgCase{"tray_animation_short_header", "play_tray_animation", kRaw,
                "a tray animation needs width, height and period"},
        ArgCase{"tray_short_frame", "update_tray_icon",
                json{{"rgba", std::vector<int>(15, 0)}, {"width", 2}, {"height", 2}}, "rgba length 15 != expected 16"},
        ArgCase{"tray_frame_does_not_wrap", "update_tray_icon",
                json{{"rgba", json::array()}, {"width", 2147483648u}, {"height", 2147483648u}},
                "rgba length 0 != expected 18446744073709551616"},
        ArgCase{"folder_missing", "open_session_folder", json::object(), missing("open_session_folder", "folder")},
        // No monitor names it (here no monitor at all): refused before anything opens.
        ArgCase{"folder_not_named", "open_session_folder", json{{"folder", "/tmp"}},
                "not the folder of a session that waits: /tmp"},
        ArgCase{"tray_waiting_bytes", "set_tray_waiting", kRaw, "set_tray_waiting takes an object with tool and folder"},
        ArgCase{"fullscreen_visible_missing", "set_show_over_fullscreen", json::object(),
                missing("set_show_over_fullscreen", "visible")},
        ArgCase{"fullscreen_visible_text", "set_show_over_fullscreen", json{{"visible", "yes"}},
                bad("set_show_over_fullscreen", "visible", "invalid type: string \"yes\", expected a boolean")},
        ArgCase{"save_date_missing", "save_steps", without(steps_args(), "date"), missing("save_steps", "date")},
        ArgCase{"save_first_missing_key_wins", "save_steps", without(without(steps_args(), "steps"), "peakScore"),
                missing("save_steps", "steps")},
        ArgCase{"save_steps_negative", "save_steps", with(steps_args(), "steps", -1),
                bad("save_steps", "steps", "invalid value: integer `-1`, expected u64")},
        ArgCase{"save_peak_text", "save_steps", with(steps_args(), "peakScore", "1"),
                bad("save_steps", "peakScore", "invalid type: string \"1\", expected f64")},
        ArgCase{"save_minutes_fraction", "save_steps", with(steps_args(), "activeMinutes", 2.5),
                bad("save_steps", "activeMinutes", "invalid type: floating point `2.5`, expected u32")},
        ArgCase{"save_hourly_not_list", "save_steps", with(steps_args(), "hourlySteps", 3),
                bad("save_steps", "hourlySteps", "invalid type: integer `3`, expected a sequence")},
        ArgCase{"save_provider_minutes_value", "save_steps", with(steps_args(), "providerMinutes", {{"a", -2}}),
                bad("save_steps", "providerMinutes", "invalid value: integer `-2`, expected u32")},
        ArgCase{"save_date_null", "save_steps", with(steps_args(), "date", nullptr),
                bad("save_steps", "date", "invalid type: null, expected a string")},
        ArgCase{"save_bytes", "save_steps", kRaw, bytes("save_steps", "date")},
        ArgCase{"load_date_missing", "load_steps", json::object(), missing("load_steps", "date")},
        ArgCase{"start_peer_missing", "social_start", json::object(), missing("social_start", "peerId")},
        ArgCase{"start_bytes", "social_start", kRaw, bytes("social_start", "peerId")},
        ArgCase{"broadcast_score_256", "social_broadcast", with(broadcast_args(), "activityScore", 256),
                bad("social_broadcast", "activityScore", "invalid value: integer `256`, expected u8")},
        ArgCase{"broadcast_score_negative", "social_broadcast", with(broadcast_args(), "activityScore", -1),
                bad("social_broadcast", "activityScore", "invalid value: integer `-1`, expected u8")},
        ArgCase{"broadcast_score_fraction", "social_broadcast", with(broadcast_args(), "activityScore", 2.5),
                bad("social_broadcast", "activityScore", "invalid type: floating point `2.5`, expected u8")},
        ArgCase{"broadcast_skin_missing", "social_broadcast", without(broadcast_args(), "petSkin"),
                missing("social_broadcast", "petSkin")},
        ArgCase{"broadcast_bytes", "social_broadcast", kRaw, bytes("social_broadcast", "nickname")},
        ArgCase{"zip_path_missing", "import_skin_from_zip", json::object(), missing("import_skin_from_zip", "zipPath")},
        ArgCase{"zip_path_number", "import_skin_from_zip", json{{"zipPath", 1}},
                bad("import_skin_from_zip", "zipPath", "invalid type: integer `1`, expected a string")},
        ArgCase{"source_dir_missing", "import_skin_from_dir", json::object(),
                missing("import_skin_from_dir", "sourceDir")},
        ArgCase{"skin_id_bytes", "remove_skin", kRaw, bytes("remove_skin", "skinId")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Dispatcher, ShellCommandsAnswerTheirValues) {
  auto app = std::make_shared<FakeApp>();
  // In the first animation payload the bytes 0x0b, 0x8b, 2, 0 read in little-endian order as
  // 166667, the microseconds of one frame at 6 a second. The values 1 to 8 after them are two
  // frames of one 4-byte pixel. The twelve zero bytes are a header alone, which ends an animation.
  struct Case {
    std::string command;
    framework::Payload payload;
    std::string body;
  } cases[] = {
      // No tray icon yet: the frame is checked and nothing else happens.
      {"update_tray_icon", json{{"rgba", std::vector<int>(16, 255)}, {"width", 2}, {"height", 2}}, "null"},
      {"update_tray_icon",
       [] {
         std::vector<std::uint8_t> b = {2, 0, 0, 0, 2, 0, 0, 0};
         // This time all 16 pixel bytes follow the header, so the byte form passes the same length
         // check as the JSON form above it.
         b.resize(8 + 16, 255);
         return framework::Payload(b);
       }(),
       "null"},
      // Two 1 x 1 frames at 6 a second, then the end of an animation, with no tray icon yet.
      {"play_tray_animation",
       framework::Payload(std::vector<std::uint8_t>{1, 0, 0, 0, 1, 0, 0, 0, 0x0b, 0x8b, 2, 0, 1, 2, 3, 4, 5, 6, 7, 8}),
       "null"},
      {"play_tray_animation", framework::Payload(std::vector<std::uint8_t>(12, 0)), "null"},
      {"set_show_over_fullscreen", json{{"visible", true}}, "null"},
      {"set_show_over_fullscreen", json{{"visible", false}, {"other", 1}}, "null"},
      // Without presence: nothing to stop, no peers; neither reads its payload.
      {"social_stop", kRaw, "null"},
      {"social_get_peers", kRaw, "[]"},
      {"social_broadcast", broadcast_args(), "null"},
  };
  for (const auto& c : cases) {
    auto reply = dispatch(app, c.command, c.payload);
    ASSERT_TRUE(reply) << c.command;
    EXPECT_TRUE(reply->ok) << c.command << ": " << reply->body;
    EXPECT_EQ(reply->body, c.body) << c.command;
  }
  // Checked once after the loop, so it covers all the commands in the table together.
  EXPECT_TRUE(app->take_events().empty());
}

TEST(Dispatcher, ShowOverFullscreenReachesThePetWindowOnly) {
  auto app = std::make_shared<FakeApp>();
  auto pet = app->add_window("pet");
  auto tasks = app->add_window("tasks");
  // On and then off, because the calls recorded on the window are compared in order afterwards.
  for (bool on : {true, false}) {
    auto reply = dispatch(app, "set_show_over_fullscreen", json{{"visible", on}});
    ASSERT_TRUE(reply && reply->ok);
    EXPECT_EQ(reply->body, "null");
  }
  EXPECT_EQ(pet->calls, (std::vector<std::string>{"over fullscreen", "not over fullscreen"}));
  EXPECT_TRUE(tasks->calls.empty());
}

TEST(Dispatcher, StepCommandsReachTheStepStore) {
  // The process id keeps test processes running side by side out of each other's folder; the
  // removal clears what an earlier process with the same id may have left.
  auto dir = std::filesystem::temp_directory_path() / ("shell-steps-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  auto app = std::make_shared<FakeApp>();
  app->add_stores(dir);
  // An explicit null for an optional list is accepted and counts as absent: the expected record
  // below has no "hourlySteps" member.
  auto saved = dispatch(app, "save_steps", with(steps_args(), "hourlySteps", nullptr));
  ASSERT_TRUE(saved && saved->ok) << (saved ? saved->body : "");
  EXPECT_EQ(saved->body, "null");
  // Compared as text, so the order of the members and the lack of spaces count as well.
  const std::string record = R"({"date":"2026-12-16","steps":10,"peakScore":1.5,"activeMinutes":3})";
  auto day = dispatch(app, "load_steps", json{{"date", "2026-12-16"}});
  ASSERT_TRUE(day && day->ok);
  EXPECT_EQ(day->body, record);
  // A valid date without a record is answered with an ok null, unlike the impossible date further
  // down, which is an error.
  auto none = dispatch(app, "load_steps", json{{"date", "2026-12-15"}});
  ASSERT_TRUE(none && none->ok);
  EXPECT_EQ(none->body, "null");
  // The history command takes no arguments, so even a bytes payload must not disturb it.
  auto history = dispatch(app, "load_step_history", kRaw);
  ASSERT_TRUE(history && history->ok);
  EXPECT_EQ(history->body, "[" + record + "]");
  // The shape is right and 30 is a plausible day; only the month's length refuses it, as February
  // 2026 has 28 days.
  auto bad_date = dispatch(app, "load_steps", json{{"date", "2026-02-30"}});
  ASSERT_TRUE(bad_date);
  EXPECT_FALSE(bad_date->ok);
  EXPECT_EQ(bad_date->body, "Invalid date format, expected YYYY-MM-DD");
  // The app lets go of its stores before their folder is deleted.
  app.reset();
  std::filesystem::remove_all(dir);
}

TEST(Dispatcher, SkinTasksAnswerFromTheRuntime) {
  auto dir = std::filesystem::temp_directory_path() / ("shell-skins-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  auto app = std::make_shared<FakeApp>(dir);
  auto list = dispatch(app, "list_skins", json::object());
  ASSERT_TRUE(list && list->ok) << (list ? list->body : "");
  // Parsed with ordered_json, so that dump gives the members in the order they were sent. Plain
  // json sorts its keys and would put "builtin" before "id".
  auto entries = nlohmann::ordered_json::parse(list->body);
  ASSERT_EQ(entries.size(), 8u);
  EXPECT_EQ(entries[0].dump(), R"({"id":"new-idle-preview","builtin":true})");
  // The reply itself is ok although nothing was removed: the outcome is told by "success" in the
  // body, so a caller has to look there.
  auto removed = dispatch(app, "remove_skin", json{{"skinId", "tiko"}});
  ASSERT_TRUE(removed && removed->ok);
  EXPECT_EQ(json::parse(removed->body)["success"], false);
  EXPECT_EQ(json::parse(removed->body)["skin_id"], "tiko");
  // The tasks hold the handle until they end; the test's handle must be the last one.
  app->runtime().shutdown();
  std::filesystem::remove_all(dir);
}

}  // namespace
