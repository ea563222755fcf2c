// PlaneCut_run: clip every triangle of the input against one plane, weld
// the cut points, re-merge polygons, cap, carry attributes and labels.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "cut/helpers/cut_helpers.h"
#include "cut/plane_cut/plane_cut.h"
#include "cut/remerge/cut_remerge.h"
#include "geometry/normals/normals.h"
#include "geometry/selections/op_selections.h"
#include "geometry/triangulate/triangulate.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// The in-place cut uses the same fraction; changing one alone would make the two weld differently.
constexpr float kMergeFraction = 1e-5f;
constexpr float kSelectionToleranceFactor = 16.0f;
constexpr uint64_t kPointLimit = 0xFFFFFFFFull;

bool Present(uint32_t flag, const VectorArray& a) { return flag && a.count > 0; }

// Channel value at a corner slot, per corner or through its point; zero
// out of range.
bool ChannelAt(const VectorArray& ch, const Geometry* in, uint32_t corner, Vec3* v) {
  const uint64_t corners = Geometry_corner_count(in);
  uint64_t i = corner;
  // A count equal to the corners means one value per corner; otherwise the value is looked up
  // through the point. A mesh with 24 corners and 8 colours is read by point. On false, v is left
  // unset.
  if (ch.count != corners) {
    if (corner >= corners) return false;
    i = static_cast<uint32_t>(in->corner_points.data[corner]);
  }
  if (i >= ch.count) return false;
  *v = VectorArray_get(&ch, i);
  return true;
}

// An uncut entry names one corner twice with weight 0, so it returns that corner's value. If
// either end has no value the result is zero, not the other end's value.
Vec3 Lerp(const VectorArray& ch, const Geometry* in, const PlaneClipEntry& e) {
  Vec3 a, b;
  if (!ChannelAt(ch, in, e.corner_a, &a) || !ChannelAt(ch, in, e.corner_b, &b)) return Vec3{0, 0, 0};
  return Vec3{a.x + (b.x - a.x) * e.weight, a.y + (b.y - a.y) * e.weight, a.z + (b.z - a.z) * e.weight};
}

// The work buffers of one cut; the destructor frees them.
struct PlaneCutWork {
  // Holds the plain arrays of the cut, namely the distances, point map and keys, which are not
  // freed by name.
  HeapScope scope;
  IntArray tri_corners{}, tri_faces{};
  EdgeKeyMap cut_points, cap_edges;
  WeldGrid grid;
  WeldPoints welded{};
  IntArray welded_to_out{};
  IntArray ca{}, cb{}, pa{}, pb{};
  FloatArray cw{}, pw{};
  VectorArray computed{};
  IntArray cap_list{};
  CapFillScratch caps{};
  // A cut can return before its weld grid is set up, and with raw_points it does not set one up at
  // all, so the maps and grids start in a state the destructor can free.
  PlaneCutWork() {
    EdgeKeyMap_init(&cut_points);
    EdgeKeyMap_init(&cap_edges);
    WeldGrid_zero(&grid);
    WeldGrid_zero(&caps.grid);
  }
  ~PlaneCutWork() {
    PodArray_free(AsPod(&tri_corners));
    PodArray_free(AsPod(&tri_faces));
    EdgeKeyMap_free(&cut_points);
    EdgeKeyMap_free(&cap_edges);
    WeldGrid_free(&grid);
    WeldPoints_free(&welded);
    for (IntArray* a : {&welded_to_out, &ca, &cb, &pa, &pb, &cap_list}) PodArray_free(AsPod(a));
    PodArray_free(AsPod(&cw));
    PodArray_free(AsPod(&pw));
    VectorArray_free(&computed);
    CapFillScratch_free(&caps);
  }
};

// Gives back out empty but initialised, so a failed cut hands over no partial mesh. status may be
// null.
Geometry* Fail(Geometry* out, PlanarCutStatus* status, PlanarCutStatus why) {
  Geometry_free(out);
  Geometry_init(out);
  if (status) *status = why;
  return out;
}

bool PushRecord(IntArray* a, IntArray* b, FloatArray* w, int32_t va, int32_t vb, float vw) {
  return IntArray_push(a, va) && IntArray_push(b, vb) && FloatArray_push(w, vw);
}

}  // namespace

