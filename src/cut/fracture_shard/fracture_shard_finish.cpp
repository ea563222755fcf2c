// Shard stage finish: back to source space, pieces, output numbering,
// source barycentrics, seam flags, piece measures and scaling, cap normals.
#include <cmath>
#include <cstring>

#include "cut/fracture_shard/fracture_shard.h"
#include "cut/fracture_warp/fracture_warp.h"
#include "runtime/heap/heap.h"
#include "runtime/math/array3.h"
#include "runtime/math/math.h"
#include "runtime/parallel/parallel.h"
#include "runtime/union_find/union_find.h"

namespace brim {

namespace {

// Turns a worker's finished triangles into the arrays of one shard. Positions go back to source
// space first; triangles are then grouped into connected pieces and sorted, vertices are
// renumbered in that order, and seam flags, optional cut detail, piece scaling and cap normals
// work on the written arrays. One Finish record carries labels, order and counts between the
// steps, so a step can run only after those before it. The numbering gives a piece one contiguous
// vertex range that no other piece uses, which the displacement and scaling loops rely on.
constexpr uint32_t kNoSource = 0xFFFFFFFFu;

inline uint32_t find_root(uint32_t* parent, uint32_t x) { return UnionFind_root(parent, x); }

// The vertex kind decides how out is derived. Shell points, edge points and triangle points are
// rebuilt from the shell's own points and need no inverse warp; other kinds have only their
// working position and go through FractureNoiseWarp_unwarp. Sums run in double and are rounded to
// float once, at the end.
void back_map(FractureVertex* v, const FractureShell* s) {
  const float* P = s->points;
  double o[3];
  switch (v->kind) {
    case kFractureVertexShellPoint:
      for (int a = 0; a < 3; ++a) o[a] = P[3 * uint64_t{v->source} + a];
      break;
    case kFractureVertexShellEdge: {
      const float* p = P + 3 * uint64_t{s->edge_ends[2 * uint64_t{v->source}]};
      const float* q = P + 3 * uint64_t{s->edge_ends[2 * uint64_t{v->source} + 1]};
      // t runs from the first edge end to the second: ends at 2 and 6 with t = 0.25 give 3.
      for (int a = 0; a < 3; ++a) o[a] = p[a] + (double{q[a]} - p[a]) * v->t;
      break;
    }
    case kFractureVertexTriangle: {
      const uint32_t* c = s->corners + 3 * uint64_t{v->source};
      // bary holds the weights of corners 1 and 2, and corner 0 takes the rest: 0.2 and 0.3 leave
      // 0.5 for it. corner_weights reads them the same way, so position and barycentrics agree.
      const double u = v->bary[0], w = v->bary[1];
      for (int a = 0; a < 3; ++a)
        o[a] = u * P[3 * uint64_t{c[1]} + a] + (1 - u - w) * P[3 * uint64_t{c[0]} + a] + w * P[3 * uint64_t{c[2]} + a];
      break;
    }
    default: {
      const double y[3] = {v->x, v->y, v->z};
      FractureNoiseWarp_unwarp(o, &s->warp, y);
    }
  }
  for (int a = 0; a < 3; ++a) v->out[a] = static_cast<float>(o[a]);
}

// Weights of vertex v on the three corners of shell triangle t.
void corner_weights(const FractureVertex& v, const FractureShell* s, uint32_t t, double w[3]) {
  // The zeros stay for vertex kinds not handled below, and for a point or edge end that is not a
  // corner of t.
  w[0] = w[1] = w[2] = 0;
  const uint32_t* c = s->corners + 3 * uint64_t{t};
  switch (v.kind) {
    case kFractureVertexShellPoint:
      for (int k = 0; k < 3; ++k)
        if (c[k] == v.source) {
          w[k] = 1;
          break;
        }
      break;
    case kFractureVertexShellEdge: {
      const uint32_t a = s->edge_ends[2 * uint64_t{v.source}], b = s->edge_ends[2 * uint64_t{v.source} + 1];
      // Corners are matched by point index, so the triangle may run along the edge in either
      // direction. With t = 0.25 the corner at a gets 0.75 and the one at b gets 0.25.
      for (int k = 0; k < 3; ++k) {
        if (c[k] == a) w[k] = 1 - double{v.t};
        if (c[k] == b) w[k] = v.t;
      }
      break;
    }
    case kFractureVertexTriangle:
      w[0] = 1 - double{v.bary[0]} - v.bary[1];
      w[1] = v.bary[0];
      w[2] = v.bary[1];
      break;
    default:
      break;
  }
}

inline void sub(const float* a, const float* b, double o[3]) {
  for (int k = 0; k < 3; ++k) o[k] = double{a[k]} - b[k];
}

}  // namespace

// Moves entry i down until neither child sorts before it. Equal distances are ordered by vertex
// index, which keeps the pop order independent of the push order; the sift-up in
// FractureShard_add_cut_detail must compare the same way. With n = 0 no child index is in range
// and nothing is touched.
void DistanceHeap_sift_down(DistanceHeapEntry* h, uint64_t n, uint64_t i) {
  auto less = [&](uint64_t a, uint64_t b) {
    return h[a].distance < h[b].distance || (h[a].distance == h[b].distance && h[a].vertex < h[b].vertex);
  };
  for (;;) {
    uint64_t m = i;
    const uint64_t l = 2 * i + 1, r = l + 1;
    if (l < n && less(l, m)) m = l;
    if (r < n && less(r, m)) m = r;
    if (m == i) return;
    const DistanceHeapEntry t = h[i];
    h[i] = h[m];
    h[m] = t;
    i = m;
  }
}

// The points' scatter about their mean forms a symmetric matrix, and the eigenvector of its
// smallest eigenvalue is the direction in which they spread least, for a flat slab its normal. An
// empty range gives the y axis.
void Fracture_least_variance_axis(const float* p, uint64_t first, uint64_t end, double out[3]) {
  if (end <= first) {
    out[0] = 0, out[1] = 1, out[2] = 0;
    return;
  }
  double mean[3] = {0, 0, 0};
  for (uint64_t i = first; i < end; ++i)
    for (int a = 0; a < 3; ++a) mean[a] += p[3 * i + a];
  for (double& m : mean) m /= static_cast<double>(end - first);
  // The sums are not divided by the point count, since that would scale the eigenvalues alike and
  // leave the choice of axis unchanged.
  double A[3][3] = {};
  for (uint64_t i = first; i < end; ++i) {
    double d[3];
    for (int a = 0; a < 3; ++a) d[a] = p[3 * i + a] - mean[a];
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) A[a][b] += d[a] * d[b];
  }
  // Every sweep runs (no early stop); entries below 1e-30 stay unrotated.
  double values[3], V[9];
  Mat3_symmetric_eigen_cyclic(&A[0][0], 24, 0.0, 1e-30, values, V);
  int best = 0;
  for (int k = 1; k < 3; ++k)
    if (values[k] < values[best]) best = k;
  // Eigenvectors are the columns of V, so component k of the chosen one is V[3 * k + best]. A
  // vanishing column gives a zero axis, which moves nothing in FractureShard_add_cut_detail.
  const double len = std::sqrt(V[best] * V[best] + V[3 + best] * V[3 + best] + V[6 + best] * V[6 + best]);
  for (int k = 0; k < 3; ++k) out[k] = len > 1e-300 ? V[3 * k + best] / len : 0.0;
}

