// Presence through real sockets, inside a network namespace this process makes for itself.
#include "social/discovery/commands.h"
#include "social/discovery/presence.h"
#include "social/discovery/test_hooks.h"

#include "support/fakes.h"
#include "support/private_network.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>

namespace social {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::RecordingEmitter;

#define EXPECT_NULL_REPLY(r) EXPECT_EQ(reply_text(r), "null")
#define ASSERT_NULL_REPLY(r) ASSERT_EQ(reply_text(r), "null")

// The reply as the page would get it, or the error marked as such.
std::string reply_text(const CommandReply& r) { return r ? r->dump() : "error: " + r.error(); }

// The whole text a command answers when it finds the slot lock poisoned.
const std::string kPoisoned = "poisoned lock: another task failed inside";

Ipv4Endpoint ep(const char* text) { return *parse_ipv4_endpoint(text); }

// A view into the string's own storage, with no copy, so the string must outlive the span.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Uses the program's own writer, so the text is a heartbeat the listener can accept. The fixed
// values (3 steps, score 4, "walk", "cat") come back in the peer that
// ListenerFillsTheListingAndAnnouncesPeers expects.
std::string heartbeat_text(const std::string& id, const std::string& nickname = "Ann") {
  std::string out;
  serialize_heartbeat({id, nickname, 3, 4, "walk", "cat", "0.1.0"}, out);
  return out;
}

// A socket that catches what presence sends (its destination is pointed here).
struct Observer {
  UdpSocket sock = *UdpSocket::bind(ep("127.0.0.1:0"));
  // With a limit on the wait, a heartbeat that was never sent shows up as a failed expectation in
  // next() instead of a hung test.
  Observer() { EXPECT_TRUE(sock.set_receive_timeout(10s)); }
  std::uint16_t port() const { return sock.local_endpoint()->port; }
  std::string next() {
    std::array<std::uint8_t, 8192> buf{};
    RecvOutcome r = sock.receive(buf);
    EXPECT_EQ(r.kind, RecvOutcome::Kind::datagram) << r.error;
    return std::string(reinterpret_cast<const char*>(buf.data()), r.size);
  }
};

// The slot, the network settings and the clock belong to the process, not to the fixture, so they
// are put back both before and after each test. A test may therefore end with presence on or with
// the slot lock poisoned.
class Presence : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PRIVATE_NETWORK();
    reset();
    // Made only now, inside the private network.
    injector.emplace(*UdpSocket::bind(ep("127.0.0.1:0")));
  }
  void TearDown() override { reset(); }

  // The order matters: stopping with a poisoned slot lock answers an error, as the poison tests
  // show, so the poison is cleared before stop_presence() is asserted.
  static void reset() {
    presence_slot().lock.clear_poison();
    ASSERT_TRUE(stop_presence());
    testing::reset_net_config();
    testing::reset_clock();
  }

  CommandReply start(const std::string& id) { return social_start(json{{"peerId", id}}, app); }

  // Sends to the listener until the event for `marker` arrives (the rate window may drop some).
  bool deliver_until_seen(const std::string& datagram, const std::string& marker) {
    // Each of the 1200 tries sends the datagram again and waits up to 250 ms, so the call gives up
    // after about 300 s. The listener may get the same heartbeat several times, so tests must not
    // rely on there being one event for it.
    for (int i = 0; i < 1200; ++i) {
      EXPECT_TRUE(injector->send_to(bytes_of(datagram), ep("127.0.0.1:23456")));
      // The predicate searches all events recorded since the fixture was made, not just new ones.
      // A marker must be text that no earlier event contains, or the call returns at once and
      // proves nothing.
      if (app->wait_for([&](const auto& evs) {
            for (const auto& e : evs)
              if (e.payload.find(marker) != std::string::npos) return true;
            return false;
          }, 250ms))
        return true;
    }
    return false;
  }

  std::shared_ptr<RecordingEmitter> app = std::make_shared<RecordingEmitter>();
  std::optional<UdpSocket> injector;
};

