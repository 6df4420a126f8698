#pragma once
// The four skin commands as plain functions. They take the application data folder (or the
// error that came instead of it) and answer their records; the JSON forms are what the pages get.
#include <array>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include <framework/result.h>
#include <nlohmann/json.hpp>

namespace skin_import {

inline constexpr std::array<std::string_view, 8> BUILTIN_SKIN_IDS = {
    "new-idle-preview", "gothic-chibi", "boba-6",   "doraemon",
    "eve",              "noir-webling", "tiko",     "lulu-capybara-2",
};

bool is_builtin_skin_id(std::string_view id);

struct SkinEntry {
  std::string id;
  bool builtin = false;
  bool operator==(const SkinEntry&) const = default;
};

struct ImportResult {
  bool success = false;
  std::string skin_id;
  std::string message;
  bool operator==(const ImportResult&) const = default;
};

// The application data folder as the framework resolved it, or why it could not.
using AppDataDir = framework::Result<std::filesystem::path>;

// "<application data folder>/skins"; computed only, never created.
framework::Result<std::filesystem::path> skins_dir(const AppDataDir& app_data);

std::vector<SkinEntry> list_skins(const AppDataDir& app_data);

// `temp_root` is where the temporary folder is made; empty means the system's temporary folder.
ImportResult import_skin_from_zip(const AppDataDir& app_data, const std::filesystem::path& zip_path,
                                  const std::filesystem::path& temp_root = {});
ImportResult import_skin_from_dir(const AppDataDir& app_data,
                                  const std::filesystem::path& source_dir);
ImportResult remove_skin(const AppDataDir& app_data, std::string_view skin_id);

void to_json(nlohmann::ordered_json& j, const SkinEntry& entry);
void to_json(nlohmann::ordered_json& j, const ImportResult& result);
// How a test failure shows them: their JSON.
std::ostream& operator<<(std::ostream& os, const SkinEntry& entry);
std::ostream& operator<<(std::ostream& os, const ImportResult& result);

}  // namespace skin_import
