// Clipping to outlines. The caller's curves are flattened onto the plane
// across the mesh's thinnest axis; triangles that might keep a point are
// marked so darts land only there, and each dart then faces an even-odd
// test against the polygons.
#include <functional>

#include "geometry/curves/curves.h"
#include "spatial/sampler/sampler_internal.h"

namespace brim {

namespace {

// With more triangles than this under the outline boxes, the hierarchy pass
// also drops triangles whose projected centroid is clipped away.
constexpr uint64_t kCentroidFilterMin = 180000;
constexpr uint64_t kMarkGrain = 8192;
// Fewer darts than this are tested on the calling thread.
constexpr uint64_t kParallelClipTest = 4096;

// The two axes (u, v) left after projecting along `axis`.
inline void PlaneAxes(uint32_t axis, int* ua, int* va) {
  *ua = axis == 0 ? 1 : 0;
  *va = axis == 2 ? 1 : 2;
}

// Must pick the same axes as PlaneAxes: outline points are projected here, while boxes are indexed
// through PlaneAxes.
inline void Project(uint32_t axis, float x, float y, float z, float* u, float* v) {
  if (axis == 0) {
    *u = y;
    *v = z;
  } else if (axis == 1) {
    *u = x;
    *v = z;
  } else {
    *u = x;
    *v = y;
  }
}

// One outline set: its curves, and whether they exclude.
struct OutlineSet {
  // May be null; the loops over a set skip it then.
  const Curves* curves;
  int exclude;
};

// Curve j's points without a repeated closing point; count 0 when fewer
// than three remain.
void PolygonRange(const Curves* c, uint64_t j, uint64_t* first, uint64_t* count) {
  *first = 0;
  *count = 0;
  // Coordinate arrays of unequal length, or a missing one, leave the curve with no points instead
  // of reading past the shortest.
  const uint64_t np = c->positions.x.count;
  if (c->positions.y.count != np || c->positions.z.count != np || !c->positions.x.data || !c->positions.y.data ||
      !c->positions.z.data) {
    return;
  }
  const uint64_t a = static_cast<uint32_t>(c->offsets.data[j]);
  uint64_t b = static_cast<uint32_t>(c->offsets.data[j + 1]);
  // An end offset beyond the stored points is cut back to them.
  b = b < np ? b : np;
  if (b <= a) return;
  uint64_t n = b - a;
  if (n >= 2) {
    const float* x = c->positions.x.data;
    const float* y = c->positions.y.data;
    const float* z = c->positions.z.data;
    const float dx = x[b - 1] - x[a], dy = y[b - 1] - y[a], dz = z[b - 1] - z[a];
    // A last point within 1e-10 of the first only repeats it, since the edge loops close the
    // polygon themselves. A square stored as 5 points becomes 4; a path A, B, A shrinks to 2 and
    // is dropped.
    if (dx * dx + dy * dy + dz * dz <= 1e-20f) --n;
  }
  if (n < 3) return;
  *first = a;
  *count = n;
}

// Offsets mark both ends of each curve, so 5 entries describe 4 curves, and fewer than 2 entries
// describe none.
uint64_t CurveCount(const Curves* c) { return c && c->offsets.data && c->offsets.count > 1 ? c->offsets.count - 1 : 0; }

inline bool Overlap(float amin_u, float amax_u, float amin_v, float amax_v, float bmin_u, float bmax_u, float bmin_v,
                    float bmax_v) {
  // Closed intervals: boxes that merely touch count as overlapping.
  return amax_u >= bmin_u && bmax_u >= amin_u && amax_v >= bmin_v && bmax_v >= amin_v;
}

// Inside or on the border: no two edge functions disagree in sign.
bool InsideOrOn(const float a[2], const float b[2], const float c[2], float pu, float pv) {
  // Each value tells on which side of one edge the point lies, with 0 on the edge's line. Asking
  // only for agreement makes the test work for either winding. For corners (0,0), (1,0), (0,1) and
  // the point (0.5,0) the values are 0, 0.5 and 0.5, so a point on the border counts as inside.
  const float e0 = (b[0] - a[0]) * (pv - a[1]) - (b[1] - a[1]) * (pu - a[0]);
  const float e1 = (c[0] - b[0]) * (pv - b[1]) - (c[1] - b[1]) * (pu - b[0]);
  const float e2 = (a[0] - c[0]) * (pv - c[1]) - (a[1] - c[1]) * (pu - c[0]);
  const bool neg = e0 < 0.0f || e1 < 0.0f || e2 < 0.0f;
  const bool pos = e0 > 0.0f || e1 > 0.0f || e2 > 0.0f;
  return !(neg && pos);
}

// Relies on clip_axis, so the outlines must have been extracted first.
void ProjectCorners(const PoissonSamplerContext* ctx, uint64_t t, float p[3][2]) {
  for (int k = 0; k < 3; ++k) {
    const uint32_t i = ctx->triangle_indices[3 * t + k];
    Project(ctx->clip_axis, ctx->px[i], ctx->py[i], ctx->pz[i], &p[k][0], &p[k][1]);
  }
}

// Order-sensitive hash of a triangle list.
uint64_t ListHash(const IntArray* list) {
  uint64_t h = 0;
  for (uint64_t i = 0; i < list->count; ++i) {
    const uint64_t s = static_cast<uint32_t>(list->data[i]);
    h ^= (h >> 2) + s + (h << 6) + kHashK2;
  }
  return h;
}

// State handed through the tree query's user pointer. The failed flag tells the caller that the
// list is incomplete and must not be used.
struct BoxQuery {
  IntArray* list;
  const Bvh* tree;
  int failed;
};

int32_t CollectTriangle(uint32_t primitive, void* user) {
  auto* q = static_cast<BoxQuery*>(user);
  // The tree reports its own primitive numbers, which are mapped back to mesh triangle indices
  // before they are stored.
  if (!IntArray_push(q->list, static_cast<int32_t>(Bvh_original_index(q->tree, primitive)))) {
    q->failed = 1;
    return 0;
  }
  return 1;
}

// Needs triangle_areas to be filled for the current mesh, since the list entries index straight
// into it.
double SumAreas(const PoissonSamplerContext* ctx, const IntArray* list) {
  auto chunk = [&](uint64_t lo, uint64_t hi) {
    double s = 0.0;
    for (uint64_t i = lo; i < hi; ++i) s += ctx->triangle_areas.data[static_cast<uint32_t>(list->data[i])];
    return s;
  };
  return Parallel_reduce_ordered(0, list->count, kMarkGrain, 0.0, chunk, std::plus<double>());
}

}  // namespace

// Picks the axis of smallest extent, so the projection keeps the two widest. Extents (10, 1, 10)
// give axis 1. On ties x wins first, then z: a cube gives 0 and extents (2, 1, 1) give 2. Inverted
// or NaN bounds give 0.
uint32_t Poisson_projection_axis(const float b[6]) {
  if (!(b[0] <= b[3]) || !(b[1] <= b[4]) || !(b[2] <= b[5])) return 0;
  const float ex = b[3] - b[0], ey = b[4] - b[1], ez = b[5] - b[2];
  if (ex <= ey && ex <= ez) return 0;
  if (ez <= ex && ez <= ey) return 2;
  return 1;
}


// Decides whether a projected point is kept. Inclusion outlines act as a union and any exclusion
// outline that holds the point overrides them. When there are only exclusions, whatever lies
// outside them is kept. No outlines, or arrays too short for their count, reject the point.
int PoissonSamplerContext_point_inside_clip(const PoissonSamplerContext* ctx, float u, float v) {
  const uint32_t n = ctx ? ctx->clip_outline_count : 0;
  if (n == 0 || !ctx->clip_u.data || !ctx->clip_v.data || ctx->clip_offsets.count < uint64_t{n} + 1 ||
      ctx->clip_exclude.count < n || ctx->clip_min_v.count < n || ctx->clip_max_v.count < n) {
    return 0;
  }
  const bool has_inclusion = ctx->clip_has_inclusion != 0;
  const float* ib = ctx->inclusion_bounds;
  // A point outside the joint box of the inclusion outlines can be in none of them, so the polygon
  // loop is skipped.
  if (has_inclusion && (u < ib[0] || u > ib[1] || v < ib[2] || v > ib[3])) return 0;
  bool excluded = false, included = false;
  for (uint32_t p = 0; p < n; ++p) {
    // An outline that misses the point's v entirely cannot contain it.
    if (v < ctx->clip_min_v.data[p] || v > ctx->clip_max_v.data[p]) continue;
    const uint32_t first = static_cast<uint32_t>(ctx->clip_offsets.data[p]);
    const uint32_t count = static_cast<uint32_t>(ctx->clip_offsets.data[p + 1]) - first;
    if (!Polygon_contains(ctx->clip_u.data, ctx->clip_v.data, first, count, u, v)) continue;
    if (ctx->clip_exclude.data[p]) {
      excluded = true;
    } else {
      included = true;
    }
    if (excluded && included) return 0;
  }
  if (excluded) return 0;
  // Reached with no exclusion hit. A point in no outline passes only if no inclusion outline
  // exists.
  return included || !has_inclusion ? 1 : 0;
}

// The axis must be the one the outlines were projected along, or the dart and the polygons would
// lie in different planes.
int PoissonSamplerContext_dart_inside_clip(const PoissonSamplerContext* ctx, uint32_t axis, uint64_t dart) {
  if (!ctx || dart >= ctx->dart_positions.x.count) return 0;
  float u, v;
  Project(axis, ctx->dart_positions.x.data[dart], ctx->dart_positions.y.data[dart], ctx->dart_positions.z.data[dart],
          &u, &v);
  return PoissonSamplerContext_point_inside_clip(ctx, u, v);
}

void PoissonSamplerContext_darts_inside_clip(const PoissonSamplerContext* ctx, uint32_t axis, uint8_t* mask) {
  if (!ctx || !mask) return;
  // The mask needs room for this many bytes, the smaller of dart_count and the stored positions;
  // bytes beyond that are left as they were.
  const uint64_t n = ctx->dart_count < ctx->dart_positions.x.count ? ctx->dart_count : ctx->dart_positions.x.count;
  Parallel_for_from(kParallelClipTest, 0, n, 1024, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t d = lo; d < hi; ++d) mask[d] = static_cast<uint8_t>(PoissonSamplerContext_dart_inside_clip(ctx, axis, d));
  });
}