// Pushes vertices near the seams along their piece's least-variance axis. A shortest-path walk
// over mesh edges starts from vertices on flagged edges of surface triangles and carries a noise
// strength outwards, and the offset fades to zero at distance R. It needs the edge flags and the
// output numbering, and returns 0 when memory runs out.
int FractureShard_add_cut_detail(const FractureShell* shell, const FractureContext* ctx, FractureShard* sh,
                                 uint64_t seed) {
  const double s = shell->spacing;
  // With spacing 10 and cut_detail 0.5 the reach R is 2 and the largest offset D is 1.
  const double D = ctx->options.cut_detail * 0.2 * s, R = 0.2 * s;
  const uint64_t nv = sh->vertex_count, nt = sh->triangle_count;
  HeapScope scope;
  uint32_t* start = scope.calloc_array<uint32_t>(nv + 1);
  uint32_t* adj = scope.alloc_array<uint32_t>(6 * nt + 1);
  double* dist = scope.alloc_array<double>(nv + 1);
  double* strength = scope.calloc_array<double>(nv + 1);
  uint8_t* source = scope.calloc_array<uint8_t>(nv + 1);
  uint64_t heap_cap = 16;
  // This array can be reallocated as it grows, so it lives outside the scope and each exit below
  // has to free it.
  DistanceHeapEntry* heap = static_cast<DistanceHeapEntry*>(Heap_alloc_array(heap_cap, sizeof(DistanceHeapEntry)));
  if (!start || !adj || !dist || !strength || !source || !heap) {
    Heap_free(heap);
    return 0;
  }
  const uint32_t* T = sh->triangles;
  // Each corner adds its triangle's two other corners to the vertex's list, 6 * nt entries in all.
  // Counting into slot v + 1 lets the running sum turn start[v] and start[v + 1] into the list's
  // bounds. A neighbour shared by two triangles is listed twice, and the strict distance test in
  // the walk ignores the repeat.
  for (uint64_t i = 0; i < 3 * nt; ++i) start[T[i] + 1] += 2;
  for (uint64_t v = 0; v < nv; ++v) start[v + 1] += start[v];
  {
    uint32_t* fill = scope.alloc_array<uint32_t>(nv + 1);
    if (!fill) {
      Heap_free(heap);
      return 0;
    }
    // The write cursors are a copy because start must keep its bounds for the walk.
    std::memcpy(fill, start, sizeof(uint32_t) * (nv + 1));
    for (uint64_t t = 0; t < nt; ++t)
      for (int k = 0; k < 3; ++k) {
        const uint32_t v = T[3 * t + k];
        adj[fill[v]++] = T[3 * t + (k + 1) % 3];
        adj[fill[v]++] = T[3 * t + (k + 2) % 3];
      }
  }
  for (uint64_t v = 0; v < nv; ++v) dist[v] = 1.7976931348623157e308;
  uint64_t count = 0;
  auto push = [&](double d, uint32_t v) {
    if (count + 1 > heap_cap) {
      if (!Heap_reserve_doubling(&heap, &heap_cap, count + 1)) return false;
    }
    uint64_t i = count++;
    heap[i] = {d, v};
    while (i > 0) {
      const uint64_t p = (i - 1) / 2;
      if (heap[p].distance < heap[i].distance || (heap[p].distance == heap[i].distance && heap[p].vertex < heap[i].vertex))
        break;
      const DistanceHeapEntry t = heap[p];
      heap[p] = heap[i];
      heap[i] = t;
      i = p;
    }
    return true;
  };
  const uint32_t noise_seed = static_cast<uint32_t>(seed >> 7);
  const float* P = sh->positions;
  for (uint64_t t = 0; t < nt; ++t) {
    // Caps add no starts of their own. A seam between a cap and the surface is found from the
    // surface side, and a seam between two caps starts nothing.
    if (sh->source_triangle[t] == kNoSource) continue;
    for (int k = 0; k < 3; ++k) {
      if (!sh->edge_flags[3 * t + k]) continue;
      const uint32_t a = T[3 * t + k], b = T[3 * t + (k + 1) % 3];
      if (source[a] || source[b]) continue;
      for (uint32_t v : {a, b}) {
        source[v] = 1;
        dist[v] = 0;
        // Dividing by the spacing keeps the noise pattern the same size relative to it, whatever
        // the units of the model.
        const float n = FractureNoise_gradient(P[3 * v] * 1.3 / s + 17, P[3 * v + 1] * 1.3 / s - 3,
                                               P[3 * v + 2] * 1.3 / s + 5, noise_seed, nullptr);
        // Shifts, scales and clamps the noise, then smooths it: at or below -0.15 the strength is
        // 0, from about 0.305 up it is 1, and 0.1 gives x = 0.55 and a strength of about 0.575.
        double x = (n + 0.15) * 2.2;
        x = x < 0 ? 0 : (x > 1 ? 1 : x);
        strength[v] = x * x * (3 - 2 * x);
        if (!push(0, v)) {
          Heap_free(heap);
          return 0;
        }
      }
    }
  }
  while (count > 0) {
    const DistanceHeapEntry top = heap[0];
    heap[0] = heap[--count];
    DistanceHeap_sift_down(heap, count, 0);
    const uint32_t u = top.vertex;
    // A vertex is pushed again whenever its distance shrinks, so entries older than its current
    // distance are dropped here. Entries past R are not expanded, because vertices out there are
    // not moved.
    if (top.distance > dist[u] || top.distance > R) continue;
    for (uint32_t j = start[u]; j < start[u + 1]; ++j) {
      const uint32_t v = adj[j];
      const double dx = double{P[3 * v]} - P[3 * u], dy = double{P[3 * v + 1]} - P[3 * u + 1],
                   dz = double{P[3 * v + 2]} - P[3 * u + 2];
      const double nd = top.distance + std::sqrt(dx * dx + dy * dy + dz * dz);
      if (nd < dist[v]) {
        dist[v] = nd;
        // Strength travels with the distance, so a vertex ends up with that of the start its
        // shortest path leads back to.
        strength[v] = strength[u];
        if (!push(nd, v)) {
          Heap_free(heap);
          return 0;
        }
      }
    }
  }
  Heap_free(heap);
  float* W = sh->positions;
  for (uint32_t piece = 0; piece < sh->piece_count; ++piece) {
    const uint32_t t0 = sh->piece_offsets[piece], t1 = sh->piece_offsets[piece + 1];
    if (t0 == t1) continue;
    // The index range stands in for a vertex list; walking the triangles instead would move a
    // shared vertex once per corner.
    uint32_t lo = 0xFFFFFFFFu, hi = 0;
    for (uint64_t i = 3ull * t0; i < 3ull * t1; ++i) {
      lo = T[i] < lo ? T[i] : lo;
      hi = T[i] > hi ? T[i] : hi;
    }
    double axis[3];
    Fracture_least_variance_axis(W, lo, uint64_t{hi} + 1, axis);
    // Seed and piece number alone decide the hash, so the result does not depend on the pieces
    // handled before. The magnitude falls between 0.65 and 1, and the sign comes from a separate
    // bit.
    uint64_t h1 = seed + piece;
    h1 = (h1 ^ (h1 >> 33)) * 0xff51afd7ed558ccdull;
    const uint64_t h2 = (h1 ^ (h1 >> 33)) * 0xc4ceb9fe1a85ec53ull;
    const double magnitude = static_cast<double>(((h2 >> 8) ^ (h2 >> 41)) & 0xFFFF) * 0.35 / 65535 + 0.65;
    const double sign = ((h2 ^ (h2 >> 33)) & 1) ? 1.0 : -1.0;
    const double amount = magnitude * sign * D;
    for (uint32_t j = lo; j <= hi; ++j) {
      // Vertices the walk did not reach still hold the largest double and are skipped. The squared
      // falloff brings both the offset and its slope to zero at R; halfway there a quarter of the
      // offset is left. Caps and surface share these vertices, so a seam moves as one.
      if (!(dist[j] < R)) continue;
      const double f = 1 - dist[j] / R;
      const double m = strength[j] * amount * f * f;
      for (int a = 0; a < 3; ++a) W[3 * j + a] = static_cast<float>(W[3 * j + a] + m * axis[a]);
    }
  }
  return 1;
}

