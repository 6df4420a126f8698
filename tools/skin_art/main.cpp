// Writes the built-in skins into the folder given as the only argument: descriptions, sprite
// sheets, avatars and the files that travel with them. Every picture is drawn here.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "art_pack.h"
#include "characters.h"
#include "image_io.h"
#include "paint.h"

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using namespace skin_art;

namespace {

// Clears the output folder, writes order.json, then runs a list of jobs on up to four threads that
// draw and save the skins, one extra sheet and an art pack. For a sheet skin, kLayout drives both
// the drawing of the cells and the JSON that describes them, so the two agree on frame positions.
// Drawing goes from a pose through a Painter onto a float Canvas, which becomes 8-bit rows for the
// encoders. The folder must be emptied before any job starts, and exceptions from jobs are held
// until every thread has joined.
constexpr int kCellW = 192, kCellH = 208, kColumns = 8, kRows = 9;

// One animation: its key in skin.json, the cells it occupies and the pose family that fills them.
struct SheetState {
  const char* name;
  // start is a cell index counted row by row, so 24 is the first cell of row 3. start + count must
  // stay within kColumns * kRows (72), because the copy into the sheet has no bounds check.
  int start, count, fps;
  State state;
};
// One row per state; "wave" plays the frames of "happy"; row 2 belongs to no state.
constexpr SheetState kLayout[] = {
    {"idle", 0, 6, 6, State::Idle},         {"run", 8, 8, 12, State::Run},
    {"happy", 24, 4, 8, State::Happy},      {"wave", 24, 4, 7, State::Happy},
    {"celebrate", 32, 5, 8, State::Celebrate}, {"sleepy", 40, 8, 8, State::Sleepy},
    {"walk", 48, 6, 6, State::Walk},        {"sprint", 56, 6, 10, State::Sprint},
    {"excited", 64, 6, 6, State::Excited},
};

// Static data for one sheet-based skin. The id names its folder, while design is the key handed to
// the drawing code.
struct Skin {
  const char* id;
  const char* name;
  const char* design;
  // Edge length of the square pet.png, in pixels.
  int avatar;
  // Kept apart from id because the two can differ: the folder boba-6 carries the id "boba" in
  // petjson.json.
  const char* petjson_id;
  const char* description;
};
constexpr Skin kSheetSkins[] = {
    {"gothic-chibi", "Zivudi Rivivur", "gothic-chibi", 128, "gothic-chibi",
     "A small figure in a dark bell dress with long violet hair and a bat-wing clip."},
    {"boba-6", "Boba", "boba-6", 128, "boba",
     "A cup of milk tea on two legs, pearls at the bottom and a pink straw."},
    {"doraemon", "Doraemon", "doraemon", 512, "doraemon",
     "A round green pond frog with a leaf on its head."},
    {"eve", "EVE", "eve", 512, "eve", "A cheerful mushroom with a spotted rose cap."},
    {"noir-webling", "Dude Dozezuz", "noir-webling", 512, "noir-webling",
     "An ink blob in a wide hat and an orange scarf."},
    {"tiko", "Tiko", "tiko", 512, "tiko", "A little teal dinosaur with orange crown spikes."},
    {"lulu-capybara-2", "Lulu", "lulu-capybara-2", 128, "lulu-capybara",
     "A calm capybara with a sprout on its head."},
};
// Skin ids in the sequence written to order.json. The list is kept by hand, so a skin added to
// kSheetSkins needs an entry here too.
constexpr const char* kOrder[] = {"new-idle-preview", "gothic-chibi", "boba-6",   "doraemon",
                                  "eve",              "noir-webling", "tiko",     "lulu-capybara-2"};
constexpr const char* kAuthor = "Wobbin";

// Binary mode keeps "\n" as one byte on every platform. A failed open also ends in the throw,
// since the stream is tested only after the write.
void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// ordered_json keeps keys in insertion order, so the output follows the order in which the code
// lists them.
void write_json(const fs::path& path, const ordered_json& doc) { write_text(path, doc.dump(2) + "\n"); }

// Builds a 1536 x 1872 sheet that starts fully transparent, so cells no animation uses stay clear.
Image sheet_for(const std::string& design) {
  Image img{kCellW * kColumns, kCellH * kRows, {}};
  img.rgba.assign(std::size_t(img.width) * img.height * 4, 0);
  for (const SheetState& s : kLayout) {
    if (std::string_view(s.name) == "wave") continue;  // drawn as "happy"
    for (int f = 0; f < s.count; ++f) {
      Canvas cell(kCellW, kCellH);
      Painter painter(cell);
      draw_character(painter, design, pose_for(s.state, f, s.count));
      // Cell index to pixel position: the last "happy" frame has k = 27, which gives column 3, row
      // 3 and the corner (576, 624).
      const int k = s.start + f;
      cell.copy_into(img.rgba, img.width, (k % kColumns) * kCellW, (k / kColumns) * kCellH);
    }
  }
  return img;
}

// The floating idle of the preview skin, in 256 x 256 frames.
Canvas preview_frame(int frame, int frames, int size) {
  Canvas cell(size, size);
  // Fits the 208-unit cell height to the frame. At size 256 the scale is about 1.23, the 192-unit
  // width becomes about 236 pixels, and the shift below centres it with roughly 10 pixels on each
  // side.
  const float scale = size / 208.0f;
  Painter painter(cell, compose(Xform::translate((size - 192 * scale) / 2, 0), Xform::scaling(scale, scale)));
  Pose pose = pose_for(State::Idle, frame, frames);
  // Replaces the lift from pose_for with one full sine cycle, so the loop closes without a jump.
  // With 8 frames it starts at 10, peaks at 16 in frame 2 and bottoms out at 4 in frame 6.
  pose.lift = 10 + 6 * std::sin(2 * 3.14159265f * frame / frames);
  draw_character(painter, "new-idle-preview", pose);
  return cell;
}

// Draws a round portrait: a coloured disc, the character over it, then a mask that trims whatever
// sticks out of the disc.
Image avatar_for(const std::string& design, int size) {
  Canvas canvas(size, size);
  const float r = size / 2.0f;
  {
    // This painter has the identity view, so the disc is given in pixels. The radius r - 1 leaves
    // room for the soft edge inside the canvas.
    Painter bg(canvas);
    bg.fill(circle({r, r}, r - 1), portrait_color(design));
  }
  // Shows 185 design units across the picture. The translation puts design point (96, 128) at the
  // centre for any size, as 96 * scale + r - 96 * scale = r.
  const float scale = size / 185.0f;
  Painter painter(canvas, compose(Xform::translate(r - 96 * scale, r - 128 * scale),
                                  Xform::scaling(scale, scale)));
  Pose pose;
  pose.blush = true;
  pose.arm[0] = pose.arm[1] = 0.3f;
  draw_character(painter, design, pose);
  // Must come after the character is drawn, or its parts outside the disc would remain.
  canvas.mask_disc(r, r, r - 1);
  return {size, size, canvas.rgba8()};
}

// Builds skin.json from the same table that sheet_for draws from.
ordered_json sheet_description(const Skin& s) {
  ordered_json animations = ordered_json::object();
  for (const SheetState& st : kLayout) {
    // "wave" gets its own entry here although no cells are drawn for it: its startFrame of 24
    // points at the "happy" cells, played at 7 fps instead of 8.
    animations[st.name] = {{"file", "sprite.webp"},
                           {"loop", true},
                           {"sprite",
                            {{"frameWidth", kCellW},
                             {"frameHeight", kCellH},
                             {"frameCount", st.count},
                             {"columns", kColumns},
                             {"fps", st.fps},
                             {"startFrame", st.start}}}};
  }
  return {{"name", s.name},
          {"version", "1.0.0"},
          {"author", kAuthor},
          // The art is drawn here, so there is no page it comes from.
          {"source", ""},
          {"description", s.description},
          {"style", "illustration"},
          {"format", "sprite"},
          {"size", {{"width", 82}, {"height", 100}}},
          {"animations", animations},
          {"fallback", {{"pat", "happy"}, {"poke", "happy"}}}};
}

// The folder is created first because opening an output file does not create missing directories.
void write_sheet_skin(const fs::path& out, const Skin& s) {
  const fs::path dir = out / s.id;
  fs::create_directories(dir);
  write_json(dir / "skin.json", sheet_description(s));
  write_json(dir / "petjson.json", {{"id", s.petjson_id},
                                    {"displayName", s.name},
                                    {"description", s.description},
                                    {"spritesheetPath", "spritesheet.webp"}});
  write_webp_lossless(dir / "sprite.webp", sheet_for(s.design));
  write_png(dir / "pet.png", avatar_for(s.design, s.avatar));
}

void write_preview_skin(const fs::path& out) {
  const fs::path dir = out / "new-idle-preview";
  fs::create_directories(dir);
  ordered_json fallback = ordered_json::object();
  // This skin has a single animation, so each of the other names is mapped to "idle".
  for (const char* st : {"walk", "run", "sprint", "sleepy", "excited", "happy", "pat", "poke", "celebrate", "wave"}) {
    fallback[st] = "idle";
  }
  write_json(dir / "skin.json",
             {{"name", "Vuda zu"},
              {"version", "1.0.0"},
              {"author", kAuthor},
              {"description", "A lilac ghost that floats in place."},
              {"style", "illustration"},
              {"format", "sprite"},
              {"size", {{"width", 192}, {"height", 192}}},
              {"animations",
               {{"idle",
                 {{"file", "idle.png"},
                  {"loop", true},
                  {"sprite",
                   {{"frameWidth", 256}, {"frameHeight", 256}, {"frameCount", 8}, {"columns", 8}, {"fps", 6}, {"startFrame", 0}}}}}}},
              {"fallback", fallback}});
  // 2048 is 8 frames of 256 pixels. These numbers must match frameWidth, frameCount and columns in
  // the JSON above.
  Image strip{2048, 256, std::vector<std::uint8_t>(2048 * 256 * 4, 0)};
  for (int f = 0; f < 8; ++f) preview_frame(f, 8, 256).copy_into(strip.rgba, strip.width, f * 256, 0);
  write_png(dir / "idle.png", strip);
  // A large drawing of the same ghost, two poses on a wide board.
  Image raw{1774, 887, std::vector<std::uint8_t>(std::size_t(1774) * 887 * 4, 0)};
  // 1774 is twice 887, so the two square drawings fill the board exactly. Frames 0 and 4 are half
  // a cycle apart.
  preview_frame(0, 8, 887).copy_into(raw.rgba, raw.width, 0, 0);
  preview_frame(4, 8, 887).copy_into(raw.rgba, raw.width, 887, 0);
  write_png(dir / "idle.raw.png", raw);
  write_png(dir / "pet.png", avatar_for("new-idle-preview", 128));
}

}  // namespace

