// The import of the second carved bevel: the caller's points welded where
// their float coordinates are equal, numbered in sorted order, and the
// faces mapped onto the welded vertices; then the input's hard shading
// edges recorded as point pairs for the commit.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "geometry/frame/meshops_frame.h"
#include "meshops/bevel/carve2/carve2.h"
#include "meshops/bevel/carve2/carve2_import.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// About 1.8 degrees between unit normals.
constexpr double kSmoothNormalDot = 0.9995;
constexpr double kSmoothFaceDot = 0.9961946980917455;  // cos 5 degrees
// Compared with a squared length, so normals shorter than 1e-6 count as zero.
constexpr double kZeroNormal2 = 1e-12;

// The tie on the point index makes the order total, so an unstable sort still has just one
// possible result, the one RadixSort also gives.
bool PointLess(const Carve2PointRecord& a, const Carve2PointRecord& b) {
  if (a.x != b.x) return a.x < b.x;
  if (a.y != b.y) return a.y < b.y;
  if (a.z != b.z) return a.z < b.z;
  return a.point < b.point;
}

// A stored float with -0 read as 0.
float Unsigned0(float v) { return v == 0.0f ? 0.0f : v; }

// Maps float bits to integers that sort like the floats: negatives have all bits flipped, others
// get the top bit set. So -2 becomes 0x3FFFFFFF, -1 becomes 0x407FFFFF and 1 becomes 0xBF800000.
// It would part -0 from 0, which is why the import strips the sign first.
uint32_t Ordered(float v) {
  uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return (b & 0x80000000u) ? ~b : (b | 0x80000000u);
}

// From 65536 points on the radix sort is used; below that, clearing and summing its 393216
// counters would weigh too much against the records.
constexpr uint64_t kRadixFrom = 1u << 16;
constexpr uint32_t kDigits = 6;  // x, y, z: two 16-bit digits each

// Sorts by x, y, z and then point: stable passes from the least significant
// digit, over records that start in point order. The same order as
// PointLess; 0 when the scratch cannot be had.
int32_t RadixSort(Carve2PointRecord* records, uint64_t n, HeapScope* scope) {
  auto* other = scope->alloc_array<Carve2PointRecord>(n);
  auto* counts = scope->calloc_array<uint64_t>(uint64_t{kDigits} << 16);
  if (!other || !counts) return 0;
  // Digits 0 and 1 are the low and high halves of z, then come y and x, so the last pass sorts by
  // the most significant part.
  auto digit = [](const Carve2PointRecord& r, uint32_t d) -> uint32_t {
    const float v = d < 2 ? r.z : (d < 4 ? r.y : r.x);
    return (Ordered(v) >> (d % 2 ? 16 : 0)) & 0xFFFF;
  };
  // All six histograms come from one read, which holds because the passes only reorder records and
  // never change a digit's counts.
  for (uint64_t i = 0; i < n; ++i)
    for (uint32_t d = 0; d < kDigits; ++d) ++counts[(uint64_t{d} << 16) + digit(records[i], d)];
  Carve2PointRecord* from = records;
  Carve2PointRecord* to = other;
  for (uint32_t d = 0; d < kDigits; ++d) {
    uint64_t* c = counts + (uint64_t{d} << 16);
    // Reads the first record, so n must be at least 1.
    if (c[digit(from[0], d)] == n) continue;  // one value: the pass changes nothing
    uint64_t sum = 0;
    // Turns counts into first slots: 3, 0, 2 become 0, 3, 3.
    for (uint32_t k = 0; k < 65536; ++k) {
      const uint64_t v = c[k];
      c[k] = sum;
      sum += v;
    }
    // Going forward keeps records with equal digits in their earlier order, on which the later
    // passes and the final tie by point index rely.
    for (uint64_t i = 0; i < n; ++i) to[c[digit(from[i], d)]++] = from[i];
    std::swap(from, to);
  }
  // After an odd number of passes that really ran, the result lies in the scratch array.
  if (from != records) std::memcpy(records, from, sizeof(Carve2PointRecord) * n);
  return 1;
}

}  // namespace

int Carve2_compare_points(const void* pa, const void* pb) {
  const auto& a = *static_cast<const Carve2PointRecord*>(pa);
  const auto& b = *static_cast<const Carve2PointRecord*>(pb);
  if (PointLess(a, b)) return -1;
  if (PointLess(b, a)) return 1;
  return 0;
}

