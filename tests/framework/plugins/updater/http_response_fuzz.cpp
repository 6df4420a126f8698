// Any bytes as the update server's answer, arriving in pieces of a size the first byte picks.
// An answer that is read written back plainly (with a length) and chunked (in pieces the second
// byte picks) is read as the same status, target and body; no body is over its cap.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <updater/http.h>

#include "fuzz_support.h"

namespace up = framework::plugins::updater;

namespace {

constexpr std::uint64_t kMaxBody = 1 << 16;

struct Read {
  up::ResponseHead head;
  std::string body;
};

framework::Result<Read> read(std::string_view bytes, std::size_t piece, up::HeaderLimits limits) {
  up::ResponseReader reader(
      [&bytes, piece](std::string& buf) -> framework::Result<bool> {
        if (bytes.empty()) return false;
        const auto n = std::min(piece, bytes.size());
        buf.append(bytes.substr(0, n));
        bytes.remove_prefix(n);
        return true;
      },
      limits);
  auto head = reader.head();
  if (!head) return std::unexpected(head.error());
  Read r{*head, {}};
  auto body = reader.body(*head, kMaxBody, [&](std::string_view p) -> framework::Result<void> {
    r.body.append(p);
    return {};
  });
  if (!body) return std::unexpected(body.error());
  return r;
}

std::string head_of(const Read& r) {
  std::string h = "HTTP/1.1 " + std::to_string(r.head.status) + " X\r\n";
  if (!r.head.location.empty()) h += "Location: " + r.head.location + "\r\n";
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t piece = data[0] % 64 + 1;
  const std::size_t chunk = data[1] % 200 + 1;
  const up::HeaderLimits limits;
  auto r = read(fuzz::as_text(data + 2, size - 2), piece, limits);
  if (!r) return 0;
  FUZZ_CHECK(r->body.size() <= kMaxBody);
  FUZZ_CHECK(r->head.status >= 100 && r->head.status <= 999);

  // Written back, a line may be a little longer than it came ("location:" against "Location: ").
  up::HeaderLimits roomy = limits;
  roomy.max_line += 64;
  const std::string plain = head_of(*r) + "Content-Length: " + std::to_string(r->body.size()) + "\r\n\r\n" + r->body;
  std::string chunked = head_of(*r) + "Transfer-Encoding: chunked\r\n\r\n";
  for (std::size_t i = 0; i < r->body.size(); i += chunk) {
    const auto p = r->body.substr(i, chunk);
    char size_line[32];
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", p.size());
    chunked += size_line + p + "\r\n";
  }
  chunked += "0\r\n\r\n";
  for (const auto& text : {plain, chunked}) {
    auto back = read(text, piece, roomy);
    FUZZ_CHECK(back.has_value());
    FUZZ_CHECK(back->head.status == r->head.status);
    FUZZ_CHECK(back->head.location == r->head.location);
    FUZZ_CHECK(back->body == r->body);
  }
  return 0;
}
