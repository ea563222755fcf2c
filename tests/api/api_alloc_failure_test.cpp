// Exports whose header gives a failure answer, with the engine heap's
// allocations of one call refused in turn: the call must hand back its
// result (the unrefused call's, here the reference) or exactly the failure
// answer its header gives, never a mesh that is neither (a partly filled,
// half simplified, channel-less or otherwise different mesh, or a 1 with
// other UVs). New-mesh calls leave their input as it was; in-place calls
// that answer 0 leave the mesh as it was; saves write the whole file or
// keep the old one.
//
// After each refusal the same call is made again, unrefused, on fresh
// inputs: it must answer as an unrefused second call does, so that no
// cache, table or pool a refusal leaves behind changes a later call. The
// calls on curves, instance sets, arrays and cable builders are held the
// same way, by digests of what callers can read. The list of exports to
// sweep comes from the public header: an export whose comment gives an
// answer for memory running short must have a row here.
//
// The inputs carry UVs, colours, hard edges and, where dressed, named
// attributes, so a channel step that gives up shows. A call of few
// allocations has every one refused; past kAllRefused the refusals are the
// first ones, the last one and a draw with a fixed seed, to keep the run
// short.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "api/shapeforge.h"
#include "geometry/record/geometry.h"
#include "support/alloc_failure.h"
#include "support/mesh_fixtures.h"
#include "support/random.h"
#include "support/temp_path.h"

