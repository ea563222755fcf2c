// ObjectsIO_write_fbx: the array jobs filled on the pool, the document of
// objects and connections, built again in the wide form when a narrow one
// would pass its 32-bit offsets, and the one write of its segments.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "geometry/io_error/io_error.h"
#include "geometry/material/material_params.h"
#include "io/export/fbx_objects/fbx_objects.h"
#include "io/export/output/output.h"
#include "io/export/support/support.h"
#include "runtime/math/math.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Size guess used before anything is built: the base, 1024 bytes per node, the rig plan's own
// estimate, and each job's bytes plus 64. Three nodes without a rig and two jobs of 2400 and 1200
// bytes give 1048576 + 3072 + 2464 + 1264 = 1055376. The result picks the narrow or the wide form
// in ObjectsIO_write_fbx.
constexpr uint64_t kEstimateBase = 1048576;
constexpr uint64_t kEstimatePerJob = 64;
constexpr uint64_t kEstimatePerNode = 1024;
// Light sides below this count as having no size. They become 1 instead, since the side is used as
// a scale and a zero would flatten an axis of the light's matrix before it is decomposed.
constexpr float kTinySize = 1e-6f;
// Inclusive, so the slot loops in Write_material run with <= and cover 37 slots, 0 to 36.
constexpr int32_t kParamSlotLast = 36;

// Where a used mesh's jobs are in the job list; -1 for a job not made.
// With shared points each layer also has a job of its corner index.
struct MeshJobs {
  int32_t positions = -1, polygons = -1, normals = -1, uv = -1, colors = -1;
  std::vector<int32_t> uv_sets;
  // Set from the nodes after Make_jobs, not from the mesh: one node with a material index of 0 or
  // more is enough to give the geometry its material layer.
  bool material = false;
  bool shared = false;
  int32_t normals_index = -1, uv_index = -1, colors_index = -1;
  std::vector<int32_t> uv_set_indices;
};

// The state Build_document reads. ObjectsIO_write_fbx fills it step by step and then passes it as
// const, so the document can be built twice from the same arrays, names and ids. Job producers
// hold pointers into `scene` and `points`, so neither may be resized or moved between Make_jobs
// and the fill.
struct Document {
  const ObjectsIOScene* scene;
  const ObjectsIOWriteOptions* options;
  // One byte per mesh, strictly 0 or 1: Build_document adds the bytes up to get the number of
  // geometries.
  std::vector<uint8_t> used;
  std::vector<MeshJobs> mesh_jobs;
  std::vector<ObjectsIOScenePoints> points;  // per mesh, filled only where shared
  // Referred to by index, never by address, while Make_jobs still appends, because growth may move
  // the elements. Addresses are taken once the list is complete.
  std::vector<FbxArrayJob> jobs;
  int32_t curve_points = -1, curve_indices = -1;
  bool has_curves = false;
  std::vector<std::string> names;
  FbxTextureTable table;
  std::vector<FbxMaterialTextures> material_textures;
  // Used as it stands when no rig is planned: mode 11, which Plan_time_mode pairs with 24 frames
  // per second, and no time span. A planned rig replaces the whole value.
  FbxTimeSettings time{11, 0, 0, 0};
  FbxRigPlan plan;
};

// Records an array without making it: `producer` runs later on the pool and must write `count`
// elements of `type` into the buffer it is given. The returned index stays valid when later calls
// grow the list, which a pointer would not.
int32_t Add_job(Document* d, char type, uint64_t count, std::function<void(void*)> producer) {
  d->jobs.emplace_back();
  FbxArrayJob_init(&d->jobs.back(), type, count, std::move(producer));
  return static_cast<int32_t>(d->jobs.size() - 1);
}

// Interleaves three float planes into doubles; `out` needs room for 3 * n of them. With x = {1,
// 2}, y = {3, 4} and z = {5, 6} it writes 1, 3, 5, 2, 4, 6.
void Widen_planes(const float* x, const float* y, const float* z, uint64_t n, void* out) {
  double* o = static_cast<double*>(out);
  for (uint64_t i = 0; i < n; ++i) {
    o[3 * i] = x[i];
    o[3 * i + 1] = y[i];
    o[3 * i + 2] = z[i];
  }
}

