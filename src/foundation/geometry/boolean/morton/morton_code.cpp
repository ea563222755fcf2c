// 30-bit Morton codes: 10 bits per axis, spread three apart.
#include <cmath>

#include "foundation/geometry/boolean/morton/morton.h"

namespace brim_boolean {

namespace {

uint32_t Cell(double v, double lo, double hi) {
  // In a box from 0 to 1, 0.5 gives cell 512, while 1.0 gives 1024 and is clamped to 1023.
  double s = (v - lo) / (hi - lo) * 1024.0;
  s = s > 0.0 ? s : 0.0;  // NaN lands on 0
  s = s < 1023.0 ? s : 1023.0;
  return static_cast<uint32_t>(s);
}

uint32_t Spread(uint32_t q) {
  // Needs q below 1024. Each multiply adds shifted copies and the mask keeps one of each bit, so
  // bit k ends at 3k: 3 becomes 9.
  q = (q * 0x10001u) & 0xFF0000FFu;
  q = (q * 0x101u) & 0x0F00F00Fu;
  q = (q * 0x11u) & 0xC30C30C3u;
  q = (q * 5u) & 0x49249249u;
  return q;
}

}  // namespace

uint32_t morton_code(const linalg::double3& p, const AxisBox& box) {
  if (std::isnan(p.x)) return kMortonRemoved;
  return 4 * Spread(Cell(p.x, box.min.x, box.max.x)) + 2 * Spread(Cell(p.y, box.min.y, box.max.y)) +
         Spread(Cell(p.z, box.min.z, box.max.z));
}

}  // namespace brim_boolean
