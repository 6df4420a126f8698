/*
 * Gives the program's start arguments, environment variables and own path. One Launch object,
 * guarded by its mutex, holds the arguments: either copied from main()'s argv by
 * keep_launch_arguments or, failing that, read from /proc/self/cmdline at first use. Concealing
 * wipes an argument from the process's memory, hiding also leaves it out of the remaining list,
 * and both keep the stored copy, so indexes stay the same.
 */
#include "framework/launch.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

namespace framework {
namespace {

struct Launch {
  std::mutex m;
  bool read = false;
  std::vector<std::string> args;
  std::vector<bool> hidden;
  std::vector<char*> memory;  // main()'s argv, when kept
};

Launch& launch() {
  static Launch l;
  return l;
}

std::vector<std::string> read_cmdline() {
  // The kernel's copy: the toolkit may take its own options out of argv.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < all.size(); ++i)
    if (all[i] == '\0') {
      out.push_back(all.substr(start, i - start));
      start = i + 1;
    }
  return out;
}

// Read once: after hiding, the kernel's copy no longer holds what the process started with.
void ensure_read(Launch& l) {
  if (l.read) return;
  l.args = read_cmdline();
  l.hidden.assign(l.args.size(), false);
  l.read = true;
}

}  // namespace

void keep_launch_arguments(int argc, char** argv) {
  auto& l = launch();
  std::lock_guard lock(l.m);
  l.args.clear();
  l.memory.clear();
  for (int i = 0; i < argc && argv && argv[i]; ++i) {
    l.args.emplace_back(argv[i]);
    l.memory.push_back(argv[i]);
  }
  l.hidden.assign(l.args.size(), false);
  l.read = true;
}

std::vector<std::string> launch_arguments() {
  auto& l = launch();
  std::lock_guard lock(l.m);
  ensure_read(l);
  return l.args;
}

// Zeroes the argument's bytes in place, up to its terminator, while launch_arguments still returns
// its text. Without a kept argv there is nothing to write to, and the call wipes nothing.
void conceal_launch_argument(std::size_t index) {
  auto& l = launch();
  std::lock_guard lock(l.m);
  ensure_read(l);
  if (index < l.args.size() && index < l.memory.size() && l.memory[index])
    std::memset(l.memory[index], 0, std::strlen(l.memory[index]));
}

void hide_launch_argument(std::size_t index) {
  // Runs before the lock below is taken, since it locks the same non-recursive mutex; it also
  // makes sure the arguments are read.
  conceal_launch_argument(index);
  auto& l = launch();
  std::lock_guard lock(l.m);
  if (index < l.args.size()) l.hidden[index] = true;
}

std::vector<std::string> remaining_launch_arguments() {
  auto& l = launch();
  std::lock_guard lock(l.m);
  ensure_read(l);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < l.args.size(); ++i)
    if (!l.hidden[i]) out.push_back(l.args[i]);
  return out;
}

std::optional<std::string> env_var(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p.string();
}

std::optional<std::string> program_file(const std::function<std::optional<std::string>(const std::string&)>& env) {
  // Inside an AppImage, /proc/self/exe points into the temporary mount, so the image's own
  // absolute path is preferred; an empty or relative value falls through to the executable.
  if (auto image = env ? env("APPIMAGE") : env_var("APPIMAGE"); image && !image->empty() && image->front() == '/')
    return image;
  return executable_path();
}

}  // namespace framework