int main(int argc, char** argv) {
  // Exit codes: 2 for wrong usage, 1 for a failure while writing, 0 for success.
  if (argc != 2) {
    std::fprintf(stderr, "usage: skin_art <output folder>\n");
    return 2;
  }
  try {
    const fs::path out = argv[1];
    // Deletes everything already in the given folder, so the argument must be a folder used for
    // this output alone.
    fs::remove_all(out);
    fs::create_directories(out);
    ordered_json order = ordered_json::array();
    for (const char* id : kOrder) order.push_back(id);
    write_json(out / "order.json", order);

    // Each job writes files of its own, so they can run side by side.
    std::vector<std::function<void()>> jobs;
    // Capturing s by reference is fine because it names an element of the static table, and out
    // lives until the pool has joined.
    for (const Skin& s : kSheetSkins) jobs.push_back([&out, &s] { write_sheet_skin(out, s); });
    jobs.push_back([&out] { write_preview_skin(out); });
    jobs.push_back([&out] { write_webp_lossless(out / "tun-lulu-sprite.webp", sheet_for("tun-lulu")); });
    jobs.push_back([&out] { write_art_pack(out / "micro-character-bases-basics"); });

    // hardware_concurrency may return 0, which the outer max turns into one worker.
    const unsigned workers = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
    // One slot per job: no two threads write the same element, so no lock is needed.
    std::vector<std::exception_ptr> errors(jobs.size());
    std::atomic<std::size_t> next{0};
    {
      // The jthread destructors join at the end of this block, so errors is read only after all
      // jobs have ended.
      std::vector<std::jthread> pool;
      for (unsigned w = 0; w < workers; ++w) {
        pool.emplace_back([&] {
          // The atomic increment hands each index to one worker. A worker stops once its index
          // reaches jobs.size().
          for (std::size_t i; (i = next++) < jobs.size();) {
            // An exception leaving a thread function would end the process, so it is stored and
            // the worker goes on with the next job.
            try {
              jobs[i]();
            } catch (...) {
              errors[i] = std::current_exception();
            }
          }
        });
      }
    }
    // Only the first failure in job order is reported, whichever happened first in time.
    for (const auto& e : errors) {
      if (e) std::rethrow_exception(e);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "skin_art: %s\n", e.what());
    return 1;
  }
  return 0;
}
