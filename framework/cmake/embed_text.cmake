# cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DNAMESPACE=<ns> -DNAME=<function> -P embed_text.cmake
# Writes a C++ source defining `std::string_view <NAMESPACE>::<NAME>()` with the bytes of INPUT
# exactly. They are written as numbers: a text file can hold anything a string literal cannot
# (a raw string's end, trigraphs, a byte CMake would read as a list separator).
foreach(var INPUT OUTPUT NAMESPACE NAME)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "embed_text.cmake: ${var} is not set")
  endif()
endforeach()

file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
# Sixteen bytes a line.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REPEAT "0x..," 16 line)
string(REGEX REPLACE "(${line})" "\\1\n    " bytes "${bytes}")

file(RELATIVE_PATH shown "${CMAKE_CURRENT_LIST_DIR}/../.." "${INPUT}")
set(text "// Generated from ${shown} at build time; edit that file instead.
#include <string_view>

namespace ${NAMESPACE} {

std::string_view ${NAME}() {
  static constexpr char bytes[${size} + 1] = {
    ${bytes}0x00};
  return std::string_view(bytes, ${size});
}

}  // namespace ${NAMESPACE}
")
# Rewritten only when it changed, so an unchanged script compiles nothing.
file(CONFIGURE OUTPUT "${OUTPUT}" CONTENT "${text}" @ONLY)
