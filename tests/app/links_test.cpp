/*
 * Tests how a link given on the command line reaches the running app, and how a second launch
 * hands its arguments to the first. The deep-link tests follow a link from the launch arguments to
 * the current link, the event for the pages and the desktop entry that makes the system pass links
 * on. The hand-over tests cover the message's encoding, the choice of socket folder, the checks on
 * that folder and the delivery over a real socket. Environment, launch arguments and user ids are
 * mostly passed in, which keeps the user's own settings out of the results.
 */
#include <gtest/gtest.h>

#include <deep_link/deep_link.h>
#include <framework/json_depth.h>
#include <framework/launch.h>
#include <process/process.h>
#include <single_instance/single_instance.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "app/app.h"
#include "support/fakes.h"

namespace {

namespace dl = framework::plugins::deep_link;
namespace si = framework::plugins::single_instance;

// Has to agree with the configuration of the fake app, from which the plugin reads its schemes; a
// test below compares the two.
const std::vector<std::string> kSchemes = {"glimmet"};

// The first argument is the program. The scheme matches in any case and comes out in lower case, a
// space becomes %20 and "|" stays as it is. Two links at once are refused altogether, not cut down
// to the first.
TEST(DeepLinkRule, AcceptsOneLinkOfAConfiguredScheme) {
  struct Case {
    std::vector<std::string> argv;
    std::optional<std::string> link;
  } cases[] = {
      {{"/usr/bin/wobbin", "glimmet://auth/callback#access_token=a&refresh_token=b"},
       "glimmet://auth/callback#access_token=a&refresh_token=b"},
      {{"wobbin", "GLIMMET://Auth/x y"}, "glimmet://Auth/x%20y"},
      {{"wobbin", "glimmet:/x?a=|"}, "glimmet:/x?a=|"},
      {{"wobbin", "https://example.com/"}, std::nullopt},
      {{"wobbin", "not a url"}, std::nullopt},
      {{"wobbin", "glimmet://a", "glimmet://b"}, std::nullopt},
      {{"wobbin"}, std::nullopt},
      {{}, std::nullopt},
  };
  // A failure is labelled with the number of arguments only.
  for (const auto& c : cases) EXPECT_EQ(dl::accepted_link(c.argv, kSchemes), c.link) << c.argv.size();
}

// The path is escaped twice: a quoted argument needs a backslash before a quote, "$", a backtick
// or a backslash, and the entry's string value doubles each backslash again. So "$" becomes two
// backslashes and "$", and one backslash becomes four. A percent sign is doubled because a single
// one starts a field code such as %u.
TEST(DeepLinkRegistration, ExecQuotesThePathAndPassesTheLinkAlone) {
  struct Case {
    std::string exe, exec;
  } cases[] = {
      {"/opt/wobbin/wobbin", R"("/opt/wobbin/wobbin" %u)"},
      {"/home/a b/wobbin", R"("/home/a b/wobbin" %u)"},
      {"/x/100%/w", R"("/x/100%%/w" %u)"},
      {"/x/$HOME/`w`", R"("/x/\\$HOME/\\`w\\`" %u)"},
      {"/x/q\"uote", R"("/x/q\\"uote" %u)"},
      {"/x/back\\slash", R"("/x/back\\\\slash" %u)"},
  };
  for (const auto& c : cases) {
    auto exec = dl::desktop_exec(c.exe);
    ASSERT_TRUE(exec) << c.exe;
    EXPECT_EQ(*exec, c.exec);
  }
  // A line break would end the Exec line early, and an empty path names no program; both give no
  // result.
  EXPECT_FALSE(dl::desktop_exec("/x/new\nline"));
  EXPECT_FALSE(dl::desktop_exec(""));
}

// A file that cannot be opened reads as an empty string, so a missing entry shows up as a failed
// comparison.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(DeepLinkRegistration, WritesTheUsersDesktopEntryAtEveryStart) {
  auto home = std::filesystem::temp_directory_path() / ("shell-links-" + std::to_string(::getpid()));
  std::filesystem::remove_all(home);
  auto app = std::make_shared<FakeApp>();
  dl::Options o;
  // The plugin learns of this one variable only, which keeps the entry out of the real data folder
  // of whoever runs the test.
  o.env = [&](const std::string& n) -> std::optional<std::string> {
    if (n == "XDG_DATA_HOME") return (home / "data").string();
    return std::nullopt;
  };
  // The space in the path shows the difference between two lines of the entry: Exec needs quotes
  // around it, TryExec takes the bare path.
  o.executable = "/opt/w b/wobbin";
  o.launch_args = std::vector<std::string>{"/opt/w b/wobbin"};
  // Keeps the test from changing the link handlers of the desktop it runs on.
  o.run_xdg_mime = false;
  dl::DeepLink plugin(o);
  ASSERT_TRUE(plugin.init(app));
  EXPECT_EQ(plugin.schemes(), kSchemes);
  auto file = home / "data" / "applications" / "com.wobbin.test.desktop";
  ASSERT_TRUE(plugin.register_scheme("glimmet"));
  const std::string expected =
      "[Desktop Entry]\nType=Application\nName=Wobbin\nComment=URL:com.wobbin.test protocol\n"
      "Exec=\"/opt/w b/wobbin\" %u\nTryExec=/opt/w b/wobbin\nTerminal=false\nNoDisplay=true\nMimeType=x-scheme-handler/glimmet;\n";
  EXPECT_EQ(read_file(file), expected);
  // Made for the user alone: the folders it made and the entry.
  for (const auto& [path, mode] : {std::pair{home / "data", 0700u}, {file.parent_path(), 0700u}, {file, 0600u}}) {
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
    // The mask includes the set-id and sticky bits, so the mode must match exactly and not just in
    // its permission bits.
    EXPECT_EQ(st.st_mode & 07777, mode) << path;
  }
  // Registering again must replace the whole content, not keep or extend what it finds.
  std::ofstream(file) << "stale";
  ASSERT_TRUE(plugin.register_scheme("glimmet"));
  EXPECT_EQ(read_file(file), expected);

