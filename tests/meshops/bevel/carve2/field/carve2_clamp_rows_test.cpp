// The overlap clamp, the edge frames, the cut rows and the giving back of
// eaten faces at open borders; the selection file and the debug lines of
// these stages.
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "carve2_field_fixture.h"
#include "meshops/bevel/carve2/carve2.h"
#include "meshops/bevel/carve2/carve2_clamp.h"
#include "meshops/bevel/carve2/carve2_field.h"
#include "meshops/bevel/carve2/carve2_pipeline.h"
#include "meshops/bevel/carve2/carve2_rows.h"
#include "meshops/bevel/carve2/carve2_select.h"
#include "meshops/bevel/carve2/carve2_stages.h"
#include "runtime/os/os.h"
#include "support/scratch_cleanup.h"

namespace brim::test {
namespace {

constexpr double kPi = 3.14159265358979323846;

// The process id keeps test processes that share the temp directory from touching each other's
// files. This string must stand above kScratch, because globals in one file are initialised from
// top to bottom and kScratch is built from it.
const std::string kScratchPrefix = "carve2_field_scratch_" + std::to_string(Os_process_id()) + "_";
::testing::Environment* const kScratch = RemoveScratchAtExit(::testing::TempDir(), kScratchPrefix);

// Select, chains, sheets and field on a cleaned state.
struct Fielded {
  Carve2Scope c;
  // This reference is bound to the member c, so c has to be declared first. A copied Fielded would
  // get a reference to its own c only if this initialiser ran again, which the default copy does
  // not do, so pass it by reference.
  Carve2State& s = c.s;
  explicit Fielded(float width) { c.options.width = width; }
  // A failed ASSERT in here leaves only this function, not the test that called it, so the test
  // would go on with a half-built state. The stages run in the order in which each needs the
  // results of the one before. The count check also catches an edge looked up as -1, listed twice
  // or dropped by the selection.
  void build(Geometry* g, std::vector<int32_t> edges) {
    Carve2_setup(&s, &c.options, nullptr);
    ASSERT_EQ(c.import_and_clean(g), 1);
    IntArray sel = IntArray_view(edges);
    ASSERT_EQ(Carve2_select_edges(&s, g, &sel, c.weld.data()), 1);
    ASSERT_EQ(s.selected_count, edges.size());
    ASSERT_EQ(Carve2_build_chains(&s), 1);
    ASSERT_EQ(Carve2_build_sheets(&s), 1);
    ASSERT_EQ(Carve2_build_field(&s), 1);
  }
  // Compares coordinates exactly, with the float widened to double, so ask for the same float
  // values the mesh was built from. A point that matches no vertex gives -1, which no expected
  // offset equals, so a wrong point fails the test instead of passing unseen.
  double offset_at(Vec3 p) const {
    for (uint32_t v = 0; v < s.mesh.vertex_count; ++v) {
      const double* q = s.mesh.positions + 3ull * v;
      if (q[0] == p.x && q[1] == p.y && q[2] == p.z) return s.vertex_offset[v];
    }
    return -1;
  }
};

void FlatGrid(Geometry* g, uint32_t nx, uint32_t ny) { Mesh_grid(g, nx, ny, false); }

// Each band shrinks from 0.8 to 0.475, so that the two together fill 0.95 of the gap of 1.0 and
// never touch. The clamp's result counts edges: 2 here for two edges with four ends, and 64 for
// the 64 rim edges of the prism below.
TEST(Carve2Clamp, ParallelBandsOnOneSheetNarrowToTheGap) {
  // Flat faces: offset = width / 2 = 0.8, gap 1.0: 0.95 x 1.0 / 1.6.
  Mesh g;
  FlatGrid(g.get(), 4, 4);
  Fielded f(1.6f);
  f.build(g.get(), {Carve2Fixture_input_edge(g.get(), {1, 1, 0}, {2, 1, 0}),
                    Carve2Fixture_input_edge(g.get(), {1, 2, 0}, {2, 2, 0})});
  EXPECT_EQ(f.s.chain_count, 2u);
  // 1.6f is not exactly 1.6, so the expected value goes through the same float. Starting from the
  // double 0.8 would miss by far more than the few last bits EXPECT_DOUBLE_EQ allows.
  const double off = double(1.6f) / 2;  // 0.8 to float precision
  EXPECT_DOUBLE_EQ(f.offset_at({1, 1, 0}), off);
  EXPECT_EQ(Carve2_clamp_offsets(&f.s), 2u);
  for (Vec3 p : {Vec3{1, 1, 0}, Vec3{2, 1, 0}, Vec3{1, 2, 0}, Vec3{2, 2, 0}}) {
    EXPECT_DOUBLE_EQ(f.offset_at(p), off * (0.95 * 1.0 / (2 * off)));
    EXPECT_NEAR(f.offset_at(p) / off, 0.59375, 1e-7);
  }
  // The clamp writes its result to vertex_offset alone. Code that reads selected_offset after it
  // still sees the natural width, here 0.8 and not 0.475.
  EXPECT_DOUBLE_EQ(f.s.selected_offset[0], off) << "the edge offsets stay";
}

// In both cases the edges share a vertex, so the gap between them is 0 while the offsets add up to
// 1.6. The factor of the test above would then be 0 and wipe out the bands, so neighbours in a
// chain and chains with a common end have to be exempt.
TEST(Carve2Clamp, BandsThatMeetByConstructionAreLeftAlone) {
  struct Case {
    const char* name;
    std::vector<std::pair<Vec3, Vec3>> edges;
  } cases[] = {
      {"one straight chain", {{{1, 1, 0}, {2, 1, 0}}, {{2, 1, 0}, {3, 1, 0}}}},
      {"two chains at a shared end", {{{1, 1, 0}, {2, 1, 0}}, {{1, 1, 0}, {1, 2, 0}}}},
  };
  for (const Case& k : cases) {
    Mesh g;
    FlatGrid(g.get(), 4, 4);
    std::vector<int32_t> edges;
    for (const auto& e : k.edges) edges.push_back(Carve2Fixture_input_edge(g.get(), e.first, e.second));
    Fielded f(1.6f);
    f.build(g.get(), edges);
    EXPECT_EQ(Carve2_clamp_offsets(&f.s), 0u) << k.name;
    EXPECT_DOUBLE_EQ(f.offset_at({1, 1, 0}), double(1.6f) / 2) << k.name;
  }
}

// Measured straight through the plate the bands would need 0.1 + 0.1 in a gap of 0.1, so distance
// alone would narrow them. Only bands that lie on a common sheet may limit each other.
TEST(Carve2Clamp, ThePlateSidesAreDifferentSheets) {
  // Edges on the top and the bottom of a plate 0.1 thick, bands 0.1 wide each.
  Mesh g;
  Carve2Fixture_box({0, 0, 0}, {4, 4, 0.1f}, 4).set(g.get());
  Fielded f(0.2f);
  f.build(g.get(), {Carve2Fixture_input_edge(g.get(), {1, 1, 0.1f}, {2, 1, 0.1f}),
                    Carve2Fixture_input_edge(g.get(), {1, 1, 0}, {2, 1, 0})});
  // Looks up each selected edge by its key and takes the sheet of the face in its first slot, at
  // twice the edge index. Both edges lie inside a flat side, so either neighbouring face would
  // give the same sheet. If the sheets were equal, the zero below would prove nothing about
  // plates.
  EXPECT_NE(f.s.mesh.face_sheets[f.s.edges.edge_faces[2 * Carve2KeyMap_find(&f.s.edges.map, Carve2_edge_key(f.s.selected_lo[0], f.s.selected_hi[0]))]],
            f.s.mesh.face_sheets[f.s.edges.edge_faces[2 * Carve2KeyMap_find(&f.s.edges.map, Carve2_edge_key(f.s.selected_lo[1], f.s.selected_hi[1]))]]);
  EXPECT_EQ(Carve2_clamp_offsets(&f.s), 0u);
}

// A prism over a regular 32-gon: its two rims are closed chains facing
// each other across the side sheet.
void Prism(Geometry* g, uint32_t n, float height) {
  // Points alternate between the levels: 2i is at the bottom and 2i + 1 above it at the top. The
  // rim test below relies on this numbering to find its edges.
  std::vector<Vec3> p;
  FaceList f;
  for (uint32_t i = 0; i < n; ++i) {
    const double a = 2 * kPi * i / n;
    p.push_back({static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)), 0});
    p.push_back({static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)), height});
  }
  std::vector<uint32_t> top, bottom;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t j = (i + 1) % n;
    // Wound to face outwards; j wraps to 0 after the last side and so closes the ring. The bottom
    // polygon lists its points backwards, from n - 1 down to 0, so that it faces down while the
    // top faces up.
    f.push_back({2 * i, 2 * j, 2 * j + 1, 2 * i + 1});
    top.push_back(2 * i + 1);
    bottom.push_back(2 * (n - 1 - i));
  }
  f.push_back(top);
  f.push_back(bottom);
  Mesh_set(g, p, f);
}

