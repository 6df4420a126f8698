/*
 * Tests the access rules in layers, from glob matching up to the decisions built on patterns.
 * Grants are looked up by command key, then matched on window label and on whether the page is
 * local. Scopes match a path or URL against allow and deny patterns, and path patterns first have
 * folder variables such as $RESOURCE filled in. Most tests are tables of input and expected
 * result, and a failure prints the row's input.
 */
#include <framework/acl.h>
#include <gtest/gtest.h>

#include <cstring>

using framework::Acl;
using framework::GrantEntry;
using framework::glob_match;

namespace {

struct GlobCase {
  const char* pattern;
  const char* text;
  // When true, '*', '?' and bracket sets don't match '/', as paths need; when false, '/' is an
  // ordinary character.
  bool literal_separator;
  bool expected;
};

TEST(Glob, Table) {
  const GlobCase cases[] = {
      {"pet", "pet", false, true},
      {"pet", "pets", false, false},
      {"pet", "Pet", false, false},
      {"*", "social", false, true},
      {"*", "", false, true},
      {"t?sks", "tasks", false, true},
      {"t?sks", "tsks", false, false},
      {"[pt]*", "pet", false, true},
      {"[pt]*", "social", false, false},
      {"[!p]*", "pet", false, false},
      {"[a-c]x", "bx", false, true},
      {"\\*", "*", false, true},
      {"\\*", "a", false, false},
      // URL patterns: '*' runs over '/'.
      {"https://*", "https://example.com/a/b?c", false, true},
      {"http://*", "https://example.com", false, false},
      {"mailto:*", "mailto:someone@example.com", false, true},
      // Path patterns: '*' stays inside one component, "**" spans folders.
      {"/res/*", "/res/a", true, true},
      {"/res/*", "/res/a/b", true, false},
      {"/res/**", "/res/a/b/c", true, true},
      {"/res/**", "/res", true, false},
      {"/res/**/x", "/res/x", true, true},
      {"/res/**/x", "/res/a/b/x", true, true},
      {"/res/**/x", "/res/a/b/y", true, false},
      {"/res/?", "/res//", true, false},
      {"/res/[!a]", "/res//", true, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(glob_match(c.pattern, c.text, c.literal_separator), c.expected)
        << c.pattern << " ~ " << c.text << " (sep " << c.literal_separator << ")";
}

// A small table for the grant tests. In each entry the first value says whether it is for local
// pages, and the list holds window labels, which are globs: "soc*" admits "social" but not "pet".
Acl sample() {
  Acl acl;
  GrantEntry all{true, {"pet", "social", "tasks"}, {}, {}};
  acl.allowed["plugin:window|show"] = {all};
  acl.allowed["plugin:event|listen"] = {all, all};  // duplicates change nothing
  acl.allowed["plugin:window|hide"] = {GrantEntry{true, {"soc*"}, {}, {}}};
  acl.allowed["plugin:opener|open_url"] = {all};
  // The allow entry above also lists "tasks", so this command is granted to "pet" and refused to
  // "tasks".
  acl.denied["plugin:opener|open_url"] = {GrantEntry{true, {"tasks"}, {}, {}}};
  acl.allowed["plugin:app|version"] = {GrantEntry{false, {"*"}, {}, {}}};
  return acl;
}

struct GrantCase {
  const char* key;
  const char* label;
  bool local;
  bool expected;
};

// Keys are compared exactly and with case, so "plugin:window|Show" finds no entry and is refused
// just like a command that is missing from the table.
TEST(Grants, CheckTable) {
  const Acl acl = sample();
  const GrantCase cases[] = {
      {"plugin:window|show", "pet", true, true},
      {"plugin:window|show", "tasks", true, true},
      {"plugin:window|show", "other", true, false},
      {"plugin:window|show", "pet", false, false},  // remote pages get nothing
      {"plugin:event|listen", "social", true, true},
      {"plugin:window|hide", "social", true, true},
      {"plugin:window|hide", "pet", true, false},
      {"plugin:window|create", "pet", true, false},  // not in the table
      {"plugin:window|Show", "pet", true, false},
      {"plugin:opener|open_url", "pet", true, true},
      {"plugin:opener|open_url", "tasks", true, false},  // a matching denial wins
      {"plugin:app|version", "x", false, true},          // a non-local entry admits remote pages
  };
  for (const auto& c : cases)
    EXPECT_EQ(acl.allows(c.key, c.label, c.local), c.expected) << c.key << " from " << c.label;
}

TEST(Scopes, PathsUnderTheResourceFolderOnly) {
  framework::Scope fs;
  fs.allow = {{{"path", "$RESOURCE"}}, {{"path", "$RESOURCE/**"}}};
  framework::ScopeVars vars{"/opt/app/resources", "/home/u/.local/share/app", "/home/u", "/tmp"};
  // Matching works on whole components after "." and ".." are resolved.
  // "/opt/app/resources/./providers/../../resources2/a" becomes "/opt/app/resources2/a", which
  // shares the first letters of the resource folder but lies outside it.
  struct Case {
    const char* path;
    bool expected;
  } cases[] = {
      {"/opt/app/resources", true},
      {"/opt/app/resources/", true},
      {"/opt/app/resources/providers/a.toml", true},
      {"/opt/app/resources/x/y/z", true},
      {"/opt/app/resourcesX/a", false},
      {"/opt/app/resources/../secret", false},  // normalised before matching
      {"/opt/app/resources/./providers/../../resources2/a", false},
      {"/home/u/.local/share/app/skins/x/skin.json", false},
      {"resources/a", false},  // relative paths never match
  };
  for (const auto& c : cases) EXPECT_EQ(framework::path_in_scope(fs, c.path, vars), c.expected) << c.path;
}

// A folder's real name may contain glob characters. If it were pasted into the pattern unescaped,
// a folder "/o/r*s" would also open "/o/rXs".
TEST(Scopes, GlobCharactersInAFolderNameAreLiteral) {
  framework::Scope s;
  s.allow = {{{"path", "$RESOURCE/**"}}, {{"path", "$APPDATA/*.json"}}, {{"path", "$HOME/h/**"}}};
  struct Case {
    const char* folder;
    const char* path;
    bool expected;
  } cases[] = {
      {"/o/r*s", "/o/r*s/a", true},         {"/o/r*s", "/o/rXs/a", false},
      {"/o/r*s", "/o/rs/a", false},         {"/o/r?s", "/o/rXs/a", false},
      {"/o/r?s", "/o/r?s/a", true},         {"/o/r[a-z]s", "/o/rXs/a", false},
      {"/o/r[a-z]s", "/o/rqs/a", false},    {"/o/r[a-z]s", "/o/r[a-z]s/a", true},
      {"/o/r\\s", "/o/rs/a", false},       {"/o/r\\s", "/o/r\\s/a", true},
      {"/o/**", "/o/x/y/a", false},         {"/o/**", "/o/**/a", true},
      {"/o/r]s", "/o/r]s/a", true},
  };
  for (const auto& c : cases) {
    // The same for each folder a pattern can start with.
    for (int which = 0; which < 3; ++which) {
      // Fresh values each round: only the folder under test is replaced, and the "/none" names
      // keep the other two patterns from matching by accident.
      framework::ScopeVars vars{"/none-r", "/none-d", "/none-h", "/t"};
      std::string path = c.path;
      if (which == 0) vars.resource = c.folder;
      // Drops the final "/a" (two characters) and adds a tail that fits this pattern: "/o/r*s/a"
      // becomes "/o/r*s/s.json" here and "/o/r*s/h/a" in the next case.
      if (which == 1) vars.app_data = c.folder, path = std::string(c.path, std::strlen(c.path) - 2) + "/s.json";
      if (which == 2) vars.home = c.folder, path = std::string(c.path, std::strlen(c.path) - 2) + "/h/a";
      EXPECT_EQ(framework::path_in_scope(s, path, vars), c.expected) << c.folder << " " << path;
    }
  }
  // The pattern's own glob characters keep their meaning.
  framework::ScopeVars vars{"/o/r*s", "/d", "/h", "/t"};
  // The '*' in the folder name is literal, while the "**" after it still spans "deep/er/file".
  EXPECT_TRUE(framework::path_in_scope(s, "/o/r*s/deep/er/file", vars));
}

TEST(Scopes, DenyWinsAndUnknownFolderMatchesNothing) {
  framework::Scope s;
  s.allow = {{{"path", "$APPDATA/**"}}};
  s.deny = {{{"path", "$APPDATA/private/**"}}};
  framework::ScopeVars vars{"/r", "/d", "/h", "/t"};
  EXPECT_TRUE(framework::path_in_scope(s, "/d/a", vars));
  // This path matches both the allow and the deny pattern, and the denial decides.
  EXPECT_FALSE(framework::path_in_scope(s, "/d/private/a", vars));
  vars.app_data.clear();
  EXPECT_FALSE(framework::path_in_scope(s, "/a", vars));
}

TEST(Scopes, OpenerUrls) {
  framework::Scope opener;
  opener.allow = {{{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}};
  struct Case {
    const char* url;
    bool expected;
  } cases[] = {
      {"https://example.com/x", true}, {"http://example.com", true}, {"mailto:a@b.c", true},
      {"tel:+123", true},              {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
      {"glimmet://auth", false},       {"HTTPS://example.com", false}, {"ftp://x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(framework::url_in_scope(opener, c.url), c.expected) << c.url;
}

}  // namespace
