// Edge lists of the working mesh: per-vertex buckets of live corners, one
// record per distinct edge with its first two faces, the records again in
// owner-corner order. Counts go through atomics and every bucket is sorted
// afterwards, so the lists do not depend on the schedule.
#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "remesh/decimate/decimate_apply.h"
#include "remesh/decimate/decimate_edge_lists.h"
#include "remesh/decimate/decimate_internal.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// Short lists are sorted by insertion in place, longer ones by std::sort. The values in a list are
// distinct, so both give the same order.
constexpr uint32_t kInsertionSortMax = 64;
// Put in edge_offsets by a vertex that got no scratch memory, since a worker cannot return from
// the build itself.
constexpr uint32_t kCountFailed = 0xFFFFFFFFu;

// An item has the other end of an edge in its high half and a corner in its low half, so sorting
// groups equal ends and puts the lowest corner first in each group.
void Sort_items(uint64_t* items, uint64_t n) {
  if (n > kInsertionSortMax) {
    std::sort(items, items + n);
    return;
  }
  for (uint64_t a = 1; a < n; ++a) {
    const uint64_t key = items[a];
    uint64_t b = a;
    for (; b > 0 && items[b - 1] > key; --b) items[b] = items[b - 1];
    items[b] = key;
  }
}

void Sort_corners(uint32_t* c, uint32_t n) {
  if (n > kInsertionSortMax) {
    std::sort(c, c + n);
    return;
  }
  for (uint32_t a = 1; a < n; ++a) {
    const uint32_t key = c[a];
    uint32_t b = a;
    for (; b > 0 && c[b - 1] > key; --b) c[b] = c[b - 1];
    c[b] = key;
  }
}

// Counts distinct other ends, and needs sorted items: ends 4, 4, 7 give 2.
uint64_t Distinct_runs(const uint64_t* items, uint64_t n) {
  uint64_t runs = 0;
  for (uint64_t i = 0; i < n; ++i)
    if (i == 0 || (items[i] >> 32) != (items[i - 1] >> 32)) ++runs;
  return runs;
}

// Post-increment of a shared counter; plain when no other thread runs.
inline uint32_t Bump(uint32_t* p, bool alone) {
  if (alone) return (*p)++;
  // Relaxed order is enough because each caller needs only a unique value from the counter and no
  // other data is published through it.
  return std::atomic_ref<uint32_t>(*p).fetch_add(1, std::memory_order_relaxed);
}

// Adds w times the outer product of (n, d) with itself. The matrix is symmetric, so only its upper
// triangle is kept, row by row.
void Add_plane(DecimateQuadric& q, const double* n, double d, double w) {
  q.q[0] += w * n[0] * n[0];
  q.q[1] += w * n[0] * n[1];
  q.q[2] += w * n[0] * n[2];
  q.q[3] += w * n[0] * d;
  q.q[4] += w * n[1] * n[1];
  q.q[5] += w * n[1] * n[2];
  q.q[6] += w * n[1] * d;
  q.q[7] += w * n[2] * n[2];
  q.q[8] += w * n[2] * d;
  q.q[9] += w * d * d;
  q.weight += w;
}

// The normalised sum of the area vectors of a vertex's corners, summed
// largest corner first as its chain runs; (0, 1, 0) for a zero sum.
void Area_normal(const DecimateState* s, const uint32_t* run, uint32_t count, float* out) {
  double sum[3] = {0, 0, 0};
  for (uint32_t i = count; i-- > 0;) {
    const DecimateTriangle& t = s->triangles[run[i] / 3];
    sum[0] += t.area_vector[0];
    sum[1] += t.area_vector[1];
    sum[2] += t.area_vector[2];
  }
  const double len_sq = sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2];
  // The negated comparison also catches NaN, so the fallback covers that as well as an infinite
  // sum.
  if (!(len_sq > 0) || !std::isfinite(len_sq)) {
    out[0] = 0.0f;
    out[1] = 1.0f;
    out[2] = 0.0f;
    return;
  }
  const double inv = 1.0 / std::sqrt(len_sq);
  out[0] = static_cast<float>(sum[0] * inv);
  out[1] = static_cast<float>(sum[1] * inv);
  out[2] = static_cast<float>(sum[2] * inv);
}

}  // namespace

