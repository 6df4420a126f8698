/*
 * Checks the exact JSON written for heartbeats and peers, the rules for reading a heartbeat, and
 * the limits applied to its contents. The writers are compared with literal texts and sizes; the
 * reader is driven by two tables, one saying which inputs pass, the other which reason a refusal
 * gives. The later tests keep the stages apart: decoding lets through long texts and scores up to
 * 255, acceptable_peer_id() judges the id alone, and peer_from_heartbeat() lowers the numbers to
 * what a page can hold. The tests share only constants and helpers, so they can run in any order.
 */
#include "social/discovery/records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace social {
namespace {

std::string text_of(const Heartbeat& hb) {
  std::string out;
  serialize_heartbeat(hb, out);
  return out;
}

std::string text_of(const SocialPeer& p) {
  std::string out;
  serialize_social_peer(p, out);
  return out;
}

// Takes a piece of any length, so a multi-byte character is repeated whole.
std::string repeat(std::string_view piece, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += piece;
  return s;
}

// Each field has a value of its own, so one read into the wrong field shows up in ResolvesValues.
const std::string kValid =
    R"({"peerId":"p1","nickname":"Ann","dailySteps":12,"activityScore":7,"movementState":"walk","petSkin":"cat","version":"0.1.0"})";

TEST(HeartbeatWriting, MinimalRecordsHaveTheirExactForm) {
  Heartbeat hb;
  hb.version = "0.1.0";
  const std::string h = text_of(hb);
  EXPECT_EQ(h,
            R"({"peerId":"","nickname":"","dailySteps":0,"activityScore":0,"movementState":"","petSkin":"","version":"0.1.0"})");
  // The cost of the fixed parts: keys, quotes and punctuation, one digit for each number and the
  // five characters of the version. The worst-case size further down starts from this 110.
  EXPECT_EQ(h.size(), 110u);

  const std::string p = text_of(SocialPeer{});
  EXPECT_EQ(p,
            R"({"peerId":"","nickname":"","dailySteps":0,"activityScore":0,"movementState":"","petSkin":"","isOnline":false})");
  // One byte less than the heartbeat, because the isOnline member with false takes 16 bytes where
  // the version member takes 17.
  EXPECT_EQ(p.size(), 109u);
}

TEST(HeartbeatWriting, EscapesExactlyTheControlQuoteAndBackslash) {
  SocialPeer p;
  // Tab, backspace, form feed, newline and carriage return have short escapes, while 0x01, 0x1f
  // and NUL need the six-byte form. The solidus, 0x7f and the two bytes of U+00E9 must pass
  // through unchanged. The NUL is added as a counted string, because a plain literal would end at
  // it.
  p.nickname = std::string("a\"b\\c\td") + '\x01' + "/\x7f" + "\xC3\xA9" + '\x1f' + "\b\f\n\r" +
               std::string(1, '\0');
  p.is_online = true;
  EXPECT_EQ(text_of(p),
            "{\"peerId\":\"\",\"nickname\":\"a\\\"b\\\\c\\td\\u0001/\x7f\xC3\xA9\\u001f\\b\\f\\n\\r"
            "\\u0000\",\"dailySteps\":0,\"activityScore\":0,\"movementState\":\"\",\"petSkin\":\"\","
            "\"isOnline\":true}");
}

TEST(HeartbeatWriting, LargestValuesRoundTrip) {
  // UINT64_MAX has 20 digits, more than a double can hold exactly, so a detour through floating
  // point would break the round trip.
  Heartbeat hb{"id", "n", UINT64_MAX, 255, "m", "s", "0.1.0"};
  const std::string t = text_of(hb);
  EXPECT_NE(t.find("\"dailySteps\":18446744073709551615,"), std::string::npos);
  auto back = decode_heartbeat(t);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, hb);
}

