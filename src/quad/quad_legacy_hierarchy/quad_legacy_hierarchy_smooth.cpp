// Per-level sweeps of the orientation and position fields over the colour
// phases, the prolongation one level down, the multilevel solve and the
// orientation singularities of the finest level.
#include <cmath>

#include "quad/quad_legacy_hierarchy/quad_legacy_hierarchy.h"

namespace brim {

namespace {

// Fills a slot of coarse_to_fine that has no child.
constexpr uint32_t kNone = kQuadFieldInvalid;
constexpr uint64_t kGrain = 1024;

// Any weight but +0 and -0 (NaN included) takes part.
bool NonZero(float w) { return !(w == 0.0f); }

// Expects n to have unit length: q = (1, 0, 1) with n = (0, 0, 1) gives (1, 0, 0).
QuadFieldVec3 Tangential(const QuadFieldVec3& q, const QuadFieldVec3& n) { return q - QuadFieldVec3_dot(n, q) * n; }

// A zero or NaN length fails the test, so q comes back unchanged instead of being divided by it.
QuadFieldVec3 NormalizedIfLong(const QuadFieldVec3& q) {
  const float len = std::sqrt(QuadFieldVec3_squared_norm(q));
  return len > kQuadFieldTinyLength ? QuadFieldVec3{{q[0] / len, q[1] / len, q[2] / len}} : q;
}

QuadFieldVec3 NormalizedIfNonZero(const QuadFieldVec3& q) {
  const float sq = QuadFieldVec3_squared_norm(q);
  if (!(sq > 0.0f)) return q;
  const float len = std::sqrt(sq);
  return {{q[0] / len, q[1] / len, q[2] / len}};
}

}  // namespace

// Builds a running weighted mean of the neighbours' directions in q, with t the weight taken in so
// far, and writes only column a of Q. Neighbours are read as they stand now, so those updated
// earlier in the sweep already count with their new values.
void QuadField_orientation_update(QuadFieldHierarchy& h, uint32_t l, uint32_t a) {
  const QuadFieldAdjacency& G = h.graphs[l];
  const QuadFieldMatrixf &N = h.N[l];
  QuadFieldMatrixf& Q = h.Q[l];
  const QuadFieldVec3 n = QuadField_col(N, a);
  QuadFieldVec3 q = QuadField_col(Q, a);
  float t = 0.0f;
  for (const QuadFieldLink* link = G.rows[a]; link != G.rows[a + 1]; ++link) {
    const float w = link->weight;
    // Without this skip, a zero weight met while t is still 0 would reduce q to the zero vector.
    if (!NonZero(w)) continue;
    // The pair may hold q after a quarter turn, so the mean goes on from p.first and not from q.
    // On the first link t is 0, and the old q only helps to pick the neighbour's representative.
    const QuadFieldVecPair p =
        QuadField_compat_orientation_4(q, n, QuadField_col(Q, link->id), QuadField_col(N, link->id));
    q = NormalizedIfLong(Tangential(t * p.first + w * p.second, n));
    t += w;
  }
  const QuadFieldVectorf& weights = h.orientation_weights[l];
  // An empty weight vector means the level has no targets. With c = 0.25 the mix is 0.75 of the
  // neighbour mean and 0.25 of the target.
  if (weights.size() != 0 && NonZero(weights[a])) {
    const float c = weights[a];
    const QuadFieldVecPair p = QuadField_compat_orientation_4(q, n, QuadField_col(h.orientation_targets[l], a), n);
    q = NormalizedIfLong(Tangential((1.0f - c) * p.first + c * p.second, n));
  }
  // Without weighted links t stays 0, and the stored direction is kept.
  if (t > 0.0f) QuadField_set_col(Q, a, q);
}

// Averages the neighbours' lattice origins into o, each shifted by whole cells to the best fitting
// corner first. Q is read and not changed, so orientations have to be solved before positions.
void QuadField_position_update(QuadFieldHierarchy& h, uint32_t l, uint32_t a, float scale, float inv_scale) {
  const QuadFieldAdjacency& G = h.graphs[l];
  const QuadFieldMatrixf &V = h.V[l], &N = h.N[l], &Q = h.Q[l];
  QuadFieldMatrixf& O = h.O[l];
  // The lattice kernels count cells along q and need a unit direction; a zero q stays zero.
  const QuadFieldVec3 v = QuadField_col(V, a), n = QuadField_col(N, a), q = NormalizedIfNonZero(QuadField_col(Q, a));
  QuadFieldVec3 o = QuadField_col(O, a);
  float t = 0.0f;
  for (const QuadFieldLink* link = G.rows[a]; link != G.rows[a + 1]; ++link) {
    const float w = link->weight;
    if (!NonZero(w)) continue;
    const uint32_t j = link->id;
    const QuadFieldVecPair p =
        QuadField_compat_position_4(v, n, q, o, QuadField_col(V, j), QuadField_col(N, j),
                                    NormalizedIfNonZero(QuadField_col(Q, j)), QuadField_col(O, j), scale, inv_scale);
    o = t * p.first + w * p.second;
    const float sum = t + w;
    // With t = 2 and w = 1 this gives (2 * p.first + p.second) / 3.
    if (sum > kQuadFieldTinyLength) o = {{o[0] / sum, o[1] / sum, o[2] / sum}};
    // The mean can leave the tangent plane through v, so o is put back onto it before the next
    // link uses it.
    o = o - QuadFieldVec3_dot(o - v, n) * n;
    t += w;
  }
  const QuadFieldVectorf& weights = h.position_weights[l];
  if (weights.size() != 0 && NonZero(weights[a])) {
    const float c = weights[a];
    const QuadFieldVec3 target = QuadField_col(h.position_targets[l], a),
                        d = QuadField_col(h.orientation_targets[l], a);
    const QuadFieldVec3 to = target - o;
    // Pulls o toward the target only across d and leaves it free to slide along d: to = (3, 4, 0),
    // d = (1, 0, 0) and c = 0.5 shift it by (0, 2, 0). d comes from the orientation targets, so
    // those must be filled too.
    o = o + c * (to - QuadFieldVec3_dot(to, d) * d);
    o = o - QuadFieldVec3_dot(o - v, n) * n;
  }
  // Moves o by whole cells to the node nearest v, which leaves the lattice itself unchanged.
  if (t > 0.0f) QuadField_set_col(O, a, QuadField_position_round4(o, q, n, v, scale, inv_scale));
}

void QuadHierarchy_smooth_orientations(QuadFieldHierarchy& h, uint32_t l) {
  // Phases run in turn, the vertices of one phase in parallel. This relies on no two linked
  // vertices sharing a phase, as an update reads its neighbours' columns of Q.
  for (const std::vector<uint32_t>& phase : h.phases[l]) {
    quad_parallel::parallel_for(quad_parallel::blocked_range(0, static_cast<uint32_t>(phase.size()), kGrain),
                                [&](uint32_t i) { QuadField_orientation_update(h, l, phase[i]); });
  }
}

void QuadHierarchy_smooth_positions(QuadFieldHierarchy& h, uint32_t l) {
  // The reciprocal is taken once for the whole sweep, so scale must not be zero.
  const float scale = h.scale, inv_scale = 1.0f / h.scale;
  for (const std::vector<uint32_t>& phase : h.phases[l]) {
    quad_parallel::parallel_for(quad_parallel::blocked_range(0, static_cast<uint32_t>(phase.size()), kGrain),
                                [&](uint32_t i) { QuadField_position_update(h, l, phase[i], scale, inv_scale); });
  }
}

void QuadHierarchy_prolong_vertex(QuadFieldHierarchy& h, uint32_t l, uint32_t a, QuadFieldKind field) {
  // Level l - 1 is written, so l must be at least 1. Parallel calls also rely on a fine vertex
  // having a single parent.
  const QuadFieldMatrixu& down = h.coarse_to_fine[l - 1];
  const QuadFieldMatrixf& fine_N = h.N[l - 1];
  for (int side = 0; side < 2; ++side) {
    const uint32_t f = down(side, a);
    if (f == kNone) continue;
    const QuadFieldVec3 m = QuadField_col(fine_N, f);
    if (field == QuadFieldKind::kPosition) {
      const QuadFieldVec3 o = QuadField_col(h.O[l], a);
      // Slides the parent's origin along m into the child's own tangent plane.
      QuadField_set_col(h.O[l - 1], f, o - QuadFieldVec3_dot(o - QuadField_col(h.V[l - 1], f), m) * m);
    } else {
      const QuadFieldVec3 x = Tangential(QuadField_col(h.Q[l], a), m);
      const float sq = QuadFieldVec3_squared_norm(x);
      // The limit is a squared length: when the tangential part is 1e-6 long or less, its
      // direction means little and the child keeps its old value.
      if (sq > 1e-12f) {
        const float len = std::sqrt(sq);
        QuadField_set_col(h.Q[l - 1], f, {{x[0] / len, x[1] / len, x[2] / len}});
      }
    }
  }
}

void QuadHierarchy_solve_fields(QuadFieldHierarchy& h, QuadFieldKind field, uint32_t sweeps) {
  if (sweeps == 0) sweeps = 6;
  // Three levels give l = 2, 1, 0, and an empty hierarchy runs nothing. Below the coarsest level,
  // the sweeps start from the values just prolonged.
  for (uint32_t l = h.levels(); l-- > 0;) {
    for (uint32_t k = 0; k < sweeps; ++k) {
      if (field == QuadFieldKind::kOrientation) {
        QuadHierarchy_smooth_orientations(h, l);
      } else {
        QuadHierarchy_smooth_positions(h, l);
      }
    }
    if (l == 0) break;
    quad_parallel::parallel_for(quad_parallel::blocked_range(0, h.vertex_count(l), kGrain),
                                [&](uint32_t a) { QuadHierarchy_prolong_vertex(h, l, a, field); });
  }
}

void QuadField_face_orientation_index(const QuadFieldHierarchy& h, QuadFieldOrientationIndex index_fn,
                                      std::mutex& lock, std::map<uint32_t, uint32_t>& singular_faces,
                                      const quad_parallel::blocked_range& faces) {
  const QuadFieldMatrixf &Q = h.Q[0], &N = h.N[0];
  for (uint32_t f = faces.begin(); f < faces.end(); ++f) {
    int32_t sum = 0;
    for (int k = 0; k < 3; ++k) {
      const uint32_t a = h.F(k, f), b = h.F((k + 1) % 3, f);
      const QuadFieldIndexPair p =
          index_fn(QuadField_col(Q, a), QuadField_col(N, a), QuadField_col(Q, b), QuadField_col(N, b));
      // Adds the quarter turns between the two ends of the edge: a pair of 1 and 3 adds 2.
      sum += p.second - p.first;
    }
    // The % operator keeps the sign of the sum, so -1 would stay -1; adding 4 turns it into 3.
    const uint32_t index = static_cast<uint32_t>(((sum % 4) + 4) % 4);
    if (index == 1 || index == 3) {
      // The map is shared between threads. It is keyed by face, so the order in which they arrive
      // does not affect the result.
      std::lock_guard<std::mutex> hold(lock);
      singular_faces[f] = index;
    }
  }
}

void QuadField_find_singularities(const QuadFieldHierarchy& h, std::map<uint32_t, uint32_t>& singular_faces,
                                  QuadFieldOrientationIndex index_fn) {
  singular_faces.clear();
  std::mutex lock;
  quad_parallel::parallel_for(quad_parallel::blocked_range(0, static_cast<uint32_t>(h.F.cols()), kGrain),
                              [&](const quad_parallel::blocked_range& r) {
                                QuadField_face_orientation_index(h, index_fn, lock, singular_faces, r);
                              });
}

}  // namespace brim
