// Working interfaces between the stages of the SDF remesher; not for other
// modules.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "remesh/sdf/sdf.h"
#include "runtime/parallel/parallel.h"

namespace brim {

// The stage timer of BRIM_SDF_PROFILE: each call prints the wall time since
// the last one as "sdf_profile <prefix><stage> <ms> ms"; off, it prints nothing.
struct SdfProfileLap {
  bool on;
  const char* prefix;
  double t0 = Clock_wall_ms();
  void operator()(const char* stage) {
    if (!on) return;
    const double now = Clock_wall_ms();
    std::fprintf(stderr, "sdf_profile %s%s %.3f ms\n", prefix, stage, now - t0);
    t0 = now;
  }
};

// Vote bytes: 0 three outside votes, 3 three inside votes, else unclear.
constexpr uint8_t kSdfVoteOutside = 0;
constexpr uint8_t kSdfVoteInside = 3;
constexpr uint8_t kSdfVoteUnclear = 1;

// World coordinate of node i along one axis, as every stage computes it.
inline float SdfField_node_coordinate(float origin, uint64_t i, float voxel) {
  return origin + static_cast<float>(i) * voxel;
}

// One ray crossing: where along the ray axis, and the sign of the
// triangle normal's component along it.
struct SdfCrossing {
  float position;
  int32_t sign;
};
constexpr uint32_t kSdfCrossingStack = 256;
// Crossings of one ray: the first 256 on the caller's stack, more on the
// heap (freed by SdfCrossingBuffer_free).
struct SdfCrossingBuffer {
  SdfCrossing* data;
  uint32_t count;
  uint32_t capacity;
  SdfCrossing stack[kSdfCrossingStack];
};
void SdfCrossingBuffer_init(SdfCrossingBuffer* buffer);
void SdfCrossingBuffer_free(SdfCrossingBuffer* buffer);
// Crossings of the ray along `axis` through (u, v) in the other two axes
// (y z, x z or x y) with every triangle, in traversal order; tested in
// double. *unreliable when the walk's stack overflowed or the buffer could
// not grow (the crossings found so far are kept).
uint32_t SdfField_ray_crossings(uint32_t axis, double u, double v, const Bvh* tree, const VectorArray* points,
                                const IntArray* corners, SdfCrossingBuffer* buffer, bool* unreliable);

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

// Closest triangles of 8 points within radius: the 8-wide packet query,
// else one hinted query after another, each seeded by the latest hit.
// Triangle -1 (squared distance 1e30 on the chained path) for a point with
// nothing in reach. 1 when the packet answered.
int32_t SdfField_query_packet8(const Bvh* tree, const float x[8], const float y[8], const float z[8], float radius,
                               int32_t hint, float out_distance2[8], int32_t out_triangle[8]);

// Squared distance from the point to the triangle with its corners taken in
// ascending point order, so that a reversed triangle measures the same to
// the last bit.
float SdfBrick_triangle_distance2(const SdfAccel* accel, int32_t triangle, const float point[3]);

// Process-wide counters of the brick evaluation, added to with the profile
// on: queries, misses, winding, culled.
std::atomic<uint32_t>* SdfBrick_counters();

// A cell's normal equations about its mass point, with its box, as
// Qef_solve holds them before the eigen-split.
struct QefSystem {
  float a[6];
  float b[3];
  float m[3];
  float lower[3];
  float upper[3];
};
// Qef_solve up to the eigen-split: false with `out` already the answer (no
// samples, or one plane), true with `system` left for Qef_finish8.
bool Qef_prepare(const HermiteSample* samples, uint32_t count, const float lower[3], const float upper[3],
                 QefSystem* system, float out[3]);
// The rest of Qef_solve for up to eight systems, one per vector lane: each
// answer has the bits Qef_solve gives for that cell.
void Qef_finish8(const QefSystem* systems, uint32_t count, float cutoff, float out[][3]);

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

// ------------------------------------------------------------ caches

// Fills a record that borrows the cached structures of an equal mesh; 1 on
// a hit, 0 on a miss.
int SdfAccelCache_find(SdfAccel* record, const Geometry* mesh, const BvhBuildOptions* options);
// Offers a freshly built owning record; when taken, the record borrows the
// new entry. Limits or a failed allocation leave the record owning.
void SdfAccelCache_store(SdfAccel* record, const BvhBuildOptions* options, const Geometry* mesh, int profile);
// Drops one borrower's reference (SdfAccel_free of a borrowing record).
void SdfAccel_release_entry(SdfCacheEntry* entry);
void SdfCacheEntry_free(SdfCacheEntry* entry);
// Copies the field cached in the record's entry when its nine options
// equal these; 1 on a hit.
int SdfFieldCache_find(const SdfAccel* accel, const SdfOptions* options, SdfField* field);
// Keeps a copy of the built field in the record's entry (when it borrows
// one and the field is small enough).
void SdfFieldCache_store(const SdfAccel* accel, const SdfOptions* options, const SdfField* field);
// The exit handler: unlists both entries; borrowed ones live until their
// last SdfAccel_free.
void SdfCache_release_at_exit();
// Entries listed now (0..2).
uint32_t SdfCache_entry_count();

// ------------------------------------------------------------ clean-up

// What the marks pass reads and writes: bit j of a triangle's mark is set
// when edge j (corner j to j + 1) is shorter than the weld tolerance, bit 3
// when the triangle is a needle.
struct SdfMarkContext {
  const Geometry* mesh;
  uint8_t* marks;
  float tolerance2;
  double needle_quality;
};
void SdfMesh_mark_triangles(const SdfMarkContext* context, uint64_t lo, uint64_t hi);
// Merges the ends of marked short edges (a group keeps the position of the
// first end of its first union), drops collapsed triangles and duplicates
// around merged points (same orientation: one stays, opposite: none), and
// unused points when the mesh has only positions. 1 when it changed the
// mesh; 0 with the mesh untouched.
int SdfMesh_weld_short_edges(Geometry* mesh, float tolerance, const uint8_t* marks);
// Flips the longest edge of every marked needle where that keeps the
// orientation and leaves no needle; up to 4 passes, none beyond 4096
// needles. 1 when no needle is left.
int SdfMesh_flip_needles(Geometry* mesh, double length_ratio, const uint8_t* marks);

struct SdfFinishReport {
  int32_t welded;
  int32_t needles_left;
  int32_t repaired;
  uint64_t unpinched;
};
// The finishing stages after contouring: weld, needle flips, pinch
// separation and, when needles survive a weld or a degenerate split, the
// general repair (normals left alone).
SdfFinishReport SdfMesh_finish(Geometry* mesh, float voxel_size, bool any_degenerate, uint32_t degenerate_bricks,
                               uint32_t active_bricks, int profile);

// ------------------------------------------------------------ pinches

struct SdfFanRecord {
  float angle;
  uint32_t triangle;
  uint32_t side;  // 1 when the triangle's normal points towards growing angle
};
bool SdfMesh_compare_angle(const SdfFanRecord& a, const SdfFanRecord& b);
// What the pinch marks read: corners, the point-triangle table, and the
// marks written (bit j: edge j is a pinch edge and this its lowest triangle).
struct SdfPinchContext {
  const int32_t* corners;
  const uint32_t* offsets;
  const uint32_t* faces;
  uint8_t* marks;
};
void SdfMesh_mark_pinch_edges(const SdfPinchContext* context, uint64_t lo, uint64_t hi);
// Separates pinched solids: points added (copies of pinch edge ends).
// 0 and unchanged unless the mesh is a non-empty pure triangle mesh with
// only positions.
uint64_t SdfMesh_unpinch(Geometry* mesh);

// ------------------------------------------------------------ shells

struct SdfShellArea {
  float area;
  uint32_t shell;
};
// Larger area first, then the lower shell number.
bool SdfMesh_compare_shell_area(const SdfShellArea& a, const SdfShellArea& b);
// Edge-connected face lists in ascending face order, numbered by lowest
// face. 1 (no shells for no faces), or 0 with `shells` empty: counts out of
// range, inconsistent offsets or corners, no edge topology, no memory.
int SdfMesh_shells(Geometry* mesh, IndexLists* shells);
// With keep_main_shells: deletes the faces (and then unused points) of
// every shell neither among the max_kept_shells largest nor of at least
// min_shell_area_ratio of the largest. Deletes nothing when the shells
// cannot be had. Returns the number of faces deleted.
uint64_t SdfMesh_filter_shells(Geometry* mesh, const SdfMeshOptions* options, int profile);

}  // namespace brim
