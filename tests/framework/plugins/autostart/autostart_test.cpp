/*
 * Tests the plugin that has the desktop start the program at login, by means of an entry file in
 * the user's autostart folder. The fixture supplies a temporary home, a fake app and a map that
 * stands in for the process environment, so the paths resolve below that folder. Tests either send
 * commands as a page would, through run, or call entry_path, enable and disable directly, and then
 * look at the file on disk.
 */
#include <autostart/autostart.h>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "support/fake_app.h"
#include "support/test_folder.h"

namespace {

namespace as = framework::plugins::autostart;
namespace fs = std::filesystem;
using nlohmann::json;

class AutoStartTest : public ::testing::Test {
 protected:
  // Has to stay the first member: the initialisers of env and app both read home.root(), and
  // members are initialised in declaration order.
  TestFolder home;
  std::map<std::string, std::string> env{{"HOME", home.root().string()}};
  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>(home.root() / "data");

  // The default path holds a space so that quoting matters in each entry; passing nullopt leaves
  // the plugin to find the program itself.
  std::unique_ptr<as::AutoStart> make(std::vector<std::string> args = {},
                                      std::optional<std::string> executable = "/opt/w b/wobbin") {
    as::Options o;
    // Looks names up in the fixture's map at the time of the call, so the plugin must not outlive
    // the fixture. A missing name gives nullopt, which differs from a variable set to an empty
    // string.
    o.env = [this](const std::string& n) -> std::optional<std::string> {
      auto it = env.find(n);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    o.executable = std::move(executable);
    o.launch_args = std::move(args);
    auto plugin = std::make_unique<as::AutoStart>(std::move(o));
    EXPECT_TRUE(plugin->init(app));
    return plugin;
  }

  framework::Reply run(as::AutoStart& plugin, const std::string& command) {
    auto reply = call(app, command, json::object(), [&](framework::Invoke& i) { return plugin.handle(i.command(), i); });
    EXPECT_TRUE(reply) << command;
    // An unhandled command is reported above, yet the test can go on with a failed reply instead
    // of reading an empty optional.
    return reply.value_or(framework::Reply{false, "not handled"});
  }
};

TEST_F(AutoStartTest, PagesSwitchTheLogOnEntryOnAndOff) {
  auto plugin = make();
  EXPECT_EQ(plugin->name(), "autostart");
  auto entry = home.root() / ".config" / "autostart" / "com.wobbin.test.desktop";

  EXPECT_EQ(run(*plugin, "is_enabled").body, "false");
  auto on = run(*plugin, "enable");
  EXPECT_TRUE(on.ok) << on.body;
  EXPECT_EQ(on.body, "null");
  EXPECT_EQ(run(*plugin, "is_enabled").body, "true");
  // Exec is split into arguments at spaces, so the path is quoted there; TryExec is a single
  // string and takes the path bare.
  EXPECT_EQ(TestFolder::read(entry),
            "[Desktop Entry]\nType=Application\nName=com.wobbin.test\nExec=\"/opt/w b/wobbin\"\n"
            "TryExec=/opt/w b/wobbin\nTerminal=false\nStartupNotify=false\nX-GNOME-Autostart-enabled=true\n");
  EXPECT_FALSE(fs::exists(entry.parent_path() / ".com.wobbin.test.desktop.tmp"));
  // Made for the user alone: the folders it made and the entry.
  for (const auto& [path, mode] : {std::pair{entry.parent_path().parent_path(), 0700u}, {entry.parent_path(), 0700u}, {entry, 0600u}}) {
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
    // The mask drops the file type and keeps the permission bits together with setuid, setgid and
    // sticky.
    EXPECT_EQ(st.st_mode & 07777, mode) << path;
  }

  // A second enable rewrites the entry in place; a second disable has nothing to do.
  EXPECT_TRUE(run(*plugin, "enable").ok);
  EXPECT_EQ(run(*plugin, "disable").body, "null");
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(run(*plugin, "is_enabled").body, "false");
  auto again = run(*plugin, "disable");
  EXPECT_TRUE(again.ok) << again.body;

  framework::Invoke other("x", json::object(), "social", app, [](framework::Reply) {});
  // False means the command is not this plugin's. Called directly, since run expects each command
  // to be handled.
  EXPECT_FALSE(plugin->handle("toggle", other));
}

TEST_F(AutoStartTest, TheConfigHomeComesFromXdgWhenItIsAbsolute) {
  struct Case {
    // nullopt leaves the variable unset; an empty or relative value must lead to the same
    // fallback, .config under HOME.
    std::optional<std::string> xdg;
    fs::path folder;
  } cases[] = {
      {(home.root() / "xdg").string(), home.root() / "xdg" / "autostart"},
      {"relative/xdg", home.root() / ".config" / "autostart"},
      {"", home.root() / ".config" / "autostart"},
      {std::nullopt, home.root() / ".config" / "autostart"},
  };
  for (const auto& c : cases) {
    // The map lives on between cases, so an unset variable has to be erased explicitly.
    if (c.xdg) env["XDG_CONFIG_HOME"] = *c.xdg;
    else env.erase("XDG_CONFIG_HOME");
    auto plugin = make();
    auto path = plugin->entry_path();
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, c.folder / "com.wobbin.test.desktop") << c.xdg.value_or("(unset)");
    ASSERT_TRUE(plugin->enable());
    EXPECT_TRUE(fs::is_regular_file(*path));
    // Three of the cases share one folder; removing the entry lets each begin without it.
    ASSERT_TRUE(plugin->disable());
  }
}

TEST_F(AutoStartTest, LaunchArgumentsFollowTheQuotedProgram) {
  auto plugin = make({"--hidden", "100%", "a \"b\""});
  ASSERT_TRUE(plugin->enable());
  auto text = TestFolder::read(*plugin->entry_path());
  // Two layers of escaping meet here. A percent sign is doubled because a single one starts a
  // field code in Exec. A quote inside an argument first becomes \" and then, as the backslash is
  // escaped again for the string value, \\" in the file.
  EXPECT_NE(text.find("Exec=\"/opt/w b/wobbin\" \"--hidden\" \"100%%\" \"a \\\\\"b\\\\\"\"\n"), std::string::npos) << text;

  // An entry's value is confined to one line, so the argument is refused and the reason reaches
  // the page.
  auto bad = make({"two\nlines"});
  auto refused = run(*bad, "enable");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.body, "a launch argument: an argument holds a line break");
}

