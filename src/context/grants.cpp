/*
 * Builds the access list for the pages. A table of command groups is flattened into a map from
 * full command name to grant entries, and two scopes then bound which paths and URLs the fs and
 * opener commands may be used on. Every command gets the same entry, so the three windows have
 * equal rights, and a command absent from the table gets no key at all.
 */
#include <array>
#include <string_view>

#include "context/context.h"

namespace wobbin {
namespace {

// The initializer_list does not own its strings: it refers to an array that lives as long as the
// Group initialised with the braces, here the whole run. A copy of a shorter-lived Group would be
// left dangling.
struct Group {
  std::string_view name;
  std::initializer_list<std::string_view> commands;
};

// Every command the pages of the three windows may call, by group.
const Group kGranted[] = {
    {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version",
             "framework_version"}},
    {"autostart", {"disable", "enable", "is_enabled"}},
    {"deep-link", {"get_current"}},
    {"dialog", {"open"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"fs", {"exists", "fstat", "lstat", "open", "read", "read_dir", "read_file", "read_text_file",
            "read_text_file_lines", "read_text_file_lines_next", "seek", "stat", "unwatch", "watch"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
              "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
              "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
              "set_text", "text"}},
    {"opener", {"open_url", "reveal_item_in_dir"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"process", {"restart"}},
    {"resources", {"close"}},
    {"store", {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload", "reset",
               "save", "set", "values"}},
    {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
              "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_close", "webview_position", "webview_size"}},
    {"window", {"available_monitors", "close", "current_monitor", "cursor_position", "get_all_windows", "hide",
                "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
                "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
                "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
                "outer_size", "primary_monitor", "scale_factor", "set_always_on_top", "set_focus",
                "set_ignore_cursor_events", "set_input_region", "set_position", "set_size", "set_theme", "set_title",
                "set_visible_on_all_workspaces", "show", "start_dragging", "theme", "title"}},
};

}  // namespace

framework::Acl window_grants() {
  framework::Acl acl;
  // The names must match the window labels set in generate_app_context; a new window gets none of
  // these commands until its label is added here.
  const framework::GrantEntry entry{true, {"pet", "social", "tasks"}, {}, {}};
  // Group "fs" with command "open" gives the key "plugin:fs|open". The group keeps equal command
  // names apart, such as is_enabled in autostart, menu and window.
  for (const auto& g : kGranted)
    for (auto c : g.commands)
      acl.allowed["plugin:" + std::string(g.name) + "|" + std::string(c)].push_back(entry);

  // The first pattern names the resource folder itself, the second what lies below it.
  framework::Scope fs;
  fs.allow = {{{"path", "$RESOURCE"}}, {{"path", "$RESOURCE/**"}}};
  acl.global_scopes["fs"] = std::move(fs);
  framework::Scope opener;
  opener.allow = {{{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}};
  acl.global_scopes["opener"] = std::move(opener);
  return acl;
}

}  // namespace wobbin
