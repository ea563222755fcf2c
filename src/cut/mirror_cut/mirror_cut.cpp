// MirrorCut_run: cut, reflect the kept half, flip it and join the halves.
#include "cut/mirror_cut/mirror_cut.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "cut/helpers/cut_helpers.h"
#include "cut/plane_cut/plane_cut.h"
#include "geometry/edit/geometry_edit.h"
#include "geometry/selections/op_selections.h"
#include "geometry/weld/weld.h"
#include "meshops/topology_edits/topology_edits.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

constexpr uint64_t kReflectParallelFrom = 100000;
constexpr uint64_t kReflectGrain = 4096;
// A normal this close to a coordinate axis is treated as that axis, so reflection changes a single
// coordinate and leaves the other two bit for bit as they were.
constexpr float kAxisMajor = 0.999999f;
constexpr float kAxisMinor = 1e-6f;
constexpr float kMinTolerance = 1e-12f;

// The job borrows the array's pointers, so the array must not be resized or freed until the run
// has finished. The plane values are also copied into eight lanes for the block loops.
void FillJob(ReflectJob* j, VectorArray* a, Vec3 n, float offset, uint32_t axis) {
  j->x = a->x.data;
  j->y = a->y.data;
  j->z = a->z.data;
  for (int k = 0; k < 8; ++k) {
    j->nx8[k] = n.x, j->ny8[k] = n.y, j->nz8[k] = n.z;
    j->offset8[k] = offset, j->twice_offset8[k] = 2.0f * offset;
  }
  j->offset = offset;
  j->nx = n.x, j->ny = n.y, j->nz = n.z;
  j->axis = axis;
}

// Small counts run on the calling thread as one range; larger ones are split. The bodies change
// points in place and independently, so both ways give the same result.
void Run(ReflectJob* job, uint64_t count, ParallelBody body) {
  if (count < kReflectParallelFrom) {
    body(job, 0, 0, count);
  } else {
    Parallel_for(0, count, kReflectGrain, body, job);
  }
}

// Expects axis 1, 2 or 3. Axis 0 means a slanted plane and must be handled before this call, since
// it would fall through to z here.
float* AxisArray(const ReflectJob* j, float* sign_component) {
  *sign_component = j->axis == 1 ? j->nx : (j->axis == 2 ? j->ny : j->nz);
  return j->axis == 1 ? j->x : (j->axis == 2 ? j->y : j->z);
}

}  // namespace

MirrorCutOptions* MirrorCutOptions_init(MirrorCutOptions* o) {
  *o = MirrorCutOptions{{1, 0, 0}, 0.5f, {0, 0, 0}, 1, 1, 1, 1, 1e-5f, 1e-6f, 0};
  return o;
}

// Moves each point by twice its distance through the plane, p - 2 (n . p - offset) n. Points are
// overwritten, so running the same range twice restores them up to rounding.
void MirrorCut_reflect_points(void* context, uint32_t, uint64_t first, uint64_t end) {
  const ReflectJob* j = static_cast<const ReflectJob*>(context);
  if (j->axis != 0) {
    float s;
    float* a = AxisArray(j, &s);
    // Both branches are exact mirrors of the plane x = offset (or -offset
    // for a negative axis); 8 lanes then the tail, the same formula.
    uint64_t i = first;
    // For the plane x = 3, a normal of +x has offset 3 and gives 6 - x; a normal of -x has offset
    // -3 and gives -x + 6. Either way x = 5 lands on 1.
    if (s >= 0) {
      for (; i + 8 <= end; i += 8) {
        for (int k = 0; k < 8; ++k) a[i + k] = j->twice_offset8[k] - a[i + k];
      }
      for (; i < end; ++i) a[i] = 2.0f * j->offset - a[i];
    } else {
      for (; i + 8 <= end; i += 8) {
        for (int k = 0; k < 8; ++k) a[i + k] = -a[i + k] - j->twice_offset8[k];
      }
      for (; i < end; ++i) a[i] = -a[i] - 2.0f * j->offset;
    }
    return;
  }
  uint64_t i = first;
  for (; i + 8 <= end; i += 8) {
    for (int k = 0; k < 8; ++k) {
      const uint64_t q = i + k;
      // The distance is taken before any of the three coordinates is overwritten.
      const float d = j->nx8[k] * j->x[q] + j->ny8[k] * j->y[q] + j->nz8[k] * j->z[q] - j->offset8[k];
      j->x[q] -= 2.0f * d * j->nx8[k];
      j->y[q] -= 2.0f * d * j->ny8[k];
      j->z[q] -= 2.0f * d * j->nz8[k];
    }
  }
  for (; i < end; ++i) {
    const float d = j->nx * j->x[i] + j->ny * j->y[i] + j->nz * j->z[i] - j->offset;
    j->x[i] -= 2.0f * d * j->nx;
    j->y[i] -= 2.0f * d * j->ny;
    j->z[i] -= 2.0f * d * j->nz;
  }
}

