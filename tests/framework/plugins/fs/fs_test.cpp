/*
 * Drives the file system plugin through its commands, the way a window would, against a folder
 * tree built on disk. In the fixture, run() sends a command under the current scope, while ok()
 * and refused() wrap it, check the outcome and hand back the parsed reply or the error text.
 * LiveWatch builds its own Invoke instead, because a watch goes on sending channel messages after
 * the call has been answered. Open files, line readers and watches are kept in the app's resource
 * table under the window "social", so a number returned by one command is what the next one takes.
 */
#include <fs/fs.h>

#include <framework/resources.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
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

// Makes missing parent folders and replaces what the file held. The stream is a temporary, so the
// data is flushed and the file closed before put() returns, and a command run next sees the whole
// content.
void put(const stdfs::path& p, const std::string& data) {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

// A resource folder with files, links leading in and out, and an application data folder
// beside it that the scope leaves out.
class FsTest : public ::testing::Test {
 protected:
  // The process id keeps test programs running side by side out of each other's folders. res and
  // data are built from root, so root must stay declared before them.
  stdfs::path root = stdfs::temp_directory_path() / ("fs-plugin-" + std::to_string(::getpid()));
  stdfs::path res = root / "resources";
  stdfs::path data = root / "data";
  std::shared_ptr<FakeApp> app;
  std::unique_ptr<framework::Plugin> plugin = framework::plugins::fs::init();
  framework::Scope scope;

  // Clears the folder first, since an aborted run with the same process id may have left one
  // behind. The app is made last, once the folders it points to exist.
  void SetUp() override {
    stdfs::remove_all(root);
    put(res / "providers/claude.toml", "name = \"claude\"\n");
    // The length is given because the literal begins with a NUL byte; without it the string would
    // be empty.
    put(res / "bytes.bin", std::string("\x00\x01\xff\x7f", 4));
    // A lone 0xE9 is "é" in Latin-1, but in UTF-8 it starts a three-byte sequence that never
    // comes, so this file reads as bytes and not as text.
    put(res / "latin1.txt", "caf\xe9");
    // One line ending of each sort: CRLF, LF, an empty line, a line holding a three-byte
    // character, and a last line that begins with a space and has no end.
    put(res / "lines.txt", "one\r\ntwo\n\n\xe5\xa4\x9a\n last");
    put(data / "com.wobbin.test/skins/x/skin.json", "{}");
    put(root / "outside/secret.txt", "secret");
    stdfs::create_symlink(root / "outside/secret.txt", res / "link-out");
    stdfs::create_directory_symlink(root / "outside", res / "dir-out");
    stdfs::create_symlink(res / "providers/claude.toml", res / "link-in");
    app = std::make_shared<FakeApp>(data, res);
    // The first entry stands for the folder itself, the second for what lies below it.
    scope.allow = {{{"path", "$RESOURCE"}}, {{"path", "$RESOURCE/**"}}};
  }
  void TearDown() override {
    app->state_map().clear();  // watchers stop before their folders go
    stdfs::remove_all(root);
  }

  // Takes the scope as it is at the moment of the call, so a test can change the member halfway
  // and see the effect on the next command.
  CallResult run(const std::string& cmd, json args) { return call_plugin(*plugin, app, cmd, std::move(args), scope); }
  // Uses EXPECT because ASSERT cannot return from a function with a value. After a failure the
  // caller gets a null json and the test goes on, so a null result alone does not prove success;
  // the recorded failure tells the two apart.
  json ok(const std::string& cmd, json args) {
    auto r = run(cmd, args);
    EXPECT_TRUE(r.handled) << cmd;
    EXPECT_TRUE(r.reply.ok) << cmd << " " << args.dump() << ": " << r.reply.body;
    return r.reply.ok ? json::parse(r.reply.body) : json();
  }
  // The body comes back unparsed: an error is plain text, while a successful reply is JSON.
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
  // lstat is left out here and tried below, because for a link it has a different answer.
  const char* commands[] = {"exists", "stat", "open", "read_dir", "read_file", "read_text_file",
                            "read_text_file_lines"};
  for (const char* cmd : commands)
    for (const auto& path : outside) {
      SCOPED_TRACE(std::string(cmd) + " " + path);
      // The message repeats the path as the caller wrote it, not where it resolves to, so
      // "link-out" does not reveal its target.
      EXPECT_EQ(refused(cmd, {{"path", path}}), "forbidden path: " + path);
    }
  for (const auto& path : outside) {
    if (path == p(res / "link-out")) continue;  // lstat looks at the link itself
    // Only the last part of the path is left unfollowed: dir-out/secret.txt is still refused,
    // since the linked folder on the way leads out.
    EXPECT_EQ(refused("lstat", {{"path", path}}), "forbidden path: " + path);
  }
  // One forbidden path refuses the whole watch, though the first path in the list is allowed.
  EXPECT_EQ(refused("watch", {{"paths", json::array({p(res), p(root / "outside")})}, {"onEvent", {{"__channel__", 1}}}}),
            "forbidden path: " + p(root / "outside"));
  // The same file by a path inside reads; a call with no scope reads nothing.
  EXPECT_EQ(ok("read_text_file", {{"path", p(res / "link-in")}}), "name = \"claude\"\n");
  // A ".." is not refused as such; what counts is where the path ends up, and this one stays
  // inside.
  EXPECT_EQ(ok("read_text_file", {{"path", p(res / "providers/../link-in")}}), "name = \"claude\"\n");
  EXPECT_EQ(ok("read_text_file", {{"path", "providers/claude.toml"}, {"options", {{"baseDir", "Resource"}}}}),
            "name = \"claude\"\n");
  // A base folder helps to build the path but grants nothing: the result lies in the data folder,
  // which the scope does not name.
  EXPECT_THAT(refused("read_text_file", {{"path", "com.wobbin.test/skins/x/skin.json"}, {"options", {{"baseDir", "AppData"}}}}),
              HasSubstr("forbidden path: "));
  // Even the resource folder itself, which exists, is refused rather than reported as present or
  // missing.
  scope = {};
  EXPECT_EQ(refused("exists", {{"path", p(res)}}), "forbidden path: " + p(res));
}

TEST_F(FsTest, ReadsFilesFoldersAndTheirKinds) {
  EXPECT_EQ(ok("exists", {{"path", p(res / "bytes.bin")}}), true);
  // A missing file inside the scope is an answer, not an error; outside the scope the same command
  // is refused.
  EXPECT_EQ(ok("exists", {{"path", p(res / "nothing-here")}}), false);
  EXPECT_EQ(ok("read_file", {{"path", p(res / "bytes.bin")}}), json::array({0, 1, 255, 127}));
  // nlohmann stores a char as a number, so this expects 99, 97, 102 and 233.
  EXPECT_EQ(ok("read_file", {{"path", p(res / "latin1.txt")}}), json::array({'c', 'a', 'f', 0xe9}));
  EXPECT_EQ(refused("read_text_file", {{"path", p(res / "latin1.txt")}}),
            "file " + p(res / "latin1.txt") + " is not valid UTF-8 text");
  EXPECT_THAT(refused("read_file", {{"path", p(res / "nothing-here")}}), HasSubstr("No such file or directory"));
  EXPECT_THAT(refused("read_file", {{"path", p(res / "providers")}}), HasSubstr("Is a directory"));

  // stat follows the link and describes the target. The size is that of the text: 7 characters for
  // `name = `, 8 for the quoted name and 1 for the newline make 16.
  auto stat = ok("stat", {{"path", p(res / "link-in")}});
  EXPECT_EQ(stat["isFile"], true);
  EXPECT_EQ(stat["isSymlink"], false);
  EXPECT_EQ(stat["size"], 16);
  EXPECT_TRUE(stat["mtime"].is_number());
  // lstat describes the link itself, which is therefore not a file. The same holds for link-out,
  // whose target stat may not look at.
  auto lstat = ok("lstat", {{"path", p(res / "link-in")}});
  EXPECT_EQ(lstat["isSymlink"], true);
  EXPECT_EQ(lstat["isFile"], false);
  EXPECT_EQ(ok("lstat", {{"path", p(res / "link-out")}})["isSymlink"], true);
  EXPECT_EQ(ok("stat", {{"path", p(res)}})["isDirectory"], true);
  // An argument of the wrong type is refused with an error that names the argument, the command
  // and the value it got.
  EXPECT_EQ(refused("read_file", {{"path", 5}}),
            "invalid args `path` for command `read_file`: invalid type: integer `5`, expected a string");

  // The names are compared in order, so the listing has to come sorted by name; the positions used
  // below rely on that too.
  const json listing = ok("read_dir", {{"path", p(res)}});
  std::vector<std::string> names;
  for (const auto& e : listing) names.push_back(e["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"bytes.bin", "dir-out", "latin1.txt", "lines.txt", "link-in",
                                             "link-out", "providers"}));
  // A link in a listing carries both facts: isSymlink for itself and isDirectory for what it
  // points to. stat on a link, by contrast, says isSymlink false.
  EXPECT_EQ(listing[1], (json{{"name", "dir-out"}, {"isDirectory", true}, {"isFile", false}, {"isSymlink", true}}));
  EXPECT_EQ(listing[6], (json{{"name", "providers"}, {"isDirectory", true}, {"isFile", false}, {"isSymlink", false}}));
}

