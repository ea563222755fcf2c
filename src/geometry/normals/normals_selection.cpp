// Normal edits limited to a selection of points: the edit runs on the whole
// mesh and the points left out get their saved normals and flags back.
#include <cstring>

#include "geometry/normals/normals.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Edits run on the whole mesh in reversible stages: usable normals are ensured, normals and flags
// are copied, a byte mask is made, the edit runs, and saved values are written back where the mask
// is 0. Two records carry the old state: the held one has what the smooth pass displaced, the
// snapshot has what stood just before the edit. Undoing therefore goes through the snapshot first
// and the held record second. Both hand arrays back by moving them and then re-initialising the
// source, so each block keeps a single owner.
constexpr uint64_t kRestoreGrain = 16384;

// 0 .. n - 1 in order: the same as no selection at all.
bool Is_identity(const IntArray* selection, uint64_t n) {
  // The count test comes first, so the loop cannot read past the selection. A reordered list such
  // as {1, 0, 2} on 3 points fails here and takes the masked route.
  if (selection->count != n) return false;
  for (uint64_t i = 0; i < n; ++i) {
    if (static_cast<uint64_t>(static_cast<uint32_t>(selection->data[i])) != i) return false;
  }
  return true;
}

}  // namespace

uint8_t* Normals_selection_mask(uint64_t point_count, const IntArray* selection) {
  // At least one byte is asked for, so a null result means failure even with no points. Zero fill
  // matters, since the loop only ever writes ones: {2, -1, 2, 9} on 4 points gives 0, 0, 1, 0.
  uint8_t* mask = static_cast<uint8_t*>(Heap_calloc(point_count > 0 ? point_count : 1, 1));
  if (!mask || !selection) return mask;
  for (uint64_t i = 0; i < selection->count; ++i) {
    const uint32_t p = static_cast<uint32_t>(selection->data[i]);
    if (p < point_count) mask[p] = 1;
  }
  return mask;
}

int Normals_ensure(Geometry* g) {
  NormalsHeld held;
  const int ok = Normals_ensure_held(g, &held);
  // Fine after a failure too: the record is initialised before the first return, and an undo
  // leaves it empty.
  Normals_held_keep(&held);
  return ok;
}

int Normals_ensure_held(Geometry* g, NormalsHeld* held) {
  VectorArray_init(&held->normals);
  PodArray_init(AsPod(&held->flags));
  held->has_normals = 0;
  held->held = 0;
  if (!g || VectorArray_length(&g->positions) == 0) return 0;
  if (Normals_usable(g)) return 1;
  // The smooth pass clears the flags and can stop part-way.
  if (g->corner_flags.count > 0 && !PodArray_copy(AsPod(&g->corner_flags), AsPod(&held->flags))) return 0;
  // The channel is moved, not copied, and the mesh's own is then emptied so that the smooth pass
  // cannot free or overwrite it. The flags were copied beforehand, so running out of memory there
  // returns with the mesh untouched.
  held->normals = g->normals;
  held->has_normals = g->has_normals;
  held->held = 1;
  VectorArray_init(&g->normals);
  g->has_normals = 0;
  if (!MeshOps_set_normals(g, 0, 180.0f, 0)) {
    Normals_held_undo(g, held);
    return 0;
  }
  // A mesh without faces ends with an empty channel: done, but unusable.
  return Normals_usable(g) ? 1 : 0;
}

void Normals_held_keep(NormalsHeld* held) {
  VectorArray_free(&held->normals);
  PodArray_free(AsPod(&held->flags));
  held->held = 0;
}

void Normals_held_undo(Geometry* g, NormalsHeld* held) {
  // Without this test, a record whose pass never ran would replace the mesh's channel and flags
  // with its empty arrays.
  if (!held->held) return;
  VectorArray_free(&g->normals);
  g->normals = held->normals;
  g->has_normals = held->has_normals;
  VectorArray_init(&held->normals);
  PodArray_free(AsPod(&g->corner_flags));
  g->corner_flags = held->flags;
  PodArray_init(AsPod(&held->flags));
  Geometry_flag_publish(&g->corner_flag_summary, 0);
  held->held = 0;
}

int Normals_snapshot_take(const Geometry* g, int with_flags, NormalsSnapshot* s) {
  VectorArray_init(&s->normals);
  PodArray_init(AsPod(&s->flags));
  s->has_normals = 0;
  s->has_flags = 0;
  if (Normals_usable(g)) {
    if (!VectorArray_copy(&g->normals, &s->normals)) {
      Normals_snapshot_free(s);
      return 0;
    }
    s->has_normals = 1;
  }
  if (with_flags) {
    if (g->corner_flags.count > 0 && !PodArray_copy(AsPod(&g->corner_flags), AsPod(&s->flags))) {
      Normals_snapshot_free(s);
      return 0;
    }
    // Set even when the mesh has no flags: an empty copy records that state, and putting it back
    // removes flags the edit added.
    s->has_flags = 1;
  }
  return 1;
}

void Normals_snapshot_restore(Geometry* g, const NormalsSnapshot* s, const IntArray* selection) {
  uint8_t* mask = Normals_selection_mask(VectorArray_length(&g->positions), selection);
  if (s->has_normals) Normals_restore_unselected(g, &s->normals, mask);
  if (s->has_flags) Normals_restore_unselected_flags(g, &s->flags, mask);
  Heap_free(mask);
}

