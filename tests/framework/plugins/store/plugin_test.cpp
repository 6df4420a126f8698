/*
 * Drives the store plugin the way a page does, by command name and JSON arguments, and checks the
 * reply text, the announced events and the files on disk. The fixture initialises the plugin
 * against a fake app in a scratch folder, and `run` and `ok` send the commands. A `load` gives the
 * resource id that the later commands pass as `rid`. Automatic saves depend on a manual timer, so
 * they happen only when a test advances it.
 */
#include <store/store.h>

#include "support/fake_app.h"
#include "support/test_folder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using framework::Reply;
using framework::store::ManualTimer;
using nlohmann::json;
using ::testing::HasSubstr;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Members are built in the order declared and destroyed in reverse: the fake app needs the
// folder's root, the plugin needs the timer, and the plugin is gone before the folder it saves
// into.
class StorePluginTest : public ::testing::Test {
 protected:
  TestFolder folder;
  std::shared_ptr<FakeApp> fake = std::make_shared<FakeApp>(folder.root());
  // The same object as `fake`, seen through the interface the plugin takes; tests read the
  // recorded events through `fake`.
  std::shared_ptr<framework::App> app = fake;
  std::shared_ptr<ManualTimer> timer = std::make_shared<ManualTimer>();
  std::unique_ptr<framework::Plugin> plugin = framework::plugins::store::init(timer);
  fs::path data = folder.root() / "com.wobbin.test";

  void SetUp() override { ASSERT_TRUE(plugin->init(app).has_value()); }

  // A command the plugin does not handle fails the test but still yields a refused reply, so
  // callers can read `ok` and `body` without checking for an empty optional.
  Reply run(const std::string& command, json args) {
    auto reply = call(app, command, std::move(args),
                      [&](framework::Invoke& i) { return plugin->handle(i.command(), i); });
    EXPECT_TRUE(reply.has_value()) << command;
    return reply.value_or(Reply{false, "not handled"});
  }
  std::string ok(const std::string& command, json args) {
    Reply r = run(command, std::move(args));
    EXPECT_TRUE(r.ok) << command << ": " << r.body;
    return r.body;
  }
};

TEST_F(StorePluginTest, PagesWorkTheStoreThroughItsCommands) {
  EXPECT_EQ(plugin->name(), "store");
  // Asking for a store that is not loaded answers `null` and does not open it.
  EXPECT_EQ(ok("get_store", {{"path", "wobbin-store.json"}}), "null");
  const std::string rid = ok("load", {{"path", "wobbin-store.json"}});
  // A second load of the same path gives the same id, even with other options.
  EXPECT_EQ(ok("load", {{"path", "wobbin-store.json"}, {"options", {{"autoSave", false}}}}), rid);
  EXPECT_EQ(ok("get_store", {{"path", "wobbin-store.json"}}), rid);
  const json id = json::parse(rid);

  EXPECT_EQ(ok("set", {{"rid", id}, {"key", "wobbin.tasks.v1"}, {"value", {{"version", 1}, {"savedAt", 2.5}}}}), "null");
  // A stored null counts as a value: `get` answers `[null,true]` for it and `[null,false]` for a
  // key that is absent, so the flag is what tells them apart.
  EXPECT_EQ(ok("set", {{"rid", id}, {"key", "n"}, {"value", nullptr}}), "null");
  EXPECT_EQ(ok("get", {{"rid", id}, {"key", "wobbin.tasks.v1"}}), R"([{"savedAt":2.5,"version":1},true])");
  EXPECT_EQ(ok("get", {{"rid", id}, {"key", "n"}}), "[null,true]");
  EXPECT_EQ(ok("get", {{"rid", id}, {"key", "missing"}}), "[null,false]");
  EXPECT_EQ(ok("has", {{"rid", id}, {"key", "n"}}), "true");
  EXPECT_EQ(ok("keys", {{"rid", id}}), R"(["n","wobbin.tasks.v1"])");
  EXPECT_EQ(ok("values", {{"rid", id}}), R"([null,{"savedAt":2.5,"version":1}])");
  EXPECT_EQ(ok("entries", {{"rid", id}}), R"([["n",null],["wobbin.tasks.v1",{"savedAt":2.5,"version":1}]])");
  EXPECT_EQ(ok("length", {{"rid", id}}), "2");
  EXPECT_EQ(ok("delete", {{"rid", id}, {"key", "n"}}), "true");
  EXPECT_EQ(ok("delete", {{"rid", id}, {"key", "n"}}), "false");
  EXPECT_EQ(ok("save", {{"rid", id}}), "null");
  EXPECT_EQ(TestFolder::read(data / "wobbin-store.json"),
            "{\n  \"wobbin.tasks.v1\": {\n    \"savedAt\": 2.5,\n    \"version\": 1\n  }\n}");

  // The file changes behind the store's back; after `reload` only `other` is left, so the file's
  // entries replace those in memory and are not merged with them.
  TestFolder::write(data / "wobbin-store.json", R"({"other": 1})");
  EXPECT_EQ(ok("reload", {{"rid", id}}), "null");
  EXPECT_EQ(ok("keys", {{"rid", id}}), R"(["other"])");
  EXPECT_EQ(ok("clear", {{"rid", id}}), "null");
  EXPECT_EQ(ok("length", {{"rid", id}}), "0");
}

