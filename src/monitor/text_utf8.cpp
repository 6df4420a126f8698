/*
 * Checks UTF-8 and repairs it, with both functions stepping through the bytes by the same sequence
 * reader. A zero length from that reader marks invalid input: the check stops there, while the
 * repair writes one U+FFFD and skips the bad prefix.
 */
#include "monitor/text_utf8.h"

namespace monitor {
namespace {

// Length of the valid sequence at `at`, or 0 with `bad` set to the length of the maximal invalid
// prefix (at least 1).
std::size_t sequence_length(std::string_view s, std::size_t at, std::size_t& bad) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(at);
  bad = 1;
  if (lead < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  // The narrowed second-byte ranges carry the strict rules: after E0 and F0 they bar overlong
  // forms, after ED surrogates, and after F4 values above U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) need = 2;
  else if (lead == 0xE0) need = 3, lo = 0xA0;
  else if (lead == 0xED) need = 3, hi = 0x9F;
  else if (lead >= 0xE1 && lead <= 0xEF) need = 3;
  else if (lead == 0xF0) need = 4, lo = 0x90;
  else if (lead == 0xF4) need = 4, hi = 0x8F;
  else if (lead >= 0xF1 && lead <= 0xF3) need = 4;
  else return 0;
  for (std::size_t k = 1; k < need; ++k) {
    if (at + k >= s.size()) return 0;
    const unsigned char c = byte(at + k);
    const bool ok = k == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
    if (!ok) return 0;
    // Bytes accepted so far belong to one bad prefix: E2 82 followed by "A" gives 2, so the pair
    // becomes a single U+FFFD and "A" is read afresh.
    bad = k + 1;
  }
  return need;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t bad = 0;
    const std::size_t n = sequence_length(bytes, at, bad);
    if (n == 0) return false;
    at += n;
  }
  return true;
}

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t bad = 0;
    const std::size_t n = sequence_length(bytes, at, bad);
    if (n == 0) {
      out.append("\xEF\xBF\xBD");
      // bad is at least 1, so the loop always moves forward.
      at += bad;
    } else {
      out.append(bytes.substr(at, n));
      at += n;
    }
  }
  return out;
}

}  // namespace monitor
