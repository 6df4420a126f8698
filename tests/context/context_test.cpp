/*
 * Checks the context the application starts from: which plugin commands its windows may call and
 * within which scopes, the window settings, the content security policy and the updater settings.
 * The grants tests query the list from window_grants() by key, window label and local or remote
 * page. The context tests build a whole context, with app_context() or, where the outcome depends
 * on deployment values, with generate_app_context() and values of their own.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "context/context.h"
#include "context/settings.h"

namespace {

TEST(Grants, AllKeysForTheThreeWindowsLocalOnly) {
  auto acl = wobbin::window_grants();
  // The exact count makes an added or lost grant show up even when no test names its key. The
  // context test further down expects the same number and has to change with it.
  EXPECT_EQ(acl.allowed.size(), 142u);
  EXPECT_TRUE(acl.denied.empty());
  std::set<std::string> groups;
  for (const auto& [key, entries] : acl.allowed) {
    ASSERT_TRUE(key.starts_with("plugin:")) << key;
    // The group is the text between the seven characters of plugin: and the bar, so
    // plugin:window|show gives window.
    groups.insert(key.substr(7, key.find('|') - 7));
    for (const char* label : {"pet", "social", "tasks"}) {
      EXPECT_TRUE(acl.allows(key, label, true)) << key << " " << label;
      EXPECT_FALSE(acl.allows(key, label, false)) << key << " remote";
    }
    // A label that merely begins with a granted one must not match.
    EXPECT_FALSE(acl.allows(key, "petx", true)) << key;
  }
  // The whole set is compared, so an unexpected plugin fails the test just as a missing one does.
  EXPECT_EQ(groups, (std::set<std::string>{"app", "autostart", "deep-link", "dialog", "event", "fs", "image", "menu",
                                           "opener", "path", "process", "resources", "store", "tray", "updater",
                                           "webview", "window"}));
}

// Several refused keys share a plugin with granted ones, such as create and show of window, so
// granting a plugin as a whole would fail here.
TEST(Grants, KeysOfTheTable) {
  auto acl = wobbin::window_grants();
  struct Case {
    const char* key;
    bool granted;
  } cases[] = {
      {"plugin:window|show", true},          {"plugin:window|start_dragging", true},
      {"plugin:window|set_theme", true},     {"plugin:event|listen", true},
      {"plugin:window|set_input_region", true},
      {"plugin:store|load", true},           {"plugin:updater|download_and_install", true},
      {"plugin:process|restart", true},      {"plugin:deep-link|get_current", true},
      {"plugin:fs|read_text_file", true},    {"plugin:opener|open_url", true},
      {"plugin:window|create", false},       {"plugin:window|destroy", false},
      {"plugin:window|set_decorations", false}, {"plugin:window|minimize", false},
      {"plugin:fs|write_file", false},       {"plugin:fs|remove", false},
      {"plugin:dialog|save", false},         {"plugin:dialog|message", false},
      {"plugin:webview|create_webview", false}, {"plugin:shell|execute", false},
      {"toggle_tasks_window", false},        // app commands are never looked up
  };
  for (const auto& c : cases) EXPECT_EQ(acl.allows(c.key, "pet", true), c.granted) << c.key;
}

TEST(Grants, ScopesOfFsAndOpener) {
  auto acl = wobbin::window_grants();
  ASSERT_NE(acl.scope("fs"), nullptr);
  ASSERT_NE(acl.scope("opener"), nullptr);
  // Fixed folders keep the result independent of the machine. The fs scope takes in the resource
  // folder itself and a file below it, but not a skin in the application's data folder.
  framework::ScopeVars vars{"/opt/w/resources", "/home/u/.local/share/com.wobbin.app", "/home/u", "/tmp"};
  EXPECT_TRUE(framework::path_in_scope(*acl.scope("fs"), "/opt/w/resources/providers/claude.toml", vars));
  EXPECT_TRUE(framework::path_in_scope(*acl.scope("fs"), "/opt/w/resources", vars));
  EXPECT_FALSE(framework::path_in_scope(*acl.scope("fs"), "/home/u/.local/share/com.wobbin.app/skins/a/skin.json", vars));
  EXPECT_TRUE(framework::url_in_scope(*acl.scope("opener"), "https://wobbin.app/"));
  EXPECT_TRUE(framework::url_in_scope(*acl.scope("opener"), "mailto:hi@wobbin.app"));
  EXPECT_FALSE(framework::url_in_scope(*acl.scope("opener"), "file:///etc/passwd"));
  // Commands of store are granted, yet it has no scope; the lookup then gives a null pointer, so
  // callers must check before they dereference.
  EXPECT_EQ(acl.scope("store"), nullptr);
}

TEST(Context, IdentityWindowsAndPolicy) {
  // An empty table is enough, as no check here looks at the assets.
  framework::AssetTable table{};
  auto ctx = wobbin::app_context(table);
  const auto& c = ctx.config;
  EXPECT_EQ(c.product_name, "Wobbin");
  EXPECT_EQ(c.version, "1.0.0");
  EXPECT_EQ(c.identifier, "com.wobbin.app");
  EXPECT_EQ(ctx.package.description, "Wobbin - AI 开发工具活跃度桌宠");
  EXPECT_EQ(ctx.package.crate_name, "tamiro");
  EXPECT_EQ(ctx.default_window_icon.rgba.size(), 4096u);
  EXPECT_EQ(c.resource_dir_env, "WOBBIN_RESOURCE_DIR");

  // Stops the test before the references below reach past the end of the list. The order of the
  // windows matters too, since they are taken by index and then checked by label.
  ASSERT_EQ(c.windows.size(), 3u);
  const auto& pet = c.windows[0];
  const auto& social = c.windows[1];
  const auto& tasks = c.windows[2];
  EXPECT_EQ(pet.label, "pet");
  EXPECT_EQ(social.label, "social");
  EXPECT_EQ(tasks.label, "tasks");
  // All three start hidden on the same page, so none appears until something shows it.
  for (const auto& w : c.windows) {
    EXPECT_FALSE(w.visible) << w.label;
    EXPECT_EQ(w.url, "index.html");
    EXPECT_TRUE(w.focusable && w.focus && w.closable && w.minimizable);
  }
  EXPECT_EQ(pet.title, "萤团");
  // The position may be unset, as it is for the social window, so this has to hold before x and y
  // are read.
  ASSERT_TRUE(pet.position);
  EXPECT_EQ(pet.position->x, 600);
  EXPECT_EQ(pet.position->y, 400);
  EXPECT_EQ(pet.inner_size.width, 80);
  EXPECT_EQ(pet.inner_size.height, 120);
  EXPECT_TRUE(!pet.resizable && !pet.decorations && pet.transparent && !pet.shadow && pet.always_on_top && pet.skip_taskbar);
  EXPECT_FALSE(social.position);
  EXPECT_EQ(social.inner_size.width, 1360);
  ASSERT_TRUE(social.min_inner_size);
  EXPECT_EQ(social.min_inner_size->width, 1180);
  EXPECT_EQ(social.min_inner_size->height, 760);
  EXPECT_TRUE(social.resizable && social.decorations && !social.transparent && !social.always_on_top);
  EXPECT_EQ(tasks.title, "萤团任务气泡");
  EXPECT_EQ(tasks.inner_size.width, 760);
  EXPECT_TRUE(!tasks.resizable && !tasks.maximizable && tasks.transparent && tasks.skip_taskbar);

  // Only the start is compared with fixed text, because the connect sources at the end vary with
  // the build. The next check compares the whole policy with one made from the build's own values.
  EXPECT_TRUE(c.security.csp.starts_with(
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' asset: "));
  EXPECT_EQ(c.security.csp, wobbin::content_security_policy(wobbin::built_deployment()));
  EXPECT_EQ(c.security.csp.back(), ';');
  EXPECT_EQ(c.plugins["deep-link"]["desktop"]["schemes"], nlohmann::ordered_json::array({"glimmet"}));
  EXPECT_EQ(ctx.acl.allowed.size(), 142u);
}

// The pages may reach the sign-in service and the maker's site of the build, and nothing of their
// kind otherwise.
TEST(Context, ConnectSourcesNameOnlyTheConfiguredServices) {
  const std::string base = "connect-src 'self' ipc: http://ipc.localhost";
  struct Case {
    wobbin::Deployment deployment;
    std::string connect;
  } cases[] = {
      {{}, base + ";"},
      {{.auth_origin = "https://abc.supabase.co"}, base + " https://abc.supabase.co;"},
      {{.maker_origin = "https://maker.example"}, base + " https://maker.example;"},
      {{.auth_origin = "https://abc.supabase.co", .maker_origin = "https://maker.example"},
       base + " https://abc.supabase.co https://maker.example;"},
  };
  for (const auto& c : cases) {
    std::string csp = wobbin::content_security_policy(c.deployment);
    // connect-src is the last directive, so matching the end up to the semicolon also rules out
    // further sources after the expected ones.
    ASSERT_TRUE(csp.ends_with(c.connect)) << csp;
    EXPECT_EQ(csp.find('*'), std::string::npos) << csp;
    // Equal first and last positions mean the directive occurs once. Two failed searches would be
    // equal as well, but the assertion above has already shown that it is there.
    EXPECT_EQ(csp.find("connect-src"), csp.rfind("connect-src"));
    EXPECT_EQ(csp.find("github"), std::string::npos) << csp;
  }
}

// The updater gets an endpoint and a key only when the build was given both; otherwise neither.
TEST(Context, UpdaterConfigurationCarriesOnlyGivenValues) {
  struct Case {
    std::string_view endpoint, pubkey;
    bool configured;
  } cases[] = {
      {"", "", false},
      {"https://updates.example/latest.json", "", false},
      {"", "a2V5", false},
      {"https://updates.example/latest.json", "a2V5", true},
  };
  for (const auto& c : cases) {
    auto ctx = wobbin::generate_app_context({}, {.update_endpoint = c.endpoint, .updater_pubkey = c.pubkey});
    // Both keys exist in each case, empty when not configured: reading a missing key through this
    // const reference would be undefined.
    const auto& up = ctx.config.plugins["updater"];
    if (c.configured) {
      EXPECT_EQ(up["endpoints"], nlohmann::ordered_json::array({std::string(c.endpoint)}));
      EXPECT_EQ(up["pubkey"], std::string(c.pubkey));
    } else {
      EXPECT_EQ(up["endpoints"], nlohmann::ordered_json::array()) << c.endpoint << " " << c.pubkey;
      EXPECT_EQ(up["pubkey"], "") << c.endpoint << " " << c.pubkey;
    }
  }
}

// A build given no deployment values names no host at all.
TEST(Context, UnconfiguredBuildNamesNoHost) {
  auto ctx = wobbin::generate_app_context({}, wobbin::Deployment{});
  // Dumping the plugin settings to text lets one search find a host at any depth, and adding the
  // policy covers both places at once.
  std::string dump = ctx.config.plugins.dump() + ctx.config.security.csp;
  for (const char* host : {"wobbin.app", "github", ".com", "supabase"}) EXPECT_EQ(dump.find(host), std::string::npos) << dump;
}

TEST(Context, AssetTableIsPassedThroughUnchanged) {
  // The table refers to these arrays without copying them. The pointer comparisons below fail if
  // the context makes its own copy of the entries or of their bytes.
  static const std::uint8_t bytes[] = {1, 2, 3};
  static const framework::Asset entries[] = {{"/index.html", bytes, 10}};
  static const std::string_view hashes[] = {"sha256-a", "sha256-b", "sha256-c", "sha256-d"};
  static const framework::PageScriptHashes per_page[] = {{"/index.html", {}}};
  framework::AssetTable table{entries, hashes, per_page};
  auto ctx = wobbin::app_context(table);
  EXPECT_EQ(ctx.assets.entries.data(), entries);
  EXPECT_EQ(ctx.assets.find("/index.html")->brotli.data(), bytes);
  EXPECT_EQ(ctx.assets.global_script_hashes.size(), 4u);
  // A page without inline scripts must keep its entry, with an empty list.
  ASSERT_EQ(ctx.assets.inline_script_hashes.size(), 1u);
  EXPECT_TRUE(ctx.assets.inline_script_hashes[0].hashes.empty());
}

}  // namespace