// Tells whether some part of a projected triangle might be kept. It tries the cheapest tests
// first: boxes, then the corners, then outline points inside the triangle and edge crossings. It
// may accept a triangle with little or nothing to keep, since darts are tested one by one later.
int Triangle_touches_clip(const PoissonSamplerContext* ctx, const float a[2], const float b[2], const float c[2]) {
  const uint32_t n = ctx->clip_outline_count;
  const bool has_inclusion = ctx->clip_has_inclusion != 0;
  const float tmin_u = std::fmin(a[0], std::fmin(b[0], c[0])), tmax_u = std::fmax(a[0], std::fmax(b[0], c[0]));
  const float tmin_v = std::fmin(a[1], std::fmin(b[1], c[1])), tmax_v = std::fmax(a[1], std::fmax(b[1], c[1]));
  const float* ib = ctx->inclusion_bounds;
  if (has_inclusion && !Overlap(tmin_u, tmax_u, tmin_v, tmax_v, ib[0], ib[1], ib[2], ib[3])) return 0;
  auto overlaps = [&](uint32_t p) {
    return Overlap(tmin_u, tmax_u, tmin_v, tmax_v, ctx->clip_min_u.data[p], ctx->clip_max_u.data[p],
                   ctx->clip_min_v.data[p], ctx->clip_max_v.data[p]);
  };
  bool any = false;
  for (uint32_t p = 0; p < n && !any; ++p) {
    // With inclusions present, being near an exclusion is no reason to keep a triangle, so only
    // inclusion boxes count here.
    if (has_inclusion && ctx->clip_exclude.data[p]) continue;
    any = overlaps(p);
  }
  // No box is near. That rules the triangle out if it had to be in an inclusion outline, but keeps
  // it whole if there are only exclusions to avoid.
  if (!any) return has_inclusion ? 0 : 1;
  const float* corners[3] = {a, b, c};
  for (const float* q : corners) {
    if (PoissonSamplerContext_point_inside_clip(ctx, q[0], q[1])) return 1;
  }
  const float* u = ctx->clip_u.data;
  const float* v = ctx->clip_v.data;
  // No corner is kept, but an outline may still cut through the triangle or lie wholly within it.
  // Exclusion outlines are walked too, since their border can separate kept from clipped ground.
  for (uint32_t p = 0; p < n; ++p) {
    if (!overlaps(p)) continue;
    const uint32_t first = static_cast<uint32_t>(ctx->clip_offsets.data[p]);
    const uint32_t count = static_cast<uint32_t>(ctx->clip_offsets.data[p + 1]) - first;
    // i trails j by one and starts at the last point, so the first pass handles the closing edge.
    // This relies on count being at least 3, which PolygonRange ensures.
    for (uint32_t j = 0, i = count - 1; j < count; i = j++) {
      const float q1[2] = {u[first + i], v[first + i]};
      const float q2[2] = {u[first + j], v[first + j]};
      if (InsideOrOn(a, b, c, q2[0], q2[1])) return 1;
      if (Segments_cross(a, b, q1, q2) || Segments_cross(b, c, q1, q2) || Segments_cross(c, a, q1, q2)) return 1;
    }
  }
  // For example, a triangle deep inside an exclusion outline: its corners are clipped and no
  // border meets it.
  return 0;
}

