#pragma once
// Desktop entry files (freedesktop.org): the pieces the plugins that write one share.
#include <string>
#include <string_view>

#include "framework/result.h"

namespace framework {

bool has_line_break(std::string_view s);

// One argument of an Exec key: quoted as the Exec rules want, then escaped as a string value.
// Fails for an empty argument or one with a line break, which no entry can carry.
Result<std::string> desktop_exec_argument(std::string_view arg);

// A string value (TryExec's path): backslashes and tabs escaped. The caller refuses line breaks.
std::string desktop_string(std::string_view s);

}  // namespace framework
