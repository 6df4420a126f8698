/*
 * Works on skin folders already on disk: picks the one that holds skin.json, checks its
 * description, derives an id and lists what is installed. An archive import calls find_skin_root
 * on the unpacked folder and passes the answer to validate_skin_dir; a folder import starts at
 * validate_skin_dir. Only after that check is an id made, passed through normalize_skin_id and
 * used as the copy's folder name. No state is kept between calls, so the order rests with the
 * caller.
 */
#include "skin_import/skin_files.h"

#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <iterator>
#include <system_error>

#include "framework/regular_file.h"
#include "skin_import/fs_tree.h"
#include "skin_import/message_text.h"

namespace skin_import {
namespace fs = std::filesystem;
using framework::err;
using framework::Result;

namespace {

// Looks at the entry itself without following links, so a dangling link counts as present.
bool has_entry(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// nlohmann prefixes its messages with "[json.exception.<kind>.<id>] "; the user needs the rest.
std::string parser_message(const std::exception& e) {
  std::string_view text = e.what();
  if (text.starts_with("[json.exception.")) {
    auto close = text.find("] ");
    if (close != std::string_view::npos) text.remove_prefix(close + 2);
  }
  // The reader quotes the bytes it last read, which can be the first half of a character; the
  // message goes to a page, so it must be UTF-8: broken sequences become U+FFFD.
  const std::string quoted = nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Parsing the dumped text back takes off the quotes and escapes that dump added.
  return nlohmann::json::parse(quoted).get<std::string>();
}

// Full (not locale-tailored) lower-case mapping of UTF-8 text.
std::string to_lower_full(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  // UTF-16 never needs more units than UTF-8 has bytes (four bytes make two units); the extra one
  // is for the terminator.
  std::u16string wide(text.size() + 1, u'\0');
  int32_t wide_len = 0;
  u_strFromUTF8WithSub(wide.data(), static_cast<int32_t>(wide.size()), &wide_len, text.data(),
                       static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return std::string(text);
  // Lower-casing can lengthen text: "İ" (U+0130) becomes "i" plus a combining dot, two units for
  // one.
  std::u16string lower(static_cast<std::size_t>(wide_len) * 3 + 1, u'\0');
  status = U_ZERO_ERROR;
  // The empty locale is ICU's root locale, so "I" gives "i" even on a Turkish system.
  int32_t lower_len = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), wide.data(),
                                   wide_len, "", &status);
  if (U_FAILURE(status)) return std::string(text);
  // One UTF-16 unit takes at most three bytes in UTF-8; a surrogate pair takes four for its two.
  std::string out(static_cast<std::size_t>(lower_len) * 3 + 1, '\0');
  int32_t out_len = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_len, lower.data(), lower_len,
              &status);
  if (U_FAILURE(status)) return std::string(text);
  // Cuts off the unused zero bytes, which id_char would otherwise refuse.
  out.resize(static_cast<std::size_t>(out_len));
  return out;
}

// Has no upper-case range, so callers lower-case first; the bytes of non-ASCII characters fail
// too.
bool id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// True when every component of `outer` starts `inner`.
bool within(const fs::path& outer, const fs::path& inner) {
  // Comparing whole components keeps "/a/cat2" from passing as inside "/a/cat", as a plain text
  // prefix would. Links and ".." are not resolved here, so both paths must already be canonical.
  auto o = outer.begin();
  auto i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *o != *i) return false;
  }
  return true;
}

}  // namespace

Result<fs::path> find_skin_root(const fs::path& folder) {
  if (has_entry(folder / "skin.json")) return folder;
  std::vector<fs::path> found;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (!ec) {
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::path p = it->path();
      std::error_code dir_ec;
      if (fs::is_directory(p, dir_ec) && has_entry(p / "skin.json")) found.push_back(p);
    }
  }
  // With no candidate the folder itself is the answer, and validate_skin_dir then reports the
  // missing skin.json.
  if (found.empty()) return folder;
  if (found.size() == 1) return found.front();
  return err(fill("ZIP 内包含 {} 个皮肤目录，仅支持导入单个角色", found.size()));
}

