// The position field's kernels: second tangents and middle points, the
// colour-class sweep that snaps neighbouring lattice nodes together, and
// the integer lattice translation of every lattice edge.
#include <cmath>
#include <limits>

#include "quad/quad_carrier/quad_carrier.h"
#include "quad/quad_fields/quad_fields.h"
#include "quad/quad_lattice/quad_lattice.h"
#include "runtime/math/array3.h"

namespace brim {
namespace {

// Squared distance of two candidate nodes: the one compared value of the
// best-pair searches.
float NodeDistance2(const float* a, const float* b) {
  const float d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return Array3f_dot(d, d);
}

constexpr float kFarDistance = 3.4e38f;

struct Cell {
  int32_t a, b;
};

// Floor cell of x against the node o with axes (q, t2).
Cell FloorCell(const float* x, const float* o, const float* q, const float* t2, float inv_s) {
  const float d[3] = {x[0] - o[0], x[1] - o[1], x[2] - o[2]};
  // Floor, not truncation, keeps cells the same size across zero: -0.3 belongs to cell -1, not 0.
  return {QuadField_to_i32(std::floor(Array3f_dot(d, q) * inv_s)),
          QuadField_to_i32(std::floor(Array3f_dot(d, t2) * inv_s))};
}

void Node(const float* o, const float* q, const float* t2, float s, float a, float b, float* out) {
  for (int k = 0; k < 3; ++k) out[k] = o[k] + s * (a * q[k] + b * t2[k]);
}

// Corner codes 0 to 3 for each side: bit 0 steps along the orientation, bit 1 along the second
// tangent, so 2 means (0, 1).
struct BestPair {
  int c, d;
};

// 4 x 4 search of the corner nodes above two base nodes; c outer, strict.
BestPair ClosestCorners(const float* base_i, const float* qi, const float* t2i, const float* base_j, const float* qj,
                        const float* t2j, float s, float* best_i, float* best_j) {
  // best_i and best_j are written only when a pair wins. If no distance beats the start value, as
  // with NaN, they stay as the caller left them and both codes stay 0.
  float best = kFarDistance;
  BestPair bp{0, 0};
  for (int c = 0; c < 4; ++c) {
    float ci[3];
    Node(base_i, qi, t2i, s, static_cast<float>(c & 1), static_cast<float>(c >> 1), ci);
    for (int d = 0; d < 4; ++d) {
      float cj[3];
      Node(base_j, qj, t2j, s, static_cast<float>(d & 1), static_cast<float>(d >> 1), cj);
      const float dist = NodeDistance2(ci, cj);
      if (dist < best) {
        best = dist;
        bp = {c, d};
        for (int k = 0; k < 3; ++k) best_i[k] = ci[k], best_j[k] = cj[k];
      }
    }
  }
  return bp;
}

}  // namespace

int32_t QuadField_to_i32(float x) {
  if (!(x == x)) return 0;
  // The largest int32_t has no exact float, so the bound is 2^31 with >=; -2^31 itself is
  // representable and goes through the cast.
  if (x >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
  if (x < -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(x);
}

float QuadField_round(float x) { return std::round(x); }

// Starts from the midpoint and subtracts the multiples of both normals that solve the two plane
// equations. With pi = (0,0,0), ni = (0,0,1), pj = (1,0,-1) and nj = (1,0,0), D and B are -1, E is
// 0 and the result is about (1,0,0), which lies on both planes.
void QuadField_middle_point(const float pi[3], const float ni[3], const float pj[3], const float nj[3], float out[3]) {
  const float dij[3] = {pj[0] - pi[0], pj[1] - pi[1], pj[2] - pi[2]};
  const float D = Array3f_dot(ni, dij);
  const float B = -Array3f_dot(nj, dij);
  const float E = Array3f_dot(ni, nj);
  // The 1e-4 keeps the division finite for parallel normals; on a flat patch D and B are 0 and the
  // plain midpoint comes out.
  const float F = 1.0f / (1.0f - E * E + 1e-4f);
  const float li = 2 * (D - B * E) * F, lj = 2 * (B - D * E) * F;
  for (int k = 0; k < 3; ++k) out[k] = 0.5f * (pi[k] + pj[k]) - 0.25f * (li * ni[k] + lj * nj[k]);
}

// Reads the orientations but not the position field, so one pass serves all position sweeps as
// long as the orientations stay fixed.
void QuadField_tangent_range(QuadTangentContext* ctx, uint64_t lo, uint64_t hi) {
  const QuadFieldLevel& L = *ctx->level;
  for (uint64_t v = lo; v < hi; ++v) {
    Array3f_cross(&L.normals[3 * v], &L.orientations[3 * v], &ctx->second_tangents[3 * v]);
    for (uint32_t k = L.adjacency_offsets[v]; k < L.adjacency_offsets[v + 1]; ++k) {
      const uint32_t j = L.adjacency_columns[k];
      QuadField_middle_point(&L.positions[3 * v], &L.normals[3 * v], &L.positions[3 * j], &L.normals[3 * j],
                             &ctx->middle_points[3 * k]);
    }
  }
}

void QuadField_position_smooth_range(QuadPositionSmoothContext* ctx, uint64_t lo, uint64_t hi) {
  QuadFieldLevel& L = *ctx->level;
  const float s = *ctx->scale, inv_s = *ctx->inverse_scale;
  for (uint64_t h = lo; h < hi; ++h) {
    const uint32_t v = ctx->class_start[h];
    const float* nv = &L.normals[3 * v];
    const float* pv = &L.positions[3 * v];
    const float* qv = &L.orientations[3 * v];
    const float* t2v = &ctx->second_tangents[3 * v];
    float x[3] = {L.position_field[3 * v], L.position_field[3 * v + 1], L.position_field[3 * v + 2]};
    float W = 0;
    const auto to_plane = [&] {
      const float d[3] = {x[0] - pv[0], x[1] - pv[1], x[2] - pv[2]};
      const float dn = Array3f_dot(nv, d);
      for (int k = 0; k < 3; ++k) x[k] -= dn * nv[k];
    };
    for (uint32_t k = L.adjacency_offsets[v]; k < L.adjacency_offsets[v + 1]; ++k) {
      const uint32_t j = L.adjacency_columns[k];
      const float* m = &ctx->middle_points[3 * k];
      const float* oj = &L.position_field[3 * j];
      const float* qj = &L.orientations[3 * j];
      const float* t2j = &ctx->second_tangents[3 * j];
      // x moves with each neighbour, so v's cell around the middle point is found again each time.
      const Cell cv = FloorCell(m, x, qv, t2v, inv_s);
      const Cell cj = FloorCell(m, oj, qj, t2j, inv_s);
      float bv[3], bj[3];
      Node(x, qv, t2v, s, static_cast<float>(cv.a), static_cast<float>(cv.b), bv);
      Node(oj, qj, t2j, s, static_cast<float>(cj.a), static_cast<float>(cj.b), bj);
      float best_v[3] = {bv[0], bv[1], bv[2]}, best_j[3] = {bj[0], bj[1], bj[2]};
      ClosestCorners(bv, qv, t2v, bj, qj, t2j, s, best_v, best_j);
      const float wk = L.adjacency_weights[k];
      // Running weighted mean of the matched nodes. W starts at 0, so the first neighbour's node
      // replaces x outright; with equal weights the third enters as (best_j + 2 best_v) / 3.
      for (int c = 0; c < 3; ++c) x[c] = (best_j[c] * wk + best_v[c] * W) / (W + wk);
      W += wk;
      // A neighbour's node can lie off v's tangent plane, so the mean is projected back before the
      // next floor.
      to_plane();
    }
    // Constraints come after the averaging and override it: kind 2 takes its fixed point, kind 1
    // the foot of x on the crease line, which needs a unit direction.
    const uint8_t kind = L.constraint_kinds[v];
    if (kind == 2) {
      for (int c = 0; c < 3; ++c) x[c] = L.constraint_points[3 * v + c];
    } else if (kind == 1) {
      const float* cp = &L.constraint_points[3 * v];
      const float* cd = &L.constraint_directions[3 * v];
      const float d[3] = {cp[0] - x[0], cp[1] - x[1], cp[2] - x[2]};
      const float t = Array3f_dot(cd, d);
      for (int c = 0; c < 3; ++c) x[c] = cp[c] - cd[c] * t;
      to_plane();
    }
    // Shifting x by whole cells describes the same lattice, so the node nearest the vertex is
    // stored, which stops it from drifting away. With s = 2 and an offset of 3.2 along qv,
    // round(1.6) = 2 moves x by 4 and leaves it 0.8 away. Without a weighted neighbour the old
    // node stays.
    if (W > 0) {
      const float d[3] = {pv[0] - x[0], pv[1] - x[1], pv[2] - x[2]};
      const float a = QuadField_round(Array3f_dot(d, qv) / s), b = QuadField_round(Array3f_dot(d, t2v) / s);
      Node(x, qv, t2v, s, a, b, &L.position_field[3 * v]);
    }
  }
}

// Both sides floor against the same middle point, so the search compares nodes in one area. qj
// must already be turned to match qi, otherwise the two index pairs count along different axes.
QuadCellPair QuadField_position_index_pair(const float pi[3], const float ni[3], const float qi[3], const float oi[3],
                                           const float pj[3], const float nj[3], const float qj[3], const float oj[3],
                                           float s, float inv_s) {
  float m[3], t2i[3], t2j[3];
  QuadField_middle_point(pi, ni, pj, nj, m);
  Array3f_cross(ni, qi, t2i);
  Array3f_cross(nj, qj, t2j);
  const Cell ci = FloorCell(m, oi, qi, t2i, inv_s);
  const Cell cj = FloorCell(m, oj, qj, t2j, inv_s);
  float bi[3], bj[3], best_i[3], best_j[3];
  Node(oi, qi, t2i, s, static_cast<float>(ci.a), static_cast<float>(ci.b), bi);
  Node(oj, qj, t2j, s, static_cast<float>(cj.a), static_cast<float>(cj.b), bj);
  const BestPair bp = ClosestCorners(bi, qi, t2i, bj, qj, t2j, s, best_i, best_j);
  // Cells near the i32 limits wrap like the packed words do.
  const auto add = [](int32_t a, int b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); };
  // Each index is the floor cell plus the winning corner's step: cell (3, -1) with code 2 gives
  // (3, 0).
  return {add(ci.a, bp.c & 1), add(ci.b, bp.c >> 1), add(cj.a, bp.d & 1), add(cj.b, bp.d >> 1)};
}

// Needs the edge_rotations that QuadField_edge_rotation_range writes: j's axes are turned by them
// so that both index pairs count along matching axes.
void QuadField_edge_translation_range(QuadEdgeTranslationContext* ctx, uint64_t lo, uint64_t hi) {
  const QuadFieldLevel& L = *ctx->level;
  QuadLattice& G = *ctx->lattice;
  const float s = *ctx->scale, inv_s = *ctx->inverse_scale;
  for (uint64_t e = lo; e < hi; ++e) {
    const uint32_t i = G.edge_endpoints[2 * e], j = G.edge_endpoints[2 * e + 1];
    const float* nj = &L.normals[3 * j];
    const float* q0 = &L.orientations[3 * j];
    float q[3], b[3];
    Array3f_cross(nj, q0, b);
    switch (G.edge_rotations[e] & 3) {
      case 0: for (int k = 0; k < 3; ++k) q[k] = q0[k]; break;
      case 1: for (int k = 0; k < 3; ++k) q[k] = b[k]; break;
      case 2: for (int k = 0; k < 3; ++k) q[k] = -q0[k]; break;
      default: for (int k = 0; k < 3; ++k) q[k] = -b[k]; break;
    }
    const QuadCellPair c = QuadField_position_index_pair(&L.positions[3 * i], &L.normals[3 * i], &L.orientations[3 * i],
                                                         &L.position_field[3 * i], &L.positions[3 * j], nj, q,
                                                         &L.position_field[3 * j], s, inv_s);
    // Unsigned subtraction wraps where a signed one could overflow; 3 - 5 becomes 0xFFFFFFFE, the
    // bits of -2.
    const uint32_t u = static_cast<uint32_t>(c.ia) - static_cast<uint32_t>(c.ja);
    const uint32_t v = static_cast<uint32_t>(c.ib) - static_cast<uint32_t>(c.jb);
    // The first difference sits in the low 32 bits, the second in the high ones; as u is unsigned,
    // a negative difference does not sign-extend into v.
    G.edge_translations[e] = static_cast<uint64_t>(u) | (static_cast<uint64_t>(v) << 32);
  }
}

}  // namespace brim
