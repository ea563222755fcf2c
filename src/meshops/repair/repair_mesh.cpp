// The repair driver: options, the order of the stages and the bookkeeping
// of what changed. A mesh that needs nothing is left exactly as it came,
// caches and normals included.
#include <cmath>
#include <new>
#include <vector>

#include "geometry/normals/normals.h"
#include "geometry/weld/weld.h"
#include "meshops/repair/repair_internal.h"
#include "meshops/topology_edits/topology_edits.h"

namespace brim {

namespace {

// Repair_mesh cleans up the options, calls Run under a catch for exhausted memory and then fills
// in the sizes and the changed flag from the mesh as it stands. Run edits the mesh in place: face
// lists first, then the weld, the short-edge and sliver fixes, the sweep of bad faces, unused
// points and normals. The order matters, since each stage judges the mesh the previous one left.
// The counts travel in one RepairStats, while a local flag decides whether normals and caches are
// touched at all.
struct Settings {
  float weld;
  float quality;
  // Keeps the caller's raw tolerances too, so Run takes only the switches from here and the
  // tolerances from weld and quality.
  RepairOptions o;
};

Settings Normalise(const RepairOptions* options) {
  Settings s;
  if (options)
    s.o = *options;
  else
    Repair_options_init(&s.o);
  s.weld = std::isfinite(s.o.weld_tolerance) && s.o.weld_tolerance > 0.0f ? s.o.weld_tolerance : 0.0f;
  // The finite test comes before the clamp because NaN fails both comparisons and would pass
  // through. So 3 becomes 1 and -0.5 becomes 0, but infinity becomes 1e-6, not 1.
  float q = std::isfinite(s.o.quality_tolerance) ? s.o.quality_tolerance : 1e-6f;
  s.quality = q < 0.0f ? 0.0f : q > 1.0f ? 1.0f : q;
  return s;
}

// Whether some face edge between two different points is no longer than d:
// only then is a weld along edges worth running.
bool Has_short_edge(const Geometry* g, float d) {
  const uint64_t nf = Geometry_face_count(g), np = Geometry_point_count(g), nc = Geometry_corner_count(g);
  const uint32_t* off = reinterpret_cast<const uint32_t*>(g->face_offsets.data);
  // Squared in double: a distance of 1e-25 squares to 1e-50, which a float would round to 0.
  const double limit = double{d} * double{d};
  for (uint64_t f = 0; f < nf; ++f) {
    const uint32_t start = off[f], end = off[f + 1];
    if (end < start || end > nc || end - start < 2) continue;
    const int32_t* cp = g->corner_points.data;
    // Starting from the last corner includes the closing edge: corners 4, 7, 9 test 9-4, 4-7 and
    // 7-9.
    uint32_t prev = static_cast<uint32_t>(cp[end - 1]);
    for (uint32_t c = start; c < end; ++c) {
      const uint32_t p = static_cast<uint32_t>(cp[c]);
      // A repeated corner has length 0 and would pass at any distance, so it is skipped.
      if (p != prev && p < np && prev < np &&
          repair::Dist2(repair::Point_d(g, prev), repair::Point_d(g, p)) <= limit)
        return true;
      prev = p;
    }
  }
  return false;
}

// Runs the stages; returns the result and leaves the counts in *st.
int Run(Geometry* g, const Settings& s, RepairStats* st) {
  bool changed = false;
  if (!Repair_check_topology(g, st, s.o.remove_unused_points)) return 0;
  changed = st->faces_repaired || st->short_faces_removed || st->invalid_faces_removed || st->degenerate_faces_removed;

  if (s.weld > 0.0f && Geometry_point_count(g) >= 2 && Geometry_face_count(g) >= 1 && !repair::Has_named_attributes(g)) {
    const float d = Repair_weld_distance(g, s.weld);
    if (d > 0.0f) {
      const uint64_t np = Geometry_point_count(g), nf = Geometry_face_count(g);
      if (!s.o.weld_along_edges)
        Weld_merge_vertices(g, d, 0, nullptr);
      else if (Has_short_edge(g, d))
        Weld_merge_vertices(g, d, 1, nullptr);
      // The weld's effect is read from the sizes: 8 points down to 6 count as 2 welded, and faces
      // lost with them count as degenerate.
      const uint64_t np2 = Geometry_point_count(g), nf2 = Geometry_face_count(g);
      if (np2 < np) repair::Stat_add(&st->welded_points, np - np2), changed = true;
      if (nf2 < nf) repair::Stat_add(&st->degenerate_faces_removed, nf - nf2), changed = true;
    }
  }

  if (s.o.fix_short_edges && Geometry_face_count(g) >= 1 && Repair_needs_fix(g, s.quality)) {
    if (!repair::Has_named_attributes(g)) {
      const uint64_t nf = Geometry_face_count(g);
      st->collapsed_edges = Repair_collapse_short_edges(g, s.quality);
      if (st->collapsed_edges) {
        changed = true;
        const uint64_t nf2 = Geometry_face_count(g);
        if (nf2 < nf) repair::Stat_add(&st->degenerate_faces_removed, nf - nf2);
      }
    }
    // Runs after the collapse, on the slivers it left, and also with named attributes, since it
    // only moves points. A quality above 0.001 makes it do nothing.
    st->sliver_points_moved = Repair_fix_slivers(g, s.quality);
    if (st->sliver_points_moved) changed = true;
  }

  IntArray doomed{};
  // Releases the list on every return below and also when a vector allocation throws.
  struct Free {
    IntArray* a;
    ~Free() { PodArray_free(AsPod(a)); }
  } free_doomed{&doomed};
  const uint64_t nf = Geometry_face_count(g);
  if (nf >= 1) {
    std::vector<uint8_t> classes(nf);
    std::vector<uint64_t> hashes(s.o.remove_duplicate_faces ? nf : 0);
    Repair_classify_faces(g, s.quality, classes.data(), s.o.remove_duplicate_faces ? hashes.data() : nullptr);
    if (!Repair_collect_faces(g, classes.data(), s.o.remove_duplicate_faces ? hashes.data() : nullptr,
                              s.o.remove_duplicate_faces, s.o.fix_short_edges, &doomed, st))
      return 0;
  }

  // Taken after the weld and collapse, so points they removed are not counted again as unused.
  const uint64_t np = Geometry_point_count(g);
  if (doomed.count) {
    if (!Repair_delete_faces(g, &doomed, s.o.remove_unused_points)) return 0;
    changed = true;
  } else if (s.o.remove_unused_points) {
    MeshOps_compact_unused_vertices(g);
  } else if (!changed) {
    // Leaves before the normals and caches are touched; the second early return below does the
    // same once compaction has found nothing to drop.
    return 1;
  }
  if (Geometry_point_count(g) < np) {
    repair::Stat_add(&st->unused_points_removed, np - Geometry_point_count(g));
    changed = true;
  }

  if (s.o.remove_unused_points) {
    const uint64_t left = Geometry_point_count(g);
    if (Geometry_face_count(g) == 0 && left > 0) {
      // No face left to keep them: a bare point cloud goes entirely.
      Geometry_free(g);
      Geometry_init(g);
      repair::Stat_add(&st->unused_points_removed, left);
      changed = true;
    } else if (!changed) {
      return 1;
    }
  }

  if (s.o.recompute_normals) {
    VectorArray_free(&g->normals);
    g->has_normals = 0;
    if (Geometry_face_count(g) && Geometry_point_count(g)) {
      g->normals = MeshOps_vertex_normals(g);
      // The flag is raised only with one normal per point; otherwise the mesh goes on without
      // normals and the result is still 1.
      g->has_normals = VectorArray_length(&g->normals) == Geometry_point_count(g) ? 1 : 0;
    }
  }
  Geometry_invalidate(g);
  return 1;
}

}  // namespace

void Repair_options_init(RepairOptions* options) {
  if (!options) return;
  options->weld_tolerance = 1e-6f;
  options->quality_tolerance = 1e-6f;
  options->weld_along_edges = 1;
  options->remove_duplicate_faces = 1;
  options->fix_short_edges = 1;
  options->remove_unused_points = 1;
  options->recompute_normals = 1;
}

int Repair_mesh(Geometry* g, const RepairOptions* options, RepairStats* stats) {
  RepairStats st{};
  if (!g) {
    if (stats) *stats = st;
    return 0;
  }
  const Settings s = Normalise(options);
  st.points_before = repair::Stat_of(Geometry_point_count(g));
  st.faces_before = repair::Stat_of(Geometry_face_count(g));
  int result;
  // Counts gathered before a throw survive in st, and the sizes below are read from the mesh
  // itself, so the stats also describe a repair that stopped halfway.
  try {
    result = Run(g, s, &st);
  } catch (const std::bad_alloc&) {
    result = 0;
  }
  const uint64_t np = Geometry_point_count(g), nf = Geometry_face_count(g);
  st.points_after = repair::Stat_of(np);
  st.faces_after = repair::Stat_of(nf);
  // Sizes alone would miss a repair that only lifted slivers, as it moves points without removing
  // any.
  const bool any_count = st.faces_repaired || st.short_faces_removed || st.invalid_faces_removed ||
                         st.degenerate_faces_removed || st.duplicate_faces_removed || st.welded_points ||
                         st.collapsed_edges || st.sliver_points_moved || st.unused_points_removed;
  st.changed = any_count || st.points_after != st.points_before || st.faces_after != st.faces_before ? 1 : 0;
  st.result = result;
  if (stats) *stats = st;
  return result;
}

}  // namespace brim
