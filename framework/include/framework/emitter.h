#pragma once
// The handle through which the core raises events on the pages, without knowing about windows.
// Payloads are JSON text as written by the core (key order kept). Safe to call from any thread.
#include <string>
#include <string_view>

namespace framework {

class Emitter {
 public:
  virtual ~Emitter() = default;
  // To every window, hidden ones included.
  virtual void emit(std::string_view event, std::string json_payload) = 0;
  // To the window with this label only.
  virtual void emit_to(std::string_view label, std::string_view event, std::string json_payload) = 0;
};

}  // namespace framework
