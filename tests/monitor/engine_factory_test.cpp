// The adapter factory's choice of main adapter and its one diagnostic line.
#include <gtest/gtest.h>

#include "monitor/adapters/factory.h"
#include "monitor/diag.h"

namespace {

using namespace monitor;

// Checks which spellings of activity.adapter make create_adapters build something, and what goes
// to the diagnostics for the rest. Each test gets a minimal config from described(), adds a path
// table where the path matters, and then looks at the captured lines or at the returned list.
ProviderConfig described(std::string adapter) {
  ProviderConfig c;
  c.meta.id = "tool";
  c.meta.name = "Tool";
  c.activity.adapter = std::move(adapter);
  return c;
}

TEST(AdapterFactory, UnknownNamesAreReportedByteForByte) {
  // Near misses of the known names: other case, stray spaces, a hyphen for an underscore. Matching
  // neither trims nor folds.
  const char* names[] = {"Jsonl", "", " jsonl", "jsonl ", "SQLITE", "git-status", "vscode-ext"};
  for (const char* name : names) {
    // Made anew for each name, before the call, so only that call's line is compared.
    DiagCapture diags;
    const AdapterList adapters = create_adapters(described(name), std::make_shared<StaticProcessTable>());
    EXPECT_TRUE(adapters.empty()) << name;
    EXPECT_EQ(diags.lines(), (std::vector<std::string>{std::string("monitor: unknown adapter type: ") + name}));
  }
}

TEST(AdapterFactory, KnownNamesPrintNothing) {
  for (const char* name : {"jsonl", "sqlite", "file_mtime", "git_status", "vscode_ext", "process"}) {
    DiagCapture diags;
    ProviderConfig config = described(name);
    config.detect.paths = StringMap{{"windows", "C:/nowhere"}};  // no path for this platform
    create_adapters(config, std::make_shared<StaticProcessTable>());
    EXPECT_TRUE(diags.lines().empty()) << name;
  }
}

TEST(AdapterFactory, NoPathForThePlatformBuildsNoMainAdapter) {
  for (const char* name : {"jsonl", "sqlite", "file_mtime", "git_status"}) {
    ProviderConfig config = described(name);
    config.detect.paths = StringMap{{"windows", "C:/nowhere"}};
    EXPECT_TRUE(create_adapters(config, std::make_shared<StaticProcessTable>()).empty()) << name;
  }
}

}  // namespace