namespace {

// What the steps of one finish share: the worker's triangles and vertices,
// the shard being written, the scratch, and the piece labels and output
// order each step hands to the next.
struct Finish {
  FractureWorker* w;
  const FractureShell* shell;
  const FractureContext* ctx;
  FractureShard* sh;
  // nt is above zero whenever the steps run, because FractureShard_finish returns early for an
  // empty worker. Each piece therefore has at least one triangle.
  uint64_t nt, nv;
  const FractureTriangle* tri;
  // Owns label, order and the scratch arrays the steps take from it, which go when the Finish
  // does. The shard's arrays come straight from the heap, as they outlive it.
  HeapScope scope;
  uint32_t* label = nullptr;  // piece of each worker triangle
  uint32_t pieces = 0;
  uint32_t* order = nullptr;  // worker triangle of each output triangle
  uint32_t out_count = 0;
  Finish(FractureWorker* worker, const FractureShell* s, const FractureContext* c, FractureShard* shard)
      : w(worker),
        shell(s),
        ctx(c),
        sh(shard),
        nt(worker->triangle_count),
        nv(worker->vertex_count),
        tri(worker->triangles) {}
};

// Every used vertex's position in source space.
void FractureShard_map_back(Finish* f) {
  FractureWorker* w = f->w;
  FractureVertex* V = w->vertices;
  const double t_back = w->profile ? Clock_wall_ms() : 0.0;
  for (uint64_t i = 0; i < f->nv; ++i)
    if (V[i].used) back_map(&V[i], f->shell);
  if (w->profile) w->time_backmap += Clock_wall_ms() - t_back;
}

// Pieces are the triangles joined through shared vertices, numbered in the
// order of their first triangle; the shard's piece records get their
// triangle and cap counts.
int FractureShard_label_pieces(Finish* f) {
  FractureWorker* w = f->w;
  FractureShard* sh = f->sh;
  const uint64_t nt = f->nt, nv = f->nv;
  const FractureTriangle* tri = f->tri;
  if (!Heap_reserve_doubling(&w->parent, &w->parent_capacity, nv)) return 0;
  // Read only after the reservation, which can move the buffer. Its contents may stem from an
  // earlier shard, so each vertex is reset to be its own root.
  uint32_t* parent = w->parent;
  for (uint64_t i = 0; i < nv; ++i) parent[i] = static_cast<uint32_t>(i);
  for (uint64_t t = 0; t < nt; ++t) {
    const uint32_t r0 = find_root(parent, tri[t].v[0]);
    const uint32_t r1 = find_root(parent, tri[t].v[1]);
    // Two unions tie the three corners together, so triangles that touch in a single vertex still
    // end up in one piece.
    if (r1 != r0) parent[r1] = r0;
    const uint32_t r = find_root(parent, r0);
    const uint32_t r2 = find_root(parent, tri[t].v[2]);
    if (r2 != r) parent[r2] = r;
  }
  uint32_t* label = f->label = f->scope.alloc_array<uint32_t>(nt);
  uint32_t* root_label = f->scope.alloc_array<uint32_t>(nv);
  if (!label || !root_label) return 0;
  for (uint64_t i = 0; i < nv; ++i) root_label[i] = 0xFFFFFFFFu;
  uint32_t pieces = 0;
  for (uint64_t t = 0; t < nt; ++t) {
    const uint32_t r = find_root(parent, tri[t].v[0]);
    // A root gets its label when it is first met, so labels have no gaps, and vertices without a
    // triangle get none.
    if (root_label[r] == 0xFFFFFFFFu) root_label[r] = pieces++;
    label[t] = root_label[r];
  }
  f->pieces = pieces;
  sh->piece_offsets = static_cast<uint32_t*>(Heap_calloc_array(uint64_t{pieces} + 1, sizeof(uint32_t)));
  sh->piece_caps = static_cast<uint32_t*>(Heap_calloc_array(pieces, sizeof(uint32_t)));
  sh->piece_area = static_cast<float*>(Heap_calloc_array(pieces, sizeof(float)));
  sh->piece_centroid = static_cast<float*>(Heap_calloc_array(3ull * pieces, sizeof(float)));
  if (!sh->piece_offsets || !sh->piece_caps || !sh->piece_area || !sh->piece_centroid) return 0;
  sh->piece_count = pieces;
  for (uint64_t t = 0; t < nt; ++t) {
    // Counts go one slot up so that the running sum turns them into starts: pieces of 3 and 2
    // triangles give 0, 3, 2 and then 0, 3, 5.
    ++sh->piece_offsets[label[t] + 1];
    if (tri[t].cap) ++sh->piece_caps[label[t]];
  }
  for (uint32_t p = 0; p < pieces; ++p) sh->piece_offsets[p + 1] += sh->piece_offsets[p];
  return 1;
}

// The output order: piece by piece, each piece's surface triangles first
// and its caps after them, both in worker order.
int FractureShard_order_triangles(Finish* f) {
  const FractureShard* sh = f->sh;
  const uint32_t pieces = f->pieces;
  uint32_t* order = f->order = f->scope.alloc_array<uint32_t>(f->nt);
  uint32_t* surf_fill = f->scope.alloc_array<uint32_t>(pieces);
  uint32_t* cap_fill = f->scope.alloc_array<uint32_t>(pieces);
  if (!order || !surf_fill || !cap_fill) return 0;
  for (uint32_t p = 0; p < pieces; ++p) {
    surf_fill[p] = sh->piece_offsets[p];
    // Caps fill the tail of the piece's range: a piece from 10 to 16 with two caps puts its
    // surface triangles at 10 and its caps at 14. Keeping worker order leaves consecutive caps of
    // a facet together, which the runs in FractureShard_cap_normals depend on.
    cap_fill[p] = sh->piece_offsets[p + 1] - sh->piece_caps[p];
  }
  for (uint64_t t = 0; t < f->nt; ++t)
    order[f->tri[t].cap ? cap_fill[f->label[t]]++ : surf_fill[f->label[t]]++] = static_cast<uint32_t>(t);
  return 1;
}

// Output vertices numbered by first use in output order, the shard's
// arrays, and its positions, triangles (turned back for a flipped shell),
// source triangles and source barycentrics. Caps have no source.
int FractureShard_write_triangles(Finish* f) {
  FractureShard* sh = f->sh;
  const FractureShell* shell = f->shell;
  const uint64_t nt = f->nt, nv = f->nv;
  const FractureTriangle* tri = f->tri;
  const uint32_t* order = f->order;
  FractureVertex* V = f->w->vertices;
  uint32_t out_count = 0;
  // Clears old numbers; a vertex still at -1 after the loop below is used by no triangle and is
  // not copied out.
  for (uint64_t i = 0; i < nv; ++i) V[i].output_index = -1;
  for (uint64_t j = 0; j < nt; ++j)
    for (int k = 0; k < 3; ++k) {
      FractureVertex& v = V[tri[order[j]].v[k]];
      if (v.output_index < 0) v.output_index = static_cast<int32_t>(out_count++);
    }
  f->out_count = out_count;
  sh->positions = static_cast<float*>(Heap_alloc_array(3ull * out_count + 1, sizeof(float)));
  sh->triangles = static_cast<uint32_t*>(Heap_alloc_array(3 * nt, sizeof(uint32_t)));
  sh->source_triangle = static_cast<uint32_t*>(Heap_alloc_array(nt, sizeof(uint32_t)));
  sh->barycentrics = static_cast<float*>(Heap_alloc_array(6 * nt, sizeof(float)));
  // Zeroed because FractureShard_cap_normals writes cap corners only, so surface corners keep a
  // zero normal.
  sh->normals = static_cast<float*>(Heap_calloc_array(9 * nt, sizeof(float)));
  sh->edge_flags = static_cast<uint8_t*>(Heap_calloc_array(3 * nt, 1));
  if (!sh->positions || !sh->triangles || !sh->source_triangle || !sh->barycentrics || !sh->normals ||
      !sh->edge_flags)
    return 0;
  sh->vertex_count = out_count;
  sh->triangle_count = static_cast<uint32_t>(nt);
  for (uint64_t i = 0; i < nv; ++i)
    if (V[i].output_index >= 0)
      std::memcpy(sh->positions + 3 * uint64_t(V[i].output_index), V[i].out, sizeof(float) * 3);
  const int swap = shell->flipped != 0;
  for (uint64_t j = 0; j < nt; ++j) {
    const FractureTriangle& t = tri[order[j]];
    // Swapping the last two corners reverses the winding. Indices and barycentrics below both go
    // through vid, so they stay matched corner by corner.
    const uint32_t vid[3] = {t.v[0], swap ? t.v[2] : t.v[1], swap ? t.v[1] : t.v[2]};
    for (int k = 0; k < 3; ++k) sh->triangles[3 * j + k] = static_cast<uint32_t>(V[vid[k]].output_index);
    float* bc = sh->barycentrics + 6 * j;
    if (t.cap) {
      sh->source_triangle[j] = kNoSource;
      for (int k = 0; k < 6; ++k) bc[k] = 0;
      continue;
    }
    // For a surface triangle, origin indexes the shell's triangles, which name the source triangle
    // and hold its barycentrics at their three corners.
    sh->source_triangle[j] = shell->source_triangle[t.origin];
    const float* cb = shell->barycentrics + 6 * uint64_t{t.origin};
    for (int k = 0; k < 3; ++k) {
      double wt[3];
      corner_weights(V[vid[k]], shell, t.origin, wt);
      // Blends the corners' stored coordinates by the vertex's weights: halfway between corners
      // holding (0, 0) and (1, 0) the result is (0.5, 0).
      bc[2 * k] = static_cast<float>(wt[0] * cb[0] + wt[1] * cb[2] + wt[2] * cb[4]);
      bc[2 * k + 1] = static_cast<float>(wt[0] * cb[1] + wt[1] * cb[3] + wt[2] * cb[5]);
    }
  }
  return 1;
}

// Seams and open edges by half-edge twins: an edge is flagged where a cap
// meets the surface or another facet's cap, and where a cap's edge has no
// twin.
int FractureShard_flag_seams(Finish* f) {
  FractureShard* sh = f->sh;
  const uint64_t nt = f->nt;
  const FractureTriangle* tri = f->tri;
  const uint32_t* order = f->order;
  PointIdMap* map = &f->w->edge_map;
  // The map stays with the worker. It is rebuilt when it has fewer than two slots per half-edge,
  // and otherwise emptied in place, with all ones as the empty key.
  if (map->capacity < 6 * nt) {
    PointIdMap_free(map);
    if (!PointIdMap_init(map, 3 * nt)) return 0;
  } else {
    for (uint64_t i = 0; i < map->capacity; ++i) map->keys[i] = ~uint64_t{0};
    map->count = 0;
  }
  const uint32_t* T = sh->triangles;
  for (uint64_t t = 0; t < nt; ++t)
    for (int k = 0; k < 3; ++k) {
      // The key is the directed edge, with its start in the high half. A neighbour of matching
      // winding runs along the edge the other way, so 5 to 9 finds its twin under 9 to 5.
      const uint64_t key = (uint64_t{T[3 * t + k]} << 32) | T[3 * t + (k + 1) % 3];
      int32_t inserted;
      uint32_t* slot = PointIdMap_find_or_insert(map, key, &inserted);
      if (!slot) return 0;
      // The first triangle to claim a directed edge keeps it; a repeat leaves the slot alone.
      if (inserted) *slot = static_cast<uint32_t>(3 * t + k);
    }
  uint32_t open = 0;
  // Needs the complete map from the pass above: only then does a reverse edge that is new here
  // mean that no triangle has it.
  for (uint64_t t = 0; t < nt; ++t) {
    const FractureTriangle& a = tri[order[t]];
    for (int k = 0; k < 3; ++k) {
      const uint64_t key = (uint64_t{T[3 * t + (k + 1) % 3]} << 32) | T[3 * t + k];
      int32_t inserted;
      uint32_t* slot = PointIdMap_find_or_insert(map, key, &inserted);
      if (!slot) return 0;
      if (inserted) {
        // Not a twin: take the fresh key out again so later lookups miss.
        *slot = 0xFFFFFFFFu;
        ++open;
        // Open edges of the surface itself are counted but not flagged.
        if (a.cap) sh->edge_flags[3 * t + k] = 1;
        continue;
      }
      if (*slot == 0xFFFFFFFFu) {
        ++open;
        if (a.cap) sh->edge_flags[3 * t + k] = 1;
        continue;
      }
      // Dividing by 3 recovers the output triangle: 14 is edge 2 of triangle 4. order then leads
      // to the worker triangle that holds cap and origin.
      const FractureTriangle& b = tri[order[*slot / 3]];
      const bool same = (!a.cap && !b.cap) || (a.cap && b.cap && a.origin == b.origin);
      if (!same) sh->edge_flags[3 * t + k] = 1;
    }
  }
  sh->open_edges = open;
  return 1;
}

// Smallest distance from the centroid to the plane of a non-degenerate
// triangle of [t0, t1) that does not pass through it; -1 when there is none.
double FractureShard_nearest_face_distance(const float* P, const uint32_t* T, uint32_t t0, uint32_t t1,
                                           const double centroid[3]) {
  double L = -1;
  for (uint32_t t = t0; t < t1; ++t) {
    const float* a = P + 3 * uint64_t{T[3 * t]};
    const float* b = P + 3 * uint64_t{T[3 * t + 1]};
    const float* c = P + 3 * uint64_t{T[3 * t + 2]};
    double ab[3], ac[3], n[3], ca[3];
    sub(b, a, ab);
    sub(c, a, ac);
    Array3d_cross(ab, ac, n);
    const double len = std::sqrt(Array3d_dot(n, n));
    if (!(len > 1e-300)) continue;
    for (int k = 0; k < 3; ++k) ca[k] = centroid[k] - a[k];
    const double dist = std::fabs(Array3d_dot(ca, n)) / len;
    // Planes through the centroid are left out because the caller divides by this distance, and a
    // value near zero would shrink the piece to a point.
    if (dist > 1e-12 && (L < 0 || dist < L)) L = dist;
  }
  return L;
}

// Each piece's area and centroid (of the volume, or of the corners when the
// piece encloses none), then its points scaled about the centroid: by the
// piece scale, or so that its nearest face moves in by half the gap of
// (1 - piece scale) times the extent.
void FractureShard_measure_and_scale_pieces(Finish* f) {
  FractureShard* sh = f->sh;
  const FractureOptions& o = f->ctx->options;
  float* P = sh->positions;
  const uint32_t* T = sh->triangles;
  for (uint32_t p = 0; p < f->pieces; ++p) {
    const uint32_t t0 = sh->piece_offsets[p], t1 = sh->piece_offsets[p + 1];
    // Measuring from a corner of the piece keeps the products small and limits cancellation when
    // the piece lies far from the origin.
    const float* org = P + 3 * uint64_t{T[3 * t0]};
    double area = 0, sumV = 0, S[3] = {0, 0, 0}, mean[3] = {0, 0, 0};
    uint32_t lo = 0xFFFFFFFFu, hi = 0;
    for (uint32_t t = t0; t < t1; ++t) {
      const float* a = P + 3 * uint64_t{T[3 * t]};
      const float* b = P + 3 * uint64_t{T[3 * t + 1]};
      const float* c = P + 3 * uint64_t{T[3 * t + 2]};
      double ab[3], ac[3], n[3], ao[3], bo[3], co[3];
      sub(b, a, ab);
      sub(c, a, ac);
      Array3d_cross(ab, ac, n);
      area += std::sqrt(Array3d_dot(n, n)) / 2;
      sub(a, org, ao);
      sub(b, org, bo);
      sub(c, org, co);
      double bc[3];
      Array3d_cross(bo, co, bc);
      // v is six times the signed volume of the tetrahedron between org and the triangle. That
      // tetrahedron's centroid is org plus a quarter of the three offsets' sum, hence the division
      // by 4 * sumV; the factor six and the sign of the winding cancel.
      const double v = Array3d_dot(ao, bc);
      sumV += v;
      for (int k = 0; k < 3; ++k) {
        S[k] += v * (ao[k] + bo[k] + co[k]);
        mean[k] += double{a[k]} + b[k] + c[k];
      }
      for (int k = 0; k < 3; ++k) {
        lo = T[3 * t + k] < lo ? T[3 * t + k] : lo;
        hi = T[3 * t + k] > hi ? T[3 * t + k] : hi;
      }
    }
    double centroid[3];
    // When the signed volumes cancel out, dividing by them would be meaningless. The mean used
    // instead counts a vertex once for each triangle corner that uses it.
    if (std::fabs(sumV) > 1e-18)
      for (int k = 0; k < 3; ++k) centroid[k] = org[k] + S[k] / (4 * sumV);
    else
      for (int k = 0; k < 3; ++k) centroid[k] = mean[k] / (3.0 * (t1 - t0));
    // Area and centroid are stored as measured, before the scaling below.
    sh->piece_area[p] = static_cast<float>(area);
    for (int k = 0; k < 3; ++k) sh->piece_centroid[3 * p + k] = static_cast<float>(centroid[k]);
    double factor = 1;
    if (o.scale_mode == 1) {
      factor = o.piece_scale;
    } else {
      const double gap = std::fmax(0.0, 1.0 - o.piece_scale) * f->ctx->extent;
      const double L = FractureShard_nearest_face_distance(P, T, t0, t1, centroid);
      // With piece_scale 0.98 and extent 10 the gap is 0.2; a nearest face at L = 1 gives a factor
      // of 0.9 and moves in by 0.1. A gap of 2 * L or more clamps to 0 and draws the piece onto
      // its centroid.
      if (L > 0 && gap > 0) factor = std::fmax(0.0, 1.0 - gap * 0.5 / L);
    }
    if (factor != 1.0)
      for (uint32_t j = lo; j <= hi; ++j)
        for (int k = 0; k < 3; ++k)
          P[3 * j + k] = static_cast<float>(centroid[k] + (P[3 * j + k] - centroid[k]) * factor);
  }
}

// Cap normals per run of cap triangles of one facet: a corner takes the
// normalised sum of the run's unnormalised triangle normals at its point.
// The sums restart for every run, so a point on two facets takes each
// facet's own normal there.
int FractureShard_cap_normals(Finish* f) {
  FractureWorker* w = f->w;
  FractureShard* sh = f->sh;
  const uint64_t nt = f->nt;
  const uint32_t out_count = f->out_count;
  const FractureTriangle* tri = f->tri;
  const uint32_t* order = f->order;
  const float* P = sh->positions;
  const uint32_t* T = sh->triangles;
  if (!Heap_reserve_doubling(&w->normal_sums, &w->normal_sums_capacity, 3 * uint64_t{out_count} + 3)) return 0;
  // Stamps tell which sums belong to the current run, so added entries have to start zeroed, while
  // a sum may hold anything until its stamp matches.
  if (w->normal_stamps_capacity < out_count || !w->normal_stamps) {
    uint64_t cap = w->normal_stamps_capacity;
    if (!Heap_reserve_doubling_zeroed(reinterpret_cast<void**>(&w->normal_stamps), &cap, out_count + 1)) return 0;
    w->normal_stamps_capacity = cap;
  }
  uint32_t caps_total = 0;
  for (uint64_t j = 0; j < nt;) {
    const FractureTriangle& first = tri[order[j]];
    if (!first.cap) {
      ++j;
      continue;
    }
    // A run can continue into a following piece made of caps alone. The sums stay right, since
    // pieces share no vertices.
    uint64_t e = j;
    while (e < nt && tri[order[e]].cap && tri[order[e]].origin == first.origin) ++e;
    FractureStamp_bump(w->normal_stamps, w->normal_stamps_capacity, &w->normal_stamp);
    for (uint64_t t = j; t < e; ++t) {
      const float* a = P + 3 * uint64_t{T[3 * t]};
      const float* b = P + 3 * uint64_t{T[3 * t + 1]};
      const float* c = P + 3 * uint64_t{T[3 * t + 2]};
      double ab[3], ac[3], n[3];
      sub(b, a, ab);
      sub(c, a, ac);
      // The cross product is twice the triangle's area long, so large triangles count for more.
      // Its points are the displaced and scaled ones.
      Array3d_cross(ab, ac, n);
      for (int k = 0; k < 3; ++k) {
        const uint32_t v = T[3 * t + k];
        double* acc = w->normal_sums + 3 * uint64_t{v};
        if (w->normal_stamps[v] != w->normal_stamp) {
          w->normal_stamps[v] = w->normal_stamp;
          acc[0] = acc[1] = acc[2] = 0;
        }
        for (int q = 0; q < 3; ++q) acc[q] += n[q];
      }
    }
    // This takes a second pass because a corner's sum is complete only when the whole run has been
    // added.
    for (uint64_t t = j; t < e; ++t)
      for (int k = 0; k < 3; ++k) {
        const double* acc = w->normal_sums + 3 * uint64_t{T[3 * t + k]};
        const double len = std::sqrt(Array3d_dot(acc, acc));
        for (int q = 0; q < 3; ++q)
          sh->normals[9 * t + 3 * k + q] = len > 1e-300 ? static_cast<float>(acc[q] / len) : 0.0f;
      }
    caps_total += static_cast<uint32_t>(e - j);
    j = e;
  }
  sh->cap_triangle_count = caps_total;
  return 1;
}

}  // namespace

// The steps in output order; a failed step leaves the shard's ok flag
// clear with whatever it had allocated for the release to free.
void FractureShard_finish(FractureWorker* w, const FractureShell* shell, const FractureContext* ctx,
                          FractureShard* sh, uint64_t seed) {
  // Cleared first so that an early return after a failed step reports failure.
  sh->ok = 0;
  if (w->triangle_count == 0) {
    sh->ok = 1;
    return;
  }
  Finish f(w, shell, ctx, sh);
  FractureShard_map_back(&f);
  if (!FractureShard_label_pieces(&f) || !FractureShard_order_triangles(&f)) return;
  if (!FractureShard_write_triangles(&f) || !FractureShard_flag_seams(&f)) return;
  // Detail comes after the flags it starts from and before the measuring, so that areas, centroids
  // and normals describe the displaced surface.
  if (ctx->options.cut_detail > 0 && !FractureShard_add_cut_detail(shell, ctx, sh, seed)) return;
  FractureShard_measure_and_scale_pieces(&f);
  if (!FractureShard_cap_normals(&f)) return;
  sh->ok = 1;
}

}  // namespace brim
