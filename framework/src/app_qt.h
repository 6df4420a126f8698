#pragma once
// The Qt backend's application: windows, pages, IPC dispatch and events; private to the backend,
// whose files each hold a part of it.
#include <QColor>
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QPointer>
#include <QWebChannel>
#include <QWebEngineProfile>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge_qt.h"
#include "framework/app.h"
#include "framework/builder.h"
#include "framework/config.h"
#include "framework/plugin.h"
#include "main_thread_qt.h"

namespace framework::qt {

class AppImpl;

// One configured window: the view, its page, channel and bridge.
struct WindowSlot {
  WindowConfig config;
  QPointer<WebView> view;
  QPointer<Page> page;
  QPointer<Bridge> bridge;
  // The document the window shows: a new one (reload, navigation) gets the next number, and
  // replies and channel messages of an older one are dropped. Shared with the responders.
  std::shared_ptr<std::atomic<std::uint64_t>> document = std::make_shared<std::atomic<std::uint64_t>>(0);
  // Whether that document is of the application's origin; only then are its calls run and
  // answered and events delivered. The channel's transport stays in the page either way (taking
  // it away or moving it to another world left the engine crashing or the next page without it).
  bool local = false;
  std::optional<Theme> theme;
  bool move_pending = false;
  bool resize_pending = false;
  // The window moves by a drag the page started; a move the program makes ends it.
  bool user_drag = false;
  // The window has a place of its own (configured, or set since): it is kept inside the work
  // area. A window without one is placed by the window manager.
  bool positioned = false;
  // The window manager's frame around the window, as last seen (none before it is first shown).
  QMargins frame;
  // Outside the window manager's stacking, above full-screen windows.
  bool over_fullscreen = false;
  // The corner that stays put when the size changes, and where it stood (logical, frame
  // included) since the last move by the program or a drag; taken at the next resize when unset.
  bool keep_right = false, keep_bottom = false;
  std::optional<QPoint> kept_corner;
  // Where the window takes pointer input (logical, from its corner); everywhere when unset. Put
  // again each time the window is shown, as a new native window starts without it.
  std::optional<std::vector<QRect>> input_region;
  // A transparent window with no compositing manager to blend it is cut to what its page draws
  // (device pixels), so that its clear pixels do not show black; unset while it is not cut.
  std::optional<std::vector<QRect>> drawn_region;
  bool cut_pending = false;
  // Listener ids by event name, registered by this window's page (main thread only).
  std::multimap<std::string, double> listeners;
  // Counts hides and shows, so that a discard set off by a hide is dropped once shown again.
  std::uint64_t shown_or_hidden = 0;
};

// The colour an opaque window shows until its page draws, by the window's theme; invalid: none.
QColor background_of(const WindowConfig& c, std::optional<Theme> theme);
// Paints that colour under the view's page; an invalid colour changes nothing.
void apply_background(QWebEngineView* view, const QColor& color);

class WindowImpl final : public Window {
 public:
  // Holds the application so a handle kept by another thread stays safe to use.
  WindowImpl(std::shared_ptr<AppImpl> app, std::string label) : app_(std::move(app)), label_(std::move(label)) {}
  const std::string& label() const override { return label_; }

  Result<void> show() override;
  Result<void> hide() override;
  Result<bool> is_visible() override;
  Result<void> set_focus() override;
  Result<bool> is_focused() override;
  Result<void> close() override;
  Result<void> set_title(std::string title) override;
  Result<std::string> title() override;
  Result<void> set_theme(std::optional<Theme> theme) override;
  Result<Theme> theme() override;
  Result<double> scale_factor() override;
  Result<PhysicalPosition> outer_position() override;
  Result<PhysicalSize> outer_size() override;
  Result<PhysicalPosition> inner_position() override;
  Result<PhysicalSize> inner_size() override;
  Result<void> set_position(Position position) override;
  Result<void> set_size(LogicalSize size) override;
  Result<void> set_always_on_top(bool on) override;
  Result<bool> is_always_on_top() override;
  Result<void> set_over_fullscreen(bool on) override;
  Result<void> start_dragging() override;
  Result<void> raise() override;
  void keep_corner(bool right, bool bottom) override;
  // Where the window takes pointer input (see WindowSlot::input_region); nullopt: everywhere.
  Result<void> set_input_region(std::optional<std::vector<QRect>> rects);
  Result<std::optional<Monitor>> current_monitor() override;
  Result<std::uint64_t> frames_drawn() override;
  void emit(std::string_view event, std::string json_payload) override;

  // Runs fn with the live view on the main thread.
  template <class T>
  Result<T> with_view(std::function<Result<T>(WindowSlot&)> fn);

 private:
  std::shared_ptr<AppImpl> app_;
  std::string label_;
};

class AppImpl final : public App {
 public:
  AppImpl(AppContext context, std::vector<std::unique_ptr<Plugin>> plugins, InvokeHandler handler);
  ~AppImpl() override;

  // App
  const AppConfig& config() const override { return context_.config; }
  const Paths& paths() const override { return paths_; }
  Runtime& runtime() override { return runtime_; }
  StateMap& state_map() override { return state_; }
  std::shared_ptr<Window> get_window(std::string_view label) override;
  std::vector<std::shared_ptr<Window>> windows() override;
  Result<std::optional<Monitor>> primary_monitor() override;
  Result<std::vector<Monitor>> available_monitors() override;
  std::optional<WorkArea> work_area_at(std::int32_t x, std::int32_t y) override;
  void set_user_move_listener(UserMoveListener listener) override;
  Plugin* plugin(std::string_view name) override;
  void exit(int code) override;
  void emit(std::string_view event, std::string json_payload) override;
  void emit_to(std::string_view label, std::string_view event, std::string json_payload) override;