TEST(HeartbeatWriting, WorstCaseSentHeartbeatIs1055Bytes) {
  // Every text at its sending limit, made of characters the writer spells with six bytes.
  Heartbeat hb{repeat("\x01", 64), repeat("\x01", 30), UINT64_MAX, 100,
               repeat("\x01", 10), repeat("\x01", 50), "0.1.0"};
  // The empty record takes 110. The texts have 64 + 30 + 10 + 50 = 154 characters, which at six
  // bytes each add 924. The 20-digit steps add 19 and the three-digit score adds 2, which makes
  // 1055.
  EXPECT_EQ(text_of(hb).size(), 1055u);
}

TEST(PeerListing, ArrayFormIsCompact) {
  EXPECT_EQ(serialize_social_peers({}), "[]");
  std::vector<SocialPeer> two(2);
  // Different ids make the comparison sensitive to the order of the two records as well.
  two[1].peer_id = "b";
  EXPECT_EQ(serialize_social_peers(two), "[" + text_of(two[0]) + "," + text_of(two[1]) + "]");
}

TEST(HeartbeatFieldId, ExactKeysOnly) {
  // The numbers 0 to 6 follow the order in which the fields are written, which is also their order
  // in the array form; 7 means the key is not known. A change of case or a trailing space is
  // enough to make a key unknown.
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {"peerId", 0},        {"nickname", 1}, {"dailySteps", 2}, {"activityScore", 3},
      {"movementState", 4}, {"petSkin", 5},  {"version", 6},    {"peerid", 7},
      {"PeerId", 7},        {"peerId ", 7},  {"", 7},           {"isOnline", 7}};
  for (const auto& [name, id] : cases) EXPECT_EQ(heartbeat_field_id(name), id) << name;
}

struct DecodeCase {
  const char* name;
  std::string bytes;
  bool accepted;
};

