#pragma once
// The characters of the built-in skins, drawn from shapes, and the poses of their states.
#include <string>
#include <vector>

#include "paint.h"

namespace skin_art {

enum class State { Idle, Run, Happy, Celebrate, Sleepy, Walk, Sprint, Excited };

enum class Eyes { Open, Blink, Closed, Happy, Star, Wide };
enum class Mouth { Smile, Open, Small, Flat, Grin };

// Everything a frame changes; lengths in design units of the 192 x 208 cell, angles in radians.
struct Pose {
  float bob = 0;       // body up (negative) or down against the hips
  float lift = 0;      // the whole character off the ground
  float squash = 1;    // vertical scale of the body (the width follows inversely)
  float lean = 0;      // forward lean (to the right)
  float foot_dx[2] = {0, 0};  // left, right foot: horizontal shift
  float foot_up[2] = {0, 0};  // left, right foot: height above the ground
  float arm[2] = {0.25f, 0.25f};  // left, right arm: 0 hangs down, pi points up
  float look = 0;      // pupils sideways
  Eyes eyes = Eyes::Open;
  Mouth mouth = Mouth::Smile;
  bool blush = false;
  // Effects, each with its own phase in [0, 1).
  float zzz = -1, sparkles = -1, confetti = -1, hearts = -1, speed = -1, sweat = -1;
};

Pose pose_for(State state, int frame, int frames);

struct Character;
const Character& character(const std::string& design);
// Draws one frame with its feet on the cell's ground line (y 196, centred at x 96).
void draw_character(Painter& painter, const std::string& design, const Pose& pose);
// Main colour of a design (portrait backgrounds).
Color portrait_color(const std::string& design);

}  // namespace skin_art
