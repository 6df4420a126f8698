#include "skin_import/skin_library.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <ostream>
#include <system_error>

#include <framework/private_files.h>

#include "skin_import/fs_tree.h"
#include "skin_import/message_text.h"
#include "skin_import/skin_files.h"

namespace skin_import {
namespace fs = std::filesystem;

namespace {

ImportResult failure(std::string message, std::string skin_id = {}) {
  return ImportResult{false, std::move(skin_id), std::move(message)};
}

// Removes the folder when the scope ends, whatever happened inside; a failure to do so is ignored.
class TempFolder {
 public:
  explicit TempFolder(fs::path path) : path_(std::move(path)) {}
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() { (void)remove_tree_no_links(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

ImportResult install(const AppDataDir& app_data, const fs::path& source,
                     const std::string& id_source, const nlohmann::json& description) {
  auto id = normalize_skin_id(id_source);
  if (!id) return failure(id.error());
  auto skins = skins_dir(app_data);
  if (!skins) return failure(skins.error());
  const fs::path target = *skins / *id;

  std::error_code ec;
  // A folder under a built-in id would be neither listed nor removable.
  if (is_builtin_skin_id(*id) || fs::exists(fs::symlink_status(target, ec))) {
    return failure(fill("角色 {} 已存在", *id), *id);
  }
  if (const int e = framework::make_private_folders(*skins, framework::ExistingFolder::kTighten); e != 0)
    return failure("创建目录失败: " + system_error_text(e));
  // The exclusive creation is the existence check that counts: of two imports of one id, only
  // the one that creates the folder goes on.
  if (const int e = framework::make_private_folder_at(AT_FDCWD, target.c_str()); e == EEXIST) {
    return failure(fill("角色 {} 已存在", *id), *id);
  } else if (e != 0) {
    return failure("创建目录失败: " + system_error_text(e));
  }
  if (auto copied = copy_dir_recursive(source, target); !copied) {
    (void)remove_tree_no_links(target);
    return failure("复制文件失败: " + copied.error());
  }
  const auto name = description.find("name");
  const std::string shown =
      (name != description.end() && name->is_string()) ? name->get<std::string>() : *id;
  return ImportResult{true, *id, fill("成功导入角色: {}", shown)};
}

// An id that names an entry directly inside the skins folder, never the folder itself or its
// parent: not empty, not only dots and spaces, no "..", no separator of either kind.
bool names_an_entry_inside(std::string_view id) {
  if (id.find_first_not_of(". ") == std::string_view::npos) return false;
  return id.find("..") == std::string_view::npos && id.find_first_of("/\\") == std::string_view::npos;
}

}  // namespace

bool is_builtin_skin_id(std::string_view id) {
  return std::find(BUILTIN_SKIN_IDS.begin(), BUILTIN_SKIN_IDS.end(), id) != BUILTIN_SKIN_IDS.end();
}

framework::Result<fs::path> skins_dir(const AppDataDir& app_data) {
  if (!app_data) return framework::err("Failed to get app data dir: " + app_data.error());
  return *app_data / "skins";
}

std::vector<SkinEntry> list_skins(const AppDataDir& app_data) {
  std::vector<SkinEntry> entries;
  for (std::string_view id : BUILTIN_SKIN_IDS) entries.push_back({std::string(id), true});
  auto skins = skins_dir(app_data);
  if (!skins) return entries;
  for (std::string& name : list_installed_skins(*skins)) {
    if (!is_builtin_skin_id(name)) entries.push_back({std::move(name), false});
  }
  return entries;
}

ImportResult import_skin_from_zip(const AppDataDir& app_data, const fs::path& zip_path,
                                  const fs::path& temp_root) {
  std::error_code ec;
  if (!fs::is_regular_file(zip_path, ec)) return failure("指定的文件不存在");
  fs::path parent = temp_root;
  if (parent.empty()) {
    parent = fs::temp_directory_path(ec);
    if (ec) return failure("创建临时目录失败: " + ec.message());
  }
  auto made = make_temp_folder(parent);
  if (!made) return failure("创建临时目录失败: " + made.error());
  const TempFolder temp(*made);

  if (auto extracted = extract_skin_zip(zip_path, temp.path()); !extracted) {
    return failure("解压 ZIP 失败: " + extracted.error());
  }
  auto root = find_skin_root(temp.path());
  if (!root) return failure(root.error());
  auto description = validate_skin_dir(*root);
  if (!description) return failure(description.error());
  // A description at the top of the archive: the temporary folder's name means nothing to the
  // user, the archive's name does.
  const std::string id_source = (*root == temp.path())
                                    ? skin_id_from_stem(zip_path.stem().string())
                                    : skin_id_source(*root);
  return install(app_data, *root, id_source, *description);
}

ImportResult import_skin_from_dir(const AppDataDir& app_data, const fs::path& source_dir) {
  std::error_code ec;
  if (!fs::is_directory(source_dir, ec)) return failure("指定的路径不是文件夹");
  auto description = validate_skin_dir(source_dir);
  if (!description) return failure(description.error());
  return install(app_data, source_dir, skin_id_source(source_dir), *description);
}

ImportResult remove_skin(const AppDataDir& app_data, std::string_view skin_id) {
  const std::string id(skin_id);
  if (!names_an_entry_inside(skin_id)) return failure("角色 ID 不合法", id);
  if (is_builtin_skin_id(skin_id)) return failure("内置角色不能移除", id);
  auto skins = skins_dir(app_data);
  if (!skins) return failure(skins.error());
  // The system would read the name only up to a NUL, which could name another skin.
  if (id.find('\0') != std::string::npos) return failure(fill("角色 {} 不存在", id), id);
  const fs::path target = *skins / id;
  std::error_code ec;
  if (!fs::exists(target, ec)) return failure(fill("角色 {} 不存在", id), id);
  const fs::file_type type = fs::symlink_status(target, ec).type();
  if (type != fs::file_type::directory && type != fs::file_type::symlink) {
    return failure("移除失败: " + system_error_text(ENOTDIR), id);
  }
  // A link in place of the skin folder is removed itself, never what it points to.
  if (auto removed = remove_tree_no_links(target); !removed) {
    return failure("移除失败: " + removed.error(), id);
  }
  return ImportResult{true, id, fill("已移除角色: {}", id)};
}

void to_json(nlohmann::ordered_json& j, const SkinEntry& entry) {
  j = nlohmann::ordered_json{{"id", entry.id}, {"builtin", entry.builtin}};
}

void to_json(nlohmann::ordered_json& j, const ImportResult& result) {
  j = nlohmann::ordered_json{
      {"success", result.success}, {"skin_id", result.skin_id}, {"message", result.message}};
}

std::ostream& operator<<(std::ostream& os, const SkinEntry& entry) {
  return os << nlohmann::ordered_json(entry).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::ostream& operator<<(std::ostream& os, const ImportResult& result) {
  return os << nlohmann::ordered_json(result).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace skin_import
