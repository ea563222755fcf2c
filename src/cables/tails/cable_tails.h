// Hanging the loose ends of cables that lie along a parent cable, and the
// closest-point query on one cable that the tail passes share.
#pragma once
#include <cstdint>

#include "cables/ends_grid/cable_ends_grid.h"
#include "cables/mesh_queries/cable_mesh_queries.h"
#include "cables/run/cable_run.h"
#include "cables/wrap/cable_wrap.h"

namespace brim {

// Closest point on curve `curve` of the view to q, with the interpolated
// radius there. hint is the first point of a segment to search around
// (segments hint - 6 up to those ending before hint + 7), -1 for the whole
// curve; it is set to the segment found. The curve's first point is the
// answer until a segment is strictly nearer.
struct CableWrapClosest {
  float p[3];
  float radius;
};
CableWrapClosest CableWrap_closest_on_cable(const CableWrapCurves* view, uint64_t curve, const float q[3],
                                            int64_t* hint);

// Tail points beyond the anchor a tail may have and still hang; the most
// points its chain may reach after densifying (fixed local storage).
inline constexpr uint32_t kCableTailMaxPoints = 512;
inline constexpr uint32_t kCableTailMaxList = kCableTailMaxPoints + 2;
inline constexpr uint32_t kCableTailMaxChain = 1024;
// The pin value of hung points.
inline constexpr float kCableTailHungPin = 0.25f;

// One end of a curve: record 2c is the start end of curve c, 2c + 1 its
// finish end. All zero at allocation.
struct CableTail {
  uint32_t curve;
  uint32_t free_end;    // the curve's first or last point
  int32_t anchor;       // where the tail leaves its parent; -1 for no tail
  int32_t step;         // +1 start end, -1 finish end (inward)
  uint32_t rounds;      // fall rounds of the last hang
  uint32_t round_cap;   // most rounds the last hang allowed
  uint32_t points;      // chain points beyond the anchor of the last hang
  int32_t near_meshes;  // mesh contacts were tested
  float length;         // metres, anchor to free end
  float time;           // milliseconds of the last hang
  float round_work;     // milliseconds in fall rounds, all runs
  uint64_t queries;     // contact queries, all runs and checks
  uint64_t entries;     // grid entries those queries visited
  uint64_t round_queries;
};

// What the bodies of the pass share. The driver owns every array.
struct CableHangContext {
  Curves* curves;
  CableWrapCurves view;  // on = 2
  const int32_t* parent;  // per curve, -1 for none
  const CableScene* scene;  // or null
  float up[3];
  float down[3];
  int64_t layer;
  const uint32_t* point_curve;  // per point
  const uint8_t* tail_mask;     // per point: a tail point other than an anchor
  CableTail* tails;             // two per curve
  const CableEndsGrid* pieces;  // every segment of the view, live positions
  const CableEndsGrid* tails_grid;  // the hung tails over a copy; null in the first run
  const float* pre_x;  // positions before the first run; null in the first run
  const float* pre_y;
  const float* pre_z;
  const uint8_t* tail_flags;  // per tail: hang it; null hangs every tail
  uint8_t* met;               // per tail: the met-another check's output
};

// Drops the free ends of `layer`'s child cables where they leave their
// parent, kept clear of other cables, the ground and the meshes; every
// moved point is marked with kCableTailHungPin. 1 on success or with
// nothing to do (also for a scene with colliders, left alone), 0 on an
// allocation, grid or densify failure with the moves of a finished run
// kept. Prints its "CABLE_ENDS" lines when
// BRIM_CABLE_STATS is set.
int CableWrap_hang_tails(Curves* curves, int64_t layer, const CableScene* scene);

// Parallel bodies over curves (finding both tails of each; when the start
// anchor lies beyond the finish anchor the finish end gets none, so no two
// tails share points) and over tails (flags in `met` a tail that a push out
// of the tails grid moves by more than a quarter radius).
void CableWrap_find_tails_range(void* context, uint32_t worker, uint64_t lo, uint64_t hi);
void CableWrap_tail_met_another_range(void* context, uint32_t worker, uint64_t lo, uint64_t hi);
// Parallel body over tails: hangs each selected tail with an anchor and 1 to
// 512 points beyond it.
void CableWrap_hang_tails_range(void* context, uint32_t worker, uint64_t lo, uint64_t hi);

// True when point `point` of curve `curve` (radius r, closest point q on its
// parent `parent_curve`) touches a third curve whose contact lies farther
// from q than the parent's own distance plus half a radius.
bool CableWrap_point_rests_elsewhere(const CableHangContext* context, uint64_t curve, int64_t parent_curve,
                                     uint64_t point, float r, const float q[3]);

enum CableTailGridMode : int32_t { kCableTailGridTails = 0, kCableTailGridPieces = 1 };
// Pushes p (radius r) out of the segments the mode admits (tails: other
// curves than the owner's; pieces: neither end a tail point, and three or
// more points from the owner or on another curve), one contact after the
// other; raises *support to the largest up component of the directions met.
// Counts the query and the bucket entries visited into the record.
void CableWrap_grid_push_out(const CableHangContext* context, const CableEndsGrid* grid, int32_t mode,
                             uint64_t owner, float r, float p[3], const float previous[3], float* support,
                             CableTail* record);
// The contacts of one tail point in order: tails grid, pieces grid, the
// ground (flagged), then the meshes when `mesh_query` is given. p is moved
// in place.
void CableWrap_resolve_tail_point(const CableHangContext* context, uint64_t owner, float r, float p[3],
                                  const float previous[3], const CableUpFrame* mesh_query, float* support,
                                  int32_t* ground, CableTail* record);

// Test and benchmark hooks. The rest hook sees every rest decision of the
// tail search (curve, point, walking step, the decision) and returns the
// one to use; the input hook sees what every pass is handed, before it
// changes anything; the tails hook sees the tail records at the end of
// every pass. Null removes a hook; the previous one is returned.
using CableTailRestHook = int (*)(uint64_t curve, uint64_t point, int32_t step, int rests);
using CableTailsInputHook = void (*)(const Curves* curves, int64_t layer, const CableScene* scene);
using CableTailsHook = void (*)(const CableTail* tails, uint64_t count);
CableTailRestHook CableWrap_set_tail_rest_hook(CableTailRestHook hook);
CableTailsInputHook CableWrap_set_tails_input_hook(CableTailsInputHook hook);
CableTailsHook CableWrap_set_tails_hook(CableTailsHook hook);

}  // namespace brim