// Decides which arrays the document will hold and how long they are; their contents come later
// from the producers. That lets the caller check the sizes and sort the work before a buffer
// exists. A job index left at -1 tells Write_geometry to leave that layer out.
void Make_jobs(Document* d) {
  const ObjectsIOScene* s = d->scene;
  d->mesh_jobs.resize(s->meshes.size());
  // Sized once before the loop, because the producers capture the address of their mesh's element
  // and a later resize could move it.
  d->points.resize(s->meshes.size());
  for (size_t m = 0; m < s->meshes.size(); ++m) {
    if (!d->used[m]) continue;
    const ObjectsIOSceneMesh* mesh = &s->meshes[m];
    MeshJobs& mj = d->mesh_jobs[m];
    const uint64_t v = mesh->position_x.size();
    // Skin clusters and blend shapes name vertices as control points, so a
    // mesh a motion record may deform keeps one control point per vertex.
    const ObjectsIOScenePoints* points = &d->points[m];
    // The point search stands last in the chain, so && skips it for a mesh that may deform. When
    // it answers false the mesh also falls back to one control point per vertex.
    mj.shared = !s->motion && mesh->joints.empty() && mesh->morph_positions.empty() &&
                ObjectsIO_scene_mesh_points(mesh, false, &d->points[m]);
    // One entry per polygon corner. The polygon list and the corner index of every layer share
    // this count, as a by-polygon-vertex layer needs exactly one index for each corner.
    const uint64_t polygon_corners = FbxObjects_polygon_index_count(mesh);
    if (mj.shared) {
      const uint64_t n = points->first_vertex.size();
      // Each shared point takes the position of its first vertex. If first_vertex is {0, 2}, the
      // job holds six doubles: the positions of vertices 0 and 2.
      mj.positions = Add_job(d, 'd', 3 * n, [mesh, points, n](void* out) {
        double* o = static_cast<double*>(out);
        for (uint64_t q = 0; q < n; ++q) {
          const uint32_t i = points->first_vertex[q];
          o[3 * q] = mesh->position_x[i], o[3 * q + 1] = mesh->position_y[i], o[3 * q + 2] = mesh->position_z[i];
        }
      });
      mj.polygons = Add_job(d, 'i', polygon_corners, [mesh, points](void* out) {
        FbxObjects_polygon_point_indices(mesh, points, static_cast<int32_t*>(out));
      });
    } else {
      mj.positions = Add_job(d, 'd', 3 * v, [mesh, v](void* out) {
        Widen_planes(mesh->position_x.data(), mesh->position_y.data(), mesh->position_z.data(), v, out);
      });
      mj.polygons = Add_job(d, 'i', polygon_corners,
                            [mesh](void* out) { FbxObjects_polygon_indices(mesh, static_cast<int32_t*>(out)); });
    }
    // Each by-polygon-vertex layer holds its own copy of the corner index.
    const auto corner_index = [&]() {
      // Without shared points, control points and vertices are the same, so no index is needed; -1
      // makes Layer_element write the layer as direct values.
      if (!mj.shared) return -1;
      return Add_job(d, 'i', polygon_corners,
                     [mesh](void* out) { FbxObjects_corner_vertices(mesh, static_cast<int32_t*>(out)); });
    };
    if (!mesh->normal_x.empty()) {
      // Normals stay per vertex even when points are shared, since vertices at one point may
      // differ in their normals; the corner index then picks the vertex. Only normal_x is tested
      // for being empty, so a mesh with normals has to carry v values in all three planes.
      mj.normals = Add_job(d, 'd', 3 * v, [mesh, v](void* out) {
        Widen_planes(mesh->normal_x.data(), mesh->normal_y.data(), mesh->normal_z.data(), v, out);
      });
      mj.normals_index = corner_index();
    }
    if (!mesh->uv_u.empty()) {
      mj.uv = Add_job(d, 'd', 2 * v, [mesh, v](void* out) {
        double* o = static_cast<double*>(out);
        for (uint64_t i = 0; i < v; ++i) o[2 * i] = mesh->uv_u[i], o[2 * i + 1] = mesh->uv_v[i];
      });
      mj.uv_index = corner_index();
    }
    for (size_t j = 0; j < mesh->uv_sets.size(); ++j) {
      const std::vector<float>* set = &mesh->uv_sets[j];
      mj.uv_sets.push_back(Add_job(d, 'd', 2 * v, [set, v](void* out) {
        double* o = static_cast<double*>(out);
        // A set of the wrong length is fitted to 2 * v values: extra ones are dropped and absent
        // ones become zero. With v = 3 and four values stored, four are copied and the third
        // vertex gets (0, 0).
        const uint64_t n = std::min<uint64_t>(2 * v, set->size());
        for (uint64_t i = 0; i < n; ++i) o[i] = (*set)[i];
        for (uint64_t i = n; i < 2 * v; ++i) o[i] = 0.0;
      }));
      mj.uv_set_indices.push_back(corner_index());
    }
    if (!mesh->color_r.empty()) {
      mj.colors = Add_job(d, 'd', 4 * v, [mesh, v](void* out) {
        double* o = static_cast<double*>(out);
        for (uint64_t i = 0; i < v; ++i) {
          o[4 * i] = mesh->color_r[i], o[4 * i + 1] = mesh->color_g[i], o[4 * i + 2] = mesh->color_b[i];
          // The mesh has three colour planes but the layer's values are groups of four, so alpha
          // is filled in as 1.
          o[4 * i + 3] = 1.0;
        }
      });
      mj.colors_index = corner_index();
    }
  }
  if (d->has_curves) {
    const ObjectsIOSceneCurves* c = &s->curves;
    const uint64_t p = c->x.size();
    d->curve_points = Add_job(d, 'd', 3 * p, [c, p](void* out) { Widen_planes(c->x.data(), c->y.data(), c->z.data(), p, out); });
    const uint64_t n = FbxObjects_curve_index_count(c);
    d->curve_indices = Add_job(d, 'i', n, [c, n](void* out) {
      // Cleared first, so that an entry the index function does not write would be 0 and not
      // whatever the buffer held.
      std::memset(out, 0, n * 4);
      FbxObjects_curve_indices(c, static_cast<int32_t*>(out));
    });
  }
}

// Callers must rule out -1 first, since the cast would turn it into a huge index. Positions and
// polygons need no test: every used mesh has both jobs.
const FbxArrayJob* Job(const Document* d, int32_t i) { return &d->jobs[static_cast<size_t>(i)]; }

void Array_record(FbxWriter* w, const Document* d, const char* name, int32_t job) {
  FbxWriter_begin_record(w, name);
  FbxWriter_add_array_job(w, Job(d, job));
  FbxWriter_end_record(w);
}

