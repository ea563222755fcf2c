// Helpers the bevel stages share: the float step of the bevel, the
// parallelogram corner, the repair's cell-grid lookup, buffer growth and
// the release of the working state.
#include <algorithm>
#include <bit>
#include <cmath>

#include "geometry/normals/normals.h"
#include "meshops/bevel/bevel.h"
#include "meshops/bevel/carve1/carve1.h"
#include "meshops/transfer/transfer.h"
#include "runtime/heap/heap.h"

namespace brim {
namespace {

// Bounds the squared sine of the angle between two legs, so legs within about 1e-6 radians of one
// line count as collinear whatever their lengths.
constexpr double kCollinear = 1e-12;
// The cell sort counts by digits of this many bits from this many entries
// on; below, a comparison sort is as quick.
constexpr uint32_t kRadixBits = 11;
constexpr uint32_t kRadixBuckets = 1u << kRadixBits;
constexpr uint64_t kRadixFrom = 256;

// Orders by x, then y, then z and ignores the point, so entries of one cell compare equal and a
// stable sort leaves them in input order.
int compare_cells(const BevelCellEntry& a, const BevelCellEntry& b) {
  if (a.cx != b.cx) return a.cx < b.cx ? -1 : 1;
  if (a.cy != b.cy) return a.cy < b.cy ? -1 : 1;
  if (a.cz != b.cz) return a.cz < b.cz ? -1 : 1;
  return 0;
}

// Floor, not the cast alone, keeps cells the same width across zero: with size 1, -0.5 falls in
// cell -1, where truncation would put it in cell 0 beside 0.5.
int64_t cell_of(double v, double size) { return static_cast<int64_t>(std::floor(v / size)); }

}  // namespace

// Takes the largest absolute coordinate among the bevel's vertices and returns the gap to the next
// float above it. For 1000 that is 2^-14, about 0.000061. With no vertices the scale stays 0 and
// the result is the smallest positive float.
double Bevel_float_step(const BevelState* s) {
  double scale = 0.0;
  for (uint32_t i = 0; i < s->vertex_count; ++i) {
    const Vec3d v = Bevel_point_position(s, s->vertices[i].point);
    scale = std::fmax(scale, std::fmax(std::fmax(std::fabs(v.x), std::fabs(v.y)), std::fabs(v.z)));
  }
  // The spacing of floats there, not the epsilon times it, which is up to
  // twice as much.
  const float f = static_cast<float>(scale);
  return static_cast<double>(std::nextafter(f, INFINITY)) - f;
}

// Finds the fourth corner, opposite b, as a + c - b; the legs run from a and from c to b. For a
// (1,0,0), b at the origin and c (0,1,0) the corner is (1,1,0). A return of 0 leaves the outputs
// unwritten.
int32_t Bevel_parallelogram_corner(Vec3d a, Vec3d b, Vec3d c, Vec3d* corner, Vec3d* leg_a, Vec3d* leg_c) {
  const Vec3d ba = Vec3d_sub(b, a), bc = Vec3d_sub(b, c);
  const double la = Vec3d_length_sq(ba), lc = Vec3d_length_sq(bc);
  if (la <= kVec3dZeroLength || lc <= kVec3dZeroLength) return 0;
  // The squared cross product is la * lc times the squared sine, so this test does not depend on
  // the size of the legs.
  if (Vec3d_length_sq(Vec3d_cross(bc, ba)) <= kCollinear * la * lc) return 0;
  *corner = Vec3d_sub(Vec3d_add(a, c), b);
  *leg_a = ba;
  *leg_c = bc;
  return 1;
}

int BevelRepair_cell_order(const void* a, const void* b) {
  return compare_cells(*static_cast<const BevelCellEntry*>(a), *static_cast<const BevelCellEntry*>(b));
}

// Sorts by cell and keeps input order within a cell. The lookup in BevelRepair_nearest_point needs
// this order for its binary search, and its ties depend on the order within a cell.
void BevelRepair_sort_cells(BevelCellEntry* cells, uint64_t count) {
  auto stable = [&] {
    std::stable_sort(cells, cells + count,
                     [](const BevelCellEntry& a, const BevelCellEntry& b) { return compare_cells(a, b) < 0; });
  };
  // The lower bound also keeps an empty array from reaching the read of cells[0]; the upper one
  // keeps the 32-bit counters from overflowing.
  if (count < kRadixFrom || count > UINT32_MAX) return stable();
  // Cells spanning under 2^32 on each axis sort as offsets from the
  // smallest, least significant digits first (z, then y, then x): each
  // counting pass keeps the order of the one before, so the whole is the
  // stable sort by cell.
  int64_t lo[3] = {cells[0].cx, cells[0].cy, cells[0].cz}, hi[3] = {lo[0], lo[1], lo[2]};
  for (uint64_t i = 1; i < count; ++i) {
    const int64_t c[3] = {cells[i].cx, cells[i].cy, cells[i].cz};
    for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], c[a]), hi[a] = std::max(hi[a], c[a]);
  }
  uint32_t span_bits[3];
  for (int a = 0; a < 3; ++a) {
    // Subtracting as unsigned gives the right distance even where the signed difference would
    // overflow.
    const uint64_t span = static_cast<uint64_t>(hi[a]) - static_cast<uint64_t>(lo[a]);
    if (span > UINT32_MAX) return stable();
    // A span of 0 has width 0, so that axis gets no pass; a span of 5000 has 13 bits and takes two
    // passes.
    span_bits[a] = static_cast<uint32_t>(std::bit_width(span));
  }
  BevelCellEntry* other = static_cast<BevelCellEntry*>(Heap_alloc_array(count, sizeof(BevelCellEntry)));
  uint32_t* counts = static_cast<uint32_t*>(Heap_alloc_array(kRadixBuckets, sizeof(uint32_t)));
  // Running out of memory costs speed, not the result: cells is still untouched here, so the
  // comparison sort can take over.
  if (!other || !counts) {
    Heap_free(other);
    Heap_free(counts);
    return stable();
  }
  BevelCellEntry* from = cells;
  BevelCellEntry* to = other;
  for (int a = 2; a >= 0; --a) {
    for (uint32_t shift = 0; shift < span_bits[a]; shift += kRadixBits) {
      auto digit = [&](const BevelCellEntry& e) {
        const int64_t c = a == 0 ? e.cx : (a == 1 ? e.cy : e.cz);
        return static_cast<uint32_t>(((static_cast<uint64_t>(c) - static_cast<uint64_t>(lo[a])) >> shift) &
                                     (kRadixBuckets - 1));
      };
      std::fill(counts, counts + kRadixBuckets, 0u);
      for (uint64_t i = 0; i < count; ++i) ++counts[digit(from[i])];
      // Turns the counts into the first output position of each bucket: 3, 0, 2 become 0, 3, 3.
      uint32_t sum = 0;
      for (uint32_t b = 0; b < kRadixBuckets; ++b) {
        const uint32_t c = counts[b];
        counts[b] = sum;
        sum += c;
      }
      // Walking forward and advancing the bucket's position keeps equal digits in their order,
      // which the later passes rely on.
      for (uint64_t i = 0; i < count; ++i) to[counts[digit(from[i])]++] = from[i];
      std::swap(from, to);
    }
  }
  // The buffers swap after each pass, so after an odd number of passes the result sits in the
  // second one.
  if (from != cells) std::copy(from, from + count, cells);
  Heap_free(other);
  Heap_free(counts);
}

