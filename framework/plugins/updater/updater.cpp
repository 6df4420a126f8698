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
#include <nlohmann/json.hpp>

#include "updater/http.h"
#include "updater/minisign.h"
#include "updater/version.h"

namespace framework::plugins::updater {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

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

struct Pending {
  std::string version;
  std::string url;
  std::string signature;
  std::optional<std::vector<std::uint8_t>> verified;  // the package, once its signature held
};

struct Settings {
  std::vector<std::string> endpoints;
  std::string pubkey;
};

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

Result<void> write_all(int fd, std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(std::string(std::strerror(errno)));
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

class UpdaterPlugin final : public Plugin {
 public:
  explicit UpdaterPlugin(Options o) : shared_(std::make_shared<Shared>()) {
    if (o.platform.empty()) o.platform = default_platform();
    // Taken now: once an install has replaced the program file, the running one's name reads
    // "<path> (deleted)".
    if (o.install_target.empty())
      if (auto program = program_file({})) o.install_target = *program;
    shared_->options = std::move(o);
  }

  std::string_view name() const override { return "updater"; }

  bool handle(std::string_view command, Invoke& invoke) override {
    using Work = void (*)(Shared&, Invoke&);
    Work work = nullptr;
    if (command == "check") work = &check;
    else if (command == "download") work = [](Shared& s, Invoke& i) { download(s, i, false); };
    else if (command == "install") work = &install_downloaded;
    else if (command == "download_and_install") work = [](Shared& s, Invoke& i) { download(s, i, true); };
    else return false;
    auto shared = shared_;
    bool queued = invoke.app().runtime().spawn([shared, invoke, work]() mutable {
      try {
        work(*shared, invoke);
      } catch (const std::exception& e) {
        invoke.reject(e.what());
      } catch (...) {
        invoke.reject("the updater failed");
      }
    });
    if (!queued) invoke.reject("the application is shutting down");
    return true;
  }

 private:
  struct Shared {
    Options options;
    std::mutex m;
    std::mutex install_m;
    std::map<std::uint64_t, Pending> pending;
    std::uint64_t next_rid = 1;
  };

  static HttpOptions http(const Shared& s, std::uint64_t max_body) {
    HttpOptions h;
    h.step_timeout = s.options.step_timeout;
    h.allow_plain_http = s.options.allow_plain_http;
    h.max_body = max_body;
    return h;
  }

  static Result<std::optional<ordered_json>> fetch_manifest(Shared& s, const App& app, const std::string& url) {
    std::string text;
    HttpSink sink;
    sink.on_data = [&](std::span<const std::uint8_t> p) { text.append(p.begin(), p.end()); };
    auto status = http_get(url, http(s, 1 << 20), sink);
    if (!status) return std::unexpected(status.error());
    if (*status == 204) return std::optional<ordered_json>{};
    ordered_json manifest = ordered_json::parse(text, nullptr, false);
    if (manifest.is_discarded() || !manifest.is_object())
      return std::unexpected("the update manifest from " + url + " is not valid JSON");
    auto v = manifest.find("version");
    if (v == manifest.end() || !v->is_string()) return std::unexpected("the update manifest has no version");
    auto offered = parse_version(v->get<std::string>());
    if (!offered) return std::unexpected("the update manifest's version \"" + v->get<std::string>() + "\" is not valid");
    auto current = parse_version(app.config().version);
    if (!current) return std::unexpected("the application's version \"" + app.config().version + "\" is not valid");
    if (compare(*offered, *current) <= 0) return std::optional<ordered_json>{};
    return std::optional<ordered_json>{std::move(manifest)};
  }

  static void check(Shared& s, Invoke& invoke) {
    auto cfg = settings(invoke.app());
    if (!cfg) return invoke.reject(cfg.error());
    if (auto key = parse_public_key(cfg->pubkey); !key) return invoke.reject(key.error());
    std::string last_error;
    for (const auto& endpoint : cfg->endpoints) {
      auto m = fetch_manifest(s, invoke.app(), endpoint);
      if (!m) {
        last_error = m.error();
        continue;
      }
      if (!*m) return invoke.resolve_null();
      const ordered_json& manifest = **m;
      const auto platforms = manifest.value("platforms", ordered_json::object());
      const auto entry = platforms.is_object() ? platforms.value(s.options.platform, ordered_json()) : ordered_json();
      if (!entry.is_object() || !entry.value("url", ordered_json()).is_string() ||
          !entry.value("signature", ordered_json()).is_string())
        return invoke.reject("the update manifest has no package for " + s.options.platform);
      Pending p{manifest["version"].get<std::string>(), entry["url"].get<std::string>(),
                entry["signature"].get<std::string>(), std::nullopt};
      if (auto u = parse_url(p.url); !u) return invoke.reject("the update package address is not valid: " + u.error());
      std::uint64_t rid;
      {
        std::lock_guard lock(s.m);
        rid = s.next_rid++;
        s.pending[rid] = p;
      }
      ordered_json answer = {{"rid", rid},
                             {"currentVersion", invoke.app().config().version},
                             {"version", p.version},
                             {"date", manifest.value("pub_date", ordered_json())},
                             {"body", manifest.value("notes", ordered_json())},
                             {"rawJson", manifest}};
      return invoke.resolve_json(answer);
    }
    invoke.reject(last_error);
  }

  static Result<std::uint64_t> rid_of(const Invoke& invoke) {
    const auto* args = std::get_if<json>(&invoke.payload());
    if (!args || !args->is_object() || !args->contains("rid") || !(*args)["rid"].is_number_unsigned())
      return std::unexpected("the update handle is missing");
    return (*args)["rid"].get<std::uint64_t>();
  }

  static std::optional<double> channel_of(const Invoke& invoke) {
    const auto* args = std::get_if<json>(&invoke.payload());
    if (!args || !args->is_object()) return std::nullopt;
    auto it = args->find("onEvent");
    if (it == args->end() || !it->is_object()) return std::nullopt;
    auto id = it->find("__channel__");
    if (id == it->end() || !id->is_number()) return std::nullopt;
    return id->get<double>();
  }

  static void download(Shared& s, Invoke& invoke, bool then_install) {
    auto rid = rid_of(invoke);
    if (!rid) return invoke.reject(rid.error());
    std::optional<Pending> p;
    {
      std::lock_guard lock(s.m);
      if (auto it = s.pending.find(*rid); it != s.pending.end()) p = it->second;
    }
    if (!p) return invoke.reject("the update handle is unknown; check for updates again");
    // The key is read now, so the package is checked against what is configured at this moment.
    auto cfg = settings(invoke.app());
    if (!cfg) return invoke.reject(cfg.error());
    auto key = parse_public_key(cfg->pubkey);
    if (!key) return invoke.reject(key.error());

    const auto channel = channel_of(invoke);
    auto send = [&](const ordered_json& message) {
      if (channel) invoke.send_to_channel(*channel, message.dump());
    };
    std::vector<std::uint8_t> package;
    HttpSink sink;
    sink.on_start = [&](std::optional<std::uint64_t> length) {
      ordered_json data = ordered_json::object();
      if (length) {
        data["contentLength"] = *length;
        package.reserve(static_cast<std::size_t>(*length));
      }
      send({{"event", "Started"}, {"data", data}});
    };
    sink.on_data = [&](std::span<const std::uint8_t> piece) {
      package.insert(package.end(), piece.begin(), piece.end());
      send({{"event", "Progress"}, {"data", {{"chunkLength", piece.size()}}}});
    };
    auto status = http_get(p->url, http(s, s.options.max_package), sink);
    if (!status) return invoke.reject("downloading the update failed: " + status.error());
    send({{"event", "Finished"}});
    if (auto ok = verify(package, p->signature, *key); !ok) return invoke.reject(ok.error());

    if (!then_install) {
      std::lock_guard lock(s.m);
      if (auto it = s.pending.find(*rid); it != s.pending.end()) it->second.verified = std::move(package);
      return invoke.resolve_null();
    }
    if (auto r = install(s, package); !r) return invoke.reject(r.error());
    invoke.resolve_null();
  }

  static void install_downloaded(Shared& s, Invoke& invoke) {
    auto rid = rid_of(invoke);
    if (!rid) return invoke.reject(rid.error());
    std::optional<std::vector<std::uint8_t>> package;
    {
      std::lock_guard lock(s.m);
      if (auto it = s.pending.find(*rid); it != s.pending.end() && it->second.verified)
        package = std::move(*it->second.verified), it->second.verified.reset();
    }
    if (!package) return invoke.reject("the update has not been downloaded and verified yet");
    if (auto r = install(s, *package); !r) return invoke.reject(r.error());
    invoke.resolve_null();
  }

  static Result<void> install(Shared& s, std::span<const std::uint8_t> package) {
    static constexpr std::uint8_t kElf[] = {0x7f, 'E', 'L', 'F'};
    if (package.size() < 4 || std::memcmp(package.data(), kElf, 4) != 0)
      return std::unexpected("the update package is not a program for this system");
    const std::filesystem::path& target = s.options.install_target;
    if (target.empty()) return std::unexpected("the program's own file cannot be found");
    // One install at a time, each through a file of its own made here (never one already there).
    std::lock_guard lock(s.install_m);
    // Written beside the target so the final rename stays on one file system and is atomic.
    std::string temp = (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected("installing the update failed: " + std::string(std::strerror(errno)));
    auto written = write_all(fd, package);
    if (written && ::fsync(fd) != 0) written = std::unexpected(std::string(std::strerror(errno)));
    if (written && ::fchmod(fd, 0755) != 0) written = std::unexpected(std::string(std::strerror(errno)));
    ::close(fd);
    if (written && ::rename(temp.c_str(), target.c_str()) != 0)
      written = std::unexpected(std::string(std::strerror(errno)));
    if (!written) {
      ::unlink(temp.c_str());
      return std::unexpected("installing the update failed: " + written.error());
    }
    return {};
  }

  std::shared_ptr<Shared> shared_;
};

}  // namespace

std::unique_ptr<Plugin> init() { return init(Options{}); }
std::unique_ptr<Plugin> init(Options options) { return std::make_unique<UpdaterPlugin>(std::move(options)); }

}  // namespace framework::plugins::updater
