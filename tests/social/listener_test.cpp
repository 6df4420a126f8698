/*
 * Runs social_receive_loop on the test's own thread against scripted arrivals and a fake clock, so
 * seconds of traffic pass without waiting. Datagrams are built from HbFields by hb, go through the
 * loop, and come out as rows in the peer table, events at the emitter and diagnostic lines, which
 * LoopRun collects for checking. Table, running flag and clock are shared between the test and the
 * loop; the flag must be up before the loop starts, and go sees to that. Tests that need another
 * receiver, or a flag that is down or poisoned, fill ListenerInputs themselves. The last test
 * calls collect_stale_peers directly, without a loop.
 */
#include "social/discovery/listener.h"

#include "support/fakes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <stdexcept>

namespace social {
namespace {

using namespace std::chrono_literals;
using test::Arrival;
using test::datagram;
using test::RecordingEmitter;
using test::timeout;

// The defaults make a heartbeat the listener accepts, so a test names just the fields it is about.
// score is wider than the eight bits of a real heartbeat so that larger values can be asked for.
struct HbFields {
  std::string id = "peer";
  std::string nickname = "Ann";
  std::uint64_t steps = 10;
  unsigned score = 5;
  std::string movement = "walk";
  std::string skin = "cat";
  std::string version = "0.1.0";
};

std::string hb(const HbFields& f) {
  // Scores above 255 are first written as 255, then replaced in the finished text: 300 goes
  // through the writer as 255 and leaves as 300.
  Heartbeat h{f.id, f.nickname, f.steps, static_cast<std::uint8_t>(f.score > 255 ? 255 : f.score),
              f.movement, f.skin, f.version};
  std::string out;
  serialize_heartbeat(h, out);
  if (f.score > 255) {  // a value the writer cannot produce
    auto pos = out.find("\"activityScore\":255");
    // 19 is the length of the searched text: 15 for the quoted key, one for the colon, three for
    // the digits. If the writer spaced its output differently, find would fail and replace would
    // throw.
    out.replace(pos, 19, "\"activityScore\":" + std::to_string(f.score));
  }
  return out;
}
// Repeats a whole string, not a byte, so characters of several bytes stay intact: 30 copies of a
// three-byte character are 30 characters in 90 bytes.
std::string rep(const std::string& s, int n) {
  std::string o;
  for (int i = 0; i < n; ++i) o += s;
  return o;
}

std::string hb(std::string id) { return hb(HbFields{.id = std::move(id)}); }

// A sender address of its own for each number: 10.0.<n/256>.<n%256>, never the default 10.0.0.1.
std::uint32_t host(int n) { return 0x0A010000u + static_cast<std::uint32_t>(n); }

// Expected payloads come from the record writer itself, so tests compare the fields of a peer and
// not hand-written JSON.
std::string peer_text(const SocialPeer& p) {
  std::string out;
  serialize_social_peer(p, out);
  return out;
}

// Runs the loop on this thread over a script and keeps what it left behind.
struct LoopRun {
  std::shared_ptr<RecordingEmitter> emitter = std::make_shared<RecordingEmitter>();
  std::shared_ptr<PeerTable> peers = std::make_shared<PeerTable>();
  std::shared_ptr<RunningFlag> running = std::make_shared<RunningFlag>();
  std::vector<std::string> lines;
  std::size_t receives = 0;
  std::function<void(std::size_t)> on_receive;  // before each receive, with its number
  test::FakeClock clock;

  // Returns when the loop does, after which the fields can be read without locking. A null app
  // means the recording emitter; a test that passes its own finds nothing in payloads().
  void go(std::deque<Arrival> script, std::string own = "me",
          std::shared_ptr<framework::Emitter> app = nullptr) {
    running->value = true;
    ListenerInputs in;
    in.app = app ? app : emitter;
    // The receiver shares the clock and the running flag with the loop: arrivals set the time the
    // loop reads, and the flag is what the loop stops on.
    in.socket = std::make_unique<test::ScriptedReceiver>(
        std::move(script), clock, running, [this](std::size_t call) {
          ++receives;
          if (on_receive) on_receive(call);
        });
    in.own_peer_id = std::move(own);
    in.peers = peers;
    in.running = running;
    in.clock = clock.as_clock();
    in.diagnostic = [this](std::string_view l) { lines.emplace_back(l); };
    social_receive_loop(std::move(in));
  }

