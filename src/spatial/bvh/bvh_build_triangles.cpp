// Triangle trees: boxes from the corners, the shared build, then the 8-lane
// layer that the fast query kernels depend on.
#include <algorithm>
#include <cstdio>

#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "spatial/bvh/bvh_internal.h"

namespace brim {
// Turns an indexed triangle list into a tree in stages: corner boxes and centres, bounds of the
// centres, the node build, then the packed lanes. Both public entry points only settle who owns
// the indices and set the tree's sources; the shared routine reads points and indices through the
// tree, so these must be set after the clear and before it runs. Box computation writes each
// triangle's own slots, which lets the pool split the work without locks.
void Bvh_compute_triangle_boxes(Bvh* t, uint32_t n, BvhPrimRef* refs) {
  const float* x = t->points->x.data;
  const float* y = t->points->y.data;
  const float* z = t->points->z.data;
  const int32_t* corners = t->triangle_indices->data;
  Parallel_for(0, n, 16384, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      const uint32_t c0 = static_cast<uint32_t>(corners[3 * i]);
      const uint32_t c1 = static_cast<uint32_t>(corners[3 * i + 1]);
      const uint32_t c2 = static_cast<uint32_t>(corners[3 * i + 2]);
      const float b[6] = {std::min(std::min(x[c0], x[c1]), x[c2]), std::min(std::min(y[c0], y[c1]), y[c2]),
                          std::min(std::min(z[c0], z[c1]), z[c2]), std::max(std::max(x[c0], x[c1]), x[c2]),
                          std::max(std::max(y[c0], y[c1]), y[c2]), std::max(std::max(z[c0], z[c1]), z[c2])};
      t->prim_min_x.data[i] = b[0];
      t->prim_min_y.data[i] = b[1];
      t->prim_min_z.data[i] = b[2];
      t->prim_max_x.data[i] = b[3];
      t->prim_max_y.data[i] = b[4];
      t->prim_max_z.data[i] = b[5];
      // This is the centre of the box, not the mean of the corners: x values 0, 2 and 7 give 3.5,
      // not 3.
      t->prim_centre_x.data[i] = (b[0] + b[3]) * 0.5f;
      t->prim_centre_y.data[i] = (b[1] + b[4]) * 0.5f;
      t->prim_centre_z.data[i] = (b[2] + b[5]) * 0.5f;
      // The record keeps the triangle's number because the builders reorder records, and slot and
      // number then no longer agree.
      if (refs) refs[i] = {b[0], b[1], b[2], b[3], b[4], b[5], static_cast<uint32_t>(i)};
    }
  });
}

