/*
 * Serves the page commands that check for, download, verify and install a newer release. A check
 * stores the offered release under a numeric handle in state shared by the tasks; a download looks
 * that handle up, streams the package into a staged file while feeding the same bytes to a
 * signature verifier, and then either stores the file under the handle or installs it at once.
 * Installing renames the staged file over the program or hands it to the system installer,
 * depending on a route fixed at construction. The staged file deletes itself on destruction unless
 * it was installed or kept, so early error returns need no cleanup.
 */
#include "updater/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include <framework/launch.h>
#include <framework/runtime.h>
#include <nlohmann/json.hpp>

#include "updater/http.h"
#include "updater/manifest.h"
#include "updater/minisign.h"
#include "updater/version.h"

namespace framework::plugins::updater {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// Used when the options name no platform; check() looks this key up in the manifest, with "-deb"
// appended first on the package manager's route.
std::string default_platform() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#else
  return "linux-unknown";
#endif
}

// Reads errno, so it has to run before another system call can overwrite it.
std::string error_text() { return std::strerror(errno); }

// A package being downloaded or waiting to be installed: a file of its own made beside the
// program file (so the final rename is atomic), removed unless it was installed.
class StagedFile {
 public:
  static Result<std::unique_ptr<StagedFile>> beside(const std::filesystem::path& target) {
    // Rename needs write permission on the folder, not on the old file, so the folder is what gets
    // tested, before anything is downloaded.
    if (::access(target.parent_path().c_str(), W_OK) != 0)
      return std::unexpected("the update cannot replace " + target.string() + ": this user may not write to " +
                             target.parent_path().string() + "; install the new release the way this one was installed");
    // For a target named "app" the pattern is ".app.update-XXXXXX"; mkostemp requires the six X at
    // the end and replaces them.
    return in(target.parent_path(), "." + target.filename().string() + ".update-XXXXXX", "beside the program");
  }
  // In a folder of this user's own, made when missing.
  static Result<std::unique_ptr<StagedFile>> kept_in(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // A folder that already exists sets no error, so repeated downloads pass here.
    if (ec) return std::unexpected("the update cannot be kept in " + folder.string() + ": " + ec.message());
    return in(folder, ".update-XXXXXX", "in " + folder.string());
  }
  ~StagedFile() {
    // The descriptor stays open through a rename and is closed here in every case; an empty path_
    // means the file now belongs to someone else and must stay.
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  // A copy would close the same descriptor and unlink the same file a second time.
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // Called once per network piece. The head fills across calls up to 21 bytes: pieces of 10 and 20
  // bytes add 10, then 11.
  Result<void> append(std::span<const std::uint8_t> data) {
    for (std::size_t i = 0; i < data.size() && head_.size() < kDebianHeadSize; ++i) head_.push_back(data[i]);
    size_ += data.size();
    while (!data.empty()) {
      // write may take fewer bytes than offered, so the loop goes on with the remainder; an
      // interrupted call is simply repeated.
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::unexpected("writing the update failed: " + error_text());
      data = data.subspan(static_cast<std::size_t>(n));
    }
    return {};
  }

  // Made executable and renamed over the target; the file is the target's from then on.
  Result<void> install_as(const std::filesystem::path& target) {
    static constexpr std::uint8_t kElf[] = {0x7f, 'E', 'L', 'F'};
    // The length test comes first, because memcmp would read past the end of a head shorter than
    // four bytes.
    if (head_.size() < 4 || std::memcmp(head_.data(), kElf, 4) != 0)
      return std::unexpected("the update package is not a program for this system");
    // The order matters: data reaches the disk and the execute bit is set before the rename, so
    // the target's name never refers to a half-written or non-executable file. A failure at any
    // step leaves path_ set, and the destructor removes the staged file.
    if (::fsync(fd_) != 0 || ::fchmod(fd_, 0755) != 0 || ::rename(path_.c_str(), target.c_str()) != 0)
      return std::unexpected("installing the update failed: " + error_text());
    // The temporary name is gone after the rename, so the destructor has nothing left to unlink.
    path_.clear();
    return {};
  }

  // Renamed to `name` in its folder (a Debian package, which apt-get takes by its ending);
  // still removed with this object unless kept.
  Result<std::filesystem::path> debian_package_named(const std::string& name) {
    if (!is_debian_package(head_))
      return std::unexpected("the update package is not a Debian package (.deb), which a program installed by the "
                             "system's package manager needs");
    // A slash in `name` would lead out of the folder; install() builds the name so that it has
    // none.
    const std::string to = (std::filesystem::path(path_).parent_path() / name).string();
    // An earlier file of the same name in that folder is replaced by the rename.
    if (::fsync(fd_) != 0 || ::rename(path_.c_str(), to.c_str()) != 0)
      return std::unexpected("keeping the update failed: " + error_text());
    // The destructor must unlink the new name from here on, not the temporary one.
    path_ = to;
    return std::filesystem::path(to);
  }
  // Gives up the deletion only; the descriptor is still closed by the destructor.
  void keep() { path_.clear(); }

 private:
  // Takes over the open descriptor. Private, so objects come from the two factories above, through
  // in().
  StagedFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  static Result<std::unique_ptr<StagedFile>> in(const std::filesystem::path& folder, const std::string& pattern,
                                                const std::string& where) {
    std::string path = (folder / pattern).string();
    // mkostemp writes the chosen name back into `path`, hence the mutable buffer. O_CLOEXEC keeps
    // the descriptor from leaking into programs started later, such as the installer.
    int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected("the update cannot be written " + where + ": " + error_text());
    return std::unique_ptr<StagedFile>(new StagedFile(fd, std::move(path)));
  }
  int fd_;
  std::string path_;
  std::uint64_t size_ = 0;
  std::vector<std::uint8_t> head_;  // the first bytes, to tell a program from anything else
};

// One entry per handle given out by check(). `verified` stays null until a download passes its
// signature check, and becomes null again when an install takes the file.
struct Pending {
  Release release;
  std::shared_ptr<StagedFile> verified;  // the package, once its signature held
};

struct Settings {
  std::vector<std::string> endpoints;
  std::string pubkey;
};

// Read afresh by each command that needs it. Entries that are not strings or are empty are
// skipped, so ["", 5, "u"] yields one endpoint; a plain string in place of the array yields none
// and is an error.
Result<Settings> settings(const App& app) {
  const auto& all = app.config().plugins;
  auto it = all.find("updater");
  if (it == all.end() || !it->is_object()) return std::unexpected("the updater is not configured");
  Settings s;
  if (auto e = it->find("endpoints"); e != it->end() && e->is_array())
    for (const auto& v : *e)
      if (v.is_string() && !v.get<std::string>().empty()) s.endpoints.push_back(v.get<std::string>());
  if (auto k = it->find("pubkey"); k != it->end() && k->is_string()) s.pubkey = k->get<std::string>();
  if (s.endpoints.empty()) return std::unexpected("the updater has no endpoint configured");
  if (s.pubkey.empty()) return std::unexpected("the updater has no public key configured");
  return s;
}

class UpdaterPlugin final : public Plugin {
 public:
  // A configured worker count of 0 is raised to 1, so that queued requests can still run.
  explicit UpdaterPlugin(Options o) : shared_(std::make_shared<Shared>()), network_(std::max<std::size_t>(1, o.network_workers)) {
    if (o.platform.empty()) o.platform = default_platform();
    // Taken now: once an install has replaced the program file, the running one's name reads
    // "<path> (deleted)".
    if (o.install_target.empty())
      if (auto program = program_file({})) o.install_target = *program;
    // Needs the target resolved above, and must come before the options are moved away below.
    shared_->route = install_route(o.install_target, o.system_prefix);
    shared_->options = std::move(o);
  }

