// Triangle areas, mesh bounds and total area of a loaded mesh, and drawing a
// triangle from the context's tables.
#include "spatial/sampler/sampler_internal.h"

namespace brim {

namespace {

constexpr uint64_t kAreaChunk = 16384;

struct AreaChunk {
  Bounds box;
  uint32_t error;  // an area that is not finite
};

}  // namespace

// Fills triangle_areas, then the bounds, the total and the area alias table. Returns 0 when an
// area is not finite, the total is not positive and finite, or memory runs out.
int PoissonSamplerContext_compute_areas(PoissonSamplerContext* ctx) {
  if (!ctx) return 0;
  const uint64_t nt = ctx->triangle_count;
  if (nt == 0) return 1;
  if (!PodArray_resize(AsPod(&ctx->triangle_areas), nt)) return 0;
  // Each chunk writes its own range of triangle_areas and returns a private box, so the workers
  // share no mutable state.
  const AreaChunk parts = Parallel_reduce_ordered(
      0, nt, kAreaChunk, AreaChunk{Bounds_empty(), 0},
      [&](uint64_t lo, uint64_t hi) {
        float box[6];
        Bounds_to_floats(Bounds_empty(), box);
        uint32_t error = 0;
        for (uint64_t t = lo; t < hi; ++t) {
          const uint32_t* tri = ctx->triangle_indices + 3 * t;
          const float p[3][3] = {{ctx->px[tri[0]], ctx->py[tri[0]], ctx->pz[tri[0]]},
                                 {ctx->px[tri[1]], ctx->py[tri[1]], ctx->pz[tri[1]]},
                                 {ctx->px[tri[2]], ctx->py[tri[2]], ctx->pz[tri[2]]}};
          const float ex = p[1][0] - p[0][0], ey = p[1][1] - p[0][1], ez = p[1][2] - p[0][2];
          const float fx = p[2][0] - p[0][0], fy = p[2][1] - p[0][1], fz = p[2][2] - p[0][2];
          const float cx = ey * fz - ez * fy;
          const float cy = ez * fx - ex * fz;
          const float cz = ex * fy - ey * fx;
          // Half the length of the edge cross product. Corners (0,0,0), (2,0,0), (0,3,0) give the
          // cross product (0,0,6) and area 3.
          const float area = std::sqrt(cx * cx + cy * cy + cz * cz) * 0.5f;
          ctx->triangle_areas.data[t] = area;
          if (!Poisson_finite(area)) {
            error = 1;
            // The rest of this chunk's areas stay unwritten, which is fine because the error flag
            // makes the whole call fail below.
            break;
          }
          // A finite area means finite corners, so plain compares (one
          // instruction each) give what fmin/fmax would.
          for (int k = 0; k < 3; ++k) {
            for (int a = 0; a < 3; ++a) {
              box[a] = p[k][a] < box[a] ? p[k][a] : box[a];
              box[a + 3] = p[k][a] > box[a + 3] ? p[k][a] : box[a + 3];
            }
          }
        }
        return AreaChunk{Bounds_from_floats(box), error};
      },
      [](const AreaChunk& into, const AreaChunk& from) {
        return AreaChunk{Poisson_box_merge(into.box, from.box), into.error | from.error};
      });
  // Reset before the error checks, so a failure from here on leaves a zero total and empty bounds
  // instead of the previous mesh's values.
  ctx->total_area = 0.0;
  Bounds_to_floats(Bounds_empty(), ctx->bounds);
  if (parts.error) return 0;
  // Summed in triangle order so the total is the same at any worker count.
  double total = 0.0;
  for (uint64_t t = 0; t < nt; ++t) total += ctx->triangle_areas.data[t];
  // Triangles of zero area are accepted, but the sum must be positive because the alias build
  // divides by it.
  if (!(total > 0.0) || !std::isfinite(total)) return 0;

  Bounds_to_floats(parts.box, ctx->bounds);
  ctx->total_area = total;
  // New areas make the weighted tables and the mesh density stale, so both flags drop before the
  // new table is built.
  ctx->weights_valid = 0;
  ctx->mesh_density_valid = 0;
  PoissonSamplerProfile_mark("mesh.areas");
  if (!AliasTable_build(ctx->triangle_areas.data, nt, total, &ctx->area_alias_prob, &ctx->area_alias_index)) {
    // Undo the total and bounds so they never describe a mesh whose alias table failed to build.
    ctx->total_area = 0.0;
    Bounds_to_floats(Bounds_empty(), ctx->bounds);
    return 0;
  }
  PoissonSamplerProfile_mark("mesh.alias");
  return 1;
}

// Table 2 draws from the marked list, table 1 uses the weighted alias table, and any other value
// uses the area table. The result is a mesh triangle index in each case; 0 also stands for a null
// context or an empty marked list.
uint32_t PoissonSamplerContext_pick_triangle(const PoissonSamplerContext* ctx, float u1, float u2, int32_t table) {
  if (!ctx) return 0;
  if (table == 2) {
    const uint64_t n = ctx->marked_triangles.count;
    if (n == 0 || !ctx->marked_triangles.data) return 0;
    uint64_t column = static_cast<uint64_t>(static_cast<float>(n) * u1);
    // For large n the float product can round up to n, one past the end; u1 itself must lie in [0,
    // 1).
    if (column >= n) column = n - 1;
    return static_cast<uint32_t>(ctx->marked_triangles.data[column]);
  }
  if (table == 1) {
    return AliasTable_draw(&ctx->weighted_alias_prob, &ctx->weighted_alias_index, ctx->triangle_count, u1, u2);
  }
  return AliasTable_draw(&ctx->area_alias_prob, &ctx->area_alias_index, ctx->triangle_count, u1, u2);
}

}  // namespace brim