void Bvh_build_triangle_tree(Bvh* t, const BvhBuildOptions* options, int32_t with_packets) {
  if (!t || !t->points || !t->triangle_indices || t->triangle_indices->count < 3) return;
  // A trailing incomplete triple is ignored: 7 indices give 2 triangles.
  const uint64_t n64 = t->triangle_indices->count / 3;
  if (n64 > 0x7FFFFFFFull) return;  // node numbers are 32-bit and the capacity is 2n
  const uint32_t n = static_cast<uint32_t>(n64);
  FloatArray* prim[] = {&t->prim_min_x, &t->prim_min_y,    &t->prim_min_z,    &t->prim_max_x,   &t->prim_max_y,
                        &t->prim_max_z, &t->prim_centre_x, &t->prim_centre_y, &t->prim_centre_z};
  for (FloatArray* a : prim) {
    if (!PodArray_resize(AsPod(a), n)) return;
  }
  // Without records the build makes them from the arrays.
  BvhPrimRef* refs = static_cast<BvhPrimRef*>(Heap_alloc(sizeof(BvhPrimRef) * n));
  Bvh_compute_triangle_boxes(t, n, refs);
  // Three minima, then three maxima, wrapped in a struct so the reduction can copy and return it
  // by value.
  struct CentreBox {
    float b[6];
  };
  // The inverted box is the neutral start: the first centre replaces both limits, and merging a
  // range that saw nothing changes nothing.
  const CentreBox empty{{kBvhEmptyMin, kBvhEmptyMin, kBvhEmptyMin, kBvhEmptyMax, kBvhEmptyMax, kBvhEmptyMax}};
  // The centre bounds are computed here from the arrays, so they are available even when the
  // records could not be allocated.
  const CentreBox centres = Parallel_reduce(
      0, n, 4096, empty,
      [t](uint32_t, uint64_t lo, uint64_t hi, CentreBox& acc) {
        for (uint64_t i = lo; i < hi; ++i) {
          const float c[3] = {t->prim_centre_x.data[i], t->prim_centre_y.data[i], t->prim_centre_z.data[i]};
          for (int k = 0; k < 3; ++k) {
            acc.b[k] = std::min(acc.b[k], c[k]);
            acc.b[k + 3] = std::max(acc.b[k + 3], c[k]);
          }
        }
      },
      [](CentreBox& into, const CentreBox& from) {
        for (int k = 0; k < 3; ++k) {
          into.b[k] = std::min(into.b[k], from.b[k]);
          into.b[k + 3] = std::max(into.b[k + 3], from.b[k + 3]);
        }
      });
  const float* centroid = centres.b;

  BvhBuildProfile profile;
  // The records go over to the build and must not be used or freed here afterwards; builder 2's
  // sort, for one, frees them and puts a new array in their place. The profile comes back
  // unpublished so that the packing times can still be added.
  Bvh_build_nodes_profiled(t, n, options, refs, centroid, &profile);
  // A build that ran out of memory leaves no nodes, and there is then nothing to pack.
  if (with_packets && t->kind == kBvhTriangles && t->node_count) {
    // The 8-lane walk and the binary one can find different ones of equally
    // near triangles, so a tree that cannot get its lanes answers queries
    // otherwise: like a build without memory, it is left empty.
    HeapRefusalWatch watch;
    const double t0 = Bvh_now_us();
    const int32_t packed = Bvh_pack_triangles(t);
    const double t1 = Bvh_now_us();
    if (packed) Bvh_build_wide_nodes(t);
    const double t2 = Bvh_now_us();
    // This covers both steps: if the packets were made but the wide nodes were refused memory, the
    // packets go too. Zero counts then mark the tree as empty.
    if (watch.refused()) {
      Bvh_free_packets(t);
      Bvh_free_wide_nodes(t);
      t->node_count = 0;
      t->leaf_count = 0;
    }
    profile.packets_us = t1 - t0;
    profile.overlay_us = t2 - t1;
    if (Bvh_profile_enabled()) {
      std::printf("[bvhprof-accel] packets=%.0fus overlay=%.0fus\n", profile.packets_us, profile.overlay_us);
    }
  }
  Bvh_profile_publish(&profile);
}

void Bvh_build_triangles(Bvh* tree, const VectorArray* points, const IntArray* indices,
                         const BvhBuildOptions* options) {
  if (!tree || !points || !indices) return;
  if (indices == &tree->owned_indices) {
    // Rebuilding from the tree's own indices: the clear must not empty them.
    Bvh_build_triangles_owned(tree, points, &tree->owned_indices, options);
    return;
  }
  Bvh_clear(tree);
  tree->kind = kBvhTriangles;
  // The tree keeps these pointers and copies nothing, so points and indices must stay alive and in
  // place as long as the tree uses them.
  tree->points = points;
  tree->triangle_indices = indices;
  Bvh_build_triangle_tree(tree, options, 1);
}

void Bvh_build_triangles_owned(Bvh* tree, const VectorArray* points, IntArray* indices,
                               const BvhBuildOptions* options) {
  // On a null argument nothing has been taken yet, and the indices remain the caller's.
  if (!tree || !points || !indices) return;
  // The handle is taken out before the clear because indices may be the tree's own array. Emptying
  // the source first means that neither the clear nor the free below can release the storage now
  // held in moved.
  const IntArray moved = *indices;
  *indices = IntArray{};
  Bvh_clear(tree);
  PodArray_free(AsPod(&tree->owned_indices));
  tree->owned_indices = moved;
  tree->kind = kBvhTriangles;
  tree->points = points;
  // This points into the tree record itself, so a bytewise copy of the record would still refer to
  // the indices of the first one.
  tree->triangle_indices = &tree->owned_indices;
  Bvh_build_triangle_tree(tree, options, 1);
}

}  // namespace brim
