// QuadRemesh_prepare: the input polygon mesh into the working triangle mesh.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "geometry/measure/geometry_measure.h"
#include "meshops/primitives/primitives.h"
#include "quad/quad_mesh/quad_mesh_internal.h"
#include "runtime/arrays/arrays.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Turns a polygon mesh into an indexed triangle mesh with half-edge links by running a fixed chain
// of steps over one PrepareRun. The steps up to the vertex compaction keep the input's vertex
// numbering and mark triangles in `keep` without moving them; the rebuild then writes the
// survivors into the working mesh, where edges are paired and, if crowded, split. Welding has to
// come before the degenerate and duplicate tests, because these compare vertex indices. A step
// that can fail returns a status that ends the chain, and QuadRemesh_prepare then frees whatever
// was already attached to the output.
constexpr uint64_t kMaxCorners = (1ull << 30) - 1;
// Buckets with more triangles than this are sorted; smaller ones are compared pair by pair, which
// needs no allocation.
constexpr uint32_t kDuplicateSortBucket = 48;
constexpr uint32_t kTwinBucketLimit = 64;

// Counting-sort buckets: offsets (n + 1) and members in input order.
struct Buckets {
  // Bucket k owns items[offsets[k]] up to, but not including, items[offsets[k + 1]]; equal offsets
  // mean an empty bucket.
  std::vector<uint32_t> offsets, items;
};

// Two passes: count, then place. key_of runs twice per item and must give the same answer both
// times; it returns a bucket below bucket_count, or kQuadNone to leave the item out. Keys 1, 0, 1
// over two buckets give offsets 0, 1, 3 and items 1, 0, 2.
template <class KeyOf>
void Bucket(Buckets* b, uint32_t bucket_count, uint32_t item_count, KeyOf key_of) {
  b->offsets.assign(static_cast<size_t>(bucket_count) + 1, 0);
  for (uint32_t i = 0; i < item_count; ++i) {
    const uint32_t k = key_of(i);
    // Counting one slot ahead lets the running sum below turn counts into start offsets in place,
    // with offsets[0] staying 0.
    if (k != kQuadNone) ++b->offsets[k + 1];
  }
  for (uint32_t v = 0; v < bucket_count; ++v) b->offsets[v + 1] += b->offsets[v];
  b->items.resize(b->offsets[bucket_count]);
  // The write positions are a copy, so the offsets themselves survive the placing pass.
  std::vector<uint32_t> cursor(b->offsets.begin(), b->offsets.end() - 1);
  for (uint32_t i = 0; i < item_count; ++i) {
    const uint32_t k = key_of(i);
    if (k != kQuadNone) b->items[cursor[k]++] = i;
  }
}

// Three compare-and-swap steps are enough for three values: 3, 2, 1 becomes 2, 3, 1, then 2, 1, 3,
// then 1, 2, 3.
void Sort3(uint32_t* s) {
  if (s[0] > s[1]) std::swap(s[0], s[1]);
  if (s[1] > s[2]) std::swap(s[1], s[2]);
  if (s[0] > s[1]) std::swap(s[0], s[1]);
}

// Charges `bytes` to the budget: 9 over the limit, 10 without memory.
uint32_t Charge(QuadRemeshBudget* budget, uint64_t bytes, void** out) {
  *out = MemoryBudget_calloc(budget, bytes);
  if (*out) return kQuadOk;
  // The flag is read only after a failed allocation, to tell a refused budget from an exhausted
  // heap.
  if (budget && budget->over_limit) return kQuadOverLimit;
  return kQuadNoMemory;
}

// Adjusts the accounting only and frees no block. The subtraction stops at zero because `used`
// would otherwise wrap.
void Refund(QuadRemeshBudget* budget, uint64_t bytes) {
  if (budget) budget->used = budget->used > bytes ? budget->used - bytes : 0;
}

