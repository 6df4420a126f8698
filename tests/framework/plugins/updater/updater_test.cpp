/*
 * Drives the updater plugin through its commands, against a loopback HTTP server and real signing
 * keys. A test offers a release, which routes a manifest and a package, then runs check for a
 * handle and passes it to download, install or download_and_install. What counts is the reply, the
 * channel messages, the file at the target and the paths the server was asked for. UpdaterTest
 * covers a program that replaces its own file; PackageUpdaterTest derives from it for one that the
 * package manager installed. make_app has to follow a change of options, because the plugin takes
 * them at init.
 */
#include <updater/updater.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/calls.h"
#include "support/http_server.h"
#include "support/signing.h"

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;
namespace up = framework::plugins::updater;
namespace fs = std::filesystem;

namespace {

// Split in two literals because E is a hexadecimal digit and would otherwise be read as part of
// the escape.
const std::string kElf = std::string("\x7f" "ELF", 4);

// Letters follow the four magic bytes by position, so package_of(10) ends in efghij. The same size
// gives the same bytes in any process, and a size below 4 still gives the whole magic.
std::string package_of(std::size_t size) {
  std::string p = kElf;
  for (std::size_t i = p.size(); i < size; ++i) p += static_cast<char>('a' + i % 26);
  return p;
}

class UpdaterTest : public ::testing::Test {
 protected:
  // Runs once before each suite that uses the fixture, the derived one included, and before any
  // fixture object exists; the target member relies on that when it calls signing->dir().
  static void SetUpTestSuite() {
    signing = new Signing();
    trusted = signing->make_key("trusted");
    other = signing->make_key("other");
  }
  static void TearDownTestSuite() { delete signing; }
  static inline Signing* signing = nullptr;
  static inline KeyPair trusted, other;

  HttpServer server;
  fs::path target = signing->dir() / ("program-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::shared_ptr<framework::App> app;
  std::unique_ptr<framework::Plugin> plugin;

  void SetUp() override {
    write_file(target, "old program");
    make_app({server.url("/releases/latest.json")}, base64(trusted.pub_file_text()));
  }
  void TearDown() override { fs::remove(target); }

  void make_app(std::vector<std::string> endpoints, std::string pubkey, up::Options options = {}) {
    framework::AppConfig c;
    c.identifier = "com.wobbin.test";
    c.version = "1.0.0";
    c.plugins["updater"] = {{"endpoints", endpoints}, {"pubkey", pubkey}};
    app = configured_app(c);
    // A target set by the test is kept; platform and plain HTTP are set whatever the test passed,
    // because the server speaks http and the manifests name linux-x86_64.
    if (options.install_target.empty()) options.install_target = target;
    options.platform = "linux-x86_64";
    options.allow_plain_http = true;
    plugin = up::init(options);
  }

  // Serves a manifest of the version whose package is at /pkg with the given signature file.
  void offer(const std::string& version, const std::string& package, const std::string& signature_file,
             Answer package_answer = {}) {
    json manifest = {{"version", version},
                     {"notes", "fixes"},
                     {"pub_date", "2026-12-01T00:00:00Z"},
                     {"platforms",
                      {{"linux-x86_64", {{"url", server.url("/pkg")}, {"signature", base64(signature_file)}}}}}};
    // Replaces any earlier manifest, so a test with a manifest of its own must route it after
    // offer().
    server.route("/releases/latest.json", {200, manifest.dump()});
    // The body is overwritten here, so a caller's Answer is for the rest, such as status, chunking
    // and the cut-off.
    package_answer.body = package;
    server.route("/pkg", package_answer);
  }

  // A command the plugin does not claim fails the test here, which is why the last test calls
  // call_plugin itself.
  CallResult run(const std::string& command, json args = json::object()) {
    auto r = call_plugin(*plugin, app, command, std::move(args));
    EXPECT_TRUE(r.handled) << command;
    return r;
  }
  std::uint64_t check_rid() {
    auto r = run("check");
    EXPECT_TRUE(r.reply.ok) << r.reply.body;
    auto answer = json::parse(r.reply.body);
    // A check without an update answers null, which gives 0 here.
    return answer.is_object() ? answer["rid"].get<std::uint64_t>() : 0;
  }
  json with_channel(std::uint64_t rid) { return {{"rid", rid}, {"onEvent", {{"__channel__", 7}}}}; }

  // Files an install writes beside the target before it renames one over it.
  std::vector<fs::path> staged_files() const {
    std::vector<fs::path> out;
    // For a target named wobbin the names begin with .wobbin.update-, in the same folder, so the
    // rename stays within one file system.
    const std::string prefix = "." + target.filename().string() + ".update-";
    for (const auto& e : fs::directory_iterator(target.parent_path()))
      if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path());
    return out;
  }
};

// An answer that sends `bytes` forever, one piece at a time, until the client goes (or a minute
// has passed, so a client without a deadline cannot keep the test's server for good).
Answer endless(std::string head, std::string bytes, std::chrono::milliseconds pause = std::chrono::milliseconds(0)) {
  Answer a;
  a.respond = [head = std::move(head), bytes = std::move(bytes), pause](const auto& write) {
    // write turns false once the connection has failed. The head is raw HTTP, since respond
    // bypasses the server's own status line and headers. The server handles one connection at a
    // time, so a client that stayed would hold up the next request for that minute.
    if (!write(head)) return;
    const auto stop = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < stop && write(bytes))
      if (pause.count()) std::this_thread::sleep_for(pause);
  };
  return a;
}

