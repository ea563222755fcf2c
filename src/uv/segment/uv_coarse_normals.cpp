// Coarse normals: faces clustered on a grid of about 2048 cells of equal
// area, the cluster normals smoothed twice across cluster borders, and the
// crossing weight of every edge from the coarse normals and the face
// centres (concave and flat edges cost far more than convex ones).
#include <cfloat>
#include <cmath>
#include <cstring>

#include "runtime/hash/hash.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "runtime/union_find/union_find.h"
#include "uv/analysis/uv_analysis.h"
#include "uv/segment/uv_segment.h"

namespace brim {

namespace {

constexpr double kGridCells = 2048;
constexpr uint64_t kCoordMask = 0xFFFFF;
constexpr uint64_t kFaceParallelFrom = 16384;
constexpr uint64_t kFaceGrain = 4096;
constexpr uint64_t kCornerParallelFrom = 32768;
constexpr uint64_t kCornerGrain = 8192;
constexpr int kSmoothingPasses = 2;
constexpr double kConvexFactor = 2;
constexpr double kConcaveFactor = 40;
// 2^64 as a double: the first quotient that no longer fits a u64.
constexpr double kTwoTo64 = 18446744073709551616.0;

// Vectors too short to divide by become +z, so callers get a unit direction even for a zero sum.
void Unit(const double v[3], double out[3]) {
  const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (l < DBL_MIN) {
    out[0] = 0, out[1] = 0, out[2] = 1;
    return;
  }
  for (int k = 0; k < 3; ++k) out[k] = v[k] / l;
}

}  // namespace

// The negated comparison also sends NaN to 0. Quotients beyond 20 bits wrap, so 1048577.5 becomes
// 1 and distant faces can share a coordinate; clustering tolerates this because it joins only
// faces that share an edge.
uint64_t Uv_grid_coordinate(double offset, double cell) {
  const double q = offset / cell;
  // A far outlier on a mesh of tiny area gives a quotient past 2^64; it
  // saturates instead of overflowing the conversion.
  if (!(q >= 0)) return 0;
  if (q >= kTwoTo64) return UINT64_MAX & kCoordMask;
  return static_cast<uint64_t>(q) & kCoordMask;
}

// Fills the coarse normals, clusters and crossing weights, then hands the grid keys to
// UvSegmenter_super_cells. Arrays stored in the segmenter stay there on failure, to be released by
// UvSegmenter_free; scratch memory belongs to the scope.
int UvSegmenter_coarse_normals(UvSegmenter* s) {
  UvMesh* m = s->mesh;
  const uint32_t faces = m->face_count, corners = m->corner_count;
  double lo[3] = {DBL_MAX, DBL_MAX, DBL_MAX}, total = 0;
  for (uint32_t f = 0; f < faces; ++f) {
    for (int k = 0; k < 3; ++k) lo[k] = Uv_fmin(lo[k], m->face_centroid[3 * uint64_t{f} + k]);
    total += m->face_area[f];
  }
  // The cell edge is chosen so that 2048 squares of that size equal the surface area: a total area
  // of 8192 gives an edge of 2. The test below also catches NaN.
  const double cell = std::sqrt(total / kGridCells);
  if (!(cell > 0)) return 0;
  HeapScope scope;
  uint64_t* keys = scope.alloc_array<uint64_t>(faces);
  uint32_t* parent = scope.alloc_array<uint32_t>(faces);
  s->coarse_normals = static_cast<double*>(Heap_alloc_array(3 * uint64_t{faces}, sizeof(double)));
  s->cluster = static_cast<uint32_t*>(Heap_alloc_array(faces, sizeof(uint32_t)));
  s->crossing = static_cast<float*>(Heap_alloc_array(corners, sizeof(float)));
  if (!keys || !parent || !s->coarse_normals || !s->cluster || !s->crossing) return 0;
  Parallel_for_from(kFaceParallelFrom, 0, faces, kFaceGrain, [&](uint32_t, uint64_t a, uint64_t b) {
    for (uint64_t f = a; f < b; ++f) {
      const double* c = m->face_centroid + 3 * f;
      // Packs z, y and x into 20 bits each, x lowest. Offsets are taken from the smallest centroid
      // coordinates, so they do not go negative.
      keys[f] = (Uv_grid_coordinate(c[2] - lo[2], cell) << 40) | (Uv_grid_coordinate(c[1] - lo[1], cell) << 20) |
                Uv_grid_coordinate(c[0] - lo[0], cell);
    }
  });
  for (uint32_t f = 0; f < faces; ++f) parent[f] = f;
  for (uint32_t c = 0; c < corners; ++c) {
    const uint32_t t = m->twin[c];
    if (t == kUvNone || s->edge_class[c] == kUvEdgeSeam) continue;
    const uint32_t a = m->corner_face[c], b = m->corner_face[t];
    // A union needs a shared edge that is not a seam and an equal key, so one grid cell can hold
    // several clusters, for example two sheets passing close to each other.
    if (keys[a] != keys[b]) continue;
    const uint32_t ra = UnionFind_root(parent, a), rb = UnionFind_root(parent, b);
    // The smaller index becomes the root, which makes each root the lowest face of its cluster.
    // The numbering pass below depends on that.
    if (ra < rb) parent[rb] = ra;
    else if (rb < ra) parent[ra] = rb;
  }
  uint32_t clusters = 0;
  for (uint32_t f = 0; f < faces; ++f) {
    const uint32_t r = UnionFind_root(parent, f);
    // The root is never after f, so its cluster number is already set when another member reads
    // it, and one pass is enough.
    s->cluster[f] = r == f ? clusters++ : s->cluster[r];
  }
  double* vec = scope.calloc_array<double>(3 * uint64_t{clusters});
  double* next = scope.alloc_array<double>(3 * uint64_t{clusters});
  s->cluster_first = static_cast<uint32_t*>(Heap_alloc_array(clusters, sizeof(uint32_t)));
  if (!vec || !next || !s->cluster_first) return 0;
  for (uint32_t f = 0; f < faces; ++f) {
    double* v = vec + 3 * uint64_t{s->cluster[f]};
    for (int k = 0; k < 3; ++k) v[k] += s->normals[3 * uint64_t{f} + k] * m->face_area[f];
  }
  for (int pass = 0; pass < kSmoothingPasses; ++pass) {
    // Sums go into next while vec keeps the values of the previous pass, so no cluster sees a
    // neighbour that is already smoothed in this pass.
    std::memcpy(next, vec, sizeof(double) * 3 * clusters);
    for (uint32_t c = 0; c < corners; ++c) {
      const uint32_t t = m->twin[c];
      if (t == kUvNone || s->edge_class[c] == kUvEdgeSeam) continue;
      const uint32_t own = s->cluster[m->corner_face[c]], other = s->cluster[m->corner_face[t]];
      if (own == other) continue;
      const double* vo = vec + 3 * uint64_t{own};
      double ud[3];
      Unit(vec + 3 * uint64_t{other}, ud);
      // The neighbour's direction is weighted by the shared edge length in cells and by this
      // cluster's own vector length, so its size does not matter. An edge of half a cell and an
      // own length of 6 add 3. The twin corner does the same for the other side.
      const double gain = UvMesh_edge_length(m, c) / cell * std::sqrt(vo[0] * vo[0] + vo[1] * vo[1] + vo[2] * vo[2]);
      for (int k = 0; k < 3; ++k) next[3 * uint64_t{own} + k] += ud[k] * gain;
    }
    std::memcpy(vec, next, sizeof(double) * 3 * clusters);
  }
  Parallel_for_from(kFaceParallelFrom, 0, faces, kFaceGrain, [&](uint32_t, uint64_t a, uint64_t b) {
    for (uint64_t f = a; f < b; ++f) {
      const double* v = vec + 3 * uint64_t{s->cluster[f]};
      const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
      double* out = s->coarse_normals + 3 * f;
      // Opposing normals can cancel completely; the face then falls back to its own normal. A
      // length that is tiny but not zero gets +z, as in Unit.
      if (l == 0) {
        for (int k = 0; k < 3; ++k) out[k] = s->normals[3 * f + k];
      } else if (l < DBL_MIN) {
        out[0] = 0, out[1] = 0, out[2] = 1;
      } else {
        for (int k = 0; k < 3; ++k) out[k] = v[k] / l;
      }
    }
  });
  Parallel_for_from(kCornerParallelFrom, 0, corners, kCornerGrain, [&](uint32_t, uint64_t a, uint64_t b) {
    for (uint64_t c = a; c < b; ++c) {
      const uint32_t t = m->twin[c];
      if (t == kUvNone) {
        s->crossing[c] = 0;
        continue;
      }
      const uint64_t f = m->corner_face[c], g = m->corner_face[t];
      const double* n = s->coarse_normals + 3 * f;
      const double* n2 = s->coarse_normals + 3 * g;
      const double* c1 = m->face_centroid + 3 * f;
      const double* c2 = m->face_centroid + 3 * g;
      double d[3], dn = 0, nn = 0;
      for (int k = 0; k < 3; ++k) d[k] = c2[k] - c1[k], dn += (n2[k] - n[k]) * d[k], nn += n[k] * n2[k];
      // Normals that spread apart along the line between the centroids mark a convex edge. At a
      // right angle nn is 0, so a convex edge costs 3 times the distance and a concave one 41
      // times. With parallel normals the factor drops out and the plain distance remains.
      const double k = dn > 0 ? kConvexFactor : kConcaveFactor;
      const double dist = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      s->crossing[c] = static_cast<float>(dist * (Uv_fmax(0.0, 1 - nn) * k + 1));
    }
  });
  // UvSegmenter_super_cells reads the cluster count from the segmenter, so it has to be stored
  // before that call.
  s->cluster_count = clusters;
  std::memset(s->cluster_first, 0xFF, sizeof(uint32_t) * clusters);
  return UvSegmenter_super_cells(s, keys);
}

// Gives each cluster the coarse cell of its first face in index order, then copies that cell to
// all its faces, so a cluster is not split between cells. Cells are numbered from 0 as they are
// first met.
int UvSegmenter_super_cells(UvSegmenter* s, const uint64_t* keys) {
  const uint32_t faces = s->mesh->face_count, clusters = s->cluster_count;
  // The table is a power of two with at least twice as many slots as clusters, so the probe below
  // finds an empty slot. 100 clusters give 256 slots.
  uint64_t size = 64;
  while (size < 2 * uint64_t{clusters}) size <<= 1;
  HeapScope scope;
  uint64_t* table = scope.alloc_array<uint64_t>(size);
  uint32_t* ids = scope.alloc_array<uint32_t>(size);
  uint32_t* cluster_cell = scope.alloc_array<uint32_t>(clusters);
  uint8_t* done = scope.calloc_array<uint8_t>(clusters);
  s->cells = static_cast<uint32_t*>(Heap_alloc_array(faces, sizeof(uint32_t)));
  if (!table || !ids || !cluster_cell || !done || !s->cells) return 0;
  std::memset(ids, 0xFF, sizeof(uint32_t) * size);
  uint32_t cells = 0;
  for (uint32_t f = 0; f < faces; ++f) {
    const uint32_t k = s->cluster[f];
    if (done[k]) continue;
    done[k] = 1;
    const uint64_t key = keys[f];
    // Each axis is divided by 3 separately, so coordinates 3, 4 and 5 all land in 1 without
    // carrying into the neighbouring field.
    const uint64_t coarse = (((key >> 40) & kCoordMask) / 3) << 40 | (((key >> 20) & kCoordMask) / 3) << 20 |
                            ((key & kCoordMask) / 3);
    uint64_t slot = SplitMix64_mix(coarse) & (size - 1);
    while (ids[slot] != kUvNone && table[slot] != coarse) slot = (slot + 1) & (size - 1);
    if (ids[slot] == kUvNone) table[slot] = coarse, ids[slot] = cells++;
    cluster_cell[k] = ids[slot];
  }
  for (uint32_t f = 0; f < faces; ++f) s->cells[f] = cluster_cell[s->cluster[f]];
  s->cell_count = cells;
  return 1;
}

// Borrowed arrays are not freed, but their pointers are cleared with the rest, so the caller must
// keep its own copies.
void UvSegmenter_free(UvSegmenter* s) {
  Heap_free(s->coarse_normals);
  Heap_free(s->cluster);
  Heap_free(s->cluster_first);
  Heap_free(s->cells);
  Heap_free(s->crossing);
  Heap_free(s->segments);
  Heap_free(s->entries);
  std::memset(s, 0, sizeof(*s));
}

}  // namespace brim
