// The planar cut's driver: project, intervals, triangles, clip, assemble,
// re-merge, caps, normals, cap detailing, selections.
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "cut/caps/cut_caps.h"
#include "cut/clip/cut_clip.h"
#include "cut/helpers/cut_helpers.h"
#include "cut/planar_cut/planar_cut.h"
#include "cut/prefill/cut_prefill.h"
#include "cut/remerge/cut_remerge.h"
#include "cut/detail/cut_detail.h"
#include "geometry/normals/normals.h"
#include "geometry/selections/op_selections.h"
#include "geometry/triangulate/triangulate.h"
#include "meshops/selections/selections.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

constexpr uint64_t kProjectParallelFrom = 8192;
constexpr uint64_t kProjectChunk = 16384;
// Below 4096 triangles the clip is one direct call with one buffer. At the threshold it splits
// into four chunks of 1024 shared among the workers.
constexpr uint64_t kClipParallelFrom = 4096;
constexpr uint64_t kClipChunk = 1024;

// The test comes before the multiplication, so a NaN or infinite length becomes 0 instead of
// spreading into the intervals. With range 20, a gap of 0.1 becomes 2.
float ScaleLength(float v, float range) { return std::isfinite(v) ? v * range : 0.0f; }

// Frees what the stages hold on every way out.
struct Stages {
  float* projection = nullptr;
  CutInterval* intervals = nullptr;
  IntArray tri_points{};
  IntArray tri_faces{};
  // Filled when a polygon mesh carries corner normals; a pure triangle mesh leaves all three lists
  // empty and uses its own corners.
  IntArray tri_corners{};
  VectorArray normals{};
  ClipBuffer* buffers = nullptr;
  // Must equal the number of initialised entries in buffers, since the destructor walks that many.
  uint32_t buffer_count = 0;
  ClipBuffer merged{};
  CapScratch caps{};
  ~Stages() {
    Heap_free(projection);
    Heap_free(intervals);
    PodArray_free(reinterpret_cast<PodArray*>(&tri_points));
    PodArray_free(reinterpret_cast<PodArray*>(&tri_faces));
    PodArray_free(reinterpret_cast<PodArray*>(&tri_corners));
    VectorArray_free(&normals);
    // After a successful merge these buffers have already been freed once, so ClipBuffer_free has
    // to leave a buffer that can be freed again.
    for (uint32_t i = 0; i < buffer_count; ++i) ClipBuffer_free(&buffers[i]);
    Heap_free(buffers);
    ClipBuffer_free(&merged);
    CapScratch_free(&caps);
  }
};

// The result mesh is not part of Stages, so a failure after its creation must hand it in here to
// be released. The returned mesh is initialised and empty, and the caller can free it as usual.
Geometry Empty(PlanarCutStatus* status, PlanarCutStatus why, Geometry* result = nullptr) {
  if (status) *status = why;
  Geometry out;
  if (result) Geometry_free(result);
  Geometry_init(&out);
  return out;
}

// The corner total rejects most other meshes without a loop, but it is not proof: a face of 4
// corners and one of 2 also total 3 * 2 = 6. Hence the check of the individual offsets.
bool AllTriangles(const Geometry* g) {
  const uint64_t faces = Geometry_face_count(g);
  if (Geometry_corner_count(g) != 3 * faces) return false;
  for (uint64_t f = 0; f < faces; ++f) {
    if (g->face_offsets.data[f + 1] - g->face_offsets.data[f] != 3) return false;
  }
  return true;
}

bool AnyCornerFlag(const Geometry* g) {
  for (uint64_t i = 0; i < g->corner_flags.count; ++i) {
    if (g->corner_flags.data[i] != 0) return true;
  }
  return false;
}

}  // namespace