TEST_F(UpdaterTest, NewerManifestVersionIsOfferedWithItsHandle) {
  offer("1.2.0", package_of(10), signing->sign(trusted, package_of(10), "version 1.2.0"));
  auto r = run("check");
  ASSERT_TRUE(r.reply.ok) << r.reply.body;
  auto answer = json::parse(r.reply.body);
  EXPECT_EQ(answer["version"], "1.2.0");
  EXPECT_EQ(answer["currentVersion"], "1.0.0");
  EXPECT_EQ(answer["body"], "fixes");
  EXPECT_EQ(answer["date"], "2026-12-01T00:00:00Z");
  EXPECT_TRUE(answer["rid"].is_number_unsigned());
  // The package's address must not appear: a check reads the manifest alone.
  EXPECT_EQ(server.requested(), std::vector<std::string>{"/releases/latest.json"});
}

TEST_F(UpdaterTest, SameOrOlderVersionMeansNoUpdate) {
  // By semantic versioning a pre-release such as 1.0.0-rc.1 comes before 1.0.0 and build metadata
  // doesn't count; a leading v is ignored. None of the five is newer than the configured 1.0.0.
  for (const char* version : {"1.0.0", "v1.0.0", "0.9.9", "1.0.0-rc.1", "1.0.0+build.5"}) {
    offer(version, package_of(10), signing->sign(trusted, package_of(10), std::string("version ") + version));
    auto r = run("check");
    EXPECT_TRUE(r.reply.ok) << version << ": " << r.reply.body;
    EXPECT_EQ(r.reply.body, "null") << version;
  }
  server.route("/releases/latest.json", {204, ""});
  EXPECT_EQ(run("check").reply.body, "null");
}