// Directions have no position, so the plane's offset plays no part. On an axis plane this comes
// down to negating one component, whichever way the normal points.
void MirrorCut_reflect_normals(void* context, uint32_t, uint64_t first, uint64_t end) {
  const ReflectJob* j = static_cast<const ReflectJob*>(context);
  if (j->axis != 0) {
    float s;
    float* a = AxisArray(j, &s);
    for (uint64_t i = first; i < end; ++i) a[i] = -a[i];
    return;
  }
  for (uint64_t i = first; i < end; ++i) {
    const float d = j->nx * j->x[i] + j->ny * j->y[i] + j->nz * j->z[i];
    j->x[i] -= 2.0f * d * j->nx;
    j->y[i] -= 2.0f * d * j->ny;
    j->z[i] -= 2.0f * d * j->nz;
  }
}

// Sets the caller's current selection list aside while the cut runs and puts it back afterwards,
// so the cut does not work on that list.
Geometry* MirrorCut_slice_detached(Geometry* out, const Geometry* source, float nx, float ny, float nz, float d,
                                   float snap, const SliceOptions* options) {
  OpSelectionList* saved = OpSelections_current(nullptr);
  OpSelections_reset_current();
  const CutPlane plane{{nx, ny, nz}, d};
  PlaneCut_run(out, source, &plane, snap, options, nullptr, nullptr, 0, 0);
  if (saved) OpSelections_set_current(saved);
  return out;
}

// Joins r, the reflected copy of k, onto k. Both must have the same points, faces and corner
// counts in the same order, because point j of r is taken as the twin of point j of k. A return of
// 0 can leave k partly extended, so the caller has to discard it.
int MirrorCut_append_welded(Geometry* k, const Geometry* r, Vec3 n, float offset, float tol, uint32_t weld) {
  const uint64_t P = Geometry_point_count(k), M = Geometry_corner_count(k), F = Geometry_face_count(k);
  // Indices are stored as signed 32-bit values, so the doubled counts are checked before anything
  // is allocated.
  if (2 * P > kGeometryIndexMax || 2 * M > kGeometryIndexMax) return 0;
  uint32_t* map = static_cast<uint32_t*>(Heap_alloc_array(P + 1, sizeof(uint32_t)));
  // Room for the full doubled size is reserved up front, which is why the pushes below go
  // unchecked.
  if (!map || !VectorArray_reserve(&k->positions, 2 * P) || !PodArray_reserve(AsPod(&k->corner_points), 2 * M) ||
      !PodArray_reserve(AsPod(&k->face_offsets), 2 * F + 1)) {
    Heap_free(map);
    return 0;
  }
  uint64_t next = P;
  for (uint64_t j = 0; j < P; ++j) {
    const Vec3 p = VectorArray_get(&k->positions, j);
    // A point within tol of the plane is shared by both halves: it is projected onto the plane and
    // its twin is dropped. With four points of which only point 1 lies on the plane, map becomes
    // 4, 1, 5, 6.
    const float d = Vec3_dot(n, p) - offset;
    if (weld && -tol <= d && d <= tol) {
      map[j] = static_cast<uint32_t>(j);
      VectorArray_set(&k->positions, j, Vec3_sub(p, Vec3_scale(n, d)));
    } else {
      map[j] = static_cast<uint32_t>(next);
      VectorArray_push(&k->positions, VectorArray_get(&r->positions, j));
      ++next;
    }
  }
  VectorArray* kc[3] = {k->has_normals ? &k->normals : nullptr, k->has_uvs ? &k->uvs : nullptr,
                        k->has_colors ? &k->colors : nullptr};
  const VectorArray* rc[3] = {&r->normals, &r->uvs, &r->colors};
  for (int c = 0; c < 3; ++c) {
    if (!kc[c]) continue;
    // These channels hold one value per corner, so welding points does not shorten them and the
    // copy's values are appended whole.
    if (kc[c]->count != M || rc[c]->count != M || !VectorArray_reserve(kc[c], 2 * M) ||
        !VectorArray_append(kc[c], rc[c])) {
      Heap_free(map);
      return 0;
    }
  }
  if (k->corner_flags.count > 0) {
    if (!PodArray_reserve(AsPod(&k->corner_flags), 2 * M) || !PodArray_append(AsPod(&k->corner_flags), AsPod(&r->corner_flags))) {
      Heap_free(map);
      return 0;
    }
  }
  for (uint64_t c = 0; c < M; ++c) {
    // The copy's corners still use its own numbering; map turns them into indices of the joined
    // mesh.
    IntArray_push(&k->corner_points, static_cast<int32_t>(map[static_cast<uint32_t>(r->corner_points.data[c])]));
  }
  // The last offset of k already serves as the start of the first added face, so the copy's first
  // offset is skipped. Two triangles with offsets 0, 3, 6 continue with 9 and 12.
  for (uint64_t f = 0; f < F; ++f) IntArray_push(&k->face_offsets, r->face_offsets.data[f + 1] + static_cast<int32_t>(M));
  Heap_free(map);
  return 1;
}