TEST_F(AutoStartTest, TheEntryStartsTheAppImageWhenTheProgramRunsFromOne) {
  struct Case {
    std::optional<std::string> appimage;
    std::string exec;
  } cases[] = {
      // The desktop skips the entry once that file is gone: TryExec names it, as a string value.
      {"/home/u/Apps/Wobbin.AppImage", "Exec=\"/home/u/Apps/Wobbin.AppImage\"\nTryExec=/home/u/Apps/Wobbin.AppImage\n"},
      {"/home/u/A\\pps/W.AppImage", "TryExec=/home/u/A\\\\pps/W.AppImage\n"},
      // Not an AppImage (or a value that is no path): the running file itself.
      {std::nullopt, "Exec=\"" + fs::read_symlink("/proc/self/exe").string() + "\"\n"},
      {"Wobbin.AppImage", "Exec=\"" + fs::read_symlink("/proc/self/exe").string() + "\"\n"},
  };
  for (const auto& c : cases) {
    if (c.appimage) env["APPIMAGE"] = *c.appimage;
    else env.erase("APPIMAGE");
    // With no executable given, the program comes from APPIMAGE when that holds an absolute path,
    // otherwise from the link /proc/self/exe.
    auto plugin = make({}, std::nullopt);
    ASSERT_TRUE(plugin->enable());
    auto text = TestFolder::read(*plugin->entry_path());
    EXPECT_NE(text.find(c.exec), std::string::npos) << text;
  }
}

TEST_F(AutoStartTest, FailuresRejectWithTheirReason) {
  // XDG_CONFIG_HOME is not in the map either, so no config folder can be derived and even
  // is_enabled rejects instead of answering false.
  env.erase("HOME");
  auto homeless = make();
  for (const char* command : {"is_enabled", "enable", "disable"}) {
    auto r = run(*homeless, command);
    EXPECT_FALSE(r.ok) << command;
    EXPECT_EQ(r.body, "no home folder");
  }

  // The config home is a file, so no folder can be made in it.
  env["HOME"] = home.root().string();
  TestFolder::write(home.root() / ".config", "not a folder");
  auto blocked = make();
  auto r = run(*blocked, "enable");
  EXPECT_FALSE(r.ok);
  // rfind from position 0 compares the start only, which leaves the rest of the message open.
  EXPECT_EQ(r.body.rfind("cannot create " + (home.root() / ".config" / "autostart").string(), 0), 0u) << r.body;
  // Asking is no failure here: there can be no entry below a plain file, so the answer is false.
  EXPECT_EQ(run(*blocked, "is_enabled").body, "false");
}

}  // namespace