// Runs the stages in a fixed order, each reading what the one before left in Stages or in the
// result mesh. Options are copied first, so clamping and scaling never reach the caller. Later
// stages rely on two facts settled on the way: the normal mode chosen before the clip, and the
// face count taken just before the caps are appended.
Geometry PlanarCut_execute(const Geometry* g, const PlanarCutOptions* options, PlanarCutStatus* status) {
  PlanarCutOptions o;
  if (options) {
    o = *options;
  } else {
    PlanarCutOptions_init(&o);
  }
  if (!g || Geometry_point_count(g) == 0 || Geometry_face_count(g) == 0) return Empty(status, kPlanarCutRefused);
  o.jitter = Cut_clamp01(o.jitter);
  o.tilt = Cut_clamp01(o.tilt);
  // Tilted cuts leave here and come back one plane at a time with tilt set to 0, which is what
  // ends the mutual recursion.
  if (o.tilt > 0.0f) return PlanarCut_scattered(g, &o, status);
  const bool profile = Os_env_is_set("BRIM_PLANAR_CUT_PROFILE") != 0;
  const double t0 = profile ? Cut_clock_ms() : 0.0;
  Stages st;

  // Plane and tolerances.
  const Vec3 n = PlanarCut_plane_normal(&o);
  const float extent = Cut_extent(g);
  // Unset or unusable tolerances follow the mesh size: an extent of 10 gives about 1e-5 here and
  // 1e-4 for the caps. The 1e-12 floor below keeps both above zero when the extent is 0.
  const float eps0 = std::isfinite(o.epsilon) && o.epsilon > 0.0f ? o.epsilon : extent * 1e-6f;
  const float cap0 = std::isfinite(o.cap_tolerance) && o.cap_tolerance > 0.0f ? o.cap_tolerance : extent * 1e-5f;
  const float eps = std::fmax(1e-12f, eps0);
  const float cap_tol = std::fmax(1e-12f, cap0);

  // Projection.
  const uint64_t np = Geometry_point_count(g);
  st.projection = static_cast<float*>(Heap_alloc_array(np, sizeof(float)));
  if (!st.projection) return Empty(status, kPlanarCutOutOfMemory);
  const float* px = g->positions.x.data;
  const float* py = g->positions.y.data;
  const float* pz = g->positions.z.data;
  float* proj = st.projection;
  // Chunks write disjoint index ranges of proj, so the workers need no locking. The clip reads
  // these same values later.
  Parallel_for_from(kProjectParallelFrom, 0, np, kProjectChunk, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) proj[i] = n.x * px[i] + n.y * py[i] + n.z * pz[i];
  });
  float pmin = FLT_MAX, pmax = -FLT_MAX;
  for (uint64_t i = 0; i < np; ++i) {
    // fmin and fmax ignore a NaN operand, so one bad point does not spoil the range.
    pmin = std::fmin(pmin, proj[i]);
    pmax = std::fmax(pmax, proj[i]);
  }

  // Cut position and lengths.
  float d;
  // Positions and lengths are fractions of the mesh's span along the normal. With projections from
  // -2 to 6 the range is 8, so position 0.25 gives d = -2 + 0.25 * 8 = 0 and a gap of 0.1 becomes
  // 0.8.
  if (o.relative) {
    float pos = std::isfinite(o.position) ? o.position : 0.5f;
    pos = pos < 0.0f ? 0.0f : (pos > 1.0f ? 1.0f : pos);
    const float range = pmax - pmin;
    d = pmin + pos * range;
    o.gap = ScaleLength(o.gap, range);
    o.spacing = ScaleLength(o.spacing, range);
    o.gap_min = ScaleLength(o.gap_min, range);
    o.gap_max = ScaleLength(o.gap_max, range);
  } else {
    // A single non-finite origin component discards the whole point, and the plane then passes
    // through the coordinate origin.
    d = std::isfinite(o.origin[0]) && std::isfinite(o.origin[1]) && std::isfinite(o.origin[2])
            ? n.x * o.origin[0] + n.y * o.origin[1] + n.z * o.origin[2]
            : 0.0f;
  }
  const uint32_t count = o.count == 0 ? 1 : (o.count > kPlanarCutMaxCuts ? kPlanarCutMaxCuts : o.count);
  // Moves the start back by half the row's length, so that d marks its middle: 4 cuts with spacing
  // 2 start 3 * 2 * 0.5 = 3 earlier.
  if (o.mode != 1 && o.centered && count > 1 && std::isfinite(o.spacing)) {
    d -= static_cast<float>(count - 1) * o.spacing * 0.5f;
  }
  const double t_project = profile ? Cut_clock_ms() : 0.0;

  // Keep intervals.
  const uint64_t ic = PlanarCut_build_intervals(&o, d, pmin, pmax, eps, &st.intervals);
  // UINT64_MAX reports a failed allocation and has to be told apart from 0, which is a valid
  // answer meaning that nothing is kept.
  if (ic == UINT64_MAX) return Empty(status, kPlanarCutOutOfMemory);
  if (ic == 0) return Empty(status, kPlanarCutNothingKept);
  bool capped = false;
  // One capped side on one interval is enough. The flag also steers the choice of normals below,
  // so it is needed well before the caps are built.
  for (uint64_t i = 0; i < ic; ++i) capped = capped || st.intervals[i].cap_lo || st.intervals[i].cap_hi;

  // Triangles.
  const bool triangles = AllTriangles(g);
  const int32_t* tri;
  uint64_t tri_count;
  if (triangles) {
    // Borrowed from the input mesh, so tri must not be freed. Triangle t is face t here, which is
    // why the clip gets no source face or corner list in this case.
    tri = g->corner_points.data;
    tri_count = Geometry_face_count(g);
  } else {
    // The triangulation calls all pass the same mode, 2, because their lists are read side by
    // side: entry t of the faces goes with entries 3t to 3t + 2 of the points and corners.
    st.tri_points = MeshOps_triangle_vertex_indices(g, 2, nullptr);
    st.tri_faces = MeshOps_triangle_face_indices(g, 2, nullptr);
    tri_count = st.tri_points.count / 3;
    if (st.tri_faces.count != tri_count) return Empty(status, kPlanarCutRefused);
    tri = st.tri_points.data;
  }
  if (tri_count == 0) return Empty(status, kPlanarCutRefused);

  // Normal carrying mode.
  int32_t mode = kCutNormalsNone;
  const uint64_t corners = Geometry_corner_count(g);
  if (!o.recompute_normals) {
    // The channel's kind is read from its length. A cube with 8 points and 24 corners has corner
    // normals if it stores 24. When both counts agree the length cannot tell, so the channel
    // counts as per point unless corner flags or caps ask for corner normals.
    const bool corner_channel = g->has_normals && g->normals.count == corners && corners != np;
    if (corner_channel || AnyCornerFlag(g) || (o.cap && capped)) {
      st.normals = MeshOps_corner_normals_default(g);
      // A short channel here means memory ran out, not a mesh without
      // normals: carrying none would quietly give another result.
      if (st.normals.count != corners) return Empty(status, kPlanarCutOutOfMemory);
      mode = kCutNormalsPerCorner;
      if (mode == kCutNormalsPerCorner && !triangles) {
        st.tri_corners = MeshOps_triangle_corner_indices(g, 2, nullptr);
        if (st.tri_corners.count != 3 * tri_count) return Empty(status, kPlanarCutRefused);
      }
    } else if (g->has_normals && g->normals.count == np) {
      // Copied so that Stages can free the array in the same way whichever branch filled it.
      if (!VectorArray_copy(&g->normals, &st.normals)) return Empty(status, kPlanarCutOutOfMemory);
      mode = kCutNormalsPerPoint;
    } else {
      st.normals = MeshOps_vertex_normals(g);
      if (st.normals.count != np) return Empty(status, kPlanarCutOutOfMemory);
      mode = kCutNormalsPerPoint;
    }
  }
  const double t_triangulate = profile ? Cut_clock_ms() : 0.0;

  // Clip.
  const bool parallel = tri_count >= kClipParallelFrom;
  // One buffer per worker lets the clip append without sharing. The serial path passes worker 0
  // and uses the single buffer.
  st.buffer_count = parallel ? Parallel_thread_count() : 1;
  if (st.buffer_count == 0) st.buffer_count = 1;
  st.buffers = static_cast<ClipBuffer*>(Heap_alloc_array(st.buffer_count, sizeof(ClipBuffer)));
  if (!st.buffers) {
    // The destructor would otherwise index the null array.
    st.buffer_count = 0;
    return Empty(status, kPlanarCutOutOfMemory);
  }
  for (uint32_t i = 0; i < st.buffer_count; ++i) ClipBuffer_init(&st.buffers[i]);
  // Shared by the workers, since the corner limit applies to the output of all buffers together
  // and not to one alone.
  std::atomic<uint64_t> committed_tris{0}, committed_points{0};
  std::atomic<uint32_t> over{0};
  // The context borrows everything: its pointers lead into the input mesh, Stages and the locals
  // above, which must outlive the clip call.
  ClipContext c{};
  c.triangles = tri;
  c.source_faces = triangles ? nullptr : st.tri_faces.data;
  c.corner_slots = mode == kCutNormalsPerCorner && !triangles ? st.tri_corners.data : nullptr;
  c.x = px;
  c.y = py;
  c.z = pz;
  c.projection = proj;
  c.normals = &st.normals;
  c.normal_mode = mode;
  c.point_count = np;
  c.intervals = st.intervals;
  c.interval_count = ic;
  c.epsilon = eps;
  c.base = static_cast<uint32_t>(np);
  c.buffers = st.buffers;
  c.buffer_count = st.buffer_count;
  c.committed_triangles = &committed_tris;
  c.committed_points = &committed_points;
  c.over_limit = &over;
  c.corner_limit = PlanarCut_corner_limit();
  if (parallel) {
    Parallel_for(0, tri_count, kClipChunk, &PlanarCut_clip_body, &c);
  } else {
    PlanarCut_clip_body(&c, 0, 0, tri_count);
  }
  // Checked before merging, so buffers from a clip that hit the limit never become a result.
  if (over.load()) return Empty(status, kPlanarCutPastLimit);
  const int point_normals = mode == kCutNormalsPerPoint, corner_normals = mode == kCutNormalsPerCorner;
  // Keys are requested for polygon meshes alone, because the re-merge is their one reader.
  if (!PlanarCut_merge_clips(st.buffers, st.buffer_count, np, point_normals, corner_normals, !triangles, &st.merged)) {
    return Empty(status, kPlanarCutOutOfMemory);
  }
  // Released before assembly so the worker buffers and the assembled mesh do not occupy memory
  // together.
  for (uint32_t i = 0; i < st.buffer_count; ++i) ClipBuffer_free(&st.buffers[i]);
  if (st.merged.triangle_count == 0) return Empty(status, kPlanarCutNothingKept);
  const double t_clip = profile ? Cut_clock_ms() : 0.0;

  // Assemble, weld and re-merge.
  Geometry result;
  Geometry_init(&result);
  if (!PlanarCut_assemble(&result, g, st.merged.new_positions, st.merged.new_tags, &st.normals,
                          st.merged.new_normals, st.merged.corner_normals, mode, st.merged.new_point_count,
                          st.merged.triangles, st.merged.triangle_count)) {
    return Empty(status, kPlanarCutOutOfMemory, &result);
  }
  // Joins the triangles of a polygon mesh back into polygons. It changes the number of faces, so
  // it has to finish before first_cap is taken.
  if (!triangles && !Cut_remerge_polygons(&result, st.merged.keys, Geometry_face_count(&result),
                                          corner_normals, nullptr, nullptr, nullptr, nullptr)) {
    return Empty(status, kPlanarCutOutOfMemory, &result);
  }
  // Marks the border between cut surface and caps: faces from this index on are caps. With 120
  // faces here and 2 caps added, the caps are faces 120 and 121. Stages after this must not
  // reorder or remove the faces in front.
  const uint64_t first_cap = Geometry_face_count(&result);
  // With fill_mode >= 0 the normals are made before the caps exist, so cap faces do not bend the
  // normals at the rim. A negative fill_mode waits until the caps are in place.
  if (o.recompute_normals && o.fill_mode >= 0 && first_cap > 0) {
    VectorArray fresh = Cut_triangle_vertex_normals(&result);
    VectorArray_free(&result.normals);
    // Stored before the count is checked, so that the failure path frees it along with the result.
    result.normals = fresh;
    result.has_normals = fresh.count > 0;
    if (fresh.count != Geometry_point_count(&result)) return Empty(status, kPlanarCutOutOfMemory, &result);
  }
  const double t_assemble = profile ? Cut_clock_ms() : 0.0;

  // Caps.
  if (o.cap && capped && first_cap > 0) {
    CapScratch_init(&st.caps, o.fill_mode);
    // The cap tolerance is kept at 16 times the clip epsilon or more. When both come from the
    // extent this floor wins: for extent 10 it is 1.6e-4 against 1e-4.
    if (!PlanarCut_build_caps(&result, st.intervals, ic, n, std::fmax(cap_tol, 16.0f * eps), &st.caps)) {
      return Empty(status, kPlanarCutOutOfMemory, &result);
    }
    Geometry_invalidate(&result);
  }
  const double t_cap = profile ? Cut_clock_ms() : 0.0;

  // Normals and cap detailing.
  const uint64_t faces = Geometry_face_count(&result);
  if (o.recompute_normals && o.fill_mode < 0 && faces > 0) {
    VectorArray_free(&result.normals);
    // The channel was just freed, so the flag is cleared before the mesh is passed on to have its
    // normals computed.
    result.has_normals = 0;
    result.normals = MeshOps_vertex_normals(&result);
    result.has_normals = result.normals.count > 0;
  } else if (!result.has_normals && faces > 0) {
    VectorArray_free(&result.normals);
    result.normals = MeshOps_vertex_normals(&result);
    result.has_normals = result.normals.count > 0;
  }
  // Faces were present and normals were requested above, so a missing channel is reported as lack
  // of memory.
  if (faces > 0 && !result.has_normals) return Empty(status, kPlanarCutOutOfMemory, &result);
  if (!PlanarCut_detail_caps(&result, static_cast<uint32_t>(first_cap), &o)) {
    return Empty(status, kPlanarCutOutOfMemory, &result);
  }
  Geometry_invalidate(&result);

  // Selections.
  if (OpSelectionList* list = OpSelections_current(nullptr)) {
    // Clearing first removes entries of an earlier operation, whose indices would not fit this
    // mesh. A failure in this block shortens the list but does not fail the cut.
    OpSelections_clear(list);
    IntArray cap_faces;
    PodArray_init(reinterpret_cast<PodArray*>(&cap_faces));
    const uint64_t total = Geometry_face_count(&result);
    // Relies on cap detailing leaving at least first_cap faces, as the unsigned difference would
    // wrap otherwise. Without caps the selection is empty.
    bool ok = PodArray_resize(reinterpret_cast<PodArray*>(&cap_faces), total - first_cap) != 0;
    if (ok) {
      for (uint64_t f = first_cap; f < total; ++f) cap_faces.data[f - first_cap] = static_cast<int32_t>(f);
      ok = OpSelections_add(list, "cap_faces", "Cap Faces", kOpSelectionFaces, &cap_faces) != 0;
    }
    PodArray_free(reinterpret_cast<PodArray*>(&cap_faces));
    if (ok) {
      IntArray rims = MeshOps_boundary_edges(&result);
      if (!OpSelections_add(list, "boundary_loops", "Boundary Loops", kOpSelectionEdges, &rims)) {
        PodArray_free(reinterpret_cast<PodArray*>(&rims));
      }
      PodArray_free(reinterpret_cast<PodArray*>(&rims));
    }
    OpSelections_set_counts(list, &result);
  }
  // The last span, printed as normals, also covers cap detailing and the selections.
  if (profile) {
    const double t_end = Cut_clock_ms();
    std::fprintf(stderr,
                 "planar_cut profile ms: project=%.3f triangulate=%.3f clip=%.3f assemble+weld=%.3f cap=%.3f "
                 "normals=%.3f total=%.3f intervals=%zu tris_in=%zu tris_out=%zu new_verts=%zu weld_mask=%zu "
                 "verts_out=%zu faces_out=%zu\n",
                 t_project - t0, t_triangulate - t_project, t_clip - t_triangulate, t_assemble - t_clip,
                 t_cap - t_assemble, t_end - t_cap, t_end - t0, static_cast<size_t>(ic),
                 static_cast<size_t>(tri_count), static_cast<size_t>(st.merged.triangle_count),
                 static_cast<size_t>(st.merged.new_point_count), static_cast<size_t>(st.merged.new_point_count),
                 static_cast<size_t>(Geometry_point_count(&result)), static_cast<size_t>(Geometry_face_count(&result)));
  }
  if (status) *status = kPlanarCutDone;
  return result;
}

Geometry PlanarCut_run(const Geometry* g, const PlanarCutOptions* options, PlanarCutStatus* status) {
  PlanarCutOptions o;
  if (options) {
    o = *options;
  } else {
    PlanarCutOptions_init(&o);
  }
  // When Cut_prefill returns 0 the unchanged input is cut instead. The filled mesh has to live
  // until the cut returns, since that is what the cut reads. A null mesh skips this step and is
  // refused by PlanarCut_execute.
  if (g && o.mode != 0 && o.cap != 0) {
    Geometry filled;
    Geometry_init(&filled);
    if (Cut_prefill(g, o.fill_mode, &filled)) {
      Geometry out = PlanarCut_execute(&filled, &o, status);
      Geometry_free(&filled);
      return out;
    }
    Geometry_free(&filled);
  }
  return PlanarCut_execute(g, &o, status);
}

}  // namespace brim
