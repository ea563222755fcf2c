// The sampler's option defaults, result record, and the context's life
// cycle with mesh loading and validation.
#include <atomic>

#include "spatial/sampler/mps/mps.h"
#include "spatial/sampler/sampler_internal.h"
#include "spatial/sampler/sampler_pass.h"

namespace brim {

namespace {

// The length comes from `n`, not from `src->count`, so the caller must pass a count that the
// source really holds. Zero means the resize failed and nothing was copied; LoadMesh then clears
// the whole context. It also carries index data, since both element kinds are 4 bytes wide.
int CopyFloats(FloatArray* dst, const FloatArray* src, uint64_t n) {
  if (dst == src) return 1;
  if (!PodArray_resize(AsPod(dst), n)) return 0;
  Parallel_memcpy(dst->data, src->data, n * 4);
  return 1;
}

// The x stream's count sizes all three copies, so y and z must be just as long. LoadMesh makes
// sure of that through Consistent before it calls this.
int CopyVectors(VectorArray* dst, const VectorArray* src) {
  if (dst == src) return 1;
  const uint64_t n = src->x.count;
  if (!VectorArray_resize(dst, n)) return 0;
  Parallel_memcpy(dst->x.data, src->x.data, n * 4);
  Parallel_memcpy(dst->y.data, src->y.data, n * 4);
  Parallel_memcpy(dst->z.data, src->z.data, n * 4);
  return 1;
}

// Ownership passes by struct copy: the old destination storage is freed, then the source is
// re-initialised so that one owner is left. Without the self-move test, the storage would be freed
// and then kept in use.
void MoveVectors(VectorArray* dst, VectorArray* src) {
  if (dst == src) return;
  VectorArray_free(dst);
  *dst = *src;
  // The struct has a count of its own beside those of its streams. Consistent never looks at that
  // one, so it is set again here from the stream that was checked.
  dst->count = dst->x.count;
  VectorArray_init(src);
}

void MoveInts(IntArray* dst, IntArray* src) {
  if (dst == src) return;
  PodArray_free(AsPod(dst));
  *dst = *src;
  PodArray_init(AsPod(src));
}

// The streams' own counts decide, and `a->count` is not consulted. Null data is accepted as long
// as all three counts are zero.
bool Consistent(const VectorArray* a) {
  const uint64_t n = a->x.count;
  if (a->y.count != n || a->z.count != n) return false;
  return n == 0 || (a->x.data && a->y.data && a->z.data);
}

// A whole number of triangles, fewer than 2^32 of them, with data behind a
// non-zero count.
bool IndicesUsable(const IntArray* indices) {
  const uint64_t n = indices->count;
  if (n == 0) return true;
  // The upper bound keeps `count / 3` within 32 bits for SetViews: the largest accepted count, 3 *
  // 4294967295, gives 4294967295 triangles. A count of 7 is refused, and 6 gives two triangles.
  return indices->data && n % 3 == 0 && n < 3ull * (uint64_t{1} << 32);
}

// The views borrow the pointers of the owned arrays, so this has to run again after any step that
// resizes, moves or frees those arrays.
void SetViews(PoissonSamplerContext* ctx) {
  ctx->px = ctx->positions.x.data;
  ctx->py = ctx->positions.y.data;
  ctx->pz = ctx->positions.z.data;
  ctx->vertex_count = ctx->positions.x.count;
  ctx->nx = ctx->normals.x.data;
  ctx->ny = ctx->normals.y.data;
  ctx->nz = ctx->normals.z.data;
  ctx->triangle_indices = reinterpret_cast<const uint32_t*>(ctx->indices.data);
  ctx->triangle_count = static_cast<uint32_t>(ctx->indices.count / 3);
}

// Goes with freeing the mesh arrays, because the views would otherwise point at released storage.
// It drops the vertex-normal flag too, as that describes the mesh being removed.
void ClearViews(PoissonSamplerContext* ctx) {
  ctx->px = ctx->py = ctx->pz = nullptr;
  ctx->nx = ctx->ny = ctx->nz = nullptr;
  ctx->vertex_count = 0;
  ctx->triangle_indices = nullptr;
  ctx->triangle_count = 0;
  ctx->vertex_normals = 0;
}

// Checks all coordinates and normals are finite and all indices address a
// vertex.
bool MeshValid(const PoissonSamplerContext* ctx) {
  const uint64_t nv = ctx->vertex_count;
  const uint64_t nn = ctx->normals.x.count;
  const uint64_t ni = ctx->indices.count;
  // One pass covers three lists of different length. With 4 vertices, 6 normals and 6 indices it
  // runs to 6, and items 4 and 5 skip the position test.
  uint64_t n = nv > nn ? nv : nn;
  n = n > ni ? n : ni;
  std::atomic<uint32_t> bad{0};
  auto body = [&](uint32_t, uint64_t lo, uint64_t hi) {
    // The flag lets chunks that start after a failure return at once. Relaxed order is enough,
    // because a chunk that misses the flag merely does its normal work.
    if (bad.load(std::memory_order_relaxed)) return;
    bool ok = true;
    for (uint64_t i = lo; i < hi && ok; ++i) {
      if (i < nv) ok = Poisson_finite(ctx->px[i]) && Poisson_finite(ctx->py[i]) && Poisson_finite(ctx->pz[i]);
      if (ok && i < nn) ok = Poisson_finite(ctx->nx[i]) && Poisson_finite(ctx->ny[i]) && Poisson_finite(ctx->nz[i]);
      // Indices are read as unsigned, so a stored -1 becomes 4294967295 and fails for any mesh
      // with no more vertices than that. With no vertices at all, every index fails.
      if (ok && i < ni) ok = ctx->triangle_indices[i] < nv;
    }
    if (!ok) bad.store(1, std::memory_order_relaxed);
  };
  Parallel_for(0, n, 8192, body);
  return bad.load() == 0;
}

// The kinds differ in what is taken from the caller. CornerCopy copies normals and indices,
// CornerAdopt moves both, and VertexNormals copies the normals but moves the indices. Positions
// are copied in all three.
enum LoadKind { kLoadCornerCopy, kLoadCornerAdopt, kLoadVertexNormals };

// Shape checks come first, while the caller's arrays are still untouched; a mesh refused there is
// not moved from. The finite and index range checks run after the transfer, so moved arrays stay
// emptied even if the mesh then fails. Any failure with a non-null context ends in a cleared
// context, not in the previous mesh.
void LoadMesh(PoissonSamplerContext* ctx, const VectorArray* positions, const VectorArray* normals,
              IntArray* indices, LoadKind kind) {
  if (!ctx) return;
  if (!positions || !normals || !indices || !Consistent(positions) || !Consistent(normals) ||
      !IndicesUsable(indices)) {
    PoissonSamplerContext_clear(ctx);
    return;
  }
  const uint64_t ni = indices->count;
  // Vertex normals need one entry per position, corner normals one per index. A quad of 4 vertices
  // and 2 triangles takes 4 normals in the first case and 6 in the second.
  if (kind == kLoadVertexNormals) {
    if (normals->x.count != positions->x.count) {
      PoissonSamplerContext_clear(ctx);
      return;
    }
  } else if (ni != normals->x.count) {
    PoissonSamplerContext_clear(ctx);
    return;
  }

  // Everything computed from the old mesh goes before new data arrives. This call leaves
  // positions, normals and indices alone, so input that is the context's own array survives to the
  // self-copy tests.
  PoissonSamplerContext_clear_derived(ctx);
  ctx->vertex_normals = 0;
  bool ok = CopyVectors(&ctx->positions, positions) != 0;
  if (ok) {
    if (kind == kLoadCornerAdopt) {
      // The cast is sound because the adopt kind comes from PoissonSamplerContext_adopt_mesh,
      // whose normals parameter is not const.
      MoveVectors(&ctx->normals, const_cast<VectorArray*>(normals));
    } else {
      ok = CopyVectors(&ctx->normals, normals) != 0;
    }
  }
  if (ok) {
    if (kind == kLoadCornerCopy) {
      ok = CopyFloats(reinterpret_cast<FloatArray*>(&ctx->indices), reinterpret_cast<const FloatArray*>(indices),
                      ni) != 0;
    } else {
      MoveInts(&ctx->indices, indices);
    }
  }
  // By now some arrays may hold the new mesh and others the old one, so the mixture is dropped.
  if (!ok) {
    PoissonSamplerContext_clear(ctx);
    return;
  }
  if (kind == kLoadVertexNormals) ctx->vertex_normals = 1;
  // The views must be set before validation, which reads coordinates and indices through them.
  SetViews(ctx);
  const bool valid = MeshValid(ctx);
  PoissonSamplerProfile_mark("mesh.copy_validate");
  // Areas are computed only after validation succeeds, since the short circuit keeps unchecked
  // indices from being used to look up vertices.
  if (!valid || !PoissonSamplerContext_compute_areas(ctx)) PoissonSamplerContext_clear(ctx);
}

// Slots, counts and key are reset together, so that no count or capacity outlives the table it
// describes.
void FreeRetainSet(PoissonSamplerContext* ctx) {
  Heap_free(ctx->retain_slots);
  ctx->retain_slots = nullptr;
  ctx->retain_count = 0;
  ctx->retain_slot_count = 0;
  ctx->retain_capacity = 0;
  ctx->retain_pending = 0;
  ctx->retain_key = 0;
}

}  // namespace

void PoissonSamplerOptions_init(PoissonSamplerOptions* o) {
  if (!o) return;
  // Fields without an explicit default below start out as zero.
  std::memset(o, 0, sizeof(*o));
  o->density = 0.25f;
  o->radius_weight = 0.0f;
  o->max_points = 250000;
  o->trials_per_cell = 10;
  o->seed = 1337;
  o->return_radius = 0;
  o->radius = 0.0f;
  o->mode = kPoissonUniform;
  o->size_min = 0.1f;
  o->size_max = 1.0f;
  o->size_bias = 0.5f;
  o->size_levels = 4;
  o->size_spacing_offset = 0.05f;
  o->spacing_offset = 0.0f;
  o->weight_strength = 1.0f;
  o->weight_contrast = 1.0f;
  o->size_variation = -1.0f;
  o->proximity_radius = 0.0f;
}

void PoissonSamples_init(PoissonSamples* s) {
  if (!s) return;
  std::memset(s, 0, sizeof(*s));
}

// Releases the arrays but not the record itself, which belongs to the caller. The struct must have
// been initialised before, because the stored pointers are handed to the free calls.
void PoissonSamples_free(PoissonSamples* s) {
  if (!s) return;
  VectorArray_free(&s->positions);
  VectorArray_free(&s->normals);
  PodArray_free(AsPod(&s->radii));
  PodArray_free(AsPod(&s->triangles));
  s->count = 0;
  s->method = 0;
  s->grid_cells_x = s->grid_cells_y = s->grid_cells_z = 0;
}

// The zeroed allocation already gives most fields their empty state, so only those whose empty
// state is not zero are set here. Seed 0 is a usable seed, hence -1 for "no darts yet".
PoissonSamplerContext* PoissonSamplerContext_create() {
  auto* ctx = static_cast<PoissonSamplerContext*>(Heap_calloc(1, sizeof(PoissonSamplerContext)));
  if (!ctx) return nullptr;
  Bvh_init(&ctx->proximity_bvh);
  Bvh_init(&ctx->clip_bvh);
  ctx->dart_seed = -1;
  ctx->dart_alias_kind = -1;
  Bounds_to_floats(Bounds_empty(), ctx->bounds);
  Bounds_to_floats(Bounds_empty(), ctx->clip_box);
  // Elements 0 and 2 start at plus infinity, 1 and 3 at minus infinity, so the interval is empty
  // and a first value folded in by min and max replaces both ends.
  ctx->inclusion_bounds[0] = ctx->inclusion_bounds[2] = INFINITY;
  ctx->inclusion_bounds[1] = ctx->inclusion_bounds[3] = -INFINITY;
  return ctx;
}

// Zeroing `dart_count` makes the next PoissonSampler_throw_darts start from dart 0, as its `first`
// is clamped to that count. The id buffers and their capacities stay for reuse.
void PoissonSamplerContext_reset_darts(PoissonSamplerContext* ctx) {
  if (!ctx) return;
  ctx->dart_seed = -1;
  ctx->dart_alias_kind = -1;
  ctx->dart_weights_key = 0;
  ctx->dart_marked_key = 0;
  ctx->random_count = 0;
  ctx->dart_count = 0;
  ctx->clip_target_count = 0;
  ctx->saved_dart_count = 0;
  ctx->compacted_clip_key = 0;
  VectorArray_clear(&ctx->dart_positions);
  VectorArray_clear(&ctx->dart_records);
  PodArray_clear(AsPod(&ctx->dart_scales));
  VectorArray_clear(&ctx->saved_positions);
  VectorArray_clear(&ctx->saved_records);
  PodArray_clear(AsPod(&ctx->saved_scales));
  ctx->cache_valid = 0;
  ctx->retain_consistent = 0;
  ctx->filter_key = 0;
  ctx->cache_id_count = 0;
}

// Drops what was computed from the mesh but keeps the mesh arrays and views. The darts go last, as
// they record triangle numbers and barycentrics that mean nothing on another mesh.
void PoissonSamplerContext_clear_derived(PoissonSamplerContext* ctx) {
  if (!ctx) return;
  ctx->total_area = 0.0;
  PodArray_clear(AsPod(&ctx->triangle_areas));
  PodArray_clear(AsPod(&ctx->area_alias_prob));
  PodArray_clear(AsPod(&ctx->area_alias_index));
  PodArray_clear(AsPod(&ctx->weighted_alias_prob));
  PodArray_clear(AsPod(&ctx->weighted_alias_index));
  PodArray_clear(AsPod(&ctx->triangle_weights));
  PodArray_clear(AsPod(&ctx->mapped_weights));
  PodArray_clear(AsPod(&ctx->mesh_density_weights));
  ctx->weighted_area = 0.0;
  ctx->weight_norm = 0.0f;
  ctx->weights_key = 0;
  ctx->weights_valid = 0;
  ctx->mesh_density_valid = 0;
  Bounds_to_floats(Bounds_empty(), ctx->bounds);

  Bvh_clear(&ctx->proximity_bvh);
  ctx->proximity_bvh_valid = 0;
  Bvh_clear(&ctx->clip_bvh);
  ctx->clip_bvh_valid = 0;
  PodArray_clear(AsPod(&ctx->proximity_weights));
  ctx->proximity_key = 0;
  ctx->proximity_valid = 0;

  PodArray_clear(AsPod(&ctx->clip_u));
  PodArray_clear(AsPod(&ctx->clip_v));
  PodArray_clear(AsPod(&ctx->clip_offsets));
  PodArray_clear(AsPod(&ctx->clip_exclude));
  PodArray_clear(AsPod(&ctx->clip_min_u));
  PodArray_clear(AsPod(&ctx->clip_max_u));
  PodArray_clear(AsPod(&ctx->clip_min_v));
  PodArray_clear(AsPod(&ctx->clip_max_v));
  ctx->clip_outline_count = 0;
  ctx->clip_has_inclusion = 0;
  ctx->clip_axis = 0;
  ctx->inclusion_bounds[0] = ctx->inclusion_bounds[2] = INFINITY;
  ctx->inclusion_bounds[1] = ctx->inclusion_bounds[3] = -INFINITY;
  PodArray_clear(AsPod(&ctx->triangle_marks));
  PodArray_clear(AsPod(&ctx->marked_triangles));
  ctx->marked_area = 0.0;
  ctx->inclusion_area = 0.0;
  Bounds_to_floats(Bounds_empty(), ctx->clip_box);
  ctx->clip_key = 0;
  ctx->applied_clip_key = 0;
  ctx->marked_key = 0;
  ctx->clip_active = 0;

  // The old slots stay allocated. A zero count makes the lookup return before it reads them.
  ctx->retain_count = 0;
  ctx->retain_pending = 0;
  ctx->retain_key = 0;
  ctx->output_id_count = 0;
  PoissonSamplerContext_reset_darts(ctx);
}

// The context stays usable and can take a new mesh. ClearViews has to follow the frees before
// anything reads through the views again.
void PoissonSamplerContext_clear(PoissonSamplerContext* ctx) {
  if (!ctx) return;
  VectorArray_free(&ctx->positions);
  VectorArray_free(&ctx->normals);
  PodArray_free(AsPod(&ctx->indices));
  ClearViews(ctx);
  Bvh_clear(&ctx->proximity_bvh);
  ctx->proximity_bvh_valid = 0;
  Bvh_clear(&ctx->clip_bvh);
  ctx->clip_bvh_valid = 0;
  PoissonSamplerContext_clear_derived(ctx);
}

// Gives back sample storage while the mesh, its areas and weights stay. Each raw pointer is nulled
// along with its capacity, because an old capacity beside a null pointer would claim room that is
// gone.
void PoissonSamplerContext_release_samples(PoissonSamplerContext* ctx) {
  if (!ctx) return;
  VectorArray_free(&ctx->dart_positions);
  VectorArray_free(&ctx->dart_records);
  PodArray_free(AsPod(&ctx->dart_scales));
  VectorArray_free(&ctx->saved_positions);
  VectorArray_free(&ctx->saved_records);
  PodArray_free(AsPod(&ctx->saved_scales));
  Heap_free(ctx->dart_ids);
  ctx->dart_ids = nullptr;
  ctx->dart_ids_capacity = 0;
  Heap_free(ctx->saved_ids);
  ctx->saved_ids = nullptr;
  ctx->saved_ids_capacity = 0;
  Heap_free(ctx->output_ids);
  ctx->output_ids = nullptr;
  ctx->output_id_count = 0;
  ctx->output_ids_capacity = 0;
  FreeRetainSet(ctx);
  VectorArray_free(&ctx->cache_positions);
  VectorArray_free(&ctx->cache_normals);
  PodArray_free(AsPod(&ctx->cache_radii));
  PodArray_free(AsPod(&ctx->cache_triangles));
  Heap_free(ctx->cache_ids);
  ctx->cache_ids = nullptr;
  ctx->cache_id_count = 0;
  ctx->cache_ids_capacity = 0;
  ctx->cache_radii_present = 0;
  PoissonSamplerContext_release_filters(ctx);
  MaximalPoissonSampler_release(ctx->mps);
  PoissonSamplerContext_reset_darts(ctx);
}

void PoissonSamplerContext_free(PoissonSamplerContext* ctx) {
  if (!ctx) return;
  VectorArray_free(&ctx->positions);
  VectorArray_free(&ctx->normals);
  PodArray_free(AsPod(&ctx->indices));
  ClearViews(ctx);
  // These two lists name the arrays that clear_derived merely clears. A new derived array needs an
  // entry here as well, or its storage leaks.
  FloatArray* floats[] = {&ctx->triangle_areas, &ctx->area_alias_prob, &ctx->weighted_alias_prob,
                          &ctx->triangle_weights, &ctx->mapped_weights, &ctx->mesh_density_weights,
                          &ctx->proximity_weights, &ctx->clip_u, &ctx->clip_v, &ctx->clip_min_u, &ctx->clip_max_u,
                          &ctx->clip_min_v, &ctx->clip_max_v, &ctx->triangle_marks};
  for (FloatArray* a : floats) PodArray_free(AsPod(a));
  IntArray* ints[] = {&ctx->area_alias_index, &ctx->weighted_alias_index, &ctx->clip_offsets, &ctx->clip_exclude,
                      &ctx->marked_triangles};
  for (IntArray* a : ints) PodArray_free(AsPod(a));
  ClosestHits_free(&ctx->closest);
  Bvh_free(&ctx->proximity_bvh);
  Bvh_free(&ctx->clip_bvh);
  // This reads many context fields, `mps` among them, so it must come before the sampler and the
  // context itself are freed.
  PoissonSamplerContext_release_samples(ctx);
  MaximalPoissonSampler_free(ctx->mps);
  ctx->mps = nullptr;
  Heap_free(ctx);
}

void PoissonSamplerContext_set_mesh(PoissonSamplerContext* ctx, const VectorArray* positions,
                                    const VectorArray* normals, const IntArray* indices) {
  // The const_cast holds because the copy kind only reads the indices; all three input arrays stay
  // with the caller.
  LoadMesh(ctx, positions, normals, const_cast<IntArray*>(indices), kLoadCornerCopy);
}

// Positions remain the caller's, while normals and indices are left empty once the move has
// happened.
void PoissonSamplerContext_adopt_mesh(PoissonSamplerContext* ctx, const VectorArray* positions, VectorArray* normals,
                                      IntArray* indices) {
  LoadMesh(ctx, positions, normals, indices, kLoadCornerAdopt);
}

// Copies positions and normals but takes over the indices, which is why that parameter alone is
// not const.
void PoissonSamplerContext_set_mesh_vertex_normals(PoissonSamplerContext* ctx, const VectorArray* positions,
                                                   const VectorArray* normals, IntArray* indices) {
  LoadMesh(ctx, positions, normals, indices, kLoadVertexNormals);
}

// Hands the index storage back for reuse. Positions and normals stay loaded, so the vertex count
// holds while the triangle count drops to zero.
void PoissonSamplerContext_take_indices(PoissonSamplerContext* ctx, IntArray* out) {
  if (!ctx || !out) return;
  PodArray_free(AsPod(out));
  *out = ctx->indices;
  // The buffer changes owner with its count at zero, so the receiver sees an empty array and not
  // the old indices.
  out->count = 0;
  PodArray_init(AsPod(&ctx->indices));
  ctx->triangle_indices = nullptr;
  ctx->triangle_count = 0;
  PoissonSamplerContext_clear_derived(ctx);
}

}  // namespace brim
