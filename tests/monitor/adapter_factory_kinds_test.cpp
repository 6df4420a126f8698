// Which adapter each kind of description gets from the factory, with real folders behind it.
#include <gtest/gtest.h>

#include "monitor/adapters/factory.h"
#include "monitor/adapters/file_time_adapters.h"
#include "monitor/adapters/git_status_adapter.h"
#include "monitor/adapters/jsonl_adapter.h"
#include "monitor/adapters/process_adapter.h"
#include "monitor/adapters/sqlite_adapter.h"
#include "support/adapter_fixtures.h"

namespace {

using monitor::ProviderConfig;

// Fills in the settings of all the kinds at once, so that the kind alone decides which adapter is
// built and a test can take away one setting at a time. The folder is given for Linux only.
ProviderConfig described(const std::string& kind, const std::string& path) {
  ProviderConfig c;
  c.meta = {"tool", "Tool", "ai", 5};
  c.detect.adapter = kind;
  c.detect.paths = monitor::StringMap{{"linux", path}};
  c.activity.adapter = kind;
  c.activity.jsonl = monitor::JsonlActivityConfig{"*.jsonl", "timestamp"};
  c.activity.sqlite = monitor::SqliteActivityConfig{"SELECT 1 AS ts", "ts", std::nullopt, std::nullopt};
  c.activity.file_mtime = monitor::FileMtimeConfig{"*"};
  c.activity.process = monitor::ProcessActivityConfig{{"tool"}, std::nullopt, monitor::ProcessMatchMode::exact_only};
  c.variants = std::vector<monitor::VariantConfig>{};
  return c;
}

// Each instantiation is a plain function, which lets the table below hold it as a pointer. The
// cast gives null for another type as well as for an empty pointer.
template <class T>
bool is(const std::unique_ptr<monitor::Adapter>& a) {
  return dynamic_cast<const T*>(a.get()) != nullptr;
}

TEST(AdapterFactoryKinds, EachKindGetsItsAdapterThenTheFallback) {
  fixtures::TempDir dir;
  // The git_status case needs a real repository; the other kinds share the folder and are not
  // disturbed by it.
  ASSERT_EQ(fixtures::git(dir.path(), "init -q"), 0);
  auto table = std::make_shared<monitor::StaticProcessTable>();
  const std::string path = dir.path().string();
  struct Case {
    const char* kind;
    bool (*check)(const std::unique_ptr<monitor::Adapter>&);
  } cases[] = {{"jsonl", is<monitor::JsonlAdapter>},       {"sqlite", is<monitor::SqliteAdapter>},
               {"file_mtime", is<monitor::FileMtimeAdapter>}, {"git_status", is<monitor::GitStatusAdapter>},
               {"vscode_ext", is<monitor::VscodeExtAdapter>}, {"process", is<monitor::ProcessAdapter>}};
  for (const auto& c : cases) {
    ProviderConfig config = described(c.kind, path);
    auto alone = monitor::create_adapters(config, table);
    // Without a process_fallback the main adapter stands alone. The assertion stops the test
    // before alone[0] is read from an empty list.
    ASSERT_EQ(alone.size(), 1u) << c.kind;
    EXPECT_TRUE(c.check(alone[0])) << c.kind;

    config.process_fallback = monitor::ProcessFallbackConfig{true, {"tool"}, std::nullopt, std::nullopt,
                                                             monitor::ProcessMatchMode::exact_only};
    auto both = monitor::create_adapters(config, table);
    ASSERT_EQ(both.size(), 2u) << c.kind;
    EXPECT_TRUE(c.check(both[0])) << c.kind << ": the main adapter first";
    auto* fallback = dynamic_cast<monitor::ProcessAdapter*>(both[1].get());
    ASSERT_NE(fallback, nullptr);
    // For the kind "process" both adapters have the same type, so this flag is what tells the
    // fallback from the main one.
    EXPECT_TRUE(fallback->settings().fallback);
    // Built from the provider's id "tool" plus "-process", which keeps it distinct from the main
    // adapter.
    EXPECT_EQ(fallback->settings().id, "tool-process");
  }
}

// Each description lacks just what its own kind needs, and none has a fallback, so the whole list
// comes back empty.
TEST(AdapterFactoryKinds, MissingSettingsBuildNoMainAdapter) {
  fixtures::TempDir dir;
  auto table = std::make_shared<monitor::StaticProcessTable>();
  ProviderConfig jsonl = described("jsonl", dir.path().string());
  jsonl.activity.jsonl.reset();
  ProviderConfig sqlite = described("sqlite", dir.path().string());
  sqlite.activity.sqlite.reset();
  ProviderConfig mtime = described("file_mtime", dir.path().string());
  mtime.activity.file_mtime.reset();
  ProviderConfig git = described("git_status", dir.path().string());  // no repository above it
  ProviderConfig ext = described("vscode_ext", dir.path().string());
  // Removes the list altogether. An empty list is still enough to build this adapter, as the test
  // above shows.
  ext.variants.reset();
  ProviderConfig process = described("process", dir.path().string());
  process.activity.process.reset();
  for (const auto* c : {&jsonl, &sqlite, &mtime, &git, &ext, &process})
    EXPECT_TRUE(monitor::create_adapters(*c, table).empty()) << c->activity.adapter;
}

}  // namespace