// index_job >= 0: the values are per vertex and the layer maps each
// polygon vertex to one of them through `index_name`.
void Layer_element(FbxWriter* w, const Document* d, const char* record, int32_t index, const char* name,
                   const char* array_name, int32_t job, const char* index_name, int32_t index_job) {
  FbxWriter_begin_record(w, record);
  FbxWriter_add_i32(w, index);
  FbxWriter_record_i32(w, "Version", 101);
  FbxWriter_record_string(w, "Name", name);
  // The two strings have to agree with the arrays that follow. Direct per-vertex values are right
  // only where control point i is vertex i, which holds exactly for a mesh without shared points;
  // with shared points the corner index leads from a polygon corner to its vertex's value.
  FbxWriter_record_string(w, "MappingInformationType", index_job >= 0 ? "ByPolygonVertex" : "ByVertice");
  FbxWriter_record_string(w, "ReferenceInformationType", index_job >= 0 ? "IndexToDirect" : "Direct");
  Array_record(w, d, array_name, job);
  if (index_job >= 0) Array_record(w, d, index_name, index_job);
  FbxWriter_end_record(w);
}

void Empty_properties(FbxWriter* w) {
  FbxWriter_begin_record(w, "Properties70");
  FbxWriter_end_record(w);
}

// Writes one used mesh from its jobs. The id is a base plus the mesh index, so Build_document can
// name the geometry in its connections by the same sum without storing it. Layer elements come
// first, then the Layer records that refer to them by type and index.
void Write_geometry(FbxWriter* w, const Document* d, size_t m) {
  const ObjectsIOSceneMesh& mesh = d->scene->meshes[m];
  const MeshJobs& mj = d->mesh_jobs[m];
  FbxWriter_begin_record(w, "Geometry");
  FbxWriter_add_i64(w, kFbxGeometryId + static_cast<int64_t>(m));
  FbxWriter_add_string(w, fbx_object_name(mesh.name, "Geometry"));
  FbxWriter_add_string(w, "Mesh");
  Empty_properties(w);
  FbxWriter_record_i32(w, "GeometryVersion", 124);
  Array_record(w, d, "Vertices", mj.positions);
  Array_record(w, d, "PolygonVertexIndex", mj.polygons);
  // These tests are repeated when Layer 0 is written below; both places must agree, or the layer
  // would refer to an element that does not exist.
  if (mj.normals >= 0)
    Layer_element(w, d, "LayerElementNormal", 0, "", "Normals", mj.normals, "NormalsIndex", mj.normals_index);
  if (mj.colors >= 0)
    Layer_element(w, d, "LayerElementColor", 0, "Col", "Colors", mj.colors, "ColorIndex", mj.colors_index);
  if (mj.uv >= 0) Layer_element(w, d, "LayerElementUV", 0, "UVMap", "UV", mj.uv, "UVIndex", mj.uv_index);
  for (size_t j = 0; j < mj.uv_sets.size(); ++j) {
    char name[32];
    // Further sets are named from 2 and indexed from 1, because "UVMap" takes the first place: set
    // j = 0 becomes "UVChannel_2" with element index 1.
    std::snprintf(name, sizeof(name), "UVChannel_%u", static_cast<unsigned>(j + 2));
    Layer_element(w, d, "LayerElementUV", static_cast<int32_t>(j + 1), name, "UV", mj.uv_sets[j], "UVIndex",
                  mj.uv_set_indices[j]);
  }
  // AllSame with the single index 0 means the whole mesh uses the first material of whichever
  // model shows it. The material itself is connected to the model, so nodes sharing this geometry
  // can still have different ones.
  if (mj.material) {
    FbxWriter_begin_record(w, "LayerElementMaterial");
    FbxWriter_add_i32(w, 0);
    FbxWriter_record_i32(w, "Version", 101);
    FbxWriter_record_string(w, "Name", "");
    FbxWriter_record_string(w, "MappingInformationType", "AllSame");
    FbxWriter_record_string(w, "ReferenceInformationType", "IndexToDirect");
    const int32_t zero = 0;
    FbxWriter_begin_record(w, "Materials");
    FbxWriter_add_array32(w, 'i', &zero, 1);
    FbxWriter_end_record(w);
    FbxWriter_end_record(w);
  }
  FbxWriter_begin_record(w, "Layer");
  FbxWriter_add_i32(w, 0);
  FbxWriter_record_i32(w, "Version", 100);
  if (mj.normals >= 0) FbxWriter_layer_element_ref(w, "LayerElementNormal");
  if (mj.colors >= 0) FbxWriter_layer_element_ref(w, "LayerElementColor");
  if (mj.uv >= 0) FbxWriter_layer_element_ref(w, "LayerElementUV");
  if (mj.material) FbxWriter_layer_element_ref(w, "LayerElementMaterial");
  FbxWriter_end_record(w);
  // A layer refers to one element of a type, so each further UV set gets a layer of its own.
  // TypedIndex must equal the index given to its LayerElementUV above, here j + 1.
  for (size_t j = 0; j < mj.uv_sets.size(); ++j) {
    FbxWriter_begin_record(w, "Layer");
    FbxWriter_add_i32(w, static_cast<int32_t>(j + 1));
    FbxWriter_record_i32(w, "Version", 100);
    FbxWriter_begin_record(w, "LayerElement");
    FbxWriter_record_string(w, "Type", "LayerElementUV");
    FbxWriter_record_i32(w, "TypedIndex", static_cast<int32_t>(j + 1));
    FbxWriter_end_record(w);
    FbxWriter_end_record(w);
  }
  FbxWriter_end_record(w);
}

