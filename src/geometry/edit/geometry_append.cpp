// Joining meshes: appending one Geometry to another, with the channels of the
// two meshes reconciled between their per-point, per-corner and missing
// forms, and welding the points that end up together.
#include <cstdint>
#include <cstring>

#include "geometry/edit/geometry_edit.h"
#include "geometry/normals/normals.h"
#include "geometry/topology/edge_topology.h"
#include "geometry/weld/weld.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

constexpr uint64_t kSerialCorners = 65535;
constexpr uint64_t kOffsetGrain = 32768;
constexpr Vec3 kZero = {0.0f, 0.0f, 0.0f};
constexpr Vec3 kWhite = {1.0f, 1.0f, 1.0f};

// Counts of both meshes before anything changes.
struct AppendCounts {
  uint64_t a, k, f;  // destination points, corners, faces
  uint64_t e, u;     // source points, corners
};

enum class Form { kNone, kPoint, kCorner };

void Drop(VectorArray* channel, uint32_t* flag) {
  VectorArray_free(channel);
  *flag = 0;
}

// d's channel becomes a copy of v; dropped when the copy fails.
void Install_copy(VectorArray* channel, uint32_t* flag, const VectorArray* v) {
  if (VectorArray_copy(v, channel)) {
    *flag = 1;
  } else {
    Drop(channel, flag);
  }
}

void Append_or_drop(VectorArray* channel, uint32_t* flag, const VectorArray* tail) {
  if (!VectorArray_append(channel, tail)) Drop(channel, flag);
}

// ------------------------------------------------------------ normals

Form Normal_form(const Geometry* g, uint64_t points, uint64_t corners) {
  if (!g->has_normals) return Form::kNone;
  const uint64_t n = VectorArray_length(&g->normals);
  if (n == corners) return Form::kCorner;
  if (n == points) return Form::kPoint;
  return Form::kNone;
}

// Point normals for one side of an append: its own if stored per point,
// otherwise derived from its faces. Empty unless exactly one per point
// comes out.
VectorArray Point_normals(const Geometry* g, uint64_t points) {
  VectorArray v;
  VectorArray_init(&v);
  if (points == 0) return v;
  // Without faces there is nothing to compute normals from.
  const bool stored = g->has_normals && VectorArray_length(&g->normals) == points;
  if (!stored && Geometry_face_count(g) == 0) return v;
  v = MeshOps_copy_vertex_normals(g);
  if (VectorArray_length(&v) != points) VectorArray_free(&v);
  return v;
}

void Append_normals(Geometry* d, const Geometry* s, const AppendCounts& c) {
  const Form df = Normal_form(d, c.a, c.k);
  const Form sf = Normal_form(s, c.e, c.u);
  if (df != Form::kNone && df == sf) {
    Append_or_drop(&d->normals, &d->has_normals, &s->normals);
    return;
  }
  if (c.a == 0 && s->has_normals && VectorArray_length(&s->normals) > 0) {
    Install_copy(&d->normals, &d->has_normals, &s->normals);
    return;
  }
  if (!d->has_normals && !s->has_normals) return;

  // The forms differ: both sides fall back to per-point normals. Normals d
  // already keeps per point stay where they are, so appending many meshes
  // to one destination never copies its whole channel again.
  if (c.a > 0 && d->has_normals && VectorArray_length(&d->normals) == c.a) {
    VectorArray sp = Point_normals(s, c.e);
    if (VectorArray_length(&sp) != c.e || !VectorArray_append(&d->normals, &sp)) Drop(&d->normals, &d->has_normals);
    VectorArray_free(&sp);
    return;
  }
  VectorArray dp = Point_normals(d, c.a);
  VectorArray sp = Point_normals(s, c.e);
  const bool d_ok = VectorArray_length(&dp) == c.a;
  const bool s_ok = VectorArray_length(&sp) == c.e;
  if (d_ok && s_ok && VectorArray_append(&dp, &sp)) {
    VectorArray_free(&d->normals);
    d->normals = dp;
    d->has_normals = 1;
  } else {
    VectorArray_free(&dp);
    Drop(&d->normals, &d->has_normals);
  }
  VectorArray_free(&sp);
}

// ------------------------------------------------------------ uvs, colours

// How a uv or colour channel is laid out, judged by its length. Per corner
// wins a tie with per point, unless the mesh has no corners.
Form Channel_form(const VectorArray* channel, uint64_t points, uint64_t corners) {
  const uint64_t n = VectorArray_length(channel);
  if (corners > 0 && n == corners) return Form::kCorner;
  if (n == points) return Form::kPoint;
  return Form::kNone;
}

