// Instancing_component_scatter: candidates on points, edges or faces, each
// through the keep test, written into a record built aside.
#include <cmath>
#include <cstring>

#include "geometry/components/components.h"
#include "geometry/frame/meshops_frame.h"
#include "geometry/record/geometry.h"
#include "geometry/topology/edge_topology.h"
#include "instancing/component_scatter/component_scatter.h"
#include "instancing/scatter_steps/scatter_steps.h"

namespace brim {

namespace {

// Settles the options, counts the components of the chosen kind and runs one of four fillers,
// which share a Placer holding the output record, the write index and the random stream. A filler
// sizes the record before it writes, because slots are addressed by index; the unused tail is cut
// off afterwards. Candidates take their draws from one stream, so changing the order in which they
// are visited changes which ones survive for a given seed. The arrays pass to the caller's record
// in the last step.
constexpr int32_t kMaxCount = 64;
constexpr uint32_t kObjectSeedOffset = 19;
constexpr uint64_t kFirstCapacity = 16;
// Floor for the by-length spacing, so a mesh whose mean edge is zero does not cause a division by
// zero.
constexpr float kMinSpacing = 1e-4f;
// Compared with squared lengths, so it stands for a length of 1e-10.
constexpr float kShortSq = 1e-20f;

int32_t ClampCount(int32_t c) { return c < 1 ? 1 : (c > kMaxCount ? kMaxCount : c); }

// The candidate loop's state: the record built aside, how many are placed,
// the keep test's stream.
struct Placer {
  // A reference, not a copy: the options must outlive the Placer.
  const ComponentScatterOptions& o;
  Vec3 up;
  Instancing local;
  uint64_t placed = 0;
  uint64_t stream;
  explicit Placer(const ComponentScatterOptions& options)
      : o(options), up{options.up[0], options.up[1], options.up[2]}, stream(Scatter_stream_start(options.seed)) {
    Instancing_init(&local);
  }
  // Cleans up on every early return of the entry point. Copying is deleted because two copies
  // would free the same arrays.
  ~Placer() { Instancing_free(&local); }
  Placer(const Placer&) = delete;
  Placer& operator=(const Placer&) = delete;