  std::string_view name() const override { return "updater"; }

  // False means the command is not one of this plugin's; a known command returns true even when it
  // is rejected, since the answer goes through `invoke`.
  bool handle(std::string_view command, Invoke& invoke) override {
    using Work = void (*)(Shared&, Invoke&, Clock::time_point);
    Work work = nullptr;
    // "install" makes no network request, so it goes to the application's runtime.
    // "download_and_install" stays on the network pool for both halves.
    bool network = true;
    if (command == "check") work = &check;
    else if (command == "download") work = [](Shared& s, Invoke& i, Clock::time_point t) { download(s, i, t, false); };
    else if (command == "install") work = &install_downloaded, network = false;
    else if (command == "download_and_install") work = [](Shared& s, Invoke& i, Clock::time_point t) { download(s, i, t, true); };
    else return false;
    auto shared = shared_;
    // Taken before queueing, so time spent waiting for a worker counts: with a 60 s check limit,
    // 10 s in the queue leave 50 s for the requests.
    const auto asked = Clock::now();
    // The task can run after handle() has returned, so it holds its own copy of `invoke` and a
    // share of the state instead of references.
    auto task = [shared, invoke, work, asked]() mutable {
      try {
        work(*shared, invoke, asked);
      } catch (const std::exception& e) {
        invoke.reject(e.what());
      } catch (...) {
        invoke.reject("the updater failed");
      }
    };
    bool queued = network ? network_.spawn(std::move(task)) : invoke.app().runtime().spawn(std::move(task));
    // `invoke` was copied into the task, not moved, so it can still answer here.
    if (!queued) invoke.reject("the application is shutting down");
    return true;
  }

