// Partition fill: the cells of a mesh's domain are split into boxes, always
// splitting the box that ranks highest, across a keyed random axis close to
// its centre, until there are as many boxes as asked for; one instance per
// box. Each box's 64-bit key comes from its parent's and seeds every random
// choice, so equal inputs give equal instances in equal order.
#pragma once

#include <cstdint>

#include "instancing/partition_domain/partition_domain.h"
#include "instancing/records/instancing_records.h"

namespace brim {

// The box array and the max-heap of box indices; both grow by doubling
// from 1024 entries, and a box's index never changes.
struct PartitionBoxes {
  PartitionBox* data;
  uint64_t count;
  uint64_t capacity;
};
struct PartitionHeap {
  uint32_t* data;
  uint64_t count;
  uint64_t capacity;
};
int PartitionBoxes_reserve(PartitionBoxes* boxes, uint64_t capacity);
int PartitionHeap_push(PartitionHeap* heap, const PartitionBoxes* boxes, uint32_t index);
// Pops the index of the highest score; 0 when empty.
int PartitionHeap_pop(PartitionHeap* heap, const PartitionBoxes* boxes, uint32_t* index);

// False when either is 0; rule 0: every cell filled; 2: any; else at least half.
bool PartitionBox_accepts(uint32_t count, uint64_t volume, int32_t rule);
// The axis to cut (0 to 2), or -1 when none can be; `key` comes salted.
int32_t PartitionBox_choose_axis(const PartitionBox& box, const PartitionDomain& domain,
                                 const PartitionFillOptions& options, int32_t min_size, uint64_t key);
float PartitionBox_score(const PartitionBox& box, const PartitionDomain& domain, const PartitionFillOptions& options);

// The body behind the export; 0 leaves `result` as it was.
int Instancing_partition_fill(const Geometry* g, const ObjectPair* objects, uint64_t object_count,
                              const PartitionFillOptions* options, Instancing* result);

}  // namespace brim
