// The multi-plane slice: seeded plane generation and the plane-by-plane
// cut.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "cut/helpers/cut_helpers.h"
#include "cut/plane_cut/plane_cut.h"
#include "cut/slice/slice.h"
#include "cut/remerge/cut_remerge.h"
#include "geometry/normals/normals.h"
#include "geometry/triangulate/triangulate.h"
#include "geometry/selections/op_selections.h"
#include "meshops/topology_edits/topology_edits.h"
#include "runtime/hash/hash.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// Draws a reproducible set of planes from a seed and cuts a mesh by them. Slice_build_planes
// consumes one random state for count, offsets and directions, so the order of the draws is part
// of the result. Slice_multi_plane then takes one of three routes: a scheduled cut of a triangle
// mesh, the same on a triangulated copy whose polygons are merged back, or a loop that cuts plane
// after plane. During the cuts caps are kept as triangles when a cap detail was asked for, and
// rebuilt afterwards. Selections are written last, since they refer to the final faces.
constexpr float kDefaultOffsetMin = 0.55f;
constexpr float kDefaultOffsetMax = 0.9f;
// Compared with a squared distance, so normals count as equal up to a difference of 1e-7.
constexpr double kSameNormalSq = 1e-14;
// The largest squared distance between two unit vectors, reached by opposite ones (2 * 2). With no
// accepted normals all candidates score this and the first one wins.
constexpr float kFarScore = 4.0f;
constexpr int kCandidates = 16;
constexpr float kSelectionToleranceFactor = 16.0f;
constexpr float kLiftFraction = 0.01f;

// Called from the plane-by-plane loop alone; the scheduled routes do not reach it.
void (*g_plane_hook)(uint32_t) = nullptr;

// A NaN or infinite value becomes the fallback before clamping, so the result lies in [0, 1].
float Clamp01(float v, float fallback) {
  if (!std::isfinite(v)) v = fallback;
  return v < 0 ? 0 : (v > 1 ? 1 : v);
}

int32_t ClampCount(int32_t v) { return v < 1 ? 1 : (v > kSliceMaxPlanes ? kSliceMaxPlanes : v); }

// Uniform integer in [0, r) from the high half of a 128-bit product; r must not be 0. The
// threshold is 2^64 mod r, and products whose low half is below it are drawn again to remove the
// bias. For r = 3 it is 1, so just a low half of 0 is rejected. A call can therefore advance the
// state more than once.
uint64_t Bounded(uint64_t* state, uint64_t r) {
  const uint64_t threshold = (0 - r) % r;
  for (;;) {
    const unsigned __int128 m = static_cast<unsigned __int128>(SplitMix64_next(state)) * r;
    if (static_cast<uint64_t>(m) >= threshold) return static_cast<uint64_t>(m >> 64);
  }
}

bool All_triangles(const Geometry* g) {
  const uint64_t faces = Geometry_face_count(g);
  // A quick reject that does not suffice alone: a quad and a two-corner face also total six
  // corners, so the sizes are checked below.
  if (Geometry_corner_count(g) != 3 * faces) return false;
  for (uint64_t f = 0; f < faces; ++f) {
    if (g->face_offsets.data[f + 1] - g->face_offsets.data[f] != 3) return false;
  }
  return true;
}

// One value per corner in every present channel (the in-place cut reads
// channels per corner only); missing normals become corner normals.
bool Expand_channels_per_corner(Geometry* g, const Geometry* in) {
  // Normals are computed from the input mesh, whose corners must match those of g; the caller
  // passes a fresh copy of it.
  if (!g->has_normals || g->normals.count == 0) {
    VectorArray fresh = MeshOps_corner_normals_default(in);
    VectorArray_free(&g->normals);
    g->normals = fresh;
    g->has_normals = fresh.count > 0;
  }
  const uint64_t corners = Geometry_corner_count(g), points = Geometry_point_count(g);
  VectorArray* channels[3] = {g->has_normals ? &g->normals : nullptr, g->has_uvs ? &g->uvs : nullptr,
                              g->has_colors ? &g->colors : nullptr};
  for (VectorArray* ch : channels) {
    // A channel whose count equals the corner count is taken as per corner already; others are
    // read as per point and spread to the corners.
    if (!ch || ch->count == 0 || ch->count == corners) continue;
    VectorArray per_corner{};
    if (!VectorArray_zeros(&per_corner, corners)) return false;
    for (uint64_t c = 0; c < corners; ++c) {
      const uint64_t p = static_cast<uint32_t>(g->corner_points.data[c]);
      // Corners with a point outside the channel keep the zero value.
      if (p < ch->count && p < points) VectorArray_set(&per_corner, c, VectorArray_get(ch, p));
    }
    VectorArray_free(ch);
    *ch = per_corner;
  }
  return true;
}

}  // namespace

