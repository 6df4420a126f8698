// monitors <W>x<H>+<X>+<Y>,... <program> [args...]: splits the X screen into monitors (RandR 1.5
// monitors, the first one primary and holding the screen's output) for the end-to-end tests, then
// runs the program and ends with it, with its status. The requests are sent as the RandR
// protocol spells them: the library's own wrapper is not installed here.
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include "helper_common.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Bytes {
  std::vector<std::uint8_t> b;
  template <class T>
  Bytes& put(T v) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&v);  // the connection's byte order
    b.insert(b.end(), p, p + sizeof v);
    return *this;
  }
  // The request's length in 4-byte units goes into bytes 2 and 3.
  std::vector<std::uint8_t>& done() {
    const auto units = static_cast<std::uint16_t>(b.size() / 4);
    std::memcpy(b.data() + 2, &units, 2);
    return b;
  }
};

// Sends a whole request; with a reply, waits for it (nullptr on an error).
void* send(xcb_connection_t* c, std::vector<std::uint8_t>& request, bool reply) {
  iovec parts[3] = {};
  parts[2].iov_base = request.data();
  parts[2].iov_len = request.size();
  xcb_protocol_request_t info = {};
  info.count = 1;
  info.isvoid = reply ? 0 : 1;
  const unsigned seq = xcb_send_request(c, XCB_REQUEST_RAW | (reply ? 0 : XCB_REQUEST_CHECKED), parts + 2, &info);
  xcb_generic_error_t* e = nullptr;
  if (!reply) {
    xcb_void_cookie_t cookie{seq};
    e = xcb_request_check(c, cookie);
    if (e) std::fprintf(stderr, "monitors: request refused (error %d)\n", e->error_code);
    std::free(e);
    return nullptr;
  }
  void* r = xcb_wait_for_reply(c, seq, &e);
  if (e) std::fprintf(stderr, "monitors: request refused (error %d)\n", e->error_code);
  std::free(e);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: monitors WxH+X+Y[,WxH+X+Y...] <program> [args...]\n");
    return 2;
  }
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "monitors: no X display\n");
    return 1;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  auto* ext = xcb_query_extension_reply(c, xcb_query_extension(c, 5, "RANDR"), nullptr);
  if (!ext || !ext->present) {
    std::fprintf(stderr, "monitors: no RandR\n");
    return 1;
  }
  const std::uint8_t major = ext->major_opcode;
  std::free(ext);

  Bytes version;
  version.put(major).put(std::uint8_t{0}).put(std::uint16_t{0}).put(std::uint32_t{1}).put(std::uint32_t{5});
  std::free(send(c, version.done(), true));

  // GetScreenResourcesCurrent: the screen's outputs follow its CRTCs after a 32-byte head.
  Bytes resources;
  resources.put(major).put(std::uint8_t{25}).put(std::uint16_t{0}).put(std::uint32_t{root});
  auto* res = static_cast<std::uint8_t*>(send(c, resources.done(), true));
  if (!res) return 1;
  std::uint16_t crtcs = 0, outputs = 0;
  std::memcpy(&crtcs, res + 16, 2);
  std::memcpy(&outputs, res + 18, 2);
  std::uint32_t output = 0;
  if (outputs > 0) std::memcpy(&output, res + 32 + 4 * crtcs, 4);
  std::free(res);

  std::string specs = argv[1];
  int index = 0;
  for (std::size_t at = 0; at <= specs.size();) {
    const std::size_t end = std::min(specs.find(',', at), specs.size());
    unsigned w = 0, h = 0;
    int x = 0, y = 0;
    if (std::sscanf(specs.substr(at, end - at).c_str(), "%ux%u+%d+%d", &w, &h, &x, &y) != 4) {
      std::fprintf(stderr, "monitors: not WxH+X+Y: %s\n", specs.substr(at, end - at).c_str());
      return 2;
    }
    const bool first = index == 0;
    // The first holds the output, so the output's own monitor gives way to it.
    Bytes set;
    set.put(major).put(std::uint8_t{43}).put(std::uint16_t{0}).put(std::uint32_t{root});
    set.put(std::uint32_t{intern_atom(c, "E2E-" + std::to_string(index))}).put(std::uint8_t{first}).put(std::uint8_t{0});
    set.put(std::uint16_t{first && output ? std::uint16_t{1} : std::uint16_t{0}});
    set.put(static_cast<std::int16_t>(x)).put(static_cast<std::int16_t>(y));
    set.put(static_cast<std::uint16_t>(w)).put(static_cast<std::uint16_t>(h));
    set.put(std::uint32_t{w / 4}).put(std::uint32_t{h / 4});
    if (first && output) set.put(output);
    send(c, set.done(), false);
    ++index;
    at = end + 1;
  }
  xcb_flush(c);

  return run_program(c, argv + 2);
}
