// Dual contouring of the sparse field: a vertex per crossed cell from its
// edge crossings (and the source normals there), a split quad per crossed
// grid edge, buffered brick by brick so the output order never depends on
// the workers.
#include <immintrin.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "geometry/normals/normals.h"
#include "remesh/sdf/sdf_internal.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"
#include "spatial/bvh_query/bvh_query.h"

namespace brim {
namespace {

constexpr uint32_t kBlockSide = 9;
constexpr uint32_t kBlockNodes = 729;
constexpr float kSnapVoxels = 1e-5f;
constexpr float kTinyDenominator = 1e-20f;
constexpr float kTinyNormal2 = 1e-20f;
constexpr float kRadiusSafety = 1.0009766f;
constexpr double kGoodSplit = 4e-4;
constexpr double kNeedle = 1e-12;

// Corner offsets (dx, dy, dz) of each cell edge's two ends.
constexpr uint8_t kEdges[12][2][3] = {
    {{0, 0, 0}, {1, 0, 0}}, {{1, 0, 0}, {1, 1, 0}}, {{1, 1, 0}, {0, 1, 0}}, {{0, 1, 0}, {0, 0, 0}},
    {{0, 0, 1}, {1, 0, 1}}, {{1, 0, 1}, {1, 1, 1}}, {{1, 1, 1}, {0, 1, 1}}, {{0, 1, 1}, {0, 0, 1}},
    {{0, 0, 0}, {0, 0, 1}}, {{1, 0, 0}, {1, 0, 1}}, {{1, 1, 0}, {1, 1, 1}}, {{0, 1, 0}, {0, 1, 1}}};

// A cell edge from one corner to the other, with the block offsets of its
// two nodes and, for the edge cache, of its slot (lower node, direction).
struct CellEdge {
  uint8_t from[3], to[3];
  uint16_t from_node, to_node;
  uint16_t cache_slot;
};

struct CellEdges {
  CellEdge e[12];
};

// The twelve edges in table order; with `lower_first` each runs from its
// lower node up, the orientation the edge cache keys on.
constexpr CellEdges Make_cell_edges(bool lower_first) {
  CellEdges t{};
  for (int i = 0; i < 12; ++i) {
    const uint8_t* a = kEdges[i][0];
    const uint8_t* b = kEdges[i][1];
    if (lower_first && a[0] + a[1] + a[2] > b[0] + b[1] + b[2]) {
      const uint8_t* c = a;
      a = b;
      b = c;
    }
    CellEdge& e = t.e[i];
    for (int k = 0; k < 3; ++k) e.from[k] = a[k], e.to[k] = b[k];
    e.from_node = static_cast<uint16_t>(a[2] * 81 + a[1] * 9 + a[0]);
    e.to_node = static_cast<uint16_t>(b[2] * 81 + b[1] * 9 + b[0]);
    const uint32_t d = b[0] != a[0] ? 0 : (b[1] != a[1] ? 1 : 2);
    e.cache_slot = static_cast<uint16_t>(e.from_node + kBlockNodes * d);
  }
  return t;
}

constexpr CellEdges kCellEdges = Make_cell_edges(false);
constexpr CellEdges kCachedCellEdges = Make_cell_edges(true);

// A brick's node sides as the vertex pass found them, kept for the quad
// pass so it need not load the block again: per node row (z * 9 + y) bit x
// is set when node x is inside (v - iso <= 0) or, in `outside`, when
// v - iso > 0 (a NaN node is neither).
struct BrickSides {
  uint16_t inside[81];
  uint16_t outside[81];
  uint8_t straddles;  // the block load's answer
};

struct Contour {
  const SdfField* field;
  const SdfMeshOptions* options;
  const SdfAccel* accel;
  const IntArray* active;
  int32_t* vertex_maps;   // 512 per active brick
  uint32_t* offsets;      // first output vertex per active brick
  int32_t* active_index;  // per grid brick
  SdfBrickMesh* meshes;
  BrickSides* sides;  // per active brick
  bool caching;
  const VectorArray* positions;
  // Per worker: the Hermite edge cache and its done bytes, made on the
  // worker's first brick and kept for the call, since the pool hands out
  // one brick per body call.
  HermiteSample** edge_caches;
  uint8_t** edge_done;
  uint32_t workers;
};

inline bool Inside(float v, float iso) { return v - iso <= 0.0f; }
inline bool Crossed(float f0, float f1, float iso) { return Inside(f0, iso) != Inside(f1, iso); }

void Brick_of(const SdfField* f, uint32_t brick, uint32_t* bx, uint32_t* by, uint32_t* bz) {
  *bx = brick % f->bricks_x;
  *by = (brick / f->bricks_x) % f->bricks_y;
  *bz = brick / f->bricks_x / f->bricks_y;
}

float Node_at(float origin, uint32_t b, uint32_t local, float voxel) {
  return origin + static_cast<float>(8 * b + local) * voxel;
}

void Normal_at(const SdfAccel* a, const float p[3], int32_t* hint, float radius, float out[3]) {
  out[0] = 0.0f, out[1] = 0.0f, out[2] = 1.0f;
  int32_t tri = Bvh_closest_primitive_hint(&a->bvh, p, radius, *hint < 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(*hint));
  if (tri < 0) {
    const ClosestHit hit = Bvh_closest_point(&a->bvh, p, -1.0f);
    if (!hit.found || hit.primitive < 0) return;
    tri = hit.primitive;
  }
  *hint = tri;
  const int32_t* c = a->corners.data + 3 * static_cast<uint64_t>(tri);
  const Vec3 p0 = VectorArray_get(&a->points, static_cast<uint64_t>(c[0]));
  const Vec3 p1 = VectorArray_get(&a->points, static_cast<uint64_t>(c[1]));
  const Vec3 p2 = VectorArray_get(&a->points, static_cast<uint64_t>(c[2]));
  // The cross product and its squared length written out, the same
  // operations in the same order as the vector helpers.
  const Vec3 u{p1.x - p0.x, p1.y - p0.y, p1.z - p0.z}, v{p2.x - p0.x, p2.y - p0.y, p2.z - p0.z};
  const Vec3 n{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
  const float l2 = n.x * n.x + n.y * n.y + n.z * n.z;
  if (!(l2 >= kTinyNormal2)) return;
  const float inv = 1.0f / std::sqrt(l2);
  out[0] = n.x * inv, out[1] = n.y * inv, out[2] = n.z * inv;
}

}  // namespace

void SdfMesh_push_triangle(SdfBrickMesh* m, int32_t a, int32_t b, int32_t c, bool flip) {
  if (!PodArray_reserve(AsPod(&m->triangles), m->triangles.count + 3)) return;
  // The room is there now, so the three corners go in directly.
  int32_t* at = m->triangles.data + m->triangles.count;
  at[0] = a;
  at[1] = flip ? c : b;
  at[2] = flip ? b : c;
  m->triangles.count += 3;
}

void SdfMesh_split_quad(SdfBrickMesh* m, const VectorArray* pos, int32_t a, int32_t b, int32_t c, int32_t d, bool flip) {
  const uint64_t n = pos->count;
  const int32_t v[4] = {a, b, c, d};
  float p[4][3];
  for (int i = 0; i < 4; ++i) {
    if (v[i] < 0 || static_cast<uint64_t>(v[i]) >= n) return;
    const Vec3 q = VectorArray_get(pos, static_cast<uint64_t>(v[i]));
    p[i][0] = q.x, p[i][1] = q.y, p[i][2] = q.z;
    if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z)) return;
  }
  const double q1 = SdfMesh_triangle_quality(p[0], p[1], p[2]);
  const double q2 = SdfMesh_triangle_quality(p[0], p[2], p[3]);
  const double dq = q1 < q2 ? q1 : q2;
  bool bd = false;
  double c1 = q1, c2 = q2;
  if (!(dq > kGoodSplit)) {
    const double q3 = SdfMesh_triangle_quality(p[0], p[1], p[3]);
    const double q4 = SdfMesh_triangle_quality(p[1], p[2], p[3]);
    const double j = q3 < q4 ? q3 : q4;
    if (j > dq || (j == dq && q3 + q4 > q1 + q2)) bd = true, c1 = q3, c2 = q4;
  }
  if (!(c1 > kNeedle && c2 > kNeedle)) m->degenerate = 1;
  if (bd) {
    SdfMesh_push_triangle(m, a, b, d, flip);
    SdfMesh_push_triangle(m, b, c, d, flip);
  } else {
    SdfMesh_push_triangle(m, a, b, c, flip);
    SdfMesh_push_triangle(m, a, c, d, flip);
  }
}

