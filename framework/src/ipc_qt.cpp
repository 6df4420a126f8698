// Pages and the core: which document a window shows, the calls it makes and where they go,
// and the replies and events sent back to it.
#include <QWebEngineHistory>

#include <cstdint>
#include <exception>

#include "app_qt.h"
#include "convert_qt.h"
#include "framework/json_depth.h"
#include "framework/resources.h"
#include "main_thread_qt.h"

namespace framework::qt {

void AppImpl::deliver(WindowSlot& w, std::string_view event, const std::string& payload) {
  if (!w.bridge || !w.local) return;
  auto [lo, hi] = w.listeners.equal_range(std::string(event));
  if (lo == hi) return;
  std::vector<double> ids;
  for (auto it = lo; it != hi; ++it) ids.push_back(it->second);
  QString name = q(event), body = q(payload);
  for (double id : ids) Q_EMIT w.bridge->event(id, name, body);
}

void AppImpl::emit(std::string_view event, std::string json_payload) {
  auto me = self();
  if (!me) return;
  MainThread::instance().post([me, event = std::string(event), payload = std::move(json_payload)] {
    for (auto& w : me->slots_) me->deliver(*w, event, payload);
  });
}

void AppImpl::emit_to(std::string_view label, std::string_view event, std::string json_payload) {
  auto me = self();
  if (!me) return;
  MainThread::instance().post(
      [me, label = std::string(label), event = std::string(event), payload = std::move(json_payload)] {
        if (auto* w = me->slot(label)) me->deliver(*w, event, payload);
      });
}

bool AppImpl::sync_document(const std::string& label) {
  WindowSlot* w = slot(label);
  if (!w || !w->page) return false;
  // A message arrives after every message its document sent before a navigation commits and
  // before any the next document sends (only the current document's messages are taken at all),
  // so the document committed now is its sender. Each of these two runs ahead of the commit in
  // one kind of navigation: the shown address in one the program or a debugger starts, the
  // history's current entry in a move through the history. Both must be of the app's origin.
  QWebEngineHistory* history = w->page->history();
  bool local = w->page->is_app_origin(w->page->url()) && history &&
               w->page->is_app_origin(history->currentItem().url());
  if (local == w->local) return local;
  page_gone(label);
  w->local = local;
  return local;
}

void AppImpl::document_attached(const std::string& label) {
  // A page of another origin may say so too; only the app's own documents start anew here.
  if (sync_document(label)) page_gone(label);
}

void AppImpl::page_gone(const std::string& label) {
  WindowSlot* w = slot(label);
  if (!w) return;
  ++*w->document;
  w->listeners.clear();
  resource_table(*this).close_all(label);
}

void AppImpl::handle_page_call(const std::string& label, double id, const QString& cmd, const QString& args,
                               bool bytes) {
  WindowSlot* w = slot(label);
  if (!w || !w->bridge) return;
  // A document of another origin hears nothing, not even a refusal.
  if (!sync_document(label)) return;
  QPointer<Bridge> bridge = w->bridge;
  auto document = w->document;
  const std::uint64_t sender = *document;
  auto responder = [bridge, document, sender, id](Reply reply) {
    auto send = [bridge, document, sender, id, ok = reply.ok, body = q(reply.body)] {
      if (bridge && *document == sender) Q_EMIT bridge->reply(id, ok, body);
    };
    if (MainThread::is_main()) send();
    else MainThread::instance().post(send);
  };
  Payload payload;
  if (bytes) {
    QByteArray raw = QByteArray::fromBase64(args.toLatin1());
    payload = std::vector<std::uint8_t>(raw.begin(), raw.end());
  } else {
    const std::string text = args.toStdString();
    // Handlers copy and write what they get, once per level.
    if (!json_within_depth(text)) {
      responder(Reply{false, "invalid IPC payload: nested deeper than " + std::to_string(kMaxJsonDepth) + " levels"});
      return;
    }
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded()) {
      responder(Reply{false, "invalid IPC payload: not JSON"});
      return;
    }
    payload = std::move(parsed);
  }
  auto channel = [bridge, document, sender](double channel_id, std::string json_text) {
    auto send = [bridge, document, sender, channel_id, body = q(json_text)] {
      if (bridge && *document == sender) Q_EMIT bridge->event(channel_id, QString(), body);
    };
    if (MainThread::is_main()) send();
    else MainThread::instance().post(send);
  };
  Invoke call(s(cmd), std::move(payload), label, self(), responder, channel);
  dispatch(call, true);
}

void AppImpl::dispatch(Invoke& call, bool local) {
  const std::string& cmd = call.command();
  try {
    // Grants are for the application's own pages: a page of any other origin reaches nothing,
    // the application's commands included.
    if (!local) {
      call.reject("Command " + cmd + " not allowed by ACL");
      return;
    }
    if (cmd.starts_with("plugin:")) {
      if (!context_.acl.allows(cmd, call.window_label(), local)) {
        call.reject("Command " + cmd + " not allowed by ACL");
        return;
      }
      call.set_scope(context_.acl.call_scope(cmd, call.window_label(), local));
      std::string_view rest = std::string_view(cmd).substr(7);
      auto bar = rest.find('|');
      std::string_view group = rest.substr(0, bar);
      std::string_view name = bar == std::string_view::npos ? std::string_view{} : rest.substr(bar + 1);
      Plugin* target = nullptr;
      for (auto& p : core_plugins_)
        if (p->name() == group) target = p.get();
      if (!target) target = plugin(group);
      bool handled = target && target->handle(name, call);
      if (!handled && !call.answered()) call.reject("Command " + cmd + " not found");
      return;
    }
    bool handled = handler_ && handler_(call);
    if (!handled && !call.answered()) call.reject("Command " + cmd + " not found");
  } catch (const std::exception& e) {
    call.reject(e.what());
  } catch (...) {
    call.reject("command " + cmd + " failed");
  }
}

}  // namespace framework::qt
