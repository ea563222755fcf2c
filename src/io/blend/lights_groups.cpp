/*
 * Turns the light and curve placements of a parsed Blender scene into asset records, then builds
 * the group tree that they and the meshes hang in. BlendImport_lights and BlendImport_curves each
 * pick the usable placements first, grow the asset's storage, then append records and note the
 * source placement of each. Those lists, with the one for meshes, feed BlendImport_groups, so it
 * has to run after them. There GroupBuilder settles the parent links in its constructor and makes
 * groups on demand. Group handles are one-based, with 0 for no group, and are shifted at the end
 * by the groups the asset already holds.
 */
#include "io/blend/lights_groups.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>

#include "geometry/io_error/io_error.h"
#include "io/blend/mesh_parts.h"
#include "runtime/heap/heap.h"
#include "runtime/math/math.h"

namespace brim {
namespace {

using brim_blend::BlendCurves;
using brim_blend::BlendLight;
using brim_blend::BlendObjectRecord;
using brim_blend::BlendPlacement;
using brim_blend::BlendScene;

constexpr float kDegrees = 57.295776f;
constexpr float kPi = 3.14159265358979f;

struct V3 {
  float x, y, z;
};
float dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 column(const float m[16], int c) { return {m[4 * c], m[4 * c + 1], m[4 * c + 2]}; }
float length(V3 a) { return std::sqrt(dot(a, a)); }

// Copies the terminator too, and returns null when the allocation fails, which callers have to
// check before they count the record.
char* copy_text(const std::string& s) {
  char* t = static_cast<char*>(Heap_alloc(s.size() + 1));
  if (t) std::memcpy(t, s.c_str(), s.size() + 1);
  return t;
}

// Returns false so that callers can write return fail(); in the functions that return int this
// becomes 0.
bool fail() {
  ObjectsIO_set_error("ObjectsIO_read_blend_asset_ex: allocation failed");
  return false;
}

const BlendObjectRecord* placed_object(const BlendScene& scene, const BlendPlacement& p) {
  if (p.object < 0 || static_cast<size_t>(p.object) >= scene.objects.size()) return nullptr;
  return &scene.objects[static_cast<size_t>(p.object)];
}

// Sizes are measured on M, the matrix as Blender gives it, while the orientation comes from the
// converted matrix W. The name is left to the caller.
void light_from(const BlendObjectRecord& o, const BlendLight& l, const float M[16], float scale,
                ObjectsIOAssetLight* r) {
  ObjectsIO_light_defaults(r);
  for (int a = 0; a < 3; ++a) r->color[a] = l.color[a];
  r->enabled = 1;
  r->shadows = l.shadow != 0 ? 1 : 0;
  // A radius has no axis of its own, so a non-uniform scale is averaged: axis lengths 1, 2 and 3
  // give 2.
  const float mean = BlendImport_mean_axis_scale(M);
  switch (l.type) {
    case 2:
      r->kind = 0;
      // spot_size is the full cone in radians and the asset wants the half angle in degrees:
      // 1.5708 gives 45. The inner cone is derived from this result, so it has to come second.
      r->outer_cone_angle = l.spot_size * 0.5f * kDegrees;
      r->inner_cone_angle = ObjectsIO_light_inner_cone(r->outer_cone_angle, l.spot_blend);
      r->spot_radius = mean * scale * l.radius;
      r->intensity = l.energy / kPi;
      break;
    case 1:
      r->kind = 3;
      r->intensity = l.energy * 0.25f;
      break;
    case 4:
      // Shapes 4 and 5 share kind 2 with the default case below, but leave spherical as the
      // defaults set it.
      r->kind = (l.area_shape == 4 || l.area_shape == 5) ? 2 : 1;
      r->size[0] = length(column(M, 0)) * scale * l.area_size;
      // Shapes 1 and 5 have a second size of their own; the others reuse area_size, so they differ
      // in the two directions only by the axis lengths of M.
      r->size[1] = length(column(M, 1)) * scale * ((l.area_shape == 1 || l.area_shape == 5) ? l.area_size_y : l.area_size);
      r->intensity = l.energy / kPi;
      break;
    default:
      r->kind = 2;
      r->spherical = 1;
      // The size is a diameter with a floor, so a light of radius zero still has an extent: radius
      // 0.01 with mean and scale 1 gives 0.02, which is raised to 0.08.
      r->size[0] = r->size[1] = std::max(2.0f * l.radius * mean * scale, 0.08f * scale);
      r->intensity = l.energy / kPi;
      break;
  }
  float W[16];
  BlendImport_world_matrix(M, scale, W);
  ObjectsIO_light_orientation(r, W);
  (void)o;
}

}  // namespace

int BlendImport_lights(const BlendScene& scene, float scale, ObjectsIOAsset* asset, std::vector<int32_t>* sources) {
  // Picking comes first so that the array grows once, and a scene without lights leaves the asset
  // untouched.
  std::vector<int32_t> picked;
  for (size_t i = 0; i < scene.placements.size(); ++i) {
    const BlendObjectRecord* o = placed_object(scene, scene.placements[i]);
    if (o && o->type == 10 && o->data >= 0 && static_cast<size_t>(o->data) < scene.lights.size())
      picked.push_back(static_cast<int32_t>(i));
  }
  if (picked.empty()) return 1;
  const uint64_t n = asset->light_count + picked.size();
  // The result goes through a local, so a failed call does not overwrite the pointer the asset
  // still holds.
  void* grown = Heap_realloc(asset->lights, n * sizeof(ObjectsIOAssetLight));
  if (!grown) return fail();
  asset->lights = static_cast<ObjectsIOAssetLight*>(grown);
  for (const int32_t i : picked) {
    const BlendPlacement& p = scene.placements[static_cast<size_t>(i)];
    const BlendObjectRecord& o = scene.objects[static_cast<size_t>(p.object)];
    // This slot lies just past the counted lights. The count rises only once the name exists, so a
    // failure part way leaves no half-made light inside light_count.
    ObjectsIOAssetLight& r = asset->lights[asset->light_count];
    light_from(o, scene.lights[static_cast<size_t>(o.data)], p.world, scale, &r);
    r.name = copy_text(o.name);
    if (!r.name) return fail();
    ++asset->light_count;
    if (sources) sources->push_back(i);
  }
  return 1;
}

int BlendImport_curves(const BlendScene& scene, float scale, const std::vector<int32_t>& first_material,
                       ObjectsIOAsset* asset, std::vector<int32_t>* sources) {
  std::vector<int32_t> picked;
  uint64_t total = 0;
  for (size_t i = 0; i < scene.placements.size(); ++i) {
    const BlendObjectRecord* o = placed_object(scene, scene.placements[i]);
    if (!o || (o->type != 2 && o->type != 27) || o->data < 0 || static_cast<size_t>(o->data) >= scene.curves.size())
      continue;
    picked.push_back(static_cast<int32_t>(i));
    // Points are stored flat as x, y, z, so 12 floats are 4 points.
    total += scene.curves[static_cast<size_t>(o->data)].points.size() / 3;
  }
  if (picked.empty()) return 1;
  Curves& cs = asset->curves;
  std::vector<float> widths;
  if (total > 0) {
    if (!VectorArray_reserve(&cs.positions, cs.positions.count + total)) return fail();
    // The vector reports lack of memory by throwing, and this turns it into the same failure
    // result as the array calls.
    try {
      widths.reserve(total);
    } catch (...) {
      return fail();
    }
  }
  for (const int32_t i : picked) {
    const BlendPlacement& p = scene.placements[static_cast<size_t>(i)];
    const BlendObjectRecord& o = scene.objects[static_cast<size_t>(p.object)];
    const BlendCurves& c = scene.curves[static_cast<size_t>(o.data)];
    float W[16];
    BlendImport_world_matrix(p.world, scale, W);
    const float mean = BlendImport_mean_axis_scale(p.world);
    ObjectsIOAssetCurve rec{};
    // The record borrows the scene's strings; nothing in this function allocates or frees them.
    rec.name = const_cast<char*>(o.name.c_str());
    rec.path = const_cast<char*>(p.path.c_str());
    std::memcpy(rec.world_matrix, W, sizeof W);
    // Has to be read before the loop below appends this object's curves, or the record would start
    // past them.
    rec.first_curve = static_cast<int32_t>(Curves_curve_count(&cs));
    rec.curve_count = static_cast<int32_t>(c.point_counts.size());
    rec.material = -1;
    // The first slot with an imported material wins. With slots -1, 4, 2, first_material[4] = -1
    // and first_material[2] = 7, the record gets 7.
    for (const int32_t m : o.material_slots)
      if (m >= 0 && static_cast<size_t>(m) < scene.materials.size() && static_cast<size_t>(m) < first_material.size() &&
          first_material[static_cast<size_t>(m)] >= 0) {
        rec.material = first_material[static_cast<size_t>(m)];
        break;
      }
    if (c.is_hair) {
      rec.kind = kObjectsIOCurveHair;
    } else {
      // One record has one kind, so the first curve's type decides for the whole object; types
      // other than 1 and 4 count as linear.
      rec.kind = c.first_type == 1 ? kObjectsIOCurveBezier : c.first_type == 4 ? kObjectsIOCurveNurbs : kObjectsIOCurveLinear;
      rec.resolution = c.resolution;
      // A bevel takes precedence over an extrusion, and with neither the profile fields stay zero
      // from the initialiser.
      if (c.bevel_radius > 0) {
        rec.profile_kind = 0;
        // Bevel resolution 0 gives 4 segments, 4 gives 12, and 40 would give 84 but is held at 64.
        rec.profile_segments = std::clamp(2 * c.bevel_resolution + 4, 4, 64);
        rec.profile_size = c.bevel_radius * scale * mean;
      } else if (c.extrude > 0) {
        rec.profile_kind = 1;
        rec.profile_segments = 2;
        rec.profile_size = c.extrude * scale * mean;
      }
    }
    rec.has_radius = std::any_of(c.radii.begin(), c.radii.end(), [](float r) { return r > 0; }) ? 1 : 0;
    if (rec.curve_count != 0) {
      // The source is noted only after its record is in, which keeps the two lists in step for
      // BlendImport_groups.
      if (!ObjectsIO_asset_add_curve_record(asset, &rec)) return fail();
      if (sources) sources->push_back(i);
    }
    // Runs on across the object's curves, since points and radii are flat lists: with point counts
    // 3 and 2, the second curve reads points 3 and 4.
    uint64_t g = 0;
    for (size_t k = 0; k < c.point_counts.size(); ++k) {
      for (int32_t q = 0; q < c.point_counts[k]; ++q, ++g) {
        // BlendImport_world_matrix scales just the translation, so the point is scaled here to
        // match it.
        const float px = c.points[3 * g] * scale, py = c.points[3 * g + 1] * scale, pz = c.points[3 * g + 2] * scale;
        float v[4];
        for (int r = 0; r < 4; ++r) v[r] = W[r] * px + W[4 + r] * py + W[8 + r] * pz + W[12 + r];
        // An affine matrix gives 1 here and the division changes nothing; zero is left undivided.
        if (v[3] != 0) {
          v[0] /= v[3];
          v[1] /= v[3];
          v[2] /= v[3];
        }
        if (!VectorArray_push(&cs.positions, Vec3{v[0], v[1], v[2]})) return fail();
        const float radius = g < c.radii.size() ? c.radii[g] : 0.0f;
        // Stores a diameter: radius 0.05 at scale 1 and mean 2 gives 0.2. A point whose radius is
        // missing or not positive gets width 1.
        widths.push_back(radius > 0 ? 2.0f * radius * scale * mean : 1.0f);
      }
      // Pushed after the curve's points, so the offset is its end: counts 3 and 2 in an empty set
      // push 3, then 5.
      if (!IntArray_push(&cs.offsets, static_cast<int32_t>(cs.positions.count)) ||
          !IntArray_push(&cs.closed, k < c.cyclic.size() && c.cyclic[k] != 0 ? 1 : 0))
        return fail();
    }
  }
  const uint64_t n = cs.positions.count;
  if (n > 0) {
    if (!FloatArray_resize_fill(&cs.radius, n, 1.0f)) return fail();
    // widths covers this call's points alone, so it matches n only when the set held no points on
    // entry; otherwise the radii stay as the resize left them.
    if (widths.size() == n && cs.radius.count == n) std::memcpy(cs.radius.data, widths.data(), n * sizeof(float));
    if (!FloatArray_resize_fill(&cs.roll, n, 0.0f) || !VectorArray_resize_fill(&cs.normals, n, Vec3{0, 0, 0}) ||
        !VectorArray_resize_fill(&cs.colors, n, Vec3{1, 1, 1}) || !Curves_sync_attributes(&cs))
      return fail();
  }
  return 1;
}

namespace {

// Builds groups lazily, so a collection or object that no mesh, light or curve leads to gets none.
// It keeps a reference to the scene, which has to outlive it. In the memo lists -1 means not made
// yet.
struct GroupBuilder {
  const BlendScene& scene;
  float scale;
  std::vector<ObjectsIOAssetGroup> groups;
  std::vector<std::string> names;
  std::vector<int32_t> parent, children, parent_collection;
  std::vector<int32_t> col_memo, obj_memo;
  std::vector<uint8_t> col_open;

