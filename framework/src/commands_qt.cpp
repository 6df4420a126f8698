// The framework's own page command groups: window, event, app.
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

#include "app_qt.h"
#include "framework/args.h"
#include "framework/input_region.h"
#include "main_thread_qt.h"

namespace framework::qt {
namespace {

using ojson = nlohmann::ordered_json;

ojson position_json(PhysicalPosition p) { return ojson{{"x", p.x}, {"y", p.y}}; }
ojson size_json(PhysicalSize z) { return ojson{{"width", z.width}, {"height", z.height}}; }

// Settles the call from a result: an error rejects it with its text, a value is turned into JSON
// by to_json. Callers write T out, since it can't be deduced from a lambda or a plain function
// passed where a std::function is expected.
template <class T>
void answer(Invoke& call, const Result<T>& r, const std::function<ojson(const T&)>& to_json) {
  if (!r) call.reject(r.error());
  else call.resolve_json(to_json(*r));
}

// For actions with nothing to return: success resolves with null, so the page's call is still
// settled.
void answer_void(Invoke& call, const Result<void>& r) {
  if (!r) call.reject(r.error());
  else call.resolve_null();
}

// The commands fall into two groups. Those about monitors, the cursor and the list of windows come
// first and need no window; the rest act on one window, found from the optional label argument.
class WindowCommands final : public Plugin {
 public:
  explicit WindowCommands(AppImpl& app) : app_(app) {}
  std::string_view name() const override { return "window"; }

  // Describes a monitor by its origin and size, and its work area by its four edges. The work area
  // is looked up at the monitor's centre, a point sure to lie on it: a 1920x1080 monitor at (1920,
  // 0) is asked about at (2880, 540).
  ojson monitor_json(const Monitor& m) {
    ojson j{{"name", m.name ? ojson(*m.name) : ojson(nullptr)},
            {"position", position_json(m.position)},
            {"size", size_json(m.size)},
            {"scaleFactor", m.scale_factor}};
    auto wa = app_.work_area_at(m.position.x + static_cast<std::int32_t>(m.size.width / 2),
                                m.position.y + static_cast<std::int32_t>(m.size.height / 2));
    // Without a work area the whole monitor counts as one. The edges are origin plus size, so the
    // monitor at (1920, 0) gives left 1920 and right 3840. The casts keep the sums signed, as a
    // monitor left of the origin has a negative x.
    WorkArea a = wa.value_or(WorkArea{m.position.x, m.position.y, m.position.x + static_cast<std::int32_t>(m.size.width),
                                      m.position.y + static_cast<std::int32_t>(m.size.height)});
    j["workArea"] = ojson{{"left", a.left}, {"top", a.top}, {"right", a.right}, {"bottom", a.bottom}};
    return j;
  }

