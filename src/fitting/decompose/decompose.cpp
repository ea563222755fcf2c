// The decomposition driver: stages, region splitting, the pairwise merge
// and the packing of the hulls.
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "fitting/decompose/decompose.h"
#include "fitting/hull/hull.h"
#include "fitting/voxels/voxels.h"
#include "geometry/triangulate/triangulate.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"
#include "spatial/bvh/bvh.h"

namespace brim {
namespace {

using vhacd::VoxelGrid;
using vhacd::VoxelHull;

constexpr uint32_t kMinDim = 16, kMaxDim = 1024;
constexpr uint32_t kBvhLeafSize = 8;
constexpr uint32_t kTriangulateMethod = 2;
constexpr double kVolumeFloor = 1e-30;

// Stage timings on standard error, each since the previous line.
struct Profile {
  bool on;
  double start, last;
  void line(const char* label) {
    const double now = Clock_now_ms();
    if (on) std::fprintf(stderr, "[vhacd] %s %.3f ms\n", label, now - last);
    last = now;
  }
  void total() {
    if (on) std::fprintf(stderr, "[vhacd] total %.3f ms\n", Clock_now_ms() - start);
  }
};

// Moves a region out of `from` (its hull and lists change owner).
VoxelHull Take(VoxelHull* from) {
  // The source hull is reset after the move so that r is the one owner of its arrays; releasing
  // `from` later then can't free them a second time.
  VoxelHull r = std::move(*from);
  VhacdHull_init(&from->hull);
  return r;
}

// False when an array cannot be sized; the offsets are then never written.
bool Set_triangles(Geometry* out, const VectorArray* points, const IntArray* tris) {
  const uint64_t t = tris->count / 3;
  if (!VectorArray_copy(points, &out->positions) || !PodArray_copy(AsPod(tris), AsPod(&out->corner_points)) ||
      !PodArray_resize(AsPod(&out->face_offsets), t + 1)) {
    return false;
  }
  // There is one more offset than there are triangles, the last one closing the final face: two
  // triangles give 0, 3, 6.
  for (uint64_t i = 0; i <= t; ++i) out->face_offsets.data[i] = static_cast<int32_t>(3 * i);
  return true;
}

// Looks only at points that a corner uses, so a NaN in a stray point doesn't reject the mesh. The
// unsigned cast turns a negative index into a huge one, which the range test then skips.
bool Referenced_points_finite(const Geometry* mesh) {
  const uint64_t n = Geometry_point_count(mesh);
  for (uint64_t c = 0; c < mesh->corner_points.count; ++c) {
    const uint32_t i = static_cast<uint32_t>(mesh->corner_points.data[c]);
    if (i >= n) continue;
    const Vec3 p = VectorArray_get(&mesh->positions, i);
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
  }
  return true;
}

// Builds one hull straight from the mesh points, without voxels, merging or shrinking. Points that
// no corner uses are left out, as they would widen the hull. If no hull with a triangle comes
// back, out stays as the caller prepared it, empty.
void Single_hull(Geometry* out, const Geometry* mesh, const VhacdSettings* s, Profile* prof) {
  const uint64_t n = Geometry_point_count(mesh);
  std::vector<uint8_t> used(n, 0);
  for (uint64_t c = 0; c < mesh->corner_points.count; ++c) {
    const uint32_t i = static_cast<uint32_t>(mesh->corner_points.data[c]);
    if (i < n) used[i] = 1;
  }
  VectorArray pts, hull;
  IntArray tris;
  VectorArray_init(&pts);
  VectorArray_init(&hull);
  PodArray_init(AsPod(&tris));
  for (uint64_t i = 0; i < n; ++i)
    if (used[i]) VectorArray_push(&pts, VectorArray_get(&mesh->positions, i));
  if (Vhacd_convex_hull(&pts, s->hull_vertex_limit, &hull, &tris) && tris.count >= 3) {
    // A copy that failed halfway may have filled some arrays, so out is emptied rather than left
    // with arrays that disagree.
    if (!Set_triangles(out, &hull, &tris)) {
      Geometry_free(out);
      Geometry_init(out);
    }
    Vhacd_clear_channels(out);
    if (prof->on) std::fprintf(stderr, "[vhacd] direct single hull %.3f ms\n", Clock_now_ms() - prof->start);
  }
  VectorArray_free(&pts);
  VectorArray_free(&hull);
  PodArray_free(AsPod(&tris));
}

}  // namespace

// Neighbouring regions always have touching boxes (a split leaves them
// sharing the corner plane), so a cost that is zero for touching or
// overlapping boxes ties every neighbour pair at 0: merges then ignore the
// shape, and a grown box overlaps ever more boxes at no cost, until a
// chair's seat, back and legs end up in one hull. The estimate is the room
// the box around both adds to the two hulls, their overlap counted once
// (taken as the overlap of their boxes): zero when they fill that box,
// however they touch or overlap, and never below zero.
double Vhacd_merge_cost(const VhacdHull* a, const VhacdHull* b, double total) {
  // Two unit cubes sharing a face: the box is 2, common is 0, room is 2 - (1 + 1 - 0) = 0, so the
  // cost is 0. Touching only along an edge, the box is 2 * 2 * 1 = 4 and room is 2; with a total
  // of 2 the cost is 1.
  double box = 1.0, common = 1.0;
  for (int q = 0; q < 3; ++q) {
    const double lo_a = a->bounds_min[q], hi_a = a->bounds_max[q];
    const double lo_b = b->bounds_min[q], hi_b = b->bounds_max[q];
    box *= std::fmax(hi_a, hi_b) - std::fmin(lo_a, lo_b);
    // Each axis is floored at zero before multiplying; otherwise boxes apart on two axes would
    // multiply two negative gaps into a positive overlap.
    common *= std::fmax(0.0, std::fmin(hi_a, hi_b) - std::fmax(lo_a, lo_b));
  }
  const double room = box - (a->volume + b->volume - common);
  return total > kVolumeFloor ? std::fmax(0.0, room) / total : 0.0;
}

namespace {

struct MergePair {
  uint32_t a, b;
  double cost;
};

// Binary min-heap on the cost, as the merge order depends on its exact
// sift rules.
struct MergeHeap {
  std::vector<MergePair> items;
  void push(MergePair p) {
    items.push_back(p);
    size_t i = items.size() - 1;
    while (i > 0) {
      const size_t parent = (i - 1) / 2;
      // Equal costs stop the climb, so a new pair stays below an older parent of the same cost.
      if (!(items[parent].cost > items[i].cost)) break;
      std::swap(items[parent], items[i]);
      i = parent;
    }
  }
  MergePair pop() {
    // The heap must not be empty here. The last item fills the root and sinks; with a single item
    // the list is then empty and the loop ends at its first test.
    const MergePair top = items[0];
    items[0] = items.back();
    items.pop_back();
    size_t i = 0;
    for (;;) {
      const size_t l = 2 * i + 1, r = l + 1;
      if (l >= items.size()) break;
      // The right child is taken only when strictly cheaper, so a tie goes to the left one.
      const size_t c = (r < items.size() && items[r].cost < items[l].cost) ? r : l;
      if (!(items[c].cost < items[i].cost)) break;
      std::swap(items[c], items[i]);
      i = c;
    }
    return top;
  }
};

// Greedy merging: the cheapest pair is joined into one hull until max_hulls are left or the pairs
// run out. The total stays that of the hulls before merging, so costs pushed at different times
// share one scale. Merged hulls keep their slot in the list and are only marked dead, because the
// heap refers to hulls by index.
void Merge_hulls(std::vector<VhacdHull>* hulls, uint32_t max_hulls, uint32_t limit, double total) {
  auto& h = *hulls;
  MergeHeap heap;
  heap.items.reserve(64);
  for (uint32_t a = 0; a < h.size(); ++a)
    for (uint32_t b = a + 1; b < h.size(); ++b) heap.push(MergePair{a, b, Vhacd_merge_cost(&h[a], &h[b], total)});
  uint64_t live = h.size();
  VectorArray joined, points;
  IntArray tris;
  VectorArray_init(&joined);
  VectorArray_init(&points);
  PodArray_init(AsPod(&tris));
  while (!heap.items.empty()) {
    const MergePair p = heap.pop();
    // Pairs naming a dead hull stay in the heap and are dropped when they surface, which spares a
    // search through it after each merge.
    if (h[p.a].alive && h[p.b].alive) {
      VectorArray_free(&joined);
      VectorArray_append(&joined, &h[p.a].positions);
      VectorArray_append(&joined, &h[p.b].positions);
      // If the joint hull can't be built, the pair is used up and both hulls live on, so the loop
      // can end with more than max_hulls.
      if (Vhacd_convex_hull(&joined, limit, &points, &tris)) {
        VectorArray_free(&h[p.a].positions);
        PodArray_free(AsPod(&h[p.a].triangles));
        h[p.a].positions = points;
        h[p.a].triangles = tris;
        // The arrays now belong to hull p.a. Fresh ones take their place, so neither the next hull
        // build nor the frees at the end touch them.
        VectorArray_init(&points);
        PodArray_init(AsPod(&tris));
        // The costs pushed below read this hull's bounds and volume, so it has to be measured
        // first.
        VhacdHull_measure(&h[p.a]);
        h[p.b].alive = 0;
        --live;
        // Here k may be smaller than p.a, so a later merge of this pair keeps p.a and not
        // necessarily the lower index.
        for (uint32_t k = 0; k < h.size(); ++k)
          if (k != p.a && h[k].alive) heap.push(MergePair{p.a, k, Vhacd_merge_cost(&h[p.a], &h[k], total)});
      }
    }
    if (live <= max_hulls) break;
  }
  VectorArray_free(&joined);
  VectorArray_free(&points);
  PodArray_free(AsPod(&tris));
}

// Runs over the live hulls twice, first to size the arrays once and then to fill them. Both passes
// must skip the same dead hulls, or the writes would not match the sizes.
void Pack(Geometry* out, const std::vector<VhacdHull>& hulls, Profile* prof) {
  uint64_t P = 0, T = 0;
  for (const VhacdHull& h : hulls)
    if (h.alive) {
      P += VectorArray_length(&h.positions);
      T += h.triangles.count / 3;
    }
  if (P == 0 || T == 0) return;
  if (!VectorArray_resize(&out->positions, P) || !PodArray_resize(AsPod(&out->corner_points), 3 * T) ||
      !PodArray_resize(AsPod(&out->face_offsets), T + 1)) {
    Geometry_free(out);
    Geometry_init(out);
    return;
  }
  out->face_offsets.data[0] = 0;
  uint64_t p = 0, t = 0;
  for (const VhacdHull& h : hulls) {
    if (!h.alive) continue;
    // Triangle indices count from the hull's own first point, so they are shifted by the points
    // already written: after a hull of 8 points, index 3 of the next becomes 11.
    const uint64_t base = p;
    for (uint64_t i = 0; i < VectorArray_length(&h.positions); ++i)
      VectorArray_set(&out->positions, p++, VectorArray_get(&h.positions, i));
    for (uint64_t k = 0; k < h.triangles.count / 3; ++k) {
      for (int c = 0; c < 3; ++c)
        out->corner_points.data[3 * t + c] = static_cast<int32_t>(base + static_cast<uint32_t>(h.triangles.data[3 * k + c]));
      out->face_offsets.data[t + 1] = static_cast<int32_t>(3 * (t + 1));
      ++t;
    }
  }
  Vhacd_clear_channels(out);
  prof->line("pack");
}

// Regions split until each fits its hull, the target count is reached or
// the region is too small or too deep; the finished regions come back.
std::vector<VoxelHull> Split_regions(VoxelHull root, const VhacdSettings* s, vhacd::RegionHullOptions* ro) {
  // Each round takes the pending region with the highest voxel count times error and either
  // replaces it with two halves or moves it to finished. The loop ends because the halves are one
  // level of work that the limits on count, error, depth and size cut off.
  std::vector<VoxelHull> pending, finished;
  pending.reserve(32);
  finished.reserve(32);
  pending.push_back(std::move(root));
  // More regions than max_hulls are allowed, leaving the surplus for the merge: 40 gives 80, 200
  // gives 256, and 300 gives 300.
  const uint64_t target = s->max_hulls <= 128 ? 2ull * s->max_hulls : std::max<uint64_t>(256, s->max_hulls);
  while (!pending.empty()) {
    size_t best = 0;
    // Starting below zero lets a region with no error, and so priority 0, still be picked.
    double best_priority = -1.0;
    for (size_t i = 0; i < pending.size(); ++i) {
      const VoxelHull& r = pending[i];
      const double pr =
          static_cast<double>(r.surface.size() + r.inside.size() + r.cut.size()) * r.error_percent;
      if (pr > best_priority) {
        best_priority = pr;
        best = i;
      }
    }
    const uint64_t before = pending.size();
    VoxelHull r = Take(&pending[best]);
    // The last region fills the gap, which avoids shifting the rest. When the taken region is
    // itself the last, this is skipped, as it would move an object onto itself.
    if (best + 1 != pending.size()) pending[best] = Take(&pending.back());
    pending.pop_back();
    const uint32_t ex = r.bounds[3] - r.bounds[0], ey = r.bounds[4] - r.bounds[1], ez = r.bounds[5] - r.bounds[2];
    // Here `before` still counts the region just taken. A split adds one to the sum, so testing
    // below target keeps it from being passed: with 3 pending, 4 finished and a target of 8, the
    // split makes exactly 8.
    const bool split = before + finished.size() < target && r.hull.triangles.count >= 3 &&
                       !(r.error_percent < s->min_error_percent) && r.depth <= s->max_depth &&
                       (ex > s->min_edge_voxels || ey > s->min_edge_voxels || ez > s->min_edge_voxels);
    bool done = false;
    if (split) {
      // The longest side is cut. On a tie x goes before y and y before z: extents 10, 20, 20
      // choose y, and 20, 10, 20 choose x.
      int axis = 0;
      if (ey > ex && ey >= ez)
        axis = 1;
      else if (ez > ex && ez > ey)
        axis = 2;
      const uint32_t extent = axis == 0 ? ex : (axis == 1 ? ey : ez);
      // The middle rounds down: from 4 to 11 the extent is 7 and the cut is at 4 + 3 = 7.
      const uint32_t c = r.bounds[axis] + extent / 2;
      VoxelHull low, high;
      VhacdHull_init(&low.hull);
      VhacdHull_init(&high.hull);
      if (vhacd::VoxelHull_split(&r, axis, c, &low, &high)) {
        // Both children need bounds and a hull before they go back to pending, as the next rounds
        // read their error, triangles and extents.
        for (VoxelHull* ch : {&low, &high}) {
          vhacd::VoxelHull_update_bounds(ch);
          vhacd::VoxelHull_build_hull(ch, ro, nullptr);
        }
        vhacd::VoxelHull_release(&r);
        pending.push_back(Take(&low));
        pending.push_back(Take(&high));
        done = true;
      }
      // Reached whether or not the split worked. After a success both hulls were already reset by
      // Take, so this frees only what the children still hold.
      vhacd::VoxelHull_release(&low);
      vhacd::VoxelHull_release(&high);
    }
    // A region that is not split, or whose split failed, is kept whole instead of being lost.
    if (!done) finished.push_back(Take(&r));
  }
  return finished;
}

}  // namespace

uint32_t Vhacd_grid_dim(uint32_t resolution) {
  // Grows by a factor of 16 over 0 to 100, and the added half makes the cast round to nearest: 0
  // gives 32, 50 gives 128, 100 gives 512. The upper clamp starts to matter above 125, where the
  // formula reaches 1024.
  const float d = 32.0f * std::pow(16.0f, static_cast<float>(resolution) * 0.01f) + 0.5f;
  uint32_t dim = static_cast<uint32_t>(d);
  if (dim < kMinDim) dim = kMinDim;
  if (dim > kMaxDim) dim = kMaxDim;
  return dim;
}

VhacdSettings VhacdOptions_clamp(const VhacdOptions* o) {
  const VhacdOptions d{8, 40, 64, 10, 1.0f, 1, 0, 0, 2};
  // Null options mean the defaults in d, which then pass through the same limits as given ones.
  if (!o) o = &d;
  VhacdSettings s{};
  s.max_hulls = o->max_hulls ? o->max_hulls : 1;
  s.resolution = o->resolution > 100 ? 100 : o->resolution;
  // Four points are the fewest that can enclose a volume.
  s.hull_vertex_limit = o->hull_vertex_limit < 4 ? 4 : o->hull_vertex_limit;
  s.max_depth = o->max_depth ? o->max_depth : 1;
  // A NaN fails this comparison and becomes 0, so it can't reach the split test.
  s.min_error_percent = o->min_error_percent >= 0.0f ? o->min_error_percent : 0.0f;
  s.shrinkwrap = o->shrinkwrap != 0;
  s.surface_only = o->fill_mode == 1;
  s.min_edge_voxels = o->min_edge_voxels ? o->min_edge_voxels : 1;
  return s;
}

void Vhacd_clear_channels(Geometry* g) {
  VectorArray_free(&g->normals);
  VectorArray_free(&g->uvs);
  VectorArray_free(&g->colors);
  // The flags are cleared along with their arrays, so none announces a channel that is gone.
  g->has_normals = g->has_uvs = g->has_colors = 0;
  PodArray_free(AsPod(&g->corner_flags));
}

namespace {

// Expects out to be empty already: the early returns and failed steps leave it untouched, and that
// empty mesh is the result.
void Decompose(Geometry* out, const Geometry* mesh, const VhacdSettings* s) {
  Profile prof{Os_env_is_set("BRIM_VHACD_PROFILE") != 0, 0, 0};
  prof.start = prof.last = Clock_now_ms();
  if (!mesh || Geometry_point_count(mesh) == 0 || Geometry_face_count(mesh) == 0) return;
  // A NaN or infinite point would reach the voxel ranges and the hulls.
  if (!Referenced_points_finite(mesh)) return;
  if (s->max_hulls == 1) {
    Single_hull(out, mesh, s, &prof);
    return;
  }
  IntArray tris = MeshOps_triangle_vertex_indices(mesh, kTriangulateMethod, nullptr);
  Bvh tree;
  Bvh_init(&tree);
  VoxelGrid grid;
  vhacd::VoxelGrid_init(&grid);
  std::vector<VoxelHull> finished;
  std::vector<VhacdHull> hulls;
  const uint64_t n = Geometry_point_count(mesh);
  bool ok = tris.count >= 3 && tris.count % 3 == 0;
  // Unlike the finite check, which skips bad indices, one index out of range ends the work here,
  // since the steps below look points up by these indices. Negative ones fail too, as the cast
  // makes them huge.
  for (uint64_t i = 0; ok && i < tris.count; ++i) ok = static_cast<uint32_t>(tris.data[i]) < n;
  if (ok) {
    prof.line("triangulate");
    // Only the final shrink step uses the tree. Without shrinkwrap it stays in its initial state,
    // which Bvh_free below still receives.
    if (s->shrinkwrap) {
      BvhBuildOptions bo;
      BvhBuildOptions_init(&bo);
      bo.leaf_size = kBvhLeafSize;
      Bvh_build_triangles(&tree, &mesh->positions, &tris, &bo);
    }
    prof.line("bvh");
    const uint32_t dim = Vhacd_grid_dim(s->resolution);
    ok = vhacd::VoxelGrid_voxelize(&grid, mesh, &tris, dim);
    if (ok) {
      char label[48];
      std::snprintf(label, sizeof(label), "voxelize dim=%u", dim);
      prof.line(label);
      if (!s->surface_only) vhacd::VoxelGrid_fill(&grid);
      prof.line("fill");
      vhacd::RegionHullOptions ro{s->hull_vertex_limit, 0};
      VoxelHull root;
      VhacdHull_init(&root.hull);
      vhacd::VoxelHull_root(&root, &grid);
      vhacd::VoxelHull_build_hull(&root, &ro, nullptr);
      prof.line("root hull");
      finished = Split_regions(Take(&root), s, &ro);
      std::snprintf(label, sizeof(label), "split hulls=%zu", finished.size());
      prof.line(label);
      double total = 0.0;
      for (VoxelHull& r : finished) {
        // Regions without a triangle have no solid to offer, so they are dropped here and released
        // with the rest of finished.
        if (r.hull.triangles.count >= 3 && VectorArray_length(&r.hull.positions) >= 1) {
          // The plain copy shares its arrays with the region, so the region's hull is reset at
          // once. From here the entry in hulls owns them, and the release of finished can't free
          // them as well.
          VhacdHull h = r.hull;
          VhacdHull_init(&r.hull);
          h.index = static_cast<uint32_t>(hulls.size());
          h.alive = 1;
          total += h.volume;
          hulls.push_back(h);
        }
      }
      if (!hulls.empty()) {
        // The total is the volume of all hulls before the first merge, which turns the room of a
        // pair into a share of the whole shape.
        if (hulls.size() > s->max_hulls) Merge_hulls(&hulls, s->max_hulls, s->hull_vertex_limit, total);
        prof.line("merge");
        if (s->shrinkwrap) {
          for (VhacdHull& h : hulls) {
            if (!h.alive) continue;
            Vhacd_shrink_to_mesh(&h.positions, &tree, grid.voxel_size);
            VectorArray points;
            IntArray t2;
            VectorArray_init(&points);
            PodArray_init(AsPod(&t2));
            // The points have been adjusted to the mesh and need not form a convex shape any more,
            // so the hull is built anew from them. If that fails, h keeps the adjusted points with
            // its earlier triangles.
            if (Vhacd_convex_hull(&h.positions, s->hull_vertex_limit, &points, &t2)) {
              VectorArray_free(&h.positions);
              PodArray_free(AsPod(&h.triangles));
              h.positions = points;
              h.triangles = t2;
              VhacdHull_measure(&h);
            }
          }
        }
        prof.line("final shrinkwrap");
        Pack(out, hulls, &prof);
      }
    }
  }
  // Everything freed here was initialised before the first check that can fail, so a run that
  // stopped early passes through the same cleanup.
  for (VoxelHull& r : finished) vhacd::VoxelHull_release(&r);
  for (VhacdHull& h : hulls) VhacdHull_free(&h);
  vhacd::VoxelGrid_free(&grid);
  Bvh_free(&tree);
  PodArray_free(AsPod(&tris));
  prof.total();
}

}  // namespace

Geometry* Vhacd_decompose(Geometry* out, const Geometry* mesh, const VhacdSettings* s) {
  // out is emptied before mesh is read, so it must already be initialised and must not be the same
  // object as mesh.
  Geometry_free(out);
  Geometry_init(out);
  // The phases go on past a step that ran out of memory (a point list
  // short of its last points, a region left unsplit, a merge skipped) and
  // would give hulls of other points; memory refused anywhere gives the
  // empty mesh instead.
  HeapRefusalWatch watch;
  Decompose(out, mesh, s);
  if (watch.refused()) {
    Geometry_free(out);
    Geometry_init(out);
  }
  return out;
}

}  // namespace brim
