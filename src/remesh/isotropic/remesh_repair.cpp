// Working mesh repair before features are read: boundary vertices at the
// same position welded, faces turned to agree with their region, and
// boundary vertices lying on another boundary edge stitched into it. Also
// the radix sort of 64-bit keys these steps and the feature-size lookup use.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "remesh/isotropic/remesh_internal.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

using namespace rv;

namespace {

// Prepares the working mesh by merging coincident boundary vertices, making neighbouring faces
// agree in orientation and splitting boundary edges at vertices that lie on them. Welding and
// stitching both reduce their search to sorting 64-bit keys, a position hash in one and a grid
// cell in the other, and then confirm candidates on the real coordinates. The steps edit
// corner_vertex and the face counts but do not update opposite, so adjacency has to be rebuilt
// before code that relies on it runs. Failed allocations are reported through the return value,
// with the temporary buffers released.
constexpr uint32_t kDigitBits = 11;
constexpr uint32_t kBuckets = 1u << kDigitBits;
constexpr uint32_t kOneBlockBelow = 32768;
// From this count on, count >> 15 would exceed 256, so the block count is held at 256, which also
// bounds the size of the histogram table.
constexpr uint32_t kMostBlocksAbove = 8421375;
constexpr uint64_t kKeyGrain = 16384;
constexpr uint64_t kMaxEdgeCells = 4096;

inline uint32_t Float_bits(float f) {
  // The two zeros compare equal but differ in their bits; without this, equal positions could get
  // different keys and would not be welded.
  if (f == 0.0f) f = 0.0f;  // -0.0 as +0.0
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

// Equal positions give equal keys, but different positions may collide, so a matching key is only
// a candidate and the coordinates still have to be compared.
uint64_t Position_key(Vec3 p) {
  const uint64_t x = Float_bits(p.x), y = Float_bits(p.y), z = Float_bits(p.z);
  uint64_t k = x * 0x9E3779B97F4A7C15ull ^ y * 0xC2B2AE3D27D4EB4Full;
  k = (k ^ (k >> 29)) * 0xBF58476D1CE4E5B9ull;
  k = k ^ z * 0x94D049BB133111EBull;
  return k ^ (k >> 31);
}

// Packs 21 bits per axis into 63 bits. Negative cells wrap, -1 becoming 0x1FFFFF, and cells
// 2097152 apart on an axis share a key, so a lookup can return distant edges that the caller must
// reject by distance.
inline uint64_t Grid_key(int64_t x, int64_t y, int64_t z) {
  return ((static_cast<uint64_t>(x) & 0x1FFFFF) << 42) | ((static_cast<uint64_t>(y) & 0x1FFFFF) << 21) |
         (static_cast<uint64_t>(z) & 0x1FFFFF);
}

}  // namespace

// Stable least-significant-digit sort, 11 bits per pass; 63- and 64-bit keys both take six passes.
// Key bits from key_bits upwards may be left unsorted. Returns false only if the scratch memory
// cannot be had, with the records still untouched.
bool Remesh_radix_sort(RemeshKeyed* records, uint32_t count, uint32_t key_bits) {
  if (count < 2) return true;
  uint64_t blocks = 1;
  if (count > kMostBlocksAbove)
    blocks = 256;
  else if (count >= kOneBlockBelow)
    blocks = count >> 15;
  // Rounded up so the blocks cover all records: 100000 records give 3 blocks of up to 33334.
  const uint64_t per = (count + blocks - 1) / blocks;
  const uint64_t chunks = Parallel_chunk_count(count, per);
  RemeshKeyed* spare = static_cast<RemeshKeyed*>(Heap_alloc_array(count, sizeof(RemeshKeyed)));
  uint64_t* table = static_cast<uint64_t*>(Heap_alloc_array(chunks * kBuckets, sizeof(uint64_t)));
  if (!spare || !table) {
    Heap_free(spare);
    Heap_free(table);
    return false;
  }
  RemeshKeyed* from = records;
  RemeshKeyed* to = spare;
  uint64_t start[kBuckets + 1];
  for (uint32_t shift = 0; shift < key_bits; shift += kDigitBits) {
    const uint64_t first = (from[0].key >> shift) & (kBuckets - 1);
    // True when the bucket of the first record holds every record, so this digit cannot change the
    // order. It reads start, so it has meaning only once the counts have been summed.
    auto shared = [&] { return start[first + 1] - start[first] == count; };
    const RemeshKeyed* in = from;
    RemeshKeyed* out = to;
    const uint32_t d = shift;
    Parallel_bucket_scan_write_in(
        table, count, per, kBuckets, start,
        [&](uint64_t, uint64_t lo, uint64_t hi, uint64_t* row) {
          for (uint64_t i = lo; i < hi; ++i) ++row[(in[i].key >> d) & (kBuckets - 1)];
        },
        [&](uint64_t, uint64_t lo, uint64_t hi, uint64_t* row) {
          if (shared()) return;
          for (uint64_t i = lo; i < hi; ++i) {
            RemeshKeyed r = in[i];
            r.pad = 0;
            out[row[(r.key >> d) & (kBuckets - 1)]++] = r;
          }
        });
    // A skipped pass wrote nothing to out, so the buffers must not be swapped.
    if (shared()) continue;
    std::swap(from, to);
  }
  // After an odd number of written passes the sorted data sits in the spare buffer and has to go
  // back to the caller's array.
  if (from != records) std::memcpy(records, from, sizeof(RemeshKeyed) * count);
  Heap_free(spare);
  Heap_free(table);
  return true;
}

// Returns 1 if vertices were merged, 0 if there was nothing to merge, and -1 if memory ran out or
// no face survived. vmap is written only for boundary vertices but is read for every face corner,
// so the caller must have filled in the other entries beforehand.
int Remesh_weld_boundary_vertices(RemeshMesh& m, const VectorArray& points, uint32_t* vmap) {
  const uint32_t nv = m.vertex_count;
  const uint64_t nh = 3ull * m.face_count;
  uint8_t* marked = static_cast<uint8_t*>(Heap_calloc_array(nv ? nv : 1, 1));
  if (!marked) return -1;
  uint32_t n = 0;
  for (uint64_t h = 0; h < nh; ++h) {
    if (m.corner_vertex[h] == kRemeshNone || m.opposite[h] != -1) continue;
    const uint32_t a = m.corner_vertex[h], b = m.corner_vertex[Remesh_next(static_cast<uint32_t>(h))];
    // Counts a vertex the first time it is marked, so n is the number of distinct boundary
    // vertices and the exact size of the lists below.
    n += !marked[a];
    marked[a] = 1;
    n += !marked[b];
    marked[b] = 1;
  }
  if (n == 0) {
    Heap_free(marked);
    return 0;
  }
  uint32_t* list = static_cast<uint32_t*>(Heap_alloc_array(n, sizeof(uint32_t)));
  RemeshKeyed* recs = static_cast<RemeshKeyed*>(Heap_alloc_array(n, sizeof(RemeshKeyed)));
  auto done = [&](int r) {
    Heap_free(marked);
    Heap_free(list);
    Heap_free(recs);
    return r;
  };
  if (!list || !recs) return done(-1);
  n = 0;
  for (uint32_t v = 0; v < nv; ++v)
    if (marked[v]) list[n++] = v;
  auto point = [&](uint32_t v) { return Vec3{points.x.data[v], points.y.data[v], points.z.data[v]}; };
  Parallel_for(0, n, kKeyGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) recs[i] = {Position_key(point(list[i])), list[i], 0};
  });
  if (!Remesh_radix_sort(recs, n, 64)) return done(-1);
  const uint32_t ranges = (n >> 16) + 1;
  uint32_t* cuts = static_cast<uint32_t*>(Heap_alloc_array(ranges + 1, sizeof(uint32_t)));
  if (!cuts) return done(-1);
  for (uint32_t i = 0; i <= ranges; ++i) {
    // Moves a cut forward past a run of equal keys, so one worker sees the whole run. With 200000
    // records there are 4 ranges; if records 49998 to 50003 share a key, the cut at 50000 moves to
    // 50004. The maximum keeps cuts in order when a long run swallows several of them, leaving
    // empty ranges.
    uint32_t c = static_cast<uint32_t>(static_cast<uint64_t>(n) * i / ranges);
    while (c > 0 && c < n && recs[c].key == recs[c - 1].key) ++c;
    cuts[i] = i ? std::max(c, cuts[i - 1]) : c;
  }
  uint8_t moved_any = 0;
  Parallel_for(0, ranges, 1, [&](uint32_t, uint64_t lo, uint64_t hi) {
    bool moved = false;
    for (uint64_t r = lo; r < hi; ++r) {
      const uint32_t b = cuts[r], e = cuts[r + 1];
      uint32_t i = b;
      while (i < e) {
        uint32_t j = i + 1;
        while (j < e && recs[j].key == recs[i].key) ++j;
        for (uint32_t x = i; x < j; ++x) {
          const uint32_t v = recs[x].value;
          vmap[v] = v;
          const Vec3 pv = point(v);
          // Equal keys may come from different positions, so each record is compared with the
          // earlier ones of its run. Their vmap entries are already final, so one lookup reaches
          // the representative.
          for (uint32_t y = i; y < x; ++y) {
            const Vec3 pw = point(recs[y].value);
            if (pv.x == pw.x && pv.y == pw.y && pv.z == pw.z) {
              vmap[v] = vmap[recs[y].value];
              moved = true;
              break;
            }
          }
        }
        i = j;
      }
    }
    // Several workers may store the same value; the flag is read only after the parallel loop has
    // ended, so relaxed order is enough.
    if (moved) __atomic_store_n(&moved_any, uint8_t{1}, __ATOMIC_RELAXED);
  });
  Heap_free(cuts);
  if (!moved_any) return done(0);
  // Identical positions map to the lowest index among them: the records of
  // a run come in index order (the sort is stable and the list ascending).
  uint32_t kept = 0;
  // Compacts in place, which works because kept does not pass f and the corners are copied out
  // first. A face that lost an edge is dropped: corners 4, 7, 9 with 9 mapped to 4 become 4, 7, 4.
  for (uint32_t f = 0; f < m.face_count; ++f) {
    uint32_t c[3];
    for (uint32_t k = 0; k < 3; ++k) c[k] = vmap[m.corner_vertex[3 * f + k]];
    if (c[0] == c[1] || c[1] == c[2] || c[0] == c[2]) continue;
    for (uint32_t k = 0; k < 3; ++k) m.corner_vertex[3 * kept + k] = c[k];
    ++kept;
  }
  m.face_count = kept;
  m.live_face_count = kept;
  return done(kept == 0 ? -1 : 1);
}

