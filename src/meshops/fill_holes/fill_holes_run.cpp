// The hole-filling pipeline: copy, adjacency, boundary edges, loops,
// patches (on the pool), assembly, normals and shells, with the optional
// per-stage timing line.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "geometry/normals/normals.h"
#include "geometry/topology/edge_topology.h"
#include "meshops/fill_holes/fill_holes_internal.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// BRIM_GFH_PROFILE, looked up by the first call of the process.
std::atomic<int32_t> g_profile{-1};

// The value -1 means not looked up yet; afterwards the cached 0 or 1 is used, so later changes to
// the environment have no effect. Relaxed order is enough because the flag guards no other data,
// and two threads racing here merely repeat the lookup.
bool Profile_on() {
  int32_t on = g_profile.load(std::memory_order_relaxed);
  if (on < 0) {
    on = Os_env_is_set("BRIM_GFH_PROFILE") ? 1 : 0;
    g_profile.store(on, std::memory_order_relaxed);
  }
  return on != 0;
}

// Overwrites whatever the struct held without freeing it, so a result that still owns arrays must
// go through FillHoles_result_free first.
void Result_init(FillHolesResult* r) {
  std::memset(static_cast<void*>(r), 0, sizeof(*r));
  Geometry_init(&r->geometry);
  FillHolesShells_init(&r->shells);
}

// Empties the geometry and every list of the result.
void Result_empty(FillHolesResult* r) {
  // Only the arrays go. The counts, such as loops_found, keep their values, and the caller sets
  // the status afterwards.
  Geometry_free(&r->geometry);
  Geometry_init(&r->geometry);
  FillHolesShells_free(&r->shells);
  PodArray_free(AsPod(&r->patch_face_offsets));
  PodArray_free(AsPod(&r->patch_faces));
}

// The mesh data the output starts from; no topology or caches.
int Copy_input(const Geometry* in, bool keep_normals, Geometry* out) {
  if (!VectorArray_copy(&in->positions, &out->positions)) return 0;
  // When skipped, the normals stay empty and has_normals stays 0 from Result_init.
  if (keep_normals) {
    if (!VectorArray_copy(&in->normals, &out->normals)) return 0;
    out->has_normals = in->has_normals;
  }
  if (!VectorArray_copy(&in->uvs, &out->uvs) || !VectorArray_copy(&in->colors, &out->colors)) return 0;
  if (!PodArray_copy(AsPod(&in->face_offsets), AsPod(&out->face_offsets)) ||
      !PodArray_copy(AsPod(&in->corner_points), AsPod(&out->corner_points)) ||
      !PodArray_copy(AsPod(&in->corner_flags), AsPod(&out->corner_flags)))
    return 0;
  if (!AttributeTable_copy(&in->attributes, &out->attributes)) return 0;
  out->has_uvs = in->has_uvs;
  out->has_colors = in->has_colors;
  return 1;
}

// The input's corner normals become the output's normal channel, so the
// patch builders' own per-corner normals can follow them. False when they
// cannot get their memory.
bool Input_corner_normals(const Geometry* in, bool recompute, Geometry* out) {
  // A shallow view that borrows the input's arrays, so its topology and caches can be built
  // without touching the const input. It must never be freed as a whole, since that would release
  // the input's arrays; only its own topology and caches are released below.
  Geometry view;
  std::memset(static_cast<void*>(&view), 0, sizeof(view));
  view.positions = in->positions;
  view.normals = in->normals;
  view.uvs = in->uvs;
  view.colors = in->colors;
  view.face_offsets = in->face_offsets;
  view.corner_points = in->corner_points;
  view.corner_flags = in->corner_flags;
  view.attributes = in->attributes;
  view.has_normals = in->has_normals;
  view.has_uvs = in->has_uvs;
  view.has_colors = in->has_colors;
  EdgeTopology_init(&view.topology);
  VectorArray point_normals;
  VectorArray_init(&point_normals);
  if (recompute) {
    point_normals = MeshOps_vertex_normals(in);
    // point_normals remains the owner and the view borrows it, so it may be freed only after the
    // corner normals have been computed.
    view.normals = point_normals;
    view.has_normals = 1;
  }
  VectorArray corner = MeshOps_corner_normals_default(&view);
  EdgeTopology_free(&view.topology);
  Geometry_release_caches(&view);
  VectorArray_free(&point_normals);
  // The normals come back without a status, so a wrong length is the sign of failure. An input
  // without corners passes with length 0.
  if (VectorArray_length(&corner) != Geometry_corner_count(in)) {
    VectorArray_free(&corner);
    return false;
  }
  VectorArray_free(&out->normals);
  // The storage of corner moves into the output, which is why it is not freed here.
  out->normals = corner;
  out->has_normals = VectorArray_length(&corner) != 0;
  return true;
}

