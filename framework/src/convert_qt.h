/*
 * Converts text between UTF-8 and QString, and scales logical rectangles to physical pixels,
 * rounding each number into 32-bit range.
 */
#pragma once
// Between the framework's values and Qt's: UTF-8 text, and pixel numbers clamped into range.
#include <QRect>
#include <QString>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace framework::qt {

inline QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
inline std::string s(const QString& q) { return q.toStdString(); }

// The limits are tested on the double, before the cast, so 3e9 gives 2147483647. Halves round away
// from zero: a logical x of 10 at a dpr of 1.25 is 12.5 and becomes 13.
inline std::int32_t clamp_i32(double v) {
  if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::lround(v));
}

inline std::uint32_t clamp_u32(double v) {
  if (v < 0) return 0;
  if (v > std::numeric_limits<std::uint32_t>::max()) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(std::lround(v));
}

inline QRect physical(const QRect& logical, double dpr) {
  return QRect(clamp_i32(logical.x() * dpr), clamp_i32(logical.y() * dpr), clamp_i32(logical.width() * dpr),
               clamp_i32(logical.height() * dpr));
}

}  // namespace framework::qt
