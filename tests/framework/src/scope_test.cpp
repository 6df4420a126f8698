/*
 * Tests how the access scope of a call is put together and then applied to URLs and file paths.
 * The URL test merges a plugin group's scope with those of the entries that match the window, then
 * asks whether a URL passes. The path tests build a real folder tree with links leading in and
 * out, because the verdict depends on where a path ends up on disk.
 */
#include <framework/acl.h>
#include <framework/scope.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

framework::GrantEntry entry(std::vector<std::string> windows, framework::Scope scope = {}) {
  return framework::GrantEntry{true, std::move(windows), {}, std::move(scope)};
}

framework::Scope allow_urls(std::vector<std::string> urls) {
  framework::Scope s;
  for (auto& u : urls) s.allow.push_back({{"url", u}});
  return s;
}

TEST(CallScope, GroupScopeWithTheScopesOfMatchingEntries) {
  framework::Acl acl;
  // The key is the plugin's name, the part between "plugin:" and "|" in the command.
  acl.global_scopes["opener"] = allow_urls({"https://*"});
  acl.allowed["plugin:opener|open_url"] = {entry({"pet"}, allow_urls({"tel:*"})),
                                           entry({"social"}, allow_urls({"mailto:*"})), entry({"tasks"})};
  framework::Scope denying;
  denying.deny = {{{"url", "https://bad/*"}}};
  acl.allowed["plugin:opener|open_url"].push_back(entry({"p*"}, denying));

  struct Case {
    const char* label;
    bool local;
    const char* url;
    bool allowed;
  } cases[] = {
      {"pet", true, "https://ok/", true},     {"pet", true, "tel:1", true},
      {"pet", true, "mailto:a@b", false},     {"pet", true, "https://bad/x", false},
      {"social", true, "mailto:a@b", true},   {"social", true, "tel:1", false},
      {"social", true, "https://bad/x", true}, {"tasks", true, "https://ok/", true},
      {"tasks", true, "tel:1", false},
      {"pet", false, "tel:1", false},  // remote pages match no entry; the group scope still stands
      {"pet", false, "https://ok/", true},
  };
  for (const auto& c : cases) {
    auto s = acl.call_scope("plugin:opener|open_url", c.label, c.local);
    EXPECT_EQ(framework::url_in_scope(s, c.url), c.allowed) << c.label << " " << c.url;
  }
  // A group without a scope and commands without one: nothing is allowed.
  acl.allowed["plugin:fs|read_file"] = {entry({"pet"})};
  auto none = acl.call_scope("plugin:fs|read_file", "pet", true);
  EXPECT_TRUE(none.allow.empty());
  EXPECT_TRUE(none.deny.empty());
  EXPECT_TRUE(acl.call_scope("toggle_tasks_window", "pet", true).allow.empty());
}

class AllowedPath : public ::testing::Test {
 protected:
  // The process id keeps test programs running at the same time apart. It must stay above res,
  // whose initialiser reads it.
  fs::path root = fs::temp_directory_path() / ("scope-test-" + std::to_string(::getpid()));
  fs::path res = root / "app/resources";
  framework::Scope scope;
  framework::ScopeVars vars;

  void SetUp() override {
    fs::remove_all(root);
    fs::create_directories(res / "providers");
    fs::create_directories(root / "outside");
    std::ofstream(res / "providers/a.toml") << "a";
    std::ofstream(root / "outside/secret") << "s";
    fs::create_symlink(root / "outside/secret", res / "link-out");
    fs::create_directory_symlink(root / "outside", res / "dir-out");
    fs::create_symlink(res / "providers/a.toml", res / "link-in");
    fs::create_directory_symlink(res, root / "res-link");
    scope.allow = {{{"path", "$RESOURCE"}}, {{"path", "$RESOURCE/**"}}};
    vars.resource = res;
  }
  void TearDown() override { fs::remove_all(root); }
};

// With keep, only the last part of the path is left unresolved: link-out itself passes, but
// dir-out/secret fails because dir-out is a link on the way. Dots are judged by where they lead:
// providers/../../secret ends in app/secret, outside, while ../resources/providers/a.toml comes
// back in.
TEST_F(AllowedPath, TheResourceFolderAndBelowWhereverLinksLead) {
  using framework::LastLink;
  struct Case {
    fs::path path;
    LastLink last;
    bool allowed;
  } cases[] = {
      {res, LastLink::follow, true},
      {res / "providers/a.toml", LastLink::follow, true},
      {res / "providers/missing.toml", LastLink::follow, true},  // judged by what exists of it
      {res / "link-in", LastLink::follow, true},
      {res / "link-out", LastLink::follow, false},
      {res / "link-out", LastLink::keep, true},  // the link itself lies inside
      {res / "dir-out/secret", LastLink::follow, false},
      {res / "dir-out/secret", LastLink::keep, false},
      {res / "dir-out/new-file", LastLink::follow, false},
      {res / "providers/../../secret", LastLink::follow, false},
      {res / "../resources/providers/a.toml", LastLink::follow, true},
      {root / "outside/secret", LastLink::follow, false},
      {"providers/a.toml", LastLink::follow, false},  // relative
      {"", LastLink::follow, false},
  };
  for (const auto& c : cases) {
    auto r = framework::allowed_path(scope, c.path, vars, c.last);
    EXPECT_EQ(r.has_value(), c.allowed) << c.path;
    if (!r) {
      // The message carries the path as the caller gave it, not the resolved one.
      EXPECT_EQ(r.error(), "forbidden path: " + c.path.string());
    }
  }
}

TEST_F(AllowedPath, AResourceFolderReachedThroughALink) {
  // $RESOURCE now stands for the link's own path. Paths written through it pass, yet link-out
  // below it still leads outside and is refused.
  vars.resource = root / "res-link";
  EXPECT_TRUE(framework::allowed_path(scope, root / "res-link/providers/a.toml", vars));
  EXPECT_FALSE(framework::allowed_path(scope, root / "res-link/link-out", vars));
  // The folder it leads to is not the scope's text.
  EXPECT_FALSE(framework::allowed_path(scope, res / "providers/a.toml", vars));
}

}  // namespace