TEST_F(StorePluginTest, ChangesAreAnnouncedAndSavedAutomatically) {
  const json id = json::parse(ok("load", {{"path", "wobbin-store.json"}}));
  ok("set", {{"rid", id}, {"key", "k"}, {"value", {1, 2}}});
  ok("delete", {{"rid", id}, {"key", "k"}});
  const std::string path = (data / "wobbin-store.json").string();
  ASSERT_EQ(fake->events.size(), 2u);
  EXPECT_EQ(fake->events[0].first, "store://change");
  // Compared as parsed JSON, so the order of members in the event text does not matter.
  EXPECT_EQ(json::parse(fake->events[0].second),
            json({{"path", path}, {"key", "k"}, {"value", {1, 2}}, {"exists", true}}));
  // A removal is announced with a null value and `exists` false, which tells it apart from a key
  // set to null.
  EXPECT_EQ(json::parse(fake->events[1].second),
            json({{"path", path}, {"key", "k"}, {"value", nullptr}, {"exists", false}}));
  // Both changes are still only in memory. Advancing by the default 100 ms writes the state after
  // both, an empty object.
  EXPECT_FALSE(fs::exists(path));
  timer->advance(100ms);
  EXPECT_EQ(TestFolder::read(path), "{}");
}

TEST_F(StorePluginTest, LoadOptions) {
  // A number for `autoSave` is the delay in milliseconds, so advancing the timer by 5 ms below is
  // enough to write the file.
  const json id = json::parse(ok("load", {{"path", "prefs.json"},
                                          {"options", {{"defaults", {{"theme", "dark"}}}, {"autoSave", 5}}}}));
  EXPECT_EQ(ok("get", {{"rid", id}, {"key", "theme"}}), R"(["dark",true])");
  ok("set", {{"rid", id}, {"key", "theme"}, {"value", "light"}});
  timer->advance(5ms);
  EXPECT_EQ(TestFolder::read(data / "prefs.json"), "{\n  \"theme\": \"light\"\n}");
  // Reset brings back the default `dark` over the `light` that was already saved.
  ok("reset", {{"rid", id}});
  EXPECT_EQ(ok("get", {{"rid", id}, {"key", "theme"}}), R"(["dark",true])");
}

TEST_F(StorePluginTest, RefusedCalls) {
  const json id = json::parse(ok("load", {{"path", "a.json"}}));
  // Each row gives a part of the error its call must answer with. The `flood` value alone is as
  // long as the bound of 16777216 bytes, so its quotes and key take the text past it.
  const struct {
    const char* command;
    json args;
    const char* error;
  } cases[] = {
      {"load", json::object(), "invalid args `path` for command `load`: command load missing required key path"},
      {"load", {{"path", 5}}, "invalid args `path` for command `load`: invalid type: integer `5`, expected a string"},
      {"load", {{"path", "../outside.json"}}, "invalid store path ../outside.json"},
      {"load", {{"path", "/etc/passwd"}}, "invalid store path /etc/passwd"},
      {"load", {{"path", "skins/evil/skin.json"}}, "invalid store path skins/evil/skin.json"},
      {"load", {{"path", "b.json"}, {"options", {{"autoSave", "soon"}}}}, "invalid store options"},
      {"set", {{"rid", id}, {"key", "k"}}, "invalid args `value` for command `set`: command set missing required key value"},
      {"get", {{"rid", 999999}, {"key", "k"}}, "store not found: resource id 999999"},
      {"get", {{"rid", -1}, {"key", "k"}}, "invalid args `rid` for command `get`"},
      {"has", {{"rid", id}}, "invalid args `key` for command `has`: command has missing required key key"},
      {"set", {{"rid", id}, {"key", "flood"}, {"value", std::string(framework::store::kMaxFileBytes, 'x')}},
       "with key \"flood\", past its bound of 16777216"},
  };
  for (const auto& c : cases) {
    Reply r = run(c.command, c.args);
    EXPECT_FALSE(r.ok) << c.command << " " << c.args.dump();
    EXPECT_THAT(r.body, HasSubstr(c.error)) << c.command << " " << c.args.dump();
  }
  // Raw bytes carry no named arguments, so a known command refuses them with an error reply.
  Reply bytes = *call(app, "keys", std::vector<std::uint8_t>{1, 2},
                      [&](framework::Invoke& i) { return plugin->handle(i.command(), i); });
  EXPECT_FALSE(bytes.ok);
  EXPECT_THAT(bytes.body, HasSubstr("but the IPC call used a bytes payload"));
  // An unknown command is reported as not handled, an empty result, and not as a failed reply.
  EXPECT_FALSE(call(app, "drop_everything", json::object(),
                    [&](framework::Invoke& i) { return plugin->handle(i.command(), i); }));
  EXPECT_FALSE(fs::exists(folder.root() / "outside.json"));
}

TEST_F(StorePluginTest, TheCoreSharesThePagesStoresAndExitSavesThem) {
  auto stores = framework::plugins::store::stores(*app);
  ASSERT_TRUE(stores);
  auto core = stores->open("steps.json");
  ASSERT_TRUE(core.has_value());
  const json id = json::parse(ok("load", {{"path", "steps.json"}}));
  // Equal ids show that the page was given the store the core had opened, so a value set on one
  // side is read on the other without a save.
  EXPECT_EQ(id.get<std::uint64_t>(), (*core)->rid());
  (*core)->set("2024-01-01", 1);
  EXPECT_EQ(ok("get", {{"rid", id}, {"key", "2024-01-01"}}), "[1,true]");

  // The timer has not been advanced, so the file can only come from the exit save, which also
  // leaves no automatic save waiting.
  plugin->on_exit(app);
  EXPECT_EQ(TestFolder::read(data / "steps.json"), "{\n  \"2024-01-01\": 1\n}");
  EXPECT_EQ(timer->pending_count(), 0u);
}

}  // namespace