TEST(Carve2Clamp, ClosedChainsAreNarrowedWhereTheyFaceAnother) {
  Mesh g;
  Prism(g.get(), 32, 1);
  std::vector<int32_t> rims;
  for (uint32_t i = 0; i < 32; ++i)
    for (uint32_t level : {0u, 1u}) {
      // Level 0 gives the bottom rim and level 1 the top one. The points are read back from the
      // mesh and not computed again, because the edge lookup accepts only exactly equal floats.
      const uint32_t a = 2 * i + level, b = 2 * ((i + 1) % 32) + level;
      rims.push_back(Carve2Fixture_input_edge(g.get(), {g->positions.x.data[a], g->positions.y.data[a], g->positions.z.data[a]},
                                              {g->positions.x.data[b], g->positions.y.data[b], g->positions.z.data[b]}));
    }
  Fielded f(1.0f);
  f.build(g.get(), rims);
  ASSERT_EQ(f.s.chain_count, 2u);
  const double before = f.s.vertex_offset[f.s.selected_lo[0]];
  // The rim folds by 90 degrees, so width 1 gives an offset of 1 / (2 cos 45) = 0.7071. Two such
  // bands need 1.414 on a side sheet only 1 high, so every edge has to give way, down to 0.475 at
  // most.
  EXPECT_NEAR(before, 1 / (2 * std::cos(kPi / 4)), 1e-6);
  EXPECT_EQ(Carve2_clamp_offsets(&f.s), 64u);
  for (uint32_t i = 0; i < 64; ++i) EXPECT_LE(f.s.vertex_offset[f.s.selected_lo[i]], 0.95 * 1.0 / 2 + 1e-9);
}

