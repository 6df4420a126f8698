#pragma once
// A small anti-aliased painter: shapes are signed distance functions in design units, drawn
// through an affine transform onto a premultiplied RGBA float canvas.
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace skin_art {

struct Vec2 {
  float x = 0, y = 0;
};
inline Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
inline Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
inline Vec2 operator*(Vec2 a, float s) { return {a.x * s, a.y * s}; }
inline float dot(Vec2 a, Vec2 b) { return a.x * b.x + a.y * b.y; }
inline float length(Vec2 a) { return std::sqrt(dot(a, a)); }
inline Vec2 rotate(Vec2 v, float angle) {
  const float c = std::cos(angle), s = std::sin(angle);
  return {v.x * c - v.y * s, v.x * s + v.y * c};
}

struct Color {
  float r = 0, g = 0, b = 0, a = 1;
};
Color rgb(std::uint32_t hex, float alpha = 1.0f);
Color mix(Color a, Color b, float t);

// Premultiplied RGBA, rows from the top.
class Canvas {
 public:
  Canvas(int width, int height);
  int width() const { return w_; }
  int height() const { return h_; }
  void blend(int x, int y, Color c, float coverage);
  // Straight-alpha 8-bit RGBA.
  std::vector<std::uint8_t> rgba8() const;
  // Copies this canvas into `dst` at (x, y).
  void copy_into(std::vector<std::uint8_t>& dst, int dst_width, int x, int y) const;
  // Multiplies every pixel by the coverage of a disc (for round portraits).
  void mask_disc(float cx, float cy, float radius);
  bool empty() const;

 private:
  int w_, h_;
  std::vector<float> px_;
};

// Affine map p -> (a*x + b*y + tx, c*x + d*y + ty).
struct Xform {
  float a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  Vec2 apply(Vec2 p) const { return {a * p.x + b * p.y + tx, c * p.x + d * p.y + ty}; }
  Xform inverse() const;
  float scale() const { return std::sqrt(std::fabs(a * d - b * c)); }
  static Xform translate(float x, float y) { return {1, 0, 0, 1, x, y}; }
  static Xform scaling(float sx, float sy) { return {sx, 0, 0, sy, 0, 0}; }
  static Xform rotation(float angle);
  // Rotation or scaling about a point.
  static Xform about(Vec2 pivot, const Xform& m);
};
// First `inner`, then `outer`.
Xform compose(const Xform& outer, const Xform& inner);

using Sdf = std::function<float(Vec2)>;

struct Shape {
  Sdf sdf;
  Vec2 lo, hi;  // bounding box in local units
};

Shape circle(Vec2 c, float r);
Shape ellipse(Vec2 c, float rx, float ry);
Shape capsule(Vec2 a, Vec2 b, float r);
Shape round_box(Vec2 c, Vec2 half, float radius, float angle = 0);
Shape polygon(std::vector<Vec2> points);
// Shapes merged (union) or cut (first minus second).
Shape unite(const Shape& a, const Shape& b);
Shape cut(const Shape& a, const Shape& b);

class Painter {
 public:
  explicit Painter(Canvas& canvas, Xform view = {}) : canvas_(canvas), stack_{view} {}
  void push(const Xform& local) { stack_.push_back(compose(stack_.back(), local)); }
  void pop() { stack_.pop_back(); }
  // Fills the shape; with line_width > 0 an outline of that width (design units) goes round it.
  void fill(const Shape& shape, Color fill, Color line = {}, float line_width = 0);
  Canvas& canvas() { return canvas_; }

 private:
  Canvas& canvas_;
  std::vector<Xform> stack_;
};

}  // namespace skin_art
