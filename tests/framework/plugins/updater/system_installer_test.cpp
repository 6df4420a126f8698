/*
 * Checks how an update is handed to the system's own package installer, with shell scripts in
 * place of pkexec and xdg-open. Two tests are pure: which route a program's path calls for, and
 * whether bytes begin like a Debian package. The others use the StandIns fixture: a script is
 * written with a chosen exit code and output, hand_to_system_installer runs it, and the files it
 * leaves tell whether it ran, with which arguments and what it could read.
 */
#include <updater/system_installer.h>

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>

#include "support/test_folder.h"

namespace up = framework::plugins::updater;
namespace fs = std::filesystem;

namespace {

TEST(InstallRoute, FollowsWhereTheProgramLives) {
  // Paths are compared by whole components after .. is resolved: /usrx is not under /usr, and
  // /usr/../home/ann/wobbin is /home/ann/wobbin. /usr/local is left out although it lies below the
  // prefix. The prefix itself and an empty prefix both mean replace_file.
  struct Case {
    const char* program;
    const char* prefix;
    up::InstallRoute route;
  } cases[] = {
      {"/usr/lib/wobbin/wobbin", "/usr", up::InstallRoute::system_package},
      {"/usr/bin/wobbin", "/usr/", up::InstallRoute::system_package},
      {"/usr/local/lib/wobbin/wobbin", "/usr", up::InstallRoute::replace_file},
      {"/home/ann/.local/lib/wobbin/wobbin", "/usr", up::InstallRoute::replace_file},
      {"/home/ann/Apps/Wobbin.AppImage", "/usr", up::InstallRoute::replace_file},
      {"/opt/wobbin/lib/wobbin/wobbin", "/usr", up::InstallRoute::replace_file},
      {"/usrx/lib/wobbin/wobbin", "/usr", up::InstallRoute::replace_file},
      {"/usr/../home/ann/wobbin", "/usr", up::InstallRoute::replace_file},
      {"/usr", "/usr", up::InstallRoute::replace_file},
      {"/usr/lib/wobbin/wobbin", "", up::InstallRoute::replace_file},
  };
  for (const auto& c : cases) EXPECT_EQ(up::install_route(c.program, c.prefix), c.route) << c.program << " in " << c.prefix;
}

TEST(DebianPackage, IsKnownByItsFirstMember) {
  auto bytes = [](std::string_view s) {
    return std::vector<std::uint8_t>(s.begin(), s.end());
  };
  // The archive magic is not enough: the first member's name must be there in full, so data that
  // ends after "debian" is refused.
  EXPECT_TRUE(up::is_debian_package(bytes("!<arch>\ndebian-binary   1765000000  0     0     100644  4         `\n")));
  EXPECT_FALSE(up::is_debian_package(bytes("!<arch>\ncontrol.tar.xz")));  // an ar archive, not a package
  EXPECT_FALSE(up::is_debian_package(bytes("\x7f" "ELF\x02\x01\x01")));
  EXPECT_FALSE(up::is_debian_package(bytes("!<arch>\ndebian")));
}

// A stand-in for pkexec or the file opener: records its arguments, line by line, and what the
// file named last held when it ran, then exits with the given code after the given words.
class StandIns : public ::testing::Test {
 protected:
  TestFolder folder;
  fs::path package = folder.root() / "wobbin_1.2.0.deb";

  fs::path stand_in(const std::string& name, int exit_code, const std::string& words = "") {
    const fs::path script = folder.root() / name;
    // The empty loop over the arguments leaves the last one in $last, the package path. The words
    // become printf's format string, so a backslash and n in them print as a line break, and they
    // must hold no single quote or percent sign.
    TestFolder::write(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (folder.root() / (name + ".args")).string() +
                                  "'\nfor last; do :; done\ncat \"$last\" > '" + (folder.root() / (name + ".saw")).string() +
                                  "'\nprintf '" + words + "'\nexit " + std::to_string(exit_code) + "\n");
    fs::permissions(script, fs::perms::owner_all);
    return script;
  }
  std::string args_of(const std::string& name) { return TestFolder::read(folder.root() / (name + ".args")); }
  std::string saw(const std::string& name) { return TestFolder::read(folder.root() / (name + ".saw")); }
  // The script creates its .args file first, so the file's existence shows that it ran.
  bool ran(const std::string& name) { return fs::exists(folder.root() / (name + ".args")); }

