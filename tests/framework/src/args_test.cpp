/*
 * Checks that framework::arg turns one key of a command payload into a typed value, or into an
 * error whose wording is compared in full. The scalar cases run from a table: body parses the
 * JSON, take flattens value or error into one string, and the test compares that string.
 * Optionals, lists and maps need a look inside the result, so their tests call arg directly. The
 * last test goes through an Invoke and follows the error on to the reply.
 */
#include <framework/args.h>
#include <gtest/gtest.h>

#include <functional>

using framework::arg;
using framework::Payload;
using nlohmann::json;

namespace {

// A malformed literal makes parse throw, so a typing mistake in a test's JSON shows up as an
// exception and not as a wrong conversion.
Payload body(const char* text) { return json::parse(text); }

// One extraction as a text: the value's dump or the error.
template <class T>
std::string take(const Payload& p, const char* key) {
  auto r = arg<T>(p, "cmd", key);
  // The ERR mark keeps a failure apart from a string argument that succeeded, since both end up as
  // plain text.
  if (!r) return "ERR " + r.error();
  // The order of branches matters: bool is an integral type too, so it must be caught before the
  // integral branch or false would come out as "0". Doubles print with six decimals, hence
  // "3.000000" for 3, and a uint8_t is promoted to int, so 255 prints as digits. Types not listed
  // give just "ok", without their contents.
  if constexpr (std::is_same_v<T, std::string>) return *r;
  else if constexpr (std::is_same_v<T, double>) return std::to_string(*r);
  else if constexpr (std::is_same_v<T, bool>) return *r ? "true" : "false";
  else if constexpr (std::is_integral_v<T>) return std::to_string(*r);
  else return "ok";
}

// std::function gives extractors for different target types one common type, so they can share a
// table.
struct Case {
  std::function<std::string(const Payload&)> extract;
  const char* payload;
  std::string expected;
};

// A macro because the target type differs from row to row; each use makes a captureless lambda
// with type and key fixed. A type with a comma in its template arguments would be split by the
// preprocessor and needs an alias first.
#define E(T, key) [](const Payload& p) { return take<T>(p, key); }

// Rows sit on both sides of each limit: 4294967295 fits u32 and 4294967296 does not, 255 fits u8
// and 256 does not. A number of the right kind but out of range is an "invalid value", the wrong
// kind an "invalid type". Any fraction or exponent makes a number floating point, so 5e1 is
// refused for u8 as `50.0` although fifty would fit. A payload that is an array reports the key as
// missing.
TEST(Arguments, KindsAndReasons) {
  const std::string pre = "ERR invalid args `k` for command `cmd`: ";
  const Case cases[] = {
      {E(std::string, "k"), R"({"k":"x"})", "x"},
      {E(std::string, "k"), R"({})", pre + "command cmd missing required key k"},
      {E(std::string, "k"), R"({"k":null})", pre + "invalid type: null, expected a string"},
      {E(std::string, "k"), R"({"k":5})", pre + "invalid type: integer `5`, expected a string"},
      {E(std::uint64_t, "k"), R"({"k":18446744073709551615})", "18446744073709551615"},
      {E(std::uint64_t, "k"), R"({"k":"5"})", pre + "invalid type: string \"5\", expected u64"},
      {E(std::uint64_t, "k"), R"({"k":-1})", pre + "invalid value: integer `-1`, expected u64"},
      {E(std::uint64_t, "k"), R"({"k":5.0})", pre + "invalid type: floating point `5.0`, expected u64"},
      {E(std::uint64_t, "k"), R"({"k":true})", pre + "invalid type: boolean `true`, expected u64"},
      {E(std::uint32_t, "k"), R"({"k":4294967295})", "4294967295"},
      {E(std::uint32_t, "k"), R"({"k":4294967296})", pre + "invalid value: integer `4294967296`, expected u32"},
      {E(std::uint8_t, "k"), R"({"k":255})", "255"},
      {E(std::uint8_t, "k"), R"({"k":256})", pre + "invalid value: integer `256`, expected u8"},
      {E(std::uint8_t, "k"), R"({"k":-1})", pre + "invalid value: integer `-1`, expected u8"},
      {E(std::uint8_t, "k"), R"({"k":2.5})", pre + "invalid type: floating point `2.5`, expected u8"},
      {E(std::uint8_t, "k"), R"({"k":5e1})", pre + "invalid type: floating point `50.0`, expected u8"},
      {E(std::int32_t, "k"), R"({"k":-2147483649})", pre + "invalid value: integer `-2147483649`, expected i32"},
      {E(double, "k"), R"({"k":3})", "3.000000"},
      {E(double, "k"), R"({"k":"3"})", pre + "invalid type: string \"3\", expected f64"},
      {E(bool, "k"), R"({"k":false})", "false"},
      {E(bool, "k"), R"({"k":[]})", pre + "invalid type: sequence, expected a boolean"},
      {E(bool, "k"), R"({"k":{}})", pre + "invalid type: map, expected a boolean"},
      {E(std::string, "k"), R"({"k":"a\"b\n"})", "a\"b\n"},
      {E(std::uint64_t, "k"), R"({"k":"a\"b\n"})", pre + "invalid type: string \"a\\\"b\\n\", expected u64"},
      {E(std::string, "k"), R"([1,2])", pre + "command cmd missing required key k"},
  };
  // The payload is printed on failure because all rows share this one expectation.
  for (const auto& c : cases) EXPECT_EQ(c.extract(body(c.payload)), c.expected) << c.payload;
}