// All curves go into one line geometry under one model, both with fixed ids. The model is written
// without a matrix of its own.
void Write_curves(FbxWriter* w, const Document* d) {
  FbxWriter_begin_record(w, "Geometry");
  FbxWriter_add_i64(w, kFbxCurvesGeometryId);
  FbxWriter_add_string(w, fbx_object_name("curves", "Geometry"));
  FbxWriter_add_string(w, "Line");
  Empty_properties(w);
  FbxWriter_record_string(w, "Type", "Line");
  FbxWriter_record_i32(w, "Version", 100);
  Array_record(w, d, "Points", d->curve_points);
  Array_record(w, d, "PointsIndex", d->curve_indices);
  FbxWriter_end_record(w);

  FbxWriter_begin_record(w, "Model");
  FbxWriter_add_i64(w, kFbxCurvesModelId);
  FbxWriter_add_string(w, fbx_object_name("curves", "Model"));
  FbxWriter_add_string(w, "Line");
  FbxWriter_record_i32(w, "Version", 232);
  FbxWriter_transform_props(w, nullptr, true, false, false);
  FbxWriter_record_string(w, "Culling", "CullingOff");
  FbxWriter_end_record(w);
}

void Write_mesh_model(FbxWriter* w, const Document* d, size_t k) {
  const ObjectsIOSceneNode& node = d->scene->nodes[k];
  FbxWriter_begin_record(w, "Model");
  FbxWriter_add_i64(w, kFbxModelId + static_cast<int64_t>(k));
  FbxWriter_add_string(w, fbx_object_name(d->names[k], "Model"));
  FbxWriter_add_string(w, "Mesh");
  FbxWriter_record_i32(w, "Version", 232);
  // A model below a joint carries its matrix relative to that joint.
  if (k < d->plan.node_parent_ids.size() && d->plan.node_parent_ids[k] != 0) {
    // The node matrices come from the rig plan, and so does a nonzero parent id, so the 16 floats
    // read here exist whenever this branch is taken. Parent id 0 means the scene root, where the
    // node's own transform applies.
    FbxWriter_transform_props(w, &d->plan.node_matrices[16 * k], false, true, false);
  } else {
    FbxWriter_transform_props(w, node.transform, node.transform_baked != 0, false, false);
  }
  FbxWriter_begin_record(w, "Shading");
  FbxWriter_add_bool(w, true);
  FbxWriter_end_record(w);
  FbxWriter_record_string(w, "Culling", "CullingOff");
  FbxWriter_end_record(w);
}

struct LightForm {
  // Type 2 is the one that gets cone angles and type 3 the one that gets an area shape; `shape`
  // stays -1 for the others. sx and sz scale the light model along its own x and z axes.
  int32_t type;
  int32_t shape;  // -1: not written
  float sx, sz;
};

// Turns the scene's light kind into the form the file stores. A kind 1 light 2 wide with height 0
// gives {3, 0, 2, 1}. A kind 2 light that is not point-like takes the larger side for both axes,
// so 0.5 by 0.2 scales by 0.5 and 0.5.
LightForm Light_form(const ObjectsIOSceneLight& l) {
  if (l.kind == 3) return {1, -1, 1, 1};
  if (l.kind == 0) return {2, -1, 1, 1};
  if (l.kind == 1) return {3, 0, l.width > kTinySize ? l.width : 1.0f, l.height > kTinySize ? l.height : 1.0f};
  if (l.kind == 2 && ObjectsIO_light_is_point_like(&l)) return {0, -1, 1, 1};
  const float s = std::max(l.width, l.height);
  return s < kTinySize ? LightForm{3, 1, 1, 1} : LightForm{3, 1, s, s};
}

// A light becomes two objects: a NodeAttribute with what it emits and a Model with where it
// stands. Build_document joins them using the same index k.
void Write_light(FbxWriter* w, const Document* d, size_t k) {
  const ObjectsIOSceneLight& l = d->scene->lights[k];
  const LightForm f = Light_form(l);
  FbxWriter_begin_record(w, "NodeAttribute");
  FbxWriter_add_i64(w, kFbxLightAttributeId + static_cast<int64_t>(k));
  FbxWriter_add_string(w, fbx_object_name(l.name, "NodeAttribute"));
  FbxWriter_add_string(w, "Light");
  FbxWriter_begin_record(w, "Properties70");
  FbxWriter_p_enum(w, "LightType", f.type);
  FbxWriter_p_color(w, "Color", l.color[0], l.color[1], l.color[2]);
  FbxWriter_p_number(w, "Intensity", static_cast<double>(l.intensity) * 100.0);
  if (f.type == 2) {
    // Both cone angles are doubled on the way out: an outer angle of 30 is written as 60.
    FbxWriter_p_number(w, "InnerAngle", 2.0 * static_cast<double>(l.inner_cone_angle));
    FbxWriter_p_number(w, "OuterAngle", 2.0 * static_cast<double>(l.outer_cone_angle));
  }
  FbxWriter_p_bool(w, "CastShadows", l.casts_shadows != 0);
  FbxWriter_p_bool(w, "CastLight", l.enabled != 0);
  if (f.type == 3) FbxWriter_p_enum(w, "AreaLightShape", f.shape);
  // Without a positive range neither decay property is written, which leaves the choice to the
  // reader's defaults.
  if (l.range > 0) {
    FbxWriter_p_enum(w, "DecayType", 2);
    FbxWriter_p_number(w, "DecayStart", l.range);
  }
  FbxWriter_end_record(w);
  FbxWriter_record_string(w, "TypeFlags", "Light");
  FbxWriter_record_i32(w, "GeometryVersion", 124);
  FbxWriter_end_record(w);

  Mat4 a, s, m;
  std::memcpy(a.m, l.transform, sizeof(a.m));
  // Every fifth element is on the diagonal, so `s` starts as the identity and then takes the
  // light's size at 0 and 10. Multiplied on the right, it scales in the light's own space: an
  // identity transform with size 2 by 3 ends as scaling (2, 1, 3).
  for (int i = 0; i < 16; ++i) s.m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
  s.m[0] = f.sx;
  s.m[10] = f.sz;
  Mat4_mul(a, s, &m);
  float t[3], r[3], sc[3];
  Mat4_decompose_trs(m.m, t, r, sc);
  FbxWriter_begin_record(w, "Model");
  FbxWriter_add_i64(w, kFbxLightModelId + static_cast<int64_t>(k));
  FbxWriter_add_string(w, fbx_object_name(l.name, "Model"));
  FbxWriter_add_string(w, "Light");
  FbxWriter_record_i32(w, "Version", 232);
  FbxWriter_begin_record(w, "Properties70");
  FbxWriter_p_vector(w, "Lcl Translation", "A", t[0], t[1], t[2]);
  FbxWriter_p_vector(w, "Lcl Rotation", "A", r[0], r[1], r[2]);
  FbxWriter_p_vector(w, "Lcl Scaling", "A", sc[0], sc[1], sc[2]);
  FbxWriter_begin_p(w, "Visibility", "Visibility", "", "A");
  FbxWriter_add_f64(w, l.enabled ? 1.0 : 0.0);
  FbxWriter_end_record(w);
  FbxWriter_end_record(w);
  FbxWriter_record_string(w, "Culling", "CullingOff");
  FbxWriter_end_record(w);
}

