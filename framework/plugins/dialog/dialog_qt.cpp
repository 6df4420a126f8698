// The open dialog on Qt: the desktop portal's file chooser over D-Bus where one runs, else
// QFileDialog. Everything here runs on the main thread.
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileDialog>
#include <QFileInfo>
#include <QUrl>

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "dialog/dialog.h"

namespace {

// Travels over D-Bus as the struct (us), and PortalFilter as (sa(us)), which is the shape the
// portal's "filters" option has. The stream operators below fix that order; changing a field's
// type or place changes the signature.
struct PortalRule {
  uint type = 0;  // 0: a glob pattern
  QString pattern;
};
struct PortalFilter {
  QString name;
  QList<PortalRule> rules;
};

}  // namespace

// The macro has to stand outside any namespace. It lets a QVariant carry the structs, which
// portal_options needs for its filter list.
Q_DECLARE_METATYPE(PortalRule)
Q_DECLARE_METATYPE(PortalFilter)

QDBusArgument& operator<<(QDBusArgument& a, const PortalRule& r) {
  a.beginStructure();
  a << r.type << r.pattern;
  a.endStructure();
  return a;
}
// qDBusRegisterMetaType needs a reading operator beside the writing one, and both must take the
// fields in the same order.
const QDBusArgument& operator>>(const QDBusArgument& a, PortalRule& r) {
  a.beginStructure();
  a >> r.type >> r.pattern;
  a.endStructure();
  return a;
}
QDBusArgument& operator<<(QDBusArgument& a, const PortalFilter& f) {
  a.beginStructure();
  a << f.name << f.rules;
  a.endStructure();
  return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, PortalFilter& f) {
  a.beginStructure();
  a >> f.name >> f.rules;
  a.endStructure();
  return a;
}

namespace framework::plugins::dialog {

// Receives the portal's answer on the request object of one call.
class PortalRequest : public QObject {
  Q_OBJECT
 public:
  std::function<void(uint, const QVariantMap&)> on_response;
 public Q_SLOTS:
  void response(uint code, const QVariantMap& results) {
    // The callback is taken out before it runs, so a second signal arriving before deleteLater
    // takes effect finds nothing to call.
    auto f = std::move(on_response);
    on_response = nullptr;
    if (f) f(code, results);
    deleteLater();
  }
};

namespace {

using Done = std::function<void(Result<std::vector<std::string>>)>;

const QString kPortal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");

QString q(const std::string& s) { return QString::fromStdString(s); }

// Returns at once; the result comes later through the finished signal, and a cancelled dialog
// gives an empty list, not an error.
void toolkit_dialog(const OpenRequest& r, Done done) {
  auto* dlg = new QFileDialog(nullptr, q(r.title));
  dlg->setAttribute(Qt::WA_DeleteOnClose);
  // directory is looked at first: with multiple set as well, one folder can be chosen here.
  dlg->setFileMode(r.directory ? QFileDialog::Directory
                               : r.multiple ? QFileDialog::ExistingFiles
                                            : QFileDialog::ExistingFile);
  if (r.directory) dlg->setOption(QFileDialog::ShowDirsOnly);
  QStringList filters;
  for (const auto& f : r.filters) filters << q(name_filter(f));
  if (!filters.isEmpty()) dlg->setNameFilters(filters);
  if (!r.default_path.empty()) {
    QFileInfo fi(q(r.default_path));
    // For "/home/u/a.txt" the dialog starts in /home/u with a.txt selected. A path that does not
    // exist takes this second way too.
    if (fi.isDir()) {
      dlg->setDirectory(fi.absoluteFilePath());
    } else {
      dlg->setDirectory(fi.absolutePath());
      dlg->selectFile(fi.fileName());
    }
  }
  QObject::connect(dlg, &QDialog::finished, dlg, [dlg, done = std::move(done)](int result) {
    std::vector<std::string> out;
    if (result == QDialog::Accepted)
      for (const QString& f : dlg->selectedFiles()) out.push_back(f.toStdString());
    done(std::move(out));
  });
  dlg->show();
  dlg->raise();
  dlg->activateWindow();
}

// A session bus is there to ask: its address is given, or the user bus socket exists. Without
// either, asking would make the bus library start a bus of its own.
bool session_bus_expected() {
  if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) return true;
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  // With an error_code, exists reports a folder it cannot look into as false instead of throwing,
  // which counts as no bus.
  std::error_code ec;
  return run && *run && std::filesystem::exists(std::filesystem::path(run) / "bus", ec);
}

bool portal_runs(QDBusConnection& bus) {
  if (!bus.isConnected() || !bus.interface()) return false;
  if (bus.interface()->isServiceRegistered(kPortal)) return true;
  // A portal that is not running yet still counts when the bus can start it on demand.
  auto activatable = bus.interface()->activatableServiceNames();
  return activatable.isValid() && activatable.value().contains(kPortal);
}

QVariantMap portal_options(const OpenRequest& r, const QString& token) {
  QVariantMap o;
  o.insert(QStringLiteral("handle_token"), token);
  o.insert(QStringLiteral("modal"), true);
  o.insert(QStringLiteral("multiple"), r.multiple);
  o.insert(QStringLiteral("directory"), r.directory);
  if (!r.filters.empty()) {
    QList<PortalFilter> filters;
    for (const auto& f : r.filters) {
      PortalFilter pf;
      // The portal takes name and patterns apart, so a named filter goes without the "(*.png)"
      // part; an unnamed one borrows the text of name_filter.
      pf.name = q(f.name.empty() ? name_filter(f) : f.name);
      for (const auto& e : f.extensions) pf.rules.push_back({0, e == "*" ? QStringLiteral("*") : q("*." + e)});
      if (pf.rules.isEmpty()) pf.rules.push_back({0, QStringLiteral("*")});
      filters.push_back(pf);
    }
    o.insert(QStringLiteral("filters"), QVariant::fromValue(filters));
  }
  if (!r.default_path.empty()) {
    QFileInfo fi(q(r.default_path));
    // The option names a folder, so for a file its parent is sent and the file name is left out.
    QByteArray folder = (fi.isDir() ? fi.absoluteFilePath() : fi.absolutePath()).toUtf8();
    folder.append('\0');  // the portal takes a NUL-terminated byte string
    o.insert(QStringLiteral("current_folder"), folder);
  }
  return o;
}

void portal_dialog(QDBusConnection bus, const OpenRequest& r, Done done) {
  static std::atomic<unsigned> counter{0};
  const QString token = QStringLiteral("framework%1").arg(++counter);
  // The portal builds the request path from the caller's bus name and handle_token: ":1.42"
  // becomes "1_42", and the third call listens on .../request/1_42/framework3. The counter keeps
  // dialogs of the same process apart.
  QString sender = bus.baseService().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
  const QString expected = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);

