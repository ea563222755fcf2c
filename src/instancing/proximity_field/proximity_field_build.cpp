// Building the proximity field: bounds, the layout choice, and the counting
// sort of the points into cell order for the dense grid and the bricks.
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "instancing/proximity_field/proximity_field.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// Turns a point set into arrays sorted by grid cell, so that the points of one cell form a
// contiguous run. The build measures the bounds, derives the grid dimensions and picks a dense
// grid or hashed bricks; both give every point a 32-bit cell number and share one counting sort.
// Buffers outlive a rebuild and only grow when too small, while the header is reset first and its
// layout and point count are set only once sorting has succeeded. A record must be zeroed by
// ProximityField_init before its first build.
static_assert(sizeof(ProximityBrick) == 80, "brick record of 80 bytes");
static_assert(sizeof(ProximityBrickSlot) == 16, "table slot of 16 bytes");

constexpr float kDefaultCellsPerPoint = 8.0f;
constexpr uint32_t kDefaultCellBase = 4096;
constexpr uint32_t kDefaultMaxDenseCells = 33554432u;  // 2^25
constexpr double kMaxU32 = 4294967295.0;
constexpr double kMaxCellTotal = 4611686018427387904.0;  // 2^62
constexpr uint64_t kFirstBrickCapacity = 256;
constexpr uint64_t kFirstTableCapacity = 16;

// Grows a buffer to at least n elements; the contents need not survive.
template <class T>
int Grow(T** data, uint64_t* capacity, uint64_t n) {
  if (*data && *capacity >= n) return 1;
  // Keeps the byte count below from wrapping; on this and the next failure, pointer and capacity
  // keep their old values.
  if (n > SIZE_MAX / sizeof(T)) return 0;
  void* p = Heap_realloc(*data, static_cast<size_t>(n * sizeof(T)));
  if (!p) return 0;
  *data = static_cast<T*>(p);
  *capacity = n;
  return 1;
}

// The four sorted copies share one capacity, the two per-point arrays
// another; a partial failure drops the capacity so the next build
// reallocates them all.
int GrowSorted(ProximityField* f, uint64_t n) {
  if (f->xs && f->ys && f->zs && f->index && f->sorted_capacity >= n) return 1;
  // The local capacities start at 0 so that each Grow call reallocates, even for a buffer that
  // already exists. The shared capacity is written only after all four outcomes are known.
  uint64_t a = 0, b = 0, c = 0, d = 0;
  const int ok = Grow(&f->xs, &a, n) && Grow(&f->ys, &b, n) && Grow(&f->zs, &c, n) && Grow(&f->index, &d, n);
  f->sorted_capacity = ok ? n : 0;
  return ok;
}

int GrowPerPoint(ProximityField* f, uint64_t n) {
  if (f->point_cell && f->point_local && f->point_capacity >= n) return 1;
  uint64_t a = 0, b = 0;
  const int ok = Grow(&f->point_cell, &a, n) && Grow(&f->point_local, &b, n);
  f->point_capacity = ok ? n : 0;
  return ok;
}

// Clears what describes the built field but leaves buffers and their capacities alone, so the next
// build can reuse them.
void ResetHeader(ProximityField* f) {
  f->layout = kProximityLayoutNone;
  f->origin[0] = f->origin[1] = f->origin[2] = 0.0f;
  f->cell_size = 0.0f;
  f->inverse_cell_size = 0.0f;
  f->nx = f->ny = f->nz = 0;
  f->point_count = 0;
  f->occupied_cells = 0;
  f->max_cell_points = 0;
  f->dense_cell_count = 0;
  f->brick_count = 0;
}

// The cell coordinate of a value along one axis, clamped to dim - 1.
inline uint32_t CellCoord(float v, float origin, double inverse, uint32_t dim) {
  const double c = std::floor((static_cast<double>(v) - static_cast<double>(origin)) * inverse);
  // Written as a negation so that NaN also falls into cell 0 and never reaches the integer cast.
  if (!(c > 0.0)) return 0;
  const double top = static_cast<double>(dim - 1);
  return c >= top ? dim - 1 : static_cast<uint32_t>(c);
}