TEST_F(Presence, StartAndStopAnswerNullAndFreeThePort) {
  EXPECT_NULL_REPLY(start("me"));
  EXPECT_NULL_REPLY(start("other"));  // already on: nothing changes
  {
    // The state is read under the slot lock, and the block releases it before social_stop needs
    // the same lock.
    std::lock_guard<framework::PoisonableMutex> hold(presence_slot().lock);
    ASSERT_TRUE(presence_slot().state);
    EXPECT_EQ(presence_slot().state->own_peer_id, "me");
  }
  EXPECT_FALSE(UdpSocket::bind(ep("0.0.0.0:23456")));
  EXPECT_NULL_REPLY(social_stop(json::object(), app));
  EXPECT_NULL_REPLY(social_stop(json::object(), app));
  // The socket made for this check is a temporary that closes at the end of the statement, so the
  // start below can bind the port again.
  EXPECT_TRUE(UdpSocket::bind(ep("0.0.0.0:23456"))) << "both handles closed after stop";
  EXPECT_NULL_REPLY(start("again"));
}

TEST_F(Presence, PeerIdIsLimitedTo64BytesBeforeAnythingElse) {
  const std::string euro = "\xE2\x82\xAC";
  std::string id66;
  // 22 characters of three bytes each make 66 bytes: within 64 by characters, over it by bytes.
  // The refusal shows that bytes are counted.
  for (int i = 0; i < 22; ++i) id66 += euro;
  struct Case {
    std::string id;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"", std::nullopt},
      {std::string(64, 'x'), std::nullopt},
      {std::string(65, 'x'), "peer_id too long: 65 (max 64)"},
      {id66, "peer_id too long: 66 (max 64)"},
  };
  for (const Case& c : cases) {
    auto r = start(c.id);
    if (c.error) {
      EXPECT_EQ(r, framework::Result<nlohmann::ordered_json>(framework::err(*c.error)));
    } else {
      EXPECT_NULL_REPLY(r);
    }
    // Without this stop the next start would find presence on and answer null without setting
    // anything up. After a refused id nothing is on, and stopping must still succeed.
    ASSERT_TRUE(stop_presence());
  }
  // Also while on, and with a poisoned slot lock.
  ASSERT_NULL_REPLY(start("me"));
  EXPECT_EQ(start(std::string(65, 'x')).error(), "peer_id too long: 65 (max 64)");
  presence_slot().lock.poison();
  // The length error wins over the poison text, so the id is checked before the lock's poison is
  // looked at.
  EXPECT_EQ(start(std::string(65, 'x')).error(), "peer_id too long: 65 (max 64)");
}

TEST_F(Presence, PoisonedSlotLockAnswersEveryCommandWithTheSameText) {
  ASSERT_NULL_REPLY(start("me"));
  presence_slot().lock.poison();
  const json bc = {{"nickname", "n"}, {"dailySteps", 1}, {"activityScore", 2},
                   {"movementState", "m"}, {"petSkin", "s"}};
  // The second round shows that reporting the poison does not clear it: all four commands,
  // social_stop included, go on failing.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(start("x").error(), kPoisoned);
    EXPECT_EQ(social_broadcast(bc, app).error(), kPoisoned);
    EXPECT_EQ(social_get_peers(json::object(), app).error(), kPoisoned);
    EXPECT_EQ(social_stop(json::object(), app).error(), kPoisoned);
  }
  std::lock_guard<framework::PoisonableMutex> hold(presence_slot().lock);
  EXPECT_TRUE(presence_slot().state) << "the state stays as it was";
}