void Slice_set_plane_hook_for_test(void (*hook)(uint32_t plane)) { g_plane_hook = hook; }

float Slice_unit_draw(uint64_t* state) {
  // Shifting by 41 leaves 23 bits, which a float holds exactly, and 8388608 is 2^23. The largest
  // result is 8388607 / 8388608, so 1 is not reached by rounding.
  return static_cast<float>(SplitMix64_next(state) >> 41) * (1.0f / 8388608.0f);
}

Vec3 Slice_pick_direction(Vec3* out, uint64_t* state, const Vec3* accepted, uint64_t count) {
  float best_score = -1;
  Vec3 best{1, 0, 0};
  for (int c = 0; c < kCandidates; ++c) {
    const float u1 = Slice_unit_draw(state);
    const float u2 = Slice_unit_draw(state);
    // A uniform height with a uniform angle spreads directions evenly over the sphere. u1 = 0.25
    // gives z = 0.5 and rho = 0.866. The fmax below keeps rounding from putting a negative value
    // under the root.
    const float z = 1.0f - 2.0f * u1;
    const float rho = std::sqrt(std::fmax(0.0f, 1.0f - z * z));
    const float phi = 6.2831855f * u2;
    const Vec3 v{rho * std::cos(phi), rho * std::sin(phi), z};
    float score = kFarScore;
    for (uint64_t k = 0; k < count; ++k) {
      const Vec3 d = Vec3_sub(v, accepted[k]);
      // The score is the squared distance to the nearest accepted normal, so the winner is the
      // candidate farthest from its closest neighbour.
      score = std::fmin(score, Vec3_dot(d, d));
    }
    // Strictly greater, so the earlier candidate keeps a tie.
    if (score > best_score) best_score = score, best = v;
  }
  *out = best;
  return best;
}

