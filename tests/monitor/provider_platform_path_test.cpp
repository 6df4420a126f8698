/*
 * Checks how path templates from provider descriptions become paths, in two layers. The table
 * passes fixed environments straight to the expansion, so its results do not depend on the
 * machine. The later tests go through the process environment, set with ScopedEnv, and cover the
 * choice of platform key and the lookup of the variables. Throughout, no path (nullopt) and an
 * empty path are different answers.
 */
#include "monitor/platform_path.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "provider_test_env.h"

namespace monitor {
namespace {

struct ExpansionCase {
  const char* name;
  std::string path_template;
  PathEnvironment env;
  std::optional<std::string> expected;
};

// The fields are the home folder, APPDATA and XDG_CONFIG_HOME; nullopt means unset, which differs
// from the empty string in kJoEmptyAppdata.
const PathEnvironment kJo{"/home/jo", std::nullopt, std::nullopt};
const PathEnvironment kJoAppdata{"/home/jo", "/mnt/roaming", std::nullopt};
const PathEnvironment kJoXdg{"/home/jo", std::nullopt, "/home/jo/.cfg"};
const PathEnvironment kJoEmptyAppdata{"/home/jo", "", std::nullopt};
const PathEnvironment kNoHome{"~", std::nullopt, std::nullopt};

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the
// object's bytes.
void PrintTo(const ExpansionCase& c, std::ostream* os) { *os << c.name; }

class ExpansionTable : public testing::TestWithParam<ExpansionCase> {};

TEST_P(ExpansionTable, GivesTheExpectedPath) {
  const auto& c = GetParam();
  EXPECT_EQ(expand_path_template(c.path_template, c.env), c.expected);
}

// Replacement runs in steps, and the last case shows it: with "${APP_SUPPORT}" as home, "${HOME}"
// first becomes "${APP_SUPPORT}", and the later step turns that into "/r" from APPDATA. An APPDATA
// that is set but empty still wins over the .config default, hence "|" for the two variables. Case
// names become test names, so they must be unique and hold just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    PathVariables, ExpansionTable,
    testing::Values(
        ExpansionCase{"home", "${HOME}/.tool/projects", kJo, "/home/jo/.tool/projects"},
        ExpansionCase{"home_twice", "${HOME}${HOME}", kJo, "/home/jo/home/jo"},
        ExpansionCase{"app_support_default", "${APP_SUPPORT}/Tool/state.db", kJo, "/home/jo/.config/Tool/state.db"},
        ExpansionCase{"app_support_xdg", "${APP_SUPPORT}/Code", kJoXdg, "/home/jo/.cfg/Code"},
        ExpansionCase{"app_support_appdata_wins", "${APP_SUPPORT}/Tool", kJoAppdata, "/mnt/roaming/Tool"},
        ExpansionCase{"appdata_set", "${APPDATA}/Tool/state.db", kJoAppdata, "/mnt/roaming/Tool/state.db"},
        ExpansionCase{"appdata_unset_gives_no_path", "${APPDATA}/x", kJo, std::nullopt},
        ExpansionCase{"appdata_unset_even_beside_home", "${HOME}/${APPDATA}", kJo, std::nullopt},
        ExpansionCase{"appdata_empty", "${APPDATA}|${APP_SUPPORT}", kJoEmptyAppdata, "|"},
        ExpansionCase{"home_lookup_failed", "${HOME}/x", kNoHome, "~/x"},
        ExpansionCase{"home_lookup_failed_app_support", "${APP_SUPPORT}", kNoHome, "~/.config"},
        ExpansionCase{"other_names_stay", "${home}/${USERPROFILE}/%APPDATA%/~/$HOME", kJo,
                      "${home}/${USERPROFILE}/%APPDATA%/~/$HOME"},
        ExpansionCase{"relative_stays_relative", "data/${HOME}", kJo, "data//home/jo"},
        ExpansionCase{"separators_not_normalised", "${HOME}\\a//b", kJo, "/home/jo\\a//b"},
        ExpansionCase{"empty_template_is_a_path", "", kJo, ""},
        // Text inserted by a replacement is seen only by the later steps.
        ExpansionCase{"inserted_home_not_rescanned", "${HOME}", {"${HOME}", std::nullopt, std::nullopt}, "${HOME}"},
        ExpansionCase{"inserted_text_seen_later", "${HOME}", {"${APP_SUPPORT}", "/r", std::nullopt}, "/r"}),
    [](const auto& info) { return std::string(info.param.name); });

using testing_env::ScopedEnv;

DetectConfig detect_with(StringMap paths) { return DetectConfig{"x", std::move(paths)}; }

TEST(ResolvePlatformPath, ReadsOnlyThisPlatformsKey) {
  ScopedEnv home("HOME", "/home/jo");
  EXPECT_EQ(resolve_platform_path(DetectConfig{"x", std::nullopt}), std::nullopt);
  EXPECT_EQ(resolve_platform_path(detect_with({})), std::nullopt);
  // None of these keys may match: one names another platform, one differs in case and one has a
  // trailing space.
  EXPECT_EQ(resolve_platform_path(detect_with({{"macos", "/a"}, {"Linux", "/b"}, {"windows ", "/c"}})), std::nullopt);
  EXPECT_EQ(resolve_platform_path(detect_with({{std::string(platform_key), "${HOME}/.claude"}, {"other", "/z"}})),
            "/home/jo/.claude");
  // An empty template under the right key is still an answer, unlike a missing key.
  EXPECT_EQ(resolve_platform_path(detect_with({{std::string(platform_key), ""}})), "");
}

TEST(ResolvePlatformPath, LooksTheEnvironmentUpOnEveryCall) {
  ScopedEnv home("HOME", "/home/jo");
  // APPDATA takes precedence over XDG_CONFIG_HOME, so it has to be unset for the XDG steps below
  // to show anything.
  ScopedEnv appdata("APPDATA", nullptr);
  ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
  const auto detect = detect_with({{std::string(platform_key), "${APP_SUPPORT}/Code"}});
  EXPECT_EQ(resolve_platform_path(detect), "/home/jo/.config/Code");
  {
    ScopedEnv set_xdg("XDG_CONFIG_HOME", "/xdg");
    EXPECT_EQ(resolve_platform_path(detect), "/xdg/Code");
  }
  {
    // A relative XDG_CONFIG_HOME is ignored and the default under HOME is used.
    ScopedEnv relative_xdg("XDG_CONFIG_HOME", "relative/cfg");
    EXPECT_EQ(resolve_platform_path(detect), "/home/jo/.config/Code");
  }
  {
    // A value that is not UTF-8 counts as unset: APP_SUPPORT falls back, and a template naming
    // APPDATA gives no path.
    ScopedEnv not_utf8("APPDATA", "/bad\xff");
    EXPECT_EQ(resolve_platform_path(detect), "/home/jo/.config/Code");
    EXPECT_EQ(resolve_platform_path(detect_with({{std::string(platform_key), "${APPDATA}"}})), std::nullopt);
  }
  ScopedEnv other_home("HOME", "/home/other");
  EXPECT_EQ(resolve_platform_path(detect), "/home/other/.config/Code");
}

TEST(ResolvePlatformPath, HomeFallsBackToThePasswordDatabase) {
  ScopedEnv home("HOME", nullptr);
  const auto env = current_path_environment();
  ASSERT_FALSE(env.home.empty());
  // The account's home differs between machines, so just its form is checked: an absolute path, or
  // "~" when the lookup fails.
  EXPECT_TRUE(env.home == "~" || env.home.front() == '/') << env.home;
}

}  // namespace
}  // namespace monitor
