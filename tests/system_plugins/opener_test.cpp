/*
 * Checks which addresses the opener accepts and how it passes them to an external program. The
 * first test calls the filter directly; the others send commands through call_plugin to a plugin
 * whose handler is a small shell script or a path that does not exist. The script leaves its
 * evidence in the record file, and its exit status arrives through the finished promise.
 */
#include <opener/opener.h>

#include <sys/wait.h>

#include <future>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/calls.h"
#include "support/signing.h"

using nlohmann::json;
using ::testing::HasSubstr;
namespace op = framework::plugins::opener;

TEST(Opener, OnlyWebAndMailAddressesAreOpenable) {
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://wobbin.app", true},
      {"http://wobbin.app/privacy?x=1", true},
      {"HTTPS://wobbin.app", true},
      {"mailto:hello@wobbin.app", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"tel:123", false},
      {"/usr/bin/xterm", false},
      {"--help", false},
      {"https://", false},
      {"https:wobbin.app", false},
      {"mailto:", false},
      {"https://wobbin.app/a b", false},
      {"https://wobbin.app/\nx", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(op::is_openable(c.url), c.ok) << c.url;
}

class OpenerPluginTest : public ::testing::Test {
 protected:
  Signing folder;  // a temporary folder for the stand-in handler
  std::filesystem::path record = folder.dir() / "args";
  std::shared_ptr<framework::App> app = configured_app(framework::AppConfig{});
  // Can be fulfilled once per test: a second handler exit would make set_value throw.
  std::promise<int> finished;

  // The script is run as a program, so it needs the execute permission. The callback captures the
  // fixture, so the plugin must not outlive it; the tests keep it in a local variable.
  std::unique_ptr<framework::Plugin> plugin_with(const std::string& script) {
    const auto program = folder.dir() / "handler";
    write_file(program, "#!/bin/sh\n" + script);
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    op::Options o;
    o.program = program.string();
    o.on_finished = [this](int status) { finished.set_value(status); };
    return op::init(o);
  }
};

TEST_F(OpenerPluginTest, AddressGoesToTheHandlerAsOneArgument) {
  auto plugin = plugin_with("for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record.string() + "'\n");
  // Spaces are refused by the filter, so ${IFS} takes their place: a shell that evaluated this
  // text would run touch and create x.
  const std::string url = "mailto:hello@wobbin.app?subject=a;b`touch${IFS}x`$(touch${IFS}x)";
  auto r = call_plugin(*plugin, app, "open_url", {{"url", url}});
  ASSERT_TRUE(r.reply.ok) << r.reply.body;
  EXPECT_EQ(r.reply.body, "null");
  // Wait for the script to exit before reading the record, which it is still writing until then.
  auto status = finished.get_future().get();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The script prints one line per argument, so a split address would give extra lines.
  EXPECT_EQ(read_file(record), url + "\n");
  EXPECT_FALSE(std::filesystem::exists("x"));
}

TEST_F(OpenerPluginTest, RefusedAddressesNeverStartAnything) {
  auto plugin = plugin_with("touch '" + record.string() + "'\n");
  // In turn: a scheme that is not allowed, an unexpected extra key beside a good address, a url
  // that is not a string, and no url at all.
  for (json args : {json{{"url", "file:///etc/passwd"}}, json{{"url", "https://wobbin.app"}, {"with", "/bin/sh"}},
                    json{{"url", 5}}, json::object()}) {
    auto r = call_plugin(*plugin, app, "open_url", args);
    EXPECT_TRUE(r.handled);
    EXPECT_FALSE(r.reply.ok) << args.dump();
  }
  EXPECT_THAT(call_plugin(*plugin, app, "open_url", {{"url", "file:///etc/passwd"}}).reply.body,
              HasSubstr("not allowed to open url file:///etc/passwd"));
  EXPECT_FALSE(std::filesystem::exists(record));
  // Unlike a refused address, an unknown command is not handled at all, so no reply is waited for.
  EXPECT_FALSE(call_plugin(*plugin, app, "open_path", {{"path", "/"}}).handled);
}

TEST_F(OpenerPluginTest, MissingHandlerIsAnError) {
  op::Options o;
  // The failed start has to show in the reply itself, as no on_finished callback is set.
  o.program = (folder.dir() / "no-such-handler").string();
  auto plugin = op::init(o);
  auto r = call_plugin(*plugin, app, "open_url", {{"url", "https://wobbin.app"}});
  EXPECT_FALSE(r.reply.ok);
  EXPECT_THAT(r.reply.body, HasSubstr("failed to open https://wobbin.app"));
}
