// A read-only snapshot of the cables a section grows from: their points,
// radii, arc lengths and frames in flat arrays, sampled smoothly at any
// distance from any thread, and distances along all of them laid end to
// end located on one.
#pragma once

#include <cstdint>

#include "geometry/curves/curves.h"

namespace brim {

struct CableSource {
  uint32_t curve;  // index in the curve set
  uint32_t first;  // first point in the snapshot
  uint32_t count;  // at least 2
  uint32_t closed;
  float length;  // closing segment included; 0 when not finite
  float max_radius;
  uint64_t id;
  uint64_t flags;
};

struct CableSources {
  uint64_t cable_count;
  CableSource* cables;  // one per curve of the set, the first cable_count filled
  uint64_t point_count;
  float* x;
  float* y;
  float* z;
  float* radius;
  float* s;  // arc length from the cable's first point
  float* tx;
  float* ty;
  float* tz;
  float* nx;
  float* ny;
  float* nz;
  float total_length;
  float* starts;  // cable_count + 1 running lengths
  void* block;
};

struct CableSample {
  float position[3];
  float tangent[3];
  float normal[3];
  float binormal[3];
  float radius;
};

// mode 0 the base cables, 1 the top layer's, 2 every cable; fittings (flag
// 8) and one-point curves never. 0 when memory runs out (record empty).
int CableBuilder_sources_build(const Curves* curves, int32_t mode, const float up[3], CableSources* sources);
// A point, frame and radius at `distance` along cable `cable` (wrapping on
// closed cables, clamped on open ones).
void CableBuilder_sources_sample(const CableSources* sources, uint64_t cable, float distance, CableSample* out);
// The cable and local distance of `distance` along all cables end to end.
void CableBuilder_sources_locate(const CableSources* sources, float distance, uint64_t* out_cable,
                                 float* out_local);
void CableBuilder_sources_free(CableSources* sources);

}  // namespace brim