namespace {

void Place_vertices(const Contour* c, uint32_t worker, uint64_t lo, uint64_t hi) {
  const SdfField* f = c->field;
  const float iso = c->options->iso;
  const float g = f->voxel_size;
  const float radius = (std::fabs(iso) + f->background + 2.0f * g) * kRadiusSafety;
  const bool cache = c->accel && c->caching;
  const CellEdge* edges = cache ? kCachedCellEdges.e : kCellEdges.e;
  // A cache entry is read only once its done byte is set in this brick,
  // so the entries need no clearing.
  HermiteSample* edge_cache = nullptr;
  uint8_t* done = nullptr;
  std::vector<HermiteSample> own_cache;
  std::vector<uint8_t> own_done;
  if (cache) {
    if (worker < c->workers) {
      if (!c->edge_caches[worker])
        c->edge_caches[worker] = static_cast<HermiteSample*>(Heap_alloc_array(3 * kBlockNodes, sizeof(HermiteSample)));
      if (!c->edge_done[worker]) c->edge_done[worker] = static_cast<uint8_t*>(Heap_alloc(3 * kBlockNodes));
      edge_cache = c->edge_caches[worker], done = c->edge_done[worker];
    }
    if (!edge_cache || !done) {
      own_cache.resize(3 * kBlockNodes), own_done.resize(3 * kBlockNodes);
      edge_cache = own_cache.data(), done = own_done.data();
    }
  }
  float block[kBlockNodes];
  // Cells whose vertex waits for the eigen-split, solved eight lanes at a
  // time into their already placed vertex slots.
  QefSystem pending[8];
  uint64_t pending_vertex[8];
  uint32_t waiting = 0;
  auto solve_pending = [&](SdfBrickMesh* m) {
    if (waiting == 0) return;
    float out[8][3];
    Qef_finish8(pending, waiting, c->options->qef_cutoff, out);
    for (uint32_t k = 0; k < waiting; ++k) {
      const uint64_t at = pending_vertex[k];
      m->vertices.x.data[at] = out[k][0], m->vertices.y.data[at] = out[k][1], m->vertices.z.data[at] = out[k][2];
    }
    waiting = 0;
  };
  for (uint64_t i = lo; i < hi; ++i) {
    uint32_t bx, by, bz;
    Brick_of(f, static_cast<uint32_t>(c->active->data[i]), &bx, &by, &bz);
    if (cache) std::memset(done, 0, 3 * kBlockNodes);
    int32_t hint = -1;
    int32_t* map = c->vertex_maps + i * kSdfBrickNodes;
    // Each brick clears its own map, on its worker, before anyone reads it.
    std::memset(map, 0xFF, kSdfBrickNodes * sizeof(int32_t));
    BrickSides* rows_out = &c->sides[i];
    rows_out->straddles = 0;
    if (!SdfField_load_block(f, bx, by, bz, iso, block)) continue;
    rows_out->straddles = 1;
    SdfBrickMesh* m = &c->meshes[i];
    // A cell is crossed when its smallest node value minus iso is <= 0 and
    // its largest is >= 0; the subtraction keeps the order of the values,
    // so that is some node at or below iso and some node at or above it.
    // Per node row (z * 9 + y), bit x of `low` is v - iso <= 0 and of
    // `high` v - iso >= 0 (a NaN node sets neither), eight nodes per
    // compare.
    uint16_t low[81], high[81];
    {
      const __m256 iso8 = _mm256_set1_ps(iso), zero = _mm256_setzero_ps();
      for (uint32_t r = 0; r < 81; ++r) {
        const __m256 d = _mm256_sub_ps(_mm256_loadu_ps(block + 9 * r), iso8);
        const float last = block[9 * r + 8] - iso;
        low[r] =
            static_cast<uint16_t>(_mm256_movemask_ps(_mm256_cmp_ps(d, zero, _CMP_LE_OQ)) | (last <= 0.0f ? 1 : 0) << 8);
        high[r] =
            static_cast<uint16_t>(_mm256_movemask_ps(_mm256_cmp_ps(d, zero, _CMP_GE_OQ)) | (last >= 0.0f ? 1 : 0) << 8);
        rows_out->inside[r] = low[r];
        rows_out->outside[r] = static_cast<uint16_t>(high[r] & ~low[r]);
      }
    }
    // Rows first, so the brick's vertex list is sized once for at most one
    // vertex per crossed cell rather than grown push by push. Bit x of a
    // cell row: cell x has a node at or below and one at or above iso.
    uint32_t rows[64];
    uint64_t crossed_cells = 0;
    for (uint32_t r = 0; r < 64; ++r) {
      const uint32_t n0 = (r / 8) * 9 + r % 8;
      const uint32_t l = low[n0] | low[n0 + 1] | low[n0 + 9] | low[n0 + 10];
      const uint32_t h = high[n0] | high[n0 + 1] | high[n0 + 9] | high[n0 + 10];
      rows[r] = (l | l >> 1) & (h | h >> 1) & 0xFFu;
      crossed_cells += static_cast<uint64_t>(__builtin_popcount(rows[r]));
    }
    if (crossed_cells) (void)VectorArray_reserve_more(&m->vertices, crossed_cells);
    for (uint32_t z = 0; z < 8; ++z)
      for (uint32_t y = 0; y < 8; ++y) {
        for (uint32_t live = rows[z * 8 + y]; live; live &= live - 1) {
          const uint32_t x = static_cast<uint32_t>(__builtin_ctz(live));
          HermiteSample s[12];
          uint32_t ns = 0, valid = 0;
          const uint32_t base = z * 81 + y * 9 + x;
          for (uint32_t e = 0; e < 12; ++e) {
            const CellEdge& edge = edges[e];
            const uint8_t* e0 = edge.from;
            const uint8_t* e1 = edge.to;
            const float f0 = block[base + edge.from_node];
            const float f1 = block[base + edge.to_node];
            if (!Crossed(f0, f1, iso)) continue;
            const uint32_t n0[3] = {x + e0[0], y + e0[1], z + e0[2]};
            const uint32_t n1[3] = {x + e1[0], y + e1[1], z + e1[2]};
            uint32_t slot = 0;
            if (cache) {
              slot = base + edge.cache_slot;
              if (done[slot]) {
                s[ns] = edge_cache[slot];
                valid += s[ns].valid;
                ++ns;
                continue;
              }
            }
            const float den = (f0 - iso) - (f1 - iso);
            if (std::fabs(den) < kTinyDenominator) continue;
            const float t = (f0 - iso) / den;
            const float p0[3] = {Node_at(f->origin_x, bx, n0[0], g), Node_at(f->origin_y, by, n0[1], g),
                                 Node_at(f->origin_z, bz, n0[2], g)};
            const float p1[3] = {Node_at(f->origin_x, bx, n1[0], g), Node_at(f->origin_y, by, n1[1], g),
                                 Node_at(f->origin_z, bz, n1[2], g)};
            HermiteSample h{};
            for (int k = 0; k < 3; ++k) h.point[k] = p0[k] + t * (p1[k] - p0[k]);
            if (c->accel) {
              Normal_at(c->accel, h.point, &hint, radius, h.normal);
              const float l2 = h.normal[0] * h.normal[0] + h.normal[1] * h.normal[1] + h.normal[2] * h.normal[2];
              h.valid = l2 > kTinyNormal2 ? 1 : 0;
              if (cache) edge_cache[slot] = h, done[slot] = 1;
            }
            valid += h.valid;
            s[ns++] = h;
          }
          if (ns == 0) continue;
          float v[3] = {0, 0, 0};
          bool later = false;
          if (!c->accel || valid < 2) {
            for (uint32_t k = 0; k < ns; ++k)
              for (int a = 0; a < 3; ++a) v[a] += s[k].point[a];
            for (int a = 0; a < 3; ++a) v[a] /= static_cast<float>(ns);
          } else {
            const float lo3[3] = {Node_at(f->origin_x, bx, x, g), Node_at(f->origin_y, by, y, g),
                                  Node_at(f->origin_z, bz, z, g)};
            const float hi3[3] = {lo3[0] + g, lo3[1] + g, lo3[2] + g};
            later = Qef_prepare(s, ns, lo3, hi3, &pending[waiting], v);
          }
          if (VectorArray_push(&m->vertices, Vec3{v[0], v[1], v[2]})) {
            map[z * 64 + y * 8 + x] = static_cast<int32_t>(m->vertices.count - 1);
            if (later) {
              pending_vertex[waiting++] = m->vertices.count - 1;
              if (waiting == 8) solve_pending(m);
            }
          }
        }
      }
    solve_pending(m);
  }
}

int32_t Cell_vertex(const Contour* c, int64_t i, int64_t j, int64_t k) {
  const SdfField* f = c->field;
  if (i < 0 || j < 0 || k < 0 || i >= 8 * int64_t{f->bricks_x} || j >= 8 * int64_t{f->bricks_y} ||
      k >= 8 * int64_t{f->bricks_z})
    return -1;
  const uint64_t brick = uint64_t(i / 8) + uint64_t{f->bricks_x} * (uint64_t(j / 8) + uint64_t{f->bricks_y} * uint64_t(k / 8));
  if (f->brick_slot.data[brick] < 0) return -1;
  const int32_t a = c->active_index[brick];
  if (a < 0) return -1;
  const int32_t v = c->vertex_maps[uint64_t(a) * kSdfBrickNodes + (k % 8) * 64 + (j % 8) * 8 + (i % 8)];
  return v < 0 ? -1 : static_cast<int32_t>(c->offsets[a] + static_cast<uint32_t>(v));
}

void Emit_quads(const Contour* c, uint64_t lo, uint64_t hi) {
  const SdfField* f = c->field;
  for (uint64_t b = lo; b < hi; ++b) {
    uint32_t bx, by, bz;
    Brick_of(f, static_cast<uint32_t>(c->active->data[b]), &bx, &by, &bz);
    const BrickSides& sides = c->sides[b];
    if (!sides.straddles) continue;
    SdfBrickMesh* m = &c->meshes[b];
    const bool own_slot = f->brick_slot.data[c->active->data[b]] >= 0;
    // An edge is crossed when its two ends' inside bits differ, so a row's
    // eight edges are one xor and only the crossed ones are visited, in x
    // order.
    for (uint32_t d = 0; d < 3; ++d)
      for (uint32_t z = 0; z < 8; ++z)
        for (uint32_t y = 0; y < 8; ++y) {
          const uint32_t r = z * 9 + y;
          const uint32_t lower = sides.inside[r];
          const uint32_t upper = d == 0 ? lower >> 1 : sides.inside[d == 1 ? r + 1 : r + 9];
          const uint32_t outside = sides.outside[r];
          for (uint32_t crossed = (lower ^ upper) & 0xFFu; crossed; crossed &= crossed - 1) {
            const uint32_t x = static_cast<uint32_t>(__builtin_ctz(crossed));
            const int64_t i = 8 * int64_t{bx} + x, j = 8 * int64_t{by} + y, k = 8 * int64_t{bz} + z;
            int32_t q[4];
            if (own_slot && x >= 1 && y >= 1 && z >= 1) {
              // All four cells lie in this brick, which is active: its own
              // map and offset, as Cell_vertex would find them.
              const int32_t* map = c->vertex_maps + b * kSdfBrickNodes;
              const uint32_t first = c->offsets[b];
              auto own = [&](uint32_t cx, uint32_t cy, uint32_t cz) {
                const int32_t v = map[cz * 64 + cy * 8 + cx];
                return v < 0 ? -1 : static_cast<int32_t>(first + static_cast<uint32_t>(v));
              };
              if (d == 0) {
                q[0] = own(x, y - 1, z - 1), q[1] = own(x, y, z - 1), q[2] = own(x, y, z), q[3] = own(x, y - 1, z);
              } else if (d == 1) {
                q[0] = own(x - 1, y, z - 1), q[1] = own(x - 1, y, z), q[2] = own(x, y, z), q[3] = own(x, y, z - 1);
              } else {
                q[0] = own(x - 1, y - 1, z), q[1] = own(x, y - 1, z), q[2] = own(x, y, z), q[3] = own(x - 1, y, z);
              }
            } else if (d == 0) {
              q[0] = Cell_vertex(c, i, j - 1, k - 1), q[1] = Cell_vertex(c, i, j, k - 1);
              q[2] = Cell_vertex(c, i, j, k), q[3] = Cell_vertex(c, i, j - 1, k);
            } else if (d == 1) {
              q[0] = Cell_vertex(c, i - 1, j, k - 1), q[1] = Cell_vertex(c, i - 1, j, k);
              q[2] = Cell_vertex(c, i, j, k), q[3] = Cell_vertex(c, i, j, k - 1);
            } else {
              q[0] = Cell_vertex(c, i - 1, j - 1, k), q[1] = Cell_vertex(c, i, j - 1, k);
              q[2] = Cell_vertex(c, i, j, k), q[3] = Cell_vertex(c, i - 1, j, k);
            }
            if (q[0] < 0 || q[1] < 0 || q[2] < 0 || q[3] < 0) continue;
            SdfMesh_split_quad(m, c->positions, q[0], q[1], q[2], q[3], (outside >> x & 1u) != 0);
          }
        }
  }
}

// Working records of one contouring call.
struct ContourScratch {
  IntArray active{};
  int32_t* vertex_maps = nullptr;
  uint32_t* offsets = nullptr;
  int32_t* active_index = nullptr;
  SdfBrickMesh* meshes = nullptr;
  BrickSides* sides = nullptr;
  uint64_t mesh_count = 0;
  HermiteSample** edge_caches = nullptr;
  uint8_t** edge_done = nullptr;
  uint32_t workers = 0;
  ~ContourScratch() {
    for (uint32_t i = 0; i < workers; ++i) Heap_free(edge_caches[i]), Heap_free(edge_done[i]);
    Heap_free(edge_caches);
    Heap_free(edge_done);
    for (uint64_t i = 0; i < mesh_count; ++i) {
      VectorArray_free(&meshes[i].vertices);
      PodArray_free(AsPod(&meshes[i].triangles));
    }
    Heap_free(meshes);
    Heap_free(sides);
    Heap_free(active_index);
    Heap_free(offsets);
    Heap_free(vertex_maps);
    PodArray_free(AsPod(&active));
  }
};

}  // namespace

