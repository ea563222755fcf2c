// The route line: rows of rigid conduits along existing cables, each row
// following a simplified (optionally axis-stepped) path with rounded
// corners; the path shaping, the conduit polyline and the derived ids that
// the fittings line shares.
#pragma once

#include <cstdint>

#include "cables/dispatch/cable_dispatch.h"
#include "cables/sources/cable_sources.h"

namespace brim {

inline constexpr uint32_t kCableRoutePathMax = 1024;
inline constexpr uint32_t kCableRouteConduitMax = 4096;

// Corner points and one normal per corner (three floats each, room for
// kCableRoutePathMax); the last corner's normal repeats the one before.
struct CableRoutePath {
  float* points;
  float* normals;
  uint32_t count;
};

// The defaults of the route line.
void CableRoute_settings_init(RouteSectionSettings* settings);
// Conduits along the targets `on` picks, as one new top layer; the targets
// gain flag 2 just before emission unless keep_target. 0 for null input, a
// failed allocation or a failed emission.
int CableRoute_run_section(Curves* strands, const RouteSectionSettings* settings, const CableScene* scene);

// An odd id from (seed, key, index); the route's conduits and the fittings
// take theirs from it.
uint64_t CableRoute_seed_mix(uint64_t seed, uint64_t key, uint64_t index);
// Douglas-Peucker over n points: ascending kept indices (ends always) into
// `out`, at most `capacity`; returns how many.
uint32_t CableRoute_simplify(const float* x, const float* y, const float* z, uint32_t n, float tolerance,
                             uint32_t* out, uint32_t capacity);
// Appends a corner, dropping near repeats and merging straight runs.
void CableRoute_path_append(CableRoutePath* path, const float point[3]);
// Shapes the path of source `cable`: simplified, stepped along the axes when
// settings->snap, with normals carried along it. 0 without memory (the path
// then freed and zeroed).
int CableRoute_shape_path(const CableSources* sources, uint64_t cable, const RouteSectionSettings* settings,
                          const float up[3], CableRoutePath* path);
void CableRoute_path_free(CableRoutePath* path);
// The conduit offset by `a` along the normal and `b` across it, corners
// rounded with radius `bend` widened for a row of half width `w`. Writes
// the points when x, y and z are given; returns the count either way.
uint32_t CableRoute_offset_fillet(const CableRoutePath* path, float a, float b, float w, float bend, float* x,
                                  float* y, float* z);
// A unit vector across `axis`: `pref` made perpendicular, else `second`,
// else any.
void CableRoute_side_vector(const float pref[3], const float axis[3], const float second[3], float out[3]);

}  // namespace brim