TEST_F(UpdaterTest, CheckFailuresAreErrorsWithTheirCause) {
  // The 2.0.0 manifest is newer but lists another platform, which is an error and not a quiet
  // null. The last row redirects to its own path, so it can end only by the redirect limit.
  struct Case {
    Answer answer;
    std::string error;
  } cases[] = {
      {{404, "gone"}, "answered with status 404"},
      {{500, "oops"}, "answered with status 500"},
      {{200, "{not json"}, "is not valid JSON"},
      {{200, R"({"notes":"x"})"}, "has no version"},
      {{200, R"({"version":"one"})"}, "is not valid"},
      {{200, R"({"version":"2.0.0","platforms":{"windows-x86_64":{"url":"https://x/y","signature":"s"}}})"},
       "no package for linux-x86_64"},
      {{301, "", false, 0, false, "/releases/latest.json"}, "too many redirects"},
  };
  for (const auto& c : cases) {
    server.route("/releases/latest.json", c.answer);
    auto r = run("check");
    EXPECT_FALSE(r.reply.ok) << c.error;
    EXPECT_THAT(r.reply.body, HasSubstr(c.error));
  }
}

TEST_F(UpdaterTest, RedirectToTheManifestIsFollowed) {
  offer("1.1.0", package_of(10), signing->sign(trusted, package_of(10), "version 1.1.0"));
  // The positional values are status, body, chunked, drop_after, silent and location.
  server.route("/moved", {302, "", false, 0, false, "/releases/latest.json"});
  make_app({server.url("/moved")}, base64(trusted.pub_file_text()));
  auto r = run("check");
  ASSERT_TRUE(r.reply.ok) << r.reply.body;
  EXPECT_EQ(json::parse(r.reply.body)["version"], "1.1.0");
}

TEST_F(UpdaterTest, UnreachableOrSilentServerFailsTheCheck) {
  // A port nobody listens on: take one from a server that has gone again.
  std::string dead;
  {
    HttpServer gone;
    dead = gone.url("/releases/latest.json");
  }
  make_app({dead}, base64(trusted.pub_file_text()));
  auto refused = run("check");
  EXPECT_FALSE(refused.reply.ok);
  EXPECT_THAT(refused.reply.body, HasSubstr("could not connect"));

  server.route("/releases/latest.json", {200, "", false, 0, true});
  // The request is read and the connection stays open without a byte sent, so the 200 ms step
  // timeout is what must end the wait; a closed connection would give another error.
  up::Options quick;
  quick.step_timeout = std::chrono::milliseconds(200);
  make_app({server.url("/releases/latest.json")}, base64(trusted.pub_file_text()), quick);
  auto silent = run("check");
  EXPECT_FALSE(silent.reply.ok);
  EXPECT_THAT(silent.reply.body, HasSubstr("did not answer in time"));
}

TEST_F(UpdaterTest, UnencryptedAddressesAreRefusedOutsideTests) {
  // Set up without make_app, which would allow plain HTTP. The empty request list shows that the
  // address is refused before anything is sent.
  framework::AppConfig c;
  c.version = "1.0.0";
  c.plugins["updater"] = {{"endpoints", {server.url("/releases/latest.json")}},
                          {"pubkey", base64(trusted.pub_file_text())}};
  app = configured_app(c);
  plugin = up::init();
  auto r = run("check");
  EXPECT_FALSE(r.reply.ok);
  EXPECT_THAT(r.reply.body, HasSubstr("refusing an unencrypted address"));
  EXPECT_TRUE(server.requested().empty());
}

TEST_F(UpdaterTest, MissingConfigurationIsAnError) {
  make_app({}, base64(trusted.pub_file_text()));
  EXPECT_THAT(run("check").reply.body, HasSubstr("no endpoint configured"));
  make_app({server.url("/releases/latest.json")}, "");
  EXPECT_THAT(run("check").reply.body, HasSubstr("no public key configured"));
  make_app({server.url("/releases/latest.json")}, base64("untrusted comment: x\nnot a key\n"));
  EXPECT_THAT(run("check").reply.body, HasSubstr("not a minisign public key"));
  EXPECT_TRUE(server.requested().empty());
}

TEST_F(UpdaterTest, SignedPackageIsDownloadedWithProgressAndInstalled) {
  for (bool legacy : {false, true}) {
    const std::string package = package_of(250);
    offer("1.2.0", package, signing->sign(trusted, package, "version 1.2.0", legacy));
    auto r = run("download_and_install", with_channel(check_rid()));
    ASSERT_TRUE(r.reply.ok) << r.reply.body;
    EXPECT_EQ(r.reply.body, "null");
    // At least Started, one Progress and Finished. The loop below skips the first and last
    // message, and the chunk lengths between them must add up to the 250 bytes of the package,
    // however they were split.
    ASSERT_GE(r.channel.size(), 3u);
    EXPECT_EQ(json::parse(r.channel.front()), json::parse(R"({"event":"Started","data":{"contentLength":250}})"));
    EXPECT_EQ(json::parse(r.channel.back()), json::parse(R"({"event":"Finished"})"));
    std::uint64_t sum = 0;
    for (std::size_t i = 1; i + 1 < r.channel.size(); ++i) {
      auto m = json::parse(r.channel[i]);
      EXPECT_EQ(m["event"], "Progress");
      sum += m["data"]["chunkLength"].get<std::uint64_t>();
    }
    EXPECT_EQ(sum, 250u);
    EXPECT_EQ(read_file(target), package) << (legacy ? "legacy" : "prehashed");
    EXPECT_TRUE((fs::status(target).permissions() & fs::perms::owner_exec) != fs::perms::none);
    write_file(target, "old program");
  }
}

TEST_F(UpdaterTest, ChunkedPackageStartsWithoutALength) {
  const std::string package = package_of(450);
  offer("1.2.0", package, signing->sign(trusted, package, "version 1.2.0"), {200, "", true});
  auto r = run("download_and_install", with_channel(check_rid()));
  ASSERT_TRUE(r.reply.ok) << r.reply.body;
  // Without a Content-Length the contentLength member is left out rather than sent as 0 or null.
  EXPECT_EQ(json::parse(r.channel.front()), json::parse(R"({"event":"Started","data":{}})"));
  EXPECT_EQ(read_file(target), package);
}

TEST_F(UpdaterTest, PackagesThatDoNotVerifyAreNeverInstalled) {
  const std::string package = package_of(300);
  std::string good = signing->sign(trusted, package, "version 1.2.0");
  std::string comment_changed = good;
  // 13 is the length of "version 1.2.0". Only the text changes, not the signature over it; 1.2.1
  // is also not the offered version, yet the comment's signature is the cause that must be
  // reported.
  comment_changed.replace(comment_changed.find("version 1.2.0"), 13, "version 1.2.1");
  // The changed package keeps the length of 300 and differs in its last byte, so no length check
  // could catch it. The cut-off one announces 300 bytes and stops after 120.
  struct Case {
    std::string name, served, signature, error;
    Answer answer;
  } cases[] = {
      {"another key", package, signing->sign(other, package, "version 1.2.0"), "signed with another key"},
      {"changed package", package_of(299) + "!", good, "does not verify against the configured key"},
      {"changed trusted comment", package, comment_changed, "trusted comment does not verify"},
      {"not a signature", package, "hello", "is not a minisign signature"},
      {"cut-off download", package, good, "closed before the whole answer arrived", {200, "", false, 120}},
      {"missing package", package, good, "answered with status 404", {404}},
  };
  for (const auto& c : cases) {
    offer("1.2.0", c.served, c.signature, c.answer);
    auto r = run("download_and_install", with_channel(check_rid()));
    EXPECT_FALSE(r.reply.ok) << c.name;
    EXPECT_THAT(r.reply.body, HasSubstr(c.error)) << c.name;
    EXPECT_EQ(read_file(target), "old program") << c.name;
  }
}

TEST_F(UpdaterTest, InstallTakesOnlyThePackageVerifiedForThatHandle) {
  const std::string package = package_of(64);
  offer("1.2.0", package, signing->sign(trusted, package, "version 1.2.0"));
  const auto rid = check_rid();
  // Three refusals that leave the handle usable: installing too early, an unknown handle and no
  // handle at all. The download after them still succeeds.
  EXPECT_THAT(run("install", {{"rid", rid}}).reply.body, HasSubstr("not been downloaded and verified"));
  EXPECT_THAT(run("download", {{"rid", rid + 100}}).reply.body, HasSubstr("handle is unknown"));
  EXPECT_THAT(run("download", json::object()).reply.body, HasSubstr("handle is missing"));

  ASSERT_TRUE(run("download", with_channel(rid)).reply.ok);
  EXPECT_EQ(read_file(target), "old program");
  auto installed = run("install", {{"rid", rid}});
  ASSERT_TRUE(installed.reply.ok) << installed.reply.body;
  EXPECT_EQ(read_file(target), package);

  // A second handle whose download failed verification has nothing to install.
  offer("1.3.0", package, signing->sign(other, package, "version 1.3.0"));
  // The configured version is still 1.0.0, so 1.3.0 is offered. Its signature is of another key,
  // and the failed download must leave nothing that install would take, even though the bytes
  // equal the ones installed before.
  const auto bad = check_rid();
  EXPECT_FALSE(run("download", {{"rid", bad}}).reply.ok);
  EXPECT_THAT(run("install", {{"rid", bad}}).reply.body, HasSubstr("not been downloaded and verified"));
}

TEST_F(UpdaterTest, SignedPackageThatIsNotAProgramIsRefused) {
  // Begins with gzip's magic bytes instead of ELF's. The signature and version are good, so the
  // refusal comes from the content alone.
  const std::string tarball = "\x1f\x8b compressed things";
  offer("1.2.0", tarball, signing->sign(trusted, tarball, "version 1.2.0"));
  auto r = run("download_and_install", with_channel(check_rid()));
  EXPECT_FALSE(r.reply.ok);
  EXPECT_THAT(r.reply.body, HasSubstr("not a program for this system"));
  EXPECT_EQ(read_file(target), "old program");
}

TEST_F(UpdaterTest, AnswersOverTheCapsAreRefused) {
  const std::string package = package_of(300);
  const std::string big_manifest = json{{"version", "1.2.0"}, {"notes", std::string((1 << 20) + 1, 'n')}}.dump();
  struct Case {
    std::string name;
    Answer manifest;  // status 0: the normal manifest
    Answer package;
    std::string error;
  } cases[] = {
      {"manifest over 1 MiB", {200, big_manifest}, {}, "sends more than 1048576 bytes"},
      {"chunked manifest over 1 MiB", {200, big_manifest, true}, {}, "sends more than 1048576 bytes"},
      {"package announced over the cap", {0}, {200}, "sends more than 200 bytes"},
      {"chunked package over the cap", {0}, {200, "", true}, "sends more than 200 bytes"},
  };
  for (const auto& c : cases) {
    up::Options o;
    // The package is 300 bytes against a cap of 200. With a Content-Length the size is known in
    // advance; in chunks of 100 the count passes the cap only with the third.
    o.max_package = 200;
    make_app({server.url("/releases/latest.json")}, base64(trusted.pub_file_text()), o);
    offer("1.2.0", package, signing->sign(trusted, package, "version 1.2.0"), c.package);
    // Status 0 marks the rows about the package; the others replace the manifest that offer() has
    // just routed.
    if (c.manifest.status != 0) {
      server.route("/releases/latest.json", c.manifest);
      auto r = run("check");
      EXPECT_FALSE(r.reply.ok) << c.name;
      EXPECT_THAT(r.reply.body, HasSubstr(c.error)) << c.name;
      continue;
    }
    auto r = run("download_and_install", with_channel(check_rid()));
    EXPECT_FALSE(r.reply.ok) << c.name;
    EXPECT_THAT(r.reply.body, HasSubstr(c.error)) << c.name;
    EXPECT_EQ(read_file(target), "old program") << c.name;
  }
}

TEST_F(UpdaterTest, AFileAlreadyWhereAnInstallWritesIsNeverWrittenThrough) {
  // A link planted at the name an install used to write first, pointing at another file.
  const fs::path victim = signing->dir() / "victim";
  write_file(victim, "keep");
  // This name matches the prefix staged_files() looks for, so it would be counted there. Opening
  // it for writing would follow the link and overwrite victim.
  const fs::path planted = target.parent_path() / ("." + target.filename().string() + ".update-" + std::to_string(::getpid()));
  fs::create_symlink(victim, planted);
  const std::string package = package_of(120);
  offer("1.2.0", package, signing->sign(trusted, package, "version 1.2.0"));
  auto r = run("download_and_install", with_channel(check_rid()));
  ASSERT_TRUE(r.reply.ok) << r.reply.body;
  EXPECT_EQ(read_file(target), package);
  EXPECT_EQ(read_file(victim), "keep");
  fs::remove(planted);
}

// The running program's own file is the default target. A copy of this test program installs
// twice over itself: the second install must replace the same file as the first.
TEST_F(UpdaterTest, TwoInstallsInOneRunBothReplaceTheRunningProgram) {
  const std::string first = package_of(200), second = package_of(260);
  // The test plays two parts. Started normally it copies its own binary, runs the copy with the
  // variable set and inspects the copy afterwards; in the copy it skips this block and installs
  // twice. The parent can compare with second because both processes build the same bytes.
  if (std::getenv("UPDATER_TEST_RUNS_AS_COPY") == nullptr) {
    const fs::path copy = signing->dir() / "updater-tests-copy";
    fs::copy_file("/proc/self/exe", copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::perms::owner_all);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // APPIMAGE is cleared so that the running file, not an image named in the environment, is the
    // target. If exec fails, _exit ends the child without running the parent's test code or exit
    // handlers.
    if (child == 0) {
      ::setenv("UPDATER_TEST_RUNS_AS_COPY", "1", 1);
      ::unsetenv("APPIMAGE");
      ::execl(copy.c_str(), copy.c_str(), "--gtest_filter=UpdaterTest.TwoInstallsInOneRunBothReplaceTheRunningProgram",
              static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(read_file(copy), second);
    // Once the running file is replaced, Linux reports /proc/self/exe with " (deleted)" at the
    // end. An install that took its target from there again would write to a file of that name.
    EXPECT_FALSE(fs::exists(copy.string() + " (deleted)"));
    fs::remove(copy);
    return;
  }
  // Read before the first install, while the link still gives the plain path.
  const fs::path self = fs::read_symlink("/proc/self/exe");
  // Built without make_app, which would fill in install_target; the app from SetUp, with the
  // server and key, is kept.
  up::Options o;
  o.platform = "linux-x86_64";
  o.allow_plain_http = true;
  plugin = up::init(o);
  offer("1.2.0", first, signing->sign(trusted, first, "version 1.2.0"));
  auto once = run("download_and_install", with_channel(check_rid()));
  ASSERT_TRUE(once.reply.ok) << once.reply.body;
  EXPECT_EQ(read_file(self), first);
  offer("1.3.0", second, signing->sign(trusted, second, "version 1.3.0"));
  auto twice = run("download_and_install", with_channel(check_rid()));
  ASSERT_TRUE(twice.reply.ok) << twice.reply.body;
  EXPECT_EQ(read_file(self), second);
}

TEST_F(UpdaterTest, ManifestNestedTooDeeplyIsAnErrorAndTheUpdaterRunsOn) {
  auto nested = [](std::size_t depth) {
    // The object around the brackets adds a level, so nested(20) is 21 deep. A hundred thousand
    // levels could exhaust the stack of a recursive parser, which is why depth has to be bounded.
    return R"({"version":"1.2.0","notes":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  // Three times over, since the updater must go on answering after such a manifest and not just
  // survive one.
  for (int start = 0; start < 3; ++start) {
    server.route("/releases/latest.json", {200, nested(100000)});
    auto r = run("check");
    EXPECT_FALSE(r.reply.ok);
    EXPECT_THAT(r.reply.body, HasSubstr("is nested deeper than 64 levels"));
  }
  // What a manifest needs is well within the bound.
  const std::string package = package_of(10);
  offer("1.2.0", package, signing->sign(trusted, package, "version 1.2.0"));
  json manifest = {{"version", "1.2.0"},
                   {"notes", json::parse(nested(20))["notes"]},
                   {"platforms", {{"linux-x86_64", {{"url", server.url("/pkg")}, {"signature", "x"}}}}}};
  server.route("/releases/latest.json", {200, manifest.dump()});
  auto r = run("check");
  ASSERT_TRUE(r.reply.ok) << r.reply.body;
  EXPECT_EQ(json::parse(r.reply.body)["rawJson"], manifest);
}

TEST_F(UpdaterTest, PackageSignedForAnotherVersionIsRefusedBeforeItIsFetched) {
  const std::string old_release = package_of(200);
  // Each is validly signed with the configured key, so only the comment can stop an old release
  // from being offered as 9.9.9. 9.9.90 would pass a prefix match, and the pair of versions a
  // search for the wanted one.
  for (const std::string comment : {"version 1.1.0", "timestamp:1765000000\tfile:wobbin.AppImage\thashed",
                                    "version 9.9.9 version 1.1.0", "version 9.9.90"}) {
    offer("9.9.9", old_release, signing->sign(trusted, old_release, comment));
    auto r = run("download_and_install", with_channel(check_rid()));
    EXPECT_FALSE(r.reply.ok) << comment;
    EXPECT_THAT(r.reply.body, HasSubstr("not signed for version 9.9.9: its signature's trusted comment must say "
                                        "\"version 9.9.9\"")) << comment;
    EXPECT_EQ(read_file(target), "old program") << comment;
  }
  const auto asked = server.requested();
  // No request for the package in any refused round: the signature comes with the manifest, so its
  // comment can be judged before the download.
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "/pkg"), 0);
  EXPECT_TRUE(staged_files().empty());

  offer("9.9.9", old_release, signing->sign(trusted, old_release, "timestamp:1765000000\tversion 9.9.9"));
  auto r = run("download_and_install", with_channel(check_rid()));
  ASSERT_TRUE(r.reply.ok) << r.reply.body;
  EXPECT_EQ(read_file(target), old_release);
}

TEST_F(UpdaterTest, TheKeyLineAloneIsAcceptedAsTheKey) {
  const std::string file = trusted.pub_file_text();
  // The text between the first two line breaks. With them at 40 and 97, it starts at 41 and is 97
  // - 40 - 1 = 56 characters long.
  const std::string line = file.substr(file.find('\n') + 1, file.find('\n', file.find('\n') + 1) - file.find('\n') - 1);
  ASSERT_EQ(line.substr(0, 2), "RW");
  make_app({server.url("/releases/latest.json")}, line);
  const std::string package = package_of(90);
  offer("1.2.0", package, signing->sign(trusted, package, "version 1.2.0"));
  auto r = run("download_and_install", with_channel(check_rid()));
  ASSERT_TRUE(r.reply.ok) << r.reply.body;
  EXPECT_EQ(read_file(target), package);
}

TEST_F(UpdaterTest, EndlessOrOversizedHeadersAreRefused) {
  // Limits are on the number of lines and on their length. With pieces of 4096, a header line that
  // begins with ten characters passes 8192 at the second piece: 10 + 8192 = 8202. The trailer row
  // has a complete body, {}, and shows that lines after the last chunk count as well.
  struct Case {
    std::string name;
    Answer answer;
    std::string error;
  } cases[] = {
      {"endless header lines", endless("HTTP/1.1 200 OK\r\n", "X-Filler: 0123456789\r\n"),
       "the answer's header has more than 100 lines"},
      {"endless header line", endless("HTTP/1.1 200 OK\r\nX-Filler: ", std::string(4096, 'a')),
       "a line of the answer's header is longer than 8192 bytes"},
      {"endless status line", endless("HTTP/1.1 200 ", std::string(4096, 'a')),
       "a line of the answer's header is longer than 8192 bytes"},
      {"endless chunk trailers",
       endless("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n", "X-Trailer: 1\r\n"),
       "the answer's header has more than 100 lines"},
  };
  for (auto& c : cases) {
    server.route("/releases/latest.json", c.answer);
    auto r = run("check");
    EXPECT_FALSE(r.reply.ok) << c.name;
    EXPECT_THAT(r.reply.body, HasSubstr(c.error)) << c.name;
  }
}

TEST_F(UpdaterTest, ATricklingServerFailsTheRequestWithinItsTotalLimit) {
  up::Options o;
  o.check_timeout = std::chrono::milliseconds(1500);
  o.download_timeout = std::chrono::milliseconds(1500);
  make_app({server.url("/releases/latest.json")}, base64(trusted.pub_file_text()), o);
  // A byte every 50 ms keeps each single wait short, so the limit on the whole request has to end
  // it. The 1500 ms appear as 2 s in the message.
  const auto pause = std::chrono::milliseconds(50);
  server.route("/releases/latest.json", endless("HTTP/1.1 200 OK\r\n", "X", pause));
  auto check = run("check");
  EXPECT_FALSE(check.reply.ok);
  EXPECT_THAT(check.reply.body, HasSubstr("the server did not send its whole answer within 2 s"));

  const std::string package = package_of(100);
  offer("1.2.0", package, signing->sign(trusted, package, "version 1.2.0"));
  // The handle is taken while the routes are in order; the package's route is replaced afterwards.
  // The new answer begins like a program and announces 100000 bytes, of which about 30 can come in
  // 1.5 s at one per 50 ms.
  const auto rid = check_rid();
  server.route("/pkg", endless("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n\x7f" "ELF", "a", pause));
  auto download = run("download_and_install", with_channel(rid));
  EXPECT_FALSE(download.reply.ok);
  EXPECT_THAT(download.reply.body, HasSubstr("downloading the update failed"));
  EXPECT_THAT(download.reply.body, HasSubstr("within 2 s"));
  EXPECT_EQ(read_file(target), "old program");
  EXPECT_TRUE(staged_files().empty());
}

TEST_F(UpdaterTest, AQueuedCheckThatRunsOutOfTimeNamesItsDeadline) {
  up::Options o;
  // With one worker the second check can't be sent while the first holds it. Its limit already
  // runs while it waits, so it runs out in the queue.
  o.network_workers = 1;
  o.check_timeout = std::chrono::milliseconds(1000);
  make_app({server.url("/releases/latest.json")}, base64(trusted.pub_file_text()), o);
  server.route("/releases/latest.json", {200, "", false, 0, true});  // held: the first check uses its second
  auto first = start_call(*plugin, app, "check", json::object());
  auto queued = start_call(*plugin, app, "check", json::object());
  EXPECT_THAT(first.wait().reply.body, HasSubstr("within 1 s"));
  const auto r = queued.wait();
  server.release_held();
  EXPECT_FALSE(r.reply.ok);
  EXPECT_THAT(r.reply.body, HasSubstr("the request's 1 s ran out while it waited for other requests, before it was sent"));
  EXPECT_THAT(r.reply.body, Not(HasSubstr("could not resolve")));
}

TEST_F(UpdaterTest, PendingChecksLeaveTheApplicationsWorkersToPageCommands) {
  server.route("/releases/latest.json", {200, "", false, 0, true});
  std::vector<PendingCall> checks;
  for (int i = 0; i < 8; ++i) checks.push_back(start_call(*plugin, app, "check", json::object()));
  // A page command queued after them: it runs while every check still waits for its server.
  std::promise<int> ran;
  auto answered_then = ran.get_future();
  // Counts the answered checks from inside the application's own runtime. Eight held checks could
  // starve this task if they occupied its workers; it must run and find none answered.
  app->runtime().spawn([&] {
    int answered = 0;
    for (const auto& c : checks) answered += c.answered();
    ran.set_value(answered);
  });
  ASSERT_EQ(answered_then.wait_for(std::chrono::minutes(1)), std::future_status::ready);
  EXPECT_EQ(answered_then.get(), 0);
  // Repeated, because release_held() closes just the connections held at that moment and a check
  // may reach the server later.
  for (bool all = false; !all; std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
    server.release_held();
    all = std::all_of(checks.begin(), checks.end(), [](const PendingCall& c) { return c.answered(); });
  }
  for (const auto& c : checks) EXPECT_THAT(c.wait().reply.body, HasSubstr("closed before the whole answer arrived"));
}

TEST_F(UpdaterTest, ThePackageIsWrittenBesideTheProgramAsItArrives) {
  const std::string package = package_of(2000);
  std::vector<std::pair<std::uint64_t, std::uintmax_t>> seen;  // received so far, staged on disk
  std::uint64_t received = 0;
  auto observe = [&](const std::string& message) {
    auto m = json::parse(message);
    if (m["event"] != "Progress") return;
    received += m["data"]["chunkLength"].get<std::uint64_t>();
    auto files = staged_files();
    // No staged file, or more than one, is recorded as 0, which can't equal the bytes received and
    // so fails below.
    seen.emplace_back(received, files.size() == 1 ? fs::file_size(files[0]) : 0);
  };
  offer("1.2.0", package, signing->sign(trusted, package, "version 1.2.0"), {200, "", true});
  auto r = call_plugin(*plugin, app, "download_and_install", with_channel(check_rid()), {}, observe);
  ASSERT_TRUE(r.reply.ok) << r.reply.body;
  ASSERT_FALSE(seen.empty());
  // Equality after each message means that the bytes are on disk before their progress is
  // reported, not gathered in memory first.
  for (const auto& [got, on_disk] : seen) EXPECT_EQ(on_disk, got);
  EXPECT_EQ(read_file(target), package);
  EXPECT_TRUE(staged_files().empty());

  // A package that fails its check leaves nothing behind either.
  offer("1.3.0", package + "!", signing->sign(trusted, package, "version 1.3.0"));
  EXPECT_FALSE(run("download_and_install", with_channel(check_rid())).reply.ok);
  EXPECT_TRUE(staged_files().empty());
  EXPECT_EQ(read_file(target), package);
}

// A folder this user cannot write: read-only to an ordinary user, immutable to root (who may
// write through any mode). False where neither can be had.
bool make_unwritable(const fs::path& dir, bool on) {
  if (::geteuid() != 0) {
    // Execute stays on, so the folder can still be entered and its files read; the bit taken away
    // is the one needed to create a staged file.
    fs::permissions(dir, on ? fs::perms::owner_read | fs::perms::owner_exec : fs::perms::owner_all);
    return true;
  }
  // chattr needs a file system that knows the immutable flag; a failure gives false and the caller
  // skips.
  return std::system(((on ? "chattr +i '" : "chattr -i '") + dir.string() + "' 2>/dev/null").c_str()) == 0;
}

TEST_F(UpdaterTest, AProgramFolderThisUserCannotWriteIsRefusedBeforeTheDownload) {
  const fs::path dir = signing->dir() / "read-only";
  fs::create_directories(dir);
  write_file(dir / "wobbin", "old program");
  if (!make_unwritable(dir, true)) GTEST_SKIP() << "no folder can be made unwritable here";
  up::Options o;
  o.install_target = dir / "wobbin";
  make_app({server.url("/releases/latest.json")}, base64(trusted.pub_file_text()), o);
  const std::string package = package_of(100);
  offer("1.2.0", package, signing->sign(trusted, package, "version 1.2.0"));
  auto r = run("download_and_install", with_channel(check_rid()));
  // Undone before the expectations, and needed for remove_all at the end, which can't delete from
  // an unwritable folder.
  make_unwritable(dir, false);
  EXPECT_FALSE(r.reply.ok);
  EXPECT_EQ(r.reply.body, "the update cannot replace " + (dir / "wobbin").string() +
                                           ": this user may not write to " + dir.string() +
                                           "; install the new release the way this one was installed");
  EXPECT_EQ(read_file(dir / "wobbin"), "old program");
  const auto asked = server.requested();
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "/pkg"), 0);
  fs::remove_all(dir);
}