float SdfField_node(const SdfField* f, int32_t x, int32_t y, int32_t z) {
  if (!f || !f->bricks_x || !f->bricks_y || !f->bricks_z) return 1e30f;
  auto clamp = [](int32_t v, uint32_t bricks) {
    const int64_t top = 8 * int64_t{bricks} - 1;
    return static_cast<uint64_t>(v < 0 ? 0 : (v > top ? top : v));
  };
  const uint64_t i = clamp(x, f->bricks_x), j = clamp(y, f->bricks_y), k = clamp(z, f->bricks_z);
  const uint64_t brick = i / 8 + uint64_t{f->bricks_x} * (j / 8 + uint64_t{f->bricks_y} * (k / 8));
  const int32_t slot = brick < f->brick_slot.count ? f->brick_slot.data[brick] : -1;
  if (slot >= 0)
    return f->samples.data[uint64_t(slot) * kSdfBrickNodes + (k % 8) * 64 + (j % 8) * 8 + i % 8];
  const bool inside = brick < f->brick_inside.count && f->brick_inside.data[brick] != 0;
  return inside ? -f->background : f->background;
}

bool SdfField_load_block(const SdfField* f, uint32_t bx, uint32_t by, uint32_t bz, float iso, float block[729]) {
  const uint64_t ny = 8 * uint64_t{f->bricks_y}, nz = 8 * uint64_t{f->bricks_z};
  // Node x = 8 of a row: the first node of the next brick's row, or the
  // row's own last node at the grid's upper x border (the clamp of
  // SdfField_node).
  const bool last_x = bx + 1 >= f->bricks_x;
  for (uint32_t z = 0; z < kBlockSide; ++z)
    for (uint32_t y = 0; y < kBlockSide; ++y) {
      const uint64_t zz = std::min<uint64_t>(8 * uint64_t{bz} + z, nz - 1);
      const uint64_t yy = std::min<uint64_t>(8 * uint64_t{by} + y, ny - 1);
      const uint64_t brick = bx + uint64_t{f->bricks_x} * (yy / 8 + uint64_t{f->bricks_y} * (zz / 8));
      float* row = block + z * 81 + y * 9;
      const uint64_t in_brick = (zz % 8) * 64 + (yy % 8) * 8;
      const int32_t slot = f->brick_slot.data[brick];
      if (slot >= 0) {
        std::memcpy(row, f->samples.data + uint64_t(slot) * kSdfBrickNodes + in_brick, 8 * sizeof(float));
      } else {
        const float v = f->brick_inside.data[brick] ? -f->background : f->background;
        for (int x = 0; x < 8; ++x) row[x] = v;
      }
      if (last_x) {
        row[8] = row[7];
      } else {
        const uint64_t next = brick + 1;
        const int32_t s = f->brick_slot.data[next];
        if (s >= 0)
          row[8] = f->samples.data[uint64_t(s) * kSdfBrickNodes + in_brick];
        else
          row[8] = next < f->brick_inside.count && f->brick_inside.data[next] != 0 ? -f->background : f->background;
      }
    }
  const float snap = f->voxel_size * kSnapVoxels;
  // Eight nodes at a time: min_ps and max_ps keep the running value when a
  // node is NaN, as the comparisons below do, so the range is the same.
  const __m256 iso8 = _mm256_set1_ps(iso), snap8 = _mm256_set1_ps(snap), sign = _mm256_set1_ps(-0.0f);
  __m256 lo8 = _mm256_set1_ps(INFINITY), hi8 = _mm256_set1_ps(-INFINITY);
  uint32_t n = 0;
  for (; n + 8 <= kBlockNodes; n += 8) {
    __m256 v = _mm256_loadu_ps(block + n);
    const __m256 near = _mm256_cmp_ps(_mm256_andnot_ps(sign, _mm256_sub_ps(v, iso8)), snap8, _CMP_LE_OQ);
    v = _mm256_blendv_ps(v, iso8, near);
    _mm256_storeu_ps(block + n, v);
    lo8 = _mm256_min_ps(v, lo8);
    hi8 = _mm256_max_ps(v, hi8);
  }
  alignas(32) float lo[8], hi[8];
  _mm256_store_ps(lo, lo8);
  _mm256_store_ps(hi, hi8);
  float mn = INFINITY, mx = -INFINITY;
  for (int l = 0; l < 8; ++l) {
    mn = lo[l] < mn ? lo[l] : mn;
    mx = hi[l] > mx ? hi[l] : mx;
  }
  for (; n < kBlockNodes; ++n) {
    if (std::fabs(block[n] - iso) <= snap) block[n] = iso;
    mn = block[n] < mn ? block[n] : mn;
    mx = block[n] > mx ? block[n] : mx;
  }
  return iso >= mn && iso <= mx;
}

