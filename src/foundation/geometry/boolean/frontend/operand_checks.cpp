// What the front end asks of an operand: structural validity, identity with
// the other operand, closedness and orientation, and the exact kernel's
// solidity, the last two through the optional per-operand cache.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "foundation/geometry/boolean/exact/gbx_records.h"
#include "foundation/geometry/boolean/frontend/frontend.h"
#include "geometry/hash/geometry_hash.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

constexpr uint64_t kU32Max = 0xFFFFFFFFull;

// An exponent field of all ones means infinity or NaN. Reading the bits keeps the answer right
// even in a build that lets the compiler assume finite math.
bool finite_bits(float v) {
  uint32_t b;
  std::memcpy(&b, &v, 4);
  return (b & 0x7F800000u) != 0x7F800000u;
}

// Zero bytes compare equal whatever the pointers are; with bytes to compare, a null on either side
// means unequal. The test is bitwise, so 0.0f and -0.0f differ.
bool same_bytes(const void* a, const void* b, uint64_t bytes) {
  return bytes == 0 || (a && b && std::memcmp(a, b, bytes) == 0);
}

// One side of a face. The ends are stored sorted so that both directions of an edge share (lo,
// hi), and dir keeps the direction walked: 1 from lo to hi, -1 back.
struct EdgeRecord {
  uint32_t lo, hi;
  uint32_t face;
  int32_t dir;
};

uint32_t find(uint32_t* parent, uint32_t x) {
  uint32_t r = x;
  while (parent[r] != r) r = parent[r];
  // Path compression: every node passed on the way is hung directly on the root, which keeps later
  // lookups short. The loop ends because the root is its own parent.
  while (parent[x] != r) {
    const uint32_t n = parent[x];
    parent[x] = r;
    x = n;
  }
  return r;
}

// Work arrays from the engine heap, freed on every return.
struct HeapBlock {
  void* p;
  explicit HeapBlock(uint64_t bytes) : p(Heap_alloc(bytes ? bytes : 1)) {}
  ~HeapBlock() { Heap_free(p); }
};

void operand_keys(const Geometry* g, uint64_t& topology, uint64_t& points) {
  GeometryContentHashes h{};
  Geometry_content_hashes_select(g, &h, kGeometryHashTopology | kGeometryHashPoints);
  topology = h.topology;
  points = h.points;
}

}  // namespace

// Counts and pointers are settled before any element is read, and offsets before corners, so each
// loop relies only on what the lines above it have established.
int32_t Boolean_valid_operand(const Geometry* g) {
  if (!g) return 0;
  const uint64_t n = g->positions.x.count;
  if (g->positions.y.count != n || g->positions.z.count != n) return 0;
  if (n && (!g->positions.x.data || !g->positions.y.data || !g->positions.z.data)) return 0;
  const uint64_t K = g->corner_points.count, offsets = g->face_offsets.count;
  if (K && !g->corner_points.data) return 0;
  if (offsets && !g->face_offsets.data) return 0;
  if (n > kU32Max || K > kU32Max) return 0;
  // A geometry without offsets has no faces; it is valid as bare points, but not with corners that
  // belong to no face.
  if (offsets == 0) return K == 0 ? 1 : 0;
  if (g->face_offsets.data[0] != 0 || offsets - 1 > kU32Max) return 0;
  // Offsets must rise by at least 3 and stay within K. With K = 7, {0, 3, 7} passes as a triangle
  // and a quad, while {0, 5, 7} fails on its two-corner face. Widening to 64 bits keeps e - b from
  // overflowing.
  for (uint64_t f = 0; f + 1 < offsets; ++f) {
    const int64_t b = g->face_offsets.data[f], e = g->face_offsets.data[f + 1];
    if (e < b || e - b < 3 || static_cast<uint64_t>(e) > K) return 0;
  }
  // The last offset has to reach K exactly, or trailing corners would lie outside every face. With
  // a single offset, which is 0, this demands K == 0.
  if (static_cast<uint64_t>(g->face_offsets.data[offsets - 1]) != K) return 0;
  // The unsigned cast lets one comparison catch negative indices too: -1 becomes 4294967295, which
  // n cannot exceed after the limit above.
  for (uint64_t i = 0; i < K; ++i)
    if (static_cast<uint32_t>(g->corner_points.data[i]) >= n) return 0;
  for (uint64_t i = 0; i < n; ++i)
    if (!finite_bits(g->positions.x.data[i]) || !finite_bits(g->positions.y.data[i]) ||
        !finite_bits(g->positions.z.data[i]))
      return 0;
  return 1;
}

// Identity of representation, not of shape: the same surface with its faces or vertices in another
// order answers 0.
int32_t Boolean_same_content(const Geometry* g, const Geometry* h) {
  if (!g || !h) return 0;
  const uint64_t n = g->positions.x.count;
  if (h->positions.x.count != n || g->corner_points.count != h->corner_points.count ||
      g->face_offsets.count != h->face_offsets.count)
    return 0;
  return same_bytes(g->positions.x.data, h->positions.x.data, 4 * n) &&
                 same_bytes(g->positions.y.data, h->positions.y.data, 4 * n) &&
                 same_bytes(g->positions.z.data, h->positions.z.data, 4 * n) &&
                 same_bytes(g->face_offsets.data, h->face_offsets.data, 4 * g->face_offsets.count) &&
                 same_bytes(g->corner_points.data, h->corner_points.data, 4 * g->corner_points.count)
             ? 1
             : 0;
}

