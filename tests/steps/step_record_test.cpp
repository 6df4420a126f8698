/*
 * Pins down the two JSON forms of a step record and the decoder that reads them back.
 * serialize_step_record gives compact text in declaration order, while step_record_to_value gives
 * a json value whose members sort by name. decode_step_record takes a json value and answers
 * either a record or a one-line error text. Absent optional fields are left out and empty ones are
 * written as empty containers, so the two cases stay apart in both forms. Several tests are tables
 * of inputs with the exact text or error expected.
 */
#include "steps/step_record.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using nlohmann::json;
using steps::StepRecord;

namespace {

StepRecord full_record() {
  // The map is written with codex first on purpose: std::map orders its keys, so the expected
  // texts list claude before codex.
  return StepRecord{"2024-05-01", 1200, 87.5, 42, std::vector<std::uint64_t>{0, 5},
                    std::map<std::string, std::uint32_t>{{"codex", 1}, {"claude", 3}}};
}

TEST(StepRecord, ReplyFormKeepsDeclarationOrderAndNoWhiteSpace) {
  EXPECT_EQ(steps::serialize_step_record(full_record()),
            R"({"date":"2024-05-01","steps":1200,"peakScore":87.5,"activeMinutes":42,)"
            R"("hourlySteps":[0,5],"providerMinutes":{"claude":3,"codex":1}})");
  // A nullopt field leaves no member behind, not even a null, and a whole score still gets its
  // ".0".
  StepRecord bare{"2024-05-02", 0, 7.0, 0, std::nullopt, std::nullopt};
  EXPECT_EQ(steps::serialize_step_record(bare),
            R"({"date":"2024-05-02","steps":0,"peakScore":7.0,"activeMinutes":0})");
  // The largest 64-bit and 32-bit unsigned values must come out digit for digit, which a detour
  // through double or a signed type would spoil. The optionals here hold empty containers, so
  // their members do appear.
  StepRecord empty{"", 18446744073709551615ull, -0.0, 4294967295u, std::vector<std::uint64_t>{},
                   std::map<std::string, std::uint32_t>{}};
  EXPECT_EQ(steps::serialize_step_record(empty),
            R"({"date":"","steps":18446744073709551615,"peakScore":-0.0,"activeMinutes":4294967295,)"
            R"("hourlySteps":[],"providerMinutes":{}})");
}

TEST(StepRecord, PeakScoreText) {
  // The rows sit on both sides of the switch to exponent form: 0.00001 is plain but 0.000001
  // becomes 1e-6, and 1e15 is plain but 1e16 becomes 1e+16. NaN and infinity have no JSON number,
  // so they turn into null.
  const struct {
    double score;
    const char* text;
  } cases[] = {{7, "7.0"},         {0.00001, "0.00001"},   {0.000001, "1e-6"},
               {1e15, "1000000000000000.0"}, {1e16, "1e+16"}, {-0.0, "-0.0"},
               {std::nan(""), "null"}, {-std::numeric_limits<double>::infinity(), "null"}};
  for (const auto& c : cases) {
    StepRecord r{"d", 1, c.score, 1, std::nullopt, std::nullopt};
    EXPECT_EQ(steps::serialize_step_record(r),
              std::string(R"({"date":"d","steps":1,"peakScore":)") + c.text + R"(,"activeMinutes":1})");
  }
}

TEST(StepRecord, StoreFormSortsMembersAndRoundTrips) {
  // The value is const, and operator[] on a const json must not be given a missing key. That is
  // why absent members are tested with contains further down.
  const json value = steps::step_record_to_value(full_record());
  std::vector<std::string> keys;
  for (const auto& [key, v] : value.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"activeMinutes", "date", "hourlySteps", "peakScore",
                                            "providerMinutes", "steps"}));
  // The number kind matters as well as the value: a float kind is what makes dump write 1.0
  // instead of 1.
  EXPECT_TRUE(value["steps"].is_number_unsigned());
  EXPECT_TRUE(value["activeMinutes"].is_number_unsigned());
  EXPECT_TRUE(value["peakScore"].is_number_float());

  // Absent and empty optional fields both survive the store form and the file text.
  const StepRecord records[] = {
      full_record(),
      StepRecord{"2024-05-02", 3, 1.0, 2, std::nullopt, std::nullopt},
      StepRecord{"2024-05-03", 3, 1.0, 2, std::vector<std::uint64_t>{}, std::map<std::string, std::uint32_t>{}},
  };
  for (const auto& r : records) {
    // Going through dump and parse checks the text as well as the value, since parsing picks the
    // number kinds anew.
    auto decoded = steps::decode_step_record(json::parse(steps::step_record_to_value(r).dump()));
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(*decoded, r);
  }
  EXPECT_FALSE(steps::step_record_to_value(records[1]).contains("hourlySteps"));
  EXPECT_FALSE(steps::step_record_to_value(records[1]).contains("providerMinutes"));
}