// The helpers start from a valid record and paste raw JSON into one place, so a refusal can be put
// down to that part.
std::vector<DecodeCase> decode_cases() {
  const std::string tail =
      R"("nickname":"Ann","dailySteps":12,"activityScore":7,"movementState":"walk","petSkin":"cat","version":"0.1.0")";
  auto with_steps = [](std::string v) {
    return R"({"peerId":"p","nickname":"","dailySteps":)" + v +
           R"(,"activityScore":1,"movementState":"","petSkin":"","version":"0.1.0"})";
  };
  auto with_score = [](std::string v) {
    return R"({"peerId":"p","nickname":"","dailySteps":1,"activityScore":)" + v +
           R"(,"movementState":"","petSkin":"","version":"0.1.0"})";
  };
  // The argument brings its own quotes, which lets a case put null, a number or a broken string in
  // the same place.
  auto with_nick = [](std::string raw_json_string) {
    return R"({"peerId":"p","nickname":)" + raw_json_string +
           R"(,"dailySteps":1,"activityScore":1,"movementState":"","petSkin":"","version":"0.1.0"})";
  };
  auto with_extra = [&](std::string member) { return R"({"peerId":"p",)" + member + "," + tail + "}"; };
  const std::string arr7 = R"(["p","Ann",12,7,"walk","cat","0.1.0"])";
  // 4000 nested arrays under a key the reader ignores: depth alone is no ground for refusal.
  std::string deep = R"({"x":)" + repeat("[", 4000) + repeat("]", 4000) + R"(,"peerId":"p",)" + tail + "}";
  // Accepted inputs come first, refused ones after the blank line. The subtle rule concerns
  // members with unknown keys. Inside their values malformed UTF-8 and unpaired surrogates are let
  // through, even in nested keys, but the grammar still holds: bad escapes, raw control bytes, bad
  // numbers and unbalanced brackets are refused. Known texts and the names of top-level members
  // get the strict treatment. The cases with a bad text after an extra value check that the
  // leniency ends with that value.
  return {
      {"object form", kValid, true},
      {"keys in another order",
       R"({"version":"0.1.0","petSkin":"cat","movementState":"walk","activityScore":7,"dailySteps":12,"nickname":"Ann","peerId":"p1"})",
       true},
      {"key spelled with escapes", R"({"peer\u0049d":"p",)" + tail + "}", true},
      {"whitespace everywhere", " \t\r\n{ \"peerId\" : \"p\" ,\n" + tail + " }\r\n\t ", true},
      {"array form", arr7, true},
      {"array with whitespace", "[ \"p\" , \"\" , 0 , 0 , \"\" , \"\" , \"0.1.0\" ]", true},
      {"steps zero", with_steps("0"), true},
      {"steps max", with_steps("18446744073709551615"), true},
      {"score 255", with_score("255"), true},
      {"extra key with nested value", with_extra(R"("isOnline":true,"x":[{"a":[1,-2.5e+3,null,false]}])"), true},
      {"extra key twice", with_extra(R"("x":1,"x":2)"), true},
      {"deep nesting in an extra key", deep, true},
      {"surrogate pair in a text", with_nick(R"("\ud83d\ude00")"), true},
      {"lone surrogate inside an extra key", with_extra(R"("x":"\ud800")"), true},
      {"bad UTF-8 inside an extra key", with_extra("\"x\":\"\xff\""), true},
      {"bad UTF-8 in an extra key's nested key", with_extra("\"x\":{\"\xff\":1}"), true},
      {"escaped solidus and upper-case hex", with_nick(R"("\/\u00E9")"), true},
      {"surrogates out of pairs in an extra value's keys and texts",
       with_extra(R"("x":{"\udc00":["\ud83d\u0041","\ud800\ud800","\ud83d\ude00"]})"), true},
      {"bad UTF-8 cut at the end of an extra value's text", with_extra("\"x\":\"a\xF0\x9F\""), true},

      {"empty", "", false},
      {"whitespace only", " \n\t\r", false},
      {"byte-order mark", "\xEF\xBB\xBF" + kValid, false},
      {"top-level string", R"("peerId")", false},
      {"top-level number", "12", false},
      {"form feed as whitespace", "\f" + kValid, false},
      {"trailing NUL", kValid + std::string(1, '\0'), false},
      {"second value", kValid + "{}", false},
      {"stray comma after", kValid + ",", false},
      {"empty object", "{}", false},
      {"missing key", R"({"peerId":"p","nickname":"","dailySteps":1,"activityScore":1,"movementState":"","petSkin":""})", false},
      {"case-variant peer id only", R"({"peerid":"p",)" + tail + "}", false},
      {"duplicate known key, equal values", R"({"peerId":"p","peerId":"p",)" + tail + "}", false},
      {"comma before closing brace", R"({"peerId":"p",)" + tail + ",}", false},
      {"missing colon", R"({"peerId" "p",)" + tail + "}", false},
      {"unquoted key", R"({peerId:"p",)" + tail + "}", false},
      {"unterminated object", R"({"peerId":"p",)" + tail, false},
      {"six elements", R"(["p","Ann",12,7,"walk","cat"])", false},
      {"eight elements", R"(["p","Ann",12,7,"walk","cat","0.1.0",1])", false},
      {"comma before closing bracket", R"(["p","Ann",12,7,"walk","cat","0.1.0",])", false},
      {"empty array", "[]", false},
      {"steps negative", with_steps("-1"), false},
      {"steps minus zero", with_steps("-0"), false},
      {"steps with fraction", with_steps("1.0"), false},
      {"steps with exponent", with_steps("1e2"), false},
      {"steps too large", with_steps("18446744073709551616"), false},
      {"steps leading zero", with_steps("01"), false},
      {"steps as string", with_steps(R"("12")"), false},
      {"steps null", with_steps("null"), false},
      {"steps true", with_steps("true"), false},
      {"score 256", with_score("256"), false},
      {"score -1", with_score("-1"), false},
      {"score 50.0", with_score("50.0"), false},
      {"score 5e1", with_score("5e1"), false},
      {"score as string", with_score(R"("50")"), false},
      {"score null", with_score("null"), false},
      {"text null", with_nick("null"), false},
      {"text number", with_nick("3"), false},
      {"lone high surrogate in a text", with_nick(R"("\ud83d")"), false},
      {"lone low surrogate in a text", with_nick(R"("\ude00")"), false},
      {"high surrogate then a letter", with_nick(R"("\ud83dx")"), false},
      {"high surrogate then another escape", with_nick(R"("\ud83d\u0041")"), false},
      {"lone surrogate in a text after an extra text", R"({"x":"\ud800","peerId":"\ud800",)" + tail + "}", false},
      {"bad UTF-8 in a text after an extra number", "{\"x\":1,\"peerId\":\"\xff\"," + tail + "}", false},
      {"bad UTF-8 in a text after an extra array", "{\"x\":[\"\xff\"],\"peerId\":\"\xff\"," + tail + "}", false},
      {"bad UTF-8 in a member name after an extra object", "{\"x\":{},\"\xff\":1,\"peerId\":\"p\"," + tail + "}", false},
      {"bad UTF-8 in a text", with_nick("\"\xC3\""), false},
      {"overlong UTF-8 in a text", with_nick("\"\xC0\xAF\""), false},
      {"encoded surrogate in a text", with_nick("\"\xED\xA0\x80\""), false},
      {"bad UTF-8 in a member name", with_extra("\"\xff\":1"), false},
      {"raw control byte in a text", with_nick("\"a\tb\""), false},
      {"raw control byte in an extra value", with_extra("\"x\":\"a\x01\""), false},
      {"bad escape letter", with_nick(R"("\x41")"), false},
      {"bad escape inside an extra value", with_extra(R"("x":"\q")"), false},
      {"short unicode escape", with_nick(R"("\u12")"), false},
      {"bad number in an extra value", with_extra(R"("x":01)"), false},
      {"minus without digit in an extra value", with_extra(R"("x":-)"), false},
      {"point without digit in an extra value", with_extra(R"("x":1.)"), false},
      {"exponent without digit in an extra value", with_extra(R"("x":1e+)"), false},
      {"upper-case literal in an extra value", with_extra(R"("x":True)"), false},
      {"unclosed nesting in an extra value", with_extra(R"("x":[[1])"), false},
      {"mismatched brackets in an extra value", with_extra(R"("x":[1})"), false},
      {"trailing comma in an extra array", with_extra(R"("x":[1,])"), false},
      {"deep unclosed nesting", R"({"x":)" + repeat("[", 4090), false},
  };
}

