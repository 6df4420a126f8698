#pragma once
// The tray menu's texts, English or Chinese, decided once per run from LANG.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

// Chinese when LANG is set, valid UTF-8 and its first two bytes are "zh" (lower case).
bool tray_language_is_chinese(const char* lang);

struct TrayMenuEntry {
  std::string_view id;  // empty for a separator
  std::string_view text;
  bool separator() const { return id.empty(); }
};

// show, hide, separator, tasks, separator, quit.
std::array<TrayMenuEntry, 6> tray_menu_entries(bool chinese);
std::string_view tray_tooltip(bool chinese);
// The tooltip while a tool waits for the user: it names the tool and, when known, the folder.
// The names come from a page: control characters and direction overrides are dropped and each
// is cut to 48 characters. An empty tool gives the plain tooltip.
std::string tray_waiting_tooltip(bool chinese, std::string_view tool, std::string_view folder);

// "rgba length {} != expected {}" when an RGBA frame's length is not width x height x 4,
// computed without wrapping; nullopt when it matches.
std::optional<std::string> rgba_length_error(std::uint64_t length, std::uint32_t width,
                                             std::uint32_t height);

}  // namespace shell
