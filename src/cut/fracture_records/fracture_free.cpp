// Release of the records that own arrays, and the cached switches.
#include <atomic>
#include <cstring>

#include "cut/fracture_records/fracture_records.h"
#include "geometry/record/geometry.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"

namespace brim {

namespace {
// -1 until the environment is read; every reader writes the same answer.
std::atomic<int> g_debug{-1};
std::atomic<int> g_profile{-1};

// Threads that race here may each read the environment, but they store the same answer, so relaxed
// order is enough. Once stored, the answer is fixed: later changes to the environment are not
// noticed.
int cached_switch(std::atomic<int>* slot, const char* name) {
  int v = slot->load(std::memory_order_relaxed);
  if (v < 0) {
    v = Os_env_is_set(name) ? 1 : 0;
    slot->store(v, std::memory_order_relaxed);
  }
  return v;
}
}  // namespace

int FractureDebug_enabled() { return cached_switch(&g_debug, "BRIM_FRACTURE_DEBUG"); }
int FractureProfile_enabled() { return cached_switch(&g_profile, "BRIM_FRACTURE_PROFILE"); }

// Zeroing comes first because it would overwrite what VectorArray_init sets up for the centroids.
void FractureResult_init(FractureResult* r) {
  std::memset(r, 0, sizeof *r);
  VectorArray_init(&r->piece_centroid);
}

// Releases what the result owns, including its geometry, and then initialises it again so that it
// can be refilled. The record itself belongs to the caller. A geometry that has to outlive the
// result must be taken out of it before this call.
void FractureResult_free(FractureResult* r) {
  if (!r) return;
  Geometry_destroy(r->geometry);
  IntArray* ints[] = {&r->shard_first_piece, &r->piece_face_counts, &r->piece_faces, &r->piece_cap_counts,
                      &r->piece_cap_faces};
  for (IntArray* a : ints) PodArray_free(AsPod(a));
  PodArray_free(AsPod(&r->piece_area));
  PodArray_free(AsPod(&r->piece_volume));
  VectorArray_free(&r->piece_centroid);
  FractureResult_init(r);
}

// Zeroing afterwards leaves an empty cell with null pointers and zero counts, so no stale pointer
// remains. The argument must not be null, unlike in the shard and worker versions.
void PowerCell_free(PowerCell* c) {
  Heap_free(c->vertices);
  Heap_free(c->facet_generator);
  Heap_free(c->facet_first);
  Heap_free(c->facet_count);
  Heap_free(c->corners);
  std::memset(c, 0, sizeof *c);
}

void PowerClipScratch_free(PowerClipScratch* s) {
  Heap_free(s->side);
  Heap_free(s->new_id);
  Heap_free(s->cut_lo);
  Heap_free(s->cut_hi);
  Heap_free(s->cut_id);
  Heap_free(s->segments);
  Heap_free(s->facet_buffer);
  std::memset(s, 0, sizeof *s);
}

void FractureShard_free(FractureShard* s) {
  if (!s) return;
  // The owned arrays differ in type and are gathered as void pointers for one loop. An array added
  // to the shard has to be listed here too, since the memset below drops its pointer.
  void* arrays[] = {s->positions,  s->triangles,     s->source_triangle, s->barycentrics, s->normals,
                    s->edge_flags, s->piece_offsets, s->piece_caps,      s->piece_area,   s->piece_centroid};
  for (void* p : arrays) Heap_free(p);
  std::memset(s, 0, sizeof *s);
}

void FractureWorker_free(FractureWorker* w) {
  if (!w) return;
  // Runs to the capacity and not to a count in use, because cells beyond the current ones can
  // still hold buffers from earlier work. This requires every cell up to the capacity to be zeroed
  // or valid. The cells' own arrays go before the block that holds them.
  if (w->cells)
    for (uint64_t i = 0; i < w->cell_capacity; ++i) PowerCell_free(&w->cells[i]);
  Heap_free(w->cells);
  PowerCell_free(&w->spare_cell);
  PowerClipScratch_free(&w->clip_scratch);
  // Covers the worker's plain arrays; records with a release function of their own, such as the
  // spare cell, the clip scratch and the cdt, are handled outside the list. The stamp arrays are
  // listed beside the data they guard.
  void* arrays[] = {w->map.keys,
                    w->map.values,
                    w->map.stamps,
                    w->point_vertex,
                    w->point_stamps,
                    w->inside_stamps,
                    w->inside_flags,
                    w->triangle_stamps,
                    w->vertices,
                    w->candidates,
                    w->clip_ids[0],
                    w->clip_ids[1],
                    w->clip_labels[0],
                    w->clip_labels[1],
                    w->clip_values,
                    w->segments,
                    w->pierces,
                    w->triangles,
                    w->facet_segments,
                    w->facet_list,
                    w->cell_edges,
                    w->corner_states,
                    w->pierce_sorted,
                    w->pierce_params,
                    w->local_ids,
                    w->local_u,
                    w->local_v,
                    w->local_stamps,
                    w->vertex_local,
                    w->local_segments,
                    w->order,
                    w->order_scratch,
                    w->ranked_u,
                    w->ranked_v,
                    w->rank,
                    w->ranked_segments,
                    w->cdt_out,
                    w->loop_first,
                    w->loop_size,
                    w->loop_ids,
                    w->loop_u,
                    w->loop_v,
                    w->visited,
                    w->member_stamps,
                    w->parent,
                    w->edge_map.keys,
                    w->edge_map.values,
                    w->normal_sums,
                    w->normal_stamps};
  for (void* p : arrays) Heap_free(p);
  CapCdt_free(&w->cdt);
  // Capacities and stamps return to 0 together with the pointers, so FractureWorker_begin_shell
  // allocates afresh if the worker is used again.
  std::memset(w, 0, sizeof *w);
}

}  // namespace brim