  GroupBuilder(const BlendScene& s, float sc) : scene(s), scale(sc) {
    const size_t np = s.placements.size(), nc = s.collections.size();
    // An object may be placed once per instance, so the key includes the instancing placement. If
    // object 3 is placement 10 under instancer 4 and placement 20 under instancer 5, a child under
    // 5 finds 20. For a repeated pair the last placement wins.
    std::map<std::pair<int32_t, int32_t>, int32_t> by_pair;
    for (size_t i = 0; i < np; ++i)
      by_pair[{s.placements[i].parent_placement, s.placements[i].object}] = static_cast<int32_t>(i);
    parent.assign(np, -1);
    children.assign(np, 0);
    for (size_t i = 0; i < np; ++i) {
      const BlendObjectRecord* o = placed_object(s, s.placements[i]);
      if (!o || o->parent < 0) continue;
      const auto it = by_pair.find({s.placements[i].parent_placement, o->parent});
      if (it != by_pair.end() && it->second != static_cast<int32_t>(i)) parent[i] = it->second;
    }
    for (size_t i = 0; i < np; ++i) {
      // A placement can count towards both its parent and its instancer; of() asks just whether
      // the number is above zero.
      if (parent[i] >= 0) ++children[static_cast<size_t>(parent[i])];
      const int32_t inst = s.placements[i].parent_placement;
      if (inst >= 0 && static_cast<size_t>(inst) < np) ++children[static_cast<size_t>(inst)];
    }
    parent_collection.assign(nc, -1);
    // The first collection that lists a child becomes its parent, so one linked into several
    // places still has a single place in the tree.
    for (size_t k = 0; k < nc; ++k)
      for (const int32_t c : s.collections[k].children)
        if (c >= 0 && static_cast<size_t>(c) < nc && parent_collection[static_cast<size_t>(c)] < 0 &&
            c != static_cast<int32_t>(k))
          parent_collection[static_cast<size_t>(c)] = static_cast<int32_t>(k);
    col_memo.assign(nc, -1);
    col_open.assign(nc, 0);
    obj_memo.assign(np, -1);
  }

