// The floor of the footprint benchmark: one bare translucent framework window of the pet's size
// showing a page whose picture changes <fps> times a second by a timer (0: a still page).
//   floor_window <fps> [width height]
#include <framework/builder.h>

#include <brotli/encode.h>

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

}  // namespace

int main(int argc, char** argv) {
  double fps = argc > 1 ? std::atof(argv[1]) : 0;
  double width = argc > 3 ? std::atof(argv[2]) : 98, height = argc > 3 ? std::atof(argv[3]) : 122;

  static const Stored page = compress(kPage), script = compress(kScript), style = compress(kStyle);
  static const framework::Asset assets[] = {
      {"/floor.css", std::span<const std::uint8_t>(style.bytes), style.size},
      {"/floor.js", std::span<const std::uint8_t>(script.bytes), script.size},
      {"/index.html", std::span<const std::uint8_t>(page.bytes), page.size},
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
  ctx.assets.entries = assets;

  framework::Builder b;
  b.invoke_handler([fps](framework::Invoke& call) {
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
