/*
 * Checks lower-casing, UTF-8 validation, repair and decoding, and trimming, on valid and on broken
 * bytes.
 */
#include "monitor/text.h"

#include <gtest/gtest.h>

namespace {

using namespace monitor::text;

TEST(AdapterText, LowerCasesAllOfUnicode) {
  // A capital sigma at a word's end becomes σ, not ς; İ grows into i plus a combining dot; a stray
  // byte becomes U+FFFD.
  struct {
    const char* in;
    const char* out;
  } cases[] = {{"Node.EXE", "node.exe"}, {"ÄÖÜ-Straße", "äöü-straße"}, {"ПРОЦЕСС", "процесс"},
               {"ΣΊΣΥΦΟΣ", "σίσυφοσ"}, {"İ", "i\xCC\x87"}, {"代码", "代码"}, {"bad\xFFname", "bad\xEF\xBF\xBDname"}};
  for (const auto& c : cases) EXPECT_EQ(to_lower(c.in), c.out) << c.in;
}

TEST(AdapterText, ValidatesAndRepairsUtf8) {
  EXPECT_TRUE(is_valid_utf8("plain é 中"));
  for (const char* bad : {"\xC3", "\xE4\xB8", "\xC0\xAF", "\xED\xA0\x80", "\xF5\x80\x80\x80", "\x80x"})
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
  // The cut-off two-byte start gives one replacement mark, not two.
  EXPECT_EQ(to_valid_utf8("a\xE4\xB8z"), "a\xEF\xBF\xBDz");
}

TEST(AdapterText, DecodesOnlyValidUtf8) {
  EXPECT_EQ(decode_utf8("aé中"), std::u32string(U"aé中"));
  for (const char* bad : {"\xC3", "\xE4\xB8", "\xC0\xAF", "\xED\xA0\x80", "\x80x"})
    EXPECT_FALSE(decode_utf8(bad).has_value()) << bad;
}

TEST(AdapterText, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trim(" \t\xE3\x80\x80 text \xC2\xA0\n"), "text");
  EXPECT_EQ(trim("\xE2\x80\x83"), "");
  EXPECT_EQ(trim("中 文"), "中 文");
  // Broken bytes are kept and do not count as space.
  EXPECT_EQ(trim(" \xFF x\xE4 "), "\xFF x\xE4");
}

}  // namespace
