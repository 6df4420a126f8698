/*
 * Pins what the tray shows: which language names select Chinese, the menu's ids and texts in both
 * languages, the tooltip at rest and while a tool waits, and the error for a frame whose byte
 * count does not fit its size.
 */
#include "app/shell/tray_text.h"

#include <gtest/gtest.h>

using namespace shell;

// Lower-case "zh" at the start decides, so "ZH_CN" fails and a null pointer counts as not Chinese.
// A stray byte 0xff after "zh" turns the answer to false, while the well-formed two-byte character
// in the last case does not.
TEST(TrayLanguage, LangTable) {
  struct {
    const char* lang;
    bool chinese;
  } cases[] = {
      {"zh", true},         {"zh_CN.UTF-8", true}, {"zh-TW", true},   {"ZH_CN", false},
      {"z", false},         {"", false},           {nullptr, false},  {"en_US.UTF-8", false},
      {"C", false},         {"zh\xff", false},     {"zh\xc3\xa9", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tray_language_is_chinese(c.lang), c.chinese) << (c.lang ? c.lang : "(unset)");
}

TEST(TrayLanguage, MenuOrderAndTexts) {
  const auto en = tray_menu_entries(false);
  const auto zh = tray_menu_entries(true);
  // The ids stay the same in both languages, because the menu handler acts on ids and not on the
  // shown texts.
  const char* ids[] = {"show", "hide", "", "tasks", "", "quit"};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(en[i].id, ids[i]);
    EXPECT_EQ(zh[i].id, ids[i]);
  }
  EXPECT_EQ(en[3].text, "Control Panel");
  EXPECT_EQ(zh[3].text, "控制面板");
  EXPECT_EQ(en[0].text, "Show Wobbin");
  EXPECT_EQ(zh[5].text, "退出");
  EXPECT_EQ(tray_tooltip(false), "Wobbin");
  EXPECT_EQ(tray_tooltip(true), "萤团");
}

TEST(TrayLanguage, WaitingTooltip) {
  struct {
    bool chinese;
    std::string tool, folder, tooltip;
  } cases[] = {
      {false, "Claude Code", "shop", "Wobbin: Claude Code is waiting for you in shop"},
      {true, "Claude Code", "shop", "萤团：Claude Code 在等你（shop）"},
      {false, "Codex CLI", "", "Wobbin: Codex CLI is waiting for you"},
      {true, "Codex CLI", "", "萤团：Codex CLI 在等你"},
      // The wait ended: the plain tooltip again.
      {false, "", "shop", "Wobbin"},
      {true, "  ", "", "萤团"},
      // A page's names lose their control characters and direction overrides, and are cut.
      {false, "Claude\n\x1b[31mCode\u202e", "sh\top", "Wobbin: Claude[31mCode is waiting for you in shop"},
      {false, std::string(60, 'x'), "\xff", "Wobbin: " + std::string(48, 'x') + " is waiting for you in \uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(tray_waiting_tooltip(c.chinese, c.tool, c.folder), c.tooltip) << c.tool;
}

TEST(TrayFrame, LengthCheckDoesNotWrap) {
  EXPECT_FALSE(rgba_length_error(16, 2, 2));
  EXPECT_EQ(rgba_length_error(15, 2, 2).value(), "rgba length 15 != expected 16");
  // 2^31 x 2^31 x 4 is 2^64, one more than 64 bits can hold. Wrapped, it would be 0 and would
  // match the given length of 0.
  EXPECT_EQ(rgba_length_error(0, 2147483648u, 2147483648u).value(),
            "rgba length 0 != expected 18446744073709551616");
  EXPECT_FALSE(rgba_length_error(0, 0, 5));
}