  // Returns the size after the push, which is a one-based handle: the group itself sits at handle
  // - 1. Names wait in a parallel list until the asset copies are made.
  int32_t add(const std::string& name, int32_t parent_group, const float world[16], const float local[16], int32_t kind) {
    ObjectsIOAssetGroup g{};
    g.parent = parent_group;
    std::memcpy(g.world_matrix, world, 16 * sizeof(float));
    std::memcpy(g.local_matrix, local, 16 * sizeof(float));
    g.kind = kind;
    groups.push_back(g);
    names.push_back(name);
    return static_cast<int32_t>(groups.size());
  }

  int32_t col(int32_t c) {
    if (c < 0 || static_cast<size_t>(c) >= scene.collections.size() || c == scene.root_collection) return 0;
    const size_t k = static_cast<size_t>(c);
    if (col_memo[k] >= 0) return col_memo[k];
    // Marks the collection for the length of the recursion. If A and B list each other, col(A)
    // calls col(B), which finds A open and takes no parent, and A then hangs under B.
    col_open[k] = 1;
    const int32_t pc = parent_collection[k];
    // A collection met again on its own chain (a damaged file) has no parent.
    const int32_t p = (pc >= 0 && pc != c && !col_open[static_cast<size_t>(pc)]) ? col(pc) : 0;
    col_open[k] = 0;
    float identity[16];
    for (int i = 0; i < 16; ++i) identity[i] = (i % 5 == 0) ? 1.0f : 0.0f;
    col_memo[k] = add(scene.collections[k].name, p, identity, identity, 0);
    return col_memo[k];
  }

