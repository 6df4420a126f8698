#pragma once
// Self-update from the configured endpoint, checked against the configured key.
//
// Page commands: "check" answers the newer version of the manifest (with a handle "rid") or
// null; "download" fetches that version's package and verifies its minisign signature;
// "install" installs the package verified for the same handle; "download_and_install" does
// both. Progress goes to the page channel "onEvent" as {"event":"Started","data":
// {"contentLength"?}}, {"event":"Progress","data":{"chunkLength"}} and {"event":"Finished"}.
//
// Installing on Linux: the package is the new program file itself (an ELF executable, e.g. an
// AppImage). It is written beside the program file and renamed over it, so the running
// program keeps its old file and the next start (the process plugin's restart) runs the new one.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <framework/plugin.h>

namespace framework::plugins::updater {

struct Options {
  // For each network step (resolve, connect, each read).
  std::chrono::milliseconds step_timeout{30000};
  std::uint64_t max_package = std::uint64_t{1} << 30;
  // The file replaced by an install; empty: $APPIMAGE when set, else the running program, as
  // they are when the plugin is made.
  std::filesystem::path install_target;
  // The manifest's platform key; empty: "linux-<arch>".
  std::string platform;
  // Tests against a loopback server only; the configuration cannot set it.
  bool allow_plain_http = false;
};

// Registered under the group name "updater".
std::unique_ptr<Plugin> init();
std::unique_ptr<Plugin> init(Options options);

}  // namespace framework::plugins::updater