TEST_F(FsTest, AnOpenFileReadsSeeksAndCloses) {
  // Asking for write access is refused outright, even for a file the scope allows.
  EXPECT_EQ(refused("open", {{"path", p(res / "bytes.bin")}, {"options", {{"write", true}}}}),
            "files can be opened for reading only");
  const json rid = ok("open", {{"path", p(res / "bytes.bin")}, {"options", {{"read", true}}}});
  ASSERT_TRUE(rid.is_number_unsigned());
  // The file has four bytes: a read of 3 leaves one, the next read of 10 returns just that one,
  // and at the end an empty array comes back instead of an error.
  EXPECT_EQ(ok("read", {{"rid", rid}, {"len", 3}}), json::array({0, 1, 255}));
  EXPECT_EQ(ok("read", {{"rid", rid}, {"len", 10}}), json::array({127}));
  EXPECT_EQ(ok("read", {{"rid", rid}, {"len", 10}}), json::array());
  // whence 0 counts from the start, 1 from the current position and 2 from the end. The reply is
  // the new absolute position: 1, then 1 + 1 = 2, then 4 - 1 = 3, which leaves the last byte to
  // read.
  EXPECT_EQ(ok("seek", {{"rid", rid}, {"offset", 1}, {"whence", 0}}), 1);
  EXPECT_EQ(ok("seek", {{"rid", rid}, {"offset", 1}, {"whence", 1}}), 2);
  EXPECT_EQ(ok("seek", {{"rid", rid}, {"offset", -1}, {"whence", 2}}), 3);
  EXPECT_EQ(ok("read", {{"rid", rid}, {"len", 10}}), json::array({127}));
  EXPECT_THAT(refused("seek", {{"rid", rid}, {"offset", -10}, {"whence", 0}}), HasSubstr("Invalid argument"));
  EXPECT_EQ(ok("fstat", {{"rid", rid}})["size"], 4);

  // Another window's number is no number; a line reader is not a file.
  framework::ResourceTable& table = framework::resource_table(*app);
  // The table is asked with a window name as well as a number, so "pet" finds nothing under a
  // number that belongs to "social".
  EXPECT_FALSE(table.get<framework::Resource>("pet", rid.get<std::uint32_t>()));
  // Closing is a command of another plugin, yet it works on the same table, so files opened here
  // are released there.
  auto closed = framework::make_resource_commands();
  EXPECT_TRUE(call_plugin(*closed, app, "close", {{"rid", rid}}).reply.ok);
  // A closed number gives the same error from every command tried here, a second close included.
  const std::string gone = "resource id " + std::to_string(rid.get<std::uint32_t>()) + " is invalid";
  EXPECT_EQ(refused("read", {{"rid", rid}, {"len", 1}}), gone);
  EXPECT_EQ(refused("fstat", {{"rid", rid}}), gone);
  EXPECT_EQ(call_plugin(*closed, app, "close", {{"rid", rid}}).reply.body, gone);
  // A line reader gets its number from the same table, but read looks for an open file under it
  // and does not accept another kind of resource.
  const json lines = ok("read_text_file_lines", {{"path", p(res / "lines.txt")}});
  EXPECT_THAT(refused("read", {{"rid", lines}, {"len", 1}}), HasSubstr("is invalid"));
}

