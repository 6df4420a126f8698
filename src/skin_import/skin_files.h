#pragma once
// The file work behind the skin commands: unpacking an archive under fixed limits, finding and
// checking a skin folder, turning a folder name into an id, copying and listing skins.
// Each operation answers its result or one message for the user.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <framework/result.h>
#include <framework/text.h>
#include <nlohmann/json.hpp>

namespace skin_import {

inline constexpr std::size_t kMaxZipEntries = 200;
inline constexpr std::uint64_t kMaxEntryBytes = 20ull * 1024 * 1024;  // shown as 20 MB
inline constexpr std::uint64_t kMaxTotalBytes = 50ull * 1024 * 1024;  // shown as 50 MB
// A description is a page of text, as a provider description is; parsed into a tree it costs
// many times its size, so a larger one is refused before it is parsed, on both import paths.
inline constexpr std::size_t kMaxDescriptionBytes = 1024 * 1024;

// Unpacks `archive` into the existing folder `destination`. The limits hold on the declared
// sizes and on the bytes actually written. Entries whose names could land outside the
// destination, and link entries, are skipped (their declared sizes still count).
// On failure, what was written so far stays; the caller removes the folder.
framework::Result<void> extract_skin_zip(const std::filesystem::path& archive,
                                         const std::filesystem::path& destination);

// The folder itself when it holds "skin.json", else its one subfolder that does.
framework::Result<std::filesystem::path> find_skin_root(const std::filesystem::path& folder);

// Checks a skin folder and answers its parsed description. A description over
// kMaxDescriptionBytes cannot be read ("无法读取 skin.json: ...").
framework::Result<nlohmann::json> validate_skin_dir(const std::filesystem::path& folder);

// "Cat Girl" -> "cat-girl"; refuses what is not made of [a-z0-9_-] or starts with "-" or "_".
framework::Result<std::string> normalize_skin_id(std::string_view text);

// What an installed skin's id is made from: the folder's last real component ("a/b/" and
// "a/b/." give "b"), or "unknown" when there is none or it is not valid UTF-8.
std::string skin_id_source(const std::filesystem::path& folder);

// An id made from an archive's file stem: lower-cased, runs of other characters turned into
// "-", leading "-" and "_" and trailing "-" dropped; "unknown" when nothing is left.
std::string skin_id_from_stem(std::string_view stem);

// Copies the content of `source` into the existing folder `target`; links are skipped, never
// followed. The first error ends the copy (what was copied stays).
framework::Result<void> copy_dir_recursive(const std::filesystem::path& source,
                                           const std::filesystem::path& target);

// Names of the subfolders that hold "skin.json" as a regular file (links followed; its content is
// not examined), in ascending byte order; never fails.
std::vector<std::string> list_installed_skins(const std::filesystem::path& skins_folder);

// True when the bytes are well-formed UTF-8 (strict: no overlong forms, surrogates or cut sequences).
using framework::text::is_valid_utf8;

}  // namespace skin_import
