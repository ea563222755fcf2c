// Slice_scheduled: all planes of a multi-plane slice in one pass over a
// triangle mesh, each triangle entering just before the first plane that
// can touch it.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cut/helpers/cut_helpers.h"
#include "cut/plane_cut/plane_cut.h"
#include "cut/slice/slice.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// Cuts a triangle mesh by several planes while touching each triangle as late as possible.
// Slice_scheduled codes each point by the first plane it reaches, sorts the triangles into one
// bucket per plane, then alternates between appending a bucket and cutting the accumulated mesh in
// place. Triangles clear of the planes are appended after the last cut. A label array runs
// parallel to the faces of out throughout and tells caps from source faces; it must be extended
// after each append and before the next cut. Unused points stay until the final compaction, so
// source point indices remain valid while appending.
constexpr uint8_t kBeyond = 128;
constexpr uint8_t kOutside = 255;
constexpr uint32_t kCapLabelBit = 0x80000000u;

// A channel with one value per corner is read by corner; one of another length is taken as per
// point and read through the corner's point index. An index past the end gives the zero vector.
Vec3 ChannelAt(const VectorArray& ch, const Geometry* g, uint64_t corner) {
  const uint64_t corners = Geometry_corner_count(g);
  uint64_t i = corner;
  if (ch.count != corners) i = static_cast<uint32_t>(g->corner_points.data[corner]);
  return i < ch.count ? VectorArray_get(&ch, i) : Vec3{0, 0, 0};
}

// Labels extended to `faces`: 0, or with tracking the source face + 1 of
// each face just appended from the bucket.
bool SourceLabels(IntArray* labels, uint64_t faces, const uint32_t* appended, bool track) {
  const uint64_t old = labels->count;
  if (!IntArray_resize_fill(labels, faces, 0)) return false;
  if (track) {
    // The labels already there belong to faces from earlier buckets and cuts, so the k-th new face
    // matches appended[k - old]. The + 1 keeps 0 free: source face 0 gets label 1.
    for (uint64_t k = old; k < faces; ++k) labels->data[k] = static_cast<int32_t>(appended[k - old] + 1);
  }
  return true;
}

}  // namespace

// Copies the listed triangles with their channels, keeping point indices as they are, so out must
// already hold the points of src in the same order. src must be triangles, since corners are found
// at 3 * t.
int Slice_append_triangles(Geometry* out, const Geometry* src, const VectorArray* normals, const uint32_t* list,
                           uint64_t count) {
  const uint64_t corners = Geometry_corner_count(out);
  const uint64_t add = 3 * count;
  // Corner offsets are stored as int32_t, so the limit is checked before anything is written.
  if (corners + add > kGeometryIndexMax) return 0;
  const bool with_normals = normals && normals->count > 0;
  const bool with_uvs = out->has_uvs && src->uvs.count > 0;
  const bool with_colors = out->has_colors && src->colors.count > 0;
  const bool with_flags = src->corner_flags.count > 0;
  // Room for the arrays is reserved up front, which is why the pushes in the loop below go
  // unchecked. A failure here adds no triangle.
  if (!PodArray_reserve_more(AsPod(&out->corner_points), add) || !PodArray_reserve_more(AsPod(&out->face_offsets), count) ||
      (with_normals && !VectorArray_reserve_more(&out->normals, add)) ||
      (with_uvs && !VectorArray_reserve_more(&out->uvs, add)) ||
      (with_colors && !VectorArray_reserve_more(&out->colors, add)) ||
      (with_flags && !PodArray_reserve_more(AsPod(&out->corner_flags), add))) {
    return 0;
  }
  for (uint64_t k = 0; k < count; ++k) {
    const uint64_t t = list[k];
    for (uint64_t c = 3 * t; c < 3 * t + 3; ++c) {
      IntArray_push(&out->corner_points, src->corner_points.data[c]);
      if (with_normals) VectorArray_push(&out->normals, ChannelAt(*normals, src, c));
      if (with_uvs) VectorArray_push(&out->uvs, ChannelAt(src->uvs, src, c));
      if (with_colors) VectorArray_push(&out->colors, ChannelAt(src->colors, src, c));
      if (with_flags) IntArray_push(&out->corner_flags, c < src->corner_flags.count ? src->corner_flags.data[c] : 0);
    }
    IntArray_push(&out->face_offsets, static_cast<int32_t>(Geometry_corner_count(out)));
  }
  return 1;
}