// Pairs half-edges by their undirected edge, then floods each connected region from its
// lowest-numbered face and flips neighbours that disagree. That first face sets the orientation of
// its region, whichever way it points. Returns false only when memory runs out, before any face is
// flipped.
bool Remesh_repair_orientation(RemeshMesh& m) {
  const uint32_t nv = m.vertex_count, nf = m.face_count;
  const uint64_t nh = 3ull * nf;
  uint32_t* off = static_cast<uint32_t*>(Heap_calloc_array(nv + 1ull, sizeof(uint32_t)));
  uint32_t* other = static_cast<uint32_t*>(Heap_alloc_array(nh ? nh : 1, sizeof(uint32_t)));
  uint32_t* edge = static_cast<uint32_t*>(Heap_alloc_array(nh ? nh : 1, sizeof(uint32_t)));
  int32_t* link = static_cast<int32_t*>(Heap_alloc_array(nh ? nh : 1, sizeof(int32_t)));
  uint8_t* visited = static_cast<uint8_t*>(Heap_calloc_array(nf ? nf : 1, 1));
  uint32_t* queue = static_cast<uint32_t*>(Heap_alloc_array(nf ? nf : 1, sizeof(uint32_t)));
  auto done = [&](bool r) {
    Heap_free(off);
    Heap_free(other);
    Heap_free(edge);
    Heap_free(link);
    Heap_free(visited);
    Heap_free(queue);
    return r;
  };
  if (!off || !other || !edge || !link || !visited || !queue) return done(false);
  const uint32_t* cv = m.corner_vertex;
  for (uint64_t h = 0; h < nh; ++h) {
    link[h] = -1;
    const uint32_t a = cv[h], b = cv[Remesh_next(static_cast<uint32_t>(h))];
    if (a == kRemeshNone) continue;
    // Counts go one place further on, so the running sum turns off[v] into the start and off[v +
    // 1] into the end of the edges whose smaller vertex is v.
    ++off[std::min(a, b) + 1];
  }
  for (uint32_t v = 0; v < nv; ++v) off[v + 1] += off[v];
  {
    uint32_t* cursor = static_cast<uint32_t*>(Heap_alloc_array(nv ? nv : 1, sizeof(uint32_t)));
    if (!cursor) return done(false);
    // Filling advances the cursors, so they are a copy; off is still needed to delimit the groups.
    std::memcpy(cursor, off, nv * sizeof(uint32_t));
    for (uint64_t h = 0; h < nh; ++h) {
      const uint32_t a = cv[h], b = cv[Remesh_next(static_cast<uint32_t>(h))];
      if (a == kRemeshNone) continue;
      const uint32_t at = cursor[std::min(a, b)]++;
      other[at] = std::max(a, b);
      edge[at] = static_cast<uint32_t>(h);
    }
    Heap_free(cursor);
  }
  for (uint32_t v = 0; v < nv; ++v) {
    for (uint32_t i = off[v]; i < off[v + 1]; ++i) {
      uint32_t match = kRemeshNone, matches = 0;
      for (uint32_t j = off[v]; j < off[v + 1]; ++j) {
        if (j == i || other[j] != other[i]) continue;
        ++matches;
        match = j;
      }
      // Exactly one match means that two half-edges share the edge, whatever their directions.
      // Border edges and edges shared by three or more faces stay at -1, so orientation does not
      // spread across them.
      if (matches == 1) link[edge[i]] = static_cast<int32_t>(edge[match]);
    }
  }
  uint32_t* c = m.corner_vertex;
  auto flip = [&](uint32_t f) {
    std::swap(c[3 * f + 1], c[3 * f + 2]);
    // New half-edges 3f, 3f+1, 3f+2 are the old 3f+2, 3f+1, 3f reversed.
    const int32_t l0 = link[3 * f], l1 = link[3 * f + 1], l2 = link[3 * f + 2];
    link[3 * f] = l2;
    link[3 * f + 1] = l1;
    link[3 * f + 2] = l0;
    // The partners must point back to the renumbered half-edges, or the flood would later compare
    // the wrong corners. Flipping face 2 exchanges the links of half-edges 6 and 8 and keeps that
    // of 7.
    for (uint32_t k = 0; k < 3; ++k)
      if (link[3 * f + k] >= 0) link[link[3 * f + k]] = static_cast<int32_t>(3 * f + k);
  };
  for (uint32_t f0 = 0; f0 < nf; ++f0) {
    if (visited[f0] || c[3 * f0] == kRemeshNone) continue;
    visited[f0] = 1;
    uint32_t head = 0, tail = 0;
    queue[tail++] = f0;
    while (head < tail) {
      const uint32_t f = queue[head++];
      for (uint32_t k = 0; k < 3; ++k) {
        const int32_t l = link[3 * f + k];
        if (l < 0) continue;
        const uint32_t g = static_cast<uint32_t>(l) / 3;
        if (visited[g]) continue;
        // Faces that agree run along their shared edge in opposite directions. If f has 3 to 8 and
        // g also has 3 to 8, both half-edges start at 3 and g is flipped; 8 to 3 in g would be
        // left as it is.
        if (c[3 * f + k] == c[static_cast<uint32_t>(l)]) flip(g);
        visited[g] = 1;
        queue[tail++] = g;
      }
    }
  }
  return done(true);
}