TEST(Carve2Clamp, AThinBoxNarrowsOnlyWithTheClampOn) {
  // The front edges of a box 0.05 thick share the front sheet; bands 0.0707 each.
  for (int32_t clamp : {0, 1}) {
    Mesh g;
    Carve2Fixture_box({0, 0, 0}, {1, 1, 0.05f}, 2).set(g.get());
    std::vector<int32_t> edges;
    for (float z : {0.0f, 0.05f})
      for (int k = 0; k < 2; ++k) edges.push_back(Carve2Fixture_input_edge(g.get(), {k * 0.5f, 0, z}, {(k + 1) * 0.5f, 0, z}));
    Carve2Run r;
    // The option is the only difference between the two passes. Without the clamp each band keeps
    // its 0.0707, although two of them do not fit into 0.05; with it each has to end below the
    // middle at 0.025.
    r.options.clamp = clamp;
    ASSERT_EQ(r.run(g.get(), edges), 1);
    ASSERT_EQ(r.s.selected_count, 4u);
    const double natural = 0.1 / (2 * std::cos(kPi / 4));
    for (uint32_t i = 0; i < 4; ++i) {
      const double w = r.s.vertex_offset[r.s.selected_lo[i]];
      if (clamp)
        EXPECT_LT(w, 0.05 * 0.5) << "each band stops short of the other";
      else
        EXPECT_NEAR(w, natural, 1e-7);
    }
  }
}

