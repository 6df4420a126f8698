// Two instances, each in a network namespace made by the test, joined by a veth pair that has no
// addresses: their broadcasts reach nothing but each other.
#include "social/discovery/records.h"

#include "support/child_process.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <sstream>

namespace social {
namespace {

using test::LineChild;
using test::run_quietly;

const std::string kPrefix = "wbsoc-";

// Namespaces left by a run that was killed: their names carry the pid of the run.
void remove_stale_namespaces() {
  std::string list;
  if (run_quietly({"ip", "netns", "list"}, &list) != 0) return;
  std::istringstream lines(list);
  std::string line;
  while (std::getline(lines, line)) {
    const std::string name = line.substr(0, line.find(' '));
    if (name.rfind(kPrefix, 0) != 0) continue;
    const pid_t owner = static_cast<pid_t>(std::atol(name.c_str() + kPrefix.size()));
    if (owner > 0 && owner != ::getpid() && ::kill(owner, 0) != 0 && errno == ESRCH)
      run_quietly({"ip", "netns", "del", name});
  }
}

class NamespacePair : public ::testing::Test {
 protected:
  void SetUp() override {
    remove_stale_namespaces();
    static int serial = 0;
    const std::string base = kPrefix + std::to_string(::getpid()) + "-" + std::to_string(serial++);
    ns_a_ = base + "-a";
    ns_b_ = base + "-b";
    std::string out;
    for (const std::string& ns : {ns_a_, ns_b_}) {
      if (run_quietly({"ip", "netns", "add", ns}, &out) != 0)
        GTEST_SKIP() << "cannot make network namespaces with `ip netns add` (needs root and "
                        "iproute2): "
                     << out;
      made_.push_back(ns);
    }
    if (run_quietly({"ip", "link", "add", "va", "netns", ns_a_, "type", "veth", "peer", "name",
                     "vb", "netns", ns_b_},
                    &out) != 0)
      GTEST_SKIP() << "cannot make a veth pair between namespaces: " << out;
    for (const auto& [ns, dev] : {std::pair{ns_a_, "va"}, std::pair{ns_b_, "vb"}}) {
      ASSERT_EQ(run_quietly({"ip", "-n", ns, "link", "set", "lo", "up"}, &out), 0) << out;
      ASSERT_EQ(run_quietly({"ip", "-n", ns, "link", "set", dev, "up"}, &out), 0) << out;
      // No address anywhere; the route only lets the limited broadcast out of the veth end.
      ASSERT_EQ(run_quietly({"ip", "-n", ns, "route", "add", "default", "dev", dev}, &out), 0) << out;
    }
  }

  void TearDown() override {
    children_.clear();  // kills what still runs before its namespace goes
    for (const std::string& ns : made_) run_quietly({"ip", "netns", "del", ns});
  }

  LineChild& instance(const std::string& ns) {
    children_.push_back(std::make_unique<LineChild>(
        std::vector<std::string>{"ip", "netns", "exec", ns, SOCIAL_PEER_HELPER}));
    return *children_.back();
  }

  std::string ns_a_, ns_b_;
  std::vector<std::string> made_;
  std::vector<std::unique_ptr<LineChild>> children_;
};

std::string broadcast_args(const std::string& nick, std::uint64_t steps, int score,
                           const std::string& movement, const std::string& skin) {
  return nlohmann::json{{"nickname", nick}, {"dailySteps", steps}, {"activityScore", score},
                        {"movementState", movement}, {"petSkin", skin}}
      .dump();
}

std::string peer_text(const SocialPeer& p) {
  std::string out;
  serialize_social_peer(p, out);
  return out;
}

// A fresh veth pair can drop the first datagrams while its link comes up, as the program's
// periodic heartbeats would: so resend until the other side has heard one.
std::optional<std::string> heard_by(LineChild& from, LineChild& to, const std::string& args) {
  for (int attempt = 0; attempt < 30; ++attempt) {
    from.send("broadcast " + args);
    if (from.take_prefix("reply ") != "reply ok null") return std::nullopt;
    if (auto event = to.take_prefix("event ", std::chrono::seconds(1))) return event;
  }
  return std::nullopt;
}

TEST_F(NamespacePair, TwoInstancesSeeEachOthersBroadcasts) {
  LineChild& a = instance(ns_a_);
  LineChild& b = instance(ns_b_);
  ASSERT_TRUE(a.started() && b.started());

  a.send("start peer-a");
  ASSERT_EQ(a.take_prefix("reply "), "reply ok null");
  b.send("start peer-b");
  ASSERT_EQ(b.take_prefix("reply "), "reply ok null");

  const std::string alice = peer_text({"peer-a", "Alice", 1234, 100, "running", "fox", true});
  EXPECT_EQ(heard_by(a, b, broadcast_args("Alice", 1234, 150, "running", "fox")),
            "event social-peer-update " + alice);

  const std::string bob = peer_text({"peer-b", "Bob", 0, 7, "idle", "owl", true});
  EXPECT_EQ(heard_by(b, a, broadcast_args("Bob", 0, 7, "idle", "owl")), "event social-peer-update " + bob);

  // Each lists the other only: its own heartbeat, heard back, is not a peer.
  a.send("peers");
  EXPECT_EQ(a.take_prefix("reply "), "reply ok [" + bob + "]");
  b.send("peers");
  EXPECT_EQ(b.take_prefix("reply "), "reply ok [" + alice + "]");

  a.send("stop");
  EXPECT_EQ(a.take_prefix("reply "), "reply ok null");
  b.send("stop");
  EXPECT_EQ(b.take_prefix("reply "), "reply ok null");
  EXPECT_EQ(a.finish(), 0);
  EXPECT_EQ(b.finish(), 0);
}

}  // namespace
}  // namespace social
