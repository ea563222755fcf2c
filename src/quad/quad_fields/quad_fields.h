// Range kernels of the quad builder's fields on one QuadFieldLevel: the
// 4-fold orientation field (connection terms, colour-class sweeps,
// prolongation, targets and per-edge quarter turns) and the position field
// (second tangents, middle points, sweeps and lattice translations). Each
// body works on [lo, hi) and writes only its own entries, or, for the
// sweeps, one colour class, so any split of a range gives the same result.
#pragma once

#include <cstdint>

namespace brim {

struct QuadFieldLevel;
struct QuadLattice;

struct QuadComplex {
  float re, im;
};

// Turns tangent q from the plane of n_from into the plane of n_to.
void QuadField_transport(const float q[3], const float n_from[3], const float n_to[3], float out[3]);
// e^{4i phi} of q in the frame (t, n x t); (1, 0) for a q without tangent part.
QuadComplex QuadField_angle4(const float q[3], const float t[3], const float n[3]);

struct QuadEdgeTermsContext {
  const QuadFieldLevel* level;
  float* connection_re;  // one per adjacency entry
  float* connection_im;
};
void QuadField_edge_terms_range(QuadEdgeTermsContext* ctx, uint64_t lo, uint64_t hi);

struct QuadComplexSmoothContext {
  const uint32_t* class_start;  // first colour-order position of the class
  QuadFieldLevel* level;
  const float* target_re;
  const float* target_im;
  const float* connection_re;
  const float* connection_im;
};
// Range: positions within the class.
void QuadField_complex_smooth_range(QuadComplexSmoothContext* ctx, uint64_t lo, uint64_t hi);

struct QuadProlongContext {
  const uint32_t* parent;  // coarse vertex per fine vertex
  const QuadFieldLevel* coarse;
  QuadFieldLevel* fine;  // field parts sized by the caller
};
void QuadField_prolong_orientation_range(QuadProlongContext* ctx, uint64_t lo, uint64_t hi);

struct QuadOrientationTargetsContext {
  const uint8_t* feature_kinds;
  const float* crease_directions;  // 3 per vertex
  const uint32_t* feature_offsets;
  const uint32_t* feature_entries;
  const float* crease_weight;
  const float* curvature_weight;
  const float* fit_points;  // 3 per vertex
  const float* length_scale;
  QuadFieldLevel* level;
};
// Kind 1 creases and kind 2 corners get targets and position constraints;
// other vertices a principal-direction target when the curvature weight
// is positive.
void QuadField_orientation_targets_range(QuadOrientationTargetsContext* ctx, uint64_t lo, uint64_t hi);

struct QuadEdgeRotationContext {
  QuadLattice* lattice;  // rotations and axis flags sized to the edges
  const QuadFieldLevel* level;
};
void QuadField_edge_rotation_range(QuadEdgeRotationContext* ctx, uint64_t lo, uint64_t hi);

// ------------------------------------------------------------ positions

// Point nearest the midpoint of p_i and p_j on both tangent planes.
void QuadField_middle_point(const float pi[3], const float ni[3], const float pj[3], const float nj[3], float out[3]);

struct QuadTangentContext {
  float* second_tangents;  // 3 per vertex
  const QuadFieldLevel* level;
  float* middle_points;  // 3 per adjacency entry
};
void QuadField_tangent_range(QuadTangentContext* ctx, uint64_t lo, uint64_t hi);

struct QuadPositionSmoothContext {
  const uint32_t* class_start;
  QuadFieldLevel* level;
  const float* second_tangents;
  const float* scale;
  const float* middle_points;
  const float* inverse_scale;
};
void QuadField_position_smooth_range(QuadPositionSmoothContext* ctx, uint64_t lo, uint64_t hi);

struct QuadCellPair {
  int32_t ia, ib, ja, jb;
};
QuadCellPair QuadField_position_index_pair(const float pi[3], const float ni[3], const float qi[3], const float oi[3],
                                           const float pj[3], const float nj[3], const float qj[3], const float oj[3],
                                           float s, float inv_s);

struct QuadEdgeTranslationContext {
  QuadLattice* lattice;
  const QuadFieldLevel* level;
  const float* scale;
  const float* inverse_scale;
};
void QuadField_edge_translation_range(QuadEdgeTranslationContext* ctx, uint64_t lo, uint64_t hi);

// Float to i32: NaN to 0, out of range saturated, so diverging fields
// never reach an undefined conversion.
int32_t QuadField_to_i32(float x);
// Rounds half away from zero.
float QuadField_round(float x);

}  // namespace brim

namespace brim {

// ------------------------------------------------------------ level-wide

// (cos 4 phi, sin 4 phi) of each vertex's target direction where its
// target weight is positive, zeros elsewhere; arrays sized n.
void QuadField_target_complex(const QuadFieldLevel* level, float* target_re, float* target_im);
// Hash behind the coarse solve's start field: its value mod 65536 over
// 65536 turns is vertex j's start angle.
uint32_t QuadField_start_hash(uint32_t j);
// Global solve of the complex field on the (coarsest) level: a target
// solve when targets are present, then inverse iterations with the mass
// term. A failed factorisation leaves (1, 0) everywhere.
void QuadField_coarse_solve(QuadFieldLevel* level);
// Gauss-Seidel sweeps of the complex field over the colour classes.
void QuadField_orient_smooth(QuadFieldLevel* level, uint32_t sweeps);
// Gauss-Seidel sweeps of the position field (spacing s) over the classes.
void QuadField_position_smooth(QuadFieldLevel* level, float s, uint32_t sweeps);

}  // namespace brim
