// The command layer without sockets: argument extraction, replies while presence is off, forms.
#include "social/discovery/commands.h"
#include "social/discovery/presence.h"
#include "social/discovery/udp.h"

#include "support/fakes.h"

#include <gtest/gtest.h>

namespace social {
namespace {

using nlohmann::json;

// Puts success and failure into one string, so a table of cases can hold either; a reply without a
// value reads "null".
std::string reply_text(const CommandReply& r) { return r ? r->dump() : "error: " + r.error(); }

class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    // Presence lives outside the fixture, so an earlier test can leave it running or its lock
    // poisoned. The poison is cleared before the stop takes place, and a failed stop ends the test
    // before its body runs.
    presence_slot().lock.clear_poison();
    ASSERT_TRUE(stop_presence());
  }
  std::shared_ptr<test::RecordingEmitter> app = std::make_shared<test::RecordingEmitter>();
};

TEST_F(Commands, BroadcastArgumentsAreTakenInOrderWithTheirErrorTexts) {
  const std::string good =
      R"({"nickname":"n","dailySteps":1,"activityScore":2,"movementState":"m","petSkin":"s"})";
  // Returns the good arguments with one key changed. An empty raw text removes the key; anything
  // else is parsed as JSON, so the number keeps the kind its spelling gives it. An empty string
  // value would have to be written as two quotes.
  auto with = [&](const std::string& key, const std::string& raw) {
    json j = json::parse(good);
    if (raw.empty()) {
      j.erase(key);
    } else {
      j[key] = json::parse(raw);
    }
    return j;
  };
  const std::string pre = "error: invalid args `";
  struct Case {
    json args;
    std::string reply;
  };
  // Integers outside the range are an invalid value, other kinds an invalid type. 255 and 2^64 - 1
  // are the highest accepted; 2^64 no longer fits an integer, so the parser yields a floating
  // point number and the message changes kind. 5e0 is reported as 5.0 because the spelling is lost
  // in parsing. Arguments that are null or an empty object fail on nickname, the first key looked
  // up.
  const std::vector<Case> cases = {
      {json::parse(good), "null"},  // presence is off: nothing is sent
      {with("extra", "[1,2]"), "null"},
      {with("dailySteps", "18446744073709551615"), "null"},
      {with("activityScore", "255"), "null"},
      {with("nickname", ""),
       pre + "nickname` for command `social_broadcast`: command social_broadcast missing required key nickname"},
      {json::object(),
       pre + "nickname` for command `social_broadcast`: command social_broadcast missing required key nickname"},
      {json(nullptr),
       pre + "nickname` for command `social_broadcast`: command social_broadcast missing required key nickname"},
      {with("nickname", "null"),
       pre + "nickname` for command `social_broadcast`: invalid type: null, expected a string"},
      {with("nickname", "5"),
       pre + "nickname` for command `social_broadcast`: invalid type: integer `5`, expected a string"},
      {with("dailySteps", "-1"),
       pre + "dailySteps` for command `social_broadcast`: invalid value: integer `-1`, expected u64"},
      {with("dailySteps", "5.0"),
       pre + "dailySteps` for command `social_broadcast`: invalid type: floating point `5.0`, expected u64"},
      {with("dailySteps", "5e0"),
       pre + "dailySteps` for command `social_broadcast`: invalid type: floating point `5.0`, expected u64"},
      {with("dailySteps", "18446744073709551616"),
       pre + "dailySteps` for command `social_broadcast`: invalid type: floating point "
             "`1.8446744073709552e+19`, expected u64"},
      {with("dailySteps", "\"5\""),
       pre + "dailySteps` for command `social_broadcast`: invalid type: string \"5\", expected u64"},
      {with("dailySteps", "true"),
       pre + "dailySteps` for command `social_broadcast`: invalid type: boolean `true`, expected u64"},
      {with("activityScore", "256"),
       pre + "activityScore` for command `social_broadcast`: invalid value: integer `256`, expected u8"},
      {with("activityScore", "2.5"),
       pre + "activityScore` for command `social_broadcast`: invalid type: floating point `2.5`, expected u8"},
      {with("activityScore", "{}"),
       pre + "activityScore` for command `social_broadcast`: invalid type: map, expected u8"},
      {with("movementState", "[]"),
       pre + "movementState` for command `social_broadcast`: invalid type: sequence, expected a string"},
      {with("petSkin", ""),
       pre + "petSkin` for command `social_broadcast`: command social_broadcast missing required key petSkin"},
  };
  for (const Case& c : cases) EXPECT_EQ(reply_text(social_broadcast(c.args, app)), c.reply) << c.args.dump();

  // The first bad argument in order is the one reported.
  json two_bad = json::parse(good);
  two_bad.erase("petSkin");
  // dailySteps is looked up second and petSkin last, so the negative number hides the missing key.
  two_bad["dailySteps"] = -3;
  EXPECT_EQ(reply_text(social_broadcast(two_bad, app)),
            pre + "dailySteps` for command `social_broadcast`: invalid value: integer `-3`, expected u64");
}

