// The cable builder's exported handle, the result of its last run and the
// builder's inputs. The handle owns everything it points at; the output's
// log text stays valid until the next run or the release.
#pragma once

#include <cstdint>

#include "geometry/curves/curves.h"
#include "geometry/record/geometry.h"

namespace brim {

inline constexpr uint32_t kCableLogCapacity = 1024;

// What a run leaves behind; emptied at the start of every run.
struct CableRunOutput {
  Geometry tube;    // tube mesh with the base mesh appended
  Curves strands;   // every generated curve with its cable attributes
  double total_ms;
  double prepare_ms;
  double generate_ms;
  double mesh_ms;
  uint32_t curve_count;
  uint32_t tube_count;
  uint32_t source_fittings;
  uint32_t mesh_points;
  uint32_t mesh_faces;
  uint32_t slot_mask;
  int32_t base_generated;
  char log[kCableLogCapacity];  // NUL-terminated, one message per line
};

}  // namespace brim