// Slots whose value is written as a three-part vector. For the others Write_material stores just
// the first of the three numbers it reads.
bool Color_like(int32_t l) {
  return l == 1 || l == 5 || l == 10 || l == 12 || l == 17 || l == 19 || l == 22 || l == 28 || l == 31;
}

void Write_material(FbxWriter* w, const Document* d, size_t i) {
  const ObjectsIOSceneMaterial& m = d->scene->materials[i];
  FbxWriter_begin_record(w, "Material");
  FbxWriter_add_i64(w, kFbxMaterialId + static_cast<int64_t>(i));
  FbxWriter_add_string(w, fbx_object_name(m.name, "Material"));
  FbxWriter_add_string(w, "");
  FbxWriter_record_i32(w, "Version", 102);
  FbxWriter_record_string(w, "ShadingModel", "Phong");
  FbxWriter_record_i32(w, "MultiLayer", 0);
  FbxWriter_begin_record(w, "Properties70");
  FbxWriter_begin_p(w, "ShadingModel", "KString", "", "");
  FbxWriter_add_string(w, "Phong");
  FbxWriter_end_record(w);
  FbxWriter_p_color(w, "DiffuseColor", m.base_color[0], m.base_color[1], m.base_color[2]);
  FbxWriter_p_number(w, "DiffuseFactor", 1.0);
  FbxWriter_p_color(w, "EmissiveColor", m.emissive_color[0], m.emissive_color[1], m.emissive_color[2]);
  FbxWriter_p_number(w, "EmissiveFactor", m.emissive_strength);
  FbxWriter_p_color(w, "SpecularColor", 1.0, 1.0, 1.0);
  FbxWriter_p_number(w, "SpecularFactor", 0.25);
  const float r = std::clamp(m.roughness, 0.0f, 1.0f);
  // Maps roughness onto a shininess of 0 to 100: 0 gives 100, 0.5 gives 25 and 1 gives 0. The
  // clamp matters because of the square: a roughness of 2 would otherwise come out at 100, as
  // shiny as 0. The "Roughness" property below keeps the unclamped number.
  const float shine = (10.0f * (1.0f - r)) * (10.0f * (1.0f - r));
  FbxWriter_p_number(w, "Shininess", shine);
  FbxWriter_p_number(w, "ShininessExponent", shine);
  FbxWriter_p_number(w, "ReflectionFactor", m.metallic);
  // An opacity outside 0 to 1, or a NaN, which fails both comparisons, counts as fully opaque. The
  // file stores it twice with opposite sense: 0.25 gives TransparencyFactor 0.75 and Opacity 0.25.
  const float o = (m.opacity >= 0.0f && m.opacity <= 1.0f) ? m.opacity : 1.0f;
  FbxWriter_p_number(w, "TransparencyFactor", 1.0f - o);
  FbxWriter_p_number(w, "Opacity", o);
  FbxWriter_p_number(w, "BumpFactor", m.normal_scale);
  FbxWriter_p_number(w, "Metallic", m.metallic);
  FbxWriter_p_number(w, "Roughness", m.roughness);
  const MaterialParams* p = m.params;
  bool extra = false;
  for (int32_t l = 0; p && l <= kParamSlotLast && !extra; ++l) {
    // The six slots listed here do not call for the extra block when they are set alone. Null
    // params leave `extra` false, which also keeps the loop below from being given a null pointer.
    extra = l != 1 && l != 2 && l != 6 && l != 30 && l != 31 && l != 35 && MaterialParams_is_set(p, l);
  }
  if (extra) {
    FbxWriter_begin_p(w, "Maya", "Compound", "", "");
    FbxWriter_end_record(w);
    // Once one slot calls for the block, all 37 are written, including unset ones and the six that
    // did not count above.
    for (int32_t l = 0; l <= kParamSlotLast; ++l) {
      float v[3];
      MaterialParams_get(p, l, v);
      const std::string name = fbx_maya_param_name(l);
      if (Color_like(l)) {
        FbxWriter_begin_p(w, name.c_str(), "Vector3D", "Vector", "");
        FbxWriter_add_f64(w, v[0]);
        FbxWriter_add_f64(w, v[1]);
        FbxWriter_add_f64(w, v[2]);
      } else {
        FbxWriter_begin_p(w, name.c_str(), "float", "", "");
        FbxWriter_add_f64(w, v[0]);
      }
      FbxWriter_end_record(w);
    }
  }
  FbxWriter_end_record(w);
  FbxWriter_end_record(w);
}