  // Returns true once the call has been answered, rejections included, and false for a command it
  // doesn't know, leaving the call unanswered. Each branch must therefore settle the call exactly
  // once before it returns true.
  bool handle(std::string_view cmd, Invoke& call) override {
    if (cmd == "get_all_windows") {
      ojson labels = ojson::array();
      for (auto& w : app_.windows()) labels.push_back(w->label());
      call.resolve_json(labels);
      return true;
    }
    if (cmd == "primary_monitor") {
      auto m = app_.primary_monitor();
      // Two levels: a failed lookup rejects, while a lookup that worked but found no primary
      // monitor resolves with null.
      if (!m) call.reject(m.error());
      else call.resolve_json(*m ? monitor_json(**m) : ojson(nullptr));
      return true;
    }
    if (cmd == "available_monitors") {
      auto ms = app_.available_monitors();
      // The comma form, used throughout, rejects and then yields true, as a rejected call has been
      // handled too.
      if (!ms) return call.reject(ms.error()), true;
      ojson list = ojson::array();
      for (auto& m : *ms) list.push_back(monitor_json(m));
      call.resolve_json(list);
      return true;
    }
    if (cmd == "monitor_from_point") {
      auto x = arg<double>(call, "x");
      if (!x) return call.reject(x.error()), true;
      auto y = arg<double>(call, "y");
      if (!y) return call.reject(y.error()), true;
      auto ms = app_.available_monitors();
      if (!ms) return call.reject(ms.error()), true;
      ojson found = nullptr;
      // The right and bottom edges are exclusive, so neighbours don't both claim a point: with
      // 1920 wide monitors side by side, x = 1920 belongs to the second. Where monitors overlap,
      // the last match in the list wins, as the loop doesn't stop early.
      for (auto& m : *ms)
        if (*x >= m.position.x && *x < m.position.x + static_cast<double>(m.size.width) && *y >= m.position.y &&
            *y < m.position.y + static_cast<double>(m.size.height))
          found = monitor_json(m);
      if (found.is_null() && !ms->empty()) {
        // The nearest monitor, as its work area is what callers place windows in.
        auto wa = app_.work_area_at(static_cast<std::int32_t>(*x), static_cast<std::int32_t>(*y));
        // The work area is matched to its monitor by its top left corner. A panel moves that
        // corner but keeps it inside: with a 30 pixel bar on top of the monitor at (1920, 0) it is
        // (1920, 30). If no work area was found, the answer stays null.
        for (auto& m : *ms)
          if (wa && wa->left >= m.position.x && wa->top >= m.position.y &&
              wa->left < m.position.x + static_cast<std::int32_t>(m.size.width) &&
              wa->top < m.position.y + static_cast<std::int32_t>(m.size.height))
            found = monitor_json(m);
      }
      call.resolve_json(found);
      return true;
    }
    if (cmd == "cursor_position") {
      // The cursor and the screens belong to the GUI thread, so they are read there and the result
      // is brought back. The cursor's coordinates are multiplied by the ratio of the screen under
      // it, 1 if there is none, and fractions are cut: 101 at 1.25 is 126.25 and gives 126.
      auto p = MainThread::instance().call<PhysicalPosition>([]() -> Result<PhysicalPosition> {
        QPoint c = QCursor::pos();
        QScreen* sc = QGuiApplication::screenAt(c);
        double dpr = sc ? sc->devicePixelRatio() : 1.0;
        return PhysicalPosition{static_cast<std::int32_t>(c.x() * dpr), static_cast<std::int32_t>(c.y() * dpr)};
      });
      answer<PhysicalPosition>(call, p, position_json);
      return true;
    }

    // From here on a window is needed. A call without a label means the window it came from. The
    // lookup precedes the command names below, so an unknown label rejects the call whatever the
    // command is.
    auto label = arg<std::optional<std::string>>(call, "label");
    if (!label) return call.reject(label.error()), true;
    std::string target = label->value_or(call.window_label());
    auto w = app_.get_window(target);
    if (!w) {
      call.reject("window " + target + " not found");
      return true;
    }
    // Borrowed from w, which must stay in scope while impl is used. The cast gives access to
    // with_view and set_input_region, and relies on the app's windows being WindowImpl objects.
    auto* impl = static_cast<WindowImpl*>(w.get());

    if (cmd == "show") return answer_void(call, w->show()), true;
    if (cmd == "hide") return answer_void(call, w->hide()), true;
    if (cmd == "set_focus") return answer_void(call, w->set_focus()), true;
    if (cmd == "start_dragging") return answer_void(call, w->start_dragging()), true;
    // Without the confirmed argument the close counts as unconfirmed. The null answer says that
    // the request was passed on, not that the window has closed.
    if (cmd == "close") {
      auto confirmed = arg<std::optional<bool>>(call, "confirmed");
      if (!confirmed) return call.reject(confirmed.error()), true;
      app_.request_close(target, confirmed->value_or(false));
      call.resolve_null();
      return true;
    }
    // Shared by the yes or no queries: runs pred on the window's slot through with_view and
    // answers with its result, or rejects if with_view fails. pred is captured by value, so it
    // doesn't depend on this call's stack.
    auto flag = [&](auto pred) {
      auto r = impl->with_view<bool>([pred](WindowSlot& s) -> Result<bool> { return pred(s); });
      answer<bool>(call, r, [](const bool& b) { return ojson(b); });
      return true;
    };
    if (cmd == "is_visible") return flag([](WindowSlot& s) { return s.view->isVisible(); });
    if (cmd == "is_focused") return flag([](WindowSlot& s) { return s.view->isActiveWindow(); });
    if (cmd == "is_always_on_top")
      return flag([](WindowSlot& s) { return s.view->windowFlags().testFlag(Qt::WindowStaysOnTopHint); });
    // Decoration is the absence of the frameless flag, hence the negation.
    if (cmd == "is_decorated")
      return flag([](WindowSlot& s) { return !s.view->windowFlags().testFlag(Qt::FramelessWindowHint); });
    // This and the next three answer from the window's configuration, not from the state of the
    // widget.
    if (cmd == "is_resizable") return flag([](WindowSlot& s) { return s.config.resizable; });
    if (cmd == "is_maximizable") return flag([](WindowSlot& s) { return s.config.maximizable; });
    if (cmd == "is_minimizable") return flag([](WindowSlot& s) { return s.config.minimizable; });
    if (cmd == "is_closable") return flag([](WindowSlot& s) { return s.config.closable; });
    if (cmd == "is_maximized") return flag([](WindowSlot& s) { return s.view->isMaximized(); });
    if (cmd == "is_minimized") return flag([](WindowSlot& s) { return s.view->isMinimized(); });
    if (cmd == "is_fullscreen") return flag([](WindowSlot& s) { return s.view->isFullScreen(); });
    if (cmd == "is_enabled") return flag([](WindowSlot& s) { return s.view->isEnabled(); });
    if (cmd == "internal_toggle_maximize") {
      auto r = impl->with_view<void>([](WindowSlot& s) -> Result<void> {
        // A window that may not be maximized or resized is left as it is, and the call still
        // succeeds with null.
        if (!s.config.maximizable || !s.config.resizable) return {};
        if (s.view->isMaximized()) s.view->showNormal();
        else s.view->showMaximized();
        return {};
      });
      return answer_void(call, r), true;
    }
    if (cmd == "title") {
      answer<std::string>(call, w->title(), [](const std::string& t) { return ojson(t); });
      return true;
    }
    if (cmd == "set_title") {
      auto v = arg<std::string>(call, "value");
      if (!v) return call.reject(v.error()), true;
      return answer_void(call, w->set_title(*v)), true;
    }
    if (cmd == "theme") {
      answer<Theme>(call, w->theme(), [](const Theme& t) { return ojson(t == Theme::dark ? "dark" : "light"); });
      return true;
    }
    if (cmd == "set_theme") {
      auto v = arg<std::optional<std::string>>(call, "value");
      if (!v) return call.reject(v.error()), true;
      // Stays empty when the page sends null or no value, and is passed to set_theme that way. An
      // empty optional equals neither string, so it gets past both comparisons; any other text is
      // rejected by name.
      std::optional<Theme> t;
      if (*v == "dark") t = Theme::dark;
      else if (*v == "light") t = Theme::light;
      else if (v->has_value()) return call.reject("unknown theme " + **v), true;
      return answer_void(call, w->set_theme(t)), true;
    }
    if (cmd == "set_always_on_top") {
      auto v = arg<bool>(call, "value");
      if (!v) return call.reject(v.error()), true;
      return answer_void(call, w->set_always_on_top(*v)), true;
    }
    if (cmd == "scale_factor") {
      answer<double>(call, w->scale_factor(), [](const double& d) { return ojson(d); });
      return true;
    }
    if (cmd == "outer_position") return answer<PhysicalPosition>(call, w->outer_position(), position_json), true;
    if (cmd == "inner_position") return answer<PhysicalPosition>(call, w->inner_position(), position_json), true;
    if (cmd == "outer_size") return answer<PhysicalSize>(call, w->outer_size(), size_json), true;
    if (cmd == "inner_size") return answer<PhysicalSize>(call, w->inner_size(), size_json), true;
    if (cmd == "current_monitor") {
      auto m = w->current_monitor();
      if (!m) call.reject(m.error());
      else call.resolve_json(*m ? monitor_json(**m) : ojson(nullptr));
      return true;
    }
    if (cmd == "set_input_region") {
      auto v = arg<nlohmann::json>(call, "rects");
      if (!v) return call.reject(v.error()), true;
      auto parsed = parse_input_region(*v);
      if (!parsed) return call.reject(invalid_args("rects", call.command(), parsed.error())), true;
      // Keeps two cases apart: no value when the parsed region is absent, and a list, possibly
      // empty, when one was given. Both reach set_input_region, so don't fold an empty list into
      // no value.
      std::optional<std::vector<QRect>> rects;
      if (*parsed) {
        rects.emplace();
        for (const auto& r : **parsed) rects->emplace_back(r.x, r.y, r.width, r.height);
      }
      return answer_void(call, impl->set_input_region(std::move(rects))), true;
    }
    if (cmd == "set_size" || cmd == "set_position") {
      auto v = arg<nlohmann::json>(call, "value");
      if (!v) return call.reject(v.error()), true;
      bool is_size = cmd == "set_size";
      nlohmann::json body = *v;
      // A missing field, or a value that isn't an object, is handed on as JSON null, so that the
      // conversion itself reports the error. The same code reads width and height for a size, x
      // and y for a position.
      auto type = from_json_value<std::string>(body.is_object() && body.contains("type") ? body["type"] : nlohmann::json());
      auto a = from_json_value<double>(body.is_object() && body.contains(is_size ? "width" : "x") ? body[is_size ? "width" : "x"] : nlohmann::json());
      auto b = from_json_value<double>(body.is_object() && body.contains(is_size ? "height" : "y") ? body[is_size ? "height" : "y"] : nlohmann::json());
      // The first failure is reported, in the order type, first number, second number. The unknown
      // variant text comes last because it reads *type, which exists only when the type was
      // converted.
      if (!type || !a || !b || (*type != "Logical" && *type != "Physical"))
        return call.reject(invalid_args("value", call.command(),
                                        !type ? type.error() : !a ? a.error() : !b ? b.error() : "unknown variant " + *type)),
               true;
      if (is_size) {
        LogicalSize z{*a, *b};
        // set_size takes logical units, so a physical size is divided by the window's scale factor
        // first: 1200x900 at 1.5 becomes 800x600.
        if (*type == "Physical") {
          auto dpr = w->scale_factor();
          if (!dpr) return call.reject(dpr.error()), true;
          z = {*a / *dpr, *b / *dpr};
        }
        return answer_void(call, w->set_size(z)), true;
      }
      // A position may be passed on in either unit, so nothing is scaled here. Physical
      // coordinates lose their fraction towards zero: 10.9 becomes 10 and -10.9 becomes -10.
      Position p = *type == "Logical" ? Position(LogicalPosition{*a, *b})
                                      : Position(PhysicalPosition{static_cast<std::int32_t>(*a), static_cast<std::int32_t>(*b)});
      return answer_void(call, w->set_position(p)), true;
    }
    return false;
  }