  // Backend
  const AppContext& context() const { return context_; }
  void set_self(std::weak_ptr<AppImpl> self) { self_ = std::move(self); }
  std::shared_ptr<AppImpl> self() const { return self_.lock(); }
  Result<void> init_plugins();
  Result<void> create_windows();
  // local: the call came from a page of the application's own origin.
  void dispatch(Invoke& call, bool local);
  // Main thread only.
  WindowSlot* slot(std::string_view label);
  WindowSlot* slot_ptr_checked(const std::string& label);
  void deliver(WindowSlot& slot, std::string_view event, const std::string& payload);
  void destroy_window(const std::string& label);
  // The window's document went (navigation, reload, close): its listeners, pending replies and
  // resources go with it.
  void page_gone(const std::string& label);
  // A close request: the page is asked while it listens, unless the close is confirmed.
  void request_close(const std::string& label, bool confirmed);
  std::optional<int> early_exit() const;
  void shutdown();
  std::vector<std::unique_ptr<Plugin>>& plugins() { return plugins_; }
  Monitor monitor_of(class QScreen* screen) const;
  // The screen's work area (logical): the window manager's, less the panels on that screen.
  QRect work_area_of(class QScreen* screen) const;
  // Shrinks and moves the window so that it, frame included, lies in its screen's work area.
  void fit_to_work_area(WindowSlot& slot);
  // Keeps the windows over full-screen ones above the windows the window manager stacks (never
  // above menus and popups) whenever the stacking changes (from the first call).
  void watch_stacking();
  // Fits the window into the work area where a drag the page started dropped it.
  void fit_after_drop(const std::string& label);
  // Fits the window once now and again while the window manager frames and places it.
  void fit_after_show(const std::string& label);
  // A window just hidden: its page is discarded once hidden for the configured time.
  void discard_when_left_hidden(WindowSlot& w);
  // A window about to be shown: a discarded page is loaded anew.
  static void wake_page(WindowSlot& w);
  // A transparent window about to be shown where no compositing manager blends it shows nothing
  // until its page has drawn (else it is a black box until then), and then what it drew.
  void veil_until_drawn(WindowSlot& w);
  // Cuts a transparent window to what its page draws now, or gives it its whole shape back once
  // a compositing manager blends it.
  void cut_to_drawing(WindowSlot& w);
  // Puts the window's shapes on its native window again (a new one starts without them).
  static void reshape(WindowSlot& w);

 private:
  // The steps of create_windows. The data folder and the profile every page shares.
  Result<void> open_profile();
  // One configured window with its page, loaded, and shown when it is to be visible.
  void create_window(const WindowConfig& wc, const std::string& plugin_scripts, bool any_origin);
  // What the window's view reports: moves, resizes, close requests, clicks.
  WebView::Hooks window_hooks(const std::string& label);
  // The page's channel and bridge to the core, and the signals that tell its document changed.
  Bridge* connect_page(Page* page, const std::string& label);
  // With FRAMEWORK_FRAME_LOG=<ms>, every window's frame count goes to stderr at that interval.
  void start_frame_log();
  // Hands the heap's free pages back to the system now and then.
  void start_heap_trim();
  void handle_page_call(const std::string& label, double id, const QString& cmd, const QString& args, bool bytes);
  // Whether the document that sent a message arriving now is of the application's origin, with
  // the window's state brought up to date when the document changed.
  bool sync_document(const std::string& label);
  // A new document's bootstrap said it began.
  void document_attached(const std::string& label);

  AppContext context_;
  Paths paths_;
  Runtime runtime_;
  StateMap state_;
  std::vector<std::unique_ptr<Plugin>> plugins_;       // registered, in order
  std::size_t initialised_ = 0;                        // how many of them init() ran for
  std::vector<std::unique_ptr<Plugin>> core_plugins_;  // window, event, app
  InvokeHandler handler_;
  std::weak_ptr<AppImpl> self_;
  QPointer<QWebEngineProfile> profile_;
  std::vector<std::unique_ptr<WindowSlot>> slots_;
  std::atomic<bool> loop_started_{false};
  std::atomic<int> early_exit_{-1};
  bool shut_down_ = false;
  UserMoveListener user_moved_;  // main thread only
  bool stacking_watched_ = false;
  // Whether a compositing manager ran at the last look, and when that was (one starts or ends
  // with the user's session, so it is looked at again now and then).
  bool compositing_ = true;
  std::optional<std::chrono::steady_clock::time_point> compositing_seen_;
  bool compositing_now();

  friend class WindowImpl;
 public:
  void loop_started() { loop_started_ = true; }
};

// Here, not in a source file: the window commands run their own work on the view too.
template <class T>
Result<T> WindowImpl::with_view(std::function<Result<T>(WindowSlot&)> fn) {
  std::shared_ptr<AppImpl> app = app_;
  std::string label = label_;
  return MainThread::instance().call<T>([app, label, fn = std::move(fn)]() -> Result<T> {
    WindowSlot* slot = app->slot(label);
    if (!slot || !slot->view) return err("window " + label + " not found");
    return fn(*slot);
  });
}

// Serves the application's origin on the profile: its custom scheme, from the asset table.
void install_scheme_handler(QWebEngineProfile* profile, const std::shared_ptr<AppImpl>& owner);

// The framework's own command groups.
std::unique_ptr<Plugin> make_window_commands(AppImpl& app);
std::unique_ptr<Plugin> make_event_commands(AppImpl& app);
std::unique_ptr<Plugin> make_app_commands(AppImpl& app);

}  // namespace framework::qt
