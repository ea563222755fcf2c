// Welding: collapsing points that are close together, then renumbering the
// mesh to match.
//
// Two points are close when their squared distance, in float, is at most
// distance^2, and closeness chains: A near B near C puts all three in one
// cluster. A cluster survives as its lowest-numbered point, moved to the
// cluster's mean. Afterwards a face drops a corner that repeats its
// neighbour, and disappears if fewer than 3 remain; channels, flags and
// attributes are carried over. A per-point channel whose merged points
// disagreed turns per-corner so that every corner keeps its own value.
//
// Runs on the calling thread and the pool; results do not depend on the
// worker count. Do not weld one mesh from two threads. Each thread keeps its
// weld scratch between calls and lets it go once it passes 256 MiB.
//
// BRIM_MERGE_PROFILE (any value, looked up at every call) prints the time of
// every stage to standard error as "[merge] <stage> <ms> ms".
#pragma once

#include <cstdint>

#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"

namespace brim {

// Welds g in place. With `connected`, a point only merges with points it
// shares a face edge with. A non-empty selection limits welding to those
// points (entries beyond the point count are dropped). No-op for null, a
// distance that is not positive and finite, or fewer than 2 (or more than
// 2^32 - 2) points; if nothing merges, mesh and caches are untouched. After
// a merge the thread's current selection list (if any) holds only
// "merged_vertices", the surviving points.
void Weld_merge_vertices(Geometry* g, float distance, int32_t connected, const IntArray* selection);

// Stage timing of one weld; `enabled` 0 prints nothing.
struct WeldProfile {
  int32_t enabled;
  double start_ms;  // wall clock when the weld began
  double last_ms;   // when the previous stage line was printed
};
// Prints the stage's time since the last line and restarts the stage clock.
void Weld_profile_stage(WeldProfile* profile, const char* stage);

// The cluster means a clustering found, kept aside until the rebuild
// succeeded. Entry e (below count) stands for point `point[e]` (point e when
// `point` is null); where members[e] > 0 it is a representative whose new
// position is xyz[3e .. 3e+2]. The arrays live in the thread's weld scratch.
struct WeldMeans {
  uint64_t count;
  const uint32_t* point;
  const uint32_t* members;
  const float* xyz;
};

// Clustering step. remap starts as 0..n-1 and ends with each point's
// cluster representative (its smallest member); *means receives the new
// positions of the representatives, or stays empty when no member sat apart
// from its representative. mask, if given, has a byte per point and leaves
// out points whose byte is 0; points with NaN or infinite coordinates never
// merge. 1 if clusters formed, 0 if none did, -1 if scratch memory failed.
// Neither touches g.
[[nodiscard]] int Weld_cluster_grid(const Geometry* g, float distance, const uint8_t* mask, uint64_t n, uint32_t* remap,
                                    WeldMeans* means, WeldProfile* profile);
[[nodiscard]] int Weld_cluster_connected(const Geometry* g, float distance, const uint8_t* mask, uint64_t n,
                                         uint32_t* remap, WeldMeans* means, WeldProfile* profile);

// Renumbers g after clustering and moves the representatives to their
// means. 1 when g was rebuilt; 0 (g unchanged) if memory ran out. Keeps the
// old-to-new point map in the thread's scratch for Weld_add_merged_selection.
[[nodiscard]] int Weld_apply_remap(Geometry* g, const uint32_t* remap, uint64_t n, const WeldMeans* means,
                                   WeldProfile* profile);

// Publishes the surviving points (of the selected ones, with a mask) as the
// selection "merged_vertices" on the thread's current list, after emptying
// it. Call right after a successful Weld_apply_remap; nothing without a
// current list.
void Weld_add_merged_selection(Geometry* g, const uint32_t* remap, uint64_t n, const uint8_t* mask);

}  // namespace brim
