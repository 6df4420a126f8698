/*
 * Turns signed distance shapes into anti-aliased pixels. Shape builders return a distance
 * function, negative inside and positive outside, with a bounding box. Painter::fill maps that box
 * through the current transform, samples the distance at each pixel centre and passes the
 * resulting coverage to Canvas::blend. The canvas keeps premultiplied floats until rgba8 converts
 * them to straight 8-bit values.
 */
#include "paint.h"

#include <algorithm>

namespace skin_art {

// Reads 0xRRGGBB, so 0xFF8000 gives about (1, 0.5, 0). The result is straight colour; blend does
// the premultiplying.
Color rgb(std::uint32_t hex, float alpha) {
  return {((hex >> 16) & 0xFF) / 255.0f, ((hex >> 8) & 0xFF) / 255.0f, (hex & 0xFF) / 255.0f, alpha};
}

// t is not clamped: values outside 0..1 extrapolate past the two colours.
Color mix(Color a, Color b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

Canvas::Canvas(int width, int height) : w_(width), h_(height), px_(std::size_t(width) * height * 4, 0.0f) {}

// Source-over compositing that ignores pixels off the canvas. Half-transparent red over opaque
// blue gives (0.5, 0, 0.5) with alpha 1.
void Canvas::blend(int x, int y, Color c, float coverage) {
  if (x < 0 || y < 0 || x >= w_ || y >= h_ || coverage <= 0) return;
  const float a = std::clamp(c.a * coverage, 0.0f, 1.0f);
  float* p = &px_[(std::size_t(y) * w_ + x) * 4];
  p[0] = c.r * a + p[0] * (1 - a);
  p[1] = c.g * a + p[1] * (1 - a);
  p[2] = c.b * a + p[2] * (1 - a);
  p[3] = a + p[3] * (1 - a);
}

std::vector<std::uint8_t> Canvas::rgba8() const {
  std::vector<std::uint8_t> out(px_.size());
  for (std::size_t i = 0; i < px_.size(); i += 4) {
    const float a = px_[i + 3];
    const auto to8 = [](float v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); };
    out[i + 3] = to8(a);
    // Tests the rounded byte, not the float, so nearly invisible pixels become clean zeros and the
    // divisions below never see a zero alpha.
    if (out[i + 3] == 0) {
      out[i] = out[i + 1] = out[i + 2] = 0;
      continue;
    }
    // Undoes the premultiplying: a stored red of 0.25 at alpha 0.5 becomes 0.5, written as 128.
    out[i] = to8(px_[i] / a);
    out[i + 1] = to8(px_[i + 1] / a);
    out[i + 2] = to8(px_[i + 2] / a);
  }
  return out;
}

// Overwrites the target, transparent pixels included, instead of blending. The whole canvas must
// fit inside dst at (x, y), as nothing is clipped.
void Canvas::copy_into(std::vector<std::uint8_t>& dst, int dst_width, int x, int y) const {
  const std::vector<std::uint8_t> src = rgba8();
  for (int row = 0; row < h_; ++row) {
    std::copy_n(&src[std::size_t(row) * w_ * 4], std::size_t(w_) * 4,
                &dst[(std::size_t(y + row) * dst_width + x) * 4]);
  }
}

void Canvas::mask_disc(float cx, float cy, float radius) {
  for (int y = 0; y < h_; ++y) {
    for (int x = 0; x < w_; ++x) {
      const float d = std::hypot(x + 0.5f - cx, y + 0.5f - cy) - radius;
      // Coverage falls from 1 to 0 over one pixel centred on the rim. Scaling all four
      // premultiplied channels alike fades a pixel without shifting its colour.
      const float k = std::clamp(0.5f - d, 0.0f, 1.0f);
      float* p = &px_[(std::size_t(y) * w_ + x) * 4];
      for (int i = 0; i < 4; ++i) p[i] *= k;
    }
  }
}

// Alpha up to 0.01 still counts as empty.
bool Canvas::empty() const {
  for (std::size_t i = 3; i < px_.size(); i += 4) {
    if (px_[i] > 0.01f) return false;
  }
  return true;
}

// Needs a non-zero determinant, so a scale of 0 on either axis cannot be inverted.
Xform Xform::inverse() const {
  const float det = a * d - b * c;
  const float ia = d / det, ib = -b / det, ic = -c / det, id = a / det;
  // The new offset is the old one sent through the inverted matrix and negated: scale 2 with tx 10
  // inverts to scale 0.5 with tx -5.
  return {ia, ib, ic, id, -(ia * tx + ib * ty), -(ic * tx + id * ty)};
}

// Rows run downwards, so a positive angle turns clockwise on screen.
Xform Xform::rotation(float angle) {
  const float c = std::cos(angle), s = std::sin(angle);
  return {c, -s, s, c, 0, 0};
}

// Moves the pivot to the origin, applies m and moves back, which leaves the pivot where it was if
// m has no translation.
Xform Xform::about(Vec2 pivot, const Xform& m) {
  return compose(translate(pivot.x, pivot.y), compose(m, translate(-pivot.x, -pivot.y)));
}

Xform compose(const Xform& o, const Xform& i) {
  return {o.a * i.a + o.b * i.c, o.a * i.b + o.b * i.d, o.c * i.a + o.d * i.c,
          o.c * i.b + o.d * i.d, o.a * i.tx + o.b * i.ty + o.tx, o.c * i.tx + o.d * i.ty + o.ty};
}

Shape circle(Vec2 c, float r) {
  return {[=](Vec2 p) { return length(p - c) - r; }, {c.x - r, c.y - r}, {c.x + r, c.y + r}};
}

Shape ellipse(Vec2 c, float rx, float ry) {
  // Exact on the shorter axis only. With radii 20 and 10, a point 2 units beyond the long end
  // reads as 1, so outlines come out wider there. Both radii must be non-zero.
  const float k = std::min(rx, ry);
  return {[=](Vec2 p) {
            const Vec2 q = p - c;
            const float n = std::sqrt((q.x * q.x) / (rx * rx) + (q.y * q.y) / (ry * ry));
            // Scaled so the distance is about right near the edge.
            return (n - 1.0f) * k;
          },
          {c.x - rx, c.y - ry},
          {c.x + rx, c.y + ry}};
}

Shape capsule(Vec2 a, Vec2 b, float r) {
  return {[=](Vec2 p) {
            const Vec2 pa = p - a, ba = b - a;
            const float len2 = dot(ba, ba);
            // Position of the nearest point along the segment, 0 at a and 1 at b. When both ends
            // coincide the shape becomes a circle.
            const float h = len2 > 0 ? std::clamp(dot(pa, ba) / len2, 0.0f, 1.0f) : 0.0f;
            return length(pa - ba * h) - r;
          },
          {std::min(a.x, b.x) - r, std::min(a.y, b.y) - r},
          {std::max(a.x, b.x) + r, std::max(a.y, b.y) + r}};
}

Shape round_box(Vec2 c, Vec2 half, float radius, float angle) {
  // Half the diagonal bounds the box at any angle.
  const float ext = std::hypot(half.x, half.y);
  return {[=](Vec2 p) {
            const Vec2 q0 = rotate(p - c, -angle);
            // Folds the point into one quadrant and measures from the centre of the corner arc.
            // For half (10, 6) and radius 2, the point (13, 0) gives q = (5, -4) and a distance of
            // 5 - 2 = 3. The radius should not exceed the smaller half size.
            const Vec2 q{std::fabs(q0.x) - half.x + radius, std::fabs(q0.y) - half.y + radius};
            const Vec2 m{std::max(q.x, 0.0f), std::max(q.y, 0.0f)};
            return length(m) + std::min(std::max(q.x, q.y), 0.0f) - radius;
          },
          {c.x - ext, c.y - ext},
          {c.x + ext, c.y + ext}};
}

// Takes the points in either winding direction. There must be at least one, and neighbouring
// points must differ, since each edge length is a divisor.
Shape polygon(std::vector<Vec2> v) {
  Vec2 lo = v[0], hi = v[0];
  for (const Vec2& p : v) {
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y)};
  }
  return {[v](Vec2 p) {
            // Squared distances are compared so that one square root at the end is enough.
            float d = dot(p - v[0], p - v[0]);
            float s = 1;
            for (std::size_t i = 0, j = v.size() - 1; i < v.size(); j = i, ++i) {
              const Vec2 e = v[j] - v[i], w = p - v[i];
              const float h = std::clamp(dot(w, e) / dot(e, e), 0.0f, 1.0f);
              const Vec2 b = w - e * h;
              d = std::min(d, dot(b, b));
              // Counts edges crossed by a horizontal ray, flipping the sign at each. Pairing >=
              // with < makes a vertex shared by two edges count once.
              const bool c1 = p.y >= v[i].y, c2 = p.y < v[j].y, c3 = e.x * w.y > e.y * w.x;
              if ((c1 && c2 && c3) || (!c1 && !c2 && !c3)) s = -s;
            }
            return s * std::sqrt(d);
          },
          lo, hi};
}