TEST_F(Presence, BindFailureNamesThePortAndLeavesPresenceOff) {
  auto bound = UdpSocket::bind(ep("0.0.0.0:23456"));
  ASSERT_TRUE(bound);
  // Held in an optional so that reset() can give up the port halfway through the test.
  std::optional<UdpSocket> holder(std::move(*bound));
  EXPECT_EQ(start("me").error(),
            "Failed to bind UDP port 23456: Address already in use (os error 98). Is another "
            "instance running?");
  EXPECT_EQ(reply_text(social_get_peers(json::object(), app)), "[]");
  holder.reset();
  EXPECT_NULL_REPLY(start("me"));
}

TEST_F(Presence, SocketsAreNotInheritedByChildProcesses) {
  ASSERT_NULL_REPLY(start("me"));
  {
    std::lock_guard<framework::PoisonableMutex> hold(presence_slot().lock);
    const int fd = presence_slot().state->socket->native_handle();
    // The close-on-exec flag belongs to one descriptor, not to the socket behind it. A duplicate
    // has a flag of its own, which is why the child's listing is checked too.
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
  }
  // The child lists its own open descriptors: neither handle of the bound socket may be there.
  FILE* child = ::popen("ls -l /proc/self/fd", "r");
  ASSERT_NE(child, nullptr);
  std::string listing;
  char buf[512];
  while (std::fgets(buf, sizeof buf, child)) listing += buf;
  ::pclose(child);
  // An empty listing would pass the "socket:" search below for the wrong reason; a "->" shows that
  // descriptors were really listed.
  EXPECT_NE(listing.find("->"), std::string::npos) << listing;
  // The fixture's injector is open at this point as well, so its descriptor must stay out of the
  // child too.
  EXPECT_EQ(listing.find("socket:"), std::string::npos) << listing;
}

TEST_F(Presence, BroadcastSendsOneHeartbeatWithCutTextsAndClampedScore) {
  Observer obs;
  ASSERT_TRUE(testing::set_net_config({.broadcast_host = "127.0.0.1", .broadcast_port = obs.port()}));
  test::FakeClock clock;
  testing::set_clock(clock.as_clock());
  const json before = {{"nickname", "early"}, {"dailySteps", 1}, {"activityScore", 1},
                       {"movementState", ""}, {"petSkin", ""}};
  EXPECT_NULL_REPLY(social_broadcast(before, app));  // off: sends nothing
  ASSERT_NULL_REPLY(start("me"));
  EXPECT_NULL_REPLY(start("other"));

  const std::string e = "\xE2\x82\xAC";  // three bytes, one character
  auto rep = [](const std::string& s, int n) {
    std::string o;
    for (int i = 0; i < n; ++i) o += s;
    return o;
  };
  struct Case {
    json args;
    Heartbeat sent;
  };
  auto args = [](std::string n, json steps, json score, std::string m, std::string s) {
    return json{{"nickname", n}, {"dailySteps", steps}, {"activityScore", score},
                {"movementState", m}, {"petSkin", s}};
  };
  // Each text is tried at its limit and one over: 30 characters for the nickname, 10 for the
  // movement state, 50 for the skin. The row of euro signs shows that characters are counted: 31
  // signs, 93 bytes, become 30 signs, 90 bytes. Scores of 101 and 255 go out as 100. The id is
  // "me" in every row because the second start changed nothing.
  const std::vector<Case> cases = {
      {args("", 0, 0, "", ""), {"me", "", 0, 0, "", "", "0.1.0"}},
      {args(rep("a", 30), UINT64_MAX, 99, rep("m", 10), rep("s", 50)),
       {"me", rep("a", 30), UINT64_MAX, 99, rep("m", 10), rep("s", 50), "0.1.0"}},
      {args(rep("a", 31), 5, 100, rep("m", 11), rep("s", 51)),
       {"me", rep("a", 30), 5, 100, rep("m", 10), rep("s", 50), "0.1.0"}},
      {args(rep(e, 31), 5, 101, rep(e, 11), rep(e, 51)),
       {"me", rep(e, 30), 5, 100, rep(e, 10), rep(e, 50), "0.1.0"}},
      {args("q\"\n", 5, 255, "w", "c"), {"me", "q\"\n", 5, 100, "w", "c", "0.1.0"}},
  };
  for (const Case& c : cases) {
    ASSERT_NULL_REPLY(social_broadcast(c.args, app));
    std::string expected;
    serialize_heartbeat(c.sent, expected);
    EXPECT_EQ(obs.next(), expected);  // the first datagram: nothing went out while off
    // Moves past the gap; otherwise the next call would answer null but send nothing, and next()
    // would wait out its time limit.
    clock.advance(MIN_HEARTBEAT_GAP);
  }
  // Two calls a gap apart, two datagrams.
  ASSERT_TRUE(social_broadcast(cases[0].args, app));
  clock.advance(MIN_HEARTBEAT_GAP);
  ASSERT_TRUE(social_broadcast(cases[1].args, app));
  // Which of the two calls runs first is unspecified, but that does not matter to an inequality. A
  // missing second datagram fails inside next().
  EXPECT_NE(obs.next(), obs.next());
}