// Positive on the side the normal points to, and a true distance only when the normal has unit
// length. For normal (0, 0, 1) and d 2, a point at z 5 gives 3.
float Plane_signed_distance(const CutPlane* plane, Vec3 p) {
  return plane->n[0] * p.x + plane->n[1] * p.y + plane->n[2] * p.z - plane->d;
}

// Without a nonzero corner flag the point normals are returned as they are; with one, they serve
// as input for normals per corner. ChannelAt tells the two layouts apart by their count. The
// caller frees the result.
VectorArray Slice_corner_normals(const Geometry* in) {
  VectorArray point_normals = Cut_triangle_vertex_normals(in);
  const uint64_t corners = Geometry_corner_count(in);
  bool sharp = false;
  if (in->corner_flags.count == corners) {
    for (uint64_t c = 0; c < corners && !sharp; ++c) sharp = in->corner_flags.data[c] != 0;
  }
  if (!sharp || point_normals.count == 0) return point_normals;
  // A view that borrows the mesh and carries the point normals.
  Geometry view;
  Geometry_init(&view);
  // Geometry_init has given the view face offsets of its own; they are freed before the borrowed
  // ones take their place.
  PodArray_free(AsPod(&view.face_offsets));
  view.positions = in->positions;
  view.face_offsets = in->face_offsets;
  view.corner_points = in->corner_points;
  view.corner_flags = in->corner_flags;
  view.normals = point_normals;
  view.has_normals = 1;
  VectorArray result = MeshOps_corner_normals_default(&view);
  // Only what was built on the view is released. Geometry_free on it would also free the arrays
  // borrowed from the mesh.
  EdgeTopology_free(&view.topology);
  Geometry_release_caches(&view);
  VectorArray_free(&point_normals);
  return result;
}

// Fans the polygon from its first entry: four entries give triangles 0-1-2 and 0-2-3. Each corner
// written gets one value in each present channel and, with track, one record, so the records share
// the corner order of out. Positions are not written here; the entries already hold point indices.
// After a 0, out may hold corners without a closing offset, and the callers give up the cut.
int PlaneCut_emit_polygon(Geometry* out, const Geometry* in, const VectorArray* normals, const PlaneClipEntry* e,
                          uint32_t m, IntArray* corner_a, IntArray* corner_b, FloatArray* corner_w, int32_t track) {
  const uint64_t in_corners = Geometry_corner_count(in);
  const bool with_normals = normals && normals->count > 0;
  const bool with_uvs = Present(in->has_uvs, in->uvs);
  const bool with_colors = Present(in->has_colors, in->colors);
  const bool with_flags = in_corners > 0 && in->corner_flags.count == in_corners;
  for (uint32_t k = 2; k < m; ++k) {
    const PlaneClipEntry* tri[3] = {&e[0], &e[k - 1], &e[k]};
    // Only a fan triangle naming a point twice goes: one of no area between
    // three points shares its sides with the faces around it.
    if (tri[0]->point == tri[1]->point || tri[1]->point == tri[2]->point || tri[0]->point == tri[2]->point) continue;
    if (Geometry_corner_count(out) + 3 > kGeometryIndexMax) return 0;
    for (const PlaneClipEntry* c : tri) {
      if (!IntArray_push(&out->corner_points, static_cast<int32_t>(c->point))) return 0;
      if (with_normals && !VectorArray_push(&out->normals, Lerp(*normals, in, *c))) return 0;
      if (with_uvs && !VectorArray_push(&out->uvs, Lerp(in->uvs, in, *c))) return 0;
      if (with_colors && !VectorArray_push(&out->colors, Lerp(in->colors, in, *c))) return 0;
      if (with_flags) {
        // Flags cannot be mixed, so the nearer corner gives its own; a weight of 0.5 takes
        // corner_b.
        const uint32_t src = c->weight < 0.5f ? c->corner_a : c->corner_b;
        if (!IntArray_push(&out->corner_flags, src < in_corners ? in->corner_flags.data[src] : 0)) return 0;
      }
      if (track && !PushRecord(corner_a, corner_b, corner_w, static_cast<int32_t>(c->corner_a),
                               static_cast<int32_t>(c->corner_b), c->weight)) {
        return 0;
      }
    }
    if (!IntArray_push(&out->face_offsets, static_cast<int32_t>(Geometry_corner_count(out)))) return 0;
  }
  return 1;
}

