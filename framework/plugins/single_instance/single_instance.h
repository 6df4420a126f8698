#pragma once
// Keeps one running instance per user. A second launch hands its working folder and arguments
// to the running instance over a local socket in a folder only the same user can enter, waits
// until they have been handled, and exits with status 0. The hand-over runs before the toolkit
// exists, so a second launch needs no display.
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <framework/plugin.h>
#include <framework/result.h>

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

using Env = std::function<std::optional<std::string>(const std::string&)>;

// Where the socket and its marker live. The folder is $XDG_RUNTIME_DIR when that is absolute
// (the session made it), else the data folder ($XDG_DATA_HOME/<identifier>, else
// $HOME/.local/share/<identifier>), which no other user can make first. Only when there is none,
// or the socket's path would be too long for a socket, <temporary folder>/<identifier>-<uid>.
struct Place {
  std::string folder;
  bool make_folder = false;
  bool own_folder = false;  // the data folder: closed to others when an older version left it open
  std::string socket;  // <folder>/<identifier>-si
  std::string marker;  // the socket's path + ".lock"
};
Place socket_place(std::string_view identifier, const Env& env, unsigned uid);

// Makes the folder (mode 0700) when it is ours to make, then accepts it only as a real folder
// (no link) owned by uid that no other user can enter.
Result<void> check_private_folder(const Place& place, unsigned uid);

// The user id of the process at the other end of a connected local socket.
std::optional<unsigned> peer_uid(int fd);

// A listening socket at the path (a stale one there is replaced), or the reason it failed.
Result<int> listen_at(const std::string& socket);

enum class Sent { delivered, no_receiver, other_user };
// How a test failure shows it.
std::ostream& operator<<(std::ostream& os, Sent sent);
// Connects to the running instance (retrying up to connect_ms while nothing listens yet), sends
// the message only when the listener is the user uid, and waits up to ack_ms for its answer. A
// listener that never answers still counts as delivered: it took the message.
Sent hand_over(const std::string& socket, std::string_view message, unsigned uid, int connect_ms, int ack_ms);

}  // namespace framework::plugins::single_instance
