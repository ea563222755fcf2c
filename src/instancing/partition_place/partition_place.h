// Result boxes of a partition fill as instances: centred in their cells,
// scaled to the box less the gap, and for a keyed share of the boxes turned
// by quarter turns and tilted, optionally shrunk to stay inside the box.
// No allocation: each value derives from the box key alone, so the boxes
// can be written in any order and by any number of threads.
#pragma once

#include <cstdint>

#include "instancing/partition_domain/partition_domain.h"
#include "instancing/records/instancing_records.h"

namespace brim {

struct PartitionWriter {
  Instancing* instancing;       // sized to the result boxes, placement ids present
  const PartitionDomain* domain;
  const PartitionBox* boxes;
  const uint32_t* result;       // box index of instance i
  Vec3 frame_euler;             // Euler degrees of the domain's instance frame
  PartitionFillOptions options;  // clamped
};

// Euler degrees (R = Ry Rx Rz) of a rotation matrix given by columns.
Vec3 Partition_euler_of(const float columns[9]);
// The instance frame's angles: columns (axis0, axis2, axis1) in the planar
// form, (0, 0, 0) otherwise.
Vec3 PartitionFrame_euler(const PartitionDomain& domain);

// Final size, Euler degrees and normal of a box of this size.
void PartitionBox_orient(const PartitionWriter& w, const PartitionBox& box, const float size[3], float out_size[3],
                         Vec3* euler, Vec3* normal);

// Instances [lo, hi): positions, rotations, scales, normals, placement ids
// (the box key, 1 for key 0). Sets no enable bit: the resize enabled them,
// so no mask word is written by two workers.
void Instancing_partition_write(const PartitionWriter& w, uint64_t lo, uint64_t hi);

}  // namespace brim