  // At probability 1 the stream does not advance; below it each call takes one draw, so at 0.5 a
  // draw of 0.3 passes and 0.7 does not.
  bool Keep() { return o.probability >= 1.0f || Scatter_next_unit(&stream) <= o.probability; }
  // A candidate: kept by the draw, written while there is room.
  void Offer(Vec3 position, Vec3 normal) {
    if (!Keep() || placed >= local.points.count) return;
    Points_place(&local.points, placed, position, &normal, up, o.align, o.scale);
    ++placed;
  }
  // Has to run before the offers it covers, since Offer drops what does not fit without reporting
  // it.
  bool Room(uint64_t more) { return Instancing_grow_placements(&local, placed + more) != 0; }
};

Vec3 PointAt(const Geometry* g, uint32_t p) { return VectorArray_get(&g->positions, p); }

bool Edges(Geometry* g, Placer& s, uint64_t n) {
  float params[kEdgeParamsMax];
  const int32_t P = ComponentScatter_edge_params(ClampCount(s.o.count), s.o.inset, s.o.gap, params);
  // P is at most 64 here, and the total is checked before any memory is requested.
  if (P <= 0 || n * static_cast<uint64_t>(P) > kInstancingMaxCount) return false;
  if (!Instancing_resize(&s.local, n * static_cast<uint64_t>(P))) return false;
  const uint64_t points = Geometry_point_count(g);
  for (uint64_t e = 0; e < n; ++e) {
    const GeometryIndexView v = Geometry_edge_points_view(g, static_cast<uint32_t>(e));
    // A skipped edge takes no draws and leaves its slots to the final trim.
    if (v.count != 2 || v.data[0] >= points || v.data[1] >= points) continue;
    const Vec3 N = Geometry_component_normal(g, kComponentEdge, static_cast<uint32_t>(e));
    const Vec3 p0 = PointAt(g, v.data[0]), d = Vec3_sub(PointAt(g, v.data[1]), p0);
    for (int32_t i = 0; i < P; ++i) s.Offer(Vec3_add(p0, Vec3_scale(d, params[i])), N);
  }
  return true;
}

// Mean length of every face edge, each face counting its own edges.
float MeanFaceEdge(const Geometry* g) {
  const uint64_t points = Geometry_point_count(g);
  double total = 0.0;
  uint64_t edges = 0;
  for (uint64_t f = 0; f < Geometry_face_count(g); ++f) {
    const GeometryIndexView c = Geometry_face_corners_view(g, static_cast<uint32_t>(f));
    if (c.count < 2) continue;
    for (uint64_t i = 0; i < c.count; ++i) {
      // The modulo closes the loop from the last corner to the first. A lone 1 by 3 rectangle
      // averages (1 + 3 + 1 + 3) / 4 = 2.
      const uint32_t a = c.data[i], b = c.data[(i + 1) % c.count];
      if (a >= points || b >= points) continue;
      total += Vec3_distance(PointAt(g, a), PointAt(g, b));
      ++edges;
    }
  }
  return edges ? static_cast<float>(total / static_cast<double>(edges)) : 1.0f;
}

bool Borders(Geometry* g, Placer& s, uint64_t n) {
  const int32_t k = ClampCount(s.o.count);
  const float offset = s.o.border_offset > 0.0f ? s.o.border_offset : 0.0f;
  float params[kEdgeParamsMax];
  int32_t P = 0;
  float spacing = 1.0f;
  uint64_t start = kFirstCapacity;
  if (s.o.by_length) {
    spacing = std::fmax(kMinSpacing, MeanFaceEdge(g) / static_cast<float>(k));
  } else {
    P = ComponentScatter_edge_params(k, s.o.inset, s.o.gap, params);
    if (P <= 0) return false;
    // Four edges per face is exact for quads only: 10 faces with P = 3 start at 120 slots. Room()
    // covers faces with more corners, and an estimate over the limit is capped rather than refused
    // because triangles need less.
    const uint64_t want = 4 * static_cast<uint64_t>(P) * n;
    start = want == 0 ? kFirstCapacity : (want > kInstancingMaxCount ? kInstancingMaxCount : want);
  }
  if (!Instancing_resize(&s.local, start)) return false;
  const uint64_t points = Geometry_point_count(g);
  for (uint64_t f = 0; f < n; ++f) {
    const GeometryIndexView c = Geometry_face_corners_view(g, static_cast<uint32_t>(f));
    if (c.count < 2) continue;
    const Vec3 N = Geometry_component_normal(g, kComponentFace, static_cast<uint32_t>(f));
    const Vec3 M = Geometry_component_position(g, kComponentFace, static_cast<uint32_t>(f));
    for (uint64_t i = 0; i < c.count; ++i) {
      const uint32_t ia = c.data[i], ib = c.data[(i + 1) % c.count];
      if (ia >= points || ib >= points) continue;
      const Vec3 a = PointAt(g, ia), b = PointAt(g, ib), ab = Vec3_sub(b, a);
      if (s.o.by_length) {
        // Rounds to the nearest count: at spacing 0.5 an edge of length 1.6 gives trunc(3.2 + 0.5)
        // = 3, and one of 0.1 gives 0, which is raised to 1 below.
        const float m = std::trunc(Vec3_length(ab) / spacing + 0.5f);
        // The range is checked on the float, before the cast could overflow. The ceiling is the
        // size of params, 128, not the 64 that limits count.
        P = ComponentScatter_edge_params(m < 1.0f ? 1 : (m > kEdgeParamsMax ? kEdgeParamsMax : static_cast<int32_t>(m)),
                                         s.o.inset, s.o.gap, params);
        if (P <= 0) continue;
      }
      if (!s.Room(static_cast<uint64_t>(P))) return false;
      Vec3 D{0.0f, 0.0f, 0.0f};
      const float len_sq = Vec3_length_sq(ab);
      if (len_sq >= kShortSq) {
        // Perpendicular to the edge within the face plane, pointing in or out depending on the
        // corner order.
        D = Vec3_cross(Vec3_scale(ab, 1.0f / std::sqrt(len_sq)), N);
        // A vanishing cross product, as from a zero normal, has no direction to normalise, so the
        // run stays on the edge.
        D = Vec3_length_sq(D) < kShortSq ? Vec3{0.0f, 0.0f, 0.0f} : Vec3_normalize(D);
        const Vec3 mid = Vec3_scale(Vec3_add(a, b), 0.5f);
        // The face's position settles the sign, so a positive offset moves towards its side of the
        // edge for either winding.
        if (Vec3_dot(Vec3_sub(M, mid), D) < 0.0f) D = Vec3_scale(D, -1.0f);
      }
      D = Vec3_scale(D, offset);
      for (int32_t j = 0; j < P; ++j) s.Offer(Vec3_add(Vec3_add(a, Vec3_scale(ab, params[j])), D), N);
    }
  }
  return true;
}

bool FaceGrids(Geometry* g, Placer& s, uint64_t n) {
  // No lower clamp: the caller comes here only with count >= 2, which also keeps 1 / k finite.
  const int32_t k = s.o.count > kMaxCount ? kMaxCount : s.o.count;
  const uint64_t kk = static_cast<uint64_t>(k) * static_cast<uint64_t>(k);
  uint64_t capacity = 0;
  for (uint64_t f = 0; f < n; ++f) {
    const uint64_t corners = Geometry_face_corners_view(g, static_cast<uint32_t>(f)).count;
    // Has to agree with the placing loop: one grid for a quad, a fan of corners - 2 triangles
    // otherwise. With k = 3 a quad reserves 9 slots and a pentagon 27.
    if (corners > 2) capacity += corners == 4 ? kk : kk * (corners - 2);
  }
  if (capacity == 0 || capacity > kInstancingMaxCount || !Instancing_resize(&s.local, capacity)) return false;
  const uint64_t points = Geometry_point_count(g);
  const float inv = 1.0f / static_cast<float>(k);
  // Points at the Placer's own stream, so quads and fan triangles continue one sequence of draws.
  uint64_t* stream = s.o.probability < 1.0f ? &s.stream : nullptr;
  for (uint64_t f = 0; f < n; ++f) {
    const GeometryIndexView c = Geometry_face_corners_view(g, static_cast<uint32_t>(f));
    if (c.count < 3) continue;
    const Vec3 N = Geometry_component_normal(g, kComponentFace, static_cast<uint32_t>(f));
    bool all = true;
    for (uint64_t i = 0; i < c.count; ++i) all = all && c.data[i] < points;
    if (c.count == 4) {
      // One bad corner drops a whole quad, while a fan below loses only the triangles that use it.
      if (!all) continue;
      const Vec3 p0 = PointAt(g, c.data[0]), p1 = PointAt(g, c.data[1]);
      const Vec3 p2 = PointAt(g, c.data[2]), p3 = PointAt(g, c.data[3]);
      for (int32_t r = 0; r < k; ++r) {
        // Cell centres, so no row lies on the border: k = 2 gives 0.25 and 0.75.
        const float sr = (static_cast<float>(r) + 0.5f) * inv;
        for (int32_t q = 0; q < k; ++q) {
          const float t = (static_cast<float>(q) + 0.5f) * inv;
          // Corners run around the quad, so p3 to p2 is the side that runs in the same direction
          // as p0 to p1.
          s.Offer(Vec3_lerp(Vec3_lerp(p0, p1, t), Vec3_lerp(p3, p2, t), sr), N);
        }
      }
      continue;
    }
    for (uint64_t i = 2; i < c.count; ++i) {
      if (c.data[0] >= points || c.data[i - 1] >= points || c.data[i] >= points) continue;
      Points_place_triangle_grid(&s.local.points, &s.placed, capacity, PointAt(g, c.data[0]), PointAt(g, c.data[i - 1]),
                                 PointAt(g, c.data[i]), N, N, N, s.up, s.o.align, s.o.scale, k, s.o.probability,
                                 stream);
    }
  }
  return true;
}

// Faces whose normals and centres are taken in one call, on the stack.
constexpr uint64_t kFaceBlock = 256;

// One candidate per component, its normal kept as the mesh gives it.
bool PerComponent(Geometry* g, Placer& s, uint32_t kind, uint64_t n) {
  // One slot per component bounds the write index, which is why place() has no room check.
  if (!Instancing_resize(&s.local, n)) return false;
  const float align = Math_clamp(s.o.align, 0.0f, 1.0f);
  const Vec3 up = Euler_up_or_y(s.up);
  PointsRecord& p = s.local.points;
  // Neighbouring faces of a flat region share their normal to the bit, and
  // then their angles: the last normal's are kept.
  Vec3 last_n{0.0f, 0.0f, 0.0f}, last_e = Euler_from_normal_up(last_n, up);
  const auto place = [&](Vec3 at, Vec3 N) {
    // A bitwise comparison also matches a repeated NaN normal; a mismatch only costs a
    // recomputation.
    if (std::memcmp(&N, &last_n, sizeof N) != 0) {
      last_n = N;
      last_e = Euler_from_normal_up(N, up);
    }
    const Vec3 e = last_e;
    const uint64_t i = s.placed++;
    p.positions.x.data[i] = at.x, p.positions.y.data[i] = at.y, p.positions.z.data[i] = at.z;
    p.rotations.x.data[i] = e.x * align, p.rotations.y.data[i] = e.y * align, p.rotations.z.data[i] = e.z * align;
    p.scales.x.data[i] = p.scales.y.data[i] = p.scales.z.data[i] = s.o.scale;
    p.normals.x.data[i] = N.x, p.normals.y.data[i] = N.y, p.normals.z.data[i] = N.z;
    BitArray_set(&p.enabled, i, 1);
  };
  if (kind == kComponentFace) {
    Vec3 normal[kFaceBlock], center[kFaceBlock];
    for (uint64_t lo = 0; lo < n; lo += kFaceBlock) {
      const uint64_t hi = n - lo < kFaceBlock ? n : lo + kFaceBlock;
      MeshOps_face_normals_centers(g, lo, hi, normal, center);
      // The block's normals are computed for rejected faces too, but draws still go face by face
      // in index order.
      for (uint64_t j = lo; j < hi; ++j)
        if (s.Keep()) place(center[j - lo], normal[j - lo]);
    }
    return true;
  }
  for (uint64_t j = 0; j < n; ++j) {
    // Drawing first spares rejected components the normal and position lookups.
    if (!s.Keep()) continue;
    const Vec3 N = Geometry_component_normal(g, kind, static_cast<uint32_t>(j));
    place(Geometry_component_position(g, kind, static_cast<uint32_t>(j)), N);
  }
  return true;
}

}  // namespace

void ComponentScatterOptions_init(ComponentScatterOptions* o) {
  if (!o) return;
  *o = ComponentScatterOptions{};
  o->kind = kComponentFace;
  o->probability = 1.0f;
  o->seed = 1337;
  o->scale = 1.0f;
  o->align = 1.0f;
  o->up[1] = 1.0f;
  o->count = 1;
}

int Instancing_component_scatter(Geometry* surface, const ObjectPair* objects, uint64_t object_count,
                                 const ComponentScatterOptions* options, Instancing* result) {
  if (!surface || !result) return 0;
  ComponentScatterOptions o;
  if (options) {
    // Copied so that the clamping below does not write to the caller's options.
    o = *options;
  } else {
    ComponentScatterOptions_init(&o);
  }
  // NaN fails the first comparison and becomes 0.
  o.probability = o.probability > 0.0f ? (o.probability < 1.0f ? o.probability : 1.0f) : 0.0f;
  const uint32_t kind = o.kind == kComponentPoint || o.kind == kComponentEdge ? o.kind : kComponentFace;
  uint64_t n = 0;
  if (kind == kComponentPoint) {
    n = Geometry_point_count(surface);
  } else if (kind == kComponentEdge) {
    const EdgeTopology* t = Geometry_edge_topology(surface);
    // The edge table holds two entries per edge.
    n = t ? t->edges.count / 2 : 0;
  } else {
    n = Geometry_face_count(surface);
  }
  if (n == 0) return 0;
  Placer s(o);
  bool ok = false;
  if (kind == kComponentEdge) {
    ok = Edges(surface, s, n);
  } else if (kind == kComponentFace && o.border) {
    ok = Borders(surface, s, n);
  } else if (kind == kComponentFace && o.count >= 2) {
    ok = FaceGrids(surface, s, n);
  } else {
    // Also takes borderless faces with a count below 2, zero and negatives included, giving one
    // candidate at each centre.
    ok = PerComponent(surface, s, kind, n);
  }
  if (!ok || s.placed == 0) return 0;
  // The grid counts survivors past its capacity; only the written ones stay.
  const uint64_t kept = s.placed < s.local.points.count ? s.placed : s.local.points.count;
  if (kept != s.local.points.count && !Instancing_resize(&s.local, kept)) return 0;
  if (objects && object_count > 0) {
    // The offset gives object choice a different seed from the keep draws; the unsigned sum may
    // wrap harmlessly.
    if (!Instancing_assign_objects(&s.local, objects, object_count, o.seed + kObjectSeedOffset)) return 0;
  } else {
    for (uint64_t i = 0; i < kept; ++i) s.local.source_index.data[i] = -1;
  }
  // Freed only after the last step that can fail. The caller's record must already be initialised,
  // since its old arrays are released here.
  Instancing_free(result);
  *result = s.local;
  // Resets without freeing: result owns the arrays now, and the Placer's destructor would
  // otherwise release them.
  Instancing_init(&s.local);
  return 1;
}

}  // namespace brim