TEST_F(Presence, APageInALoopSendsAboutOneHeartbeatASecond) {
  Observer obs;
  ASSERT_TRUE(testing::set_net_config({.broadcast_host = "127.0.0.1", .broadcast_port = obs.port()}));
  test::FakeClock clock;
  testing::set_clock(clock.as_clock());
  ASSERT_NULL_REPLY(start("me"));
  auto args = [](std::uint64_t steps) {
    return json{{"nickname", "n"}, {"dailySteps", steps}, {"activityScore", 1},
                {"movementState", "m"}, {"petSkin", "s"}};
  };
  // 5 s of a call every 10 ms: every call is answered as sent, one a second leaves.
  std::vector<std::uint64_t> sent_at;
  // The fake time travels in dailySteps, so each datagram tells when it was let through. The 500
  // calls fall at 0, 10 and so on up to 4990 ms.
  for (std::uint64_t ms = 0; ms < 5000; ms += 10) {
    ASSERT_NULL_REPLY(social_broadcast(args(ms), app));
    clock.advance(10ms);
  }
  // The sending is over by now, so a short wait that brings nothing means the queue is empty.
  ASSERT_TRUE(obs.sock.set_receive_timeout(300ms));
  for (;;) {
    std::array<std::uint8_t, 2048> buf{};
    RecvOutcome r = obs.sock.receive(buf);
    if (r.kind != RecvOutcome::Kind::datagram) break;
    auto hb = decode_heartbeat(std::span<const std::uint8_t>(buf.data(), r.size));
    ASSERT_TRUE(hb);
    sent_at.push_back(hb->daily_steps);
  }
  // One at 0, then one every 900 ms. The next would be due at 5400, after the last call at 4990.
  EXPECT_EQ(sent_at, (std::vector<std::uint64_t>{0, 900, 1800, 2700, 3600, 4500}));
}

TEST_F(Presence, BroadcastInANetworkWithOnlyLoopbackAnswersTheSendError) {
  ASSERT_NULL_REPLY(start("me"));  // the real constants: 255.255.255.255:23456
  const json bc = {{"nickname", "n"}, {"dailySteps", 1}, {"activityScore", 2},
                   {"movementState", "m"}, {"petSkin", "s"}};
  // A call inside the gap answers null, as the loop test shows. The second call here follows at
  // once and still gets the send error, so a failed send does not start the gap.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(social_broadcast(bc, app).error(), "Network is unreachable (os error 101)");
  EXPECT_EQ(reply_text(social_get_peers(json::object(), app)), "[]") << "still on";
}