// Drops points no corner uses and keeps the order of the rest. With five points and corners using
// 1, 3 and 4, the map becomes -1, 0, -1, 1, 2. Only positions and corner indices are rewritten, so
// other data stored per point would no longer line up.
int Slice_compact_points(Geometry* g) {
  const uint64_t points = Geometry_point_count(g);
  int32_t* map = static_cast<int32_t*>(Heap_alloc_array(points + 1, sizeof(int32_t)));
  if (!map) return 0;
  for (uint64_t i = 0; i < points; ++i) map[i] = -1;
  const uint64_t corners = Geometry_corner_count(g);
  for (uint64_t c = 0; c < corners; ++c) map[g->corner_points.data[c]] = 0;
  int32_t next = 0;
  for (uint64_t i = 0; i < points; ++i) {
    if (map[i] < 0) continue;
    map[i] = next;
    // next never exceeds i, so moving positions forward in place overwrites no point still to be
    // read.
    if (static_cast<uint64_t>(next) != i) VectorArray_set(&g->positions, next, VectorArray_get(&g->positions, i));
    ++next;
  }
  for (uint64_t c = 0; c < corners; ++c) g->corner_points.data[c] = map[g->corner_points.data[c]];
  VectorArray_truncate(&g->positions, static_cast<uint64_t>(next));
  Heap_free(map);
  return 1;
}

