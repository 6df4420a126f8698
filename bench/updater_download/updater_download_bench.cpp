// Peak resident memory (VmHWM) of downloading, verifying and installing an update package of
// 1 MiB (the baseline) and of 512 MiB, each in a child process of its own, from a loopback
// server of the bench that makes the bytes as it sends them. Usage: bench_updater_download [MiB].
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include <sodium.h>
#include <updater/minisign.h>
#include <updater/updater.h>

#include "support/calls.h"
#include "support/child_peak.h"
#include "support/http_server.h"

namespace fs = std::filesystem;
namespace up = framework::plugins::updater;
using nlohmann::json;

namespace {

// The package's byte at `i`: an ELF header, then a pattern.
std::string piece_at(std::uint64_t offset, std::size_t n) {
  // Each byte depends only on its absolute offset, so the hashing loop and the server, which both
  // ask piece by piece, produce the same stream without holding the package whole.
  std::string s(n, '\0');
  for (std::size_t k = 0; k < n; ++k) {
    const std::uint64_t i = offset + k;
    // The two literals join before the index applies, so i = 1 picks 'E'; they are split because E
    // would otherwise be read as part of the hex escape. From i = 4 the pattern runs: 28 % 26 = 2
    // gives 'c', then 35 % 26 = 9 gives 'j'.
    s[k] = i < 4 ? "\x7f" "ELF"[i] : static_cast<char>('a' + (i * 7) % 26);
  }
  return s;
}

constexpr std::size_t kPiece = 1 << 16;

std::string sign(const std::string& message, const std::uint8_t* secret) {
  std::string s(crypto_sign_BYTES, '\0');
  crypto_sign_detached(reinterpret_cast<std::uint8_t*>(s.data()), nullptr,
                       reinterpret_cast<const std::uint8_t*>(message.data()), message.size(), secret);
  return s;
}

// Downloads and installs a package of `size` bytes in a child; its peak memory in KiB.
long measure(std::uint64_t size, const fs::path& dir) {
  std::uint8_t pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  crypto_generichash_state h;
  crypto_generichash_init(&h, nullptr, 0, crypto_generichash_BYTES_MAX);
  for (std::uint64_t o = 0; o < size; o += kPiece) {
    // The last piece is cut to what remains: 100,000 bytes would come as 65,536 and then 34,464.
    auto p = piece_at(o, static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, size - o)));
    crypto_generichash_update(&h, reinterpret_cast<const std::uint8_t*>(p.data()), p.size());
  }
  std::string hash(crypto_generichash_BYTES_MAX, '\0');
  crypto_generichash_final(&h, reinterpret_cast<std::uint8_t*>(hash.data()), hash.size());
  // The same eight bytes go into the key and the signature, since minisign pairs the two by key
  // id.
  const std::string key_id(8, '\1'), comment = "version 2.0.0";
  // The hash is signed, not the package itself; the "ED" prefix below marks that prehashed form in
  // minisign.
  const std::string sig = sign(hash, sk);
  const std::string key_line = up::base64_encode("Ed" + key_id + std::string(reinterpret_cast<const char*>(pk), sizeof pk));
  // The second signature covers the first one's raw bytes followed by the comment text, without
  // its "trusted comment: " label.
  const std::string signature = "untrusted comment: bench\n" + up::base64_encode("ED" + key_id + sig) + "\ntrusted comment: " +
                                comment + "\n" + up::base64_encode(sign(sig + comment, sk)) + "\n";

  HttpServer server;
  Answer package;
  package.respond = [size](const auto& write) {
    if (!write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n")) return;
    for (std::uint64_t o = 0; o < size; o += kPiece)
      if (!write(piece_at(o, static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, size - o))))) return;
  };
  server.route("/pkg", package);
  server.route("/latest.json", {200, json{{"version", "2.0.0"},
                                          {"platforms", {{"linux-x86_64", {{"url", server.url("/pkg")},
                                                                           {"signature", signature}}}}}}
                                         .dump()});
  const fs::path target = dir / "program";
  // Written anew for each measurement, so the later size check cannot pass on what an earlier one
  // installed.
  std::ofstream(target) << "old";

  // fork copies only the calling thread, so the server goes on serving from the parent and the
  // pieces it makes stay out of the child's figure.
  return bench::in_child([&] {
    framework::AppConfig c;
    c.version = "1.0.0";
    const std::string key_file = "untrusted comment: bench key\n" + key_line + "\n";
    // The setting is the base64 of the whole key file, whose second line is base64 already.
    c.plugins["updater"] = {{"endpoints", {server.url("/latest.json")}}, {"pubkey", up::base64_encode(key_file)}};
    std::shared_ptr<framework::App> app = configured_app(c);
    up::Options o;
    o.install_target = target;
    o.platform = "linux-x86_64";
    o.allow_plain_http = true;
    auto plugin = up::init(o);
    auto checked = call_plugin(*plugin, app, "check", json::object());
    long result = -1;
    if (checked.reply.ok) {
      const auto rid = json::parse(checked.reply.body)["rid"];
      auto r = call_plugin(*plugin, app, "download_and_install", {{"rid", rid}});
      // The peak is read inside the child once the install is done, so it covers the update check
      // and the download as well; a failure leaves -1.
      if (r.reply.ok && fs::file_size(target) == size) result = bench::peak_kib();
      else std::cerr << "download failed: " << r.reply.body << "\n";
    } else {
      std::cerr << "check failed: " << checked.reply.body << "\n";
    }
    return result;
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return 1;
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 512;
  std::string tmpl = (fs::temp_directory_path() / "updater-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const fs::path dir = tmpl;
  const long small = measure(std::uint64_t{1} << 20, dir);
  const long large = measure(mib << 20, dir);
  fs::remove_all(dir);
  std::printf("peak RSS, 1 MiB package: %ld KiB\n", small);
  // At the default size, a package held whole in memory would show here as roughly 511 MiB, or
  // 523,264 KiB, over the baseline.
  std::printf("peak RSS, %llu MiB package: %ld KiB (%+ld KiB over the baseline)\n",
              static_cast<unsigned long long>(mib), large, large - small);
  // A failed measurement is negative and gives status 1; how much the peak grew does not affect
  // the status.
  return small > 0 && large > 0 ? 0 : 1;
}
