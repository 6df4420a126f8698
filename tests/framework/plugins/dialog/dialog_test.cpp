// The open dialog: its options, its answers, the toolkit's dialog and a desktop portal on a
// private session bus.
#include <dialog/dialog.h>

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QFileDialog>
#include <QTimer>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "support/fake_app.h"

// POSIX leaves this declaration to the program; it hands the current environment to the spawned
// bus daemon.
extern char** environ;

namespace dlg = framework::plugins::dialog;
using nlohmann::json;
namespace stdfs = std::filesystem;

namespace {

// Qt allows one application object per process, so the first call makes it and later calls share
// it. argc and argv are static because Qt keeps referring to them as long as the application
// lives. The platform has to be chosen before construction; offscreen lets widgets be shown
// without a display.
QApplication& qt_app() {
  static int argc = 1;
  static char name[] = "dialog_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return new QApplication(argc, argv);
  }();
  return *app;
}

// Runs the event loop until cond holds or a few seconds pass.
bool spin_until(const std::function<bool()>& cond, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // Handles events in slices of about 20 ms at most, so that the condition and the deadline are
    // looked at again in between.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

TEST(OpenOptions, ReadIntoARequest) {
  auto r = dlg::parse_open(json{{"title", "Pick"},
                                {"filters", {{{"name", "Images"}, {"extensions", {"png", ".gif"}}}, {{"name", ""}, {"extensions", json::array()}}}},
                                {"multiple", true},
                                {"directory", false},
                                {"defaultPath", "/tmp"}});
  ASSERT_TRUE(r) << r.error();
  // The dot of ".gif" is dropped, since name_filter puts "*." before each extension. A filter with
  // an empty name and no extensions is accepted.
  EXPECT_EQ(*r, (dlg::OpenRequest{"Pick", {{"Images", {"png", "gif"}}, {"", {}}}, true, false, "/tmp"}));
  EXPECT_EQ(*dlg::parse_open(json::object()), dlg::OpenRequest{});
  // null counts as not given, so the result equals that of an empty object.
  EXPECT_EQ(*dlg::parse_open(json{{"title", nullptr}, {"filters", nullptr}}), dlg::OpenRequest{});

  // Each wrong type is refused with a message that begins with the option at fault; nothing is
  // converted, so 1 does not pass for true.
  const std::pair<json, std::string> refused[] = {
      {json::array(), "expected an object"},
      {json{{"title", 5}}, "title: expected a string"},
      {json{{"multiple", "yes"}}, "multiple: expected a boolean"},
      {json{{"directory", 1}}, "directory: expected a boolean"},
      {json{{"defaultPath", true}}, "defaultPath: expected a string"},
      {json{{"filters", "png"}}, "filters: expected a list"},
      {json{{"filters", {{{"name", "x"}}}}}, "filters: expected {name, extensions}"},
      {json{{"filters", {"png"}}}, "filters: expected {name, extensions}"},
      {json{{"filters", {{{"name", "x"}, {"extensions", {1}}}}}}, "filters: an extension is not a string"},
  };
  for (const auto& [options, message] : refused) {
    auto bad = dlg::parse_open(options);
    ASSERT_FALSE(bad) << options.dump();
    EXPECT_EQ(bad.error(), message);
  }
}

TEST(OpenOptions, FilterTextsAndAnswers) {
  // The extension "*" stands for any file and stays "*" instead of becoming "*.*". Without a name
  // the patterns serve as one, so zip gives "*.zip (*.zip)"; without extensions the filter matches
  // everything.
  EXPECT_EQ(dlg::name_filter({"Images", {"png", "gif"}}), "Images (*.png *.gif)");
  EXPECT_EQ(dlg::name_filter({"All", {"*"}}), "All (*)");
  EXPECT_EQ(dlg::name_filter({"", {"zip"}}), "*.zip (*.zip)");
  EXPECT_EQ(dlg::name_filter({"Any", {}}), "Any (*)");

  dlg::OpenRequest one, many;
  many.multiple = true;
  // No path chosen means null for both kinds of request. Otherwise the shape follows the request
  // and not the number of paths: with multiple set, even one path comes as a list.
  EXPECT_EQ(dlg::open_answer(one, {}), nullptr);
  EXPECT_EQ(dlg::open_answer(many, {}), nullptr);
  EXPECT_EQ(dlg::open_answer(one, {"/a"}).dump(), R"("/a")");
  EXPECT_EQ(dlg::open_answer(many, {"/a"}).dump(), R"(["/a"])");
  EXPECT_EQ(dlg::open_answer(many, {"/a", "/b"}).dump(), R"(["/a","/b"])");
}

TEST(DialogPlugin, AsksTheChooserAndAnswersOnce) {
  auto app = std::make_shared<FakeApp>(stdfs::temp_directory_path());
  std::optional<dlg::OpenRequest> asked;
  std::vector<std::string> give;
  // The chooser notes the request and answers before it returns. It reads give by reference, so
  // each step below sets give before it asks.
  auto plugin = dlg::init([&](const dlg::OpenRequest& r, auto done) {
    asked = r;
    done(give);
  });
  auto ask = [&](json args) {
    return call(app, "open", args, [&](framework::Invoke& i) { return plugin->handle("open", i); });
  };
  give = {"/x/a.zip"};
  auto r = ask({{"options", {{"title", "Skin"}, {"filters", {{{"name", "Zip"}, {"extensions", {"zip"}}}}}}}});
  ASSERT_TRUE(r && r->ok) << (r ? r->body : "not handled");
  EXPECT_EQ(r->body, R"("/x/a.zip")");
  EXPECT_EQ(asked->title, "Skin");
  give = {};
  EXPECT_EQ(ask({{"options", {{"multiple", true}}}})->body, "null");
  EXPECT_EQ(ask(json::object())->body, "null");  // no options at all

  // Emptied so that the check below can tell whether the refused call reached the chooser.
  asked.reset();
  auto bad = ask({{"options", {{"multiple", 1}}}});
  ASSERT_TRUE(bad);
  EXPECT_FALSE(bad->ok);
  EXPECT_EQ(bad->body, "invalid args `options` for command `open`: multiple: expected a boolean");
  EXPECT_FALSE(asked) << "a refused call shows nothing";

  // An error from the chooser becomes a rejection carrying the same text.
  auto failing = dlg::init([](const dlg::OpenRequest&, auto done) { done(framework::err("the file chooser failed")); });
  auto f = call(app, "open", json::object(), [&](framework::Invoke& i) { return failing->handle("open", i); });
  EXPECT_EQ(f->body, "the file chooser failed");
  // An unknown command is left unhandled, which call reports as an empty optional.
  EXPECT_FALSE(call(app, "save", json::object(), [&](framework::Invoke& i) { return plugin->handle("save", i); }));
}

// The default chooser, run to its end on the event loop.
struct Chosen {
  // Two levels: the optional says whether an answer has come, the Result inside whether it is a
  // list of paths or an error.
  std::optional<framework::Result<std::vector<std::string>>> result;
  void ask(const dlg::OpenRequest& r) {
    // The callback holds this, so the object must live until the answer has come; tests therefore
    // spin until result is set before they leave the scope.
    dlg::default_chooser()(r, [this](framework::Result<std::vector<std::string>> got) { result = std::move(got); });
  }
};

// Finds the visible file dialog among the top-level widgets, running the event loop meanwhile
// because the dialog may appear only later. Null after the limit, which a portal test uses to show
// that no dialog came up.
QFileDialog* open_file_dialog(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  QFileDialog* found = nullptr;
  spin_until(
      [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
          if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) found = d;
        return found != nullptr;
      },
      limit);
  return found;
}