Shape unite(const Shape& a, const Shape& b) {
  return {[sa = a.sdf, sb = b.sdf](Vec2 p) { return std::min(sa(p), sb(p)); },
          {std::min(a.lo.x, b.lo.x), std::min(a.lo.y, b.lo.y)},
          {std::max(a.hi.x, b.hi.x), std::max(a.hi.y, b.hi.y)}};
}

// Cutting can only shrink the first shape, so its bounds still hold.
Shape cut(const Shape& a, const Shape& b) {
  return {[sa = a.sdf, sb = b.sdf](Vec2 p) { return std::max(sa(p), -sb(p)); }, a.lo, a.hi};
}

void Painter::fill(const Shape& shape, Color fill, Color line, float line_width) {
  const Xform& m = stack_.back();
  const Xform inv = m.inverse();
  const float scale = m.scale();
  // Widens the box by the outline plus two pixels expressed in local units: at scale 0.5 that is 4
  // units. The lower limit avoids dividing by zero.
  const float pad = line_width + 2.0f / std::max(scale, 0.01f);
  // All four corners are mapped because a rotation can make any of them the extreme one.
  const Vec2 corners[4] = {{shape.lo.x - pad, shape.lo.y - pad}, {shape.hi.x + pad, shape.lo.y - pad},
                           {shape.lo.x - pad, shape.hi.y + pad}, {shape.hi.x + pad, shape.hi.y + pad}};
  float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
  for (const Vec2& c : corners) {
    const Vec2 p = m.apply(c);
    x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
  }
  const int ix0 = std::max(0, static_cast<int>(std::floor(x0)));
  const int iy0 = std::max(0, static_cast<int>(std::floor(y0)));
  const int ix1 = std::min(canvas_.width() - 1, static_cast<int>(std::ceil(x1)));
  const int iy1 = std::min(canvas_.height() - 1, static_cast<int>(std::ceil(y1)));
  const float line_px = line_width * scale;
  for (int y = iy0; y <= iy1; ++y) {
    for (int x = ix0; x <= ix1; ++x) {
      // Multiplying by the scale turns the distance into pixels, which keeps edges one pixel soft
      // at any size. This is exact only for uniform scaling.
      const float d = shape.sdf(inv.apply({x + 0.5f, y + 0.5f})) * scale;
      // The outline is painted as a larger solid shape and the fill goes on top, so a translucent
      // fill lets the line colour show through.
      if (line_px > 0) canvas_.blend(x, y, line, std::clamp(0.5f - (d - line_px), 0.0f, 1.0f));
      canvas_.blend(x, y, fill, std::clamp(0.5f - d, 0.0f, 1.0f));
    }
  }
}

}  // namespace skin_art