// Holds absolute times in milliseconds; the report prints the differences between neighbours. With
// profiling off, mark does not read the clock.
struct Stages {
  bool on;
  double start, copy, adjacency, extract, patch, assemble, normals, shells;
  void mark(double* at) const {
    if (on) *at = Clock_wall_ms();
  }
};

}  // namespace

// The default patch_style of -1 lies outside 0 to 2, so FillHoles_patch_hole triangulates the bare
// rim instead of calling a patch builder. A merge_distance of 0 makes the pipeline work out a mesh
// scale.
FillHolesOptions* FillHolesOptions_init(FillHolesOptions* options) {
  if (!options) return options;
  options->triangulate = 1;
  options->merge_distance = 0.0;
  options->min_area = 1e-12;
  options->max_loop_points = 65536;
  options->recompute_normals = 0;
  options->patch_style = -1;
  return options;
}

// Releases what the result owns but not the struct itself, which belongs to the caller.
void FillHoles_result_free(FillHolesResult* result) {
  if (!result) return;
  Geometry_free(&result->geometry);
  FillHolesShells_free(&result->shells);
  PodArray_free(AsPod(&result->patch_face_offsets));
  PodArray_free(AsPod(&result->patch_faces));
  result->status = 0;
  result->loops_found = 0;
  result->holes_filled = 0;
  result->non_boundary_edge = 0;
}

FillHolesResult* FillHoles_run(FillHolesResult* out, const Geometry* geometry, const FillHolesOptions* options) {
  // A null edge list makes the pipeline collect every open edge itself.
  return FillHoles_run_from_edges(out, geometry, nullptr, options);
}

FillHolesResult* FillHoles_run_from_edges(FillHolesResult* out, const Geometry* geometry, const IntArray* edges,
                                          const FillHolesOptions* options) {
  // The result is built aside and moved by a byte copy, so ownership passes to out and local must
  // not be freed. Anything out held before is overwritten, not released.
  FillHolesResult local;
  FillHoles_pipeline(&local, geometry, edges, options);
  std::memcpy(static_cast<void*>(out), &local, sizeof(local));
  return out;
}

