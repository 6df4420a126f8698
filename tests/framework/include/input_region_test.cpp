/*
 * Checks how a JSON list of boxes becomes whole-pixel rectangles, and which JSON is refused with
 * an error.
 */
#include <framework/input_region.h>
#include <gtest/gtest.h>

using framework::InputRect;
using framework::parse_input_region;

// null gives no region at all, while [] gives a region without rectangles. Both edges move
// outward: a height of 100 from 17.75 ends at 117.75 and takes rows 17 to 117, which makes 101. A
// box without width is dropped.
TEST(InputRegion, RectanglesRoundedOutward) {
  const struct {
    const char* json;
    std::optional<std::vector<InputRect>> want;
  } cases[] = {
      {"null", std::nullopt},
      {"[]", std::vector<InputRect>{}},
      {R"([{"x": 8, "y": 18, "width": 82, "height": 100}])", std::vector<InputRect>{{8, 18, 82, 100}}},
      // A box at 8.5 .. 90.25 covers the pixels 8 to 90.
      {R"([{"x": 8.5, "y": 17.75, "width": 81.75, "height": 100}])", std::vector<InputRect>{{8, 17, 83, 101}}},
      {R"([{"x": 0, "y": 0, "width": 0, "height": 10}, {"x": 75, "y": 5, "width": 18, "height": 18}])",
       std::vector<InputRect>{{75, 5, 18, 18}}},
      {R"([{"x": -4, "y": -2, "width": 10, "height": 10}])", std::vector<InputRect>{{-4, -2, 10, 10}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto got = parse_input_region(nlohmann::json::parse(c.json));
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(InputRegion, RefusesWhatIsNoRegion) {
  std::string many = "[";
  // The loop includes the limit itself, so the list holds one rectangle too many, each valid on
  // its own.
  for (std::size_t i = 0; i <= framework::kMaxInputRects; ++i) many += std::string(i ? "," : "") + R"({"x":0,"y":0,"width":1,"height":1})";
  many += "]";
  for (const std::string& json : {std::string(R"({"x": 0})"), std::string("5"), std::string(R"([{"x": 0, "y": 0, "width": 4}])"),
                                 std::string(R"([{"x": "0", "y": 0, "width": 4, "height": 4}])"),
                                 std::string(R"([{"x": 0, "y": 0, "width": -4, "height": 4}])"),
                                 std::string(R"([{"x": 1e300, "y": 0, "width": 4, "height": 4}])"), std::string("[7]"), many}) {
    // Cut short because the last input is the whole oversized list.
    SCOPED_TRACE(json.substr(0, 80));
    EXPECT_FALSE(parse_input_region(nlohmann::json::parse(json)));
  }
}
