#pragma once
// Things a command hands a page by number (an open file, a watcher) until the page closes them
// with "plugin:resources|close" {rid} or the application ends. Each belongs to the window whose
// page made it; another window's number is as good as none.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "framework/app.h"
#include "framework/plugin.h"
#include "framework/result.h"

namespace framework {

class Resource {
 public:
  virtual ~Resource() = default;
};

class ResourceTable {
 public:
  using Rid = std::uint32_t;

  Rid add(std::string owner, std::shared_ptr<Resource> resource);
  // The resource when it exists, belongs to owner and is a T; else "resource id {rid} is invalid".
  template <class T>
  Result<std::shared_ptr<T>> get(std::string_view owner, Rid rid) const {
    auto r = std::dynamic_pointer_cast<T>(find(owner, rid));
    if (!r) return invalid(rid);
    return r;
  }
  // Drops the resource (its destructor runs once no command still uses it).
  Result<void> close(std::string_view owner, Rid rid);
  // Everything of one window, e.g. when its page goes.
  void close_all(std::string_view owner);

 private:
  std::shared_ptr<Resource> find(std::string_view owner, Rid rid) const;
  static std::unexpected<std::string> invalid(Rid rid);
  mutable std::mutex m_;
  std::map<Rid, std::pair<std::string, std::shared_ptr<Resource>>> entries_;
  Rid next_ = 1;
};

// The application's table, made on first use (managed state).
ResourceTable& resource_table(App& app);

// The framework's "resources" command group: close {rid}.
std::unique_ptr<Plugin> make_resource_commands();

}  // namespace framework