// Demands that every edge has exactly two sides running opposite ways, that no face has a zero
// area vector, and that all faces hang together through edges. Corner indices and offsets are used
// without range checks, so the operand must already satisfy Boolean_valid_operand.
int32_t Boolean_is_closed_oriented(const Geometry* g) {
  const uint64_t F = Geometry_face_count(g);
  if (F < 1 || F > kU32Max || !g->corner_points.count) return 0;
  const uint64_t K = g->corner_points.count;
  // Each corner starts exactly one side, so K records are enough; parent holds one union-find node
  // per face.
  HeapBlock edges_block(K * sizeof(EdgeRecord)), parent_block(F * sizeof(uint32_t));
  EdgeRecord* edges = static_cast<EdgeRecord*>(edges_block.p);
  uint32_t* parent = static_cast<uint32_t*>(parent_block.p);
  if (!edges || !parent) return 0;
  uint64_t count = 0;
  for (uint64_t f = 0; f < F; ++f) {
    const int32_t b = g->face_offsets.data[f], e = g->face_offsets.data[f + 1];
    if (e - b < 3) return 0;
    double nx = 0, ny = 0, nz = 0;
    for (int32_t j = b; j < e; ++j) {
      const int32_t jn = j + 1 == e ? b : j + 1;
      const uint32_t p = static_cast<uint32_t>(g->corner_points.data[j]), q = static_cast<uint32_t>(g->corner_points.data[jn]);
      if (p == q) return 0;
      // In face f a side from 7 to 4 becomes {4, 7, f, -1}; the neighbour's side from 4 to 7
      // becomes {4, 7, g, 1}, so the two sort next to each other.
      edges[count++] = {std::min(p, q), std::max(p, q), static_cast<uint32_t>(f), p < q ? 1 : -1};
      const double xi = g->positions.x.data[p], yi = g->positions.y.data[p], zi = g->positions.z.data[p];
      const double xj = g->positions.x.data[q], yj = g->positions.y.data[q], zj = g->positions.z.data[q];
      // Newell's sum over the sides, which gives twice the area vector and also holds for concave
      // or slightly bent polygons. Only an exact zero is rejected below.
      nx += (yi - yj) * (zi + zj);
      ny += (zi - zj) * (xi + xj);
      nz += (xi - xj) * (yi + yj);
    }
    if (nx == 0.0 && ny == 0.0 && nz == 0.0) return 0;
    parent[f] = static_cast<uint32_t>(f);
  }
  std::sort(edges, edges + count, [](const EdgeRecord& x, const EdgeRecord& y) {
    return x.lo != y.lo ? x.lo < y.lo : x.hi < y.hi;
  });
  for (uint64_t i = 0; i < count;) {
    uint64_t e = i + 1;
    while (e < count && edges[e].lo == edges[i].lo && edges[e].hi == edges[i].hi) ++e;
    // A run of one is a border, three or more a non-manifold edge, and two with equal dir are
    // neighbours wound inconsistently. The order inside a run does not matter, so the sort can
    // ignore it.
    if (e - i != 2 || edges[i].dir == edges[i + 1].dir) return 0;
    const uint32_t r1 = find(parent, edges[i].face), r2 = find(parent, edges[i + 1].face);
    if (r1 != r2) parent[r2] = r1;
    i = e;
  }
  // All faces must share one root, so two separate closed shells in one operand answer 0.
  const uint32_t root = find(parent, 0);
  for (uint64_t f = 1; f < F; ++f)
    if (find(parent, static_cast<uint32_t>(f)) != root) return 0;
  return 1;
}

namespace {

// One keyed entry of an operand cache: the stored value while the operand's
// topology hash, points hash and face count are the ones it was stored
// under, else a fresh answer stored under the current keys.
template <class Compute>
int32_t cached(const Geometry* g, uint64_t& topology_key, uint64_t& points_key, uint64_t& faces_key, int32_t& valid,
               int32_t& value, Compute compute) {
  uint64_t topology, points;
  operand_keys(g, topology, points);
  const uint64_t faces = Geometry_face_count(g);
  if (valid && topology_key == topology && points_key == points && faces_key == faces) return value;
  // The answer is computed before any key is written, so if compute throws, the entry still holds
  // its former keys and value together.
  value = compute();
  topology_key = topology;
  points_key = points;
  faces_key = faces;
  valid = 1;
  return value;
}

}  // namespace

int32_t Boolean_operand_closed(const Geometry* g, BooleanOperandCache* cache) {
  if (!cache) return Boolean_is_closed_oriented(g);
  return cached(g, cache->closed_topology_hash, cache->closed_points_hash, cache->closed_face_count,
                cache->closed_valid, cache->closed_value, [&] { return Boolean_is_closed_oriented(g); });
}

int32_t Boolean_operand_solid(const Geometry* g, BooleanOperandCache* cache, const BooleanOptions* options) {
  // Without a cache the exact kernel is not run, so 0 here means solidity was not established, not
  // that it was disproved.
  if (!cache) return 0;
  // A failed test is kept as a negative answer.
  return cached(g, cache->solid_topology_hash, cache->solid_points_hash, cache->solid_face_count, cache->solid_valid,
                cache->solid_value, [&] { return gbx::is_solid(g, options) > 0 ? 1 : 0; });
}

}  // namespace brim
