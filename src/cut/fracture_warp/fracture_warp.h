// The fracture's warped working space and the small operations on a shell's
// triangle soup.
//
// A shell point p is worked on at W(p) = Metric (p + D(p)): D is a smooth
// gradient-noise displacement (several octaves, optional ridges, optionally
// squeezed along an axis) and Metric the cell scale and axis stretch. Each
// factor applies only when its record flag says so. The record is written
// once by its setup and afterwards only read, so any number of threads may
// evaluate and unwarp with it.
#pragma once

#include <cstdint>

#include "cut/fracture_records/fracture_records.h"

namespace brim {

// ------------------------------------------------------------ noise warp

// Fills the octaves, seeds and axis matrix and normalises the amplitude so
// the displacement's largest Jacobian norm is amplitude x 0.72 (split
// between the first octave and the rest by the detail). `shared` (two
// values, or null) replaces the record's own measurement. Leaves the record
// inactive for amplitude 0 or a feature size that is not finite and
// positive. The metric fields are left alone.
void FractureNoiseWarp_setup(FractureNoiseWarp* warp, float amplitude, double feature_size, float detail,
                             float ridge, const float axis[3], float axis_stretch, uint64_t seed,
                             const double* shared);
// Largest Frobenius norm of the displacement's Jacobian over a fixed set of
// 3072 sample points.
double FractureNoiseWarp_measure(const FractureNoiseWarp* warp);
// D(p), and its Jacobian (row major) when jacobian is not null.
void FractureNoiseWarp_eval(double out[3], const FractureNoiseWarp* warp, double x, double y, double z,
                            double jacobian[9]);
// Source-space point of a working-space point: the inverse metric, then a
// few Newton steps on x + D(x) = y when the warp is active.
void FractureNoiseWarp_unwarp(double out[3], const FractureNoiseWarp* warp, const double y[3]);
// Gradient noise on the integer lattice, roughly in [-1, 1] and 0 at every
// lattice point; the analytic gradient when gradient is not null. Far-off
// coordinates are clamped before they become lattice integers.
float FractureNoise_gradient(double x, double y, double z, uint32_t seed, float gradient[3]);

// ------------------------------------------------------------ metric

// M[i][j] = (delta_ij + (factor - 1) a_i a_j) s_j with its inverse; the
// identity (flag set) for scale exactly (1, 1, 1) and |factor - 1| <= 1e-9,
// or when the matrix cannot be inverted.
void FractureMetric_setup(FractureNoiseWarp* warp, const float scale[3], const float axis[3], float factor);

// ------------------------------------------------------------ soup

// Numbers the soup's undirected edges (by lower end, then higher end) and
// fills edge ends and corner edges. *watertight: every edge has two
// half-edges; *oriented: and they run opposite ways. 0 on memory failure.
int FractureShell_build_edges(FractureShell* shell, int32_t* watertight, int32_t* oriented);
double FractureShell_signed_volume(const FractureShell* shell);
// Warped positions of points [first, point count); 0 on memory failure.
int FractureShell_warp_points(FractureShell* shell, uint32_t first);
void FractureShell_warp_points_range(FractureShell* shell, uint64_t lo, uint64_t hi);

// ------------------------------------------------------------ key map

int PointIdMap_init(PointIdMap* map, uint64_t n);
void PointIdMap_free(PointIdMap* map);
// The key's value slot (0xFFFFFFFF when just inserted, *inserted = 1), or
// null when growing fails.
uint32_t* PointIdMap_find_or_insert(PointIdMap* map, uint64_t key, int32_t* inserted);

}  // namespace brim