// One preparation in flight: the input's arrays, the fan triangles with
// their flags, which of them stay, and the numbering of the kept vertices.
struct PrepareRun {
  const Geometry* input = nullptr;
  QuadRemeshBudget* budget = nullptr;
  QuadRemeshMesh* out = nullptr;
  Geometry* temp = nullptr;
  uint64_t np = 0, nf = 0, nc = 0;
  // These pointers borrow the input's own arrays, so the input must stay unchanged and alive for
  // the whole run.
  const float* px = nullptr;
  const float* py = nullptr;
  const float* pz = nullptr;
  const int32_t* off = nullptr;
  bool carry = false;
  // Three vertex indices per fan triangle, in the input's numbering to the end; the weld redirects
  // them, and the rebuild translates them through newid.
  std::vector<uint32_t> tri;
  // Parallel to tri when `carry` is set, otherwise empty.
  std::vector<int32_t> tflag;
  uint32_t t = 0;
  uint32_t n = 0;
  std::vector<uint8_t> keep;
  // Indexed by input vertex: its place in the compacted mesh, or kQuadNone when no kept triangle
  // uses it.
  std::vector<uint32_t> newid;
  uint32_t used = 0;
  // One entry per half-edge of the rebuilt mesh, where half-edge h leaves corner h; kQuadNone
  // marks one without a partner.
  std::vector<uint32_t> twins;
  // Cleared when the entries in `twins` can't be used as they stand, which makes Prepare_halfedges
  // pair the edges again.
  bool have_twins = true;
};

// Counts, finite points and face offsets within the limits; the points are
// copied to the working mesh.
uint32_t Prepare_check_input(PrepareRun* P) {
  const Geometry* input = P->input;
  const uint64_t np = Geometry_point_count(input);
  const uint64_t nf = Geometry_face_count(input);
  if (np == 0 || nf == 0) return kQuadInvalid;
  // Later steps hold vertex counts and indices in 32 bits, so the narrowing in Prepare_weld relies
  // on this bound.
  if (np > 0xFFFFFFFFull) return kQuadOverLimit;
  const float* px = input->positions.x.data;
  const float* py = input->positions.y.data;
  const float* pz = input->positions.z.data;
  for (uint64_t i = 0; i < np; ++i) {
    if (!std::isfinite(px[i]) || !std::isfinite(py[i]) || !std::isfinite(pz[i])) return kQuadInvalid;
  }
  const uint64_t nc = Geometry_corner_count(input);
  const int32_t* off = input->face_offsets.data;
  // Only the two ends of the offset table are tested here; Prepare_fan tests the entries between
  // them as it walks the faces. A negative last offset becomes a huge unsigned value and fails the
  // comparison.
  if (off[0] != 0 || static_cast<uint64_t>(static_cast<uint32_t>(off[nf])) != nc) return kQuadInvalid;
  if (nc > kMaxCorners) return kQuadOverLimit;
  if (!VectorArray_copy(&input->positions, &P->temp->positions)) return kQuadNoMemory;
  P->np = np, P->nf = nf, P->nc = nc;
  P->px = px, P->py = py, P->pz = pz;
  P->off = off;
  return kQuadOk;
}

