#pragma once
// Things a command hands a page by number (an open file, a watcher) until the page closes them
// with "plugin:resources|close" {rid} or the application ends. Each belongs to the window whose
// page made it; another window's number is as good as none.
#include <cstddef>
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
  // As add, unless the owner already holds `cap` resources that are a Kind: then the refusal,
  // and the resource is dropped. Keeps one page from taking what the whole program shares.
  template <class Kind>
  Result<Rid> add_capped(std::string owner, std::shared_ptr<Resource> resource, std::size_t cap,
                         std::string refusal) {
    return add_if(std::move(owner), std::move(resource), cap, std::move(refusal),
                  [](const Resource& r) { return dynamic_cast<const Kind*>(&r) != nullptr; });
  }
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
  Result<Rid> add_if(std::string owner, std::shared_ptr<Resource> resource, std::size_t cap, std::string refusal,
                     bool (*same_kind)(const Resource&));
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