namespace {

// The cut, the reflection and the join; false when a step with a status
// fails (the caller then empties the result).
bool Mirror(Geometry* out, const Geometry* source, const MirrorCutOptions* options) {
  MirrorCutOptions defaults;
  const MirrorCutOptions& o = options ? *options : *MirrorCutOptions_init(&defaults);
  const bool profile = std::getenv("BRIM_SLICE_PROFILE") != nullptr;
  const double t0 = profile ? Cut_clock_ms() : 0.0;
  double t1 = 0, t2 = 0, t3 = 0;
  Geometry_init(out);
  Geometry cut, copy;
  Geometry_init(&cut);
  Geometry_init(&copy);
  // Both work meshes go on every path (freeing twice is harmless).
  struct Release {
    Geometry* a;
    Geometry* b;
    ~Release() {
      Geometry_free(a);
      Geometry_free(b);
    }
  } release{&cut, &copy};
  // An empty source counts as success with an empty result.
  if (!source || Geometry_point_count(source) == 0 || Geometry_face_count(source) == 0) return true;
  const Vec3 n = Slice_unit_normal(o.normal);
  const float size = Cut_extent(source);
  // Without a usable value from the options, both tolerances follow the mesh size. The floor below
  // keeps them above zero for tiny meshes.
  float eps = (o.plane_epsilon > 0 && std::isfinite(o.plane_epsilon)) ? o.plane_epsilon : size * 1e-6f;
  float tol = (o.weld_distance > 0 && std::isfinite(o.weld_distance)) ? o.weld_distance : size * 1e-5f;
  eps = std::fmax(eps, kMinTolerance);
  tol = std::fmax(tol, kMinTolerance);
  const uint64_t points = Geometry_point_count(source);
  float lo = 0, hi = 0;
  // Finds the range of the source along the normal, which the relative position and the early exit
  // both use.
  for (uint64_t i = 0; i < points; ++i) {
    const float d = Vec3_dot(n, VectorArray_get(&source->positions, i));
    if (i == 0 || d < lo) lo = d;
    if (i == 0 || d > hi) hi = d;
  }
  const float extent = hi - lo;
  float offset;
  // A non-finite position falls back to the middle, since the clamp alone would let NaN through.
  float t = std::isfinite(o.position) ? o.position : 0.5f;
  t = t < 0 ? 0 : (t > 1 ? 1 : t);
  if (o.relative) {
    // With lo = -2, extent 4 and t = 0.25, the plane sits at -1.
    offset = lo + t * extent;
  } else {
    Vec3 origin{o.origin[0], o.origin[1], o.origin[2]};
    if (!std::isfinite(origin.x) || !std::isfinite(origin.y) || !std::isfinite(origin.z)) origin = Vec3{0, 0, 0};
    offset = Vec3_dot(n, origin);
  }
  const float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
  uint32_t axis = 0;
  if (ax >= kAxisMajor && ay <= kAxisMinor && az <= kAxisMinor) axis = 1;
  if (ay >= kAxisMajor && ax <= kAxisMinor && az <= kAxisMinor) axis = 2;
  if (az >= kAxisMajor && ax <= kAxisMinor && ay <= kAxisMinor) axis = 3;

  if (o.cut) {
    // The whole mesh lies on the discarded side, so the answer is empty without running the cut. A
    // mesh flat along the normal skips this shortcut and goes through the cut.
    if (extent > eps && ((o.keep_positive && offset >= hi) || (!o.keep_positive && lo >= offset))) return true;
    SliceOptions so;
    SliceOptions_init(&so);
    so.normal[0] = n.x, so.normal[1] = n.y, so.normal[2] = n.z;
    so.position = t;
    so.keep_positive = static_cast<int32_t>(o.keep_positive);
    // The opening stays uncapped because the mirrored half is joined there; a cap would end up as
    // a wall inside the result.
    so.cap = 0;
    so.weld_distance = tol;
    so.plane_epsilon = eps;
    so.normals_mode = o.recompute_normals ? -1 : 0;
    Geometry_free(&cut);  // the cut starts it afresh
    // Negating both normal and offset names the same plane with its two sides swapped.
    if (o.keep_positive) {
      MirrorCut_slice_detached(&cut, source, -n.x, -n.y, -n.z, -offset, eps, &so);
    } else {
      MirrorCut_slice_detached(&cut, source, n.x, n.y, n.z, offset, eps, &so);
    }
    if (profile) t1 = Cut_clock_ms();
    // Faces lying in the plane would be doubled onto themselves.
    IntArray flat{};
    const uint64_t faces = Geometry_face_count(&cut);
    for (uint64_t f = 0; f < faces; ++f) {
      const int32_t s = cut.face_offsets.data[f], e = cut.face_offsets.data[f + 1];
      // A face without corners is not counted as flat. Otherwise a single corner farther than tol
      // from the plane is enough to keep the face.
      bool all = e > s;
      for (int32_t c = s; c < e && all; ++c) {
        const float d = Vec3_dot(n, VectorArray_get(&cut.positions, cut.corner_points.data[c])) - offset;
        all = std::fabs(d) <= tol;
      }
      if (all && !IntArray_push(&flat, static_cast<int32_t>(f))) {
        PodArray_free(AsPod(&flat));
        return false;
      }
    }
    if (flat.count > 0) MeshOps_delete_faces(&cut, &flat, 1, 0);
    PodArray_free(AsPod(&flat));
  } else {
    if (!Geometry_copy(source, &cut)) return false;
    if (profile) t1 = Cut_clock_ms();
  }
  // Nothing is left to mirror, so the cut is handed over as it is.
  if (Geometry_face_count(&cut) == 0) {
    Geometry_move(out, &cut);
    Geometry_free(&cut);
    return true;
  }
  // The reflection works on a second mesh, because the kept half is needed unchanged for the join.
  if (!Geometry_copy(&cut, &copy)) return false;
  ReflectJob job;
  if (Geometry_point_count(&copy) > 0 && copy.positions.x.data && copy.positions.y.data && copy.positions.z.data) {
    FillJob(&job, &copy.positions, n, offset, axis);
    Run(&job, Geometry_point_count(&copy), MirrorCut_reflect_points);
  }
  if (copy.has_normals && copy.normals.count > 0) {
    // Offset 0, as normals are reflected through the origin.
    FillJob(&job, &copy.normals, n, 0.0f, axis);
    Run(&job, copy.normals.count, MirrorCut_reflect_normals);
  }
  const uint32_t had_normals = copy.has_normals;
  // Reflection reverses the winding, so the faces must be flipped. The normals already point the
  // right way after their own reflection, so they are hidden from the flip and merely reordered
  // afterwards.
  copy.has_normals = 0;
  MeshOps_flip(&copy);
  copy.has_normals = had_normals;
  if (had_normals && copy.normals.count == Geometry_corner_count(&copy)) {
    for (uint64_t f = 0; f < Geometry_face_count(&copy); ++f) {
      int64_t s = copy.face_offsets.data[f], e = copy.face_offsets.data[f + 1] - 1;
      // Reverses the normals within each face to match the flipped corners: n0, n1, n2 becomes n2,
      // n1, n0.
      for (; s < e; ++s, --e) {
        const Vec3 a = VectorArray_get(&copy.normals, s);
        VectorArray_set(&copy.normals, s, VectorArray_get(&copy.normals, e));
        VectorArray_set(&copy.normals, e, a);
      }
    }
  }
  if (profile) t2 = Cut_clock_ms();
  Geometry_move(out, &cut);
  Geometry_free(&cut);
  // The direct join does not carry attributes, so a mesh that has some takes the general append
  // and is welded afterwards.
  if (o.cut && out->attributes.count == 0) {
    if (!MirrorCut_append_welded(out, &copy, n, offset, tol, o.weld)) return false;
  } else {
    const uint64_t P = Geometry_point_count(out), M = Geometry_corner_count(out);
    if (!Geometry_append(out, &copy)) return false;
    if (o.weld && o.cut) {
      // One mark per point of the kept half, set when it lies on the plane.
      uint8_t* marks = static_cast<uint8_t*>(Heap_calloc(P + 1, 1));
      if (!marks) return false;
      for (uint64_t i = 0; i < P; ++i) {
        const Vec3 p = VectorArray_get(&out->positions, i);
        const float d = Vec3_dot(n, p) - offset;
        if (-tol <= d && d <= tol) {
          marks[i] = 1;
          VectorArray_set(&out->positions, i, Vec3_sub(p, Vec3_scale(n, d)));
        }
      }
      for (uint64_t c = M; c < Geometry_corner_count(out); ++c) {
        const uint64_t q = static_cast<uint32_t>(out->corner_points.data[c]);
        // Corners from M on belong to the copy, and its point i sits at P + i. With P = 100, a
        // corner on point 107 moves to point 7 if that one is marked; the compaction then drops
        // the unused 107.
        if (q >= P && q - P < P && marks[q - P]) out->corner_points.data[c] = static_cast<int32_t>(q - P);
      }
      Heap_free(marks);
      MeshOps_compact_unused_vertices(out);
    } else if (o.weld) {
      // Without a cut, faces may cross the plane. Points of both halves near the plane are
      // collected and left to the general merge, limited to that list.
      IntArray seam{};
      bool ok = true;
      for (uint64_t i = 0; i < Geometry_point_count(out) && ok; ++i) {
        const float d = Vec3_dot(n, VectorArray_get(&out->positions, i)) - offset;
        if (d * d <= tol * tol) ok = IntArray_push(&seam, static_cast<int32_t>(i)) != 0;
      }
      if (ok && seam.count > 0) Weld_merge_vertices(out, tol, 0, &seam);
      PodArray_free(AsPod(&seam));
      if (!ok) return false;
    }
  }
  if (profile) t3 = Cut_clock_ms();
  if (o.recompute_normals && Geometry_face_count(out) > 0) {
    // The old normals are released before the array is replaced; the fresh array then belongs to
    // out. They are computed after the weld, so that faces of both halves contribute to the points
    // on the seam.
    VectorArray_free(&out->normals);
    out->has_normals = 0;
    VectorArray fresh = Cut_triangle_vertex_normals(out);
    out->normals = fresh;
    out->has_normals = fresh.count > 0;
  }
  if (profile) {
    const double t4 = Cut_clock_ms();
    std::fprintf(stderr, "mirror slice=%.3f reflect=%.3f append=%.3f normals=%.3f\n", t1 - t0, t2 - t1, t3 - t2,
                 t4 - t3);
  }
  // Comes after the last edit, since positions, corners and normals were written directly above.
  Geometry_invalidate(out);
  return true;
}

}  // namespace

// Returns out in every case. A failure leaves a valid empty mesh, which a caller cannot tell apart
// from a cut that kept nothing.
Geometry* MirrorCut_run(Geometry* out, const Geometry* source, const MirrorCutOptions* options) {
  // Several steps without a status (the cut's channel carry, the
  // compaction, the seam weld, the fresh normals) fall back or drop what
  // they cannot carry when memory runs out, which gives another mesh; the
  // watch turns any of that into the failure answer, an empty mesh.
  HeapRefusalWatch watch;
  // The watch is read after Mirror has returned, so refusals during any of its steps are included.
  if (!Mirror(out, source, options) || watch.refused()) {
    Geometry_free(out);
    Geometry_init(out);
  }
  return out;
}

}  // namespace brim
