#pragma once
// What a picture with an alpha channel draws, as rectangles: for a window that has no compositing
// manager to blend it, the window is cut to these, so that its transparent pixels are not black.
#include <QRect>
#include <cstddef>
#include <vector>

class QImage;

namespace framework::qt {

// The pixels at least half opaque, in the picture's own pixels: runs of each row, with runs that
// repeat row after row merged into one rectangle. Empty for an empty or a clear picture.
// A picture that would take more than max_rects (a skin with dithered alpha, say) gives each
// row's span from its first drawn pixel to its last instead: never more than a rectangle a row.
std::vector<QRect> drawn_rects(const QImage& picture, std::size_t max_rects = 4096);

}  // namespace framework::qt
