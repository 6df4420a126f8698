#pragma once
// Adapters that judge activity by how recently files changed: the file-time adapter (the newest
// match of a pattern below a folder) and the editor-extension adapter (the JSON files of one
// extension's data folder, in the editor named by the path or in its Code/Cursor sibling).
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "monitor/adapters/adapter.h"
#include "monitor/adapters/clock.h"
#include "monitor/adapters/newest_file.h"
#include "monitor/provider_config.h"

namespace monitor {

class FileMtimeAdapter final : public Adapter {
 public:
  static std::unique_ptr<Adapter> create(const ProviderConfig& config, std::string platform_path);
  static std::unique_ptr<FileMtimeAdapter> create(const ProviderConfig& config, std::string platform_path,
                                                  AdapterClock clock);
  std::optional<ProviderSnapshot> poll() override;

 private:
  FileMtimeAdapter() = default;
  std::string provider_id_;
  std::string provider_name_;
  std::string watch_dir_;
  std::string watch_pattern_;
  AdapterClock clock_;
  WalkNotices walk_notices_;
};

// One variant's reading from the JSON files below base_dir/extension_id.
std::optional<ProviderSnapshot> scan_vscode_variant(const std::string& base_dir, const VariantConfig& variant,
                                                    const AdapterClock& clock, WalkNotices* notices = nullptr);

// base_dir with its editor folder swapped ("/Cursor/" and "/Code/", either separator); absent
// when it names neither.
std::optional<std::string> swapped_editor_folder(const std::string& base_dir);

class VscodeExtAdapter final : public Adapter {
 public:
  // Nothing when the description names no path for this platform or has no `variants`.
  static std::unique_ptr<Adapter> create(const ProviderConfig& config);
  static std::unique_ptr<VscodeExtAdapter> create(const ProviderConfig& config, AdapterClock clock);
  std::optional<ProviderSnapshot> poll() override;

 private:
  VscodeExtAdapter() = default;
  std::string base_dir_;
  std::vector<VariantConfig> variants_;
  AdapterClock clock_;
  WalkNotices walk_notices_;
};

}  // namespace monitor
