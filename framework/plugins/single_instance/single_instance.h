#pragma once
// Keeps one running instance per user. A second launch hands its working folder and arguments
// to the running instance over a local socket that only the same user can reach, waits until
// they have been handled, and exits with status 0 before any window exists.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <framework/plugin.h>

namespace framework::plugins::single_instance {

// Called on the main thread with a second launch's arguments (program path first) and folder.
using SecondaryCallback =
    std::function<void(const std::shared_ptr<App>& app, std::vector<std::string> argv, std::string cwd)>;

// Registered under the group name "single-instance".
std::unique_ptr<Plugin> init(SecondaryCallback on_secondary);

// What a second launch sends: one line of JSON, {"cwd": text, "argv": [text...]}. Bytes that
// are not UTF-8 in an argument become U+FFFD; a folder that is not UTF-8 is sent empty.
std::string encode_handover(std::string_view cwd, const std::vector<std::string>& argv);
struct Handover {
  std::string cwd;
  std::vector<std::string> argv;
};
std::optional<Handover> decode_handover(std::string_view line);

// The socket's place: $XDG_RUNTIME_DIR/<identifier>-si when that is an absolute folder, else the
// temporary folder with the user id in the name.
std::string socket_path(std::string_view identifier,
                        const std::function<std::optional<std::string>(const std::string&)>& env, unsigned uid);

}  // namespace framework::plugins::single_instance