// One table entry becomes a Video, which holds the file, and a Texture, which holds its mapping.
// Both use index i on their own id base. "Media" refers to the Video by name, so the two must
// build that name from the same file_name.
void Write_texture(FbxWriter* w, const FbxTextureEntry& e, size_t i) {
  FbxWriter_begin_record(w, "Video");
  FbxWriter_add_i64(w, kFbxVideoId + static_cast<int64_t>(i));
  FbxWriter_add_string(w, fbx_object_name(e.file_name, "Video"));
  FbxWriter_add_string(w, "Clip");
  FbxWriter_record_string(w, "Type", "Clip");
  FbxWriter_begin_record(w, "Properties70");
  FbxWriter_begin_p(w, "Path", "KString", "XRefUrl", "");
  FbxWriter_add_string(w, e.absolute_path);
  FbxWriter_end_record(w);
  FbxWriter_end_record(w);
  FbxWriter_record_i32(w, "UseMipMap", 0);
  FbxWriter_record_string(w, "Filename", e.absolute_path);
  FbxWriter_record_string(w, "RelativeFilename", e.relative_name);
  // The image bytes are embedded only when the entry carries some; otherwise the paths alone lead
  // to the file.
  if (e.content.data && e.content.size) {
    FbxWriter_begin_record(w, "Content");
    FbxWriter_add_raw(w, e.content.data, e.content.size);
    FbxWriter_end_record(w);
  }
  FbxWriter_end_record(w);

  FbxWriter_begin_record(w, "Texture");
  FbxWriter_add_i64(w, kFbxTextureId + static_cast<int64_t>(i));
  FbxWriter_add_string(w, fbx_object_name(e.file_name, "Texture"));
  FbxWriter_add_string(w, "");
  FbxWriter_record_string(w, "Type", "TextureVideoClip");
  FbxWriter_record_i32(w, "Version", 202);
  FbxWriter_record_string(w, "TextureName", fbx_object_name(e.file_name, "Texture"));
  FbxWriter_begin_record(w, "Properties70");
  FbxWriter_begin_p(w, "UVSet", "KString", "", "");
  // Has to match the name Write_geometry gives to UV element 0, the set this texture is looked up
  // with.
  FbxWriter_add_string(w, "UVMap");
  FbxWriter_end_record(w);
  FbxWriter_p_bool(w, "UseMaterial", true);
  FbxWriter_end_record(w);
  FbxWriter_record_string(w, "Media", fbx_object_name(e.file_name, "Video"));
  FbxWriter_record_string(w, "FileName", e.absolute_path);
  FbxWriter_record_string(w, "RelativeFilename", e.relative_name);
  FbxWriter_begin_record(w, "ModelUVTranslation");
  FbxWriter_add_f64(w, 0.0);
  FbxWriter_add_f64(w, 0.0);
  FbxWriter_end_record(w);
  FbxWriter_begin_record(w, "ModelUVScaling");
  FbxWriter_add_f64(w, 1.0);
  FbxWriter_add_f64(w, 1.0);
  FbxWriter_end_record(w);
  FbxWriter_record_string(w, "Texture_Alpha_Source", "None");
  FbxWriter_begin_record(w, "Cropping");
  for (int c = 0; c < 4; ++c) FbxWriter_add_i32(w, 0);
  FbxWriter_end_record(w);
  FbxWriter_end_record(w);
}

// Indexed by the slot number of FbxMaterialTextures, so the order here and the bound of 6 in
// Build_document must change together.
constexpr const char* kSlotProperties[6] = {"DiffuseColor",     "NormalMap",   "ShininessExponent",
                                            "ReflectionFactor", "EmissiveColor", "TransparentColor"};