// Returns the point nearest to position within radius, inclusive, or -1. The cells must be sorted
// by cell and built with the same cell_size. Looking one cell to either side covers the whole
// radius only while radius is no larger than cell_size.
int32_t BevelRepair_nearest_point(const Geometry* geometry, const BevelCellEntry* cells, uint64_t count,
                                  double cell_size, Vec3d position, double radius) {
  const VectorArray& p = geometry->positions;
  const int64_t ci = cell_of(position.x, cell_size), cj = cell_of(position.y, cell_size),
                ck = cell_of(position.z, cell_size);
  double best = radius * radius;
  int32_t found = -1;
  for (int64_t i = ci - 1; i <= ci + 1; ++i) {
    for (int64_t j = cj - 1; j <= cj + 1; ++j) {
      for (int64_t k = ck - 1; k <= ck + 1; ++k) {
        const BevelCellEntry key{i, j, k, 0};
        const BevelCellEntry* first = std::lower_bound(
            cells, cells + count, key, [](const BevelCellEntry& a, const BevelCellEntry& b) { return compare_cells(a, b) < 0; });
        for (const BevelCellEntry* e = first; e < cells + count && compare_cells(*e, key) == 0; ++e) {
          const uint32_t q = static_cast<uint32_t>(e->point);
          // A negative index turns into a huge unsigned one and is skipped here with the others
          // past the end.
          if (q >= p.count) continue;
          const Vec3d d = Vec3d_sub(Vec3d{p.x.data[q], p.y.data[q], p.z.data[q]}, position);
          const double d2 = Vec3d_length_sq(d);
          // On equal distances the entry visited last wins.
          if (d2 <= best) {
            best = d2;
            found = static_cast<int32_t>(q);
          }
        }
      }
    }
  }
  return found;
}

