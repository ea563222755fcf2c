// Quad straps as bands: their detection, and the band wrap of mode 3, which
// wraps each band's centre line round the target as a closed curve and
// moves every rung with its midpoint.
#include <cmath>

#include "curves/shrinkwrap/shrinkwrap.h"
#include "fitting/shrinkwrap/shrinkwrap.h"
#include "geometry/curves/curves.h"
#include "geometry/topology/edge_topology.h"
#include "runtime/math/math.h"
#include "spatial/triangle_cache/triangle_cache.h"

namespace brim {
namespace {

// Recognises a mesh made only of closed quad straps and wraps each strap round the target without
// bending its rungs. MeshBands_detect pairs points into rungs and orders them into rings;
// Shrinkwrap_bands then checks that each ring is flat, feeds the rung midpoints as curves to
// Curves_shrinkwrap_project, and moves both ends of a rung by its midpoint's shift. The walk order
// is shared state: entry j of the walk is also point j of the input and output curves. The mesh is
// written only after every band has passed and the whole result is accepted.
constexpr float kPlaneTolerance = 1e-5f;
// Compared with squared lengths, so it is the square of 1e-5, the same relative tolerance as
// kPlaneTolerance.
constexpr float kTiltTolerance2 = 1e-10f;

void Empty_lists(MeshBands* b) {
  PodArray_free(AsPod(&b->rung_points));
  PodArray_free(AsPod(&b->band_offsets));
  PodArray_free(AsPod(&b->walk));
}

// Common exit of a failed detection: the lists are emptied so no half-built bands remain. With
// memory false, *no_memory keeps its value.
int32_t Fail(MeshBands* b, int32_t* no_memory, bool memory) {
  if (memory && no_memory) *no_memory = 1;
  Empty_lists(b);
  return 0;
}

Vec3 Midpoint(const Geometry* g, const MeshBands* b, int32_t rung) {
  const Vec3 p = VectorArray_get(&g->positions, b->rung_points.data[2 * rung]);
  const Vec3 q = VectorArray_get(&g->positions, b->rung_points.data[2 * rung + 1]);
  return Vec3_scale(Vec3_add(p, q), 0.5f);
}

}  // namespace

void MeshBands_init(MeshBands* b, Geometry* mesh, EdgeTopology* topology, void* owner) {
  if (!b) return;
  *b = MeshBands{};
  b->mesh = mesh;
  b->topology = topology;
  b->owner = owner;
}

void MeshBands_free(MeshBands* b) {
  if (!b) return;
  Empty_lists(b);
  VectorArray_free(&b->midpoints);
  VectorArray_free(&b->relaxed_midpoints);
  PodArray_free(AsPod(&b->arc_lengths));
  PodArray_free(AsPod(&b->point_rung));
}

int32_t MeshBands_detect(MeshBands* b, int32_t* no_memory) {
  if (no_memory) *no_memory = 0;
  if (!b || !b->mesh || !b->topology) return 0;
  // Lets a record be detected again without appending to its earlier lists.
  Empty_lists(b);
  const Geometry* g = b->mesh;
  const EdgeTopology* t = b->topology;
  const uint64_t points = Geometry_point_count(g);
  const uint64_t faces = Geometry_face_count(g);
  // A closed strap of n quads has n rungs and 2n points, so any other ratio rules the mesh out
  // before the topology is examined.
  if (points != 2 * faces || faces == 0) return 0;
  for (uint64_t f = 0; f < faces; ++f)
    if (g->face_offsets.data[f + 1] - g->face_offsets.data[f] != 4) return 0;
  // The neighbour lists must already be built, since the degree test and the walk read them.
  if (t->point_neighbor_offsets.count != points + 1) return 0;
  IntArray partner{};
  if (!IntArray_fill(&partner, points, -1) || !IntArray_fill(&b->point_rung, points, -1)) {
    PodArray_free(AsPod(&partner));
    return Fail(b, no_memory, true);
  }
  bool ok = true;
  for (uint32_t e = 0; e < t->edge_count && ok; ++e) {
    const uint32_t nf = static_cast<uint32_t>(t->edge_face_offsets.data[e + 1] - t->edge_face_offsets.data[e]);
    // An edge with two faces is a rung and one with a single face is a border. A point may belong
    // to one rung only, so a second partner rejects the mesh.
    if (nf == 2) {
      const int32_t p = t->edges.data[2 * e], q = t->edges.data[2 * e + 1];
      if (partner.data[p] >= 0 || partner.data[q] >= 0) ok = false;
      partner.data[p] = q;
      partner.data[q] = p;
    } else if (nf != 1) {
      ok = false;
    }
  }
  int32_t rungs = 0;
  for (uint64_t p = 0; p < points && ok; ++p) {
    const int32_t q = partner.data[p];
    // A strap point has three neighbours: its rung partner and the next point either way along the
    // border.
    const int32_t degree = t->point_neighbor_offsets.data[p + 1] - t->point_neighbor_offsets.data[p];
    if (q < 0 || degree != 3) {
      ok = false;
    } else if (static_cast<int32_t>(p) < q) {
      if (!IntArray_push(&b->rung_points, static_cast<int32_t>(p)) || !IntArray_push(&b->rung_points, q)) {
        PodArray_free(AsPod(&partner));
        return Fail(b, no_memory, true);
      }
      // Both ends map to the same rung number, so the walk can recognise a rung from either end.
      b->point_rung.data[p] = rungs;
      b->point_rung.data[q] = rungs;
      ++rungs;
    }
  }
  PodArray_free(AsPod(&partner));
  if (!ok) return Fail(b, no_memory, false);
  IntArray walked{};
  if (!IntArray_zeros(&walked, rungs) || !IntArray_push(&b->band_offsets, 0)) {
    PodArray_free(AsPod(&walked));
    return Fail(b, no_memory, true);
  }
  // Each unwalked rung starts a new band. Two straps of 4 and 3 rungs give band_offsets 0, 4, 7.
  for (int32_t s = 0; s < rungs && ok; ++s) {
    if (walked.data[s]) continue;
    int32_t current = s, previous = -1, length = 0;
    for (;;) {
      // Reaching a walked rung other than the start means the path is no simple ring; stopping
      // here also keeps the loop finite.
      if (walked.data[current]) {
        ok = false;
        break;
      }
      walked.data[current] = 1;
      if (!IntArray_push(&b->walk, current)) {
        PodArray_free(AsPod(&walked));
        return Fail(b, no_memory, true);
      }
      ++length;
      const int32_t first = b->rung_points.data[2 * current];
      int32_t next = -1;
      for (int32_t k = t->point_neighbor_offsets.data[first]; k < t->point_neighbor_offsets.data[first + 1]; ++k) {
        const int32_t r = b->point_rung.data[t->point_neighbors.data[k]];
        // Skips the partner, which maps to current, and the rung just left. On the first step
        // previous is -1, so the neighbour order picks the direction.
        if (r != current && r != previous) {
          next = r;
          break;
        }
      }
      if (next < 0) {
        ok = false;
        break;
      }
      if (next == s) {
        // Fewer than three rungs cannot enclose an area.
        if (length <= 2) ok = false;
        break;
      }
      previous = current;
      current = next;
    }
    if (ok && !IntArray_push(&b->band_offsets, static_cast<int32_t>(b->walk.count))) {
      PodArray_free(AsPod(&walked));
      return Fail(b, no_memory, true);
    }
  }
  PodArray_free(AsPod(&walked));
  if (!ok) return Fail(b, no_memory, false);
  if (!VectorArray_zeros(&b->midpoints, rungs) || !VectorArray_zeros(&b->relaxed_midpoints, rungs) ||
      !FloatArray_zeros(&b->arc_lengths, rungs + b->band_offsets.count))
    return Fail(b, no_memory, true);
  return 1;
}

int32_t Shrinkwrap_bands(Geometry* mesh, Geometry* target, const ShrinkwrapOptions* options, int32_t* no_memory) {
  if (no_memory) *no_memory = 0;
  if (!mesh || !target || !options) return 0;
  const ShrinkwrapOptions& o = *options;
  EdgeTopology* t = Geometry_edge_topology(mesh);
  if (!t || !EdgeTopology_vertex_neighbors(t)) {
    // For a mesh with faces, failing to get the topology or its neighbour lists is reported as
    // lack of memory; without faces it is simply not a band mesh.
    if (no_memory && Geometry_face_count(mesh) != 0) *no_memory = 1;
    return 0;
  }
  MeshBands bands;
  MeshBands_init(&bands, mesh, t, nullptr);
  if (!MeshBands_detect(&bands, no_memory)) {
    MeshBands_free(&bands);
    return 0;
  }
  const float base = o.offset > 0 ? o.offset : 0.0f;
  const float extra = (o.self_contact != 0 || o.tighten > 0) ? (o.contact_offset > 0 ? o.contact_offset : 0.0f) : 0.0f;
  Curves in, out;
  Curves_init(&in);
  Curves_init(&out);
  FloatArray widths{};
  VectorArray loop;
  VectorArray_init(&loop);
  int32_t result = 0;
  // Curves_init takes a block for the first offset.
  bool memory = in.offsets.count != 1 || out.offsets.count != 1;
  const uint64_t band_count = bands.band_offsets.count - 1;
  bool planar = true;
  for (uint64_t k = 0; k < band_count && planar && !memory; ++k) {
    const int32_t lo = bands.band_offsets.data[k], hi = bands.band_offsets.data[k + 1];
    VectorArray_clear(&loop);
    for (int32_t j = lo; j < hi; ++j) {
      if (!VectorArray_push(&loop, Midpoint(mesh, &bands, bands.walk.data[j]))) memory = true;
    }
    if (memory) break;
    const uint64_t m = VectorArray_length(&loop);
    const Vec3 m0 = VectorArray_get(&loop, 0);
    Vec3 normal{0, 0, 0};
    float extent = 0;
    // Sums the cross products of a triangle fan from m0, giving a normal weighted by area. Every
    // later tolerance is relative to extent, the farthest midpoint from m0.
    for (uint64_t j = 0; j < m; ++j) {
      const Vec3 a = Vec3_sub(VectorArray_get(&loop, j), m0);
      const Vec3 b = Vec3_sub(VectorArray_get(&loop, (j + 1) % m), m0);
      normal = Vec3_add(normal, Vec3_cross(a, b));
      extent = std::fmax(extent, Vec3_length(a));
    }
    const Vec3 n = Vec3_normalized(normal);
    // The normalised vector is either unit or zero, so 0.5 separates them; a zero one means the
    // ring encloses no area.
    if (!(extent > 0) || Vec3_length_sq(n) < 0.5f) {
      planar = false;
      break;
    }
    float half = 0;
    for (int32_t j = lo; j < hi && planar; ++j) {
      const int32_t r = bands.walk.data[j];
      const Vec3 mid = Midpoint(mesh, &bands, r);
      const Vec3 a = VectorArray_get(&mesh->positions, bands.rung_points.data[2 * r]);
      const Vec3 b = VectorArray_get(&mesh->positions, bands.rung_points.data[2 * r + 1]);
      const Vec3 h = Vec3_scale(Vec3_sub(a, b), 0.5f);
      const float along = Vec3_dot(n, h);
      // Two tests: the midpoint lies in the ring's plane, and the half rung h is parallel to the
      // normal. With extent 2, either may deviate by at most 2e-5.
      if (std::fabs(Vec3_dot(Vec3_sub(mid, m0), n)) > kPlaneTolerance * extent ||
          Vec3_length_sq(Vec3_sub(h, Vec3_scale(n, along))) > kTiltTolerance2 * extent * extent)
        planar = false;
      // Half of the band's widest rung. A rung length of 2 and an offset of 0.1 with no extra give
      // a width entry of 1.1.
      half = std::fmax(half, std::fabs(along));
    }
    if (!planar) break;
    if (!Curves_add_curve(&in, &loop, 1) || !FloatArray_push(&widths, base + half + extra)) memory = true;
    if (memory) break;
  }
  const Bvh* tree = nullptr;
  if (planar && !memory && !Geometry_ensure_triangle_bvh_locked(target)) memory = true;
  if (planar && !memory) {
    // The band curves carry no radius of their own: the clearance is the
    // wrap's offset alone.
    if (!FloatArray_zeros(&in.radius, Curves_point_count(&in))) memory = true;
    tree = memory ? nullptr : Shrinkwrap_target_index(target);
  }
  if (planar && !memory && tree) {
    CurvesShrinkwrapOptions wrap{};
    wrap.mode = kShrinkwrapPlanarWrap;
    wrap.offset = base + extra;
    const uint64_t n = Curves_point_count(&in);
    // The point count must match, because the moves below pair input and output points by index.
    if (!Curves_shrinkwrap_project(&in, target, &wrap, &widths, &out, tree) || Curves_point_count(&out) != n)
      memory = true;
    bool accept = !memory;
    // The travel limit is all or nothing: one point beyond it refuses the wrap for every band,
    // leaving the mesh unchanged.
    for (uint64_t i = 0; i < n && accept && o.max_distance > 0; ++i)
      if (Vec3_distance(VectorArray_get(&out.positions, i), VectorArray_get(&in.positions, i)) > o.max_distance)
        accept = false;
    if (accept) {
      for (uint64_t j = 0; j < bands.walk.count; ++j) {
        const int32_t r = bands.walk.data[j];
        const Vec3 d = Vec3_sub(VectorArray_get(&out.positions, j), VectorArray_get(&in.positions, j));
        // Adding the same shift to both ends keeps the rung's length and direction. Each point
        // belongs to one rung, so it moves once.
        for (int e = 0; e < 2; ++e) {
          const int32_t p = bands.rung_points.data[2 * r + e];
          VectorArray_set(&mesh->positions, p, Vec3_add(VectorArray_get(&mesh->positions, p), d));
        }
      }
      result = 1;
    }
  }
  // Success, refusal and failure all arrive here, so the temporaries are released in one place.
  if (memory && no_memory) *no_memory = 1;
  VectorArray_free(&loop);
  PodArray_free(AsPod(&widths));
  Curves_free(&in);
  Curves_free(&out);
  MeshBands_free(&bands);
  return result;
}

}  // namespace brim