Geometry* SdfField_to_mesh(Geometry* out, const SdfField* field, const SdfMeshOptions* options) {
  Geometry_init(out);
  if (!field || field->slot_count == 0 || !field->bricks_x || !field->bricks_y || !field->bricks_z) return out;
  SdfMeshOptions defaults;
  SdfMeshOptions_init(&defaults);
  const SdfMeshOptions* o = options ? options : &defaults;
  const bool profile = Os_env_is_set("BRIM_SDF_PROFILE") != 0;
  SdfProfileLap lap{profile, "to_mesh."};
  // The contouring drops a triangle it cannot store, and the cleanup skips
  // a weld, a flip or a compaction that cannot get its memory, each
  // leaving another mesh; one watch over them all empties the result.
  HeapRefusalWatch watch;

  ContourScratch w;
  const uint64_t total = field->brick_slot.count;
  for (uint64_t i = 0; i < total; ++i)
    if (field->brick_slot.data[i] != -1 && !IntArray_push(&w.active, static_cast<int32_t>(i))) return out;
  const uint64_t count = w.active.count;
  if (count == 0) return out;
  auto empty = [&]() {
    Geometry_free(out);
    Geometry_init(out);
    return out;
  };
  w.vertex_maps = static_cast<int32_t*>(Heap_alloc_array(count * kSdfBrickNodes, sizeof(int32_t)));
  w.offsets = static_cast<uint32_t*>(Heap_alloc_array(count, sizeof(uint32_t)));
  w.active_index = static_cast<int32_t*>(Heap_alloc_array(total, sizeof(int32_t)));
  w.meshes = static_cast<SdfBrickMesh*>(Heap_calloc_array(count, sizeof(SdfBrickMesh)));
  w.sides = static_cast<BrickSides*>(Heap_alloc_array(count, sizeof(BrickSides)));
  if (!w.vertex_maps || !w.offsets || !w.active_index || !w.meshes || !w.sides) return empty();
  w.mesh_count = count;
  std::memset(w.active_index, 0xFF, total * sizeof(int32_t));
  for (uint64_t i = 0; i < count; ++i) w.active_index[w.active.data[i]] = static_cast<int32_t>(i);
  const uint32_t workers = Parallel_is_serial() ? 1u : Parallel_thread_count();
  w.edge_caches = static_cast<HermiteSample**>(Heap_calloc_array(workers, sizeof(HermiteSample*)));
  w.edge_done = static_cast<uint8_t**>(Heap_calloc_array(workers, sizeof(uint8_t*)));
  if (w.edge_caches && w.edge_done) w.workers = workers;
  Contour c{field,           o,
            o->accel,        &w.active,
            w.vertex_maps,   w.offsets,
            w.active_index,  w.meshes,
            w.sides,         !Os_env_is_set("BRIM_SDF_UNCACHED_HERMITE"),
            &out->positions, w.edge_caches,
            w.edge_done,     w.workers};
  lap("setup");

  Parallel_for(0, count, 1, [&](uint32_t worker, uint64_t lo, uint64_t hi) { Place_vertices(&c, worker, lo, hi); });
  lap("verts");
  uint64_t vertices = 0;
  for (uint64_t i = 0; i < count; ++i) {
    w.offsets[i] = static_cast<uint32_t>(vertices);
    vertices += w.meshes[i].vertices.count;
  }
  if (vertices == 0 || vertices > static_cast<uint64_t>(INT32_MAX)) return empty();
  if (!VectorArray_resize(&out->positions, vertices)) return empty();
  for (uint64_t i = 0; i < count; ++i) {
    const VectorArray& v = w.meshes[i].vertices;
    const uint64_t n = v.count;
    if (n == 0) continue;
    std::memcpy(out->positions.x.data + w.offsets[i], v.x.data, n * sizeof(float));
    std::memcpy(out->positions.y.data + w.offsets[i], v.y.data, n * sizeof(float));
    std::memcpy(out->positions.z.data + w.offsets[i], v.z.data, n * sizeof(float));
  }
  lap("gather_verts");

  Parallel_for(0, count, 1, [&](uint32_t, uint64_t lo, uint64_t hi) { Emit_quads(&c, lo, hi); });
  lap("quads");
  uint64_t triangles = 0;
  uint32_t degenerate = 0;
  for (uint64_t i = 0; i < count; ++i) {
    triangles += w.meshes[i].triangles.count / 3;
    degenerate += w.meshes[i].degenerate;
  }
  PodArray_truncate(AsPod(&out->corner_points), 0);
  PodArray_truncate(AsPod(&out->face_offsets), 0);
  if (!PodArray_resize(AsPod(&out->corner_points), 3 * triangles) ||
      !PodArray_resize(AsPod(&out->face_offsets), triangles + 1))
    return empty();
  uint64_t at = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const IntArray& t = w.meshes[i].triangles;
    const uint64_t n = t.count / 3 * 3;
    if (n) std::memcpy(out->corner_points.data + at, t.data, n * sizeof(int32_t));
    at += n;
  }
  for (uint64_t k = 0; k <= triangles; ++k) out->face_offsets.data[k] = static_cast<int32_t>(3 * k);
  Geometry_invalidate(out);
  lap("gather_tris");

  SdfMesh_finish(out, field->voxel_size, degenerate != 0, degenerate, static_cast<uint32_t>(count), profile);
  lap.t0 = Clock_wall_ms();
  if (o->keep_main_shells) SdfMesh_filter_shells(out, o, profile);
  lap("shells");
  if (out->has_normals) VectorArray_free(&out->normals);
  out->normals = MeshOps_vertex_normals(out);
  out->has_normals = out->normals.count == out->positions.count && out->positions.count != 0 ? 1 : 0;
  lap("normals");
  return watch.refused() ? empty() : out;
}

}  // namespace brim
