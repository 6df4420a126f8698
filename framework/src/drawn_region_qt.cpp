#include "drawn_region_qt.h"

#include <QImage>

#include <cstddef>

namespace framework::qt {
namespace {

// With nothing to blend it, a pixel shows as drawn or not at all: one more drawn than clear is
// drawn. A faint one (a shadow, a glow) would show its darkened colour, a black fringe.
constexpr int kDrawn = 128;

}  // namespace

std::vector<QRect> drawn_rects(const QImage& picture, std::size_t max_rects) {
  std::vector<QRect> out;
  if (picture.isNull()) return out;
  const QImage argb = picture.format() == QImage::Format_ARGB32_Premultiplied || picture.format() == QImage::Format_ARGB32
                          ? picture
                          : picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  // The rectangles still open at the row above: each grows down while its run repeats.
  std::vector<std::size_t> open, next;
  for (int y = 0; y < argb.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
    next.clear();
    std::size_t o = 0;
    for (int x = 0; x < argb.width();) {
      if (qAlpha(row[x]) < kDrawn) {
        ++x;
        continue;
      }
      const int start = x;
      while (x < argb.width() && qAlpha(row[x]) >= kDrawn) ++x;
      // Open rectangles are in left-to-right order, as the runs are.
      while (o < open.size() && out[open[o]].right() < start) ++o;
      if (o < open.size() && out[open[o]].left() == start && out[open[o]].right() == x - 1) {
        out[open[o]].setBottom(y);
        next.push_back(open[o++]);
      } else {
        out.emplace_back(start, y, x - start, 1);
        next.push_back(out.size() - 1);
      }
    }
    open.swap(next);
  }
  if (out.size() <= max_rects) return out;
  // Each row's span, with equal spans row after row merged.
  std::vector<QRect> spans;
  for (int y = 0; y < argb.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
    int first = -1, last = -1;
    for (int x = 0; x < argb.width(); ++x)
      if (qAlpha(row[x]) >= kDrawn) {
        if (first < 0) first = x;
        last = x;
      }
    if (first < 0) continue;
    if (!spans.empty() && spans.back().bottom() == y - 1 && spans.back().left() == first && spans.back().right() == last)
      spans.back().setBottom(y);
    else
      spans.emplace_back(first, y, last - first + 1, 1);
  }
  return spans;
}

}  // namespace framework::qt
