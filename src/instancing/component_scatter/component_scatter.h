// The component scatter: instances on a mesh's points, along its edges, at
// its face centres, in a grid inside each face, or in runs along each
// face's border, each candidate thinned by a seeded keep probability,
// stood on the component's normal and spread over prototype objects.
//
// Runs on the caller's thread and keeps no global state; the new set is
// filled aside and replaces the caller's record only when it is complete.
#pragma once

#include <cstddef>
#include <cstdint>

#include "instancing/records/instancing_records.h"

namespace brim {

struct Geometry;

// The caller's options (56 bytes, little-endian; the layout is the
// exported interface's).
struct ComponentScatterOptions {
  uint32_t kind;        // 0 points, 1 edges, other faces
  float probability;    // keep probability, clamped to [0, 1]
  uint32_t seed;        // 0 means 1; objects use seed + 19
  float scale;
  float align;          // [0, 1]
  float up[3];
  int32_t count;        // per edge / border edge, or grid resolution per face
  float inset;          // [0, 0.49] of the edge free at each end
  float gap;            // [0, 1] of the remaining length free in the middle
  uint32_t border;      // faces: runs along each face's edges
  float border_offset;  // border runs moved this far into the face
  uint32_t by_length;   // border runs: count per edge follows its length
};
static_assert(sizeof(ComponentScatterOptions) == 56);
static_assert(offsetof(ComponentScatterOptions, up) == 20);
static_assert(offsetof(ComponentScatterOptions, count) == 32);
static_assert(offsetof(ComponentScatterOptions, border) == 44);
static_assert(offsetof(ComponentScatterOptions, by_length) == 52);

// Most parameters ComponentScatter_edge_params writes.
inline constexpr int32_t kEdgeParamsMax = 128;

// Kind 2, probability 1, seed 1337, scale 1, align 1, up (0, 1, 0), count
// 1, everything else 0. Null is ignored.
void ComponentScatterOptions_init(ComponentScatterOptions* options);

// Positions along an edge as fractions from its first point: count values
// spread over the edge less the inset at both ends, split into two runs
// around a middle gap when there is one (count 1 then gives 2). Writes up to
// kEdgeParamsMax values; returns how many, 0 when no room is left.
int32_t ComponentScatter_edge_params(int32_t count, float inset, float gap, float* params);

// Scatters into result (1), or fails with result untouched (0): null
// surface or result, no component of the kind, no room on the edges, a
// zero grid, more than kInstancingMaxCount candidates, no placement kept,
// an allocation or object-table failure. options null: the defaults.
int Instancing_component_scatter(Geometry* surface, const ObjectPair* objects, uint64_t object_count,
                                 const ComponentScatterOptions* options, Instancing* result);

}  // namespace brim