TEST(StepRecord, NonFiniteScoreIsStoredAsNullAndThenRefused) {
  StepRecord r{"2024-05-01", 1, std::numeric_limits<double>::infinity(), 1, std::nullopt, std::nullopt};
  // Conversion itself does not fail on infinity. The loss shows only on decoding, because
  // peakScore is a required number and null is not accepted for it. check_peak_score is the way to
  // catch such a score beforehand.
  const json value = steps::step_record_to_value(r);
  EXPECT_TRUE(value["peakScore"].is_null());
  auto decoded = steps::decode_step_record(value);
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error(), "invalid type: null, expected f64");
  EXPECT_FALSE(steps::check_peak_score(std::nan("")).has_value());
  EXPECT_EQ(steps::check_peak_score(2.5), 2.5);
}

TEST(StepRecord, DecodingAcceptsBothFormsAndLooseNumbers) {
  // Accepted input is wider than what is written: an integer passes for peakScore, unknown members
  // are skipped, and null counts as absent for the two optional fields. A record may also be an
  // array in declaration order, where the trailing optionals can be missing, so four elements are
  // enough.
  const struct {
    const char* stored;
    StepRecord expected;
  } cases[] = {
      {R"({"date":"x","steps":1,"peakScore":7,"activeMinutes":2})", {"x", 1, 7.0, 2, std::nullopt, std::nullopt}},
      {R"({"date":"","steps":1,"peakScore":-3,"activeMinutes":4294967295,"other":[{}]})",
       {"", 1, -3.0, 4294967295u, std::nullopt, std::nullopt}},
      {R"({"date":"x","steps":1,"peakScore":0.5,"activeMinutes":2,"hourlySteps":null,"providerMinutes":null})",
       {"x", 1, 0.5, 2, std::nullopt, std::nullopt}},
      {R"(["x",1,0.5,2])", {"x", 1, 0.5, 2, std::nullopt, std::nullopt}},
      {R"(["x",1,0.5,2,[9]])", {"x", 1, 0.5, 2, std::vector<std::uint64_t>{9}, std::nullopt}},
      {R"(["x",1,0.5,2,null,{"a":1}])",
       {"x", 1, 0.5, 2, std::nullopt, std::map<std::string, std::uint32_t>{{"a", 1}}}},
  };
  for (const auto& c : cases) {
    auto decoded = steps::decode_step_record(json::parse(c.stored));
    ASSERT_TRUE(decoded.has_value()) << c.stored << ": " << decoded.error();
    EXPECT_EQ(*decoded, c.expected) << c.stored;
  }
}