// Fan triangles, each sharp flag on the edge leaving its corner.
uint32_t Prepare_fan(PrepareRun* P) {
  const Geometry* input = P->input;
  const uint64_t np = P->np, nf = P->nf, nc = P->nc;
  const int32_t* off = P->off;
  // Flags are used only when there is exactly one per corner; with any other count the result is
  // built without flags.
  const bool carry = input->corner_flags.count == nc;
  P->carry = carry;
  const uint32_t* cp = reinterpret_cast<const uint32_t*>(input->corner_points.data);
  std::vector<uint32_t>& tri = P->tri;
  std::vector<int32_t>& tflag = P->tflag;
  // A quad has 4 corners and yields 6 indices, hence the factor 3/2. Faces with more corners can
  // exceed the reservation, and the vector then grows.
  tri.reserve(nc * 3 / 2 + 3);
  if (carry) tflag.reserve(tri.capacity());
  for (uint64_t f = 0; f < nf; ++f) {
    const uint32_t s = static_cast<uint32_t>(off[f]), e = static_cast<uint32_t>(off[f + 1]);
    // Negative offsets turn into values above nc through the unsigned cast, so this one test
    // catches decreasing, negative and overlong ranges before any corner is read.
    if (s > e || e > nc) return kQuadInvalid;
    for (uint32_t c = s; c < e; ++c) {
      if (cp[c] >= np) return kQuadInvalid;
    }
    // A face with fewer than three corners produces no triangle, though its corner indices have
    // still been checked.
    for (uint32_t i = s + 2; i < e; ++i) {
      tri.insert(tri.end(), {cp[s], cp[i - 1], cp[i]});
      if (carry) {
        const int32_t* fl = input->corner_flags.data;
        // The fan's inner diagonals get 0, as they are no edges of the polygon. A pentagon with
        // flags f0 to f4 gives (f0, f1, 0), (0, f2, 0) and (0, f3, f4): the first edge is real
        // only in the first triangle, the last edge only in the last.
        tflag.insert(tflag.end(), {i == s + 2 ? fl[s] : 0, fl[i - 1], i == e - 1 ? fl[i] : 0});
      }
    }
  }
  if (tri.empty()) return kQuadInvalid;
  if (tri.size() / 3 > kQuadMaxTriangles) return kQuadOverLimit;
  P->t = static_cast<uint32_t>(tri.size() / 3);
  return kQuadOk;
}

// Weld equal positions onto the first of them.
void Prepare_weld(PrepareRun* P) {
  const float* px = P->px;
  const float* py = P->py;
  const float* pz = P->pz;
  const uint32_t n = static_cast<uint32_t>(P->np);
  P->n = n;
  std::vector<float> xyz(3ull * n);
  for (uint32_t i = 0; i < n; ++i) {
    xyz[3 * i] = px[i];
    xyz[3 * i + 1] = py[i];
    xyz[3 * i + 2] = pz[i];
  }
  std::vector<uint32_t> remap(n);
  QuadRemesh_position_remap(xyz.data(), n, remap.data());
  // Only indices are redirected. The points left behind stay in place until the compaction, which
  // counts them as unused vertices.
  for (uint32_t& c : P->tri) c = remap[c];
}

// Degenerate triangles: a repeated corner, or a cross product below a
// tolerance scaled by the bounding box (each body writes only its own flags).
void Prepare_drop_degenerate(PrepareRun* P) {
  const float* px = P->px;
  const float* py = P->py;
  const float* pz = P->pz;
  const uint32_t t = P->t;
  const std::vector<uint32_t>& tri = P->tri;
  const Bounds box = Geometry_bounds(P->temp);
  const double dx = static_cast<double>(box.max.x) - box.min.x, dy = static_cast<double>(box.max.y) - box.min.y,
               dz = static_cast<double>(box.max.z) - box.min.z;
  const double d2 = dx * dx + dy * dy + dz * dz;
  // The tolerance is compared with the cross product's length, which is twice the triangle's area.
  // A unit cube has d2 = 3, so eps is 4e-20; the added 1.0 keeps it from shrinking to nothing on
  // tiny meshes.
  const double eps = std::max(1e-30, (d2 + 1.0) * 1e-20);
  std::vector<uint8_t>& keep = P->keep;
  keep.assign(t, 1);
  Parallel_for(0, t, 8192, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t f = lo; f < hi; ++f) {
      const uint32_t a = tri[3 * f], b = tri[3 * f + 1], c = tri[3 * f + 2];
      if (a == b || b == c || a == c) {
        keep[f] = 0;
        continue;
      }
      const float ux = px[b] - px[a], uy = py[b] - py[a], uz = pz[b] - pz[a];
      const float vx = px[c] - px[a], vy = py[c] - py[a], vz = pz[c] - pz[a];
      const float cx = uy * vz - uz * vy, cy = uz * vx - ux * vz, cz = ux * vy - uy * vx;
      const double len = std::sqrt(static_cast<double>(cx) * cx + static_cast<double>(cy) * cy +
                                   static_cast<double>(cz) * cz);
      if (eps > len) keep[f] = 0;
    }
  });
  // Counted serially after the loop, so that the parallel bodies share no counter.
  for (uint32_t f = 0; f < t; ++f) P->out->dropped_degenerate += keep[f] ? 0 : 1;
}

