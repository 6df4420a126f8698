/*
 * Checks which addresses the opener plugin passes to its handler program and which it refuses. A
 * small shell script takes the handler's place: it writes what it was given to the record file,
 * and the plugin's on_finished callback fulfils a promise when it ends. A test that expects an
 * opening waits for that promise before reading the record; one that expects a refusal checks that
 * no record was made.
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

// The application's opener grant.
framework::Scope web_mail_tel() {
  framework::Scope s;
  s.allow = {{{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}};
  return s;
}

class OpenerPluginTest : public ::testing::Test {
 protected:
  Signing folder;  // a temporary folder for the stand-in handler
  std::filesystem::path record = folder.dir() / "args";
  std::shared_ptr<framework::App> app = configured_app(framework::AppConfig{});
  // A promise takes one value, so each further opening needs a new one.
  std::promise<int> finished;
  framework::Scope scope = web_mail_tel();

  // Writes the script as an executable file and makes a plugin that starts it. The callback refers
  // to the fixture, so a started handler has to finish before the fixture goes.
  std::unique_ptr<framework::Plugin> plugin_with(const std::string& script) {
    const auto program = folder.dir() / "handler";
    write_file(program, "#!/bin/sh\n" + script);
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    op::Options o;
    o.program = program.string();
    o.on_finished = [this](int status) { finished.set_value(status); };
    return op::init(o);
  }

  // Opens url with a fresh handler that writes down the address it is given.
  CallResult open_recorded(const std::string& url) {
    // A record left by an earlier address could pass for this one's, so it goes first. The promise
    // is replaced as well, which is why callers wait for a started handler before they open the
    // next address.
    std::filesystem::remove(record);
    finished = std::promise<int>();
    // printf adds no newline, so the record equals the address byte for byte. The plugin is gone
    // when this function returns, while the callers still wait for its callback.
    auto plugin = plugin_with("printf '%s' \"$1\" > '" + record.string() + "'\n");
    return call_plugin(*plugin, app, "open_url", {{"url", url}}, scope);
  }
};

TEST_F(OpenerPluginTest, AddressGoesToTheHandlerAsOneArgument) {
  // Each argument gets a line of its own, so a record of the address and one newline proves that
  // there was exactly one argument.
  auto plugin = plugin_with("for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record.string() + "'\n");
  // In a shell, the semicolon would split the command and either substitution would create a file
  // named x, which is looked for at the end.
  const std::string url = "mailto:hello@wobbin.app?subject=a;b`touch${IFS}x`$(touch${IFS}x)";
  auto r = call_plugin(*plugin, app, "open_url", {{"url", url}}, scope);
  ASSERT_TRUE(r.reply.ok) << r.reply.body;
  EXPECT_EQ(r.reply.body, "null");
  // Blocks until the handler has ended. The value is a raw wait status, hence the WIFEXITED and
  // WEXITSTATUS macros.
  auto status = finished.get_future().get();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read_file(record), url + "\n");
  EXPECT_FALSE(std::filesystem::exists("x"));
}

// Whatever the scope allows opens, tel: included; nothing else starts the handler.
TEST_F(OpenerPluginTest, TheScopeDecidesWhatOpens) {
  struct Case {
    const char* url;
    bool opens;
  } cases[] = {
      {"https://wobbin.app", true},
      {"http://wobbin.app/privacy?x=1", true},
      {"mailto:hello@wobbin.app", true},
      {"tel:+49301234567", true},
      {"https://wobbin.app/a b", true},
      {"HTTPS://wobbin.app", false},  // the patterns are matched as written
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"glimmet://auth", false},
      {"/usr/bin/xterm", false},
      {"--help", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto r = open_recorded(c.url);
    EXPECT_EQ(r.reply.ok, c.opens) << r.reply.body;
    if (c.opens) {
      // The reply does not wait for the handler to end, so the record is read only after the
      // promise is fulfilled.
      finished.get_future().wait();
      EXPECT_EQ(read_file(record), c.url);
    } else {
      // The refusal repeats the address as given; for the empty one the message simply ends after
      // "url ".
      EXPECT_EQ(r.reply.body, std::string("not allowed to open url ") + c.url);
      EXPECT_FALSE(std::filesystem::exists(record));
    }
  }
}

// Raw control characters never reach the handler (encoded ones are plain text); of a mail
// address's headers only those the mail program shows in plain sight pass.
TEST_F(OpenerPluginTest, ControlCharactersAndHiddenMailHeadersAreRefused) {
  // url is a std::string because one case holds a NUL: 19 characters up to the slash, the NUL and
  // an x make the 21 given. Header names are compared decoded and in lower case, so "%62cc" is
  // refused as "bcc" and "ATTACHMENT" as "attachment". Characters count, not bytes: C2 85 is a
  // control character, while C3 A9 is "é" and passes.
  struct Case {
    std::string url;
    const char* refusal;  // nullptr: opens
  } cases[] = {
      {"https://wobbin.app/a\nb", "control character"},
      {"https://wobbin.app/a\rX-Header: 1", "control character"},
      {"https://wobbin.app/\t", "control character"},
      {std::string("https://wobbin.app/\0x", 21), "control character"},
      {"https://wobbin.app/\x7f", "control character"},
      {"https://wobbin.app/\xc2\x85", "control character"},  // U+0085, next line
      {"mailto:a@wobbin.app?subject=hi\nbcc: b@example.invalid", "control character"},
      {"https://wobbin.app/%0A%0D", nullptr},
      {"https://wobbin.app/caf\xc3\xa9", nullptr},
      {"mailto:a@wobbin.app?attach=/home/u/.ssh/id_ed25519", "\"attach\""},
      {"mailto:a@wobbin.app?subject=x&bcc=b@example.invalid", "\"bcc\""},
      {"mailto:a@wobbin.app?%62cc=b@example.invalid", "\"bcc\""},
      {"mailto:a@wobbin.app?ATTACHMENT=/etc/passwd", "\"attachment\""},
      {"mailto:a@wobbin.app?In-Reply-To=x", "\"in-reply-to\""},
      {"mailto:a@wobbin.app?to=b@wobbin.app&cc=c@wobbin.app&subject=Hi%20there&keywords=k&body=a%0D%0Ab", nullptr},
      {"mailto:a@wobbin.app?Subject=x&", nullptr},
      {"https://wobbin.app/?attach=x&bcc=y", nullptr},  // headers belong to mail addresses only
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto r = open_recorded(c.url);
    if (!c.refusal) {
      // ASSERT, because waiting for a handler that was never started would block forever.
      ASSERT_TRUE(r.reply.ok) << r.reply.body;
      finished.get_future().wait();
      EXPECT_EQ(read_file(record), c.url);
    } else {
      EXPECT_FALSE(r.reply.ok);
      EXPECT_THAT(r.reply.body, HasSubstr(c.refusal));
      EXPECT_FALSE(std::filesystem::exists(record));
    }
  }
}

TEST_F(OpenerPluginTest, RefusedCallsNeverStartAnything) {
  auto plugin = plugin_with("touch '" + record.string() + "'\n");
  // An unknown extra argument, an address of the wrong type, no address at all, and a valid one
  // without a scope.
  const std::pair<json, framework::Scope> cases[] = {
      {json{{"url", "https://wobbin.app"}, {"with", "/bin/sh"}}, scope},
      {json{{"url", 5}}, scope},
      {json::object(), scope},
      {json{{"url", "https://wobbin.app"}}, framework::Scope{}},  // a call with no scope opens nothing
  };
  for (const auto& [args, s] : cases) {
    auto r = call_plugin(*plugin, app, "open_url", args, s);
    EXPECT_TRUE(r.handled);
    EXPECT_FALSE(r.reply.ok) << args.dump();
  }
  EXPECT_FALSE(std::filesystem::exists(record));
  // A refused open_url still counts as handled; open_path is a command this plugin does not know,
  // so handled is false.
  EXPECT_FALSE(call_plugin(*plugin, app, "open_path", {{"path", "/"}}, scope).handled);
}

// A program that cannot be started shows up in the reply itself, with the address in the message,
// so no on_finished callback is needed here.
TEST_F(OpenerPluginTest, MissingHandlerIsAnError) {
  op::Options o;
  o.program = (folder.dir() / "no-such-handler").string();
  auto plugin = op::init(o);
  auto r = call_plugin(*plugin, app, "open_url", {{"url", "https://wobbin.app"}}, web_mail_tel());
  EXPECT_FALSE(r.reply.ok);
  EXPECT_THAT(r.reply.body, HasSubstr("failed to open https://wobbin.app"));
}