  // Run from an AppImage, the entry starts the image, not the file inside its passing mount.
  dl::Options image = o;
  // With no executable given, the path has to come from the environment, here from APPIMAGE.
  image.executable.reset();
  image.env = [&](const std::string& n) -> std::optional<std::string> {
    if (n == "XDG_DATA_HOME") return (home / "data").string();
    if (n == "APPIMAGE") return "/home/u/Apps/Wobbin.AppImage";
    return std::nullopt;
  };
  dl::DeepLink from_image(image);
  ASSERT_TRUE(from_image.init(app));
  ASSERT_TRUE(from_image.register_scheme("glimmet"));
  EXPECT_NE(read_file(file).find("Exec=\"/home/u/Apps/Wobbin.AppImage\" %u\n"), std::string::npos) << read_file(file);
  std::filesystem::remove_all(home);

  // No home at all: an error the caller may ignore.
  dl::Options none = o;
  // Not even HOME is known here. Setting up the plugin still succeeds; only the registration
  // fails.
  none.env = [](const std::string&) { return std::optional<std::string>{}; };
  dl::DeepLink homeless(none);
  ASSERT_TRUE(homeless.init(app));
  EXPECT_FALSE(homeless.register_scheme("glimmet"));
}

// Passing the launch arguments in makes the plugin independent of the process-wide ones, which
// another test replaces.
std::unique_ptr<dl::DeepLink> links_for(std::vector<std::string> launch) {
  dl::Options o;
  o.launch_args = std::move(launch);
  o.run_xdg_mime = false;
  return std::make_unique<dl::DeepLink>(o);
}