// Takes the session bus away for the length of a test, so that the default chooser finds no portal
// and has to show the toolkit's own dialog.
class ToolkitDialog : public ::testing::Test {
 protected:
  // The process id keeps test programs that run at the same time out of each other's folder.
  stdfs::path dir = stdfs::temp_directory_path() / ("dialog-test-" + std::to_string(::getpid()));
  std::optional<std::string> saved_bus;
  void SetUp() override {
    qt_app();
    stdfs::create_directories(dir / "sub");
    std::ofstream(dir / "a.zip") << "z";
    std::ofstream(dir / "b.zip") << "z";
    // Copied into a string, as the pointer from getenv may not outlive the change to the
    // environment that follows.
    if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved_bus = a;
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);  // no bus socket there
  }
  void TearDown() override {
    if (saved_bus) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus->c_str(), 1);
    stdfs::remove_all(dir);
  }
};

TEST_F(ToolkitDialog, ShowsTheRequestAndGivesWhatWasChosen) {
  Chosen c;
  // The default path names a file here: the dialog is expected to open in its folder with that
  // file selected.
  c.ask({"Pick a skin", {{"Zip", {"zip"}}, {"All", {"*"}}}, true, false, (dir / "a.zip").string()});
  QFileDialog* d = open_file_dialog();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->windowTitle(), "Pick a skin");
  EXPECT_EQ(d->fileMode(), QFileDialog::ExistingFiles);
  EXPECT_EQ(d->nameFilters(), (QStringList{"Zip (*.zip)", "All (*)"}));
  EXPECT_EQ(d->directory().absolutePath(), QString::fromStdString(dir.string()));
  EXPECT_EQ(d->selectedFiles(), QStringList{QString::fromStdString((dir / "a.zip").string())});
  // accept is virtual, so QFileDialog's own version still runs and settles the selection.
  static_cast<QDialog*>(d)->accept();  // public on the base
  ASSERT_TRUE(spin_until([&] { return c.result.has_value(); }));
  ASSERT_TRUE(*c.result);
  EXPECT_EQ(**c.result, std::vector<std::string>{(dir / "a.zip").string()});
}

