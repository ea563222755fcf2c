// Working interfaces between the stages of the SDF remesher; not for other
// modules.
#pragma once

#include <atomic>
#include <cstdint>

#include "remesh/sdf/sdf.h"

namespace brim {

// Vote bytes: 0 three outside votes, 3 three inside votes, else unclear.
constexpr uint8_t kSdfVoteOutside = 0;
constexpr uint8_t kSdfVoteInside = 3;
constexpr uint8_t kSdfVoteUnclear = 1;

// Fills the vote grid (8 bricks_x x 8 bricks_y x 8 bricks_z bytes, x
// fastest) of a placed field.
void SdfVotes_cast(uint8_t* votes, const SdfField* field, const SdfAccel* accel);
// The sign of one node from its vote, the winding number deciding unclear
// ones; counts the winding evaluation in *winding.
bool SdfVote_inside(const SdfAccel* accel, uint8_t vote, const float point[3], uint32_t* winding);

// What the brick evaluation reads; the samples of the listed bricks are
// its only output.
struct SdfBrickContext {
  SdfField* field;
  const IntArray* bricks;  // allocated brick indices, slot order
  const SdfAccel* accel;
  const uint8_t* votes;
  uint64_t nx, ny;  // vote grid nodes along x and y
  float background;
  int profile;
};
// Fills the 512 samples of the brick at list position `position`.
void SdfBrick_evaluate(const SdfBrickContext* context, uint64_t position);

// Squared distance from the point to the triangle with its corners taken in
// ascending point order, so that a reversed triangle measures the same to
// the last bit.
float SdfBrick_triangle_distance2(const SdfAccel* accel, int32_t triangle, const float point[3]);

// Process-wide counters of the brick evaluation, added to with the profile
// on: queries, misses, winding, culled.
std::atomic<uint32_t>* SdfBrick_counters();

// One brick's share of the contoured mesh: its cell vertices in placement
// order, its triangles in output vertex numbers, and whether a quad split
// had to keep a needle.
struct SdfBrickMesh {
  VectorArray vertices;
  IntArray triangles;
  uint32_t degenerate;
};
// Appends (a, b, c), or (a, c, b) when flipped; whole triangles only.
void SdfMesh_push_triangle(SdfBrickMesh* mesh, int32_t a, int32_t b, int32_t c, bool flip);
// Splits quad abcd along its better diagonal into two triangles, none when a
// vertex is out of range or not finite; a kept needle marks the brick.
void SdfMesh_split_quad(SdfBrickMesh* mesh, const VectorArray* positions, int32_t a, int32_t b, int32_t c, int32_t d,
                        bool flip);

// The finishing stages after contouring: bad triangles, pinches and
// repair, then the shell filter.
void SdfMesh_finish(Geometry* mesh, bool any_degenerate, uint32_t degenerate_bricks, uint32_t active_bricks,
                    int profile);
void SdfMesh_filter_shells(Geometry* mesh, const SdfMeshOptions* options);

}  // namespace brim
