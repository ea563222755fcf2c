// OpacityCut_pipeline and its first stretch: the input checks, the prepared
// Source (from the process-wide source cache when the mesh was prepared for
// an image of this size), and the traced Contours of every region (region 0
// of a whole texture from the process-wide contour cache), then the card
// stretch and the output assembly (opacity/output).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "geometry/record/geometry.h"
#include "image/record/image.h"
#include "opacity/contour_trace/contour_trace.h"
#include "opacity/contours/contours.h"
#include "opacity/cards/cards.h"
#include "opacity/cut/cut.h"
#include "opacity/source/source.h"

namespace brim {

// x ^= x >> 33; x *= 0xff51afd7ed558ccd; x ^= x >> 33; x *= 0xc4ceb9fe1a85ec53; x ^= x >> 33.
uint64_t OpacityCut_mix64(uint64_t x);
// Monotonic clock, milliseconds.
double OpacityCut_clock_ms();
// Polls the options' progress callback; once it returns non-zero the flag
// is raised (atomically). Whether the flag is raised.
bool OpacityCut_poll_progress(const OpacityCutOptions* options, uint32_t* cancel);

// The options with the pipeline's own clamps: threshold 0..1, tolerance at
// least 0.01, margin at least 0 (NaN counting as the low end), pixel budget
// 1024 .. kOpacityCutMaxPixelBudget. Null means the defaults.
OpacityCutOptions OpacityCut_pipeline_options(const OpacityCutOptions* options);

// 1 when the mesh and image can be cut: UVs present and finite, a UV count
// equal to the corner or the point count, at least one point and corner, a
// non-empty image and a chosen plane of width x height values.
bool OpacityCut_input_valid(const Geometry* source, const Image* image, int32_t alpha_source);

// What the first stretch hands to the card stage.
struct OpacityCutStretch {
  std::shared_ptr<Source> source;
  OpacityCutImage image;
  std::vector<std::shared_ptr<Contours>> regions;
  std::vector<uint32_t> card_region;  // per card
  std::vector<double> card_offset_u;  // tile offset of its region 0 placement, pixels
  std::vector<double> card_offset_v;
  uint32_t cancel = 0;
  double t_start = 0.0;
};

// Runs the first stretch into result and stretch: -1 when the card stage
// should go on, else the final status (also stored in result). Throws
// std::bad_alloc.
int32_t OpacityCut_first_stretch(const Geometry* source, const Image* image, const OpacityCutOptions* options,
                                 OpacityCutResult* result, OpacityCutStretch* stretch);

// The process-wide caches; neither is emptied by the result cache's clear.
std::shared_ptr<Source> OpacityCutSourceCache_find(uint64_t key);
void OpacityCutSourceCache_put(uint64_t key, const std::shared_ptr<Source>& source);
void OpacityCutContourCache_put(uint64_t key, const std::shared_ptr<Contours>& contours);
std::shared_ptr<Contours> OpacityCutContourCache_find(uint64_t key);
uint64_t OpacityCutSourceCache_entries();
uint64_t OpacityCutContourCache_entries();

// The card stretch: every card cut into results (one per card), the
// duplicates of a UV layout cut once. -1 when the output stretch should go
// on, else the final status (3 when cancelled). Throws std::bad_alloc.
int32_t OpacityCut_card_stretch(OpacityCutStretch* stretch, const OpacityCutOptions* options,
                                OpacityCutResult* result, std::vector<OpacityCutCardResult>* results);

// The status (also stored in result): 1 for invalid input, 0 with the cut
// mesh in result->mesh, or the failing stretch's status. A null result gives 1 and writes nothing.
// Exceptions are OpacityCut_run's to catch.
int32_t OpacityCut_pipeline(const Geometry* source, const Image* image, const OpacityCutOptions* options,
                            OpacityCutResult* result);

}  // namespace brim
