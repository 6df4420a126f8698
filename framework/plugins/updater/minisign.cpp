/*
 * Reads minisign keys and signatures, writes them back as text, and checks data against them.
 * Parsing yields fixed-size structs; verify_trusted_comment then compares the key ids and checks
 * the global signature, and a Verifier takes the data in pieces and gives its verdict in finish.
 * The function verify runs those steps in that order over data already in memory. Code that uses
 * Verifier directly has to call verify_trusted_comment itself, since Verifier looks at neither the
 * key ids nor the comment.
 */
#include "updater/minisign.h"

#include <cstring>
#include <optional>
#include <vector>

namespace framework::plugins::updater {
namespace {

// Four characters carry three bytes, and the extra 3 leaves room for a partial last group: 56
// characters reserve 45 bytes and a key line fills 42. Blanks and line ends are skipped. With a
// null end pointer, libsodium fails on a stray character instead of stopping there.
std::optional<std::vector<std::uint8_t>> base64(std::string_view text) {
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

std::string to_base64(std::span<const std::uint8_t> bytes) {
  // The encoded length counts the terminating NUL, which the resize below cuts off: 42 bytes ask
  // for 57 characters and keep 56.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// Non-empty lines, without their line ends.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) out.push_back(line);
    // Without this break an unterminated last line would loop forever, since npos + 1 wraps to 0
    // and nothing would be removed.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::strchr(" \t\r\n", s.front())) s.remove_prefix(1);
  while (!s.empty() && std::strchr(" \t\r\n", s.back())) s.remove_suffix(1);
  return s;
}

constexpr std::string_view kUntrusted = "untrusted comment:";
// Ends with its blank, because parse_signature cuts the prefix by length and the signed comment
// starts right after it.
constexpr std::string_view kTrusted = "trusted comment: ";

// A file given as its Base64 text, or the text itself; none when it is neither.
std::optional<std::string> file_text(std::string_view given) {
  if (starts_with(given, kUntrusted)) return std::string(given);
  auto raw = base64(given);
  if (!raw) return std::nullopt;
  std::string text(raw->begin(), raw->end());
  // Valid Base64 of something else ends here, a bare key line included, which is why
  // parse_public_key tries that form first.
  if (!starts_with(text, kUntrusted)) return std::nullopt;
  return text;
}

std::optional<PublicKey> decode_key_line(std::string_view line) {
  auto raw = base64(line);
  // The 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') return std::nullopt;
  PublicKey k;
  std::memcpy(k.key_id, raw->data() + 2, 8);
  std::memcpy(k.key, raw->data() + 10, 32);
  return k;
}

Result<void> started() {
  // sodium_init returns 1 when the library is already running, so repeated calls pass and just a
  // negative result is a failure.
  if (sodium_init() < 0) return std::unexpected("the signature library could not start");
  return {};
}

const std::string kBadKey = "the configured update key is not a minisign public key";
const std::string kBadSignature = "the update signature is not a minisign signature";
const std::string kDataDoesNotVerify = "the update package's signature does not verify against the configured key";

}  // namespace

std::string base64_encode(std::string_view bytes) {
  return to_base64({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

Result<PublicKey> parse_public_key(std::string_view configured) {
  if (auto ok = started(); !ok) return std::unexpected(ok.error());
  configured = trim(configured);
  if (auto k = decode_key_line(configured)) return *k;
  auto text = file_text(configured);
  if (!text) return std::unexpected(kBadKey);
  auto ls = lines(*text);
  if (ls.size() < 2) return std::unexpected(kBadKey);
  // Blank lines are already dropped, so the key is the second entry even in a file with empty
  // lines or CRLF ends.
  if (auto k = decode_key_line(ls[1])) return *k;
  return std::unexpected(kBadKey);
}

std::string key_line(const PublicKey& key) {
  std::uint8_t raw[42] = {'E', 'd'};
  std::memcpy(raw + 2, key.key_id, 8);
  std::memcpy(raw + 10, key.key, 32);
  return to_base64(raw);
}

// The parts are found by position: untrusted comment, signature, trusted comment, global
// signature. Lines after the fourth are ignored.
Result<Signature> parse_signature(std::string_view given) {
  if (auto ok = started(); !ok) return std::unexpected(ok.error());
  auto text = file_text(trim(given));
  if (!text) return std::unexpected(kBadSignature);
  auto ls = lines(*text);
  if (ls.size() < 4 || !starts_with(ls[2], kTrusted)) return std::unexpected(kBadSignature);
  auto sig = base64(ls[1]);
  auto global = base64(ls[3]);
  // The signature line holds 2 algorithm bytes, 8 of key id and 64 of signature, 74 in all; the
  // global line is a bare 64-byte signature. The fixed-size copies below rely on these lengths.
  if (!sig || sig->size() != 74 || !global || global->size() != 64) return std::unexpected(kBadSignature);
  Signature s;
  if ((*sig)[0] != 'E' || ((*sig)[1] != 'D' && (*sig)[1] != 'd'))
    return std::unexpected("the update signature uses an unknown algorithm");
  s.prehashed = (*sig)[1] == 'D';
  std::memcpy(s.key_id, sig->data() + 2, 8);
  std::memcpy(s.sig, sig->data() + 10, 64);
  s.trusted_comment = std::string(ls[2].substr(kTrusted.size()));
  std::memcpy(s.global, global->data(), 64);
  return s;
}

// Writes the four lines parse_signature expects. Neither comment may contain a line break, which
// would shift the lines after it.
std::string signature_file(const Signature& s, std::string_view untrusted_comment) {
  std::uint8_t raw[74] = {'E', static_cast<std::uint8_t>(s.prehashed ? 'D' : 'd')};
  std::memcpy(raw + 2, s.key_id, 8);
  std::memcpy(raw + 10, s.sig, 64);
  return std::string(kUntrusted) + " " + std::string(untrusted_comment) + "\n" + to_base64(raw) + "\n" +
         std::string(kTrusted) + s.trusted_comment + "\n" + to_base64(s.global) + "\n";
}

Result<void> verify_trusted_comment(const Signature& s, const PublicKey& key) {
  if (auto ok = started(); !ok) return ok;
  if (std::memcmp(s.key_id, key.key_id, 8) != 0)
    return std::unexpected("the update was signed with another key than the configured one");
  // The global signature covers the 64 signature bytes followed by the comment, which ties the
  // comment to this one signature.
  std::vector<std::uint8_t> signed_comment(s.sig, s.sig + 64);
  signed_comment.insert(signed_comment.end(), s.trusted_comment.begin(), s.trusted_comment.end());
  if (crypto_sign_verify_detached(s.global, signed_comment.data(), signed_comment.size(), key.key))
    return std::unexpected("the update signature's trusted comment does not verify against the configured key");
  return {};
}

// Each word after "version" must equal the wanted one. For 1.2.0, "file:a version 1.2.0" passes,
// "version 1.2.0 version 1.3.0" fails at the second pair, and "version:1.2.0" is a single word
// that names nothing.
bool names_version(std::string_view comment, std::string_view version) {
  bool named = false;
  bool after_version = false;
  while (!comment.empty()) {
    const auto start = comment.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    comment.remove_prefix(start);
    const auto word = comment.substr(0, comment.find_first_of(" \t"));
    comment.remove_prefix(word.size());
    if (after_version) {
      if (word != version) return false;
      named = true;
      after_version = false;
    } else {
      after_version = word == "version";
    }
  }
  // A closing "version" with no word after it also fails.
  return named && !after_version;
}

// Both hashes are started, though update feeds just the one the signature's form calls for. The
// legacy hash must take R and A before any data, as Ed25519 fixes that order.
Verifier::Verifier(const Signature& s, const PublicKey& key) : s_(s), key_(key) {
  crypto_generichash_init(&hash_, nullptr, 0, crypto_generichash_BYTES_MAX);
  crypto_hash_sha512_init(&legacy_hash_);
  crypto_hash_sha512_update(&legacy_hash_, s_.sig, 32);  // R
  crypto_hash_sha512_update(&legacy_hash_, key_.key, sizeof key_.key);  // A
}

// How the data is cut into pieces does not change the result, but their order does.
void Verifier::update(std::span<const std::uint8_t> piece) {
  if (s_.prehashed) crypto_generichash_update(&hash_, piece.data(), piece.size());
  else crypto_hash_sha512_update(&legacy_hash_, piece.data(), piece.size());
}

// To be called once, after the last piece, since taking the final hash ends the hash state.
Result<void> Verifier::finish() {
  if (!s_.prehashed) return finish_legacy();
  std::uint8_t hash[crypto_generichash_BYTES_MAX];
  crypto_generichash_final(&hash_, hash, sizeof hash);
  // For the prehashed form, the 64-byte hash itself is the signed message.
  if (crypto_sign_verify_detached(s_.sig, hash, sizeof hash, key_.key)) return std::unexpected(kDataDoesNotVerify);
  return {};
}

// The check crypto_sign_verify_detached makes, with the hash of the data already taken:
// S is a canonical scalar, R and A are points of the main group and not of small order, and
// [S]B = R + [h]A with h = SHA-512(R || A || data) mod L.
Result<void> Verifier::finish_legacy() {
  const std::uint8_t* r = s_.sig;
  const std::uint8_t* scalar = s_.sig + 32;
  // The reduction takes 64 bytes, so the 32-byte S is widened with zeros. A canonical S comes back
  // unchanged; one of L + 5 would come back as 5 and be refused, so a signature has no second
  // spelling.
  std::uint8_t wide[crypto_core_ed25519_NONREDUCEDSCALARBYTES]{};
  std::memcpy(wide, scalar, 32);
  std::uint8_t reduced[crypto_core_ed25519_SCALARBYTES];
  crypto_core_ed25519_scalar_reduce(reduced, wide);
  const bool canonical = sodium_memcmp(reduced, scalar, 32) == 0;

  std::uint8_t digest[crypto_hash_sha512_BYTES];
  crypto_hash_sha512_final(&legacy_hash_, digest);
  std::uint8_t h[crypto_core_ed25519_SCALARBYTES];
  crypto_core_ed25519_scalar_reduce(h, digest);

  std::uint8_t sb[crypto_core_ed25519_BYTES], ha[crypto_core_ed25519_BYTES], sum[crypto_core_ed25519_BYTES];
  // The order matters: each && stops at the first failure, so the final comparison reads sb and
  // sum only after the calls that fill them succeed. The noclamp variants are needed because
  // clamping would change bits of S and h.
  const bool holds = canonical && crypto_core_ed25519_is_valid_point(r) == 1 &&
                     crypto_core_ed25519_is_valid_point(key_.key) == 1 &&
                     crypto_scalarmult_ed25519_base_noclamp(sb, scalar) == 0 &&
                     crypto_scalarmult_ed25519_noclamp(ha, h, key_.key) == 0 &&
                     crypto_core_ed25519_add(sum, r, ha) == 0 && sodium_memcmp(sum, sb, sizeof sb) == 0;
  if (!holds) return std::unexpected(kDataDoesNotVerify);
  return {};
}

Result<std::string> verify(std::span<const std::uint8_t> data, std::string_view signature, const PublicKey& key) {
  auto s = parse_signature(signature);
  if (!s) return std::unexpected(s.error());
  // Checked before the data, so a signature from another key fails without hashing the package.
  if (auto ok = verify_trusted_comment(*s, key); !ok) return std::unexpected(ok.error());
  Verifier v(*s, key);
  v.update(data);
  if (auto ok = v.finish(); !ok) return std::unexpected(ok.error());
  return s->trusted_comment;
}

}  // namespace framework::plugins::updater
