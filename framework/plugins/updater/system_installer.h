#pragma once
// Updates of a program that the system's package manager installed: the verified Debian package
// goes to apt-get as root through pkexec, which asks the user through the session's polkit agent;
// without one, the desktop's default handler for .deb files (a software centre) is asked to open it.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <framework/result.h>

namespace framework::plugins::updater {

enum class InstallRoute {
  replace_file,    // the program file itself is renamed over (an AppImage, a make install)
  system_package,  // the package manager owns the program: a .deb goes to it
};

// A program file below `system_prefix` (but not below its "local" folder, where a build from
// source goes) belongs to the package manager.
InstallRoute install_route(const std::filesystem::path& program, const std::filesystem::path& system_prefix);

// The first bytes of a Debian package: an ar archive whose first member is "debian-binary".
inline constexpr std::size_t kDebianHeadSize = 21;
bool is_debian_package(std::span<const std::uint8_t> head);

struct SystemInstaller {
  std::vector<std::string> elevate{"pkexec"};  // runs the rest of its command line as root
  std::string apt_get = "/usr/bin/apt-get";
  std::vector<std::string> open_file{"xdg-open"};  // the desktop's default handler for a file
  std::chrono::milliseconds limit{std::chrono::minutes(30)};  // a password dialog waits for the user
};

struct Handed {
  bool installed = false;  // apt-get installed it; else the software centre was asked to
  std::string message;     // what happened, for the user
};

// The command line that installs `package`.
std::vector<std::string> install_command(const SystemInstaller& s, const std::filesystem::path& package);

// Installs `package` through the elevating program, else opens it with the file handler. An
// error: the user said no, apt-get failed (its last words), or neither program could run.
Result<Handed> hand_to_system_installer(const SystemInstaller& s, const std::filesystem::path& package);

}  // namespace framework::plugins::updater
