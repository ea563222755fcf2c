// calc_noisepoints_samples: the dart budget, the one-sample shortcut and the
// choice between the plain, weighted and random paths.
#include <cmath>
#include <limits>
#include <new>

#include <unistd.h>

#include "noisepoints_internal.h"

namespace noisepoints {

namespace {

// Float to count: anything at or past 2^64, infinite or not a number is
// "very many" (2^63), so a zero radius ends in the caps.
uint64_t to_count(float q) {
  // The negated less-than also catches not-a-number, for which every comparison is false. It has
  // to come before the conversion, because converting a float outside the integer's range is
  // undefined.
  if (!(q < 18446744073709551616.0f)) return uint64_t{1} << 63;
  if (q <= 0.0f) return 0;
  return static_cast<uint64_t>(q);
}

// One point from the seed's first dart, with a unit normal.
void one_sample(const TriangleData& mesh, int32_t seed, float radius, FinalSamples& out) {
  Xoroshiro rng(seed);
  const float u1 = rng.next_float(), u2 = rng.next_float(), u3 = rng.next_float();
  // The square root spreads points evenly over the triangle; u1 used directly would crowd them
  // towards corner 0.
  const float b = std::sqrt(u1);
  // The table has T + 1 slots, since slot 0 is not part of the search.
  const uint32_t T = static_cast<uint32_t>(mesh.area_table->size() - 1);
  uint32_t t;
  if (T <= (1u << 23)) {
    // A product rounded above the last running sum finds slot 0, whose entry is the last triangle,
    // so the lookup stays in range.
    t = static_cast<uint32_t>((*mesh.slot_triangle)[eytzinger_lower_bound(u3 * mesh.total_area,
                                                                          mesh.area_table->data(), T)]);
  } else {
    t = static_cast<uint32_t>(static_cast<double>(T - 1) * u3);
  }
  const int32_t* idx = mesh.indices->data() + 3 * static_cast<uint64_t>(t);
  // Barycentric weights that sum to 1: u1 = 0.25 and u2 = 0.5 give b = 0.5 and weights 0.5, 0.25,
  // 0.25.
  const float w0 = 1.0f - b, w1 = b * (1.0f - u2), w2 = b * u2;
  Vec3f p(w0 * mesh.x[idx[0]] + w1 * mesh.x[idx[1]] + w2 * mesh.x[idx[2]],
          w0 * mesh.y[idx[0]] + w1 * mesh.y[idx[1]] + w2 * mesh.y[idx[2]],
          w0 * mesh.z[idx[0]] + w1 * mesh.z[idx[1]] + w2 * mesh.z[idx[2]]);
  // Normals are stored per corner, so they are indexed by triangle and not through idx.
  const uint64_t c = 3 * static_cast<uint64_t>(t);
  Vec3f nrm(w0 * mesh.nx[c] + w1 * mesh.nx[c + 1] + w2 * mesh.nx[c + 2],
            w0 * mesh.ny[c] + w1 * mesh.ny[c + 1] + w2 * mesh.ny[c + 2],
            w0 * mesh.nz[c] + w1 * mesh.nz[c + 1] + w2 * mesh.nz[c + 2]);
  const float len2 = nrm[0] * nrm[0] + nrm[1] * nrm[1] + nrm[2] * nrm[2];
  // Corner normals that cancel stay zero here instead of becoming not-a-number through a division
  // by zero.
  if (len2 > 0.0f) {
    const float len = std::sqrt(len2);
    nrm = Vec3f(nrm[0] / len, nrm[1] / len, nrm[2] / len);
  }
  out.positions.push_back(p);
  out.normals.push_back(nrm);
  if (out.has_weights) out.radii.push_back(radius);
}

// Keeps the accepted darts, in dart order, and turns multipliers into radii.
void compact_accepted(const CellDartVector& cells, float radius, FinalSamples& out) {
  // Compacts in place: kept never passes i, so no unread dart is overwritten. This relies on
  // cells[i] describing dart i. With dart 1 of three rejected, dart 2 moves to slot 1.
  uint64_t kept = 0;
  for (uint64_t i = 0; i < cells.size(); ++i) {
    if (cells[i].key == kRejected) continue;
    out.positions[kept] = out.positions[i];
    out.normals[kept] = out.normals[i];
    out.radii[kept] = out.radii[i] * radius;
    ++kept;
  }
  out.positions.resize(kept);
  out.normals.resize(kept);
  out.radii.resize(kept);
}

}  // namespace

DartBudget dart_budget(float total_area, float radius, uint64_t limit, uint64_t factor) {
  // Factor times the area over the area of one disc: area 4, radius 0.1 and factor 10 give about
  // 1273 darts.
  DartBudget b{to_count(static_cast<float>(factor) * total_area / (radius * radius * kPi)), radius};
  // Saturates instead of wrapping, as a wrapped product could turn a huge limit into a tiny cap.
  const uint64_t cap = limit > std::numeric_limits<uint64_t>::max() / factor ? std::numeric_limits<uint64_t>::max()
                                                                             : factor * limit;
  if (b.darts > cap) {
    b.darts = cap;
    // The factor cancels out, since the darts are factor * limit: area 4 and limit 100 give a
    // radius of about 0.113 for either factor. Limit 0 gives zero darts and an infinite radius.
    b.radius = std::sqrt(total_area / (kPi * static_cast<float>(limit)));
  }
  // Tested after the limit, because factor * limit can itself exceed kMaxDarts; the radius is then
  // worked out again from the final count.
  if (b.darts > kMaxDarts) {
    b.darts = kMaxDarts;
    b.radius = std::sqrt(static_cast<float>(factor) * total_area / (kPi * static_cast<float>(kMaxDarts)));
  }
  return b;
}

bool darts_fit_in_memory(uint64_t darts, uint64_t bytes_per_dart, uint64_t memory) {
  // Dividing avoids an overflow in darts * bytes_per_dart. 40000 bytes at 40 per dart hold 1000
  // darts, not 1001.
  return bytes_per_dart == 0 || darts <= memory / bytes_per_dart;
}

}  // namespace noisepoints

