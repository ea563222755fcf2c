// Exports whose header gives a failure answer, with the engine heap's
// allocations of one call refused in turn: the call must hand back its
// result (the unrefused call's, here the reference) or exactly the failure
// answer its header gives, never a mesh that is neither (a partly filled,
// half simplified, channel-less or otherwise different mesh, or a 1 with
// other UVs). New-mesh calls leave their input as it was; in-place calls
// that answer 0 leave the mesh as it was; saves write the whole file or
// keep the old one.
//
// The inputs carry UVs, colours, hard edges and, where dressed, named
// attributes, so a channel step that gives up shows. A call of few
// allocations has every one refused; past kAllRefused the refusals are the
// first ones, the last one and a draw with a fixed seed, to keep the run
// short.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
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
struct Extra {
  std::string path;             // saves: a file holding kOldContents
  ::IntArray* edges = nullptr;  // the bevel: the cube's sharp edges
  ::Geometry* other = nullptr;  // the boolean: its second operand
};

struct Outcome {
  int32_t ret = 1;
  ::Geometry* made = nullptr;
};

struct Case {
  const char* name;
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
    {"fill_holes", Open_cylinder, kNewMesh, kNull,
     [](::Geometry* g, const Extra&) { return Made(Vevuvez_Geometry_fill_holes(g, 1, 1)); }},
    {"fill_holes as polygons", Open_cylinder, kNewMesh, kNull,
     [](::Geometry* g, const Extra&) { return Made(Vevuvez_Geometry_fill_holes(g, 0, 0)); }},
    {"remesh_isotropic", Small_sphere, kNewMesh, kEmpty | kNull,
     [](::Geometry* g, const Extra&) {
       return Made(Vevuvez_Geometry_remesh_isotropic(g, 0.0f, 300, 2, 40.0f, 0, 0.0f, 0));
     }},
    // With the input's points welded first: a weld refused its memory
    // once left the input as it was and the remesh went on.
    {"remesh_isotropic_welded", Loose_cube, kNewMesh, kEmpty | kNull,
     [](::Geometry* g, const Extra&) {
       return Made(Vevuvez_Geometry_remesh_isotropic(g, 0.0f, 200, 2, 40.0f, 1, 1e-3f, 0));
     }},
    {"remesh_poisson", Small_sphere, kNewMesh, kEmpty | kNull,
     [](::Geometry* g, const Extra&) {
       RemeshPoissonOptions o{300, 2.0f, 2, 30.0f, 0.5f, 1, 0, 0};
       return Made(Vevuvez_Geometry_remesh_poisson(g, &o));
     }},
    {"remesh_sdf", Small_sphere, kNewMesh, kEmpty | kNull,
     [](::Geometry* g, const Extra&) { return Made(Vevuvez_Geometry_remesh_sdf(g, 0.0f, 3.0f, 12, 12, 0.0f, 0, 0)); }},
    {"remesh_quads", Small_sphere, kNewMesh, kNull,
     [](::Geometry* g, const Extra&) {
       QuadRemeshApiOptions o{60, 0.0f, 30.0f, 1, 1, 1, 1, 0};
       return Made(Vevuvez_Geometry_remesh_quads(g, &o));
     }},
    {"simplify", Sphere, kNewMesh, kCopy | kNull,
     [](::Geometry* g, const Extra&) { return Made(Vevuvez_Geometry_simplify(g, 0.3f, 0.01f)); }},
    {"slice, one plane", Cube, kNewMesh, kEmpty | kNull,
     [](::Geometry* g, const Extra&) {
       const SliceOptions o = Slice_options(0);
       return Made(Vevuvez_Geometry_slice(g, &o));
     }},
    {"slice, several planes", Cube, kNewMesh, kEmpty | kNull,
     [](::Geometry* g, const Extra&) {
       const SliceOptions o = Slice_options(1);
       return Made(Vevuvez_Geometry_slice(g, &o));
     }},
    {"mirror_cut", Cube, kNewMesh, kEmpty | kNull,
     [](::Geometry* g, const Extra&) {
       return Made(Vevuvez_Geometry_mirror_cut(g, 1.0f, g_draw.mirror_tilt, 0.0f, 0.4f, 1, 1, 1, 1, 1e-4f));
     }},
    {"planar_cut, two planes capped", Cube, kNewMesh, kEmpty | kNull,
     [](::Geometry* g, const Extra&) {
       return Made(Vevuvez_Geometry_planar_cut(g, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, g_draw.mirror_tilt, 0.0f,
                                               0.05f, 2, 0.3f, 0, 1, 1, g_draw.slice_position, 0));
     }},
    {"triangulate_mesh, exact ear clipping", Cube, kNewMesh, kEmpty | kNull,
     [](::Geometry* g, const Extra&) { return Made(Vevuvez_Geometry_triangulate_mesh(g, 2)); }},
    {"optimize", Cube, kNewMesh, kEmpty | kNull,
     [](::Geometry* g, const Extra&) { return Made(Vevuvez_Geometry_optimize(g)); }},
    {"fracture", Cube, kNewMesh, kEmpty | kNull,
     [](::Geometry* g, const Extra&) { return Made(Vevuvez_Geometry_fracture(g, nullptr)); }},
    {"boolean of an open operand", Open_cylinder, kNewMesh, kEmpty | kNull,
     [](::Geometry* g, const Extra& x) { return Made(Ridazed_Ozovivuv_odozude(g, x.other, 1, nullptr)); }},
    {"uv_auto_unwrap", Coloured_sphere, kInPlace, kZeroUnchanged,
     [](::Geometry* g, const Extra&) { return Ret(Vevuvez_Geometry_uv_auto_unwrap(g, nullptr)); }},
    {"uv_unfold", Coloured_sphere, kInPlace, kZeroUnchanged,
     [](::Geometry* g, const Extra&) { return Ret(Vevuvez_Geometry_uv_unfold(g, 0, 0)); }},
    {"uv_seam", Cube, kInPlace, kZeroUnchanged,
     [](::Geometry* g, const Extra&) { return Ret(Vevuvez_Geometry_uv_seam(g, 66.0f, 0, 1)); }},
    {"uv_pack", Cube, kInPlace, kZeroUnchanged,
     [](::Geometry* g, const Extra&) { return Ret(Vevuvez_Geometry_uv_pack(g, 0.01f, 1, 1)); }},
    {"subdivide", Cube, kInPlace, kZeroUnchanged,
     [](::Geometry* g, const Extra&) { return Ret(Vevuvez_Geometry_subdivide(g, 1, 1)); }},
    {"weld", Touching_cubes, kInPlace, kOneUnchanged,
     [](::Geometry* g, const Extra&) { return Ret(Vevuvez_Geometry_weld(g, 1e-3f)); }},
    {"bevel_edges, carved", Cube, kInPlace, kOneUnchanged,
     [](::Geometry* g, const Extra& x) { return Ret(Vevuvez_Geometry_bevel_edges(g, x.edges, nullptr)); }},
    {"bevel_edges, two segments", Cube, kInPlace, kOneUnchanged,
     [](::Geometry* g, const Extra& x) {
       const BevelEdgesOptions o{0.05f, 2, 0.5f, 0, 1, 3};
       return Ret(Vevuvez_Geometry_bevel_edges(g, x.edges, &o));
     }},
    {"inset_faces each alone", Cube, kInPlace, kZeroUnchanged | kOneUnchanged,
     [](::Geometry* g, const Extra&) { return Ret(Vevuvez_Geometry_inset_faces(g, kSomeFaces, 7, 0.05f, 1)); }},
    {"extrude_faces, every face", Cube, kInPlace, kZeroUnchanged | kOneUnchanged,
     [](::Geometry* g, const Extra&) {
       return Ret(Vevuvez_Geometry_extrude_faces(g, nullptr, 0, 0.1f, 0.0f, 0.0f, 1));
     }},
    {"shell", Cube, kInPlace, kOneUnchanged,
     [](::Geometry* g, const Extra&) { return Ret(Vevuvez_Geometry_shell(g, 0.05f, 0.0f, 1)); }},
    {"poke_faces", Cube, kInPlace, kZeroUnchanged | kOneUnchanged,
     [](::Geometry* g, const Extra&) { return Ret(Vevuvez_Geometry_poke_faces(g, kSomeFaces, 7, 0.1f, 2)); }},
    {"save STL", Cube, kSave, kOldFile,
     [](::Geometry* g, const Extra& x) { return Ret(Vevuvez_Geometry_save(g, x.path.c_str(), 0)); }, ".stl"},
    {"save GLB", Cube, kSave, kOldFile,
     [](::Geometry* g, const Extra& x) { return Ret(Vevuvez_Geometry_save(g, x.path.c_str(), 0)); }, ".glb"},
    {"save OBJ", Cube, kSave, kOldFile,
     [](::Geometry* g, const Extra& x) { return Ret(Vevuvez_Geometry_save(g, x.path.c_str(), 0)); }, ".obj"},
    {"save PLY", Cube, kSave, kOldFile,
     [](::Geometry* g, const Extra& x) { return Ret(Vevuvez_Geometry_save(g, x.path.c_str(), 0)); }, ".ply"},
    {"save FBX", Cube, kSave, kOldFile,
     [](::Geometry* g, const Extra& x) { return Ret(Vevuvez_Geometry_save(g, x.path.c_str(), 0)); }, ".fbx"},
    {"save USDA", Cube, kSave, kOldFile,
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

// The number of allocations the call makes: the largest n still refused,
// found by doubling and halving.
uint64_t Allocations(const Case& c) {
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

// One case: the unrefused call, then the refusals; returns at the first
// unsound one, which says enough (later ones mostly repeat it).
void Sweep(const Case& c, Rng* rng) {
  SCOPED_TRACE(c.name);
  const Seen full = Run(c, 0);
  if (c.kind == kNewMesh) {
    ASSERT_TRUE(full.made && full.result.face_offsets.size() > 1) << "no result unrefused";
  }
  if (c.kind != kNewMesh) {
    ASSERT_EQ(full.ret, 1) << "the unrefused call fails";
  }
  if (c.kind == kInPlace) {
    ASSERT_FALSE(full.after == full.before) << "the unrefused call changes nothing";
  }
  if (c.kind == kSave) {
    ASSERT_NE(full.file, kOldContents) << "the unrefused save wrote nothing";
  }
  const uint64_t allocations = Allocations(c);
  ASSERT_GT(allocations, 0u) << "the call takes no engine memory";
  for (const uint64_t n : Refusals(allocations, rng)) {
    const Seen s = Run(c, n);
    ASSERT_TRUE(s.refused) << "allocation " << n << " of " << allocations << " was never asked for";
    const std::string wrong = Verdict(c, full, s);
    ASSERT_TRUE(wrong.empty()) << "allocation " << n << " of " << allocations << " refused: " << wrong;
  }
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
