#include <gtest/gtest.h>

#include <QImage>

#include <ostream>
#include <string>
#include <vector>

#include "drawn_region_qt.h"

// How a failure shows a rectangle.
void PrintTo(const QRect& r, std::ostream* os) { *os << r.width() << "x" << r.height() << "+" << r.x() << "+" << r.y(); }

namespace {

// A picture from rows of text: '#' a drawn pixel, 'h' a half opaque one, '.' a faint one (a
// shadow's), ' ' a clear one.
QImage picture(const std::vector<std::string>& rows) {
  QImage out(rows.empty() ? 0 : static_cast<int>(rows[0].size()), static_cast<int>(rows.size()),
             QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < out.height(); ++y)
    for (int x = 0; x < out.width(); ++x) {
      const char c = rows[y][x];
      const int alpha = c == '#' ? 255 : c == 'h' ? 128 : c == '.' ? 127 : 0;
      out.setPixel(x, y, qPremultiply(qRgba(200, 100, 50, alpha)));
    }
  return out;
}

// Every pixel is inside a rectangle exactly when it is at least half opaque, and no two
// rectangles overlap.
void expect_covers(const QImage& image, const std::vector<QRect>& rects) {
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      int in = 0;
      for (const QRect& r : rects) in += r.contains(x, y);
      EXPECT_EQ(in, qAlpha(image.pixel(x, y)) >= 128 ? 1 : 0) << "at " << x << "," << y;
    }
}

struct Case {
  const char* name;
  std::vector<std::string> rows;
  std::vector<QRect> rects;
};

class DrawnRects : public testing::TestWithParam<Case> {};

TEST_P(DrawnRects, CoverWhatIsDrawnAndNothingElse) {
  const Case& c = GetParam();
  const QImage image = picture(c.rows);
  const std::vector<QRect> rects = framework::qt::drawn_rects(image);
  EXPECT_EQ(rects, c.rects);
  expect_covers(image, rects);
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, DrawnRects,
    testing::Values(Case{"Empty", {}, {}},
                    Case{"AllClear", {"   ", "   "}, {}},
                    Case{"OnePixel", {"   ", " # ", "   "}, {QRect(1, 1, 1, 1)}},
                    Case{"FaintIsClearHalfIsDrawn", {"..h", ".hh"}, {QRect(2, 0, 1, 1), QRect(1, 1, 2, 1)}},
                    Case{"BlockIsOne", {"    ", " ## ", " ## ", " ## "}, {QRect(1, 1, 2, 3)}},
                    Case{"TwoRunsInARow", {"# #", "# #"}, {QRect(0, 0, 1, 2), QRect(2, 0, 1, 2)}},
                    Case{"RunThatChangesStartsAnew", {" # ", "###", " # "},
                         {QRect(1, 0, 1, 1), QRect(0, 1, 3, 1), QRect(1, 2, 1, 1)}},
                    Case{"GapEndsARectangle", {"##", "  ", "##"}, {QRect(0, 0, 2, 1), QRect(0, 2, 2, 1)}}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A dithered picture (every other pixel drawn) past the limit is cut by each row's span.
TEST(DrawnRects, TooManyRectanglesGiveEachRowsSpan) {
  const QImage image = picture({"# # ", " # #", " # #", "    ", "#   "});
  EXPECT_EQ(framework::qt::drawn_rects(image).size(), 5u);
  EXPECT_EQ(framework::qt::drawn_rects(image, 4),
            (std::vector<QRect>{QRect(0, 0, 3, 1), QRect(1, 1, 3, 2), QRect(0, 4, 1, 1)}));
}

TEST(DrawnRects, OtherFormatsAreReadByTheirAlpha) {
  QImage image = picture({"#  ", "## "}).convertToFormat(QImage::Format_RGBA8888);
  EXPECT_EQ(framework::qt::drawn_rects(image), (std::vector<QRect>{QRect(0, 0, 1, 1), QRect(0, 1, 2, 1)}));
  EXPECT_TRUE(framework::qt::drawn_rects(QImage()).empty());
}

}  // namespace