// Clips triangle by triangle into out, keeping the side the normal points away from, together with
// the plane itself. Polygons are triangulated first and merged back afterwards, then caps are
// added, and only then do attributes and labels follow, since they need the final faces and
// corners. Returns out in all cases, empty on failure, with the reason in status. raw_points keeps
// new points apart instead of welding them.
Geometry* PlaneCut_run(Geometry* out, const Geometry* in, const CutPlane* plane, float snap, const SliceOptions* options,
                       const IntArray* in_labels, IntArray* out_labels, int32_t cap_label, int32_t raw_points,
                       PlanarCutStatus* status) {
  if (status) *status = kPlanarCutDone;
  Geometry_init(out);
  if (!in || !plane) return Fail(out, status, kPlanarCutRefused);
  SliceOptions defaults;
  const SliceOptions& o = options ? *options : *SliceOptions_init(&defaults);
  PlaneCutWork w;
  // Labels need the corner records as well, because a face finds its input face through them.
  const bool track = in->attributes.count > 0 || out_labels != nullptr;
  const float merge = (o.weld_distance > 0 && std::isfinite(o.weld_distance)) ? o.weld_distance
                                                                             : kMergeFraction * Cut_extent(in);
  // With raw_points the grid is not needed, since place then appends without looking for a
  // neighbour.
  if (!raw_points) WeldGrid_init(&w.grid, std::fmax(merge, snap));

  const uint64_t points = Geometry_point_count(in);
  const uint64_t corners = Geometry_corner_count(in);
  const uint64_t faces = Geometry_face_count(in);
  if (points > kPointLimit || corners > kGeometryIndexMax) return Fail(out, status, kPlanarCutPastLimit);
  float* dist = w.scope.alloc_array<float>(points + 1);
  int32_t* point_map = w.scope.alloc_array<int32_t>(points + 1);
  if (!dist || !point_map) return Fail(out, status, kPlanarCutOutOfMemory);
  for (uint64_t i = 0; i < points; ++i) point_map[i] = -1;
  if (!VectorArray_reserve(&out->positions, points) || !PodArray_reserve(AsPod(&out->corner_points), corners) ||
      !PodArray_reserve(AsPod(&out->face_offsets), faces + 1)) {
    return Fail(out, status, kPlanarCutOutOfMemory);
  }
  // The leading 0 again: Geometry_init cannot report a refused one.
  PodArray_clear(AsPod(&out->face_offsets));
  IntArray_push(&out->face_offsets, 0);
  for (uint64_t i = 0; i < points; ++i) {
    const Vec3 p = VectorArray_get(&in->positions, i);
    const double s = double(plane->n[0]) * p.x + double(plane->n[1]) * p.y + double(plane->n[2]) * p.z - plane->d;
    dist[i] = std::fabs(s) <= snap ? 0.0f : static_cast<float>(s);
  }

  // Triangles: the corners themselves, or a triangulation of the polygons.
  bool all_triangles = corners == 3 * faces;
  // The count alone is not enough: faces of four and two corners also add up to 3 * 2.
  for (uint64_t f = 0; f < faces && all_triangles; ++f) {
    all_triangles = in->face_offsets.data[f + 1] - in->face_offsets.data[f] == 3;
  }
  uint64_t triangles = faces;
  uint64_t* keys = nullptr;
  if (!all_triangles) {
    w.tri_corners = MeshOps_triangle_corner_indices(in, 2, nullptr);
    w.tri_faces = MeshOps_triangle_face_indices(in, 2, nullptr);
    triangles = w.tri_faces.count;
    if (w.tri_corners.count != 3 * triangles) return Fail(out, status, kPlanarCutRefused);
    // One key per output triangle, at most two for each input triangle, names the input polygon it
    // came from. A null keys also stands for an all-triangle mesh further down.
    keys = w.scope.alloc_array<uint64_t>(2 * triangles + 1);
    if (!keys) return Fail(out, status, kPlanarCutOutOfMemory);
  }

  // Normals source.
  const VectorArray* normals = nullptr;
  // A negative mode writes no normals, 0 uses the input's and computes them only if absent, and a
  // positive mode computes them regardless.
  if (o.normals_mode >= 0) {
    if (o.normals_mode > 0 || !Present(in->has_normals, in->normals)) {
      w.computed = Slice_corner_normals(in);
      normals = &w.computed;
    } else {
      normals = &in->normals;
    }
  }
  out->has_normals = normals && normals->count > 0;
  out->has_uvs = in->has_uvs;
  out->has_colors = in->has_colors;
  const bool with_uvs = Present(in->has_uvs, in->uvs);
  const bool with_colors = Present(in->has_colors, in->colors);
  const bool with_flags = corners > 0 && in->corner_flags.count == corners;
  const uint64_t room = 6 * triangles;
  if (!PodArray_reserve(AsPod(&out->corner_points), room) ||
      !PodArray_reserve(AsPod(&out->face_offsets), 2 * triangles + 1) ||
      (out->has_normals && !VectorArray_reserve(&out->normals, room)) ||
      (with_uvs && !VectorArray_reserve(&out->uvs, room)) ||
      (with_colors && !VectorArray_reserve(&out->colors, room)) ||
      (with_flags && !PodArray_reserve(AsPod(&out->corner_flags), room))) {
    return Fail(out, status, kPlanarCutOutOfMemory);
  }
  const Vec3 n{plane->n[0], plane->n[1], plane->n[2]};
  // Interpolation rounds, so a point is pushed back along n onto the plane; this needs a unit
  // normal.
  auto to_plane = [&](Vec3 p) { return Vec3_sub(p, Vec3_scale(n, Plane_signed_distance(plane, p))); };
  // A new output point: appended, or welded with earlier points on the plane.
  auto place = [&](Vec3 p, bool weld, int32_t* index, int* is_new) -> PlanarCutStatus {
    if (weld) {
      // A failed weld reports only failure, so the point count tells whether the limit or the
      // memory was the cause.
      return WeldGrid_find_or_add_planar(out, p, &w.grid, &w.welded, &w.welded_to_out, index, is_new, n)
                 ? kPlanarCutDone
                 : (Geometry_point_count(out) >= kGeometryIndexMax ? kPlanarCutPastLimit : kPlanarCutOutOfMemory);
    }
    const uint64_t id = Geometry_point_count(out);
    if (id >= kGeometryIndexMax) return kPlanarCutPastLimit;
    if (!VectorArray_push(&out->positions, p)) return kPlanarCutOutOfMemory;
    *index = static_cast<int32_t>(id);
    *is_new = 1;
    return kPlanarCutDone;
  };

  for (uint64_t t = 0; t < triangles; ++t) {
    uint32_t slot[3], pt[3];
    for (int k = 0; k < 3; ++k) {
      slot[k] = all_triangles ? static_cast<uint32_t>(3 * t + k) : static_cast<uint32_t>(w.tri_corners.data[3 * t + k]);
      if (slot[k] >= corners) return Fail(out, status, kPlanarCutRefused);
      pt[k] = static_cast<uint32_t>(in->corner_points.data[slot[k]]);
      if (pt[k] >= points) return Fail(out, status, kPlanarCutRefused);
    }
    // Only triangles wholly on the removed side leave early; those wholly on the kept side pass
    // through the loop with three uncut entries.
    if (dist[pt[0]] > 0 && dist[pt[1]] > 0 && dist[pt[2]] > 0) continue;
    PlaneClipEntry entry[6];
    uint32_t m = 0;
    for (int i = 0; i < 3; ++i) {
      const int j = (i + 2) % 3;
      const float si = dist[pt[i]], sj = dist[pt[j]];
      if ((si < 0 && sj > 0) || (si > 0 && sj < 0)) {
        // The smaller index leads, so both triangles of an edge get the same tt and one stored
        // point. Distances 2 at lo and -6 at hi give 2 / 8 = 0.25.
        const uint32_t lo = pt[i] < pt[j] ? pt[i] : pt[j], hi = pt[i] < pt[j] ? pt[j] : pt[i];
        const float tt = dist[lo] / (dist[lo] - dist[hi]);
        const uint64_t key = EdgeKey_of(lo, hi);
        int32_t id = -1;
        if (!EdgeKeyMap_find(&w.cut_points, key, &id)) {
          const Vec3 a = VectorArray_get(&in->positions, lo), b = VectorArray_get(&in->positions, hi);
          const Vec3 p = to_plane(Vec3{a.x + (b.x - a.x) * tt, a.y + (b.y - a.y) * tt, a.z + (b.z - a.z) * tt});
          int is_new = 0;
          const PlanarCutStatus why = place(p, !raw_points, &id, &is_new);
          if (why != kPlanarCutDone) return Fail(out, status, why);
          if (!EdgeKeyMap_insert(&w.cut_points, key, id)) return Fail(out, status, kPlanarCutOutOfMemory);
          // A point welded to an earlier one adds no record, which keeps record j in step with
          // output point j.
          if (track && is_new &&
              !PushRecord(&w.pa, &w.pb, &w.pw, static_cast<int32_t>(lo), static_cast<int32_t>(hi), tt)) {
            return Fail(out, status, kPlanarCutOutOfMemory);
          }
        }
        // The weight counts from corner j to corner i; when j is hi, a tt of 0.25 turns into 0.75.
        entry[m++] = PlaneClipEntry{static_cast<uint32_t>(id), slot[j], slot[i], pt[j] == lo ? tt : 1.0f - tt};
      }
      if (si <= 0) {
        // Each kept input point is placed once and found again through point_map. Points on the
        // plane are also welded unless raw_points is set, so two input points can end in one
        // output point.
        if (point_map[pt[i]] < 0) {
          Vec3 p = VectorArray_get(&in->positions, pt[i]);
          if (si == 0) p = to_plane(p);
          int32_t id = -1;
          int is_new = 0;
          const PlanarCutStatus why = place(p, si == 0 && !raw_points, &id, &is_new);
          if (why != kPlanarCutDone) return Fail(out, status, why);
          point_map[pt[i]] = id;
          if (track && is_new &&
              !PushRecord(&w.pa, &w.pb, &w.pw, static_cast<int32_t>(pt[i]), static_cast<int32_t>(pt[i]), 0.0f)) {
            return Fail(out, status, kPlanarCutOutOfMemory);
          }
        }
        entry[m++] = PlaneClipEntry{static_cast<uint32_t>(point_map[pt[i]]), slot[i], slot[i], 0.0f};
      }
    }
    if (m < 3) continue;
    const uint64_t before = Geometry_face_count(out);
    if (!PlaneCut_emit_polygon(out, in, normals, entry, m, &w.ca, &w.cb, &w.cw, track)) {
      return Fail(out, status,
                  Geometry_corner_count(out) + 3 > kGeometryIndexMax ? kPlanarCutPastLimit : kPlanarCutOutOfMemory);
    }
    if (keys) {
      for (uint64_t f = before; f < Geometry_face_count(out); ++f) keys[f] = static_cast<uint32_t>(w.tri_faces.data[t]);
    }
    if (o.cap) {
      for (uint32_t k = 0; k < m; ++k) {
        const PlaneClipEntry& a = entry[k];
        const PlaneClipEntry& b = entry[(k + 1) % m];
        auto on_plane = [&](const PlaneClipEntry& x) {
          // Entries hold output indices while dist is indexed by input points, so the test goes
          // back through the corner.
          return x.corner_a != x.corner_b || dist[in->corner_points.data[x.corner_a]] == 0.0f;
        };
        if (!on_plane(a) || !on_plane(b) || a.point == b.point) continue;
        const uint64_t key = EdgeKey_of(a.point, b.point);
        int32_t count = 0;
        // An edge not seen before leaves count at 0. An edge used once is open and goes to the
        // cap; one used twice already joins two kept faces.
        EdgeKeyMap_find(&w.cap_edges, key, &count);
        if (!EdgeKeyMap_insert(&w.cap_edges, key, count + 1)) return Fail(out, status, kPlanarCutOutOfMemory);
      }
    }
  }
  const uint64_t out_corners = Geometry_corner_count(out);
  if (out->has_normals) VectorArray_truncate(&out->normals, out_corners);

  // Polygons that were triangulated become polygons again.
  if (keys && !Cut_remerge_polygons(out, keys, Geometry_face_count(out), out->has_normals ? 1 : 0,
                                    track ? &w.ca : nullptr, track ? &w.cb : nullptr, track ? &w.cw : nullptr,
                                    nullptr)) {
    return Fail(out, status, kPlanarCutOutOfMemory);
  }
  // Taken after the merge, which can change the face and corner counts. Faces from first_cap on
  // are caps.
  const uint64_t first_cap = Geometry_face_count(out);
  const uint64_t first_cap_corner = Geometry_corner_count(out);

  if (o.cap && first_cap > 0) {
    const uint64_t* ck = w.cap_edges.keys;
    for (uint64_t s = 0; ck && s < w.cap_edges.capacity; ++s) {
      if (ck[s] == kEdgeKeyEmpty || w.cap_edges.values[s] != 1) continue;
      if (!IntArray_push(&w.cap_list, static_cast<int32_t>(ck[s] >> 32)) ||
          !IntArray_push(&w.cap_list, static_cast<int32_t>(ck[s] & 0xFFFFFFFFull))) {
        return Fail(out, status, kPlanarCutOutOfMemory);
      }
    }
    if (w.cap_list.count > 0) {
      // The caller's detail comes unclamped: the largest one keeps the
      // largest mode instead of wrapping round.
      const int32_t patch_mode = o.cap_detail < INT32_MAX ? o.cap_detail + 1 : INT32_MAX;
      // Detail -1 with triangulate set gives triangles, 0 gives the polygon mode whatever
      // triangulate says, and 3 gives mode 4.
      const int32_t mode = o.cap_detail < 0 ? (o.triangulate ? kCapModeTriangles : kCapModePolygon)
                                            : (o.cap_detail == 0 ? kCapModePolygon : patch_mode);
      CapFillScratch_init(&w.caps);
      if (!CapLoops_from_edges(out, &w.cap_list, plane, snap, &w.caps, mode)) {
        return Fail(out, status, kPlanarCutOutOfMemory);
      }
    }
  }
  const uint64_t total_corners = Geometry_corner_count(out);
  if (with_flags && !IntArray_resize_fill(&out->corner_flags, total_corners, 0)) {
    return Fail(out, status, kPlanarCutOutOfMemory);
  }
  // Runs once the caps are in, so the new arrays get their full size. Cap corners lie past the end
  // of ca and find no source.
  if (track && !PlaneCut_transfer_attributes(out, in, &w.ca, &w.cb, &w.cw, &w.pa, &w.pb, &w.pw)) {
    return Fail(out, status, kPlanarCutOutOfMemory);
  }
  // Cap corners carry no uv or colour.
  for (VectorArray* ch : {with_uvs ? &out->uvs : nullptr, with_colors ? &out->colors : nullptr}) {
    if (!ch) continue;
    if (ch->count > first_cap_corner) VectorArray_truncate(ch, first_cap_corner);
    if (!VectorArray_resize_fill(ch, total_corners, Vec3{0, 0, 0})) return Fail(out, status, kPlanarCutOutOfMemory);
  }
  if (out->has_normals && out->normals.count != total_corners) {
    if (!VectorArray_resize_fill(&out->normals, total_corners, Vec3_normalize(n))) {
      return Fail(out, status, kPlanarCutOutOfMemory);
    }
  }
  const uint64_t total_faces = Geometry_face_count(out);
  if (out_labels) {
    PodArray_clear(AsPod(out_labels));
    if (!PodArray_reserve(AsPod(out_labels), total_faces)) return Fail(out, status, kPlanarCutOutOfMemory);
    for (uint64_t f = 0; f < total_faces; ++f) {
      int32_t label = cap_label;
      if (f < first_cap) {
        label = 0;
        const uint32_t corner = static_cast<uint32_t>(out->face_offsets.data[f]);
        if (in_labels && corner < w.ca.count) {
          // Goes from the face's first corner to its input corner, then to the input face: a ca
          // entry of 14 leads to the face that contains corner 14. Without in_labels the face
          // keeps 0.
          const uint32_t src = PlaneCut_face_of_corner(in, static_cast<uint32_t>(w.ca.data[corner]));
          if (src < in_labels->count) label = in_labels->data[src];
        }
      }
      IntArray_push(out_labels, label);
    }
  }
  Geometry_invalidate(out);
  if (OpSelections_current(nullptr)) {
    IntArray cap_faces{};
    // Caps were appended last, so they form one run at the end. If a push fails the list stays
    // short, but the cut still stands.
    for (uint64_t f = first_cap; f < total_faces; ++f) {
      if (!IntArray_push(&cap_faces, static_cast<int32_t>(f))) break;
    }
    Slice_write_selections(out, plane, 1, kSelectionToleranceFactor * snap, 0, &cap_faces);
    PodArray_free(AsPod(&cap_faces));
  }
  return out;
}

}  // namespace brim
