// The supports under a body and their upward faces.
#include <cmath>

#include "instancing/settle_supports/settle_supports.h"

namespace brim {

// Dividing a normal by the scale and multiplying by the volume factor turns an area into its
// scaled size. With scale (2, 1, 1) and area 1, a face along x stays 1 (0.5 * 2) and a face along
// y becomes 2 (1 * 2).
float StackBody_scaled_plane_area(const StackBody* body, int32_t plane) {
  const StackHullPlane& pl = body->hull->planes[plane];
  const Vec3 s = body->scale;
  const Vec3 m{pl.normal.x / s.x, pl.normal.y / s.y, pl.normal.z / s.z};
  return Vec3_length(m) * std::fabs(s.x * s.y * s.z) * pl.area;
}

int32_t StackSolve_find_supports(StackSolve* ctx, const StackBody* body, uint32_t out[kStackMaxSupports]) {
  const InstanceGrid* g = &ctx->grid;
  if (g->heads == nullptr || g->next == nullptr) return 0;
  const Vec3 c = body->centre, up = ctx->up;
  const float centre[3] = {c.x, c.y, c.z}, up_k[3] = {up.x, up.y, up.z};
  int32_t lo[3], hi[3];
  for (int k = 0; k < 3; ++k) {
    // The box is a coarse filter around the centre. With up +Y, max_lift 5, max_shift 2 and a half
    // extent of 0.5, the reach is 7.5 along y and 2.5 along x and z.
    const float reach = std::fabs(up_k[k]) * ctx->max_lift + ctx->half_extent[k] + ctx->max_shift;
    lo[k] = Instancing_grid_coord(g, k, centre[k] - reach);
    hi[k] = Instancing_grid_coord(g, k, centre[k] + reach);
  }
  const float shift_sq = ctx->max_shift * ctx->max_shift;
  float best[kStackMaxSupports];
  int32_t count = 0, cells = kStackSupportCellBudget, candidates = kStackSupportCandidateBudget;
  for (int32_t z = lo[2]; z <= hi[2]; ++z)
    for (int32_t y = lo[1]; y <= hi[1]; ++y)
      for (int32_t x = lo[0]; x <= hi[0]; ++x) {
        // Empty cells are charged as well, which bounds the walk when the box spans many small
        // cells. The supports ranked so far remain valid in out.
        if (--cells < 0) {
          ++ctx->run.support_cells_exhausted;
          return count;
        }
        for (uint32_t j = g->heads[Instancing_grid_cell_index(g, x, y, z)]; j != kInstanceGridNone; j = g->next[j]) {
          // Every chained body counts, even one without a hull or out of reach, so a crowded cell
          // cannot make the search long.
          if (--candidates < 0) {
            ++ctx->run.support_candidates_exhausted;
            return count;
          }
          const StackBody* other = &ctx->bodies[j];
          if (other->hull == nullptr) continue;
          const Vec3 d = Vec3_sub(other->centre, c);
          const float h = Vec3_dot(d, up);
          // Taking the part along up out of the offset leaves the sideways part: d = (1, 3, 0)
          // with up +Y gives h = 3 and a squared distance of 1.
          const float lateral_sq = Vec3_length_sq(Vec3_sub(d, Vec3_scale(up, h)));
          // Squared values are compared, so no root is needed, and a body exactly at either limit
          // is kept. There is no lower limit on h here; only the box bounds how far below a
          // support may lie.
          if (lateral_sq > shift_sq || h > ctx->max_lift) continue;
          // Nearest sideways first.
          Stack_rank_insert(best, out, &count, kStackMaxSupports, lateral_sq, j,
                            [](float a, float b) { return a < b; });
        }
      }
  return count;
}

int32_t StackSolve_collect_support_faces(const StackSolve* ctx, const uint32_t* supports, int32_t support_count,
                                         StackSupportFace out[kStackMaxSupportFaces]) {
  const Vec3 up = ctx->up;
  int32_t written = 0;
  for (int32_t s = 0; s < support_count; ++s) {
    const StackBody* body = &ctx->bodies[supports[s]];
    const StackHull* hull = body->hull;
    if (hull == nullptr) continue;
    // The largest upward faces by projected area, ties in plane order.
    int32_t ranked[kStackFacesPerSupport];
    float weight[kStackFacesPerSupport];
    int32_t n_ranked = 0;
    for (int32_t p = 0; p < hull->plane_count; ++p) {
      const float cu = Vec3_dot(up, StackBody_face_normal(body, p));
      // This also keeps the divisions by cu further down bounded: with unit vectors, no slope can
      // exceed 10 in size.
      if (!(cu > kStackSupportMinUp)) continue;
      // Multiplying by cu gives the area seen along up, so a large but steep face can rank behind
      // a smaller flat one.
      Stack_rank_insert(weight, ranked, &n_ranked, kStackFacesPerSupport, StackBody_scaled_plane_area(body, p) * cu,
                        p, [](float a, float b) { return a > b; });
    }
    for (int32_t r = 0; r < n_ranked && written < kStackMaxSupportFaces; ++r) {
      const StackHullPlane& plane = hull->planes[ranked[r]];
      Vec2 pts[kStackHullMaxVertices];
      int32_t n = 0;
      // The mask has one bit per hull vertex; the world positions of the face's corners are
      // flattened in index order, which is why the hull routine must put them in order.
      for (int32_t v = 0; v < hull->vertex_count; ++v)
        if ((plane.vertex_mask >> v) & 1u) pts[n++] = StackSolve_to_plane(ctx, body->world[v]);
      // The slot is claimed only by the increment at the end. A face dropped for too few hull
      // points leaves its scratch there for the next one to overwrite.
      StackSupportFace* f = &out[written];
      const int32_t k = Polygon2_convex_hull(pts, n, f->points);
      if (k < 3) continue;
      const Vec3 nrm = StackBody_face_normal(body, ranked[r]);
      const float cu = Vec3_dot(up, nrm);
      f->point_count = k;
      f->normal = nrm;
      // Solving dot(nrm, p) = offset for the height along up gives these three values. For nrm =
      // 0.6 t1 + 0.8 up and offset 1.6, slope_t1 is -0.75, slope_t2 is 0 and height0 is 2.
      f->slope_t1 = -Vec3_dot(ctx->t1, nrm) / cu;
      f->slope_t2 = -Vec3_dot(ctx->t2, nrm) / cu;
      f->height0 = Vec3_dot(nrm, StackBody_support(body, nrm)) / cu;
      f->area = Polygon2_area(f->points, k);
      // The bounds start at the first vertex, which exists because k is at least 3 here.
      f->min_x = f->max_x = f->points[0].x;
      f->min_y = f->max_y = f->points[0].y;
      for (int32_t i = 1; i < k; ++i) {
        f->min_x = std::fmin(f->min_x, f->points[i].x), f->max_x = std::fmax(f->max_x, f->points[i].x);
        f->min_y = std::fmin(f->min_y, f->points[i].y), f->max_y = std::fmax(f->max_y, f->points[i].y);
      }
      // StackSolve_rest_planes compares this index to avoid bridging two faces of one support.
      f->source = static_cast<int32_t>(supports[s]);
      ++written;
    }
  }
  return written;
}

}  // namespace brim
