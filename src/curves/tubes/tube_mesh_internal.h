// The stages of tube meshing and the records they share. Only the files of
// src/curves/tubes include this.
#pragma once

#include <cstdint>

#include "curves/tubes/tubes.h"
#include "runtime/heap/heap.h"
#include "runtime/math/math.h"

namespace brim {

inline constexpr uint32_t kTubeNoNode = 0xFFFFFFFFu;

// Chain records: the first group is written by the chain walk, the offsets
// by the layout.
struct TubeChain {
  uint64_t ring_start;  // first entry in the chain point list
  uint64_t ring_count;  // at least 2
  uint64_t segment_count;
  uint64_t first_ring;
  uint64_t first_segment;
  uint64_t first_vertex;
  uint64_t first_corner;
  uint64_t first_face;
  int32_t closed;
  int32_t start_cap;
  int32_t end_cap;
  uint8_t start_knuckle;
  uint8_t end_knuckle;
  uint32_t start_node;  // point id at the chain's first point, or kTubeNoNode
  uint32_t end_node;
};

// Segment ends per point id; null when the set keeps no usable ids.
struct TubeDegrees {
  int32_t* degree;  // one per id, engine heap
  uint64_t node_count;
};

// The degree table of the set's point ids (see TubeDegrees); degree null
// when the ids cannot serve or memory runs out. Free with TubeDegrees_free.
TubeDegrees Curves_point_degrees(const Curves* curves);
void TubeDegrees_free(TubeDegrees* d);

// Cuts the set into chains: chain_points gets one curve point per ring,
// chains one record per chain (both sized by the caller for one per curve
// point / per curve). Returns the chain count; *total_rings the list length.
uint64_t TubeMesh_build_chains(const Curves* curves, const TubeDegrees* degrees, int caps, uint32_t* chain_points,
                               uint64_t* total_rings, TubeChain* chains);

// The profile polygon and what every ring reads of it.
struct TubeProfile {
  uint32_t n;  // points
  uint32_t m;  // segments: n when closed (n >= 3), else n - 1
  float* px;
  float* py;
  float* u;  // n + 1 entries, u[n] = 1
  float* R;
  float* S;
  float* nx;
  float* ny;
  uint8_t* sharp;
};
// Allocates the profile arrays of n points from scope; 0 on memory.
[[nodiscard]] int TubeProfile_alloc(TubeProfile* p, uint32_t n, HeapScope* scope);
// Fills points, u, radial directions, normals and sharp flags (corners
// sharper than the threshold cosine c).
void TubeProfile_fill(TubeProfile* p, float c);

// What the frames pass leaves for each ring.
struct TubeRing {
  float A[3];   // scaled, sheared first axis
  float Bv[3];  // scaled, sheared second axis
  float Ar[3];  // unit axes turning profile normals into mesh normals
  float Br[3];
  float v;
};

// Everything the passes read; none of them writes a field of it, only the
// arrays it points at, each at indices of its own.
struct TubeMeshContext {
  const Curves* curves;
  TubeMeshOptions options;  // clamped
  TubeProfile profile;
  float sharp_c;
  int32_t rim_flag;
  const uint32_t* chain_points;
  const TubeChain* chains;
  uint64_t chain_count;
  uint64_t ring_count;
  uint64_t segment_count;
  uint64_t face_count;    // chain faces
  uint64_t corner_count;  // chain corners
  TubeRing* rings;
  uint8_t* joint_sharp;
  float* cap_normals;  // 6 per chain: start, end
  float *px, *py, *pz;
  float *nx, *ny, *nz;
  float *cr, *cg, *cb;  // null without colours
  float *u, *v, *w;
  int32_t* corners;
  int32_t* flags;
  int32_t* face_offsets;
};

// Mesh totals of a chain layout; the knuckle quads come on top of the
// chain faces and corners.
struct TubeLayout {
  uint64_t points, corners, faces, knuckle_quads;
};
// Gives every chain its segment count and first ring, segment, vertex,
// corner and face, counting in 64 bits. False when a total (knuckle quads
// included) would leave the mesh's 32-bit index range, or the per-id end
// count cannot be allocated.
[[nodiscard]] bool TubeMesh_layout(TubeChain* chains, uint64_t count, const TubeProfile& p, const TubeDegrees& d,
                                   TubeLayout* out);

// Position of curve point j, and a vector kept as three floats.
inline Vec3 TubeMesh_point(const Curves* c, uint32_t j) {
  return Vec3{c->positions.x.data[j], c->positions.y.data[j], c->positions.z.data[j]};
}
inline Vec3 TubeMesh_load(const float* s) { return Vec3{s[0], s[1], s[2]}; }

// Radius of curve point j by the options (before any clamp of the set).
float TubeMesh_point_radius(const TubeMeshContext& c, uint64_t j);

// Parallel bodies over chains, rings, segments and face indices.
void TubeMesh_frames_body(void* ctx, uint32_t worker, uint64_t lo, uint64_t hi);
void TubeMesh_rings_body(void* ctx, uint32_t worker, uint64_t lo, uint64_t hi);
void TubeMesh_rows_body(void* ctx, uint32_t worker, uint64_t lo, uint64_t hi);
void TubeMesh_face_offsets_body(void* ctx, uint32_t worker, uint64_t lo, uint64_t hi);
// Touches the output pages spread over the pool before they are written.
void TubeMesh_prefault(const TubeMeshContext& c);

// The chain a global index falls in, given each chain's first index.
uint64_t TubeMesh_find_chain(const TubeChain* chains, uint64_t count, uint64_t index, uint64_t TubeChain::* first);

// Knuckle quads at junctions of three or more chain ends, written from
// face F0 / corner C0 on; returns how many.
uint64_t TubeMesh_build_knuckles(const TubeMeshContext& c, const TubeDegrees* degrees, uint64_t F0, uint64_t C0);

}  // namespace brim
