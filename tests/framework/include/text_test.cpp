/*
 * Tests UTF-8 validation and repair, encoding and decoding of single code points, and two ways of
 * quoting text, one for JSON and one for debug output. Repair and JSON quoting both put U+FFFD in
 * place of malformed bytes, while the debug form passes such bytes through. Most tests walk a
 * table whose first field names the failing case.
 */
#include "framework/text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace {

using namespace framework::text;

// The replacement character U+FFFD in UTF-8; as a std::string it can be joined to literals with +
// in the tables.
const std::string kFffd = "\xEF\xBF\xBD";

struct Utf8Case {
  const char* what;
  std::string bytes;
  bool valid;
  std::string repaired;  // what to_valid_utf8 makes of it
};

TEST(Utf8, ValidatesStrictlyAndRepairsByMaximalPrefix) {
  // A sequence that is right as far as it goes but is cut short gives one mark: E4 B8 before z
  // becomes a single U+FFFD. Where the second byte cannot follow the lead, each byte gets its own,
  // so E0 80 AF gives three. Literals such as "a\xFF" "b" are split because the hex escape would
  // otherwise take in the b.
  const Utf8Case cases[] = {
      {"empty", "", true, ""},
      {"ASCII with controls", std::string("a\0\x1f\x7f", 4), true, std::string("a\0\x1f\x7f", 4)},
      {"two, three and four bytes", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", true, "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"},
      {"last scalar U+10FFFF", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},
      {"just below the surrogates", "\xED\x9F\xBF", true, "\xED\x9F\xBF"},
      {"lone continuation byte", "\x80x", false, kFffd + "x"},
      {"overlong slash, two bytes", "\xC0\xAF", false, kFffd + kFffd},
      {"overlong C1 lead", "\xC1\xBF", false, kFffd + kFffd},
      {"overlong three bytes", "\xE0\x80\xAF", false, kFffd + kFffd + kFffd},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", false, kFffd + kFffd + kFffd + kFffd},
      {"encoded high surrogate", "\xED\xA0\x80", false, kFffd + kFffd + kFffd},
      {"encoded low surrogate", "\xED\xBF\xBF", false, kFffd + kFffd + kFffd},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false, kFffd + kFffd + kFffd + kFffd},
      {"lead byte F5", "\xF5\x80\x80\x80", false, kFffd + kFffd + kFffd + kFffd},
      {"byte FF", "a\xFF" "b", false, "a" + kFffd + "b"},
      {"two bytes cut at the end", "a\xC3", false, "a" + kFffd},
      {"three bytes cut at the end", "a\xE4\xB8", false, "a" + kFffd},
      {"four bytes cut at the end", "\xF0\x9F\x98", false, kFffd},
      {"cut sequence before ASCII", "a\xE4\xB8z", false, "a" + kFffd + "z"},
      {"cut sequence before another lead", "\xE4\xC3\xA9", false, kFffd + "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.what;
    const std::string repaired = to_valid_utf8(c.bytes);
    EXPECT_EQ(repaired, c.repaired) << c.what;
    // Repaired text has to pass the strict check itself, whatever went in.
    EXPECT_TRUE(is_valid_utf8(repaired)) << c.what;
  }
}

TEST(Utf8, DecodesAndEncodesEveryLength) {
  // Both sides of each length boundary: 0x7F is the last one-byte value, 0x80 the first of two
  // bytes, and so on up to the last code point.
  const std::u32string scalars = {U'a', 0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0x10000, 0x10FFFF};
  std::string encoded;
  for (char32_t cp : scalars) append_utf8(cp, encoded);
  EXPECT_EQ(encoded.size(), 1u + 1 + 2 + 2 + 3 + 3 + 4 + 4);
  std::u32string back;
  bool ok = false;
  // The loop has no step of its own: decode_utf8_at moves i past the sequence it has read.
  for (std::size_t i = 0; i < encoded.size();) {
    back.push_back(decode_utf8_at(encoded, i, ok));
    EXPECT_TRUE(ok);
  }
  EXPECT_EQ(back, scalars);
}

struct QuoteCase {
  const char* what;
  std::string in;
  std::string json;   // append_json_string
  std::string debug;  // debug_quoted
};

TEST(QuotedText, EscapesWhatEachFormNames) {
  const QuoteCase cases[] = {
      {"plain", "abc", "\"abc\"", "\"abc\""},
      {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\"", "\"a\\\"b\\\\c\""},
      {"named escapes", "\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\"", "\"\\u{8}\\u{c}\\n\\r\\t\""},
      {"NUL", std::string(1, '\0'), "\"\\u0000\"", "\"\\0\""},
      {"other C0 controls", "\x01\x1f", "\"\\u0001\\u001f\"", "\"\\u{1}\\u{1f}\""},
      {"DEL and solidus", "\x7f/", "\"\x7f/\"", "\"\\u{7f}/\""},
      {"C1 controls", "\xC2\x80\xC2\x9F", "\"\xC2\x80\xC2\x9F\"", "\"\\u{80}\\u{9f}\""},
      {"non-BMP", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\"", "\"\xF0\x9F\x98\x80\""},
      {"invalid UTF-8", "a\xFF" "b\xE4\xB8", "\"a" + kFffd + "b" + kFffd + "\"", "\"a\xFF" "b\xE4\xB8\""},
  };
  for (const auto& c : cases) {
    // Starting with text in the buffer shows that the function appends and does not overwrite.
    std::string json = "x";
    append_json_string(json, c.in);
    EXPECT_EQ(json, "x" + c.json) << c.what;
    EXPECT_EQ(debug_quoted(c.in), c.debug) << c.what;
  }
}

TEST(QuotedText, JsonStringReadsBackAsTheRepairedText) {
  std::string all;
  for (int c = 0; c < 0x80; ++c) all.push_back(static_cast<char>(c));
  // After the ASCII range come valid longer sequences, then an encoded surrogate and a lone lead
  // byte, both of which need repair.
  all += "\xC2\x85\xE2\x80\xAE\xF4\x8F\xBF\xBF\xED\xA0\x80\xC3";
  std::string json;
  append_json_string(json, all);
  // The parser refuses malformed UTF-8, so this also shows the repair happened while writing.
  EXPECT_EQ(nlohmann::json::parse(json).get<std::string>(), to_valid_utf8(all));
  // The library's own writer, in replacing mode, spells the same text.
  EXPECT_EQ(json, nlohmann::json(all).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace
