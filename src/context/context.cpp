#include "context/context.h"

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "context/settings.h"

namespace wobbin {
namespace {

// The default window icon: 32 x 32 RGBA, a soft round glow.
constexpr std::array<std::uint8_t, 32 * 32 * 4> make_icon() {
  std::array<std::uint8_t, 32 * 32 * 4> px{};
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      int dx = 2 * x - 31, dy = 2 * y - 31;
      int d2 = dx * dx + dy * dy;  // up to 1922
      std::size_t i = static_cast<std::size_t>((y * 32 + x) * 4);
      if (d2 <= 900) {
        int shade = 255 - d2 / 8;
        px[i] = static_cast<std::uint8_t>(shade > 120 ? shade : 120);
        px[i + 1] = 230;
        px[i + 2] = 90;
        px[i + 3] = 255;
      }
    }
  return px;
}
constexpr auto kIcon = make_icon();

}  // namespace

std::string content_security_policy(const Deployment& deployment) {
  std::string connect = "connect-src 'self' ipc: http://ipc.localhost";
  for (std::string_view origin : {deployment.auth_origin, deployment.maker_origin})
    if (!origin.empty()) connect += " " + std::string(origin);
  connect += ";";
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
         "img-src 'self' asset: https://asset.localhost data: blob:; " +
         connect;
}

namespace {

// The configured texts are checked the way a parser would take them; a bad constant ends the
// context thread abnormally.
void check_version(const std::string& v) {
  int dots = 0;
  bool digit = false;
  for (char c : v) {
    if (c == '.') {
      if (!digit) throw std::invalid_argument("bad version " + v);
      ++dots;
      digit = false;
    } else if (c >= '0' && c <= '9') {
      digit = true;
    } else {
      throw std::invalid_argument("bad version " + v);
    }
  }
  if (dots != 2 || !digit) throw std::invalid_argument("bad version " + v);
}

}  // namespace

framework::AppContext generate_app_context(framework::AssetTable assets, const Deployment& deployment) {
  framework::AppContext ctx;
  auto& c = ctx.config;
  c.product_name = "Wobbin";
  c.version = "1.0.0";
  check_version(c.version);
  c.identifier = "com.wobbin.app";
  c.origin_scheme = "app";
  c.origin_host = "localhost";
  c.resource_dir_env = std::string(settings::kResourceDirEnv);
  c.dev_url = "http://localhost:1420/";
  c.frontend_dist = "../dist";
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                    "icons/icon.ico"};

  framework::WindowConfig pet;
  pet.label = "pet";
  pet.title = "萤团";
  pet.position = framework::LogicalPosition{600, 400};
  pet.inner_size = {80, 120};
  pet.resizable = false;
  pet.decorations = false;
  pet.transparent = true;
  pet.shadow = false;
  pet.always_on_top = true;
  pet.skip_taskbar = true;

  framework::WindowConfig social;
  social.label = "social";
  social.title = "萤团";
  social.inner_size = {1360, 900};
  social.min_inner_size = framework::LogicalSize{1180, 760};
  // The panel page's own colours (its dark default and its light theme), shown from the moment the
  // window appears until the page draws.
  social.background_color = "#0f0f14";
  social.light_background_color = "#f8fafc";
  // Hidden for a minute, the panel gives its page's memory back; it loads again when shown.
  social.discard_hidden_after_ms = 60'000;

  framework::WindowConfig tasks;
  tasks.label = "tasks";
  tasks.title = "萤团任务气泡";
  tasks.inner_size = {760, 420};
  tasks.resizable = false;
  tasks.maximizable = false;
  tasks.decorations = false;
  tasks.transparent = true;
  tasks.shadow = false;
  tasks.always_on_top = true;
  tasks.skip_taskbar = true;

  c.windows = {pet, social, tasks};
  c.security.csp = content_security_policy(deployment);
  c.plugins = nlohmann::ordered_json::object();
  c.plugins["deep-link"] = {{"desktop", {{"schemes", {"glimmet"}}}}};
  // Without both an endpoint and a key the updater is not configured and answers checks so.
  auto endpoints = nlohmann::ordered_json::array();
  std::string pubkey;
  if (!deployment.update_endpoint.empty() && !deployment.updater_pubkey.empty()) {
    endpoints.push_back(std::string(deployment.update_endpoint));
    pubkey = deployment.updater_pubkey;
  }
  c.plugins["updater"] = {{"endpoints", endpoints}, {"pubkey", pubkey}};

  ctx.package = {"Wobbin", "1.0.0", "Wobbin - AI 开发工具活跃度桌宠", "", "tamiro"};
  ctx.default_window_icon = {32, 32, kIcon};
  ctx.acl = window_grants();
  ctx.assets = assets;
  return ctx;
}

framework::AppContext app_context(framework::AssetTable assets) { return generate_app_context(assets); }

}  // namespace wobbin