// Duplicates: of triangles over one vertex set the lowest index stays.
void Prepare_drop_duplicates(PrepareRun* P) {
  const uint32_t n = P->n, t = P->t;
  const std::vector<uint32_t>& tri = P->tri;
  std::vector<uint8_t>& keep = P->keep;
  Buckets b;
  // Triangles over the same three vertices share their smallest index and so land in the same
  // bucket. Dropped triangles are left out, so they can't displace a kept one.
  Bucket(&b, n, t, [&](uint32_t f) {
    return keep[f] ? std::min({tri[3 * f], tri[3 * f + 1], tri[3 * f + 2]}) : kQuadNone;
  });
  std::vector<uint8_t> dup(t, 0);
  // Each kept triangle sits in exactly one bucket, so the bodies write to separate entries of
  // `dup` although they run over vertices.
  Parallel_for(0, n, 4096, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t v = lo; v < hi; ++v) {
      const uint32_t s = b.offsets[v], e = b.offsets[v + 1];
      auto key = [&](uint32_t f) {
        uint32_t k[3] = {tri[3 * f], tri[3 * f + 1], tri[3 * f + 2]};
        Sort3(k);
        // The smallest index is common to the whole bucket, so the other two identify the
        // triangle. Sorting ignores winding: (1, 2, 3) and (3, 2, 1) count as duplicates.
        return (static_cast<uint64_t>(k[1]) << 32) | k[2];
      };
      if (e - s > kDuplicateSortBucket) {
        std::vector<std::pair<uint64_t, uint32_t>> rows;
        rows.reserve(e - s);
        for (uint32_t i = s; i < e; ++i) rows.emplace_back(key(b.items[i]), b.items[i]);
        // Pairs order by key and then by triangle index, so the first row of each run of equal
        // keys is the lowest index, the one that stays.
        std::sort(rows.begin(), rows.end());
        for (size_t i = 1; i < rows.size(); ++i) {
          if (rows[i].first == rows[i - 1].first) dup[rows[i].second] = 1;
        }
      } else {
        for (uint32_t i = s; i < e; ++i) {
          const uint64_t ki = key(b.items[i]);
          // Bucket members are in ascending order, so looking back from i finds any lower-numbered
          // equal triangle.
          for (uint32_t j = s; j < i; ++j) {
            if (!dup[b.items[j]] && key(b.items[j]) == ki) {
              dup[b.items[i]] = 1;
              break;
            }
          }
        }
      }
    }
  });
  for (uint32_t f = 0; f < t; ++f) {
    if (dup[f]) {
      keep[f] = 0;
      ++P->out->dropped_duplicates;
    }
  }
}

// Compact the used vertices in their old order.
uint32_t Prepare_compact_vertices(PrepareRun* P) {
  const uint32_t n = P->n, t = P->t;
  const std::vector<uint32_t>& tri = P->tri;
  const std::vector<uint8_t>& keep = P->keep;
  std::vector<uint32_t>& newid = P->newid;
  newid.assign(n, kQuadNone);
  for (uint32_t f = 0; f < t; ++f) {
    if (keep[f]) {
      // Zero is just a mark for "in use" here; the next loop replaces it with the real number.
      for (int k = 0; k < 3; ++k) newid[tri[3 * f + k]] = 0;
    }
  }
  uint32_t used = 0;
  for (uint32_t v = 0; v < n; ++v) {
    // Each entry is tested once, before its number is written, so the first used vertex receiving
    // number 0 is not mistaken for a mark.
    if (newid[v] == 0) newid[v] = used++;
    else ++P->out->unused_vertices;
  }
  if (used == 0) return kQuadInvalid;
  P->used = used;
  return kQuadOk;
}