TEST_F(Presence, ListenerFillsTheListingAndAnnouncesPeers) {
  ASSERT_NULL_REPLY(start("me"));
  ASSERT_TRUE(deliver_until_seen(heartbeat_text("friend"), "\"friend\""));
  SocialPeer expected{"friend", "Ann", 3, 4, "walk", "cat", true};
  std::string text;
  serialize_social_peer(expected, text);
  const auto events = app->events();
  EXPECT_EQ(events.front().name, "social-peer-update");
  EXPECT_EQ(events.front().payload, text);

  auto listing = social_get_peers(json::object(), app);
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->dump(), "[" + text + "]");

  // Stopping forgets the peers without telling anyone; a new start begins empty.
  const auto count = app->events().size();
  ASSERT_NULL_REPLY(social_stop(json::object(), app));
  EXPECT_EQ(app->events().size(), count);
  ASSERT_NULL_REPLY(start("me"));
  EXPECT_EQ(social_get_peers(json::object(), app)->dump(), "[]");
}

TEST_F(Presence, OverLongDatagramIsReportedAndDroppedWhole) {
  ASSERT_NULL_REPLY(start("me"));
  std::string exact = heartbeat_text("exact");
  // The reader allows trailing spaces, so the padding changes only the length: 4096 bytes must be
  // accepted, and the 4097 of the other text are dropped for their size alone.
  exact.resize(4096, ' ');
  std::string over = heartbeat_text("over");
  over.resize(4097, ' ');
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(injector->send_to(bytes_of(over), ep("127.0.0.1:23456")));
  // The long datagram was sent first, so once "exact" has been announced the listener has already
  // dealt with it.
  const bool seen = deliver_until_seen(exact, "\"exact\"");
  // The capture ends before the assertions below, so that an early return cannot leave stderr
  // captured.
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(seen);
  EXPECT_EQ(err, "social recv error: Message too long (os error 90)\n");
  for (const auto& e : app->events()) EXPECT_EQ(e.payload.find("\"over\""), std::string::npos);
}

TEST_F(Presence, PoisonedPeerTableListsNothing) {
  ASSERT_NULL_REPLY(start("me"));
  ASSERT_TRUE(deliver_until_seen(heartbeat_text("friend"), "\"friend\""));
  {
    std::lock_guard<framework::PoisonableMutex> hold(presence_slot().lock);
    // A friend is in the table, yet the listing below is "[]": a poisoned table reads as empty,
    // whereas a poisoned slot lock is answered with an error.
    presence_slot().state->peers->lock.poison();
  }
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(reply_text(social_get_peers(json::object(), app)), "[]");
  std::lock_guard<framework::PoisonableMutex> hold(presence_slot().lock);
  presence_slot().state->peers->lock.clear_poison();
}

TEST_F(Presence, PoisonedRunningFlagIsReportedOnStartAndStop) {
  // This state is made by hand and never enters the slot, so TearDown does not reach it and the
  // test must stop the listener itself.
  PresenceState st = new_presence_state("me");
  st.running->lock.poison();
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(st.start_listener(app));
  EXPECT_TRUE(st.socket);
  st.stop_listener();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "social: running mutex poisoned on start: poisoned lock: another task failed inside\n"
            "social: running mutex poisoned on stop: poisoned lock: another task failed inside\n");
  EXPECT_FALSE(st.listener);
  EXPECT_FALSE(st.running->value);
}