// Flattens the outlines into the context's clip arrays in two passes, one to count and one to
// fill. Both use PolygonRange, so the sizes agree. It needs the mesh bounds to be set, because
// they choose the projection axis. Shapes take precedence over the single curve set, which counts
// as an inclusion.
int PoissonSamplerContext_extract_outlines(PoissonSamplerContext* ctx, const ClipShape* shapes, uint32_t count,
                                           const Curves* curves) {
  if (!ctx) return 0;
  // Zeroed first and set again only after the arrays are filled, so a failed call leaves no
  // outlines for the point test to read.
  ctx->clip_outline_count = 0;
  OutlineSet single{curves, 0};
  const uint32_t set_count = shapes && count > 0 ? count : (curves ? 1 : 0);
  auto set_at = [&](uint32_t s) {
    return shapes && count > 0 ? OutlineSet{shapes[s].curves, shapes[s].exclude != 0} : single;
  };
  uint64_t polygons = 0, points = 0;
  for (uint32_t s = 0; s < set_count; ++s) {
    const OutlineSet set = set_at(s);
    for (uint64_t j = 0; set.curves && j < CurveCount(set.curves); ++j) {
      uint64_t first, n;
      PolygonRange(set.curves, j, &first, &n);
      polygons += n > 0;
      points += n;
    }
  }
  // Offsets are stored as int32_t, so the point total must fit in one.
  if (polygons == 0 || points <= 2 || points > 0x7FFFFFFFull || polygons > 0x7FFFFFFFull) return 0;
  // One offset more than polygons, because polygon p runs from offset p to offset p + 1.
  if (!PodArray_resize(AsPod(&ctx->clip_u), points) || !PodArray_resize(AsPod(&ctx->clip_v), points) ||
      !PodArray_resize(AsPod(&ctx->clip_offsets), polygons + 1) ||
      !PodArray_resize(AsPod(&ctx->clip_exclude), polygons) ||
      !PodArray_resize(AsPod(&ctx->clip_min_u), polygons) || !PodArray_resize(AsPod(&ctx->clip_max_u), polygons) ||
      !PodArray_resize(AsPod(&ctx->clip_min_v), polygons) || !PodArray_resize(AsPod(&ctx->clip_max_v), polygons)) {
    return 0;
  }
  const uint32_t axis = Poisson_projection_axis(ctx->bounds);
  ctx->clip_axis = axis;
  ctx->clip_has_inclusion = 0;
  float* ib = ctx->inclusion_bounds;
  // An inverted box, so that the first inclusion outline's fmin and fmax replace it outright.
  ib[0] = ib[2] = INFINITY;
  ib[1] = ib[3] = -INFINITY;
  ctx->clip_offsets.data[0] = 0;
  uint64_t at = 0, p = 0;
  double inclusion_area = 0.0;
  for (uint32_t s = 0; s < set_count; ++s) {
    const OutlineSet set = set_at(s);
    for (uint64_t j = 0; set.curves && j < CurveCount(set.curves); ++j) {
      uint64_t first, n;
      PolygonRange(set.curves, j, &first, &n);
      if (n == 0) continue;
      const VectorArray& pos = set.curves->positions;
      float bmin_u = INFINITY, bmax_u = -INFINITY, bmin_v = INFINITY, bmax_v = -INFINITY;
      const uint64_t start = at;
      for (uint64_t k = 0; k < n; ++k, ++at) {
        float u, v;
        Project(axis, pos.x.data[first + k], pos.y.data[first + k], pos.z.data[first + k], &u, &v);
        ctx->clip_u.data[at] = u;
        ctx->clip_v.data[at] = v;
        bmin_u = std::fmin(bmin_u, u);
        bmax_u = std::fmax(bmax_u, u);
        bmin_v = std::fmin(bmin_v, v);
        bmax_v = std::fmax(bmax_v, v);
      }
      ctx->clip_min_u.data[p] = bmin_u;
      ctx->clip_max_u.data[p] = bmax_u;
      ctx->clip_min_v.data[p] = bmin_v;
      ctx->clip_max_v.data[p] = bmax_v;
      ctx->clip_exclude.data[p] = set.exclude;
      ctx->clip_offsets.data[p + 1] = static_cast<int32_t>(at);
      if (!set.exclude) {
        ib[0] = std::fmin(ib[0], bmin_u);
        ib[1] = std::fmax(ib[1], bmax_u);
        ib[2] = std::fmin(ib[2], bmin_v);
        ib[3] = std::fmax(ib[3], bmax_v);
        ctx->clip_has_inclusion = 1;
        double shoelace = 0.0;
        // Sums to twice the signed area: the unit square gives 2 or -2 depending on its winding.
        // The absolute value is taken per outline so opposite windings don't cancel, and the
        // halving happens once after the loops. Overlapping inclusions are counted twice and
        // exclusions are not subtracted.
        for (uint64_t k = 0; k < n; ++k) {
          const uint64_t i = start + k, i1 = start + (k + 1) % n;
          shoelace += static_cast<double>(ctx->clip_u.data[i]) * ctx->clip_v.data[i1] -
                      static_cast<double>(ctx->clip_u.data[i1]) * ctx->clip_v.data[i];
        }
        inclusion_area += std::fabs(shoelace);
      }
      ++p;
    }
  }
  ctx->clip_outline_count = static_cast<uint32_t>(polygons);
  ctx->inclusion_area = 0.5 * inclusion_area;

  int ua, va;
  PlaneAxes(axis, &ua, &va);
  const Bounds mesh = Bounds_from_floats(ctx->bounds);
  if (ctx->clip_has_inclusion) {
    // Start from the mesh box so that the projected-out axis keeps the mesh's full extent, then
    // narrow the two plane axes to the inclusion outlines.
    Bounds box = mesh;
    Bounds_set(box, ua, ib[0]);
    Bounds_set(box, ua + 3, ib[1]);
    Bounds_set(box, va, ib[2]);
    Bounds_set(box, va + 3, ib[3]);
    Bounds_to_floats(Bounds_intersect(box, mesh), ctx->clip_box);
  } else {
    // With only exclusions, anywhere on the mesh may be kept, so its own rectangle stands in for
    // the inclusion bounds.
    ib[0] = Bounds_get(mesh, ua);
    ib[1] = Bounds_get(mesh, ua + 3);
    ib[2] = Bounds_get(mesh, va);
    ib[3] = Bounds_get(mesh, va + 3);
    Bounds_to_floats(mesh, ctx->clip_box);
  }
  return 1;
}