Result<nlohmann::json> validate_skin_dir(const fs::path& folder) {
  const fs::path description = folder / "skin.json";
  if (!has_entry(description)) return err("缺少 skin.json 文件");

  std::string text;
  {
    std::error_code ec;
    if (fs::is_directory(description, ec)) {
      return err("无法读取 skin.json: " + system_error_text(EISDIR));
    }
    auto content = read_regular_file(description, kMaxDescriptionBytes);
    // Only this failure gets the limit added to its text: "(over 1048576 bytes)".
    if (!content && content.error() == framework::kFileTooLarge) {
      return err(fill("无法读取 skin.json: {} (over {} bytes)", content.error(), kMaxDescriptionBytes));
    }
    if (!content) return err("无法读取 skin.json: " + content.error());
    text = std::move(*content);
  }
  // Checked before parsing, so bad bytes are reported as a read failure and not as a format error.
  if (!is_valid_utf8(text)) return err("无法读取 skin.json: stream did not contain valid UTF-8");

  // The parser would skip a byte-order mark on its own; the description must not carry one.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return err("skin.json 格式错误: syntax error at line 1, column 1: unexpected byte-order mark");
  }
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return err("skin.json 格式错误: " + parser_message(e));
  }

  // The first missing key in this order is the one reported; a document that is no object, such as
  // [], reports "name". Only presence counts here, so a null value passes.
  for (const char* key : {"name", "author", "format", "size", "animations"}) {
    if (!doc.is_object() || !doc.contains(key)) {
      return err(fill("skin.json 缺少必需字段: {}", key));
    }
  }
  const nlohmann::json& animations = doc["animations"];
  if (!animations.is_object()) return err("animations 字段格式无效");
  if (animations.empty()) return err("至少需要定义一个动画状态");

  // nlohmann::json keeps object keys sorted by bytes, which is the order of the checks.
  for (const auto& [state, record] : animations.items()) {
    if (!record.is_object() || !record.contains("file") || !record["file"].is_string()) {
      return err(fill("动画 {} 缺少 file 字段", state));
    }
    const std::string file = record["file"].get<std::string>();
    // Must look at the raw text, because canonical would resolve "x/../cat.png" away. It also
    // refuses harmless names such as "a..b.png".
    if (file.find("..") != std::string::npos) {
      return err(fill("动画 {} 的文件路径不合法: {}", state, file));
    }
    std::error_code ec;
    // canonical follows links and fails when the file does not exist. An absolute "file" replaces
    // the folder in the join, so "/tmp/x.png" stays as it is and is left for the within check to
    // refuse.
    const fs::path resolved = fs::canonical(folder / fs::path(file), ec);
    if (ec) return err(fill("动画 {} 引用的文件不存在: {}", state, file));
    // The folder needs the same treatment: reached through a link, its own spelling would not
    // match the resolved file.
    const fs::path root = fs::canonical(folder, ec);
    if (ec) return err("路径解析失败: " + ec.message());
    if (!within(root, resolved)) {
      return err(fill("动画 {} 的文件路径越界: {}", state, file));
    }
  }
  if (!has_entry(folder / "pet.gif") && !has_entry(folder / "pet.png")) {
    return err("缺少 pet.png 或 pet.gif 角色头像文件");
  }
  return doc;
}

Result<std::string> normalize_skin_id(std::string_view text) {
  std::string id = to_lower_full(text);
  // Each space gives its own dash, so "A  B" becomes "a--b"; a tab is not replaced and is refused
  // below.
  std::replace(id.begin(), id.end(), ' ', '-');
  // Must come before the call to front(), which needs a non-empty string.
  if (id.empty()) return err("角色 ID 不能为空");
  if (!std::all_of(id.begin(), id.end(), id_char)) {
    return err(fill("角色 ID 仅允许小写字母、数字、- 和 _，当前: {}", id));
  }
  if (id.front() == '-' || id.front() == '_') {
    return err(fill("角色 ID 不能以 - 或 _ 开头: {}", id));
  }
  return id;
}

// The answer passes normalize_skin_id unchanged: it has only id characters and starts with a
// letter or digit. "_My  Skin!" is built up as "_my-skin-" and trimmed to "my-skin".
std::string skin_id_from_stem(std::string_view stem) {
  const std::string lower = to_lower_full(stem);
  std::string id;
  // Tracks bytes, not characters: the three bytes of one Chinese character fall into one run and
  // give a single dash.
  bool in_run = false;
  for (char c : lower) {
    if (id_char(c)) {
      id += c;
      in_run = false;
    } else if (!in_run) {
      id += '-';
      in_run = true;
    }
  }
  auto first = id.find_first_not_of("-_");
  if (first == std::string::npos) return "unknown";
  id.erase(0, first);
  // The first character is no dash by now, so the search finds something. A trailing "_" stays.
  id.erase(id.find_last_not_of('-') + 1);
  return id;
}

std::string skin_id_source(const fs::path& folder) {
  std::string last;
  for (const fs::path& part : folder.relative_path()) {
    const std::string s = part.string();
    if (s.empty() || s == ".") continue;
    last = s;
  }
  // A path ending in ".." does not spell out the name of the folder it leads to.
  if (last.empty() || last == ".." || !is_valid_utf8(last)) return "unknown";
  return last;
}

Result<void> copy_dir_recursive(const fs::path& source, const fs::path& target) {
  return copy_tree_no_links(source, target);
}

std::vector<std::string> list_installed_skins(const fs::path& skins_folder) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(skins_folder, ec);
  // A missing or unreadable folder counts as having no skins; an error later in the walk keeps the
  // names found so far.
  if (ec) return names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path p = it->path();
    std::error_code dir_ec;
    // A listed skin's description is one the pages can fetch: a regular file (links followed).
    // A named pipe, a link loop or a dangling link there is no skin.
    if (!fs::is_directory(p, dir_ec) || !fs::is_regular_file(p / "skin.json", dir_ec)) continue;
    std::string name = p.filename().string();
    // Other names are left out because nlohmann's default dump throws on invalid UTF-8.
    if (is_valid_utf8(name)) names.push_back(std::move(name));
  }
  // Directory iteration has no defined order.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace skin_import
