#pragma once
// Key-value stores kept as JSON files in the application data folder. One store per file per
// process: every open of the same name gives the same object, whose contents live in memory and
// reach the file on save, on the automatic save shortly after the last change, and at exit.
#include <framework/rate_limited_report.h>
#include <framework/result.h>
#include <framework/store/timer.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace framework::store {

// Objects keep their members in ascending byte order of the keys.
using Value = nlohmann::json;

// A failing save is told on standard error the first time in a run, then once a minute at most.
inline constexpr std::chrono::minutes kSaveFailureReportInterval{1};

// The largest store file: the pages keep a few records there, well under this. A change that
// would make the file larger is refused, and a larger file at start is set aside as a bad one,
// so a runaway writer cannot make every save rewrite hundreds of megabytes.
inline constexpr std::size_t kMaxFileBytes = 16 * 1024 * 1024;

struct Options {
  // nullopt: no automatic save.
  std::optional<std::chrono::milliseconds> auto_save = std::chrono::milliseconds(100);
  // Entries a store starts with when its file does not have them.
  std::map<std::string, Value, std::less<>> defaults;
  // Start from the defaults alone; the file is replaced at the next save.
  bool create_new = false;
  // The bound on the file's size (kMaxFileBytes unless a test needs a small one).
  std::size_t max_file_bytes = kMaxFileBytes;
};

// One change of a store's contents; `value` is absent when the key was removed.
struct Change {
  std::filesystem::path path;
  std::string key;
  std::optional<Value> value;
};
using ChangeListener = std::function<void(const Change&)>;

class Registry;

class Store {
 public:
  using Entries = std::vector<std::pair<std::string, Value>>;

  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const std::filesystem::path& path() const noexcept { return path_; }
  // The id pages use to name the store.
  std::uint64_t rid() const noexcept { return rid_; }

  // Refused, with nothing changed, when the file would grow past the bound; the error names the key.
  Result<void> set(std::string key, Value value);
  std::optional<Value> get(std::string_view key) const;
  bool has(std::string_view key) const;
  // True when the key was there.
  bool remove(std::string_view key);
  void clear();
  // Back to the defaults.
  void reset();
  std::vector<std::string> keys() const;
  std::vector<Value> values() const;
  // A snapshot; later changes do not reach it.
  Entries entries() const;
  std::size_t length() const;

  // Reads the file again, replacing the contents in memory. A file that cannot be read at all
  // leaves memory as it is and makes the store read-only for the run.
  Result<void> reload();
  // Cancels a pending automatic save, then writes the whole contents to the file; fails while
  // the store is read-only.
  Result<void> save();
  bool read_only() const;
  // The file form of the contents as they stand.
  std::string text() const;

 private:
  friend class Registry;
  struct Shared;
  Store(std::filesystem::path path, std::uint64_t rid, Options options, std::shared_ptr<Shared> shared);

  void changed_locked();
  void recount_locked();
  void announce(const std::vector<Change>& changes) const;
  void autosave_due(std::uint64_t generation);
  Result<void> write_locked();

  const std::filesystem::path path_;
  const std::uint64_t rid_;
  const Options options_;
  const std::shared_ptr<Shared> shared_;
  std::weak_ptr<Store> self_;

  mutable std::mutex m_;
  std::map<std::string, Value, std::less<>> data_;
  // The size of the file form of data_, kept as it changes.
  std::size_t file_bytes_ = 0;
  bool save_pending_ = false;
  std::uint64_t generation_ = 0;
  // Why the file could not be read, when it could not: the store then never writes over it.
  std::optional<std::string> read_only_;
};

class Registry {
 public:
  using DataDir = std::function<Result<std::filesystem::path>()>;

  // `data_dir` is asked at every open; a failure fails that open with its text. Failing saves
  // go to `save_failures`, by default standard error at most once a minute.
  Registry(DataDir data_dir, std::shared_ptr<Timer> timer, ChangeListener on_change = {},
           std::shared_ptr<RateLimitedReport> save_failures = nullptr);
  // Saves every open store once more.
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // The store of `name` (a file name ending in .json, directly in the data folder; an existing one
  // must be a regular file), opened and its file read on first use. A file that does not hold a
  // store (unparsable, not an object, nested too deep) is moved aside and reported, and the store
  // starts empty. A file that cannot be read at all is left where it is and reported, and the
  // store starts empty and read-only for the run. The first open in a folder removes the
  // temporary files that saves of a killed run left there.
  Result<std::shared_ptr<Store>> open(std::string_view name, const Options& options = {});
  // The store of `name` when it is already open.
  std::shared_ptr<Store> find(std::string_view name) const;
  std::shared_ptr<Store> find(std::uint64_t rid) const;
  // The exit save: every open store, failures ignored.
  void save_all() noexcept;

 private:
  Result<std::filesystem::path> resolve(std::string_view name) const;

  DataDir data_dir_;
  std::shared_ptr<Store::Shared> shared_;
  mutable std::mutex m_;
  std::map<std::filesystem::path, std::shared_ptr<Store>> open_;
  std::set<std::filesystem::path> swept_;
  std::set<std::filesystem::path> refused_;  // store files left unused, said once each
};

namespace testing {
// Called after the new contents are written and synced to the temporary file, before the rename.
void set_before_rename_hook(void (*hook)(const std::filesystem::path& temp));
}  // namespace testing

}  // namespace framework::store
