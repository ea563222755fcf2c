// The triangle records of a chart and its Hermitian system: L, the weighted
// stiffness of the hat-function gradients, and K, the signed-area form of
// the directed edges, on the symmetric vertex-adjacency pattern.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "runtime/heap/heap.h"
#include "uv/solve/uv_solve.h"

namespace brim {

namespace {
constexpr double kTinyDouble = 2.2250738585072014e-308;
constexpr double kSmallTriangleShare = 0.05;
}  // namespace

int UvTriangle_make(UvTriangle* t, uint32_t a, uint32_t b, uint32_t c, const double pa[3], const double pb[3],
                    const double pc[3], double area2) {
  const double ab[3] = {pb[0] - pa[0], pb[1] - pa[1], pb[2] - pa[2]};
  const double ac[3] = {pc[0] - pa[0], pc[1] - pa[1], pc[2] - pa[2]};
  const double l = std::sqrt(ab[0] * ab[0] + ab[1] * ab[1] + ab[2] * ab[2]);
  if (!(l >= kTinyDouble) || !(area2 >= kTinyDouble)) return 0;
  const double tx = (ab[0] * ac[0] + ab[1] * ac[1] + ab[2] * ac[2]) / l;
  const double h = area2 / l;
  const double s = std::sqrt(area2);
  *t = UvTriangle{a, b, c, {-h / s, h / s, 0}, {(tx - l) / s, -tx / s, l / s}, area2};
  return 1;
}

void UvSystem_free(UvSystem* s) {
  Heap_free(s->row_starts);
  Heap_free(s->columns);
  Heap_free(s->diagonal);
  Heap_free(s->L);
  Heap_free(s->K);
  *s = UvSystem{};
}

int UvSystem_build(UvSystem* s, const UvTriangle* tris, uint64_t m, uint32_t n) {
  *s = UvSystem{};
  if (m > kUvSystemMaxTriangles || n == 0) return 0;
  HeapScope scope;
  // Each triangle puts its three vertices in each of its vertices' rows;
  // rows are then sorted and made unique.
  uint32_t* count = scope.calloc_array<uint32_t>(uint64_t{n} + 1);
  if (!count) return 0;
  for (uint64_t t = 0; t < m; ++t) count[tris[t].a] += 3, count[tris[t].b] += 3, count[tris[t].c] += 3;
  uint64_t* start = scope.alloc_array<uint64_t>(uint64_t{n} + 1);
  if (!start) return 0;
  start[0] = 0;
  for (uint32_t i = 0; i < n; ++i) start[i + 1] = start[i] + count[i];
  uint32_t* raw = scope.alloc_array<uint32_t>(start[n] + 1);
  if (!raw) return 0;
  std::fill(count, count + n, 0u);
  for (uint64_t t = 0; t < m; ++t) {
    const uint32_t v[3] = {tris[t].a, tris[t].b, tris[t].c};
    for (const uint32_t i : v) {
      uint32_t* r = raw + start[i] + count[i];
      count[i] += 3;
      r[0] = v[0], r[1] = v[1], r[2] = v[2];
    }
  }
  // Each row lists a neighbour once per shared triangle: the repeats go
  // first (a mark per column names the row that last took it), then the
  // few columns left are sorted. The raw rows stay as filled, so that the
  // value pass finds each raw slot's entry without searching the rows.
  uint32_t* seen = scope.alloc_array<uint32_t>(n);
  uint32_t* kept = scope.alloc_array<uint32_t>(n);
  uint32_t* uniq = scope.alloc_array<uint32_t>(start[n] + 1);
  if (!seen || !kept || !uniq) return 0;
  std::fill(seen, seen + n, UINT32_MAX);
  uint64_t nnz = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t* r = raw + start[i];
    uint32_t* b = uniq + start[i];
    uint32_t k = 0;
    for (uint32_t x = 0; x < count[i]; ++x) {
      const uint32_t j = r[x];
      if (seen[j] == i) continue;
      seen[j] = i;
      b[k++] = j;
    }
    std::sort(b, b + k);
    kept[i] = k;
    if (k == 0) return 0;  // a vertex in no triangle
    nnz += k;
  }
  if (nnz > 0xffffffffull) return 0;
  s->n = n;
  s->row_starts = static_cast<uint32_t*>(Heap_alloc_array(uint64_t{n} + 1, sizeof(uint32_t)));
  s->columns = static_cast<uint32_t*>(Heap_alloc_array(nnz, sizeof(uint32_t)));
  s->diagonal = static_cast<uint32_t*>(Heap_alloc_array(n, sizeof(uint32_t)));
  s->L = static_cast<double*>(Heap_calloc_array(nnz, sizeof(double)));
  s->K = static_cast<double*>(Heap_calloc_array(nnz, sizeof(double)));
  if (!s->row_starts || !s->columns || !s->diagonal || !s->L || !s->K) {
    UvSystem_free(s);
    return 0;
  }
  // Each raw slot's entry: the row's columns mark their entries (in
  // `seen`, free again), then the raw slots read them back.
  uint32_t* slot = raw;
  s->row_starts[0] = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t rs = s->row_starts[i];
    std::memcpy(s->columns + rs, uniq + start[i], kept[i] * sizeof(uint32_t));
    s->row_starts[i + 1] = rs + kept[i];
    const uint32_t* row = s->columns + rs;
    s->diagonal[i] = rs + static_cast<uint32_t>(std::lower_bound(row, row + kept[i], i) - row);
    // Row bounds held in locals: the stores below could alias them.
    const uint32_t ki = kept[i];
    for (uint32_t e = 0; e < ki; ++e) seen[row[e]] = rs + e;
    // The raw row turns into its slots in place.
    uint32_t* r = slot + start[i];
    const uint32_t ri = count[i];
    for (uint32_t x = 0; x < ri; ++x) r[x] = seen[r[x]];
  }
  std::fill(count, count + n, 0u);
  double mean = 0;
  for (uint64_t t = 0; t < m; ++t) mean += tris[t].area2;
  mean = m ? mean / static_cast<double>(m) : 0;
  for (uint64_t t = 0; t < m; ++t) {
    const UvTriangle& T = tris[t];
    const double w = std::max(1.0, kSmallTriangleShare * mean / T.area2);
    const uint32_t v[3] = {T.a, T.b, T.c};
    // The nine entries of the triangle, from its raw slots in the order
    // the pattern pass filled them, once for L and K.
    uint32_t at[3][3];
    for (int i = 0; i < 3; ++i) {
      const uint32_t* r = slot + start[v[i]] + count[v[i]];
      count[v[i]] += 3;
      at[i][0] = r[0], at[i][1] = r[1], at[i][2] = r[2];
    }
    // The gradients and value arrays in locals: a store into L could
    // otherwise alias the triangle's gradients.
    const double gx[3] = {T.gx[0], T.gx[1], T.gx[2]}, gy[3] = {T.gy[0], T.gy[1], T.gy[2]};
    double* L = s->L;
    double* K = s->K;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) L[at[i][j]] += w * (gx[i] * gx[j] + gy[i] * gy[j]);
    for (int e = 0; e < 3; ++e) {
      const int next = (e + 1) % 3;
      K[at[e][next]] += w;
      K[at[next][e]] -= w;
    }
  }
  return 1;
}

void UvSystem_apply(const UvSystem* s, const double* x, double* y) {
  for (uint32_t i = 0; i < s->n; ++i) {
    double yu = 0, yv = 0;
    for (uint32_t e = s->row_starts[i]; e < s->row_starts[i + 1]; ++e) {
      const uint32_t j = s->columns[e];
      yu += s->L[e] * x[2 * j] - s->K[e] * x[2 * j + 1];
      yv += s->K[e] * x[2 * j] + s->L[e] * x[2 * j + 1];
    }
    y[2 * i] = yu;
    y[2 * i + 1] = yv;
  }
}

}  // namespace brim