// ---------------------------------------------------------------- frames

const double* FrameAt(const std::vector<double>& frames, uint32_t edge, int end) {
  // The frames lie edge by edge, the lo end (0) before the hi end (1). Within a frame, doubles 0
  // to 2 are the tangent, 3 to 5 the side into the first face and 6 to 8 the side into the second.
  // The sheets array runs beside it with two entries per edge, one for each side.
  return frames.data() + kCarve2FrameDoubles * (2 * edge + end);
}

TEST(Carve2Frames, SidesPointIntoTheFacesAndJoinAlongAChain) {
  Mesh g;
  Carve2Fixture_box({0, 0, 0}, {1, 1, 1}, 4).set(g.get());
  Fielded f(0.1f);
  // Two straight pieces along the cube edge, then a turn up the x = 1 edge.
  f.build(g.get(), {Carve2Fixture_input_edge(g.get(), {0.5f, 0, 0}, {0.75f, 0, 0}),
                    Carve2Fixture_input_edge(g.get(), {0.75f, 0, 0}, {1, 0, 0}),
                    Carve2Fixture_input_edge(g.get(), {1, 0, 0}, {1, 0, 0.25f})});
  std::vector<double> frames(2 * kCarve2FrameDoubles * 3);
  std::vector<int32_t> sheets(6);
  ASSERT_EQ(Carve2_edge_frames(&f.s, frames.data(), sheets.data()), 1);
  for (int32_t id : sheets) EXPECT_GE(id, 0);
  // Edge 0 along +x between the faces y = 0 (side +z) and z = 0 (side +y).
  auto expect_sides = [&](const double* fr, const char* where) {
    EXPECT_NEAR(fr[0], 1, 1e-12) << where;
    const double* s0 = fr + 3;
    const double* s1 = fr + 6;
    // Which of the two faces comes first is not fixed, so both orders pass, but each side must be
    // a unit axis lying in its face.
    const bool zy = std::fabs(s0[2] - 1) < 1e-12 && std::fabs(s1[1] - 1) < 1e-12;
    const bool yz = std::fabs(s0[1] - 1) < 1e-12 && std::fabs(s1[2] - 1) < 1e-12;
    EXPECT_TRUE(zy || yz) << where << ": " << s0[0] << " " << s0[1] << " " << s0[2] << " / " << s1[0] << " " << s1[1] << " " << s1[2];
  };
  expect_sides(FrameAt(frames, 0, 0), "edge 0 lo");
  expect_sides(FrameAt(frames, 0, 1), "edge 0 hi, joined with edge 1");
  expect_sides(FrameAt(frames, 1, 0), "edge 1 lo");
  // Edges 0 and 1 lie between the same two sheets, perhaps in swapped slots. If the first slots
  // match, the second ones must match too; for pairs like (a, b) and (b, a), slot 0 of edge 0 is
  // compared with slot 1 of edge 1.
  EXPECT_EQ(sheets[0] == sheets[2] ? sheets[1] : sheets[0], sheets[0] == sheets[2] ? sheets[3] : sheets[3]);
  // At (1,0,0) the pair changes (faces y = 0 and x = 1 up the turn): each keeps its own frame.
  const double* turn = FrameAt(frames, 1, 1);
  // Joining across the turn would average the tangents +x and +z to about (0.707, 0, 0.707). The
  // values 1 and 0 show that the end was left alone.
  EXPECT_NEAR(turn[0], 1, 1e-12);
  EXPECT_NEAR(turn[2], 0, 1e-12);
  const double* up = FrameAt(frames, 2, 0);
  EXPECT_NEAR(up[2], 1, 1e-12) << "the x = 1 edge's own tangent";
}

