/*
 * Draws a set of small character pictures from simple shapes and writes each one as PNG and BMP,
 * followed by a sheet showing them all. write_art_pack describes the characters and asks picture()
 * for different layer combinations of each. Every result is saved at once and also kept in memory,
 * because the sheet is copied together from those pixels at the end. That copy relies on all
 * pictures having the same size.
 */
#include "art_pack.h"

#include <string>
#include <vector>

#include "image_io.h"
#include "paint.h"

namespace skin_art {
namespace fs = std::filesystem;

namespace {

constexpr int kSize = 32;
constexpr int kScale = 2;  // pictures are 64 x 64, drawn on a 32-unit grid

// Filled by position in write_art_pack, so the order of the flags matters: a new one placed in the
// middle would shift the features of the existing characters.
struct Kind {
  const char* folder;
  Color skin, hair, cloth;
  bool pointy_ears = false, tusks = false, big_nose = false, snout = false, bones = false;
};

// Also filled by position, and not in painting order: {true, false, true} is a body with clothes
// and no hair.
struct Layers {
  bool body = false, hair = false, clothes = false;
};

const Color kLine = rgb(0x2a2230);

// Paints from back to front, each shape covering part of the earlier ones, so the order of the
// calls is part of the picture. The head is centred at y 9 and the legs end at y 29.
void draw_body(Painter& p, const Kind& k) {
  const Color limb = k.bones ? rgb(0xe8e4d8) : k.skin;
  p.fill(capsule({13, 22}, {12, 29}, 1.8f), limb, kLine, 0.7f);
  p.fill(capsule({19, 22}, {20, 29}, 1.8f), limb, kLine, 0.7f);
  p.fill(capsule({10, 15}, {8, 22}, 1.5f), limb, kLine, 0.7f);
  p.fill(capsule({22, 15}, {24, 22}, 1.5f), limb, kLine, 0.7f);
  p.fill(round_box({16, 18}, {5, 6}, 2), limb, kLine, 0.7f);
  if (k.bones) {
    // Three ribs, at y 15.5, 18 and 20.5.
    for (int i = 0; i < 3; ++i) p.fill(capsule({13, 15.5f + i * 2.5f}, {19, 15.5f + i * 2.5f}, 0.5f), kLine);
  }
  // Drawn before the head so that it hides their base: its left edge is at x 10, which covers the
  // corners at x 10.5 and 11 and leaves the tip at x 5 showing.
  if (k.pointy_ears) {
    p.fill(polygon({{10.5f, 9}, {5, 5}, {11, 11.5f}}), k.skin, kLine, 0.6f);
    p.fill(polygon({{21.5f, 9}, {27, 5}, {21, 11.5f}}), k.skin, kLine, 0.6f);
  }
  // This flag brings a pair of upright ears as well as the nose drawn further down, which has to
  // come after the head to stay visible.
  if (k.snout) {
    p.fill(polygon({{11, 5}, {9, 1}, {13.5f, 4}}), k.skin, kLine, 0.6f);
    p.fill(polygon({{21, 5}, {23, 1}, {18.5f, 4}}), k.skin, kLine, 0.6f);
  }
  p.fill(circle({16, 9}, 6), k.bones ? rgb(0xf2efe6) : k.skin, kLine, 0.7f);
  const Color eye = k.bones ? kLine : rgb(0x1c1620);
  p.fill(circle({13.8f, 9}, k.bones ? 1.5f : 0.9f), eye);
  p.fill(circle({18.2f, 9}, k.bones ? 1.5f : 0.9f), eye);
  if (k.tusks) {
    p.fill(polygon({{13.5f, 12}, {14.5f, 12}, {14, 10}}), rgb(0xffffff));
    p.fill(polygon({{17.5f, 12}, {18.5f, 12}, {18, 10}}), rgb(0xffffff));
  }
  if (k.big_nose) p.fill(ellipse({16, 11}, 2, 1.5f), mix(k.skin, kLine, 0.2f), kLine, 0.5f);
  if (k.snout) {
    p.fill(ellipse({16, 11.5f}, 2.4f, 1.6f), mix(k.skin, rgb(0xff6f91), 0.4f), kLine, 0.5f);
    p.fill(circle({15.2f, 11.5f}, 0.45f), kLine);
    p.fill(circle({16.8f, 11.5f}, 0.45f), kLine);
  }
}

// The top is wider than the torso (5.6 against 5), so no skin shows at its sides, and the shoes
// lie over the ends of the legs.
void draw_clothes(Painter& p, const Kind& k) {
  p.fill(round_box({16, 19}, {5.6f, 5.2f}, 1.5f), k.cloth, kLine, 0.7f);
  p.fill(round_box({16, 20}, {5.6f, 0.8f}, 0.3f), mix(k.cloth, kLine, 0.4f));
  p.fill(round_box({12, 28.5f}, {2.4f, 1.4f}, 0.8f), rgb(0x5b3b26), kLine, 0.5f);
  p.fill(round_box({20, 28.5f}, {2.4f, 1.4f}, 0.8f), rgb(0x5b3b26), kLine, 0.5f);
}

// With bones set the colours are fixed and k.hair is not used. Otherwise the hair's outer circle
// reaches up to y 1.2, above the head's top edge at y 3.
void draw_hair(Painter& p, const Kind& k) {
  if (k.bones) {
    // A blue flame above the skull stands in for hair.
    p.fill(polygon({{11, 6}, {13, -1}, {16, 3}, {19, -2}, {21, 6}, {16, 4}}), rgb(0x63c7ff, 0.9f),
           rgb(0x1f6fa8), 0.6f);
    return;
  }
  p.fill(cut(circle({16, 8}, 6.8f), circle({16, 12.5f}, 6.2f)), k.hair, kLine, 0.6f);
}

// Clothes go over the body and hair over both, whatever the order of the fields in Layers. The
// pixels are read only after the last layer is painted.
Image picture(const Kind& k, Layers layers) {
  Canvas canvas(kSize * kScale, kSize * kScale);
  Painter p(canvas, Xform::scaling(kScale, kScale));
  if (layers.body) draw_body(p, k);
  if (layers.clothes) draw_clothes(p, k);
  if (layers.hair) draw_hair(p, k);
  return {canvas.width(), canvas.height(), canvas.rgba8()};
}

void write_both(const fs::path& folder, const std::string& rel, const Image& image) {
  fs::create_directories((folder / "PNG" / rel).parent_path());
  fs::create_directories((folder / "BMP" / rel).parent_path());
  write_png(folder / "PNG" / (rel + ".png"), image);
  write_bmp(folder / "BMP" / (rel + ".bmp"), image);
}

}  // namespace

void write_art_pack(const fs::path& folder) {
  const Kind races[] = {
      {"Elf", rgb(0xf3d9c0), rgb(0xe8d27a), rgb(0x4f9d5d), true},
      {"Human", rgb(0xe9b990), rgb(0x7a4a2a), rgb(0x4a6fb5)},
      {"Orc", rgb(0x8dbb5a), rgb(0x2b2b2b), rgb(0x8a5a3a), false, true},
      {"Troll", rgb(0x8fa4b8), rgb(0xd06a3a), rgb(0x6d5a8a), false, false, true},
  };
  // The black cloth colour never shows, since neither the pig nor the skeleton is drawn with
  // clothes.
  const Kind pig{"Pig", rgb(0xf4a7b9), rgb(0x9b5a3c), rgb(0x000000), false, false, false, true};
  Kind skeleton{"Skeleton", rgb(0xf2efe6), rgb(0x63c7ff), rgb(0x000000)};
  skeleton.bones = true;

  std::vector<Image> all;
  // The order of the calls is also the order of the cells in the grid.
  const auto add = [&](const std::string& rel, const Image& image) {
    write_both(folder, rel, image);
    all.push_back(image);
  };
  for (const Kind& k : races) {
    std::string race = k.folder;
    std::string lower = race;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string base = race + "/" + lower;
    add(base + "_hair", picture(k, {false, true, false}));
    add(base + "_nude_bald", picture(k, {true, false, false}));
    add(base + "_nude_hair", picture(k, {true, true, false}));
    add(base + "_regular_bald", picture(k, {true, false, true}));
    add(base + "_regular_hair", picture(k, {true, true, true}));
  }
  add("Pig/hair", picture(pig, {false, true, false}));
  add("Pig/pig", picture(pig, {true, false, false}));
  add("Pig/pig_hair", picture(pig, {true, true, false}));
  add("Skeleton/flame", picture(skeleton, {false, true, false}));
  add("Skeleton/skeleton", picture(skeleton, {true, false, false}));
  add("Skeleton/skeleton_flame", picture(skeleton, {true, true, false}));

  // The grid: every picture in rows of nine, one-pixel lines between the cells.
  const int cell = kSize * kScale, cols = 9, rows = static_cast<int>((all.size() + cols - 1) / cols);
  // Each cell takes 65 pixels with its line, plus one closing line: 586 x 196 for 26 pictures.
  Image grid{cols * (cell + 1) + 1, rows * (cell + 1) + 1, {}};
  // Zero alpha leaves the unused cells of the last row transparent.
  grid.rgba.assign(std::size_t(grid.width) * grid.height * 4, 0);
  for (int y = 0; y < grid.height; ++y) {
    for (int x = 0; x < grid.width; ++x) {
      if (x % (cell + 1) == 0 || y % (cell + 1) == 0) {
        std::uint8_t* px = &grid.rgba[(std::size_t(y) * grid.width + x) * 4];
        px[0] = px[1] = px[2] = 0x9a, px[3] = 0xff;
      }
    }
  }
  for (std::size_t i = 0; i < all.size(); ++i) {
    // Picture 10 goes to column 1, row 1, so its top left pixel is at (66, 66), just past the
    // lines at 65.
    const int ox = static_cast<int>(i % cols) * (cell + 1) + 1, oy = static_cast<int>(i / cols) * (cell + 1) + 1;
    for (int y = 0; y < cell; ++y) {
      // Copies one row of 64 pixels, 256 bytes; a picture of another size would be read at the
      // wrong offsets.
      std::copy_n(&all[i].rgba[std::size_t(y) * cell * 4], cell * 4,
                  &grid.rgba[(std::size_t(oy + y) * grid.width + ox) * 4]);
    }
  }
  // Both folders exist by now, created when the first picture was added.
  write_png(folder / "PNG" / "grid.png", grid);
  write_bmp(folder / "BMP" / "grid.bmp", grid);
}

}  // namespace skin_art