void Append_channel(VectorArray* dc, uint32_t* d_flag, const VectorArray* sc, uint32_t s_flag, Vec3 fill,
                    const AppendCounts& c) {
  if (!*d_flag && !s_flag) return;
  if (!*d_flag) {
    if (c.a == 0) {
      Install_copy(dc, d_flag, sc);
      return;
    }
    const Form sf = Channel_form(sc, c.e, c.u);
    if (sf == Form::kNone) return;
    // d's own elements take the fill before s's values follow.
    if (!VectorArray_fill(dc, sf == Form::kCorner ? c.k : c.a, fill)) {
      Drop(dc, d_flag);
      return;
    }
    *d_flag = 1;
    Append_or_drop(dc, d_flag, sc);
    return;
  }
  const Form df = Channel_form(dc, c.a, c.k);
  if (s_flag) {
    const Form sf = Channel_form(sc, c.e, c.u);
    if (df != Form::kNone && df == sf) {
      Append_or_drop(dc, d_flag, sc);
    } else {
      Drop(dc, d_flag);
    }
    return;
  }
  const uint64_t n = df == Form::kCorner ? c.k + c.u : df == Form::kPoint ? c.a + c.e : 0;
  if (df == Form::kNone || !VectorArray_resize_fill(dc, n, fill)) Drop(dc, d_flag);
}

// ------------------------------------------------------------ faces

// An index outside s's points must not land on a point of d's or of the
// other new points, so it becomes -1 (never a point) instead of being offset.
inline int32_t Offset_index(int32_t v, uint32_t e, uint32_t a) {
  return static_cast<uint32_t>(v) < e ? static_cast<int32_t>(static_cast<uint32_t>(v) + a) : -1;
}

// Runs body(worker, 0, n) inline for small meshes, else over the pool; the
// corner count decides for both the corner and the face arrays.
template <class Body>
void Run(uint64_t n, uint64_t corners, Body&& body) {
  if (corners <= kSerialCorners) {
    body(uint32_t{0}, uint64_t{0}, n);
  } else {
    Parallel_for(0, n, kOffsetGrain, body);
  }
}

// s's offsets form one block over exactly its corners.
bool Faces_are_packed(const Geometry* s, uint64_t faces, uint64_t u) {
  const uint32_t* off = reinterpret_cast<const uint32_t*>(s->face_offsets.data);
  return faces > 0 && off[0] == 0 && off[faces] == u;
}

void Append_faces(Geometry* d, const Geometry* s, const AppendCounts& c) {
  const uint64_t s_faces = Geometry_face_count(s);
  const uint32_t e = static_cast<uint32_t>(c.e);
  const uint32_t a = static_cast<uint32_t>(c.a);
  if (Faces_are_packed(s, s_faces, c.u)) {
    const uint64_t offsets = d->face_offsets.count;
    PodArray_set_count(AsPod(&d->corner_points), c.k + c.u);
    PodArray_set_count(AsPod(&d->face_offsets), offsets + s_faces);
    const int32_t* src_corners = s->corner_points.data;
    int32_t* dst_corners = d->corner_points.data + c.k;
    Run(c.u, c.u, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t i = lo; i < hi; ++i) dst_corners[i] = Offset_index(src_corners[i], e, a);
    });
    const int32_t* src_offsets = s->face_offsets.data + 1;
    int32_t* dst_offsets = d->face_offsets.data + offsets;
    const uint32_t k = static_cast<uint32_t>(c.k);
    Run(s_faces, c.u, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t i = lo; i < hi; ++i) {
        dst_offsets[i] = static_cast<int32_t>(static_cast<uint32_t>(src_offsets[i]) + k);
      }
    });
    return;
  }
  // Face by face; a face whose corner range does not lie inside s's corners
  // in increasing order becomes an empty face.
  const uint32_t* off = reinterpret_cast<const uint32_t*>(s->face_offsets.data);
  for (uint64_t f = 0; f < s_faces; ++f) {
    const uint64_t start = off[f];
    const uint64_t end = off[f + 1];
    if (end > start && end <= c.u) {
      for (uint64_t i = start; i < end; ++i) {
        IntArray_push(&d->corner_points, Offset_index(s->corner_points.data[i], e, a));
      }
    }
    IntArray_push(&d->face_offsets, static_cast<int32_t>(static_cast<uint32_t>(d->corner_points.count)));
  }
}

