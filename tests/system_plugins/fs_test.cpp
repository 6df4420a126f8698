/*
 * Runs the read-only file commands of the fs plugin against real files, links and folders, and
 * checks that paths outside the scope are refused. Commands go in as JSON arguments through
 * call_plugin, and replies come back as JSON text or a plain error. Opened files, line readers and
 * watches are known by a resource id that later commands pass back until it is closed or
 * unwatched. Watch messages arrive through a channel while the test runs, so those tests poll for
 * them with a time limit.
 */
#include <fs/fs.h>

#include <framework/resources.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/calls.h"

using nlohmann::json;
using ::testing::HasSubstr;
namespace stdfs = std::filesystem;

namespace {

void put(const stdfs::path& p, const std::string& data) {
  // Missing folders are made first, because opening a file does not create them. The unnamed
  // stream is closed at the end of its statement, so the data is on disk when put returns; an
  // existing file is emptied first.
  stdfs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

// A resource folder with files, links leading in and out, and an application data folder
// beside it that the scope leaves out.
class FsTest : public ::testing::Test {
 protected:
  // The process id keeps test programs running side by side out of each other's folders.
  stdfs::path root = stdfs::temp_directory_path() / ("fs-plugin-" + std::to_string(::getpid()));
  stdfs::path res = root / "resources";
  stdfs::path data = root / "data";
  std::shared_ptr<FakeApp> app;
  std::unique_ptr<framework::Plugin> plugin = framework::plugins::fs::init();
  framework::Scope scope;

  void SetUp() override {
    // The tests in one process share this path, so anything an aborted run left behind is cleared
    // before the tree is built.
    stdfs::remove_all(root);
    put(res / "providers/claude.toml", "name = \"claude\"\n");
    // The length has to be given: the data starts with a null byte, and a plain C string would
    // come out empty.
    put(res / "bytes.bin", std::string("\x00\x01\xff\x7f", 4));
    // A lone 0xe9 byte is not valid UTF-8, which makes this the file that reads as bytes but not
    // as text.
    put(res / "latin1.txt", "caf\xe9");
    // Covers the awkward line cases in one file: a CRLF end, an empty line, a multi-byte
    // character, a leading space and a last line with no line break.
    put(res / "lines.txt", "one\r\ntwo\n\n\xe5\xa4\x9a\n last");
    put(data / "com.wobbin.test/skins/x/skin.json", "{}");
    put(root / "outside/secret.txt", "secret");
    // Two links lead out of the allowed folder, one to a file and one to a folder, and the third
    // stays inside. Only the place a link leads to tells them apart.
    stdfs::create_symlink(root / "outside/secret.txt", res / "link-out");
    stdfs::create_directory_symlink(root / "outside", res / "dir-out");
    stdfs::create_symlink(res / "providers/claude.toml", res / "link-in");
    app = std::make_shared<FakeApp>(data, res);
    // Two entries are listed, one for the resource folder itself and one for what lies below it.
    scope.allow = {{{"path", "$RESOURCE"}}, {{"path", "$RESOURCE/**"}}};
  }
  void TearDown() override {
    app->state_map().clear();  // watchers stop before their folders go
    stdfs::remove_all(root);
  }

  CallResult run(const std::string& cmd, json args) { return call_plugin(*plugin, app, cmd, std::move(args), scope); }
  json ok(const std::string& cmd, json args) {
    auto r = run(cmd, args);
    EXPECT_TRUE(r.handled) << cmd;
    EXPECT_TRUE(r.reply.ok) << cmd << " " << args.dump() << ": " << r.reply.body;
    // Only a successful body is parsed as JSON, because an error body is plain text and would make
    // the parser throw. After a failure the caller gets a null value and the test goes on.
    return r.reply.ok ? json::parse(r.reply.body) : json();
  }
  std::string refused(const std::string& cmd, json args) {
    auto r = run(cmd, args);
    EXPECT_TRUE(r.handled) << cmd;
    EXPECT_FALSE(r.reply.ok) << cmd << " " << args.dump() << " answered " << r.reply.body;
    return r.reply.body;
  }
  std::string p(const stdfs::path& x) const { return x.string(); }
};

TEST_F(FsTest, EveryPathCommandIsHeldToTheScope) {
  const std::string outside[] = {
      p(root / "outside/secret.txt"),                      // outside the folder
      p(res / "link-out"),                                 // a link inside that leads out
      p(res / "dir-out/secret.txt"),                       // through a linked folder
      p(res / "providers/../../outside/secret.txt"),       // climbing out with ..
      p(data / "com.wobbin.test/skins/x/skin.json"),       // where imported skins lie
      "/etc/passwd",
      "resources/providers/claude.toml",                   // relative, with no base folder
  };
  const char* commands[] = {"exists", "stat", "open", "read_dir", "read_file", "read_text_file",
                            "read_text_file_lines"};
  for (const char* cmd : commands)
    for (const auto& path : outside) {
      SCOPED_TRACE(std::string(cmd) + " " + path);
      // The message repeats the path as the caller wrote it, not the place it resolves to.
      EXPECT_EQ(refused(cmd, {{"path", path}}), "forbidden path: " + path);
    }
  for (const auto& path : outside) {
    if (path == p(res / "link-out")) continue;  // lstat looks at the link itself
    EXPECT_EQ(refused("lstat", {{"path", path}}), "forbidden path: " + path);
  }
  // One forbidden path is enough to refuse the whole watch, even though the first path is allowed.
  EXPECT_EQ(refused("watch", {{"paths", json::array({p(res), p(root / "outside")})}, {"onEvent", {{"__channel__", 1}}}}),
            "forbidden path: " + p(root / "outside"));
  // The same file by a path inside reads; a call with no scope reads nothing.
  EXPECT_EQ(ok("read_text_file", {{"path", p(res / "link-in")}}), "name = \"claude\"\n");
  // A path with .. in it is not refused as such; what counts is that it ends up inside the folder.
  EXPECT_EQ(ok("read_text_file", {{"path", p(res / "providers/../link-in")}}), "name = \"claude\"\n");
  EXPECT_EQ(ok("read_text_file", {{"path", "providers/claude.toml"}, {"options", {{"baseDir", "Resource"}}}}),
            "name = \"claude\"\n");
  // A base folder only completes the relative path. The result is still held to the scope, and the
  // application data folder is not in it.
  EXPECT_THAT(refused("read_text_file", {{"path", "com.wobbin.test/skins/x/skin.json"}, {"options", {{"baseDir", "AppData"}}}}),
              HasSubstr("forbidden path: "));
  // With no entries in the scope, even a path allowed a moment ago is refused.
  scope = {};
  EXPECT_EQ(refused("exists", {{"path", p(res)}}), "forbidden path: " + p(res));
}

TEST_F(FsTest, ReadsFilesFoldersAndTheirKinds) {
  EXPECT_EQ(ok("exists", {{"path", p(res / "bytes.bin")}}), true);
  // A missing file inside the scope is an ordinary false, whereas the same question about a path
  // outside is an error.
  EXPECT_EQ(ok("exists", {{"path", p(res / "nothing-here")}}), false);
  // Bytes come back as numbers from 0 to 255, so 0xff is 255 and not -1.
  EXPECT_EQ(ok("read_file", {{"path", p(res / "bytes.bin")}}), json::array({0, 1, 255, 127}));
  EXPECT_EQ(ok("read_file", {{"path", p(res / "latin1.txt")}}), json::array({'c', 'a', 'f', 0xe9}));
  EXPECT_EQ(refused("read_text_file", {{"path", p(res / "latin1.txt")}}),
            "file " + p(res / "latin1.txt") + " is not valid UTF-8 text");
  EXPECT_THAT(refused("read_file", {{"path", p(res / "nothing-here")}}), HasSubstr("No such file or directory"));
  EXPECT_THAT(refused("read_file", {{"path", p(res / "providers")}}), HasSubstr("Is a directory"));

  // stat follows the link and describes its target: the 16 bytes are the 15 characters of name =
  // "claude" and the line break. lstat describes the link itself, so isFile is false there.
  auto stat = ok("stat", {{"path", p(res / "link-in")}});
  EXPECT_EQ(stat["isFile"], true);
  EXPECT_EQ(stat["isSymlink"], false);
  EXPECT_EQ(stat["size"], 16);
  EXPECT_TRUE(stat["mtime"].is_number());
  auto lstat = ok("lstat", {{"path", p(res / "link-in")}});
  EXPECT_EQ(lstat["isSymlink"], true);
  EXPECT_EQ(lstat["isFile"], false);
  // Allowed although the target is outside, since lstat does not follow the link. The other path
  // commands refuse this same path.
  EXPECT_EQ(ok("lstat", {{"path", p(res / "link-out")}})["isSymlink"], true);
  EXPECT_EQ(ok("stat", {{"path", p(res)}})["isDirectory"], true);
  EXPECT_EQ(refused("read_file", {{"path", 5}}),
            "invalid args `path` for command `read_file`: invalid type: integer `5`, expected a string");

  const json listing = ok("read_dir", {{"path", p(res)}});
  std::vector<std::string> names;
  for (const auto& e : listing) names.push_back(e["name"]);
  // The names are compared without sorting them here, so the listing itself must come in name
  // order. The checks by index below depend on that too.
  EXPECT_EQ(names, (std::vector<std::string>{"bytes.bin", "dir-out", "latin1.txt", "lines.txt", "link-in",
                                             "link-out", "providers"}));
  // In a listing, a link to a folder counts as both folder and link. This differs from lstat,
  // where a link to a file is not also a file.
  EXPECT_EQ(listing[1], (json{{"name", "dir-out"}, {"isDirectory", true}, {"isFile", false}, {"isSymlink", true}}));
  EXPECT_EQ(listing[6], (json{{"name", "providers"}, {"isDirectory", true}, {"isFile", false}, {"isSymlink", false}}));
}

TEST_F(FsTest, AnOpenFileReadsSeeksAndCloses) {
  // Asking for write access fails at open, so no id is handed out.
  EXPECT_EQ(refused("open", {{"path", p(res / "bytes.bin")}, {"options", {{"write", true}}}}),
            "files can be opened for reading only");
  const json rid = ok("open", {{"path", p(res / "bytes.bin")}, {"options", {{"read", true}}}});
  ASSERT_TRUE(rid.is_number_unsigned());
  // Reads move the position on: three of the four bytes, then the one left although ten were asked
  // for, then an empty array at the end instead of an error.
  EXPECT_EQ(ok("read", {{"rid", rid}, {"len", 3}}), json::array({0, 1, 255}));
  EXPECT_EQ(ok("read", {{"rid", rid}, {"len", 10}}), json::array({127}));
  EXPECT_EQ(ok("read", {{"rid", rid}, {"len", 10}}), json::array());
  // Whence 0 counts from the start, 1 from the current position and 2 from the end. The replies
  // are the new positions: 1, then 1 + 1 = 2, then 4 - 1 = 3, which leaves only the last byte,
  // 127, to read.
  EXPECT_EQ(ok("seek", {{"rid", rid}, {"offset", 1}, {"whence", 0}}), 1);
  EXPECT_EQ(ok("seek", {{"rid", rid}, {"offset", 1}, {"whence", 1}}), 2);
  EXPECT_EQ(ok("seek", {{"rid", rid}, {"offset", -1}, {"whence", 2}}), 3);
  EXPECT_EQ(ok("read", {{"rid", rid}, {"len", 10}}), json::array({127}));
  // A position before the start of the file is refused.
  EXPECT_THAT(refused("seek", {{"rid", rid}, {"offset", -10}, {"whence", 0}}), HasSubstr("Invalid argument"));
  EXPECT_EQ(ok("fstat", {{"rid", rid}})["size"], 4);

  // Another window's number is no number; a line reader is not a file.
  framework::ResourceTable& table = framework::resource_table(*app);
  // Resources are looked up by window label as well as by id, so the number alone finds nothing
  // under "pet".
  EXPECT_FALSE(table.get<framework::Resource>("pet", rid.get<std::uint32_t>()));
  // Closing belongs to a separate set of commands. It works on the fs plugin's file because both
  // use the resource table of the same app.
  auto closed = framework::make_resource_commands();
  EXPECT_TRUE(call_plugin(*closed, app, "close", {{"rid", rid}}).reply.ok);
  const std::string gone = "resource id " + std::to_string(rid.get<std::uint32_t>()) + " is invalid";
  EXPECT_EQ(refused("read", {{"rid", rid}, {"len", 1}}), gone);
  EXPECT_EQ(refused("fstat", {{"rid", rid}}), gone);
  // Closing twice is an error with the same text as using a closed id.
  EXPECT_EQ(call_plugin(*closed, app, "close", {{"rid", rid}}).reply.body, gone);
  const json lines = ok("read_text_file_lines", {{"path", p(res / "lines.txt")}});
  EXPECT_THAT(refused("read", {{"rid", lines}, {"len", 1}}), HasSubstr("is invalid"));
}

TEST_F(FsTest, LinesComeOneByOneWithoutTheirEnds) {
  const json rid = ok("read_text_file_lines", {{"path", p(res / "lines.txt")}});
  std::vector<json> got;
  // Six answers are expected, counting the closing null. The limit of ten keeps the test from
  // hanging if null never comes.
  for (int i = 0; i < 10; ++i) {
    json line = ok("read_text_file_lines_next", {{"rid", rid}});
    got.push_back(line);
    if (line.is_null()) break;
  }
  // An empty line is an empty string and only the end of the file is null, so a caller can tell
  // them apart. The carriage return of the first line is removed along with its line break.
  EXPECT_EQ(got, (std::vector<json>{"one", "two", "", "\xe5\xa4\x9a", " last", nullptr}));
  EXPECT_EQ(ok("read_text_file_lines_next", {{"rid", rid}}), nullptr);
  // Opening succeeds because no text has been checked yet; the bad byte is found when the line
  // holding it is asked for.
  const json bad = ok("read_text_file_lines", {{"path", p(res / "latin1.txt")}});
  EXPECT_THAT(refused("read_text_file_lines_next", {{"rid", bad}}), HasSubstr("is not valid UTF-8 text"));
}

// A watch whose channel messages are seen as they come.
struct LiveWatch {
  // Held by shared pointer so the channel callback keeps its own share and can still store a
  // message after this object is gone. The mutex guards the list, as messages may come from
  // another thread.
  std::shared_ptr<std::pair<std::mutex, std::vector<json>>> seen = std::make_shared<std::pair<std::mutex, std::vector<json>>>();
  framework::Reply reply;

  LiveWatch(framework::Plugin& plugin, const std::shared_ptr<framework::App>& app, json args, framework::Scope scope) {
    args["onEvent"] = {{"__channel__", 7}};
    // The reply callback writes to this object directly, so the watch command must have answered
    // while the object is still in place. The channel callback captures only the shared list.
    framework::Invoke invoke(
        "watch", args, "social", app, [this](framework::Reply r) { reply = std::move(r); },
        [seen = seen](double, std::string text) {
          std::lock_guard lock(seen->first);
          seen->second.push_back(json::parse(text));
        });
    invoke.set_scope(std::move(scope));
    plugin.handle("watch", invoke);
  }
  std::vector<json> messages() {
    // Hands out a copy made under the lock, so callers can look through it while new messages come
    // in.
    std::lock_guard lock(seen->first);
    return seen->second;
  }
  bool wait_for(std::size_t n) {
    return wait_until([n](const std::vector<json>& m) { return m.size() >= n; });
  }
  bool wait_until(const std::function<bool(const std::vector<json>&)>& done) {
    // Up to 500 looks with 10 ms between them, about five seconds before giving up. A condition
    // that already holds returns at once.
    for (int i = 0; i < 500; ++i) {
      if (done(messages())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

json change(const std::string& type, const stdfs::path& p) { return {{"type", type}, {"paths", json::array({p.string()})}}; }

TEST_F(FsTest, WatchSendsChangesUntilUnwatched) {
  LiveWatch w(*plugin, app, {{"paths", p(res)}, {"options", {{"recursive", true}}}}, scope);
  ASSERT_TRUE(w.reply.ok) << w.reply.body;
  stdfs::create_directory(res / "fresh");
  // Waiting for the folder's own message before writing into it fixes the order of the first
  // messages and gives the watcher time to take up the new folder.
  ASSERT_TRUE(w.wait_for(1));
  put(res / "fresh/new.txt", "x");  // a folder made after the watch began is watched too
  ASSERT_TRUE(w.wait_for(2));
  std::error_code ec;
  stdfs::remove(res / "bytes.bin", ec);
  const json removed = change("remove", res / "bytes.bin");
  // The message is searched for instead of expected at an index, because the number of messages
  // the earlier write causes is not fixed here. An exact count of one also catches a repeated
  // removal message.
  EXPECT_TRUE(w.wait_until([&](const std::vector<json>& m) { return std::count(m.begin(), m.end(), removed) == 1; }));
  auto m = w.messages();
  EXPECT_EQ(m[0], change("create", res / "fresh"));
  // Writing one new file shows up as two changes: its creation, then the change of its contents.
  EXPECT_EQ(m[1], change("create", res / "fresh/new.txt"));
  EXPECT_EQ(m[2], change("modify", res / "fresh/new.txt"));
  // Nothing through the linked folder that leads out.
  put(root / "outside/other.txt", "o");

  const json rid = json::parse(w.reply.body);
  // An id far above the one just given out, so no resource has it. The refusal must leave the real
  // watch running.
  EXPECT_EQ(refused("unwatch", {{"rid", rid.get<std::uint32_t>() + 100}}),
            "resource id " + std::to_string(rid.get<std::uint32_t>() + 100) + " is invalid");
  EXPECT_TRUE(ok("unwatch", {{"rid", rid}}).is_null());
  // The count is taken after unwatch has answered, so a message that was already on its way does
  // not upset the comparison.
  const auto before = w.messages().size();
  put(res / "after.txt", "a");
  // That nothing arrives cannot be waited for, so the test gives a late message 200 ms to show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(w.messages().size(), before);
  for (const auto& msg : w.messages()) EXPECT_THAT(msg.dump(), ::testing::Not(HasSubstr("outside")));
}

TEST_F(FsTest, ADelayedWatchSendsOneMessagePerQuietPath) {
  LiveWatch w(*plugin, app, {{"paths", json::array({p(res / "providers")})}, {"options", {{"delayMs", 150}}}}, scope);
  ASSERT_TRUE(w.reply.ok) << w.reply.body;
  // Five quick writes to one file fall within the 150 ms delay and must merge into a single
  // message. The second file is a path of its own and gets its own message.
  for (int i = 0; i < 5; ++i) put(res / "providers/claude.toml", std::to_string(i));
  put(res / "providers/codex.toml", "c");
  ASSERT_TRUE(w.wait_for(2));
  // Twice the delay, long enough for a surplus third message to turn up before the count is
  // checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto m = w.messages();
  ASSERT_EQ(m.size(), 2u);
  std::vector<std::string> paths{m[0]["paths"][0], m[1]["paths"][0]};
  // Which of the two paths falls quiet first is not fixed, so they are sorted before comparing.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{p(res / "providers/claude.toml"), p(res / "providers/codex.toml")}));
}

}  // namespace
