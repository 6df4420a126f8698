/*
 * Serves the page's store commands by looking each one up in a static table of handlers that
 * return either JSON text or an error. The load command opens a store through the registry and
 * answers with its resource id, which the commands wrapped by on_store then pass back as "rid" to
 * reach the same store. Changes travel the other way: the registry's listener turns each one into
 * an event on the app. The reload command replaces a store's contents without such an event. The
 * plugin's init must have run before a command is handled, since the handlers use the registry it
 * creates.
 */
#include "store/store.h"

#include <framework/args.h>
#include <framework/store/json_text.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace framework::plugins::store {
namespace {

namespace fs = ::framework::store;
using nlohmann::json;

// An absent or null member leaves the default that Options itself carries, and members with other
// names are ignored. A member of the wrong type fails the whole call, so load opens nothing.
Result<fs::Options> options_from(const json& given) {
  fs::Options options;
  if (given.is_null()) return options;
  if (!given.is_object()) return err("invalid store options: expected a map");
  if (auto it = given.find("defaults"); it != given.end() && !it->is_null()) {
    if (!it->is_object()) return err("invalid store options: `defaults` must be a map");
    for (const auto& [key, value] : it->items()) options.defaults.emplace(key, value);
  }
  if (auto it = given.find("autoSave"); it != given.end() && !it->is_null()) {
    if (it->is_boolean()) {
      // True keeps the default delay and false removes it, after which changes are written only by
      // an explicit save or the save at exit. A number, 0 included, sets the delay in
      // milliseconds.
      if (!it->get<bool>()) options.auto_save.reset();
    } else if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
      options.auto_save = std::chrono::milliseconds(it->get<std::int64_t>());
    } else {
      return err("invalid store options: `autoSave` must be a boolean or a number of milliseconds");
    }
  }
  if (auto it = given.find("createNew"); it != given.end() && !it->is_null()) {
    if (!it->is_boolean()) return err("invalid store options: `createNew` must be a boolean");
    options.create_new = it->get<bool>();
  }
  return options;
}

class StorePlugin final : public Plugin {
 public:
  // The timer may be null; the plugin's init then creates a ThreadTimer.
  explicit StorePlugin(std::shared_ptr<fs::Timer> timer) : timer_(std::move(timer)) {}

  std::string_view name() const override { return "store"; }

  Result<void> init(const std::shared_ptr<App>& app) override {
    // The registry keeps both callbacks and is itself handed to the app below, so a strong pointer
    // in them could keep the app alive through its own registry.
    std::weak_ptr<App> weak = app;
    auto data_dir = [weak]() -> Result<std::filesystem::path> {
      auto app = weak.lock();
      if (!app) return err("the application has ended");
      return app->paths().app_data_dir();
    };
    // The store calls this after releasing its lock, so whoever handles the event may use the
    // store again.
    auto on_change = [weak](const fs::Change& change) {
      auto app = weak.lock();
      if (!app) return;
      json payload = {{"path", change.path.string()},
                      {"key", change.key},
                      {"value", change.value ? *change.value : json(nullptr)},
                      {"exists", change.value.has_value()}};
      app->emit(kChangeEvent, framework::json_text::compact(payload));
    };
    if (!timer_) timer_ = std::make_shared<fs::ThreadTimer>();
    registry_ = std::make_shared<fs::Registry>(data_dir, timer_, on_change);
    app->manage_shared(registry_);
    return {};
  }

  // Returns false, with the call left unanswered, when the command is not in the table. Otherwise
  // the call is resolved or rejected here, according to what the handler returned.
  bool handle(std::string_view command, Invoke& call) override {
    auto it = commands().find(command);
    if (it == commands().end()) return false;
    auto reply = it->second(*this, call);
    if (reply) {
      call.resolve(std::move(*reply));
    } else {
      call.reject(std::move(reply.error()));
    }
    return true;
  }

  // The registry's destructor saves as well, but it runs only once the last shared owner lets go,
  // and the core may hold the registry too.
  void on_exit(const std::shared_ptr<App>&) override {
    if (registry_) registry_->save_all();
  }

 private:
  using Handler = std::function<Result<std::string>(StorePlugin&, const Invoke&)>;

  Result<std::shared_ptr<fs::Store>> store_of(const Invoke& call) {
    auto rid = arg<std::uint64_t>(call, "rid");
    if (!rid) return err(rid.error());
    auto store = registry_->find(*rid);
    if (!store) return err("store not found: resource id " + std::to_string(*rid));
    return store;
  }

  // Commands that work on an open store, named by its resource id.
  static Handler on_store(std::function<Result<std::string>(fs::Store&, const Invoke&)> body) {
    // The body is moved into the returned handler, which lives in the static table long after this
    // function has returned.
    return [body = std::move(body)](StorePlugin& self, const Invoke& call) -> Result<std::string> {
      auto store = self.store_of(call);
      if (!store) return err(store.error());
      return body(**store, call);
    };
  }