TEST(Arguments, BytesPayload) {
  Payload bytes = std::vector<std::uint8_t>{1, 2, 3};
  EXPECT_EQ(take<std::string>(bytes, "date"),
            "ERR invalid args `date` for command `cmd`: command cmd expected a value for key date but the IPC "
            "call used a bytes payload");
  // Even an optional argument fails on a bytes body; it does not come back empty as it would for
  // an absent key.
  EXPECT_FALSE((arg<std::optional<std::string>>(bytes, "cmd", "k")));
}

// Results here have two layers: the outer one tells whether conversion worked, the inner optional
// whether a value was given. An absent key and an explicit null both succeed with an empty
// optional, whereas the plain string rows above treat both as errors.
TEST(Arguments, OptionalListsAndMaps) {
  using List = std::optional<std::vector<std::uint64_t>>;
  using Map = std::optional<std::map<std::string, std::uint32_t>>;
  auto absent = arg<List>(body("{}"), "save_steps", "hourlySteps");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());
  auto null = arg<Map>(body(R"({"providerMinutes":null})"), "save_steps", "providerMinutes");
  ASSERT_TRUE(null);
  EXPECT_FALSE(null->has_value());
  auto list = arg<List>(body(R"({"hourlySteps":[0,5,18446744073709551615]})"), "save_steps", "hourlySteps");
  // Both layers are asserted before the double dereference below, so a failure stops the test
  // instead of reading an empty optional.
  ASSERT_TRUE(list && *list);
  // Braces do not shield commas from a macro, so the vector is wrapped in parentheses.
  EXPECT_EQ((**list), (std::vector<std::uint64_t>{0, 5, 18446744073709551615ull}));
  auto map = arg<Map>(body(R"({"providerMinutes":{"claude":3}})"), "save_steps", "providerMinutes");
  ASSERT_TRUE(map && *map);
  EXPECT_EQ((**map).at("claude"), 3u);

  // One bad element fails the whole list. The error names the argument's key and the offending
  // value, `-2`, but not its position.
  auto bad_elem = arg<List>(body(R"({"hourlySteps":[1,-2]})"), "save_steps", "hourlySteps");
  EXPECT_EQ(bad_elem.error(),
            "invalid args `hourlySteps` for command `save_steps`: invalid value: integer `-2`, expected u64");
  auto bad_kind = arg<List>(body(R"({"hourlySteps":{}})"), "save_steps", "hourlySteps");
  EXPECT_EQ(bad_kind.error(),
            "invalid args `hourlySteps` for command `save_steps`: invalid type: map, expected a sequence");
  // Map values obey the same u32 limit, and 4294967296 is one past it. The message names
  // providerMinutes, not the inner key "a".
  auto bad_value = arg<Map>(body(R"({"providerMinutes":{"a":4294967296}})"), "save_steps", "providerMinutes");
  EXPECT_EQ(bad_value.error(),
            "invalid args `providerMinutes` for command `save_steps`: invalid value: integer `4294967296`, expected u32");
  auto bad_map = arg<Map>(body(R"({"providerMinutes":[1]})"), "save_steps", "providerMinutes");
  EXPECT_EQ(bad_map.error(),
            "invalid args `providerMinutes` for command `save_steps`: invalid type: sequence, expected a map");
}

// Given an Invoke, arg takes the command name from the call itself, so only the key is passed and
// social_broadcast still appears in the error.
TEST(Arguments, ThroughAnInvocation) {
  // Declared before the call, whose callback holds it by reference, so it outlives the call.
  std::vector<framework::Reply> replies;
  framework::Invoke call("social_broadcast", body(R"({"activityScore":256})"), "pet", nullptr,
                         [&](framework::Reply r) { replies.push_back(std::move(r)); });
  auto score = arg<std::uint8_t>(call, "activityScore");
  ASSERT_FALSE(score);
  EXPECT_EQ(score.error(),
            "invalid args `activityScore` for command `social_broadcast`: invalid value: integer `256`, expected u8");
  call.reject(score.error());
  call.resolve_null();  // a second answer is dropped
  // Exactly one reply with ok false shows that the rejection got through and the later null did
  // not replace it. The size is asserted first because the next line indexes the vector.
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_FALSE(replies[0].ok);
  EXPECT_TRUE(call.answered());
}

}  // namespace