// The program as the package manager installed it: its folder is the system's (here the test's
// folder), and pkexec is a stand-in that records what it was asked to run.
class PackageUpdaterTest : public UpdaterTest {
 protected:
  // An archive whose first member is debian-binary, followed by filler: enough to be taken for a
  // .deb, not one that apt-get could install.
  const std::string deb = std::string("!<arch>\ndebian-binary   1765000000  0     0     100644  4         `\n2.0\n") +
                          std::string(300, 'd');
  const fs::path kept = signing->dir() / ("updates-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
  // Beside the folder and not in it, so kept_files() doesn't count it.
  const fs::path args = kept.string() + ".args";

  void SetUp() override {
    UpdaterTest::SetUp();
    // After the base's SetUp, whose app and plugin it replaces. The prefix is the folder that
    // holds the target, which is what turns the install over to the package manager.
    with_installer(0, 0);
  }
  void TearDown() override {
    UpdaterTest::TearDown();
    fs::remove_all(kept);
    fs::remove(args);
  }
  // pkexec and the file opener exit with these codes; each appends its arguments to `args`.
  void with_installer(int elevate_exit, int open_exit) {
    up::Options o;
    o.system_prefix = signing->dir();
    o.package_dir = kept;
    o.installer.elevate = {stand_in("pkexec", elevate_exit).string()};
    o.installer.open_file = {stand_in("xdg-open", open_exit).string()};
    make_app({server.url("/releases/latest.json")}, base64(trusted.pub_file_text()), o);
  }
  fs::path stand_in(const std::string& name, int exit_code) {
    const fs::path script = signing->dir() / (name + "-" + kept.filename().string());
    // The script appends, so when both run, one file shows their order.
    write_file(script, "#!/bin/sh\necho " + name + " \"$@\" >> '" + args.string() + "'\nexit " + std::to_string(exit_code) + "\n");
    fs::permissions(script, fs::perms::owner_all);
    return script;
  }
  std::string ran() { return fs::exists(args) ? read_file(args) : ""; }
  // The manifest offers each platform key its own package.
  // No key: the packages come unsigned (an empty signature).
  void offer_each(const std::string& version, const std::vector<std::pair<std::string, std::string>>& packages,
                  const KeyPair* key, const std::string& comment) {
    json platforms = json::object();
    for (const auto& [platform, bytes] : packages) {
      const std::string signature = key ? base64(signing->sign(*key, bytes, comment)) : "";
      platforms[platform] = {{"url", server.url("/pkg-" + platform)}, {"signature", signature}};
      server.route("/pkg-" + platform, {200, bytes});
    }
    server.route("/releases/latest.json", {200, json{{"version", version}, {"platforms", platforms}}.dump()});
  }
  std::vector<fs::path> kept_files() const {
    std::vector<fs::path> out;
    if (fs::exists(kept))
      for (const auto& e : fs::directory_iterator(kept)) out.push_back(e.path());
    return out;
  }
};

TEST_F(PackageUpdaterTest, TheVerifiedDebGoesToAptGetThroughPkexec) {
  const fs::path file = kept / (target.filename().string() + "_1.2.0.deb");
  // The first row offers both kinds and must take the -deb entry; the second has the .deb under
  // the plain platform key. The second also splits the work, to show that download alone starts no
  // installer.
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> offered;
    bool in_two_steps;
  } cases[] = {
      {"beside an AppImage", {{"linux-x86_64", package_of(200)}, {"linux-x86_64-deb", deb}}, false},
      {"the platform's only package", {{"linux-x86_64", deb}}, true},
  };
  for (const auto& c : cases) {
    offer_each("1.2.0", c.offered, &trusted, "version 1.2.0");
    const auto rid = check_rid();
    CallResult r;
    if (c.in_two_steps) {
      ASSERT_TRUE(run("download", with_channel(rid)).reply.ok) << c.name;
      EXPECT_EQ(ran(), "") << c.name;
      r = run("install", {{"rid", rid}});
    } else {
      r = run("download_and_install", with_channel(rid));
    }
    ASSERT_TRUE(r.reply.ok) << c.name << ": " << r.reply.body;
    EXPECT_EQ(ran(), "pkexec /usr/bin/apt-get install -y " + file.string() + "\n") << c.name;
    EXPECT_EQ(read_file(target), "old program") << c.name;
    EXPECT_TRUE(kept_files().empty()) << c.name;
    // The scripts append, so the next round needs an empty record.
    fs::remove(args);
  }
  const auto asked = server.requested();
  // One request in total, from the second row. The first must not have fetched the AppImage.
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "/pkg-linux-x86_64"), 1);
}