TEST_F(Commands, StartNeedsAPeerIdText) {
  EXPECT_EQ(reply_text(social_start(json::object(), app)),
            "error: invalid args `peerId` for command `social_start`: command social_start missing "
            "required key peerId");
  EXPECT_EQ(reply_text(social_start(json{{"peerId", nullptr}}, app)),
            "error: invalid args `peerId` for command `social_start`: invalid type: null, expected a "
            "string");
  // A text of the right type still has to pass the length check: 65 is one over the limit, and the
  // message gives both numbers.
  EXPECT_EQ(reply_text(social_start(json{{"peerId", std::string(65, 'p')}}, app)),
            "error: peer_id too long: 65 (max 64)");
}

TEST_F(Commands, StopAndListingReadNoArgumentsAndAnswerWhileOff) {
  // An object, null, an array and a bare string must be answered alike. The stop also runs four
  // times over, so stopping what is already off has to succeed.
  for (const json& args : {json::object(), json(nullptr), json::array({1}), json("x")}) {
    EXPECT_EQ(reply_text(social_stop(args, app)), "null");
    EXPECT_EQ(reply_text(social_get_peers(args, app)), "[]");
  }
  EXPECT_TRUE(app->events().empty());
}

TEST(PeerReply, SameTextAsTheRecordWriter) {
  // The first peer mixes a quote, a backslash, a tab, a control, a two-byte character and DEL with
  // the highest numbers; the second is empty throughout.
  const std::vector<SocialPeer> peers = {
      {"a\"\\", "n\t\x01/\xC3\xA9\x7f", UINT64_MAX, 255, "", "s", true},
      {"", "", 0, 0, "", "", false},
  };
  // Comparing text rather than parsed values makes key order, escapes and number format part of
  // the agreement between the two writers.
  EXPECT_EQ(peers_to_json(peers).dump(), serialize_social_peers(peers));
  EXPECT_EQ(peers_to_json({}).dump(), "[]");
}

TEST(Endpoints, NumericIpv4Only) {
  struct Case {
    const char* text;
    std::optional<Ipv4Endpoint> parsed;
  };
  const std::vector<Case> cases = {
      {"255.255.255.255:23456", Ipv4Endpoint{0xFFFFFFFFu, 23456}},
      {"0.0.0.0:23456", Ipv4Endpoint{0, 23456}},
      {"127.0.0.1:0", Ipv4Endpoint{0x7F000001u, 0}},
      {"localhost:23456", std::nullopt},
      {"1.2.3:5", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"1.2.3.4:", std::nullopt},
      {"1.2.3.4:65536", std::nullopt},
      {"1.2.3.4:12a", std::nullopt},
      {"[::1]:5", std::nullopt},
  };
  for (const Case& c : cases) {
    auto r = parse_ipv4_endpoint(c.text);
    EXPECT_EQ(r ? std::optional(*r) : std::nullopt, c.parsed) << c.text;
    if (r) {
      // Accepted texts must come back unchanged when written out again.
      EXPECT_EQ(to_string(*r), c.text);
    }
  }
  // 98 is the Linux number for an address already in use, so this expectation is tied to that
  // platform.
  EXPECT_EQ(os_error_text(98), "Address already in use (os error 98)");
}

}  // namespace
}  // namespace social
