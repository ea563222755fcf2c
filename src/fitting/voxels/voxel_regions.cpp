// Regions of the voxel grid: the root, corner points and hull with its
// volume error, and the split along an axis plane.
#include <cmath>

#include "fitting/voxels/voxels.h"

namespace brim::vhacd {

// Describes regions of a filled voxel grid as lists of packed cell keys and measures how well a
// convex hull fits them. VoxelHull_root collects the grid's surface and inside cells,
// VoxelHull_build_hull makes a hull from cell corners and compares its volume with that of the
// cells, and VoxelHull_split deals the cells out to two children. Cells beside a splitting plane
// go into a third list, cut, so that the new face contributes corners too. Regions only point at
// the grid, which must outlive them. Resetting doesn't free the hull, so a region that owns one
// has to go through VoxelHull_release.
void VoxelHull_reset(VoxelHull* r) {
  r->grid = nullptr;
  r->depth = r->id = 0;
  for (uint32_t& b : r->bounds) b = 0;
  r->surface.clear();
  r->inside.clear();
  r->cut.clear();
  VhacdHull_init(&r->hull);
  r->voxel_volume = r->hull_volume = r->error_percent = 0.0;
}

void VoxelHull_release(VoxelHull* r) {
  VhacdHull_free(&r->hull);
  r->surface = {};
  r->inside = {};
  r->cut = {};
  VoxelHull_reset(r);
}

// Expects a grid that has been filled, since cells still coded empty enter neither list. A first
// pass counts the cells so that the lists can reserve their exact size.
int VoxelHull_root(VoxelHull* r, const VoxelGrid* grid) {
  VoxelHull_reset(r);
  r->grid = grid;
  const uint32_t d = grid->dim;
  for (int a = 0; a < 3; ++a) r->bounds[3 + a] = d - 1;
  uint64_t surface = 0, inside = 0;
  const uint64_t cells = uint64_t{d} * d * d;
  for (uint64_t i = 0; i < cells; ++i) {
    surface += grid->codes[i] == kVoxelSurface;
    inside += grid->codes[i] == kVoxelInside;
  }
  r->surface.reserve(surface);
  r->inside.reserve(inside);
  for (uint32_t x = 0; x < d; ++x)
    for (uint32_t y = 0; y < d; ++y)
      for (uint32_t z = 0; z < d; ++z) {
        const int32_t c = grid->codes[VoxelGrid_index(grid, x, y, z)];
        if (c == kVoxelSurface) r->surface.push_back(Voxel_key(x, y, z));
        if (c == kVoxelInside) r->inside.push_back(Voxel_key(x, y, z));
      }
  VoxelHull_update_bounds(r);
  return 1;
}

// Bounds are inclusive on both ends. The search starts from 1023, the highest coordinate of a 1024
// grid, and a region without cells gets all zeros instead of a reversed box.
void VoxelHull_update_bounds(VoxelHull* r) {
  uint32_t lo[3] = {1023, 1023, 1023}, hi[3] = {0, 0, 0};
  bool any = false;
  for (const auto* list : {&r->surface, &r->inside, &r->cut})
    for (uint32_t k : *list) {
      any = true;
      for (int a = 0; a < 3; ++a) {
        const uint32_t c = Voxel_coord(k, a);
        if (c < lo[a]) lo[a] = c;
        if (c > hi[a]) hi[a] = c;
      }
    }
  for (int a = 0; a < 3; ++a) {
    r->bounds[a] = any ? lo[a] : 0;
    r->bounds[3 + a] = any ? hi[a] : 0;
  }
}

// Inside cells are left out: VoxelHull_split moves those on a new face to cut, so the outermost
// corners come from the two lists used here.
int VoxelHull_corner_points(const VoxelHull* r, VectorArray* out) {
  const VoxelGrid* g = r->grid;
  EdgeKeySet seen;
  EdgeKeySet_init(&seen);
  EdgeKeySet_reserve(&seen, uint64_t{4} * (r->surface.size() + r->cut.size()) + 64);
  const float s = g->voxel_size;
  int ok = 1;
  for (const auto* list : {&r->surface, &r->cut}) {
    for (uint32_t k : *list) {
      const uint64_t x = Voxel_coord(k, 0), y = Voxel_coord(k, 1), z = Voxel_coord(k, 2);
      for (uint64_t cx = x; cx <= x + 1; ++cx)
        for (uint64_t cy = y; cy <= y + 1; ++cy)
          for (uint64_t cz = z; cz <= z + 1; ++cz) {
            // Corners run up to 1024, well within the 20 bits each gets. Two cells adjacent along
            // z share four corners, so their 16 become 12 points.
            const uint64_t key = cx << 40 | cy << 20 | cz;
            if (EdgeKeySet_contains(&seen, key)) continue;
            EdgeKeySet_insert(&seen, key);
            // The corner sits on the cell box the voxelizer tested.
            const Vec3 p{static_cast<float>(cx) * s + g->origin[0], static_cast<float>(cy) * s + g->origin[1],
                         static_cast<float>(cz) * s + g->origin[2]};
            if (!VectorArray_push(out, p)) ok = 0;
          }
    }
  }
  EdgeKeySet_free(&seen);
  return ok && VectorArray_length(out) > 3 ? 1 : 0;
}

int VoxelHull_build_hull(VoxelHull* r, const RegionHullOptions* options, const Bvh* mesh_tree) {
  VectorArray corners, points;
  IntArray tris;
  VectorArray_init(&corners);
  VectorArray_init(&points);
  PodArray_init(AsPod(&tris));
  int ok = VoxelHull_corner_points(r, &corners);
  if (ok) ok = Vhacd_convex_hull(&corners, options->hull_vertex_limit, &points, &tris);
  VectorArray_free(&corners);
  if (!ok) return 0;
  if (options->shrinkwrap && mesh_tree) {
    VectorArray moved, p2;
    IntArray t2;
    VectorArray_init(&moved);
    VectorArray_init(&p2);
    PodArray_init(AsPod(&t2));
    // Shrinking is optional: if the copy or the second hull fails, the first hull is kept.
    if (VectorArray_copy(&points, &moved)) {
      Vhacd_shrink_to_mesh(&moved, mesh_tree, r->grid->voxel_size);
      if (Vhacd_convex_hull(&moved, options->hull_vertex_limit, &p2, &t2)) {
        VectorArray_free(&points);
        PodArray_free(AsPod(&tris));
        points = p2;
        tris = t2;
        // The buffers now belong to points and tris; without this the frees below would release
        // them as well.
        VectorArray_init(&p2);
        PodArray_init(AsPod(&t2));
      }
    }
    VectorArray_free(&moved);
    VectorArray_free(&p2);
    PodArray_free(AsPod(&t2));
  }
  VhacdHull_free(&r->hull);
  r->hull.positions = points;
  r->hull.triangles = tris;
  VhacdHull_measure(&r->hull);
  r->hull_volume = r->hull.volume;
  const double s = r->grid->voxel_size;
  // Surface and cut cells count in full. Eight cells of size 0.5 make a volume of 1.0, and a hull
  // of 1.2 then has an error of 20 percent.
  r->voxel_volume = s * s * s * static_cast<double>(r->surface.size() + r->inside.size() + r->cut.size());
  r->error_percent = r->voxel_volume > 0 ? std::fabs(r->hull_volume - r->voxel_volume) * 100.0 / r->voxel_volume : 0.0;
  return 1;
}

int VoxelHull_split(const VoxelHull* parent, int axis, uint32_t c, VoxelHull* low, VoxelHull* high) {
  VoxelHull_reset(low);
  VoxelHull_reset(high);
  for (VoxelHull* ch : {low, high}) {
    ch->grid = parent->grid;
    for (int k = 0; k < 6; ++k) ch->bounds[k] = parent->bounds[k];
    ch->depth = parent->depth + 1;
  }
  // Numbers the regions like a binary heap: region 0 has children 1 and 2, region 2 has 5 and 6.
  low->id = 2 * parent->id + 1;
  high->id = 2 * parent->id + 2;
  // Leaves at least one layer on each side. Bounds of 4 to 9 allow c from 5 to 8, and c = 8 gives
  // the high child layer 9 alone. On refusal both children hold no cells.
  if (!(parent->bounds[axis] < c && c < parent->bounds[3 + axis])) return 0;
  low->bounds[3 + axis] = c;
  high->bounds[axis] = c + 1;
  auto inside_box = [](const VoxelHull* r, uint32_t k) {
    for (int a = 0; a < 3; ++a) {
      const uint32_t v = Voxel_coord(k, a);
      if (v < r->bounds[a] || v > r->bounds[3 + a]) return false;
    }
    return true;
  };
  auto place = [&](uint32_t k, bool from_inside) {
    VoxelHull* ch = inside_box(low, k) ? low : (inside_box(high, k) ? high : nullptr);
    if (!ch) return;
    // With c = 5, cells at 5 go to the low child's cut and cells at 6 to the high child's,
    // whichever list they came from.
    const uint32_t face = ch == low ? c : c + 1;
    if (Voxel_coord(k, axis) == face)
      ch->cut.push_back(k);
    else if (from_inside)
      ch->inside.push_back(k);
    else
      ch->surface.push_back(k);
  };
  for (uint32_t k : parent->surface) place(k, false);
  for (uint32_t k : parent->inside) place(k, true);
  // A parent's cut cells away from the new plane become surface in the child, as they still lie on
  // its outside.
  for (uint32_t k : parent->cut) place(k, false);
  return 1;
}

}  // namespace brim::vhacd