// ------------------------------------------------------------ corner flags

void Append_corner_flags(Geometry* d, const Geometry* s, const AppendCounts& c) {
  if (d->corner_flags.count == 0 && s->corner_flags.count == 0) return;
  if (c.k > 0 && d->corner_flags.count == c.k) {
    // d's own flags stay in place and grow by zeros for s's corners.
    if (!IntArray_resize_zero(&d->corner_flags, c.k + c.u)) {
      Geometry_clear_corner_flags(d);
      return;
    }
    if (c.u > 0 && s->corner_flags.count == c.u) std::memcpy(d->corner_flags.data + c.k, s->corner_flags.data, c.u * 4);
    Geometry_flag_publish(&d->corner_flag_summary, 0);
    return;
  }
  IntArray flags = {nullptr, 0, 0};
  if (!IntArray_zeros(&flags, c.k + c.u)) {
    PodArray_free(AsPod(&flags));
    Geometry_clear_corner_flags(d);
    return;
  }
  if (c.k > 0 && d->corner_flags.count == c.k) std::memcpy(flags.data, d->corner_flags.data, c.k * 4);
  if (c.u > 0 && s->corner_flags.count == c.u) std::memcpy(flags.data + c.k, s->corner_flags.data, c.u * 4);
  PodArray_free(AsPod(&d->corner_flags));
  d->corner_flags = flags;
  Geometry_flag_publish(&d->corner_flag_summary, 0);
}

bool Has_edge_attributes(const Geometry* g) {
  for (uint64_t i = 0; i < g->attributes.count; ++i) {
    const AttributeEntry& a = g->attributes.entries[i];
    if (a.name_hash != 0 && a.domain == kGeometryDomainEdge) return true;
  }
  return false;
}

bool Append_distinct(Geometry* d, const Geometry* s) {
  AppendCounts c;
  c.a = Geometry_point_count(d);
  c.k = Geometry_corner_count(d);
  c.f = Geometry_face_count(d);
  c.e = Geometry_point_count(s);
  c.u = Geometry_corner_count(s);
  if (c.k + c.u > UINT32_MAX || c.a + c.e > UINT32_MAX) return false;
  const uint64_t s_faces = Geometry_face_count(s);
  // Only edge attributes read d's edge count, and counting means a topology
  // build over all of d: skipped otherwise, or a run of appends onto one
  // mesh would rebuild it once per append.
  const uint64_t edges =
      Has_edge_attributes(d) || Has_edge_attributes(s) ? Geometry_element_count(d, kGeometryDomainEdge) : 0;

  // Points and faces grow first, all or nothing, so a failure leaves d as
  // it was instead of half appended.
  const bool leading_offset = d->face_offsets.count == 0;
  if (!VectorArray_reserve_more(&d->positions, c.e) || !PodArray_reserve_more(AsPod(&d->corner_points), c.u) ||
      !PodArray_reserve_more(AsPod(&d->face_offsets), s_faces + (leading_offset ? 1 : 0))) {
    return false;
  }
  // The channel steps drop what they cannot carry; the watch tells a drop
  // for want of memory from one the two meshes' forms call for.
  HeapRefusalWatch watch;
  if (leading_offset) IntArray_push(&d->face_offsets, 0);

  Append_normals(d, s, c);
  Append_channel(&d->uvs, &d->has_uvs, &s->uvs, s->has_uvs, kZero, c);
  Append_channel(&d->colors, &d->has_colors, &s->colors, s->has_colors, kWhite, c);
  VectorArray_append(&d->positions, &s->positions);
  Append_faces(d, s, c);
  Append_corner_flags(d, s, c);
  Geometry_append_attributes(d, s, c.a, edges, c.f, c.k);
  Geometry_invalidate(d);
  return !watch.refused();
}

}  // namespace

int Geometry_append(Geometry* d, const Geometry* s) {
  if (!d || !s || s->face_offsets.count == 0) return 1;
  if (d != s) return Append_distinct(d, s) ? 1 : 0;
  // Appending a mesh to itself reads from a copy, since d's arrays move as
  // they grow.
  Geometry copy;
  Geometry_init(&copy);
  const bool ok = Geometry_copy(s, &copy) && Append_distinct(d, &copy);
  Geometry_free(&copy);
  return ok ? 1 : 0;
}

void Geometry_weld(Geometry* g, float distance) { Weld_merge_vertices(g, distance, 0, nullptr); }

}  // namespace brim