uint32_t Slice_build_planes(const Geometry* in, const SliceOptions* o, float eps, CutPlane* planes) {
  uint64_t state = o->seed;
  const int32_t a = ClampCount(o->plane_count_min), b = ClampCount(o->plane_count_max);
  const int32_t lo = a < b ? a : b, hi = a < b ? b : a;
  // Bounds may come in either order. A minimum of 3 and a maximum of 6 give 3 + Bounded(4), so 3
  // to 6; equal bounds use no draw and leave the state for the planes untouched.
  const uint32_t count = hi > lo ? static_cast<uint32_t>(lo + Bounded(&state, uint64_t(hi - lo + 1))) : uint32_t(lo);
  const float f1 = Clamp01(o->offset_min, kDefaultOffsetMin), f2 = Clamp01(o->offset_max, kDefaultOffsetMax);
  const float flo = std::fmin(f1, f2), fhi = std::fmax(f1, f2);
  const uint64_t points = Geometry_point_count(in);
  bool any = false;
  Vec3 mn{0, 0, 0}, mx{0, 0, 0};
  for (uint64_t i = 0; i < points; ++i) {
    const Vec3 p = VectorArray_get(&in->positions, i);
    // A single NaN or infinite coordinate would spoil the box and its centre, so such points are
    // left out.
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) continue;
    mn = any ? Vec3_min(mn, p) : p;
    mx = any ? Vec3_max(mx, p) : p;
    any = true;
  }
  const Vec3 c = any ? Vec3_scale(Vec3_add(mn, mx), 0.5f) : Vec3{0, 0, 0};
  Vec3 normals[kSliceMaxPlanes];
  float keys[kSliceMaxPlanes];
  uint32_t accepted = 0;
  for (uint32_t k = 0; k < count && accepted < kSliceMaxPlanes; ++k) {
    // Maps the offset range into [0.01, 1], so no plane passes exactly through the centre of a
    // mesh with some extent. With offsets 0.55 and 0.9, a draw of 0.5 gives 0.725 * 0.99 + 0.01 =
    // 0.72775.
    const float t = ((fhi - flo) * Slice_unit_draw(&state) + flo) * 0.99f + 0.01f;
    Vec3 n;
    if ((k & 1) && accepted > 0) {
      // Odd planes face the last accepted one from the opposite side and use no direction draws.
      n = Vec3_scale(normals[accepted - 1], -1.0f);
    } else {
      Slice_pick_direction(&n, &state, normals, accepted);
    }
    float r = 0;
    for (uint64_t i = 0; i < points; ++i) {
      // r becomes the farthest reach of the mesh from the box centre along n, and t places the
      // plane at that share of it. For a cube from -1 to 1 and n = (1, 0, 0), r is 1 and d equals
      // t.
      const float v = Vec3_dot(Vec3_sub(VectorArray_get(&in->positions, i), c), n);
      if (!std::isnan(v) && v <= std::numeric_limits<float>::max() && v > r) r = v;
    }
    float d = Vec3_dot(c, n) + r * t;
    if (!std::isfinite(d)) d = 0;
    bool duplicate = false;
    for (uint32_t j = 0; j < accepted && !duplicate; ++j) {
      const Vec3 dn = Vec3_sub(normals[j], n);
      // Both the normal and the distance must agree. A dropped plane is not redrawn, so fewer than
      // count can remain, but the first one has nothing to match and stays.
      duplicate = double(Vec3_dot(dn, dn)) <= kSameNormalSq && std::fabs(planes[j].d - d) <= eps;
    }
    if (duplicate) continue;
    normals[accepted] = n;
    keys[accepted] = t;
    planes[accepted] = CutPlane{{n.x, n.y, n.z}, d};
    ++accepted;
  }
  // Stable insertion sort by key.
  for (uint32_t i = 1; i < accepted; ++i) {
    const CutPlane p = planes[i];
    const float key = keys[i];
    uint32_t j = i;
    // The strict comparison keeps planes with equal keys in drawing order. Planes and keys move
    // together.
    for (; j > 0 && keys[j - 1] > key; --j) planes[j] = planes[j - 1], keys[j] = keys[j - 1];
    planes[j] = p, keys[j] = key;
  }
  return accepted;
}