TEST_F(FsTest, LinesComeOneByOneWithoutTheirEnds) {
  const json rid = ok("read_text_file_lines", {{"path", p(res / "lines.txt")}});
  std::vector<json> got;
  // The bound makes a reader that never reports its end fail the comparison below instead of
  // running forever.
  for (int i = 0; i < 10; ++i) {
    json line = ok("read_text_file_lines_next", {{"rid", rid}});
    got.push_back(line);
    if (line.is_null()) break;
  }
  // An empty line is "" and the end is null, so a caller must test for null and not for emptiness.
  // The CR of "one\r\n" goes with its LF, the leading space of " last" stays, and the last line
  // comes although nothing ends it.
  EXPECT_EQ(got, (std::vector<json>{"one", "two", "", "\xe5\xa4\x9a", " last", nullptr}));
  EXPECT_EQ(ok("read_text_file_lines_next", {{"rid", rid}}), nullptr);
  // Opening succeeds because no text has been looked at yet; the bad byte is found when its line
  // is asked for.
  const json bad = ok("read_text_file_lines", {{"path", p(res / "latin1.txt")}});
  EXPECT_THAT(refused("read_text_file_lines_next", {{"rid", bad}}), HasSubstr("is not valid UTF-8 text"));
}

// A watch whose channel messages are seen as they come.
struct LiveWatch {
  // Shared with the channel callback, so a message that arrives after this object is gone still
  // finds a live mutex and vector.
  std::shared_ptr<std::pair<std::mutex, std::vector<json>>> seen = std::make_shared<std::pair<std::mutex, std::vector<json>>>();
  framework::Reply reply;