  // Turns an outcome without a value into a reply: success becomes the JSON text null.
  static Result<std::string> done(Result<void> outcome) {
    if (!outcome) return err(outcome.error());
    return std::string("null");
  }

  static std::string list(const std::vector<json>& items) {
    return framework::json_text::compact(json(items));
  }

  static const std::map<std::string, Handler, std::less<>>& commands() {
    // Built once, on first use. The transparent comparison lets handle look up a string_view
    // without making a string of it.
    static const std::map<std::string, Handler, std::less<>> table = {
        {"load",
         [](StorePlugin& self, const Invoke& call) -> Result<std::string> {
           auto path = arg<std::string>(call, "path");
           if (!path) return err(path.error());
           auto given = arg<std::optional<json>>(call, "options");
           if (!given) return err(given.error());
           auto options = options_from(given->value_or(json(nullptr)));
           if (!options) return err(options.error());
           // When the store is already open, the registry returns it as it is, so the options
           // given with a later load have no effect.
           auto store = self.registry_->open(*path, *options);
           if (!store) return err(store.error());
           return std::to_string((*store)->rid());
         }},
        {"get_store",
         [](StorePlugin& self, const Invoke& call) -> Result<std::string> {
           auto path = arg<std::string>(call, "path");
           if (!path) return err(path.error());
           // This never opens a file: a store that is not open yet, and also a name that the
           // registry would refuse, gives null and not an error.
           auto store = self.registry_->find(*path);
           return store ? std::to_string(store->rid()) : std::string("null");
         }},
        {"set", on_store([](fs::Store& s, const Invoke& call) -> Result<std::string> {
           auto key = arg<std::string>(call, "key");
           if (!key) return err(key.error());
           auto value = arg<json>(call, "value");
           if (!value) return err(value.error());
           return done(s.set(std::move(*key), std::move(*value)));
         })},
        {"get", on_store([](fs::Store& s, const Invoke& call) -> Result<std::string> {
           auto key = arg<std::string>(call, "key");
           if (!key) return err(key.error());
           auto value = s.get(*key);
           // The reply is the pair [value, exists]: a missing key gives [null,false], a key that
           // holds null gives [null,true].
           return list({value.value_or(json(nullptr)), value.has_value()});
         })},
        {"has", on_store([](fs::Store& s, const Invoke& call) -> Result<std::string> {
           auto key = arg<std::string>(call, "key");
           if (!key) return err(key.error());
           return std::string(s.has(*key) ? "true" : "false");
         })},
        {"delete", on_store([](fs::Store& s, const Invoke& call) -> Result<std::string> {
           auto key = arg<std::string>(call, "key");
           if (!key) return err(key.error());
           // False means that the key was not there; nothing changed then, so no event is sent and
           // no save is armed.
           return std::string(s.remove(*key) ? "true" : "false");
         })},
        {"clear", on_store([](fs::Store& s, const Invoke&) -> Result<std::string> {
           s.clear();
           return std::string("null");
         })},
        {"reset", on_store([](fs::Store& s, const Invoke&) -> Result<std::string> {
           // Only keys whose value really differs from the defaults are announced, and a store
           // that already equals them is left alone.
           s.reset();
           return std::string("null");
         })},
        {"keys", on_store([](fs::Store& s, const Invoke&) -> Result<std::string> {
           std::vector<json> keys;
           for (auto& k : s.keys()) keys.emplace_back(std::move(k));
           return list(keys);
         })},
        {"values", on_store([](fs::Store& s, const Invoke&) -> Result<std::string> { return list(s.values()); })},
        {"entries", on_store([](fs::Store& s, const Invoke&) -> Result<std::string> {
           std::vector<json> pairs;
           // Each entry becomes its own two-element array, so the reply looks like
           // [["a",1],["b",2]], in key order.
           for (auto& [k, v] : s.entries()) pairs.push_back(json::array({k, std::move(v)}));
           return list(pairs);
         })},
        {"length", on_store([](fs::Store& s, const Invoke&) -> Result<std::string> {
           return std::to_string(s.length());
         })},
        {"reload", on_store([](fs::Store& s, const Invoke&) { return done(s.reload()); })},
        {"save", on_store([](fs::Store& s, const Invoke&) { return done(s.save()); })},
    };
    return table;
  }

  std::shared_ptr<fs::Timer> timer_;
  std::shared_ptr<fs::Registry> registry_;
};

}  // namespace

std::unique_ptr<Plugin> init() { return init(nullptr); }

std::unique_ptr<Plugin> init(std::shared_ptr<::framework::store::Timer> timer) {
  return std::make_unique<StorePlugin>(std::move(timer));
}

std::shared_ptr<::framework::store::Registry> stores(App& app) {
  return app.try_state<::framework::store::Registry>();
}

}  // namespace framework::plugins::store