// Counting sort of the points by their cell (cell_of(i)) into the sorted
// copies: offsets gets cells + 1 entries, the cursor cells entries.
template <class CellOf>
int CountingSort(ProximityField* f, const VectorArray* pts, uint64_t cells, uint32_t** offsets,
                 uint64_t* offset_capacity, CellOf cell_of) {
  if (!Grow(offsets, offset_capacity, cells + 1) || !Grow(&f->cursor, &f->cursor_capacity, cells)) return 0;
  uint32_t* off = *offsets;
  std::memset(off, 0, static_cast<size_t>((cells + 1) * sizeof(uint32_t)));
  const uint64_t n = pts->x.count;
  // Counts go one slot up, so the running sum below turns them into start offsets in place. Counts
  // 2, 0, 3 give offsets 0, 2, 2, 5: cell 1 is the empty run [2, 2) and cell 2 is [2, 5).
  for (uint64_t i = 0; i < n; ++i) ++off[cell_of(i) + 1];
  uint64_t most = 0, occupied = 0;
  for (uint64_t c = 0; c < cells; ++c) {
    const uint32_t k = off[c + 1];
    if (k) ++occupied;
    if (k > most) most = k;
    off[c + 1] = off[c] + k;
  }
  // The scatter advances a copy of the starts, because the offsets themselves must survive as the
  // run table.
  std::memcpy(f->cursor, off, static_cast<size_t>(cells * sizeof(uint32_t)));
  const float* x = pts->x.data;
  const float* y = pts->y.data;
  const float* z = pts->z.data;
  for (uint64_t i = 0; i < n; ++i) {
    // Points are taken in input order, so within a cell the sorted index values ascend. cell_of
    // must return the same cell here as in the counting pass, or a run would spill into its
    // neighbour.
    const uint32_t s = f->cursor[cell_of(i)]++;
    f->xs[s] = x[i];
    f->ys[s] = y[i];
    f->zs[s] = z[i];
    f->index[s] = static_cast<uint32_t>(i);
  }
  f->max_cell_points = most;
  f->occupied_cells = occupied;
  return 1;
}

}  // namespace

void ProximityFieldSettings_init(ProximityFieldSettings* s) {
  if (!s) return;
  s->cell_size = 1.0f;
  s->cells_per_point = kDefaultCellsPerPoint;
  s->cell_base = kDefaultCellBase;
  s->max_dense_cells = kDefaultMaxDenseCells;
}

void ProximityField_init(ProximityField* field) {
  if (field) std::memset(field, 0, sizeof(*field));
}

void ProximityField_free(ProximityField* f) {
  if (!f) return;
  Heap_free(f->xs);
  Heap_free(f->ys);
  Heap_free(f->zs);
  Heap_free(f->index);
  Heap_free(f->dense_offsets);
  Heap_free(f->bricks);
  Heap_free(f->brick_offsets);
  Heap_free(f->table);
  Heap_free(f->point_cell);
  Heap_free(f->point_local);
  Heap_free(f->cursor);
  ProximityField_init(f);
}

uint64_t ProximityField_brick_hash(uint32_t bx, uint32_t by, uint32_t bz) {
  // Each axis has its own multiplier, so permuted coordinates do not simply cancel out. The shifts
  // afterwards bring high bits down, which matters because the table masks off all but the low
  // bits.
  uint64_t h = static_cast<uint64_t>(bx) * 0x9e3779b185ebca87ull ^ static_cast<uint64_t>(by) * 0xc2b2ae3d27d4eb4full ^
               static_cast<uint64_t>(bz) * 0x165667b19e3779f9ull;
  h ^= h >> 30;
  h *= 0xbf58476d1ce4e5b9ull;
  h ^= h >> 27;
  h *= 0x94d049bb133111ebull;
  h ^= h >> 31;
  return h;
}