  up::SystemInstaller installer(int elevate_exit, int open_exit, const std::string& words = "") {
    up::SystemInstaller s;
    s.elevate = {stand_in("pkexec", elevate_exit, words).string()};
    s.open_file = {stand_in("xdg-open", open_exit).string()};
    return s;
  }
  void SetUp() override { TestFolder::write(package, "the package"); }
};

TEST_F(StandIns, TheCommandLineIsPkexecAptGetInstall) {
  up::SystemInstaller s;
  EXPECT_EQ(up::install_command(s, "/home/ann/.local/share/w/updates/wobbin_1.2.0.deb"),
            (std::vector<std::string>{"pkexec", "/usr/bin/apt-get", "install", "-y",
                                      "/home/ann/.local/share/w/updates/wobbin_1.2.0.deb"}));

  auto r = up::hand_to_system_installer(installer(0, 0), package);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->installed);
  EXPECT_EQ(args_of("pkexec"), "/usr/bin/apt-get\ninstall\n-y\n" + package.string() + "\n");
  EXPECT_EQ(saw("pkexec"), "the package");
  EXPECT_FALSE(ran("xdg-open"));
}

TEST_F(StandIns, WithoutAnAgentToAskTheDesktopsInstallerOpensThePackage) {
  for (bool pkexec_missing : {false, true}) {
    auto s = installer(127, 0, "Error executing command as another user: No authentication agent found.");
    // The first round has pkexec exit with 127 and say that no agent was found; the second has no
    // pkexec to start. Both must end at the opener.
    if (pkexec_missing) s.elevate = {(folder.root() / "no-such-pkexec").string()};
    auto r = up::hand_to_system_installer(s, package);
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->installed);
    EXPECT_EQ(r->message, "the update was opened with the desktop's installer for .deb files: install " +
                              package.string() + " there, then restart the program");
    EXPECT_EQ(args_of("xdg-open"), package.string() + "\n");
    // Removed so that the second round can't pass on the first one's record.
    fs::remove(folder.root() / "xdg-open.args");
  }
}

TEST_F(StandIns, FailuresSayWhatHappened) {
  // 126 is read as a dismissed request, 127 as no way to ask, and 100 as apt-get's own failure. In
  // the last row the opener fails too, with 3, so the command to type is the answer.
  struct Case {
    const char* name;
    int elevate, open;
    std::string words, error;
  } cases[] = {
      {"dismissed", 126, 0, "", "the request for the administrator's password was dismissed"},
      {"apt-get failed", 100, 0, "Reading package lists...\\nE: wobbin: Depends: libqt9 but it is not installable\\n",
       "apt-get could not install the update (exit code 100): Reading package lists...\nE: wobbin: Depends: libqt9 but "
       "it is not installable"},
      {"nothing can install", 127, 3, "", "no installer could take it here; install it with: sudo apt-get install " +
                                              package.string()},
  };
  for (const auto& c : cases) {
    auto r = up::hand_to_system_installer(installer(c.elevate, c.open, c.words), package);
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().find(c.error), std::string::npos) << c.name << ": " << r.error();
  }
}

TEST_F(StandIns, AnInstallerThatFloodsAndHangsIsCutOff) {
  const fs::path script = folder.root() / "flood";
  TestFolder::write(script, "#!/bin/sh\nyes 'E: the same line again'\n");
  fs::permissions(script, fs::perms::owner_all);
  up::SystemInstaller s;
  s.elevate = {script.string()};
  s.open_file = {(folder.root() / "no-such-opener").string()};
  // Half a second reads as 0 s in the message. yes never stops by itself, so without a limit the
  // call would not return, and the size check shows that its output is cut too.
  s.limit = std::chrono::milliseconds(500);
  auto r = up::hand_to_system_installer(s, package);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("did not finish within 0 s"), std::string::npos) << r.error();
  EXPECT_LT(r.error().size(), 1000u);
}

// xdg-open hands the file to a software centre and exits; that program keeps the output it
// inherited open for as long as the user has it on screen.
TEST_F(StandIns, AnOpenerThatLeavesItsProgramRunningIsDoneWhenItExits) {
  const fs::path opener = folder.root() / "opener", left = folder.root() / "left.pid";
  // Longer than the opener is given.
  TestFolder::write(opener, "#!/bin/sh\nsleep 90 &\necho $! > '" + left.string() + "'\necho opened\nexit 0\n");
  fs::permissions(opener, fs::perms::owner_all);
  auto s = installer(127, 0);
  s.open_file = {opener.string()};
  auto r = up::hand_to_system_installer(s, package);
  // Stopped before the assertions, so a failure leaves no sleep behind. The test for a positive
  // pid matters: atoi gives 0 for an empty file, and kill with 0 signals the whole process group.
  if (const int pid = std::atoi(TestFolder::read(left).c_str()); pid > 0) ::kill(pid, SIGTERM);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->installed);
}

}  // namespace
