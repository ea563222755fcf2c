// The driver's set-up over the mesh: per-mesh arrays, the edge selection,
// face normals, offset widths across each edge and the carve settings.
#include <cmath>
#include <cstring>

#include "geometry/topology/edge_topology.h"
#include "meshops/bevel/bevel.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr uint32_t kRecordMinimum = 256;
constexpr double kFlatDot = 0.9995;
constexpr double kFoldedSine = 1e-6;
constexpr double kFoldedWidth = 0.01;
// 2 sin(5 degrees): faces that meet at ten degrees.
constexpr double kFoldSine = 0.17431148549531633;
constexpr double kDegenerateNewell = 1e-4;
constexpr double kDefaultCreaseDegrees = 30.0;
constexpr double kSnapFraction = 0.05;
constexpr uint64_t kNormalsGrain = 4096;
constexpr uint64_t kNormalsInlineBelow = 16384;

uint32_t* fill_none(uint64_t n) {
  uint32_t* a = static_cast<uint32_t*>(Heap_alloc_array(n ? n : 1, sizeof(uint32_t)));
  if (a) std::memset(a, 0xFF, (n ? n : 1) * sizeof(uint32_t));
  return a;
}

Vec3d position(const Geometry* g, uint32_t p) {
  return Vec3d{g->positions.x.data[p], g->positions.y.data[p], g->positions.z.data[p]};
}

}  // namespace

int32_t BevelDriver_mesh_arrays(BevelState* s) {
  s->face_normals = static_cast<Vec3d*>(Heap_alloc_array(s->mesh_face_count, sizeof(Vec3d)));
  s->edge_bevel = fill_none(s->mesh_edge_count);
  s->point_vertex = fill_none(s->mesh_point_count);
  return s->face_normals && s->edge_bevel && s->point_vertex;
}

int32_t BevelDriver_select(BevelState* s, const IntArray* edges, const BevelOptions* o) {
  const EdgeTopology* t = s->topology;
  const FloatArray* weights = o->edge_weights && o->edge_weights->data ? o->edge_weights : nullptr;
  for (uint64_t i = 0; i < edges->count; ++i) {
    const uint32_t e = static_cast<uint32_t>(edges->data[i]);
    if (e >= s->mesh_edge_count || s->edge_bevel[e] != kBevelNone) continue;
    const uint32_t* faces = nullptr;
    uint32_t nf = 0;
    EdgeTopology_edge_faces(t, e, &faces, &nf);
    if (nf == 0 || nf > 2) continue;
    if (nf == 2 && faces[0] == faces[1]) continue;
    if (nf == 1 && !o->boundary) continue;
    float width = o->width;
    if (weights && e < weights->count) {
      width = o->width * weights->data[e];
      if (!std::isfinite(width) || !(width > 0.0f)) continue;
    }
    if (s->bevel_edge_count == s->bevel_edge_capacity) {
      uint64_t cap = s->bevel_edge_capacity;
      if (!Heap_reserve_doubling(&s->bevel_edges, &cap, uint64_t{s->bevel_edge_count} + 1, kRecordMinimum) ||
          cap > UINT32_MAX) {
        break;
      }
      s->bevel_edge_capacity = static_cast<uint32_t>(cap);
    }
    BevelEdgeRecord& r = s->bevel_edges[s->bevel_edge_count];
    r = BevelEdgeRecord{};
    r.edge = e;
    EdgeTopology_edge_points(t, e, &r.point_a, &r.point_b);
    r.face_a = r.face_b = kBevelNone;
    r.width = width;
    s->edge_bevel[e] = s->bevel_edge_count++;
  }
  return s->bevel_edge_count != 0;
}

namespace {

// Newell normal and degeneracy of faces [lo, hi). Each corner's point is
// read once: the edge's far end becomes the next edge's near end.
void face_normals_range(BevelState* s, uint64_t lo, uint64_t hi) {
  const Geometry* g = s->geometry;
  const uint32_t points = s->mesh_point_count;
  for (uint64_t f = lo; f < hi; ++f) {
    const uint32_t begin = s->face_offsets[f], end = s->face_offsets[f + 1];
    Vec3d n{0, 0, 0};
    double longest = 0.0;
    if (begin < end) {
      const uint32_t p0 = s->corner_points[begin];
      const bool v0 = p0 < points;
      const Vec3d first = v0 ? position(g, p0) : Vec3d{0, 0, 0};
      Vec3d a = first;
      bool va = v0;
      for (uint32_t c = begin; c < end; ++c) {
        Vec3d b = first;
        bool vb = v0;
        if (c + 1 < end) {
          const uint32_t pb = s->corner_points[c + 1];
          vb = pb < points;
          if (vb) b = position(g, pb);
        }
        if (va && vb) {
          n.x += (a.y - b.y) * (a.z + b.z);
          n.y += (a.z - b.z) * (a.x + b.x);
          n.z += (a.x - b.x) * (a.y + b.y);
          // fmax without the call: a NaN length keeps the longest so far.
          const double d = Vec3d_length_sq(Vec3d_sub(b, a));
          if (d > longest) longest = d;
        }
        a = b;
        va = vb;
      }
    }
    const double len = std::sqrt(Vec3d_length_sq(n));
    s->face_normals[f] = len > kVec3dZeroLength ? Vec3d_scale(n, 1.0 / len) : Vec3d{0, 0, 0};
    s->face_degenerate[f] = len <= kDegenerateNewell * longest;
  }
}

}  // namespace

