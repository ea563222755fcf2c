// Small geometric operations the carve2 stages share: face normals,
// distances between points and segments, the zip's split-edge expansion,
// vertex rings, selected-edge registration, the inside-out test of the
// input, the segment grid and the cached debug switch.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "meshops/bevel/carve2/carve2.h"
#include "meshops/bevel/carve2/carve2_commit.h"
#include "meshops/bevel/carve2/carve2_debug.h"
#include "meshops/bevel/carve2/carve2_finish.h"
#include "meshops/bevel/carve2/carve2_geometry.h"
#include "meshops/bevel/carve2/carve2_grid.h"
#include "meshops/bevel/carve2/carve2_select.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"

namespace brim {

namespace {

// Ends the recursion of Carve2_expand_split_edge if split entries lead back to themselves.
constexpr uint32_t kSplitDepthLimit = 64;
constexpr uint32_t kSelectedCapacityStart = 256;
constexpr double kInsideOutVolume = -0.02;
constexpr uint64_t kGridBoxCellLimit = 4096;

// -1 unread, else 0 or 1.
std::atomic<int32_t> g_debug{-1};

double Clamp01(double v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

}  // namespace

int32_t Carve2_debug_enabled() {
  int32_t v = g_debug.load(std::memory_order_relaxed);
  if (v < 0) {
    v = Os_getenv("BRIM_BEVEL_DEBUG") ? 1 : 0;
    g_debug.store(v, std::memory_order_relaxed);
  }
  return v;
}

// Sums over the edges (Newell's method), so concave, slightly bent faces and collinear corners
// work. The length is twice the area: a counterclockwise unit square in the xy plane gives (0, 0,
// 2). Callers that need a unit vector normalize it themselves.
Carve2Vec Carve2Mesh_face_normal(const Carve2Mesh* m, uint32_t face) {
  Carve2Vec n{0, 0, 0};
  const uint32_t begin = m->face_offsets[face], end = m->face_offsets[face + 1];
  for (uint32_t c = begin; c < end; ++c) {
    const double* p = m->positions + 3ull * m->corner_vertices[c];
    const double* q = m->positions + 3ull * m->corner_vertices[c + 1 < end ? c + 1 : begin];
    n.x += (p[1] - q[1]) * (p[2] + q[2]);
    n.y += (p[2] - q[2]) * (p[0] + q[0]);
    n.z += (p[0] - q[0]) * (p[1] + q[1]);
  }
  return n;
}

double Carve2_face_cosine(const Carve2Mesh* m, uint32_t f, uint32_t g) {
  const Carve2Vec a = Carve2Mesh_face_normal(m, f), b = Carve2Mesh_face_normal(m, g);
  const double la = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
  const double lb = std::sqrt(b.x * b.x + b.y * b.y + b.z * b.z);
  // A face without area has no direction; 0 reports it as perpendicular to the other face.
  if (la <= kCarve2ZeroLength || lb <= kCarve2ZeroLength) return 0;
  return (a.x * b.x + a.y * b.y + a.z * b.z) / (la * lb);
}

double Carve2_point_segment_distance(const double p[3], const double a[3], const double b[3]) {
  const double d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const double dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  double t = 0;
  // The projection is clamped to the ends of the segment. A segment of almost no length keeps t =
  // 0 and is measured as the point a.
  if (dd > kCarve2ZeroLength) t = Clamp01(((p[0] - a[0]) * d[0] + (p[1] - a[1]) * d[1] + (p[2] - a[2]) * d[2]) / dd);
  const double x = a[0] + t * d[0] - p[0], y = a[1] + t * d[1] - p[1], z = a[2] + t * d[2] - p[2];
  return std::sqrt(x * x + y * y + z * z);
}

// Finds the nearest points p0 + s * d1 and q0 + t * d2 with s and t held in [0, 1]. Segments of
// almost no length are handled first, as points, because the general case divides by a and e.
// Either output pointer may be null.
double Carve2_segment_distance(const double p0[3], const double p1[3], const double q0[3], const double q1[3],
                               double* s_out, double* t_out) {
  double d1[3], d2[3], r[3];
  for (int i = 0; i < 3; ++i) {
    d1[i] = p1[i] - p0[i];
    d2[i] = q1[i] - q0[i];
    r[i] = p0[i] - q0[i];
  }
  const double a = d1[0] * d1[0] + d1[1] * d1[1] + d1[2] * d1[2];
  const double e = d2[0] * d2[0] + d2[1] * d2[1] + d2[2] * d2[2];
  const double f = d2[0] * r[0] + d2[1] * r[1] + d2[2] * r[2];
  double s = 0, t = 0;
  if (a <= kCarve2ZeroLength) {
    t = e > kCarve2ZeroLength ? Clamp01(f / e) : 0;
  } else {
    const double c = d1[0] * r[0] + d1[1] * r[1] + d1[2] * r[2];
    if (e <= kCarve2ZeroLength) {
      s = Clamp01(-c / a);
    } else {
      const double b = d1[0] * d2[0] + d1[1] * d2[1] + d1[2] * d2[2];
      const double D = a * e - b * b;
      // D vanishes for parallel segments, where many pairs are equally near; s = 0 is picked and t
      // follows from it.
      s = D > kCarve2ZeroLength ? Clamp01((b * f - c * e) / D) : 0;
      t = (b * s + f) / e;
      // A t outside the segment is moved to the nearer end, and s is then solved again for that
      // end. For (0,0,0)-(1,0,0) against (3,1,0)-(3,2,0), t = -1 becomes 0 and s is clamped from 3
      // to 1.
      if (t < 0) {
        t = 0;
        s = Clamp01(-c / a);
      } else if (t > 1) {
        t = 1;
        s = Clamp01((b - c) / a);
      }
    }
  }
  if (s_out) *s_out = s;
  if (t_out) *t_out = t;
  double dist2 = 0;
  for (int i = 0; i < 3; ++i) {
    const double w = p0[i] + s * d1[i] - (q0[i] + t * d2[i]);
    dist2 += w * w;
  }
  return std::sqrt(dist2);
}

// Replaces an edge that was split by the existing edges along it. Each result takes two entries in
// `out`, and `room` and the return value count edges, not entries. With a-b split at m and both
// halves present, it writes a, m, m, b and returns 2. A half that cannot be resolved contributes
// nothing.
uint32_t Carve2_expand_split_edge(const Carve2State* s, uint32_t a, uint32_t b, uint32_t* out, uint32_t room,
                                  uint32_t depth) {
  const uint64_t key = Carve2_edge_key(a, b);
  if (Carve2KeyMap_find(&s->edges.map, key) != kCarve2None) {
    if (!room) return 0;
    out[0] = a;
    out[1] = b;
    return 1;
  }
  const uint32_t m = Carve2KeyMap_find(&s->split_map, key);
  if (m == kCarve2None || depth > kSplitDepthLimit || room <= 1) return 0;
  const uint32_t first = Carve2_expand_split_edge(s, a, m, out, room, depth + 1);
  // The second half starts behind the edges already written and gets the room they left, which
  // keeps the result ordered from a to b.
  return first + Carve2_expand_split_edge(s, m, b, out + 2 * first, room - first, depth + 1);
}

uint32_t Carve2_vertex_neighbours(const Carve2EdgeTable* t, const Carve2Mesh* m, uint32_t v, uint32_t* out,
                                  uint32_t room) {
  uint32_t n = 0;
  // Two faces meeting at an edge both report its far vertex, so repeats are filtered. New
  // neighbours beyond `room` are dropped.
  auto put = [&](uint32_t w) {
    for (uint32_t i = 0; i < n; ++i)
      if (out[i] == w) return;
    if (n < room) out[n++] = w;
  };
  for (uint32_t i = t->vertex_face_offsets[v]; i < t->vertex_face_offsets[v + 1]; ++i) {
    const uint32_t f = t->vertex_faces[i];
    const uint32_t begin = m->face_offsets[f], end = m->face_offsets[f + 1];
    for (uint32_t c = begin; c < end; ++c) {
      // The scan goes on after a match, since a face can pass through v more than once.
      if (m->corner_vertices[c] != v) continue;
      put(m->corner_vertices[c + 1 < end ? c + 1 : begin]);
      put(m->corner_vertices[c > begin ? c - 1 : end - 1]);
    }
  }
  return n;
}

int32_t Carve2_add_selected_edge(Carve2State* s, uint32_t a, uint32_t b, float weight) {
  const uint64_t key = Carve2_edge_key(a, b);
  const uint32_t found = Carve2KeyMap_find(&s->selected_map, key);
  // Registering an edge again returns its existing index and keeps the larger of the two weights.
  if (found != kCarve2None) {
    if (weight > s->selected_weight[found]) s->selected_weight[found] = weight;
    return static_cast<int32_t>(found);
  }
  if (s->selected_count == s->selected_capacity) {
    const uint64_t cap = s->selected_capacity ? 2ull * s->selected_capacity : kSelectedCapacityStart;
    // Indices are returned as int32_t with -1 for failure, so the capacity must stay within that
    // range.
    if (cap > 0x7FFFFFFF) return -1;
    // Each result is stored at once because the old block is no longer valid. The capacity changes
    // after all three succeed, so after a partial failure it still describes a size that every
    // array has.
    auto* lo = static_cast<uint32_t*>(Heap_realloc(s->selected_lo, sizeof(uint32_t) * cap));
    if (!lo) return -1;
    s->selected_lo = lo;
    auto* hi = static_cast<uint32_t*>(Heap_realloc(s->selected_hi, sizeof(uint32_t) * cap));
    if (!hi) return -1;
    s->selected_hi = hi;
    auto* w = static_cast<float*>(Heap_realloc(s->selected_weight, sizeof(float) * cap));
    if (!w) return -1;
    s->selected_weight = w;
    s->selected_capacity = static_cast<uint32_t>(cap);
  }
  const uint32_t e = s->selected_count;
  // The map entry comes first and the count last, so a failed insertion leaves no half-registered
  // edge.
  if (!Carve2KeyMap_insert(&s->selected_map, key, e)) return -1;
  s->selected_lo[e] = a < b ? a : b;
  s->selected_hi[e] = a < b ? b : a;
  s->selected_weight[e] = weight;
  s->selected_count = e + 1;
  return static_cast<int32_t>(e);
}

// Adds up signed tetrahedron volumes and reports inverted input when the sum is clearly negative.
// An outward unit cube gives 1 in a box of 1; turned inside out it gives -1, below the limit of
// -0.02. The margin keeps nearly flat or nearly balanced input from being flagged.
int32_t Carve2_input_inside_out(const Geometry* g) {
  const uint64_t np = VectorArray_length(&g->positions);
  const uint64_t nf = Geometry_face_count(g);
  if (!np || !nf) return 0;
  const float *X = g->positions.x.data, *Y = g->positions.y.data, *Z = g->positions.z.data;
  double lo[3] = {X[0], Y[0], Z[0]}, hi[3] = {X[0], Y[0], Z[0]};
  for (uint64_t i = 1; i < np; ++i) {
    const double p[3] = {X[i], Y[i], Z[i]};
    for (int k = 0; k < 3; ++k) {
      if (p[k] < lo[k]) lo[k] = p[k];
      if (p[k] > hi[k]) hi[k] = p[k];
    }
  }
  const int32_t* off = g->face_offsets.data;
  const int32_t* cp = g->corner_points.data;
  double V = 0;
  for (uint64_t f = 0; f < nf; ++f) {
    const int32_t begin = off[f], end = off[f + 1];
    if (end - begin < 3) continue;
    // Measuring from the box corner keeps the numbers small for a mesh far from the origin, which
    // limits cancellation in the products. The volume of a closed surface does not depend on this
    // choice.
    auto at = [&](int32_t c, double out[3]) {
      const int32_t p = cp[c];
      out[0] = X[p] - lo[0];
      out[1] = Y[p] - lo[1];
      out[2] = Z[p] - lo[2];
    };
    double p0[3], pa[3], pb[3];
    at(begin, p0);
    at(begin + 1, pa);
    // Each face is split into a fan around its first corner; pa trails one corner behind pb.
    for (int32_t c = begin + 2; c < end; ++c) {
      at(c, pb);
      const double cx = pa[1] * pb[2] - pa[2] * pb[1];
      const double cy = pa[2] * pb[0] - pa[0] * pb[2];
      const double cz = pa[0] * pb[1] - pa[1] * pb[0];
      V += (p0[0] * cx + p0[1] * cy + p0[2] * cz) / 6.0;
      std::memcpy(pa, pb, sizeof(pa));
    }
  }
  const double B = (hi[1] - lo[1]) * (hi[0] - lo[0]) * (hi[2] - lo[2]);
  if (Carve2_debug_enabled()) std::fprintf(stderr, "carve2: input signed volume %.6g of box %.6g\n", V, B);
  // Flat input has a box without volume and is never reported.
  return B > 0 && V < kInsideOutVolume * B ? 1 : 0;
}

// ---------------------------------------------------------------- segment grid

int32_t Carve2SegmentGrid_add(Carve2SegmentGrid* grid, uint64_t key, uint32_t segment) {
  // Cells are linked lists threaded through the entry arrays, with the map holding each cell's
  // head. Both arrays grow before the map is touched, so a failed grow leaves the lists intact.
  const uint64_t need = static_cast<uint64_t>(grid->entry_count) + 1;
  void* next = grid->entry_next;
  if (!Carve2_grow(&next, &grid->entry_next_capacity, need, sizeof(int32_t))) return 0;
  grid->entry_next = static_cast<int32_t*>(next);
  void* seg = grid->entry_segment;
  if (!Carve2_grow(&seg, &grid->entry_segment_capacity, need, sizeof(uint32_t))) return 0;
  grid->entry_segment = static_cast<uint32_t*>(seg);
  const uint32_t entry = grid->entry_count;
  // A new cell's lookup gives kCarve2None, which ends the list as -1.
  const uint32_t first = Carve2KeyMap_find(&grid->map, key);
  // Makes the new entry the head of its cell; the old head, read above, becomes its successor.
  if (!Carve2KeyMap_insert(&grid->map, key, entry)) return 0;
  grid->entry_next[entry] = static_cast<int32_t>(first);
  grid->entry_segment[entry] = segment;
  grid->entry_count = entry + 1;
  return 1;
}

// Registers the segment in each cell of its bounding box, not just those it crosses. That adds
// some extra distance tests but cannot miss a crossed cell.
int32_t Carve2SegmentGrid_add_box(Carve2SegmentGrid* grid, const double a[3], const double b[3], uint32_t segment) {
  int64_t lo[3], hi[3];
  double cells = 1;
  for (int k = 0; k < 3; ++k) {
    lo[k] = Carve2_cell_coordinate(a[k] < b[k] ? a[k] : b[k], grid->cell);
    hi[k] = Carve2_cell_coordinate(a[k] < b[k] ? b[k] : a[k], grid->cell);
    // In double: the span of clamped coordinates can pass the int64 range.
    cells *= static_cast<double>(hi[k]) - static_cast<double>(lo[k]) + 1;
  }
  // A box over more than 4096 cells is not registered, yet the call succeeds; nearest searches do
  // not see that segment. Written as a negation so that NaN also ends here.
  if (!(cells <= static_cast<double>(kGridBoxCellLimit))) return 1;
  for (int64_t x = lo[0]; x <= hi[0]; ++x)
    for (int64_t y = lo[1]; y <= hi[1]; ++y)
      for (int64_t z = lo[2]; z <= hi[2]; ++z)
        if (!Carve2SegmentGrid_add(grid, Carve2_cell_key(x, y, z), segment)) return 0;
  return 1;
}

namespace {

// Walks the 27 cells around p, x outermost, and keeps the strictly nearest
// segment; `distance` measures one segment index.
template <class Distance>
double Nearest(const Carve2SegmentGrid* grid, const double p[3], int32_t* segment, Distance distance) {
  double best = 1e300;
  int32_t best_segment = -1;
  // A zeroed or freed grid has no keys and yields 1e300 with segment -1. The same comes back when
  // the 27 cells are empty, so the result covers just the neighbourhood of p, about one cell size
  // around it. A segment listed in several cells is measured repeatedly, which does not change the
  // result.
  if (grid->map.keys) {
    const int64_t cx = Carve2_cell_coordinate(p[0], grid->cell);
    const int64_t cy = Carve2_cell_coordinate(p[1], grid->cell);
    const int64_t cz = Carve2_cell_coordinate(p[2], grid->cell);
    for (int64_t x = cx - 1; x <= cx + 1; ++x)
      for (int64_t y = cy - 1; y <= cy + 1; ++y)
        for (int64_t z = cz - 1; z <= cz + 1; ++z) {
          uint32_t e = Carve2KeyMap_find(&grid->map, Carve2_cell_key(x, y, z));
          while (e != kCarve2None) {
            const uint32_t s = grid->entry_segment[e];
            const double d = distance(s);
            if (d < best) {
              best = d;
              best_segment = static_cast<int32_t>(s);
            }
            e = static_cast<uint32_t>(grid->entry_next[e]);
          }
        }
  }
  if (segment) *segment = best_segment;
  return best;
}

}  // namespace

// Here `ends` packs six doubles per segment, first end then second. The other overload reads the
// ends from mesh vertices instead.
double Carve2SegmentGrid_nearest(const Carve2SegmentGrid* grid, const double* ends, const double p[3],
                                 int32_t* segment) {
  return Nearest(grid, p, segment,
                 [&](uint32_t s) { return Carve2_point_segment_distance(p, ends + 6ull * s, ends + 6ull * s + 3); });
}

double Carve2SegmentGrid_nearest(const Carve2Mesh* m, const uint32_t* lo, const uint32_t* hi,
                                 const Carve2SegmentGrid* grid, const double p[3], int32_t* segment) {
  return Nearest(grid, p, segment, [&](uint32_t s) {
    return Carve2_point_segment_distance(p, m->positions + 3ull * lo[s], m->positions + 3ull * hi[s]);
  });
}

int32_t Carve2SegmentGrid_build(const Carve2Mesh* m, const uint32_t* lo, const uint32_t* hi, uint32_t n,
                                Carve2SegmentGrid* grid, double cell) {
  // Freeing zeroes the whole structure, so the cell size has to be set afterwards. The grid passed
  // in must be either zeroed or built before.
  Carve2SegmentGrid_free(grid);
  grid->cell = cell;
  if (!Carve2KeyMap_init(&grid->map, 4ull * n + 16)) return 0;
  // The index i is what the nearest search reports, so lo and hi must keep their order while the
  // grid is in use.
  for (uint32_t i = 0; i < n; ++i)
    if (!Carve2SegmentGrid_add_box(grid, m->positions + 3ull * lo[i], m->positions + 3ull * hi[i], i)) return 0;
  return 1;
}

int32_t Carve2_solve(double* a, double* b, uint32_t n) { return Carve2_solve_with_floor(a, b, n, kCarve2ZeroLength); }

// Gauss-Jordan elimination on a row-major n by n matrix. Both arrays are overwritten, and b ends
// up as the solution: rows (0, 2) and (1, 1) with b = (4, 5) are swapped, then reduced to b = (3,
// 2). After a return of 0 they are left partly reduced.
int32_t Carve2_solve_with_floor(double* a, double* b, uint32_t n, double floor) {
  for (uint32_t col = 0; col < n; ++col) {
    uint32_t pivot = col;
    for (uint32_t r = col + 1; r < n; ++r)
      if (std::fabs(a[r * n + col]) > std::fabs(a[pivot * n + col])) pivot = r;
    // The largest remaining entry of the column is still below the floor, so the system counts as
    // singular. The negated comparison also rejects NaN.
    if (!(std::fabs(a[pivot * n + col]) >= floor)) return 0;
    if (pivot != col) {
      for (uint32_t k = 0; k < n; ++k) std::swap(a[col * n + k], a[pivot * n + k]);
      std::swap(b[col], b[pivot]);
    }
    const double inv = 1.0 / a[col * n + col];
    for (uint32_t k = 0; k < n; ++k) a[col * n + k] *= inv;
    b[col] *= inv;
    // Clearing the column above the pivot as well as below makes a back substitution unnecessary.
    for (uint32_t r = 0; r < n; ++r) {
      if (r == col) continue;
      const double f = a[r * n + col];
      if (f == 0) continue;
      for (uint32_t k = 0; k < n; ++k) a[r * n + k] -= f * a[col * n + k];
      b[r] -= f * b[col];
    }
  }
  return 1;
}

void Carve2SegmentGrid_free(Carve2SegmentGrid* grid) {
  Carve2KeyMap_free(&grid->map);
  Heap_free(grid->entry_next);
  Heap_free(grid->entry_segment);
  // Null pointers and zero capacities let the grid be built or filled again afterwards.
  std::memset(grid, 0, sizeof(*grid));
}

}  // namespace brim
