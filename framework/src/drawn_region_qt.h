#pragma once
// What a picture with an alpha channel draws, as rectangles: for a window that has no compositing
// manager to blend it, the window is cut to these, so that its transparent pixels are not black.
#include <QRect>
#include <vector>

class QImage;

namespace framework::qt {

// The pixels at least half opaque, in the picture's own pixels: runs of each row, with runs that
// repeat row after row merged into one rectangle. Empty for an empty or a clear picture.
std::vector<QRect> drawn_rects(const QImage& picture);

}  // namespace framework::qt