Geometry* Slice_multi_plane(Geometry* out, const Geometry* in, const SliceOptions* options) {
  SliceOptions defaults;
  // A private copy, because the options are changed below and the caller's must stay as they are.
  SliceOptions w = options ? *options : *SliceOptions_init(&defaults);
  Geometry_init(out);
  if (!in || Geometry_point_count(in) == 0 || Geometry_face_count(in) == 0) return out;
  const float extent = Cut_extent(in);
  float eps = (w.plane_epsilon > 0 && std::isfinite(w.plane_epsilon)) ? w.plane_epsilon : extent * 1e-6f;
  // The floor keeps the tolerance positive for meshes with almost no extent.
  eps = std::fmax(1e-12f, eps);
  const bool profile = std::getenv("BRIM_SLICE_PROFILE") != nullptr;
  double t0 = profile ? Cut_clock_ms() : 0.0;
  CutPlane planes[kSliceMaxPlanes];
  const uint32_t count = Slice_build_planes(in, &w, eps, planes);
  if (profile) std::fprintf(stderr, "build planes=%.3f\n", Cut_clock_ms() - t0);
  const int32_t detail = w.cap_detail;
  const double target = detail >= 1 ? Slice_cap_edge_length(in) : 0.0;
  // Any cap detail from 0 up needs triangles during the cuts; polygon or refined caps replace them
  // afterwards.
  if (detail >= 0) w.triangulate = 1;
  // The cuts make triangulated caps; other caps are rebuilt at the end.
  w.cap_detail = -1;

  // Attribute-free triangle meshes with triangulated caps: all planes in
  // one scheduled pass.
  // Triangle meshes, and attribute-free polygon meshes triangulated for
  // the cut and merged back afterwards: all planes in one scheduled pass.
  auto scheduled = [&](const Geometry* source, const IntArray* source_faces) {
    // Given source_faces, the source is a triangulated copy, and entry t names the input polygon
    // of triangle t. The result is then merged back into polygons.
    const bool triangulated = source_faces != nullptr;
    IntArray caps{}, cap_planes{}, labels{};
    OpSelectionList* list = OpSelections_current(nullptr);
    const bool want_caps = list || detail >= 0 || triangulated;
    Geometry_free(out);  // Slice_scheduled starts it afresh
    Slice_scheduled(out, source, &w, planes, count, eps, want_caps ? &caps : nullptr,
                    detail >= 0 ? &cap_planes : nullptr, &labels, triangulated ? 1 : 0);
    bool ok = true;
    // The rebuild runs before the label test, so caps are replaced even without labels. If it
    // fails, mesh and labels still match and the triangulated caps are kept.
    if (detail >= 0 && w.cap && caps.count > 0 &&
        Slice_rebuild_caps(out, planes, count, kSelectionToleranceFactor * eps, detail, &caps, &cap_planes, target) &&
        labels.count > 0) {
      // The old caps' (negative) labels go; the new caps have no source.
      uint64_t kept = 0;
      // Surviving faces keep their order and the new caps follow them, so the labels are compacted
      // and padded with 0. Labels 5, -1, 7, -1 and one new cap become 5, 7, 0.
      for (uint64_t k = 0; k < labels.count; ++k) {
        if (labels.data[k] >= 0) labels.data[kept++] = labels.data[k];
      }
      PodArray_truncate(AsPod(&labels), kept);
      ok = IntArray_resize_fill(&labels, Geometry_face_count(out), 0) != 0;
    }
    if (ok && in->attributes.count > 0 && Geometry_face_count(out) > 0) {
      ok = Slice_transfer_attributes(out, source, &labels) != 0;
    }
    const uint64_t faces = Geometry_face_count(out);
    if (ok && triangulated && faces > 0) {
      // Triangles of one source polygon share its key; caps get keys of their own.
      ok = labels.count == faces;
      uint64_t* keys = ok ? static_cast<uint64_t*>(Heap_alloc_array(faces, sizeof(uint64_t))) : nullptr;
      int32_t* face_map = ok ? static_cast<int32_t*>(Heap_alloc_array(faces, sizeof(int32_t))) : nullptr;
      ok = keys && face_map;
      for (uint64_t f = 0; ok && f < faces; ++f) {
        const int64_t l = labels.data[f];
        // Labels are the source triangle + 1, so label 4 looks up source_faces entry 3. Cap keys
        // start at 2^63, above any 32-bit polygon index, and differ per face, which keeps caps
        // from merging with polygons or one another.
        keys[f] = (l > 0 && static_cast<uint64_t>(l - 1) < source_faces->count)
                      ? static_cast<uint32_t>(source_faces->data[l - 1])
                      : f + (uint64_t{1} << 63);
      }
      ok = ok && Cut_remerge_polygons(out, keys, faces, out->has_normals ? 1 : 0, nullptr, nullptr, nullptr, face_map);
      // Merging renumbers the faces, so the cap list has to follow before the selections are
      // written from it.
      for (uint64_t k = 0; ok && k < caps.count; ++k) caps.data[k] = face_map[caps.data[k]];
      Heap_free(keys);
      Heap_free(face_map);
    }
    // A failed transfer or merge gives an empty mesh, not a partly finished one.
    if (!ok) {
      Geometry_free(out);
      Geometry_init(out);
    }
    PodArray_free(AsPod(&labels));
    PodArray_free(AsPod(&cap_planes));
    Geometry_invalidate(out);
    if (Geometry_face_count(out) > 0) {
      Slice_write_selections(out, planes, count, kSelectionToleranceFactor * eps, 0, &caps);
    } else {
      Slice_write_empty_selections(out);
    }
    PodArray_free(AsPod(&caps));
    return out;
  };
  if (w.triangulate == 1 && Slice_can_cut_fast(in) && All_triangles(in)) return scheduled(in, nullptr);
  if (w.triangulate == 1 && in->attributes.count == 0 && Slice_can_cut_fast(in)) {
    Geometry tri;
    Geometry_init(&tri);
    IntArray source_faces = MeshOps_triangle_face_indices(in, 2, nullptr);
    // The triangulation would leave its own selection behind.
    OpSelectionList* saved = OpSelections_current(nullptr);
    OpSelections_reset_current();
    const int ok = MeshOps_triangulate_mesh(in, 2, nullptr, &tri);
    if (saved) OpSelections_set_current(saved);
    // The face list and the triangulation come from separate calls and must agree in length to be
    // paired by index. Otherwise the plane-by-plane route below takes over.
    if (ok && Geometry_face_count(&tri) > 0 && All_triangles(&tri) && source_faces.count == Geometry_face_count(&tri)) {
      scheduled(&tri, &source_faces);
      Geometry_free(&tri);
      PodArray_free(AsPod(&source_faces));
      return out;
    }
    Geometry_free(&tri);
    PodArray_free(AsPod(&source_faces));
  }
  if (!Geometry_copy(in, out)) {
    Geometry_init(out);
    return out;
  }
  // Normals are computed once from the uncut input and then carried along; clearing the mode keeps
  // the cuts from recomputing them on cut geometry.
  if (w.normals_mode != 0) {
    VectorArray fresh = Slice_corner_normals(in);
    VectorArray_free(&out->normals);
    out->normals = fresh;
    out->has_normals = fresh.count > 0;
    w.normals_mode = 0;
  }
  // Decided before the first cut: a triangle mesh without attributes can be cut in place from the
  // start, once its channels are per corner.
  const bool fast = out->attributes.count == 0 && All_triangles(out);
  if (fast && !Expand_channels_per_corner(out, in)) {
    Geometry_free(out);
    Geometry_init(out);
    return out;
  }
  InplaceCutScratch scratch;
  InplaceCutScratch_init(&scratch);
  // Holds the planes that really cut, with their lifted distances, because the caps lie there and
  // not on the drawn planes.
  CutPlane applied[kSliceMaxPlanes];
  uint32_t applied_count = 0;
  for (uint32_t j = 0; j < count; ++j) {
    const Vec3 n{planes[j].n[0], planes[j].n[1], planes[j].n[2]};
    float d = planes[j].d;
    bool any = false;
    float lo = 0, hi = 0;
    // The range is measured on what earlier cuts left, so a plane that touched the input can miss
    // the mesh by now.
    for (uint64_t i = 0; i < Geometry_point_count(out); ++i) {
      const float v = Vec3_dot(n, VectorArray_get(&out->positions, i));
      if (!std::isfinite(v)) continue;
      lo = any ? std::fmin(lo, v) : v;
      hi = any ? std::fmax(hi, v) : v;
      any = true;
    }
    // Skips a mesh flat along n and a plane at or beyond its far side, where nothing would be cut
    // away.
    if (!any || hi - lo <= eps || d >= hi - eps) continue;
    // A plane below the whole mesh would remove everything, so it is lifted to 1% of the range.
    // For lo = -1 and hi = 1, d becomes -0.98.
    if (d <= lo + eps) d = lo + kLiftFraction * (hi - lo);
    SliceOptions v = w;
    v.normals_mode = 0;
    // All cuts but the last must produce triangles, so that the next one can work in place; the
    // last follows the option.
    v.triangulate = (w.triangulate == 1 || j + 1 < count) ? 1 : 0;
    const CutPlane plane{{n.x, n.y, n.z}, d};
    const double tc = profile ? Cut_clock_ms() : 0.0;
    const bool triangle_caps = v.triangulate == 1;
    if (triangle_caps && (fast || applied_count > 0) && out->attributes.count == 0 && All_triangles(out)) {
      if (g_plane_hook) g_plane_hook(j);
      if (!PlaneCut_in_place(out, &plane, eps, &v, applied_count == 0 ? 1 : 0, nullptr, 0, &scratch)) {
        InplaceCutScratch_free(&scratch);
        Geometry_free(out);
        Geometry_init(out);
        Slice_write_empty_selections(out);
        return out;
      }
      applied[applied_count++] = plane;
      if (profile) {
        std::fprintf(stderr, "multi plane %zu ms=%.3f faces=%zu verts=%zu\n", static_cast<size_t>(j),
                     Cut_clock_ms() - tc, static_cast<size_t>(Geometry_face_count(out)),
                     static_cast<size_t>(Geometry_point_count(out)));
      }
      continue;
    }
    Geometry next;
    PlanarCutStatus status = kPlanarCutDone;
    {
      // The per-plane cuts record no selections; the slice writes them once.
      OpSelectionList* saved = OpSelections_current(nullptr);
      OpSelections_reset_current();
      if (g_plane_hook) g_plane_hook(j);
      PlaneCut_run(&next, out, &plane, eps, &v, nullptr, nullptr, 0, 0, &status);
      if (saved) {
        OpSelectionList* restore = saved;
        // set_current empties the list; it is rewritten below anyway.
        OpSelections_set_current(restore);
      }
    }
    if (status != kPlanarCutDone) {
      // A cut that failed is not a plane that cut nothing.
      InplaceCutScratch_free(&scratch);
      Geometry_free(&next);
      Geometry_free(out);
      Geometry_init(out);
      Slice_write_empty_selections(out);
      return out;
    }
    // An empty result is discarded: the mesh stays as it was and the plane is not recorded as
    // applied.
    if (Geometry_face_count(&next) == 0 || Geometry_point_count(&next) == 0) {
      Geometry_free(&next);
      continue;
    }
    Geometry_move(out, &next);
    Geometry_free(&next);
    applied[applied_count++] = plane;
    if (profile) {
      std::fprintf(stderr, "multi plane %zu ms=%.3f faces=%zu verts=%zu\n", static_cast<size_t>(j),
                   Cut_clock_ms() - tc, static_cast<size_t>(Geometry_face_count(out)),
                   static_cast<size_t>(Geometry_point_count(out)));
    }
  }
  InplaceCutScratch_free(&scratch);
  MeshOps_compact_unused_vertices(out);
  // Excludes the rebuild below, since a detail of 0 or more has set triangulate to 1. The plane
  // tolerance is at least the weld distance, so points moved by welding still count as on the
  // plane.
  if (w.triangulate == 0 && w.cap && applied_count > 0) {
    const float merge = (w.weld_distance > 0 && std::isfinite(w.weld_distance)) ? w.weld_distance : extent * 1e-5f;
    Slice_recap_polygons(out, applied, applied_count, std::fmax(merge, kSelectionToleranceFactor * eps), merge);
  }
  IntArray rebuilt{};
  const bool rebuild = detail >= 0 && w.cap && applied_count > 0;
  bool rebuilt_ok = false;
  if (rebuild) {
    // The caps are the faces lying on an applied plane.
    const float tol = kSelectionToleranceFactor * eps;
    for (uint64_t f = 0; f < Geometry_face_count(out); ++f) {
      bool on = false;
      for (uint32_t k = 0; k < applied_count && !on; ++k) {
        on = true;
        for (int32_t c = out->face_offsets.data[f]; c < out->face_offsets.data[f + 1] && on; ++c) {
          const Vec3 p = VectorArray_get(&out->positions, out->corner_points.data[c]);
          const float sd = Vec3_dot(Vec3{applied[k].n[0], applied[k].n[1], applied[k].n[2]}, p) - applied[k].d;
          on = -tol <= sd && sd <= tol;
        }
      }
      if (on && !IntArray_push(&rebuilt, static_cast<int32_t>(f))) break;
    }
    // Without a plane list the rebuild finds the plane of each face again by distance, using the
    // same tolerance.
    rebuilt_ok = Slice_rebuild_caps(out, applied, applied_count, tol, detail, &rebuilt, nullptr, target) != 0;
  }
  Geometry_invalidate(out);
  if (applied_count > 0) {
    Slice_write_selections(out, applied, applied_count, kSelectionToleranceFactor * eps, 0,
                           rebuild && rebuilt_ok ? &rebuilt : nullptr);
    // Freed in this branch alone, as the list is filled just when a plane was applied.
    PodArray_free(AsPod(&rebuilt));
  } else {
    Slice_write_empty_selections(out);
  }
  return out;
}

}  // namespace brim