 private:
  AppImpl& app_;
};

// Listeners are kept in the slot of the window that made the call, so listen and unlisten affect
// just that window. Emitting goes through the app instead, to one target or without one.
class EventCommands final : public Plugin {
 public:
  explicit EventCommands(AppImpl& app) : app_(app) {}
  std::string_view name() const override { return "event"; }

  bool handle(std::string_view cmd, Invoke& call) override {
    if (cmd == "listen" || cmd == "unlisten") {
      auto event = arg<std::string>(call, "event");
      if (!event) return call.reject(event.error()), true;
      // The id is the page's own number, a double as JavaScript numbers are. listen returns it
      // unchanged, and unlisten expects the same number back as eventId.
      auto id = arg<double>(call, cmd == "listen" ? "handler" : "eventId");
      if (!id) return call.reject(id.error()), true;
      WindowSlot* w = app_.slot_ptr_checked(call.window_label());
      if (!w) return call.reject("window " + call.window_label() + " not found"), true;
      if (cmd == "listen") {
        // An event name can hold several ids, and adding one leaves the earlier ones in place.
        w->listeners.emplace(*event, *id);
        call.resolve_json(*id);
      } else {
        // Goes through the ids under this event name and removes the first equal one. The loop
        // must end right after the erase, which invalidates the iterator. An id that isn't there
        // changes nothing, and the call still resolves with null.
        auto [lo, hi] = w->listeners.equal_range(*event);
        for (auto it = lo; it != hi; ++it)
          if (it->second == *id) {
            w->listeners.erase(it);
            break;
          }
        call.resolve_null();
      }
      return true;
    }
    if (cmd == "emit" || cmd == "emit_to") {
      std::optional<std::string> target;
      if (cmd == "emit_to") {
        auto t = arg<std::string>(call, "target");
        if (!t) return call.reject(t.error()), true;
        target = *t;
      }
      auto event = arg<std::string>(call, "event");
      if (!event) return call.reject(event.error()), true;
      auto payload = arg<nlohmann::json>(call, "payload");
      // The payload travels on as JSON text. If it can't be read, for instance because it was left
      // out, the event is still sent, with null as its payload.
      std::string body = payload ? payload->dump() : "null";
      if (target) app_.emit_to(*target, *event, body);
      else app_.emit(*event, body);
      call.resolve_null();
      return true;
    }
    return false;
  }