  // The reply callback writes into this object, and the tests read reply right after construction,
  // so they count on handle() answering before it returns. Channel messages may come later from
  // another thread and therefore go through the lock.
  LiveWatch(framework::Plugin& plugin, const std::shared_ptr<framework::App>& app, json args, framework::Scope scope) {
    args["onEvent"] = {{"__channel__", 7}};
    framework::Invoke invoke(
        "watch", args, "social", app, [this](framework::Reply r) { reply = std::move(r); },
        [seen = seen](double, std::string text) {
          std::lock_guard lock(seen->first);
          seen->second.push_back(json::parse(text));
        });
    invoke.set_scope(std::move(scope));
    plugin.handle("watch", invoke);
  }
  // Returns a copy made under the lock, so callers can search it at leisure while more messages
  // come in.
  std::vector<json> messages() {
    std::lock_guard lock(seen->first);
    return seen->second;
  }
  bool wait_for(std::size_t n) {
    return wait_until([n](const std::vector<json>& m) { return m.size() >= n; });
  }
  // Polls every 10 ms, handing done() a fresh copy each time, so the condition runs without the
  // lock held.
  bool wait_until(const std::function<bool(const std::vector<json>&)>& done) {
    // Generous: a loaded machine delivers late, and a passing wait ends at once.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      if (done(messages())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A last look, for messages that came during the final sleep.
    return done(messages());
  }
};

// The shape of a change message as the channel delivers it: the kind of change and an array with
// the one path it concerns.
json change(const std::string& type, const stdfs::path& p) { return {{"type", type}, {"paths", json::array({p.string()})}}; }