TEST(StepRecord, DecodingFailures) {
  // The rows also fix which error wins. A bad value is reported before a missing field:
  // {"activeMinutes":"2","steps":1} complains about "2", not about the absent date. In arrays the
  // elements are decoded before the length is judged, so ["d",-1] fails on -1 and a seven-element
  // array with a bad sixth element fails on that element. 4294967296 is one more than a u32 can
  // hold.
  const struct {
    const char* stored;
    const char* error;
  } cases[] = {
      {"null", "invalid type: null, expected struct StepRecord"},
      {"5", "invalid type: integer `5`, expected struct StepRecord"},
      {R"("2024-05-01")", R"(invalid type: string "2024-05-01", expected struct StepRecord)"},
      {R"({"peakScore":1,"activeMinutes":2})", "missing field `date`"},
      {R"({"date":"d","Steps":1,"peakScore":1,"activeMinutes":2})", "missing field `steps`"},
      {R"({"activeMinutes":"2","steps":1})", R"(invalid type: string "2", expected u32)"},
      {R"({"date":"d","steps":-1,"peakScore":1,"activeMinutes":2})", "invalid value: integer `-1`, expected u64"},
      {R"({"date":"d","steps":3.0,"peakScore":1,"activeMinutes":2})",
       "invalid type: floating point `3.0`, expected u64"},
      {R"({"date":"d","steps":3.5,"peakScore":1,"activeMinutes":2})",
       "invalid type: floating point `3.5`, expected u64"},
      {R"({"date":"d","steps":1,"peakScore":1,"activeMinutes":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"date":"d","steps":1,"peakScore":null,"activeMinutes":2})", "invalid type: null, expected f64"},
      {R"({"date":"d","steps":1,"peakScore":"1","activeMinutes":2})", R"(invalid type: string "1", expected f64)"},
      {R"({"date":5,"steps":1,"peakScore":1,"activeMinutes":2})", "invalid type: integer `5`, expected a string"},
      {R"({"date":"d","steps":1,"peakScore":1,"activeMinutes":2,"hourlySteps":[1,-2]})",
       "invalid value: integer `-2`, expected u64"},
      {R"({"date":"d","steps":1,"peakScore":1,"activeMinutes":2,"hourlySteps":{}})",
       "invalid type: map, expected a sequence"},
      {R"({"date":"d","steps":1,"peakScore":1,"activeMinutes":2,"providerMinutes":{"a":1,"b":true}})",
       "invalid type: boolean `true`, expected u32"},
      {R"({"date":"d","steps":1,"peakScore":1,"activeMinutes":2,"providerMinutes":[]})",
       "invalid type: sequence, expected a map"},
      {R"(["d",1,1])", "invalid length 3, expected struct StepRecord with 6 elements"},
      {R"(["d",-1])", "invalid value: integer `-1`, expected u64"},
      {R"(["d",1,1,2,[],{},0])", "invalid length 7, expected fewer elements in array"},
      {R"(["d",1,1,2,[],5,0])", "invalid type: integer `5`, expected a map"},
      {R"({"date":"line\nbreak","steps":"x","peakScore":1,"activeMinutes":2})",
       R"(invalid type: string "x", expected u64)"},
  };
  for (const auto& c : cases) {
    auto decoded = steps::decode_step_record(json::parse(c.stored));
    ASSERT_FALSE(decoded.has_value()) << c.stored;
    EXPECT_EQ(decoded.error(), c.error) << c.stored;
  }
  // Messages stay on one line whatever the value holds.
  auto decoded = steps::decode_step_record(json::parse(R"({"date":"a\nb"})").at("date"));
  // Only the date string is passed in, not the object around it. The expected raw string holds a
  // backslash and an n, two characters, where the input held a real line break.
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error(), R"(invalid type: string "a\nb", expected struct StepRecord)");
}

TEST(StepRecord, FieldIds) {
  // Ids 0 to 5 follow declaration order and 6 stands for any other key. The match is exact: a
  // different case, a trailing space or an empty key gives 6.
  const std::pair<const char*, int> cases[] = {
      {"date", 0},        {"steps", 1},       {"peakScore", 2}, {"activeMinutes", 3}, {"hourlySteps", 4},
      {"providerMinutes", 5}, {"Date", 6},    {"peakscore", 6}, {"steps ", 6},        {"", 6}};
  for (const auto& [key, id] : cases) EXPECT_EQ(steps::step_record_field_id(key), id) << key;
}

}  // namespace