// Writes the whole document from a const Document: header, counts, objects, connections, takes and
// footer. It changes nothing it reads, so a second run with another writer gives the same objects
// and ids.
void Build_document(FbxWriter* w, const Document* d, uint32_t version) {
  const ObjectsIOScene* s = d->scene;
  FbxWriter_header(w, version, d->time, fbx_unit_scale_factor(d->options));

  // The counts are written before the objects, so they are worked out from the plan and the scene.
  // A new kind of object must be added both here and in the matching writer.
  FbxDefinitionCounts counts{};
  for (uint8_t u : d->used) counts.geometry += u;
  counts.geometry += d->has_curves ? 1 : 0;
  counts.model = static_cast<uint32_t>(s->nodes.size() + s->lights.size()) + (d->has_curves ? 1 : 0);
  counts.node_attribute = static_cast<uint32_t>(s->lights.size());
  counts.material = static_cast<uint32_t>(s->materials.size());
  const FbxRigPlan& plan = d->plan;
  counts.geometry += static_cast<uint32_t>(plan.channel_count);
  counts.model += static_cast<uint32_t>(plan.armatures.size() + plan.joint_model_ids.size());
  counts.node_attribute += static_cast<uint32_t>(plan.joint_model_ids.size());
  // Skins, clusters, blend shapes and channels are all Deformer records. One skin with three
  // clusters and one blend shape with two channels make 1 + 3 + 1 + 2 = 7; the two channels also
  // add two shape geometries above.
  counts.deformer = static_cast<uint32_t>(plan.skins.size() + plan.cluster_count + plan.blend_shapes.size() +
                                          plan.channel_count);
  counts.pose = plan.pose_id != 0 ? 1 : 0;
  counts.animation_stack = counts.animation_layer = static_cast<uint32_t>(plan.takes.size());
  counts.animation_curve_node = static_cast<uint32_t>(plan.curve_node_count);
  counts.animation_curve = static_cast<uint32_t>(plan.curve_count);
  counts.texture = counts.video = static_cast<uint32_t>(d->table.entries.size());
  FbxWriter_definitions(w, counts);

  FbxWriter_begin_record(w, "Objects");
  FbxWriter_mark_nested(w);
  for (size_t m = 0; m < s->meshes.size(); ++m) {
    if (d->used[m]) Write_geometry(w, d, m);
  }
  if (d->has_curves) Write_curves(w, d);
  FbxRigPlan_write_shapes(w, plan);
  for (size_t k = 0; k < s->nodes.size(); ++k) Write_mesh_model(w, d, k);
  FbxRigPlan_write_models(w, plan, d->names);
  for (size_t k = 0; k < s->lights.size(); ++k) Write_light(w, d, k);
  for (size_t i = 0; i < s->materials.size(); ++i) Write_material(w, d, i);
  for (size_t i = 0; i < d->table.entries.size(); ++i) Write_texture(w, d->table.entries[i], i);
  FbxRigPlan_write_takes_objects(w, plan);
  FbxWriter_end_record(w);

  FbxWriter_begin_record(w, "Connections");
  FbxWriter_mark_nested(w);
  FbxRigPlan_connect_joints(w, plan);
  for (size_t k = 0; k < s->nodes.size(); ++k) {
    const ObjectsIOSceneNode& n = s->nodes[k];
    const int64_t model = kFbxModelId + static_cast<int64_t>(k);
    // Connections name the child first and the parent second, and parent 0 is the scene root. A
    // node that follows a joint gets that joint's model id here.
    FbxWriter_connect_oo(w, model, k < plan.node_parent_ids.size() ? plan.node_parent_ids[k] : 0);
    FbxWriter_connect_oo(w, kFbxGeometryId + static_cast<int64_t>(n.mesh), model);
    if (n.material >= 0 && static_cast<size_t>(n.material) < s->materials.size())
      FbxWriter_connect_oo(w, kFbxMaterialId + n.material, model);
  }
  FbxRigPlan_connect_deformers(w, plan, s);
  if (d->has_curves) {
    FbxWriter_connect_oo(w, kFbxCurvesModelId, 0);
    FbxWriter_connect_oo(w, kFbxCurvesGeometryId, kFbxCurvesModelId);
  }
  for (size_t k = 0; k < s->lights.size(); ++k) {
    FbxWriter_connect_oo(w, kFbxLightModelId + static_cast<int64_t>(k), 0);
    FbxWriter_connect_oo(w, kFbxLightAttributeId + static_cast<int64_t>(k), kFbxLightModelId + static_cast<int64_t>(k));
  }
  for (size_t i = 0; i < d->table.entries.size(); ++i)
    FbxWriter_connect_oo(w, kFbxVideoId + static_cast<int64_t>(i), kFbxTextureId + static_cast<int64_t>(i));
  for (size_t i = 0; i < s->materials.size(); ++i) {
    const FbxMaterialTextures& t = d->material_textures[i];
    const int64_t material = kFbxMaterialId + static_cast<int64_t>(i);
    for (int slot = 0; slot < 6; ++slot) {
      // A slot of -1 has no texture. The others are tied to a named property of the material, not
      // just to the material, which is how a reader tells a normal map from a colour map.
      if (t.slots[slot] >= 0) FbxWriter_connect_op(w, kFbxTextureId + t.slots[slot], material, kSlotProperties[slot]);
    }
    for (const auto& [index, name] : t.further) FbxWriter_connect_op(w, kFbxTextureId + index, material, name.c_str());
  }
  FbxWriter_end_record(w);
  FbxRigPlan_write_takes(w, plan);

  // The empty record ends the list of top-level records, so it must come after the last of them
  // and before the footer.
  FbxWriter_null_record(w);
  FbxWriter_footer(w, version);
}

// The message goes through "%s" so that a percent sign in it is not read as a format. Returning 0
// lets callers fail in one statement.
int Fail(const char* message) {
  ObjectsIO_set_error("%s", message);
  return 0;
}

}  // namespace