  // The parent object comes before the instancer, and the instancer before the collection, so a
  // placement hangs from its closest link.
  int32_t up(int32_t i) {
    const BlendPlacement& p = scene.placements[static_cast<size_t>(i)];
    if (parent[static_cast<size_t>(i)] >= 0) return obj(parent[static_cast<size_t>(i)]);
    if (p.parent_placement >= 0 && static_cast<size_t>(p.parent_placement) < scene.placements.size())
      return obj(p.parent_placement);
    return col(p.source_collection);
  }

  int32_t obj(int32_t i) {
    const size_t k = static_cast<size_t>(i);
    if (obj_memo[k] >= 0) return obj_memo[k];
    // This may append groups, so it runs before the placement's own group is added; that puts
    // ancestors first.
    const int32_t g = up(i);
    const BlendPlacement& p = scene.placements[k];
    const BlendObjectRecord* o = placed_object(scene, p);
    float world[16], local[16];
    BlendImport_world_matrix(p.world, scale, world);
    std::memcpy(local, world, sizeof local);
    if (g > 0) {
      // Column-major arrays read row-major are transposes: (G^-1 W)^T = W^T (G^T)^-1.
      double gt[16], inv[16], wt[16], out[16];
      for (int e = 0; e < 16; ++e) {
        gt[e] = groups[static_cast<size_t>(g - 1)].world_matrix[e];
        wt[e] = world[e];
      }
      const double det = Mat4d_cofactor_inverse(gt, inv);
      // Written as a negation so that a NaN determinant is caught too. The identity then makes
      // local equal to world; a parent scaled to 0.001 on three axes has 1e-9 and lands here.
      if (!(std::fabs(det) >= 1e-7))
        for (int e = 0; e < 16; ++e) inv[e] = (e % 5 == 0) ? 1.0 : 0.0;
      Mat4d_multiply(out, wt, inv);
      for (int e = 0; e < 16; ++e) local[e] = static_cast<float>(out[e]);
    }
    obj_memo[k] = add(o ? o->name : std::string(), g, world, local, o && o->instance_type == 3 ? 1 : 0);
    return obj_memo[k];
  }