TEST_F(ToolkitDialog, CancelGivesNothingAndAFolderRequestPicksFolders) {
  Chosen c;
  // The fourth field asks for folders, the third for several files; here the default path is
  // itself the folder to start in.
  c.ask({"", {}, false, true, dir.string()});
  QFileDialog* d = open_file_dialog();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->fileMode(), QFileDialog::Directory);
  EXPECT_TRUE(d->testOption(QFileDialog::ShowDirsOnly));
  static_cast<QDialog*>(d)->reject();
  ASSERT_TRUE(spin_until([&] { return c.result.has_value(); }));
  ASSERT_TRUE(*c.result);
  // Cancelling is a success with an empty list, not an error; open_answer turns that list into
  // null.
  EXPECT_TRUE((*c.result)->empty());
}

// A stand-in for the desktop portal's file chooser, on its own connection to a private bus.
class FakePortal : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.FileChooser")
 public:
  // title and options record the latest call for the test to inspect; code, uris and fail are set
  // by the test beforehand to decide the answer.
  QString title;
  QVariantMap options;
  // The response code of the portal protocol: 0 for a choice made, 1 for cancelled by the user, 2
  // for ended in some other way.
  uint code = 0;
  QStringList uris;
  bool fail = false;
  QDBusConnection conn;

  explicit FakePortal(QDBusConnection c) : conn(c) {}

 public Q_SLOTS:
  // Follows the portal's two-step protocol: the call itself returns only the path of a request
  // object, and the choice comes afterwards as a Response signal sent from that path.
  QDBusObjectPath OpenFile(const QString&, const QString& t, const QVariantMap& o, const QDBusMessage& msg) {
    title = t;
    options = o;
    if (fail) {
      // Marking the reply as delayed stops Qt from sending the return value as well, so the caller
      // gets the error alone.
      msg.setDelayedReply(true);
      conn.send(msg.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), QStringLiteral("no chooser")));
      return {};
    }
    // The path is built from the caller's unique bus name and its token, so the caller can work it
    // out and listen before it calls. A name of ":1.42" loses its colon and becomes "1_42".
    QString sender = msg.service().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
    QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, o.value("handle_token").toString());
    // The zero timer puts the signal off until this slot has returned to the event loop, so the
    // reply with the path goes out first.
    QTimer::singleShot(0, this, [this, path] {
      QDBusMessage sig = QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
      sig << code << QVariantMap{{QStringLiteral("uris"), uris}};
      conn.send(sig);
    });
    return QDBusObjectPath(path);
  }
};

// The filters option as (name, [(type, pattern)]) pairs.
std::vector<std::pair<std::string, std::vector<std::pair<uint, std::string>>>> filters_of(const QVariant& v) {
  std::vector<std::pair<std::string, std::vector<std::pair<uint, std::string>>>> out;
  // The nested list arrives undecoded and has to be walked in the order of its signature, with an
  // end for each begin. const matters: it selects the overloads that read, where the others would
  // write.
  const QDBusArgument a = v.value<QDBusArgument>();
  a.beginArray();
  while (!a.atEnd()) {
    QString name;
    a.beginStructure();
    a >> name;
    std::vector<std::pair<uint, std::string>> rules;
    a.beginArray();
    while (!a.atEnd()) {
      uint type = 0;
      QString pattern;
      a.beginStructure();
      a >> type >> pattern;
      a.endStructure();
      rules.emplace_back(type, pattern.toStdString());
    }
    a.endArray();
    a.endStructure();
    out.emplace_back(name.toStdString(), rules);
  }
  a.endArray();
  return out;
}

// Runs a private bus daemon with the fake portal on it, both started once and shared by the
// suite's tests; SetUp puts the portal's settings back before each.
class PortalDialog : public ::testing::Test {
 protected:
  static inline pid_t daemon_pid = 0;
  static inline stdfs::path dir;
  static inline FakePortal* portal = nullptr;

