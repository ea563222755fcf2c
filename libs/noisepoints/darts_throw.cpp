// The dart phase: the process-wide table of random numbers and the darts
// that pick a triangle by area, a uniform point in it and its normal.
#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>

#include "noisepoints_internal.h"
#include "parallel_patterns/parallel_patterns.h"

namespace noisepoints {

// The addition is done unsigned so that a large seed wraps instead of overflowing; both words are
// then sign-extended. Seed -1 gives s1 = 158. The two words cannot both be zero, a state next()
// would never leave.
Xoroshiro::Xoroshiro(int32_t seed)
    : s0(static_cast<uint64_t>(static_cast<int64_t>(seed))),
      s1(static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(seed) + 159u)))) {}

// The result is the sum of the words before the update. t must be taken before s0 is overwritten,
// since both new words depend on it.
uint64_t Xoroshiro::next() {
  const uint64_t r = s0 + s1;
  const uint64_t t = s1 ^ s0;
  s0 = std::rotl(s0, 55) ^ t ^ (t << 14);
  s1 = std::rotl(t, 36);
  return r;
}

// The top 23 bits become the mantissa of a float in [1, 2), and subtracting 1 gives multiples of
// 2^-23 in [0, 1), never 1 itself. With only the top bit set, 1.5 - 1 gives 0.5.
float Xoroshiro::next_float() {
  const uint32_t bits = 0x3F800000u | static_cast<uint32_t>(next() >> 41);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f - 1.0f;
}

// The bounds are inverted so that the first point replaces both, and merging a box that met no
// point changes nothing.
Box Box_empty() {
  constexpr float big = 3.4028235e38f;
  return Box{{big, big, big}, {-big, -big, -big}};
}

// Finds the slot of the first running sum, in triangle order, that is not below x. Areas 1, 2, 3
// give sums 3, 1, 6 in slots 1 to 3; for x = 2 the descent goes 1, 2, 5 and ends at slot 1, the
// sum 3.
uint32_t eytzinger_lower_bound(float x, const float* table, uint32_t T) {
  uint64_t k = 1;
  while (k <= T) {
    // Slots 16k to 16k + 15 are the descendants four levels down. The address may lie past the
    // table; a prefetch does not fault on that.
    __builtin_prefetch(table + 16 * k);
    k = 2 * k + (x > table[k] ? 1 : 0);
  }
  // Drops the trailing right turns and the left turn before them, returning to the last slot where
  // x was not greater: 5 is binary 101, shifted by 2 gives 1. If every turn went right the result
  // is 0, the slot build_area_table gives the last triangle.
  k >>= std::countr_one(k) + 1;
  return static_cast<uint32_t>(k);
}

namespace {

// Drawn once per seed, kept between calls, never shrunk. The lock spans a
// refill and the darts that read it, so overlapping calls with different
// seeds cannot pull the numbers from under each other.
struct DartTable {
  std::mutex lock;
  FloatVector values;
  // With count 0, a real request for seed -1 still triggers a fill.
  int32_t seed = -1;
  int32_t count = 0;
};

DartTable& dart_table() {
  static DartTable table;
  return table;
}

// The caller must hold the table's lock. A longer table of the same seed serves a smaller n with
// its first triples; a larger n is redrawn from the start, so dart i keeps its numbers whatever n
// is.
void refill_if_needed(DartTable& table, uint64_t n, int32_t seed) {
  if (table.seed == seed && static_cast<uint64_t>(table.count) >= n) return;
  table.values.clear();
  table.values.resize(3 * n);
  Xoroshiro rng(seed);
  float* v = table.values.data();
  for (uint64_t i = 0; i < n; ++i) {
    const float u1 = rng.next_float();
    // The square root makes the points uniform, as the area cut off near corner 0 grows with the
    // square of b. It is stored already taken, so later calls reuse it.
    v[3 * i] = std::sqrt(u1);
    v[3 * i + 1] = rng.next_float();
    v[3 * i + 2] = rng.next_float();
  }
  table.seed = seed;
  table.count = static_cast<int32_t>(n);
}

// Everything a dart needs, read-only.
struct DartContext {
  const TriangleData& mesh;
  // Points into the shared table, so a context is usable only while the table's lock is held.
  const float* rnd;
  uint32_t T;
  bool by_area;

  // Triangle t and the barycentric weights of dart i.
  uint32_t pick(uint64_t i, float w[3]) const {
    const float b = rnd[3 * i], u2 = rnd[3 * i + 1], u3 = rnd[3 * i + 2];
    uint32_t t;
    if (by_area) {
      // A zero-area triangle repeats the sum before it, and the search settles on the earlier of
      // equal sums.
      t = static_cast<uint32_t>(
          (*mesh.slot_triangle)[eytzinger_lower_bound(u3 * mesh.total_area, mesh.area_table->data(), T)]);
    } else {
      // Past 2^23 triangles the search would outgrow the float steps of u3.
      t = static_cast<uint32_t>(static_cast<double>(T - 1) * u3);
    }
    // The weights add up to 1: b = 0.5 and u2 = 0.5 give 0.5, 0.25, 0.25.
    w[0] = 1.0f - b;
    w[1] = (1.0f - u2) * b;
    w[2] = b * u2;
    return t;
  }