uint32_t ProximityField_brick_rank(const ProximityBrick* b, uint32_t local) {
  const uint32_t layer = local >> 6, bit = local & 63;
  uint32_t r = 0;
  for (uint32_t l = 0; l < layer; ++l) r += static_cast<uint32_t>(std::popcount(b->occupancy[l]));
  // Local 70 is layer 1, bit 6: all of layer 0 plus the lowest six bits of layer 1. Skipping bit 0
  // also means local 512 would count the whole brick without reading past the last layer.
  if (bit) r += static_cast<uint32_t>(std::popcount(b->occupancy[layer] & ((1ull << bit) - 1)));
  return r;
}

const ProximityBrick* ProximityField_find_brick(const ProximityField* f, uint32_t bx, uint32_t by, uint32_t bz) {
  if (!f || !f->table || f->table_capacity == 0) return nullptr;
  const uint64_t mask = f->table_capacity - 1;
  // Linear probing ends at the first empty slot, so it relies on the table never being full;
  // ProximityField_build_sparse sizes it for that.
  for (uint64_t s = ProximityField_brick_hash(bx, by, bz) & mask;; s = (s + 1) & mask) {
    const ProximityBrickSlot& t = f->table[s];
    if (t.brick_plus_one == 0) return nullptr;
    if (t.bx == bx && t.by == by && t.bz == bz) return &f->bricks[t.brick_plus_one - 1];
  }
}

int ProximityField_find_or_add_brick(ProximityField* f, uint32_t bx, uint32_t by, uint32_t bz, uint32_t* brick) {
  const uint64_t mask = f->table_capacity - 1;
  uint64_t s = ProximityField_brick_hash(bx, by, bz) & mask;
  for (;; s = (s + 1) & mask) {
    const ProximityBrickSlot& t = f->table[s];
    if (t.brick_plus_one == 0) break;
    if (t.bx == bx && t.by == by && t.bz == bz) {
      *brick = t.brick_plus_one - 1;
      return 1;
    }
  }
  if (f->brick_count >= 0xFFFFFFFFull) return 0;
  // Growing may move the brick array, so callers get a brick number rather than a pointer. The
  // table slot is filled only after the record exists, which leaves the table unchanged on
  // failure.
  if (!Heap_reserve_doubling(&f->bricks, &f->brick_capacity, f->brick_count + 1, kFirstBrickCapacity)) return 0;
  const uint32_t k = static_cast<uint32_t>(f->brick_count++);
  ProximityBrick& b = f->bricks[k];
  std::memset(&b, 0, sizeof(b));
  b.bx = bx;
  b.by = by;
  b.bz = bz;
  f->table[s] = ProximityBrickSlot{bx, by, bz, k + 1};
  *brick = k;
  return 1;
}

int ProximityField_build_dense(ProximityField* f, const VectorArray* pts, uint64_t cells) {
  const double inv = f->inverse_cell_size;
  const float* x = pts->x.data;
  const float* y = pts->y.data;
  const float* z = pts->z.data;
  const uint64_t n = pts->x.count;
  const uint64_t nx = f->nx, ny = f->ny;
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t cx = CellCoord(x[i], f->origin[0], inv, f->nx);
    const uint64_t cy = CellCoord(y[i], f->origin[1], inv, f->ny);
    const uint64_t cz = CellCoord(z[i], f->origin[2], inv, f->nz);
    // x varies fastest, so neighbouring cells of a row have neighbouring numbers and their runs
    // join up. With nx 4 and ny 3, cell (2, 1, 1) is (1 * 3 + 1) * 4 + 2 = 18.
    f->point_cell[i] = static_cast<uint32_t>((cz * ny + cy) * nx + cx);
  }
  if (!CountingSort(f, pts, cells, &f->dense_offsets, &f->dense_offset_capacity,
                    [f](uint64_t i) { return f->point_cell[i]; }))
    return 0;
  f->layout = kProximityLayoutDense;
  f->dense_cell_count = cells;
  f->brick_count = 0;
  return 1;
}