TEST(Carve2Frames, AOneSidedEdgeKeepsZeroSides) {
  Mesh g;
  Mesh_two_triangles(g.get());
  Carve2Scope c;
  Carve2_setup(&c.s, &c.options, nullptr);
  ASSERT_EQ(c.import_and_clean(g.get()), 1);
  // A border edge, entered by hand: the selection itself never takes one.
  ASSERT_EQ(Carve2_add_selected_edge(&c.s, c.weld[0], c.weld[1], 1), 0);
  ASSERT_EQ(Carve2_build_chains(&c.s), 1);
  // Both buffers start out as 7, so the zeros and the -1 entries checked below must have been
  // written by the call and cannot be left over from the allocation.
  std::vector<double> frames(2 * kCarve2FrameDoubles, 7);
  std::vector<int32_t> sheets(2, 7);
  ASSERT_EQ(Carve2_edge_frames(&c.s, frames.data(), sheets.data()), 1);
  EXPECT_EQ(sheets[0], -1);
  EXPECT_EQ(sheets[1], -1);
  for (int end = 0; end < 2; ++end)
    for (int k = 3; k < 9; ++k) EXPECT_EQ(FrameAt(frames, 0, end)[k], 0.0);
  // The tangent runs from lo to hi, and the order of the working vertices decides whether that is
  // +x or -x, hence the absolute value.
  EXPECT_NEAR(std::fabs(frames[0]), 1, 1e-12);
}

TEST(Carve2Frames, ASliverTakesItsSideFromItsSheet) {
  // The face x in [0,1], y in [0,0.001] beside the selected edge y = 0 is a sliver
  // across it; its own normal is reliable here, so the summed one must agree.
  Mesh g;
  // The first two faces are coplanar and share the line y = 0.001; the third folds away by 45
  // degrees at the selected edge. Width 1 gives an offset of 1 / (2 cos 22.5), about 0.54, so the
  // band reaches far beyond the sliver.
  Mesh_set(g.get(), {{0, 0, 0}, {1, 0, 0}, {1, 0.001f, 0}, {0, 0.001f, 0}, {1, 1, 0}, {0, 1, 0}, {0, -1, 1}, {1, -1, 1}},
           {{0, 1, 2, 3}, {3, 2, 4, 5}, {1, 0, 6, 7}});
  Fielded f(1.0f);
  f.build(g.get(), {Carve2Fixture_input_edge(g.get(), {0, 0, 0}, {1, 0, 0})});
  std::vector<double> frames(2 * kCarve2FrameDoubles);
  std::vector<int32_t> sheets(2);
  ASSERT_EQ(Carve2_edge_frames(&f.s, frames.data(), sheets.data()), 1);
  bool into_sliver = false;
  for (int slot = 0; slot < 2; ++slot) {
    const double* side = frames.data() + 3 + 3 * slot;
    if (std::fabs(side[1] - 1) < 1e-9 && std::fabs(side[2]) < 1e-9) into_sliver = true;
  }
  EXPECT_TRUE(into_sliver) << "the side into the sliver is +y";
}

// ---------------------------------------------------------------- rows

struct RowLog {
  std::vector<double> levels;
  std::vector<int32_t> recut;
  std::vector<double> probe_best;
  uint32_t probe_vertex = 0;
  double probe_offset = 0;
  bool eat_first = false;
};
// The cut hook receives nothing but the state, so its log has to be global. Each case must reset
// it and set the probe before the rows run, since probe_offset is a divisor and starts at 0.
RowLog g_rows;

int32_t RecordingCut(Carve2State* s) {
  // The hook is not told its level, but the rows scale the vertex offsets while a cut runs. The
  // current offset over the natural one gives the level back, for example 0.6 in the second row of
  // five segments.
  g_rows.levels.push_back(s->vertex_offset[g_rows.probe_vertex] / g_rows.probe_offset);
  g_rows.recut.push_back(s->recut);
  double best = 0;
  for (uint32_t k = 0; k < s->node_count; ++k)
    if (s->nodes[k].best < 1e299) best = std::fmax(best, s->nodes[k].best);
  g_rows.probe_best.push_back(best);
  // Eats one face in the cut's place, so that the test can see what the rows do with eaten faces
  // afterwards.
  if (g_rows.eat_first) s->mesh.face_states[0] = kCarve2Eaten;
  return 1;
}

