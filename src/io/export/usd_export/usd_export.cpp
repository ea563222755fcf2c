// ObjectsIO_write_usd: options and environment, used materials, topology
// on the pool, nodes as meshes or prototype instances, curves, lights, and
// the writer's finish with its profile line.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "geometry/io_error/io_error.h"
#include "io/blend/blender.h"  // ObjectsIO_env_string
#include "io/export/output/output.h"
#include "io/export/support/support.h"
#include "io/export/usd_export/usd_export.h"
#include "io/import/import.h"
#include "runtime/parallel/parallel.h"

namespace brim {

using namespace brim_usdw;

namespace {

constexpr uint64_t kTopologySerialCorners = 65536;
constexpr float kDegreesToRadians = 0.017453292f;
constexpr float kDefaultCurveWidth = 0.01f;
// Stands in for a light size that is zero or negative, which would otherwise give a radius of no
// use.
constexpr float kDefaultLightRadius = 0.01f;
constexpr float kDistantAngle = 0.53f;
constexpr size_t kProfileText = 256;

// Many curves flattened together: counts has one entry per curve, while x, y, z and widths run in
// step with one entry per point.
struct CurveSet {
  std::vector<int32_t> counts;
  std::vector<float> x, y, z, widths;
};

}  // namespace

// Starts from the writer's defaults and overrides what the format, the caller's options and the
// environment ask for. Null options mean up axis 1 and one metre per unit. target_out may be null;
// it receives a negative value when the profile names no known target, and ObjectsIO_write_usd
// relies on that to decide about the skeleton.
BrimUsdWriterOptions ObjectsIO_usd_writer_options(uint32_t format, const ObjectsIOWriteOptions* options,
                                                  int32_t* target_out) {
  BrimUsdWriterOptions o;
  BrimUsdWriter_options_init(&o);
  o.format = format == kModelFormatUsdz ? 3u : format == kModelFormatUsda ? 1u : 0u;
  o.creator = "BrimFoundation ObjectsIO";
  o.root_name = "Root";
  o.source_up_axis = (options && options->z_up == 1) ? 2u : 1u;
  double mpu = 1.0;
  if (options) {
    // The value is metres per scene unit, so with unit 3 a length of 10 stands for 0.254 m.
    switch (options->unit) {
      case 1: mpu = 0.01; break;
      case 2: mpu = 0.001; break;
      case 3: mpu = 0.0254; break;
      default: mpu = 1.0; break;
    }
  }
  o.source_meters_per_unit = mpu;
  const std::string profile = ObjectsIO_env_string("BRIM_USD_PROFILE");
  const int32_t target = BrimUsdWriter_target_from_name(profile.c_str());
  if (target >= 0) {
    // The output axis and unit keep the writer's defaults here. Only the source side describes the
    // scene, which leaves any conversion to the writer.
    o.target = target;
  } else {
    // No known target: keep the scene's axis and unit.
    o.up_axis = o.source_up_axis;
    o.meters_per_unit = o.source_meters_per_unit;
  }
  if (ObjectsIO_env_string("BRIM_USD_LAYOUT") == "assets") o.layout = 1;
  // Other values, including an unset variable, leave the writer's default instancing in place.
  const std::string instancing = ObjectsIO_env_string("BRIM_USD_INSTANCING");
  if (instancing == "native") o.instancing = 1;
  if (instancing == "pi") o.instancing = 2;
  if (instancing == "flatten") o.instancing = 3;
  if (target_out) *target_out = target;
  return o;
}

// Fills one record per mesh in one of two forms: merged points with per-corner values, or the
// mesh's own vertices. In both, faces with fewer than three corners are left out of counts and
// indices alike. indices points either into this record or into the mesh, so both must stay alive
// and unchanged while a descriptor uses them.
void ObjectsIO_usd_topology(const ObjectsIOSceneMesh* mesh, ObjectsIOUsdTopology* t) {
  const size_t faces = mesh->face_offsets.empty() ? 0 : mesh->face_offsets.size() - 1;
  bool short_faces = false;
  t->face_counts.clear();
  t->face_counts.reserve(faces);
  for (size_t f = 0; f < faces; ++f) {
    const uint32_t n = mesh->face_offsets[f + 1] - mesh->face_offsets[f];
    // Offsets {0, 4, 6, 9} give counts {4, 3}. The two-corner face is dropped, and short_faces
    // records that its indices must go too.
    if (n >= 3) {
      t->face_counts.push_back(static_cast<int32_t>(n));
    } else {
      short_faces = true;
    }
  }
  std::copy(mesh->bounds_min, mesh->bounds_min + 3, t->bounds);
  std::copy(mesh->bounds_max, mesh->bounds_max + 3, t->bounds + 3);
  t->shared = 0;
  t->point_x.clear();
  t->point_y.clear();
  t->point_z.clear();
  for (std::vector<float>& plane : t->corner_normals) plane.clear();
  for (std::vector<float>& plane : t->corner_uvs) plane.clear();
  for (std::vector<float>& plane : t->corner_colors) plane.clear();
  ObjectsIOScenePoints points;
  // Meshes with joints or morph targets skip the merge and keep their own vertex numbering, as do
  // those for which ObjectsIO_scene_mesh_points returns false.
  if (mesh->joints.empty() && mesh->morph_positions.empty() && ObjectsIO_scene_mesh_points(mesh, false, &points)) {
    const size_t n = points.first_vertex.size();
    t->point_x.resize(n);
    t->point_y.resize(n);
    t->point_z.resize(n);
    for (size_t q = 0; q < n; ++q) {
      // first_vertex goes from a point to a vertex that supplies its position, and of_vertex below
      // goes the other way, from a vertex to its point.
      const uint32_t v = points.first_vertex[q];
      t->point_x[q] = mesh->position_x[v];
      t->point_y[q] = mesh->position_y[v];
      t->point_z[q] = mesh->position_z[v];
    }
    // Values go out per corner rather than as indexed primvars, which
    // readers that take face-varying values as they stand misread.
    const std::vector<float>* sources[8] = {&mesh->normal_x, &mesh->normal_y, &mesh->normal_z, &mesh->uv_u,
                                            &mesh->uv_v,     &mesh->color_r,  &mesh->color_g,  &mesh->color_b};
    std::vector<float>* targets[8] = {&t->corner_normals[0], &t->corner_normals[1], &t->corner_normals[2],
                                      &t->corner_uvs[0],     &t->corner_uvs[1],     &t->corner_colors[0],
                                      &t->corner_colors[1],  &t->corner_colors[2]};
    // Suppose 24 vertices merge into 8 points under six quads: the point arrays get 8 entries,
    // while the indices and every channel present get 24, one per corner.
    t->compact_indices.clear();
    t->compact_indices.reserve(mesh->indices.size());
    for (int c = 0; c < 8; ++c) {
      if (!sources[c]->empty()) targets[c]->reserve(mesh->indices.size());
    }
    for (size_t f = 0; f < faces; ++f) {
      const uint64_t s = mesh->face_offsets[f], e = mesh->face_offsets[f + 1];
      // Must reject exactly the faces the count loop rejected. Otherwise the sum of face_counts
      // would differ from the number of indices, and later faces would read the wrong corners.
      if (e < s + 3) continue;
      for (uint64_t k = s; k < e; ++k) {
        const uint32_t v = mesh->indices[k];
        t->compact_indices.push_back(static_cast<int32_t>(points.of_vertex[v]));
        for (int c = 0; c < 8; ++c) {
          // A channel the mesh lacks stays empty, which ObjectsIO_usd_mesh_desc takes as absent.
          if (!sources[c]->empty()) targets[c]->push_back((*sources[c])[v]);
        }
      }
    }
    t->shared = 1;
    t->indices = t->compact_indices.data();
    t->index_count = t->compact_indices.size();
    return;
  }
  // Indices are copied only if a face was dropped, as the mesh's own array would still contain
  // that face's corners.
  if (short_faces) {
    t->compact_indices.clear();
    for (size_t f = 0; f < faces; ++f) {
      const uint64_t s = mesh->face_offsets[f], e = mesh->face_offsets[f + 1];
      if (e < s + 3) continue;
      for (uint64_t c = s; c < e; ++c) t->compact_indices.push_back(static_cast<int32_t>(mesh->indices[c]));
    }
    t->indices = t->compact_indices.data();
    t->index_count = t->compact_indices.size();
  } else {
    // No copy is made here: the mesh's indices are viewed as signed integers of the same width.
    t->indices = reinterpret_cast<const int32_t*>(mesh->indices.data());
    t->index_count = mesh->indices.size();
  }
}

// Fills a descriptor that borrows everything: its pointers lead into the mesh, the topology record
// and the caller's primvar. These must outlive the use of d. The topology has to come from
// ObjectsIO_usd_topology for the same mesh, because t->shared decides which arrays are read.
void ObjectsIO_usd_mesh_desc(const ObjectsIOSceneMesh* mesh, const ObjectsIOUsdTopology* t, uint32_t material,
                             BrimUsdPrimvarDesc* primvar, BrimUsdMeshDesc* d) {
  BrimUsdWriter_mesh_desc_init(d);
  // Over shared points the values are the topology's per-corner copies.
  const bool shared = t->shared != 0;
  // Goes with the choice of arrays: 4 accompanies the per-corner copies, 3 the per-vertex planes.
  // Mixing them would make the value count disagree with the interpolation.
  const uint32_t interpolation = shared ? 4 : 3;
  const auto plane = [&](const std::vector<float>& corner, const std::vector<float>& vertex) {
    return shared ? corner.data() : vertex.data();
  };
  const auto count = [&](const std::vector<float>& corner, const std::vector<float>& vertex) {
    return static_cast<uint64_t>(shared ? corner.size() : vertex.size());
  };
  d->points.components[0] = shared ? t->point_x.data() : mesh->position_x.data();
  d->points.components[1] = shared ? t->point_y.data() : mesh->position_y.data();
  d->points.components[2] = shared ? t->point_z.data() : mesh->position_z.data();
  d->points.count = shared ? t->point_x.size() : mesh->position_x.size();
  d->face_vertex_counts = t->face_counts.data();
  d->face_vertex_count_count = t->face_counts.size();
  d->face_vertex_indices = t->indices;
  d->face_vertex_index_count = t->index_count;
  if (!mesh->normal_x.empty()) {
    d->normals.interpolation = interpolation;
    d->normals.values.components[0] = plane(t->corner_normals[0], mesh->normal_x);
    d->normals.values.components[1] = plane(t->corner_normals[1], mesh->normal_y);
    d->normals.values.components[2] = plane(t->corner_normals[2], mesh->normal_z);
    d->normals.values.count = count(t->corner_normals[0], mesh->normal_x);
  }
  if (!mesh->color_r.empty()) {
    d->display_color.interpolation = interpolation;
    d->display_color.values.components[0] = plane(t->corner_colors[0], mesh->color_r);
    d->display_color.values.components[1] = plane(t->corner_colors[1], mesh->color_g);
    d->display_color.values.components[2] = plane(t->corner_colors[2], mesh->color_b);
    d->display_color.values.count = count(t->corner_colors[0], mesh->color_r);
  }
  // primvar is written only when the mesh has texture coordinates; otherwise the descriptor does
  // not refer to it.
  if (!mesh->uv_u.empty()) {
    std::memset(primvar, 0, sizeof(*primvar));
    primvar->interpolation = interpolation;
    primvar->values.components[0] = plane(t->corner_uvs[0], mesh->uv_u);
    primvar->values.components[1] = plane(t->corner_uvs[1], mesh->uv_v);
    primvar->values.count = count(t->corner_uvs[0], mesh->uv_u);
    d->uv_sets = primvar;
    d->uv_set_count = 1;
  }
  d->material = material;
  // Inverted bounds, with the maximum x below the minimum, are not passed on, nor are those of a
  // mesh without points.
  if (!mesh->position_x.empty() && t->bounds[3] >= t->bounds[0]) d->extent = t->bounds;
}

// Copies the parameter block slot by slot, up to the smaller of the two slot counts. Values are
// copied for every such slot, but the texture fields only where the mask bit is set and the path
// is not empty. The texture path is borrowed from params.
void ObjectsIO_usd_material_params(const MaterialParams* params, bool flip, BrimUsdMaterialParams* block) {
  // Slots skipped below rely on this clearing: their texture pointer stays null.
  std::memset(block, 0, sizeof(*block));
  block->set_mask = params->set_mask;
  block->opacity_mode = params->alpha_mode;
  block->alpha_cutoff = params->alpha_cutoff;
  for (int32_t i = 0; i < kBrimUsdMaterialSlots && i < kMaterialSlotCount; ++i) {
    const MaterialSlot& s = params->slots[i];
    BrimUsdMaterialSlotDesc& o = block->slots[i];
    std::copy(s.value, s.value + 3, o.value);
    if (!(params->texture_mask & (1ull << i)) || !s.texture_path || !*s.texture_path) continue;
    o.texture = s.texture_path;
    o.channel = s.channel;
    o.texture_kind = s.encoding;
    o.uv_set = s.texcoord_set;
    o.scale[0] = s.texture_scale[0];
    o.scale[1] = s.texture_scale[1];
    // Has to come before the flip, which multiplies by the scale. A scale of zero on both axes
    // means unset, as in ObjectsIO_texture_transform_is_identity.
    if (o.scale[0] == 0.0f && o.scale[1] == 0.0f) o.scale[0] = o.scale[1] = 1.0f;
    o.offset[0] = s.texture_offset[0];
    o.offset[1] = s.texture_offset[1];
    o.rotation = s.texture_rotation;
    o.strength = s.texture_strength;
    o.bias = s.texture_bias;
    // Moves the offset to suit a V axis running the other way. With no rotation, scale 2 and
    // offset 0.25, V becomes 1 - 0.25 - 2 = -1.25. That matches 1 - (2(1 - v) + 0.25) = 2v - 1.25.
    // Scale 1 with offset 0 stays at 0.
    if (flip) {
      const float a = o.rotation * kDegreesToRadians;
      o.offset[0] = o.offset[0] + std::sin(a) * o.scale[1];
      o.offset[1] = 1.0f - o.offset[1] - std::cos(a) * o.scale[1];
    }
  }
}

namespace {

// The names and paths in d point into m, and block may be null, so m and any block must outlive
// the descriptor.
void Material_desc(const ObjectsIOSceneMaterial& m, const BrimUsdMaterialParams* block, BrimUsdMaterialDesc* d) {
  BrimUsdWriter_material_desc_init(d);
  const auto text = [](const std::string& s) { return s.empty() ? nullptr : s.c_str(); };
  d->name = m.name.c_str();
  std::copy(m.base_color, m.base_color + 3, d->base_color);
  d->base_color_texture = text(m.base_color_texture);
  // An opacity texture equal to the base colour texture is expressed as this flag, and
  // opacity_texture below is then null. With base "a.png" and opacity "b.png" the path is passed
  // instead, and the flag depends on alpha_from_base_texture alone.
  d->opacity_from_base_alpha =
      (!m.base_color_texture.empty() &&
       (m.alpha_from_base_texture != 0 || (!m.opacity_texture.empty() && m.opacity_texture == m.base_color_texture)))
          ? 1u
          : 0u;
  d->metallic = m.metallic;
  d->metallic_texture = text(m.metalness_texture);
  d->roughness = m.roughness;
  d->roughness_texture = text(m.roughness_texture);
  d->normal_texture = text(m.normal_texture);
  d->normal_scale = 1.0f;  // the material's normal_scale is not passed
  for (int i = 0; i < 3; ++i) d->emission_color[i] = m.emissive_color[i] * m.emissive_strength;
  d->emission_texture = text(m.emissive_texture);
  // Values outside 0 to 1, NaN included, become fully opaque, since both comparisons must hold.
  d->opacity = (m.opacity >= 0.0f && m.opacity <= 1.0f) ? m.opacity : 1.0f;
  d->opacity_texture =
      (!m.opacity_texture.empty() && m.opacity_texture != m.base_color_texture) ? m.opacity_texture.c_str() : nullptr;
  d->alpha_cutoff = m.alpha_cutoff;
  d->double_sided = m.double_sided;
  d->params = block;
}

// Maps the light's kind to the writer's type and fills the fields that type needs. A point-like
// light of kind 2 fails the disk test and ends in the last branch, together with unknown kinds.
void Light_desc(const ObjectsIOSceneLight& l, BrimUsdLightDesc* d) {
  BrimUsdWriter_light_desc_init(d);
  std::copy(l.color, l.color + 3, d->color);
  d->intensity = l.intensity;
  d->visible = l.enabled;
  d->shadow = l.casts_shadows;
  const float larger = std::max(l.width, l.height);
  if (l.kind == 3) {
    d->type = 3;
    d->angle = kDistantAngle;
  } else if (l.kind == 1) {
    d->type = 1;
    d->width = l.width;
    d->height = l.height;
  } else if (l.kind == 2 && !ObjectsIO_light_is_point_like(&l)) {
    d->type = 2;
    // The larger side is a diameter, so a disk 2 wide and 1 high gets radius 1.
    d->radius = 0.5f * larger;
  } else if (l.kind == 0) {
    d->type = 0;
    d->radius = l.source_radius > 0 ? l.source_radius : kDefaultLightRadius;
    // Falls back to 1 for a missing cone angle, which also keeps the division below from dividing
    // by zero.
    const float a = l.outer_cone_angle > 0 ? l.outer_cone_angle : 1.0f;
    d->cone_angle = a;
    // The soft share of the cone: outer 40 and inner 30 give 10 / 40 = 0.25. An inner angle above
    // the outer one clamps to 0, a negative one to 1.
    float soft = (a - l.inner_cone_angle) / a;
    if (soft < 0) soft = 0;
    if (soft > 1) soft = 1;
    d->cone_softness = soft;
  } else {
    d->type = 0;
    d->radius = larger > 0 ? 0.5f * larger : kDefaultLightRadius;
  }
}

// The light's -Y becomes the USD light's -Z: the matrix times a turn of
// -pi/2 about X.
void Light_matrix(const float* in, float* out) {
  std::memcpy(out, in, 16 * sizeof(float));
  // The sine is -1 and the cosine nearly 0, so the new Y column is the old Z negated and the new Z
  // column is the old Y. The X column and the translation stay as copied.
  const float s = std::sin(-1.5707964f), c = std::cos(-1.5707964f);
  for (int r = 0; r < 4; ++r) {
    const float m1 = in[4 + r], m2 = in[8 + r];
    out[4 + r] = c * m1 + s * m2;
    out[8 + r] = -s * m1 + c * m2;
  }
}

// Carries the pass's input and output through the void* context, because the worker lambda
// captures nothing.
struct TopologyPass {
  const ObjectsIOScene* scene;
  ObjectsIOUsdTopology* records;
};

// Returns 0 so that a caller can record the writer's message and leave in one statement.
int Fail_writer() {
  ObjectsIO_set_error("ObjectsIO_write_usd: %s", BrimUsdWriter_last_error());
  return 0;
}

}  // namespace

// Returns 1 on success, or 0 with the error set. The empty and non-finite checks come before
// BrimUsdWriter_begin, so a refused scene starts no writer. After that, materials are added first
// because meshes refer to them by handle, and topology is built before the skeleton and node
// passes that read it.
int ObjectsIO_write_usd(const ObjectsIOScene* scene, const char* path, uint32_t format,
                        const ObjectsIOWriteOptions* options) {
  // Offsets with fewer than two entries describe no curve.
  if (scene->nodes.empty() && scene->lights.empty() && scene->curves.offsets.size() < 2) {
    ObjectsIO_set_error("ObjectsIO_write_usd: empty scene");
    return 0;
  }
  // Our USD layers carry NaN as 0 and infinities as the largest float in
  // every channel, and our text reader has no spelling for either: refuse
  // before any file.
  if (const char* channel = ObjectsIO_scene_nonfinite_channel(scene, ~0u)) {
    ObjectsIO_set_error((std::string("ObjectsIO_write_usd: ") + channel + " not finite").c_str());
    return 0;
  }
  const bool profile = ObjectsIO_write_profile_enabled() != 0;
  const double start = profile ? ObjectsIO_now_ms() : 0.0;
  int32_t target = -1;
  const BrimUsdWriterOptions wo = ObjectsIO_usd_writer_options(format, options, &target);
  BrimUsdWriter* writer = BrimUsdWriter_begin(path, &wo);
  if (!writer) return Fail_writer();

  // Materials the nodes use, in index order.
  const size_t material_count = scene->materials.size();
  std::vector<uint32_t> handles(material_count, 0);
  // Sized once up front, so the block addresses placed in material descriptors do not move as
  // later materials are added.
  std::vector<BrimUsdMaterialParams> blocks(material_count);
  const std::vector<uint8_t> used = ObjectsIO_materials_used(scene);
  // The flip is on by default, also for null options; a non-zero invert_v_flip turns it off.
  const bool flip = !options || options->invert_v_flip == 0;
  for (size_t i = 0; i < material_count; ++i) {
    std::memset(&blocks[i], 0, sizeof(blocks[i]));
    if (!used[i]) continue;
    const ObjectsIOSceneMaterial& m = scene->materials[i];
    const BrimUsdMaterialParams* block = nullptr;
    // A parameter block with nothing set counts as absent, which leaves the plain material fields
    // to describe the material.
    if (m.params && m.params->set_mask != 0) {
      ObjectsIO_usd_material_params(m.params, flip, &blocks[i]);
      block = &blocks[i];
    }
    BrimUsdMaterialDesc desc;
    Material_desc(m, block, &desc);
    handles[i] = BrimUsdWriter_add_material(writer, &desc);
  }
  const auto handle_of = [&](int32_t material) {
    // Handle 0 stands for no material. Missing and out-of-range indices get it.
    return (material < 0 || static_cast<size_t>(material) >= handles.size()) ? 0u : handles[material];
  };

  // Topology, weighted by corners, serial below kTopologySerialCorners.
  std::vector<ObjectsIOUsdTopology> topology(scene->meshes.size());
  std::vector<uint64_t> costs(scene->meshes.size());
  for (size_t m = 0; m < scene->meshes.size(); ++m) costs[m] = scene->meshes[m].indices.size();
  ParallelItemOptions items{costs.data(), nullptr, 1, kTopologySerialCorners, 0};
  TopologyPass pass{scene, topology.data()};
  Parallel_for_each_weighted(
      scene->meshes.size(), &items,
      [](void* context, uint32_t, uint64_t first, uint64_t end) {
        auto* p = static_cast<TopologyPass*>(context);
        // Each mesh writes its own record, so the workers share no output and need no lock.
        for (uint64_t m = first; m < end; ++m) ObjectsIO_usd_topology(&p->scene->meshes[m], &p->records[m]);
      },
      &pass);
  // One per mesh rather than one per node: nodes sharing a mesh fill the same entry with the same
  // values.
  std::vector<BrimUsdPrimvarDesc> primvars(scene->meshes.size());
  for (BrimUsdPrimvarDesc& p : primvars) std::memset(&p, 0, sizeof(p));

  // The skeleton goes out only for the plain form: a target preset's
  // scenes are written as static meshes.
  SkeletonBinding binding;
  SkeletonBinding_init(&binding);
  SkeletonBinding_prepare(scene, &binding);
  // Passed to the skeleton writer to be marked; the node loop below passes over marked nodes.
  std::vector<uint8_t> skip(scene->nodes.size(), 0);
  if (binding.ready && target < 0) {
    ObjectsIO_write_usd_skeleton(writer, scene, &binding, topology, &primvars, handle_of, &skip);
  }

  // Keyed by mesh and material together, because the material is bound on the prototype's mesh.
  // Three nodes of one instanced mesh with materials 0, 0 and 1 make two prototypes and three
  // instances.
  struct Prototype {
    uint32_t mesh;
    int32_t material;
    uint32_t handle;
  };
  std::vector<Prototype> prototypes;
  for (size_t k = 0; k < scene->nodes.size(); ++k) {
    if (skip[k]) continue;
    const ObjectsIOSceneNode& node = scene->nodes[k];
    const ObjectsIOSceneMesh& m = scene->meshes[node.mesh];
    const uint32_t h = handle_of(node.material);
    BrimUsdMeshDesc desc;
    if (m.instanced) {
      uint32_t p = 0;
      for (const Prototype& q : prototypes) {
        if (q.mesh == node.mesh && q.material == node.material) {
          p = q.handle;
          break;
        }
      }
      if (!p) {
        p = BrimUsdWriter_add_prototype(writer, (m.name.empty() ? node.name : m.name).c_str());
        ObjectsIO_usd_mesh_desc(&m, &topology[node.mesh], h, &primvars[node.mesh], &desc);
        // A failure leaves the node loop only. Control still reaches BrimUsdWriter_end, whose
        // result decides what is returned.
        if (!BrimUsdWriter_add_mesh(writer, p, "Geom", &desc, nullptr)) break;
        prototypes.push_back({node.mesh, node.material, p});
      }
      // The instance always carries the node's matrix.
      BrimUsdWriter_add_instance(writer, 0, node.name.c_str(), p, node.transform);
    } else {
      ObjectsIO_usd_mesh_desc(&m, &topology[node.mesh], h, &primvars[node.mesh], &desc);
      // Baked points already include the node's transform, so a null matrix is passed to avoid
      // applying it twice.
      if (!BrimUsdWriter_add_mesh(writer, 0, node.name.c_str(), &desc, node.transform_baked ? nullptr : node.transform))
        break;
    }
  }

  // Curves: open ones and closed ones as two prims.
  CurveSet sets[2];
  const ObjectsIOSceneCurves& c = scene->curves;
  // Writing i + 1 < size avoids the unsigned wrap that size - 1 would have with no offsets.
  for (size_t i = 0; i + 1 < c.offsets.size(); ++i) {
    // The closed flags may be shorter than the curve list; a curve without a flag counts as open.
    // Offsets {0, 4, 7} with flags {0, 1} put four points in the first set and three in the
    // second.
    CurveSet& s = sets[(i < c.closed.size() && c.closed[i]) ? 1 : 0];
    s.counts.push_back(static_cast<int32_t>(c.offsets[i + 1] - c.offsets[i]));
    for (uint32_t j = c.offsets[i]; j < c.offsets[i + 1]; ++j) {
      s.x.push_back(c.x[j]);
      s.y.push_back(c.y[j]);
      s.z.push_back(c.z[j]);
      s.widths.push_back(c.widths.empty() ? kDefaultCurveWidth : c.widths[j]);
    }
  }
  for (uint32_t wrap = 0; wrap < 2; ++wrap) {
    const CurveSet& s = sets[wrap];
    if (s.counts.empty()) continue;
    BrimUsdCurvesDesc d;
    BrimUsdWriter_curves_desc_init(&d);
    d.points.components[0] = s.x.data();
    d.points.components[1] = s.y.data();
    d.points.components[2] = s.z.data();
    d.points.count = s.x.size();
    d.vertex_counts = s.counts.data();
    d.vertex_count_count = s.counts.size();
    d.widths = s.widths.data();
    d.width_count = s.widths.size();
    d.curve_type = 0;
    d.wrap = wrap;
    BrimUsdWriter_add_curves(writer, 0, wrap ? "curves_closed" : "curves", &d, nullptr);
  }

  for (const ObjectsIOSceneLight& l : scene->lights) {
    float matrix[16];
    Light_matrix(l.transform, matrix);
    BrimUsdLightDesc d;
    Light_desc(l, &d);
    BrimUsdWriter_add_light(writer, 0, l.name.c_str(), &d, matrix);
  }

  BrimUsdWriteStats stats{};
  const int ok = BrimUsdWriter_end(writer, &stats);
  // Released once the writer has ended and before the result is tested, so the failing path frees
  // it too.
  SkeletonBinding_free(&binding);
  if (!ok) return Fail_writer();
  if (profile) {
    char text[kProfileText];
    // Output is cut to fit the buffer. Bytes are divided by 2^20, so 3145728 prints as 3.0 MB.
    std::snprintf(text, sizeof(text), "build %.1f ms, encode %.1f ms, write %.1f ms, %.1f MB, %u layers, %u PI, %u native",
                  stats.build_ms, stats.encode_ms, stats.write_ms, static_cast<double>(stats.bytes) / 1048576.0,
                  stats.layers, stats.point_instancers, stats.native_instances);
    ObjectsIO_write_profile_line("usd (BrimUSD)", ObjectsIO_now_ms() - start, text);
  }
  return 1;
}

}  // namespace brim