// Orders by half-edge, then by position along it, then by vertex, so ties in t do not depend on
// the order in which points were found.
int Remesh_compare_insertions(const RemeshInsertion& a, const RemeshInsertion& b) {
  if (a.halfedge != b.halfedge) return a.halfedge < b.halfedge ? -1 : 1;
  if (a.t < b.t) return -1;
  if (!(a.t == b.t)) return 1;
  if (a.vertex != b.vertex) return a.vertex < b.vertex ? -1 : 1;
  return 0;
}

// Splits boundary edges at boundary vertices that lie within distance x of them. Returns the
// number of faces added, 0 if there was nothing to stitch, or -1 if memory could not be obtained.
// Corners are changed only after the faces have been reserved.
int32_t Remesh_stitch_t_junctions(RemeshMesh& m, float x) {
  const uint64_t nh = 3ull * m.face_count;
  uint32_t nb = 0;
  for (uint64_t h = 0; h < nh; ++h) nb += m.corner_vertex[3 * (h / 3)] != kRemeshNone && m.opposite[h] == -1;
  if (nb < 2) return 0;
  uint32_t* bh = static_cast<uint32_t*>(Heap_alloc_array(nb, sizeof(uint32_t)));
  uint8_t* marked = static_cast<uint8_t*>(Heap_calloc_array(m.vertex_count ? m.vertex_count : 1, 1));
  RemeshKeyed* recs = nullptr;
  RemeshInsertion* ins = nullptr;
  auto done = [&](int32_t r) {
    Heap_free(bh);
    Heap_free(marked);
    Heap_free(recs);
    Heap_free(ins);
    return r;
  };
  if (!bh || !marked) return done(-1);
  nb = 0;
  double sum = 0.0;
  Vec3 o{INFINITY, INFINITY, INFINITY};
  const Vec3* P = m.positions;
  for (uint64_t h = 0; h < nh; ++h) {
    if (m.corner_vertex[3 * (h / 3)] == kRemeshNone || m.opposite[h] != -1) continue;
    bh[nb++] = static_cast<uint32_t>(h);
    const uint32_t a = m.corner_vertex[h], b = m.corner_vertex[Remesh_next(static_cast<uint32_t>(h))];
    marked[a] = marked[b] = 1;
    sum += std::sqrt(Len2(Sub(P[b], P[a])));
    o = Vec3{std::min(o.x, P[a].x), std::min(o.y, P[a].y), std::min(o.z, P[a].z)};
  }
  // The mean boundary edge length is the first cell size, so a typical edge covers few cells. The
  // negated test also stops on NaN.
  float d = static_cast<float>(sum / nb);
  if (!(d > 0.0f)) return done(0);
  uint64_t cap = 4096, nrec = 0;
  auto cell = [&](float v, float origin) { return static_cast<int64_t>(std::floor((v - origin) / d)); };
  // Starts over with cells twice as large whenever one edge would cover more than 4096 of them. A
  // box of 40 by 20 by 10 cells is 8000 and forces a retry, after which it is roughly 20 by 10 by
  // 5. The cell lambda reads d by reference, so the later lookups use the final size.
  for (;;) {
    Heap_free(recs);
    cap = 4096;
    nrec = 0;
    recs = static_cast<RemeshKeyed*>(Heap_alloc_array(cap, sizeof(RemeshKeyed)));
    if (!recs) return done(-1);
    bool regrid = false;
    for (uint32_t i = 0; i < nb && !regrid; ++i) {
      const uint32_t h = bh[i];
      const Vec3 a = P[m.corner_vertex[h]], b = P[m.corner_vertex[Remesh_next(h)]];
      // The edge's box is widened by x on every side, so a vertex within tolerance finds the edge
      // by looking in its own cell alone.
      const int64_t x0 = cell(std::min(a.x, b.x) - x, o.x), x1 = cell(std::max(a.x, b.x) + x, o.x);
      const int64_t y0 = cell(std::min(a.y, b.y) - x, o.y), y1 = cell(std::max(a.y, b.y) + x, o.y);
      const int64_t z0 = cell(std::min(a.z, b.z) - x, o.z), z1 = cell(std::max(a.z, b.z) + x, o.z);
      // Multiplied as doubles because the product of three large cell counts could overflow an
      // integer.
      const double cells = double(x1 - x0 + 1) * double(y1 - y0 + 1) * double(z1 - z0 + 1);
      if (!(cells <= double(kMaxEdgeCells))) {
        regrid = true;
        break;
      }
      for (int64_t zz = z0; zz <= z1; ++zz)
        for (int64_t yy = y0; yy <= y1; ++yy)
          for (int64_t xx = x0; xx <= x1; ++xx) {
            if (nrec == cap) {
              void* q = Heap_realloc(recs, 2 * cap * sizeof(RemeshKeyed));
              if (!q) return done(-1);
              recs = static_cast<RemeshKeyed*>(q);
              cap *= 2;
            }
            recs[nrec++] = {Grid_key(xx, yy, zz), h, 0};
          }
    }
    if (!regrid) break;
    d *= 2.0f;
  }
  if (!Remesh_radix_sort(recs, static_cast<uint32_t>(nrec), 63)) return done(-1);
  uint64_t icap = 256, nins = 0;
  ins = static_cast<RemeshInsertion*>(Heap_alloc_array(icap, sizeof(RemeshInsertion)));
  if (!ins) return done(-1);
  for (uint32_t v = 0; v < m.vertex_count; ++v) {
    if (!marked[v]) continue;
    const Vec3 p = P[v];
    const uint64_t key = Grid_key(cell(p.x, o.x), cell(p.y, o.y), cell(p.z, o.z));
    // Binary search for the first record with this key; the records of the cell follow it
    // directly.
    uint64_t lo = 0, hi = nrec;
    while (lo < hi) {
      const uint64_t mid = lo + (hi - lo) / 2;
      if (recs[mid].key < key)
        lo = mid + 1;
      else
        hi = mid;
    }
    for (uint64_t i = lo; i < nrec && recs[i].key == key; ++i) {
      const uint32_t h = recs[i].value;
      const uint32_t u = m.corner_vertex[h], w = m.corner_vertex[Remesh_next(h)];
      if (v == u || v == w) continue;
      const Vec3 e = Sub(P[w], P[u]);
      const float ee = Len2(e);
      if (!(ee > 0.0f)) continue;
      const float t = Dot(Sub(p, P[u]), e) / ee;
      // t is the fraction along the edge, 0.25 for a point above a quarter of its length. Points
      // practically at an end are left out, as splitting there would make a sliver.
      if (t <= 1e-4f || t >= 0.9999f) continue;
      if (Len2(Sub(p, Add(P[u], Scale(e, t)))) > x * x) continue;
      if (nins == icap) {
        void* q = Heap_realloc(ins, 2 * icap * sizeof(RemeshInsertion));
        if (!q) return done(-1);
        ins = static_cast<RemeshInsertion*>(q);
        icap *= 2;
      }
      ins[nins++] = {h, v, t};
    }
  }
  if (nins == 0) return done(0);
  // Groups the insertions of a half-edge in the order they are met along it, and places the
  // half-edges of one face next to each other, which the skip test below relies on.
  std::stable_sort(ins, ins + nins,
                   [](const RemeshInsertion& a, const RemeshInsertion& b) { return Remesh_compare_insertions(a, b) < 0; });
  // Each insertion adds at most one face, so this is enough for the whole loop. The corner pointer
  // is fetched afterwards because reserving may move the array.
  if (!Remesh_reserve_faces(m, static_cast<uint64_t>(m.face_count) + nins)) return done(-1);
  int32_t added = 0;
  uint32_t* cv = m.corner_vertex;
  uint64_t i = 0;
  while (i < nins) {
    uint64_t j = i + 1;
    while (j < nins && ins[j].halfedge == ins[i].halfedge) ++j;
    const uint32_t e = ins[i].halfedge, f = e / 3;
    // One edge per face per call.
    const bool skip = i > 0 && ins[i - 1].halfedge / 3 == f;
    if (!skip) {
      uint32_t g = cv[e];
      const uint32_t mv = cv[Remesh_next(e)], ov = cv[Remesh_prev(e)];
      // Cuts the face into a fan around the opposite corner ov, keeping its winding. Edge g to mv
      // with points t1 and t2 yields new faces (g, t1, ov) and (t1, t2, ov), while the old face is
      // left as (t2, mv, ov).
      for (uint64_t k = i; k < j; ++k) {
        const uint32_t t = ins[k].vertex;
        // A repeated vertex would produce a face with two equal corners.
        if (t == g || (k > i && t == ins[k - 1].vertex)) continue;
        const uint32_t nf = m.face_count++;
        cv[3 * nf] = g;
        cv[3 * nf + 1] = t;
        cv[3 * nf + 2] = ov;
        ++added;
        g = t;
      }
      cv[3 * f] = g;
      cv[3 * f + 1] = mv;
      cv[3 * f + 2] = ov;
    }
    i = j;
  }
  m.live_face_count += static_cast<uint32_t>(added);
  return done(added);
}

}  // namespace brim