TEST_F(PackageUpdaterTest, WhatIsNotAVerifiedDebForThisVersionNeverReachesTheInstaller) {
  // Three rows fail on the signature or its comment, although the bytes served are the deb. The
  // last is properly signed but is an ELF file, which the other route would have accepted.
  struct Case {
    std::string name, served, comment, error;
    const KeyPair* key;
  } cases[] = {
      {"unsigned", deb, "", "is not a minisign signature", nullptr},
      {"signed with another key", deb, "version 1.2.0", "signed with another key", &other},
      {"signed for another version", deb, "version 1.1.0", "not signed for version 1.2.0", &trusted},
      {"a program, not a package", package_of(300), "version 1.2.0",
       "the update package is not a Debian package (.deb), which a program installed by the system's package manager "
       "needs",
       &trusted},
  };
  for (const auto& c : cases) {
    offer_each("1.2.0", {{"linux-x86_64-deb", c.served}}, c.key, c.comment);
    auto r = run("download_and_install", with_channel(check_rid()));
    EXPECT_FALSE(r.reply.ok) << c.name;
    EXPECT_THAT(r.reply.body, HasSubstr(c.error)) << c.name;
    EXPECT_EQ(ran(), "") << c.name;
    EXPECT_TRUE(kept_files().empty()) << c.name;
    EXPECT_EQ(read_file(target), "old program") << c.name;
  }
}