TEST_F(FsTest, WatchSendsChangesUntilUnwatched) {
  LiveWatch w(*plugin, app, {{"paths", p(res)}, {"options", {{"recursive", true}}}}, scope);
  ASSERT_TRUE(w.reply.ok) << w.reply.body;
  stdfs::create_directory(res / "fresh");
  // The folder must be reported before a file goes into it; that fixes the order of the first
  // messages compared below.
  ASSERT_TRUE(w.wait_for(1));
  put(res / "fresh/new.txt", "x");  // a folder made after the watch began is watched too
  ASSERT_TRUE(w.wait_for(2));
  std::error_code ec;
  stdfs::remove(res / "bytes.bin", ec);
  const json removed = change("remove", res / "bytes.bin");
  // The messages keep the order of the changes, so once the removal is in, those for the new file
  // are in as well and m[0] to m[2] can be read.
  EXPECT_TRUE(w.wait_until([&](const std::vector<json>& m) { return std::count(m.begin(), m.end(), removed) == 1; }));
  auto m = w.messages();
  EXPECT_EQ(m[0], change("create", res / "fresh"));
  // One put() of a new file gives two messages: create when it is opened and modify when the data
  // is written.
  EXPECT_EQ(m[1], change("create", res / "fresh/new.txt"));
  EXPECT_EQ(m[2], change("modify", res / "fresh/new.txt"));
  // Nothing through the linked folder that leads out.
  put(root / "outside/other.txt", "o");

  const json rid = json::parse(w.reply.body);
  // A number far beyond the one just given out stands for a watch that does not exist.
  EXPECT_EQ(refused("unwatch", {{"rid", rid.get<std::uint32_t>() + 100}}),
            "resource id " + std::to_string(rid.get<std::uint32_t>() + 100) + " is invalid");
  EXPECT_TRUE(ok("unwatch", {{"rid", rid}}).is_null());
  // Counted after unwatch has answered; from here on the number must not grow.
  const auto before = w.messages().size();
  // A second watch of the same folder tells when the change has been delivered.
  LiveWatch witness(*plugin, app, {{"paths", p(res)}}, scope);
  ASSERT_TRUE(witness.reply.ok) << witness.reply.body;
  put(res / "after.txt", "a");
  ASSERT_TRUE(witness.wait_until([&](const std::vector<json>& m) {
    return std::count(m.begin(), m.end(), change("create", res / "after.txt")) > 0;
  }));
  // The witness has already heard of after.txt, so a message still meant for the first watch would
  // have had its chance to arrive.
  EXPECT_EQ(w.messages().size(), before);
  for (const auto& msg : w.messages()) EXPECT_THAT(msg.dump(), ::testing::Not(HasSubstr("outside")));
}

TEST_F(FsTest, ADelayedWatchSendsOneMessagePerQuietPath) {
  LiveWatch w(*plugin, app, {{"paths", json::array({p(res / "providers")})}, {"options", {{"delayMs", 150}}}}, scope);
  ASSERT_TRUE(w.reply.ok) << w.reply.body;
  // Five writes in quick succession fall within the 150 ms delay and become one message;
  // codex.toml has its own, which makes two in total.
  for (int i = 0; i < 5; ++i) put(res / "providers/claude.toml", std::to_string(i));
  put(res / "providers/codex.toml", "c");
  ASSERT_TRUE(w.wait_for(2));
  // A later change of a third file comes after anything the first two could still send.
  put(res / "providers/zz-last.toml", "z");
  const auto last = [&](const json& msg) { return msg["paths"][0] == p(res / "providers/zz-last.toml"); };
  ASSERT_TRUE(w.wait_until([&](const std::vector<json>& seen) { return std::any_of(seen.begin(), seen.end(), last); }));
  auto m = w.messages();
  // Drops the last file's first message and whatever follows, leaving what was sent for the other
  // two. An extra message for claude.toml would make the count 3.
  m.erase(std::find_if(m.begin(), m.end(), last), m.end());
  ASSERT_EQ(m.size(), 2u);
  // Sorted because the order in which two paths fall quiet is not promised.
  std::vector<std::string> paths{m[0]["paths"][0], m[1]["paths"][0]};
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{p(res / "providers/claude.toml"), p(res / "providers/codex.toml")}));
}

// The program's open descriptors that lead to things like name ("anon_inode:inotify").
std::size_t open_fds_like(const std::string& name) {
  std::size_t n = 0;
  for (const auto& e : stdfs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    auto target = stdfs::read_symlink(e.path(), ec);
    // A descriptor can close between being listed and being read, so a failed lookup is skipped.
    // The match is on part of the target, so a folder's path counts everything open below it.
    if (!ec && target.string().find(name) != std::string::npos) ++n;
  }
  return n;
}