TEST(DeepLinkCurrent, IsThisLaunchsLinkUntilAHandOverBringsAnother) {
  auto app = std::make_shared<FakeApp>();
  auto plugin = links_for({"wobbin", "glimmet://auth/callback?x=1"});
  ASSERT_TRUE(plugin->init(app));
  EXPECT_EQ(plugin->get_current(), std::vector<std::string>{"glimmet://auth/callback?x=1"});

  // The app takes ownership in the next line; the plain pointer stays valid for as long as the app
  // keeps its plugins.
  auto* raw = plugin.get();
  app->plugins.push_back(std::move(plugin));
  // Of these three launches only the first carries a link of the scheme. The other two must
  // neither send an event nor clear the current link, which the checks below rely on.
  wobbin::on_secondary_instance(app, {"wobbin", "glimmet://auth/callback#t=2"}, "/tmp");
  wobbin::on_secondary_instance(app, {"wobbin", "https://x/"}, "/tmp");
  wobbin::on_secondary_instance(app, {"wobbin"}, "/tmp");
  auto events = app->take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (Event{"*", "deep-link://new-url", R"(["glimmet://auth/callback#t=2"])"}));
  EXPECT_EQ(raw->get_current(), std::vector<std::string>{"glimmet://auth/callback#t=2"});

  // A launch without a link gives nullopt, not an empty list.
  auto cold = links_for({"wobbin"});
  ASSERT_TRUE(cold->init(app));
  EXPECT_EQ(cold->get_current(), std::nullopt);
  std::optional<framework::Reply> reply;
  framework::Invoke inv("plugin:deep-link|get_current", nlohmann::json::object(), "social", app,
                        [&](framework::Reply r) { reply = r; });
  // The pages' command goes to the plugin that took the hand-over, so it must answer with the
  // newer link and not the one from the launch.
  EXPECT_TRUE(raw->handle("get_current", inv));
  ASSERT_TRUE(reply && reply->ok);
  EXPECT_EQ(reply->body, R"(["glimmet://auth/callback#t=2"])");
}

TEST(DeepLinkCurrent, TheLaunchLinkLeavesTheArgumentMemoryAndTheRestart) {
  // main()'s argument memory: one block of NUL-ended strings, as the kernel lays it out.
  const std::string link = "glimmet://auth/callback#access_token=SECRET-A&refresh_token=SECRET-B";
  // The argument pointers below point into this string, so it must not be reassigned or grow after
  // they are taken. Whatever is wiped through them can then be seen in the block itself.
  std::string block = "/opt/wobbin/wobbin" + std::string(1, '\0') + link + std::string(1, '\0');
  char* argv[] = {block.data(), block.data() + block.find('\0') + 1, nullptr};
  framework::keep_launch_arguments(2, argv);

  auto app = std::make_shared<FakeApp>();
  dl::Options o;
  o.run_xdg_mime = false;
  dl::DeepLink plugin(o);
  ASSERT_TRUE(plugin.init(app));
  EXPECT_EQ(plugin.get_current(), std::vector<std::string>{link});
  // The tokens are gone from the argument memory once the plugin is set up, while the program's
  // path before them is untouched. The copy kept by launch_arguments still has the link, as the
  // check further down shows.
  EXPECT_EQ(block.find("SECRET"), std::string::npos);
  EXPECT_EQ(block.substr(0, block.find('\0')), "/opt/wobbin/wobbin");
  EXPECT_EQ(framework::launch_arguments(), (std::vector<std::string>{"/opt/wobbin/wobbin", link}));

  // A restart must not open the same link a second time, so its command consists of the program
  // alone.
  auto restart = framework::plugins::process::current_command();
  ASSERT_TRUE(restart);
  EXPECT_EQ(restart->args, std::vector<std::string>{"/opt/wobbin/wobbin"});

  // Arguments that are no link of the scheme stay.
  std::string plain = std::string("wobbin") + '\0' + "https://example.com/" + '\0';
  std::string plain_copy = plain;
  // The second string starts at 7: six letters of "wobbin" and the NUL after them.
  char* plain_argv[] = {plain.data(), plain.data() + 7, nullptr};
  // Replaces the arguments kept above for the whole process, so the plugin made next sees these.
  framework::keep_launch_arguments(2, plain_argv);
  dl::DeepLink other(o);
  ASSERT_TRUE(other.init(app));
  EXPECT_EQ(plain, plain_copy);
  EXPECT_EQ(framework::remaining_launch_arguments(), (std::vector<std::string>{"wobbin", "https://example.com/"}));
}

TEST(SecondaryLaunch, WithoutTheDeepLinkPluginOnlyWritesItsLine) {
  auto app = std::make_shared<FakeApp>();
  // Capturing starts just before the call, so the comparison proves that this one line is all it
  // writes.
  testing::internal::CaptureStderr();
  wobbin::on_secondary_instance(app, {"wobbin", "glimmet://a"}, "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "single-instance: secondary launch forwarded to primary instance\n");
  EXPECT_TRUE(app->take_events().empty());
}

TEST(HandOver, KeepsFoldersAndArgumentsWhole) {
  // Each value holds something a simple separator would break on: "|", a line break, an empty
  // argument, quotes, a control character, or text outside ASCII. The pair of empty values must
  // come back as well.
  struct Case {
    std::string cwd;
    std::vector<std::string> argv;
  } cases[] = {
      {"/tmp/a|b", {"/usr/bin/wobbin", "glimmet://auth/callback?state=x|y"}},
      {"", {}},
      {"/home/u/new\nline", {"wobbin", "", "quote\" and \\ and \x01"}},
      {"/文件夹", {"wobbin", "链接"}},
  };
  for (const auto& c : cases) {
    std::string line = si::encode_handover(c.cwd, c.argv);
    // The receiver reads up to a line break, so one inside a folder name has to be escaped in the
    // message.
    EXPECT_EQ(line.find('\n'), std::string::npos);
    auto back = si::decode_handover(line);
    ASSERT_TRUE(back) << line;
    EXPECT_EQ(back->cwd, c.cwd);
    EXPECT_EQ(back->argv, c.argv);
  }
}

TEST(HandOver, NonUnicodeFolderIsSentEmptyAndBrokenMessagesAreRefused) {
  // The byte 0xff never occurs in UTF-8. A folder with it is dropped whole, as an altered path
  // would name another place, while in an argument the byte is replaced by U+FFFD, which is EF BF
  // BD in UTF-8.
  auto back = si::decode_handover(si::encode_handover("/tmp/\xff", {"wobbin", "a\xffz"}));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->cwd, "");
  EXPECT_EQ(back->argv, (std::vector<std::string>{"wobbin", "a\xEF\xBF\xBDz"}));
  // In turn: no text, an array in place of the object, a folder that is a number, no argument
  // list, an argument that is a number, and an unfinished object.
  for (const char* bad : {"", "[]", "{\"cwd\":1,\"argv\":[]}", "{\"cwd\":\"\"}", "{\"cwd\":\"\",\"argv\":[1]}", "{"})
    EXPECT_FALSE(si::decode_handover(bad)) << bad;
}

TEST(HandOver, LinesNestedDeeperThanTheBoundAreRefusedBeforeParsing) {
  // The object counts as one level, so depth - 1 brackets go inside: a depth of 3 gives "x":[[]].
  // The two calls at the limit and one above it pin the bound from both sides.
  auto with_extra = [](std::size_t depth) {  // the message object is the first level
    return R"({"cwd":"/","argv":["w"],"x":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  EXPECT_TRUE(si::decode_handover(with_extra(framework::kMaxJsonDepth)));
  EXPECT_FALSE(si::decode_handover(with_extra(framework::kMaxJsonDepth + 1)));
  EXPECT_FALSE(si::decode_handover(with_extra(200000)));
}

// The map is captured by value, so the function it returns does not depend on the caller's
// variables.
si::Env env_of(std::map<std::string, std::string> vars) {
  return [vars](const std::string& n) -> std::optional<std::string> {
    auto it = vars.find(n);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// Without the session's runtime folder the socket lies in the data folder, which no other user
// can make first; a folder in the temporary folder (which anyone can make first) only when the
// data folder is unknown or too deep for a socket's path.
TEST(HandOver, SocketLivesInTheUsersRuntimeFolderOrItsDataFolder) {
  // This home is 106 characters long. With "/.local/share/com.x" it reaches 125, more than the 108
  // bytes Linux has for a socket's path.
  const std::string deep = "/home/" + std::string(100, 'u');
  struct Case {
    std::map<std::string, std::string> env;
    std::string folder;
    bool make;
    // Set when the folder is the app's own data folder. The check may then close one that is open
    // to others, where it refuses any other open folder.
    bool own;
  } cases[] = {
      {{{"XDG_RUNTIME_DIR", "/run/user/7"}, {"HOME", "/home/u"}}, "/run/user/7", false, false},
      {{{"XDG_RUNTIME_DIR", "relative"}, {"HOME", "/home/u"}}, "/home/u/.local/share/com.x", true, true},
      {{{"HOME", "/home/u"}}, "/home/u/.local/share/com.x", true, true},
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/data"}}, "/data/com.x", true, true},
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "relative"}}, "/home/u/.local/share/com.x", true, true},
      {{}, "/tmp/com.x-7", true, false},
      {{{"HOME", "relative"}}, "/tmp/com.x-7", true, false},
      {{{"HOME", deep}, {"TMPDIR", "/var/t"}}, "/var/t/com.x-7", true, false},
  };
  for (const auto& c : cases) {
    // The user id 7 shows up only in the temporary folder's name, which keeps users who share that
    // folder apart.
    auto p = si::socket_place("com.x", env_of(c.env), 7);
    EXPECT_EQ(p.folder, c.folder);
    EXPECT_EQ(p.make_folder, c.make) << c.folder;
    EXPECT_EQ(p.own_folder, c.own) << c.folder;
    EXPECT_EQ(p.socket, c.folder + "/com.x-si");
    EXPECT_EQ(p.marker, c.folder + "/com.x-si.lock");
  }
}

// A folder of its own for each test under the temporary folder.
struct Scratch {
  // The process id separates test processes and the counter separates folders within one, so two
  // Scratch objects never share a root.
  std::filesystem::path root = std::filesystem::temp_directory_path() /
                               ("shell-si-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
  Scratch() {
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
  }
  ~Scratch() { std::filesystem::remove_all(root); }
  static int& counter() {
    static int n = 0;
    return n;
  }
};

TEST(HandOver, OnlyAFolderOfTheUsersOwnThatNoOneElseCanEnterIsUsed) {
  Scratch s;
  const unsigned me = ::getuid();
  // own_folder keeps its default here; the one test that needs it sets it afterwards.
  auto place = [&](const std::string& name, bool make) {
    si::Place p;
    p.folder = (s.root / name).string();
    p.make_folder = make;
    return p;
  };
  // Missing: made private.
  auto fresh = place("fresh", true);
  ASSERT_TRUE(si::check_private_folder(fresh, me));
  struct stat st {};
  ASSERT_EQ(::stat(fresh.folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Already there and private: used again.
  EXPECT_TRUE(si::check_private_folder(fresh, me));

  std::filesystem::create_directory(s.root / "open");
  ::chmod((s.root / "open").c_str(), 0755);
  // The link leads to a folder that passed the check above, so the refusal can only be about the
  // link itself.
  std::filesystem::create_directory_symlink(fresh.folder, s.root / "link");
  std::ofstream(s.root / "file") << "x";
  struct Refused {
    // Giving a folder to another user takes root, so the mismatch is made the other way round: the
    // folder stays the tester's and the check is asked for a different id.
    std::string name;
    unsigned uid;
    std::string reason;
  } refused[] = {
      {"open", me, "is open to other users"},
      {"link", me, "cannot open"},
      {"file", me, "cannot open"},
      {"fresh", me + 1, "belongs to another user"},
  };
  // All of these may be made if missing, yet what already stands there is refused and not
  // replaced.
  for (const auto& r : refused) {
    auto ok = si::check_private_folder(place(r.name, true), r.uid);
    ASSERT_FALSE(ok) << r.name;
    EXPECT_NE(ok.error().find(r.reason), std::string::npos) << r.name << ": " << ok.error();
  }
  // The data folder, made with the folders above it; one an older version left open is closed.
  auto data = place("home/.local/share/com.x", true);
  data.own_folder = true;
  ASSERT_TRUE(si::check_private_folder(data, me));
  // The parents made on the way must be private too, not just the last folder.
  for (const char* f : {"home", "home/.local", "home/.local/share", "home/.local/share/com.x"}) {
    ASSERT_EQ(::stat((s.root / f).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << f;
  }
  ::chmod(data.folder.c_str(), 0755);
  ASSERT_TRUE(si::check_private_folder(data, me));
  ASSERT_EQ(::stat(data.folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A folder the session made is never made here.
  EXPECT_FALSE(si::check_private_folder(place("missing", false), me));
  EXPECT_FALSE(std::filesystem::exists(s.root / "missing"));
}

// Accepts one connection on the socket and gives what was sent, as the listener would see it.
std::string receive_one(int listen_fd) {
  // Blocks until someone connects. It then reads up to the first line break or the end of the
  // connection, and answers "ok" before it closes.
  int c = ::accept(listen_fd, nullptr, nullptr);
  if (c < 0) return "(no connection)";
  std::string got;
  char buf[256];
  ssize_t n;
  while (got.find('\n') == std::string::npos && (n = ::recv(c, buf, sizeof buf, 0)) > 0) got.append(buf, n);
  (void)::send(c, "ok\n", 3, MSG_NOSIGNAL);
  ::close(c);
  return got;
}

TEST(HandOver, TheMessageGoesToTheSameUsersInstanceOnly) {
  Scratch s;
  const std::string socket = (s.root / "com.x-si").string();
  // Listening begins before the thread starts, so a connection made before accept is called waits
  // in the queue and is not refused.
  auto fd = si::listen_at(socket);
  ASSERT_TRUE(fd) << fd.error();
  std::string got;
  std::thread receiver([&] { got = receive_one(*fd); });
  EXPECT_EQ(si::hand_over(socket, "{\"cwd\":\"/\",\"argv\":[]}\n", ::getuid(), 1000, 5000), si::Sent::delivered);
  // The thread writes to got by reference, so the string may be read only after the join.
  receiver.join();
  EXPECT_EQ(got, "{\"cwd\":\"/\",\"argv\":[]}\n");
  ::close(*fd);

  // Nothing listening: no receiver, once the short wait for a starting instance is over.
  EXPECT_EQ(si::hand_over((s.root / "none").string(), "x\n", ::getuid(), 100, 100), si::Sent::no_receiver);

  // A listener of another user: nothing is sent to it.
  if (::getuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  const std::string foreign = (s.root / "foreign-si").string();
  // One pipe tells the parent that the child is listening; the other brings back whatever the
  // child received.
  int ready[2], result[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(result), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Bound as root in the private folder, listening as nobody: the peer the client sees.
    int l = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, foreign.c_str());
    // The order matters: binding needs root's rights in the private folder, and the user must
    // change before listen, because the client is shown the credentials the listener had at that
    // call.
    if (::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::setuid(65534) != 0 || ::listen(l, 1) != 0)
      _exit(2);
    (void)::write(ready[1], "r", 1);
    std::string seen = receive_one(l);
    (void)::write(result[1], seen.data(), seen.size());
    // _exit ends the child at once, without running the test program's own cleanup a second time.
    _exit(0);
  }
  char r;
  // Waits for the child's signal; connecting earlier could find no listener and give a different
  // result.
  ASSERT_EQ(::read(ready[0], &r, 1), 1);
  EXPECT_EQ(si::hand_over(foreign, "{\"argv\":[\"secret\"]}\n", ::getuid(), 1000, 1000), si::Sent::other_user);
  ::close(result[1]);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  char buf[256];
  // The parent's write end is closed and the child has ended, so no writer is left: the read
  // returns 0 at once if nothing was received, and would return the message if it had been sent.
  ssize_t n = ::read(result[0], buf, sizeof buf);
  EXPECT_LE(n, 0) << std::string(buf, n > 0 ? n : 0);
}

}  // namespace
