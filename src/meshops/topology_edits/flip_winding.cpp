// Winding flips. A corner flag belongs to the side leaving its corner, so
// a face's flags are first rotated one place (the last to the front) and
// then reversed with the corners; each side keeps its flag.
#include <algorithm>
#include <cstring>
#include <vector>

#include "geometry/frame/meshops_frame.h"
#include "geometry/normals/normals.h"
#include "meshops/topology_edits/edit_cores.h"
#include "meshops/topology_edits/topology_edits.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// The three axes are separate arrays, so each is reversed over the same range [s, s + n) to keep
// the vectors whole.
void Reverse_vectors(VectorArray* v, uint64_t s, uint32_t n) {
  std::reverse(v->x.data + s, v->x.data + s + n);
  std::reverse(v->y.data + s, v->y.data + s + n);
  std::reverse(v->z.data + s, v->z.data + s + n);
}

// Reverses the corners of every face with mask[f] set (every face for a
// null mask): point ids, side flags and per-corner channels.
void Reverse_faces(Geometry* g, const uint8_t* mask, const ChannelLayout& l) {
  const uint64_t nf = Geometry_face_count(g);
  Parallel_for_from(kMeshOpsSerialBelow, 0, nf, 512, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t f = lo; f < hi; ++f) {
      if (mask && !mask[f]) continue;
      uint32_t s;
      const uint32_t n = MeshOps_face_corners(g, f, &s);
      // Besides having nothing to reverse, an empty face would make n - 1 wrap round in the
      // rotation below.
      if (n < 2) continue;
      std::reverse(g->corner_points.data + s, g->corner_points.data + s + n);
      if (l.flags_corner) {
        int32_t* fl = g->corner_flags.data + s;
        // Take corners a b c d with flags ab bc cd da. The rotation gives da ab bc cd and the
        // reversal cd bc ab da. The corners now read d c b a, whose leaving sides are dc, cb, ba
        // and ad, so each flag is still on its own side. Reversing alone would shift every flag by
        // one side.
        std::rotate(fl, fl + n - 1, fl + n);
        std::reverse(fl, fl + n);
      }
      if (l.uv_corner) Reverse_vectors(&g->uvs, s, n);
      if (l.color_corner) Reverse_vectors(&g->colors, s, n);
      if (l.normal_corner) Reverse_vectors(&g->normals, s, n);
    }
  });
}

// Does for the attribute table what Reverse_faces does for the channels, with the same mask, so
// both must run for corner values to stay with their corners. Entries whose count differs from the
// corner count are passed over, since face offsets would not index them properly.
void Reverse_corner_attributes(Geometry* g, const uint8_t* mask) {
  const uint64_t nf = Geometry_face_count(g), nc = Geometry_corner_count(g);
  for (uint64_t k = 0; k < g->attributes.count; ++k) {
    AttributeEntry& e = g->attributes.entries[k];
    if ((e.domain != kGeometryDomainCorner && e.domain != kGeometryDomainCornerAlt) || e.count != nc || !e.data)
      continue;
    const uint64_t size = Attribute_element_size(e.type, e.components);
    uint8_t* d = static_cast<uint8_t*>(e.data);
    uint8_t tmp[64];
    if (size > sizeof(tmp)) continue;
    for (uint64_t f = 0; f < nf; ++f) {
      if (mask && !mask[f]) continue;
      uint32_t s;
      const uint32_t n = MeshOps_face_corners(g, f, &s);
      // Swaps whole elements from both ends inwards. With n = 5, corners 0 and 4 change places,
      // then 1 and 3, and corner 2 stays.
      for (uint32_t i = 0; i < n / 2; ++i) {
        uint8_t* x = d + (s + i) * size;
        uint8_t* y = d + (s + n - 1 - i) * size;
        std::memcpy(tmp, x, size), std::memcpy(x, y, size), std::memcpy(y, tmp, size);
      }
    }
    // The values were changed in place, so the version is the sign that they differ from before.
    e.version = Attribute_version_next(e.version);
  }
}

// The direct computation into the channel is tried first; the refresh runs when it reports
// failure.
void Recompute_point_normals(Geometry* g) {
  if (!MeshOps_vertex_normals_into_channel(g, Geometry_point_count(g), Geometry_face_count(g)))
    MeshOps_refresh_vertex_normals(g);
}

}  // namespace