Geometry* Slice_scheduled(Geometry* out, const Geometry* src, const SliceOptions* options, const CutPlane* planes,
                          uint32_t count, float eps, IntArray* cap_faces, IntArray* cap_planes, IntArray* labels_out,
                          int32_t tracked) {
  Geometry_init(out);
  InplaceCutScratch scratch;
  InplaceCutScratch_init(&scratch);
  HeapScope scope;
  IntArray labels{};
  VectorArray computed{};
  const uint64_t points = Geometry_point_count(src);
  const uint64_t faces = Geometry_face_count(src);
  const bool track = src->attributes.count > 0 || tracked == 1;
  const bool keep_labels = track || cap_faces != nullptr;
  // Shared exit for failures: frees the working arrays and leaves out as a freshly initialised
  // mesh. The HeapScope arrays are not freed here.
  auto fail = [&]() {
    InplaceCutScratch_free(&scratch);
    PodArray_free(AsPod(&labels));
    VectorArray_free(&computed);
    Geometry_free(out);
    Geometry_init(out);
    return out;
  };
  uint8_t* point_code = scope.alloc_array<uint8_t>(points + 1);
  uint8_t* face_code = scope.alloc_array<uint8_t>(faces + 1);
  uint32_t* list = scope.alloc_array<uint32_t>(faces + 1);
  if (!point_code || !face_code || !list || count > static_cast<uint32_t>(kSliceMaxPlanes)) return fail();
  const bool profile = std::getenv("BRIM_SLICE_PROFILE") != nullptr;
  const double t0 = profile ? Cut_clock_ms() : 0.0;
  for (uint64_t i = 0; i < points; ++i) {
    const Vec3 p = VectorArray_get(&src->positions, i);
    // The code is the first plane the point is on or beyond, with kBeyond added when it is past
    // the tolerance. A point strictly inside the planes keeps the value count. Planes before the
    // coded one have the point on their kept side by more than eps.
    uint8_t code = static_cast<uint8_t>(count);
    for (uint32_t j = 0; j < count; ++j) {
      const double s = double(planes[j].n[0]) * p.x + double(planes[j].n[1]) * p.y + double(planes[j].n[2]) * p.z -
                       planes[j].d;
      if (s >= -double(eps)) {
        code = static_cast<uint8_t>(j | (s > double(eps) ? kBeyond : 0));
        break;
      }
    }
    point_code[i] = code;
  }
  uint64_t bucket_start[kSliceMaxPlanes + 2] = {};
  for (uint64_t f = 0; f < faces; ++f) {
    const int32_t* c = src->corner_points.data + 3 * f;
    const uint8_t a = point_code[c[0]], b = point_code[c[1]], d = point_code[c[2]];
    uint8_t code;
    // Equal codes with kBeyond mean the three corners lie beyond the same plane and inside the
    // earlier ones. That plane would remove the triangle whole, so it is never appended.
    if (a == b && b == d && (a & kBeyond)) {
      code = kOutside;
    } else {
      const uint8_t x = a & 0x7F, y = b & 0x7F, z = d & 0x7F;
      // The lowest plane among the corners decides: corner planes 2, 5 and 3 put the triangle in
      // bucket 2. Planes 0 and 1 would have left it unchanged.
      code = x < y ? (x < z ? x : z) : (y < z ? y : z);
      // Counted one slot ahead so that the running sum turns counts into starts. With two planes
      // and bucket sizes 3, 0 and 2 the array goes from 0, 3, 0, 2 to 0, 3, 3, 5, and bucket j
      // spans bucket_start[j] to bucket_start[j + 1].
      ++bucket_start[code + 1];
    }
    face_code[f] = code;
  }
  for (uint32_t j = 1; j <= count + 1; ++j) bucket_start[j] += bucket_start[j - 1];
  uint64_t fill[kSliceMaxPlanes + 1];
  // The fill cursors are a copy because bucket_start is needed again for the appends.
  for (uint32_t j = 0; j <= count; ++j) fill[j] = bucket_start[j];
  for (uint64_t f = 0; f < faces; ++f) {
    if (face_code[f] != kOutside) list[fill[face_code[f]]++] = static_cast<uint32_t>(f);
  }
  const double t1 = profile ? Cut_clock_ms() : 0.0;
  const VectorArray* normals = &src->normals;
  if (options->normals_mode != 0 || !src->has_normals || src->normals.count == 0) {
    computed = Slice_corner_normals(src);
    normals = &computed;
  }
  // The positions are copied whole so that corner indices of src can be appended unchanged.
  if (normals->count == 0 || !VectorArray_copy(&src->positions, &out->positions)) return fail();
  out->has_normals = 1;
  out->has_uvs = src->has_uvs;
  out->has_colors = src->has_colors;
  const double t2 = profile ? Cut_clock_ms() : 0.0;
  SliceOptions v = *options;
  // Normals were settled above, so the cuts just carry them. Triangulated caps keep the mesh in
  // triangles for the planes that follow.
  v.normals_mode = 0;
  v.triangulate = 1;
  for (uint32_t j = 0; j < count; ++j) {
    if (!Slice_append_triangles(out, src, normals, list + bucket_start[j], bucket_start[j + 1] - bucket_start[j])) {
      return fail();
    }
    if (keep_labels && !SourceLabels(&labels, Geometry_face_count(out), list + bucket_start[j], track)) return fail();
    // With tracking, positive labels are source faces, so caps get the top bit and turn negative:
    // plane 2 becomes 0x80000003. Without tracking, source faces are 0 and the cap label is simply
    // plane + 1.
    const int32_t cap_label = static_cast<int32_t>(track ? ((j + 1) | kCapLabelBit) : (j + 1));
    if (Geometry_corner_count(out) > 0 &&
        !PlaneCut_in_place(out, &planes[j], eps, &v, 1, keep_labels ? &labels : nullptr, cap_label, &scratch)) {
      return fail();
    }
  }
  const double t3 = profile ? Cut_clock_ms() : 0.0;
  // The last bucket holds triangles no plane reaches, so it skips the cuts entirely.
  if (!Slice_append_triangles(out, src, normals, list + bucket_start[count], bucket_start[count + 1] - bucket_start[count])) {
    return fail();
  }
  if (keep_labels && !SourceLabels(&labels, Geometry_face_count(out), list + bucket_start[count], track)) return fail();
  if (cap_faces) {
    for (uint64_t k = 0; k < labels.count; ++k) {
      const int32_t label = labels.data[k];
      if (track ? label >= 0 : label == 0) continue;
      // Undoes the cap label: clearing the top bit of 0x80000003 leaves 3, hence plane 2.
      const int32_t plane = static_cast<int32_t>(static_cast<uint32_t>(label) & ~kCapLabelBit) - 1;
      if (!IntArray_push(cap_faces, static_cast<int32_t>(k)) || (cap_planes && !IntArray_push(cap_planes, plane))) {
        return fail();
      }
    }
  }
  const double t4 = profile ? Cut_clock_ms() : 0.0;
  if (!Slice_compact_points(out)) return fail();
  if (track && labels_out && !PodArray_copy(AsPod(&labels), AsPod(labels_out))) return fail();
  const double t5 = profile ? Cut_clock_ms() : 0.0;
  if (options->normals_mode != 0) VectorArray_normalize(&out->normals, 1e-20f, Vec3{0, 0, 0});
  if (profile) {
    std::fprintf(stderr, "scheduled schedule=%.3f prep=%.3f cuts=%.3f append=%.3f compact=%.3f normalize=%.3f\n",
                 t1 - t0, t2 - t1, t3 - t2, t4 - t3, t5 - t4, Cut_clock_ms() - t5);
  }
  InplaceCutScratch_free(&scratch);
  PodArray_free(AsPod(&labels));
  VectorArray_free(&computed);
  Geometry_invalidate(out);
  return out;
}

}  // namespace brim
