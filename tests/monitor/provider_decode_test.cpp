/*
 * Feeds small TOML documents, built from shared string fragments, to the provider decoder and
 * compares the outcome with an exact record or exact error text. Refused documents sit in a
 * parameter table that one test body walks, checking the last line of the report and, where a case
 * pins it, the line number the report opens with. Accepted documents go through a helper that
 * unwraps the result, so tests compare whole records and thereby catch a field that was filled by
 * mistake. The later tests check the full report layout, then call the decoding operations
 * directly on parsed TOML values. Beyond the constant fragments the tests share no state, so they
 * may run in any order.
 */
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "monitor/provider_config.h"
#include "monitor/provider_decode.h"

namespace monitor {
namespace {

const std::string kMeta = "[meta]\nid = \"a\"\nname = \"A\"\ncategory = \"tools\"\n";
// Two lines. `paths` is left out because the keyed form does not require it.
const std::string kDetect = "[detect]\nadapter = \"x\"\n";
// The adapter `x` has no table of its own here, which is accepted: decoding does not tie the
// adapter's name to the tables present.
const std::string kActivity = "[activity]\nadapter = \"x\"\n";
const std::string kBase = kMeta + kDetect + kActivity;

std::string last_line(const std::string& report) {
  const auto nl = report.rfind('\n');
  return nl == std::string::npos ? report : report.substr(nl + 1);
}

// ---- refusals: the message that ends the reader's report ----

struct Refusal {
  // Becomes the end of the generated test name, so it must be unique within the table and hold
  // only letters, digits and underscores, as GoogleTest demands.
  const char* name;
  std::string document;
  std::string message;  // empty: the reader's own error
  int line = 0;  // where the report points, when the case pins it
};

// GoogleTest finds this overload through the argument's namespace and prints the case name in
// failures, in place of a dump of the struct.
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

// Empty fixture: it only ties the parameter type to the test body below.
class RefusalTable : public testing::TestWithParam<Refusal> {};

// Runs once for each entry of the table. The refusal itself is required of every case, while
// message and line are compared only when the case sets them.
TEST_P(RefusalTable, RejectsTheWholeFileWithItsMessage) {
  const auto& c = GetParam();
  auto result = parse_provider_config(c.document, "case.toml");
  // Must stop the test on failure, because the checks below read the error, which exists only in a
  // refused result.
  ASSERT_FALSE(result.has_value()) << c.document;
  // An empty message stands for the reader's own texts (syntax, duplicate keys), which are not fixed.
  if (!c.message.empty()) {
    // Compares the whole last line, not a part of it, so extra words in a message fail as well.
    // The full report is streamed to show the position that `last_line` dropped.
    EXPECT_EQ(last_line(result.error()), c.message) << result.error();
  }
  if (c.line > 0) {
    EXPECT_EQ(result.error().rfind("TOML parse error at line " + std::to_string(c.line) + ",", 0), 0u) << result.error();
  }
}

// Puts the part under test first, so line numbers within it are line numbers of the document. The
// tables that follow are complete and add no error of their own.
std::string with_meta(const std::string& meta) { return meta + kDetect + kActivity; }
// The activity part has to lead: a top-level key such as `activity = "jsonl"` placed after a
// `[meta]` or `[detect]` header would become a key of that table and not of the document.
std::string with_activity(const std::string& activity) { return activity + kMeta + kDetect; }

// When several required fields are absent, the first declared one is named: a `[meta]` with only
// `category` reports `id`, not `name`. A value of the wrong type is reported ahead of absent
// fields, as in `document_order_inside_meta`, where `id` is absent too. Arrays fill fields by
// position and are stricter than keyed tables: `detect = ["sqlite"]` fails with length 1 although
// `paths` may be left out under a header. An empty `process_fallback` array reports length 1, not
// 0, since `enabled` has a default and `names` is the first element missed.
INSTANTIATE_TEST_SUITE_P(
    Provider, RefusalTable,
    testing::Values(
        Refusal{"no_meta", kDetect + kActivity, "missing field `meta`"},
        Refusal{"neither_meta_nor_detect", kActivity, "missing field `meta`"},
        Refusal{"no_activity", kMeta + kDetect, "missing field `activity`"},
        Refusal{"capitalised_meta_is_another_key", "[Meta]\nid = \"a\"\nname = \"A\"\ncategory = \"t\"\n" + kDetect + kActivity,
                "missing field `meta`"},
        Refusal{"meta_without_category", with_meta("[meta]\nid = \"a\"\nname = \"A\"\n"), "missing field `category`", 1},
        Refusal{"meta_without_id_and_name", with_meta("[meta]\ncategory = \"t\"\n"), "missing field `id`"},
        Refusal{"priority_too_large", with_meta(kMeta + "priority = 4294967296\n"),
                "invalid value: integer `4294967296`, expected u32", 5},
        Refusal{"priority_negative", with_meta(kMeta + "priority = -1\n"), "invalid value: integer `-1`, expected u32"},
        Refusal{"priority_string", with_meta(kMeta + "priority = '10'\n"), "invalid type: string \"10\", expected u32"},
        Refusal{"priority_float", with_meta(kMeta + "priority = 10.0\n"), "invalid type: floating point `10.0`, expected u32"},
        Refusal{"priority_exponent", with_meta(kMeta + "priority = 1e39\n"),
                "invalid type: floating point `1000000000000000000000000000000000000000.0`, expected u32"},
        Refusal{"priority_nan", with_meta(kMeta + "priority = nan\n"), "invalid type: floating point `NaN`, expected u32"},
        Refusal{"priority_boolean", with_meta(kMeta + "priority = true\n"), "invalid type: boolean `true`, expected u32"},
        Refusal{"priority_escaped_string", with_meta(kMeta + "priority = \"a\\\"b\\\\c\\n\\u0001\"\n"),
                "invalid type: string \"a\\\"b\\\\c\\n\\u{1}\", expected u32"},
        Refusal{"priority_c1_control", with_meta(kMeta + "priority = \"\\u0085\u00e9\"\n"),
                "invalid type: string \"\\u{85}\xC3\xA9\", expected u32"},
        Refusal{"meta_two_strings", "meta = [\"a\", \"A\"]\n" + kDetect + kActivity,
                "invalid length 2, expected struct MetaConfig with 4 elements"},
        Refusal{"detect_adapter_only", "detect = [\"sqlite\"]\n" + kMeta + kActivity,
                "invalid length 1, expected struct DetectConfig with 2 elements"},
        Refusal{"meta_array_of_tables", "[[meta]]\nid = \"a\"\n" + kDetect + kActivity, "invalid type: map, expected a string"},
        Refusal{"meta_string", "meta = \"a\"\n" + kDetect + kActivity, "invalid type: string \"a\", expected struct MetaConfig"},
        Refusal{"meta_integer", "meta = 3\n" + kDetect + kActivity, "invalid type: integer `3`, expected struct MetaConfig"},
        Refusal{"meta_datetime", "meta = 1979-05-27T07:32:00Z\n" + kDetect + kActivity, "missing field `id`", 1},
        Refusal{"paths_value_integer", kMeta + kDetect + "paths.linux = \"/a\"\npaths.windows = 5\n" + kActivity,
                "invalid type: integer `5`, expected a string", 8},
        Refusal{"paths_string", kMeta + kDetect + "paths = \"C:\\\\x\"\n" + kActivity,
                "invalid type: string \"C:\\\\x\", expected a map"},
        Refusal{"paths_array", kMeta + kDetect + "paths = []\n" + kActivity, "invalid type: sequence, expected a map"},
        Refusal{"duplicate_key_in_meta", with_meta(kMeta + "id = \"b\"\n"), "", 5},
        // The first error in document order wins, whatever the declaration order.
        Refusal{"document_order_inside_meta", with_meta("[meta]\npriority = \"x\"\nname = 1\n"),
                "invalid type: string \"x\", expected u32"},
        Refusal{"document_order_between_tables", "[activity]\nadapter = 1\n[meta]\nid = 2\n" + kDetect,
                "invalid type: integer `1`, expected a string", 2},
        Refusal{"document_order_header_first_named", "[activity.sqlite]\nlatest_query = 1\n[activity]\nadapter = 2\n" + kMeta + kDetect,
                "invalid type: integer `1`, expected a string", 2},

        // activity and its tables
        // Each `**` multiplies a walk's work: a pattern may hold three (the log walk adds one).
        Refusal{"file_pattern_four_recursive",
                with_activity(kActivity + "[activity.jsonl]\nfile_pattern = \"**/a/**/b/**/c/**/*.jsonl\"\ntimestamp_field = \"t\"\n"),
                "invalid value: the pattern has more than 3 `**` components"},
        Refusal{"extra_pattern_four_recursive",
                with_activity(kActivity + "[activity.jsonl]\nfile_pattern = \"*.jsonl\"\ntimestamp_field = \"t\"\n"
                              "extra_file_patterns = [\"../x/*.json\", \"**/a/**/b/**/c/**\"]\n"),
                "invalid value: the pattern has more than 3 `**` components"},
        Refusal{"watch_pattern_four_recursive",
                with_activity(kActivity + "[activity.file_mtime]\nwatch_pattern = \"**/x/**/y/**/z/**\"\n"),
                "invalid value: the pattern has more than 3 `**` components"},
        Refusal{"activity_without_adapter", with_activity("[activity.sqlite]\nlatest_query = \"q\"\ntimestamp_field = \"t\"\n"),
                "missing field `adapter`"},
        Refusal{"adapter_integer", with_activity("[activity]\nadapter = 5\n"), "invalid type: integer `5`, expected a string"},
        Refusal{"activity_string", with_activity("activity = \"jsonl\"\n"),
                "invalid type: string \"jsonl\", expected struct ActivityConfig"},
        Refusal{"activity_datetime", with_activity("activity = 1979-05-27\n"), "missing field `adapter`"},
        Refusal{"sqlite_local_datetime", with_activity(kActivity + "sqlite = 1979-05-27T07:32:00\n"), "missing field `latest_query`"},
        Refusal{"jsonl_local_time", with_activity(kActivity + "jsonl = 07:32:00\n"), "missing field `file_pattern`"},
        Refusal{"file_mtime_offset_datetime", with_activity(kActivity + "file_mtime = 1979-05-27T00:32:00-07:00\n"),
                "missing field `watch_pattern`"},
        Refusal{"activity_adapter_only_array", with_activity("activity = [\"jsonl\"]\n"),
                "invalid length 1, expected struct ActivityConfig with 6 elements"},
        Refusal{"activity_array_of_tables", with_activity("[[activity]]\nadapter = \"jsonl\"\n"),
                "invalid type: map, expected a string"},
        Refusal{"sqlite_without_timestamp_field", with_activity(kActivity + "[activity.sqlite]\nlatest_query = \"q\"\n"),
                "missing field `timestamp_field`"},
        Refusal{"sqlite_without_either", with_activity(kActivity + "[activity.sqlite]\nstatus_field = \"s\"\n"),
                "missing field `latest_query`"},
        Refusal{"hyphenated_key_matches_nothing",
                with_activity(kActivity + "[activity.sqlite]\nlatest-query = \"q\"\ntimestamp_field = \"t\"\n"),
                "missing field `latest_query`"},
        Refusal{"status_map_number", with_activity(kActivity + "status_map = { running = 1 }\n"),
                "invalid type: integer `1`, expected a string"},
        Refusal{"status_map_string", with_activity(kActivity + "status_map = \"active_high\"\n"),
                "invalid type: string \"active_high\", expected a map"},
        Refusal{"metrics_fields_string",
                with_activity(kActivity + "sqlite = { latest_query = \"q\", timestamp_field = \"t\", metrics_fields = \"lines_added\" }\n"),
                "invalid type: string \"lines_added\", expected a sequence"},
        Refusal{"metrics_fields_element", with_activity(kActivity + "sqlite = [\"q\", \"t\", \"s\", [\"lines_added\", 2]]\n"),
                "invalid type: integer `2`, expected a string"},
        Refusal{"sqlite_positional_short", with_activity(kActivity + "sqlite = [\"q\", \"t\", \"s\"]\n"),
                "invalid length 3, expected struct SqliteActivityConfig with 4 elements"},
        Refusal{"file_mtime_empty_array", with_activity(kActivity + "file_mtime = []\n"),
                "invalid length 0, expected struct FileMtimeConfig with 1 element"},
        Refusal{"jsonl_boolean", with_activity(kActivity + "jsonl = false\n"),
                "invalid type: boolean `false`, expected struct JsonlActivityConfig"},

        // process tables, match modes and variants
        Refusal{"fallback_only_enabled", kBase + "[process_fallback]\nenabled = false\n", "missing field `names`"},
        Refusal{"process_without_names", kBase + "[activity.process]\nmatch_mode = \"exact_only\"\n", "missing field `names`"},
        Refusal{"threshold_string", kBase + "[activity.process]\nnames = []\ncpu_active_threshold = \"5\"\n",
                "invalid type: string \"5\", expected f32"},
        Refusal{"enabled_string", kBase + "[process_fallback]\nenabled = \"yes\"\nnames = []\n",
                "invalid type: string \"yes\", expected a boolean"},
        Refusal{"names_string", kBase + "[process_fallback]\nnames = \"claude\"\n",
                "invalid type: string \"claude\", expected a sequence"},
        Refusal{"names_element_integer", kBase + "[process_fallback]\nnames = [\"a\", 1]\n",
                "invalid type: integer `1`, expected a string"},
        Refusal{"parent_exclude_table", kBase + "[process_fallback]\nnames = []\nparent_exclude = {}\n",
                "invalid type: map, expected a sequence"},
        Refusal{"match_mode_case", kBase + "[activity.process]\nnames = []\nmatch_mode = \"Exact_Only\"\n",
                "unknown variant `Exact_Only`, expected `exact_only` or `exact_or_contains`"},
        Refusal{"match_mode_padded", kBase + "[process_fallback]\nnames = []\nmatch_mode = \" exact_only\"\n",
                "unknown variant ` exact_only`, expected `exact_only` or `exact_or_contains`"},
        Refusal{"match_mode_empty_table", kBase + "[activity.process]\nnames = []\nmatch_mode = {}\n",
                "wanted exactly 1 element, found 0 elements"},
        Refusal{"match_mode_two_entries", kBase + "[activity.process]\nnames = []\nmatch_mode = { exact_only = {}, exact_or_contains = {} }\n",
                "wanted exactly 1 element, more than 1 element"},
        Refusal{"match_mode_unknown_key", kBase + "[activity.process]\nnames = []\nmatch_mode = { exact = {} }\n",
                "unknown variant `exact`, expected `exact_only` or `exact_or_contains`"},
        Refusal{"match_mode_inner_integer", kBase + "[activity.process]\nnames = []\nmatch_mode = { exact_only = 1 }\n",
                "expected table, found integer"},
        Refusal{"match_mode_inner_string", kBase + "[activity.process]\nnames = []\nmatch_mode = { exact_only = \"\" }\n",
                "expected table, found string"},
        Refusal{"match_mode_inner_float", kBase + "[activity.process]\nnames = []\nmatch_mode = { exact_only = 1.5 }\n",
                "expected table, found float"},
        Refusal{"match_mode_inner_boolean", kBase + "[activity.process]\nnames = []\nmatch_mode = { exact_only = true }\n",
                "expected table, found boolean"},
        Refusal{"match_mode_inner_datetime", kBase + "[activity.process]\nnames = []\nmatch_mode = { exact_only = 1979-05-27 }\n",
                "expected table, found datetime"},
        Refusal{"match_mode_inner_array", kBase + "[activity.process]\nnames = []\nmatch_mode = { exact_only = [1] }\n",
                "expected empty array"},
        Refusal{"match_mode_inner_table", kBase + "[activity.process]\nnames = []\nmatch_mode = { exact_only = { a = 1 } }\n",
                "expected empty table"},
        Refusal{"match_mode_inner_array_of_tables",
                kBase + "[activity.process]\nnames = []\n[[activity.process.match_mode.exact_only]]\n", "expected empty array"},
        Refusal{"match_mode_integer", kBase + "[activity.process]\nnames = []\nmatch_mode = 1\n", "wanted string or table"},
        Refusal{"match_mode_array", kBase + "[activity.process]\nnames = []\nmatch_mode = [\"exact_only\"]\n",
                "wanted string or table"},
        Refusal{"match_mode_datetime", kBase + "[process_fallback]\nnames = []\nmatch_mode = 1979-05-27\n",
                "wanted string or table"},
        Refusal{"process_positional_short", with_activity("[activity]\nadapter = \"process\"\nprocess = [[\"n\"]]\n"),
                "invalid length 1, expected struct ProcessActivityConfig with 3 elements"},
        Refusal{"fallback_empty_array_top", "process_fallback = []\n" + kBase,
                "invalid length 1, expected struct ProcessFallbackConfig with 5 elements"},
        Refusal{"fallback_two_elements", "process_fallback = [true, []]\n" + kBase,
                "invalid length 2, expected struct ProcessFallbackConfig with 5 elements"},
        Refusal{"fallback_three_elements", "process_fallback = [true, [], []]\n" + kBase,
                "invalid length 3, expected struct ProcessFallbackConfig with 5 elements"},
        Refusal{"fallback_names_first", "process_fallback = [[\"a\"]]\n" + kBase,
                "invalid type: sequence, expected a boolean"},
        Refusal{"second_variant_lacks_extension_id",
                kBase + "[[variants]]\nid = \"a\"\nname = \"A\"\nextension_id = \"x\"\n[[variants]]\nid = \"b\"\nname = \"B\"\n",
                "missing field `extension_id`", 13},
        Refusal{"variant_lacks_all", kBase + "[[variants]]\nother = 1\n", "missing field `id`"},
        Refusal{"variants_single_section", kBase + "[variants]\nid = \"a\"\nname = \"A\"\nextension_id = \"x\"\n",
                "invalid type: map, expected a sequence"},
        Refusal{"variants_string", "variants = \"a\"\n" + kBase, "invalid type: string \"a\", expected a sequence"},
        Refusal{"variant_positional_short", "variants = [[\"a\", \"A\"]]\n" + kBase,
                "invalid length 2, expected struct VariantConfig with 3 elements"},
        Refusal{"syntax_error", kBase + "[meta\n", "", 9},
        // Non-ASCII characters outside strings, in the ranges the reader's whitespace table once
        // left undefined: a plain syntax error, under UBSan too.
        Refusal{"non_ascii_bare_key", "t\u00e2che = 1\n" + kBase, "", 1},
        Refusal{"non_ascii_table_header", kBase + "[t\u00e2che]\n", "", 9},
        Refusal{"non_ascii_after_value", with_meta(kMeta + "priority = 1 \u00a7\n"), "", 5},
        Refusal{"cjk_punctuation_in_value", with_meta(kMeta + "priority = 1\u3001\n"), "", 5},
        Refusal{"arabic_presentation_form_in_array", "x = [\ufb50]\n" + kBase, "", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- accepted documents ----

ProviderConfig decode_ok(const std::string& document) {
  // Text under test is expected to load. A non-fatal check is used because GoogleTest's fatal
  // assertions work only in functions returning void; after a failure the caller receives a
  // default record and its own comparisons still run.
  auto result = parse_provider_config(document, "case.toml");
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error());
  return result ? *result : ProviderConfig{};
}

// The pattern holds four `**` components, but the two between `a` and `b` are adjacent and count
// once, which gives three, the most that is accepted. The table of refusals holds the matching
// patterns with four separate ones.
TEST(ProviderDecode, PatternsOfThreeRecursiveComponentsLoad) {
  // A run of `**` walks as one.
  auto c = parse_provider_config(kMeta + kDetect + kActivity +
                                     "[activity.jsonl]\nfile_pattern = \"**/a/**/**/b/**/*.jsonl\"\ntimestamp_field = \"t\"\n",
                                 "case.toml");
  // Fatal, since the next line reads through the result and through its `jsonl` table.
  ASSERT_TRUE(c.has_value()) << c.error();
  // The run of `**` is merged for counting only; the stored pattern keeps the text as written.
  EXPECT_EQ(c->activity.jsonl->file_pattern, "**/a/**/**/b/**/*.jsonl");
}

// An absent optional table or list must come out as no value, not as an empty one, so that later
// code can tell the two apart. Whole records are compared, which also pins the default priority of
// 5.
TEST(ProviderDecode, MinimalFileTakesTheDefaults) {
  const auto p = decode_ok(kBase);
  EXPECT_EQ(p.meta, (MetaConfig{"a", "A", "tools", 5}));
  EXPECT_EQ(p.detect, (DetectConfig{"x", std::nullopt}));
  EXPECT_EQ(p.activity, (ActivityConfig{"x", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_FALSE(p.process_fallback.has_value());
  EXPECT_FALSE(p.variants.has_value());
}

// The largest accepted priority is 4294967295, which is 2^32 - 1; the refusal table holds its
// neighbours 4294967296 and -1. Hexadecimal is plain TOML integer syntax, so `0x10` is read as 16.
TEST(ProviderDecode, PriorityBoundsAndEmptyStrings) {
  EXPECT_EQ(decode_ok(with_meta(kMeta + "priority = 4294967295\n")).meta.priority, 4294967295u);
  EXPECT_EQ(decode_ok(with_meta(kMeta + "priority = 0\n")).meta.priority, 0u);
  EXPECT_EQ(decode_ok(with_meta(kMeta + "priority = 0x10\n")).meta.priority, 16u);
  // A required string must be present but may be empty. No check for content happens at this
  // stage, in either quoting style.
  const auto p = decode_ok(with_meta("[meta]\nid = \"\"\nname = \"A\"\ncategory = ''\n"));
  EXPECT_EQ(p.meta.id, "");
  EXPECT_EQ(p.meta.category, "");
}

// Covers one string of each kind. The single-quoted id keeps its outer spaces, the triple-quoted
// name loses only the line break right after its opening quotes and has its escapes resolved, and
// the triple single-quoted category keeps its backslash as a character.
TEST(ProviderDecode, StringsHoldExactlyWhatIsWritten) {
  const auto p = decode_ok(
      "[meta]\nid = ' spaced  '\nname = \"\"\"\nTwo\\tLines\\u00e9\"\"\"\ncategory = '''C:\\raw'''\n" + kDetect + kActivity);
  EXPECT_EQ(p.meta.id, " spaced  ");
  // The escape for U+00E9 arrives as its two UTF-8 bytes, C3 A9.
  EXPECT_EQ(p.meta.name, "Two\tLines\xC3\xA9");
  EXPECT_EQ(p.meta.category, "C:\\raw");
}

// In a multi-line string, a backslash at the end of a line removes the break and the white space
// up to the next visible character. Here that character takes several bytes, so the test makes
// sure trimming stops in front of it and leaves the later single space alone.
TEST(ProviderDecode, LineEndingBackslashBeforeANonAsciiCharacter) {
  const auto p = decode_ok("[meta]\nid = \"a\"\nname = \"\"\"\\\n  \u00a7 \u00e9\"\"\"\ncategory = \"t\"\n" + kDetect + kActivity);
  EXPECT_EQ(p.meta.name, "\u00a7 \u00e9");
}

// Elements map to id, name, category and priority in that order. Three are enough because priority
// falls back to 5, and whatever follows the fourth is ignored; the refusal table shows that two
// are too few.
TEST(ProviderDecode, PositionalMeta) {
  EXPECT_EQ(decode_ok("meta = [\"a\", \"A\", \"tools\"]\n" + kDetect + kActivity).meta, (MetaConfig{"a", "A", "tools", 5}));
  EXPECT_EQ(decode_ok("meta = [\"a\", \"A\", \"tools\", 9, \"more\"]\n" + kDetect + kActivity).meta,
            (MetaConfig{"a", "A", "tools", 9}));
  // Dotted keys and inline tables are the keyed form.
  EXPECT_EQ(decode_ok("meta.id = \"a\"\nmeta.name = \"A\"\nmeta.category = \"t\"\n" + kDetect + kActivity).meta.id, "a");
  EXPECT_EQ(decode_ok("meta = { id = \"a\", name = \"A\", category = \"t\", priority = 2 }\n" + kDetect + kActivity).meta.priority,
            2u);
}

// Keys match by exact spelling, so `Meta`, `ID`, `Adapter` and `sql-ite` count as unknown. Their
// values have types that the properly spelled keys would refuse, such as `id = 5` under `[Meta]`,
// so the document loads only if they are not decoded at all.
TEST(ProviderDecode, UnknownKeysAreSkippedAtEveryLevel) {
  const auto p = decode_ok(
      "top = 1979-05-27\n"
      "[extras]\nanything = [1, \"two\", { three = 3 }]\n"
      "[Meta]\nid = 5\n"
      "[meta]\nid = \"a\"\nname = \"A\"\ncategory = \"t\"\nID = 5\ncolour = { r = 1 }\n"
      "[detect]\nadapter = \"x\"\nAdapter = 1\n"
      "[activity]\nadapter = \"jsonl\"\nsql-ite = 1\n"
      "[activity.jsonl]\nfile_pattern = \"*.jsonl\"\ntimestamp_field = \"timestamp\"\nextra = []\n"
      "[activity.process]\nnames = [\"n\"]\nparent_exclude = [\"bash\"]\n"
      "[process_fallback]\nnames = []\nhidden = true\n"
      "[[variants]]\nid = \"v\"\nname = \"V\"\nextension_id = \"e\"\nnote = \"x\"\n");
  EXPECT_EQ(p.meta, (MetaConfig{"a", "A", "t", 5}));
  // Comparing an optional with a plain value is false when the optional is empty, so this line
  // also proves that the table was read.
  EXPECT_EQ(p.activity.jsonl, (JsonlActivityConfig{"*.jsonl", "timestamp"}));
  // `parent_exclude` is a field of `process_fallback` but not of this table, so here it is skipped
  // like any other unknown key.
  EXPECT_EQ(p.activity.process, (ProcessActivityConfig{{"n"}, std::nullopt, ProcessMatchMode::exact_or_contains}));
  // The next line dereferences the list, so its absence has to end the test here.
  ASSERT_TRUE(p.variants.has_value());
  EXPECT_EQ(*p.variants, (std::vector<VariantConfig>{{"v", "V", "e"}}));
}

// Decoding checks types, not meaning. An adapter in unexpected case, a status value such as
// `Active_High`, a metric called `bogus` and a repeated metric all pass through unchanged, so code
// that uses the record has to deal with them.
TEST(ProviderDecode, ActivityTablesDecodeForShapeOnly) {
  const auto p = decode_ok(kMeta +
                           "[detect]\nadapter = \"sqlite\"\npaths = { macos = \"/a\", \"with.dot\" = \"b\" }\n"
                           "[activity]\nadapter = \"Jsonl\"\n"
                           "status_map = { running = \"Active_High\", \"two words\" = \"active_low\" }\n"
                           "[activity.sqlite]\nlatest_query = \"SELECT 1\"\ntimestamp_field = \"ts\"\nstatus_field = \"\"\n"
                           "metrics_fields = [\"lines_added\", \"bogus\", \"lines_added\"]\n"
                           "[activity.file_mtime]\nwatch_pattern = \"**/*.json\"\n");
  // The quoted key `with.dot` stays a single key; unquoted, the dot would open a nested table, and
  // the value would no longer be a string.
  EXPECT_EQ(p.detect.paths, (StringMap{{"macos", "/a"}, {"with.dot", "b"}}));
  EXPECT_EQ(p.activity.adapter, "Jsonl");
  EXPECT_EQ(p.activity.status_map, (StringMap{{"running", "Active_High"}, {"two words", "active_low"}}));
  // The third field is an empty string that is present, which differs from a `status_field` that
  // was left out.
  EXPECT_EQ(p.activity.sqlite,
            (SqliteActivityConfig{"SELECT 1", "ts", "", std::vector<std::string>{"lines_added", "bogus", "lines_added"}}));
  EXPECT_EQ(p.activity.file_mtime, (FileMtimeConfig{"**/*.json"}));
  // The adapter reads `Jsonl`, yet there is no jsonl table and no error is raised for it.
  EXPECT_FALSE(p.activity.jsonl.has_value());
  // An empty `status_map` gives a map without entries, not an absent one.
  EXPECT_EQ(decode_ok(with_activity("[activity]\nadapter = \"\"\nstatus_map = {}\n")).activity.status_map, StringMap{});
}

// The order is adapter, sqlite, jsonl, file_mtime, process, status_map, and the nested tables may
// be positional as well. The array stands ahead of `kMeta` so that it is a key of the document and
// not of `[detect]`.
TEST(ProviderDecode, PositionalActivityTables) {
  const auto p = decode_ok(
      "activity = [\"sqlite\", [\"q\", \"t\", \"s\", []], [\"f\", \"t\"], [\"w\"], [[\"n\"], 1, \"exact_only\"], {}]\n" + kMeta +
      kDetect);
  EXPECT_EQ(p.activity.sqlite, (SqliteActivityConfig{"q", "t", "s", std::vector<std::string>{}}));
  // Two elements are enough here, although the keyed form also reads `extra_file_patterns`.
  EXPECT_EQ(p.activity.jsonl, (JsonlActivityConfig{"f", "t"}));
  EXPECT_EQ(p.activity.file_mtime, (FileMtimeConfig{"w"}));
  // The threshold is written as the integer 1 and stored as 1.0; a quoted number would be refused.
  EXPECT_EQ(p.activity.process, (ProcessActivityConfig{{"n"}, 1.0f, ProcessMatchMode::exact_only}));
  EXPECT_EQ(p.activity.status_map, StringMap{});
}

// Covers the same process settings in keyed and positional form, for the activity table first and
// the fallback table after it. The two differ in field order: the activity array starts with
// names, the fallback array with the enabled flag.
TEST(ProviderDecode, ProcessTables) {
  auto process_of = [](const std::string& table) { return decode_ok(kBase + table).activity.process; };
  EXPECT_EQ(process_of("[activity.process]\nnames = []\n"),
            (ProcessActivityConfig{{}, std::nullopt, ProcessMatchMode::exact_or_contains}));
  // Names keep their order and their repeats: nothing is sorted or merged.
  EXPECT_EQ(process_of("[activity.process]\nnames = [\"b\", \"a\", \"b\"]\ncpu_active_threshold = 5\n"),
            (ProcessActivityConfig{{"b", "a", "b"}, 5.0f, ProcessMatchMode::exact_or_contains}));
  // Two elements: the match mode takes its default; elements after the third are ignored.
  const auto with_activity_process = [](const std::string& value) {
    // Writes the table as a value under `[activity]`, because an array cannot be given through a
    // section header.
    return decode_ok("[activity]\nadapter = \"process\"\nprocess = " + value + "\n" + kMeta + kDetect).activity.process;
  };
  EXPECT_EQ(with_activity_process("[[\"n\"], 2.5]"), (ProcessActivityConfig{{"n"}, 2.5f, ProcessMatchMode::exact_or_contains}));
  EXPECT_EQ(with_activity_process("[[\"n\"], 2.5, \"exact_only\", \"ignored\", 7]"),
            (ProcessActivityConfig{{"n"}, 2.5f, ProcessMatchMode::exact_only}));

  const auto fallback_of = [](const std::string& text) { return decode_ok(text).process_fallback; };
  // Keys set here are `enabled`, `names` and `parent_exclude`; the threshold stays absent and the
  // match mode takes its default.
  EXPECT_EQ(fallback_of(kBase + "[process_fallback]\nenabled = false\nnames = [\"code\"]\nparent_exclude = [\"bash\"]\n"),
            (ProcessFallbackConfig{false, {"code"}, std::vector<std::string>{"bash"}, std::nullopt,
                                   ProcessMatchMode::exact_or_contains}));
  // Without the key, `enabled` is true, so the presence of the section is enough to switch the
  // fallback on.
  EXPECT_EQ(fallback_of(kBase + "[process_fallback]\nnames = []\n"),
            (ProcessFallbackConfig{true, {}, std::nullopt, std::nullopt, ProcessMatchMode::exact_or_contains}));
  // Four elements are the fewest accepted: the first three optional-looking slots and the
  // threshold must be there, and only the match mode may be dropped. The integer 20 becomes 20.0.
  EXPECT_EQ(fallback_of("process_fallback = [false, [\"a\"], [], 20]\n" + kBase),
            (ProcessFallbackConfig{false, {"a"}, std::vector<std::string>{}, 20.0f, ProcessMatchMode::exact_or_contains}));
  EXPECT_EQ(fallback_of("process_fallback = [true, [\"a\"], [\"p\"], 1.5, { exact_only = [] }]\n" + kBase),
            (ProcessFallbackConfig{true, {"a"}, std::vector<std::string>{"p"}, 1.5f, ProcessMatchMode::exact_only}));
}

// Values are read in 64 bits and stored in 32, so they are rounded. A magnitude too large for 32
// bits becomes infinity and is not refused, and nan is let through, so code that compares
// thresholds can meet both.
TEST(ProviderDecode, ThresholdsNarrowToThirtyTwoBits) {
  const auto threshold = [](const std::string& value) {
    return *decode_ok(kBase + "[activity.process]\nnames = []\ncpu_active_threshold = " + value + "\n")
                .activity.process->cpu_active_threshold;
  };
  EXPECT_EQ(threshold("0.1"), 0.1f);
  // 16777217 is 2^24 + 1, one more than a 24-bit significand can hold exactly. It lies halfway
  // between 16777216 and 16777218, and the tie goes to the even significand, which is 16777216.
  EXPECT_EQ(threshold("16777217"), 16777216.0f);  // nearest 32-bit float
  EXPECT_EQ(threshold("1e39"), std::numeric_limits<float>::infinity());
  EXPECT_EQ(threshold("-1e39"), -std::numeric_limits<float>::infinity());
  // The decimal lies slightly above the largest 32-bit float, about 3.40282347e38, but by less
  // than half a step, so it rounds down to that maximum and not up to infinity.
  EXPECT_EQ(threshold("3.4028235e38"), std::numeric_limits<float>::max());
  // Needs `isnan`, because NaN compares unequal even to itself.
  EXPECT_TRUE(std::isnan(threshold("nan")));
}

struct MatchModeCase {
  const char* name;
  // Raw TOML text placed after the equals sign, so a string case has to bring its own quotes.
  std::string value;
  ProcessMatchMode expected;
};

// Same purpose as the overload for `Refusal`: failures show the case name.
void PrintTo(const MatchModeCase& c, std::ostream* os) { *os << c.name; }

class MatchModeForms : public testing::TestWithParam<MatchModeCase> {};

TEST_P(MatchModeForms, DecodeToTheirValue) {
  const auto& c = GetParam();
  // `value` is spliced into an otherwise valid process table, so a failure to load can come only
  // from the form of the match mode.
  const auto p = decode_ok(kBase + "[activity.process]\nnames = []\nmatch_mode = " + c.value + "\n");
  // Guards the dereference on the next line.
  ASSERT_TRUE(p.activity.process.has_value());
  EXPECT_EQ(p.activity.process->match_mode, c.expected);
}

// A match mode is either a string or a table with exactly one entry, where the key is the mode and
// the value must be an empty table or empty array. The refusal table covers the near misses: no
// entry, two entries, and a value with content.
INSTANTIATE_TEST_SUITE_P(
    Provider, MatchModeForms,
    testing::Values(MatchModeCase{"string", "\"exact_only\"", ProcessMatchMode::exact_only},
                    MatchModeCase{"literal_string", "'exact_or_contains'", ProcessMatchMode::exact_or_contains},
                    MatchModeCase{"empty_inline_table", "{ exact_only = {} }", ProcessMatchMode::exact_only},
                    MatchModeCase{"empty_array", "{ exact_only = [] }", ProcessMatchMode::exact_only},
                    MatchModeCase{"other_name", "{ exact_or_contains = {} }", ProcessMatchMode::exact_or_contains}),
    [](const auto& info) { return std::string(info.param.name); });

// Section headers build the same nested tables as the inline form. In the second document the
// header alone creates `exact_only` as an empty table; doubled brackets would instead make an
// array holding one table, which is refused as not empty.
TEST(ProviderDecode, MatchModeAsSections) {
  EXPECT_EQ(decode_ok(kBase + "[activity.process]\nnames = []\n[activity.process.match_mode]\nexact_only = {}\n")
                .activity.process->match_mode,
            ProcessMatchMode::exact_only);
  EXPECT_EQ(decode_ok(kBase + "[activity.process]\nnames = []\n[activity.process.match_mode.exact_only]\n")
                .activity.process->match_mode,
            ProcessMatchMode::exact_only);
}

// The list follows the document, b before a, without sorting by id. Within an entry the order of
// keys does not matter, as the second one shows by starting with `extension_id`.
TEST(ProviderDecode, VariantsKeepFileOrder) {
  const auto p = decode_ok(kBase +
                           "[[variants]]\nid = \"b\"\nname = \"B\"\nextension_id = \"x.b\"\n"
                           "[[variants]]\nextension_id = \"x.a\"\nname = \"A\"\nid = \"a\"\n");
  EXPECT_EQ(p.variants, (std::vector<VariantConfig>{{"b", "B", "x.b"}, {"a", "A", "x.a"}}));
  // An empty list is kept as present and empty, unlike the absent list of the minimal file. The
  // key leads the document because after `kBase` it would fall under `[activity]`.
  EXPECT_EQ(decode_ok("variants = []\n" + kBase).variants, std::vector<VariantConfig>{});
  // One array may mix positional and keyed entries; each element is decoded by its own form.
  EXPECT_EQ(decode_ok("variants = [[\"p\", \"P\", \"e\"], { id = \"k\", name = \"K\", extension_id = \"f\" }]\n" + kBase).variants,
            (std::vector<VariantConfig>{{"p", "P", "e"}, {"k", "K", "f"}}));
}

// A date-time reaches a map as a table with one key of its own.
TEST(ProviderDecode, DateTimeWhereAMapIsExpected) {
  const auto p = decode_ok(kMeta + "[detect]\nadapter = \"x\"\npaths = 1979-05-27T07:32:00Z\n" + kActivity);
  ASSERT_TRUE(p.detect.paths.has_value());
  // Only the number of entries is pinned, not the name of the key. The two lookups below make sure
  // it cannot be taken for the path of a platform.
  ASSERT_EQ(p.detect.paths->size(), 1u);
  EXPECT_EQ(p.detect.paths->count("linux"), 0u);
  EXPECT_EQ(p.detect.paths->count("windows"), 0u);
  auto result = parse_provider_config(kMeta + "[detect]\nadapter = 1979-05-27\n" + kActivity);
  ASSERT_FALSE(result.has_value());
  // The same value where a string is required is refused, and the message calls it a map, in line
  // with how it reaches `paths`.
  EXPECT_EQ(last_line(result.error()), "invalid type: map, expected a string");
}

// ---- the reader's report ----

TEST(ProviderDecodeReport, ShowsTheLineAndMarksTheValue) {
  // The faulty line is the fifth because `kMeta` has four. The value starts at column 12, after
  // the eight letters of `priority` and the three characters of " = ", and gets one caret for each
  // of its two characters.
  auto result = parse_provider_config(with_meta(kMeta + "priority = -1\n"), "p.toml");
  ASSERT_FALSE(result.has_value());
  // Compares the report in full, so its spacing is part of the contract. The document name passed
  // in does not appear in it.
  EXPECT_EQ(result.error(),
            "TOML parse error at line 5, column 12\n"
            "  |\n"
            "5 | priority = -1\n"
            "  |            ^^\n"
            "invalid value: integer `-1`, expected u32");
}

TEST(ProviderDecodeReport, MissingFieldPointsAtTheTable) {
  auto result = parse_provider_config(kDetect + "\n\n[activity]\nadapter = \"x\"\n[meta]\nid = \"a\"\n\tname = \"b\"\n");
  ASSERT_FALSE(result.has_value());
  // An absent field has no place of its own, so the header of the table that lacks it is marked,
  // with six carets for the six characters of `[meta]`.
  EXPECT_EQ(result.error(),
            "TOML parse error at line 7, column 1\n"
            "  |\n"
            "7 | [meta]\n"
            "  | ^^^^^^\n"
            "missing field `category`");
}

TEST(ProviderDecodeReport, LeavesTheByteOrderMarkOutOfTheShownLine) {
  // The three leading bytes are the UTF-8 byte order mark. The last hex escape ends only because
  // `m` is not a hex digit; a text starting with a letter from a to f would be swallowed by it.
  auto result = parse_provider_config("\xEF\xBB\xBFmeta = 1\n" + kDetect + kActivity);
  ASSERT_FALSE(result.has_value());
  // The value is the eighth character of the visible text, so the mark is left out of the column
  // count as well as the quoted line. Counting it would move the column and push the caret away
  // from the 1.
  EXPECT_EQ(result.error(),
            "TOML parse error at line 1, column 8\n"
            "  |\n"
            "1 | meta = 1\n"
            "  |        ^\n"
            "invalid type: integer `1`, expected struct MetaConfig");
}

// Parses the TOML and decodes in two separate steps, because the key path is read from the
// `DecodeError` itself and does not appear in a report that has a position.
TEST(ProviderDecodeReport, CarriesTheKeyPathForNestedValues) {
  toml::table document = toml::parse(kBase + "[[variants]]\nid = \"a\"\nname = \"A\"\nextension_id = \"e\"\n" +
                                     "[[variants]]\nid = \"b\"\nname = \"B\"\nextension_id = 3\n");
  auto decoded = deserialize_provider_config(document);
  ASSERT_FALSE(decoded.has_value());
  // Indexes start at 0, so `variants[1]` is the second entry; the first one is valid and is passed
  // over.
  EXPECT_EQ(decoded.error().key_path, "variants[1].extension_id");
  EXPECT_EQ(decoded.error().message, "invalid type: integer `3`, expected a string");

  // The activity table stands before the variants, so its error is the one reported.
  document = toml::parse(kBase + "[[variants]]\nid = 1\n[activity.process]\nnames = []\nmatch_mode = { exact_only = 1 }\n");
  decoded = deserialize_provider_config(document);
  ASSERT_FALSE(decoded.has_value());
  // `[activity.process]` is written after the faulty variant, but it belongs to the activity table
  // opened earlier, and tables are taken in the order they first appear. The path goes down to the
  // mode's own key, not just to `match_mode`.
  EXPECT_EQ(decoded.error().key_path, "activity.process.match_mode.exact_only");
  EXPECT_EQ(decoded.error().message, "expected table, found integer");

  // Without a position the report names the key path.
  DecodeError unplaced{"missing field `names`", {}, "process_fallback"};
  // The key path takes the place of line and column, and no source line is quoted. The message
  // still stands alone on the last line, as in a placed report.
  EXPECT_EQ(format_decode_error(unplaced, ""), "TOML parse error in `process_fallback`\nmissing field `names`");
  // With neither position nor key path there is nothing to put in a heading, so the message is the
  // whole report.
  EXPECT_EQ(format_decode_error(DecodeError{"m", {}, {}}, ""), "m");
}

// Calls the operations on single values, not on a whole document, to show that each one accepts
// any TOML value and answers with a record or an error. The keys looked up must exist in the
// parsed text, since `get` returns a null pointer for an absent one and the result is
// dereferenced.
TEST(ProviderDecodeOperations, TakeAValueOfAnyKind) {
  toml::table t = toml::parse("s = 'x'\na = ['a', 'A', 'c']\nd = 2000-01-01\nm = { exact_only = {} }\n");
  // The message shows the string in double quotes although the document used single ones: the
  // value is quoted afresh, not copied from the source.
  EXPECT_EQ(deserialize_meta_config(*t.get("s")).error().message, "invalid type: string \"x\", expected struct MetaConfig");
  EXPECT_EQ(deserialize_meta_config(*t.get("a")), (MetaConfig{"a", "A", "c", 5}));
  // A date counts as a table without the expected keys, so the complaint is about the first
  // required field and not about the type.
  EXPECT_EQ(deserialize_variant_config(*t.get("d")).error().message, "missing field `id`");
  EXPECT_EQ(deserialize_process_match_mode(*t.get("m")), ProcessMatchMode::exact_only);
  EXPECT_EQ(process_match_mode_variant("exact_or_contains"), ProcessMatchMode::exact_or_contains);
  // Names are case-sensitive. The error here is the bare message, without the key path and
  // position that a `DecodeError` carries.
  EXPECT_EQ(process_match_mode_variant("EXACT_ONLY").error(),
            "unknown variant `EXACT_ONLY`, expected `exact_only` or `exact_or_contains`");
  // The names returned are the spellings that the lookup above accepts, so a mode can be turned
  // into text and back.
  EXPECT_EQ(process_match_mode_name(ProcessMatchMode::exact_only), "exact_only");
  EXPECT_EQ(process_match_mode_name(ProcessMatchMode::exact_or_contains), "exact_or_contains");
}

}  // namespace
}  // namespace monitor
