// Local feature size: chain points whose nearest other feature, reached
// over the surface, is closer than about h0, and the sizing bound they
// give (growing by 0.3 per unit of distance). Chains squeezed too hard are
// dropped instead.
#include <algorithm>
#include <cmath>

#include "remesh/isotropic/remesh_internal.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "spatial/bvh_query/bvh_query.h"

namespace brim {

using namespace rv;

namespace {

constexpr float kGradation = 0.3f;
// A chain segment whose bounding box covers more cells than this is left out of the search grid.
constexpr uint64_t kMaxSegmentCells = 4096;
// 2^26 cells, which caps the occupancy bitmap at 8 MiB.
constexpr uint64_t kMaxGridCells = 0x4000000ull;
constexpr uint32_t kReachFaces = 48;
constexpr uint32_t kReachCache = 4;
constexpr uint64_t kApplyGrain = 2048;

// Packs 21 bits per axis into a 63-bit key, which is why the sorts below pass 63. Negative cells
// wrap, -1 becoming 0x1FFFFF, and cells 2^21 apart share a key. Callers measure the real distance
// afterwards, so a shared key merely adds candidates.
inline uint64_t Cell_key(int64_t x, int64_t y, int64_t z) {
  return ((static_cast<uint64_t>(x) & 0x1FFFFF) << 42) | ((static_cast<uint64_t>(y) & 0x1FFFFF) << 21) |
         (static_cast<uint64_t>(z) & 0x1FFFFF);
}

// Floor rather than a plain cast, because a cast would round -0.5 to cell 0 and merge the cells on
// both sides of the origin.
inline int64_t Cell_of(float v, float origin, float size) {
  return static_cast<int64_t>(std::floor((v - origin) / size));
}

// First record whose key is not below `key`.
template <class R>
uint64_t Lower_bound(const R* records, uint64_t n, uint64_t key) {
  // Needs records sorted by key. Returns n when all keys are smaller, so callers check the index
  // and then the key before using a record.
  uint64_t lo = 0, hi = n;
  while (lo < hi) {
    const uint64_t mid = lo + (hi - lo) / 2;
    if (records[mid].key < key)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

template <class T>
void Free_array(T*& p) {
  Heap_free(p);
  p = nullptr;
}

}  // namespace

// Works in double and rounds the result back to float. region may be null when the caller does not
// need to know which part of the triangle was nearest.
Vec3 Remesh_closest_point_on_triangle(Vec3 p, Vec3 a, Vec3 b, Vec3 c, uint32_t* region) {
  const double q[3] = {p.x, p.y, p.z};
  const double da[3] = {a.x, a.y, a.z}, db[3] = {b.x, b.y, b.z}, dc[3] = {c.x, c.y, c.z};
  double point[3], weights[3], d2;
  const int32_t r = Bvh_triangle_closest_region(q, da, db, dc, point, weights, &d2);
  if (region) *region = static_cast<uint32_t>(r);
  return Vec3{static_cast<float>(point[0]), static_cast<float>(point[1]), static_cast<float>(point[2])};
}

// The zero count matters as much as the freeing: Remesh_sizing_at and Remesh_apply_lfs take it to
// mean that there is no bound.
void Remesh_free_lfs(RemeshMesh& m) {
  Free_array(m.lfs_points);
  Free_array(m.lfs_sizes);
  Free_array(m.lfs_cells);
  Free_array(m.lfs_occupancy);
  m.lfs_count = 0;
  m.lfs_nx = m.lfs_ny = m.lfs_nz = 0;
}

// Breadth-first search over faces, from the fan of v outwards, for a face with an edge on the
// given chain. The caller passes a stamp not used before in this array; a face carrying it counts
// as visited, which saves clearing the array between searches.
bool Remesh_chains_reach(const RemeshMesh& m, uint32_t v, Vec3 p, float radius, int32_t chain, uint32_t* stamps,
                         uint32_t stamp) {
  const uint32_t start = m.vertex_halfedge[v];
  if (start == kRemeshNone) return false;
  uint32_t list[kReachFaces];
  uint32_t n = 0;
  uint32_t g = start;
  // Turns round v in one direction. That covers the whole fan at a boundary too, since
  // vertex_halfedge is the outgoing boundary half-edge there.
  for (uint32_t steps = 0; steps < kRemeshWalkLimit && n < kReachFaces; ++steps) {
    const uint32_t f = g / 3;
    if (stamps[f] != stamp) {
      stamps[f] = stamp;
      list[n++] = f;
    }
    const int32_t o = m.opposite[Remesh_prev(g)];
    if (o < 0) break;
    g = static_cast<uint32_t>(o);
    if (g == start) break;
  }
  const float r2 = radius * radius;
  // list is queue and result in one: n grows while the loop runs, so faces added below are
  // expanded in turn.
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t f = list[i];
    for (uint32_t k = 0; k < 3; ++k)
      if (m.halfedge_chain[3 * f + k] == chain) return true;
    for (uint32_t k = 0; k < 3; ++k) {
      const uint32_t h = 3 * f + k;
      const int32_t o = m.opposite[h];
      // Feature edges act as walls. Two chains close together in space but separated by another
      // feature are not reached from each other this way.
      if (o < 0 || m.halfedge_chain[h] != -1) continue;
      const uint32_t fg = static_cast<uint32_t>(o) / 3;
      if (stamps[fg] == stamp) continue;
      const Vec3 q = Remesh_closest_point_on_triangle(p, m.positions[m.corner_vertex[3 * fg]],
                                                      m.positions[m.corner_vertex[3 * fg + 1]],
                                                      m.positions[m.corner_vertex[3 * fg + 2]], nullptr);
      // Faces wholly outside the ball round p are not entered, which keeps the search local.
      if (Len2(Sub(q, p)) > r2) continue;
      stamps[fg] = stamp;
      // With all 48 slots used the search gives up and answers yes, so a finely meshed
      // surroundings counts as reached.
      if (n == kReachFaces) return true;
      list[n++] = fg;
    }
  }
  return false;
}

// Sorts the recorded points by cell so that Remesh_sizing_at can find them by binary search. Fails
// just when the records or cells cannot be had; the occupancy bitmap is a shortcut, and going
// without it still returns true.
bool Remesh_build_lfs_cells(RemeshMesh& m, uint32_t count, float h) {
  Free_array(m.lfs_cells);
  Free_array(m.lfs_occupancy);
  m.lfs_count = 0;
  float least = h;
  for (uint32_t i = 0; i < count; ++i) least = std::min(least, m.lfs_sizes[i]);
  // A point of size s stops mattering where s + 0.3 d reaches h, at d = (h - s) / 0.3. Cells at
  // least that wide let a query look at the 27 cells around it and miss nothing below h. With h =
  // 1 and a least size of 0.3 the cell is 0.7 / 0.3, about 2.33.
  m.lfs_cell_size = std::max(h, (h - least) / kGradation);
  m.lfs_gradation = kGradation;
  const float cs = m.lfs_cell_size;
  RemeshKeyed* recs = static_cast<RemeshKeyed*>(Heap_alloc_array(count, sizeof(RemeshKeyed)));
  if (!recs) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const Vec3 p = m.lfs_points[i];
    recs[i] = {Cell_key(Cell_of(p.x, m.origin_x, cs), Cell_of(p.y, m.origin_y, cs), Cell_of(p.z, m.origin_z, cs)), i,
               0};
  }
  if (!Remesh_radix_sort(recs, count, 63)) {
    Heap_free(recs);
    return false;
  }
  m.lfs_cells = static_cast<RemeshLfsCell*>(Heap_alloc_array(count, sizeof(RemeshLfsCell)));
  if (!m.lfs_cells) {
    Heap_free(recs);
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) m.lfs_cells[i] = {recs[i].key, recs[i].value};
  Heap_free(recs);
  m.lfs_count = count;
  // Occupancy bits, one cell of margin on every side.
  Vec3 hi{m.origin_x, m.origin_y, m.origin_z};
  for (uint32_t v = 0; v < m.vertex_count; ++v) {
    if (m.vertex_flags[v] & kRemeshVertexDead) continue;
    hi = Vec3{std::max(hi.x, m.positions[v].x), std::max(hi.y, m.positions[v].y), std::max(hi.z, m.positions[v].z)};
  }
  // The truncated quotient is the highest cell index: one more makes it a count and two more give
  // the margins. An extent of 5 with cells of 2 gives 2 + 3 = 5.
  const double nx = std::trunc((hi.x - m.origin_x) / cs) + 3, ny = std::trunc((hi.y - m.origin_y) / cs) + 3,
               nz = std::trunc((hi.z - m.origin_z) / cs) + 3;
  // Too large a grid, or a NaN extent, leaves lfs_occupancy null and queries go straight to the
  // sorted cells.
  if (!(nx * ny * nz <= static_cast<double>(kMaxGridCells))) return true;
  const uint64_t cells = static_cast<uint64_t>(nx) * static_cast<uint64_t>(ny) * static_cast<uint64_t>(nz);
  uint64_t* bits = static_cast<uint64_t*>(Heap_calloc_array((cells + 63) / 64, sizeof(uint64_t)));
  if (!bits) return true;
  const int64_t ix = static_cast<int64_t>(nx), iy = static_cast<int64_t>(ny), iz = static_cast<int64_t>(nz);
  for (uint32_t i = 0; i < count; ++i) {
    const Vec3 p = m.lfs_points[i];
    const int64_t X = Cell_of(p.x, m.origin_x, cs), Y = Cell_of(p.y, m.origin_y, cs), Z = Cell_of(p.z, m.origin_z, cs);
    // One point outside the grid discards the whole bitmap, because a point without its bit would
    // be skipped by queries.
    if (X < -1 || Y < -1 || Z < -1 || X + 1 >= ix || Y + 1 >= iy || Z + 1 >= iz) {
      Heap_free(bits);
      return true;
    }
    // Indices are shifted by one so that cell -1 lands on 0. In a 5 by 5 by 5 grid, cell (1, 0, 0)
    // becomes 5 * (5 * 1 + 0 + 1) + 1 + 1 = 32, bit 32 of word 0. Remesh_sizing_at must use the
    // same layout.
    const uint64_t b = static_cast<uint64_t>(ix * (iy * (Z + 1) + Y + 1) + X + 1);
    bits[b >> 6] |= uint64_t{1} << (b & 63);
  }
  m.lfs_occupancy = bits;
  m.lfs_nx = static_cast<int32_t>(ix);
  m.lfs_ny = static_cast<int32_t>(iy);
  m.lfs_nz = static_cast<int32_t>(iz);
  return true;
}

// Returns the smallest bound that nearby points give at p, and upper itself when none is lower;
// the result is thus at most upper.
float Remesh_sizing_at(const RemeshMesh& m, Vec3 p, float upper) {
  if (m.lfs_count == 0) return upper;
  const float cs = m.lfs_cell_size;
  const int64_t X = Cell_of(p.x, m.origin_x, cs), Y = Cell_of(p.y, m.origin_y, cs), Z = Cell_of(p.z, m.origin_z, cs);
  // Most of the work is the 27 binary searches below, so the bitmap is asked first whether any of
  // those cells holds a point.
  if (m.lfs_occupancy) {
    bool any = false;
    const int64_t nx = m.lfs_nx, ny = m.lfs_ny, nz = m.lfs_nz;
    for (int64_t dz = -1; dz <= 1 && !any; ++dz)
      for (int64_t dy = -1; dy <= 1 && !any; ++dy)
        for (int64_t dx = -1; dx <= 1 && !any; ++dx) {
          const int64_t x = X + dx + 1, y = Y + dy + 1, z = Z + dz + 1;
          // Cells off the grid hold no points, since the build drops the bitmap if one falls
          // outside.
          if (x < 0 || y < 0 || z < 0 || x >= nx || y >= ny || z >= nz) continue;
          const uint64_t b = static_cast<uint64_t>(nx * (ny * z + y) + x);
          any = (m.lfs_occupancy[b >> 6] >> (b & 63)) & 1;
        }
    if (!any) return upper;
  }
  for (int64_t dz = -1; dz <= 1; ++dz)
    for (int64_t dy = -1; dy <= 1; ++dy)
      for (int64_t dx = -1; dx <= 1; ++dx) {
        const uint64_t key = Cell_key(X + dx, Y + dy, Z + dz);
        for (uint64_t i = Lower_bound(m.lfs_cells, m.lfs_count, key); i < m.lfs_count && m.lfs_cells[i].key == key;
             ++i) {
          const uint32_t k = m.lfs_cells[i].point;
          // A point of size 0.4 at distance 1 gives 0.3 * 1 + 0.4 = 0.7, which replaces an upper
          // of 1.
          upper = std::min(upper, std::sqrt(Len2(Sub(p, m.lfs_points[k]))) * m.lfs_gradation + m.lfs_sizes[k]);
        }
      }
  return upper;
}

// With from_h0 the sizing is worked out anew from h0; without it the current values can only
// shrink. When no points are recorded, the first case resets all slots to h0 and the second does
// nothing.
void Remesh_apply_lfs(RemeshMesh& m, bool from_h0) {
  if (m.lfs_count == 0) {
    if (!from_h0) return;
    for (uint32_t v = 0; v < m.vertex_count; ++v) m.sizing[v] = m.h0;
    return;
  }
  // Writes just the sizing of its own slots and reads the rest, so ranges can run in parallel.
  auto body = [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t v = lo; v < hi; ++v) {
      if (m.vertex_flags[v] & kRemeshVertexDead) continue;
      m.sizing[v] = Remesh_sizing_at(m, m.positions[v], from_h0 ? m.h0 : m.sizing[v]);
    }
  };
  if (m.parallel)
    Parallel_for(0, m.vertex_count, kApplyGrain, body);
  else
    body(0, 0, m.vertex_count);
}

