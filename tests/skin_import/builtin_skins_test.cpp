// The built-in skins the build draws: every file the pages and the table expect, in the
// standard layout, each description accepted by the installer's own check.
#include <gtest/gtest.h>
#include <webp/decode.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "skin_import/skin_files.h"
#include "skin_import/skin_library.h"
#include "support/skin_fixtures.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace skin_test;

namespace {

// The tests read what the build has already generated, so the skins must be drawn before this
// program runs.
const fs::path kSkins = fs::path(WOBBIN_BINARY_DIR) / "generated" / "skins";

struct Size {
  int width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

// Reads the size from the header without decoding the picture: the signature fills bytes 0 to 7,
// the IHDR tag starts at 12, the width at 16 and the height at 20, which is why 24 bytes are
// needed. Anything else gives 0 x 0, a value callers can compare against.
Size png_size(const fs::path& file) {
  const std::string b = read_file(file);
  if (b.size() < 24 || b.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || b.compare(12, 4, "IHDR") != 0) return {};
  // Each byte is made unsigned before the shift, because a negative char would spread its sign
  // over the higher bits. The bytes 00 00 08 00 give 2048.
  const auto be32 = [&](std::size_t at) {
    return int((unsigned char)b[at] << 24 | (unsigned char)b[at + 1] << 16 | (unsigned char)b[at + 2] << 8 |
               (unsigned char)b[at + 3]);
  };
  return {be32(16), be32(20)};
}

struct Sheet {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  // Opaque pixels of one 192 x 208 cell, as a fingerprint and a count.
  std::pair<std::size_t, std::size_t> cell(int k) const {
    std::size_t count = 0, hash = 1469598103;
    const int x0 = (k % 8) * 192, y0 = (k / 8) * 208;
    for (int y = y0; y < y0 + 208; ++y) {
      for (int x = x0; x < x0 + 192; ++x) {
        const std::uint8_t* p = &rgba[(std::size_t(y) * width + x) * 4];
        if (p[3] > 0) ++count;
        // The channels carry different weights and the running hash is multiplied at each pixel,
        // so a change of colour or of position alters the result. Transparent pixels take part
        // too.
        hash = (hash ^ (p[0] + 7u * p[1] + 31u * p[2] + 131u * p[3])) * 1099511628211u;
      }
    }
    return {count, hash};
  }
};

Sheet read_lossless_webp(const fs::path& file) {
  const std::string bytes = read_file(file);
  Sheet s;
  EXPECT_EQ(bytes.compare(0, 4, "RIFF"), 0);
  // VP8L is the tag of the lossless WebP bitstream; a lossy file would carry a different one.
  EXPECT_NE(bytes.find("VP8L"), std::string::npos) << file << " is not lossless";
  std::uint8_t* px = WebPDecodeRGBA(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                                    &s.width, &s.height);
  if (px == nullptr) {
    ADD_FAILURE() << "cannot decode " << file;
    return s;
  }
  // The decoder owns its buffer, so the pixels are copied out before WebPFree releases it.
  // Widening to size_t first keeps the product out of int arithmetic.
  s.rgba.assign(px, px + std::size_t(s.width) * s.height * 4);
  WebPFree(px);
  return s;
}

json read_json(const fs::path& file) { return json::parse(read_file(file)); }

struct Row {
  const char* state;
  int start, count, fps;
};
// Start frames are multiples of eight, so each state begins at the left edge of a sheet row: run
// fills frames 8 to 15, which is row 1. Happy and wave share frames 24 to 27 and differ just in
// speed.
const Row kLayout[] = {{"idle", 0, 6, 6},      {"run", 8, 8, 12},    {"happy", 24, 4, 8},
                       {"wave", 24, 4, 7},     {"celebrate", 32, 5, 8}, {"sleepy", 40, 8, 8},
                       {"walk", 48, 6, 6},     {"sprint", 56, 6, 10}, {"excited", 64, 6, 6}};

void expect_sheet_animates(const Sheet& sheet) {
  // Eight columns of 192 and nine rows of 208 give 1536 x 1872. This has to hold before the loop,
  // since cell() indexes the pixels on that assumption.
  ASSERT_EQ(Size(sheet.width, sheet.height), Size(1536, 1872));
  for (const Row& row : kLayout) {
    SCOPED_TRACE(row.state);
    std::pair<std::size_t, std::size_t> previous{0, 0};
    for (int k = row.start; k < row.start + row.count; ++k) {
      const auto cell = sheet.cell(k);
      // A tenth of a cell is 3993 pixels in integer division, so a frame needs at least 3994
      // visible ones.
      EXPECT_GT(cell.first, 192u * 208u / 10) << "frame " << k << " is almost empty";
      // Only neighbouring frames are compared, and the first one is measured against a hash of 0.
      // A frame may therefore return later in the same state.
      EXPECT_NE(cell.second, previous.second) << "frame " << k << " repeats the one before";
      previous = cell;
    }
  }
}

TEST(BuiltinSkins, OrderFileListsTheBuiltinIds) {
  std::vector<std::string> ids(skin_import::BUILTIN_SKIN_IDS.begin(), skin_import::BUILTIN_SKIN_IDS.end());
  // Comparing vectors makes the order count as well as the ids.
  EXPECT_EQ(read_json(kSkins / "order.json").get<std::vector<std::string>>(), ids);
}

TEST(BuiltinSkins, SheetSkins) {
  // Each entry holds the display name, the edge of the square avatar in pixels and the id used in
  // petjson.json. That id can differ from the folder name, as with boba-6 and boba.
  const std::map<std::string, std::tuple<std::string, int, std::string>> skins = {
      {"gothic-chibi", {"Zivudi Rivivur", 128, "gothic-chibi"}},
      {"boba-6", {"Boba", 128, "boba"}},
      {"doraemon", {"Doraemon", 512, "doraemon"}},
      {"eve", {"EVE", 512, "eve"}},
      {"noir-webling", {"Dude Dozezuz", 512, "noir-webling"}},
      {"tiko", {"Tiko", 512, "tiko"}},
      {"lulu-capybara-2", {"Lulu", 128, "lulu-capybara"}},
  };
  for (const auto& [id, expected] : skins) {
    SCOPED_TRACE(id);
    const auto& [name, avatar, pet_id] = expected;
    const fs::path dir = kSkins / id;
    auto checked = skin_import::validate_skin_dir(dir);
    ASSERT_TRUE(checked) << checked.error();
    const json& d = *checked;
    EXPECT_EQ(d["name"], name);
    EXPECT_EQ(d["version"], "1.0.0");
    EXPECT_EQ(d["style"], "illustration");
    EXPECT_EQ(d["format"], "sprite");
    EXPECT_TRUE(d["author"].is_string() && d["description"].is_string());
    EXPECT_EQ(d["source"], "");  // drawn here: no address to name
    EXPECT_EQ(d["size"], json({{"width", 82}, {"height", 100}}));
    // Pat and poke have no frames of their own in the layout, so both play happy.
    EXPECT_EQ(d["fallback"], json({{"pat", "happy"}, {"poke", "happy"}}));
    // Together with the lookups below, the count rules out any state beyond those in kLayout.
    ASSERT_EQ(d["animations"].size(), std::size(kLayout));
    for (const Row& row : kLayout) {
      const json& a = d["animations"][row.state];
      EXPECT_EQ(a["file"], "sprite.webp");
      EXPECT_EQ(a["loop"], true);
      EXPECT_EQ(a["sprite"], json({{"frameWidth", 192}, {"frameHeight", 208}, {"frameCount", row.count},
                                   {"columns", 8}, {"fps", row.fps}, {"startFrame", row.start}}))
          << row.state;
    }
    EXPECT_EQ(png_size(dir / "pet.png"), Size(avatar, avatar));
    const json pet = read_json(dir / "petjson.json");
    EXPECT_EQ(pet, json({{"id", pet_id}, {"displayName", name}, {"description", d["description"]},
                         {"spritesheetPath", "spritesheet.webp"}}));
    expect_sheet_animates(read_lossless_webp(dir / "sprite.webp"));
  }
}

TEST(BuiltinSkins, PreviewSkinHasOneIdleStrip) {
  const fs::path dir = kSkins / "new-idle-preview";
  auto checked = skin_import::validate_skin_dir(dir);
  ASSERT_TRUE(checked) << checked.error();
  const json& d = *checked;
  EXPECT_EQ(d["name"], "Vuda zu");
  EXPECT_EQ(d["size"], json({{"width", 192}, {"height", 192}}));
  EXPECT_FALSE(d.contains("source"));
  EXPECT_TRUE(d["author"].is_string() && d["description"].is_string());
  EXPECT_EQ(d["animations"], json::parse(R"({"idle": {"file": "idle.png", "loop": true, "sprite":
      {"frameWidth": 256, "frameHeight": 256, "frameCount": 8, "columns": 8, "fps": 6, "startFrame": 0}}})"));
  // The value starts as null and becomes an object at the first assignment. Each state except idle
  // must fall back to idle, the one animation this skin has.
  json fallback;
  for (const char* s : {"walk", "run", "sprint", "sleepy", "excited", "happy", "pat", "poke", "celebrate", "wave"}) {
    fallback[s] = "idle";
  }
  EXPECT_EQ(d["fallback"], fallback);
  // Eight frames of 256 pixels side by side make the strip 2048 wide.
  EXPECT_EQ(png_size(dir / "idle.png"), Size(2048, 256));
  EXPECT_EQ(png_size(dir / "idle.raw.png"), Size(1774, 887));
  EXPECT_EQ(png_size(dir / "pet.png"), Size(128, 128));
  EXPECT_FALSE(fs::exists(dir / "petjson.json"));
}

TEST(BuiltinSkins, ExtrasAndArtPack) {
  expect_sheet_animates(read_lossless_webp(kSkins / "tun-lulu-sprite.webp"));
  const fs::path pack = kSkins / "micro-character-bases-basics";
  std::vector<std::string> names = {"grid"};
  for (std::string race : {"Elf", "Human", "Orc", "Troll"}) {
    // The folder keeps its capital and the file name does not, as in Elf/elf_hair.
    std::string lower = race;
    for (char& c : lower) c = static_cast<char>(std::tolower(c));
    for (const char* v : {"_hair", "_nude_bald", "_nude_hair", "_regular_bald", "_regular_hair"}) {
      names.push_back(race + "/" + lower + v);
    }
  }
  for (const char* n : {"Pig/hair", "Pig/pig", "Pig/pig_hair", "Skeleton/flame", "Skeleton/skeleton",
                        "Skeleton/skeleton_flame"}) {
    names.push_back(n);
  }
  for (const std::string& n : names) {
    SCOPED_TRACE(n);
    // A missing or damaged PNG reads as 0 x 0, so this one comparison covers both cases.
    EXPECT_NE(png_size(pack / "PNG" / (n + ".png")), Size());
    EXPECT_EQ(read_file(pack / "BMP" / (n + ".bmp")).substr(0, 2), "BM");
  }
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(pack)) files += e.is_regular_file();
  // The list has 1 + 4 * 5 + 6 = 27 names, each as PNG and BMP, so the pack must hold exactly 54
  // files. A stray extra file fails here although the loop above cannot see it.
  EXPECT_EQ(files, 2 * names.size());
}

TEST(BuiltinSkins, GenerationIsDeterministic) {
  ScratchDir again;
  const fs::path generator = fs::path(WOBBIN_BINARY_DIR) / "tools" / "skin_art" / "skin_art";
  // The quotes keep a path with spaces together as one argument of the shell.
  const std::string command = "'" + generator.string() + "' '" + (again / "skins").string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string first = tree_of(kSkins), second = tree_of(again / "skins");
  // The listings must match first, because the loop below walks just the built folder and would
  // miss a file that exists in the new one alone.
  ASSERT_EQ(first, second);
  for (const auto& e : fs::recursive_directory_iterator(kSkins)) {
    if (!e.is_regular_file()) continue;
    const fs::path rel = fs::relative(e.path(), kSkins);
    EXPECT_EQ(read_file(e.path()), read_file(again / "skins" / rel)) << rel;
  }
}

}  // namespace