// The record is zeroed whole, so counts and the state pointer go too. After an owner-order build
// edge_offsets and edges are null here.
void EdgeLists_release(EdgeLists* l) {
  if (!l) return;
  Heap_free(l->vertex_offsets);
  Heap_free(l->vertex_corners);
  Heap_free(l->edge_offsets);
  Heap_free(l->edges);
  Heap_free(l->edges_by_corner);
  std::memset(static_cast<void*>(l), 0, sizeof(*l));
}

// Lists the edges v owns, those whose other end has a higher id, so that each edge comes from one
// end only. items needs room for two entries per corner of v. For triangle 5 with vertices (2, 9,
// 4) and v of 2, corner 15 yields (9, 15) and (4, 17).
uint64_t EdgeLists_vertex_edges(const EdgeLists* l, uint32_t v, uint64_t* items) {
  const DecimateState* s = l->state;
  uint64_t n = 0;
  // Slot successors and predecessors by table rather than by remainder.
  static constexpr uint32_t kNext[3] = {1, 2, 0}, kPrev[3] = {2, 0, 1};
  const DecimateTriangle* tris = s->triangles;
  const uint32_t* corners = l->vertex_corners;
  for (uint32_t i = l->vertex_offsets[v], end = l->vertex_offsets[v + 1]; i < end; ++i) {
    const uint32_t m = corners[i];
    const uint32_t t = m / 3, k = m - 3 * t;
    const uint32_t* tv = tris[t].v;
    const uint32_t next = tv[kNext[k]], prev = tv[kPrev[k]];
    if (v < next) items[n++] = (uint64_t{next} << 32) | m;
    // An item's corner is the one where the triangle's side starts. The side coming in from prev
    // starts at slot kPrev[k], not at v's own corner, and callers rely on this to index
    // edge_flags.
    if (v < prev) items[n++] = (uint64_t{prev} << 32) | (m - k + kPrev[k]);
  }
  Sort_items(items, n);
  return n;
}

namespace {

// The records straight into owner-corner order: ranks holds an owner flag
// per corner, its exclusive prefix sums give each owner its record's place.
int Emit_by_owner(DecimateState* s, EdgeLists* out, HeapScope& scope, uint32_t* offsets, uint32_t* ranks) {
  const uint64_t nv = s->vertex_count, nc = out->corner_count;
  // The scan takes in one zero entry past the last corner. Flags 1, 0, 1 and that 0 become 0, 1,
  // 1, 2, so corner 2 gets place 1 and the total is 2.
  const uint32_t total = Parallel_exclusive_scan(ranks, nc + 1, Decimate_chunk_size(nc + 1));
  EdgeRecord* by_corner = scope.alloc_array<EdgeRecord>(uint64_t{total} + 1);
  if (!by_corner) {
    // The blocks still belong to the caller's scope, which frees them. Here only the pointers in
    // the record are dropped.
    std::memset(static_cast<void*>(out), 0, sizeof(*out));
    return 0;
  }
  int failed = 0;
  Decimate_parallel_chunks(nv, [&](uint64_t, uint64_t lo, uint64_t hi) {
    for (uint64_t v = lo; v < hi; ++v) {
      const uint32_t count = offsets[v + 1] - offsets[v];
      const DecimateVertexItems scratch(count);
      uint64_t* items = scratch.get();
      if (!items) {
        // Several chunks may fail at once, hence the atomic store. The flag is read after the
        // parallel pass has ended.
        std::atomic_ref<int>(failed).store(1, std::memory_order_relaxed);
        continue;
      }
      const uint64_t n = EdgeLists_vertex_edges(out, static_cast<uint32_t>(v), items);
      EdgeRecord* r = nullptr;
      for (uint64_t i = 0; i < n; ++i) {
        const uint32_t other = static_cast<uint32_t>(items[i] >> 32);
        const uint32_t m = static_cast<uint32_t>(items[i]);
        if (i == 0 || other != static_cast<uint32_t>(items[i - 1] >> 32)) {
          // The first item of a run has the edge's lowest corner, the same one the vertex pass
          // flagged. A corner starts one side and so owns at most one edge, which means no two
          // threads write the same record.
          r = by_corner + ranks[m];
          r->key = (v << 32) | other;
          r->face[0] = r->face[1] = r->slot[0] = r->slot[1] = kDecimateNone;
          r->face_count = 0;
          r->flags = 0;
        }
        // Faces past the second are counted but not stored, so face_count can exceed the two
        // entries that may be read.
        if (r->face_count < 2) {
          r->face[r->face_count] = m / 3;
          r->slot[r->face_count] = m % 3;
        }
        ++r->face_count;
        // One flagged side is enough to flag the edge, including a side whose face was not stored.
        if (s->triangles[m / 3].edge_flags[m % 3]) r->flags = 1;
      }
    }
  });
  if (failed) {
    std::memset(static_cast<void*>(out), 0, sizeof(*out));
    return 0;
  }
  out->edges_by_corner = scope.keep(by_corner);
  out->vertex_offsets = scope.keep(offsets);
  out->vertex_corners = scope.keep(out->vertex_corners);
  out->edge_count = total;
  return 1;
}

}  // namespace

