#include <framework/store/store.h>

#include <framework/dropped_failure.h>
#include <framework/json_depth.h>
#include <framework/store/json_text.h>

#include "file_io.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <expected>

namespace framework::store {

struct Store::Shared {
  std::shared_ptr<Timer> timer;
  ChangeListener on_change;
  std::shared_ptr<RateLimitedReport> save_failures;
};

namespace {

using Map = std::map<std::string, Value, std::less<>>;

// Tokens are unique in the process, so registries may share one timer.
std::atomic<std::uint64_t> next_rid{1};

void report(const std::string& line) {
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// Why a file gave no contents: it could not be read at all (left alone), or what it holds is not
// a store (set aside).
struct NotLoaded {
  bool unreadable = false;
  std::string reason;
};

// The file's top-level members; nullopt for a missing file.
std::expected<std::optional<Map>, NotLoaded> read_contents(const std::filesystem::path& path, std::size_t max_bytes) {
  auto bytes = detail::read_file(path, max_bytes);
  if (!bytes) return std::unexpected(NotLoaded{true, bytes.error()});
  if (!*bytes) return std::optional<Map>{};
  if ((*bytes)->size() > max_bytes) {
    return std::unexpected(NotLoaded{false, "the file is larger than " + std::to_string(max_bytes) + " bytes"});
  }
  // Copying, comparing and writing a value recurse once per level.
  if (!json_within_depth(**bytes)) {
    return std::unexpected(
        NotLoaded{false, "the file is nested deeper than " + std::to_string(kMaxJsonDepth) + " levels"});
  }
  Value parsed;
  try {
    parsed = Value::parse(**bytes);
  } catch (const std::exception& e) {
    return std::unexpected(NotLoaded{false, e.what()});
  }
  if (!parsed.is_object()) return std::unexpected(NotLoaded{false, "the file does not hold a JSON object"});
  Map map;
  for (auto& [key, value] : parsed.items()) map.emplace(key, std::move(value));
  return std::optional<Map>(std::move(map));
}

std::string read_only_line(const std::filesystem::path& path, const std::string& reason) {
  return "store: could not read " + path.string() + " (" + reason +
         "); left it in place, and this store is not saved for the rest of the run";
}

std::string read_only_error(const std::filesystem::path& path, const std::string& reason) {
  return "store " + path.string() + " is read-only for this run: its file could not be read (" + reason + ")";
}

// Temporary files of saves that a killed run left behind: ".<name>.json.XXXXXX", regular files.
void remove_leftover_temps(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() < 1 + 6 + 1 + 6 || name.front() != '.') continue;
    const std::string_view stem = std::string_view(name).substr(1, name.size() - 1 - 7);
    const std::string_view suffix = std::string_view(name).substr(name.size() - 7);
    if (!stem.ends_with(".json") || suffix.front() != '.') continue;
    bool random = true;
    for (char c : suffix.substr(1)) random = random && std::isalnum(static_cast<unsigned char>(c));
    std::error_code kind_ec;
    if (!random || !it->is_regular_file(kind_ec) || it->is_symlink(kind_ec)) continue;
    std::filesystem::remove(it->path(), kind_ec);
  }
}

// A bad file is never written over: it is renamed aside and reported once.
Result<void> set_aside(const std::filesystem::path& path, const std::string& reason) {
  auto aside = detail::move_aside(path);
  if (!aside) {
    return err("failed to load store " + path.string() + ": " + reason + "; " + aside.error());
  }
  report("store: could not read " + path.string() + " (" + reason + "); kept it as " + aside->string());
  return {};
}

void append_member(std::string& out, const std::string& key, const Value& value) {
  json_text::append_string(out, key);
  out += ": ";
  json_text::append_pretty(out, value, 1);
}

// What one member adds to the file text: ",\n  " (or "{\n  "), the key, ": " and the value.
std::size_t member_bytes(const std::string& key, const Value& value) {
  std::string out;
  append_member(out, key, value);
  return 4 + out.size();
}

// The members stand in key order, two spaces per level, no line break at the end; with members
// the text is 2 bytes longer than the sum of member_bytes ("\n}" less the first comma).
std::string file_text(const Map& data) {
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : data) {
    out += first ? "\n  " : ",\n  ";
    first = false;
    append_member(out, key, value);
  }
  out += first ? "}" : "\n}";
  return out;
}

}  // namespace

Store::Store(std::filesystem::path path, std::uint64_t rid, Options options, std::shared_ptr<Shared> shared)
    : path_(std::move(path)), rid_(rid), options_(std::move(options)), shared_(std::move(shared)) {}

Store::~Store() { shared_->timer->cancel(rid_); }

void Store::changed_locked() {
  if (!options_.auto_save) return;
  save_pending_ = true;
  const std::uint64_t generation = ++generation_;
  shared_->timer->arm(rid_, *options_.auto_save, [weak = self_, generation] {
    if (auto self = weak.lock()) self->autosave_due(generation);
  });
}