TEST_F(Presence, FloodFromOneHostGetsItsShareOfPeersAndLeavesTheListenerAnswering) {
  ASSERT_NULL_REPLY(start("me"));
  ASSERT_TRUE(deliver_until_seen(heartbeat_text("marker", "round-start"), "round-start"));
  auto rep = [](char c, std::size_t n) { return std::string(n, c); };
  // Makes hostile datagram number i, one of eleven kinds in turn. With 12 rounds of 30, each kind
  // comes up at least 32 times.
  auto bad = [&](int i) -> std::string {
    const std::string n = "bad-" + std::to_string(i);
    std::string s;
    switch (i % 11) {
      case 0: return "{\"peerId\":\"" + n;
      case 1: return std::string(1, '\0');
      case 2: return "";
      case 3: serialize_heartbeat({n, "n", 1, 1, "m", "s", "0.1.1"}, s); return s;
      case 4:  // a nickname that is no text
        serialize_heartbeat({n, "n", 1, 1, "m", "s", "0.1.0"}, s);
        return s.replace(s.find("\"nickname\":\"n\""), 14, "\"nickname\":7");
      case 5:  // a score no byte holds
        serialize_heartbeat({n, "n", 1, 255, "m", "s", "0.1.0"}, s);
        return s.replace(s.find("\"activityScore\":255"), 19, "\"activityScore\":256");
      case 6: return heartbeat_text("bad-" + rep('x', 70));
      case 7: return heartbeat_text("me");
      // At 6002 bytes this is over the 4096 the listener takes, so it is dropped as too long, like
      // the next case, before its nesting matters.
      case 8: return "[" + rep('[', 3000) + rep(']', 3000) + "]";
      case 9: return heartbeat_text(n) + rep(' ', 4000);  // longer than the buffer
      default: return "{\"x\":\"\xff\xfe\"}";
    }
  };
  ::testing::internal::CaptureStderr();
  // Rounds of new peers and hostile datagrams; each round ends once the listener has taken in the
  // marker's refresh, so the rounds fall into successive rate windows and 120 peers knock.
  bool answered = true;
  int good = 0, hostile = 0;
  for (int round = 0; round < 12 && answered; ++round) {
    for (int i = 0; i < 10; ++i) {
      const std::string d = heartbeat_text("good-" + std::to_string(good++));
      ASSERT_TRUE(injector->send_to(bytes_of(d), ep("127.0.0.1:23456")));
    }
    for (int i = 0; i < 30; ++i) {
      const std::string d = bad(hostile++);
      ASSERT_TRUE(injector->send_to(bytes_of(d), ep("127.0.0.1:23456")));
    }
    // The mark changes the nickname each round, so the refresh makes an event that can be told
    // from older ones. "round-1" is also part of "round-10", but it is waited for before
    // "round-10" is sent.
    const std::string mark = "round-" + std::to_string(round);
    answered = deliver_until_seen(heartbeat_text("marker", mark), mark);
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(answered) << "the listener stopped answering";

  auto listing = social_get_peers(json::object(), app);
  ASSERT_TRUE(listing);
  // Everything came from one address, which gets its share of the table and no more.
  EXPECT_EQ(listing->size(), MAX_PEERS_PER_SENDER);
  bool marker_listed = false;
  for (const auto& p : *listing) {
    const auto id = p["peerId"].get<std::string>();
    marker_listed |= id == "marker";
    EXPECT_TRUE(id.rfind("good-", 0) == 0 || id == "marker") << id;
  }
  EXPECT_TRUE(marker_listed);
  for (const auto& e : app->events()) {
    EXPECT_EQ(e.payload.find("\"bad-"), std::string::npos) << e.payload;
    EXPECT_EQ(e.payload.find("\"peerId\":\"me\""), std::string::npos) << e.payload;
  }
  // Only the over-long datagrams print, counted, a line per interval at most.
  const std::string line = "social recv error: Message too long (os error 90)";
  std::size_t at = 0, lines = 0;
  while (at < err.size()) {
    ASSERT_EQ(err.compare(at, line.size(), line), 0) << err.substr(at, 200);
    // With no newline left, find() gives npos and adding 1 wraps to 0. The assertion below catches
    // that; without it the loop would start again from the beginning.
    at = err.find('\n', at) + 1;
    ASSERT_NE(at, 0u);
    ++lines;
  }
  EXPECT_GT(lines, 0u);
  // Cases 8 and 9 send 64 over-long datagrams in all, 32 each, yet no more than three lines may
  // come out.
  EXPECT_LE(lines, 3u) << err;
}

}  // namespace
}  // namespace social
