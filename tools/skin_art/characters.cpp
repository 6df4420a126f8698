/*
 * Draws the built-in figures as layers of filled shapes and works out the pose of each animation
 * frame. A design is a set of measurements and colours plus optional drawing hooks, kept by name
 * in one map that is built on first use. pose_for turns a state and a frame number into a Pose,
 * and draw_character turns that pose into a body transform, limb positions, a face and effects.
 * Painting runs back to front, so the order of calls decides what hides what. The hooks draw in
 * body space, with the origin at the body's centre and y pointing down, while the effects use
 * plain cell coordinates and ignore the design's scale.
 */
#include "characters.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <stdexcept>

namespace skin_art {
namespace {

constexpr float kPi = 3.14159265f;
// Feet and shadow rest here, and the figure is scaled about this line, so changing a design's
// scale leaves it standing at the same height.
constexpr float kGround = 196;
constexpr float kCenterX = 96;

// Offsets are in body space and are scaled later along with the whole figure. Colours without a
// default must be set by each design that draws with them; belly is read only by the frog and dino
// outfits.
struct Look {
  Color body, line, belly, limb, foot;
  Color cheek = rgb(0xff8fa3, 0.55f);
  Color pupil = rgb(0x2b2233);
  Color mouth = rgb(0x6b2737);
  float rx = 40, ry = 42;  // body radii
  bool legs = true;
  // leg_len is the height of the hip pivot above the ground, not the length of the drawn leg,
  // which starts further up inside the body.
  float leg_len = 18, leg_r = 6, foot_rx = 10, foot_ry = 6, hip_dx = 15;
  float arm_len = 24, arm_r = 5.5f, hand_r = 7, shoulder_dx = 34, shoulder_y = 4;
  float eye_dx = 15, eye_y = -8, eye_r = 6;
  bool eye_white = false;
  bool always_blush = false;
  float mouth_y = 9, mouth_w = 8;
  float line_w = 3;
  float scale = 1.3f;  // drawn size against the cell
  // Zero means the face is centred on the body. A positive radius only moves the face to head_at;
  // the design's outfit hook has to paint the head itself.
  float head_r = 0;  // a separate head (chibi) at head_at, carrying the face
  Vec2 head_at{};
  Color head;
};

using Hook = std::function<void(Painter&, const Look&, const Pose&)>;

}  // namespace

// Any of the functions may be empty: a missing body_shape falls back to the default ellipse and a
// missing hook is skipped. The type sits outside the unnamed namespace because the header declares
// it.
struct Character {
  Look look;
  std::function<Shape(const Look&)> body_shape;
  Hook behind;  // body space, before legs and body
  Hook outfit;  // body space, after the body, before the face
  Hook top;     // body space, after the face
};

namespace {

Shape default_body(const Look& l) { return ellipse({0, 0}, l.rx, l.ry); }

// ---- reusable pieces ------------------------------------------------------------------------

Shape star(Vec2 c, float outer, float inner, int points, float turn = 0) {
  std::vector<Vec2> v;
  // Vertices alternate between the outer and inner radius, so five points give ten vertices 36
  // degrees apart. Starting at minus a quarter turn puts the first tip straight up, as y grows
  // downward.
  for (int i = 0; i < points * 2; ++i) {
    const float a = turn - kPi / 2 + i * kPi / points;
    const float r = (i % 2 == 0) ? outer : inner;
    v.push_back({c.x + r * std::cos(a), c.y + r * std::sin(a)});
  }
  return polygon(v);
}

// Two round lobes joined to a triangle. With s = 7 the lobes have radius 3.85 and sit 3.5 to
// either side, and the tip is 7.7 below c.
Shape heart(Vec2 c, float s) {
  return unite(unite(circle({c.x - s * 0.5f, c.y - s * 0.2f}, s * 0.55f),
                     circle({c.x + s * 0.5f, c.y - s * 0.2f}, s * 0.55f)),
               polygon({{c.x - s * 1.02f, c.y}, {c.x + s * 1.02f, c.y}, {c.x, c.y + s * 1.1f}}));
}

void letter_z(Painter& p, Vec2 c, float s, Color color) {
  // The floor keeps small letters legible: s = 4 would give a stroke radius of 0.8 and gets 1.3,
  // while s = 10 gives 2.
  const float r = std::max(1.3f, s * 0.2f);
  p.fill(capsule({c.x - s, c.y - s}, {c.x + s, c.y - s}, r), color);
  p.fill(capsule({c.x + s, c.y - s}, {c.x - s, c.y + s}, r), color);
  p.fill(capsule({c.x - s, c.y + s}, {c.x + s, c.y + s}, r), color);
}

// Cuts a slightly larger circle, shifted up, out of the first one. The lower edge is at c.y + r
// and the cutter ends at c.y + 0.5 r, so the sliver is half a radius thick at its lowest point. It
// serves both as a smile and as a closed eye.
Shape crescent_down(Vec2 c, float r) {
  return cut(circle(c, r), circle({c.x, c.y - r * 0.55f}, r * 1.05f));
}

void draw_eyes(Painter& p, const Look& l, const Pose& pose, Vec2 fc) {
  for (int side = -1; side <= 1; side += 2) {
    // A sideways look moves the whole eye by 0.6 of its value. Eyes with whites shift the pupil by
    // a further 0.5, so look = 4 moves the white by 2.4 and the pupil by 4.4.
    const Vec2 c{fc.x + side * l.eye_dx + pose.look * 0.6f, fc.y + l.eye_y};
    const float r = l.eye_r;
    switch (pose.eyes) {
      case Eyes::Open:
      case Eyes::Wide: {
        const float k = pose.eyes == Eyes::Wide ? 1.25f : 1.0f;
        if (l.eye_white) {
          // White, pupil and highlight must be painted in this order, since each lies on top of
          // the one before.
          p.fill(ellipse(c, r * 1.25f * k, r * 1.45f * k), rgb(0xffffff), l.line, 1.5f);
          const Vec2 pc{c.x + pose.look * 0.5f, c.y + r * 0.15f};
          p.fill(ellipse(pc, r * 0.62f * k, r * 0.75f * k), l.pupil);
          p.fill(circle({pc.x - r * 0.22f, pc.y - r * 0.3f}, r * 0.24f * k), rgb(0xffffff));
        } else {
          p.fill(ellipse(c, r * 0.85f * k, r * k), l.pupil);
          p.fill(circle({c.x - r * 0.3f, c.y - r * 0.42f}, r * 0.34f * k), rgb(0xffffff));
          p.fill(circle({c.x + r * 0.3f, c.y + r * 0.35f}, r * 0.15f * k), rgb(0xffffff, 0.8f));
        }
        break;
      }
      case Eyes::Blink:
        p.fill(capsule({c.x - r, c.y + r * 0.2f}, {c.x + r, c.y + r * 0.2f}, 1.6f), l.pupil);
        break;
      case Eyes::Closed:
        p.fill(crescent_down({c.x, c.y}, r * 0.95f), l.pupil);
        break;
      case Eyes::Happy:
        p.fill(capsule({c.x - r, c.y + r * 0.35f}, {c.x, c.y - r * 0.45f}, 1.8f), l.pupil);
        p.fill(capsule({c.x, c.y - r * 0.45f}, {c.x + r, c.y + r * 0.35f}, 1.8f), l.pupil);
        break;
      case Eyes::Star:
        p.fill(star(c, r * 1.45f, r * 0.62f, 5), rgb(0xffd23f), l.pupil, 1.2f);
        break;
    }
  }
  // Either the pose or the design can ask for cheeks. They sit below and outside the eyes and
  // derive from the eye size: with the default Look they are 21.6 from the face's centre line and
  // 10.2 below the eyes.
  if (pose.blush || l.always_blush) {
    for (int side = -1; side <= 1; side += 2) {
      p.fill(ellipse({fc.x + side * (l.eye_dx + l.eye_r * 1.1f) + pose.look * 0.4f,
                      fc.y + l.eye_y + l.eye_r * 1.7f},
                     l.eye_r * 0.95f, l.eye_r * 0.55f),
             l.cheek);
    }
  }
}

void draw_mouth(Painter& p, const Look& l, const Pose& pose, Vec2 fc) {
  const Vec2 c{fc.x + pose.look * 0.5f, fc.y + l.mouth_y};
  const float w = l.mouth_w;
  switch (pose.mouth) {
    case Mouth::Smile:
      p.fill(crescent_down(c, w * 0.75f), l.mouth);
      break;
    case Mouth::Open:
      // The box removes everything above c.y - 0.45 w, which gives the open mouth a flat upper
      // edge. Its lower edge is at 0.7 w, so the tongue, ending at 0.67 w, stays just inside.
      p.fill(cut(ellipse({c.x, c.y - w * 0.1f}, w * 0.8f, w * 0.8f),
                 round_box({c.x, c.y - w * 1.0f}, {w, w * 0.55f}, 0)),
             l.mouth);
      p.fill(ellipse({c.x, c.y + w * 0.45f}, w * 0.45f, w * 0.22f), rgb(0xff7d8e));
      break;
    case Mouth::Small:
      p.fill(ellipse(c, w * 0.32f, w * 0.38f), l.mouth);
      break;
    case Mouth::Flat:
      p.fill(capsule({c.x - w * 0.5f, c.y}, {c.x + w * 0.5f, c.y}, 1.4f), l.mouth);
      break;
    case Mouth::Grin:
      // The box covers the upper half of the ellipse, so the grin is flat at c.y. The teeth then
      // fill a strip from there down to 0.24 w.
      p.fill(cut(ellipse(c, w, w * 0.75f), round_box({c.x, c.y - w}, {w * 1.2f, w}, 0)), l.mouth);
      p.fill(round_box({c.x, c.y + w * 0.12f}, {w * 0.8f, w * 0.12f}, 0.5f), rgb(0xffffff));
      break;
  }
}

void draw_limb(Painter& p, const Look& l, Vec2 a, Vec2 b, float r, float end_r, Color end) {
  // The hand is painted after the arm so that it covers the arm's rounded end and outline.
  p.fill(capsule(a, b, r), l.limb, l.line, l.line_w * 0.8f);
  p.fill(circle(b, end_r), end, l.line, l.line_w * 0.8f);
}

// ---- effects ---------------------------------------------------------------------------------

float frac(float v) { return v - std::floor(v); }

void effects_behind(Painter& p, const Pose& pose) {
  // A negative phase means the effect is off; zero is already a valid first frame.
  if (pose.speed >= 0) {
    const Color c = rgb(0xb8c4d6, 0.85f);
    for (int i = 0; i < 4; ++i) {
      const float y = 84 + i * 24;
      // Each streak drifts from x = 22 towards 8 and then jumps back. The 0.3 offset staggers
      // them: at speed 0.5 the third has phase 0.1 and is at 20.6.
      const float x = 22 - 14 * frac(pose.speed + i * 0.3f);
      p.fill(capsule({x - 14 + i * 3, y}, {x + 12, y}, 2.2f), c);
    }
  }
}

void effects_front(Painter& p, const Pose& pose) {
  if (pose.zzz >= 0) {
    for (int i = 0; i < 3; ++i) {
      // The letters are a third of a cycle apart. Each one climbs from (132, 76) towards (166,
      // 20), growing from 4 to 11 and fading to 0.4 alpha before it starts again.
      const float k = frac(pose.zzz + i / 3.0f);
      letter_z(p, {132 + k * 34, 76 - k * 56}, 4 + k * 7, rgb(0x6b7bd6, 1 - k * 0.6f));
    }
  }
  if (pose.hearts >= 0) {
    const float k = frac(pose.hearts);
    // The heart sways through one full sine period while rising 30 units, so it is back on its
    // centre line when the cycle ends.
    p.fill(heart({160 + 4 * std::sin(k * 2 * kPi), 56 - k * 30}, 7), rgb(0xff5d7a, 1 - k * 0.5f),
           rgb(0xb8324f, 1 - k * 0.5f), 1.2f);
  }
  if (pose.sparkles >= 0) {
    for (int i = 0; i < 4; ++i) {
      // The four stars turn by only a quarter circle per cycle, which brings each one to the place
      // where its neighbour began.
      const float a = (i / 4.0f + pose.sparkles * 0.25f) * 2 * kPi;
      const float s = 5 + 3 * std::sin((pose.sparkles + i * 0.25f) * 2 * kPi);
      const Vec2 c{96 + 82 * std::cos(a), 118 + 70 * std::sin(a)};
      p.fill(star(c, s, s * 0.3f, 4), rgb(0xffe066), rgb(0xe0a800), 0.8f);
    }
  }
  if (pose.confetti >= 0) {
    static const std::uint32_t colors[] = {0xff5d7a, 0x5dc6ff, 0xffd23f, 0x7be07b, 0xc18cff};
    // The fixed seed makes each call produce the same pieces, so between frames only their fall
    // and spin change. A varying seed would make the confetti flicker.
    std::uint32_t seed = 12345;
    for (int i = 0; i < 16; ++i) {
      // Unsigned arithmetic wraps by definition here. The low bits of such a generator repeat
      // quickly, hence the shift by 8 before the remainder is taken.
      seed = seed * 1103515245u + 12345u;
      const float x = 14 + (seed >> 8) % 164;
      seed = seed * 1103515245u + 12345u;
      const float y0 = (seed >> 8) % 120;
      // The phase is added to the starting height as a fraction of the 120-unit fall, so a piece
      // leaving at y = 128 comes back in at 8.
      const float y = 8 + frac((y0 / 120.0f) + pose.confetti) * 120;
      p.fill(round_box({x, y}, {3.2f, 1.8f}, 0.6f, (i + pose.confetti * 4) * 1.3f),
             rgb(colors[i % 5]));
    }
  }
  if (pose.sweat >= 0) {
    const float k = frac(pose.sweat);
    // The drop slides from (150, 50) towards (154, 60) and then starts over.
    const Vec2 c{150 + k * 4, 50 + k * 10};
    p.fill(unite(circle(c, 4), polygon({{c.x - 3.6f, c.y - 1.5f}, {c.x + 3.6f, c.y - 1.5f}, {c.x, c.y - 9}})),
           rgb(0x8fd3ff), rgb(0x3f8fc4), 1);
  }
}

// ---- the designs -----------------------------------------------------------------------------

Character chibi() {
  Character c;
  // l refers to the local c, so the hooks take the Look as a parameter instead of capturing it; a
  // captured reference would dangle once the function returns. The other designs follow the same
  // rule.
  Look& l = c.look;
  l.body = rgb(0x3b2b4f);  // dress
  l.line = rgb(0x1e1528);
  l.limb = rgb(0xf6e3dc);
  l.foot = rgb(0x24192f);
  l.head = rgb(0xfbeae3);
  l.rx = 26, l.ry = 26;
  l.leg_len = 20, l.leg_r = 4.5f, l.hip_dx = 10, l.foot_rx = 8;
  l.arm_len = 20, l.arm_r = 4.2f, l.hand_r = 5.2f, l.shoulder_dx = 19, l.shoulder_y = -14;
  // The head spans y -100 to -16 and overlaps the top of the dress at -26. Eye and mouth offsets
  // count from the head's centre here, so eye_y = 4 means y = -54 in body space.
  l.head_r = 42, l.head_at = {0, -58};
  l.scale = 1.05f;
  l.eye_dx = 16, l.eye_y = 4, l.eye_r = 7, l.mouth_y = 19, l.mouth_w = 6;
  l.pupil = rgb(0x5b2a86);
  l.always_blush = true;
  c.body_shape = [](const Look& l) {
    // A bell-shaped dress.
    return unite(polygon({{-14, -l.ry}, {14, -l.ry}, {l.rx + 4, l.ry - 4}, {-l.rx - 4, l.ry - 4}}),
                 ellipse({0, l.ry - 6}, l.rx + 6, 8));
  };
  c.behind = [](Painter& p, const Look& l, const Pose&) {
    // Hair mass behind the head, with two long tails.
    const Color hair = rgb(0x4a2d6b);
    p.fill(capsule({-40, -60}, {-46, -14}, 11), hair, l.line, l.line_w);
    p.fill(capsule({40, -60}, {46, -14}, 11), hair, l.line, l.line_w);
    // This circle is 5 units larger than the head, so after the head is painted over it a rim of
    // hair remains around it.
    p.fill(circle({0, -62}, 47), hair, l.line, l.line_w);
  };
  // The head has to be the last fill of this hook: it covers the neckline, and the face is painted
  // right after the hook returns.
  c.outfit = [](Painter& p, const Look& l, const Pose&) {
    p.fill(polygon({{-6, -l.ry + 1}, {6, -l.ry + 1}, {0, -l.ry + 12}}), rgb(0xe8e0f0));  // collar
    p.fill(round_box({0, 6}, {l.rx + 2, 2.2f}, 1), rgb(0x8e3b5f));                    // sash
    p.fill(circle({0, -l.ry + 13}, 3.2f), rgb(0xd24d7a), l.line, 1);
    // The head sits on the dress.
    p.fill(circle(l.head_at, l.head_r), l.head, l.line, l.line_w);
  };
  c.top = [](Painter& p, const Look& l, const Pose&) {
    const Color hair = rgb(0x4a2d6b);
    // Fringe: a cap of hair cut by three scallops.
    Shape fringe = cut(circle({0, -66}, 44), circle({0, -24}, 38));
    // The fringe ends at y = -62 on the centre line and near -58 above the eyes. As this hook runs
    // after the face, it overlaps the upper edge of open eyes.
    p.fill(fringe, hair, l.line, l.line_w);
    p.fill(polygon({{-22, -88}, {-4, -94}, {-12, -70}}), hair);
    p.fill(polygon({{6, -94}, {26, -86}, {14, -70}}), hair);
    // A little bat-wing clip.
    const Color clip = rgb(0x1e1528);
    p.fill(polygon({{18, -100}, {34, -110}, {31, -101}, {38, -98}, {24, -94}}), clip);
    p.fill(circle({22, -99}, 3.4f), rgb(0xd24d7a));
  };
  return c;
}

Character boba() {
  Character c;
  Look& l = c.look;
  l.body = rgb(0xe0bf94);
  l.line = rgb(0x6b4a2e);
  l.limb = rgb(0x6b4a2e);
  l.foot = rgb(0x4a3220);
  l.rx = 36, l.ry = 46;
  l.leg_len = 16, l.leg_r = 3.6f, l.hip_dx = 14, l.foot_rx = 9;
  l.arm_len = 22, l.arm_r = 3.4f, l.hand_r = 5.5f, l.shoulder_dx = 33, l.shoulder_y = 0;
  l.eye_dx = 13, l.eye_y = -12, l.eye_r = 5.5f, l.mouth_y = 1;
  l.always_blush = true;
  c.body_shape = [](const Look& l) {
    const Shape cup = polygon({{-l.rx, -l.ry + 6}, {l.rx, -l.ry + 6}, {l.rx - 8, l.ry}, {-l.rx + 8, l.ry}});
    // Subtracting 4 from the distance grows the cup by 4 on each side and rounds its corners. The
    // bounds must grow by the same amount to enclose the new outline. The distance function is
    // captured by value because cup is local.
    return Shape{[s = cup.sdf](Vec2 p) { return s(p) - 4; }, {cup.lo.x - 4, cup.lo.y - 4}, {cup.hi.x + 4, cup.hi.y + 4}};
  };
  c.behind = [](Painter& p, const Look& l, const Pose&) {
    // Straw, striped, leaning out of the lid.
    p.fill(capsule({6, -l.ry}, {22, -l.ry - 40}, 5), rgb(0xff7fa8), l.line, l.line_w * 0.8f);
    p.fill(capsule({14, -l.ry - 20}, {17, -l.ry - 26}, 5.5f), rgb(0xffffff, 0.85f));
  };
  c.outfit = [](Painter& p, const Look& l, const Pose&) {
    // Pearls at the bottom of the drink, then the domed lid.
    const Vec2 pearls[] = {{-20, 34}, {-8, 38}, {5, 36}, {18, 33}, {-14, 25}, {11, 25}, {0, 28}};
    for (const Vec2& v : pearls) {
      p.fill(circle(v, 5.2f), rgb(0x3a2418));
      p.fill(circle({v.x - 1.6f, v.y - 1.8f}, 1.4f), rgb(0xffffff, 0.6f));
    }
    // The box from y = -39 to -21 removes the lower part of the ellipse and leaves a dome.
    p.fill(cut(ellipse({0, -l.ry + 4}, l.rx + 6, 15), round_box({0, -l.ry + 16}, {60, 9}, 0)),
           rgb(0xfdf8f2, 0.95f), l.line, l.line_w);
    // The rim covers y = -43.5 to -36.5 and so hides the dome's cut edge at -39.
    p.fill(round_box({0, -l.ry + 6}, {l.rx + 7, 3.5f}, 3), rgb(0xf3e6d6), l.line, l.line_w * 0.8f);
  };
  return c;
}

Character frog() {
  Character c;
  Look& l = c.look;
  l.body = rgb(0x6cc070);
  l.line = rgb(0x2f6b3a);
  l.belly = rgb(0xe6f5c4);
  l.limb = rgb(0x5db062);
  l.foot = rgb(0x5db062);
  l.rx = 46, l.ry = 38;
  l.leg_len = 14, l.leg_r = 6, l.hip_dx = 20, l.foot_rx = 13, l.foot_ry = 5;
  l.arm_len = 20, l.arm_r = 5.5f, l.hand_r = 6.5f, l.shoulder_dx = 40, l.shoulder_y = 6;
  // The eyes have to stay on the bumps, which the behind hook draws at fixed positions x = -22 and
  // 22; move both together.
  l.eye_dx = 22, l.eye_y = -34, l.eye_r = 6.5f, l.eye_white = true;
  l.mouth_y = 0, l.mouth_w = 12;
  c.behind = [](Painter& p, const Look& l, const Pose&) {
    // Eye bumps on top of the head.
    p.fill(circle({-22, -32}, 16), l.body, l.line, l.line_w);
    p.fill(circle({22, -32}, 16), l.body, l.line, l.line_w);
  };
  c.outfit = [](Painter& p, const Look& l, const Pose&) {
    // The belly reaches up to y = -6, behind the mouth at 0, which works because the outfit is
    // painted before the face.
    p.fill(ellipse({0, 14}, 30, 20), l.belly);
    // A leaf hat.
    p.fill(ellipse({-2, -44}, 13, 5), rgb(0x3f9e4d), l.line, 1.5f);
  };
  return c;
}

Character mushroom() {
  Character c;
  Look& l = c.look;
  l.body = rgb(0xfbf0dc);
  l.line = rgb(0x8a5a44);
  l.limb = rgb(0xf3e3c7);
  l.foot = rgb(0xa8714e);
  l.rx = 31, l.ry = 36;
  l.leg_len = 16, l.leg_r = 5, l.hip_dx = 13, l.foot_rx = 9;
  l.arm_len = 20, l.arm_r = 4.8f, l.hand_r = 6, l.shoulder_dx = 27, l.shoulder_y = 8;
  // The cap is painted after the face and its rim reaches down to y = -12, so the eyes are placed
  // low enough to stay clear of it.
  l.eye_dx = 12, l.eye_y = 0, l.eye_r = 5.5f, l.mouth_y = 12, l.mouth_w = 7;
  l.always_blush = true;
  c.top = [](Painter& p, const Look& l, const Pose&) {
    // The cap: a dome with a soft rim, and white spots.
    const Color cap = rgb(0xe8566f);
    p.fill(cut(ellipse({0, -28}, 56, 40), round_box({0, -2}, {70, 12}, 0)), cap, rgb(0x8f2438), l.line_w);
    p.fill(round_box({0, -17}, {54, 5}, 5), rgb(0xc9405a), rgb(0x8f2438), l.line_w * 0.8f);
    const Vec2 spots[] = {{-30, -34}, {0, -52}, {28, -36}, {-10, -30}, {16, -24}};
    const float r[] = {8, 9, 7.5f, 5, 4.5f};
    // The count 5 must match both arrays, which pair a position with a radius by index.
    for (int i = 0; i < 5; ++i) p.fill(circle(spots[i], r[i]), rgb(0xfff6ea));
  };
  return c;
}

Character inkblob() {
  Character c;
  Look& l = c.look;
  l.body = rgb(0x3a3a4c);
  l.line = rgb(0x17171f);
  l.limb = rgb(0x33334a);
  l.foot = rgb(0x26263a);
  l.rx = 40, l.ry = 44;
  l.leg_len = 16, l.leg_r = 5.5f, l.hip_dx = 15;
  l.arm_len = 22, l.arm_r = 5, l.hand_r = 6.5f, l.shoulder_dx = 35;
  l.eye_dx = 15, l.eye_y = -10, l.eye_r = 7, l.eye_white = true;
  l.pupil = rgb(0x111118);
  l.mouth = rgb(0xf08a5d);
  l.mouth_y = 10;
  l.scale = 1.22f;
  c.outfit = [](Painter& p, const Look& l, const Pose&) {
    // A scarf with a loose end.
    const Color scarf = rgb(0xf0913c);
    p.fill(round_box({0, 20}, {l.rx - 1, 6}, 6), scarf, rgb(0x9a4f14), l.line_w * 0.8f);
    p.fill(round_box({-18, 32}, {5, 10}, 4, 0.25f), scarf, rgb(0x9a4f14), l.line_w * 0.8f);
  };
  c.top = [](Painter& p, const Look& l, const Pose&) {
    // A wide-brimmed hat, slightly tilted.
    const Color hat = rgb(0x22222e);
    // The three parts of the hat share one tilt about its base. The matching pop is essential, as
    // the arms are painted afterwards in the same body space.
    p.push(Xform::about({0, -44}, Xform::rotation(-0.12f)));
    p.fill(ellipse({0, -40}, 45, 7.5f), hat, l.line, l.line_w);
    p.fill(round_box({0, -56}, {26, 16}, 8), hat, l.line, l.line_w);
    p.fill(round_box({0, -46}, {26, 4}, 1), rgb(0xf0913c));
    p.pop();
  };
  return c;
}

Character dino() {
  Character c;
  Look& l = c.look;
  l.body = rgb(0x3fb8af);
  l.line = rgb(0x1f6963);
  l.belly = rgb(0xf6e7a1);
  l.limb = rgb(0x36a89f);
  l.foot = rgb(0x36a89f);
  l.rx = 38, l.ry = 42;
  l.leg_len = 16, l.leg_r = 7, l.hip_dx = 16, l.foot_rx = 11;
  l.arm_len = 16, l.arm_r = 5, l.hand_r = 5.5f, l.shoulder_dx = 32, l.shoulder_y = 4;
  l.eye_dx = 14, l.eye_y = -14, l.eye_r = 6, l.mouth_y = 3, l.mouth_w = 9;
  c.behind = [](Painter& p, const Look& l, const Pose&) {
    // Tail to the left, spikes along the crown.
    p.fill(polygon({{-30, 18}, {-30, 38}, {-66, 40}}), l.body, l.line, l.line_w);
    const Color spike = rgb(0xf29e4c);
    // Five spikes, about 24 degrees apart, fan out around the upward direction.
    for (int i = -2; i <= 2; ++i) {
      const float a = i * 0.42f - kPi / 2;
      const Vec2 base{40 * std::cos(a), 42 * std::sin(a)};
      const Vec2 tip{54 * std::cos(a), 56 * std::sin(a)};
      // This vector is at right angles to the spike's axis and 8 long, giving a base 16 wide. For
      // i = 0 the base is at (0, -42), the tip at (0, -56) and side is (8, 0). The body is painted
      // later and hides the inner part of the bases.
      const Vec2 side{-std::sin(a) * 8, std::cos(a) * 8};
      p.fill(polygon({base + side, tip, base - side}), spike, rgb(0xa85d1c), l.line_w * 0.8f);
    }
  };
  c.outfit = [](Painter& p, const Look& l, const Pose&) {
    p.fill(ellipse({0, 18}, 25, 21), l.belly);
    for (int i = 0; i < 3; ++i) p.fill(capsule({-12, 8.0f + i * 8}, {12, 8.0f + i * 8}, 0.9f), rgb(0xd8c67a));
  };
  return c;
}

Character capybara(bool tangerine) {
  Character c;
  Look& l = c.look;
  // The flag changes only the coat colours here and the item on the head below; the geometry is
  // shared.
  l.body = tangerine ? rgb(0x8e6140) : rgb(0xb07d52);
  l.line = rgb(0x4f321d);
  l.limb = tangerine ? rgb(0x82583a) : rgb(0xa2714a);
  l.foot = rgb(0x5e3d24);
  l.rx = 50, l.ry = 38;
  l.leg_len = 12, l.leg_r = 7, l.hip_dx = 24, l.foot_rx = 10;
  l.arm_len = 14, l.arm_r = 6, l.hand_r = 6, l.shoulder_dx = 42, l.shoulder_y = 10;
  l.eye_dx = 20, l.eye_y = -14, l.eye_r = 4.2f, l.mouth_y = 13, l.mouth_w = 6;
  c.body_shape = [](const Look& l) { return round_box({0, 0}, {l.rx, l.ry}, 30); };
  c.behind = [](Painter& p, const Look& l, const Pose&) {
    p.fill(ellipse({-30, -36}, 8, 7), l.body, l.line, l.line_w);
    p.fill(ellipse({30, -36}, 8, 7), l.body, l.line, l.line_w);
  };
  c.outfit = [](Painter& p, const Look& l, const Pose&) {
    // The broad snout with its nostrils.
    p.fill(round_box({0, 4}, {22, 14}, 12), rgb(0x7a5234), l.line, l.line_w * 0.7f);
    p.fill(ellipse({-7, 0}, 2.6f, 3.4f), rgb(0x2b1a10));
    p.fill(ellipse({7, 0}, 2.6f, 3.4f), rgb(0x2b1a10));
  };
  // The flag is captured by value because the hook runs long after this function has returned.
  c.top = [tangerine](Painter& p, const Look& l, const Pose&) {
    if (tangerine) {
      // The fruit's lower edge is at y = -36, two units below the top of the body at -38, so it
      // appears to rest on the head.
      p.fill(circle({6, -48}, 12), rgb(0xff9b2e), rgb(0xb85f0a), l.line_w * 0.8f);
      p.fill(ellipse({10, -61}, 6, 3), rgb(0x4caf50), rgb(0x2e7d32), 1);
    } else {
      p.fill(capsule({0, -38}, {0, -48}, 1.8f), rgb(0x2e7d32));
      p.fill(ellipse({-7, -52}, 8, 4), rgb(0x66bb6a), rgb(0x2e7d32), 1.2f);
      p.fill(ellipse({7, -53}, 7, 3.6f), rgb(0x81c784), rgb(0x2e7d32), 1.2f);
    }
  };
  return c;
}

Character ghost() {
  Character c;
  Look& l = c.look;
  l.body = rgb(0xc9b6f2);
  l.line = rgb(0x5e4a8f);
  l.limb = rgb(0xc9b6f2);
  l.foot = rgb(0xc9b6f2);
  l.rx = 46, l.ry = 50;
  // Without legs, draw_character skips the feet and places the hip pivot a fixed 10 units above
  // the ground.
  l.legs = false;
  l.arm_len = 14, l.arm_r = 7, l.hand_r = 7.5f, l.shoulder_dx = 40, l.shoulder_y = 6;
  l.eye_dx = 16, l.eye_y = -12, l.eye_r = 7, l.mouth_y = 6;
  l.always_blush = true;
  c.body_shape = [](const Look& l) {
    // A dome over a skirt that ends in four scallops.
    Shape s = unite(circle({0, -4}, l.rx), round_box({0, 14}, {l.rx, 22}, 2));
    for (int i = 0; i < 4; ++i) {
      // Each scallop has a radius of a quarter of rx, so four fit the width exactly: with rx = 46
      // the centres are at -34.5, -11.5, 11.5 and 34.5.
      const float x = -l.rx + l.rx / 4 + i * l.rx / 2;
      s = unite(s, circle({x, 36}, l.rx / 4));
    }
    return s;
  };
  c.top = [](Painter& p, const Look& l, const Pose&) {
    // A tiny curl on top and a star charm.
    p.fill(cut(circle({4, -l.rx - 8}, 7), circle({8, -l.rx - 11}, 6)), l.body, l.line, l.line_w * 0.7f);
    p.fill(star({-26, -30}, 6, 2.6f, 5), rgb(0xfff1a8), rgb(0xc9a227), 0.8f);
  };
  return c;
}

const std::map<std::string, Character>& designs() {
  // Built once, on the first call, and constant afterwards, so references to its entries stay
  // valid until the program ends.
  static const std::map<std::string, Character> all = {
      {"new-idle-preview", ghost()}, {"gothic-chibi", chibi()},   {"boba-6", boba()},
      {"doraemon", frog()},          {"eve", mushroom()},         {"noir-webling", inkblob()},
      {"tiko", dino()},              {"lulu-capybara-2", capybara(false)},
      {"tun-lulu", capybara(true)},
  };
  return all;
}

}  // namespace

// Throws for an unknown name instead of returning a fallback; portrait_color and draw_character
// pass that error on.
const Character& character(const std::string& design) {
  auto it = designs().find(design);
  if (it == designs().end()) throw std::runtime_error("no design " + design);
  return it->second;
}

Color portrait_color(const std::string& design) {
  return mix(character(design).look.body, rgb(0xffffff), 0.72f);
}

void draw_character(Painter& p, const std::string& design, const Pose& pose) {
  const Character& ch = character(design);
  const Look& l = ch.look;
  // Feet and body are both measured from the raised ground, so lift moves the whole figure, while
  // the shadow stays on the real ground line.
  const float ground = kGround - pose.lift;
  const float hip_y = ground - (l.legs ? l.leg_len : 10);

  effects_behind(p, pose);
  p.push(Xform::about({kCenterX, kGround}, Xform::scaling(l.scale, l.scale)));
  // Ground shadow, smaller while in the air.
  const float k = std::clamp(1 - pose.lift / 60, 0.4f, 1.0f);
  // With a lift of 22 the shadow shrinks to about 0.63 of its size; from a lift of 36 upward it
  // stays at 0.4.
  p.fill(ellipse({kCenterX, kGround}, (l.rx + 4) * k, 5 * k), rgb(0x000000, 0.16f));

  // Dividing by the root widens the body as it flattens: a squash of 0.88 gives a width of about
  // 1.07. The squash must be above zero.
  const float sy = pose.squash, sx = 1 / std::sqrt(pose.squash);
  // The innermost step moves the body's centre 0.8 ry above the origin, so squash and lean pivot
  // at the hip. The last step carries that pivot to its place in the cell, including the bob.
  const Xform body = compose(
      Xform::translate(kCenterX, hip_y + pose.bob),
      compose(Xform::rotation(pose.lean),
              compose(Xform::scaling(sx, sy), Xform::translate(0, -l.ry * 0.8f))));

  // The body transform is applied twice, here and again after the legs, because the legs are
  // painted between the two layers without it. That keeps the feet from being squashed or tilted.
  p.push(body);
  if (ch.behind) ch.behind(p, l, pose);
  p.pop();

  if (l.legs) {
    for (int i = 0; i < 2; ++i) {
      const float side = i == 0 ? -1.0f : 1.0f;
      // The top of the leg goes through the body transform and follows each bob and lean, while
      // the foot is placed from the ground. The leg therefore stretches or shortens and the foot
      // stays planted.
      const Vec2 hip = body.apply({side * l.hip_dx, l.ry * 0.55f});
      const Vec2 foot{kCenterX + side * l.hip_dx + pose.foot_dx[i], ground - l.foot_ry - pose.foot_up[i]};
      p.fill(capsule(hip, foot, l.leg_r), l.limb, l.line, l.line_w * 0.8f);
      p.fill(ellipse({foot.x + side * 2, foot.y + 1}, l.foot_rx, l.foot_ry), l.foot, l.line, l.line_w * 0.8f);
    }
  }

  p.push(body);
  // The body is painted over the legs and hides their upper ends, which start inside it at 0.55
  // ry.
  const Shape shape = ch.body_shape ? ch.body_shape(l) : default_body(l);
  p.fill(shape, l.body, l.line, l.line_w);
  // A soft light on the upper left gives the body some volume.
  p.fill(ellipse({-l.rx * 0.38f, -l.ry * 0.5f}, l.rx * 0.22f, l.ry * 0.14f), rgb(0xffffff, 0.28f));
  if (ch.outfit) ch.outfit(p, l, pose);
  const Vec2 face = l.head_r > 0 ? l.head_at : Vec2{0, 0};
  draw_eyes(p, l, pose, face);
  draw_mouth(p, l, pose, face);
  if (ch.top) ch.top(p, l, pose);
  for (int i = 0; i < 2; ++i) {
    const float side = i == 0 ? -1.0f : 1.0f;
    const Vec2 shoulder{side * l.shoulder_dx, l.shoulder_y};
    const float a = pose.arm[i];
    // Angle 0 hangs straight down and pi points up; side mirrors the swing, so positive angles
    // open outward on both sides. With the default length 24 and angle 0.25 the hand is about 5.9
    // out and 23.3 down.
    const Vec2 hand{shoulder.x + side * l.arm_len * std::sin(a), shoulder.y + l.arm_len * std::cos(a)};
    draw_limb(p, l, shoulder, hand, l.arm_r, l.hand_r, l.limb);
  }
  // Two pops undo the body transform and then the overall scale, so the front effects land at
  // their fixed cell positions.
  p.pop();
  p.pop();

  effects_front(p, pose);
}

Pose pose_for(State state, int frame, int frames) {
  // t stays below 1 for frames 0 to frames - 1, so the last frame leads into the first without
  // repeating it. frames must not be zero.
  const float t = static_cast<float>(frame) / frames;
  const float w = 2 * kPi * t;
  Pose p;
  switch (state) {
    case State::Idle:
      p.squash = 1 + 0.035f * std::sin(w);
      p.bob = 1.5f * std::cos(w);  // out of step with the squash, so no two frames match
      p.arm[0] = p.arm[1] = 0.22f + 0.08f * std::sin(w);
      // The blink falls on the second to last frame, so the eyes are open again before the loop
      // restarts. A one-frame animation has no blink.
      if (frame == frames - 2) p.eyes = Eyes::Blink;
      break;
    case State::Walk:
    case State::Run:
    case State::Sprint: {
      const float stride = state == State::Walk ? 9 : state == State::Run ? 15 : 20;
      const float step = state == State::Walk ? 7 : state == State::Run ? 12 : 15;
      p.foot_dx[0] = stride * std::sin(w);
      p.foot_dx[1] = -stride * std::sin(w);
      // A foot is raised only during the half cycle in which it moves forward; in the other half
      // it slides back at ground level. The two feet take turns, as their cosine terms have
      // opposite signs.
      p.foot_up[0] = step * std::max(0.0f, std::cos(w));
      p.foot_up[1] = step * std::max(0.0f, -std::cos(w));
      const float swing = state == State::Walk ? 0.35f : state == State::Run ? 0.6f : 0.9f;
      const float base = state == State::Walk ? 0.3f : state == State::Run ? 0.55f : 0.85f;
      p.arm[0] = base + swing * std::sin(w);
      p.arm[1] = base - swing * std::sin(w);
      p.lean = state == State::Walk ? 0.05f : state == State::Run ? 0.14f : 0.22f;
      p.look = state == State::Walk ? 2 : 4;
      // The absolute value gives two rises per cycle, one for each step. They peak when the feet
      // are furthest apart, and the lift of the faster gaits peaks when the feet pass each other.
      p.bob = -(state == State::Walk ? 2.5f : 4.5f) * std::fabs(std::sin(w));
      if (state != State::Walk) p.lift = (state == State::Run ? 3 : 6) * std::fabs(std::cos(w));
      if (state == State::Run) p.mouth = Mouth::Open;
      if (state == State::Sprint) {
        p.mouth = Mouth::Grin;
        p.eyes = Eyes::Wide;
        // Assigning the phase is also what switches an effect on, since the default of -1 means
        // off.
        p.speed = t;
        p.sweat = t;
      }
      break;
    }
    case State::Happy:
      p.bob = -5 * std::fabs(std::sin(w));
      p.squash = 1 + 0.04f * std::cos(2 * w);
      p.eyes = Eyes::Happy;
      p.mouth = Mouth::Open;
      p.blush = true;
      p.arm[0] = 0.35f;
      // The right arm swings between 2.15 and 2.95 radians, close to straight up, while the left
      // one stays low.
      p.arm[1] = 2.55f + 0.4f * std::sin(w);  // waving
      p.hearts = t;
      break;
    case State::Celebrate: {
      // The tables hold one jump in five steps: crouch, rise, peak, fall and landing. A longer
      // animation repeats the jump through the remainder, while the confetti and sparkles run once
      // over all the frames.
      static const float lift[] = {0, 14, 22, 12, 0};
      static const float squash[] = {0.88f, 1.1f, 1.04f, 1.06f, 0.93f};
      static const float arms[] = {0.7f, 2.6f, 2.95f, 2.7f, 1.6f};
      p.lift = lift[frame % 5];
      p.squash = squash[frame % 5];
      p.arm[0] = p.arm[1] = arms[frame % 5];
      p.foot_up[0] = p.foot_up[1] = (frame % 5 == 2) ? 6 : 0;
      p.foot_dx[0] = -3, p.foot_dx[1] = 3;
      p.eyes = (frame % 5 == 2) ? Eyes::Happy : Eyes::Wide;
      p.mouth = Mouth::Open;
      p.blush = true;
      p.confetti = t;
      p.sparkles = t;
      break;
    }
    case State::Sleepy:
      p.squash = 0.97f + 0.03f * std::sin(w);
      p.bob = 4 + 1.5f * std::sin(w);
      p.lean = 0.05f * std::sin(w);
      p.arm[0] = p.arm[1] = 0.12f;
      p.foot_dx[0] = -4, p.foot_dx[1] = 4;
      p.eyes = Eyes::Closed;
      p.mouth = Mouth::Small;
      p.zzz = t;
      break;
    case State::Excited:
      // Four hops per cycle, touching the ground at t = 0, 0.25, 0.5 and 0.75. With just four
      // frames each sample would fall on a landing and no hop would show.
      p.lift = 12 * std::fabs(std::sin(2 * w));
      // The quarter-period shift puts the extremes on the landings, alternating between 1.06 and
      // 0.94, and the neutral 1 at the top of each hop.
      p.squash = 1 + 0.06f * std::sin(2 * w + kPi / 2);
      p.arm[0] = 2.5f + 0.35f * std::sin(w);
      p.arm[1] = 2.5f - 0.35f * std::sin(w);
      p.eyes = Eyes::Star;
      p.mouth = Mouth::Open;
      p.blush = true;
      p.sparkles = t;
      break;
  }
  return p;
}

}  // namespace skin_art
