#pragma once
// File steps of the stores: whole-file reads, crash-safe replacement, setting a bad file aside.
#include <framework/result.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace framework::store::detail {

// The system's message with its number, e.g. "No such file or directory (os error 2)".
std::string os_error(int error_number);

// nullopt when there is no file at `path`. Reads at most max_bytes + 1 bytes, so a longer file
// shows as one over the bound without being read whole.
Result<std::optional<std::string>> read_file(const std::filesystem::path& path, std::size_t max_bytes);

// Creates the folder when missing, writes a temporary file beside `path`, syncs it and renames it
// over `path`, so the old file stays whole until the new one is complete.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Renames `path` to a free name "<name>.corrupt-<UTC time>[-n]" in the same folder.
Result<std::filesystem::path> move_aside(const std::filesystem::path& path);

}  // namespace framework::store::detail
