// Placing the result boxes of a partition fill.
#include <algorithm>
#include <cmath>

#include "instancing/partition_place/partition_place.h"

namespace brim {

namespace {
// Converts boxes measured in cells into instance positions, sizes, angles, normals and ids. The
// frame's angles are computed once and carried in the writer; for each box the writer derives
// centre and size, and the orientation step may then turn or tilt it and exchange its extents to
// suit. Random choices come from the box key with a separate salt for each, so a box's result does
// not depend on the order or thread in which it is written.
constexpr uint64_t kTurnChanceSalt = 0xa24baed4963ee407ull;
constexpr uint64_t kTurnAxisSalt = 0x9fb21c651e98df25ull;
constexpr uint64_t kQuarterTurnsSalt = 0xc13fa9a902a6328full;
constexpr uint64_t kTiltXSalt = 0x91e10da5c79e7b1dull;
constexpr uint64_t kTiltYSalt = 0xd1b54a32d192ed03ull;
constexpr uint64_t kTiltZSalt = 0x94d049bb133111ebull;
constexpr float kDegrees = 57.295776f;
constexpr float kRadians = 0.017453292f;
constexpr float kQuarterTurn = 1.5707964f;

// Column-major 3x3 product a * b.
void Mul3(const float a[9], const float b[9], float out[9]) {
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r)
      out[3 * c + r] = a[r] * b[3 * c] + a[3 + r] * b[3 * c + 1] + a[6 + r] * b[3 * c + 2];
}
}  // namespace

// Reads the angles of a rotation built as Y * X * Z. There s is the size of cos x; when it
// vanishes, y and z turn about the same line, so z is set to 0 and y takes the whole turn. A
// quarter turn about y gives (0, 90, 0).
Vec3 Partition_euler_of(const float m[9]) {
  // Element (r, c) at m[3c + r].
  const auto at = [m](int r, int c) { return m[3 * c + r]; };
  const float s = std::sqrt(at(0, 2) * at(0, 2) + at(2, 2) * at(2, 2));
  const float x = std::atan2(-at(1, 2), s);
  float y, z;
  if (s > 1e-6f) {
    y = std::atan2(at(0, 2), at(2, 2));
    z = std::atan2(at(1, 0), at(1, 1));
  } else {
    y = std::atan2(-at(2, 0), at(0, 0));
    z = 0.0f;
  }
  return Vec3{x * kDegrees, y * kDegrees, z * kDegrees};
}

Vec3 PartitionFrame_euler(const PartitionDomain& d) {
  if (!d.planar) return Vec3{0, 0, 0};
  // The columns are the images of the instance's x, y and z: its y points along the plane normal,
  // so the grid's second axis becomes z.
  const float f[9] = {d.axis0.x, d.axis0.y, d.axis0.z, d.axis2.x, d.axis2.y, d.axis2.z, d.axis1.x, d.axis1.y, d.axis1.z};
  return Partition_euler_of(f);
}