void MeshOps_flip(Geometry* g) {
  if (!g || Geometry_face_count(g) == 0 || Geometry_corner_count(g) == 0) return;
  // The layout is read once, before any change, and both the reversal and the normal step below go
  // by it.
  const ChannelLayout l = MeshOps_channel_layout(g);
  Reverse_faces(g, nullptr, l);
  Reverse_corner_attributes(g, nullptr);
  g->corner_flag_summary = 0;
  Geometry_invalidate(g);
  // Point normals follow from the winding, so they are recomputed after the faces are reversed and
  // the geometry is invalidated.
  if (g->has_normals && !l.normal_corner) Recompute_point_normals(g);
}

void MeshOps_flip_faces(Geometry* g, const IntArray* faces, int detach) {
  const uint64_t nf = Geometry_face_count(g);
  if (!g || !faces || faces->count == 0 || nf == 0) return;
  // One byte per face makes a repeated index harmless: the face is still flipped once. Reading the
  // index as unsigned turns a negative one into a large one, which the range test drops.
  std::vector<uint8_t> mask(nf, 0);
  for (uint64_t i = 0; i < faces->count; ++i) {
    const uint32_t f = static_cast<uint32_t>(faces->data[i]);
    if (f < nf) mask[f] = 1;
  }
  uint64_t np = Geometry_point_count(g);
  // Bit 1 says a flipped face uses the point, bit 2 that a kept face does. So 3 marks a point on
  // the border between the two, and 0 a point no face uses.
  std::vector<uint8_t> use(np, 0);
  for (uint64_t f = 0; f < nf; ++f) {
    uint32_t s;
    const uint32_t n = MeshOps_face_corners(g, f, &s);
    for (uint32_t k = 0; k < n; ++k) {
      const uint32_t p = static_cast<uint32_t>(g->corner_points.data[s + k]);
      if (p < np) use[p] |= mask[f] ? 1 : 2;
    }
  }
  bool shared = std::find(use.begin(), use.end(), 3) != use.end();
  ChannelLayout l = MeshOps_channel_layout(g);

  if (shared && detach) {
    // Copies of the shared points, appended in ascending order; every
    // array grows before any is written.
    std::vector<uint32_t> copy_of;
    // Maps a shared point to its copy, with -1 for points that are not copied. With 8 points of
    // which 2 and 5 are shared, the copies become 8 and 9 and the total is 10.
    std::vector<int32_t> moved(np, -1);
    for (uint64_t p = 0; p < np; ++p)
      if (use[p] == 3) {
        moved[p] = static_cast<int32_t>(np + copy_of.size());
        copy_of.push_back(static_cast<uint32_t>(p));
      }
    const uint64_t total = np + copy_of.size();
    auto grow = [&](VectorArray* v) {
      return PodArray_reserve(AsPod(&v->x), total) && PodArray_reserve(AsPod(&v->y), total) &&
             PodArray_reserve(AsPod(&v->z), total);
    };
    // Reserving changes capacity but no count, so a return here leaves the mesh with its old
    // contents.
    if (!grow(&g->positions) || (l.normal_point && !grow(&g->normals)) || (l.uv_point && !grow(&g->uvs)) ||
        (l.color_point && !grow(&g->colors)))
      return;
    // The enlarged attribute arrays are built aside and put in place only after every allocation
    // has succeeded. A null entry means that attribute is not extended.
    std::vector<void*> fresh(g->attributes.count, nullptr);
    for (uint64_t k = 0; k < g->attributes.count; ++k) {
      const AttributeEntry& e = g->attributes.entries[k];
      if (e.domain != kGeometryDomainPoint || e.owned != 1 || e.count != np || !e.data) continue;
      const uint64_t size = Attribute_element_size(e.type, e.components);
      fresh[k] = Heap_alloc_array(total, size);
      if (!fresh[k]) {
        for (void* q : fresh) Heap_free(q);
        return;
      }
      std::memcpy(fresh[k], e.data, np * size);
      for (uint64_t j = 0; j < copy_of.size(); ++j)
        std::memcpy(static_cast<uint8_t*>(fresh[k]) + (np + j) * size, static_cast<uint8_t*>(e.data) + copy_of[j] * size, size);
    }
    // The room was reserved above, so this step has no failure to handle. Sources lie below np and
    // targets from np on, so no copy overwrites a value still to be read.
    auto append = [&](VectorArray* v) {
      PodArray_set_count(AsPod(&v->x), total), PodArray_set_count(AsPod(&v->y), total), PodArray_set_count(AsPod(&v->z), total);
      for (uint64_t j = 0; j < copy_of.size(); ++j) {
        v->x.data[np + j] = v->x.data[copy_of[j]];
        v->y.data[np + j] = v->y.data[copy_of[j]];
        v->z.data[np + j] = v->z.data[copy_of[j]];
      }
      v->count = total;
    };
    append(&g->positions);
    if (l.normal_point) append(&g->normals);
    if (l.uv_point) append(&g->uvs);
    if (l.color_point) append(&g->colors);
    for (uint64_t k = 0; k < g->attributes.count; ++k) {
      if (!fresh[k]) continue;
      AttributeEntry& e = g->attributes.entries[k];
      Heap_free(e.data);
      e.data = fresh[k];
      e.count = total;
      e.version = Attribute_version_next(e.version);
    }
    // Only flipped faces move to the copies. The kept faces stay on the original points, which
    // parts the two groups along their border.
    for (uint64_t f = 0; f < nf; ++f) {
      if (!mask[f]) continue;
      uint32_t s;
      const uint32_t n = MeshOps_face_corners(g, f, &s);
      for (uint32_t k = 0; k < n; ++k) {
        const uint32_t p = static_cast<uint32_t>(g->corner_points.data[s + k]);
        if (p < np && moved[p] >= 0) g->corner_points.data[s + k] = moved[p];
      }
    }
    // The copies now belong to flipped faces alone and the originals to kept faces alone. The
    // normal step at the end reads this to negate the copies and leave the originals.
    use.resize(total, 1);
    for (const uint32_t p : copy_of) use[p] = 2;
    // The layout stays as read at the start: with the copies the point
    // count may now equal the corner count, which would read as per corner.
    np = total;
    shared = false;
  }

  // Per-point normals that cannot simply be negated become per corner.
  if (l.normal_point && shared) {
    // A shared point has one normal but now needs two opposite ones. Each corner therefore gets
    // its own copy of its point's normal, and those of flipped faces can be negated separately.
    // This branch runs only when no points were copied, so running out of memory here leaves the
    // mesh unflipped.
    const uint64_t nc = Geometry_corner_count(g);
    VectorArray corner;
    VectorArray_init(&corner);
    if (!VectorArray_resize(&corner, nc)) return;
    for (uint64_t c = 0; c < nc; ++c) {
      const uint32_t p = static_cast<uint32_t>(g->corner_points.data[c]);
      VectorArray_set(&corner, c, p < np ? VectorArray_get(&g->normals, p) : Vec3{0, 0, 0});
    }
    MeshOps_move_vectors(&g->normals, &corner);
    // The layout must follow the new storage, so that Reverse_faces reverses these normals with
    // their corners and the per-corner branch below negates them.
    l.normal_point = false;
    l.normal_corner = true;
  }
  Reverse_faces(g, mask.data(), l);
  Reverse_corner_attributes(g, mask.data());
  if (l.normal_corner) {
    for (uint64_t f = 0; f < nf; ++f) {
      if (!mask[f]) continue;
      uint32_t s;
      const uint32_t n = MeshOps_face_corners(g, f, &s);
      for (uint32_t k = 0; k < n; ++k) {
        const uint64_t c = s + k;
        g->normals.x.data[c] = -g->normals.x.data[c];
        g->normals.y.data[c] = -g->normals.y.data[c];
        g->normals.z.data[c] = -g->normals.z.data[c];
      }
    }
  } else if (l.normal_point) {
    // Nothing is shared by now, so a point is used by flipped faces, by kept faces or by none.
    // Only the first kind is negated.
    for (uint64_t p = 0; p < np; ++p)
      if (use[p] == 1) {
        g->normals.x.data[p] = -g->normals.x.data[p];
        g->normals.y.data[p] = -g->normals.y.data[p];
        g->normals.z.data[p] = -g->normals.z.data[p];
      }
  }
  g->corner_flag_summary = 0;
  Geometry_invalidate(g);
}

}  // namespace brim
