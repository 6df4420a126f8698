/*
 * Escapes text for desktop entry files: desktop_string for plain values, desktop_exec_argument for
 * one quoted Exec argument, which is refused when empty or holding a line break.
 */
#include "framework/desktop_entry.h"

namespace framework {

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

Result<std::string> desktop_exec_argument(std::string_view arg) {
  if (arg.empty()) return err("an empty argument");
  if (has_line_break(arg)) return err("an argument holds a line break");
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  // Second layer, for the string value: a '$' became \$ above and ends as \\$, and a single
  // backslash ends as four.
  for (char c : quoted) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string desktop_string(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\\') out += "\\\\";
    else if (c == '\t') out += "\\t";
    else out += c;
  }
  return out;
}

}  // namespace framework
