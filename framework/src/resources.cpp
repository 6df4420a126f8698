/*
 * Keeps shared resources under numeric ids, each tied to an owner string, and lets the window that
 * owns one close it by id. One mutex guards the map and the id counter. Resources being removed
 * are moved out under the lock and released after it, since a destructor may be slow or call back
 * into the table. The table lives in the app's managed state and is made on first use; the "close"
 * command passes the calling window's label as owner.
 */
#include "framework/resources.h"

#include <vector>

#include "framework/args.h"

namespace framework {

ResourceTable::Rid ResourceTable::add(std::string owner, std::shared_ptr<Resource> resource) {
  std::lock_guard lock(m_);
  Rid rid = next_++;
  entries_.emplace(rid, std::make_pair(std::move(owner), std::move(resource)));
  return rid;
}

// Adds the resource only while the owner holds fewer than cap entries that same_kind accepts. With
// a cap of 2, the third is refused; with 0, the first is.
Result<ResourceTable::Rid> ResourceTable::add_if(std::string owner, std::shared_ptr<Resource> resource,
                                                std::size_t cap, std::string refusal,
                                                bool (*same_kind)(const Resource&)) {
  {
    // Counting and inserting share one lock, or two callers could both take the last free place.
    std::lock_guard lock(m_);
    std::size_t held = 0;
    for (const auto& [rid, entry] : entries_)
      if (entry.first == owner && same_kind(*entry.second)) ++held;
    if (held < cap) {
      Rid rid = next_++;
      entries_.emplace(rid, std::make_pair(std::move(owner), std::move(resource)));
      return rid;
    }
  }
  return err(std::move(refusal));  // the resource goes here, outside the lock
}

// Another owner's id looks the same as an unknown one: null. The returned pointer keeps the
// resource alive even if it is closed meanwhile.
std::shared_ptr<Resource> ResourceTable::find(std::string_view owner, Rid rid) const {
  std::lock_guard lock(m_);
  auto it = entries_.find(rid);
  if (it == entries_.end() || it->second.first != owner) return nullptr;
  return it->second.second;
}

std::unexpected<std::string> ResourceTable::invalid(Rid rid) {
  return err("resource id " + std::to_string(rid) + " is invalid");
}

Result<void> ResourceTable::close(std::string_view owner, Rid rid) {
  std::shared_ptr<Resource> taken;  // destroyed outside the lock: it may join a thread
  {
    std::lock_guard lock(m_);
    auto it = entries_.find(rid);
    if (it == entries_.end() || it->second.first != owner) return invalid(rid);
    taken = std::move(it->second.second);
    entries_.erase(it);
  }
  return {};
}

void ResourceTable::close_all(std::string_view owner) {
  // Declared before the locked block, so the resources are released after the mutex is.
  std::vector<std::shared_ptr<Resource>> taken;
  {
    std::lock_guard lock(m_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (it->second.first == owner) {
        taken.push_back(std::move(it->second.second));
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
  }
}

ResourceTable& resource_table(App& app) {
  if (auto t = app.try_state<ResourceTable>()) return *t;
  app.manage_shared(std::make_shared<ResourceTable>());  // the first of two racing callers wins
  // Looked up again because the table made here may have lost the race and not be the one in use.
  return *app.try_state<ResourceTable>();
}

namespace {

class ResourceCommands final : public Plugin {
 public:
  std::string_view name() const override { return "resources"; }
  bool handle(std::string_view command, Invoke& call) override {
    if (command != "close") return false;
    auto rid = arg<std::uint32_t>(call, "rid");
    // The comma operator rejects the call and then returns true, since a bad argument still counts
    // as handled.
    if (!rid) return call.reject(rid.error()), true;
    auto closed = resource_table(call.app()).close(call.window_label(), *rid);
    if (!closed) call.reject(closed.error());
    else call.resolve_null();
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_resource_commands() { return std::make_unique<ResourceCommands>(); }

}  // namespace framework