 private:
  // `m` guards `pending` and `next_rid` and is held briefly. `install_m` is held for a whole
  // install, which may wait for a password, so it is separate and checks can go on meanwhile. The
  // options and the route are set in the constructor before any task exists and are only read
  // afterwards, without a lock.
  struct Shared {
    Options options;
    InstallRoute route = InstallRoute::replace_file;
    std::mutex m;
    std::mutex install_m;
    std::map<std::uint64_t, Pending> pending;
    std::uint64_t next_rid = 1;
  };

  static HttpOptions http(const Shared& s, std::uint64_t max_body, Clock::time_point asked,
                          std::chrono::milliseconds total) {
    HttpOptions h;
    h.step_timeout = s.options.step_timeout;
    h.total_timeout = total;
    h.started = asked;
    h.allow_plain_http = s.options.allow_plain_http;
    h.max_body = max_body;
    return h;
  }

  // Has three outcomes: an error, which makes check() try the next endpoint; an empty optional,
  // which means nothing newer; or the manifest of a newer version.
  static Result<std::optional<ordered_json>> fetch_manifest(Shared& s, const App& app, const std::string& url,
                                                            Clock::time_point asked) {
    std::string text;
    HttpSink sink;
    sink.on_data = [&](std::span<const std::uint8_t> p) -> Result<void> {
      text.append(p.begin(), p.end());
      return {};
    };
    // 1 << 20 caps the manifest at 1 MiB, as it is collected in memory.
    auto status = http_get(url, http(s, 1 << 20, asked, s.options.check_timeout), sink);
    if (!status) return std::unexpected(status.error());
    // HTTP 204 carries no body, so it has to be handled before parsing.
    if (*status == 204) return std::optional<ordered_json>{};
    auto manifest = parse_manifest(text, url);
    if (!manifest) return std::unexpected(manifest.error());
    auto offered = parse_version((*manifest)["version"].get<std::string>());
    auto current = parse_version(app.config().version);
    if (!current) return std::unexpected("the application's version \"" + app.config().version + "\" is not valid");
    // Equal and older versions both count as no update: a program at 1.3.0 is offered neither
    // 1.3.0 nor 1.2.9.
    if (compare(*offered, *current) <= 0) return std::optional<ordered_json>{};
    return std::optional<ordered_json>{std::move(*manifest)};
  }

  // Endpoints are tried in order, and the first usable reply decides, even if it says there is no
  // update. They share one start time, so a slow endpoint shortens what is left for the next.
  static void check(Shared& s, Invoke& invoke, Clock::time_point asked) {
    auto cfg = settings(invoke.app());
    if (!cfg) return invoke.reject(cfg.error());
    // The key is not needed for a check; parsing it here reports a bad one before an update is
    // offered that could not be verified.
    if (auto key = parse_public_key(cfg->pubkey); !key) return invoke.reject(key.error());
    std::string last_error;
    for (const auto& endpoint : cfg->endpoints) {
      auto m = fetch_manifest(s, invoke.app(), endpoint, asked);
      if (!m) {
        last_error = m.error();
        continue;
      }
      if (!*m) return invoke.resolve_null();
      const ordered_json& manifest = **m;
      auto release = release_for(manifest, s.options.platform);
      // On linux-x86_64 this prefers "linux-x86_64-deb" and otherwise keeps the result for the
      // plain key, error included.
      if (s.route == InstallRoute::system_package)
        if (auto deb = release_for(manifest, s.options.platform + "-deb")) release = std::move(deb);
      if (!release) return invoke.reject(release.error());
      std::uint64_t rid;
      {
        std::lock_guard lock(s.m);
        rid = s.next_rid++;
        // The release is stored by value, so a later download uses exactly what this check
        // offered.
        s.pending[rid] = Pending{*release, nullptr};
      }
      // A missing date or note becomes JSON null instead of a missing field.
      ordered_json answer = {{"rid", rid},
                             {"currentVersion", invoke.app().config().version},
                             {"version", release->version},
                             {"date", manifest.value("pub_date", ordered_json())},
                             {"body", manifest.value("notes", ordered_json())},
                             {"rawJson", manifest}};
      return invoke.resolve_json(answer);
    }
    // Reached only when every endpoint failed; settings() guarantees at least one, so there is a
    // message.
    invoke.reject(last_error);
  }

