// PlaneCut_in_place: the plane cut of an attribute-free triangle mesh that
// moves the triangles it keeps instead of copying them.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cut/helpers/cut_helpers.h"
#include "cut/plane_cut/plane_cut.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// Scales the mesh extent into a weld distance when the options give no positive finite one: an
// extent of 200 gives 0.002.
constexpr float kMergeFraction = 1e-5f;

bool Present(uint32_t flag, const VectorArray& a) { return flag && a.count > 0; }

// Moves vector entries [from, from + n) to [to, to + n) (to <= from).
void MoveRun(VectorArray* a, uint64_t to, uint64_t from, uint64_t n) {
  if (to == from) return;
  std::memmove(a->x.data + to, a->x.data + from, n * sizeof(float));
  std::memmove(a->y.data + to, a->y.data + from, n * sizeof(float));
  std::memmove(a->z.data + to, a->z.data + from, n * sizeof(float));
}

void MoveRun(IntArray* a, uint64_t to, uint64_t from, uint64_t n) {
  if (to != from) std::memmove(a->data + to, a->data + from, n * sizeof(int32_t));
}

// Appends src's entries after the first `keep` entries of dst.
int AppendAfter(VectorArray* dst, uint64_t keep, const VectorArray* src) {
  // Entries past keep are leftovers from before the move and must go first, or the appended ones
  // would not line up with their corners.
  VectorArray_truncate(dst, keep);
  return VectorArray_append(dst, src);
}

}  // namespace

void InplaceCutScratch_init(InplaceCutScratch* s) {
  *s = InplaceCutScratch{};
  Geometry_init(&s->emit);
  EdgeKeyMap_init(&s->cut_points);
  EdgeKeyMap_init(&s->cap_edges);
  WeldGrid_zero(&s->grid);
  WeldGrid_zero(&s->caps.grid);
}

void InplaceCutScratch_free(InplaceCutScratch* s) {
  // The emit positions may be a view of the mesh's storage; forgetting them first keeps
  // Geometry_free from releasing memory the mesh owns.
  VectorArray_init(&s->emit.positions);
  Geometry_free(&s->emit);
  EdgeKeyMap_free(&s->cut_points);
  EdgeKeyMap_free(&s->cap_edges);
  WeldGrid_free(&s->grid);
  WeldPoints_free(&s->welded);
  CapFillScratch_free(&s->caps);
  for (IntArray* a : {&s->welded_to_mesh, &s->cap_list, &s->emitted_labels, &s->stamps}) PodArray_free(AsPod(a));
  PodArray_free(AsPod(&s->distances));
  Heap_free(s->classes);
  *s = InplaceCutScratch{};
}