// Counts corners per vertex, scatters and sorts them, then derives the edges from the buckets. A
// nonzero mode also refreshes area vectors, normals, chains and quadrics, and needs room for three
// doubles per triangle in normals. On failure the lists are zeroed, but what the passes have
// already written to the state stays.
int Decimate_build_edge_lists(DecimateState* s, EdgeLists* out, int32_t mode, double* normals) {
  std::memset(static_cast<void*>(out), 0, sizeof(*out));
  out->state = s;
  out->mode = mode;
  out->face_normals = mode ? normals : nullptr;
  out->corner_count = 3 * s->triangle_count;
  const uint64_t nv = s->vertex_count, nt = s->triangle_count, nc = out->corner_count;
  const bool owner_order_only = mode == kEdgeListsOwnerOrderOnly;
  if (mode && (!normals || !s->quadrics)) {
    std::memset(static_cast<void*>(out), 0, sizeof(*out));
    return 0;
  }

  HeapScope scope;
  // The scope frees every block on a failure; the record goes back to zero.
  auto fail = [&] {
    std::memset(static_cast<void*>(out), 0, sizeof(*out));
    return 0;
  };
  // Zeroed because the face pass counts into it. The entry past the last vertex receives the
  // total, so a bucket's end is the next one's start.
  uint32_t* offsets = scope.calloc_array<uint32_t>(nv + 1);
  uint32_t* cursors = scope.alloc_array<uint32_t>(nv + 1);
  uint32_t* edge_offsets = scope.alloc_array<uint32_t>(nv + 1);
  // Owner-order-only builds keep an owner flag per corner here, then its
  // rank among the owners: the record's place in owner-corner order.
  uint32_t* owner_edge = scope.alloc_array<uint32_t>(nc + 1);
  if (!offsets || !cursors || !edge_offsets || !owner_edge) return fail();

  // Face pass: triangle vectors and the corner counts.
  Decimate_parallel_chunks_alone(nt, [&](uint64_t, uint64_t lo, uint64_t hi, bool alone) {
    for (uint64_t i = lo; i < hi; ++i) {
      DecimateTriangle& t = s->triangles[i];
      if (!t.alive) continue;
      if (mode) {
        const double* p0 = s->vertices[t.v[0]].position;
        const double* p1 = s->vertices[t.v[1]].position;
        const double* p2 = s->vertices[t.v[2]].position;
        const double a[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
        const double b[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
        t.area_vector[0] = static_cast<float>(a[1] * b[2] - a[2] * b[1]);
        t.area_vector[1] = static_cast<float>(a[2] * b[0] - a[0] * b[2]);
        t.area_vector[2] = static_cast<float>(a[0] * b[1] - a[1] * b[0]);
      }
      if (s->thin_bvh) {
        if (s->parallel_refit) ThinBvh_grow_leaf_atomic(s, static_cast<uint32_t>(i));
        else ThinBvh_grow_leaf(s, static_cast<uint32_t>(i));
      }
      if (mode) {
        const double x = t.area_vector[0], y = t.area_vector[1], z = t.area_vector[2];
        const double len_sq = x * x + y * y + z * z;
        double* n = normals + 3 * i;
        float* r = s->reference_normals + 3 * i;
        // A degenerate or overflowing triangle gets a zero normal. Its plane then adds nothing to
        // a quadric but the weight.
        if (std::isfinite(len_sq) && len_sq > DBL_MIN) {
          const double inv = 1.0 / std::sqrt(len_sq);
          n[0] = x * inv;
          n[1] = y * inv;
          n[2] = z * inv;
        } else {
          n[0] = n[1] = n[2] = 0.0;
        }
        r[0] = static_cast<float>(n[0]);
        r[1] = static_cast<float>(n[1]);
        r[2] = static_cast<float>(n[2]);
      }
      for (int k = 0; k < 3; ++k) Bump(offsets + t.v[k], alone);
    }
  });
  // Turns counts into bucket starts: 2, 0, 3 with the closing 0 become 0, 2, 2, 5, and 5 is the
  // number of live corners.
  const uint32_t total_corners = Parallel_exclusive_scan(offsets, nv + 1, Decimate_chunk_size(nv + 1));
  uint32_t* corners = scope.alloc_array<uint32_t>(uint64_t{total_corners} + 1);
  if (!corners) return fail();
  // The scatter advances its cursors as it fills the buckets, so it works on a copy and offsets
  // keeps the starts.
  std::memcpy(cursors, offsets, (nv + 1) * sizeof(uint32_t));

  // Corner pass: scatter, then sort each bucket.
  Decimate_parallel_chunks_alone(nt, [&](uint64_t, uint64_t lo, uint64_t hi, bool alone) {
    for (uint64_t i = lo; i < hi; ++i) {
      const DecimateTriangle& t = s->triangles[i];
      if (!t.alive) continue;
      for (uint32_t k = 0; k < 3; ++k) {
        // With several threads the order inside a bucket depends on timing. The sort in the vertex
        // pass removes that.
        const uint32_t at = Bump(cursors + t.v[k], alone);
        corners[at] = static_cast<uint32_t>(3 * i + k);
      }
    }
  });
  // EdgeLists_vertex_edges reads both arrays through the record, so they are set before the vertex
  // pass although the scope still owns them.
  out->vertex_offsets = offsets;
  out->vertex_corners = corners;
  if (owner_order_only) std::memset(owner_edge, 0, (nc + 1) * sizeof(uint32_t));

  // Vertex pass: chains and face planes (extended), edge counts (both).
  Decimate_parallel_chunks(nv, [&](uint64_t, uint64_t lo, uint64_t hi) {
    for (uint64_t v = lo; v < hi; ++v) {
      uint32_t* run = corners + offsets[v];
      const uint32_t count = offsets[v + 1] - offsets[v];
      Sort_corners(run, count);
      if (mode) {
        DecimateVertex& vx = s->vertices[v];
        // The chain runs from the largest corner down: a bucket of 3, 10, 14 gives head 14, then
        // 10, then 3, then kDecimateNone.
        vx.corner_head = count ? run[count - 1] : kDecimateNone;
        for (uint32_t i = 0; i < count; ++i) s->corner_next[run[i]] = i ? run[i - 1] : kDecimateNone;
        // Summed in a local copy: the stores through the record would
        // otherwise be reloaded after every plane, the sums are the same.
        DecimateQuadric q = s->quadrics[v];
        // The planes are added to what the quadric already holds, so its starting value is up to
        // the caller. Sorted corners fix the order of the additions and with it the rounding.
        for (uint32_t i = 0; i < count; ++i) {
          const uint32_t t = run[i] / 3;
          const double* n = normals + 3 * uint64_t{t};
          const double* p = s->vertices[s->triangles[t].v[0]].position;
          Add_plane(q, n, -(n[0] * p[0] + n[1] * p[1] + n[2] * p[2]), 1.0);
        }
        s->quadrics[v] = q;
        if (owner_order_only && s->vertex_normals && count && (vx.flags & kDecimateValid))
          Area_normal(s, run, count, s->vertex_normals + 3 * v);
      }
      const DecimateVertexItems scratch(count);
      uint64_t* items = scratch.get();
      if (!items) {
        edge_offsets[v] = kCountFailed;
        continue;
      }
      const uint64_t n = EdgeLists_vertex_edges(out, static_cast<uint32_t>(v), items);
      if (owner_order_only) {
        // Flags the lowest corner of each edge as its owner. Emit_by_owner later looks up the same
        // corner, so both must pick the first item of a run.
        for (uint64_t i = 0; i < n; ++i)
          if (i == 0 || (items[i] >> 32) != (items[i - 1] >> 32)) owner_edge[static_cast<uint32_t>(items[i])] = 1;
        // Not used as a count in this mode, but written so that the failure check below does not
        // read an unset value.
        edge_offsets[v] = 0;
      } else {
        edge_offsets[v] = static_cast<uint32_t>(Distinct_runs(items, n));
      }
    }
  });
  for (uint64_t v = 0; v < nv; ++v)
    if (edge_offsets[v] == kCountFailed) return fail();
  if (owner_order_only) return Emit_by_owner(s, out, scope, offsets, owner_edge);
  edge_offsets[nv] = 0;
  // Vertex v now owns the records from edge_offsets[v] up to edge_offsets[v + 1], so the emit pass
  // can write without locks.
  const uint32_t total = Parallel_exclusive_scan(edge_offsets, nv + 1, Decimate_chunk_size(nv + 1));
  EdgeRecord* edges = scope.alloc_array<EdgeRecord>(total ? total : 1);
  EdgeRecord* by_corner = scope.alloc_array<EdgeRecord>(uint64_t{total} + 1);
  if (!edges || !by_corner) return fail();
  // Marks every corner as owning no edge. The last pass picks out the corners whose entry has
  // changed.
  std::memset(owner_edge, 0xFF, (nc ? nc : 1) * sizeof(uint32_t));

  // Emit pass: one record per run of equal other ends.
  int failed = 0;
  Decimate_parallel_chunks(nv, [&](uint64_t, uint64_t lo, uint64_t hi) {
    for (uint64_t v = lo; v < hi; ++v) {
      const uint32_t count = offsets[v + 1] - offsets[v];
      if (edge_offsets[v + 1] == edge_offsets[v]) continue;
      const DecimateVertexItems scratch(count);
      uint64_t* items = scratch.get();
      if (!items) {
        std::atomic_ref<int>(failed).store(1, std::memory_order_relaxed);
        continue;
      }
      const uint64_t n = EdgeLists_vertex_edges(out, static_cast<uint32_t>(v), items);
      // Starts one below the vertex's first record because the first item opens a run and steps
      // forward. At offset 0 the unsigned value wraps and the step brings it back to 0.
      uint32_t e = edge_offsets[v] - 1;
      for (uint64_t i = 0; i < n; ++i) {
        const uint32_t other = static_cast<uint32_t>(items[i] >> 32);
        const uint32_t m = static_cast<uint32_t>(items[i]);
        if (i == 0 || other != static_cast<uint32_t>(items[i - 1] >> 32)) {
          EdgeRecord& r = edges[++e];
          r.key = (v << 32) | other;
          r.face[0] = r.face[1] = r.slot[0] = r.slot[1] = kDecimateNone;
          r.face_count = 0;
          r.flags = 0;
          owner_edge[m] = e;
        }
        EdgeRecord& r = edges[e];
        if (r.face_count < 2) {
          r.face[r.face_count] = m / 3;
          r.slot[r.face_count] = m % 3;
        }
        ++r.face_count;
        if (s->triangles[m / 3].edge_flags[m % 3]) r.flags = 1;
      }
    }
  });
  if (failed) return fail();

  // Records again in ascending order of their owner corners.
  const uint64_t owners = Parallel_count_scan_write(
      nc, Decimate_chunk_size(nc),
      [&](uint64_t, uint64_t lo, uint64_t hi) {
        // Counts this chunk's owners. The scan over all chunks then gives each one the index where
        // its records begin, which keeps the order of corners across threads.
        uint64_t k = 0;
        for (uint64_t i = lo; i < hi; ++i) k += owner_edge[i] != kDecimateNone;
        return k;
      },
      [&](uint64_t total_owners) { return total_owners == total; },
      [&](uint64_t, uint64_t lo, uint64_t hi, uint64_t first) {
        for (uint64_t i = lo; i < hi; ++i)
          if (owner_edge[i] != kDecimateNone) by_corner[first++] = edges[owner_edge[i]];
      });
  // A count that differs from the number of edges fails the build instead of leaving a partly
  // filled list.
  if (owners != total) return fail();
  // Ownership passes to the record only after the last step that can fail, so every earlier exit
  // leaves the freeing to the scope.
  out->edge_offsets = scope.keep(edge_offsets);
  out->edges = scope.keep(edges);
  out->edges_by_corner = scope.keep(by_corner);
  out->vertex_offsets = scope.keep(offsets);
  out->vertex_corners = scope.keep(corners);
  out->edge_count = total;
  return 1;
}

}  // namespace brim