// Measures from each chain point to the nearest other stretch of feature, then either marks a
// chain for removal or records the point with a size. Chains already set in marks are ignored, and
// dropped counts those newly marked. Failure frees everything and leaves no bound.
bool Remesh_find_squeezed_points(RemeshMesh& m, float h, uint8_t* marks, uint32_t* dropped) {
  Remesh_free_lfs(m);
  *dropped = 0;
  const RemeshChains& ch = m.chains;
  // A single open chain is not examined; at least two chains or one closed loop are needed.
  if (!(ch.chain_count >= 2 || (ch.chain_count == 1 && ch.chain_closed[0]))) return true;
  const uint32_t np = ch.point_count;
  const Vec3* P = ch.point_positions;
  float* arc = static_cast<float*>(Heap_alloc_array(np ? np : 1, sizeof(float)));
  m.lfs_points = static_cast<Vec3*>(Heap_alloc_array(np ? np : 1, sizeof(Vec3)));
  m.lfs_sizes = static_cast<float*>(Heap_alloc_array(np ? np : 1, sizeof(float)));
  // Zeroed, while the stamps handed out start at 1, so no face looks visited at first.
  uint32_t* stamps = static_cast<uint32_t*>(Heap_calloc_array(m.face_count ? m.face_count : 1, sizeof(uint32_t)));
  RemeshKeyed* recs = nullptr;
  auto fail = [&] {
    Heap_free(arc);
    Heap_free(stamps);
    Heap_free(recs);
    Remesh_free_lfs(m);
    return false;
  };
  if (!arc || !m.lfs_points || !m.lfs_sizes || !stamps) return fail();
  // Running length along each chain from 0 at its first point, which makes arc[last] the chain's
  // whole length.
  for (uint32_t c = 0; c < ch.chain_count; ++c) {
    const uint32_t first = ch.chain_first_point[c];
    arc[first] = 0.0f;
    for (uint32_t j = first + 1; j <= ch.chain_last_point[c]; ++j)
      arc[j] = arc[j - 1] + std::sqrt(Len2(Sub(P[j], P[j - 1])));
  }
  // Segment grid of cell size h.
  uint64_t cap = 4096, nrec = 0;
  recs = static_cast<RemeshKeyed*>(Heap_alloc_array(cap, sizeof(RemeshKeyed)));
  if (!recs) return fail();
  for (uint32_t c = 0; c < ch.chain_count; ++c) {
    for (uint32_t k = ch.chain_first_point[c]; k < ch.chain_last_point[c]; ++k) {
      const Vec3 a = P[k], b = P[k + 1];
      // A segment is entered in all cells of its bounding box. Cells are h wide, so a point finds
      // any gridded segment closer than h in the 27 cells around it.
      const int64_t x0 = Cell_of(std::min(a.x, b.x), m.origin_x, h), x1 = Cell_of(std::max(a.x, b.x), m.origin_x, h);
      const int64_t y0 = Cell_of(std::min(a.y, b.y), m.origin_y, h), y1 = Cell_of(std::max(a.y, b.y), m.origin_y, h);
      const int64_t z0 = Cell_of(std::min(a.z, b.z), m.origin_z, h), z1 = Cell_of(std::max(a.z, b.z), m.origin_z, h);
      const double cells = double(x1 - x0 + 1) * double(y1 - y0 + 1) * double(z1 - z0 + 1);
      if (!(cells <= double(kMaxSegmentCells))) continue;
      for (int64_t z = z0; z <= z1; ++z)
        for (int64_t y = y0; y <= y1; ++y)
          for (int64_t x = x0; x <= x1; ++x) {
            if (nrec == cap) {
              void* q = Heap_realloc(recs, 2 * cap * sizeof(RemeshKeyed));
              if (!q) return fail();
              recs = static_cast<RemeshKeyed*>(q);
              cap *= 2;
            }
            recs[nrec++] = {Cell_key(x, y, z), k, 0};
          }
    }
  }
  if (nrec == 0) {
    Heap_free(arc);
    Heap_free(stamps);
    Heap_free(recs);
    Remesh_free_lfs(m);
    return true;
  }
  if (!Remesh_radix_sort(recs, static_cast<uint32_t>(nrec), 63)) return fail();

  uint32_t recorded = 0, stamp = 0;
  for (uint32_t k = 0; k < ch.chain_count; ++k) {
    if (marks[k]) continue;
    const uint32_t first = ch.chain_first_point[k], last = ch.chain_last_point[k];
    // The last point of a closed chain is skipped, because it closes the loop at the first point
    // and would be measured twice.
    const uint32_t end = ch.chain_closed[k] ? last : last + 1;
    const bool k_boundary = ch.chain_on_boundary[k] != 0;
    for (uint32_t l = first; l < end; ++l) {
      if (marks[k]) break;
      const Vec3 p = P[l];
      const int64_t X = Cell_of(p.x, m.origin_x, h), Y = Cell_of(p.y, m.origin_y, h), Z = Cell_of(p.z, m.origin_z, h);
      // F is the nearest accepted distance so far and E the chain it belongs to; starting at h
      // means that anything farther is ignored.
      float F = h;
      int32_t E = -1;
      // Remembers the surface search's answer per chain for this point, since several segments of
      // one chain often lie nearby. Chains beyond the fourth are searched each time.
      int32_t cache_chain[kReachCache];
      bool cache_answer[kReachCache];
      uint32_t cached = 0;
      for (int64_t dz = -1; dz <= 1; ++dz)
        for (int64_t dy = -1; dy <= 1; ++dy)
          for (int64_t dx = -1; dx <= 1; ++dx) {
            const uint64_t key = Cell_key(X + dx, Y + dy, Z + dz);
            for (uint64_t i = Lower_bound(recs, nrec, key); i < nrec && recs[i].key == key; ++i) {
              const uint32_t s = recs[i].value;
              const int32_t e = ch.point_chain[s];
              if (marks[e]) continue;
              const uint32_t ue = static_cast<uint32_t>(e);
              if (ue == k) {
                // The two segments that touch the point are at distance zero and say nothing about
                // squeezing.
                if (s == l || s + 1 == l) continue;
              } else if (ch.chain_start_vertex[ue] == ch.chain_start_vertex[k] ||
                         ch.chain_start_vertex[ue] == ch.chain_end_vertex[k] ||
                         ch.chain_start_vertex[k] == ch.chain_end_vertex[ue] ||
                         ch.chain_end_vertex[k] == ch.chain_end_vertex[ue]) {
                // Chains sharing an end vertex meet there, so their distance falls to zero by
                // design of the shape and is not a squeeze.
                continue;
              }
              const Vec3 a = P[s], b = P[s + 1];
              const Vec3 ab = Sub(b, a);
              const float ee = Len2(ab);
              float t = ee > 0.0f ? Dot(Sub(p, a), ab) / ee : 0.0f;
              t = std::clamp(t, 0.0f, 1.0f);
              const float d2 = Len2(Sub(p, Add(a, Scale(ab, t))));
              // The cheap distance test comes first, so just candidates nearer than the current
              // best reach the surface search.
              if (!(d2 < F * F)) continue;
              const float d = std::sqrt(d2);
              bool accept = false;
              if (ue != k) {
                uint32_t c = 0;
                for (; c < cached && cache_chain[c] != e; ++c) {
                }
                if (c < cached) {
                  accept = cache_answer[c];
                } else {
                  // The radius exceeds twice the straight distance, leaving room for a path that
                  // bends over the surface.
                  accept = Remesh_chains_reach(m, ch.point_vertex[l], p, 2.0f * d + 0.001f * h, e, stamps, ++stamp);
                  if (cached < kReachCache) {
                    cache_chain[cached] = e;
                    cache_answer[cached++] = accept;
                  }
                }
              } else {
                // On the same chain, closeness counts only if the way along it is much longer than
                // the gap. On a straight run, along equals d and is refused; a hairpin with a gap
                // of 0.1 needs about 0.3 of chain between. A loop takes the shorter way round.
                float along = std::fabs(std::sqrt(ee) * t + arc[s] - arc[l]);
                if (ch.chain_closed[k]) along = std::min(along, arc[last] - along);
                accept = along >= 3.0f * d + 1e-6f;
              }
              if (accept) {
                F = d;
                E = e;
              }
            }
          }
      if (F < 0.25f * h && E != -1 && static_cast<uint32_t>(E) != k) {
        const uint32_t ue = static_cast<uint32_t>(E);
        const bool e_boundary = ch.chain_on_boundary[ue] != 0;
        int64_t drop = -1;
        // A boundary chain outlives an interior one, and two boundary chains both stay. Between
        // interior chains the shorter goes, k on a tie: with k of length 2 and the other of length
        // 5, k is dropped.
        if (k_boundary && !e_boundary)
          drop = ue;
        else if (k_boundary && e_boundary)
          drop = -1;
        else if (e_boundary || arc[ch.chain_last_point[ue]] >= arc[last])
          drop = k;
        else
          drop = ue;
        if (drop >= 0 && !marks[drop]) {
          marks[drop] = 1;
          ++*dropped;
        }
        if (drop == static_cast<int64_t>(k)) break;
      }
      // Below h / 1.1 the size 1.1 F is smaller than h and worth recording, but it is held at 0.3
      // h or more. For h = 1, F = 0.5 gives 0.55, F = 0.2 is raised from 0.22 to 0.3, and F = 0.95
      // records nothing.
      if (F < h / 1.1f) {
        m.lfs_points[recorded] = p;
        m.lfs_sizes[recorded++] = std::max(0.3f * h, 1.1f * F);
      }
    }
  }
  Heap_free(arc);
  Heap_free(stamps);
  Heap_free(recs);
  recs = nullptr;
  arc = nullptr;
  stamps = nullptr;
  // The sizes become usable just after the cells are built, as that step sets lfs_count.
  if (recorded > 0 && !Remesh_build_lfs_cells(m, recorded, h)) {
    Remesh_free_lfs(m);
    return false;
  }
  if (recorded == 0) Remesh_free_lfs(m);
  return true;
}

}  // namespace brim