// A link in the folder swapped, as fast as it goes, between a place inside and one outside while
// the commands run: what a command opened is what it checked, so nothing outside ever comes back.
TEST_F(FsTest, ALinkSwappedWhileCommandsRunNeverLeadsOut) {
  // Both places hold a file of the same name, so the path through the folder link is valid
  // whichever way it points, and the contents tell which side answered.
  put(res / "inner/same.txt", "in");
  put(root / "outside/same.txt", "secret");
  const stdfs::path file = res / "swap", folder = res / "swap-dir";
  // Each link is made beside its place and renamed over it, so the name always exists.
  auto point = [](const stdfs::path& link, const stdfs::path& to) {
    stdfs::path fresh = link.string() + ".new";
    std::error_code ec;
    stdfs::remove(fresh, ec);
    stdfs::create_symlink(to, fresh, ec);
    stdfs::rename(fresh, link, ec);
  };
  point(file, res / "inner/same.txt");
  point(folder, res / "inner");
  struct stat outside_file {};
  // The inode number identifies the outside file for the stat case, where no content comes back to
  // compare.
  ASSERT_EQ(::stat((root / "outside/same.txt").c_str(), &outside_file), 0);

  std::atomic<bool> stop{false};
  // Between this start and the join below there must be no early return, ASSERT included:
  // destroying a thread that is still joinable ends the program.
  std::thread swapper([&] {
    for (bool out = false; !stop.load(); out = !out) {
      point(file, out ? root / "outside/same.txt" : res / "inner/same.txt");
      point(folder, out ? root / "outside" : res / "inner");
    }
  });
  auto closer = framework::make_resource_commands();
  std::size_t calls = 0, inside = 0, escapes = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  // Stops after 3 seconds or 200000 calls, whichever comes first. Both limits are looked at once
  // per round of eight calls.
  while (std::chrono::steady_clock::now() < until && calls < 200000) {
    for (int which = 0; which < 8; ++which, ++calls) {
      CallResult r;
      bool out = false;
      switch (which) {
        case 0: r = run("read_text_file", {{"path", p(file)}}); out = r.reply.body.find("secret") != std::string::npos; break;
        case 1: r = run("read_text_file", {{"path", p(folder / "same.txt")}}); out = r.reply.body.find("secret") != std::string::npos; break;
        // secret.txt exists only in the outside folder, so its name in a listing, or a "true" from
        // exists, means that the link was followed out.
        case 2: r = run("read_dir", {{"path", p(folder)}}); out = r.reply.body.find("secret.txt") != std::string::npos; break;
        case 3: r = run("exists", {{"path", p(folder / "secret.txt")}}); out = r.reply.ok && r.reply.body == "true"; break;
        case 4:
          r = run("stat", {{"path", p(file)}});
          out = r.reply.ok && json::parse(r.reply.body)["ino"] == outside_file.st_ino;
          break;
        // The length is enough to tell them apart: "secret" is 6 bytes, "in" is 2.
        case 5: r = run("read_file", {{"path", p(folder / "same.txt")}}); out = r.reply.ok && json::parse(r.reply.body).size() == 6; break;
        case 6:
        case 7: {
          r = run(which == 6 ? "open" : "read_text_file_lines", {{"path", p(file)}});
          if (!r.reply.ok) break;
          const json rid = json::parse(r.reply.body);
          auto next = which == 6 ? run("read", {{"rid", rid}, {"len", 16}}) : run("read_text_file_lines_next", {{"rid", rid}});
          // The same word in its two forms: read gives the bytes of "secret" as numbers, the line
          // reader gives a JSON string.
          out = next.reply.body == "[115,101,99,114,101,116]" || next.reply.body == "\"secret\"";
          // Without this the window would reach its limit of 128 open files, and later calls would
          // be refused for that reason instead of the link.
          call_plugin(*closer, app, "close", {{"rid", rid}});
          break;
        }
      }
      if (out) ++escapes;
      if (r.reply.ok) ++inside;
    }
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(escapes, 0u) << "of " << calls << " calls";
  EXPECT_GT(inside, 0u);  // the race ran against places that were inside as well
  // Some calls must also have failed, which shows that the link was met while pointing outside.
  EXPECT_LT(inside, calls);
}

TEST_F(FsTest, OnlyRegularFilesAndFoldersAreRead) {
  // Nobody ever writes to this FIFO, so a plain blocking open for reading would wait forever.
  ASSERT_EQ(::mkfifo((res / "fifo").c_str(), 0600), 0);
  const std::string fifo = p(res / "fifo");
  // More than the workers there are: none of them waits on the FIFO.
  for (int round = 0; round < 3; ++round)
    for (const char* cmd : {"read_file", "read_text_file", "open", "read_text_file_lines"})
      EXPECT_EQ(refused(cmd, {{"path", fifo}}), "failed to read " + fifo + ": not a regular file or folder") << cmd;
  // An ordinary read is still answered after the twelve refused ones.
  EXPECT_EQ(ok("read_text_file", {{"path", p(res / "link-in")}}), "name = \"claude\"\n");
  // Looking at it opens nothing.
  EXPECT_EQ(ok("exists", {{"path", fifo}}), true);
  const json st = ok("stat", {{"path", fifo}});
  EXPECT_EQ(st["isFile"], false);
  EXPECT_EQ(st["isDirectory"], false);
  // Position 2 follows from the sorting: bytes.bin, dir-out, fifo.
  EXPECT_EQ(ok("read_dir", {{"path", p(res)}})[2], (json{{"name", "fifo"}, {"isDirectory", false}, {"isFile", false}, {"isSymlink", false}}));
  EXPECT_THAT(refused("read_dir", {{"path", fifo}}), HasSubstr("not a regular file or folder"));
}

TEST_F(FsTest, AHardLinkIsTheFileItself) {
  // Nothing in a path tells a hard link from the file: one inside the folder reads as inside.
  std::error_code ec;
  stdfs::create_hard_link(root / "outside/secret.txt", res / "hard", ec);
  if (ec) GTEST_SKIP() << "no hard links here: " << ec.message();
  EXPECT_EQ(ok("read_text_file", {{"path", p(res / "hard")}}), "secret");
  // Two names for one file: the one outside and the one just made.
  EXPECT_EQ(ok("stat", {{"path", p(res / "hard")}})["nlink"], 2);
}

TEST_F(FsTest, AWindowHoldsBoundedOpenFilesAndWatchersUntilItsPageGoes) {
  const json watch_args = {{"paths", p(res / "providers")}, {"onEvent", {{"__channel__", 1}}}};
  // A baseline, so that the later counts do not depend on what was already open below the folder.
  const std::size_t fds_before = open_fds_like(p(res));
  std::vector<json> files;
  for (int i = 0; i < 128; ++i)
    files.push_back(ok(i % 2 ? "open" : "read_text_file_lines", {{"path", p(res / "lines.txt")}}));
  // The loop opened 64 files and 64 line readers, and together they fill the limit: either command
  // is now refused.
  EXPECT_EQ(refused("open", {{"path", p(res / "lines.txt")}}), "too many open files: a window may hold at most 128 at once");
  EXPECT_EQ(refused("read_text_file_lines", {{"path", p(res / "lines.txt")}}),
            "too many open files: a window may hold at most 128 at once");
  EXPECT_EQ(open_fds_like(p(res)), fds_before + 128);  // the refused ones closed theirs
  // Watchers count apart from files, and all of them share one inotify instance.
  for (int i = 0; i < 32; ++i) ok("watch", watch_args);
  EXPECT_EQ(refused("watch", watch_args), "too many watchers: a window may hold at most 32 at once");
  EXPECT_EQ(open_fds_like("inotify"), 1u);
  // One closed makes room for one.
  auto closer = framework::make_resource_commands();
  // Index 5 is odd, so this one came from open.
  EXPECT_TRUE(call_plugin(*closer, app, "close", {{"rid", files[5]}}).reply.ok);
  ok("open", {{"path", p(res / "bytes.bin")}});
  // The page gone, its window holds nothing.
  framework::resource_table(*app).close_all("social");
  // One call releases files, line readers and watches alike. The two loops after it reach the full
  // limits again, which shows that the counts went back to zero and not just the descriptors.
  EXPECT_EQ(open_fds_like(p(res)), fds_before);
  for (int i = 0; i < 128; ++i) ok("open", {{"path", p(res / "bytes.bin")}});
  for (int i = 0; i < 32; ++i) ok("watch", watch_args);
  framework::resource_table(*app).close_all("social");
}

TEST_F(FsTest, WatchersOfOneFolderShareItsWatchAndEachHearsOnce) {
  // The providers folder is named twice here, on its own and as part of the recursive watch, yet a
  // change in it must reach this watcher once.
  LiveWatch a(*plugin, app, {{"paths", json::array({p(res), p(res / "providers")})}, {"options", {{"recursive", true}}}}, scope);
  LiveWatch b(*plugin, app, {{"paths", p(res / "providers")}}, scope);
  ASSERT_TRUE(a.reply.ok) << a.reply.body;
  ASSERT_TRUE(b.reply.ok) << b.reply.body;
  put(res / "providers/new.toml", "n");
  const json made = change("create", res / "providers/new.toml");
  // Waits for at least one message; whether there were duplicates is checked at the end, when late
  // ones have had time to come.
  ASSERT_TRUE(a.wait_until([&](const std::vector<json>& m) { return std::count(m.begin(), m.end(), made) >= 1; }));
  ASSERT_TRUE(b.wait_until([&](const std::vector<json>& m) { return std::count(m.begin(), m.end(), made) >= 1; }));
  // One watcher gone leaves the other's watch on the same folder in place.
  EXPECT_TRUE(ok("unwatch", {{"rid", json::parse(a.reply.body)}}).is_null());
  put(res / "providers/later.toml", "l");
  const json later = change("create", res / "providers/later.toml");
  EXPECT_TRUE(b.wait_until([&](const std::vector<json>& m) { return std::count(m.begin(), m.end(), later) == 1; }));
  // Leaves time for a message that should not come: a second copy of the first change, or the
  // later one reaching the closed watch.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto seen = a.messages();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), made), 1);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), later), 0);
}

// A resource folder whose name holds glob characters stands only for itself.
TEST(FsScopeFolder, GlobCharactersInItsNameWidenNothing) {
  const stdfs::path root = stdfs::temp_directory_path() / ("fs-glob-" + std::to_string(::getpid()));
  stdfs::remove_all(root);
  put(root / "r*s/in.txt", "in");
  put(root / "rXs/in.txt", "other");
  put(root / "r[a-z]s/in.txt", "in");
  put(root / "rqs/in.txt", "other");
  framework::Scope scope;
  scope.allow = {{{"path", "$RESOURCE"}}, {{"path", "$RESOURCE/**"}}};
  auto plugin = framework::plugins::fs::init();
  // Read as a pattern, "r*s" would also match rXs and rqs, and "r[a-z]s" would match rqs. Each
  // neighbour is tried with both folders and must be refused.
  for (const char* folder : {"r*s", "r[a-z]s"}) {
    auto app = std::make_shared<FakeApp>(root / "data", root / folder);
    auto r = call_plugin(*plugin, app, "read_text_file", {{"path", "in.txt"}, {"options", {{"baseDir", "Resource"}}}}, scope);
    // The raw reply is compared, so the text keeps its JSON quotes. "other" here would mean that a
    // neighbouring folder was read.
    EXPECT_EQ(r.reply.body, "\"in\"") << folder;
    for (const char* other : {"rXs/in.txt", "rqs/in.txt"}) {
      const std::string path = (root / other).string();
      r = call_plugin(*plugin, app, "read_text_file", {{"path", path}}, scope);
      EXPECT_EQ(r.reply.body, "forbidden path: " + path) << folder;
    }
  }
  // This test has no fixture, so it removes its folder itself.
  stdfs::remove_all(root);
}

}  // namespace
