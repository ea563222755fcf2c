// Gathering triangles into 8-lane blocks on the fly, for callers that walk
// a tree without packed blocks and want the block kernels anyway.
#include "spatial/bvh/bvh_internal.h"

namespace brim {

// A return of 0 tells the walk to stop. A triangle with a corner or point index out of range is
// skipped with 1, so one bad entry does not end the walk.
int32_t TrianglePacket_add(uint32_t triangle, TrianglePacket* p) {
  if (!p || !p->go_on || !p->sources) return 0;
  const VectorArray* points = p->sources->points;
  const IntArray* corners = p->sources->triangle_indices;
  if (!points || !corners) return 0;
  // The 64-bit product keeps large triangle numbers from wrapping round to a valid corner.
  const uint64_t c = 3ull * triangle;
  if (c + 2 >= corners->count) return 1;
  const uint64_t point_count = VectorArray_length(points);
  const uint32_t i0 = static_cast<uint32_t>(corners->data[c]);
  const uint32_t i1 = static_cast<uint32_t>(corners->data[c + 1]);
  const uint32_t i2 = static_cast<uint32_t>(corners->data[c + 2]);
  if (i0 >= point_count || i1 >= point_count || i2 >= point_count) return 1;
  const float* x = points->x.data;
  const float* y = points->y.data;
  const float* z = points->z.data;
  BvhTriangleBlock& b = p->block;
  const uint32_t l = p->lane_count;
  b.ax[l] = x[i0];
  b.ay[l] = y[i0];
  b.az[l] = z[i0];
  b.abx[l] = x[i1] - x[i0];
  b.aby[l] = y[i1] - y[i0];
  b.abz[l] = z[i1] - z[i0];
  b.acx[l] = x[i2] - x[i0];
  b.acy[l] = y[i2] - y[i0];
  b.acz[l] = z[i2] - z[i0];
  b.id[l] = triangle;
  // Only a full block is sent from here, so the caller must call TrianglePacket_flush once after
  // the last triangle.
  if (++p->lane_count == 8) TrianglePacket_flush(p);
  return static_cast<int32_t>(p->go_on);
}

void TrianglePacket_flush(TrianglePacket* p) {
  if (!p || p->lane_count == 0 || !p->go_on) return;
  // Three lanes give mask 7, eight give 255. Lanes outside the mask may still hold triangles of an
  // earlier block.
  const uint32_t mask = (1u << p->lane_count) - 1u;
  p->go_on = p->callback ? (p->callback(&p->block, mask, p->user) != 0) : 0;
  p->lane_count = 0;
}

}  // namespace brim