void Store::announce(const std::vector<Change>& changes) const {
  if (!shared_->on_change) return;
  for (const auto& change : changes) shared_->on_change(change);
}

void Store::autosave_due(std::uint64_t generation) {
  std::lock_guard lock(m_);
  // A save or a later change since this was armed has taken its place.
  if (!save_pending_ || generation != generation_) return;
  save_pending_ = false;
  (void)write_locked();
}

void Store::recount_locked() {
  file_bytes_ = 2;
  for (const auto& [key, value] : data_) file_bytes_ += member_bytes(key, value);
}

Result<void> Store::set(std::string key, Value value) {
  Change change{path_, key, value};
  {
    std::lock_guard lock(m_);
    const auto old = data_.find(key);
    const std::size_t old_bytes = old == data_.end() ? 0 : member_bytes(old->first, old->second);
    const std::size_t bytes = file_bytes_ - old_bytes + member_bytes(key, value);
    if (bytes > options_.max_file_bytes) {
      return err("store " + path_.string() + " would grow to " + std::to_string(bytes) + " bytes with key \"" +
                 key + "\", past its bound of " + std::to_string(options_.max_file_bytes) +
                 "; the change was not made");
    }
    file_bytes_ = bytes;
    data_.insert_or_assign(std::move(key), std::move(value));
    changed_locked();
  }
  announce({change});
  return {};
}

std::optional<Value> Store::get(std::string_view key) const {
  std::lock_guard lock(m_);
  auto it = data_.find(key);
  if (it == data_.end()) return std::nullopt;
  return it->second;
}

bool Store::has(std::string_view key) const {
  std::lock_guard lock(m_);
  return data_.find(key) != data_.end();
}

bool Store::remove(std::string_view key) {
  {
    std::lock_guard lock(m_);
    auto it = data_.find(key);
    if (it == data_.end()) return false;
    file_bytes_ -= member_bytes(it->first, it->second);
    data_.erase(it);
    changed_locked();
  }
  announce({Change{path_, std::string(key), std::nullopt}});
  return true;
}

void Store::clear() {
  std::vector<Change> changes;
  {
    std::lock_guard lock(m_);
    if (data_.empty()) return;
    for (const auto& [key, value] : data_) changes.push_back(Change{path_, key, std::nullopt});
    data_.clear();
    file_bytes_ = 2;
    changed_locked();
  }
  announce(changes);
}

void Store::reset() {
  std::vector<Change> changes;
  {
    std::lock_guard lock(m_);
    for (const auto& [key, value] : data_) {
      if (!options_.defaults.contains(key)) changes.push_back(Change{path_, key, std::nullopt});
    }
    for (const auto& [key, value] : options_.defaults) {
      auto it = data_.find(key);
      if (it == data_.end() || it->second != value) changes.push_back(Change{path_, key, value});
    }
    if (changes.empty()) return;
    data_ = options_.defaults;
    recount_locked();
    changed_locked();
  }
  announce(changes);
}

std::vector<std::string> Store::keys() const {
  std::lock_guard lock(m_);
  std::vector<std::string> out;
  out.reserve(data_.size());
  for (const auto& [key, value] : data_) out.push_back(key);
  return out;
}

std::vector<Value> Store::values() const {
  std::lock_guard lock(m_);
  std::vector<Value> out;
  out.reserve(data_.size());
  for (const auto& [key, value] : data_) out.push_back(value);
  return out;
}

Store::Entries Store::entries() const {
  std::lock_guard lock(m_);
  return Entries(data_.begin(), data_.end());
}

std::size_t Store::length() const {
  std::lock_guard lock(m_);
  return data_.size();
}

Result<void> Store::reload() {
  std::lock_guard lock(m_);
  auto contents = read_contents(path_, options_.max_file_bytes);
  if (!contents) {
    const NotLoaded& why = contents.error();
    if (why.unreadable) {
      // Saving now would replace a file nobody could read with what memory holds.
      if (!read_only_) report(read_only_line(path_, why.reason));
      read_only_ = why.reason;
      return err("failed to reload store " + path_.string() + ": " + why.reason);
    }
    // Memory keeps the last good contents; the bad file is kept too, under another name.
    if (auto kept = set_aside(path_, why.reason); !kept) return err(kept.error());
    return err("failed to reload store " + path_.string() + ": " + why.reason);
  }
  Map next = options_.defaults;
  if (*contents) {
    for (auto& [key, value] : **contents) next.insert_or_assign(key, std::move(value));
  }
  data_ = std::move(next);
  recount_locked();
  return {};
}

Result<void> Store::save() {
  std::lock_guard lock(m_);
  if (save_pending_) {
    save_pending_ = false;
    shared_->timer->cancel(rid_);
  }
  return write_locked();
}