// Starts from the unturned result, which stands when the box draws no rotation. Otherwise the box
// gets a quarter turn, an optional tilt inside it, and the domain's frame outside both.
void PartitionBox_orient(const PartitionWriter& w, const PartitionBox& box, const float size[3], float out_size[3],
                         Vec3* euler, Vec3* normal) {
  const PartitionFillOptions& o = w.options;
  const PartitionDomain& d = *w.domain;
  const uint64_t key = box.key ^ (static_cast<uint64_t>(static_cast<uint32_t>(o.seed)) << 32);
  for (int k = 0; k < 3; ++k) out_size[k] = size[k];
  *euler = w.frame_euler;
  *normal = d.planar ? d.axis2 : Vec3{0, 1, 0};
  // The draw is below 1, so a chance of 1 turns every box.
  if (o.rotation_mode == 0 || !(o.rotation_chance > 0.0f) || !(o.rotation_chance > SplitMix_unit(key ^ kTurnChanceSalt)))
    return;
  // Flat boxes turn only about their normal and so stay in the plane; turns are 1 to 3, since 0
  // would change nothing.
  const int axis = d.planar ? 1 : static_cast<int>(Partition_step(key ^ kTurnAxisSalt) % 3);
  const int turns = static_cast<int>(Partition_step(key ^ kQuarterTurnsSalt) % 3) + 1;
  const float theta = static_cast<float>(turns) * kQuarterTurn;
  const float c = std::cos(theta), s = std::sin(theta);
  float q[9];
  if (axis == 0) {
    const float m[9] = {1, 0, 0, 0, c, s, 0, -s, c};
    std::copy(m, m + 9, q);
  } else if (axis == 1) {
    const float m[9] = {c, 0, -s, 0, 1, 0, s, 0, c};
    std::copy(m, m + 9, q);
  } else {
    const float m[9] = {c, s, 0, -s, c, 0, 0, 0, 1};
    std::copy(m, m + 9, q);
  }
  // A quarter turn swaps the extents across its axis.
  float turned[3];
  // Extents are given in the box's own axes, so they swap for the turned box to fill the same
  // cells: (4, 1, 2) turned by 90 degrees about y becomes (2, 1, 4).
  for (int k = 0; k < 3; ++k)
    turned[k] = std::fabs(q[3 * k]) * size[0] + std::fabs(q[3 * k + 1]) * size[1] + std::fabs(q[3 * k + 2]) * size[2];
  float m[9];
  std::copy(q, q + 9, m);
  if (o.rotation_mode == 2 && o.max_tilt > 0.0f) {
    const float t = o.max_tilt * kRadians;
    const float ty = (2.0f * SplitMix_unit(key ^ kTiltYSalt) - 1.0f) * t;
    const float tx = d.planar ? 0.0f : (2.0f * SplitMix_unit(key ^ kTiltXSalt) - 1.0f) * t;
    const float tz = d.planar ? 0.0f : (2.0f * SplitMix_unit(key ^ kTiltZSalt) - 1.0f) * t;
    const Mat4 tilt4 = Mat4_euler(tx, ty, tz);
    const float tilt[9] = {tilt4.m[0], tilt4.m[1], tilt4.m[2], tilt4.m[4], tilt4.m[5], tilt4.m[6],
                           tilt4.m[8], tilt4.m[9], tilt4.m[10]};
    // With the tilt on the right, it acts in the box's own axes before the quarter turn.
    Mul3(q, tilt, m);
    if (o.fit_tilt) {
      float g = 1.0f;
      for (int r = 0; r < 3; ++r) {
        // The tilted box's reach along grid axis r. The tightest ratio shrinks all three extents
        // alike: a 2 by 2 square tilted by 45 degrees reaches 2.83, so it is scaled by 0.71. A
        // reach of almost zero is skipped to avoid dividing by it.
        const float e = std::fabs(m[r]) * turned[0] + std::fabs(m[3 + r]) * turned[1] + std::fabs(m[6 + r]) * turned[2];
        if (e > 1e-12f) g = std::fmin(g, size[r] / e);
      }
      g = std::fmin(1.0f, std::fmax(0.0f, g));
      for (float& v : turned) v *= g;
    }
  }
  float f[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  if (d.planar) {
    const float p[9] = {d.axis0.x, d.axis0.y, d.axis0.z, d.axis2.x, d.axis2.y, d.axis2.z, d.axis1.x, d.axis1.y, d.axis1.z};
    std::copy(p, p + 9, f);
  }
  float r[9];
  Mul3(f, m, r);
  *euler = Partition_euler_of(r);
  *normal = Vec3{r[3], r[4], r[5]};
  for (int k = 0; k < 3; ++k) out_size[k] = turned[k];
}

// Writes entries lo to hi of the result list and touches no others, so calls with separate ranges
// may overlap in time. The arrays must already have their final size.
void Instancing_partition_write(const PartitionWriter& w, uint64_t lo, uint64_t hi) {
  const PartitionDomain& d = *w.domain;
  const PartitionFillOptions& o = w.options;
  PointsRecord& p = w.instancing->points;
  const float h = d.cell;
  for (uint64_t i = lo; i < hi; ++i) {
    const PartitionBox& b = w.boxes[w.result[i]];
    const float sx = static_cast<float>(b.x1 - b.x0) * h, sy = static_cast<float>(b.y1 - b.y0) * h,
                sz = static_cast<float>(b.z1 - b.z0) * h;
    // Centre in cells, halves included: cells 2..5 give 3.5. The gap is taken from the size only,
    // so it opens evenly on both sides.
    const float cx = static_cast<float>(b.x0 + b.x1) * 0.5f, cy = static_cast<float>(b.y0 + b.y1) * 0.5f,
                cz = static_cast<float>(b.z0 + b.z1) * 0.5f;
    Vec3 position;
    float size[3];
    if (d.planar) {
      position = Vec3_add(Vec3_add(d.origin, Vec3_scale(d.axis0, cx * h)), Vec3_scale(d.axis1, cy * h));
      size[0] = std::fmax(0.0f, sx - o.gap);
      // The depth is the domain's and not a cell count, and the gap does not reduce it; the box's
      // y extent goes to the instance's z.
      size[1] = std::fmax(0.0f, d.thickness);
      size[2] = std::fmax(0.0f, sy - o.gap);
    } else {
      position = Vec3_add(d.origin, Vec3{cx * h, cy * h, cz * h});
      size[0] = std::fmax(0.0f, sx - o.gap);
      size[1] = std::fmax(0.0f, sy - o.gap);
      size[2] = std::fmax(0.0f, sz - o.gap);
    }
    float final_size[3];
    Vec3 euler, normal;
    PartitionBox_orient(w, b, size, final_size, &euler, &normal);
    VectorArray_set(&p.positions, i, position);
    VectorArray_set(&p.rotations, i, euler);
    VectorArray_set(&p.scales, i, Vec3{o.scale * final_size[0], o.scale * final_size[1], o.scale * final_size[2]});
    VectorArray_set(&p.normals, i, normal);
    // A key of 0 is stored as 1, so no id written here is zero.
    U64Array_set(&p.placement_ids, i, b.key ? b.key : 1);
  }
}

}  // namespace brim