  auto* request = new PortalRequest;
  // Shared because two callbacks may need it, the portal's response and the fallback to the
  // toolkit's dialog; one of them uses it.
  auto shared_done = std::make_shared<Done>(std::move(done));
  request->on_response = [shared_done](uint code, const QVariantMap& results) {
    if (code == 1) return (*shared_done)(std::vector<std::string>{});  // cancelled
    if (code != 0) return (*shared_done)(err("the file chooser failed"));
    std::vector<std::string> out;
    // Entries that are not local files are skipped, so a choice made only of those ends as an
    // empty list, like a cancelled dialog.
    for (const QString& uri : results.value(QStringLiteral("uris")).toStringList()) {
      QUrl url(uri);
      if (url.isLocalFile()) out.push_back(url.toLocalFile().toStdString());
    }
    (*shared_done)(std::move(out));
  };
  // Listening before the call, so an answer that comes at once is not missed.
  auto listen = [bus, request](const QString& path) mutable {
    return bus.connect(kPortal, path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"),
                       request, SLOT(response(uint, QVariantMap)));
  };
  listen(expected);

  QDBusMessage call = QDBusMessage::createMethodCall(kPortal, kPortalPath, QStringLiteral("org.freedesktop.portal.FileChooser"),
                                                     QStringLiteral("OpenFile"));
  call << QString() << q(r.title) << portal_options(r, token);
  // The watcher is a child of the request: if the response comes first and the request is deleted,
  // the watcher goes too and its callback cannot touch a dead object.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), request);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, request,
                   [request, r, shared_done, expected, listen](QDBusPendingCallWatcher* w) mutable {
                     w->deleteLater();
                     QDBusPendingReply<QDBusObjectPath> reply = *w;
                     if (reply.isError()) {
                       // A portal without a file chooser: the toolkit's dialog instead.
                       request->on_response = nullptr;
                       request->deleteLater();
                       // on_response was cleared before done is moved out here; otherwise a late
                       // signal would call an emptied function.
                       toolkit_dialog(r, std::move(*shared_done));
                       return;
                     }
                     // Older portals choose the request object themselves.
                     const QString path = reply.value().path();
                     if (path != expected) listen(path);
                   });
}

}  // namespace

Chooser default_chooser() {
  return [](const OpenRequest& r, Done done) {
    // QtDBus must know these types before the first call that carries filters is sent. The static
    // makes the registration run once.
    static const bool registered = [] {
      qDBusRegisterMetaType<PortalRule>();
      qDBusRegisterMetaType<QList<PortalRule>>();
      qDBusRegisterMetaType<PortalFilter>();
      qDBusRegisterMetaType<QList<PortalFilter>>();
      return true;
    }();
    (void)registered;
    if (session_bus_expected()) {
      QDBusConnection bus = QDBusConnection::sessionBus();
      if (portal_runs(bus)) return portal_dialog(bus, r, std::move(done));
    }
    toolkit_dialog(r, std::move(done));
  };
}

}  // namespace framework::plugins::dialog

#include "dialog_qt.moc"
