#pragma once
// Self-update from the configured endpoint, checked against the configured key.
//
// Page commands: "check" answers the newer version of the manifest (with a handle "rid") or
// null; "download" fetches that version's package and verifies its minisign signature;
// "install" installs the package verified for the same handle; "download_and_install" does
// both. Progress goes to the page channel "onEvent" as {"event":"Started","data":
// {"contentLength"?}}, {"event":"Progress","data":{"chunkLength"}} and {"event":"Finished"}.
//
// The package's signed trusted comment must name the manifest's version ("version 1.2.3"), so
// an older release's package, validly signed, cannot be offered as a newer one.
//
// Installing on Linux, by where the program lives:
// - A program file the package manager owns (below /usr): the manifest's package for
//   "<platform>-deb" (else "<platform>") must be a Debian package. It is kept in the
//   application's data folder and handed to the system installer (system_installer.h); the
//   program's files are never written by the updater itself.
// - Any other program file: the package is the new program file itself (an ELF executable, e.g.
//   an AppImage). It is streamed to a file beside the program file, verified there and renamed
//   over it, so the running program keeps its old file and the next start (the process plugin's
//   restart) runs the new one. A folder this user cannot write is refused before the download.
//
// Network requests run on the updater's own small pool, never on the workers page commands
// need, and each has one total deadline counted from when it was asked for.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <framework/plugin.h>

#include "updater/system_installer.h"

namespace framework::plugins::updater {

struct Options {
  // For each network step (resolve, connect, each read).
  std::chrono::milliseconds step_timeout{30000};
  // For a whole check (every endpoint and redirect) and a whole download.
  std::chrono::milliseconds check_timeout{60000};
  std::chrono::milliseconds download_timeout{std::chrono::minutes(30)};
  // Network requests at once; more wait their turn, their deadline running.
  std::size_t network_workers = 2;
  std::uint64_t max_package = std::uint64_t{1} << 30;
  // The file replaced by an install; empty: $APPIMAGE when set, else the running program, as
  // they are when the plugin is made.
  std::filesystem::path install_target;
  // A program file below it is the package manager's.
  std::filesystem::path system_prefix = "/usr";
  // Where a package for the system installer is kept; empty: "updates" in the application's
  // data folder.
  std::filesystem::path package_dir;
  SystemInstaller installer;
  // The manifest's platform key; empty: "linux-<arch>".
  std::string platform;
  // Tests against a loopback server only; the configuration cannot set it.
  bool allow_plain_http = false;
};

// Registered under the group name "updater".
std::unique_ptr<Plugin> init();
std::unique_ptr<Plugin> init(Options options);

}  // namespace framework::plugins::updater
