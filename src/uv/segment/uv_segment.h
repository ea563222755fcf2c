// Chart segmentation: faces grouped into segments that a plane or a cone
// fits, by Lloyd-style rounds of priority flooding from seed faces over the
// dual graph, refitting and re-centring. Also the coarse normals and edge
// crossing weights that drive the flood.
//
// The segmenter borrows the working mesh and the per-face and per-corner
// arrays its caller hands it (the caller owns and frees them); it owns the
// segment array, the queue entries and the coarse-normal fields it makes,
// all freed by UvSegmenter_free.
#pragma once

#include <cstdint>

#include "uv/mesh/uv_mesh.h"

namespace brim {

struct UvSegment {
  double area;
  double sums[9];  // area-weighted n.x, n.y, n.z, xx, xy, xz, yy, yz, zz
  double cone_angle;
  double weight;
  double axis[3];
  uint32_t centre;
  uint32_t face_count;
};

struct UvQueueEntry {
  uint32_t face;
  uint32_t segment;
  uint32_t next;
  float cost;
};

inline constexpr uint32_t kUvBuckets = 4096;

struct UvSegmenter {
  UvMesh* mesh;            // borrowed; face_chart is each face's segment (kUvNone: none)
  const double* normals;   // unit face normals, 3 per face (borrowed)
  double* coarse_normals;  // 3 per face, owned, made by UvSegmenter_coarse_normals
  uint32_t* cluster;       // per face, owned
  uint32_t* cluster_first; // per cluster, owned, starts at kUvNone
  uint32_t cluster_count;
  uint32_t* cells;         // per face, owned
  uint32_t cell_count;
  const uint32_t* part;    // per face or null (borrowed)
  const uint8_t* edge_class;  // per corner (borrowed)
  float* crossing;            // per corner, owned
  double* cost;               // per face (borrowed)
  double* score;              // per face (borrowed)
  uint32_t* hops;             // per face (borrowed)
  uint32_t* link;             // per face (borrowed)
  uint32_t* seed;             // per face (borrowed), zeroed by the caller; spawn leaves it zeroed
  uint16_t* best_bucket;      // per face or null (borrowed)
  UvSegment* segments;
  uint32_t segment_count;
  uint64_t segment_capacity;
  uint32_t face_limit;
  double angle_limit;
  double distance_weight;
  double angle_weight;
  double reference_weight;
  int32_t angle_limit_on;
  int32_t crossable_class;
  UvQueueEntry* entries;
  uint64_t entry_count;
  uint64_t entry_capacity;
  uint32_t lowest_bucket;
  uint32_t free_head;
  uint32_t popped;
  uint32_t heads[kUvBuckets];
};

// Frees what the segmenter owns and zeroes it.
void UvSegmenter_free(UvSegmenter* s);

// Lloyd rounds over the listed faces; segments from `first_segment` on are
// this run's. 1, or 0 when memory runs out.
[[nodiscard]] int UvSegmenter_segment(UvSegmenter* s, const uint32_t* faces, uint32_t count, uint32_t first_segment,
                                      uint32_t iterations);
[[nodiscard]] int UvSegmenter_flood(UvSegmenter* s);
[[nodiscard]] int UvSegmenter_seed_neighbours(UvSegmenter* s, const uint32_t* faces, uint32_t count);
[[nodiscard]] int UvSegmenter_seed_grid(UvSegmenter* s, const uint32_t* faces, uint32_t count, uint32_t wanted);
// New segments made, or -1 when memory runs out.
int64_t UvSegmenter_spawn(UvSegmenter* s, const uint32_t* faces, uint32_t count);
// The new segment's index, or -1 when memory runs out.
int64_t UvSegmenter_add_segment(UvSegmenter* s, uint32_t face, double weight);
[[nodiscard]] int UvSegmenter_recentre(UvSegmenter* s, const uint32_t* faces, uint32_t count, uint32_t first_segment);
[[nodiscard]] int UvSegmenter_refit(UvSegmenter* s, const uint32_t* faces, uint32_t count, uint32_t first_segment);
// Re-centring score of one face: hop distance + 1 (1 unreached) less
// min(1, squared deviation from its segment's cone).
double UvSegmenter_face_score(const UvSegmenter* s, uint32_t face);

// Fits a plane or a cone to the segment's normal moments: sets axis and
// cone angle, returns the fit error (0 and nothing set without area).
double UvSegment_fit_cone(UvSegment* segment);

// Coarse normals of the whole mesh over a grid of about 2048 cells and the
// crossing weight of every corner. 0 on no memory or zero total area.
[[nodiscard]] int UvSegmenter_coarse_normals(UvSegmenter* s);
// Coarse cells: clusters grouped on a grid three times coarser.
[[nodiscard]] int UvSegmenter_super_cells(UvSegmenter* s, const uint64_t* grid_keys);

// A grid coordinate for the keys: the quotient's integer part, saturated
// so that a far outlier cannot overflow the conversion, masked to 20 bits.
uint64_t Uv_grid_coordinate(double offset, double cell);

}  // namespace brim