// Gathers the triangles under the inclusion outlines' boxes through the mesh tree. Returns 1 with
// the marked list and area stored, 0 when nothing of positive area was found, and -1 when the tree
// or memory is lacking, which makes PoissonSampler_clip fall back to testing each triangle.
int PoissonSamplerContext_mark_triangles_bvh(PoissonSamplerContext* ctx, float margin) {
  if (!ctx || !ctx->clip_bvh_valid || Bvh_is_empty(&ctx->clip_bvh)) return -1;
  IntArray list{nullptr, 0, 0};
  if (!PodArray_reserve(AsPod(&list), 16384)) return -1;
  BoxQuery query{&list, &ctx->clip_bvh, 0};
  int ua, va;
  PlaneAxes(ctx->clip_axis, &ua, &va);
  uint32_t queried = 0;
  for (uint32_t p = 0; p < ctx->clip_outline_count && !query.failed; ++p) {
    // Exclusions add no candidates; darts that fall into them are rejected one by one.
    if (ctx->clip_exclude.data[p]) continue;
    float box[6];
    // The projected-out axis keeps the mesh extent, so the query box is a column through the whole
    // mesh.
    std::memcpy(box, ctx->bounds, sizeof(box));
    box[ua] = ctx->clip_min_u.data[p];
    box[ua + 3] = ctx->clip_max_u.data[p];
    box[va] = ctx->clip_min_v.data[p];
    box[va + 3] = ctx->clip_max_v.data[p];
    if (margin > 0.0f) {
      for (int k = 0; k < 3; ++k) {
        box[k] -= margin;
        box[k + 3] += margin;
      }
    }
    Bounds_to_floats(Bounds_intersect(Bounds_from_floats(box), Bounds_from_floats(ctx->bounds)), box);
    // The outline's box misses the mesh, so there is nothing to query.
    if (!(box[0] <= box[3]) || !(box[1] <= box[4]) || !(box[2] <= box[5])) continue;
    Bvh_query_box(&ctx->clip_bvh, box, box + 3, CollectTriangle, &query);
    ++queried;
  }
  if (query.failed) {
    PodArray_free(AsPod(&list));
    return -1;
  }
  // Sorted and unique: the tree's leaf order is arbitrary and outlines can
  // overlap.
  if (queried >= 1) IntArray_sort_unique(&list);
  if (list.count > kCentroidFilterMin) {
    HeapScope scope;
    uint8_t* keep = scope.alloc_array<uint8_t>(list.count);
    if (!keep) {
      PodArray_free(AsPod(&list));
      return -1;
    }
    // Workers only set their own flags; the list is compacted afterwards on one thread, which
    // keeps it in ascending order.
    auto body = [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t i = lo; i < hi; ++i) {
        float p[3][2];
        ProjectCorners(ctx, static_cast<uint32_t>(list.data[i]), p);
        const float cu = (p[0][0] + p[1][0] + p[2][0]) / 3.0f;
        const float cv = (p[0][1] + p[1][1] + p[2][1]) / 3.0f;
        keep[i] = static_cast<uint8_t>(PoissonSamplerContext_point_inside_clip(ctx, cu, cv));
      }
    };
    Parallel_for(0, list.count, 256, body);
    uint64_t j = 0;
    for (uint64_t i = 0; i < list.count; ++i) {
      // Compaction in place works because j never runs ahead of i.
      if (keep[i]) list.data[j++] = list.data[i];
    }
    list.count = j;
  }
  const double area = SumAreas(ctx, &list);
  if (!(area > 0.0)) {
    PodArray_free(AsPod(&list));
    PodArray_clear(AsPod(&ctx->marked_triangles));
    ctx->marked_area = 0.0;
    return 0;
  }
  PodArray_free(AsPod(&ctx->marked_triangles));
  // The context takes over the list's storage here, so the old list is freed first and the local
  // one must not be freed afterwards.
  ctx->marked_triangles = list;
  ctx->marked_area = area;
  // Marks left by an earlier per-triangle pass would contradict the list.
  PodArray_clear(AsPod(&ctx->triangle_marks));
  return 1;
}