int Normals_selection_finish(Geometry* g, NormalsSnapshot* s, const uint8_t* mask, int edit_done) {
  // With a mask and usable normals the normals go back without memory, so
  // the flags, which may need some, go first.
  if (edit_done && mask && Normals_usable(g) && (!s->has_flags || Normals_restore_unselected_flags(g, &s->flags, mask))) {
    if (s->has_normals) Normals_restore_unselected(g, &s->normals, mask);
    return 1;
  }
  if (s->has_normals) {
    // The edit's channel is freed before the saved one takes its place. Emptying the snapshot
    // afterwards keeps the caller's later Normals_snapshot_free from releasing storage the mesh
    // now owns.
    VectorArray_free(&g->normals);
    g->normals = s->normals;
    VectorArray_init(&s->normals);
    g->has_normals = 1;
    s->has_normals = 0;
  }
  if (s->has_flags) {
    PodArray_free(AsPod(&g->corner_flags));
    g->corner_flags = s->flags;
    PodArray_init(AsPod(&s->flags));
    // The cached summary may describe the edit's flags, so it goes back to unknown.
    Geometry_flag_publish(&g->corner_flag_summary, 0);
    s->has_flags = 0;
  }
  return 0;
}

void Normals_snapshot_free(NormalsSnapshot* s) {
  VectorArray_free(&s->normals);
  PodArray_free(AsPod(&s->flags));
  s->has_normals = 0;
  s->has_flags = 0;
}

void Normals_restore_unselected(Geometry* g, const VectorArray* saved, const uint8_t* mask) {
  const uint64_t n = VectorArray_length(&g->positions);
  if (VectorArray_length(saved) != n || n == 0) return;
  if (!mask && VectorArray_length(&g->normals) != n) {
    // The edit resized the channel: the whole copy goes back.
    if (VectorArray_copy(saved, &g->normals)) g->has_normals = 1;
    return;
  }
  // With a mask, entries are matched by point index, so a channel of another length is left alone.
  if (VectorArray_length(&g->normals) != n) return;
  float* x = g->normals.x.data;
  float* y = g->normals.y.data;
  float* z = g->normals.z.data;
  const float* sx = saved->x.data;
  const float* sy = saved->y.data;
  const float* sz = saved->z.data;
  if (!mask) {
    Parallel_memcpy(x, sx, n * sizeof(float));
    Parallel_memcpy(y, sy, n * sizeof(float));
    Parallel_memcpy(z, sz, n * sizeof(float));
    g->has_normals = 1;
    return;
  }
  Parallel_for_from(kMeshOpsSerialBelow, 0, n, kRestoreGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      if (mask[i]) continue;
      x[i] = sx[i];
      y[i] = sy[i];
      z[i] = sz[i];
    }
  });
}

int Normals_restore_unselected_flags(Geometry* g, const IntArray* saved, const uint8_t* mask) {
  const uint64_t corners = g->corner_points.count;
  if (!mask) {
    // Nothing of the edit may remain: the saved array comes back as it was,
    // empty or not.
    if (saved->count == 0) {
      Geometry_clear_corner_flags(g);
      return 1;
    }
    // The resize leaves undefined contents but also resets the summary; the copy below then fills
    // every entry.
    if (!MeshOps_corner_flags_resize(g, saved->count)) return 0;
    std::memcpy(g->corner_flags.data, saved->data, saved->count * sizeof(int32_t));
    return 1;
  }
  const bool saved_fits = saved->count == corners && saved->data;
  if (g->corner_flags.count != corners || (corners > 0 && !g->corner_flags.data)) {
    if (!saved_fits) return 1;
    if (!MeshOps_corner_flags_resize(g, corners)) return 0;
    // The loop below skips corners of selected points, so without this fill they would keep
    // undefined values; zero makes them soft.
    std::memset(g->corner_flags.data, 0, corners * sizeof(int32_t));
  }
  if (corners == 0) return 1;
  // Needed for the path where the array already fits, as that one never goes through the resize.
  Geometry_flag_publish(&g->corner_flag_summary, 0);
  const uint64_t n = VectorArray_length(&g->positions);
  const int32_t* cp = g->corner_points.data;
  int32_t* flags = g->corner_flags.data;
  const int32_t* from = saved_fits ? saved->data : nullptr;
  Parallel_for_from(kMeshOpsSerialBelow, 0, corners, kRestoreGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t c = lo; c < hi; ++c) {
      const uint32_t p = static_cast<uint32_t>(cp[c]);
      // The range test must precede the mask read, since a corner on -1 becomes a huge index. With
      // mask {1, 0}, corner points {0, 1, -1}, saved flags {0, 1, 1} and edited flags {1, 0, 0},
      // the result is {1, 1, 1}: only the first corner keeps the edit's value.
      if (p < n && mask[p]) continue;
      flags[c] = from ? from[c] : 0;
    }
  });
  return 1;
}

void Normals_apply_mode(Geometry* g, int mode, float angle, const IntArray* selection) {
  if (!g || Normals_selection_empty(selection)) return;
  const uint64_t n = VectorArray_length(&g->positions);
  // Nothing needs putting back here, so the edit runs directly, without mask or snapshot.
  if (!selection || Is_identity(selection, n)) {
    MeshOps_set_normals(g, mode, angle, 0);
    return;
  }
  // Points outside the selection keep what they had; with no normals yet
  // that is the smooth shading.
  Normals_edit_selected(g, selection, [&] { return MeshOps_set_normals(g, mode, angle, 0); });
}

}  // namespace brim