// The working mesh becomes the kept triangles over the used vertices, their
// sharp flags carried.
uint32_t Prepare_rebuild(PrepareRun* P) {
  Geometry* temp = P->temp;
  const uint32_t n = P->n, t = P->t, used = P->used;
  const bool carry = P->carry;
  const std::vector<uint32_t>& tri = P->tri;
  const std::vector<int32_t>& tflag = P->tflag;
  const std::vector<uint8_t>& keep = P->keep;
  const std::vector<uint32_t>& newid = P->newid;
  VectorArray pts;
  VectorArray_init(&pts);
  IntArray offs{}, cors{}, fls{};
  bool ok = VectorArray_resize(&pts, used) != 0;
  // Once an allocation has failed, `ok` turns the remaining steps into no-ops and control still
  // reaches the frees at the end.
  for (uint32_t v = 0; ok && v < n; ++v) {
    if (newid[v] != kQuadNone) VectorArray_set(&pts, newid[v], VectorArray_get(&temp->positions, v));
  }
  uint32_t kept = 0;
  for (uint32_t f = 0; f < t; ++f) kept += keep[f];
  ok = ok && IntArray_resize_zero(&offs, kept + 1ull) && IntArray_resize_zero(&cors, 3ull * kept) &&
       (!carry || IntArray_resize_zero(&fls, 3ull * kept));
  for (uint32_t f = 0, k = 0; ok && f < t; ++f) {
    if (!keep[f]) continue;
    for (int c = 0; c < 3; ++c) {
      cors.data[3 * k + c] = static_cast<int32_t>(newid[tri[3 * f + c]]);
      if (carry) fls.data[3 * k + c] = tflag[3 * f + c];
    }
    ++k;
    // Written after k has advanced, so this is the end of the triangle just stored; offs[0] keeps
    // the zero from the resize.
    offs.data[k] = static_cast<int32_t>(3 * k);
  }
  if (ok) {
    Geometry built;  // Primitives_from_arrays initialises it
    Primitives_from_arrays(&built, &pts, &offs, &cors, nullptr, nullptr, nullptr, carry ? &fls : nullptr);
    // A face count that differs from the one asked for is taken as a failed build and reported as
    // lack of memory.
    ok = Geometry_face_count(&built) == offs.count - 1;
    Geometry_move(temp, &built);
    Geometry_free(&built);
  }
  VectorArray_free(&pts);
  PodArray_free(AsPod(&offs));
  PodArray_free(AsPod(&cors));
  PodArray_free(AsPod(&fls));
  if (!ok) return kQuadNoMemory;
  return kQuadOk;
}

// Split off each triangle that would be a third claim on an edge: it gets
// fresh copies of its points.
uint32_t Prepare_split_nonmanifold(PrepareRun* P, uint32_t tc, uint32_t m) {
  Geometry* temp = P->temp;
  const uint32_t* corners = reinterpret_cast<const uint32_t*>(temp->corner_points.data);
  const uint32_t cap = QuadRemesh_edge_capacity(m);
  // First pass: count how many triangle sides fall on each edge. The second pass looks up the same
  // keys, so `claims` can share the slot numbers.
  std::vector<QuadEdgeSlot> uses(cap, QuadEdgeSlot{0, 0, 0});
  for (uint32_t h = 0; h < m; ++h) {
    // The second index is the next corner within the same triangle: for h = 5 it is 5 - 2 + 0 = 3.
    const uint64_t key = QuadEdge_key(corners[h], corners[h - h % 3 + (h % 3 + 1) % 3]);
    QuadEdgeSlot& s = uses[QuadRemesh_edge_slot(uses.data(), cap, key)];
    s.key = key;
    ++s.count;  // uses
  }
  std::vector<uint32_t> claims(cap, 0);
  for (uint32_t f = 0; f < tc; ++f) {
    uint32_t slot[3];
    uint32_t crowded = 0;
    for (uint32_t k = 0; k < 3; ++k) {
      const uint32_t h = 3 * f + k;
      slot[k] = QuadRemesh_edge_slot(uses.data(), cap, QuadEdge_key(corners[h], corners[3 * f + (k + 1) % 3]));
      // The first two triangles in index order keep an edge. If triangles 4, 7 and 9 share one, 4
      // and 7 claim it and 9 is split off.
      if (uses[slot[k]].count > 2 && claims[slot[k]] >= 2) ++crowded;
    }
    if (crowded) {
      // Counts crowded edges rather than triangles, so one triangle can add up to 3.
      P->out->split_nonmanifold += crowded;
      for (uint32_t k = 0; k < 3; ++k) {
        const uint64_t nv = VectorArray_length(&temp->positions);
        if (nv > 0xFFFFFFFEull) return kQuadNoMemory;
        if (!VectorArray_push(&temp->positions, VectorArray_get(&temp->positions, corners[3 * f + k])))
          return kQuadNoMemory;
        // A triangle's corners change only after its slots have been looked up, so every lookup
        // uses the keys that were counted.
        temp->corner_points.data[3 * f + k] = static_cast<int32_t>(nv);
      }
      corners = reinterpret_cast<const uint32_t*>(temp->corner_points.data);
    } else {
      // A split triangle claims none of its edges, which leaves its place on the others free for
      // later triangles.
      for (uint32_t k = 0; k < 3; ++k) ++claims[slot[k]];
    }
  }
  Geometry_invalidate(temp);
  return kQuadOk;
}

