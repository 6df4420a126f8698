#pragma once
// Opening web and mail addresses with the system's default handler.
//
// "open_url" {url} accepts http, https and mailto addresses only and hands them to xdg-open as
// one argument (no shell), so an address can neither pick the program nor add options to it.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <framework/plugin.h>

namespace framework::plugins::opener {

struct Options {
  std::string program = "xdg-open";  // looked up on PATH
  // Tests: told the handler's exit status once it has ended.
  std::function<void(int status)> on_finished;
};

// True for an http(s) address with a host, or a mailto address; no spaces or control characters.
bool is_openable(std::string_view url);

// Registered under the group name "opener".
std::unique_ptr<Plugin> init();
std::unique_ptr<Plugin> init(Options options);

}  // namespace framework::plugins::opener