  // Checks the name of each event as well, so tests that compare payloads need not.
  std::vector<std::string> payloads() const {
    std::vector<std::string> out;
    for (const auto& e : emitter->events()) {
      EXPECT_EQ(e.name, "social-peer-update");
      out.push_back(e.payload);
    }
    return out;
  }
};

TEST(Listener, AcceptedHeartbeatIsStoredAndAnnouncedEveryTime) {
  LoopRun r;
  r.go({datagram(0ms, hb("a")), datagram(10ms, hb("a")),
        datagram(20ms, hb(HbFields{.id = "a", .nickname = "Bea", .steps = 99, .score = 100}))});
  const SocialPeer first{"a", "Ann", 10, 5, "walk", "cat", true};
  const SocialPeer last{"a", "Bea", 99, 100, "walk", "cat", true};
  // The second heartbeat equals the first and is announced all the same; an event does not depend
  // on a change.
  EXPECT_EQ(r.payloads(), (std::vector<std::string>{peer_text(first), peer_text(first), peer_text(last)}));
  ASSERT_EQ(r.peers->entries.size(), 1u);
  EXPECT_EQ(r.peers->entries.at("a").peer, last);
  // The clock stands at the last arrival, 20 ms, so the row carries the time of the newest
  // heartbeat and not of the first.
  EXPECT_EQ(r.peers->entries.at("a").last_seen, r.clock.now());
  EXPECT_TRUE(r.lines.empty());
  EXPECT_EQ(r.emitter->emit_to_calls(), 0);
}

TEST(Listener, DropsWithoutMessageOrEvent) {
  const std::string three = "\xE2\x82\xAC";
  // Versions must match as exact text, a trailing blank included. The id limit counts bytes: 22
  // three-byte characters are 66 bytes, over 64 although few in number. An id made of controls
  // alone is empty once they are stripped, and is dropped like an empty one.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty datagram", ""},
      {"not JSON", "hello"},
      {"truncated heartbeat", hb("x").substr(0, 40)},
      {"own heartbeat", hb("me")},
      {"version 0.1", hb(HbFields{.id = "x", .version = "0.1"})},
      {"version 0.1.0.0", hb(HbFields{.id = "x", .version = "0.1.0.0"})},
      {"version 0.2.0", hb(HbFields{.id = "x", .version = "0.2.0"})},
      {"version with a blank", hb(HbFields{.id = "x", .version = "0.1.0 "})},
      {"empty version", hb(HbFields{.id = "x", .version = ""})},
      {"peer id of 65 bytes", hb(rep("i", 65))},
      {"peer id of 22 three-byte characters", hb(rep(three, 22))},
      {"empty peer id", hb("")},
      {"peer id of controls alone", hb("\x01\xE2\x80\xAE\xC2\x85")},
  };
  for (const auto& [name, bytes] : cases) {
    // A new run per case keeps the table, the window and the lines of one case out of the next.
    LoopRun r;
    r.go({datagram(0ms, bytes)});
    EXPECT_TRUE(r.emitter->events().empty()) << name;
    EXPECT_TRUE(r.peers->entries.empty()) << name;
    EXPECT_TRUE(r.lines.empty()) << name;
  }
}

TEST(Listener, KeepsFieldsAtTheSendersLimits) {
  const std::string three = "\xE2\x82\xAC";
  // The id is at its limit in bytes, the other texts at theirs in characters: the nickname is 30
  // characters but 90 bytes, so a limit counted in bytes would cut it.
  HbFields f{.id = rep("i", 64), .nickname = rep(three, 30), .steps = MAX_PAGE_STEPS, .score = 100,
             .movement = rep(three, 10), .skin = rep("s", 50)};
  // Padding up to the whole buffer is still one heartbeat.
  std::string bytes = hb(f);
  // Blanks after a JSON value are allowed, so a datagram that fills the buffer to its last byte
  // must not be taken for one that was cut off.
  bytes.resize(RECV_BUFFER_SIZE, ' ');
  LoopRun r;
  r.go({datagram(0ms, bytes)});
  ASSERT_EQ(r.peers->entries.size(), 1u);
  EXPECT_EQ(r.peers->entries.begin()->second.peer,
            (SocialPeer{f.id, f.nickname, f.steps, 100, f.movement, f.skin, true}));
}

TEST(Listener, CutsOverLongTextsAndClampsNumbersForThePages) {
  const std::string three = "\xE2\x82\xAC";
  struct Case {
    const char* name;
    HbFields sent;
    SocialPeer kept;
  };
  // Texts are cut by characters: 31 three-byte ones keep 30, or 90 bytes, and are never split
  // inside one. Stripping removes the control itself and leaves the visible rest, so an escape
  // sequence keeps its "[2J" and markup passes unchanged. Two literals are split because the
  // letter after the \x escape is also a hex digit and would be read as part of it.
  const std::vector<Case> cases = {
      {"nickname of 31 characters", {.id = "n", .nickname = rep("a", 31)},
       {"n", rep("a", 30), 10, 5, "walk", "cat", true}},
      {"nickname of 31 three-byte characters", {.id = "n", .nickname = rep(three, 31)},
       {"n", rep(three, 30), 10, 5, "walk", "cat", true}},
      {"nickname of 30 three-byte characters", {.id = "n", .nickname = rep(three, 30)},
       {"n", rep(three, 30), 10, 5, "walk", "cat", true}},
      {"movement state of 11 characters", {.id = "m", .movement = rep("m", 11)},
       {"m", "Ann", 10, 5, rep("m", 10), "cat", true}},
      {"pet skin of 51 characters", {.id = "s", .skin = rep("s", 51)},
       {"s", "Ann", 10, 5, "walk", rep("s", 50), true}},
      {"score 101", {.id = "c", .score = 101}, {"c", "Ann", 10, 100, "walk", "cat", true}},
      {"score 255", {.id = "c", .score = 255}, {"c", "Ann", 10, 100, "walk", "cat", true}},
      {"steps 2^64-1", {.id = "c", .steps = UINT64_MAX}, {"c", "Ann", MAX_PAGE_STEPS, 5, "walk", "cat", true}},
      {"controls in every text",
       {.id = "i\x1b[2J", .nickname = "<b>A\xE2\x80\xAEnn</b>", .movement = "w\xC2\x9B" "alk", .skin = "\x7f" "cat"},
       {"i[2J", "<b>Ann</b>", 10, 5, "walk", "cat", true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopRun r;
    r.go({datagram(0ms, hb(c.sent))});
    EXPECT_EQ(r.payloads(), std::vector<std::string>{peer_text(c.kept)});
    // The row is stored under the cleaned id, so "i[2J" is the key and not the id as sent.
    ASSERT_EQ(r.peers->entries.count(c.kept.peer_id), 1u);
    EXPECT_EQ(r.peers->entries.at(c.kept.peer_id).peer, c.kept);
  }
}

TEST(Listener, ReceiveErrorsArePrintedAndTheLoopGoesOn) {
  LoopRun r;
  // The timeout adds no line, and the heartbeat after both is handled as usual.
  r.go({test::receive_error(0ms, "Message too long (os error 90)"), timeout(1000ms),
        datagram(1500ms, hb("a"))});
  EXPECT_EQ(r.lines, (std::vector<std::string>{"social recv error: Message too long (os error 90)"}));
  EXPECT_EQ(r.payloads().size(), 1u);
}

// 20 s of 500 oversized datagrams a second: a line at most per interval, every error counted.
TEST(Listener, AFloodOfReceiveErrorsIsCountedAndReportedOncePerInterval) {
  std::deque<Arrival> s;
  for (int i = 0; i < 10000; ++i) s.push_back(test::receive_error(i * 2ms, "Message too long (os error 90)"));
  // The last error arrives at 19998 ms. These two idle turns give the loop the chance to report
  // what it had held back until then.
  s.push_back(timeout(25000ms));
  s.push_back(timeout(26000ms));
  LoopRun r;
  r.go(std::move(s));
  ASSERT_FALSE(r.lines.empty());
  EXPECT_EQ(r.lines.front(), "social recv error: Message too long (os error 90)");
  // One line at once, then at most one per full interval within 25 s; the division rounds down.
  EXPECT_LE(r.lines.size(), 1 + 25 / RECV_ERROR_REPORT_INTERVAL.count());
  std::uint64_t counted = 0;
  for (const std::string& line : r.lines) {
    EXPECT_EQ(line.rfind("social recv error: Message too long (os error 90)", 0), 0u) << line;
    // A line stands for one error, plus the number it gives for those held back. That number
    // follows the last " (", since the first one belongs to "(os error 90)". A lost or doubly
    // counted error moves the sum off 10000.
    ++counted;
    if (line.find("more like") != std::string::npos)
      counted += std::stoull(line.substr(line.rfind(" (") + 2));
  }
  EXPECT_EQ(counted, 10000u);
}

TEST(Listener, LooksAtNoMoreThan100DatagramsPerWindow) {
  std::deque<Arrival> s;
  s.push_back(datagram(0ms, hb("known")));                                   // 1
  // Each junk datagram has its own sender, so the window's total runs out and not one address's
  // share.
  for (int i = 0; i < 98; ++i) s.push_back(datagram(1ms, "junk", host(i)));  // 2..99
  s.push_back(datagram(2ms, hb("x"), host(500)));                            // 100
  for (int i = 0; i < 50; ++i)                                               // 101..150: unread
    s.push_back(datagram(3ms, hb(HbFields{.id = "known", .nickname = "late"}), host(600 + i)));
  // Began in the old window: its turn started before the clock moved on.
  s.push_back(datagram(1000ms, hb(HbFields{.id = "known", .nickname = "late"})));
  // After this the turn for the next heartbeat starts at 1001 ms, more than a second after the
  // window began, so it is counted in a new one.
  s.push_back(timeout(1001ms));
  s.push_back(datagram(1002ms, hb(HbFields{.id = "known", .nickname = "fresh"})));
  LoopRun r;
  r.go(std::move(s));
  const auto p = r.payloads();
  // One event each for "known", "x" as the hundredth datagram, and "fresh"; the 51 late ones leave
  // no trace.
  ASSERT_EQ(p.size(), 3u);
  EXPECT_NE(p[0].find("\"known\""), std::string::npos);
  EXPECT_NE(p[1].find("\"x\""), std::string::npos);
  EXPECT_NE(p[2].find("\"fresh\""), std::string::npos);
  EXPECT_EQ(r.peers->entries.at("known").peer.nickname, "fresh");
}

TEST(Listener, OwnAndFilteredDatagramsCountTowardTheWindow) {
  std::deque<Arrival> s;
  // 50 own heartbeats and 50 of another version use up the 100 of the window, so the valid one
  // after them is not looked at although none of the earlier ones was stored.
  for (int i = 0; i < 50; ++i) s.push_back(datagram(0ms, hb("me"), host(i)));
  for (int i = 0; i < 50; ++i) s.push_back(datagram(0ms, hb(HbFields{.id = "v", .version = "9"}), host(50 + i)));
  s.push_back(datagram(0ms, hb("a"), host(100)));
  LoopRun r;
  r.go(std::move(s));
  EXPECT_TRUE(r.emitter->events().empty());
  EXPECT_TRUE(r.peers->entries.empty());
}

TEST(Listener, TableHoldsAtMost50Peers) {
  std::deque<Arrival> s;
  // With one address per peer no sender comes near its own limit, and 52 datagrams stay within the
  // window, so the table size alone decides.
  for (int i = 0; i < 49; ++i) s.push_back(datagram(0ms, hb("p" + std::to_string(i)), host(i)));
  s.push_back(datagram(0ms, hb("p49"), host(49)));  // the 50th is still stored
  s.push_back(datagram(0ms, hb("p50"), host(50)));  // full: dropped without an event
  s.push_back(datagram(0ms, hb(HbFields{.id = "p7", .nickname = "again"}), host(7)));  // known: refreshed
  LoopRun r;
  r.go(std::move(s));
  const auto p = r.payloads();
  // 50 first heartbeats and the refresh of p7 make 51; p50 adds none.
  ASSERT_EQ(p.size(), 51u);
  EXPECT_NE(p[49].find("\"p49\""), std::string::npos);
  EXPECT_NE(p[50].find("\"again\""), std::string::npos);
  EXPECT_EQ(r.peers->entries.size(), 50u);
  EXPECT_EQ(r.peers->entries.count("p50"), 0u);
}

// A flood from one address, of distinct valid heartbeats, at a rate far above the window's or
// just under one sender's share: a peer elsewhere beating once a second stays listed throughout.
TEST(Listener, RateAndTableAreFairPerSenderAddress) {
  const std::uint32_t flooder = host(1), real = host(2);
  struct Case {
    const char* name;
    int flood_per_second;
  };
  // A thousand a second overruns the window of 100 and tests the sharing of the rate. Ten a second
  // fits in the window, but brings a new id each time and so presses on the table alone.
  for (const Case& c : {Case{"a thousand a second", 1000}, Case{"ten new ids a second", 10}}) {
    SCOPED_TRACE(c.name);
    std::deque<Arrival> s;
    int id = 0;
    for (int sec = 0; sec < 30; ++sec) {
      const auto base = std::chrono::milliseconds(sec * 1000);
      for (int i = 0; i < c.flood_per_second; ++i)
        s.push_back(datagram(base + std::chrono::milliseconds(i * 400 / c.flood_per_second),
                             hb("flood" + std::to_string(id++)), flooder));
      // The peer joins once the flood has had time to fill the table.
      s.push_back(datagram(base + 500ms, sec < 8 ? std::string("x") : hb("real"), real));
      s.push_back(datagram(base + 999ms, "probe", host(3)));  // a turn to sample the table on
    }
    LoopRun r;
    // Before each receive, the table as the turn before left it: sampled just ahead of the probe.
    std::vector<bool> listed;
    std::size_t most_from_flooder = 0;
    // The flood plus the peer's datagram and the probe. The probe is the last of each second, so
    // its call number leaves the remainder per_second - 1.
    const std::size_t per_second = static_cast<std::size_t>(c.flood_per_second) + 2;
    r.on_receive = [&](std::size_t call) {
      std::size_t mine = 0;
      for (const auto& [key, entry] : r.peers->entries) mine += entry.sender == flooder;
      most_from_flooder = std::max(most_from_flooder, mine);
      if (call % per_second == per_second - 1) listed.push_back(r.peers->entries.count("real") == 1);
    };
    r.go(std::move(s));
    ASSERT_EQ(listed.size(), 30u);
    // The peer beats from second 8 on, so samples 8 to 29, 22 in all, must find it.
    EXPECT_EQ(std::count(listed.begin() + 8, listed.end(), true), 22);
    EXPECT_LE(most_from_flooder, MAX_PEERS_PER_SENDER);
  }
}

// A flood spread over 20 addresses, enough to fill the table five times over, of new ids each
// time or of five ids per address beating again: a peer from another address, beating once a
// second and joining once the table is full, is listed from its first beat on, no address holds
// more than its limit, and a peer that loses its row is announced gone.
TEST(Listener, APeerKeepsItsRowUnderAFloodFromManyAddresses) {
  const std::uint32_t real = host(100);
  struct Case {
    const char* name;
    bool new_ids;
  };
  for (const Case& c : {Case{"new ids", true}, Case{"five ids per address", false}}) {
    SCOPED_TRACE(c.name);
    // 20 addresses with 50 datagrams each make 1000 a second, ten times the window.
    constexpr int kAddresses = 20, kPerAddress = 50, kSeconds = 30;
    std::deque<Arrival> s;
    int id = 0;
    for (int sec = 0; sec < kSeconds; ++sec) {
      const auto base = std::chrono::milliseconds(sec * 1000);
      // Addresses take turns within each step of 8 ms, so no single one gets ahead of the others.
      for (int i = 0; i < kPerAddress; ++i)
        for (int a = 0; a < kAddresses; ++a)
          s.push_back(datagram(base + std::chrono::milliseconds(i * 8),
                               hb("flood" + std::to_string(c.new_ids ? id++ : a * 10 + i % 5)), host(a)));
      // Until second 5 the peer sends junk, which leaves the table to the flood. Its first
      // heartbeat comes at 5.5 s.
      s.push_back(datagram(base + 500ms, sec < 5 ? std::string("x") : hb("real"), real));
      s.push_back(datagram(base + 999ms, "probe", host(3)));
    }
    LoopRun r;
    std::vector<bool> listed;
    std::size_t most_from_one = 0, most = 0;
    constexpr std::size_t kPerSecond = kAddresses * kPerAddress + 2;
    r.on_receive = [&](std::size_t call) {
      std::map<std::uint32_t, std::size_t> rows;
      // Counts rows per address while walking the table; the increment returns the new count, so
      // the highest count over all addresses and moments is kept.
      for (const auto& [key, entry] : r.peers->entries) most_from_one = std::max(most_from_one, ++rows[entry.sender]);
      most = std::max(most, r.peers->entries.size());
      if (call % kPerSecond == kPerSecond - 1) listed.push_back(r.peers->entries.count("real") == 1);
    };
    r.go(std::move(s));
    ASSERT_EQ(listed.size(), static_cast<std::size_t>(kSeconds));
    // Sample 4 is the last before the first heartbeat, sample 5 the first after it, so the peer
    // has to get its row at once, in a table that is already full.
    EXPECT_FALSE(listed[4]);
    EXPECT_EQ(std::count(listed.begin() + 5, listed.end(), true), kSeconds - 5);
    EXPECT_LE(most_from_one, MAX_PEERS_PER_SENDER);
    // Equality proves two things: the table did fill up, and it never went over its limit.
    EXPECT_EQ(most, MAX_PEERS);
    // Each row taken over was announced offline.
    std::size_t gone = 0;
    for (const auto& e : r.payloads()) gone += e.find("\"isOnline\":false") != std::string::npos;
    EXPECT_GT(gone, 0u);
  }
}

TEST(Listener, ExpiresPeersSilentForMoreThan15Seconds) {
  LoopRun r;
  // a is last heard at 0 ms and b at 1000 ms, so their limits fall at 15000 and 16000 ms. An age
  // equal to the limit still counts as present; one millisecond more does not.
  r.go({datagram(0ms, hb(HbFields{.id = "a", .nickname = "Ann"})), datagram(1000ms, hb("b")),
        timeout(15000ms),    // a is exactly 15 s old: stays
        timeout(15001ms),    // a goes
        timeout(16000ms),    // b is exactly 15 s old
        timeout(16001ms)});
  const auto p = r.payloads();
  ASSERT_EQ(p.size(), 4u);
  // The offline event repeats the last known fields and changes the online mark alone.
  EXPECT_EQ(p[2], peer_text({"a", "Ann", 10, 5, "walk", "cat", false}));
  EXPECT_NE(p[3].find("\"b\""), std::string::npos);
  EXPECT_NE(p[3].find("\"isOnline\":false"), std::string::npos);
  EXPECT_TRUE(r.peers->entries.empty());
}

TEST(Listener, EachExpiryEventFollowsItsOwnRemoval) {
  auto peers = std::make_shared<PeerTable>();
  // Runs on the listener thread while it holds the table lock.
  struct Probe final : framework::Emitter {
    std::shared_ptr<PeerTable> peers;
    std::vector<std::pair<std::string, bool>> seen;  // payload, entry still present
    void emit(std::string_view, std::string payload) override {
      if (payload.find("\"isOnline\":false") == std::string::npos) return;
      // The id starts at offset 11, after the opening brace, the quoted key peerId, the colon and
      // a quote. This needs peerId to be the first key and ids without escapes.
      const auto id = payload.substr(11, payload.find('"', 11) - 11);
      // Reads the table without locking, because the thread running this already holds the lock.
      seen.emplace_back(id, peers->entries.count(id) != 0);
    }
    void emit_to(std::string_view, std::string_view, std::string) override {}
  };
  auto probe = std::make_shared<Probe>();
  LoopRun r;
  // The probe must look at the table the loop works on, so it is set before go starts the loop.
  probe->peers = r.peers;
  r.go({datagram(0ms, hb("a")), datagram(0ms, hb("b")), timeout(20000ms)}, "me", probe);
  ASSERT_EQ(probe->seen.size(), 2u);
  // Both peers expire in the same pass, yet each must be gone from the table by the time its own
  // event is sent.
  for (const auto& [id, present] : probe->seen) EXPECT_FALSE(present) << id;
}

// Turns that the datagram itself ends early still run an expiry pass, so a stream of them
// cannot keep a silent peer listed.
TEST(Listener, PeersExpireOnTimeWhileDatagramsKeepArriving) {
  struct Case {
    const char* name;
    std::function<std::deque<Arrival>()> stream;  // arrivals from 10 s on
  };
  // 100 arrivals, one every 100 ms from 10000 to 19900 ms, with no timeout among them; the clock
  // moves by these datagrams alone.
  auto steady = [](std::function<std::string(int)> make) {
    std::deque<Arrival> s;
    for (int i = 0; i < 100; ++i) s.push_back(datagram(10000ms + i * 100ms, make(i)));
    return s;
  };
  const std::vector<Case> cases = {
      {"own heartbeats", [&] { return steady([](int) { return hb("me"); }); }},
      {"other versions", [&] { return steady([](int) { return hb(HbFields{.id = "v", .version = "1"}); }); }},
      {"over-long peer ids", [&] { return steady([](int) { return hb(rep("v", 65)); }); }},
      {"over the rate", [&] {
         std::deque<Arrival> s;
         // One every 5 ms is 200 a second, twice the window.
         for (int i = 0; i < 2000; ++i) s.push_back(datagram(10000ms + i * 5ms, "x"));
         return s;
       }},
      {"new peers while full", [&] {
         std::deque<Arrival> s;
         // These 49 and the stale peer fill the 50 rows, so the newcomers that follow meet a full
         // table.
         for (int i = 0; i < 49; ++i) s.push_back(datagram(10000ms, hb("f" + std::to_string(i)), host(i)));
         auto more = steady([](int i) { return hb("n" + std::to_string(i)); });
         s.insert(s.end(), more.begin(), more.end());
         return s;
       }},
  };
  for (const Case& c : cases) {
    LoopRun r;
    std::deque<Arrival> s{datagram(0ms, hb(HbFields{.id = "stale", .nickname = "Old"}))};
    auto rest = c.stream();
    s.insert(s.end(), rest.begin(), rest.end());
    Instant gone_at{};
    bool gone = false;
    struct Watch final : framework::Emitter {
      std::function<void(const std::string&)> on;
      void emit(std::string_view, std::string p) override { on(p); }
      void emit_to(std::string_view, std::string_view, std::string) override {}
    };
    auto watch = std::make_shared<Watch>();
    const auto start = r.clock.now();
    watch->on = [&](const std::string& p) {
      // Keeps the first offline event for the stale peer and ignores the events of other peers.
      if (!gone && p.find("\"stale\"") != std::string::npos &&
          p.find("\"isOnline\":false") != std::string::npos) {
        gone = true;
        gone_at = r.clock.now();
      }
    };
    r.go(std::move(s), "me", watch);
    ASSERT_TRUE(gone) << c.name;
    EXPECT_GT(gone_at - start, 15s) << c.name;
    // At the arrival of 15000 ms the peer is exactly 15 s old and stays; the next one, at 15100
    // ms, must remove it. A later time would mean that some turn skipped its expiry pass.
    EXPECT_LE(gone_at - start, 15100ms) << c.name;
  }
}

TEST(Listener, PoisonedPeerTableIsReportedAndTheLoopGoesOn) {
  LoopRun r;
  r.peers->lock.poison();
  r.go({datagram(0ms, hb("a")), timeout(1000ms)});
  const std::string insert =
      "social: peers mutex poisoned on insert: poisoned lock: another task failed inside";
  const std::string cleanup =
      "social: peers mutex poisoned on cleanup: poisoned lock: another task failed inside";
  // The insert fails before the cleanup of the same turn. Cleanup is reported three times for two
  // arrivals, as one more turn follows the script, and the poison stays in place between tries.
  EXPECT_EQ(r.lines, (std::vector<std::string>{insert, cleanup, cleanup, cleanup}));
  // The heartbeat is still announced although it could not be stored.
  EXPECT_EQ(r.payloads(), (std::vector<std::string>{peer_text({"a", "Ann", 10, 5, "walk", "cat", true})}));
  EXPECT_TRUE(r.peers->entries.empty());
}

TEST(Listener, EndsSilentlyOnAPoisonedOrLoweredRunningFlag) {
  for (bool poison : {true, false}) {
    LoopRun r;
    auto app = r.emitter;
    r.running->value = poison;  // a poisoned lock ends the loop even with the flag up
    if (poison) r.running->lock.poison();
    // Filled in by hand because go would raise the flag. Own id and clock keep their defaults, as
    // the loop has to end before its first receive.
    ListenerInputs in;
    in.app = app;
    in.socket = std::make_unique<test::ScriptedReceiver>(
        std::deque<Arrival>{datagram(0ms, hb("a"))}, r.clock, r.running,
        [&](std::size_t) { ++r.receives; });
    in.peers = r.peers;
    in.running = r.running;
    in.diagnostic = [&](std::string_view l) { r.lines.emplace_back(l); };
    social_receive_loop(std::move(in));
    // The flag is checked ahead of the socket, so the waiting datagram is left unread.
    EXPECT_EQ(r.receives, 0u);
    EXPECT_TRUE(r.lines.empty());
    EXPECT_TRUE(r.emitter->events().empty());
  }
}

TEST(Listener, FailingEmitterIsIgnored) {
  struct Throwing final : framework::Emitter {
    int calls = 0;
    void emit(std::string_view, std::string) override {
      ++calls;
      throw std::runtime_error("window gone");
    }
    void emit_to(std::string_view, std::string_view, std::string) override {}
  };
  auto app = std::make_shared<Throwing>();
  LoopRun r;
  r.go({datagram(0ms, hb("a")), datagram(10ms, hb("b")), timeout(30000ms)}, "me", app);
  // Two heartbeats and two expiries at 30 s make four calls. A throwing emit keeps neither the
  // later events from being tried nor the rows from being removed.
  EXPECT_EQ(app->calls, 4);
  EXPECT_TRUE(r.peers->entries.empty());
  EXPECT_TRUE(r.lines.empty());
}

TEST(Listener, AFailureEndsTheThreadWithAReportAndPoisonsNothingElse) {
  struct Failing final : DatagramReceiver {
    RecvOutcome receive(std::span<std::uint8_t>) override { throw std::runtime_error("boom"); }
  };
  LoopRun r;
  r.running->value = true;
  ListenerInputs in;
  in.app = r.emitter;
  in.socket = std::make_unique<Failing>();
  in.peers = r.peers;
  in.running = r.running;
  in.diagnostic = [&](std::string_view l) { r.lines.emplace_back(l); };
  social_receive_loop(std::move(in));
  // The exception stays inside the loop function, which returns normally after turning it into one
  // line. An exception that escaped would fail the test here, and would end the process on a
  // thread of its own.
  EXPECT_EQ(r.lines, (std::vector<std::string>{"social: listener failed: boom"}));
  EXPECT_FALSE(r.peers->lock.poisoned());
  EXPECT_FALSE(r.running->lock.poisoned());
}

TEST(CollectStalePeers, ComparesAgeStrictlyAndSaturates) {
  PeerMap m;
  // A fixed time of 100 s leaves room to place entries before and after it.
  const Instant now{std::chrono::seconds(100)};
  m["exact"] = {SocialPeer{}, now - 15s};
  m["older"] = {SocialPeer{}, now - 15s - 1ns};
  m["future"] = {SocialPeer{}, now + 30s};
  m["fresh"] = {SocialPeer{}, now};
  // An age of exactly 15 s is kept and one nanosecond more is reported. An entry dated 30 s ahead
  // of now counts as fresh, so a time that lies in the future does not turn into a huge age.
  EXPECT_EQ(collect_stale_peers(m, now, PEER_TIMEOUT), (std::vector<std::string>{"older"}));
  EXPECT_TRUE(collect_stale_peers({}, now, PEER_TIMEOUT).empty());
  // Collecting names the stale peers and removes none; erasing the rows is left to the caller.
  EXPECT_EQ(m.size(), 4u);
}

}  // namespace
}  // namespace social