  static Result<std::uint64_t> rid_of(const Invoke& invoke) {
    const auto* args = std::get_if<json>(&invoke.payload());
    // The order guards the lookup: indexing a const object by an absent key is undefined. Values
    // such as -1, 1.5 or "1" are refused.
    if (!args || !args->is_object() || !args->contains("rid") || !(*args)["rid"].is_number_unsigned())
      return std::unexpected("the update handle is missing");
    return (*args)["rid"].get<std::uint64_t>();
  }

  // No channel is not an error; the download then runs without progress events.
  static std::optional<double> channel_of(const Invoke& invoke) {
    const auto* args = std::get_if<json>(&invoke.payload());
    if (!args || !args->is_object()) return std::nullopt;
    auto it = args->find("onEvent");
    if (it == args->end() || !it->is_object()) return std::nullopt;
    auto id = it->find("__channel__");
    if (id == it->end() || !id->is_number()) return std::nullopt;
    return id->get<double>();
  }

  // The signature's trusted comment holds, and binds the package to the offered version.
  static Result<Signature> release_signature(const Release& release, const PublicKey& key) {
    auto sig = parse_signature(release.signature);
    if (!sig) return sig;
    // The comment is verified before its text is used for the version test below.
    if (auto ok = verify_trusted_comment(*sig, key); !ok) return std::unexpected(ok.error());
    if (!names_version(sig->trusted_comment, release.version))
      return std::unexpected("the update package is not signed for version " + release.version +
                             ": its signature's trusted comment must say \"version " + release.version + "\" and says \"" +
                             sig->trusted_comment + "\"");
    return sig;
  }

  // Answered once the staged file is gone again (on failure) or installed or kept.
  static void download(Shared& s, Invoke& invoke, Clock::time_point asked, bool then_install) {
    // The work sits in a function of its own so that its locals, the staged file among them, are
    // destroyed before the page gets its answer.
    auto r = download_steps(s, invoke, asked, then_install);
    if (!r) return invoke.reject(r.error());
    invoke.resolve_null();
  }

  static Result<void> download_steps(Shared& s, Invoke& invoke, Clock::time_point asked, bool then_install) {
    auto rid = rid_of(invoke);
    if (!rid) return std::unexpected(rid.error());
    std::optional<Pending> p;
    {
      // The entry is copied under the lock, which is then released, so a long download does not
      // block other commands.
      std::lock_guard lock(s.m);
      if (auto it = s.pending.find(*rid); it != s.pending.end()) p = it->second;
    }
    if (!p) return std::unexpected("the update handle is unknown; check for updates again");
    // The key is read now, so the package is checked against what is configured at this moment.
    auto cfg = settings(invoke.app());
    if (!cfg) return std::unexpected(cfg.error());
    auto key = parse_public_key(cfg->pubkey);
    if (!key) return std::unexpected(key.error());
    // Refused before a byte is fetched: a package signed for another release.
    auto sig = release_signature(p->release, *key);
    if (!sig) return std::unexpected(sig.error());
    const std::filesystem::path& target = s.options.install_target;
    if (target.empty()) return std::unexpected("the program's own file cannot be found");
    Result<std::unique_ptr<StagedFile>> staged = std::unexpected(std::string());
    if (s.route == InstallRoute::replace_file) staged = StagedFile::beside(target);
    else if (auto folder = package_dir(s, invoke.app())) staged = StagedFile::kept_in(*folder);
    else staged = std::unexpected(folder.error());
    if (!staged) return std::unexpected(staged.error());
    // Shared, because the file may pass to the pending entry and outlive this call.
    std::shared_ptr<StagedFile> file = std::move(*staged);

    const auto channel = channel_of(invoke);
    auto send = [&](const ordered_json& message) {
      if (channel) invoke.send_to_channel(*channel, message.dump());
    };
    Verifier verifier(*sig, *key);
    HttpSink sink;
    sink.on_start = [&](std::optional<std::uint64_t> length) {
      // An unknown length leaves `data` an empty object, which the page still receives.
      ordered_json data = ordered_json::object();
      if (length) data["contentLength"] = *length;
      send({{"event", "Started"}, {"data", data}});
    };
    sink.on_data = [&](std::span<const std::uint8_t> piece) -> Result<void> {
      // The verifier gets precisely the bytes written to the file. chunkLength is the size of this
      // piece, not a running total: pieces of 4096 and 1000 report 4096, then 1000.
      if (auto r = file->append(piece); !r) return r;
      verifier.update(piece);
      send({{"event", "Progress"}, {"data", {{"chunkLength", piece.size()}}}});
      return {};
    };
    auto status = http_get(p->release.url, http(s, s.options.max_package, asked, s.options.download_timeout), sink);
    if (!status) return std::unexpected("downloading the update failed: " + status.error());
    // Sent before the signature verdict, so it means only that the bytes have arrived; the
    // command's answer tells whether they were accepted.
    send({{"event", "Finished"}});
    auto verified = verifier.finish();
    if (!verified) return verified;

    if (!then_install) {
      std::lock_guard lock(s.m);
      // Downloading again for the same handle replaces the earlier file, which is deleted once
      // nothing else holds it.
      if (auto it = s.pending.find(*rid); it != s.pending.end()) it->second.verified = std::move(file);
      return {};
    }
    return install(s, *file, p->release);
  }