// Turns the per-triangle marks, stored as 0 or 1 floats, into an ascending index list. The old
// list is cleared first, so a return of 0 leaves it empty.
int PoissonSamplerContext_marks_to_list(PoissonSamplerContext* ctx) {
  if (!ctx) return 0;
  PodArray_clear(AsPod(&ctx->marked_triangles));
  const uint64_t nt = ctx->triangle_count;
  // Marks of another length belong to a different triangle count and can't be used as indices
  // here.
  if (!ctx->triangle_marks.data || ctx->triangle_marks.count != nt) return 0;
  uint64_t n = 0;
  for (uint64_t t = 0; t < nt; ++t) n += ctx->triangle_marks.data[t] > 0.5f;
  if (n == 0 || !PodArray_resize(AsPod(&ctx->marked_triangles), n)) {
    PodArray_clear(AsPod(&ctx->marked_triangles));
    return 0;
  }
  uint64_t j = 0;
  for (uint64_t t = 0; t < nt; ++t) {
    if (ctx->triangle_marks.data[t] > 0.5f) ctx->marked_triangles.data[j++] = static_cast<int32_t>(t);
  }
  return 1;
}

// Raises the dart count to make up for darts that land on marked triangles but outside the
// outlines. With count 1000, marked area 6 and inclusion area 2, it asks for 1000 * 6 / 2 = 3000.
// If the marked area is no larger than the inclusion area, or either is missing, count comes back
// unchanged.
uint64_t PoissonSamplerContext_clip_dart_count(const PoissonSamplerContext* ctx, uint64_t count) {
  if (!ctx) return count;
  const double marked = ctx->marked_area, inclusion = ctx->inclusion_area;
  double b;
  if (marked > 0.0 && inclusion > 0.0) {
    b = marked < inclusion ? marked : inclusion;
  } else {
    b = marked > 0.0 ? marked : inclusion;
  }
  if (!(b > 0.0) || !(marked > b)) return count;
  double n = static_cast<double>(count) * marked / b;
  if (n > static_cast<double>(kPoissonMaxDarts)) n = static_cast<double>(kPoissonMaxDarts);
  // Keeps the result within 32 bits, whatever the dart limit is.
  if (n > 4294967295.0) n = 4294967295.0;
  const uint64_t r = static_cast<uint64_t>(n);
  return r < 1 ? 1 : r;
}

