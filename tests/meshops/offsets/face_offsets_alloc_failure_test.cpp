// The face offsets (poke, inset, shell) and the face extrusion, with each of
// their heap allocations refused in turn. They report nothing, so a run
// that cannot finish, its fresh normals and finished UVs included, must
// leave the mesh exactly as it was; a run that goes on must give the full
// result, never that of another path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "meshops/extrude/extrude.h"
#include "meshops/offsets/offsets.h"
#include "support/alloc_failure.h"
#include "support/mesh_fixtures.h"
#include "support/random.h"

namespace brim::test {
namespace {

std::vector<int32_t> g_faces = {0, 2, 2, 5};
std::vector<int32_t> g_every_other = {0, 2, 4, 6, 8};

void Cube(Geometry* g) {
  Mesh_unit_cube(g);
  Mesh_dress(g, true);
}

// The cube without its top: an open box, so the shell has a rim.
void Open_box(Geometry* g) {
  PolyMesh box = PolyMesh_cube(0, 1);
  box.faces.erase(box.faces.begin() + 1);
  Mesh_set(g, box);
  Mesh_dress(g, true);
}

// UVs per point from the grid's own plane, so the new points' UVs come from
// the face frames and the finishing pass turns them per corner.
void Point_uvs(Geometry* g) {
  const uint64_t n = Geometry_point_count(g);
  ASSERT_TRUE(VectorArray_resize(&g->uvs, n));
  for (uint64_t p = 0; p < n; ++p) {
    const Vec3 q = VectorArray_get(&g->positions, p);
    VectorArray_set(&g->uvs, p, Vec3{0.25f * q.x + 0.05f * q.y, 0.3f * q.y, 0.0f});
  }
  g->has_uvs = 1;
}

// A 3 x 3 grid of quads with per-point UVs and no normals: the inset and
// the extrusion make fresh ones.
void Grid_point_uvs(Geometry* g) {
  Mesh_grid(g, 3, 3, false);
  Point_uvs(g);
}

// The same grid dressed (normals, colours, flags, attributes) and its UVs
// per point again.
void Grid_dressed_point_uvs(Geometry* g) {
  Mesh_grid(g, 3, 3, false);
  Mesh_dress(g, true);
  Point_uvs(g);
}

// An open grid without UVs, flags or attributes, only normals and
// per-point colours: extruding every face copies it in whole layers.
void Plain_grid(Geometry* g) {
  Mesh_grid(g, 3, 2, false);
  Mesh_dress(g, false);
  VectorArray_free(&g->uvs);
  g->has_uvs = 0;
  PodArray_free(AsPod(&g->corner_flags));
}

// A run over the listed faces, or over every face of the mesh; the lists
// are read through views, so they take no engine memory.
#define ON_FACES(faces, call)                \
  [](Geometry* g) {                          \
    const IntArray f = IntArray_view(faces); \
    call;                                    \
    return 1;                                \
  }

#define ON_ALL(call)                                                          \
  [](Geometry* g) {                                                           \
    std::vector<int32_t> all(Geometry_face_count(g));                         \
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int32_t>(i); \
    const IntArray f = IntArray_view(all);                                    \
    call;                                                                     \
    return 1;                                                                 \
  }

const AllocFailureCase kCases[] = {
    {"poke in four segments", Cube, ON_FACES(g_faces, Offset_poke_faces_profile(g, &f, 0.2f, 4, nullptr)), false},
    {"extrude some faces in three segments", Cube,
     ON_FACES(g_faces, MeshOps_extrude_faces_profile(g, &f, 0.5f, 0.0f, 0.1f, 3, nullptr)), false},
    {"inset some faces of the cube as a region", Cube, ON_FACES(g_faces, Offset_inset_faces(g, &f, 0.1f, 0)), false},
    {"inset some faces of the cube each alone", Cube, ON_FACES(g_faces, Offset_inset_faces(g, &f, 0.1f, 1)), false},
    {"inset the grid as a region, UVs per point", Grid_point_uvs, ON_ALL(Offset_inset_faces(g, &f, 0.2f, 0)),
     false},
    {"inset every grid face alone, UVs per point", Grid_point_uvs, ON_ALL(Offset_inset_faces(g, &f, 0.2f, 1)),
     false},
    {"inset every other grid face alone, dressed", Grid_dressed_point_uvs,
     ON_FACES(g_every_other, Offset_inset_faces(g, &f, 0.15f, 1)), false},
    {"extrude every other grid face, UVs per point", Grid_point_uvs,
     ON_FACES(g_every_other, MeshOps_extrude_faces_profile(g, &f, 0.4f, 0.0f, 0.1f, 2, nullptr)), false},
    {"extrude every other grid face without inset, dressed", Grid_dressed_point_uvs,
     ON_FACES(g_every_other, MeshOps_extrude_faces_profile(g, &f, 0.4f, 0.1f, 0.0f, 1, nullptr)), false},
    {"extrude every face of the closed cube", Cube,
     ON_ALL(MeshOps_extrude_faces_profile(g, &f, 0.3f, 0.0f, 0.1f, 1, nullptr)), false},
    {"extrude every face of the plain grid", Plain_grid,
     ON_ALL(MeshOps_extrude_faces_profile(g, &f, 0.3f, 0.0f, 0.1f, 2, nullptr)), false},
    {"extrude every face of the grid with UVs", Grid_point_uvs,
     ON_ALL(MeshOps_extrude_faces_profile(g, &f, 0.3f, 0.0f, 0.1f, 1, nullptr)), false},
    {"shell of the grid, UVs per point", Grid_point_uvs,
     [](Geometry* g) {
       Offset_shell(g, 0.2f, 0.0f, 0);
       return 1;
     },
     false},
    {"shell of the open box, even thickness", Open_box,
     [](Geometry* g) {
       Offset_shell(g, 0.2f, 0.5f, 1);
       return 1;
     },
     false},
    {"shell of the closed cube along its normals", Cube,
     [](Geometry* g) {
       Offset_shell(g, 0.1f, -1.0f, 0);
       return 1;
     },
     false},
};

TEST(FaceOffsetsAllocFailure, RunsCompleteOrLeaveTheMeshAsItWas) {
  for (const AllocFailureCase& c : kCases) AllocFailure_sweep(c);
}

// A range of small inputs drawn with a fixed seed: grid sizes, quads or
// triangles, UVs per point or per corner, with or without normals, the
// face subset and the amounts, each under every operation above.
struct Draw {
  uint32_t nx = 1, ny = 1;
  bool triangles = false, point_uvs = false, normals = false;
  std::vector<int32_t> faces;
  float amount = 0.1f, depth = 0.3f;
};
Draw g_draw;

void Drawn_grid(Geometry* g) {
  Mesh_grid(g, g_draw.nx, g_draw.ny, g_draw.triangles);
  Mesh_dress(g, true);
  if (g_draw.point_uvs) Point_uvs(g);
  if (!g_draw.normals) {
    VectorArray_free(&g->normals);
    g->has_normals = 0;
  }
}

const AllocFailureCase kDrawnCases[] = {
    {"inset as a region", Drawn_grid, ON_FACES(g_draw.faces, Offset_inset_faces(g, &f, g_draw.amount, 0)), false},
    {"inset each face", Drawn_grid, ON_FACES(g_draw.faces, Offset_inset_faces(g, &f, g_draw.amount, 1)), false},
    {"extrude the subset", Drawn_grid,
     ON_FACES(g_draw.faces, MeshOps_extrude_faces_profile(g, &f, g_draw.depth, 0.0f, g_draw.amount, 2, nullptr)),
     false},
    {"extrude every face", Drawn_grid,
     ON_ALL(MeshOps_extrude_faces_profile(g, &f, g_draw.depth, 0.0f, g_draw.amount, 1, nullptr)), false},
    {"shell", Drawn_grid,
     [](Geometry* g) {
       Offset_shell(g, g_draw.depth, 0.0f, 0);
       return 1;
     },
     false},
};

TEST(FaceOffsetsAllocFailure, DrawnGridsCompleteOrStayAsTheyWere) {
  Rng rng(0x0FF5E75u);
  for (int round = 0; round < 4; ++round) {
    g_draw.nx = static_cast<uint32_t>(rng.uniform_int(1, 3));
    g_draw.ny = static_cast<uint32_t>(rng.uniform_int(1, 2));
    g_draw.triangles = rng.chance(0.5);
    g_draw.point_uvs = rng.chance(0.5);
    g_draw.normals = rng.chance(0.5);
    const int32_t faces = static_cast<int32_t>(g_draw.nx * g_draw.ny * (g_draw.triangles ? 2 : 1));
    g_draw.faces.clear();
    for (int32_t f = 0; f < faces; ++f)
      if (rng.chance(0.5)) g_draw.faces.push_back(f);
    if (g_draw.faces.empty()) g_draw.faces.push_back(rng.uniform_int(0, faces - 1));
    g_draw.amount = rng.uniform(0.05f, 0.2f);
    g_draw.depth = rng.uniform(0.1f, 0.5f);
    SCOPED_TRACE("round " + std::to_string(round) + ": " + std::to_string(g_draw.nx) + " x " +
                 std::to_string(g_draw.ny) + (g_draw.triangles ? " triangles" : " quads") +
                 (g_draw.point_uvs ? ", UVs per point" : ", UVs per corner") +
                 (g_draw.normals ? ", normals" : ", no normals") + ", " + std::to_string(g_draw.faces.size()) +
                 " faces taken");
    for (const AllocFailureCase& c : kDrawnCases) AllocFailure_sweep(c);
  }
}

#undef ON_FACES
#undef ON_ALL

}  // namespace
}  // namespace brim::test
