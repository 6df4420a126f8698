// The floor of the footprint benchmark: one bare translucent framework window of the pet's size
// showing a page whose picture changes <fps> times a second by a timer (0: a still page).
// With "three", two more bare windows of the panel's and the bubble's sizes show still pages, so
// what three windows cost the engine itself is measured apart from what the program's pages add.
// With "tray <rate>", a tray icon plays six 44 x 44 pictures at that rate, as the pet's tray
// animation does, until the page invokes floor_tray_stop: what the toolkit's tray itself costs.
//   floor_window <fps> [width height] [three] [tray <rate>]
#include <framework/builder.h>
#include <framework/tray.h>

#include <brotli/encode.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const char* const kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><link rel="stylesheet" href="/floor.css"></head>
<body><canvas id="art" width="192" height="208"></canvas><script src="/floor.js"></script></body></html>)";

// A file, as the content policy refuses inline styles: the canvas is scaled down like the pet's.
const char* const kStyle = R"(
html, body { margin: 0; background: transparent; overflow: hidden; }
canvas { display: block; width: 82px; height: 100px; margin: 18px auto 0; image-rendering: pixelated; }
)";

// A still page with a line of text, as a panel or a bubble shows before anything moves.
const char* const kStill = R"(<!doctype html>
<html><head><meta charset="utf-8"><link rel="stylesheet" href="/still.css"></head>
<body><p>Floor</p></body></html>)";
const char* const kStillStyle = R"(
html, body { margin: 0; background: #0f0f14; color: #e5e7eb; font: 14px sans-serif; overflow: hidden; }
p { margin: 24px; }
)";

// Like a sprite: a new picture on the canvas at each change.
const char* const kScript = R"(
window.__FRAMEWORK__.invoke('floor_rate').then(function (fps) {
  var art = document.getElementById('art'), g = art.getContext('2d'), i = 0;
  function draw() {
    g.clearRect(0, 0, 192, 208);
    g.fillStyle = 'hsl(' + (i * 45) % 360 + ', 70%, 55%)';
    g.beginPath();
    g.ellipse(96, 120 - (i % 4) * 4, 70, 80, 0, 0, Math.PI * 2);
    g.fill();
  }
  draw();
  if (!(fps > 0)) return;
  setInterval(function () { i = (i + 1) % 8; draw(); }, 1000 / fps);
});
)";

struct Stored {
  std::vector<std::uint8_t> bytes;
  std::size_t size;
};

Stored compress(const std::string& text) {
  std::size_t out = BrotliEncoderMaxCompressedSize(text.size());
  std::vector<std::uint8_t> buf(out);
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                             reinterpret_cast<const std::uint8_t*>(text.data()), &out, buf.data())) {
    std::fprintf(stderr, "floor: brotli failed\n");
    std::exit(1);
  }
  buf.resize(out);
  return {std::move(buf), text.size()};
}

// Six pictures like the pet's tray frames: a soft-edged disc that hops and changes colour.
std::vector<framework::Image> tray_frames() {
  constexpr int kSide = 44, kFrames = 6;
  std::vector<framework::Image> frames;
  for (int k = 0; k < kFrames; ++k) {
    framework::Image img{std::vector<std::uint8_t>(kSide * kSide * 4), kSide, kSide};
    const double cy = 24 - (k % 3) * 2, r = 16;
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) {
        const double d = std::hypot(x + 0.5 - 22, y + 0.5 - cy);
        const double a = std::clamp(r - d + 0.5, 0.0, 1.0);
        std::uint8_t* px = &img.rgba[(y * kSide + x) * 4];
        px[0] = static_cast<std::uint8_t>(60 + 30 * k);
        px[1] = static_cast<std::uint8_t>(200 - 20 * k);
        px[2] = static_cast<std::uint8_t>(120 + (x * 2));
        px[3] = static_cast<std::uint8_t>(a * 255);
      }
    frames.push_back(std::move(img));
  }
  return frames;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const bool three = !args.empty() && args.back() == "three";
  if (three) args.pop_back();
  double tray_rate = 0;
  if (args.size() >= 2 && args[args.size() - 2] == "tray") {
    tray_rate = std::atof(args.back().c_str());
    args.resize(args.size() - 2);
  }
  double fps = !args.empty() ? std::atof(args[0].c_str()) : 0;
  double width = args.size() > 2 ? std::atof(args[1].c_str()) : 98, height = args.size() > 2 ? std::atof(args[2].c_str()) : 122;

  static const Stored page = compress(kPage), script = compress(kScript), style = compress(kStyle),
                      still = compress(kStill), still_style = compress(kStillStyle);
  // Sorted by path: the table is searched by halving.
  static const framework::Asset assets[] = {
      {"/floor.css", std::span<const std::uint8_t>(style.bytes), style.size},
      {"/floor.js", std::span<const std::uint8_t>(script.bytes), script.size},
      {"/index.html", std::span<const std::uint8_t>(page.bytes), page.size},
      {"/still.css", std::span<const std::uint8_t>(still_style.bytes), still_style.size},
      {"/still.html", std::span<const std::uint8_t>(still.bytes), still.size},
  };

  framework::AppContext ctx;
  ctx.config.product_name = "Floor";
  ctx.config.version = "0.0.1";
  ctx.config.identifier = "org.example.floor";
  ctx.config.security.csp = "default-src 'self'";
  framework::WindowConfig w;
  w.label = "floor";
  w.title = "floor";
  w.visible = true;
  w.inner_size = {width, height};
  w.resizable = false;
  w.decorations = false;
  w.transparent = true;
  w.always_on_top = true;
  w.skip_taskbar = true;
  ctx.config.windows.push_back(w);
  if (three) {
    // The panel's size, framed and opaque; the bubble's, bare and translucent.
    framework::WindowConfig panel;
    panel.label = "panel";
    panel.title = "panel";
    panel.url = "still.html";
    panel.visible = true;
    panel.inner_size = {1360, 900};
    framework::WindowConfig bubble = w;
    bubble.label = "bubble";
    bubble.title = "bubble";
    bubble.url = "still.html";
    bubble.inner_size = {760, 420};
    ctx.config.windows.push_back(panel);
    ctx.config.windows.push_back(bubble);
  }
  ctx.assets.entries = assets;

  framework::Builder b;
  if (tray_rate > 0)
    b.setup([tray_rate](const std::shared_ptr<framework::App>& app) -> framework::Result<void> {
      auto frames = tray_frames();
      framework::TrayOptions options;
      options.id = "floor";
      options.icon = frames.front();
      options.tooltip = "Floor";
      auto tray = framework::build_tray(app, std::move(options));
      if (!tray) return framework::err(tray.error());
      const auto period = std::chrono::microseconds(static_cast<std::int64_t>(1e6 / tray_rate));
      return (*tray)->play(std::move(frames), period);
    });
  b.invoke_handler([fps](framework::Invoke& call) {
    if (call.command() == "floor_tray_stop") {
      if (auto tray = framework::tray_by_id(call.app(), "floor")) (void)tray->play({}, std::chrono::microseconds(0));
      call.resolve_null();
      return true;
    }
    if (call.command() != "floor_rate") return false;
    call.resolve(std::to_string(fps));
    return true;
  });
  auto app = b.build(std::move(ctx));
  if (!app) {
    std::fprintf(stderr, "floor: %s\n", app.error().c_str());
    return 1;
  }
  return (*app)->run();
}