TEST(HeartbeatReading, AcceptsAndRefusesByTheRules) {
  for (const DecodeCase& c : decode_cases()) {
    auto r = decode_heartbeat(c.bytes);
    // On an unexpected refusal the reader's reason follows the case name; error() is read only
    // when there is no value.
    EXPECT_EQ(r.has_value(), c.accepted) << c.name << (r ? "" : ": " + r.error());
  }
}

// The reason a refusal gives, for the faults the reader meets first.
TEST(HeartbeatReading, SaysWhyItRefuses) {
  // Has no nickname, unlike the tail in decode_cases(), so a case must add one or contain a fault
  // that is met sooner.
  const std::string tail =
      R"("dailySteps":1,"activityScore":1,"movementState":"","petSkin":"","version":"0.1.0")";
  auto with_nick = [&](std::string raw) { return R"({"peerId":"p","nickname":)" + raw + "," + tail + "}"; };
  auto with_steps = [](std::string v) {
    return R"({"peerId":"p","nickname":"","dailySteps":)" + v +
           R"(,"activityScore":1,"movementState":"","petSkin":"","version":"0.1.0"})";
  };
  auto with_extra = [&](std::string member) {
    return R"({"peerId":"p","nickname":"",)" + member + "," + tail + "}";
  };
  // The first fault met decides the reason: the repeated peerId is reported although the nickname
  // is missing too. "-1" fails at its sign with "expected digits", while "1.0" begins with a digit
  // and is "not an integer". Steps of 2^64 and a score of 256 share one reason, each being one
  // above what its type holds. "[]" fails where the first element, the peerId string, was due.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "empty input"},
      {" \n", "empty input"},
      {"12", "not an object or array"},
      {"\xEF\xBB\xBF" + kValid, "not an object or array"},
      {kValid + "{}", "trailing bytes"},
      {kValid + std::string(1, '\0'), "trailing bytes"},
      {"{}", "missing field"},
      {"[]", "expected a string"},
      {R"(["p","Ann",12,7,"walk","cat"])", "unexpected byte"},
      {R"(["p","Ann",12,7,"walk","cat","0.1.0",1])", "unexpected byte"},
      {R"({"peerId":"p","peerId":"p",)" + tail + "}", "duplicate field"},
      {R"({"peerId" "p"})", "unexpected byte"},
      {R"({peerId:"p"})", "expected a string"},
      {R"({"peerId":"p",})", "expected a string"},
      {R"({"peerId":"p" "nickname":""})", "expected , or }"},
      {R"({"peerId":"p")", "unterminated object"},
      {R"({"peerId":"p)", "unterminated string"},
      {with_steps("-1"), "expected digits"},
      {with_steps(R"("12")"), "expected digits"},
      {with_steps("1.0"), "not an integer"},
      {with_steps("18446744073709551616"), "integer out of range"},
      {R"(["p","",1,256,"","","0.1.0"])", "integer out of range"},
      {with_nick("null"), "expected a string"},
      {with_nick("3"), "expected a string"},
      {with_nick(R"("\ud83d")"), "lone high surrogate"},
      {with_nick(R"("\ude00")"), "lone low surrogate"},
      {with_nick("\"\xC3\""), "malformed UTF-8"},
      {with_nick("\"a\tb\""), "control byte in string"},
      {with_nick(R"("\x41")"), "bad escape"},
      {with_nick(R"("\u12")"), "bad unicode escape"},
      {with_extra(R"("x":tru)"), "bad literal"},
      {with_extra(R"("x":-)"), "expected a digit"},
      {with_extra(R"("x":1.)"), "expected a digit"},
      {with_extra(R"("x":[1,])"), "expected a value"},
      {with_extra(R"("x":[1})"), "expected , or a closing bracket"},
      {R"({"peerId":"p","x":[[1)", "unterminated container"},
  };
  for (const auto& [bytes, why] : cases) {
    auto r = decode_heartbeat(bytes);
    // Must end the test on an accepted input, because the next line reads the error.
    ASSERT_FALSE(r) << bytes;
    EXPECT_EQ(r.error(), why) << bytes;
  }
}