TEST(Carve2Rows, OneCutPerRowFromTheBorderInwards) {
  struct Case {
    // With n segments, row j is cut at level 1 - 2j/n for as long as that is above 0. Five
    // segments give 1, 0.6 and 0.2; six give 1, 2/3 and 1/3, and the level 0 that would follow is
    // left out.
    uint32_t segments;
    std::vector<double> levels;
  } cases[] = {{1, {1}}, {2, {1}}, {3, {1, 1.0 / 3}}, {5, {1, 0.6, 0.2}}, {6, {1, 2.0 / 3, 1.0 / 3}}};
  for (const Case& k : cases) {
    Carve2Stages st = Carve2_stages();
    st.cut_pass = RecordingCut;
    const Carve2Stages before = Carve2_set_stages_for_test(&st);
    g_rows = RowLog{};
    g_rows.eat_first = true;
    Mesh g;
    Carve2Fixture_box({0, 0, 0}, {1, 1, 1}, 4).set(g.get());
    std::vector<int32_t> edges;
    for (int e = 0; e < 4; ++e)
      edges.push_back(Carve2Fixture_input_edge(g.get(), {e / 4.0f, 0, 0}, {(e + 1) / 4.0f, 0, 0}));
    // The field alone, to compare with after the rows.
    Carve2Run plain;
    // This run stops before the rows, so it adds nothing to the log and keeps the natural offsets.
    // It has to come first, because the probe is taken from it; the same mesh and options give the
    // second run the same vertex numbers.
    plain.options.width = 1.0f;
    plain.options.segments = k.segments;
    ASSERT_EQ(plain.run(g.get(), edges), 1);
    g_rows.probe_vertex = plain.s.selected_lo[0];
    g_rows.probe_offset = plain.s.vertex_offset[g_rows.probe_vertex];
    Carve2Run r;
    r.options = plain.options;
    ASSERT_EQ(r.run(g.get(), edges, 1), 1) << k.segments;
    Carve2_set_stages_for_test(&before);
    ASSERT_EQ(g_rows.levels.size(), k.levels.size()) << k.segments;
    for (size_t j = 0; j < k.levels.size(); ++j) {
      EXPECT_NEAR(g_rows.levels[j], k.levels[j], 1e-12) << k.segments << " row " << j;
      // Only the first cut sees recut at 0; each later row sees 1.
      EXPECT_EQ(g_rows.recut[j], j ? 1 : 0);
    }
    // Offsets and node values are back, apart from the snap to 1.
    for (uint32_t v = 0; v < plain.s.vertex_offset_count; ++v) EXPECT_EQ(r.s.vertex_offset[v], plain.s.vertex_offset[v]);
    ASSERT_EQ(r.s.node_count, plain.s.node_count);
    for (uint32_t n = 0; n < plain.s.node_count; ++n) {
      const double was = plain.s.nodes[n].best, now = r.s.nodes[n].best;
      if (std::fabs(was - 1) <= 0.05)
        EXPECT_NEAR(now, k.levels.back() * std::fmax(1.0, 1.0), 1.0) << "snapped";
      else if (was < 1e299)
        EXPECT_NEAR(now, was, 1e-12 * std::fmax(1.0, was)) << n;
      else
        EXPECT_EQ(now, was);
    }
    // The first row's eaten face marks its corners, and no face stays eaten.
    ASSERT_GE(r.s.cut_vertex_mark_count, r.s.mesh.vertex_count);
    for (uint32_t c = r.s.mesh.face_offsets[0]; c < r.s.mesh.face_offsets[1]; ++c)
      EXPECT_EQ(r.s.cut_vertex_marks[r.s.mesh.corner_vertices[c]], 2) << "also on kept faces";
    for (uint32_t f = 0; f < r.s.mesh.face_count; ++f) EXPECT_NE(r.s.mesh.face_states[f], kCarve2Eaten);
  }
}