int32_t BevelDriver_face_normals(BevelState* s) {
  s->face_degenerate = static_cast<uint8_t*>(Heap_alloc(s->mesh_face_count ? s->mesh_face_count : 1));
  if (!s->face_degenerate) return 0;
  Parallel_for_from(kNormalsInlineBelow, 0, s->mesh_face_count, kNormalsGrain,
                    [s](uint32_t, uint64_t lo, uint64_t hi) { face_normals_range(s, lo, hi); });
  return 1;
}

void BevelDriver_edge_widths(BevelState* s, double scale) {
  const EdgeTopology* t = s->topology;
  for (uint32_t i = 0; i < s->bevel_edge_count; ++i) {
    BevelEdgeRecord& r = s->bevel_edges[i];
    const uint32_t* faces = nullptr;
    uint32_t nf = 0;
    EdgeTopology_edge_faces(t, r.edge, &faces, &nf);
    r.face_a = r.face_b = kBevelNone;
    for (uint32_t k = 0; k < nf; ++k) {
      const uint32_t f = faces[k];
      for (uint32_t c = s->face_offsets[f]; c < s->face_offsets[f + 1]; ++c) {
        if (s->corner_edges[c] != r.edge) continue;
        (s->corner_points[c] == r.point_a ? r.face_a : r.face_b) = f;
      }
    }
    const double working = static_cast<float>(r.width * scale);
    if (nf == 2) {
      if (r.face_a == kBevelNone || r.face_b == kBevelNone) {
        s->edge_bevel[r.edge] = kBevelNone;
        continue;
      }
      const double d = Vec3d_dot(s->face_normals[r.face_a], s->face_normals[r.face_b]);
      const double dc = d < -1.0 ? -1.0 : (d > 1.0 ? 1.0 : d);
      const double sine = std::fabs(2.0 * std::sin((kPi - std::acos(dc)) / 2.0));
      // Faces folded nearly onto each other (a fin) would take offsets of
      // the width over a vanishing sine, thousands of widths out across the
      // mesh: faces closer than ten degrees take the offset of ten.
      r.width = static_cast<float>(sine < kFoldedSine ? working * kFoldedWidth : working / std::fmax(sine, kFoldSine));
      r.flat = d >= kFlatDot;
    } else {
      r.width = static_cast<float>(working * 0.5);
      r.flat = 1;
    }
  }
}

int32_t BevelDriver_carve_settings(BevelState* s, const BevelOptions* o, int32_t mode, uint8_t* crease_marks) {
  s->carve = mode > 0;
  s->carve_border = mode == kBevelModeCarveBorder;
  s->crease_marks = crease_marks;
  if (!s->carve) return 1;
  const double angle = std::isfinite(o->crease_angle) && o->crease_angle > 0.0f ? o->crease_angle
                                                                                 : kDefaultCreaseDegrees;
  s->crease_cos = std::cos(angle * kPi / 180.0);
  s->edge_class = static_cast<uint8_t*>(Heap_calloc(s->mesh_edge_count ? s->mesh_edge_count : 1, 1));
  if (!s->edge_class) return 0;
  const IntArray& flags = s->geometry->corner_flags;
  s->carve_corner_flags = flags.count == s->mesh_corner_count ? flags.data : nullptr;
  double smallest = 0.0;
  bool any = false;
  for (uint32_t i = 0; i < s->bevel_edge_count; ++i) {
    if (!BevelState_active(s, i)) continue;
    const double w = s->bevel_edges[i].width;
    if (!any || w < smallest) smallest = w;
    any = true;
  }
  s->min_width = any ? smallest : 0.0;
  s->carve_snap = any ? smallest * kSnapFraction / s->segments : 0.0;
  return 1;
}

}  // namespace brim
