// Settings read once into the form the evaluation loops use; shared by the
// single, eight-lane and batch evaluations of this folder only.
#pragma once

#include <cstdint>

#include "runtime/math/noise.h"

namespace brim {

struct NoisePlan {
  int32_t kind;
  uint32_t seed;
  int32_t octaves;
  float frequency, lacunarity, gain;
  float period_x, period_y, period_z;
  bool tiled;
  float factor;
  float scale;
  bool scaled;
  float x_offset;
  int32_t drop_axis;
};

NoisePlan Noise_plan(const NoiseSettings* settings);
float Noise_evaluate_planned(const NoisePlan& plan, float x, float y, float z);
// Eight points of Noise_evaluate_planned, the same values bit for bit; for
// an untiled plan of a kind with lanes (Noise_kind_has_lanes).
__m256 Noise_evaluate_planned8(const NoisePlan& plan, __m256 x, __m256 y, __m256 z);

// Kinds whose eight-lane basis takes a seed per lane, so that the octaves
// of one point can run side by side: 0..4, 12 and 13.
bool Noise_octave_lanes(int32_t kind);
__m256 Noise_basis8_seeds(int32_t kind, __m256i seeds, __m256 x, __m256 y, __m256 z);

}  // namespace brim
