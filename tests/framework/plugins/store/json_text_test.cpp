/*
 * Pins down the exact text the JSON writers produce for numbers, strings and containers. Most
 * checks compare whole strings, since the layout itself is the contract; others parse the text
 * again to show that nothing was lost. The last test builds very deep values to show that the
 * writers do not recurse once per level.
 */
#include <framework/store/json_text.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace jt = framework::json_text;
using nlohmann::json;

// The switch to an exponent is tested on both sides: 0.00001 stays plain and 0.000001 becomes
// `1e-6`, 1e15 stays plain and 1e16 does not. JSON has no NaN or infinity, so those become `null`.
TEST(JsonText, FloatLayout) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {7.0, "7.0"},
      {1200.0, "1200.0"},
      {87.5, "87.5"},
      {-87.5, "-87.5"},
      {0.5, "0.5"},
      {0.1, "0.1"},
      {0.00001, "0.00001"},
      {0.000015, "0.000015"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {1.5e15, "1500000000000000.0"},
      {123456.789, "123456.789"},
      {1e16, "1e+16"},
      {-2.5e20, "-2.5e+20"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(jt::format_float(c.value), c.text) << c.text;
  }
}

TEST(JsonText, FloatTextReadsBackToTheSameValue) {
  for (double v : {0.1, 1.0 / 3.0, 2.0 / 3.0 * 1e-5, 9007199254740993.0, 1e300 / 7.0, 4.35}) {
    const auto text = jt::format_float(v);
    EXPECT_EQ(json::parse(text).get<double>(), v) << text;
  }
}

TEST(JsonText, CompactWritesNumbersByKindAndNoWhiteSpace) {
  json v = json::parse(R"({"b":[1,-2,3.0,18446744073709551615],"a":"x\ny","c":{},"d":[],"e":null,"f":true})");
  EXPECT_EQ(jt::compact(v),
            R"({"a":"x\ny","b":[1,-2,3.0,18446744073709551615],"c":{},"d":[],"e":null,"f":true})");
}

TEST(JsonText, PrettyIndentsTwoSpacesAndKeepsEmptyContainersOnOneLine) {
  json v = json::parse(R"({"list":[1,[],{"k":0.5}],"empty":{},"s":"\u0001"})");
  EXPECT_EQ(jt::pretty(v),
            "{\n"
            "  \"empty\": {},\n"
            "  \"list\": [\n"
            "    1,\n"
            "    [],\n"
            "    {\n"
            "      \"k\": 0.5\n"
            "    }\n"
            "  ],\n"
            "  \"s\": \"\\u0001\"\n"
            "}");
  EXPECT_EQ(jt::pretty(json::object()), "{}");
  EXPECT_EQ(jt::pretty(json::array()), "[]");
}

TEST(JsonText, InvalidUtf8IsReplacedSoTheTextStaysReadable) {
  std::string out;
  // The literal is split because `\xffb` would be read as one longer hex escape. Byte FF cannot
  // occur in UTF-8 and comes out as EF BF BD, which is U+FFFD.
  jt::append_string(out, std::string("a\xff") + "b");
  EXPECT_EQ(out, "\"a\xEF\xBF\xBD" "b\"");
  EXPECT_NO_THROW(json::parse(out));
}

// A value built in memory can be deeper than any file the store reads; writing it must not take
// the stack down.
TEST(JsonText, WritersKeepTheirOwnStackForDeepValues) {
  constexpr std::size_t depth = 200000;
  json root = json::array();
  json* inner = &root;
  for (std::size_t i = 1; i < depth; ++i) {
    // Only the innermost container grows, so the elements `inner` has pointed to are not moved.
    inner->push_back(json::object());
    inner = &inner->back()["k"];
    *inner = json::array();
  }
  const std::string text = jt::compact(root);
  // Each array gives two brackets and each of the 199999 objects between them six characters,
  // `{"k":` and `}`: 400000 + 1199994 bytes.
  EXPECT_EQ(text.size(), 2 * depth + (depth - 1) * 6);
  EXPECT_EQ(text.substr(0, 13), R"([{"k":[{"k":[)");
  // The indented form grows with the square of the depth, so it is shown on a shallower value.
  json shallow = json::array();
  inner = &shallow;
  for (int i = 0; i < 2000; ++i) {
    inner->push_back(json::array());
    inner = &inner->back();
  }
  const std::string pretty = jt::pretty(shallow);
  EXPECT_EQ(pretty.substr(0, 8), "[\n  [\n  ");
  EXPECT_EQ(json::parse(pretty), shallow);
}
