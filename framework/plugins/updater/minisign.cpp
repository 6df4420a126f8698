#include "updater/minisign.h"

#include <cstring>
#include <optional>
#include <vector>

#include <sodium.h>

namespace framework::plugins::updater {
namespace {

std::optional<std::vector<std::uint8_t>> base64(std::string_view text) {
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// A file given as its Base64 text, or the text itself.
std::string file_text(std::string_view given) {
  if (starts_with(given, kUntrusted)) return std::string(given);
  if (auto raw = base64(given)) return std::string(raw->begin(), raw->end());
  return std::string(given);
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view configured) {
  if (sodium_init() < 0) return std::unexpected("the signature library could not start");
  std::string text = file_text(configured);
  auto ls = lines(text);
  std::string_view key_line;
  if (ls.size() >= 2 && starts_with(ls[0], kUntrusted)) key_line = ls[1];
  else if (ls.size() == 1) key_line = ls[0];
  else key_line = configured;
  auto raw = base64(key_line);
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
    return std::unexpected("the configured update key is not a minisign public key");
  PublicKey k;
  std::memcpy(k.key_id, raw->data() + 2, 8);
  std::memcpy(k.key, raw->data() + 10, 32);
  return k;
}

Result<void> verify(std::span<const std::uint8_t> data, std::string_view signature, const PublicKey& key) {
  if (sodium_init() < 0) return std::unexpected("the signature library could not start");
  const std::string text = file_text(signature);
  auto ls = lines(text);
  if (ls.size() < 4 || !starts_with(ls[0], kUntrusted) || !starts_with(ls[2], kTrusted))
    return std::unexpected("the update signature is not a minisign signature");
  auto sig = base64(ls[1]);
  auto global = base64(ls[3]);
  if (!sig || sig->size() != 74 || !global || global->size() != 64)
    return std::unexpected("the update signature is not a minisign signature");
  const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  const bool legacy = (*sig)[0] == 'E' && (*sig)[1] == 'd';
  if (!prehashed && !legacy) return std::unexpected("the update signature uses an unknown algorithm");
  if (std::memcmp(sig->data() + 2, key.key_id, 8) != 0)
    return std::unexpected("the update was signed with another key than the configured one");
  const std::uint8_t* s = sig->data() + 10;

  int bad;
  if (prehashed) {
    std::uint8_t hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, data.data(), data.size(), nullptr, 0);
    bad = crypto_sign_verify_detached(s, hash, sizeof hash, key.key);
  } else {
    bad = crypto_sign_verify_detached(s, data.data(), data.size(), key.key);
  }
  if (bad) return std::unexpected("the update package's signature does not verify against the configured key");

  // The trusted comment is signed together with the package signature.
  std::vector<std::uint8_t> signed_comment(s, s + 64);
  auto comment = ls[2].substr(kTrusted.size());
  signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(), key.key))
    return std::unexpected("the update signature's trusted comment does not verify against the configured key");
  return {};
}

}  // namespace framework::plugins::updater