  // A placement with children has its own group and its mesh goes inside it; a leaf makes no group
  // and uses the one above.
  int32_t of(int32_t i) {
    if (i < 0 || static_cast<size_t>(i) >= scene.placements.size()) return 0;
    return children[static_cast<size_t>(i)] > 0 ? obj(i) : up(i);
  }
};

}  // namespace

int BlendImport_groups(const BlendScene& scene, float scale, const std::vector<int32_t>& mesh_sources,
                       const std::vector<int32_t>& light_sources, const std::vector<int32_t>& curve_sources,
                       ObjectsIOAsset* asset) {
  std::vector<int32_t> mesh_groups, light_groups, curve_groups;
  // Declared outside the try so the handler can delete it; if the constructor throws it is still
  // null, and deleting null does nothing.
  GroupBuilder* b = nullptr;
  try {
    b = new GroupBuilder(scene, scale);
    for (const int32_t i : mesh_sources) mesh_groups.push_back(b->of(i));
    for (const int32_t i : light_sources) light_groups.push_back(b->of(i));
    for (const int32_t i : curve_sources) curve_groups.push_back(b->of(i));
  } catch (...) {
    delete b;
    return fail();
  }
  const size_t n = b->groups.size();
  bool ok = true;
  if (n > 0) {
    void* grown = Heap_realloc(asset->groups, (asset->group_count + n) * sizeof(ObjectsIOAssetGroup));
    ok = grown != nullptr;
    if (ok) {
      asset->groups = static_cast<ObjectsIOAssetGroup*>(grown);
      // Indexes count from this call's first group.
      const int32_t base = static_cast<int32_t>(asset->group_count);
      for (size_t k = 0; k < n && ok; ++k) {
        ObjectsIOAssetGroup g = b->groups[k];
        g.name = copy_text(b->names[k]);
        // With 5 groups already in the asset, parent 2 becomes 7, while 0 stays 0 and keeps
        // meaning no parent.
        if (g.parent > 0) g.parent += base;
        ok = g.name != nullptr;
        if (ok) asset->groups[asset->group_count++] = g;
      }
      auto shift = [base](int32_t g) { return g > 0 ? g + base : 0; };
      // The list is indexed by mesh, so it is written only if it covers exactly the asset's
      // meshes. Lights below follow the same rule.
      if (ok && !mesh_groups.empty() && asset->mesh_count == mesh_groups.size()) {
        asset->mesh_groups = static_cast<int32_t*>(Heap_alloc(mesh_groups.size() * sizeof(int32_t)));
        ok = asset->mesh_groups != nullptr;
        for (size_t k = 0; ok && k < mesh_groups.size(); ++k) asset->mesh_groups[k] = shift(mesh_groups[k]);
      }
      if (ok && !light_groups.empty() && asset->light_count == light_groups.size()) {
        asset->light_groups = static_cast<int32_t*>(Heap_alloc(light_groups.size() * sizeof(int32_t)));
        ok = asset->light_groups != nullptr;
        for (size_t k = 0; ok && k < light_groups.size(); ++k) asset->light_groups[k] = shift(light_groups[k]);
      }
      for (size_t k = 0; ok && k < curve_groups.size() && k < asset->curve_record_count; ++k)
        asset->curve_records[k].group = shift(curve_groups[k]);
    }
  }
  delete b;
  return ok ? 1 : fail();
}

}  // namespace brim