namespace brim::test {
namespace {

// The answers a header may give instead of the result.
enum Answer : uint32_t {
  kNull = 1,           // no handle
  kEmpty = 2,          // a handle to a mesh without faces
  kCopy = 4,           // a copy of the input
  kZeroUnchanged = 8,  // 0, the mesh as it was
  kOneUnchanged = 16,  // 1, the mesh as it was (1 also when nothing changed)
  kOldFile = 32,       // 0, the file that was at the path kept
};

enum Kind { kNewMesh, kInPlace, kSave };

constexpr uint64_t kAllRefused = 64;  // calls of more allocations are sampled
constexpr uint64_t kFirstRefused = 8;
constexpr uint64_t kDrawnRefused = 48;
constexpr uint64_t kMostAllocations = uint64_t{1} << 24;
const char kOldContents[] = "the file that was there\n";

brim::Geometry* Native(::Geometry* h) { return static_cast<brim::Geometry*>(Vevuvez_Geometry_native(h)); }

// The inputs' sizes and the cuts' placement: these defaults, or drawn.
struct Draw {
  int32_t cube_segments = 4;
  int32_t rings = 8, segments = 12;
  int32_t cylinder_segments = 24;
  uint32_t slice_seed = 1337;
  float slice_position = 0.4f;
  float mirror_tilt = 0.2f;
};
Draw g_draw;

// A cube whose faces own their corners' points, as a file that repeats
// them leaves it: a weld joins them all.
::Geometry* Loose_cube() {
  ::Geometry* g = Vevuvez_Geometry_create_cube(1, 1, 1, 2, 2, 2);
  brim::Geometry* m = Native(g);
  std::vector<brim::Vec3> points;
  brim::test::FaceList faces;
  for (uint64_t f = 0; f + 1 < m->face_offsets.count; ++f) {
    std::vector<uint32_t> face;
    for (int32_t k = m->face_offsets.data[f]; k < m->face_offsets.data[f + 1]; ++k) {
      face.push_back(static_cast<uint32_t>(points.size()));
      points.push_back(brim::VectorArray_get(&m->positions, static_cast<uint64_t>(m->corner_points.data[k])));
    }
    faces.push_back(face);
  }
  brim::test::Mesh_set(m, points, faces);
  return g;
}

// A cube of quads: box UVs per corner, colours, normals by angle (hard
// edges as corner flags).
::Geometry* Cube() {
  const int32_t n = g_draw.cube_segments;
  ::Geometry* g = Vevuvez_Geometry_create_cube(1, 1, 1, n, n, n);
  Vevuvez_Geometry_uv_box(g);
  Vevuvez_Geometry_random_hsv_colors(g, 7, nullptr);
  Vevuvez_Geometry_set_normals(g, 2, 30.0f, 0);
  return g;
}

// A UV sphere with every channel, flags and the named attributes dressed on.
::Geometry* Dressed_sphere(int32_t rings, int32_t segments) {
  ::Geometry* g = Vevuvez_Geometry_create_sphere(1.0f, rings, segments);
  Mesh_dress(Native(g), true);
  return g;
}
::Geometry* Small_sphere() { return Dressed_sphere(g_draw.rings, g_draw.segments); }
::Geometry* Sphere() { return Dressed_sphere(g_draw.rings + 4, g_draw.segments + 4); }

// A sphere with colours and no UVs, for the unwraps to lay out.
::Geometry* Coloured_sphere() {
  ::Geometry* g = Vevuvez_Geometry_create_sphere(1.0f, g_draw.rings, g_draw.segments);
  Vevuvez_Geometry_random_hsv_colors(g, 3, nullptr);
  return g;
}

// An open cylinder (two holes), dressed.
::Geometry* Open_cylinder() {
  ::Geometry* g = Vevuvez_Geometry_create_cylinder(1.0f, 2.0f, g_draw.cylinder_segments, 2, 0, 0, 0.0f);
  Mesh_dress(Native(g), true);
  return g;
}

// Two cubes a hair apart along x, box UVs: the weld has points to join.
::Geometry* Touching_cubes() {
  ::Geometry* a = Vevuvez_Geometry_create_cube(1, 1, 1, 3, 3, 3);
  ::Geometry* b = Vevuvez_Geometry_create_cube(1, 1, 1, 3, 3, 3);
  Vevuvez_Geometry_translate(b, 1.0001f, 0.0f, 0.0f);
  Vevuvez_Geometry_append(a, b);
  Duvezaz_uravovu_didoradu(b);
  Vevuvez_Geometry_uv_box(a);
  return a;
}

// What a call needs besides its mesh, made before the refusals are armed.
// The flat buffers of a mesh, as the scripting layer hands them over.
struct ZwBuffers {
  ZwMesh desc{};
  std::vector<std::vector<float>> floats;
  std::vector<std::vector<int32_t>> ints;
};

// Every channel the mesh has, read out through to_zw.
std::shared_ptr<ZwBuffers> Zw_of(const ::Geometry* g) {
  auto z = std::make_shared<ZwBuffers>();
  ZwMesh& d = z->desc;
  Vevuvez_Geometry_to_zw(g, &d);
  auto f = [&](float** field, uint64_t n) {
    z->floats.emplace_back(n ? n : 1);
    *field = z->floats.back().data();
  };
  auto i = [&](int32_t** field, uint64_t n) {
    z->ints.emplace_back(n ? n : 1);
    *field = z->ints.back().data();
  };
  z->floats.reserve(32);
  z->ints.reserve(8);
  f(&d.positions_x, d.point_count), f(&d.positions_y, d.point_count), f(&d.positions_z, d.point_count);
  i(&d.face_sizes, d.face_count), i(&d.corner_indices, d.corner_count);
  if (d.has_point_normals)
    f(&d.normals_x, d.point_count), f(&d.normals_y, d.point_count), f(&d.normals_z, d.point_count);
  if (d.has_uvs) {
    f(&d.uv_u, d.uv_count), f(&d.uv_v, d.uv_count), f(&d.uv_w, d.uv_count);
    i(&d.uv_indices, d.corner_count), i(&d.uv_face_sizes, d.face_count);
  }
  if (d.has_colors) {
    f(&d.colors_r, d.point_count), f(&d.colors_g, d.point_count), f(&d.colors_b, d.point_count);
    f(&d.alpha, d.point_count);
  }
  if (d.has_corner_flags) i(&d.corner_flags, d.corner_count);
  if (d.has_corner_normals)
    f(&d.corner_normals_x, d.corner_count), f(&d.corner_normals_y, d.corner_count),
        f(&d.corner_normals_z, d.corner_count);
  Vevuvez_Geometry_to_zw(g, &d);
  return z;
}

struct Extra {
  std::string path;             // saves: a file holding kOldContents
  ::IntArray* edges = nullptr;  // the bevel: the cube's sharp edges
  ::Geometry* other = nullptr;  // the boolean: its second operand; the shrinkwrap: its target
  std::shared_ptr<ZwBuffers> zw;    // from_zw: the input's buffers
  std::vector<int32_t> new_faces;   // add_faces: faces over the input's points, -1 after each
};

struct Outcome {
  int32_t ret = 1;
  ::Geometry* made = nullptr;
};

struct Case {
  const char* name;
  const char* calls;  // the export under test
  ::Geometry* (*input)();
  Kind kind;
  uint32_t answers;  // Answer bits besides the result
  Outcome (*call)(::Geometry* g, const Extra& x);
  const char* extension = nullptr;  // saves
};

Outcome Made(::Geometry* m) { return Outcome{1, m}; }
Outcome Ret(int32_t r) { return Outcome{r, nullptr}; }

SliceOptions Slice_options(int32_t multi_plane) {
  return SliceOptions{multi_plane, 0.55f, 0.9f, 4, 6, g_draw.slice_seed, {1, 0, 0}, g_draw.slice_position, 1, 1, 1,
                      1e-5f,       1e-6f, 0,    2};
}

const int32_t kSomeFaces[] = {0, 5, 17, 40, 41, 60, 95};

const Case kCases[] = {
    {"fill_holes", "Vevuvez_Geometry_fill_holes", Open_cylinder, kNewMesh, kNull,
     [](::Geometry* g, const Extra&) { return Made(Vevuvez_Geometry_fill_holes(g, 1, 1)); }},
    {"fill_holes as polygons", "Vevuvez_Geometry_fill_holes", Open_cylinder, kNewMesh, kNull,
     [](::Geometry* g, const Extra&) { return Made(Vevuvez_Geometry_fill_holes(g, 0, 0)); }},
    {"remesh_isotropic", "Vevuvez_Geometry_remesh_isotropic", Small_sphere, kNewMesh, kEmpty | kNull,
     [](::Geometry* g, const Extra&) {
       return Made(Vevuvez_Geometry_remesh_isotropic(g, 0.0f, 300, 2, 40.0f, 0, 0.0f, 0));
     }},
    // With the input's points welded first: a weld refused its memory
    // once left the input as it was and the remesh went on.
    {"remesh_isotropic_welded", "Vevuvez_Geometry_remesh_isotropic", Loose_cube, kNewMesh, kEmpty | kNull,
     [](::Geometry* g, const Extra&) {
       return Made(Vevuvez_Geometry_remesh_isotropic(g, 0.0f, 200, 2, 40.0f, 1, 1e-3f, 0));
     }},
    {"remesh_poisson", "Vevuvez_Geometry_remesh_poisson", Small_sphere, kNewMesh, kEmpty | kNull,
     [](::Geometry* g, const Extra&) {
       RemeshPoissonOptions o{300, 2.0f, 2, 30.0f, 0.5f, 1, 0, 0};
       return Made(Vevuvez_Geometry_remesh_poisson(g, &o));
     }},
    {"remesh_sdf", "Vevuvez_Geometry_remesh_sdf", Small_sphere, kNewMesh, kEmpty | kNull,
     [](::Geometry* g, const Extra&) { return Made(Vevuvez_Geometry_remesh_sdf(g, 0.0f, 3.0f, 12, 12, 0.0f, 0, 0)); }},
    {"remesh_quads", "Vevuvez_Geometry_remesh_quads", Small_sphere, kNewMesh, kNull,
     [](::Geometry* g, const Extra&) {
       QuadRemeshApiOptions o{60, 0.0f, 30.0f, 1, 1, 1, 1, 0};
       return Made(Vevuvez_Geometry_remesh_quads(g, &o));
     }},
    {"simplify", "Vevuvez_Geometry_simplify", Sphere, kNewMesh, kCopy | kNull,
     [](::Geometry* g, const Extra&) { return Made(Vevuvez_Geometry_simplify(g, 0.3f, 0.01f)); }},
    {"slice, one plane", "Vevuvez_Geometry_slice", Cube, kNewMesh, kEmpty | kNull,
     [](::Geometry* g, const Extra&) {
       const SliceOptions o = Slice_options(0);
       return Made(Vevuvez_Geometry_slice(g, &o));
     }},
    {"slice, several planes", "Vevuvez_Geometry_slice", Cube, kNewMesh, kEmpty | kNull,
     [](::Geometry* g, const Extra&) {
       const SliceOptions o = Slice_options(1);
       return Made(Vevuvez_Geometry_slice(g, &o));
     }},
    {"mirror_cut", "Vevuvez_Geometry_mirror_cut", Cube, kNewMesh, kEmpty | kNull,
     [](::Geometry* g, const Extra&) {
       return Made(Vevuvez_Geometry_mirror_cut(g, 1.0f, g_draw.mirror_tilt, 0.0f, 0.4f, 1, 1, 1, 1, 1e-4f));
     }},
    // One hull: the split into several hulls takes a second a call and is
    // refused allocation by allocation in the decomposition's own tests.
    {"vhacd_decompose", "Vevuvez_Geometry_vhacd_decompose", Cube, kNewMesh, kEmpty | kNull,
     [](::Geometry* g, const Extra&) {
       const VhacdOptions o{1, 200, 8, 1, 5.0f, 0, 0, 0, 1};
       return Made(Vevuvez_Geometry_vhacd_decompose(g, &o));
     }},
    {"planar_cut, two planes capped", "Vevuvez_Geometry_planar_cut", Cube, kNewMesh, kEmpty | kNull,
     [](::Geometry* g, const Extra&) {
       return Made(Vevuvez_Geometry_planar_cut(g, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, g_draw.mirror_tilt, 0.0f,
                                               0.05f, 2, 0.3f, 0, 1, 1, g_draw.slice_position, 0));
     }},
    {"triangulate_mesh, exact ear clipping", "Vevuvez_Geometry_triangulate_mesh", Cube, kNewMesh, kEmpty | kNull,
     [](::Geometry* g, const Extra&) { return Made(Vevuvez_Geometry_triangulate_mesh(g, 2)); }},
    {"optimize", "Vevuvez_Geometry_optimize", Cube, kNewMesh, kEmpty | kNull,
     [](::Geometry* g, const Extra&) { return Made(Vevuvez_Geometry_optimize(g)); }},
    {"fracture", "Vevuvez_Geometry_fracture", Cube, kNewMesh, kEmpty | kNull,
     [](::Geometry* g, const Extra&) { return Made(Vevuvez_Geometry_fracture(g, nullptr)); }},
    {"boolean of an open operand", "Ridazed_Ozovivuv_odozude", Open_cylinder, kNewMesh, kEmpty | kNull,
     [](::Geometry* g, const Extra& x) { return Made(Ridazed_Ozovivuv_odozude(g, x.other, 1, nullptr)); }},
    {"uv_auto_unwrap", "Vevuvez_Geometry_uv_auto_unwrap", Coloured_sphere, kInPlace, kZeroUnchanged,
     [](::Geometry* g, const Extra&) { return Ret(Vevuvez_Geometry_uv_auto_unwrap(g, nullptr)); }},
    {"uv_unfold", "Vevuvez_Geometry_uv_unfold", Coloured_sphere, kInPlace, kZeroUnchanged,
     [](::Geometry* g, const Extra&) { return Ret(Vevuvez_Geometry_uv_unfold(g, 0, 0)); }},
    {"uv_seam", "Vevuvez_Geometry_uv_seam", Cube, kInPlace, kZeroUnchanged,
     [](::Geometry* g, const Extra&) { return Ret(Vevuvez_Geometry_uv_seam(g, 66.0f, 0, 1)); }},
    {"uv_pack", "Vevuvez_Geometry_uv_pack", Cube, kInPlace, kZeroUnchanged,
     [](::Geometry* g, const Extra&) { return Ret(Vevuvez_Geometry_uv_pack(g, 0.01f, 1, 1)); }},
    {"subdivide", "Vevuvez_Geometry_subdivide", Cube, kInPlace, kZeroUnchanged,
     [](::Geometry* g, const Extra&) { return Ret(Vevuvez_Geometry_subdivide(g, 1, 1)); }},
    {"weld", "Vevuvez_Geometry_weld", Touching_cubes, kInPlace, kOneUnchanged,
     [](::Geometry* g, const Extra&) { return Ret(Vevuvez_Geometry_weld(g, 1e-3f)); }},
    {"bevel_edges, carved", "Vevuvez_Geometry_bevel_edges", Cube, kInPlace, kOneUnchanged,
     [](::Geometry* g, const Extra& x) { return Ret(Vevuvez_Geometry_bevel_edges(g, x.edges, nullptr)); }},
    {"bevel_edges, two segments", "Vevuvez_Geometry_bevel_edges", Cube, kInPlace, kOneUnchanged,
     [](::Geometry* g, const Extra& x) {
       const BevelEdgesOptions o{0.05f, 2, 0.5f, 0, 1, 3};
       return Ret(Vevuvez_Geometry_bevel_edges(g, x.edges, &o));
     }},
    {"inset_faces each alone", "Vevuvez_Geometry_inset_faces", Cube, kInPlace, kZeroUnchanged | kOneUnchanged,
     [](::Geometry* g, const Extra&) { return Ret(Vevuvez_Geometry_inset_faces(g, kSomeFaces, 7, 0.05f, 1)); }},
    {"extrude_faces, every face", "Vevuvez_Geometry_extrude_faces", Cube, kInPlace, kZeroUnchanged | kOneUnchanged,
     [](::Geometry* g, const Extra&) {
       return Ret(Vevuvez_Geometry_extrude_faces(g, nullptr, 0, 0.1f, 0.0f, 0.0f, 1));
     }},
    {"shell", "Vevuvez_Geometry_shell", Cube, kInPlace, kOneUnchanged,
     [](::Geometry* g, const Extra&) { return Ret(Vevuvez_Geometry_shell(g, 0.05f, 0.0f, 1)); }},
    {"poke_faces", "Vevuvez_Geometry_poke_faces", Cube, kInPlace, kZeroUnchanged | kOneUnchanged,
     [](::Geometry* g, const Extra&) { return Ret(Vevuvez_Geometry_poke_faces(g, kSomeFaces, 7, 0.1f, 2)); }},
    {"from_zw", "Vevuvez_Geometry_from_zw", Sphere, kNewMesh, kNull,
     [](::Geometry*, const Extra& x) { return Made(Vevuvez_Geometry_from_zw(&x.zw->desc)); }},
    {"create_bounds", "Vevuvez_Geometry_create_bounds", Cube, kNewMesh, kNull,
     [](::Geometry*, const Extra&) {
       return Made(Vevuvez_Geometry_create_bounds(-1.0f, -0.5f, 0.0f, 2.0f, g_draw.slice_position, 1.0f));
     }},
    {"add_faces", "Vevuvez_Geometry_add_faces", Small_sphere, kInPlace, kZeroUnchanged,
     [](::Geometry* g, const Extra& x) {
       return Ret(Vevuvez_Geometry_add_faces(g, x.new_faces.data(), x.new_faces.size()));
     }},
    {"array of copies", "Vevuvez_Geometry_array", Cube, kInPlace, kZeroUnchanged,
     [](::Geometry* g, const Extra&) {
       return Ret(Vevuvez_Geometry_array(g, 3, 2, 1, 1.5f, 1.5f, 0.0f, 0.0f, 10.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1, 0.0f,
                                         0.0f, 0.0f, g_draw.slice_seed));
     }},
    {"shrinkwrap onto a sphere", "Vevuvez_Geometry_shrinkwrap", Cube, kInPlace, kZeroUnchanged,
     [](::Geometry* g, const Extra& x) {
       return Ret(Vevuvez_Geometry_shrinkwrap(g, x.other, 0, 0.01f, 0.0f, 1.0f, 0.0f, 0.0f));
     }},
    {"save STL", "Vevuvez_Geometry_save", Cube, kSave, kOldFile,
     [](::Geometry* g, const Extra& x) { return Ret(Vevuvez_Geometry_save(g, x.path.c_str(), 0)); }, ".stl"},
    {"save GLB", "Vevuvez_Geometry_save", Cube, kSave, kOldFile,
     [](::Geometry* g, const Extra& x) { return Ret(Vevuvez_Geometry_save(g, x.path.c_str(), 0)); }, ".glb"},
    {"save OBJ", "Vevuvez_Geometry_save", Cube, kSave, kOldFile,
     [](::Geometry* g, const Extra& x) { return Ret(Vevuvez_Geometry_save(g, x.path.c_str(), 0)); }, ".obj"},
    {"save PLY", "Vevuvez_Geometry_save", Cube, kSave, kOldFile,
     [](::Geometry* g, const Extra& x) { return Ret(Vevuvez_Geometry_save(g, x.path.c_str(), 0)); }, ".ply"},
    {"save FBX", "Vevuvez_Geometry_save", Cube, kSave, kOldFile,
     [](::Geometry* g, const Extra& x) { return Ret(Vevuvez_Geometry_save(g, x.path.c_str(), 0)); }, ".fbx"},
    {"save USDA", "Vevuvez_Geometry_save", Cube, kSave, kOldFile,
     [](::Geometry* g, const Extra& x) { return Ret(Vevuvez_Geometry_save(g, x.path.c_str(), 0)); }, ".usda"},
};

std::string Read(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// What one call left: its answer, the input afterwards, the new mesh (if
// any) and the file at the path.
struct Seen {
  bool refused = false;
  int32_t ret = 0;
  MeshState before, after;
  bool made = false;
  MeshState result;
  std::string file;
};

Extra Prepare(const Case& c, ::Geometry* g) {
  Extra x;
  if (c.kind == kSave) {
    x.path = Temp_path(std::string("alloc_sweep") + c.extension);
    std::filesystem::remove(x.path);
    std::ofstream(x.path, std::ios::binary) << kOldContents;
  }
  if (std::string(c.name).rfind("bevel", 0) == 0) x.edges = Vevuvez_Geometry_filter_sharp_edges(g, 1);
  if (std::string(c.name).rfind("boolean", 0) == 0) {
    x.other = Vevuvez_Geometry_create_sphere(0.7f, 10, 14);
    Vevuvez_Geometry_translate(x.other, 0.5f, 0.5f, 0.5f);
  }
  if (std::string(c.name).rfind("shrinkwrap", 0) == 0) x.other = Vevuvez_Geometry_create_sphere(0.8f, 12, 16);
  if (std::string(c.calls) == "Vevuvez_Geometry_from_zw") x.zw = Zw_of(g);
  if (std::string(c.calls) == "Vevuvez_Geometry_add_faces") {
    // Triangles over every run of three points, three times over (more
    // faces than the sphere's own, so its arrays must grow), and one face
    // of 70 corners (longer than the list walk copies on its stack).
    const int32_t points = static_cast<int32_t>(Vevuvez_Geometry_point_count(g));
    for (int round = 0; round < 3; ++round)
      for (int32_t p = 0; p + 2 < points; ++p) x.new_faces.insert(x.new_faces.end(), {p, p + 1, p + 2, -1});
    for (int32_t p = 0; p < 70 && p < points; ++p) x.new_faces.push_back(p);
    x.new_faces.push_back(-1);
  }
  return x;
}

// Runs the call with its n-th allocation refused (0: none refused).
Seen Run(const Case& c, uint64_t n) {
  Seen s;
  ::Geometry* g = c.input();
  Extra x = Prepare(c, g);
  s.before = MeshState_of(Native(g));
  const MeshState other = x.other ? MeshState_of(Native(x.other)) : MeshState{};
  Outcome o;
  {
    HeapFailScope fail(n);
    o = c.call(g, x);
    s.refused = n != 0 && fail.refused();
  }
  s.ret = o.ret;
  s.after = MeshState_of(Native(g));
  s.made = o.made != nullptr;
  if (o.made) s.result = MeshState_of(Native(o.made));
  if (x.other) {
    EXPECT_TRUE(MeshState_of(Native(x.other)) == other) << "the second operand changed";
  }
  if (c.kind == kSave) {
    s.file = Read(x.path);
    std::filesystem::remove(x.path);
  }
  Duvezaz_uravovu_didoradu(o.made);
  Duvezaz_uravovu_didoradu(x.other);
  Vevuvez_release_int_array(x.edges);
  Duvezaz_uravovu_didoradu(g);
  return s;
}

// Empty when the refused call gave the result or an answer the case
// allows; else what it gave instead.
std::string Verdict(const Case& c, const Seen& full, const Seen& s) {
  if (c.kind == kNewMesh) {
    if (!(s.after == s.before)) return "the input changed in" + MeshState_difference(s.after, s.before);
    if (!s.made) return c.answers & kNull ? "" : "NULL";
    if (s.result == full.result) return "";
    if (s.result.face_offsets.size() <= 1) return c.answers & kEmpty ? "" : "an empty mesh";
    if (s.result == s.before && (c.answers & kCopy)) return "";
    return "a mesh that differs from the result in" + MeshState_difference(s.result, full.result);
  }
  if (c.kind == kSave) {
    if (!(s.after == s.before)) return "the save changed the mesh";
    if (s.ret == 1 && s.file == full.file) return "";
    if (s.ret == 0 && s.file == kOldContents && (c.answers & kOldFile)) return "";
    return s.ret == 1 ? "1 with another file" : "0 with the old file replaced";
  }
  if (s.ret == full.ret && s.after == full.after) return "";
  if (s.after == s.before && s.ret == 0 && (c.answers & kZeroUnchanged)) return "";
  if (s.after == s.before && s.ret == 1 && (c.answers & kOneUnchanged)) return "";
  if (s.after == s.before) return std::to_string(s.ret) + " with the mesh as it was";
  return std::to_string(s.ret) + " with a mesh that differs from the result in" +
         MeshState_difference(s.after, full.after) + " and from the input in" + MeshState_difference(s.after, s.before);
}

bool Same(const Seen& a, const Seen& b) {
  return a.ret == b.ret && a.after == b.after && a.made == b.made && a.result == b.result && a.file == b.file;
}

// Empty when the unrefused call gives something a refusal can be held to.
std::string Unusable(const Case& c, const Seen& full) {
  if (c.kind == kNewMesh && !(full.made && full.result.face_offsets.size() > 1)) return "no result unrefused";
  if (c.kind != kNewMesh && full.ret != 1) return "the unrefused call fails";
  if (c.kind == kInPlace && full.after == full.before) return "the unrefused call changes nothing";
  if (c.kind == kSave && full.file == kOldContents) return "the unrefused save wrote nothing";
  return "";
}

// ------------------------------------------------ calls on curves, instances, arrays and cable builders

// A call's inputs, made before the refusals are armed.
struct Inputs {
  ::Geometry* g = nullptr;
  ::Geometry* target = nullptr;
  ::Curves* c = nullptr;
  ::Instancing* inst = nullptr;
  ::CableBuilder* builder = nullptr;
  ::VectorArray* points = nullptr;
  ::Geometry* prototypes[2] = {nullptr, nullptr};
  ::ObjectPair objects[2] = {};
  uint32_t seed = 1;
  std::string script;
};

// What a call handed back: its answer and at most one new handle.
struct Handed {
  int32_t ret = 1;
  ::Geometry* g = nullptr;
  ::Curves* c = nullptr;
  ::Instancing* inst = nullptr;
  ::IntArray* ints = nullptr;
  ::VectorArray* vectors = nullptr;
  ::CableBuilder* builder = nullptr;
};

struct SetCase {
  const char* name;
  const char* calls;  // the export under test
  void (*make)(Inputs* x);
  Handed (*call)(Inputs& x);
  uint32_t answers;  // kNull, kEmpty (a set or array of nothing), kZeroUnchanged
};

template <class T>
void Put(std::string* out, const T* data, uint64_t n) {
  out->append(reinterpret_cast<const char*>(data), n * sizeof(T));
}
template <class T>
void Put(std::string* out, T v) {
  Put(out, &v, 1);
}

std::string Digest(const MeshState& m) {
  std::string d = "mesh";
  auto put = [&](const auto& v) {
    Put(&d, uint64_t{v.size()});
    Put(&d, v.data(), v.size());
  };
  put(m.positions), put(m.face_offsets), put(m.corner_points), put(m.normals), put(m.uvs), put(m.colors);
  put(m.corner_flags), put(m.attributes);
  Put(&d, m.has_normals), Put(&d, m.has_uvs), Put(&d, m.has_colors);
  return d;
}

// Points, curve sizes, closed flags and the content hash (every channel).
std::string Digest(const ::Curves* c, bool* empty = nullptr) {
  ZwCurves z{};
  Vevuvez_Curves_to_zw(c, &z);
  std::vector<float> x(z.point_count + 1), y(z.point_count + 1), w(z.point_count + 1);
  std::vector<int32_t> sizes(z.curve_count + 1), closed(z.curve_count + 1);
  ZwCurves full{z.curve_count, z.point_count, 0, 0, x.data(), y.data(), w.data(), sizes.data(), closed.data()};
  Vevuvez_Curves_to_zw(c, &full);
  std::string d = "curves";
  Put(&d, z.curve_count), Put(&d, z.point_count);
  Put(&d, x.data(), z.point_count), Put(&d, y.data(), z.point_count), Put(&d, w.data(), z.point_count);
  Put(&d, sizes.data(), z.curve_count), Put(&d, closed.data(), z.curve_count);
  Put(&d, Vevuvez_Curves_hash(c));
  if (empty) *empty = z.point_count == 0;
  return d;
}

// The per-instance arrays and the content signature (objects, weights,
// attributes, ids).
std::string Digest(const ::Instancing* s, bool* empty = nullptr) {
  const uint64_t n = Vevuvez_Instancing_count(s);
  std::string d = "instances";
  Put(&d, n);
  std::vector<float> v(3 * n + 3);
  for (auto get : {Vevuvez_Instancing_get_positions_xyz, Vevuvez_Instancing_get_rotations_xyz,
                   Vevuvez_Instancing_get_scales_xyz, Vevuvez_Instancing_get_normals_xyz}) {
    Put(&d, get(s, v.data(), n));
    Put(&d, v.data(), 3 * n);
  }
  Put(&d, Vevuvez_Instancing_content_signature(s));
  if (empty) *empty = n == 0;
  return d;
}

std::string Digest(const ::IntArray* a, bool* empty = nullptr) {
  const uint64_t n = Vevuvez_IntArray_len(a);
  std::vector<int32_t> v(n + 1);
  Vevuvez_IntArray_to_zw(a, v.data(), n);
  std::string d = "ints";
  Put(&d, n), Put(&d, v.data(), n);
  if (empty) *empty = n == 0;
  return d;
}

std::string Digest(const ::VectorArray* a, bool* empty = nullptr) {
  const uint64_t n = Vevuvez_VectorArray_len(a);
  std::vector<float> x(n + 1), y(n + 1), z(n + 1);
  Vevuvez_VectorArray_to_zw_soa(a, x.data(), y.data(), z.data(), n);
  std::string d = "vectors";
  Put(&d, n), Put(&d, x.data(), n), Put(&d, y.data(), n), Put(&d, z.data(), n);
  if (empty) *empty = n == 0;
  return d;
}

// A builder by what its last run left: strands and tube mesh, or none.
std::string Digest(const ::CableBuilder* b) {
  std::string d = "builder";
  ::Curves* strands = Vevuvez_CableBuilder_strands(b);
  ::Geometry* mesh = Vevuvez_CableBuilder_mesh(b, -1);
  d += strands ? Digest(strands) : "no strands";
  d += mesh ? Digest(MeshState_of(Native(mesh))) : "no mesh";
  Vevuvez_release_curves(strands);
  Duvezaz_uravovu_didoradu(mesh);
  return d;
}

std::string Digest(const Inputs& x) {
  std::string d;
  for (::Geometry* g : {x.g, x.target, x.prototypes[0], x.prototypes[1]})
    if (g) d += Digest(MeshState_of(Native(g)));
  if (x.c) d += Digest(x.c);
  if (x.inst) d += Digest(x.inst);
  if (x.builder) d += Digest(x.builder);
  if (x.points) d += Digest(x.points);
  return d;
}

struct SetSeen {
  bool refused = false;
  int32_t ret = 0;
  std::string before, after;
  bool made = false, empty = false;
  std::string result;
  std::string rerun;  // after a failure answer: the same call on the same inputs, unrefused
};

// What a call gave and left, in one string.
std::string Key(const SetSeen& s) { return std::to_string(s.ret) + "|" + s.after + "|" + s.result; }

// Digests the handle a call handed back, and releases it.
void Take(Handed& h, SetSeen* s) {
  s->ret = h.ret;
  s->made = h.g || h.c || h.inst || h.ints || h.vectors || h.builder;
  if (h.g) s->result = Digest(MeshState_of(Native(h.g))), s->empty = Vevuvez_Geometry_face_count(h.g) == 0;
  if (h.c) s->result = Digest(h.c, &s->empty);
  if (h.inst) s->result = Digest(h.inst, &s->empty);
  if (h.ints) s->result = Digest(h.ints, &s->empty);
  if (h.vectors) s->result = Digest(h.vectors, &s->empty);
  if (h.builder) s->result = Digest(h.builder);
  Duvezaz_uravovu_didoradu(h.g);
  Vevuvez_release_curves(h.c);
  Vevuvez_release_instancing(h.inst);
  Vevuvez_release_int_array(h.ints);
  Vevuvez_release_vector_array(h.vectors);
  Vevuvez_release_cable_builder(h.builder);
  h = Handed{};
}

void Release(Inputs& x) {
  for (::Geometry* g : {x.g, x.target, x.prototypes[0], x.prototypes[1]}) Duvezaz_uravovu_didoradu(g);
  Vevuvez_release_curves(x.c);
  Vevuvez_release_instancing(x.inst);
  Vevuvez_release_cable_builder(x.builder);
  Vevuvez_release_vector_array(x.points);
}

SetSeen Run(const SetCase& c, uint64_t n) {
  SetSeen s;
  Inputs x;
  c.make(&x);
  s.before = Digest(x);
  Handed h;
  {
    HeapFailScope fail(n);
    h = c.call(x);
    s.refused = n != 0 && fail.refused();
  }
  s.after = Digest(x);
  Take(h, &s);
  // A failure answer leaves the inputs as they were, caches included: the
  // same call on them gives the result (the builder's scene, a curve set's
  // length cache).
  const bool failure_answer = c.answers & kNull ? !s.made : s.ret == 0;
  if (s.refused && failure_answer && s.after == s.before) {
    SetSeen r;
    Handed h2 = c.call(x);
    r.after = Digest(x);
    Take(h2, &r);
    s.rerun = Key(r);
  }
  Release(x);
  return s;
}

bool Same(const SetSeen& a, const SetSeen& b) {
  return a.ret == b.ret && a.after == b.after && a.made == b.made && a.result == b.result;
}

std::string Unusable(const SetCase&, const SetSeen& full) {
  if (full.made) return full.empty ? "an empty result unrefused" : "";
  if (full.ret != 1) return "the unrefused call fails";
  return full.after == full.before ? "the unrefused call changes nothing" : "";
}

std::string Verdict(const SetCase& c, const SetSeen& full, const SetSeen& s) {
  if (!s.rerun.empty() && s.rerun != Key(full))
    return "after its failure answer, the same call on the same inputs gives another answer";
  if (full.made) {
    if (s.after != s.before) return "an input changed";
    if (!s.made) return c.answers & kNull ? "" : "NULL";
    if (s.result == full.result) return "";
    if (s.empty) return c.answers & kEmpty ? "" : "an empty set";
    return "a handle that differs from the result";
  }
  if (s.ret == full.ret && s.after == full.after) return "";
  if (s.after == s.before && s.ret == 0 && (c.answers & kZeroUnchanged)) return "";
  return std::to_string(s.ret) + (s.after == s.before ? " with the input as it was" : " with the input changed");
}

// -- the inputs, their sizes drawn with the inputs of the mesh calls

// A helix, a circle and a trefoil in one set.
::Curves* Curve_set() {
  const float r = 0.3f + 0.05f * static_cast<float>(g_draw.cube_segments);
  ::Curves* c = Vevuvez_Curves_create_helix(0.0f, 0.0f, 0.0f, r, 1.5f, 2.5f, 4 * g_draw.segments);
  for (::Curves* more : {Vevuvez_Curves_create_circle(0.3f, 0.2f, 0.1f, 2.0f * r, 3 * g_draw.rings),
                         Vevuvez_Curves_create_trefoil(0.0f, 0.5f, 0.0f, r, 6 * g_draw.segments)}) {
    Vevuvez_Curves_append(c, more);
    Vevuvez_release_curves(more);
  }
  return c;
}

::Geometry* Torus() {
  return Vevuvez_Geometry_create_torus(1.0f, 0.35f, g_draw.cylinder_segments, g_draw.rings);
}

// A plane of quads with a few faces taken out: holes and the outer border.
::Geometry* Holed_plane() {
  const int32_t n = g_draw.segments;
  ::Geometry* g = Vevuvez_Geometry_create_plane(2.0f, 2.0f, n, n);
  const int32_t holes[] = {n + 2, 3 * n + 4, n * (n / 2) + n / 2};
  Vevuvez_Geometry_delete_faces(g, holes, 3, 1);
  return g;
}

// A torus and a cube apart, both with UVs.
::Geometry* Two_parts() {
  ::Geometry* g = Torus();
  ::Geometry* b = Vevuvez_Geometry_create_cube(1, 1, 1, g_draw.cube_segments, g_draw.cube_segments, 2);
  Vevuvez_Geometry_translate(b, 2.8f, 0.2f, 0.0f);
  Vevuvez_Geometry_append(g, b);
  Duvezaz_uravovu_didoradu(b);
  Vevuvez_Geometry_uv_box(g);
  return g;
}

// Two prototypes (a small cube, a small sphere) as objects 1 and 2.
void Objects(Inputs* x) {
  x->prototypes[0] = Vevuvez_Geometry_create_cube(0.2f, 0.2f, 0.2f, 1, 1, 1);
  x->prototypes[1] = Vevuvez_Geometry_create_sphere(0.1f, 4, 6);
  x->objects[0] = ::ObjectPair{reinterpret_cast<void*>(uintptr_t{1}), x->prototypes[0]};
  x->objects[1] = ::ObjectPair{reinterpret_cast<void*>(uintptr_t{2}), x->prototypes[1]};
  x->seed = g_draw.slice_seed;
}

ScatterOptions Scatter_options(uint32_t seed) {
  ScatterOptions o{};
  o.density = 0.25f, o.attempts = 10, o.seed = seed, o.scale = 1.0f, o.align = 1.0f;
  o.up[1] = 1.0f;
  o.min_radius = 0.1f, o.max_radius = 1.0f, o.sampler_setting = 0.5f, o.radius_levels = 4, o.level_spacing = 0.05f;
  o.weight_strength = 1.0f, o.weight_contrast = 1.0f, o.variation = -1.0f, o.uv_subdivisions = 1;
  return o;
}

// A 4 x 4 x 2 lattice of cubes, the defaults otherwise.
ArrayOptions Lattice_options(uint32_t seed, float spacing) {
  ArrayOptions o{};
  o.dimensions = 3;
  o.count_x = 4, o.count_y = 2, o.count_z = 4;
  o.axis_x[0] = o.axis_y[1] = o.axis_z[2] = 1.0f;
  for (int k = 0; k < 3; ++k) {
    o.spacing[k] = spacing;
    o.scale_step[k] = o.row_scale[k] = o.layer_scale[k] = 1.0f;
    o.sphere_radii[k] = 2.0f;
  }
  o.radius = 2.0f, o.sweep_angle = 360.0f, o.turns = 1.0f;
  o.orient = 1, o.seed = seed, o.include_first = 1, o.range_end = 1.0f, o.every_nth = 1, o.keep_probability = 1.0f;
  o.rotation_jitter[1] = 30.0f;
  return o;
}

// Instances at drawn heights with drawn normals.
::Instancing* Drawn_instances(uint32_t seed) {
  Rng rng(seed);
  const uint64_t n = 40 + rng.below(40);
  std::vector<float> p(3 * n), q(3 * n);
  for (uint64_t i = 0; i < 3 * n; ++i) p[i] = rng.uniform(-2.0f, 2.0f), q[i] = rng.uniform(-1.0f, 1.0f);
  ::Instancing* s = Vevuvez_Instancing_create();
  Vevuvez_Instancing_resize(s, n);
  Vevuvez_Instancing_set_positions_xyz(s, p.data(), n);
  Vevuvez_Instancing_set_normals_xyz(s, q.data(), n);
  return s;
}

Handed New(::Curves* c) { return Handed{1, nullptr, c}; }
Handed New(::Instancing* s) { return Handed{1, nullptr, nullptr, s}; }
Handed New(::IntArray* a) { return Handed{1, nullptr, nullptr, nullptr, a}; }
Handed New(::VectorArray* a) { return Handed{1, nullptr, nullptr, nullptr, nullptr, a}; }
Handed New(::CableBuilder* b) { return Handed{1, nullptr, nullptr, nullptr, nullptr, nullptr, b}; }
Handed Answer(int32_t r) { return Handed{r}; }

const SetCase kSetCases[] = {
    {"uniform_scatter", "Vevuvez_Instancing_uniform_scatter",
     [](Inputs* x) { x->g = Torus(), Objects(x); }, [](Inputs& x) {
       const ScatterOptions o = Scatter_options(x.seed);
       return New(Vevuvez_Instancing_uniform_scatter(x.g, x.objects, 2, &o));
     }, kNull},
    {"uv_scatter", "Vevuvez_Instancing_uv_scatter", [](Inputs* x) { x->g = Two_parts(), Objects(x); },
     [](Inputs& x) {
       const ScatterOptions o = Scatter_options(x.seed);
       return New(Vevuvez_Instancing_uv_scatter(x.g, x.objects, 2, &o));
     }, kNull},
    {"path_scatter", "Vevuvez_Instancing_path_scatter", [](Inputs* x) { x->c = Curve_set(), Objects(x); },
     [](Inputs& x) { return New(Vevuvez_Instancing_path_scatter(x.c, x.objects, 2, nullptr)); }, kNull},
    {"planar_grid_scatter", "Vevuvez_Instancing_planar_grid_scatter",
     [](Inputs* x) { x->g = Vevuvez_Geometry_create_cube(2, 1, 2, 2, 1, 2), Objects(x); },
     [](Inputs& x) { return New(Vevuvez_Instancing_planar_grid_scatter(x.g, x.objects, 2, nullptr)); }, kNull},
    {"volume_scatter", "Vevuvez_Instancing_volume_scatter", [](Inputs* x) { x->g = Torus(), Objects(x); },
     [](Inputs& x) { return New(Vevuvez_Instancing_volume_scatter(x.g, x.objects, 2, nullptr)); }, kNull},
    {"partition_fill", "Vevuvez_Instancing_partition_fill", [](Inputs* x) { x->g = Torus(), Objects(x); },
     [](Inputs& x) { return New(Vevuvez_Instancing_partition_fill(x.g, x.objects, 2, nullptr)); }, kNull},
    {"array, a lattice", "Vevuvez_Instancing_array", Objects, [](Inputs& x) {
       const ArrayOptions o = Lattice_options(x.seed, 1.1f);
       return New(Vevuvez_Instancing_array(x.objects, 2, &o));
     }, kNull},
    {"stack", "Vevuvez_Instancing_stack", Objects, [](Inputs& x) {
       const StackOptions o{{0, 0, 0}, {0, 1, 0}, 6 + g_draw.cube_segments, 0.0f, 0.01f, 1.0f, 20.0f, 5.0f, 0.02f,
                            0.0f, static_cast<int32_t>(x.seed >> 1)};
       return New(Vevuvez_Instancing_stack(x.objects, 2, &o));
     }, kNull},
    // A lattice of cubes closer than their size, lifted onto each other.
    {"stack_on_supports", "Vevuvez_Instancing_stack_on_supports",
     [](Inputs* x) {
       Objects(x);
       const ArrayOptions o = Lattice_options(x->seed, 0.15f);
       x->inst = Vevuvez_Instancing_array(x->objects, 1, &o);
     },
     [](Inputs& x) { return Answer(Vevuvez_Instancing_stack_on_supports(x.inst, nullptr, nullptr)); },
     kZeroUnchanged},
    {"select_by_height", "Vevuvez_Instancing_select_by_height",
     [](Inputs* x) { x->inst = Drawn_instances(g_draw.slice_seed); },
     [](Inputs& x) { return New(Vevuvez_Instancing_select_by_height(x.inst, 0.2f, 0.7f, 0.0f, 1.0f, 0.0f, 0)); },
     kNull},
    {"select_by_proximity", "Vevuvez_Instancing_select_by_proximity",
     [](Inputs* x) {
       x->inst = Drawn_instances(g_draw.slice_seed);
       const float p[] = {0.0f, 0.0f, 0.0f, 1.0f, 1.0f, -1.0f};
       x->points = Vevuvez_VectorArray_from_xyz(p, 2);
     },
     [](Inputs& x) { return New(Vevuvez_Instancing_select_by_proximity(x.inst, x.points, 1.2f, 0.0f, 0)); }, kNull},
    {"copy_vertex_colors", "Vevuvez_Geometry_copy_vertex_colors",
     [](Inputs* x) {
       x->g = Torus();
       Vevuvez_Geometry_random_hsv_colors(x->g, 5, nullptr);
     },
     [](Inputs& x) { return New(Vevuvez_Geometry_copy_vertex_colors(x.g)); }, kNull | kEmpty},
    {"curves copy", "Vevuvez_Curves_copy", [](Inputs* x) { x->c = Curve_set(); },
     [](Inputs& x) { return New(Vevuvez_Curves_copy(x.c)); }, kNull},
    {"curves resample, adaptive", "Vevuvez_Curves_resample", [](Inputs* x) { x->c = Curve_set(); },
     [](Inputs& x) { return New(Vevuvez_Curves_resample(x.c, 0.05f, 1, 1)); }, kNull},
    {"curves resample, uniform", "Vevuvez_Curves_resample", [](Inputs* x) { x->c = Curve_set(); },
     [](Inputs& x) { return New(Vevuvez_Curves_resample(x.c, 0.07f, 0, 0)); }, kNull},
    {"curves shrinkwrap", "Vevuvez_Curves_shrinkwrap",
     [](Inputs* x) { x->c = Curve_set(), x->target = Torus(); },
     [](Inputs& x) { return New(Vevuvez_Curves_shrinkwrap(x.c, x.target, 0, 0.0f, 1.0f, 0.0f, 0.02f, 0.0f)); }, kNull},
    {"curves detangle", "Vevuvez_Curves_detangle", [](Inputs* x) { x->c = Curve_set(); },
     [](Inputs& x) {
       return New(Vevuvez_Curves_detangle(x.c, 0.1f, 10, 0.5f, 1, 0.0f, 0.0f, 1.0f, 0.0f, 0.2f));
     }, kNull},
    {"curves create_boundary", "Vevuvez_Curves_create_boundary", [](Inputs* x) { x->g = Holed_plane(); },
     [](Inputs& x) { return New(Vevuvez_Curves_create_boundary(x.g, 0.01f)); }, kNull},
    {"curves cross_section", "Vevuvez_Curves_cross_section", [](Inputs* x) { x->g = Torus(); },
     [](Inputs& x) {
       return New(Vevuvez_Curves_cross_section(x.g, 0.0f, 0.0f, 0.0f, 20.0f, 10.0f, 0.0f, 1, 1e-5f, 1e-4f, 1));
     }, kNull},
    {"curves create_wireframe", "Vevuvez_Curves_create_wireframe", [](Inputs* x) { x->g = Two_parts(); },
     [](Inputs& x) { return New(Vevuvez_Curves_create_wireframe(x.g, 0.0f)); }, kNull},
    {"cable builder", "Vevuvez_CableBuilder_create", [](Inputs*) {},
     [](Inputs&) { return New(Vevuvez_CableBuilder_create()); }, kNull},
    {"cable run", "Vevuvez_CableBuilder_run",
     [](Inputs* x) {
       x->builder = Vevuvez_CableBuilder_create();
       // One short helix: some presets grow many strands from each curve.
       ::Curves* base = Vevuvez_Curves_create_helix(0.0f, 0.0f, 0.0f, 0.4f, 1.0f, 1.5f, 2 * g_draw.segments);
       Vevuvez_CableBuilder_set_base(x->builder, base);
       Vevuvez_release_curves(base);
       const uint32_t presets = static_cast<uint32_t>(Vevuvez_Cables_preset_count());
       x->script = Vevuvez_Cables_preset_script(static_cast<int32_t>(g_draw.slice_seed % presets));
     },
     [](Inputs& x) { return Answer(Vevuvez_CableBuilder_run(x.builder, x.script.c_str(), 0, 0.0f, 0.0f, 5)); },
     kZeroUnchanged},
};

// The number of allocations the call makes: the largest n still refused,
// found by doubling and halving.
template <class C>
uint64_t Allocations(const C& c) {
  uint64_t lo = 0, hi = 1;  // lo is refused (or 0), hi is not yet known
  while (hi < kMostAllocations && Run(c, hi).refused) lo = hi, hi *= 2;
  while (hi - lo > 1) {
    const uint64_t mid = lo + (hi - lo) / 2;
    (Run(c, mid).refused ? lo : hi) = mid;
  }
  return lo;
}

std::vector<uint64_t> Refusals(uint64_t allocations, Rng* rng) {
  std::vector<uint64_t> out;
  if (allocations <= kAllRefused) {
    for (uint64_t n = 1; n <= allocations; ++n) out.push_back(n);
    return out;
  }
  for (uint64_t n = 1; n <= kFirstRefused; ++n) out.push_back(n);
  out.push_back(allocations);
  for (uint64_t k = 0; k < kDrawnRefused; ++k)
    out.push_back(kFirstRefused + 1 + (rng->next() % (allocations - kFirstRefused)));
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// One case: the unrefused call twice, then the refusals, each followed by
// the same call unrefused, which must give what the second unrefused call
// gave (nothing a refusal leaves behind may change a later call). Returns
// at the first unsound refusal, which says enough.
template <class C>
void Sweep(const C& c, Rng* rng) {
  SCOPED_TRACE(c.name);
  const auto full = Run(c, 0);
  const std::string unusable = Unusable(c, full);
  ASSERT_TRUE(unusable.empty()) << unusable;
  const auto again = Run(c, 0);
  const uint64_t allocations = Allocations(c);
  ASSERT_GT(allocations, 0u) << "the call takes no engine memory";
  for (const uint64_t n : Refusals(allocations, rng)) {
    const auto s = Run(c, n);
    if (!s.refused) {
      // A call that keeps a cache between calls (the scatters' sampler)
      // makes fewer allocations once it is warm: this run was unrefused.
      ASSERT_TRUE(Same(s, full) || Same(s, again))
          << "allocation " << n << " of " << allocations << " was never asked for, yet the answer differs";
      continue;
    }
    const std::string wrong = Verdict(c, full, s);
    ASSERT_TRUE(wrong.empty()) << "allocation " << n << " of " << allocations << " refused: " << wrong;
    ASSERT_TRUE(Same(Run(c, 0), again)) << "after allocation " << n << " of " << allocations
                                        << " was refused, the same call unrefused gives another answer";
  }
}

// The exports whose own comment in the public header (the comment right
// above the declaration) gives an answer for memory running short.
std::vector<std::string> Exports_with_a_memory_answer() {
  std::ifstream f(BRIM_PUBLIC_HEADER, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  std::string comment;
  size_t at = 0;
  while (at < text.size()) {
    const size_t open = text.find("/*", at), decl = text.find("SF_API", at);
    if (open == std::string::npos && decl == std::string::npos) break;
    if (open < decl) {
      const size_t close = text.find("*/", open);
      if (close == std::string::npos) break;
      // The comment counts only for a declaration that follows it directly.
      const size_t next = text.find_first_not_of(" \t\r\n", close + 2);
      comment = next != std::string::npos && text.compare(next, 6, "SF_API") == 0
                    ? text.substr(open, close - open)
                    : std::string();
      at = close + 2;
      continue;
    }
    const size_t paren = text.find('(', decl);
    if (paren == std::string::npos) break;
    size_t name_end = paren;
    while (name_end > decl && text[name_end - 1] == ' ') --name_end;
    size_t name_start = name_end;
    while (name_start > decl && (std::isalnum(static_cast<unsigned char>(text[name_start - 1])) ||
                                 text[name_start - 1] == '_'))
      --name_start;
    std::string lower = comment;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // "memory runs short", "no memory", "cannot be allocated", ...
    for (const char* phrase : {"memory", "allocat"}) {
      if (lower.find(phrase) != std::string::npos) {
        out.push_back(text.substr(name_start, name_end - name_start));
        break;
      }
    }
    comment.clear();
    at = paren;
  }
  return out;
}

// Exports with a memory answer that this file does not run fail here: a new
// export that states one joins the tables.
TEST(AllocFailureExports, EveryExportWithAMemoryAnswerIsSwept) {
  std::set<std::string> swept;
  for (const Case& c : kCases) swept.insert(c.calls);
  for (const SetCase& c : kSetCases) swept.insert(c.calls);
  const std::vector<std::string> stated = Exports_with_a_memory_answer();
  EXPECT_GT(stated.size(), 20u) << "the header's comments were not read from " << BRIM_PUBLIC_HEADER;
  for (const std::string& name : stated)
    EXPECT_TRUE(swept.count(name)) << name << " gives a memory answer but is not swept";
}

TEST(AllocFailureExports, SetCallsGiveTheResultOrTheFailureAnswer) {
  g_draw = Draw{};
  Rng rng(0xA110CA7Fu);
  for (const SetCase& c : kSetCases) Sweep(c, &rng);
}

// The same on inputs of drawn sizes, placements and seeds.
TEST(AllocFailureExports, SetCallsOnDrawnInputsGiveTheResultOrTheFailureAnswer) {
  Rng rng(0x5EED0209u);
  for (int round = 0; round < 2; ++round) {
    g_draw.cube_segments = rng.uniform_int(2, 5);
    g_draw.rings = rng.uniform_int(6, 10);
    g_draw.segments = rng.uniform_int(8, 14);
    g_draw.cylinder_segments = rng.uniform_int(12, 32);
    g_draw.slice_seed = static_cast<uint32_t>(rng.next());
    SCOPED_TRACE("round " + std::to_string(round) + ": seed " + std::to_string(g_draw.slice_seed));
    for (const SetCase& c : kSetCases) Sweep(c, &rng);
  }
  g_draw = Draw{};
}

TEST(AllocFailureExports, EveryRefusalGivesTheResultOrTheFailureAnswer) {
  g_draw = Draw{};
  Rng rng(0xA110CA7Eu);
  for (const Case& c : kCases) Sweep(c, &rng);
}

// The same calls on inputs of drawn sizes and cuts of drawn placement.
TEST(AllocFailureExports, DrawnInputsGiveTheResultOrTheFailureAnswer) {
  Rng rng(0x5EED0203u);
  for (int round = 0; round < 2; ++round) {
    g_draw.cube_segments = rng.uniform_int(2, 5);
    g_draw.rings = rng.uniform_int(6, 10);
    g_draw.segments = rng.uniform_int(8, 14);
    g_draw.cylinder_segments = rng.uniform_int(12, 32);
    g_draw.slice_seed = static_cast<uint32_t>(rng.next());
    g_draw.slice_position = rng.uniform(0.25f, 0.75f);
    g_draw.mirror_tilt = rng.uniform(-0.5f, 0.5f);
    SCOPED_TRACE("round " + std::to_string(round) + ": cube of " + std::to_string(g_draw.cube_segments) +
                 ", spheres of " + std::to_string(g_draw.rings) + " x " + std::to_string(g_draw.segments) +
                 ", cylinder of " + std::to_string(g_draw.cylinder_segments));
    for (const Case& c : kCases) Sweep(c, &rng);
  }
  g_draw = Draw{};
}

}  // namespace
}  // namespace brim::test
