// The contact refinement: target contact after the placement, the
// tightening of mode 3, and self contact (sheets of the mesh that came
// closer than the thickness are pushed apart along their contact normals,
// the push spread smoothly over the surface).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "curves/shrinkwrap/shrinkwrap.h"
#include "curves/zone_profiler/zone_profiler.h"
#include "fitting/contact/contact.h"
#include "geometry/normals/normals.h"
#include "geometry/topology/edge_topology.h"
#include "runtime/heap/heap.h"
#include "runtime/math/math.h"
#include "runtime/parallel/parallel.h"
#include "spatial/bvh_query/bvh_query.h"
#include "spatial/triangle_cache/triangle_cache.h"

namespace brim {
namespace {

// Keeps a placed mesh clear of its target and of itself. The entry point sets up one contact
// record, runs a target contact step, optionally tightens, and then separates sheets of the mesh
// that are too close. Each self-contact round detects the deepest contact of each edge in
// parallel, turns these into a demanded push per point, spreads the demands over the surface into
// an envelope, and moves points along their contact normals by the envelope's growth. The geodesic
// spread also builds the lists of points too near along the surface to count as contacts.
constexpr float kPi = 3.1415927f;
// Weights from here up count as fully pinned; a point without a weight reads as -1 and stays free.
constexpr float kPinWeight = 0.9999f;
// Squared shares that sum to less than this mean a side cannot move, which also keeps the later
// division by the sum away from zero.
constexpr float kWeightFloor = 1e-12f;
constexpr uint64_t kEdgeGrain = 128;
constexpr uint32_t kFirstHeap = 256;

Vec3 Get(const VectorArray* v, uint64_t i) { return VectorArray_get(v, i); }
Vec3 V(const float a[3]) { return Vec3{a[0], a[1], a[2]}; }
bool Pinned(const ShrinkwrapContact* c, uint32_t p) { return c->pinned && c->pinned[p]; }

// The pin weight of point p: the single entry, its own, or none (-1).
float Pin_weight(const FloatArray* w, uint64_t p) {
  if (!w || w->count == 0) return -1.0f;
  if (w->count == 1) return w->data[0];
  return p < w->count ? w->data[p] : -1.0f;
}

// Trees are built with their 8-lane blocks and 8-wide nodes; a tree
// without them ran out of memory (and would visit triangles in another
// order, which changes which of equally deep contacts wins).
bool Tree_complete(const Bvh* tree) { return !Bvh_is_empty(tree) && tree->tri_blocks && Bvh_has_wide_nodes(tree); }

// The binary search relies on Build_exclusions having sorted each point's range.
bool Excluded(const ShrinkwrapContact* c, uint32_t p, uint32_t q) {
  const int32_t* lo = c->exclusion.data + c->exclusion_offsets.data[p];
  const int32_t* hi = c->exclusion.data + c->exclusion_offsets.data[p + 1];
  return std::binary_search(lo, hi, static_cast<int32_t>(q));
}

// --------------------------------------------------------------- geodesics

bool Heap_push(ShrinkwrapContact* c, uint32_t p, float d) {
  // The size and pointer change only after the growth succeeded, so on failure the old block still
  // belongs to the record and is released with it.
  if (c->heap_size == c->heap_capacity) {
    const uint32_t cap = c->heap_capacity ? 2 * c->heap_capacity : kFirstHeap;
    void* grown = Heap_realloc(c->heap, sizeof(ShrinkwrapGeodesicEntry) * cap);
    if (!grown) return false;
    c->heap = static_cast<ShrinkwrapGeodesicEntry*>(grown);
    c->heap_capacity = cap;
  }
  uint32_t i = c->heap_size++;
  // Parents slide down into the gap and the new entry is written once at the end, instead of
  // swapping at every level.
  while (i > 0) {
    const uint32_t up = (i - 1) / 2;
    if (!(d < c->heap[up].distance)) break;
    c->heap[i] = c->heap[up];
    i = up;
  }
  c->heap[i] = ShrinkwrapGeodesicEntry{p, d};
  return true;
}

// The heap must not be empty. The last entry is taken out and sinks from the root, with the nearer
// child moving up until neither child is closer than it.
ShrinkwrapGeodesicEntry Heap_pop(ShrinkwrapContact* c) {
  const ShrinkwrapGeodesicEntry top = c->heap[0];
  const ShrinkwrapGeodesicEntry last = c->heap[--c->heap_size];
  uint32_t i = 0;
  for (;;) {
    uint32_t k = 2 * i + 1;
    if (k >= c->heap_size) break;
    if (k + 1 < c->heap_size && c->heap[k + 1].distance < c->heap[k].distance) ++k;
    if (!(c->heap[k].distance < last.distance)) break;
    c->heap[i] = c->heap[k];
    i = k;
  }
  if (c->heap_size) c->heap[i] = last;
  return top;
}

// Runs from 0 at t = 0 to 1 at t = 1 with flat slope and curvature at both ends, so the pushed
// area blends into the rest without a crease. At t = 0.5 it gives 0.125 * 4 = 0.5.
float Smootherstep(float t) { return t * t * t * (t * (6 * t - 15) + 10); }

// --------------------------------------------------------------- self contact

struct SelfQuery {
  ShrinkwrapContact* c;
  uint32_t a, b;
  float pa[3], pb[3];
  ShrinkwrapEdgeContact* record;
};

void Self_edge_triangle(SelfQuery* q, uint32_t t) {
  ShrinkwrapContact* c = q->c;
  const float thickness = c->thickness, eps = c->epsilon;
  uint32_t corner[3];
  float tp[3][3];
  for (int k = 0; k < 3; ++k) {
    corner[k] = static_cast<uint32_t>(c->triangles.data[3 * uint64_t(t) + k]);
    // One excluded corner drops the whole triangle. A point's list contains the point itself, so
    // triangles that share an end with the edge are dropped here too.
    if (Excluded(c, q->a, corner[k]) || Excluded(c, q->b, corner[k])) return;
    const Vec3 p = Get(&c->mesh->positions, corner[k]);
    tp[k][0] = p.x, tp[k][1] = p.y, tp[k][2] = p.z;
  }
  const Vec3 m = Vec3_normalized(Vec3_cross(Vec3_sub(V(tp[1]), V(tp[0])), Vec3_sub(V(tp[2]), V(tp[0]))));
  const float ha = Vec3_dot(m, Vec3_sub(V(q->pa), V(tp[0]))), hb = Vec3_dot(m, Vec3_sub(V(q->pb), V(tp[0])));
  // Both ends farther than the thickness on the same side of the triangle's plane means no point
  // of the segment can be close enough, which saves the exact query.
  if ((ha > thickness && hb > thickness) || (ha < -thickness && hb < -thickness)) return;
  const VectorArray* cn = &c->contact_normal;
  Vec3 o = Vec3_add(Vec3_add(Get(cn, corner[0]), Get(cn, corner[1])), Get(cn, corner[2]));
  o = Vec3_normalized(Vec3_add(o, Vec3_add(Get(cn, q->a), Get(cn, q->b))));
  const int32_t comp_a = c->component.data[q->a], comp_c = c->component.data[corner[0]];
  // On sheets that face each other the five normals can cancel out. One side's normal then gives
  // the direction, taken from the side in the higher-numbered component.
  if (Vec3_length_sq(o) < 0.5f) o = Get(cn, comp_a > comp_c ? q->a : corner[0]);
  if (Vec3_length_sq(o) < 0.5f) return;
  const SegmentTriangleHit h = Segment_triangle_closest(q->pa, q->pb, tp[0], tp[1], tp[2]);
  if (!(h.distance2 < thickness * thickness)) return;
  // R is the signed gap along o, h2 the squared sideways distance, and k the gap along o at which
  // the two points would be exactly one thickness apart. With thickness 0.5, sideways distance 0.3
  // and R = 0.1, h2 is 0.09 and k is sqrt(0.25 - 0.09) = 0.4. The clamps absorb rounding below
  // zero.
  const float R = Vec3_dot(Vec3_sub(V(h.on_segment), V(h.on_triangle)), o);
  const float h2 = std::fmax(h.distance2 - R * R, 0.0f);
  const float k = std::sqrt(std::fmax(thickness * thickness - h2, 0.0f));
  bool edge_moves;
  if (std::fabs(R) > eps) {
    edge_moves = R > 0;
  } else {
    // When neither side is clearly in front, point numbers decide, so the choice does not flip
    // with rounding noise.
    edge_moves = corner[0] < q->a && corner[1] < q->a && corner[2] < q->a;
  }
  // Between components the higher-numbered one moves, whatever the sign of R, so they do not take
  // turns pushing each other.
  if (comp_a != comp_c) edge_moves = comp_c < comp_a;
  // The moving side's points and shares, pins zeroed.
  auto side = [&](bool edge, uint32_t pts[3], float w[3], int32_t* count) {
    if (edge) {
      pts[0] = q->a, pts[1] = q->b, pts[2] = 0;
      w[0] = 1 - h.u, w[1] = h.u, w[2] = 0;
      *count = 2;
    } else {
      for (int j = 0; j < 3; ++j) pts[j] = corner[j], w[j] = h.barycentric[j];
      *count = 3;
    }
    float s = 0;
    for (int j = 0; j < *count; ++j) {
      // A pinned point keeps its place among the points but gets no share, which leaves the whole
      // push to the others.
      if (Pinned(c, pts[j])) w[j] = 0;
      s += w[j] * w[j];
    }
    return s;
  };
  uint32_t pts[3];
  float w[3];
  int32_t count;
  float sigma = side(edge_moves, pts, w, &count);
  // A side whose points are all pinned cannot give way, so the other side takes the push. If that
  // one is fixed as well, the contact is dropped.
  if (sigma < kWeightFloor) {
    edge_moves = !edge_moves;
    sigma = side(edge_moves, pts, w, &count);
    if (sigma < kWeightFloor) return;
  }
  // The moving side has to end up k in front of the other along o. In the example above the edge
  // needs 0.4 - 0.1 = 0.3, while the triangle would have to pass through and needs 0.1 + 0.4 =
  // 0.5. The extra eps carries it just past the limit.
  const float depth = (edge_moves ? k - R : R + k) + eps;
  if (depth > q->record->depth) {
    ShrinkwrapEdgeContact r{};
    // Dividing by the sum of squares makes the contact point itself travel the full depth. For u =
    // 0.25 the weights 0.75 and 0.25 give sigma 0.625 and shares 1.2 and 0.4, and 0.75 * 1.2 +
    // 0.25 * 0.4 = 1.
    for (int j = 0; j < count; ++j) r.point[j] = pts[j], r.weight[j] = w[j] / sigma;
    r.depth = depth;
    r.count = count;
    *q->record = r;
  }
}

// The exclusion lists and the eight-wide capsule test both only drop
// triangles, so the cheaper capsule test goes first.
int32_t Self_filter_x8(const BvhTriangleBlock* block, uint32_t lane_mask, void* user) {
  auto* q = static_cast<SelfQuery*>(user);
  ShrinkwrapContact* c = q->c;
  uint32_t keep = Shrinkwrap_edge_contacts_x8(block, lane_mask, q->pa, q->pb, c->thickness, c->epsilon);
  while (keep) {
    const int l = __builtin_ctz(keep);
    // Clears the lowest set bit, so lanes are handled in ascending order. The order matters
    // because of two equally deep contacts the first one is kept.
    keep &= keep - 1;
    Self_edge_triangle(q, block->id[l]);
  }
  return 1;
}

// Runs on several workers at once. It only reads the mesh, normals and exclusions and writes the
// slots of its own edges, so nothing may move points while it runs.
void Self_detect_body(ShrinkwrapContact* c, uint64_t lo, uint64_t hi) {
  for (uint64_t e = lo; e < hi; ++e) {
    SelfQuery q{};
    q.c = c;
    q.a = static_cast<uint32_t>(c->edges.data[2 * e]);
    q.b = static_cast<uint32_t>(c->edges.data[2 * e + 1]);
    const Vec3 a = Get(&c->mesh->positions, q.a), b = Get(&c->mesh->positions, q.b);
    q.pa[0] = a.x, q.pa[1] = a.y, q.pa[2] = a.z;
    q.pb[0] = b.x, q.pb[1] = b.y, q.pb[2] = b.z;
    ShrinkwrapEdgeContact record{};
    q.record = &record;
    Bvh_ray_all_hits(&c->own_tree, q.pa, q.pb, c->thickness, Self_filter_x8, &q);
    // Stored even when nothing was found, so that a contact from the previous round does not
    // linger.
    c->edge_contacts[e] = record;
  }
}

// --------------------------------------------------------------- set-up

void Take_cache(ShrinkwrapContact* c, ShrinkwrapContactCache* k) {
  if (!k) return;
  VectorArray* ours[] = {&c->contact_normal, &c->checked, &c->edge_a, &c->edge_b, &c->corner_cache};
  VectorArray* theirs[] = {&k->contact_normal, &k->checked, &k->edge_a, &k->edge_b, &k->corner_cache};
  for (int i = 0; i < 5; ++i) {
    VectorArray_free(ours[i]);
    *ours[i] = *theirs[i];
    VectorArray_init(theirs[i]);
  }
  PodArray_free(AsPod(&c->signed_distance));
  PodArray_free(AsPod(&c->hint));
  c->signed_distance = k->signed_distance;
  c->hint = k->hint;
  k->signed_distance = FloatArray{};
  k->hint = IntArray{};
}

// The reverse move, which leaves the record's arrays empty so that releasing the record does not
// touch what the cache now holds.
void Give_cache(ShrinkwrapContact* c, ShrinkwrapContactCache* k) {
  if (!k) return;
  ShrinkwrapContactCache_free(k);
  ShrinkwrapContactCache_init(k);
  k->contact_normal = c->contact_normal;
  k->checked = c->checked;
  k->edge_a = c->edge_a;
  k->edge_b = c->edge_b;
  k->corner_cache = c->corner_cache;
  k->signed_distance = c->signed_distance;
  k->hint = c->hint;
  for (VectorArray* v : {&c->contact_normal, &c->checked, &c->edge_a, &c->edge_b, &c->corner_cache}) VectorArray_init(v);
  c->signed_distance = FloatArray{};
  c->hint = IntArray{};
}

// Band partners, when the mesh is made of bands whose rungs are pinned and
// weighted alike at both ends.
int32_t Find_partners(ShrinkwrapContact* c, int32_t* no_memory) {
  MeshBands bands;
  MeshBands_init(&bands, c->mesh, c->topology, c);
  int32_t ok = MeshBands_detect(&bands, no_memory);
  const FloatArray* w = c->options->pin_weights;
  const uint64_t rungs = bands.rung_points.count / 2;
  for (uint64_t r = 0; r < rungs && ok; ++r) {
    const uint32_t a = uint32_t(bands.rung_points.data[2 * r]), b = uint32_t(bands.rung_points.data[2 * r + 1]);
    if (Pinned(c, a) != Pinned(c, b)) ok = 0;
    if (w && w->count > 1 && a < w->count && b < w->count && w->data[a] != w->data[b]) ok = 0;
  }
  if (ok) {
    if (!IntArray_resize_fill(&c->partner, Geometry_point_count(c->mesh), -1)) {
      *no_memory = 1;
      ok = 0;
    }
    for (uint64_t r = 0; r < rungs && ok; ++r) {
      const int32_t a = bands.rung_points.data[2 * r], b = bands.rung_points.data[2 * r + 1];
      c->partner.data[a] = b;
      c->partner.data[b] = a;
    }
  }
  if (!ok) PodArray_free(AsPod(&c->partner));
  MeshBands_free(&bands);
  return *no_memory ? 0 : 1;
}

int32_t Build_exclusions(ShrinkwrapContact* c) {
  const uint64_t n = Geometry_point_count(c->mesh);
  const EdgeTopology* t = c->topology;
  PodArray_clear(AsPod(&c->exclusion_offsets));
  PodArray_clear(AsPod(&c->exclusion));
  if (!IntArray_push(&c->exclusion_offsets, 0)) return 0;
  for (uint64_t p = 0; p < n; ++p) {
    const uint64_t start = c->exclusion.count;
    if (!Shrinkwrap_geodesic_spread(c, uint32_t(p), 0.0f, kPi * c->thickness, &c->exclusion, 0)) return 0;
    // Direct neighbours are added whatever their distance, because an edge longer than the radius
    // would otherwise let adjoining triangles count as contacts.
    for (int32_t k = t->point_neighbor_offsets.data[p]; k < t->point_neighbor_offsets.data[p + 1]; ++k)
      if (!IntArray_push(&c->exclusion, t->point_neighbors.data[k])) return 0;
    // Taken only after the last push, since growing the list can move its storage. Neighbours may
    // already have come from the spread, hence the sort and unique.
    int32_t* lo = c->exclusion.data + start;
    int32_t* hi = c->exclusion.data + c->exclusion.count;
    std::sort(lo, hi);
    c->exclusion.count = start + uint64_t(std::unique(lo, hi) - lo);
    if (!IntArray_push(&c->exclusion_offsets, int32_t(c->exclusion.count))) return 0;
  }
  return 1;
}

// The self-contact iterations; 0 when memory ran out.
int32_t Self_contact(ShrinkwrapContact* c) {
  const ShrinkwrapOptions& o = *c->options;
  const uint64_t n = Geometry_point_count(c->mesh), edges = c->edges.count / 2;
  const float eps = c->epsilon;
  // Asks for at least one entry, so that a null result means failure even for a mesh without
  // edges.
  c->edge_contacts = static_cast<ShrinkwrapEdgeContact*>(Heap_calloc_array(edges ? edges : 1, sizeof(ShrinkwrapEdgeContact)));
  if (!c->edge_contacts || !Build_exclusions(c)) return 0;
  BvhBuildOptions build;
  BvhBuildOptions_init(&build);
  build.builder = 0;
  Bvh_build_triangles(&c->own_tree, &c->mesh->positions, &c->triangles, &build);
  if (c->triangles.count >= 3 && !Tree_complete(&c->own_tree)) return 0;
  const int32_t iterations = o.iterations > 0 ? o.iterations : 24;
  for (int32_t j = 0; j < iterations; ++j) {
    {
      ZoneGuard zone("Shrinkwrap Self Detect");
      // The points moved in the previous round, so the tree's boxes have to be fitted to them
      // again; in the first round it is freshly built.
      if (j > 0 && (!Bvh_refit(&c->own_tree, &c->mesh->positions, &c->triangles) || !Tree_complete(&c->own_tree)))
        return 0;
      Parallel_for(0, edges, kEdgeGrain, [&](uint32_t, uint64_t lo, uint64_t hi) { Self_detect_body(c, lo, hi); });
    }
    std::fill(c->demand.data, c->demand.data + n, 0.0f);
    float deepest = 0;
    for (uint64_t e = 0; e < edges; ++e) {
      const ShrinkwrapEdgeContact& r = c->edge_contacts[e];
      if (r.count <= 0) continue;
      deepest = std::fmax(deepest, r.depth);
      for (int32_t k = 0; k < r.count; ++k) {
        if (!(r.weight[k] > 0)) continue;
        const uint32_t p = r.point[k];
        // A demand is a total height above the starting surface, not a step, so the existing
        // envelope is added. A share of 1.2 at depth 0.01 on an envelope of 0.005 demands 0.017.
        // The largest demand on a point wins.
        c->demand.data[p] = std::fmax(c->demand.data[p], r.weight[k] * r.depth + c->envelope.data[p]);
      }
    }
    // Self contact has settled, but the target step may still move points. The loop ends only when
    // that step is small too; otherwise another detection follows.
    if (deepest <= 2 * eps) {
      if (Shrinkwrap_contact_step(c) <= 2 * eps) break;
      continue;
    }
    {
      ZoneGuard zone("Shrinkwrap Self Envelope");
      // Starting from the current envelope means it can only grow, as the spread only raises
      // values.
      std::memcpy(c->new_envelope.data, c->envelope.data, sizeof(float) * n);
      for (uint64_t p = 0; p < n; ++p)
        if (c->demand.data[p] > 0 &&
            !Shrinkwrap_geodesic_spread(c, uint32_t(p), c->demand.data[p], c->envelope_radius, nullptr, 0))
          return 0;
      for (uint64_t p = 0; p < n; ++p) {
        // Only the growth is applied, because the earlier height is already in the positions:
        // going from 0.005 to 0.017 moves the point by 0.012.
        const float d = c->new_envelope.data[p] - c->envelope.data[p];
        if (!Pinned(c, uint32_t(p)) && d != 0)
          Shrinkwrap_move_point(c, uint32_t(p), Vec3_scale(Get(&c->contact_normal, p), d));
      }
      std::memcpy(c->envelope.data, c->new_envelope.data, sizeof(float) * n);
    }
    Shrinkwrap_contact_step(c);
  }
  return 1;
}

}  // namespace

int32_t Shrinkwrap_geodesic_spread(ShrinkwrapContact* c, uint32_t source, float amount, float radius, IntArray* list,
                                   uint32_t limit) {
  const EdgeTopology* t = c->topology;
  // Marking visited points with a new stamp avoids clearing the arrays for every source. When the
  // counter wraps to 0, old stamps could match again, so they are wiped once. All spreads share
  // this scratch, so they must run one after another.
  if (++c->stamp == 0) {
    std::memset(c->geodesic_stamp, 0, sizeof(uint32_t) * Geometry_point_count(c->mesh));
    c->stamp = 1;
  }
  const uint32_t stamp = c->stamp;
  c->heap_size = 0;
  c->geodesic_distance[source] = 0;
  c->geodesic_stamp[source] = stamp;
  if (!Heap_push(c, source, 0.0f)) return 0;
  const uint64_t listed = list ? list->count : 0;
  // The upper limit keeps 1 - f at 0.1 or more, so the division below is sound.
  const float f = std::clamp(c->options->falloff_start, 0.0f, 0.9f);
  while (c->heap_size) {
    const ShrinkwrapGeodesicEntry e = Heap_pop(c);
    const uint32_t p = e.point;
    // A point can be queued several times as shorter paths turn up. Entries longer than its
    // recorded distance are outdated and skipped, so each point is handled once, nearest first.
    if (e.distance > c->geodesic_distance[p]) continue;
    if (list) {
      if (!IntArray_push(list, int32_t(p))) return 0;
      if (limit > 0 && list->count - listed >= limit) break;
    } else if (!Pinned(c, p)) {
      // Full amount up to f times the radius, fading to 0 at the radius. With f = 0.5, radius 4
      // and distance 3, x is (0.75 - 0.5) / 0.5 = 0.5 and half the amount remains. Pinned points
      // are not raised, but paths still run through them.
      const float x = std::clamp((e.distance / radius - f) / (1 - f), 0.0f, 1.0f);
      c->new_envelope.data[p] = std::fmax(c->new_envelope.data[p], amount * (1 - Smootherstep(x)));
    }
    const Vec3 pp = Get(&c->rest, p);
    for (int32_t k = t->point_neighbor_offsets.data[p]; k < t->point_neighbor_offsets.data[p + 1]; ++k) {
      const uint32_t q = static_cast<uint32_t>(t->point_neighbors.data[k]);
      const float d = e.distance + Vec3_distance(pp, Get(&c->rest, q));
      // A recorded distance counts only when its stamp is current; otherwise it belongs to an
      // earlier source.
      if (d <= radius && (c->geodesic_stamp[q] != stamp || d < c->geodesic_distance[q])) {
        c->geodesic_stamp[q] = stamp;
        c->geodesic_distance[q] = d;
        if (!Heap_push(c, q, d)) return 0;
      }
    }
  }
  return 1;
}

int32_t Shrinkwrap_refine(Geometry* mesh, Geometry* target, const ShrinkwrapOptions* options, int32_t first_call,
                          const Bvh* tree, VectorArray* const output[2], ShrinkwrapContactCache* cache) {
  if (!mesh || !target || !options || mesh == target || Geometry_point_count(mesh) == 0) return 1;
  const ShrinkwrapOptions& o = *options;
  if (!(o.self_contact || (o.mode == 3 && o.tighten > 0))) return 1;
  ShrinkwrapContact c;
  ShrinkwrapContact_init(&c);
  c.mesh = mesh;
  c.target = target;
  c.options = options;
  if (output) c.output[0] = output[0], c.output[1] = output[1];
  // Comes after the early returns, so a call that does nothing leaves the cache as it was. From
  // here on every exit leads through the hand-back at the end.
  Take_cache(&c, cache);
  int32_t status = 1;  // 0: out of memory
  bool finish = false;
  do {
    if (!tree) {
      if (!Geometry_ensure_triangle_bvh_locked(target)) {
        status = 0;
        break;
      }
      tree = Geometry_cached_bvh(target);
    }
    if (!tree || Bvh_is_empty(tree)) break;
    if (!Tree_complete(tree)) {
      status = 0;
      break;
    }
    c.target_tree = tree;
    c.topology = Geometry_edge_topology(mesh);
    if (!c.topology || !EdgeTopology_vertex_neighbors(c.topology)) {
      // A mesh without faces has nothing to refine, so missing topology is an error only when
      // there are faces.
      status = Geometry_face_count(mesh) ? 0 : 1;
      break;
    }
    const Bounds box = Bvh_bounds(tree);
    const float b[6] = {box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z};
    const float diagonal = Bounds_diagonal(b);
    // Defaults scale with the target. A diagonal of 2 gives epsilon 2e-7, thickness 0.002 and
    // envelope radius 0.008; the fixed minimum keeps epsilon above zero for a tiny target.
    c.epsilon = std::fmax(diagonal * 1e-7f, 1e-8f);
    c.thickness = o.thickness > 0 ? o.thickness : std::fmax(diagonal * 0.001f, 10 * c.epsilon);
    c.envelope_radius = o.envelope_radius > 0 ? o.envelope_radius : 4 * c.thickness;
    c.offset = std::fmax(o.contact_offset, 0.0f) + std::fmax(o.offset, 0.0f);
    const uint64_t n = Geometry_point_count(mesh);
    c.pinned = static_cast<uint8_t*>(Heap_calloc(n, 1));
    c.geodesic_distance = static_cast<float*>(Heap_calloc_array(n, sizeof(float)));
    c.geodesic_stamp = static_cast<uint32_t*>(Heap_calloc_array(n, sizeof(uint32_t)));
    if (!c.pinned || !c.geodesic_distance || !c.geodesic_stamp || !FloatArray_resize_fill(&c.envelope, n, 0.0f) ||
        !FloatArray_resize_fill(&c.demand, n, 0.0f) || !FloatArray_resize_fill(&c.new_envelope, n, 0.0f)) {
      status = 0;
      break;
    }
    for (uint64_t p = 0; p < n; ++p)
      if (Pin_weight(o.pin_weights, p) >= kPinWeight) c.pinned[p] = 1;
    if (o.pin_boundary) {
      const EdgeTopology* t = c.topology;
      // An edge with exactly one face lies on the border, and both its ends are pinned.
      for (uint32_t e = 0; e < t->edge_count; ++e)
        if (t->edge_face_offsets.count > e + 1 && t->edge_face_offsets.data[e + 1] - t->edge_face_offsets.data[e] == 1)
          c.pinned[t->edges.data[2 * e]] = c.pinned[t->edges.data[2 * e + 1]] = 1;
    }
    int32_t no_memory = 0;
    // The order matters: partners depend on the pins, the triangle list on the partners, and
    // component sizes on the rest positions copied by the preparation.
    if (!Find_partners(&c, &no_memory) || !ShrinkwrapContact_prepare(&c) || !Shrinkwrap_components(&c)) {
      status = 0;
      break;
    }
    Shrinkwrap_contact_step(&c);
    // The surface metric is taken again after the first target step, so distances along the mesh
    // refer to the corrected shape.
    if (!VectorArray_copy(&mesh->positions, &c.rest) || (c.output[0] && !VectorArray_copy(&c.rest, c.output[0]))) {
      status = 0;
      break;
    }
    if (o.mode == 3) {
      if (first_call) {
        if (!Shrinkwrap_tighten(&c)) {
          status = 0;
          break;
        }
      } else if (o.tighten > 0) {
        // The work is in the condition: up to seven steps, ending early once the largest
        // correction is no more than four epsilons.
        for (int k = 0; k < 7 && Shrinkwrap_contact_step(&c) > 4 * c.epsilon; ++k) {
        }
      }
      Shrinkwrap_contact_step(&c);
      // Self contact should measure along the tightened surface, so the rest positions are
      // replaced once more.
      if (!VectorArray_copy(&mesh->positions, &c.rest)) {
        status = 0;
        break;
      }
    }
    finish = true;
    if (!o.self_contact) break;
    if (o.tighten > 0) {
      int32_t no_memory_bands = 0;
      // A result of 0 means either no bands or no memory, and the flag tells them apart. Only a
      // mesh without bands goes on to the general self contact.
      if (Shrinkwrap_band_detangle(&c, &no_memory_bands)) break;
      if (no_memory_bands) {
        status = 0;
        finish = false;
        break;
      }
    }
    finish = false;
    status = Self_contact(&c);
    finish = status == 1;
  } while (false);
  if (finish) {
    // Normals and cached spatial structures still describe the old positions, so both are renewed
    // or dropped once the refinement has run through.
    if (!MeshOps_recompute_vertex_normals(mesh)) status = 0;
    Geometry_release_spatial_caches(mesh);
  }
  // Must come before the record is released, which would otherwise free the arrays meant for the
  // next call. It also runs after a failure.
  Give_cache(&c, cache);
  ShrinkwrapContact_free(&c);
  return status == 0 ? 0 : 1;
}

}  // namespace brim
