// The descriptions that ship in resources/providers must load as they are.
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "provider_test_env.h"

#include "monitor/platform_path.h"
#include "monitor/provider_loader.h"

namespace monitor {
namespace {

namespace fs = std::filesystem;

const fs::path kShipped = fs::path(WOBBIN_SOURCE_DIR) / "resources" / "providers";

std::map<std::string, ProviderConfig> load_shipped() {
  std::ostringstream diagnostics;
  std::map<std::string, ProviderConfig> by_id;
  // The key is copied from p before the move empties it, since a pair builds its first member
  // before its second. With a repeated id emplace keeps the earlier entry and drops the later one.
  for (auto& p : load_providers(kShipped, diagnostics)) by_id.emplace(p.meta.id, std::move(p));
  // Checked here, so a message about a shipped file fails each test that loads through this
  // helper.
  EXPECT_EQ(diagnostics.str(), "");
  return by_id;
}

TEST(ShippedProviders, EveryFileLoads) {
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(kShipped))
    if (entry.path().extension() == ".toml") ++files;
  const auto providers = load_shipped();
  // The map is keyed by id, so both a skipped file and two files sharing an id make it smaller
  // than the file count.
  EXPECT_EQ(providers.size(), files);
  for (const char* id : {"claude-code", "codex-cli", "cursor", "vscode-ai-extensions", "terminals"}) {
    EXPECT_EQ(providers.count(id), 1u) << id;
  }
}

// Each main adapter finds the settings it reads.
TEST(ShippedProviders, MainAdaptersHaveTheirSettings) {
  for (const auto& [id, p] : load_shipped()) {
    const auto& kind = p.activity.adapter;
    SCOPED_TRACE(id);
    if (kind == "jsonl") {
      EXPECT_TRUE(p.activity.jsonl.has_value());
    } else if (kind == "file_mtime") {
      EXPECT_TRUE(p.activity.file_mtime.has_value());
    } else if (kind == "vscode_ext") {
      EXPECT_TRUE(p.variants.has_value() && !p.variants->empty());
    } else if (kind == "process") {
      EXPECT_TRUE(p.activity.process.has_value() && !p.activity.process->names.empty());
    } else {
      // An adapter kind without a branch above fails here instead of passing unchecked.
      EXPECT_EQ(kind, "git_status");
    }
    // Contained names would credit one tool's processes to another ("code" in "codex").
    if (p.process_fallback) {
      EXPECT_EQ(p.process_fallback->match_mode, ProcessMatchMode::exact_only);
    }
  }
}

using testing_env::ScopedEnv;

// With APPDATA and XDG_CONFIG_HOME unset, ${APP_SUPPORT} resolves to .config under HOME, so the
// expected paths follow from HOME alone. nullopt marks a description that has no path on this
// platform.
TEST(ShippedProviders, PathsOfThisPlatform) {
  ScopedEnv home("HOME", "/home/dev");
  ScopedEnv appdata("APPDATA", nullptr);
  ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
  const std::map<std::string, std::optional<std::string>> expected{
      {"claude-code", "/home/dev/.claude/projects"},
      {"codex-cli", "/home/dev/.codex/sessions"},
      {"cursor", "/home/dev/.config/Cursor/User/globalStorage"},
      {"vscode-ai-extensions", "/home/dev/.config/Code/User/globalStorage"},
      {"terminals", std::nullopt},
  };
  for (const auto& [id, p] : load_shipped()) {
    // Stops before expected.at(id) would throw. A newly shipped description therefore needs an
    // entry in the table above.
    ASSERT_EQ(expected.count(id), 1u) << id;
    EXPECT_EQ(resolve_platform_path(p.detect), expected.at(id)) << id;
  }
}

// The descriptions shipped to be copied into place: the git example and the hook-log ones.
TEST(ShippedProviders, OptionalDescriptionsDecode) {
  ScopedEnv home("HOME", "/home/dev");
  const std::pair<const char*, const char*> files[] = {
      {"git-working-tree.toml.example", "/home/dev/src/my-project"},
      {"hooks/claude-code.toml", "/home/dev/.local/state/wobbin/hooks/claude-code"},
      {"hooks/codex-cli.toml", "/home/dev/.local/state/wobbin/hooks/codex-cli"},
  };
  for (const auto& [file, path] : files) {
    std::ifstream in(kShipped / file);
    std::stringstream text;
    text << in.rdbuf();
    const auto config = parse_provider_config(text.str(), file);
    // Must be fatal, as the next check dereferences config. A file that could not be opened
    // arrives here as empty text, which lacks the [meta] table.
    ASSERT_TRUE(config.has_value()) << file << ": " << config.error();
    EXPECT_EQ(resolve_platform_path(config->detect), path) << file;
  }
}

// Compares relative names, not contents. Sets make the listing order irrelevant, and the check
// works both ways: a file not copied fails it, and so does a leftover copy of one since removed
// from the sources.
TEST(ShippedProviders, BuildCopiesThemIntoTheResourceFolder) {
  const fs::path copied = fs::path(WOBBIN_BINARY_DIR) / "resources" / "providers";
  if (!fs::exists(copied)) GTEST_SKIP() << "resource folder not built";
  std::set<std::string> shipped, built;
  for (const auto& e : fs::recursive_directory_iterator(kShipped))
    shipped.insert(fs::relative(e.path(), kShipped).string());
  for (const auto& e : fs::recursive_directory_iterator(copied))
    built.insert(fs::relative(e.path(), copied).string());
  EXPECT_EQ(built, shipped);
}

}  // namespace
}  // namespace monitor