TEST_F(PackageUpdaterTest, WithoutAPasswordDialogTheSoftwareCentreGetsThePackageAndSaysSo) {
  with_installer(127, 0);
  offer_each("1.2.0", {{"linux-x86_64-deb", deb}}, &trusted, "version 1.2.0");
  auto r = run("download_and_install", with_channel(check_rid()));
  const fs::path file = kept / (target.filename().string() + "_1.2.0.deb");
  // The reply is a failure although the package was opened, since nothing is installed yet. The
  // file stays in place because the desktop's installer still has to read it.
  EXPECT_FALSE(r.reply.ok);
  EXPECT_EQ(r.reply.body, "the update was opened with the desktop's installer for .deb files: install " +
                                           file.string() + " there, then restart the program");
  EXPECT_EQ(ran(), "pkexec /usr/bin/apt-get install -y " + file.string() + "\nxdg-open " + file.string() + "\n");
  EXPECT_EQ(read_file(file), deb);
  EXPECT_EQ(read_file(target), "old program");

  // A dismissed password dialog leaves nothing behind.
  fs::remove_all(kept);
  with_installer(126, 0);
  r = run("download_and_install", with_channel(check_rid()));
  EXPECT_THAT(r.reply.body, HasSubstr("the request for the administrator's password was dismissed"));
  EXPECT_TRUE(kept_files().empty());
}

TEST_F(UpdaterTest, OtherCommandsAreNotTheUpdaters) {
  EXPECT_EQ(plugin->name(), "updater");
  // A command of another plugin is reported as not handled, which is different from handled with
  // an error.
  EXPECT_FALSE(call_plugin(*plugin, app, "open_url", json::object()).handled);
}

}  // namespace