TEST(HeartbeatReading, ResolvesValues) {
  auto hb = decode_heartbeat(kValid);
  ASSERT_TRUE(hb);
  EXPECT_EQ(*hb, (Heartbeat{"p1", "Ann", 12, 7, "walk", "cat", "0.1.0"}));

  auto arr = decode_heartbeat(R"(["p","\u00e9\ud83d\ude00",0,255,"","","0.1.0"])");
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->nickname, "\xC3\xA9\xF0\x9F\x98\x80");
  // The reader bounds a score only by what a byte holds; the cut to 100 comes later, in
  // peer_from_heartbeat().
  EXPECT_EQ(arr->activity_score, 255);
}

TEST(TextCuts, CountWholeCharacters) {
  const std::string three = "\xE2\x82\xAC";  // one character, three bytes
  struct Case {
    std::string in;
    std::size_t limit;
    std::string out;
  };
  // At limit 30, 31 three-byte signs go from 93 bytes to 90. The last row mixes widths: five
  // characters cut at four leave 2 + 3 + 4 = 9 bytes, with no character split.
  const std::vector<Case> cases = {
      {"", 30, ""},
      {repeat("a", 30), 30, repeat("a", 30)},
      {repeat("a", 31), 30, repeat("a", 30)},
      {repeat(three, 30), 30, repeat(three, 30)},
      {repeat(three, 31), 30, repeat(three, 30)},
      {repeat("b", 11), 10, repeat("b", 10)},
      {"ab" + three + "\xF0\x9F\x98\x80" + "c", 4, "ab" + three + "\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cut_chars(c.in, c.limit), c.out);
    // Checks count_chars() against the same table: a cut text has exactly the limit's count, a
    // shorter one keeps its own.
    EXPECT_EQ(count_chars(c.out), std::min(count_chars(c.in), c.limit));
  }
}

TEST(PeerIdLimit, CountsBytesNotCharacters) {
  // Over-long texts and scores above 100 do not make a heartbeat unacceptable; only the id does.
  const Heartbeat base{"", repeat("a", 31), 1, 255, repeat("b", 11), repeat("c", 51), "0.1.0"};
  struct Case {
    std::string id;
    bool accepted;
  };
  // The last row tells bytes from characters: as 22 characters it would be well within 64.
  const std::vector<Case> cases = {
      {repeat("x", 64), true},
      {repeat("x", 65), false},
      {repeat("\xE2\x82\xAC", 21), true},   // 63 bytes
      {repeat("\xE2\x82\xAC", 22), false},  // 66 bytes
  };
  for (const Case& c : cases) {
    // The copy keeps the over-long texts and the score of 255 and changes only the id, so a
    // different answer can come only from the id.
    Heartbeat h = base;
    h.peer_id = c.id;
    EXPECT_EQ(acceptable_peer_id(h), c.accepted) << c.id.size();
  }
}

TEST(PeerRecord, StripsControlsAndBidiOverridesOnly) {
  // The row with a NUL gives its length, 7, because a plain literal would end there, and it is
  // split before the "c", which would otherwise be read as another hex digit of \x7f. Removed
  // characters leave no space behind, so words around a tab or newline run together. The
  // neighbours row holds U+2029 and U+2065, which lie just outside the removed U+202A to U+202E
  // and U+2066 to U+2069.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<img src=x onerror=alert(1)>", "<img src=x onerror=alert(1)>"},  // markup is text to a page
      {std::string("a\0b\x01\x1f\x7f" "c", 7), "abc"},
      {"tab\tand\nline", "tabandline"},
      {"c1\xC2\x80\xC2\x85\xC2\x9F.", "c1."},
      {"\xC2\xA0nbsp \xC3\xA9", "\xC2\xA0nbsp \xC3\xA9"},  // U+00A0 and U+00E9 stay
      {"\xE2\x80\xAA\xE2\x80\xABx\xE2\x80\xAC\xE2\x80\xAD\xE2\x80\xAE", "x"},
      {"\xE2\x81\xA6y\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9", "y"},
      {"\xE2\x80\xA9\xE2\x81\xA5\xE2\x82\xAC", "\xE2\x80\xA9\xE2\x81\xA5\xE2\x82\xAC"},  // neighbours stay
      {"\xF0\x9F\x90\xB1", "\xF0\x9F\x90\xB1"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(strip_controls(in), out) << in;
}

TEST(PeerRecord, NumbersFitWhatAPageHolds) {
  struct Case {
    std::uint64_t steps;
    // Wider than the record's one-byte score, so that a failure message prints a number and not a
    // character.
    unsigned score;
    std::uint64_t steps_kept;
    unsigned score_kept;
  };
  // Above this value a double, the number type of a page's script, cannot hold every integer
  // exactly.
  const std::uint64_t page_max = 9007199254740991u;  // 2^53 - 1
  // Values over a limit are lowered to it, neither refused nor wrapped: page_max + 1 and
  // UINT64_MAX both become page_max, and scores of 101 and 255 both become 100.
  for (const Case& c : {Case{0, 0, 0, 0}, Case{page_max, 100, page_max, 100},
                        Case{page_max + 1, 101, page_max, 100}, Case{UINT64_MAX, 255, page_max, 100}}) {
    const Heartbeat hb{"p", "n", c.steps, static_cast<std::uint8_t>(c.score), "m", "s", "0.1.0"};
    const SocialPeer p = peer_from_heartbeat(hb);
    EXPECT_EQ(p.daily_steps, c.steps_kept) << c.steps;
    EXPECT_EQ(p.activity_score, c.score_kept) << c.score;
  }
}

TEST(PeerRecord, BuiltFromHeartbeatOnline) {
  const Heartbeat hb{"p", "Ann", 5, 9, "walk", "cat", "0.1.0"};
  // The version is not carried over, and the online mark, which a heartbeat does not have, is set.
  EXPECT_EQ(peer_from_heartbeat(hb), (SocialPeer{"p", "Ann", 5, 9, "walk", "cat", true}));
}

}  // namespace
}  // namespace social
