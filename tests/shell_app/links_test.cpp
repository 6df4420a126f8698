/*
 * Follows a link with the glimmet scheme from a process's arguments to the pages. The first tests
 * pin the pure parts, which link an argv yields and how the desktop entry names the program. The
 * later ones run a DeepLink plugin against a FakeApp, where init comes first and
 * on_secondary_instance reaches the plugin through the app's plugin list. The hand-over tests
 * check the message that carries a second launch's folder and arguments, and the path of the
 * socket it uses.
 */
#include <gtest/gtest.h>

#include <deep_link/deep_link.h>
#include <single_instance/single_instance.h>

#include <fstream>
#include <sstream>

#include "lib/app.h"
#include "support/fakes.h"

namespace {

namespace dl = framework::plugins::deep_link;
namespace si = framework::plugins::single_instance;

const std::vector<std::string> kSchemes = {"glimmet"};

TEST(DeepLinkRule, AcceptsOneLinkOfAConfiguredScheme) {
  struct Case {
    std::vector<std::string> argv;
    std::optional<std::string> link;
  } cases[] = {
      {{"/usr/bin/wobbin", "glimmet://auth/callback#access_token=a&refresh_token=b"},
       "glimmet://auth/callback#access_token=a&refresh_token=b"},
      {{"wobbin", "GLIMMET://Auth/x y"}, "glimmet://Auth/x%20y"},
      {{"wobbin", "glimmet:/x?a=|"}, "glimmet:/x?a=|"},
      {{"wobbin", "https://example.com/"}, std::nullopt},
      {{"wobbin", "not a url"}, std::nullopt},
      {{"wobbin", "glimmet://a", "glimmet://b"}, std::nullopt},
      {{"wobbin"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(dl::accepted_link(c.argv, kSchemes), c.link) << c.argv.size();
}

// Exec values are unescaped twice, first as a desktop entry string and then as a quoted argument.
// A dollar sign or backtick therefore needs two backslashes before it, and one backslash in the
// path becomes four. A percent sign is doubled because a single one starts a field code such as
// %u, which stays outside the quotes as an argument of its own.
TEST(DeepLinkRegistration, ExecQuotesThePathAndPassesTheLinkAlone) {
  struct Case {
    std::string exe, exec;
  } cases[] = {
      {"/opt/wobbin/wobbin", R"("/opt/wobbin/wobbin" %u)"},
      {"/home/a b/wobbin", R"("/home/a b/wobbin" %u)"},
      {"/x/100%/w", R"("/x/100%%/w" %u)"},
      {"/x/$HOME/`w`", R"("/x/\\$HOME/\\`w\\`" %u)"},
      {"/x/q\"uote", R"("/x/q\\"uote" %u)"},
      {"/x/back\\slash", R"("/x/back\\\\slash" %u)"},
  };
  for (const auto& c : cases) {
    auto exec = dl::desktop_exec(c.exe);
    ASSERT_TRUE(exec) << c.exe;
    EXPECT_EQ(*exec, c.exec);
  }
  // A path with a line break, or no path, gives no Exec value at all instead of a damaged entry.
  EXPECT_FALSE(dl::desktop_exec("/x/new\nline"));
  EXPECT_FALSE(dl::desktop_exec(""));
}

// A file that cannot be opened reads as an empty string, so a missing desktop entry shows up as a
// failed comparison.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(DeepLinkRegistration, WritesTheUsersDesktopEntryAtEveryStart) {
  // The process id keeps parallel runs apart, and the removal clears what an earlier process with
  // the same id may have left.
  auto home = std::filesystem::temp_directory_path() / ("shell-links-" + std::to_string(::getpid()));
  std::filesystem::remove_all(home);
  auto app = std::make_shared<FakeApp>();
  dl::Options o;
  // The lambda holds home by reference, which works because home is declared before the plugin and
  // so outlives it.
  o.env = [&](const std::string& n) -> std::optional<std::string> {
    if (n == "XDG_DATA_HOME") return (home / "data").string();
    return std::nullopt;
  };
  o.executable = "/opt/w b/wobbin";
  o.launch_args = std::vector<std::string>{"/opt/w b/wobbin"};
  o.run_xdg_mime = false;
  dl::DeepLink plugin(o);
  ASSERT_TRUE(plugin.init(app));
  EXPECT_EQ(plugin.schemes(), kSchemes);
  auto file = home / "data" / "applications" / "com.wobbin.test.desktop";
  ASSERT_TRUE(plugin.register_scheme("glimmet"));
  const std::string expected =
      "[Desktop Entry]\nType=Application\nName=Wobbin\nComment=URL:com.wobbin.test protocol\n"
      "Exec=\"/opt/w b/wobbin\" %u\nTerminal=false\nNoDisplay=true\nMimeType=x-scheme-handler/glimmet;\n";
  EXPECT_EQ(read_file(file), expected);
  // The temporary stream closes at the end of this statement, so "stale" is on disk before the
  // next call. Registration must replace the existing content, not skip a file that is already
  // there.
  std::ofstream(file) << "stale";
  ASSERT_TRUE(plugin.register_scheme("glimmet"));
  EXPECT_EQ(read_file(file), expected);
  std::filesystem::remove_all(home);

  // No home at all: an error the caller may ignore.
  dl::Options none = o;
  // With every variable unset, init still succeeds and the failure is confined to register_scheme.
  none.env = [](const std::string&) { return std::optional<std::string>{}; };
  dl::DeepLink homeless(none);
  ASSERT_TRUE(homeless.init(app));
  EXPECT_FALSE(homeless.register_scheme("glimmet"));
}

std::unique_ptr<dl::DeepLink> links_for(std::vector<std::string> launch) {
  dl::Options o;
  o.launch_args = std::move(launch);
  o.run_xdg_mime = false;
  return std::make_unique<dl::DeepLink>(o);
}

TEST(DeepLinkCurrent, IsThisLaunchsLinkUntilAHandOverBringsAnother) {
  auto app = std::make_shared<FakeApp>();
  auto plugin = links_for({"wobbin", "glimmet://auth/callback?x=1"});
  ASSERT_TRUE(plugin->init(app));
  EXPECT_EQ(plugin->get_current(), std::vector<std::string>{"glimmet://auth/callback?x=1"});

  // The app takes ownership on the next line and leaves the unique_ptr null, so this raw pointer
  // is how the test still reaches the plugin.
  auto* raw = plugin.get();
  app->plugins.push_back(std::move(plugin));
  // Of the three hand-overs just this one carries an acceptable link. The other two must neither
  // emit an event nor clear the current link, hence one event in total and "#t=2" at the end.
  wobbin::on_secondary_instance(app, {"wobbin", "glimmet://auth/callback#t=2"}, "/tmp");
  wobbin::on_secondary_instance(app, {"wobbin", "https://x/"}, "/tmp");
  wobbin::on_secondary_instance(app, {"wobbin"}, "/tmp");
  auto events = app->take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (Event{"*", "deep-link://new-url", R"(["glimmet://auth/callback#t=2"])"}));
  EXPECT_EQ(raw->get_current(), std::vector<std::string>{"glimmet://auth/callback#t=2"});

  auto cold = links_for({"wobbin"});
  ASSERT_TRUE(cold->init(app));
  // A launch without a link gives no value, which is distinct from an empty list.
  EXPECT_EQ(cold->get_current(), std::nullopt);
  std::optional<framework::Reply> reply;
  framework::Invoke inv("plugin:deep-link|get_current", nlohmann::json::object(), "social", app,
                        [&](framework::Reply r) { reply = r; });
  // The reply callback has to run before handle returns, since the captured variable is read
  // straight afterwards.
  EXPECT_TRUE(raw->handle("get_current", inv));
  ASSERT_TRUE(reply && reply->ok);
  EXPECT_EQ(reply->body, R"(["glimmet://auth/callback#t=2"])");
}

TEST(SecondaryLaunch, WithoutTheDeepLinkPluginOnlyWritesItsLine) {
  auto app = std::make_shared<FakeApp>();
  testing::internal::CaptureStderr();
  wobbin::on_secondary_instance(app, {"wobbin", "glimmet://a"}, "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "single-instance: secondary launch forwarded to primary instance\n");
  EXPECT_TRUE(app->take_events().empty());
}

TEST(HandOver, KeepsFoldersAndArgumentsWhole) {
  struct Case {
    std::string cwd;
    std::vector<std::string> argv;
  } cases[] = {
      {"/tmp/a|b", {"/usr/bin/wobbin", "glimmet://auth/callback?state=x|y"}},
      {"", {}},
      {"/home/u/new\nline", {"wobbin", "", "quote\" and \\ and \x01"}},
      {"/文件夹", {"wobbin", "链接"}},
  };
  // Each pair must survive encoding and decoding unchanged, including an empty argument, a control
  // byte and the separators a simpler format might split on. The encoded form stays on one line
  // even when the folder name contains a newline.
  for (const auto& c : cases) {
    std::string line = si::encode_handover(c.cwd, c.argv);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    auto back = si::decode_handover(line);
    ASSERT_TRUE(back) << line;
    EXPECT_EQ(back->cwd, c.cwd);
    EXPECT_EQ(back->argv, c.argv);
  }
}

TEST(HandOver, NonUnicodeFolderIsSentEmptyAndBrokenMessagesAreRefused) {
  // Invalid UTF-8 is treated differently by field: a bad folder becomes empty as a whole, while in
  // an argument just the bad byte turns into U+FFFD, so "a\xffz" keeps its a and z.
  auto back = si::decode_handover(si::encode_handover("/tmp/\xff", {"wobbin", "a\xffz"}));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->cwd, "");
  EXPECT_EQ(back->argv, (std::vector<std::string>{"wobbin", "a\xEF\xBF\xBDz"}));
  for (const char* bad : {"", "[]", "{\"cwd\":1,\"argv\":[]}", "{\"cwd\":\"\"}", "{\"cwd\":\"\",\"argv\":[1]}", "{"})
    EXPECT_FALSE(si::decode_handover(bad)) << bad;
}

TEST(HandOver, SocketLivesInTheUsersRuntimeFolder) {
  // The map is captured by value, so the returned lookup stays valid after the argument is gone.
  auto env = [](std::map<std::string, std::string> vars) {
    return [vars](const std::string& n) -> std::optional<std::string> {
      auto it = vars.find(n);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
  };
  // An absolute runtime folder gives a name without the user id. The fallbacks put the id in the
  // name, as in com.x-7-si, and a relative runtime folder is ignored in favour of them.
  EXPECT_EQ(si::socket_path("com.x", env({{"XDG_RUNTIME_DIR", "/run/user/7"}}), 7), "/run/user/7/com.x-si");
  EXPECT_EQ(si::socket_path("com.x", env({{"XDG_RUNTIME_DIR", "relative"}}), 7), "/tmp/com.x-7-si");
  EXPECT_EQ(si::socket_path("com.x", env({{"TMPDIR", "/var/t"}}), 9), "/var/t/com.x-9-si");
}

}  // namespace