// Sorts the points, gives each distinct position one vertex, then rebuilds the faces on those
// vertices. Expects an empty mesh and a weld_map with one entry per point. Returns 0 on memory,
// too many points, a non-finite coordinate, or when no face survives.
int32_t Carve2_import(Carve2State* s, const Geometry* g, uint32_t* weld_map) {
  const uint64_t np = VectorArray_length(&g->positions);
  // Vertex numbers are 32-bit and kCarve2None is reserved, so the point count must stay below it.
  if (np >= kCarve2None) return 0;
  const float *X = g->positions.x.data, *Y = g->positions.y.data, *Z = g->positions.z.data;
  HeapScope scope;
  auto* records = scope.alloc_array<Carve2PointRecord>(np ? np : 1);
  if (!records) return 0;
  for (uint64_t i = 0; i < np; ++i) {
    // A NaN compares false with everything, which would break both the sort order and the equality
    // test of the weld.
    if (!std::isfinite(X[i]) || !std::isfinite(Y[i]) || !std::isfinite(Z[i])) return 0;
    records[i] = {Unsigned0(X[i]), Unsigned0(Y[i]), Unsigned0(Z[i]), static_cast<uint32_t>(i)};
  }
  if (np < kRadixFrom) {
    std::sort(records, records + np, PointLess);
  } else if (!RadixSort(records, np, &scope)) {
    return 0;
  }

  Carve2Mesh* m = &s->mesh;
  uint64_t vertices = 0;
  // Sorting has put equal positions next to each other, so comparing with the previous record is
  // enough. Counting first lets the position array grow once.
  for (uint64_t i = 0; i < np; ++i)
    if (i == 0 || records[i].x != records[i - 1].x || records[i].y != records[i - 1].y ||
        records[i].z != records[i - 1].z)
      ++vertices;
  void* pos = m->positions;
  if (!Carve2_grow(&pos, &m->vertex_capacity, vertices ? vertices : 1, sizeof(double) * 3)) return 0;
  m->positions = static_cast<double*>(pos);
  double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
  for (uint64_t i = 0; i < np; ++i) {
    const Carve2PointRecord& r = records[i];
    // Points 0 (1,0,0), 1 (0,0,0) and 2 (1,0,0) sort as 1, 0, 2, so weld_map becomes 1, 0, 1.
    if (i == 0 || r.x != records[i - 1].x || r.y != records[i - 1].y || r.z != records[i - 1].z) {
      double* q = m->positions + 3ull * m->vertex_count++;
      q[0] = r.x;
      q[1] = r.y;
      q[2] = r.z;
      for (int k = 0; k < 3; ++k) {
        // The first vertex seeds both bounds; the zeros above are used only when there are no
        // points, giving a diagonal of 0.
        if (i == 0 || q[k] < lo[k]) lo[k] = q[k];
        if (i == 0 || q[k] > hi[k]) hi[k] = q[k];
      }
    }
    weld_map[r.point] = m->vertex_count - 1;
  }
  s->welded_vertex_count = m->vertex_count;
  s->diagonal = std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                          (hi[2] - lo[2]) * (hi[2] - lo[2]));

  const uint64_t nf = Geometry_face_count(g);
  const int32_t* off = g->face_offsets.data;
  const int32_t* cp = g->corner_points.data;
  // Face arrays sized once for the input, so the loop below rarely grows.
  uint32_t longest = 0;
  for (uint64_t f = 0; f < nf; ++f) longest = std::max<uint32_t>(longest, static_cast<uint32_t>(off[f + 1] - off[f]));
  auto* face = scope.alloc_array<uint32_t>(longest ? longest : 1);
  if (!face) return 0;
  for (uint64_t f = 0; f < nf; ++f) {
    uint32_t n = 0;
    for (int32_t c = off[f]; c < off[f + 1]; ++c) {
      const int32_t p = cp[c];
      // One corner out of range drops the whole face, through the count of 0.
      if (p < 0 || static_cast<uint64_t>(p) >= np) {
        n = 0;
        break;
      }
      const uint32_t v = weld_map[p];
      // Welding can make neighbouring corners equal. Corners 4 4 7 9 4 shrink to 4 7 9 4 here, and
      // the trim after the loop removes the closing 4.
      if (n && face[n - 1] == v) continue;
      face[n++] = v;
    }
    while (n > 1 && face[n - 1] == face[0]) --n;
    if (n < 3) continue;
    bool repeat = false;
    // Small faces are checked pair by pair; longer ones through a sorted copy, which needs the
    // heap only above 64 corners.
    if (n <= 8) {
      for (uint32_t i = 0; i < n && !repeat; ++i)
        for (uint32_t j = i + 1; j < n; ++j)
          if (face[i] == face[j]) {
            repeat = true;
            break;
          }
    } else {
      uint32_t sorted_stack[64];
      uint32_t* sorted = n <= 64 ? sorted_stack : static_cast<uint32_t*>(Heap_alloc_array(n, sizeof(uint32_t)));
      if (!sorted) return 0;
      std::memcpy(sorted, face, sizeof(uint32_t) * n);
      std::sort(sorted, sorted + n);
      repeat = std::adjacent_find(sorted, sorted + n) != sorted + n;
      if (sorted != sorted_stack) Heap_free(sorted);
    }
    // A face that returns to a vertex is left out, so the faces added here name each vertex once
    // and looking up a corner by vertex has one answer.
    if (repeat) continue;
    if (Carve2Mesh_add_face(m, face, n, static_cast<int32_t>(f), nullptr, kCarve2None, kCarve2Kept) == kCarve2None)
      return 0;
  }
  return m->face_count > 0 ? 1 : 0;
}

