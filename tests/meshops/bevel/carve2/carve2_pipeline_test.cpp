// The run of the second carved bevel: set-up, early refusals, messages,
// timing lines, the selection file and dump, and the attempt loop of the
// strips path, with the carving stages replaced by recording stubs.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "carve2_fixture.h"
#include "meshops/bevel/carve2/carve2.h"
#include "meshops/bevel/carve2/carve2_debug.h"
#include "meshops/bevel/carve2/carve2_pipeline.h"
#include "meshops/bevel/carve2/carve2_select.h"
#include "meshops/bevel/carve2/carve2_stages.h"
#include "runtime/os/os.h"
#include "support/alloc_failure.h"
#include "support/scratch_cleanup.h"

namespace brim::test {
namespace {

// The binary runs as several ctest entries at once, and each removes its
// scratch files when it ends: the process id keeps those files apart.
const std::string kScratchPrefix = "carve2_io_scratch_" + std::to_string(Os_process_id()) + "_";
::testing::Environment* const kScratch = RemoveScratchAtExit(::testing::TempDir(), kScratchPrefix);

// ---------------------------------------------------------------- set-up

BevelOptions Options() {
  BevelOptions o{};
  o.width = 0.1f;
  o.segments = 2;
  o.profile = 0.5f;
  o.crease_angle = 30.0f;
  return o;
}

// The array struct points into the two vectors, so the table must outlive every use of it. The x
// values are spread evenly from 0 to 1: five values get 0, 0.25, 0.5, 0.75 and 1. A single value
// gets x = 0, which avoids dividing by zero.
struct Table {
  std::vector<float> t, v;
  Vector2Array a{};
  explicit Table(std::vector<float> values) : v(std::move(values)) {
    for (size_t i = 0; i < v.size(); ++i) t.push_back(v.size() > 1 ? float(i) / float(v.size() - 1) : 0.0f);
    a.count = v.size();
    a.x = FloatArray{t.data(), t.size(), t.size()};
    a.y = FloatArray{v.data(), v.size(), v.size()};
  }
};

TEST(Carve2Setup, SegmentsProfileLevelsAndCrease) {
  const double cos30 = std::cos(30.0 * 3.14159265358979323846 / 180.0);
  const double cos15 = std::cos(15.0 * 3.14159265358979323846 / 180.0);
  // Segments are held between 1 and 128, and a crease of 0 or NaN reads as 30 degrees. A table
  // counts as nonuniform only if its levels rise at every step by enough and differ from even
  // spacing. A repeated value, or a last step of 5e-7, drops the table and gives even levels,
  // while a step of 4e-6 is accepted.
  struct Case {
    const char* name;
    uint32_t segments;
    float profile, crease;
    std::vector<float> table;  // empty: none
    uint32_t want_segments;
    uint32_t want_nonuniform;
    double want_cos;
  } cases[] = {
      {"segments 0", 0, 0.5f, 30, {}, 1, 0, cos30},
      {"segments 500", 500, 0.5f, 30, {}, 128, 0, cos30},
      {"crease 0", 4, 0.5f, 0, {}, 4, 0, cos30},
      {"crease NaN", 4, 0.5f, NAN, {}, 4, 0, cos30},
      {"crease 60", 4, 0.5f, 60, {}, 4, 0, 0.5},
      {"profile NaN", 4, NAN, 30, {}, 4, 0, cos30},
      {"a table that bends the levels", 4, 0.5f, 30, {0, 0.5f, 0.75f, 0.9f, 1}, 4, 1, cos30},
      {"a flat step in the table", 4, 0.5f, 30, {0, 0.5f, 0.5f, 0.9f, 1}, 4, 0, cos30},
      {"a step below 1e-6", 2, 0.5f, 30, {0, 1 - 5e-7f, 1}, 2, 0, cos30},
      {"a step of 4e-6", 2, 0.5f, 30, {0, 1 - 4e-6f, 1}, 2, 1, cos30},
      {"the identity table", 4, 0.5f, 30, {0, 1}, 4, 0, cos30},
  };
  for (const Case& k : cases) {
    BevelOptions o = Options();
    o.segments = k.segments;
    o.profile = k.profile;
    o.crease_angle = k.crease;
    Table table(k.table);
    Carve2Scope c;
    Carve2_setup(&c.s, &o, k.table.empty() ? nullptr : &table.a);
    EXPECT_EQ(c.s.segments, k.want_segments) << k.name;
    EXPECT_EQ(c.s.profile_nonuniform, k.want_nonuniform) << k.name;
    EXPECT_NEAR(c.s.cos_crease, k.want_cos, 1e-12) << k.name;
    EXPECT_EQ(c.s.profile_levels[0], 0.0f) << k.name;
    EXPECT_EQ(c.s.profile_levels[k.want_segments], 1.0f) << k.name;
    if (!k.want_nonuniform)
      for (uint32_t i = 0; i <= k.want_segments; ++i)
        EXPECT_FLOAT_EQ(c.s.profile_levels[i], float(i) / k.want_segments) << k.name << " level " << i;
    // With four segments, level 2 samples the table at x = 0.5, where the bending table holds 0.75
    // and even spacing would give 0.5.
    if (k.want_nonuniform && k.want_segments == 4) EXPECT_NEAR(c.s.profile_levels[2], 0.75f, 1e-6) << k.name;
  }
  BevelOptions o = Options();
  o.profile = NAN;
  Carve2Scope c;
  Carve2_setup(&c.s, &o, nullptr);
  EXPECT_EQ(c.s.profile_exponent, 2.0f) << "NaN reads as 0.5";
  EXPECT_NEAR(c.s.cos_half_crease, cos15, 1e-12);
}

// ---------------------------------------------------------------- refusals

TEST(Carve2Run, RefusesWithoutOutputAndLeavesTheMesh) {
  // Each case breaks one condition and keeps the rest valid, so a refusal can be traced to that
  // condition. A refusal returns 0, prints nothing and leaves the mesh equal to the state taken
  // before.
  std::vector<int32_t> one{0}, none;
  struct Case {
    const char* name;
    float width;
    bool points;
    bool selection;
  } cases[] = {{"width 0", 0, true, true},  {"negative width", -1, true, true}, {"NaN width", NAN, true, true},
               {"inf width", INFINITY, true, true}, {"no points", 0.1f, false, true}, {"empty selection", 0.1f, true, false}};
  for (const Case& k : cases) {
    Mesh g;
    if (k.points) Mesh_unit_cube(g.get());
    const MeshState before = MeshState_of(g.get());
    BevelOptions o = Options();
    o.width = k.width;
    IntArray sel = IntArray_view(k.selection ? one : none);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(BevelCarve2_run(g.get(), &sel, &o, nullptr, nullptr), 0) << k.name;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << k.name;
    EXPECT_EQ(MeshState_of(g.get()), before) << k.name;
  }
}

// A carving stage that fails leaves the caller's mesh as it was.
int32_t FailingDisplace(Carve2State*, void*, uint32_t*) { return 0; }

TEST(Carve2Run, AFailingDisplacementLeavesTheMeshUntouched) {
  // Starts from the stages in force and replaces just the displacement, so the other stages do
  // their normal work on the sphere before the failure. The replacement is cleared at the end
  // because later tests in the process would otherwise run with it.
  Carve2Stages failing = Carve2_stages();
  failing.displace = FailingDisplace;
  Carve2_set_stages_for_test(&failing);
  Mesh g;
  Mesh_uv_sphere(g.get(), 4, 6, 1.0f);
  Mesh_dress(g.get(), true);
  const MeshState before = MeshState_of(g.get());
  std::vector<int32_t> edges{0, 1, 2};
  IntArray sel = IntArray_view(edges);
  BevelOptions o = Options();
  EXPECT_EQ(BevelCarve2_run(g.get(), &sel, &o, nullptr, nullptr), 0);
  EXPECT_EQ(MeshState_of(g.get()), before);
  Carve2_set_stages_for_test(nullptr);
}

// ---------------------------------------------------------------- recording stubs

struct Record {
  // The stages are plain functions without room for test data, so the stubs and the tests share
  // this one record: the counters report what ran, and the flags tell the stubs how to behave.
  uint32_t cut_passes = 0;
  uint32_t drops = 0;
  uint32_t chains = 0;
  bool fail_validate = false;
  bool fail_displace = false;
  bool mark_states = false;
};
Record g_record;

// Ignores the caller's selection and takes the first two edges of the edge table. That is why runs
// with one edge in the selection still report two selected. A negative index from the add means it
// failed, and the stage passes that on as 0.
int32_t SelectFirstEdges(Carve2State* s, const Geometry*, const IntArray*, const uint32_t*) {
  for (uint32_t e = 0; e < 2 && e < s->edges.edge_count; ++e)
    if (Carve2_add_selected_edge(s, s->edges.edge_vertices[2 * e], s->edges.edge_vertices[2 * e + 1], 1.0f) < 0)
      return 0;
  return 1;
}
uint32_t Zero(Carve2State*) { return 0; }
uint32_t One(Carve2State*) { return 1; }
int32_t Ok(Carve2State*) { return 1; }
int32_t Chains(Carve2State* s) {
  ++g_record.chains;
  // Marks one eaten and one generated face so that the dump has all three groups to write. The
  // size check keeps the indices 1 and 2 inside the mesh.
  if (g_record.mark_states && s->mesh.face_count >= 3) {
    s->mesh.face_states[1] = kCarve2Eaten;
    s->mesh.face_states[2] = kCarve2Generated;
  }
  return 1;
}
int32_t DropFailed(Carve2State*) {
  ++g_record.drops;
  return 1;
}
int32_t RowsOk(Carve2State*, void*, uint32_t*) { return 1; }
int32_t Displace(Carve2State*, void*, uint32_t*) { return g_record.fail_displace ? 0 : 1; }
int32_t CutPass(Carve2State* s) {
  ++g_record.cut_passes;
  // Each attempt starts from the snapshot: face 0 is kept again here.
  EXPECT_EQ(s->mesh.face_states[0], kCarve2Kept);
  // Leaves a trace for the next attempt: if the mesh were not put back from the snapshot, the
  // check above would find face 0 deleted. On the last attempt the trace stays and shows up in the
  // committed mesh.
  s->mesh.face_states[0] = kCarve2Deleted;
  return 1;
}
uint32_t WeldNone(Carve2State*, uint32_t) { return 0; }
int32_t Validate(Carve2State*) { return g_record.fail_validate ? 0 : 1; }
void Check(Carve2State*, const char*, int32_t) {}

// Creases keep failing: every attempt of the strips path is used.
const Carve2Stages kRecording = {SelectFirstEdges, Zero, Ok, Zero, Zero, DropFailed, Chains, Ok, Ok, Zero,
                                 RowsOk, RowsOk, Displace, CutPass, Zero, Ok, WeldNone, One, Zero, Zero,
                                 Zero, Zero, Validate, Check, 16};

// Making the scope also resets the record, so a test has to set its flags after the scope, never
// before. The destructor clears the stubs even when an assertion leaves the test early.
struct StagesScope {
  Carve2Stages before;
  explicit StagesScope(const Carve2Stages& s) : before(Carve2_set_stages_for_test(&s)) { g_record = Record{}; }
  ~StagesScope() { Carve2_set_stages_for_test(nullptr); }
};

TEST(Carve2Strips, CommitsAfterTheLastAttempt) {
  StagesScope stages(kRecording);
  EnvScope strips("BRIM_BEVEL_CARVE2_STRIPS", "1");
  Mesh g;
  Mesh_unit_cube(g.get());
  std::vector<int32_t> edges{0};
  IntArray sel = IntArray_view(edges);
  BevelOptions o = Options();
  EXPECT_EQ(BevelCarve2_run(g.get(), &sel, &o, nullptr, nullptr), 1);
  const char* limit = Os_getenv("BRIM_BEVEL_CARVE2_ATTEMPTS");
  // Without a limit in the environment there are four attempts, and failed creases are dropped
  // between attempts, so three times. With the limit set to 0 or 1 there is still one attempt, and
  // nothing is dropped.
  const uint32_t want = limit ? 1u : 4u;  // the ctest entries set 0 and 1
  EXPECT_EQ(g_record.cut_passes, want);
  EXPECT_EQ(g_record.chains, want);
  EXPECT_EQ(g_record.drops, want - 1);
  // The committed mesh is the last attempt's: face 0 was deleted by the cut stub.
  EXPECT_EQ(Geometry_face_count(g.get()), 5u);
}

TEST(Carve2Run, RowsPathCommitsAndAFailingStageLeavesTheMesh) {
  // Mode 0 lets all stages pass, mode 1 fails the displacement and mode 2 fails the validation.
  // The last one comes after the working mesh has been changed, so it shows that the caller's mesh
  // is written at the commit and not before.
  for (int mode = 0; mode < 3; ++mode) {
    StagesScope stages(kRecording);
    g_record.fail_displace = mode == 1;
    g_record.fail_validate = mode == 2;
    Mesh g;
    Mesh_unit_cube(g.get());
    const MeshState before = MeshState_of(g.get());
    std::vector<int32_t> edges{0};
    IntArray sel = IntArray_view(edges);
    BevelOptions o = Options();
    const int32_t result = BevelCarve2_run(g.get(), &sel, &o, nullptr, nullptr);
    EXPECT_EQ(result, mode == 0 ? 1 : 0) << mode;
    EXPECT_EQ(g_record.cut_passes, 0u) << "the rows path cuts no strips";
    if (mode) EXPECT_EQ(MeshState_of(g.get()), before) << mode;
  }
}

// ---------------------------------------------------------------- files

std::string Slurp(const std::string& path) {
  // A file that cannot be opened reads as an empty string, so a dump that was never written shows
  // up as a failed comparison with the expected text.
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Carve2Files, DumpAndSelectionFormats) {
  const std::string dir = ::testing::TempDir();
  const std::string dump = dir + kScratchPrefix + "dump.obj", sel_file = dir + kScratchPrefix + "sel.txt";
  StagesScope stages(kRecording);
  // The run is made to fail at validation, yet both files are expected in full: they do not depend
  // on a commit.
  g_record.fail_validate = true;
  g_record.mark_states = true;
  EnvScope d("BRIM_BEVEL_CARVE2_DUMP", dump.c_str());
  EnvScope s("BRIM_BEVEL_CARVE2_SEL", sel_file.c_str());
  Mesh g;
  // The vertices are given out of sorted order to show the renumbering. Input vertices 0, 1, 2, 3
  // become 1, 4, 3, 2 in the dump, which counts from 1, so face 0 with corners 0, 2, 1 is written
  // as 1 3 4. The selection file instead writes both ends again for every edge, so its second line
  // joins 3 and 4.
  Mesh_set(g.get(), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, FaceList{{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}});
  std::vector<int32_t> edges{0};
  IntArray sel = IntArray_view(edges);
  BevelOptions o = Options();
  EXPECT_EQ(BevelCarve2_run(g.get(), &sel, &o, nullptr, nullptr), 0);
  // Vertices in sorted order: (0,0,0), (0,0,1), (0,1,0), (1,0,0).
  EXPECT_EQ(Slurp(dump),
            "v 0 0 0\nv 0 0 1\nv 0 1 0\nv 1 0 0\n"
            "g kept\nf 1 3 4\nf 1 2 3\n"
            "g eaten\nf 1 4 2\n"
            "g generated\nf 4 3 2\n");
  // Selected edges 0-2 and 2-3 (the first two of the edge table), chain 0 (none built).
  EXPECT_EQ(Slurp(sel_file),
            "v 0 0 0\nv 0 1 0\nl 1 2 # chain 0\n"
            "v 0 1 0\nv 1 0 0\nl 3 4 # chain 0\n");
  std::remove(dump.c_str());
  std::remove(sel_file.c_str());
}

// ---------------------------------------------------------------- switches read per run or once

TEST(Carve2Profile, TimingLinesFollowTheSwitchOnEveryRun) {
  // This process may have been started with the switch already set. The first run below then keeps
  // that value, and otherwise sets it to 1.
  const bool set_at_start = Os_getenv("BRIM_BEVEL_PROFILE") != nullptr;
  StagesScope stages(kRecording);
  std::vector<int32_t> edges{0};
  IntArray sel = IntArray_view(edges);
  BevelOptions o = Options();
  // The label fills a fixed field of 28 characters, wide enough for the longest one, which has 27.
  const std::regex line("carve2 (.{28}) +[0-9]+\\.[0-9]{2} ms");
  auto run = [&]() {
    Mesh g;
    Mesh_unit_cube(g.get());
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(BevelCarve2_run(g.get(), &sel, &o, nullptr, nullptr), 1);
    std::string err = ::testing::internal::GetCapturedStderr();
    std::vector<std::string> labels;
    std::istringstream in(err);
    for (std::string l; std::getline(in, l);) {
      std::smatch m;
      // Lines of any other form are passed over, so debug messages on the same stream do not
      // disturb the list of labels.
      if (std::regex_match(l, m, line)) {
        std::string label = m[1];
        // Cuts the padding after the last character that is not a space. For a blank label the
        // search gives npos, and npos + 1 wraps to 0, so the whole label is erased.
        label.erase(label.find_last_not_of(' ') + 1);
        labels.push_back(label);
      }
    }
    return labels;
  };
  const std::vector<std::string> all = {"weld",   "caps+zip+orient+nonmanifold", "select", "micro+snapshot",
                                        "chains+sheets", "field", "clamp", "cut rows", "displace", "tidy",
                                        "validate", "commit"};
  {
    EnvScope p("BRIM_BEVEL_PROFILE", set_at_start ? Os_getenv("BRIM_BEVEL_PROFILE") : "1");
    EXPECT_EQ(run(), all);
  }
  {
    // A null value takes the variable out of the environment. The lines must vanish although an
    // earlier run in this process printed them, so the switch cannot be cached.
    EnvScope p("BRIM_BEVEL_PROFILE", nullptr);
    EXPECT_TRUE(run().empty());
  }
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "carve2 %-28s %8.2f ms\n", "weld", 1.5);
  EXPECT_STREQ(buffer, "carve2 weld                             1.50 ms\n");
}

// A soup of a cube with one face turned and one face twice.
void SoupCube(Geometry* g) {
  // One reversed face and one repeated face should give exactly one flip and one removal, the
  // counts that the debug test looks for in the messages.
  PolyMesh cube = PolyMesh_cube();
  std::reverse(cube.faces[2].begin(), cube.faces[2].end());
  cube.faces.push_back(cube.faces[4]);
  Mesh_set(g, cube);
}

// No stubs are installed here, so the run goes through the normal stages, and it must succeed in
// spite of the faulty input. The captured text is returned for the caller to search.
std::string RunSoup() {
  Mesh g;
  SoupCube(g.get());
  std::vector<int32_t> edges{0};
  IntArray sel = IntArray_view(edges);
  BevelOptions o = Options();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(BevelCarve2_run(g.get(), &sel, &o, nullptr, nullptr), 1);
  return ::testing::internal::GetCapturedStderr();
}

TEST(Carve2Debug, MessagesAndTheSwitchIsReadOnce) {
  // The switch is read once per process, so setting it here could come too late. The test
  // therefore runs only where the variable was set from the start.
  if (!Os_getenv("BRIM_BEVEL_DEBUG")) GTEST_SKIP() << "runs in the carve2_io.debug_once process";
  const std::string err = RunSoup();
  EXPECT_NE(err.find("carve2: removed 1 duplicate faces\n"), std::string::npos) << err;
  EXPECT_NE(err.find("carve2: flipped 1 faces to a consistent winding\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("zero-area"), std::string::npos) << "counts of 0 are not printed";
  EXPECT_TRUE(std::regex_search(err, std::regex("carve2: done in [0-9]+\\.[0-9]{2} ms\n$"))) << err;
  // Taking the variable away now must have no effect: the second run still prints its messages,
  // unlike the timing lines, which follow their switch on every run.
  EnvScope off("BRIM_BEVEL_DEBUG", nullptr);
  const std::string again = RunSoup();
  EXPECT_NE(again.find("carve2: removed 1 duplicate faces\n"), std::string::npos) << "cached for the process";
}

TEST(Carve2Debug, RowsPathFailureMessage) {
  if (!Os_getenv("BRIM_BEVEL_DEBUG")) GTEST_SKIP() << "runs in the carve2_io.debug_once process";
  StagesScope stages(kRecording);
  g_record.fail_displace = true;
  Mesh g;
  Mesh_unit_cube(g.get());
  std::vector<int32_t> edges{0};
  IntArray sel = IntArray_view(edges);
  BevelOptions o = Options();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(BevelCarve2_run(g.get(), &sel, &o, nullptr, nullptr), 0);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The counts mirror the stubs: two edges from the selecting stub, and no chains, sheets or nodes
  // because none are built. The parentheses and dots are escaped because the text is matched as a
  // regular expression.
  EXPECT_TRUE(std::regex_search(
      err, std::regex("carve2: 8 verts \\(welded from 8\\), 6 faces, 2 selected, 0 chains, 0 sheets, 0 nodes, "
                      "offsets 0\\.05\\.\\.0\n")))
      << err;
  // The two lines must follow each other directly and end the output, so nothing may be printed
  // after the failure line.
  EXPECT_TRUE(std::regex_search(err, std::regex("carve2: displacement failed\ncarve2: failed in [0-9.]+ ms\n$"))) << err;
}

TEST(Carve2DebugOff, SettingTheSwitchLaterChangesNothing) {
  if (Os_getenv("BRIM_BEVEL_DEBUG")) GTEST_SKIP() << "the switch is set for this process";
  // This first query fixes the answer as off for the process. Setting the variable afterwards must
  // leave the run silent, even on a soup that has a duplicate and a flipped face to report.
  EXPECT_EQ(Carve2_debug_enabled(), 0);
  EnvScope on("BRIM_BEVEL_DEBUG", "1");
  EXPECT_EQ(RunSoup(), "");
}

}  // namespace
}  // namespace brim::test