  void place(uint32_t t, const float w[3], Vec3f& p, Vec3f& nrm) const {
    const int32_t* idx = mesh.indices->data() + 3 * static_cast<uint64_t>(t);
    const int32_t i0 = idx[0], i1 = idx[1], i2 = idx[2];
    p = Vec3f(w[0] * mesh.x[i0] + w[1] * mesh.x[i1] + w[2] * mesh.x[i2],
              w[0] * mesh.y[i0] + w[1] * mesh.y[i1] + w[2] * mesh.y[i2],
              w[0] * mesh.z[i0] + w[1] * mesh.z[i1] + w[2] * mesh.z[i2]);
    // Normals are stored per triangle corner, not per vertex, so they bypass the index array. The
    // blend is left unnormalised; eliminate() scales the samples it keeps.
    const uint64_t c = 3 * static_cast<uint64_t>(t);
    nrm = Vec3f(w[0] * mesh.nx[c] + w[1] * mesh.nx[c + 1] + w[2] * mesh.nx[c + 2],
                w[0] * mesh.ny[c] + w[1] * mesh.ny[c + 1] + w[2] * mesh.ny[c + 2],
                w[0] * mesh.nz[c] + w[1] * mesh.nz[c + 1] + w[2] * mesh.nz[c + 2]);
  }
};

DartContext make_context(const TriangleData& mesh, const float* rnd) {
  const uint32_t T = static_cast<uint32_t>(mesh.area_table->size() - 1);
  return DartContext{mesh, rnd, T, T <= (1u << 23)};
}

}  // namespace

// Taking the lock keeps the pair consistent, and means waiting for any running dart phase.
void dart_table_state(int32_t* seed, int32_t* count) {
  DartTable& table = dart_table();
  std::lock_guard<std::mutex> hold(table.lock);
  *seed = table.seed;
  *count = table.count;
}

void throw_darts(uint64_t n, const TriangleData& mesh, int32_t seed, float radius, float max_radius,
                 float threshold, FinalSamples& out, CellDartVector& cells) {
  cells.resize(n);
  out.positions.resize(n);
  out.normals.resize(n);
  DartTable& table = dart_table();
  // Held until the parallel loop ends, because the workers read the table through ctx.
  std::lock_guard<std::mutex> hold(table.lock);
  refill_if_needed(table, n, seed);
  const DartContext ctx = make_context(mesh, table.values.data());
  brim::pp::parallel_for(uint64_t{0}, n, [&](uint64_t i) {
    float w[3];
    const uint32_t t = ctx.pick(i, w);
    // The key is a placeholder until eliminate() computes it from the position. The dart number
    // must travel along, since sorting reorders the cells.
    cells[i] = CellDart{0, static_cast<uint32_t>(i)};
    ctx.place(t, w, out.positions[i], out.normals[i]);
  });
}

void throw_weighted_darts(uint64_t n, const TriangleData& mesh, int32_t seed, float radius, float max_radius,
                          float threshold, FinalSamples& out, CellDartVector& cells, Box& box) {
  cells.resize(n, CellDart{0, 0});
  out.positions.resize(n);
  out.normals.resize(n);
  out.radii.resize(n);
  const float* W = mesh.weights->data();
  // Radii are handled as multiples of the base radius; nearly equal radii give exactly 1.
  const float R = std::fabs(max_radius - radius) >= 1.1920929e-7f ? max_radius / radius : 1.0f;
  DartTable& table = dart_table();
  std::lock_guard<std::mutex> hold(table.lock);
  refill_if_needed(table, n, seed);
  const DartContext ctx = make_context(mesh, table.values.data());
  // One box per worker lets the loop widen bounds without locking.
  brim::pp::combinable<Box> partial(Box_empty);
  brim::pp::parallel_for_ranges(uint64_t{0}, n, [&](uint64_t begin, uint64_t end) {
    Box& b = partial.local();
    for (uint64_t i = begin; i < end; ++i) {
      float w[3];
      const uint32_t t = ctx.pick(i, w);
      const int32_t* idx = mesh.indices->data() + 3 * static_cast<uint64_t>(t);
      const float omega = w[0] * W[idx[0]] + w[1] * W[idx[1]] + w[2] * W[idx[2]];
      if (threshold > omega) {
        // Position, normal and radius of a rejected dart are not written. eliminate() skips its
        // key and trims it from the end of the sorted list. A weight equal to the threshold is
        // kept.
        cells[i] = CellDart{kRejected, static_cast<uint32_t>(i)};
        continue;
      }
      cells[i].dart = static_cast<uint32_t>(i);
      Vec3f& p = out.positions[i];
      ctx.place(t, w, p, out.normals[i]);
      // Weight 1 gives factor 1 and weight 0 gives R. With R = 4, weight 0.25 gives 0.25 * -3 + 4
      // = 3.25.
      out.radii[i] = omega * (1.0f - R) + R;
      for (int a = 0; a < 3; ++a) {
        b.min[a] = std::fmin(b.min[a], p[a]);
        b.max[a] = std::fmax(b.max[a], p[a]);
      }
    }
  });
  // The caller's box is only widened, so it must arrive initialised; if every dart was rejected it
  // stays as it came.
  partial.combine_each([&](const Box& b) {
    for (int a = 0; a < 3; ++a) {
      box.min[a] = std::fmin(box.min[a], b.min[a]);
      box.max[a] = std::fmax(box.max[a], b.max[a]);
    }
  });
}

}  // namespace noisepoints