int32_t Bevel_grow_buffer(void** buffer, uint32_t* capacity, uint64_t n, size_t element_size) {
  if (*capacity >= n && (*buffer || n == 0)) return 1;
  // The doubled capacity must still fit the 32-bit count.
  uint64_t grown = *capacity ? *capacity : kBevelGrowMinimum;
  while (grown < n) grown *= 2;
  // This can refuse an n that fits: from a capacity of 3,000,000,000, one more entry doubles to
  // 6,000,000,000.
  if (grown > UINT32_MAX) return 0;
  uint64_t cap = *capacity;
  if (!Heap_reserve_doubling(buffer, &cap, n, element_size, kBevelGrowMinimum)) return 0;
  *capacity = static_cast<uint32_t>(cap);
  return 1;
}

// Creates the carve state on first use and returns the same one afterwards; BevelState_free
// releases it. After a failed allocation the field stays null, so a later call tries again.
CarveState* BevelState_carve(BevelState* s) {
  if (s->carve_state) return s->carve_state;
  CarveState* c = static_cast<CarveState*>(Heap_calloc(1, sizeof(CarveState)));
  if (!c) return nullptr;
  c->scale = 1.0;
  c->failing_face = -1;
  s->carve_state = c;
  return c;
}

// Releases the buffers the state owns, then resets the struct so no stale pointer or count
// remains. A new buffer field needs its release added here, before the reset drops the pointer.
void BevelState_free(BevelState* s) {
  CarveState_free(s->carve_state);
  s->carve_state = nullptr;
  Heap_free(s->face_normals);
  Heap_free(s->face_degenerate);
  Heap_free(s->edge_class);
  Heap_free(s->edge_bevel);
  Heap_free(s->bevel_edges);
  Heap_free(s->point_vertex);
  Heap_free(s->vertices);
  void* slot_tables[] = {s->slot_edge, s->slot_face, s->slot_corner, s->slot_face_last, s->slot_corner_last,
                         s->slot_dir, s->slot_normal, s->slot_offset_kind, s->slot_reflex, s->slot_profile_kind,
                         s->slot_end_b, s->slot_control, s->slot_point_b, s->slot_point_control,
                         s->slot_point_inner, s->slot_step_lo, s->slot_step_hi, s->slot_alias, s->slot_offset,
                         s->slot_point};
  for (void* t : slot_tables) Heap_free(t);
  Heap_free(s->edge_profile_points);
  Heap_free(s->edge_profile_centres);
  Heap_free(s->new_points);
  Heap_free(s->new_point_origin);
  Heap_free(s->point_merge);
  Heap_free(s->ring_points);
  Heap_free(s->ring_profile);
  Heap_free(s->ring_param);
  Heap_free(s->grid_points);
  for (auto& table : s->channel_values) {
    for (float* values : table) Heap_free(values);
  }
  *s = BevelState{};
}

bool Bevel_carry_attributes(Geometry* g, Geometry* before) {
  const TransferOptions none{0, 0, 0.0f};
  return Transfer_attributes_checked(g, before, &none) != 0;
}

bool Bevel_fresh_normals(Geometry* g) {
  VectorArray n = MeshOps_vertex_normals(g);
  // A length other than the point count is taken as failure, and the old normals stay in place.
  if (VectorArray_length(&n) != VectorArray_length(&g->positions)) {
    VectorArray_free(&n);
    return false;
  }
  VectorArray_free(&g->normals);
  // The struct copy hands the new arrays to the geometry, so n must not be freed after this.
  g->normals = n;
  g->has_normals = 1;
  return true;
}

}  // namespace brim
