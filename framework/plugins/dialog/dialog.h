#pragma once
// The open dialog for the pages: "open" {options} -> null when cancelled, a path, or a list of
// paths with multiple. Options: title, filters [{name, extensions}], multiple, directory,
// defaultPath. Where a desktop portal runs on the session bus it asks the portal's file chooser
// (so sandboxed and non-Qt desktops show their own); otherwise, or when the portal cannot
// answer, the toolkit's file dialog opens. The chosen paths are not added to any scope.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <framework/plugin.h>
#include <framework/result.h>

namespace framework::plugins::dialog {

struct Filter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot; "*" for any
  bool operator==(const Filter&) const = default;
};

struct OpenRequest {
  std::string title;
  std::vector<Filter> filters;
  bool multiple = false;
  bool directory = false;
  std::string default_path;
  bool operator==(const OpenRequest&) const = default;
};

// The options of an "open" call; a value of the wrong kind is an error naming it.
Result<OpenRequest> parse_open(const nlohmann::json& options);
// A filter as the toolkit's dialog writes it: "Images (*.png *.gif)".
std::string name_filter(const Filter& f);
// What the page gets: null for nothing chosen, else one path, or all of them with multiple.
nlohmann::ordered_json open_answer(const OpenRequest& request, const std::vector<std::string>& paths);

// Shows the chooser on the main thread and calls done once: the chosen paths (empty when
// cancelled) or an error. The plugin's default is the portal, else the toolkit's dialog.
using Chooser = std::function<void(const OpenRequest&, std::function<void(Result<std::vector<std::string>>)> done)>;
Chooser default_chooser();

// Registered under the group name "dialog".
std::unique_ptr<Plugin> init();
std::unique_ptr<Plugin> init(Chooser chooser);

}  // namespace framework::plugins::dialog