int ProximityField_build_sparse(ProximityField* f, const VectorArray* pts) {
  const uint64_t n = pts->x.count;
  uint64_t cap = kFirstTableCapacity;
  // There is at most one brick per point, so more than 2n slots keep the table under half full
  // without rehashing. Seven points fit the first 16 slots; eight need at least 17 and get 32.
  if (2 * n >= kFirstTableCapacity)
    while (cap < 2 * n + 1) cap *= 2;
  if (!Grow(&f->table, &f->table_capacity, cap)) return 0;
  f->table_capacity = cap;  // the probe mask follows the size in use
  std::memset(f->table, 0, static_cast<size_t>(cap * sizeof(ProximityBrickSlot)));
  f->brick_count = 0;
  const double inv = f->inverse_cell_size;
  const float* x = pts->x.data;
  const float* y = pts->y.data;
  const float* z = pts->z.data;
  for (uint64_t i = 0; i < n; ++i) {
    const uint32_t cx = CellCoord(x[i], f->origin[0], inv, f->nx);
    const uint32_t cy = CellCoord(y[i], f->origin[1], inv, f->ny);
    const uint32_t cz = CellCoord(z[i], f->origin[2], inv, f->nz);
    uint32_t b = 0;
    if (!ProximityField_find_or_add_brick(f, cx >> 3, cy >> 3, cz >> 3, &b)) return 0;
    // Cell (9, 2, 17) lies in brick (1, 0, 2) with local 1 * 64 + 2 * 8 + 1 = 81, which is bit 17
    // of layer 1. The largest local is 511, so it fits the 16-bit array.
    const uint32_t local = (cz & 7) * 64 + (cy & 7) * 8 + (cx & 7);
    f->bricks[b].occupancy[local >> 6] |= 1ull << (local & 63);
    f->point_cell[i] = b;
    f->point_local[i] = static_cast<uint16_t>(local);
  }
  uint64_t total = 0;
  for (uint64_t b = 0; b < f->brick_count; ++b) {
    // Bases can be summed only after every point has set its bit, and the ranks below need the
    // finished occupancy as well. Occupied cells are thus numbered without gaps, brick by brick in
    // creation order.
    f->bricks[b].base = static_cast<uint32_t>(total);
    for (uint64_t w : f->bricks[b].occupancy) total += static_cast<uint64_t>(std::popcount(w));
    if (total > 0xFFFFFFFFull) return 0;
  }
  // The per-point slot now holds the compact cell.
  for (uint64_t i = 0; i < n; ++i) {
    const ProximityBrick& b = f->bricks[f->point_cell[i]];
    f->point_cell[i] = b.base + ProximityField_brick_rank(&b, f->point_local[i]);
  }
  if (!CountingSort(f, pts, total, &f->brick_offsets, &f->brick_offset_capacity,
                    [f](uint64_t i) { return f->point_cell[i]; }))
    return 0;
  f->layout = kProximityLayoutBricks;
  f->dense_cell_count = 0;
  return 1;
}

