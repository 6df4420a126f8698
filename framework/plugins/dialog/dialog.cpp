/*
 * Turns a page's "open" call into a checked request, hands it to the chooser the plugin was made
 * with, and shapes the chosen paths into the page's answer. The options are parsed first, so a
 * malformed call is rejected before any dialog shows. The chooser may answer after handle has
 * returned, so the reply is sent from its callback. Between calls the plugin keeps nothing but the
 * chooser.
 */
#include "dialog/dialog.h"

#include <framework/args.h>

namespace framework::plugins::dialog {
namespace {

using json = nlohmann::json;

// A missing key and an explicit null both count as an empty string, so leaving an option out is
// never an error.
Result<std::string> text(const json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return std::string();
  if (!it->is_string()) return err(std::string(key) + ": expected a string");
  return it->get<std::string>();
}

Result<bool> flag(const json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return false;
  if (!it->is_boolean()) return err(std::string(key) + ": expected a boolean");
  return it->get<bool>();
}

class DialogPlugin final : public Plugin {
 public:
  explicit DialogPlugin(Chooser chooser) : chooser_(std::move(chooser)) {}
  std::string_view name() const override { return "dialog"; }

  bool handle(std::string_view command, Invoke& call) override {
    if (command != "open") return false;
    auto options = arg<std::optional<nlohmann::json>>(call, "options");
    if (!options) return call.reject(options.error()), true;
    auto request = parse_open(options->value_or(json::object()));
    if (!request) return call.reject(invalid_args("options", call.command(), request.error())), true;
    // The request is captured by copy: open_answer needs its multiple setting, and the local one
    // ends with this function.
    chooser_(*request, [call, r = *request](Result<std::vector<std::string>> chosen) mutable {
      if (!chosen) call.reject(chosen.error());
      else call.resolve_json(open_answer(r, *chosen));
    });
    return true;
  }

 private:
  Chooser chooser_;
};

}  // namespace

Result<OpenRequest> parse_open(const json& options) {
  if (!options.is_object()) return err("expected an object");
  OpenRequest r;
  auto title = text(options, "title");
  if (!title) return err(title.error());
  r.title = *title;
  auto path = text(options, "defaultPath");
  if (!path) return err(path.error());
  r.default_path = *path;
  auto multiple = flag(options, "multiple");
  if (!multiple) return err(multiple.error());
  r.multiple = *multiple;
  auto directory = flag(options, "directory");
  if (!directory) return err(directory.error());
  r.directory = *directory;
  if (auto f = options.find("filters"); f != options.end() && !f->is_null()) {
    if (!f->is_array()) return err("filters: expected a list");
    for (const auto& item : *f) {
      Filter filter;
      auto name = item.is_object() ? text(item, "name") : Result<std::string>(err("filters: expected {name, extensions}"));
      if (!name) return err(name.error());
      filter.name = *name;
      // Only an object gets this far, since any other item has already failed at its name.
      auto ext = item.find("extensions");
      if (ext == item.end() || !ext->is_array()) return err("filters: expected {name, extensions}");
      for (const auto& e : *ext) {
        if (!e.is_string()) return err("filters: an extension is not a string");
        std::string s = e.get<std::string>();
        // One leading dot is dropped, so ".png" and "png" both end up as the pattern "*.png".
        if (s.starts_with('.')) s.erase(0, 1);
        filter.extensions.push_back(std::move(s));
      }
      r.filters.push_back(std::move(filter));
    }
  }
  return r;
}

// An unnamed filter shows its patterns as the name: png and gif give "*.png *.gif (*.png *.gif)".
// Without extensions the pattern is "*".
std::string name_filter(const Filter& f) {
  std::string patterns;
  for (const auto& e : f.extensions) {
    if (!patterns.empty()) patterns += ' ';
    patterns += e == "*" ? "*" : "*." + e;
  }
  if (patterns.empty()) patterns = "*";
  return (f.name.empty() ? patterns : f.name) + " (" + patterns + ")";
}

nlohmann::ordered_json open_answer(const OpenRequest& request, const std::vector<std::string>& paths) {
  if (paths.empty()) return nullptr;
  if (!request.multiple) return paths.front();
  // One chosen path still goes out as a list here, so the answer's shape follows the request and
  // not the number of paths.
  return paths;
}

std::unique_ptr<Plugin> init() { return init(default_chooser()); }
std::unique_ptr<Plugin> init(Chooser chooser) { return std::make_unique<DialogPlugin>(std::move(chooser)); }

}  // namespace framework::plugins::dialog