TEST(Carve2Rows, TheRunThroughTheRowsCommitsTheCarvedMesh) {
  Mesh g;
  Mesh_unit_cube(g.get());
  // A result of 1 alone would not show that anything was written back, so the mesh is compared
  // with its state before the run.
  const MeshState before = MeshState_of(g.get());
  std::vector<int32_t> edges{0};
  IntArray sel = IntArray_view(edges);
  BevelOptions o{};
  o.width = 0.1f;
  o.segments = 3;
  o.crease_angle = 30;
  EXPECT_EQ(BevelCarve2_run(g.get(), &sel, &o, nullptr, nullptr), 1);
  EXPECT_NE(MeshState_of(g.get()), before);
}

TEST(Carve2Rows, EatenFacesAtAnOpenBorderAreKept) {
  Mesh g;
  FlatGrid(g.get(), 3, 3);
  Carve2Scope c;
  Carve2_setup(&c.s, &c.options, nullptr);
  ASSERT_EQ(c.import_and_clean(g.get()), 1);
  // Eat every face: the eight around the border touch it, the middle one does not.
  uint32_t middle = kCarve2None;
  for (uint32_t f = 0; f < c.s.mesh.face_count; ++f) {
    c.s.mesh.face_states[f] = kCarve2Eaten;
    bool inner = true;
    for (uint32_t k = c.s.mesh.face_offsets[f]; k < c.s.mesh.face_offsets[f + 1]; ++k) {
      const double* p = c.s.mesh.positions + 3ull * c.s.mesh.corner_vertices[k];
      // The grid covers 0 to 3 on both axes, so only the face over [1, 2] x [1, 2] has no corner
      // outside that range. It is found by position, so the test does not depend on the order of
      // the faces.
      if (p[0] < 1 || p[0] > 2 || p[1] < 1 || p[1] > 2) inner = false;
    }
    if (inner) middle = f;
  }
  ASSERT_NE(middle, kCarve2None);
  EXPECT_EQ(Carve2_keep_open_eaten(&c.s), 8u);
  for (uint32_t f = 0; f < c.s.mesh.face_count; ++f)
    EXPECT_EQ(c.s.mesh.face_states[f], f == middle ? kCarve2Eaten : kCarve2Kept);
}

// ---------------------------------------------------------------- refused allocations

TEST(Carve2Stages, RefusedAllocationsThroughTheRowsEndCleanly) {
  Mesh g;
  Carve2Fixture_box({0, 0, 0}, {1, 1, 0.05f}, 2).set(g.get());
  std::vector<int32_t> edges;
  for (float z : {0.0f, 0.05f})
    for (int k = 0; k < 2; ++k) edges.push_back(Carve2Fixture_input_edge(g.get(), {k * 0.5f, 0, z}, {(k + 1) * 0.5f, 0, z}));
  Carve2Stages st = Carve2_stages();
  st.cut_pass = [](Carve2State*) { return 1; };
  const Carve2Stages before = Carve2_set_stages_for_test(&st);
  uint32_t refused_runs = 0;
  // Each round refuses a later allocation, until n lies beyond the last one and the run goes
  // through untouched; that run must succeed. A fresh Carve2Run every time keeps one failure from
  // leaking into the next, and its destructor frees whatever a broken-off run left behind.
  for (uint64_t n = 1;; ++n) {
    Carve2Run r;
    r.options.clamp = 1;
    // Five segments make three rows, so together with the clamp the refusals reach the allocations
    // of these stages as well.
    r.options.segments = 5;
    int32_t result = 0;
    bool refused = false;
    {
      HeapFailScope fail(n);
      result = r.run(g.get(), edges, 1);
      refused = fail.refused();
    }
    if (!refused) {
      EXPECT_EQ(result, 1);
      break;
    }
    ++refused_runs;
  }
  Carve2_set_stages_for_test(&before);
  // Guards against a loop that ends at once: if no allocation were ever refused, the first round
  // would break out and the test would have tried nothing.
  EXPECT_GT(refused_runs, 20u);
}

