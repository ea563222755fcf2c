// Boxes: a subdivided box with shared lattice points, and a box spanning
// two corners.
#include "geometry/measure/geometry_measure.h"
#include "meshops/primitives/primitives_build.h"
#include "runtime/heap/heap.h"

namespace brim {

void Primitives_create_cube(Geometry* out, int32_t level, float scale, float sx, float sy, float sz, int32_t snx,
                            int32_t sny, int32_t snz) {
  Geometry_init(out);
  // Widening to 64 bits before multiplying keeps level times a segment count from overflowing.
  const int64_t nx = std::max<int64_t>(1, int64_t{level} * snx), ny = std::max<int64_t>(1, int64_t{level} * sny),
                nz = std::max<int64_t>(1, int64_t{level} * snz);
  const float w = sx * scale, h = sy * scale, d = sz * scale;
  const PrimCount px = nx, py = ny, pz = nz;
  const PrimCount cells = px * py + py * pz + pz * px, slots = (px + 1) * (py + 1) * (pz + 1);
  // A closed quad surface has two more points than faces. One segment each way gives cells = 3,
  // hence 8 points, 6 faces and 24 corners; 2 by 1 by 1 gives cells = 5, hence 12, 10 and 40.
  if (!Prim_size(out, 2 * cells + 2, 2 * cells, 8 * cells)) return;
  // The lattice table is not bound by the index range, only by memory.
  HeapScope scope;
  // The table covers the interior lattice too, so it can far exceed the mesh: 10 segments each way
  // need 1331 slots for 602 points.
  int32_t* slot = slots.counted() ? scope.alloc_array<int32_t>(slots.value()) : nullptr;
  if (!slot) {
    Prim_reset(out);
    return;
  }
  // -1 marks a lattice place that has no point yet.
  for (uint64_t i = 0; i < slots.value(); ++i) slot[i] = -1;
  if (!Prim_channel(out, &out->uvs, Geometry_corner_count(out)) || !Prim_flags(out)) return;
  out->has_uvs = 1;
  uint32_t next = 0;
  // Numbers a lattice place on first use and returns the same index afterwards, which is how
  // neighbouring sides come to share points. Only places on the surface are asked for, so next
  // ends at the point count given to Prim_size.
  auto point = [&](int64_t i, int64_t j, int64_t k) -> int64_t {
    int32_t& s = slot[(k * (ny + 1) + j) * (nx + 1) + i];
    if (s < 0) {
      s = static_cast<int32_t>(next++);
      VectorArray_set(&out->positions, static_cast<uint64_t>(s),
                      Vec3{-w / 2 + w * static_cast<float>(i) / static_cast<float>(nx),
                           -h / 2 + h * static_cast<float>(j) / static_cast<float>(ny),
                           -d / 2 + d * static_cast<float>(k) / static_cast<float>(nz)});
    }
    return s;
  };
  PrimFaces f{out};
  // Both quads of a cell share UVs and the flags of the box's outer edges.
  auto finish = [&](uint32_t first, int64_t row, int64_t col, int64_t rows, int64_t cols) {
    const float s0 = static_cast<float>(col) / static_cast<float>(cols);
    const float s1 = static_cast<float>(col + 1) / static_cast<float>(cols);
    const float t0 = static_cast<float>(row) / static_cast<float>(rows);
    const float t1 = static_cast<float>(row + 1) / static_cast<float>(rows);
    Prim_uv(out, first, s0, 1 - t0);
    Prim_uv(out, first + 1, s1, 1 - t0);
    Prim_uv(out, first + 2, s1, 1 - t1);
    Prim_uv(out, first + 3, s0, 1 - t1);
    int32_t* fl = out->corner_flags.data + first;
    // Each flag belongs to the edge leaving its corner, so a cell marks only edges on the rim of
    // its side. With one cell per side, all four are set.
    fl[0] = row == 0;
    fl[1] = col == cols - 1;
    fl[2] = row == rows - 1;
    fl[3] = col == 0;
  };
  for (int64_t l = 0; l < ny; ++l)
    for (int64_t c = 0; c < nx; ++c) {
      // The +Z side runs along rising x and the -Z side along falling x, so both wind outwards and
      // u grows to the right from outside.
      finish(f.add({point(c, l, nz), point(c + 1, l, nz), point(c + 1, l + 1, nz), point(c, l + 1, nz)}), l, c, ny,
             nx);
      finish(f.add({point(nx - c, l, 0), point(nx - c - 1, l, 0), point(nx - c - 1, l + 1, 0),
                    point(nx - c, l + 1, 0)}),
             l, c, ny, nx);
    }
  for (int64_t l = 0; l < ny; ++l)
    for (int64_t c = 0; c < nz; ++c) {
      // The same mirroring along z: the +X side starts at nz and the -X side at 0.
      finish(f.add({point(nx, l, nz - c), point(nx, l, nz - c - 1), point(nx, l + 1, nz - c - 1),
                    point(nx, l + 1, nz - c)}),
             l, c, ny, nz);
      finish(f.add({point(0, l, c), point(0, l, c + 1), point(0, l + 1, c + 1), point(0, l + 1, c)}), l, c, ny, nz);
    }
  for (int64_t r = 0; r < nz; ++r)
    for (int64_t c = 0; c < nx; ++c) {
      // Rows of the top run from +Z towards -Z and those of the bottom from -Z towards +Z, which
      // turns their faces up and down respectively.
      finish(f.add({point(c, ny, nz - r), point(c + 1, ny, nz - r), point(c + 1, ny, nz - r - 1),
                    point(c, ny, nz - r - 1)}),
             r, c, nz, nx);
      finish(f.add({point(c, 0, r), point(c + 1, 0, r), point(c + 1, 0, r + 1), point(c, 0, r + 1)}), r, c, nz, nx);
    }
}

void Primitives_create_bounds(Geometry* out, Vec3 min, Vec3 max) {
  // The box is built around the origin and then moved to the midpoint: from (1, 0, 0) to (3, 2, 4)
  // it measures 2 by 2 by 4 and moves by (2, 1, 2).
  Primitives_create_cube(out, 1, 1.0f, max.x - min.x, max.y - min.y, max.z - min.z, 1, 1, 1);
  Geometry_translate(out, Vec3{(min.x + max.x) / 2, (min.y + max.y) / 2, (min.z + max.z) / 2});
}

}  // namespace brim