// Fast twins: half-edges bucketed by their smaller end; a crowded bucket
// or an edge with three uses hands over to the general pairing, whose
// twins are found again once the crowded triangles are split off. A pair
// running the same way sends the mesh through the orientation pass.
uint32_t Prepare_pair_twins(PrepareRun* P) {
  Geometry* temp = P->temp;
  const uint32_t tc = static_cast<uint32_t>(Geometry_face_count(temp));
  const uint32_t m = 3 * tc;
  const uint32_t* corners = reinterpret_cast<const uint32_t*>(temp->corner_points.data);
  std::vector<uint32_t>& twins = P->twins;
  twins.assign(m, kQuadNone);
  const QuadMatch fast = QuadMesh_match_edges(corners, tc, P->used, twins.data(), kTwinBucketLimit);
  uint8_t conflict = fast.conflict;
  if (fast.gave_up) {
    // The second run, without a bucket limit, settles whether any edge really has more than two
    // uses; a merely crowded vertex leads here too.
    const QuadMatch full = QuadMesh_match_edges(corners, tc, P->used, twins.data(), 0);
    conflict = full.conflict;
    if (full.extra_uses != 0) {
      if (uint32_t split = Prepare_split_nonmanifold(P, tc, m)) return split;
    }
    P->have_twins = false;
  }
  if (conflict) {
    const uint32_t st = QuadMesh_orient(temp, &twins);
    if (st != kQuadOk) return st;
    P->have_twins = true;
  }
  return kQuadOk;
}