bool Store::read_only() const {
  std::lock_guard lock(m_);
  return read_only_.has_value();
}

std::string Store::text() const {
  std::lock_guard lock(m_);
  return file_text(data_);
}

Result<void> Store::write_locked() {
  if (read_only_) return err(read_only_error(path_, *read_only_));
  auto written = detail::write_file_atomically(path_, file_text(data_));
  // The caller of an automatic save is a timer: the user hears of a failing disk only here.
  if (!written) shared_->save_failures->report("store: " + written.error() + "; the file on disk is unchanged");
  return written;
}

Registry::Registry(DataDir data_dir, std::shared_ptr<Timer> timer, ChangeListener on_change,
                   std::shared_ptr<RateLimitedReport> save_failures)
    : data_dir_(std::move(data_dir)),
      shared_(std::make_shared<Store::Shared>(Store::Shared{
          std::move(timer), std::move(on_change),
          save_failures ? std::move(save_failures)
                        : std::make_shared<RateLimitedReport>(kSaveFailureReportInterval)})) {}

Registry::~Registry() { save_all(); }

Result<std::filesystem::path> Registry::resolve(std::string_view name) const {
  // A store is one JSON file directly in the data folder: the folders there (imported skins, the
  // web engine's own files) and the files that are not stores stay out of its reach.
  bool plain = name.size() > 5 && name.ends_with(".json") && name.front() != '.' &&
               name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos &&
               name.find('\0') == std::string_view::npos;
  if (!plain) {
    return err("invalid store path " + std::string(name) +
               ": expected the name of a .json file in the application data folder");
  }
  auto folder = data_dir_();
  if (!folder) return err(folder.error());
  return *folder / std::string(name);
}

Result<std::shared_ptr<Store>> Registry::open(std::string_view name, const Options& options) {
  auto path = resolve(name);
  if (!path) return err(path.error());
  std::lock_guard lock(m_);
  if (auto it = open_.find(*path); it != open_.end()) return it->second;
  // Before this registry's first save there: nothing of this run can be writing them yet.
  if (swept_.insert(path->parent_path()).second) remove_leftover_temps(path->parent_path());
  // A link or a folder under a store's name is not the store's to read, set aside or replace.
  std::error_code ec;
  auto kind = std::filesystem::symlink_status(*path, ec).type();
  if (kind != std::filesystem::file_type::not_found && kind != std::filesystem::file_type::regular &&
      kind != std::filesystem::file_type::none) {  // none: the read reports why
    // A dotfile manager's link, say: the user would otherwise never learn why it goes unused.
    if (refused_.insert(*path).second) {
      const char* what = kind == std::filesystem::file_type::symlink     ? "a link"
                         : kind == std::filesystem::file_type::directory ? "a folder"
                                                                         : "not a regular file";
      report("store: " + path->string() + " is " + what + ", not a file; that store is left unused and not saved");
    }
    return err("invalid store path " + std::string(name) + ": not a regular file");
  }

  Map data = options.defaults;
  std::optional<std::string> read_only;
  if (!options.create_new) {
    auto contents = read_contents(*path, options.max_file_bytes);
    if (!contents && contents.error().unreadable) {
      report(read_only_line(*path, contents.error().reason));
      read_only = contents.error().reason;
    } else if (!contents) {
      auto kept = set_aside(*path, contents.error().reason);
      if (!kept) return err(kept.error());
    } else if (*contents) {
      for (auto& [key, value] : **contents) data.insert_or_assign(key, std::move(value));
    }
  }
  std::shared_ptr<Store> store(new Store(*path, next_rid++, options, shared_));
  store->self_ = store;
  store->data_ = std::move(data);
  store->recount_locked();
  store->read_only_ = std::move(read_only);
  open_.emplace(*path, store);
  return store;
}

std::shared_ptr<Store> Registry::find(std::string_view name) const {
  auto path = resolve(name);
  if (!path) return nullptr;
  std::lock_guard lock(m_);
  auto it = open_.find(*path);
  return it == open_.end() ? nullptr : it->second;
}

std::shared_ptr<Store> Registry::find(std::uint64_t rid) const {
  std::lock_guard lock(m_);
  for (const auto& [path, store] : open_) {
    if (store->rid() == rid) return store;
  }
  return nullptr;
}

void Registry::save_all() noexcept {
  std::vector<std::shared_ptr<Store>> stores;
  {
    std::lock_guard lock(m_);
    for (const auto& [path, store] : open_) stores.push_back(store);
  }
  for (const auto& store : stores) {
    try {
      (void)store->save();
    } catch (...) {
      // Exit goes on whatever one store does.
      static framework::DroppedFailure dropped("store: saving at exit");
      dropped.report();
    }
  }
}

}  // namespace framework::store