 private:
  AppImpl& app_;
};

class AppCommands final : public Plugin {
 public:
  explicit AppCommands(AppImpl& app) : app_(app) {}
  std::string_view name() const override { return "app"; }
  bool handle(std::string_view cmd, Invoke& call) override {
    // Taken by reference from the app, and enough for these answers: none of the commands here
    // reads an argument or needs a window.
    const auto& c = app_.config();
    if (cmd == "version") return call.resolve_json(c.version), true;
    if (cmd == "name") return call.resolve_json(c.product_name), true;
    if (cmd == "identifier") return call.resolve_json(c.identifier), true;
    if (cmd == "framework_version") return call.resolve_json("0.1.0"), true;
    if (cmd == "bundle_type") return call.resolve_null(), true;  // not run from an installer package
    return false;
  }

 private:
  AppImpl& app_;
};

}  // namespace

// The command classes are local to this source, so these three functions are the way to create
// them. Each object keeps a reference to app, which must outlive it.
std::unique_ptr<Plugin> make_window_commands(AppImpl& app) { return std::make_unique<WindowCommands>(app); }
std::unique_ptr<Plugin> make_event_commands(AppImpl& app) { return std::make_unique<EventCommands>(app); }
std::unique_ptr<Plugin> make_app_commands(AppImpl& app) { return std::make_unique<AppCommands>(app); }

}  // namespace framework::qt
