// Entry of the vertex weld: argument checks, the selection mask, clustering
// and the rebuild, with the optional stage profile.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "geometry/topology/edge_topology.h"
#include "geometry/weld/weld.h"
#include "geometry/weld/weld_internal.h"
#include "runtime/os/os.h"

namespace brim {

namespace {

bool Has_edge_attribute(const Geometry* g) {
  for (uint64_t i = 0; i < g->attributes.count; ++i) {
    if (g->attributes.entries[i].domain == kGeometryDomainEdge) return true;
  }
  return false;
}

}  // namespace

void Weld_profile_stage(WeldProfile* profile, const char* stage) {
  if (!profile || !profile->enabled) return;
  const double now = Clock_wall_ms();
  std::fprintf(stderr, "[merge] %s %.3f ms\n", stage, now - profile->last_ms);
  profile->last_ms = now;
}

void Weld_merge_vertices(Geometry* g, float distance, int32_t connected, const IntArray* selection) {
  using namespace weld;
  if (!g || !(distance > 0.0f) || !std::isfinite(distance)) return;
  const uint64_t n = Geometry_point_count(g);
  if (n < 2 || n > 0xFFFFFFFEull) return;

  WeldProfile profile{Os_env_is_set("BRIM_MERGE_PROFILE") ? 1 : 0, 0.0, 0.0};
  if (profile.enabled) profile.start_ms = profile.last_ms = Clock_wall_ms();

  uint8_t* mask = nullptr;
  int result = -1;
  uint32_t* remap = nullptr;
  if (selection && selection->count > 0 && selection->data) {
    mask = Scratch_array<uint8_t>(kSlotMask, n);
    if (mask) {
      std::memset(mask, 0, n);
      for (uint64_t i = 0; i < selection->count; ++i) {
        const uint32_t p = static_cast<uint32_t>(selection->data[i]);
        if (p < n) mask[p] = 1;
      }
    }
  }
  if (!selection || selection->count == 0 || !selection->data || mask) remap = Scratch_array<uint32_t>(kSlotRemap, n);
  if (remap) {
    For_blocks(n, [&](uint64_t, uint64_t lo, uint64_t hi) {
      for (uint64_t i = lo; i < hi; ++i) remap[i] = static_cast<uint32_t>(i);
    });
    WeldMeans means{};
    result = connected ? Weld_cluster_connected(g, distance, mask, n, remap, &means, &profile)
                       : Weld_cluster_grid(g, distance, mask, n, remap, &means, &profile);
    if (result > 0) {
      const bool edge_attributes = Has_edge_attribute(g);
      // The means are only written once the rebuild stands, so a failed
      // rebuild leaves the mesh exactly as it was.
      if (Weld_apply_remap(g, remap, n, &means, &profile)) {
        Geometry_invalidate(g);
        // Edge attributes follow the new edge count once the topology is
        // stale. The weld stands either way: an attribute that cannot grow
        // keeps its old count until a later resize.
        if (edge_attributes) static_cast<void>(Geometry_resize_attributes(g));
        Weld_add_merged_selection(g, remap, n, mask);
      }
    }
  }
  if (profile.enabled) std::fprintf(stderr, "[merge] total %.3f ms\n", Clock_wall_ms() - profile.start_ms);
  Scratch_trim();
}

}  // namespace brim