// ---------------------------------------------------------------- files and messages

std::string Slurp(const std::string& path) {
  // A file that cannot be opened reads as an empty string, so a selection file that was never
  // written shows up as a failed comparison.
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Carve2SelectionFile, ACubeEdge) {
  if (!Os_getenv("BRIM_BEVEL_CARVE2_SEL")) GTEST_SKIP() << "runs in the carve2_field.selection_file process";
  // The variable's outside value only switches the test on; the path written to is this one. It
  // carries the scratch prefix, so the cleanup at exit can find the file too.
  const std::string path = ::testing::TempDir() + kScratchPrefix + "sel.txt";
  EnvScope sel("BRIM_BEVEL_CARVE2_SEL", path.c_str());
  Mesh g;
  Mesh_unit_cube(g.get());
  const int32_t e = Carve2Fixture_input_edge(g.get(), {0, 0, 0}, {1, 0, 0});
  std::vector<int32_t> edges{e};
  IntArray s = IntArray_view(edges);
  BevelOptions o{};
  o.width = 0.1f;
  o.segments = 2;
  o.crease_angle = 30;
  EXPECT_EQ(BevelCarve2_run(g.get(), &s, &o, nullptr, nullptr), 1);
  // Working vertices in sorted order: (0,0,0) is 1, (1,0,0) is 5 of 8.
  EXPECT_EQ(Slurp(path), "v 0 0 0\nv 1 0 0\nl 1 2 # chain 0\n");
  std::remove(path.c_str());
}

TEST(Carve2FieldDebug, MissingEdgesAndRowLevelsArePrinted) {
  if (!Os_getenv("BRIM_BEVEL_DEBUG")) GTEST_SKIP() << "runs in the carve2_field.debug process";
  Mesh g;
  Mesh_unit_cube(g.get());
  Carve2Scope c;
  Carve2_setup(&c.s, &c.options, nullptr);
  ASSERT_EQ(c.import_and_clean(g.get()), 1);
  // A diagonal of a face is no edge.
  ASSERT_EQ(Carve2_add_selected_edge(&c.s, c.weld[0], c.weld[6], 1), 0);
  ASSERT_EQ(Carve2_build_chains(&c.s), 1);
  ASSERT_EQ(Carve2_build_sheets(&c.s), 1);
  ::testing::internal::CaptureStderr();
  // A selected pair that is no edge is reported but does not stop the stage, which still returns
  // 1. The capture encloses this call alone, so the exact comparison below covers the output of
  // the field stage and nothing else.
  ASSERT_EQ(Carve2_build_field(&c.s), 1);
  std::string err = ::testing::internal::GetCapturedStderr();
  const std::string line = "carve2: field: selected edge " + std::to_string(c.s.selected_lo[0]) + "-" +
                           std::to_string(c.s.selected_hi[0]) + " is not an edge\n";
  EXPECT_EQ(err, line + line);

  Carve2Stages st = Carve2_stages();
  // The stub cuts nothing, so the cube still has its 6 faces at each of the three levels that five
  // segments give.
  st.cut_pass = [](Carve2State*) { return 1; };
  const Carve2Stages before = Carve2_set_stages_for_test(&st);
  Carve2Run r;
  r.options.segments = 5;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(r.run(g.get(), {0}, 1), 1);
  err = ::testing::internal::GetCapturedStderr();
  Carve2_set_stages_for_test(&before);
  // Searches for the text instead of comparing all of it, since other stages may print too. The
  // three row lines must still follow each other directly, from the border inwards.
  EXPECT_NE(err.find("carve2: cut row at level 1: 6 faces\ncarve2: cut row at level 0.6: 6 faces\n"
                     "carve2: cut row at level 0.2: 6 faces\n"),
            std::string::npos)
      << err;
}

}  // namespace
}  // namespace brim::test
