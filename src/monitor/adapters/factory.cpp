#include "monitor/adapters/factory.h"

#include <string_view>

#include "monitor/adapters/file_time_adapters.h"
#include "monitor/adapters/git_status_adapter.h"
#include "monitor/adapters/jsonl_adapter.h"
#include "monitor/adapters/process_adapter.h"
#include "monitor/adapters/sqlite_adapter.h"
#include "monitor/diag.h"
#include "monitor/platform_path.h"

namespace monitor {

namespace {

// A kind whose maker is still nullptr is known (no "unknown" line) but builds no main adapter.
struct PathKind {
  std::string_view name;
  PathAdapterMaker make;
};

constexpr PathKind kPathKinds[] = {
    {"jsonl", &JsonlAdapter::create},  // made above, with the process table
    {"sqlite", &SqliteAdapter::create},
    {"file_mtime", &FileMtimeAdapter::create},
    {"git_status", &GitStatusAdapter::create},
};

constexpr ConfigAdapterMaker kMakeVscodeExt = &VscodeExtAdapter::create;
constexpr ProcessAdapterMaker kMakeProcess = &ProcessAdapter::create;
constexpr ProcessAdapterMaker kMakeProcessFallback = &ProcessAdapter::create_fallback;

std::unique_ptr<Adapter> make_main(const ProviderConfig& config, const std::shared_ptr<ProcessTable>& process_table) {
  const std::string& kind = config.activity.adapter;
  // The log reader also asks the process table whether the processes its lines name still run.
  if (kind == "jsonl") {
    auto path = resolve_platform_path(config.detect);
    if (!path) return nullptr;
    return JsonlAdapter::create(config, std::move(*path), AdapterClock{}, process_table);
  }
  for (const auto& path_kind : kPathKinds) {
    if (kind != path_kind.name) continue;
    auto path = resolve_platform_path(config.detect);
    if (!path || !path_kind.make) return nullptr;
    return path_kind.make(config, std::move(*path));
  }
  if (kind == "vscode_ext") return kMakeVscodeExt(config);
  if (kind == "process") return kMakeProcess(config, process_table);
  diag("monitor: unknown adapter type: " + kind);
  return nullptr;
}

}  // namespace

AdapterList create_adapters(const ProviderConfig& config, const std::shared_ptr<ProcessTable>& process_table) {
  AdapterList adapters;
  if (auto main = make_main(config, process_table)) adapters.push_back(std::move(main));
  if (auto fallback = kMakeProcessFallback(config, process_table)) adapters.push_back(std::move(fallback));
  return adapters;
}

}  // namespace monitor
