// The mesh scene and its height grid, the base-mesh append and the way back
// to caller space.
#include "cables/scene/cable_scene.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "cables/base_shapes/cable_base_shapes.h"
#include "geometry/edit/geometry_edit.h"
#include "geometry/triangulate/triangulate.h"
#include "runtime/attributes/attributes.h"
#include "runtime/hash/hash.h"

namespace brim {

namespace {

constexpr uint64_t kSceneSalt = 0x4341424c45535552ull;
constexpr uint64_t kSceneK = 0xd6e8feb86659fd93ull;
constexpr float kGridCellMin = 0.02f;
constexpr float kGridCellsAcross = 256.0f;
// The lowest finite float, which marks grid cells no triangle reaches; a real height replaces it
// in the max.
constexpr float kLowest = -3.4028235e38f;

// memcpy of floats that tolerates empty (null) arrays.
void copy_floats(float* dst, const float* src, uint64_t n) {
  if (n) memcpy(dst, src, n * sizeof(float));
}

// Only detaches the grid; the cells belong to the array it was built in.
void reset_grid(CableMeshScene* scene) {
  scene->grid = nullptr;
  scene->columns = scene->rows = 0;
}

// The offset makes a second mesh's corners point at its own points once they sit behind the first
// mesh's: with 100 points already held, index 4 becomes 104. src must not lead into dst, whose
// data may move as it grows.
bool append_corners(IntArray* dst, const int32_t* src, uint64_t count, int32_t offset) {
  const uint64_t held = dst->count;
  if (!IntArray_resize_zero(dst, held + count)) return false;
  for (uint64_t i = 0; i < count; ++i) dst->data[held + i] = src[i] + offset;
  return true;
}

// Builds the scene into the core; false on any failure.
bool build_scene(CableBuilderCore* core, int32_t mesh_shape, float length) {
  if (!VectorArray_resize(&core->scene_points, core->mesh_points.count)) return false;
  const uint64_t caller_points = core->mesh_points.count;
  copy_floats(core->scene_points.x.data, core->mesh_points.x.data, caller_points);
  copy_floats(core->scene_points.y.data, core->mesh_points.y.data, caller_points);
  copy_floats(core->scene_points.z.data, core->mesh_points.z.data, caller_points);
  // Triangles are laid down in a fixed order: the caller's run triangles, the base mesh, then the
  // caller's remaining ones. That way the triangles cables run on form one prefix, which
  // run_triangles and run_area describe.
  const uint64_t run_corners = std::min<uint64_t>(core->run_triangles * 3, core->mesh_corners.count);
  if (!append_corners(&core->scene_corners, core->mesh_corners.data, run_corners, 0)) return false;
  uint64_t r = core->run_triangles;
  if (mesh_shape != 0) {
    uint32_t run_faces = 0;
    if (CableBuilder_base_mesh(mesh_shape, length, &core->base_mesh, &run_faces)) {
      const Geometry& b = core->base_mesh;
      // Tested before the cast of caller_points to int32_t below, so the joined indices stay
      // within the limit.
      if (caller_points + b.positions.count > kGeometryIndexMax) return false;
      IntArray tris = MeshOps_triangle_vertex_indices(&b, 0, nullptr);
      // No triangles is a failure only if the base mesh has faces to triangulate.
      bool ok = tris.count > 0 || b.face_offsets.count < 2;
      ok = ok && VectorArray_resize(&core->scene_points, caller_points + b.positions.count);
      if (ok) {
        copy_floats(core->scene_points.x.data + caller_points, b.positions.x.data, b.positions.count);
        copy_floats(core->scene_points.y.data + caller_points, b.positions.y.data, b.positions.count);
        copy_floats(core->scene_points.z.data + caller_points, b.positions.z.data, b.positions.count);
        ok = append_corners(&core->scene_corners, tris.data, tris.count, int32_t(caller_points));
      }
      PodArray_free(AsPod(&tris));
      if (!ok) return false;
      // Counts two triangles for each run face: 10 caller triangles and 6 run faces make a prefix
      // of 22.
      r = core->run_triangles + 2ull * run_faces;
    } else {
      // A shape that yields no mesh is not an error. The base mesh is emptied, and the scene holds
      // the caller's triangles alone.
      Geometry_free(&core->base_mesh);
      Geometry_init(&core->base_mesh);
    }
  }
  if (!append_corners(&core->scene_corners, core->mesh_corners.data + run_corners,
                      core->mesh_corners.count - run_corners, 0))
    return false;
  const uint64_t triangles = core->scene_corners.count / 3;
  CableMeshScene& s = core->scene;
  memset(&s, 0, sizeof(s));
  if (triangles > 0) {
    // The tree is built from a copy, because scene_corners must stay with the core: the area pass
    // and s.corners still read it.
    IntArray copy{};
    if (!append_corners(&copy, core->scene_corners.data, core->scene_corners.count, 0)) return false;
    BvhBuildOptions options;
    BvhBuildOptions_init(&options);
    Bvh_build_triangles_owned(&core->bvh, &core->scene_points, &copy, &options);
    PodArray_free(AsPod(&copy));
    // Triangles went in, so a tree without nodes means that the build failed.
    if (Bvh_node_count(&core->bvh) == 0) return false;
    if (!CableBuilder_mesh_bounds_areas(&core->scene_points, &core->scene_corners, &core->area_sums, s.bounds_min,
                                        s.bounds_max))
      return false;
  }
  // The scene owns nothing: these pointers lead into the core's arrays, so resizing or freeing one
  // of those leaves the scene stale until it is rebuilt.
  s.bvh = &core->bvh;
  s.x = core->scene_points.x.data;
  s.y = core->scene_points.y.data;
  s.z = core->scene_points.z.data;
  s.point_count = core->scene_points.count;
  s.corners = core->scene_corners.data;
  s.triangle_count = triangles;
  s.area_sums = core->area_sums.data;
  s.run_triangles = std::min(r, triangles);
  // area_sums is a running total, so the entry of the prefix's last triangle is the area of the
  // whole prefix. Areas 2, 3 and 5 give sums 2, 5 and 10; with run_triangles at 2, run_area is 5.
  s.run_area = (s.run_triangles >= 1 && s.run_triangles - 1 < core->area_sums.count)
                   ? core->area_sums.data[s.run_triangles - 1]
                   : 0.0f;
  // The last sum is the total area, so a mesh of nothing but flattened triangles gives 0.
  s.has_area = (core->area_sums.count > 0 && core->area_sums.data[core->area_sums.count - 1] > 0.0f) ? 1 : 0;
  return true;
}

}  // namespace

// Hashes what the scene is built from. The length counts only when there is a base mesh, so with
// shape 0 a new base_length causes no rebuild. The up direction is left out, which is why
// CableBuilder_prepare checks the grid by itself. 0 stands for no scene, so a hash of 0 becomes 1.
uint64_t CableBuilder_scene_key(uint64_t mesh_version, int32_t mesh_shape, float length) {
  uint64_t x = SplitMix64_mix(mesh_version + kHashK2);
  x = SplitMix64_mix((x ^ kSceneSalt) + kHashK2);
  x = SplitMix64_mix(x + kHashK2 + uint64_t(int64_t(mesh_shape)) * kSceneK);
  if (mesh_shape != 0) {
    uint32_t bits;
    // The raw bits are hashed, so even the smallest change of length gives a new input.
    memcpy(&bits, &length, sizeof(bits));
    uint64_t y = SplitMix64_mix(uint64_t(bits) + kHashK2);
    y = SplitMix64_mix((y ^ x) + kHashK2);
    x = SplitMix64_mix(y + kHashK2 + kSceneK);
  }
  return x ? x : 1;
}

// Leaves the members empty but usable, so it can be called again at any time. The scene is zeroed
// too, since its pointers lead into the arrays just freed.
void CableBuilder_clear_mesh_scene(CableBuilderCore* core) {
  if (!core) return;
  Bvh_free(&core->bvh);
  Bvh_init(&core->bvh);
  VectorArray_free(&core->scene_points);
  VectorArray_init(&core->scene_points);
  PodArray_free(AsPod(&core->scene_corners));
  PodArray_free(AsPod(&core->area_sums));
  PodArray_free(AsPod(&core->grid_cells));
  Geometry_free(&core->base_mesh);
  Geometry_init(&core->base_mesh);
  memset(&core->scene, 0, sizeof(core->scene));
  core->scene_key = 0;
}

// When the key matches, the scene and its grid are kept as they are. Otherwise the key is stored
// only after a complete build, so a failed one is tried again on the next call.
int CableBuilder_prepare_meshes(CableBuilderCore* core, int32_t mesh_shape, float length) {
  if (!core) return 0;
  const uint64_t key = CableBuilder_scene_key(core->mesh_version, mesh_shape, length);
  if (key == core->scene_key) return 1;
  // Must come before the build, which appends to scene_corners and counts on finding it empty.
  CableBuilder_clear_mesh_scene(core);
  bool ok = false;
  // An exception from the build, such as a failed allocation, becomes an ordinary failure and is
  // cleaned up below.
  try {
    ok = build_scene(core, mesh_shape, length);
  } catch (...) {
    ok = false;
  }
  if (!ok) {
    CableBuilder_clear_mesh_scene(core);
    return 0;
  }
  core->scene_key = key;
  return 1;
}

// The bounds take in every point, also those no triangle uses, and are zero when there are none. A
// triangle with a bad index adds no area but keeps its entry, so entry t always belongs to
// triangle t and the sums never go down.
int CableBuilder_mesh_bounds_areas(const VectorArray* points, const IntArray* corners, FloatArray* area_sums,
                                   float bounds_min[3], float bounds_max[3]) {
  if (!points || !corners || !area_sums || !bounds_min || !bounds_max) return 0;
  const uint64_t n = points->count, triangles = corners->count / 3;
  for (int a = 0; a < 3; ++a) bounds_min[a] = bounds_max[a] = 0.0f;
  if (n > 0) {
    const float* axis[3] = {points->x.data, points->y.data, points->z.data};
    for (int a = 0; a < 3; ++a) {
      float lo = axis[a][0], hi = axis[a][0];
      for (uint64_t i = 1; i < n; ++i) lo = std::min(lo, axis[a][i]), hi = std::max(hi, axis[a][i]);
      bounds_min[a] = lo, bounds_max[a] = hi;
    }
  }
  if (!FloatArray_resize_fill(area_sums, triangles, 0.0f)) return 0;
  // Summed in double because small triangles would vanish in a large float total: as floats,
  // 16777216 + 1 is still 16777216.
  double sum = 0;
  for (uint64_t t = 0; t < triangles; ++t) {
    const int32_t* c = corners->data + 3 * t;
    bool valid = true;
    for (int k = 0; k < 3; ++k) valid = valid && c[k] >= 0 && uint64_t(c[k]) < n;
    if (valid) {
      auto p = [&](int k, int a) {
        const float* axis = a == 0 ? points->x.data : (a == 1 ? points->y.data : points->z.data);
        return double(axis[c[k]]);
      };
      const double ux = p(1, 0) - p(0, 0), uy = p(1, 1) - p(0, 1), uz = p(1, 2) - p(0, 2);
      const double vx = p(2, 0) - p(0, 0), vy = p(2, 1) - p(0, 1), vz = p(2, 2) - p(0, 2);
      // The area is half the length of the cross product of two edges: (3, 0, 0) and (0, 4, 0)
      // give (0, 0, 12), so 6.
      const double cx = uy * vz - uz * vy, cy = uz * vx - ux * vz, cz = ux * vy - uy * vx;
      const double area = 0.5 * std::sqrt(cx * cx + cy * cy + cz * cz);
      // One NaN or infinite area would otherwise spoil every sum after it.
      if (std::isfinite(area)) sum += area;
    }
    area_sums->data[t] = float(sum);
  }
  return 1;
}

// Flattens the mesh along up and keeps for each cell the greatest height found there. A triangle
// writes the height of its highest corner to every cell of its bounding rectangle, so the grid may
// lie above the surface but not below it. Returns 0 for a null scene or a failed allocation; a
// mesh that allows no grid gives 1 with scene->grid null.
int CableBuilder_build_height_grid(const VectorArray* points, const IntArray* corners, const float up_in[3],
                                   FloatArray* cells, CableMeshScene* scene) {
  if (!scene) return 0;
  // Detached before the cells are freed, so an early return leaves no pointer to freed memory.
  reset_grid(scene);
  if (cells) PodArray_free(AsPod(cells));
  if (!points || !corners || !cells || points->count == 0 || corners->count < 3) return 1;
  double up[3] = {up_in ? up_in[0] : 0.0, up_in ? up_in[1] : 1.0, up_in ? up_in[2] : 0.0};
  const double l2 = up[0] * up[0] + up[1] * up[1] + up[2] * up[2];
  // A zero, tiny or NaN up falls back to +Y.
  if (!(l2 > 1e-20)) {
    up[0] = 0, up[1] = 1, up[2] = 0;
  } else {
    const double l = std::sqrt(l2);
    for (double& v : up) v /= l;
  }
  // h is a helper axis well away from up: X, or Y once up leans 0.7 or more along X. This keeps
  // the cross product, and so ul, clear of zero. For up = (0, 1, 0), U is (0, 0, -1) and V is (-1,
  // 0, 0).
  const double h[3] = {std::fabs(up[0]) < 0.7 ? 1.0 : 0.0, std::fabs(up[0]) < 0.7 ? 0.0 : 1.0, 0.0};
  double U[3] = {up[1] * h[2] - up[2] * h[1], up[2] * h[0] - up[0] * h[2], up[0] * h[1] - up[1] * h[0]};
  const double ul = std::sqrt(U[0] * U[0] + U[1] * U[1] + U[2] * U[2]);
  for (double& v : U) v /= ul;
  const double V[3] = {up[1] * U[2] - up[2] * U[1], up[2] * U[0] - up[0] * U[2], up[0] * U[1] - up[1] * U[0]};
  const float Uf[3] = {float(U[0]), float(U[1]), float(U[2])}, Vf[3] = {float(V[0]), float(V[1]), float(V[2])};
  const float upf[3] = {float(up[0]), float(up[1]), float(up[2])};
  const uint64_t n = points->count;
  auto proj = [&](const float a[3], uint64_t i) {
    return a[0] * points->x.data[i] + a[1] * points->y.data[i] + a[2] * points->z.data[i];
  };
  float umin = FLT_MAX, umax = -FLT_MAX, vmin = FLT_MAX, vmax = -FLT_MAX;
  for (uint64_t i = 0; i < n; ++i) {
    const float u = proj(Uf, i), v = proj(Vf, i);
    // One point that isn't finite leaves no usable extent, so the run goes on without a grid.
    if (!std::isfinite(u) || !std::isfinite(v)) return 1;
    umin = std::min(umin, u), umax = std::max(umax, u), vmin = std::min(vmin, v), vmax = std::max(vmax, v);
  }
  // The longer side is split into 256 cells, none smaller than 0.02. An extent of 10 by 4 gives
  // cells of 0.0390625, 257 columns and 103 rows; the extra one holds points on the far edge.
  const float cell = std::max(kGridCellMin, std::max(umax - umin, vmax - vmin) / kGridCellsAcross);
  const uint32_t columns = uint32_t(std::floor((umax - umin) / cell)) + 1;
  const uint32_t rows = uint32_t(std::floor((vmax - vmin) / cell)) + 1;
  if (!FloatArray_resize_fill(cells, uint64_t(columns) * rows, kLowest)) return 0;
  const uint64_t triangles = corners->count / 3;
  auto clamp_index = [](float f, uint32_t count) -> uint32_t {
    // Catches negatives and NaN before the cast, which is undefined for values a uint32_t can't
    // hold.
    if (!(f > 0.0f)) return 0;
    return f >= float(count - 1) ? count - 1 : uint32_t(f);
  };
  for (uint64_t t = 0; t < triangles; ++t) {
    const int32_t* c = corners->data + 3 * t;
    bool valid = true;
    for (int k = 0; k < 3; ++k) valid = valid && c[k] >= 0 && uint64_t(c[k]) < n;
    if (!valid) continue;
    float top = -FLT_MAX, lu = FLT_MAX, hu = -FLT_MAX, lv = FLT_MAX, hv = -FLT_MAX;
    for (int k = 0; k < 3; ++k) {
      top = std::max(top, proj(upf, uint64_t(c[k])));
      const float u = proj(Uf, uint64_t(c[k])), v = proj(Vf, uint64_t(c[k]));
      lu = std::min(lu, u), hu = std::max(hu, u), lv = std::min(lv, v), hv = std::max(hv, v);
    }
    const uint32_t c0 = clamp_index(std::floor((lu - umin) / cell), columns);
    const uint32_t c1 = clamp_index(std::floor((hu - umin) / cell), columns);
    const uint32_t r0 = clamp_index(std::floor((lv - vmin) / cell), rows);
    const uint32_t r1 = clamp_index(std::floor((hv - vmin) / cell), rows);
    for (uint32_t row = r0; row <= r1; ++row)
      for (uint32_t col = c0; col <= c1; ++col) {
        float& cellv = cells->data[uint64_t(row) * columns + col];
        cellv = std::max(cellv, top);
      }
  }
  // Attached only now that the cells are complete. The array must not be resized while the scene
  // uses it.
  scene->grid = cells->data;
  scene->columns = columns;
  scene->rows = rows;
  scene->cell = cell;
  scene->origin_u = umin;
  scene->origin_v = vmin;
  // Stores the normalised direction, which CableBuilder_prepare compares with up to decide if the
  // grid can stay.
  memcpy(scene->grid_up, upf, sizeof(upf));
  return 1;
}

// Puts the base mesh behind the tubes. An empty tube becomes a copy of it, meshes that don't match
// point for point go through Geometry_append, and the rest are joined array by array here. With no
// base faces it does nothing and returns 1. After a 0 the tube may be partly grown and must not be
// used.
int CableBuilder_append_base_mesh(Geometry* tube, const Geometry* base, const float colour[3]) {
  if (!tube) return 0;
  if (!base || base->face_offsets.count < 2) return 1;
  try {
    const uint64_t tube_faces = tube->face_offsets.count > 0 ? tube->face_offsets.count - 1 : 0;
    if (tube_faces == 0) {
      Geometry_free(tube);
      Geometry_init(tube);
      if (!Geometry_copy(base, tube)) {
        Geometry_free(tube);
        Geometry_init(tube);
        return 0;
      }
      return 1;
    }
    const uint64_t tp = tube->positions.count, bp = base->positions.count;
    const uint64_t tc = tube->corner_points.count, bc = base->corner_points.count;
    const uint64_t bf = base->face_offsets.count - 1;
    // The join below copies one normal and one uv per point, so each array has to match its point
    // count.
    const bool per_point = tube->has_normals && tube->has_uvs && base->has_normals && base->has_uvs &&
                           tube->normals.count == tp && tube->uvs.count == tp && base->normals.count == bp &&
                           base->uvs.count == bp;
    if (!per_point || tp + bp > kGeometryIndexMax || tc + bc > kGeometryIndexMax) {
      Geometry_append(tube, base);
      return 1;
    }
    // The new faces' slots, read before anything grows.
    const AttributeEntry* old_slots = Geometry_find_attribute(tube, "material_slot", kGeometryDomainFace);
    const bool had_slots = old_slots && old_slots->type == kAttributeInt64 && old_slots->count == tube_faces;
    // Tube faces without a usable slot attribute stay at 0; base faces without one get
    // kCableBaseMeshSlot.
    std::vector<int64_t> slots(tube_faces + bf, 0);
    if (had_slots) memcpy(slots.data(), old_slots->data, tube_faces * sizeof(int64_t));
    const AttributeEntry* base_slots = Geometry_find_attribute(base, "material_slot", kGeometryDomainFace);
    const bool base_has = base_slots && base_slots->type == kAttributeInt64 && base_slots->count == bf;
    for (uint64_t f = 0; f < bf; ++f)
      slots[tube_faces + f] = base_has ? static_cast<const int64_t*>(base_slots->data)[f] : kCableBaseMeshSlot;
    // Colours are extended only if the tube has them. The base points then share one colour, white
    // when none is given.
    const bool colours = tube->has_colors && tube->colors.count == tp;
    bool ok = VectorArray_resize(&tube->positions, tp + bp) && VectorArray_resize(&tube->normals, tp + bp) &&
              VectorArray_resize(&tube->uvs, tp + bp) && (!colours || VectorArray_resize(&tube->colors, tp + bp)) &&
              IntArray_resize_zero(&tube->corner_points, tc + bc) &&
              IntArray_resize_zero(&tube->face_offsets, tube_faces + bf + 1);
    if (!ok) return 0;
    auto copy3 = [](VectorArray* d, const VectorArray* s, uint64_t at, uint64_t n) {
      copy_floats(d->x.data + at, s->x.data, n);
      copy_floats(d->y.data + at, s->y.data, n);
      copy_floats(d->z.data + at, s->z.data, n);
    };
    copy3(&tube->positions, &base->positions, tp, bp);
    copy3(&tube->normals, &base->normals, tp, bp);
    copy3(&tube->uvs, &base->uvs, tp, bp);
    if (colours)
      for (uint64_t i = 0; i < bp; ++i) {
        tube->colors.x.data[tp + i] = colour ? colour[0] : 1.0f;
        tube->colors.y.data[tp + i] = colour ? colour[1] : 1.0f;
        tube->colors.z.data[tp + i] = colour ? colour[2] : 1.0f;
      }
    // With 100 tube points, base corner 3 becomes 103.
    for (uint64_t i = 0; i < bc; ++i) tube->corner_points.data[tc + i] = base->corner_points.data[i] + int32_t(tp);
    // Starts at 1 because the base's first offset is the tube's last one. With 12 tube corners,
    // base offsets 0, 4, 8 add 16 and 20.
    for (uint64_t f = 1; f <= bf; ++f)
      tube->face_offsets.data[tube_faces + f] = base->face_offsets.data[f] + int32_t(tc);
    // The old entry has room for the tube's faces only. old_slots must not be read from here on;
    // its values are already in slots.
    AttributeTable_remove(&tube->attributes, "material_slot", kGeometryDomainFace);
    AttributeEntry* e = AttributeTable_add(&tube->attributes, "material_slot", kAttributeInt64, kGeometryDomainFace,
                                           tube_faces + bf, 1);
    if (!e) return 0;
    memcpy(e->data, slots.data(), slots.size() * sizeof(int64_t));
    // Comes after the direct edits, so that nothing derived from the old arrays lives on.
    Geometry_invalidate(tube);
    return 1;
  } catch (...) {
    return 0;
  }
}

void CableBuilder_output_to_caller_space(const CableBuilderCore* core, Geometry* tube) {
  if (!core || !tube) return;
  const float* m = core->inverse;
  VectorArray& p = tube->positions;
  for (uint64_t i = 0; i < p.count; ++i) {
    const double x = p.x.data[i], y = p.y.data[i], z = p.z.data[i];
    double q[4];
    // The matrix is stored column by column, with the translation in m[12] to m[14]: an identity
    // with m[12] = 5 takes (1, 2, 3) to (6, 2, 3).
    for (int r = 0; r < 4; ++r) q[r] = m[r] * x + m[4 + r] * y + m[8 + r] * z + m[12 + r];
    // q[3] is 1 for a matrix without perspective, and the division changes nothing. At 0 the point
    // is left undivided.
    if (q[3] != 0.0) q[0] /= q[3], q[1] /= q[3], q[2] /= q[3];
    p.x.data[i] = float(q[0]), p.y.data[i] = float(q[1]), p.z.data[i] = float(q[2]);
  }
  if (!tube->has_normals) return;
  const float* n = core->normal_out;
  VectorArray& v = tube->normals;
  for (uint64_t i = 0; i < v.count; ++i) {
    const double x = v.x.data[i], y = v.y.data[i], z = v.z.data[i];
    double q[3];
    // Normals are directions, so they use their own matrix and no translation. The matrix may
    // change their length, hence the rescaling to 1; a zero normal stays as it is.
    for (int r = 0; r < 3; ++r) q[r] = n[r] * x + n[4 + r] * y + n[8 + r] * z;
    const double len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
    if (len > 1e-20) q[0] /= len, q[1] /= len, q[2] /= len;
    v.x.data[i] = float(q[0]), v.y.data[i] = float(q[1]), v.z.data[i] = float(q[2]);
  }
}

}  // namespace brim