  static void SetUpTestSuite() {
    dir = stdfs::temp_directory_path() / ("dialog-bus-" + std::to_string(::getpid()));
    stdfs::create_directories(dir);
    const std::string address = "unix:path=" + (dir / "bus").string();
    std::string addr_arg = "--address=" + address;
    // With --nofork the spawned process stays the daemon itself, so daemon_pid is the one to stop
    // and wait for later.
    const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--nopidfile", addr_arg.c_str(), nullptr};
    ASSERT_EQ(posix_spawnp(&daemon_pid, "dbus-daemon", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    // Waits up to 500 times 10 ms, about five seconds, for the socket file to appear, because
    // spawning returns before the daemon is listening.
    for (int i = 0; i < 500 && !stdfs::exists(dir / "bus"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(stdfs::exists(dir / "bus"));
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    qt_app();
    QDBusConnection fake = QDBusConnection::connectToBus(QString::fromStdString(address), QStringLiteral("fake-portal"));
    ASSERT_TRUE(fake.isConnected());
    portal = new FakePortal(fake);
    // The object is registered before the service name, so whoever sees the name finds the object
    // behind it.
    ASSERT_TRUE(fake.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), portal, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(fake.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
  }
  static void TearDownTestSuite() {
    // Guards against a daemon that did not start: kill with process id 0 would signal the test's
    // own process group.
    if (daemon_pid > 0) {
      ::kill(daemon_pid, SIGTERM);
      ::waitpid(daemon_pid, nullptr, 0);
    }
    stdfs::remove_all(dir);
  }
  void SetUp() override {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "bus").string()).c_str(), 1);
    // The portal object outlives each test, so a code or failure set by one would otherwise carry
    // over into the next.
    portal->code = 0;
    portal->uris.clear();
    portal->fail = false;
  }
};

TEST_F(PortalDialog, AsksThePortalAndGivesItsFiles) {
  // The portal gives file URIs; the chooser must return plain paths, with %20 turned back into a
  // space.
  portal->uris = {QStringLiteral("file:///home/u/a%20b.zip"), QStringLiteral("file:///home/u/c.zip")};
  Chosen c;
  c.ask({"Pick", {{"Zip", {"zip"}}, {"", {"png", "gif"}}}, true, false, dir.string()});
  ASSERT_TRUE(spin_until([&] { return c.result.has_value(); }));
  ASSERT_TRUE(*c.result) << c.result->error();
  EXPECT_EQ(**c.result, (std::vector<std::string>{"/home/u/a b.zip", "/home/u/c.zip"}));
  EXPECT_EQ(portal->title, "Pick");
  EXPECT_EQ(portal->options.value("multiple").toBool(), true);
  EXPECT_EQ(portal->options.value("directory").toBool(), false);
  // The portal takes the folder as bytes ending in a NUL, hence the size plus one.
  EXPECT_EQ(portal->options.value("current_folder").toByteArray(), QByteArray(dir.c_str(), dir.string().size() + 1));
  using Rules = std::vector<std::pair<uint, std::string>>;
  // A rule of type 0 is a glob pattern. The nameless filter is shown under its patterns, here
  // "*.png *.gif (*.png *.gif)".
  EXPECT_EQ(filters_of(portal->options.value("filters")),
            (std::vector<std::pair<std::string, Rules>>{{"Zip", Rules{{0, "*.zip"}}},
                                                        {"*.png *.gif (*.png *.gif)", Rules{{0, "*.png"}, {0, "*.gif"}}}}));
  EXPECT_EQ(open_file_dialog(std::chrono::milliseconds(300)), nullptr) << "no toolkit dialog where the portal answered";
}

TEST_F(PortalDialog, CancelAndFailureAndAPortalWithoutAChooser) {
  struct Case {
    uint code;
    bool ok;
  } cases[] = {{1, true}, {2, false}};
  // Code 1 gives an empty success and code 2 an error. The URI is sent in both cases and must not
  // come through, as only code 0 marks a choice.
  for (const auto& k : cases) {
    portal->code = k.code;
    portal->uris = {QStringLiteral("file:///never")};
    Chosen c;
    c.ask({});
    ASSERT_TRUE(spin_until([&] { return c.result.has_value(); }));
    EXPECT_EQ(c.result->has_value(), k.ok) << k.code;
    if (k.ok) EXPECT_TRUE((*c.result)->empty());
    else EXPECT_EQ(c.result->error(), "the file chooser failed");
  }
  // Unlike code 2, which is a final answer, an error reply to the call itself means there is no
  // chooser to ask, so the toolkit's dialog opens instead.
  portal->fail = true;
  Chosen c;
  c.ask({"Fallback", {}, false, false, ""});
  QFileDialog* d = open_file_dialog();
  ASSERT_NE(d, nullptr) << "the toolkit's dialog stands in";
  EXPECT_EQ(d->windowTitle(), "Fallback");
  // Closes the dialog and, with the wait below, lets the callback run while c still exists.
  static_cast<QDialog*>(d)->reject();
  ASSERT_TRUE(spin_until([&] { return c.result.has_value(); }));
  EXPECT_TRUE(*c.result);
}

}  // namespace

#include "dialog_test.moc"