FinalSamples calc_noisepoints_samples(const TriangleData& mesh, const QueryData& query, bool use_random) {
  using namespace noisepoints;
  FinalSamples out{};
  // Stands in for a null weights pointer, so the phases can be handed a valid, empty vector.
  static const FloatVector kNoWeights;
  const FloatVector& weights = mesh.weights ? *mesh.weights : kNoWeights;
  out.has_weights = weights.size() != 0;

  const DartBudget budget = dart_budget(mesh.total_area, query.radius, query.limit, use_random ? 1 : 10);
  const float radius = budget.radius;
  if (budget.darts < 10) {
    one_sample(mesh, query.seed, radius, out);
    return out;
  }

  // 40 bytes without weights, 44 with them; CellDart is padded to 16.
  const uint64_t per_dart = sizeof(CellDart) + 2 * sizeof(Vec3f) + (out.has_weights ? sizeof(float) : 0);
  const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGE_SIZE);
  // sysconf reports failure as -1, in which case the memory check is skipped.
  if (pages > 0 && page > 0 &&
      !darts_fit_in_memory(budget.darts, per_dart, static_cast<uint64_t>(pages) * static_cast<uint64_t>(page))) {
    throw std::bad_alloc();
  }

  // A shallow copy, so the weights pointer can be replaced without touching the caller's record;
  // the arrays stay borrowed.
  TriangleData m = mesh;
  m.weights = &weights;
  CellDartVector cells;
  Box box = Box_empty();
  const float trials = static_cast<float>(query.max_trials);
  if (out.has_weights) {
    throw_weighted_darts(budget.darts, m, query.seed, radius, query.max_radius, query.threshold, out, cells, box);
    // Must follow the throw, which leaves multipliers in out.radii and rejected darts in place.
    if (use_random) {
      compact_accepted(cells, radius, out);
      return out;
    }
    grid_eliminate_weighted(radius, cells, out, box, trials, query.return_radius);
  } else {
    throw_darts(budget.darts, m, query.seed, radius, query.max_radius, query.threshold, out, cells);
    if (use_random) return out;
    // The plain throw takes no box, so the grid spans the mesh bounds; the weighted one spans just
    // the accepted darts.
    for (int a = 0; a < 3; ++a) {
      box.min[a] = mesh.bounds_min[a];
      box.max[a] = mesh.bounds_max[a];
    }
    grid_eliminate(radius, cells, out, box, trials, query.return_radius);
  }
  return out;
}
