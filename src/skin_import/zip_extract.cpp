// Archive extraction. Our own code writes every byte: the zip library only reads, so it never
// creates links or picks paths; names are checked here before anything is joined to the folder.
#include <zip.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "skin_import/fs_tree.h"
#include "skin_import/message_text.h"
#include "skin_import/skin_files.h"

namespace skin_import {
namespace fs = std::filesystem;
using framework::err;
using framework::Result;

namespace {

struct ArchiveCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct EntryCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

std::string zip_code_text(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  std::string text = zip_error_strerror(&e);
  zip_error_fini(&e);
  return text;
}

bool is_drive_prefix(std::string_view name) {
  return name.size() >= 2 && name[1] == ':' &&
         ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The components of a safe relative entry name, or nothing when the entry must be skipped:
// a root, a drive or network prefix, or ".." climbing above the top. Archives made on Windows
// write backslashes, so '\\' separates as '/' does.
std::optional<std::vector<std::string>> safe_components(std::string_view name) {
  if (name.empty() || is_separator(name.front()) || is_drive_prefix(name)) return std::nullopt;
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.emplace_back(part);
    }
    start = end + 1;
  }
  return parts;
}

bool is_link_entry(zip_t* za, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(za, index, 0, &opsys, &attributes) != 0) return false;
  if (opsys != ZIP_OPSYS_UNIX) return false;
  // Unix mode bits in the upper half: the file type field says "symbolic link".
  return ((attributes >> 16) & 0170000) == 0120000;
}

}  // namespace

Result<void> extract_skin_zip(const fs::path& archive, const fs::path& destination) {
  auto file = open_for_reading(archive);
  if (!file) return err("无法打开 ZIP: " + file.error());
  int code = 0;
  std::unique_ptr<zip_t, ArchiveCloser> za(zip_fdopen(file->get(), 0, &code));
  if (!za) return err("无效的 ZIP: " + zip_code_text(code));
  file->release();  // the archive owns the descriptor now

  const zip_int64_t count = zip_get_num_entries(za.get(), 0);
  if (count < 0) return err("无效的 ZIP: " + std::string(zip_strerror(za.get())));
  if (static_cast<std::uint64_t>(count) > kMaxZipEntries) {
    return err(fill("ZIP 包含过多条目（{}），上限为 {}", count, kMaxZipEntries));
  }

  const auto too_big = [](std::uint64_t size) {
    return err(fill("ZIP 内单文件过大（{} 字节），上限为 {} MB", size,
                           kMaxEntryBytes / (1024 * 1024)));
  };
  const auto total_too_big = [] {
    return err(fill("ZIP 解压总大小超过上限 {} MB", kMaxTotalBytes / (1024 * 1024)));
  };

  std::uint64_t declared_total = 0;
  std::uint64_t written_total = 0;
  std::vector<char> buffer(8192);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(za.get(), index, 0));
    if (!entry) return err("读取 ZIP 条目失败: " + std::string(zip_strerror(za.get())));
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za.get(), index, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) {
      return err("读取 ZIP 条目失败: " + std::string(zip_strerror(za.get())));
    }
    const std::uint64_t declared = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    if (declared > kMaxEntryBytes) return too_big(declared);
    declared_total += declared;
    if (declared_total > kMaxTotalBytes) return total_too_big();

    const std::string_view name = st.name;
    auto parts = safe_components(name);
    if (!parts || is_link_entry(za.get(), index)) continue;
    if (is_separator(name.back())) {
      auto folder = open_folders(destination, *parts);
      if (!folder) return err("创建目录失败: " + folder.error());
      continue;
    }
    if (parts->empty()) continue;  // a name such as "./" that names the folder itself
    auto parent = open_folders(destination, std::span(*parts).first(parts->size() - 1));
    if (!parent) return err("创建目录失败: " + parent.error());
    auto out = create_file_in(*parent, parts->back());
    if (!out) return err("创建文件失败: " + out.error());
    std::uint64_t written = 0;
    Result<void> outcome;
    for (;;) {
      const zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
      if (n < 0) {
        outcome = err("写入文件失败: " + std::string(zip_file_strerror(entry.get())));
        break;
      }
      if (n == 0) break;
      // Bound what is written, whatever the archive declared.
      const auto chunk = static_cast<std::uint64_t>(n);
      if (written + chunk > kMaxEntryBytes) {
        outcome = too_big(written + chunk);
        break;
      }
      if (written_total + chunk > kMaxTotalBytes) {
        outcome = total_too_big();
        break;
      }
      if (auto w = write_all(*out, buffer.data(), static_cast<std::size_t>(n)); !w) {
        outcome = err("写入文件失败: " + w.error());
        break;
      }
      written += chunk;
      written_total += chunk;
    }
    if (auto closed = close_file(*out); !closed && outcome) outcome = err("写入文件失败: " + closed.error());
    if (!outcome) return outcome;
  }
  return {};
}

}  // namespace skin_import
