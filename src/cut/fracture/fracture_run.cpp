// Fracture_run: the four stages, the shard loop and the release of the
// run's working memory.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "cut/fracture/fracture.h"
#include "cut/fracture_shard/fracture_shard.h"
#include "cut/fracture_shell/fracture_shell.h"
#include "cut/fracture_warp/fracture_warp.h"
#include "geometry/measure/geometry_measure.h"
#include "geometry/record/geometry.h"
#include "geometry/triangulate/triangulate.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "runtime/union_find/union_find.h"
#include "spatial/triangle_cache/triangle_cache.h"

namespace brim {

namespace {

// Mixed into the seed of the shared noise warp, so it is set up with a different seed than the
// options carry.
constexpr uint64_t kSharedNoiseSalt = 0xa0761d6478bd642full;
constexpr uint64_t kMinTotalCost = 512;

uint32_t find_root(uint32_t* parent, uint32_t x) { return UnionFind_root(parent, x); }

// Frees what a shell owns. Shells start as zeroed memory, so tree_built tells whether there is a
// tree to free. The final zeroing leaves no stale pointers or counts behind.
void release_shell(FractureShell* s) {
  void* lists[] = {s->points, s->warped, s->corners, s->corner_edges, s->source_triangle, s->barycentrics,
                   s->edge_ends, s->planes};
  for (void* p : lists) Heap_free(p);
  if (s->tree_built) Bvh_free(&s->tree);
  VectorArray_free(&s->tree_points);
  PodArray_free(&s->tree_corners);
  void* more[] = {s->sites, s->weights, s->lifted, s->knn, s->satellite_parent, s->shard_offsets, s->shard_sites};
  for (void* p : more) Heap_free(p);
  std::memset(s, 0, sizeof *s);
}

}  // namespace

// Can be called after a failure at any stage, provided the context was zeroed at the start. The
// array pointers are tested before the counts are used, because shell_count, worker_count and
// shard_count are set before their arrays are allocated.
void FractureContext_release(FractureContext* c) {
  if (c->shards) {
    for (uint32_t i = 0; i < c->shard_count; ++i) FractureShard_free(&c->shards[i]);
    Heap_free(c->shards);
  }
  Heap_free(c->shard_shell);
  if (c->shells) {
    for (uint32_t i = 0; i < c->shell_count; ++i) release_shell(&c->shells[i]);
    Heap_free(c->shells);
  }
  if (c->workers) {
    for (uint32_t i = 0; i < c->worker_count; ++i) FractureWorker_free(&c->workers[i]);
    Heap_free(c->workers);
  }
  // Only the list is freed. The trees it points to belong to the caches of the guide geometries.
  Heap_free(c->guides);
  Heap_free(c->corner_face);
  Heap_free(c->shell_offsets);
  Heap_free(c->shell_triangles);
  PodArray_free(&c->triangle_corners);
  std::memset(c, 0, sizeof *c);
}

namespace {

// Entries of the options as guides: the array, or the single guide.
uint64_t guide_entries(const FractureOptions& o, FractureGuide* single, const FractureGuide** out) {
  // The array takes precedence; when it has entries the single guide is ignored.
  if (o.guides && o.guide_count) {
    *out = o.guides;
    return o.guide_count;
  }
  // The single guide is turned into an entry with neutral scales and scaling off, so it affects
  // density alone. It lives in the caller's record, which must outlast the use of *out.
  if (!o.guide) return 0;
  *single = {o.guide, o.guide_radius, o.guide_density, 1.0f, 1.0f, 0};
  *out = single;
  return 1;
}

// Builds the list of guides that can influence this mesh. Unusable or distant guides are skipped
// without an error, so guide_count may end up below n; 0 is returned only when the list itself
// cannot be allocated.
int gather_guides(FractureContext* c, const Bounds& box) {
  FractureGuide single;
  const FractureGuide* entries = nullptr;
  const uint64_t n = guide_entries(c->options, &single, &entries);
  if (n == 0) return 1;
  c->guides = static_cast<FractureGuideItem*>(Heap_calloc_array(n, sizeof(FractureGuideItem)));
  if (!c->guides) return 0;
  for (uint64_t i = 0; i < n; ++i) {
    const FractureGuide& e = entries[i];
    const float radius = Fracture_guide_radius(e.radius);
    const float density = Fracture_guide_density(e.density);
    // A density of 1 or less adds nothing to the list. The negated comparisons also turn NaN away.
    if (!e.geometry || !(radius > 0) || !(density > 1) || Geometry_face_count(e.geometry) == 0) continue;
    const Bvh* tree = Geometry_cached_bvh(e.geometry);
    if (!tree) {
      // The guide's tree enters its own cache, under the cache lock.
      if (!Geometry_ensure_triangle_bvh_corners_locked(const_cast<Geometry*>(e.geometry))) continue;
      tree = Geometry_cached_bvh(e.geometry);
      if (!tree) continue;
    }
    const Bounds gb = Bvh_bounds(tree);
    const float gmin[3] = {gb.min.x, gb.min.y, gb.min.z}, gmax[3] = {gb.max.x, gb.max.y, gb.max.z};
    const float smin[3] = {box.min.x, box.min.y, box.min.z}, smax[3] = {box.max.x, box.max.y, box.max.z};
    // Squared distance between the two bounding boxes; an axis on which they overlap adds 0. A
    // mesh from 0 to 1 and a guide from 4 to 5 in x, overlapping in y and z, are 3 apart: with
    // radius 2, 9 > 4 and the guide is skipped.
    double gap2 = 0;
    for (int a = 0; a < 3; ++a) {
      const double g = std::fmax(0.0, std::fmax(double{gmin[a]} - smax[a], double{smin[a]} - gmax[a]));
      gap2 += g * g;
    }
    if (gap2 > double{radius} * radius) continue;
    FractureGuideItem& item = c->guides[c->guide_count++];
    item.tree = tree;
    for (int a = 0; a < 3; ++a) {
      item.bounds[a] = gmin[a];
      item.bounds[3 + a] = gmax[a];
    }
    item.radius = radius;
    item.density = density;
  }
  return 1;
}

}  // namespace

// Checks the mesh, lists its triangles as corner slots, maps corners back to faces, and groups
// triangles into shells. The checks come first because the later steps use the values as indices
// without testing them again. What is stored in the context is released by the caller, also after
// a failure.
int Fracture_prepare_source(FractureContext* c) {
  const Geometry* g = c->source;
  const uint64_t corners = Geometry_corner_count(g);
  const uint64_t points = Geometry_point_count(g);
  const uint64_t faces = Geometry_face_count(g);
  const int32_t* off = g->face_offsets.data;
  const int32_t* cp = g->corner_points.data;
  // Corners and offsets index the tables below: refuse a mesh whose corners
  // name missing points or whose offsets step back or leave the corners.
  if (off[0] != 0 || static_cast<uint64_t>(static_cast<uint32_t>(off[faces])) != corners) return -1;
  bool all_triangles = true;
  for (uint64_t f = 0; f < faces; ++f) {
    // Offsets that do not step back, together with the checked first and last offset, keep each
    // face inside the corner list.
    if (off[f + 1] < off[f]) return -1;
    if (off[f + 1] - off[f] != 3) all_triangles = false;
  }
  for (uint64_t i = 0; i < corners; ++i)
    if (cp[i] < 0 || static_cast<uint64_t>(cp[i]) >= points) return -1;

  PodArray_clear(&c->triangle_corners);
  // A mixed mesh goes through the triangulator, whose array is taken over by the context and so is
  // not freed here. In a mesh of plain triangles, slot i is simply corner i.
  if (!all_triangles) {
    IntArray tri = MeshOps_triangle_corner_indices(g, 1, nullptr);
    PodArray_free(&c->triangle_corners);
    c->triangle_corners = *AsPod(&tri);
  } else {
    if (!PodArray_set_count(&c->triangle_corners, corners)) return 0;
    uint32_t* t = static_cast<uint32_t*>(c->triangle_corners.data);
    for (uint64_t i = 0; i < corners; ++i) t[i] = static_cast<uint32_t>(i);
  }
  const uint64_t len = c->triangle_corners.count;
  // An empty list from a mesh that needed triangulating is reported as memory failure; other bad
  // lengths count as refused input.
  if (len < 3 || len % 3 != 0) return all_triangles || len != 0 ? -1 : 0;
  c->triangle_count = len / 3;
  const uint32_t* tc = static_cast<const uint32_t*>(c->triangle_corners.data);
  // These slots index both the corner points and corner_face, so they are held to the corner count
  // as well.
  for (uint64_t i = 0; i < len; ++i)
    if (tc[i] >= corners) return -1;

  c->corner_face = static_cast<uint32_t*>(Heap_alloc_array(corners, sizeof(uint32_t)));
  if (!c->corner_face) return 0;
  for (uint64_t f = 0; f < faces; ++f)
    for (int32_t k = off[f]; k < off[f + 1]; ++k) c->corner_face[k] = static_cast<uint32_t>(f);

  HeapScope scope;
  // Union-find over points: triangles that name a common point end up in one shell. Points at the
  // same place but with different indices do not connect.
  uint32_t* parent = scope.alloc_array<uint32_t>(points);
  uint32_t* root_label = scope.alloc_array<uint32_t>(points);
  uint32_t* label = scope.alloc_array<uint32_t>(c->triangle_count);
  if (!parent || !root_label || !label) return 0;
  for (uint64_t i = 0; i < points; ++i) {
    parent[i] = static_cast<uint32_t>(i);
    root_label[i] = 0xFFFFFFFFu;
  }
  const uint64_t nt = c->triangle_count;
  for (uint64_t t = 0; t < nt; ++t) {
    const uint32_t r0 = find_root(parent, static_cast<uint32_t>(cp[tc[3 * t]]));
    for (int k = 1; k < 3; ++k) {
      const uint32_t r = find_root(parent, static_cast<uint32_t>(cp[tc[3 * t + k]]));
      // The other roots are hung under r0, so r0 is still the root for the triangle's next corner
      // and need not be looked up again.
      if (r != r0) parent[r] = r0;
    }
  }
  uint32_t shells = 0;
  for (uint64_t t = 0; t < nt; ++t) {
    const uint32_t r = find_root(parent, static_cast<uint32_t>(cp[tc[3 * t]]));
    // Shells are numbered by their first triangle, so the numbering does not depend on which point
    // became a root.
    if (root_label[r] == 0xFFFFFFFFu) root_label[r] = shells++;
    label[t] = root_label[r];
  }
  c->shell_offsets = static_cast<uint32_t*>(Heap_calloc_array(uint64_t{shells} + 1, sizeof(uint32_t)));
  c->shell_triangles = static_cast<uint32_t*>(Heap_alloc_array(nt, sizeof(uint32_t)));
  uint32_t* fill = scope.alloc_array<uint32_t>(uint64_t{shells} + 1);
  if (!c->shell_offsets || !c->shell_triangles || !fill) return 0;
  // Counting sort by shell. Counts go one slot ahead so that the running sum turns them into start
  // offsets: labels 0, 1, 0 give counts 0, 2, 1, then offsets 0, 2, 3 and the triangle list 0, 2,
  // 1.
  for (uint64_t t = 0; t < nt; ++t) ++c->shell_offsets[label[t] + 1];
  for (uint32_t s = 0; s < shells; ++s) c->shell_offsets[s + 1] += c->shell_offsets[s];
  // The write positions move during the fill, so they are a copy; the offsets themselves must stay
  // as they are.
  std::memcpy(fill, c->shell_offsets, sizeof(uint32_t) * (uint64_t{shells} + 1));
  for (uint64_t t = 0; t < nt; ++t) c->shell_triangles[fill[label[t]]++] = static_cast<uint32_t>(t);
  c->shell_count = shells;
  return 1;
}

// Builds shards lo to hi with the scratch memory of one worker. Ranges running at the same time
// must map to different slots; Fracture_run caps the loop's threads at worker_count for that. A
// negative worker number uses slot 0.
void Fracture_shard_range(void* p, uint32_t worker, uint64_t lo, uint64_t hi) {
  FractureContext* c = static_cast<FractureContext*>(p);
  const uint32_t slot = static_cast<int32_t>(worker) < 0 ? 0 : worker % c->worker_count;
  for (uint64_t b = lo; b < hi; ++b) {
    // Shards left unbuilt here still have ok = 0 from their zeroed memory. Fracture_run tests for
    // cancellation before it looks at ok, so they are not taken for failures.
    if (Parallel_is_cancelled()) return;
    const uint32_t si = c->shard_shell[b];
    const FractureShell* shell = &c->shells[si];
    FractureShard* shard = &c->shards[b];
    // The builder expects the shard's number within its shell, hence the subtraction. A failed
    // shard is emptied and marked, and the loop goes on with the others; the failure is picked up
    // after the loop.
    if (!Fracture_build_shard(c, shell, static_cast<uint32_t>(b - shell->first_shard), &c->workers[slot], shard)) {
      FractureShard_free(shard);
      shard->ok = 0;
    }
  }
}

// Runs the stages in order, with the outcome of each checked before the next begins. Until the
// context exists, errors leave through finish; after that they go through fail, which also
// releases the working memory and empties the result.
FractureResult* Fracture_run(FractureResult* result, const Geometry* source, const FractureOptions* options,
                             FractureStatus* status_out) {
  FractureResult_init(result);
  FractureStatus status = kFractureDone;
  auto finish = [&](FractureStatus s) {
    if (status_out) *status_out = s;
    return result;
  };
  if (Parallel_is_cancelled()) return finish(kFractureCancelled);
  if (!source || VectorArray_length(&source->positions) == 0 || Geometry_face_count(source) == 0)
    return finish(kFractureInputRefused);

  FractureContext ctx;
  // Zeroing makes FractureContext_release usable from here on, however far the run gets.
  std::memset(&ctx, 0, sizeof ctx);
  ctx.source = source;
  FractureOptions_normalize(&ctx.options, options);
  // No stretch gives a factor of 1, a stretch of 1 gives 1/8.
  ctx.stretch_factor = 1.0f / (7.0f * ctx.options.axis_stretch + 1.0f);
  ctx.profile = FractureProfile_enabled();
  const double t_start = ctx.profile ? Clock_wall_ms() : 0.0;
  double t_source = 0, t_shells = 0, t_shards = 0;
  const Bounds box = Geometry_bounds(source);
  // Longest side of the bounding box.
  ctx.extent = std::fmax(double{box.max.x} - box.min.x,
                         std::fmax(double{box.max.y} - box.min.y, double{box.max.z} - box.min.z));

  auto fail = [&](FractureStatus s) {
    FractureContext_release(&ctx);
    // Assembly may have stopped halfway, so the result is freed and initialised again; callers see
    // the same empty result for every failure.
    FractureResult_free(result);
    FractureResult_init(result);
    return finish(s);
  };
  if (!gather_guides(&ctx, box)) return fail(kFractureOutOfMemory);
  const int src = Fracture_prepare_source(&ctx);
  if (src <= 0) return fail(src < 0 ? kFractureInputRefused : kFractureOutOfMemory);
  if (ctx.profile) t_source = Clock_wall_ms();
  if (ctx.shell_count == 0) return fail(kFractureInputRefused);

  ctx.shells = static_cast<FractureShell*>(Heap_calloc_array(ctx.shell_count, sizeof(FractureShell)));
  ctx.worker_count = Parallel_thread_count();
  // Fracture_shard_range takes the worker number modulo this count, so it must not be zero.
  if (ctx.worker_count == 0) ctx.worker_count = 1;
  ctx.workers = static_cast<FractureWorker*>(Heap_calloc_array(ctx.worker_count, sizeof(FractureWorker)));
  if (!ctx.shells || !ctx.workers) return fail(kFractureOutOfMemory);
  // Shells start out as good and a failed preparation clears the mark, as the single-shell branch
  // below does.
  for (uint32_t s = 0; s < ctx.shell_count; ++s) ctx.shells[s].ok = 1;

  const FractureOptions& o = ctx.options;
  // With several shells the noise norms are worked out once, before the parallel preparation
  // starts, and stored in the context that the shells have in common.
  if (ctx.shell_count > 1 && o.noise_amplitude > 0) {
    FractureNoiseWarp shared;
    std::memset(&shared, 0, sizeof shared);
    FractureNoiseWarp_setup(&shared, o.noise_amplitude, 1.0, o.noise_detail, o.noise_ridge, o.axis, o.axis_stretch,
                            o.seed ^ kSharedNoiseSalt, nullptr);
    ctx.noise_norm[0] = shared.first_norm;
    ctx.noise_norm[1] = shared.other_norm;
    ctx.noise_norm_set = shared.active;
  }

  if (ctx.shell_count > 1) {
    Parallel_for(0, ctx.shell_count, 1, FractureShell_prepare_range, &ctx);
  } else if (!Parallel_is_cancelled() && !FractureShell_prepare(&ctx, 0)) {
    ctx.shells[0].ok = 0;
  }
  // Tested before the ok marks, so that an interrupted preparation is reported as cancelled and
  // not as a failed shell.
  if (Parallel_is_cancelled()) return fail(kFractureCancelled);
  uint64_t total_shards = 0;
  for (uint32_t s = 0; s < ctx.shell_count; ++s) {
    if (!ctx.shells[s].ok) {
      if (ctx.profile) std::fprintf(stderr, "fracture: shell %zu preparation failed\n", static_cast<size_t>(s));
      return fail(kFractureShellFailed);
    }
    // Shards are numbered shell by shell, so each shell owns a consecutive block. The keep filter
    // in Fracture_assemble and the local shard number in Fracture_shard_range depend on this.
    ctx.shells[s].first_shard = static_cast<uint32_t>(total_shards);
    total_shards += ctx.shells[s].shard_count;
  }
  // Shard numbers are kept in 32 bits, so the total is checked before it is narrowed.
  if (total_shards >= 0xFFFFFFFFull) return fail(kFractureOutOfMemory);
  ctx.shard_count = static_cast<uint32_t>(total_shards);
  if (ctx.profile) t_shells = Clock_wall_ms();

  // Zeroed, so a shard counts as failed until its build has marked it ok. The extra slot avoids an
  // allocation of size zero.
  ctx.shards = static_cast<FractureShard*>(Heap_calloc_array(total_shards + 1, sizeof(FractureShard)));
  ctx.shard_shell = static_cast<uint32_t*>(Heap_alloc_array(total_shards + 1, sizeof(uint32_t)));
  if (!ctx.shards || !ctx.shard_shell) return fail(kFractureOutOfMemory);
  // Reverse map from shard to shell: shells with 2 and 3 shards give 0, 0, 1, 1, 1.
  for (uint32_t s = 0; s < ctx.shell_count; ++s)
    for (uint32_t k = 0; k < ctx.shells[s].shard_count; ++k) ctx.shard_shell[ctx.shells[s].first_shard + k] = s;

  // The costs merely help to spread the work. If this allocation fails, the loop runs without
  // them.
  uint64_t* costs = static_cast<uint64_t*>(Heap_alloc_array(total_shards + 1, sizeof(uint64_t)));
  ParallelItemOptions loop;
  std::memset(&loop, 0, sizeof loop);
  loop.max_threads = ctx.worker_count;
  if (costs) {
    for (uint32_t s = 0; s < ctx.shell_count; ++s) {
      const FractureShell& sh = ctx.shells[s];
      // Estimated work per site: its share of the shell's triangles plus a fixed part. With 10000
      // triangles and 100 sites that is 164, so a shard of 8 sites costs 1313.
      const uint64_t per = uint64_t{sh.triangle_count} / (sh.site_count > 1 ? sh.site_count : 1) + 64;
      for (uint32_t k = 0; k < sh.shard_count; ++k)
        costs[sh.first_shard + k] = per * (sh.shard_offsets[k + 1] - sh.shard_offsets[k]) + 1;
    }
    loop.costs = costs;
    loop.sort_by_cost = 1;
    loop.min_total_cost = kMinTotalCost;
  }
  // In debug mode the shards are built in order on the calling thread, as worker 0.
  if (FractureDebug_enabled())
    Fracture_shard_range(&ctx, 0, 0, total_shards);
  else
    Parallel_for_each_weighted(total_shards, &loop, Fracture_shard_range, &ctx);
  Heap_free(costs);
  if (Parallel_is_cancelled()) return fail(kFractureCancelled);
  bool shard_failed = false;
  // Goes through all the shards before giving up, so the profile output names each one that
  // failed.
  for (uint32_t b = 0; b < ctx.shard_count; ++b)
    if (!ctx.shards[b].ok) {
      if (ctx.profile) std::fprintf(stderr, "fracture: shard %zu failed\n", static_cast<size_t>(b));
      shard_failed = true;
    }
  if (shard_failed) return fail(kFractureShardFailed);
  // Scaling changes shard positions and must therefore come before assembly copies them.
  if (!Fracture_scale_pieces_by_guides(&ctx)) return fail(kFractureOutOfMemory);
  if (ctx.profile) t_shards = Clock_wall_ms();
  if (!Fracture_assemble(&ctx, result)) return fail(kFractureOutOfMemory);

  if (ctx.profile) {
    const double t_end = Clock_wall_ms();
    // These times are summed over workers and can exceed the elapsed time; the second report gives
    // elapsed time per stage.
    double wt[6] = {0, 0, 0, 0, 0, 0};
    uint64_t cdt_points = 0, cdt_tris = 0;
    for (uint32_t i = 0; i < ctx.worker_count; ++i) {
      const FractureWorker& w = ctx.workers[i];
      const double v[6] = {w.time_cells, w.time_clip, w.time_caps, w.time_cdt, w.time_finish, w.time_backmap};
      for (int k = 0; k < 6; ++k) wt[k] += v[k];
      cdt_points += w.cdt_points;
      cdt_tris += w.cdt_triangles;
    }
    double st[5] = {0, 0, 0, 0, 0};
    for (uint32_t s = 0; s < ctx.shell_count; ++s) {
      const FractureShell& sh = ctx.shells[s];
      const double v[5] = {sh.time_sites, sh.time_refine, sh.time_bvh, sh.time_knn, sh.time_cluster};
      for (int k = 0; k < 5; ++k) st[k] += v[k];
    }
    uint64_t open = 0;
    for (uint32_t b = 0; b < ctx.shard_count; ++b) open += ctx.shards[b].open_edges;
    std::fprintf(stderr,
                 "fracture profile worker-sum ms: cells=%.3f clip=%.3f caps=%.3f (cdt=%.3f points=%zu tris=%zu) "
                 "finish=%.3f (backmap=%.3f) shell[sites=%.3f refine=%.3f bvh=%.3f knn=%.3f cluster=%.3f]\n",
                 wt[0], wt[1], wt[2], wt[3], static_cast<size_t>(cdt_points), static_cast<size_t>(cdt_tris), wt[4],
                 wt[5], st[0], st[1], st[2], st[3], st[4]);
    std::fprintf(stderr,
                 "fracture profile ms: source=%.3f shells=%.3f shards=%.3f assemble=%.3f total=%.3f shells_n=%zu "
                 "shards_n=%zu cells_n=%u tris_n=%u faces_out=%zu verts_out=%zu open_edges=%zu\n",
                 t_source - t_start, t_shells - t_source, t_shards - t_shells, t_end - t_shards, t_end - t_start,
                 static_cast<size_t>(ctx.shell_count), static_cast<size_t>(ctx.shard_count),
                 ctx.shells[0].site_count, ctx.shells[0].triangle_count,
                 static_cast<size_t>(Geometry_face_count(result->geometry)),
                 static_cast<size_t>(VectorArray_length(&result->geometry->positions)), static_cast<size_t>(open));
  }
  // The result owns its mesh and arrays, so the working memory can go. The profile above reads
  // from it and has to come first.
  FractureContext_release(&ctx);
  return finish(status);
}

}  // namespace brim