// Returns 0 with an error set for each failure found before saving, and the result of the save
// otherwise. The order is fixed by what depends on what: used meshes, jobs, filled arrays, names,
// rig plan, version, textures, document, save.
int ObjectsIO_write_fbx(const ObjectsIOScene* scene, const char* path, const ObjectsIOWriteOptions* options) {
  if (!scene || !path) return Fail("ObjectsIO_write_fbx: null pointer");
  Document d;
  d.scene = scene;
  d.options = options;
  const uint64_t curve_count = ObjectsIO_curve_count(&scene->curves);
  // Meshes alone do not count: without a node to show them there would be nothing to write.
  if (scene->nodes.empty() && scene->lights.empty() && curve_count == 0)
    return Fail("ObjectsIO_write_fbx: empty scene");
  d.has_curves = curve_count != 0;
  d.used.assign(scene->meshes.size(), 0);
  for (const ObjectsIOSceneNode& n : scene->nodes) {
    if (n.mesh >= scene->meshes.size()) continue;
    d.used[n.mesh] = 1;
  }
  // A reader turns each normal into a unit vector, which a NaN or an
  // infinity does not survive: such a mesh is refused, not saved with
  // normals that come back as other numbers.
  for (size_t k = 0; k < scene->meshes.size(); ++k) {
    if (!d.used[k]) continue;
    const ObjectsIOSceneMesh& m = scene->meshes[k];
    for (const std::vector<float>* c : {&m.normal_x, &m.normal_y, &m.normal_z}) {
      for (const float v : *c) {
        if (!std::isfinite(v)) return Fail("ObjectsIO_write_fbx: normal not finite");
      }
    }
  }
  d.mesh_jobs.resize(scene->meshes.size());
  Make_jobs(&d);
  for (const ObjectsIOSceneNode& n : scene->nodes) {
    if (n.mesh < scene->meshes.size() && n.material >= 0) d.mesh_jobs[n.mesh].material = true;
  }
  // Array counts and byte lengths are u32 fields; refuse before anything
  // is allocated or created.
  for (const FbxArrayJob& job : d.jobs) {
    if (!FbxArray_fits(job.type, job.count)) return Fail("ObjectsIO_write_fbx: array too large");
  }

  // The largest arrays start first, so a long one is not left for the end while other workers sit
  // idle; equal sizes keep their job order. The pointers refer to elements of d.jobs, so no job
  // may be added from here on.
  std::vector<FbxArrayJob*> order(d.jobs.size());
  for (size_t i = 0; i < d.jobs.size(); ++i) order[i] = &d.jobs[i];
  std::stable_sort(order.begin(), order.end(),
                   [](const FbxArrayJob* a, const FbxArrayJob* b) { return FbxArrayJob_bytes(a) > FbxArrayJob_bytes(b); });
  FbxArrayFill fill{order.data(), 0};
  Parallel_for_each(0, order.size(), &FbxArrayJob_fill, &fill);
  // Frees the array buffers on every return below. It lasts until the function ends, which keeps
  // the buffers alive through the document and the save that read them.
  struct JobRelease {
    std::vector<FbxArrayJob>* jobs;
    ~JobRelease() {
      for (FbxArrayJob& j : *jobs) FbxArrayJob_free(&j);
    }
  } release{&d.jobs};
  if (fill.failed) return Fail("ObjectsIO_write_fbx: allocation failed");

  std::vector<std::string> node_names;
  node_names.reserve(scene->nodes.size());
  for (const ObjectsIOSceneNode& n : scene->nodes) node_names.push_back(n.name);
  d.names = ObjectsIO_unique_names(node_names, "mesh");
  SkeletonBinding binding;
  SkeletonBinding_init(&binding);
  SkeletonBinding_prepare(scene, &binding);
  // Rig objects draw their ids from this one counter in plan order, whereas meshes, nodes, lights,
  // materials and textures use a base plus their index.
  int64_t counter = kFbxRigIdStart;
  d.plan.node_parent_ids.assign(scene->nodes.size(), 0);
  if (binding.ready) {
    const int planned = ObjectsIO_fbx_plan_rig(scene, &binding, d.names, &counter, &d.plan);
    SkeletonBinding_free(&binding);
    if (planned == 0) return Fail("ObjectsIO_write_fbx: allocation failed");
    if (planned < 0) return Fail("ObjectsIO_write_fbx: too many animation samples");
    d.time = FbxTimeSettings{d.plan.time_mode, static_cast<uint8_t>(d.plan.has_time_span ? 1 : 0),
                             d.plan.span_start, d.plan.span_stop};
  }
  SkeletonBinding_free(&binding);

  uint64_t estimate = kEstimateBase + kEstimatePerNode * scene->nodes.size() + d.plan.byte_estimate;
  for (const FbxArrayJob& job : d.jobs) estimate += FbxArrayJob_bytes(&job) + kEstimatePerJob;
  // A nonzero override replaces the whole estimate, so the choice of form can be steered without a
  // scene of that size.
  if (ObjectsIO_fbx_estimate_override()) estimate = ObjectsIO_fbx_estimate_override();
  uint32_t version = FbxWriter_version_for_estimate(estimate);

  FbxTextureTable_init(&d.table, ObjectsIO_path_directory(path), options && options->texture_mode == 1 ? 1 : 0);
  struct TableRelease {
    FbxTextureTable* table;
    ~TableRelease() { FbxTextureTable_free(table); }
  } table_release{&d.table};
  // Must come before Build_document, which counts and writes the entries this call is given the
  // table to collect.
  d.material_textures = FbxMaterialTextures_build(scene, &d.table);

  FbxWriter w;
  FbxWriter_init(&w, version == 7500 ? 1 : 0);
  Build_document(&w, &d, version);
  // The estimate leaves out texture contents, names and other small
  // records: a narrow document that still ends past its 32-bit offsets is
  // built again in the wide form rather than written with wrapped ones.
  if (!w.wide && w.position > ObjectsIO_fbx_narrow_limit()) {
    version = 7500;
    // The filled arrays, the rig plan and the texture table are used again as they are, so the
    // second build differs in version and offset width and not in content.
    FbxWriter_init(&w, 1);
    Build_document(&w, &d, version);
  }
  ObjectsIOOutput output;
  ObjectsIOOutput_init(&output);
  // The writer's segments are handed over and saved in one go, while the jobs and the texture
  // table are still alive.
  FbxWriter_segments(&w, &output);
  const int ok = ObjectsIOOutput_save(&output, path);
  ObjectsIOOutput_free(&output);
  FbxWriter_free(&w);
  return ok;
}

}  // namespace brim