// Status 0 means no loop was left open, 1 that some were, 2 a null geometry, 3 an edge set that
// cannot be used, and 4 that a step reported failure. With status 3 the output still holds its
// copy of the input.
void FillHoles_pipeline(FillHolesResult* out, const Geometry* geometry, const IntArray* edges,
                        const FillHolesOptions* options) {
  Stages clock{};
  clock.on = Profile_on();
  clock.mark(&clock.start);
  Result_init(out);
  FillHolesOptions opts;
  if (options)
    opts = *options;
  else
    FillHolesOptions_init(&opts);
  if (!geometry) {
    out->status = 2;
    return;
  }

  if (!Copy_input(geometry, !opts.recompute_normals, &out->geometry)) {
    Result_empty(out);
    out->status = 4;
    return;
  }
  clock.mark(&clock.copy);

  // Everything below frees through these on the way out.
  EdgeTopology own;
  EdgeTopology_init(&own);
  BoundaryLoopList loops{};
  uint32_t* boundary = nullptr;
  HoleFillRecord* records = nullptr;
  // Usable from any point below, since the holders start out empty. records is tested by itself
  // because loops can already be filled while records is still null.
  auto finish = [&](int32_t status) {
    if (records)
      for (uint64_t i = 0; i < loops.count; ++i) HolePatch_free(&records[i].patch);
    Heap_free(records);
    // Must come after the patches are freed: it zeroes loops.count, which that loop reads.
    BoundaryLoopList_free(&loops);
    Heap_free(boundary);
    EdgeTopology_free(&own);
    out->status = status;
  };

  const EdgeTopology* topology = &geometry->topology;
  // The input's own topology is used only if it is marked valid, matches the mesh and has
  // edge_count + 1 offsets, because the last edge reads ef_off[e + 1]. Otherwise a private one is
  // built and the input stays as it is.
  if (!Geometry_flag_load(&geometry->topology_valid) || !EdgeTopology_matches(topology, geometry) ||
      topology->edge_face_offsets.count != uint64_t{topology->edge_count} + 1) {
    if (!EdgeTopology_build(geometry, &own)) return finish(4);
    topology = &own;
  }
  clock.mark(&clock.adjacency);

  // Boundary edges: every open edge, or the caller's list checked.
  const uint32_t ne = topology->edge_count;
  const uint32_t* ef_off = reinterpret_cast<const uint32_t*>(topology->edge_face_offsets.data);
  uint64_t nb = 0;
  if (!edges) {
    // The extra byte keeps the size above zero for a mesh without edges, so null can only mean
    // failure.
    uint8_t* open = static_cast<uint8_t*>(Heap_alloc_array(uint64_t{ne} + 1, 1));
    if (!open) return finish(4);
    auto flag = [&](uint32_t, uint64_t lo, uint64_t hi) {
      // Each edge writes its own byte, so ranges can run in parallel without a lock.
      for (uint64_t e = lo; e < hi; ++e) open[e] = ef_off[e + 1] - ef_off[e] == 1;
    };
    if (ne >= 4096)
      Parallel_for(0, ne, 2048, flag);
    else
      flag(0, 0, ne);
    // Counting first gives the list its size; the second pass then fills it in ascending edge
    // order.
    for (uint32_t e = 0; e < ne; ++e) nb += open[e];
    boundary = static_cast<uint32_t*>(Heap_alloc_array(nb + 1, sizeof(uint32_t)));
    if (!boundary) {
      Heap_free(open);
      return finish(4);
    }
    nb = 0;
    for (uint32_t e = 0; e < ne; ++e)
      if (open[e]) boundary[nb++] = e;
    Heap_free(open);
  } else {
    uint8_t* seen = static_cast<uint8_t*>(Heap_calloc_array(uint64_t{ne} + 1, 1));
    boundary = static_cast<uint32_t*>(Heap_alloc_array(edges->count + 1, sizeof(uint32_t)));
    if (!seen || !boundary) {
      Heap_free(seen);
      return finish(4);
    }
    for (uint64_t i = 0; i < edges->count; ++i) {
      // The cast turns a negative index into a huge one, -1 into 4294967295, so the single range
      // test below catches it too.
      const uint32_t e = static_cast<uint32_t>(edges->data[i]);
      if (e >= ne) {
        Heap_free(seen);
        return finish(3);
      }
      // Repeats are skipped: 5, 9, 5 becomes 5, 9. Kept, the second 5 would give its start point
      // two outgoing edges and the extraction would refuse the whole set.
      if (seen[e]) continue;
      seen[e] = 1;
      if (ef_off[e + 1] - ef_off[e] != 1) {
        Heap_free(seen);
        // Tells this cause of status 3 apart from the others.
        out->non_boundary_edge = 1;
        return finish(3);
      }
      boundary[nb++] = e;
    }
    Heap_free(seen);
  }

  const int extracted = FillHoles_extract_loops(geometry, topology, boundary, nb, &loops);
  if (extracted < 0) return finish(3);
  if (extracted == 0) return finish(4);
  out->loops_found = static_cast<uint32_t>(loops.count);
  clock.mark(&clock.extract);

  if (loops.count == 0) {
    // One offset of 0 stands for an empty patch list, in the same form as when there are patches.
    if (!IntArray_push(&out->patch_face_offsets, 0)) return finish(4);
    FillHoles_compute_shells(topology, Geometry_face_count(geometry), Geometry_face_count(&out->geometry), &loops,
                             nullptr, &out->patch_face_offsets, &out->patch_faces, &out->shells);
    return finish(0);
  }

  // Patch every loop; each job writes its own record only.
  const double scale = opts.merge_distance > 0.0 ? 0.0 : FillHoles_mesh_scale(geometry);
  // Zeroed because a failure can stop the jobs before they reach every record, and finish frees
  // the patch of each one.
  records = static_cast<HoleFillRecord*>(Heap_calloc_array(loops.count, sizeof(HoleFillRecord)));
  if (!records) return finish(4);
  uint64_t longest = 0;
  for (uint64_t i = 0; i < loops.count; ++i) longest = loops.items[i].count > longest ? loops.items[i].count : longest;
  std::atomic<int32_t> failed{0};
  // The jobs only read the output mesh; nothing is appended to it until all of them are done.
  const Geometry* shared = &out->geometry;
  auto job = [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      if (failed.load(std::memory_order_relaxed)) return;
      if (!FillHoles_patch_hole(shared, &loops.items[i], &opts, scale, &records[i])) {
        failed.store(1, std::memory_order_relaxed);
        return;
      }
    }
  };
  // The pool is used only for two or more loops with at least one of 24 points or longer. Two
  // loops of 10 points, for example, run one after the other on this thread.
  if (loops.count >= 2 && longest >= 24 && opts.triangulate == 1)
    Parallel_for(0, loops.count, 1, job);
  else
    job(0, 0, loops.count);
  if (failed.load()) return finish(4);

  for (uint64_t i = 0; i < loops.count; ++i) out->holes_filled += records[i].filled;
  // A loop that could not be closed has filled 0 and stays open: 5 found and 4 filled gives status
  // 1.
  const int32_t status = out->holes_filled < out->loops_found ? 1 : 0;
  clock.mark(&clock.patch);

  if (opts.patch_style >= 0 && out->holes_filled > 0) {
    // Has to run before assembly, while the output still has the input's corners, as the new
    // channel holds one normal for each of them.
    if (!Input_corner_normals(geometry, opts.recompute_normals != 0, &out->geometry)) {
      Result_empty(out);
      return finish(4);
    }
    // Keeps the flag from replacing these corner normals with point normals below. opts is a local
    // copy, so the caller's options do not change.
    opts.recompute_normals = 0;
  }
  if (!FillHoles_assemble(out, Geometry_point_count(geometry), &loops, records, &opts)) {
    Result_empty(out);
    return finish(4);
  }
  clock.mark(&clock.assemble);

  // Fresh normals that cannot get their memory fail the call: a mesh
  // without them is not the asked-for result.
  Geometry* g = &out->geometry;
  // Besides the request itself, a channel that fits neither corners nor points is rebuilt: 24
  // normals on a mesh with 10 points and 36 corners, for example.
  const bool fresh = opts.recompute_normals ||
                     (Geometry_face_count(g) > 0 && g->has_normals &&
                      VectorArray_length(&g->normals) != Geometry_corner_count(g) &&
                      VectorArray_length(&g->normals) != Geometry_point_count(g));
  if (fresh) {
    VectorArray_free(&g->normals);
    g->normals = MeshOps_vertex_normals(g);
    g->has_normals = VectorArray_length(&g->normals) != 0;
    if (VectorArray_length(&g->normals) != Geometry_point_count(g)) {
      Result_empty(out);
      return finish(4);
    }
  }
  clock.mark(&clock.normals);

  // The input's topology still serves here, because input faces keep their numbers and patch faces
  // come after them.
  FillHoles_compute_shells(topology, Geometry_face_count(geometry), Geometry_face_count(g), &loops, records,
                           &out->patch_face_offsets, &out->patch_faces, &out->shells);
  clock.mark(&clock.shells);

  if (clock.on)
    std::fprintf(stderr,
                 "GFH_PROFILE copy=%.3f adj=%.3f extract=%.3f patch=%.3f asm=%.3f normals=%.3f shells=%.3f "
                 "total=%.3f ms\n",
                 clock.copy - clock.start, clock.adjacency - clock.copy, clock.extract - clock.adjacency,
                 clock.patch - clock.extract, clock.assemble - clock.patch, clock.normals - clock.assemble,
                 clock.shells - clock.normals, clock.shells - clock.start);
  // Comes last because topology may point at own, and the shells above still needed the loops and
  // records.
  finish(status);
}

}  // namespace brim
