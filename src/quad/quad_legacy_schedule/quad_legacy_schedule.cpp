// Level-0 set-up, random starts, constraint propagation, the sweep
// schedule, and the normal smoothing and alignment constraints of level 0.
#include "quad/quad_legacy_schedule/quad_legacy_schedule.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>
#include <vector>

namespace brim {

namespace {

// Fills level 0 of the hierarchy, gives the orientation and position fields random starts on every
// level, and turns creases and boundaries into constraints. Normal smoothing needs the level-0
// graph and normals; alignment needs positions, normals, faces and opposites. Alignment writes
// targets and weights for level 0, and propagation then merges them pairwise into each coarser
// level through coarse_to_fine. Coarser levels must therefore exist before propagation runs.
constexpr uint32_t kNone = kQuadFieldInvalid;
constexpr uint64_t kGrain = 1024;

// NaN counts as set.
bool NonZero(float w) { return !(w == 0.0f); }
bool NonZero(const QuadFieldVec3& v) { return NonZero(v[0]) || NonZero(v[1]) || NonZero(v[2]); }

// Constraint arrays of every level, sized and cleared unless they already are.
void EnsureConstraints(QuadFieldHierarchy& h) {
  const size_t L = h.V.size();
  bool sized = h.orientation_targets.size() == L && h.position_targets.size() == L &&
               h.orientation_weights.size() == L && h.position_weights.size() == L;
  // The orientation weights stand for the length of all four arrays, so whatever resizes one has
  // to resize the others too.
  for (size_t l = 0; sized && l < L; ++l) sized = h.orientation_weights[l].size() == h.V[l].cols();
  // Returning early keeps what is stored, which is how level-0 constraints survive until
  // propagation.
  if (sized) return;
  h.orientation_targets.resize(L);
  h.position_targets.resize(L);
  h.orientation_weights.resize(L);
  h.position_weights.resize(L);
  QuadFieldHierarchy_clear_constraints(h);
}

}  // namespace

// ------------------------------------------------------------ level-0 set-up

void QuadFieldHierarchy_set_adjacency(QuadFieldHierarchy& h, QuadFieldAdjacency&& graph) {
  // Drops the coarser levels too, as they belong to the old graph.
  h.graphs.clear();
  h.graphs.push_back(std::move(graph));
}

// Swaps instead of copying, so the caller is left holding the previous faces.
void QuadFieldHierarchy_set_faces(QuadFieldHierarchy& h, QuadFieldMatrixu& F) { h.F.swap(F); }

void QuadFieldHierarchy_set_opposites(QuadFieldHierarchy& h, QuadFieldVectoru& opposite) { h.opposite.swap(opposite); }

void QuadFieldHierarchy_set_positions(QuadFieldHierarchy& h, QuadFieldMatrixf& V) {
  h.V.clear();
  h.V.push_back(std::move(V));
  // A moved-from matrix has no promised contents; this leaves the caller a definite empty one.
  V.resize(3, 0);
}

void QuadFieldHierarchy_set_normals(QuadFieldHierarchy& h, QuadFieldMatrixf& N) {
  h.N.clear();
  h.N.push_back(std::move(N));
  N.resize(3, 0);
}

void QuadFieldHierarchy_set_areas(QuadFieldHierarchy& h, const QuadFieldVectorf& A) {
  h.A.clear();
  h.A.push_back(A);
}

uint32_t QuadFieldHierarchy_vertex_count(const QuadFieldHierarchy& h, uint32_t level) {
  return h.vertex_count(level);
}

// ------------------------------------------------------------ random starts

void QuadField_init_random_orientation_range(const QuadFieldMatrixf& N, QuadFieldMatrixf& Q,
                                             const quad_parallel::blocked_range& r) {
  QuadFieldPcg32 rng;
  // One draw per vertex, so skipping r.begin() draws gives vertex i the same number however the
  // range is cut. Changing the draws per vertex means changing this offset.
  QuadFieldPcg32_advance(&rng, r.begin());
  for (uint32_t i = r.begin(); i < r.end(); ++i) {
    const float u = QuadFieldPcg32_next_float(&rng);
    // Maps u to a full turn: u = 0.25 gives a quarter turn, so the direction is about t.
    const float angle = static_cast<float>(static_cast<double>(2.0f * u) * M_PI);
    QuadFieldVec3 s, t;
    QuadField_coordinate_frame(QuadField_col(N, i), &s, &t);
    const float c = std::cos(angle), sn = std::sin(angle);
    QuadField_set_col(Q, i, c * s + sn * t);
  }
}

void QuadField_init_random_position_range(const QuadFieldMatrixf& N, const QuadFieldMatrixf& V, QuadFieldMatrixf& O,
                                          float scale, const quad_parallel::blocked_range& r) {
  QuadFieldPcg32 rng;
  // Two draws per vertex: a range starting at 500 skips 1000.
  QuadFieldPcg32_advance(&rng, static_cast<uint32_t>(2u * r.begin()));
  for (uint32_t i = r.begin(); i < r.end(); ++i) {
    const float u1 = QuadFieldPcg32_next_float(&rng);
    const float u2 = QuadFieldPcg32_next_float(&rng);
    // Offsets run from -1 to 1 in units of scale within the tangent plane. With u1 = 0.75 and u2 =
    // 0.5 the start lies half a scale along s.
    const float x = 2.0f * u1 - 1.0f, y = 2.0f * u2 - 1.0f;
    QuadFieldVec3 s, t;
    QuadField_coordinate_frame(QuadField_col(N, i), &s, &t);
    QuadField_set_col(O, i, QuadField_col(V, i) + (s * x + t * y) * scale);
  }
}

void QuadField_init_random_fields(QuadFieldHierarchy& h) {
  const uint32_t L = static_cast<uint32_t>(h.V.size());
  h.Q.resize(L);
  h.O.resize(L);
  for (uint32_t l = 0; l < L; ++l) {
    const uint32_t n = h.vertex_count(l);
    h.Q[l].resize(3, n);
    h.O[l].resize(3, n);
    quad_parallel::parallel_for(quad_parallel::blocked_range(0, n, 1), [&](const quad_parallel::blocked_range& r) {
      QuadField_init_random_orientation_range(h.N[l], h.Q[l], r);
    });
    quad_parallel::parallel_for(quad_parallel::blocked_range(0, n, 1), [&](const quad_parallel::blocked_range& r) {
      QuadField_init_random_position_range(h.N[l], h.V[l], h.O[l], h.scale, r);
    });
  }
}

void QuadFieldHierarchy_reset_solution(QuadFieldHierarchy& h) {
  QuadField_init_random_fields(h);
  h.sweep_variant = 0;
}

// ------------------------------------------------------------ constraints

QuadConstraintKernels QuadField_constraint_kernels(int rotational, int positional) {
  QuadConstraintKernels k{};
  switch (rotational) {
    case 2: k.orientation = &QuadField_compat_orientation_2; break;
    case 4: k.orientation = &QuadField_compat_orientation_4; break;
    case 6: k.orientation = &QuadField_compat_orientation_6; break;
    default: throw std::runtime_error("Unsupported symmetry!");
  }
  switch (positional) {
    case 3: k.position = &QuadField_compat_position_3; break;
    case 4: k.position = &QuadField_compat_position_4; break;
    default: throw std::runtime_error("Unsupported symmetry!");
  }
  return k;
}

void QuadField_propagate_constraints_range(QuadFieldHierarchy& h, uint32_t l, const QuadConstraintKernels& k,
                                           float scale, float inv_scale, const quad_parallel::blocked_range& r) {
  const QuadFieldMatrixf &V = h.V[l], &N = h.N[l], &CQ = h.orientation_targets[l], &CO = h.position_targets[l];
  const QuadFieldVectorf &CQw = h.orientation_weights[l], &COw = h.position_weights[l];
  const QuadFieldMatrixf &cV = h.V[l + 1], &cN = h.N[l + 1];
  const QuadFieldMatrixu& CF = h.coarse_to_fine[l];
  for (uint32_t m = r.begin(); m < r.end(); ++m) {
    const uint32_t i0 = CF(0, m), i1 = CF(1, m);
    // The kNone test comes first, because a coarse vertex with a single child has no second column
    // to read.
    const bool hq0 = NonZero(CQw(i0)), hq1 = i1 != kNone && NonZero(CQw(i1));
    const bool ho0 = NonZero(COw(i0)), ho1 = i1 != kNone && NonZero(COw(i1));

    QuadFieldVec3 cq{{0.0f, 0.0f, 0.0f}};
    float cqw = 0.0f;
    if (hq0 && hq1) {
      const QuadFieldVecPair p =
          k.orientation(QuadField_col(CQ, i0), QuadField_col(N, i0), QuadField_col(CQ, i1), QuadField_col(N, i1));
      cq = CQw(i0) * p.first + CQw(i1) * p.second;
      cqw = CQw(i0) + CQw(i1);
    } else if (hq0) {
      cq = QuadField_col(CQ, i0);
      cqw = CQw(i0);
    } else if (hq1) {
      cq = QuadField_col(CQ, i1);
      cqw = CQw(i1);
    }
    if (NonZero(cq)) {
      const QuadFieldVec3 n = QuadField_col(cN, m);
      // Removes the part along the coarse normal, then restores unit length: with n = (0, 0, 1),
      // (3, 4, 5) becomes (3, 4, 0) and then (0.6, 0.8, 0). This is also why the blend above is
      // not divided by its weight.
      cq = cq - n * QuadFieldVec3_dot(n, cq);
      const float sq = QuadFieldVec3_squared_norm(cq);
      if (sq > kQuadFieldTinyLength && sq > 0.0f) {
        const float len = std::sqrt(sq);
        cq = {{cq[0] / len, cq[1] / len, cq[2] / len}};
      }
    }

    QuadFieldVec3 co{{0.0f, 0.0f, 0.0f}};
    float cow = 0.0f;
    if (ho0 && ho1) {
      const QuadFieldVecPair p = k.position(QuadField_col(V, i0), QuadField_col(N, i0), QuadField_col(CQ, i0),
                                            QuadField_col(CO, i0), QuadField_col(V, i1), QuadField_col(N, i1),
                                            QuadField_col(CQ, i1), QuadField_col(CO, i1), scale, inv_scale);
      // A position is a point and is not normalised later, so the blend has to be divided by the
      // total weight.
      const float sum = COw(i0) + COw(i1);
      const QuadFieldVec3 w = COw(i0) * p.first + COw(i1) * p.second;
      co = {{w[0] / sum, w[1] / sum, w[2] / sum}};
      cow = sum;
    } else if (ho0) {
      co = QuadField_col(CO, i0);
      cow = COw(i0);
    } else if (ho1) {
      co = QuadField_col(CO, i1);
      cow = COw(i1);
    }
    if (NonZero(co)) {
      const QuadFieldVec3 n = QuadField_col(cN, m), v = QuadField_col(cV, m);
      // Slides the target along n into the tangent plane through v: with n = (0, 0, 1) and v = (0,
      // 0, 2), (1, 1, 5) becomes (1, 1, 2).
      co = co - n * QuadFieldVec3_dot(n, co - v);
    }

    // Two children of weight 1 sum to 2 but are stored as 1, so a merged vertex counts no more
    // than a single one on the next level.
    h.orientation_weights[l + 1](m) = cqw > 0.0f ? 1.0f : cqw;
    h.position_weights[l + 1](m) = cow > 0.0f ? 1.0f : cow;
    QuadField_set_col(h.orientation_targets[l + 1], m, cq);
    QuadField_set_col(h.position_targets[l + 1], m, co);
  }
}

void QuadField_propagate_constraints(QuadFieldHierarchy& h, int rotational, int positional) {
  // Done before h is touched, so an unsupported symmetry throws with the constraints unchanged.
  const QuadConstraintKernels k = QuadField_constraint_kernels(rotational, positional);
  const uint32_t L = static_cast<uint32_t>(h.V.size());
  if (L == 0) return;
  EnsureConstraints(h);
  const float scale = h.scale, inv_scale = 1.0f / h.scale;
  // Levels must go in order, since the targets written for l + 1 are the input of the next step.
  for (uint32_t l = 0; l + 1 < L; ++l) {
    quad_parallel::parallel_for(quad_parallel::blocked_range(0, h.vertex_count(l + 1), kGrain),
                                [&](const quad_parallel::blocked_range& r) {
                                  QuadField_propagate_constraints_range(h, l, k, scale, inv_scale, r);
                                });
  }
}

void QuadFieldHierarchy_propagate_constraints(QuadFieldHierarchy& h, int rotational, int positional) {
  QuadField_propagate_constraints(h, rotational, positional);
}

// ------------------------------------------------------------ schedule

void QuadFieldHierarchy_optimize(QuadFieldHierarchy& h, QuadFieldKind field, uint32_t iterations) {
  // Zero iterations selects the default of 6.
  QuadHierarchy_solve_fields(h, field, iterations == 0 ? 6 : iterations);
}

// ------------------------------------------------------------ level-0 preparation

void QuadField_smooth_field_normals(QuadFieldHierarchy& h, const std::set<uint32_t>& crease_vertices) {
  const QuadFieldMatrixf& N = h.N[0];
  const QuadFieldAdjacency& g = h.graphs[0];
  // Results go to a copy while reads use the old normals, so vertex order has no influence.
  // Skipped vertices keep their normal through this copy.
  QuadFieldMatrixf M = N;
  const uint32_t n = static_cast<uint32_t>(N.cols());
  for (uint32_t j = 0; j < n; ++j) {
    if (crease_vertices.count(j)) continue;
    const QuadFieldVec3 nj = QuadField_col(N, j);
    QuadFieldVec3 a{{0.0f, 0.0f, 0.0f}};
    float s = 0.0f;
    for (const QuadFieldLink* link = g.rows[j]; link != g.rows[j + 1]; ++link) {
      const QuadFieldVec3 nk = QuadField_col(N, link->id);
      // Neighbours facing more than 90 degrees away get no weight. If none has any, the vertex is
      // left as it is.
      const float w = std::max(0.0f, QuadFieldVec3_dot(nj, nk));
      a = a + w * nk;
      s += w;
    }
    if (!(s > 0.0f)) continue;
    // The neighbour average counts as much as the vertex's own normal: (0, 0, 1) with one
    // neighbour (0.6, 0, 0.8) gives (0.6, 0, 1.8), about (0.316, 0, 0.949) once normalised.
    const QuadFieldVec3 m = nj + QuadFieldVec3{{a[0] / s, a[1] / s, a[2] / s}};
    const float sq = QuadFieldVec3_squared_norm(m);
    if (sq > 1e-12f) {
      const float len = std::sqrt(sq);
      QuadField_set_col(M, j, {{m[0] / len, m[1] / len, m[2] / len}});
    }
  }
  // N refers into h.N, which this call clears, so N must not be read afterwards.
  QuadFieldHierarchy_set_normals(h, M);
}

void QuadField_set_alignment_constraints(QuadFieldHierarchy& h, std::set<uint32_t>& crease_vertices,
                                         const std::set<uint64_t>& crease_edges, bool align_boundaries) {
  if (!align_boundaries && crease_edges.empty()) return;
  const QuadFieldMatrixf &V = h.V[0], &N = h.N[0];
  const uint32_t n = static_cast<uint32_t>(V.cols());
  // Has to precede the references below, because it may resize the arrays they point into.
  EnsureConstraints(h);
  QuadFieldMatrixf& CQ = h.orientation_targets[0];
  QuadFieldMatrixf& CO = h.position_targets[0];

  std::vector<QuadFieldVec3> R(n);
  std::vector<float> a4(2 * size_t{n}, 0.0f), a2(2 * size_t{n}, 0.0f), length(n, 0.0f);
  for (uint32_t v = 0; v < n; ++v) {
    const QuadFieldVec3 nv = QuadField_col(N, v);
    int i = 0;
    for (int c = 1; c < 3; ++c) {
      if (std::fabs(nv[c]) > std::fabs(nv[i])) i = c;
    }
    // Builds a unit tangent from the largest normal component i and another one j; taking the
    // largest keeps len away from zero. For (0, 0, 1), i = 2 and j = 0 give (1, 0, 0).
    const int j = i == 0 ? 1 : 0;
    const float len = std::sqrt(nv[i] * nv[i] + nv[j] * nv[j]);
    QuadFieldVec3 r{{0.0f, 0.0f, 0.0f}};
    r[i] = -nv[j] / len;
    r[j] = nv[i] / len;
    R[v] = r;
  }

  const uint32_t half_edges = static_cast<uint32_t>(3 * h.F.cols());
  for (uint32_t e = 0; e < half_edges; ++e) {
    const uint32_t a = h.F(e % 3, e / 3), b = h.F((e + 1) % 3, e / 3);
    const uint32_t o = h.opposite(e);
    const bool flagged = crease_edges.count(QuadField_edge_key(a, b)) != 0;
    // An inner crease edge is taken once, from its lower half-edge: for the pair 4 and 10, at 4.
    // Flagged edges on the boundary count even when align_boundaries is off.
    const bool used = (align_boundaries && o == kNone) || (flagged && (o == kNone || o >= e));
    if (!used) continue;
    // Comes before the length test, so the ends of very short crease edges are recorded too.
    if (flagged) {
      crease_vertices.insert(a);
      crease_vertices.insert(b);
    }
    QuadFieldVec3 d = QuadField_col(V, b) - QuadField_col(V, a);
    const float sq = QuadFieldVec3_squared_norm(d);
    if (sq < 1e-20f) continue;
    const float l = std::sqrt(sq);
    d = {{d[0] / l, d[1] / l, d[2] / l}};
    for (uint32_t v : {a, b}) {
      const QuadFieldVec3 t = QuadFieldVec3_cross(QuadField_col(N, v), R[v]);
      const float x = QuadFieldVec3_dot(d, R[v]), y = QuadFieldVec3_dot(d, t);
      const float r = x * x + y * y;
      // The edge runs almost along the normal here and has no usable tangent direction.
      if (r < 1e-12f) continue;
      // Double-angle formulas, applied twice, give 2 and 4 times the edge's angle without
      // trigonometry. At 30 degrees c2 = 0.5 and s2 = 0.866, and the four-fold pair is (-0.5,
      // 0.866), or 120 degrees. Directions 90 degrees apart share the same four-fold value, so
      // perpendicular edges reinforce each other.
      const float c2 = (x * x - y * y) / r, s2 = 2.0f * x * y / r;
      a4[2 * v] += l * (c2 * c2 - s2 * s2);
      a4[2 * v + 1] += l * (2.0f * c2 * s2);
      a2[2 * v] += l * c2;
      a2[2 * v + 1] += l * s2;
      length[v] += l;
      // Pins the target to the vertex itself; it takes effect through the weight set in the last
      // loop.
      QuadField_set_col(CO, v, QuadField_col(V, v));
    }
  }

  for (uint32_t v = 0; v < n; ++v) {
    if (length[v] == 0.0f) continue;
    const float ax = a4[2 * v], ay = a4[2 * v + 1];
    // Directions that cancel give no answer: equal lengths at 0 and 45 degrees map to 0 and 180.
    // The weights of such a vertex are not changed.
    if (std::sqrt(ax * ax + ay * ay) < 1e-6f * length[v]) continue;
    float phi = std::atan2(ay, ax) / 4.0f;
    // Dividing by 4 leaves phi open by quarter turns, and the two-fold sum picks the one nearer
    // the edges. A single edge at 90 degrees gives phi = 0 with a2 = (-l, 0); the test is
    // negative, so phi becomes 90 degrees.
    if (std::sin(2.0f * phi) * a2[2 * v + 1] + std::cos(2.0f * phi) * a2[2 * v] < 0.0f) phi += 1.5707964f;
    const QuadFieldVec3 nv = QuadField_col(N, v);
    QuadField_set_col(CQ, v, std::cos(phi) * R[v] + std::sin(phi) * QuadFieldVec3_cross(nv, R[v]));
    h.orientation_weights[0](v) = 1.0f;
    h.position_weights[0](v) = 1.0f;
  }
}

}  // namespace brim
