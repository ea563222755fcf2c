// Curve data-blocks of the native import: legacy Curve splines (Bezier,
// poly, NURBS) sampled into polylines, and hair Curves geometry taken as it
// is, both into one BlendCurves record with a radius per point. The
// samplers are plain maths on caller-owned arrays and may run anywhere; the
// readers run on the scene walk's thread.
#pragma once

#include <cstdint>
#include <vector>

#include "blend/dna/dna.h"

namespace brim_blend {

// Most samples one spline may produce; a spline asking for more is skipped
// like an unreadable one (a file's point count times its resolution can ask
// for tens of billions).
constexpr uint64_t kBlendMaxSplineSamples = 16777216;
// Most control points or knots read from one spline.
constexpr int64_t kBlendMaxSplinePoints = 1048576;

// Appends r (+1 with include_end) samples of one cubic Bezier segment at
// t = i / r, r raised to 1 when below 2.
void Bezier_sample(const float p0[3], const float p1[3], const float p2[3], const float p3[3], int32_t resolution,
                   bool include_end, std::vector<float>* out);

// Appends the samples (x, y, z) of one NURBS spline of n control points
// stored as x, y, z, w each. Order is clamped into [2, n]; cyclic splines
// wrap their first order - 1 points and never repeat their start; endpoint
// clamps the knots of an open spline. A parameter where the weighted basis
// sums to (nearly) zero gives no sample.
void Blend_nurbs_sample(const float* control, int64_t n, int32_t order, bool cyclic, bool endpoint,
                        int32_t resolution, std::vector<float>* out);
// The number of parameters Blend_nurbs_sample evaluates (an upper bound on
// the samples it appends; equal unless weights vanish).
uint64_t Blend_nurbs_sample_count(int64_t n, int32_t order, bool cyclic, int32_t resolution);

// What one Nurb of a Curve is read against.
struct BlendNurbContext {
  const BlendFile* file = nullptr;
  const DnaLayout* layout = nullptr;
  int32_t resolution = 1;  // the Curve's, already raised to 1 below 2
  BlendCurves* record = nullptr;
};

// Samples one legacy spline into the record; always true, so a list walk
// goes on with the next spline. Splines of fewer than 2 samples, unreadable
// ones and those over kBlendMaxSplineSamples add nothing.
bool BlendImport_nurb(BlendNurbContext* context, const View& nurb);

// A Curve ("CU") or hair Curves ("CV") block's record, cached per block;
// -1 for an empty view.
int32_t BlendImporter_curves(BlendImporter* importer, const View& view);

}  // namespace brim_blend