// Prepares clipping for the current options. Returns 0 when no clip applies, 1 when the marked
// list is ready for drawing, and 2 when there are outlines but no triangle was marked. The mesh
// areas and bounds must already be computed, since the axis and the marked area come from them.
int PoissonSampler_clip(PoissonSamplerContext* ctx, const PoissonSamplerOptions* options) {
  if (!ctx || !options) return 0;
  const bool use_shapes = options->clip_shapes && options->clip_shape_count > 0;
  if (!use_shapes && !options->clip_curves) {
    // Only the active flag drops. The outlines and the marked list stay, so the same clip can be
    // taken up again by its key.
    ctx->clip_active = 0;
    return 0;
  }
  const uint32_t axis = Poisson_projection_axis(ctx->bounds);
  uint64_t key;
  if (use_shapes) {
    key = 0;
    for (uint32_t s = 0; s < options->clip_shape_count; ++s) {
      key = Poisson_fold_combine(key, Curves_shape_hash(options->clip_shapes[s].curves));
      // The exclude flag is part of the key because the same curve keeps opposite regions
      // depending on it.
      key = Poisson_fold_combine(key, options->clip_shapes[s].exclude != 0);
    }
  } else {
    key = Curves_shape_hash(options->clip_curves);
  }
  // Marked entries are triangle indices and outlines are stored flattened, so a change of triangle
  // count or axis must not match an old key.
  key = Poisson_fold_combine(key, ctx->triangle_count);
  key = Poisson_fold_combine(key, axis);

  // Same clip as last time: the stored outlines and marks are reused. A marked_area of 0 records
  // that nothing was marked, so that answer is repeated without another pass.
  if (key == ctx->clip_key && ctx->clip_outline_count > 0) {
    PoissonSamplerProfile_mark("clip.extract");
    PoissonSamplerProfile_mark("clip.bvh");
    PoissonSamplerProfile_mark("clip.mark_tris");
    if (ctx->marked_area > 0.0) {
      ctx->applied_clip_key = ctx->clip_key;
      ctx->clip_active = 1;
      PoissonSamplerProfile_mark("clip.alias");
      return 1;
    }
    ctx->clip_active = 0;
    return 2;
  }

  if (!PoissonSamplerContext_extract_outlines(ctx, use_shapes ? options->clip_shapes : nullptr,
                                              use_shapes ? options->clip_shape_count : 0,
                                              use_shapes ? nullptr : options->clip_curves)) {
    PoissonSamplerProfile_mark("clip.extract");
    ctx->clip_outline_count = 0;
    ctx->clip_active = 0;
    // Clearing the keys stops later calls from treating leftovers of the failed extraction as
    // current.
    ctx->clip_key = 0;
    ctx->applied_clip_key = 0;
    ctx->marked_key = 0;
    return 0;
  }
  ctx->clip_key = key;
  PoissonSamplerProfile_mark("clip.extract");

  if (ctx->clip_has_inclusion) {
    // The tree depends on the mesh and not on the outlines, so it is built on first need and
    // reused while its flag holds.
    if (!ctx->clip_bvh_valid) {
      BvhBuildOptions bvh_options;
      BvhBuildOptions_preset(&bvh_options, 4);
      Bvh_build_triangles(&ctx->clip_bvh, &ctx->positions, &ctx->indices, &bvh_options);
      ctx->clip_bvh_valid = Bvh_is_empty(&ctx->clip_bvh) ? 0 : 1;
    }
    PoissonSamplerProfile_mark("clip.bvh");
  }

  int marked = -1;
  if (ctx->clip_has_inclusion && ctx->clip_bvh_valid) marked = PoissonSamplerContext_mark_triangles_bvh(ctx, 0.0f);
  // Reached with exclusions only, or when the tree pass could not run: each triangle is tested
  // against the outlines instead.
  if (marked == -1) {
    const uint64_t nt = ctx->triangle_count;
    marked = 0;
    if (PodArray_resize(AsPod(&ctx->triangle_marks), nt)) {
      auto chunk = [&](uint64_t lo, uint64_t hi) {
        double s = 0.0;
        for (uint64_t t = lo; t < hi; ++t) {
          float p[3][2];
          ProjectCorners(ctx, t, p);
          const int touch = Triangle_touches_clip(ctx, p[0], p[1], p[2]);
          // Each chunk writes only its own range of marks and sums the touched areas on the side,
          // so one pass gives both.
          ctx->triangle_marks.data[t] = touch ? 1.0f : 0.0f;
          if (touch) s += ctx->triangle_areas.data[t];
        }
        return s;
      };
      const double area = Parallel_reduce_ordered(0, nt, kMarkGrain, 0.0, chunk, std::plus<double>());
      ctx->marked_area = area > 0.0 ? area : 0.0;
      marked = area > 0.0 && PoissonSamplerContext_marks_to_list(ctx) ? 1 : 0;
    }
  }
  if (marked != 1) {
    PoissonSamplerProfile_mark("clip.mark_tris");
    // clip_key is left in place on purpose of reuse: together with the zero area it lets the next
    // call with the same clip return 2 at once.
    ctx->marked_area = 0.0;
    PodArray_clear(AsPod(&ctx->marked_triangles));
    ctx->clip_active = 0;
    ctx->applied_clip_key = 0;
    ctx->marked_key = 0;
    return 2;
  }
  // Identifies the marked set by clip key, area, length and contents. Both marking paths store the
  // list in ascending order, so the order-sensitive hash depends only on which triangles are in
  // it.
  uint64_t h = Poisson_fold_combine(ctx->clip_key, Poisson_double_bits(ctx->marked_area));
  h = Poisson_fold_combine(h, ctx->marked_triangles.count);
  ctx->marked_key = Poisson_fold_combine(h, ListHash(&ctx->marked_triangles));
  PoissonSamplerProfile_mark("clip.mark_tris");
  ctx->applied_clip_key = ctx->clip_key;
  ctx->clip_active = 1;
  PoissonSamplerProfile_mark("clip.alias");
  return 1;
}

}  // namespace brim