namespace {

// The first sighting of a welded edge, against which later ones are compared; `recorded` keeps the
// edge from being stored twice.
struct Occurrence {
  uint32_t corner;
  uint32_t face;
  uint8_t recorded;
};

bool UnitOf(const VectorArray* a, uint64_t i, double out[3]) {
  const double x = a->x.data[i], y = a->y.data[i], z = a->z.data[i];
  const double l2 = x * x + y * y + z * z;
  if (l2 < kZeroNormal2) {
    out[0] = out[1] = out[2] = 0;
    return false;
  }
  const double l = std::sqrt(l2);
  out[0] = x / l;
  out[1] = y / l;
  out[2] = z / l;
  return true;
}

// A near-zero normal becomes the zero vector, so the dot product is 0 and the comparison with
// kSmoothNormalDot reads as hard.
double NormalDot(const VectorArray* a, uint64_t i, uint64_t j) {
  double u[3], v[3];
  UnitOf(a, i, u);
  UnitOf(a, j, v);
  return u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
}

double Dot(Vec3 a, Vec3 b) {
  return static_cast<double>(a.x) * b.x + static_cast<double>(a.y) * b.y + static_cast<double>(a.z) * b.z;
}

}  // namespace

// Walks the input faces, not the mesh, so faces the import dropped still take part. An edge is
// hard if a corner flag says so on any occurrence, or if a later occurrence disagrees in shading
// with the first. Needs the weld_map that Carve2_import filled.
int32_t Carve2_collect_hard_edges(Carve2State* s, const Geometry* g, const uint32_t* weld_map) {
  const uint64_t nc = Geometry_corner_count(g);
  if (!nc) return 1;
  const uint64_t np = VectorArray_length(&g->positions);
  const uint64_t nn = g->has_normals ? VectorArray_length(&g->normals) : 0;
  // The per-point reading wins when points and corners are equal in number. Normals that match
  // neither count are ignored.
  const bool per_point = nn && nn == np;
  const bool per_corner = nn && !per_point && nn == nc;
  const bool flags = g->corner_flags.count == nc;
  const uint64_t nf = Geometry_face_count(g);
  const int32_t* off = g->face_offsets.data;
  const int32_t* cp = g->corner_points.data;
  const float *X = g->positions.x.data, *Y = g->positions.y.data, *Z = g->positions.z.data;

  HeapScope scope;
  Carve2KeyMap first{};
  if (!Carve2KeyMap_init(&first, nc + 16)) return 0;
  // Frees the map on each return path below, as the map is not allocated from the scope.
  struct MapGuard {
    Carve2KeyMap* m;
    ~MapGuard() { Carve2KeyMap_free(m); }
  } guard{&first};
  // Each corner starts one edge, so nc entries are enough.
  auto* occ = scope.alloc_array<Occurrence>(nc);
  if (!occ) return 0;
  uint32_t occ_count = 0;

  // Stores the two input points' coordinates as six doubles, once per welded edge. False means
  // only that memory ran out.
  auto record = [&](uint32_t index, int32_t p, int32_t q) -> bool {
    if (occ[index].recorded) return true;
    void* arr = s->hard_edges;
    if (!Carve2_grow(&arr, &s->hard_edge_capacity, s->hard_edge_count + 1ull, sizeof(double) * 6)) return false;
    s->hard_edges = static_cast<double*>(arr);
    double* e = s->hard_edges + 6ull * s->hard_edge_count++;
    e[0] = X[p];
    e[1] = Y[p];
    e[2] = Z[p];
    e[3] = X[q];
    e[4] = Y[q];
    e[5] = Z[q];
    occ[index].recorded = 1;
    return true;
  };

  constexpr uint64_t kAhead = 32;
  auto in_range = [&](int32_t p) { return p >= 0 && static_cast<uint64_t>(p) < np; };
  for (uint64_t f = 0; f < nf; ++f) {
    const int32_t begin = off[f], end = off[f + 1];
    // This face's normal, computed once when a corner first needs it.
    Vec3 normal{0, 0, 0};
    bool normal_ready = false;
    // The map is far larger than the caches: ask for the slots ahead.
    for (int32_t c = begin; c < end; ++c) {
      const uint64_t ahead = static_cast<uint64_t>(c) + kAhead;
      // The pair read ahead ignores face ends, so some requests are for edges that do not exist;
      // they cost a little time and change no result.
      if (ahead + 1 >= nc) break;
      const int32_t p = cp[ahead], q = cp[ahead + 1];
      if (in_range(p) && in_range(q)) Carve2KeyMap_prefetch(&first, Carve2_edge_key(weld_map[p], weld_map[q]));
    }
    for (int32_t c = begin; c < end; ++c) {
      const int32_t cn = c + 1 < end ? c + 1 : begin;
      const int32_t p = cp[c], q = cp[cn];
      if (!in_range(p) || !in_range(q)) continue;
      const uint32_t a = weld_map[p], b = weld_map[q];
      // The weld has collapsed this edge to a point.
      if (a == b) continue;
      const bool hard = flags && g->corner_flags.data[c] != 0;
      const uint64_t key = Carve2_edge_key(a, b);
      bool failed = false;
      const uint32_t index = Carve2KeyMap_find_or_insert(&first, key, occ_count, &failed);
      if (failed) return 0;
      if (index == kCarve2None) {
        // Matches the value just put in the map, so the map leads from an edge key to its entry in
        // occ.
        const uint32_t k = occ_count++;
        occ[k] = {static_cast<uint32_t>(c), static_cast<uint32_t>(f), 0};
        if (hard && !record(k, p, q)) return 0;
        continue;
      }
      if (hard) {
        if (!record(index, p, q)) return 0;
        continue;
      }
      if (occ[index].recorded) continue;
      // The first occurrence's corners at a and at b.
      const Occurrence& o = occ[index];
      const int32_t ob = off[o.face], oe = off[o.face + 1];
      const int32_t o_next = static_cast<int32_t>(o.corner) + 1 < oe ? static_cast<int32_t>(o.corner) + 1 : ob;
      int32_t ga, gb;
      // A neighbouring face usually runs the edge the other way, so the first occurrence's corners
      // are matched to a and b by vertex before normals are compared.
      if (weld_map[cp[o.corner]] == a) {
        ga = static_cast<int32_t>(o.corner);
        gb = o_next;
      } else {
        ga = o_next;
        gb = static_cast<int32_t>(o.corner);
      }
      const int32_t pg = cp[ga], pg2 = cp[gb];
      bool is_hard;
      if (per_point) {
        // Faces that use the same two input points also share their normals, so only an edge with
        // split points can be hard here.
        is_hard = !(p == pg && q == pg2) &&
                  (NormalDot(&g->normals, p, pg) < kSmoothNormalDot || NormalDot(&g->normals, q, pg2) < kSmoothNormalDot);
      } else if (per_corner) {
        is_hard = NormalDot(&g->normals, c, ga) < kSmoothNormalDot || NormalDot(&g->normals, cn, gb) < kSmoothNormalDot;
      } else {
        // Without usable normals, split points are the hint of a hard edge, and it counts only if
        // the faces differ by more than 5 degrees. An edge with shared points stays smooth at any
        // angle.
        if (!(p == pg && q == pg2)) {
          if (!normal_ready) {
            normal = MeshOps_face_normal(g, static_cast<uint32_t>(f));
            normal_ready = true;
          }
          is_hard = Dot(normal, MeshOps_face_normal(g, o.face)) < kSmoothFaceDot;
        } else {
          is_hard = false;
        }
      }
      if (is_hard && !record(index, p, q)) return 0;
    }
  }
  return 1;
}

}  // namespace brim
