#pragma once
// Folder-tree work that never follows a symbolic link: a link met inside the tree is skipped when
// copying and removed itself (never its target) when removing.
#include <filesystem>
#include <span>
#include <string>

#include <framework/result.h>

namespace skin_import {

// How many folder levels below its top a copied tree may have; a skin needs a few.
inline constexpr std::size_t kMaxTreeDepth = 32;

// Copies the content of the folder `source` into the existing folder `target`, with a few
// descriptors open at any time however deep the tree; a tree deeper than kMaxTreeDepth is
// refused (what was copied before stays for the caller to remove).
framework::Result<void> copy_tree_no_links(const std::filesystem::path& source,
                                           const std::filesystem::path& target);

// Removes `path` and, when it is a real folder, everything in it.
framework::Result<void> remove_tree_no_links(const std::filesystem::path& path);

// An open file descriptor, closed when dropped.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  ~UniqueFd();
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_;
};

// Opens the folder base/parts[0]/parts[1]/..., creating what is missing; a link on the way is
// an error, never followed.
framework::Result<UniqueFd> open_folders(const std::filesystem::path& base,
                                         std::span<const std::string> parts);

// Opens a file for reading; a FIFO does not block the open.
framework::Result<UniqueFd> open_for_reading(const std::filesystem::path& path);

// The whole content of a regular file (links followed), at most max_bytes ("file too large"
// beyond). Anything else (a named pipe, a device) is refused without blocking: "not a regular file".
framework::Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

// Creates (or empties) the file `name` in an open folder; a link in its place is an error.
framework::Result<UniqueFd> create_file_in(const UniqueFd& folder, const std::string& name);

framework::Result<void> write_all(const UniqueFd& file, const char* data, std::size_t size);

// Closes the file, reporting what a late write error says.
framework::Result<void> close_file(UniqueFd& file);

// A new uniquely named folder "<parent>/.tmpXXXXXX", readable by the user alone.
framework::Result<std::filesystem::path> make_temp_folder(const std::filesystem::path& parent);

// The system's text for an error number.
std::string system_error_text(int error_number);

}  // namespace skin_import