int ProximityField_build(ProximityField* f, const VectorArray* pts, const ProximityFieldSettings* settings) {
  if (!f) return 0;
  if (!pts || pts->x.count != pts->y.count || pts->x.count != pts->z.count) {
    ResetHeader(f);
    return 0;
  }
  ProximityFieldSettings s;
  ProximityFieldSettings_init(&s);
  // Caller settings replace the defaults as a whole, so a zero field stays zero.
  if (settings) s = *settings;
  ResetHeader(f);
  if (!(s.cell_size > 0.0f) || !std::isfinite(s.cell_size)) return 0;
  f->cell_size = s.cell_size;
  f->inverse_cell_size = 1.0f / s.cell_size;
  const uint64_t n = pts->x.count;
  // An empty set succeeds with layout none, and its data pointers are not looked at.
  if (n == 0) return 1;
  auto fail = [f] {
    ResetHeader(f);
    return 0;
  };
  if (n > 0xFFFFFFFFull || !pts->x.data || !pts->y.data || !pts->z.data) return fail();
  if (!GrowSorted(f, n + kProximitySentinels) || !GrowPerPoint(f, n)) return fail();
  // This is enough for bricks, whose occupied cells cannot outnumber the points. A dense grid may
  // have more cells than points, in which case CountingSort grows the cursor again.
  if (!Grow(&f->cursor, &f->cursor_capacity, n)) return fail();

  const float* x = pts->x.data;
  const float* y = pts->y.data;
  const float* z = pts->z.data;
  float lo[3] = {x[0], y[0], z[0]}, hi[3] = {x[0], y[0], z[0]};
  for (uint64_t i = 0; i < n; ++i) {
    const float v[3] = {x[i], y[i], z[i]};
    for (int k = 0; k < 3; ++k) {
      if (!std::isfinite(v[k])) return fail();
      lo[k] = v[k] < lo[k] ? v[k] : lo[k];
      hi[k] = v[k] > hi[k] ? v[k] : hi[k];
    }
  }
  const double inv = f->inverse_cell_size;
  uint32_t dims[3];
  for (int k = 0; k < 3; ++k) {
    // The + 1 gives the highest point a cell of its own: an extent of 2.5 with cell size 1 makes 3
    // cells, and the maximum falls in cell 2.
    const double d = std::floor((static_cast<double>(hi[k]) - static_cast<double>(lo[k])) * inv) + 1.0;
    // The negated tests reject NaN too, which arises as 0 * infinity when a tiny cell size
    // overflows its inverse and the points have no extent on this axis.
    if (!(d >= 1.0) || !(d <= kMaxU32)) return fail();
    dims[k] = static_cast<uint32_t>(d);
    f->origin[k] = lo[k];
  }
  f->nx = dims[0];
  f->ny = dims[1];
  f->nz = dims[2];
  // The product is formed in double because three 32-bit dimensions can exceed 64 bits.
  const double cells = static_cast<double>(dims[0]) * dims[1] * dims[2];
  const double factor = s.cells_per_point > 0.0f ? s.cells_per_point : 0.0;
  // With the defaults, 1000 points allow 8 * 1000 + 4096 = 12096 cells: a 20 x 20 x 20 grid (8000)
  // becomes dense, a 30 x 30 x 30 one (27000) goes to bricks. The 32-bit limit is needed because
  // point_cell stores the dense cell number.
  const bool dense = factor * static_cast<double>(n) + s.cell_base >= cells && cells <= s.max_dense_cells &&
                     cells <= kMaxU32 && cells <= kMaxCellTotal;
  const int ok = dense ? ProximityField_build_dense(f, pts, static_cast<uint64_t>(cells))
                       : ProximityField_build_sparse(f, pts);
  if (!ok) return fail();
  f->point_count = n;
  // The padding lets an 8-wide read start at any sorted point, the last one included, without
  // leaving the arrays.
  for (uint64_t k = n; k < n + kProximitySentinels; ++k) {
    f->xs[k] = f->ys[k] = f->zs[k] = FLT_MAX;
    f->index[k] = kProximityNoIndex;
  }
  return 1;
}

void ProximityField_stats(ProximityFieldStats* st, const ProximityField* f) {
  if (!st) return;
  std::memset(st, 0, sizeof(*st));
  if (!f) return;
  st->layout = f->layout;
  st->point_count = f->point_count;
  st->occupied_cells = f->occupied_cells;
  st->brick_count = f->brick_count;
  st->max_cell_points = f->max_cell_points;
  // Six bytes per point are the 4-byte cell and the 2-byte local number. Capacities are counted
  // rather than used entries, so brick storage kept from an earlier build still shows up under a
  // dense layout.
  st->index_bytes = 6 * f->point_capacity + 4 * f->cursor_capacity + sizeof(ProximityBrick) * f->brick_capacity +
                    sizeof(ProximityBrickSlot) * f->table_capacity + 4 * f->brick_offset_capacity +
                    4 * f->dense_offset_capacity;
  st->sorted_bytes = 16 * f->sorted_capacity;
  const uint32_t dims[3] = {f->nx, f->ny, f->nz};
  for (int k = 0; k < 3; ++k) {
    st->min_corner[k] = f->origin[k];
    // This is the grid's far corner, not the points' maximum: an extent of 2.5 with cell size 1
    // reports origin + 3.
    st->max_corner[k] = f->origin[k] + static_cast<float>(dims[k]) * f->cell_size;
  }
  st->cell_size = f->cell_size;
}

}  // namespace brim
