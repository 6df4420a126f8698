/*
 * Pins down how nesting is measured in JSON text: the deepest run of open brackets outside
 * strings, counted no further than a bound.
 */
#include "framework/json_depth.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct DepthCase {
  const char* what;
  std::string text;
  std::size_t depth;
};

TEST(JsonDepth, CountsArraysAndObjectsOutsideStrings) {
  const DepthCase cases[] = {
      {"scalar", "42", 0},
      {"flat object", R"({"a":1,"b":"x"})", 1},
      {"mixed nesting", R"({"a":[{"b":[1,2]}],"c":{}})", 4},
      {"brackets in a string", R"({"a":"[[[{{{"})", 1},
      {"escaped quote keeps the string open", R"({"a":"\"[[[["})", 1},
      {"escaped backslash closes the string", R"(["\\",[[]]])", 3},
      {"unbalanced closers never go below zero", "]]]}[", 1},
  };
  // The bound of 1000 is above each expected depth, so the exact depth comes back: in the mixed
  // case {, [, { and [ are open together, giving 4.
  for (const auto& c : cases) EXPECT_EQ(framework::json_nesting_depth(c.text, 1000), c.depth) << c.what;
}

TEST(JsonDepth, RefusesTextDeeperThanTheBoundAndStopsCounting) {
  const std::string at_bound = std::string(framework::kMaxJsonDepth, '[') + std::string(framework::kMaxJsonDepth, ']');
  EXPECT_TRUE(framework::json_within_depth(at_bound));
  const std::string hostile(200000, '[');
  EXPECT_FALSE(framework::json_within_depth(hostile));
  // One past the bound, not 200000: the count ends at the first bracket too many.
  EXPECT_EQ(framework::json_nesting_depth(hostile), framework::kMaxJsonDepth + 1);
}

}  // namespace
