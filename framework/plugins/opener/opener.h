#pragma once
// Opening web and mail addresses with the system's default handler.
//
// "open_url" {url} opens what the call's scope allows (framework/scope.h) and hands it to
// xdg-open as one argument (no shell), so an address can neither pick the program nor add
// options to it. The page's link-click script sends link clicks that leave the page here.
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

// The script every page runs: a primary-button click without Meta or Alt, not already handled,
// on a link with target "_blank", with Ctrl or Shift held, or to another origin than the page's,
// opens an http, https, mailto or tel link through "open_url" instead of inside the page.
std::string link_click_script();

// Registered under the group name "opener".
std::unique_ptr<Plugin> init();
std::unique_ptr<Plugin> init(Options options);

}  // namespace framework::plugins::opener