// The half-edge arrays, charged to the budget: twins paired again where the
// fast pairing gave up, checked, and filled; the working mesh moves out.
uint32_t Prepare_halfedges(PrepareRun* P) {
  QuadRemeshBudget* budget = P->budget;
  QuadRemeshMesh* out = P->out;
  Geometry* temp = P->temp;
  std::vector<uint32_t>& twins = P->twins;
  // Taken afresh from the working mesh, as the pairing step may have rewritten corners and
  // appended points.
  const uint32_t* corners = reinterpret_cast<const uint32_t*>(temp->corner_points.data);
  const uint32_t tc = static_cast<uint32_t>(Geometry_face_count(temp));
  const uint32_t m = 3 * tc;
  const uint64_t nv = VectorArray_length(&temp->positions);

  void* he_block = nullptr;
  void* face_block = nullptr;
  void* vert_block = nullptr;
  const uint64_t he_bytes = 28ull * m, face_bytes = 4ull * tc;
  if (uint32_t st = Charge(budget, he_bytes, &he_block)) return st;
  // Each block is attached to the output as soon as it exists, so that an early return leaves it
  // where QuadRemesh_prepare can free it.
  out->halfedges = static_cast<QuadRemeshHalfedge*>(he_block);
  if (uint32_t st = Charge(budget, face_bytes, &face_block)) return st;
  out->face_halfedge = static_cast<uint32_t*>(face_block);
  if (!P->have_twins) {
    twins.assign(m, kQuadNone);
    if (QuadMesh_match_edges(corners, tc, static_cast<uint32_t>(nv), twins.data(), 0).extra_uses != 0) {
      Refund(budget, he_bytes + face_bytes);
      return kQuadNonManifold;
    }
  }
  for (uint32_t h = 0; h < m; ++h) {
    const uint32_t o = twins[h];
    // Boundary half-edges have nothing to check, and a pair is examined from its lower half-edge.
    if (o == kQuadNone || h > o) continue;
    const uint32_t hn = h - h % 3 + (h % 3 + 1) % 3, on = o - o % 3 + (o % 3 + 1) % 3;
    // Twins must name each other and run in opposite directions: if h goes from vertex 5 to 9, its
    // twin has to go from 9 to 5.
    if (o >= m || twins[o] != h || corners[o] != corners[hn] || corners[on] != corners[h]) return kQuadBadTwins;
  }
  if (uint32_t st = Charge(budget, 4ull * nv, &vert_block)) return st;
  out->vertex_halfedge = static_cast<uint32_t*>(vert_block);
  out->triangle_count = tc;
  out->vertex_count = static_cast<uint32_t>(nv);
  out->halfedge_count = m;
  // `corners` points into the working mesh, so the filling has to happen before that mesh is moved
  // out.
  QuadMesh_fill_halfedges(out, corners, twins.data(), out->halfedges, out->face_halfedge, out->vertex_halfedge);
  Geometry_move(&out->mesh, temp);
  return kQuadOk;
}

uint32_t Prepare(const Geometry* input, QuadRemeshBudget* budget, QuadRemeshMesh* out, Geometry* temp) {
  PrepareRun P;
  P.input = input, P.budget = budget, P.out = out, P.temp = temp;
  if (uint32_t st = Prepare_check_input(&P)) return st;
  if (uint32_t st = Prepare_fan(&P)) return st;
  Prepare_weld(&P);
  Prepare_drop_degenerate(&P);
  Prepare_drop_duplicates(&P);
  if (uint32_t st = Prepare_compact_vertices(&P)) return st;
  if (uint32_t st = Prepare_rebuild(&P)) return st;
  if (uint32_t st = Prepare_pair_twins(&P)) return st;
  return Prepare_halfedges(&P);
}

}  // namespace

// The caller passes a mesh that owns nothing, since its old contents are overwritten without being
// freed. The returned status is kQuadOk, or a failure that leaves the mesh empty apart from its
// counters.
uint32_t QuadRemesh_prepare(const Geometry* input, const QuadRemeshOptions* options, QuadRemeshBudget* budget,
                            QuadRemeshMesh* mesh) {
  if (!input || !options || !mesh) return kQuadInvalid;
  // Zeroed counters are what the steps add to, and the null pointers let the failure path tell
  // nothing apart: it hands over all three blocks, reached or not.
  std::memset(static_cast<void*>(mesh), 0, sizeof(*mesh));
  Geometry_init(&mesh->mesh);
  Geometry temp;
  Geometry_init(&temp);
  uint32_t status;
  // The steps' vectors report exhausted memory by throwing; the handler turns that into a status,
  // so cleanup below runs for it as well.
  try {
    status = Prepare(input, budget, mesh, &temp);
  } catch (const std::bad_alloc&) {
    status = kQuadNoMemory;
  }
  Geometry_free(&temp);
  if (status != kQuadOk) {
    // The counters a failed run reached stay; the arrays and mesh go.
    Heap_free(mesh->halfedges);
    Heap_free(mesh->face_halfedge);
    Heap_free(mesh->vertex_halfedge);
    mesh->halfedges = nullptr;
    mesh->face_halfedge = nullptr;
    mesh->vertex_halfedge = nullptr;
    mesh->triangle_count = mesh->vertex_count = mesh->halfedge_count = 0;
    Geometry_free(&mesh->mesh);
    Geometry_init(&mesh->mesh);
  }
  return status;
}

}  // namespace brim