// Removes the side the plane normal points to, in four steps: classify the triangles, emit the
// crossed ones into scratch, slide the kept ones forward, then append the emitted ones and the
// caps. Cut points are added to g's positions, and points no longer used are not removed here.
// labels, if given, must hold one entry per face. Returns 0 on refusal or failed allocation; once
// cut points have been added or triangles moved, g is then left partly changed.
int PlaneCut_in_place(Geometry* g, const CutPlane* plane, float snap, const SliceOptions* options, int32_t first,
                      IntArray* labels, int32_t cap_label, InplaceCutScratch* given) {
  InplaceCutScratch local;
  InplaceCutScratch* s = given;
  if (!s) {
    InplaceCutScratch_init(&local);
    s = &local;
  }
  SliceOptions defaults;
  const SliceOptions& o = options ? *options : *SliceOptions_init(&defaults);
  const bool profile = std::getenv("BRIM_SLICE_PROFILE") != nullptr;
  const double t0 = profile ? Cut_clock_ms() : 0.0;
  double t1 = 0, t2 = 0, t3 = 0;
  int result = 0;
  uint64_t crossed = 0;
  const uint64_t points = Geometry_point_count(g);
  const uint64_t faces = Geometry_face_count(g);
  const uint64_t corners = Geometry_corner_count(g);
  const Vec3 n{plane->n[0], plane->n[1], plane->n[2]};
  const bool with_normals = Present(g->has_normals, g->normals);
  const bool with_uvs = Present(g->has_uvs, g->uvs);
  const bool with_colors = Present(g->has_colors, g->colors);
  const bool with_flags = corners > 0 && g->corner_flags.count == corners;
  const bool with_labels = labels != nullptr;
  // The returns below go through this, so the borrowed positions are dropped and a local scratch
  // is freed; a scratch from the caller is left for its next pass.
  auto finish = [&](int r) {
    VectorArray_init(&s->emit.positions);
    if (s == &local) InplaceCutScratch_free(&local);
    return r;
  };
  // Scratch for this pass.
  const uint64_t old_stamps = s->stamps.count;
  if (!PodArray_resize(AsPod(&s->distances), points) || !PodArray_resize(AsPod(&s->stamps), points) ||
      !Heap_reserve_doubling(&s->classes, &s->class_capacity, faces + 1)) {
    return finish(0);
  }
  // Only the added stamps need zeroing, hence the count taken before the resize; older ones hold
  // earlier pass numbers.
  for (uint64_t i = old_stamps; i < points; ++i) s->stamps.data[i] = 0;
  ++s->pass;
  // Zero is avoided because it marks a point that no pass has seen.
  const int32_t pass = static_cast<int32_t>(s->pass & 0x7FFFFFFF) ? static_cast<int32_t>(s->pass & 0x7FFFFFFF) : 1;
  EdgeKeyMap_clear(&s->cut_points);
  EdgeKeyMap_clear(&s->cap_edges);
  if (g->attributes.count > 0 || corners != 3 * faces) return finish(0);
  if (with_labels && labels->count != faces) return finish(0);
  const float merge = (o.weld_distance > 0 && std::isfinite(o.weld_distance)) ? o.weld_distance
                                                                             : kMergeFraction * Cut_extent(g);
  WeldGrid_init(&s->grid, std::fmax(merge, snap));
  s->welded.count = 0;
  PodArray_clear(AsPod(&s->welded_to_mesh));

  float* dist = s->distances.data;
  // Only points that a corner names get a distance, once per pass thanks to the stamp. Entries for
  // other points are stale and must not be read.
  for (uint64_t c = 0; c < corners; ++c) {
    const uint32_t p = static_cast<uint32_t>(g->corner_points.data[c]);
    if (p >= points) return finish(0);
    if (s->stamps.data[p] == pass) continue;
    s->stamps.data[p] = pass;
    const Vec3 q = VectorArray_get(&g->positions, p);
    // Summed in double and set to exactly 0 within snap, so the triangles around a point see the
    // same sign and later tests can compare with 0. With snap 0.01, a distance of 0.004 becomes 0.
    const double d = double(n.x) * q.x + double(n.y) * q.y + double(n.z) * q.z - plane->d;
    dist[p] = std::fabs(d) <= snap ? 0.0f : static_cast<float>(d);
  }
  uint64_t kept = 0;
  for (uint64_t f = 0; f < faces; ++f) {
    const int32_t* c = g->corner_points.data + 3 * f;
    const float a = dist[c[0]], b = dist[c[1]], e = dist[c[2]];
    // 1 is kept whole, 0 is dropped and 2 goes through clipping. Distances -1, -2, 0 make class 2
    // though nothing is cut off, because a triangle touching the plane may supply a cap edge.
    uint8_t cls = (a < 0 && b < 0 && e < 0) ? 1 : ((a > 0 && b > 0 && e > 0) ? 0 : 2);
    // A kept triangle naming a point twice closes no neighbour and goes; one
    // of no area between three points stays, its edges are its
    // neighbours' too.
    if (cls == 1 && first && (c[0] == c[1] || c[1] == c[2] || c[0] == c[2])) cls = 0;
    s->classes[f] = cls;
    kept += cls == 1;
    crossed += cls == 2;
  }
  if (profile) t1 = Cut_clock_ms();
  if (kept == faces) return finish(1);

  // Emit the crossed triangles.
  Geometry* emit = &s->emit;
  VectorArray_init(&emit->positions);
  PodArray_clear(AsPod(&emit->corner_points));
  PodArray_clear(AsPod(&emit->face_offsets));
  PodArray_clear(AsPod(&emit->corner_flags));
  VectorArray_clear(&emit->normals);
  VectorArray_clear(&emit->uvs);
  VectorArray_clear(&emit->colors);
  PodArray_clear(AsPod(&s->emitted_labels));
  if (!IntArray_push(&emit->face_offsets, 0)) return finish(0);
  // Clipping a triangle against one plane leaves at most four corners, so two fan triangles or six
  // corner slots.
  const uint64_t room = 6 * crossed;
  if (!PodArray_reserve(AsPod(&emit->corner_points), room) ||
      !PodArray_reserve(AsPod(&emit->face_offsets), 2 * crossed + 1) ||
      (with_normals && !VectorArray_reserve(&emit->normals, room)) ||
      (with_uvs && !VectorArray_reserve(&emit->uvs, room)) ||
      (with_colors && !VectorArray_reserve(&emit->colors, room)) ||
      (with_flags && !PodArray_reserve(AsPod(&emit->corner_flags), room)) ||
      (with_labels && !PodArray_reserve(AsPod(&s->emitted_labels), 2 * crossed))) {
    return finish(0);
  }
  // The emit record's channels follow the mesh's present ones.
  emit->has_normals = with_normals;
  emit->has_uvs = with_uvs;
  emit->has_colors = with_colors;
  // Emission has to finish before the kept triangles move, because it reads corners and channels
  // by their original slots.
  for (uint64_t f = 0; f < faces; ++f) {
    if (s->classes[f] != 2) continue;
    PlaneClipEntry entry[6];
    uint32_t m = 0;
    uint32_t slot[3], pt[3];
    for (int k = 0; k < 3; ++k) {
      slot[k] = static_cast<uint32_t>(3 * f + k);
      pt[k] = static_cast<uint32_t>(g->corner_points.data[slot[k]]);
    }
    for (int i = 0; i < 3; ++i) {
      // j is the corner before i. The crossing on edge j-i is entered before i itself, so the
      // entries run in the triangle's own order.
      const int j = (i + 2) % 3;
      const float si = dist[pt[i]], sj = dist[pt[j]];
      if ((si < 0 && sj > 0) || (si > 0 && sj < 0)) {
        // Ordering the ends by index makes both triangles of an edge compute the same t. With
        // distances -1 at lo and 3 at hi, t is -1 / -4 = 0.25.
        const uint32_t lo = pt[i] < pt[j] ? pt[i] : pt[j], hi = pt[i] < pt[j] ? pt[j] : pt[i];
        const float t = dist[lo] / (dist[lo] - dist[hi]);
        const uint64_t key = EdgeKey_of(lo, hi);
        int32_t id = -1;
        // A neighbour that has already cut this edge supplies the point, so the two share it and
        // no crack opens between them.
        if (!EdgeKeyMap_find(&s->cut_points, key, &id)) {
          const Vec3 a = VectorArray_get(&g->positions, lo), b = VectorArray_get(&g->positions, hi);
          Vec3 p{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
          p = Vec3_sub(p, Vec3_scale(n, Plane_signed_distance(plane, p)));
          int is_new = 0;
          if (!WeldGrid_find_or_add_planar(g, p, &s->grid, &s->welded, &s->welded_to_mesh, &id, &is_new, n) ||
              !EdgeKeyMap_insert(&s->cut_points, key, id)) {
            return finish(0);
          }
        }
        entry[m++] = PlaneClipEntry{static_cast<uint32_t>(id), slot[j], slot[i], pt[j] == lo ? t : 1.0f - t};
      }
      if (si <= 0) entry[m++] = PlaneClipEntry{pt[i], slot[i], slot[i], 0.0f};
    }
    // Distances 0, 0, 5 leave two entries: the triangle only touches the plane and has no area on
    // the kept side.
    if (m < 3) continue;
    emit->positions = g->positions;  // a view: cut points may have moved the storage
    const uint64_t before = Geometry_face_count(emit);
    if (!PlaneCut_emit_polygon(emit, g, with_normals ? &g->normals : nullptr, entry, m, nullptr, nullptr, nullptr, 0)) {
      return finish(0);
    }
    if (with_labels) {
      // Fan triangles that repeat a point are dropped, so the number of new faces is counted, not
      // assumed.
      for (uint64_t k = before; k < Geometry_face_count(emit); ++k) {
        if (!IntArray_push(&s->emitted_labels, labels->data[f])) return finish(0);
      }
    }
    if (o.cap) {
      for (uint32_t k = 0; k < m; ++k) {
        const PlaneClipEntry& a = entry[k];
        const PlaneClipEntry& b = entry[(k + 1) % m];
        // The corner test has to come first: a cut point's index may lie past the distances, which
        // cover only the points g had at the start. Unequal corners already mark it as a cut
        // point.
        auto on_plane = [&](const PlaneClipEntry& x) { return x.corner_a != x.corner_b || dist[x.point] == 0.0f; };
        if (!on_plane(a) || !on_plane(b) || a.point == b.point) continue;
        // Counts how often each edge in the plane is used. Once means an open side the cap must
        // close; twice means two kept faces already meet there.
        const uint64_t key = EdgeKey_of(a.point, b.point);
        int32_t count = 0;
        EdgeKeyMap_find(&s->cap_edges, key, &count);
        if (!EdgeKeyMap_insert(&s->cap_edges, key, count + 1)) return finish(0);
      }
    }
  }
  VectorArray_init(&emit->positions);
  if (profile) t2 = Cut_clock_ms();

  // Kept triangles to the front, in runs.
  uint64_t write = 0;
  // write never passes f, so moving the runs in order overwrites no kept triangle still to be
  // read. Classes 1, 1, 0, 1 leave the first run in place and move triangle 3 to 2.
  for (uint64_t f = 0; f < faces;) {
    if (s->classes[f] != 1) {
      ++f;
      continue;
    }
    uint64_t e = f;
    while (e < faces && s->classes[e] == 1) ++e;
    const uint64_t run = e - f;
    MoveRun(&g->corner_points, 3 * write, 3 * f, 3 * run);
    if (with_normals) MoveRun(&g->normals, 3 * write, 3 * f, 3 * run);
    if (with_uvs) MoveRun(&g->uvs, 3 * write, 3 * f, 3 * run);
    if (with_colors) MoveRun(&g->colors, 3 * write, 3 * f, 3 * run);
    if (with_flags) MoveRun(&g->corner_flags, 3 * write, 3 * f, 3 * run);
    if (with_labels) MoveRun(labels, write, f, run);
    write += run;
    f = e;
  }
  const uint64_t K = 3 * write;
  const uint64_t E = Geometry_corner_count(emit);
  PodArray_truncate(AsPod(&g->corner_points), K);
  if (!PodArray_append(AsPod(&g->corner_points), AsPod(&emit->corner_points))) return finish(0);
  if ((with_normals && !AppendAfter(&g->normals, K, &emit->normals)) ||
      (with_uvs && !AppendAfter(&g->uvs, K, &emit->uvs)) || (with_colors && !AppendAfter(&g->colors, K, &emit->colors))) {
    return finish(0);
  }
  if (with_flags) {
    PodArray_truncate(AsPod(&g->corner_flags), K);
    if (!PodArray_append(AsPod(&g->corner_flags), AsPod(&emit->corner_flags))) return finish(0);
  }
  if (with_labels) {
    PodArray_truncate(AsPod(labels), write);
    if (!PodArray_append(AsPod(labels), AsPod(&s->emitted_labels))) return finish(0);
  }
  const uint64_t total = (K + E) / 3;
  if (!PodArray_resize(AsPod(&g->face_offsets), total + 1)) return finish(0);
  for (uint64_t f = 0; f <= total; ++f) g->face_offsets.data[f] = static_cast<int32_t>(3 * f);
  if (profile) t3 = Cut_clock_ms();

  // Caps, always triangulated.
  PodArray_clear(AsPod(&s->cap_list));
  const uint64_t* ck = s->cap_edges.keys;
  for (uint64_t slot = 0; ck && slot < s->cap_edges.capacity; ++slot) {
    if (ck[slot] == kEdgeKeyEmpty || s->cap_edges.values[slot] != 1) continue;
    if (!IntArray_push(&s->cap_list, static_cast<int32_t>(ck[slot] >> 32)) ||
        !IntArray_push(&s->cap_list, static_cast<int32_t>(ck[slot] & 0xFFFFFFFFull))) {
      return finish(0);
    }
  }
  const uint64_t first_cap_corner = Geometry_corner_count(g);
  if (s->cap_list.count > 0) {
    CapFillScratch_init(&s->caps);
    if (!CapLoops_from_edges(g, &s->cap_list, plane, snap, &s->caps, kCapModeTriangles)) return finish(0);
  }
  const uint64_t all = Geometry_corner_count(g);
  if (with_normals && g->normals.count != all) {
    // If the cap step left the normals out of step with the corners, its part is replaced by n,
    // which points out of the kept side.
    VectorArray_truncate(&g->normals, first_cap_corner);
    if (!VectorArray_resize_fill(&g->normals, all, n)) return finish(0);
  }
  // Cap corners get zero uv, colour and flag, and cap faces get cap_label; each array has to match
  // the corner or face count again.
  if ((with_uvs && !VectorArray_resize_fill(&g->uvs, all, Vec3{0, 0, 0})) ||
      (with_colors && !VectorArray_resize_fill(&g->colors, all, Vec3{0, 0, 0})) ||
      (with_flags && !IntArray_resize_fill(&g->corner_flags, all, 0)) ||
      (with_labels && !IntArray_resize_fill(labels, Geometry_face_count(g), cap_label))) {
    return finish(0);
  }
  Geometry_invalidate(g);
  if (profile) {
    std::fprintf(stderr, "inplace classify=%.3f emit=%.3f move=%.3f caps=%.3f mixed=%zu\n", t1 - t0, t2 - t1, t3 - t2,
                 Cut_clock_ms() - t3, static_cast<size_t>(crossed));
  }
  result = 1;
  return finish(result);
}

}  // namespace brim
