// Sites of one shell's power diagram in unwarped coordinates: a share near
// guide geometries, the rest uniform in the shell's bounds (inside it when
// it is closed), optionally pulled onto a stratified grid; the typical
// spacing; the per-site power weights; and chips, small shards where two
// cells meet the surface.
//
// Every draw comes from the stream state handed in, so the same seed gives
// the same sites whatever the thread count.
#pragma once

#include <cstdint>

#include "cut/fracture_records/fracture_records.h"

namespace brim {

// Up to n sites (x, y, z floats, engine heap, *sites_out, freed by the
// caller); fewer when the attempt limits run out. 1, or 0 out of memory or
// cancelled.
int FractureSites_generate(const Bvh* tree, int32_t closed, const float bounds[6], const FractureGuideItem* guides,
                           uint64_t guide_count, uint32_t n, uint64_t seed, float regularity, float** sites_out,
                           uint64_t* count_out);
// Appends accepted candidates to the list until it holds `target` sites or
// the attempts reach the limit. 1, or 0 out of memory or cancelled.
int FractureSites_sample(const Bvh* tree, int32_t closed, const float bounds[6], uint64_t target,
                         const FractureGuideItem* guide, uint64_t* state, uint64_t* attempts, uint64_t attempt_limit,
                         float** list, uint64_t* count, uint64_t* capacity);
// A candidate near the guide's surface; 1 when it lies inside the bounds.
int FractureGuide_sample_point(const FractureGuideItem* guide, const float bounds[6], uint64_t* state, float out[3]);
void FractureSites_inside_flags(const Bvh* tree, const float* points, uint64_t n, uint8_t* flags);
// Moves sites [first, end) towards a stratified grid by `factor` (0..1).
void FractureSites_relax(const Bvh* tree, int32_t closed, float factor, const float bounds[6], float* sites,
                         uint64_t first, uint64_t end);
void SiteGrid_dims(const float bounds[6], uint64_t n, float oversampling, uint64_t* nx, uint64_t* ny, uint64_t* nz);
uint32_t Morton_code_in_box(const float p[3], const float bounds[6]);
struct MortonKey {
  uint64_t code;
  uint64_t index;
};
int MortonKey_compare(const void* a, const void* b);
// Mean nearest-neighbour distance / 0.554, or the fallback; -1 when
// memory runs out.
double FractureSites_spacing(const float* sites, uint32_t n, double fallback);
void FractureSites_weights(uint64_t n, const float* nearest_d2, uint64_t seed, float variation, double* out);

// ------------------------------------------------------------ chips

struct FractureChipCentre {
  float x, y, z;
  uint32_t a, b;  // nearer and farther primary site
  float radius_factor;
  uint32_t index;
};
struct FractureChipSatellite {
  float x, y, z;
  uint32_t a, b;
  uint32_t zero;
  uint32_t centre;
};

// Chip centres and their satellites near the shell surface (lists grow
// from 16 and belong to the caller). 1, or 0 out of memory.
int FractureSites_add_chips(const FractureShell* shell, const Bvh* tree, const float* sites, uint32_t n,
                            uint32_t chips, double spacing, uint64_t seed, FractureChipCentre** centres,
                            uint32_t* centre_count, FractureChipSatellite** satellites, uint32_t* satellite_count);

}  // namespace brim