  static Result<std::filesystem::path> package_dir(const Shared& s, const App& app) {
    if (!s.options.package_dir.empty()) return s.options.package_dir;
    auto data = app.paths().app_data_dir();
    if (!data) return std::unexpected("the update has no folder to be kept in: " + data.error());
    return *data / "updates";
  }

  static void install_downloaded(Shared& s, Invoke& invoke, Clock::time_point) {
    auto rid = rid_of(invoke);
    if (!rid) return invoke.reject(rid.error());
    std::shared_ptr<StagedFile> file;
    Release release;
    {
      std::lock_guard lock(s.m);
      if (auto it = s.pending.find(*rid); it != s.pending.end()) {
        // Moving the file out leaves the entry empty, so two installs cannot use the same file;
        // after a failed install the package must be downloaded again.
        file = std::move(it->second.verified);
        release = it->second.release;
      }
    }
    // Covers an unknown handle, one not downloaded yet and one whose file an earlier install took.
    if (!file) return invoke.reject("the update has not been downloaded and verified yet");
    auto r = install(s, *file, release);
    file.reset();  // gone before the answer, when it was not installed
    if (!r) return invoke.reject(r.error());
    invoke.resolve_null();
  }

  static Result<void> install(Shared& s, StagedFile& file, const Release& release) {
    // One install at a time.
    std::lock_guard lock(s.install_m);
    if (s.route == InstallRoute::replace_file) return file.install_as(s.options.install_target);
    // The version's build part is free text: anything but a version's own (ASCII) characters becomes
    // "_", whatever the user's locale counts as a letter.
    std::string version = release.version;
    // For example "1.2.3+a b/c" becomes "1.2.3+a_b_c", which stays a single file name.
    for (char& c : version)
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' || c == '+'))
        c = '_';
    // /usr/bin/app at version 1.2.3 gives "app_1.2.3.deb".
    auto deb = file.debian_package_named(s.options.install_target.filename().string() + "_" + version + ".deb");
    if (!deb) return std::unexpected(deb.error());
    auto handed = hand_to_system_installer(s.options.installer, *deb);
    if (!handed) {
      // Kept where the message sends the user to install it by hand.
      if (handed.error().find(deb->string()) != std::string::npos) file.keep();
      return std::unexpected(handed.error());
    }
    // The file is not kept in this case: apt-get is done with it, and it is removed with its
    // object.
    if (handed->installed) return {};
    file.keep();  // the software centre opens it later
    // Reported as an error although the handover worked, because success tells the page that the
    // new version is installed.
    return std::unexpected(handed->message);
  }

  // Queued tasks hold shares too, so the state lasts as long as the last of them.
  std::shared_ptr<Shared> shared_;
  // Last: destroyed first, so no network task outlives the plugin's wait for it unawares.
  Runtime network_;
};

}  // namespace

std::unique_ptr<Plugin> init() { return init(Options{}); }
std::unique_ptr<Plugin> init(Options options) { return std::make_unique<UpdaterPlugin>(std::move(options)); }

}  // namespace framework::plugins::updater
