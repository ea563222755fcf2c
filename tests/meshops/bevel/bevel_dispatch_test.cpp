// The dispatcher against scripted callees: which runs it makes, in which
// mode and scale, on which mesh and selection, and what it prints.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "meshops/bevel/bevel.h"
#include "offsets/offsets_fixture.h"
#include "runtime/heap/heap.h"
#include "support/alloc_failure.h"
#include "support/mesh_fixtures.h"

namespace brim {
namespace {

// The fixture clears these before and after each test, so neither the caller's environment nor an
// earlier test steers the dispatcher. A switch that a test sets must be listed here, or it stays
// set for the tests that follow.
const char* const kSwitches[] = {"BRIM_BEVEL_DEBUG",           "BRIM_BEVEL_CARVE2_FORCE", "BRIM_BEVEL_CARVE_ALWAYS",
                                 "BRIM_BEVEL_CARVE_V1",        "BRIM_BEVEL_CARVE_NO_BORDER",
                                 "BRIM_BEVEL_CARVE_EXPORT"};

// One scripted call: what the dispatcher passed, as text.
struct Script {
  std::vector<int32_t> runs;     // results of the driver's runs after the probe, in order; then 1
  // By default the probe asks for carving, so a Script left as it is goes on to the repair and the
  // attempts.
  int32_t probe = kBevelNeedsCarving;
  std::vector<double> factors;   // factor written with each result 2, in order
  std::vector<int32_t> carve2;   // results of carve v2 calls, in order; then 0
  int32_t repair = 0;
  std::vector<std::string> log;
  // The next three are compared by address only: who and sel use them to tell the caller's own
  // objects from those the dispatcher made.
  Geometry* mesh = nullptr;
  const IntArray* edges = nullptr;
  const BevelOptions* options = nullptr;
  // The list the dispatcher handed to fake_repair, noted there so that sel can recognise it in
  // later calls.
  IntArray* repaired = nullptr;
  // Positions in runs, factors and carve2. They only move forward, so each dispatch needs a fresh
  // Script.
  size_t run_at = 0, factor_at = 0, carve2_at = 0;
  // The first call has index 0. The default means no refusal: SIZE_MAX + 1 wraps to 0, and the log
  // already has an entry when refused_here compares.
  size_t refuse_at = SIZE_MAX;  // the callee call (in log order) that memory is refused to
};
// The hooks are plain functions without a context argument and reach their script through this
// pointer. They don't test it for null, so it must be set before the dispatcher runs.
Script* g_script = nullptr;

// The callee just logged runs short, as a real one that gives up would:
// it is refused an allocation and leaves the mesh alone.
bool refused_here() {
  // The callee has already written its line, so call k is the one that finds k + 1 entries.
  if (g_script->log.size() != g_script->refuse_at + 1) return false;
  Heap_fail_nth(1);
  void* p = Heap_alloc(64);
  // Switched off again at once, so that only this allocation is refused and the dispatcher's own
  // later ones go through.
  Heap_fail_nth(0);
  Heap_free(p);
  return p == nullptr;
}

std::string who(const Geometry* g) { return g == g_script->mesh ? "mesh" : "copy"; }
// The suffix shows that the dispatcher passed options of its own: "+weights" if they carry edge
// weights, "+options" if not. "repaired+weights" is thus the repaired selection with weights to go
// with it.
std::string sel(const IntArray* e, const BevelOptions* o) {
  std::string s = e == g_script->edges ? "edges" : (e == g_script->repaired ? "repaired" : "other");
  if (o != g_script->options) s += o->edge_weights ? "+weights" : "+options";
  return s;
}

int32_t fake_run(Geometry* g, const IntArray* e, const BevelOptions* o, const Vector2Array*, BevelOutput*,
                 int32_t mode, double scale, double* factor, uint8_t* marks) {
  char line[160];
  // The text also records whether factor and marks were passed, which the attempts get and the
  // probe and the uncarved run don't. %g prints the scale briefly: 1, 0.5, 3.05176e-05.
  std::snprintf(line, sizeof line, "run %d %s %s scale %g%s%s", mode, who(g).c_str(), sel(e, o).c_str(), scale,
                factor ? " factor" : "", marks ? " marks" : "");
  g_script->log.push_back(line);
  // The answer is still "finished", so the result gives no hint of the refusal.
  // ARefusalEndsTheCallWithZero expects 0 all the same, so the dispatcher has to notice the failed
  // allocation itself.
  if (refused_here()) return kBevelFinished;
  // The probe and the uncarved run return before runs is read, so the entries of runs belong to
  // the carving attempts alone.
  if (mode == kBevelModeProbe) return g_script->probe;
  if (mode == kBevelModeUncarved) return kBevelFinished;
  const int32_t r = g_script->run_at < g_script->runs.size() ? g_script->runs[g_script->run_at++] : kBevelFinished;
  // The factor is written only with the result "narrower" and only while the script has one left;
  // otherwise the dispatcher's variable keeps its value.
  if (r == kBevelNarrower && factor && g_script->factor_at < g_script->factors.size()) {
    *factor = g_script->factors[g_script->factor_at++];
  }
  return r;
}

int32_t fake_carve2(Geometry* g, const IntArray* e, const BevelOptions* o, const Vector2Array*, BevelOutput*) {
  g_script->log.push_back("carve2 " + who(g) + " " + sel(e, o));
  if (refused_here()) return 0;
  // With nothing scripted carve v2 fails, which is why most expected logs go on after its line.
  const int32_t r = g_script->carve2_at < g_script->carve2.size() ? g_script->carve2[g_script->carve2_at++] : 0;
  if (r) {
    // A carve that succeeded: the copy gains a point the caller must see.
    if (!VectorArray_resize_fill(&g->positions, g->positions.count + 1, Vec3{7, 7, 7})) return 0;
  }
  return r;
}

int32_t fake_repair(Geometry* g, const IntArray* e, const BevelOptions*, IntArray* edges, FloatArray*,
                    Geometry* original) {
  g_script->log.push_back("repair " + who(g) + (e == g_script->edges ? " edges" : " other"));
  // Noted before the refusal check, so the list is known even when this call is the one that runs
  // short.
  g_script->repaired = edges;
  if (refused_here()) return 0;
  if (g_script->repair) {
    IntArray_push(edges, 0);
    // A repair that changes nothing still hands back the mesh as it was.
    if (original && !Geometry_copy(g, original)) return 0;
  }
  return g_script->repair;
}

void fake_export(Geometry* g, const IntArray* e, const BevelOptions* o) {
  g_script->log.push_back("export " + who(g) + " " + sel(e, o));
  // The hook returns nothing, so a refusal here shows only in the heap.
  refused_here();
}

class BevelDispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* s : kSwitches) unsetenv(s);
    const BevelDispatchHooks fakes{fake_run, fake_carve2, fake_repair, fake_export};
    BevelDispatch_set_hooks_for_test(&fakes);
    // A plain cube is enough: the fakes read nothing from it, and only a successful fake_carve2
    // adds to its copy.
    test::Mesh_unit_cube(mesh.get());
    options.width = 0.1f;
    options.segments = 1;
    options.clamp = 1;
    options.carve = 1;
  }
  void TearDown() override {
    // Takes the fakes out again; the sweep at the end of the file needs the real callees.
    BevelDispatch_set_hooks_for_test(nullptr);
    for (const char* s : kSwitches) unsetenv(s);
    // The Script is a local of the test body and is gone by now.
    g_script = nullptr;
  }
  // Binds the script to the fixture's mesh, list and options, runs the dispatcher once and returns
  // the log; the dispatcher's result is left in answer. The switches stay set afterwards, so a
  // test that dispatches again without them must unset them itself.
  std::vector<std::string> dispatch(Script& s, const std::vector<const char*>& switches = {}) {
    for (const char* name : switches) setenv(name, "", 1);
    g_script = &s;
    s.mesh = mesh.get();
    s.edges = &list;
    s.options = &options;
    answer = Bevel_apply_profile(mesh.get(), &list, &options, nullptr, nullptr);
    return s.log;
  }
  test::Mesh mesh;
  // Must stay above list, which is a view into this vector and is initialised after it.
  std::vector<int32_t> edges{0, 1};
  IntArray list = test::IntArray_view(edges);
  BevelOptions options{};
  // Starts at a value that is neither of the two answers the tests expect, 0 and 1.
  int32_t answer = -1;
};

using Log = std::vector<std::string>;
// The expected lines for a call whose repair changed nothing. Mode -1 is the probe, 0 the uncarved
// run, 1 a carving attempt and 2 an attempt without the border rebuild.
const std::string kProbe = "run -1 mesh edges scale 1";
const std::string kRepair = "repair mesh edges";
const std::string kAttempt1 = "run 1 mesh edges scale 1 factor marks";
const std::string kAttempt2 = "run 2 mesh edges scale 1 factor marks";
// Carve v2 works on a copy with the caller's own selection, so when it fails the mesh is still as
// it was for the attempts and the fallback.
const std::string kV2 = "carve2 copy edges";
const std::string kExport = "export mesh edges";
const std::string kUncarved = "run 0 mesh edges scale 1";

struct SequenceCase {
  const char* name;
  std::vector<int32_t> runs;
  std::vector<double> factors;
  int32_t clamp;
  Log want;
};

TEST_F(BevelDispatch, DriverResultsSteerTheAttempts) {
  // Result 1 ends the call. Results 0 and 5 go to carve v2 and then to the uncarved bevel, 2
  // retries at a smaller scale, 3 retries in mode 2, and 4 repeats the same attempt without
  // calling v2. Factors multiply, so 0.5 twice gives scale 0.25; without the clamp, or with a
  // factor of 1, nothing would get narrower and the fallback follows. Carve v2 gets one turn,
  // after the first attempt that stops for a reason other than creases.
  const SequenceCase cases[] = {
      {"finished", {1}, {}, 1, {kProbe, kRepair, kAttempt1}},
      {"carve failed", {0}, {}, 1, {kProbe, kRepair, kAttempt1, kV2, kExport, kUncarved}},
      {"narrower", {2, 1}, {0.5}, 1, {kProbe, kRepair, kAttempt1, kV2, "run 1 mesh edges scale 0.5 factor marks"}},
      {"narrower twice",
       {2, 2, 1},
       {0.5, 0.5},
       1,
       {kProbe, kRepair, kAttempt1, kV2, "run 1 mesh edges scale 0.5 factor marks",
        "run 1 mesh edges scale 0.25 factor marks"}},
      {"narrower without clamp", {2}, {0.5}, 0, {kProbe, kRepair, kAttempt1, kV2, kExport, kUncarved}},
      {"narrower by a factor of 1", {2}, {1.0}, 1, {kProbe, kRepair, kAttempt1, kV2, kExport, kUncarved}},
      {"border failed", {3, 1}, {}, 1, {kProbe, kRepair, kAttempt1, kV2, kAttempt2}},
      {"border failed twice", {3, 3}, {}, 1, {kProbe, kRepair, kAttempt1, kV2, kAttempt2, kExport, kUncarved}},
      {"creases then finished", {4, 1}, {}, 1, {kProbe, kRepair, kAttempt1, kAttempt1}},
      {"creases then failed", {4, 0}, {}, 1, {kProbe, kRepair, kAttempt1, kAttempt1, kV2, kExport, kUncarved}},
      {"probe answer from an attempt", {5}, {}, 1, {kProbe, kRepair, kAttempt1, kV2, kExport, kUncarved}},
  };
  for (const auto& c : cases) {
    Script s;
    s.runs = c.runs;
    s.factors = c.factors;
    options.clamp = c.clamp;
    EXPECT_EQ(dispatch(s), c.want) << c.name;
  }
}

TEST_F(BevelDispatch, SixteenAttemptsAtMost) {
  Script s;
  // Forty results against a limit of sixteen, so it is the limit that ends the loop and not the
  // script running out.
  s.runs.assign(40, kBevelCreasesMarked);
  Log want{kProbe, kRepair};
  for (int i = 0; i < 16; ++i) want.push_back(kAttempt1);
  want.push_back(kExport);
  want.push_back(kUncarved);
  EXPECT_EQ(dispatch(s), want);

  // Narrowing every time: carve v2 once, after the first attempt.
  Script n;
  n.runs.assign(40, kBevelNarrower);
  n.factors.assign(40, 0.5);
  const Log got = dispatch(n);
  // The probe and the repair, sixteen attempts, one carve v2, then the export and the uncarved
  // run: 21 lines.
  ASSERT_EQ(got.size(), 2u + 16u + 1u + 2u);
  EXPECT_EQ(got[3], kV2);
  EXPECT_EQ(std::count(got.begin(), got.end(), kV2), 1);
  // The last attempt comes just before the export and the uncarved run. The first ran at scale 1,
  // so fifteen halvings lie between them: 1 / 32768 = 3.05176e-05.
  EXPECT_EQ(got[got.size() - 3], "run 1 mesh edges scale 3.05176e-05 factor marks");
}

TEST_F(BevelDispatch, ProbeAndCarveOff) {
  Script done;
  done.probe = kBevelFinished;
  // A probe that finishes is the whole call; not even the repair runs.
  EXPECT_EQ(dispatch(done), (Log{kProbe}));

  // Without carving: the repair, then one uncarved run, nothing else,
  // nothing printed.
  options.carve = 0;
  Script off;
  off.probe = kBevelNeedsCarving;
  off.runs = {0, 0};
  testing::internal::CaptureStderr();
  // The switches are set to show that carve = 0 outranks them. The zeros in runs would make an
  // attempt fail, but no attempt is made.
  EXPECT_EQ(dispatch(off, {"BRIM_BEVEL_DEBUG", "BRIM_BEVEL_CARVE_ALWAYS", "BRIM_BEVEL_CARVE2_FORCE"}),
            (Log{kRepair, kUncarved}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(BevelDispatch, UncarvedBevelTakesTheRepairedSelection) {
  options.carve = 0;
  std::vector<float> w{1, 1, 1};
  FloatArray weights{w.data(), w.size(), w.size()};
  // Once with and once without weights: in both cases the dispatcher must pass options of its own
  // along with the repaired list.
  for (const FloatArray* given : std::vector<const FloatArray*>{nullptr, &weights}) {
    options.edge_weights = given;
    Script s;
    s.repair = 1;
    const std::string o = given ? "repaired+weights" : "repaired+options";
    EXPECT_EQ(dispatch(s), (Log{kRepair, "run 0 mesh " + o + " scale 1"}));
  }
}

TEST_F(BevelDispatch, Switches) {
  struct Case {
    const char* name;
    std::vector<const char*> switches;
    std::vector<int32_t> carve2;
    // "always" drops the probe, "v1 only" drops carve v2, and "no border" starts in mode 2.
    // "forced" puts carve v2 first, on the caller's mesh and not on a copy, and a success there is
    // the whole call. Together with "v1 only" the forced run is left out, though the probe is
    // still skipped, so the scripted success goes unread.
    Log want;
  } cases[] = {
      {"always", {"BRIM_BEVEL_CARVE_ALWAYS"}, {}, {kRepair, kAttempt1, kV2, kExport, kUncarved}},
      {"v1 only", {"BRIM_BEVEL_CARVE_V1"}, {}, {kProbe, kRepair, kAttempt1, kExport, kUncarved}},
      {"no border", {"BRIM_BEVEL_CARVE_NO_BORDER"}, {}, {kProbe, kRepair, kAttempt2, kV2, kExport, kUncarved}},
      // A failed forced run takes no copy: carve v2 at most once.
      {"forced, failing", {"BRIM_BEVEL_CARVE2_FORCE"}, {0}, {"carve2 mesh edges", kRepair, kAttempt1, kExport, kUncarved}},
      {"forced, succeeding", {"BRIM_BEVEL_CARVE2_FORCE"}, {1}, {"carve2 mesh edges"}},
      {"forced with v1 only",
       {"BRIM_BEVEL_CARVE2_FORCE", "BRIM_BEVEL_CARVE_V1"},
       {1},
       {kRepair, kAttempt1, kExport, kUncarved}},
  };
  for (const auto& c : cases) {
    Script s;
    s.runs = {kBevelCarveFailed};
    s.carve2 = c.carve2;
    EXPECT_EQ(dispatch(s, c.switches), c.want) << c.name;
    // dispatch leaves the switches set, and the next row would inherit them.
    for (const char* name : kSwitches) unsetenv(name);
  }
}

TEST_F(BevelDispatch, CarveTwoSuccessReplacesTheMesh) {
  const uint64_t before = mesh->positions.count;
  Script s;
  s.runs = {kBevelCarveFailed};
  s.carve2 = {1};
  EXPECT_EQ(dispatch(s), (Log{kProbe, kRepair, kAttempt1, kV2}));
  // fake_carve2 added its point to the copy, so one more point here shows that the copy took the
  // place of the caller's mesh. The log also ends with carve v2: neither the export nor the
  // uncarved run follows a success.
  EXPECT_EQ(mesh->positions.count, before + 1);
}

TEST_F(BevelDispatch, RepairedSelectionForAttemptsReceivedOneForCarveTwo) {
  std::vector<float> w{1, 1, 1};
  FloatArray weights{w.data(), w.size(), w.size()};
  for (const FloatArray* given : std::vector<const FloatArray*>{nullptr, &weights}) {
    options.edge_weights = given;
    Script s;
    s.repair = 1;
    s.runs = {kBevelCarveFailed};
    const std::string o = given ? "repaired+weights" : "repaired+options";
    // The attempt, the export and the uncarved run all take the repaired list with the
    // dispatcher's options, while carve v2 still gets the list and options that came in.
    EXPECT_EQ(dispatch(s), (Log{kProbe, kRepair, "run 1 mesh " + o + " scale 1 factor marks", kV2,
                                "export mesh " + o, "run 0 mesh " + o + " scale 1"}));
  }
}

TEST_F(BevelDispatch, DebugLinesByteForByte) {
  Script s;
  // Each result brings out its own message: creases the first, narrower the second and third, the
  // first border failure the fourth, and the second one the fallback. The 2 in brackets is the
  // result of the attempt that stopped, and the scale goes from 1 to 1 * 0.25.
  s.runs = {kBevelCreasesMarked, kBevelNarrower, kBevelBorderFailed, kBevelBorderFailed};
  s.factors = {0.25};
  testing::internal::CaptureStderr();
  dispatch(s, {"BRIM_BEVEL_DEBUG"});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "bevel carve: small creases would narrow the bevel; carving through them\n"
            "bevel carve: first carve stopped (2); carving with v2\n"
            "bevel carve: narrower bevel needed, scale 1 -> 0.25\n"
            "bevel carve: retrying without the border rebuild\n"
            "bevel carve: falling back to the uncarved bevel\n");
  // Without the switch: silent.
  unsetenv("BRIM_BEVEL_DEBUG");
  // A new Script, because the positions in s are used up; copying only runs and factors starts it
  // from the beginning.
  Script q;
  q.runs = s.runs;
  q.factors = s.factors;
  testing::internal::CaptureStderr();
  dispatch(q);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(BevelDispatch, NullArgumentsDoNothing) {
  Script s;
  // Set by hand because these calls bypass dispatch. If a callee did run, it would write to this
  // log, and the check below would see it.
  g_script = &s;
  s.mesh = mesh.get();
  BevelOutput out{};
  std::vector<int32_t> held{4, 5};
  // Starts with a count of 2, so the reset to 0 can be seen.
  out.new_faces = test::IntArray_view(held);
  Bevel_apply_profile(nullptr, &list, &options, nullptr, &out);
  Bevel_apply_profile(mesh.get(), nullptr, &options, nullptr, nullptr);
  Bevel_apply_profile(mesh.get(), &list, nullptr, nullptr, nullptr);
  EXPECT_TRUE(s.log.empty());
  EXPECT_EQ(out.new_faces.count, 0u);  // reset first, even for a null mesh
}

// Memory refused to any callee ends the call there with the answer 0: no
// fallback runs after it, for carving and for the uncarved bevel alike.
TEST_F(BevelDispatch, ARefusalEndsTheCallWithZero) {
  struct Case {
    const char* name;
    int32_t carve;
    std::vector<int32_t> runs;
    int32_t repair;
  };
  // The first row makes eight calls: probe, repair, attempt, carve v2, an attempt at scale 0.5,
  // one without the border rebuild, export and uncarved run. The second makes seven and the last
  // two, so between them the rows refuse memory to each kind of callee.
  const Case cases[] = {
      {"carving: narrower, then v2 fails, then border failed twice", 1,
       {kBevelNarrower, kBevelBorderFailed, kBevelBorderFailed}, 1},
      {"carving: creases, then carve failed", 1, {kBevelCreasesMarked, kBevelCarveFailed}, 0},
      {"uncarved", 0, {}, 1},
  };
  for (const Case& c : cases) {
    options.carve = c.carve;
    const test::MeshState before = test::MeshState_of(mesh.get());
    // A run without refusals lists the callee calls; the loop below then refuses memory in each of
    // them in turn.
    Script full;
    full.runs = c.runs;
    full.factors = {0.5};
    full.repair = c.repair;
    const std::vector<std::string> all = dispatch(full);
    // Even the rows whose attempts fail end with 1, because the uncarved run finishes.
    EXPECT_EQ(answer, 1) << c.name;
    ASSERT_GE(all.size(), 2u) << c.name;
    for (size_t k = 0; k < all.size(); ++k) {
      Script s;
      s.runs = c.runs;
      s.factors = {0.5};
      s.repair = c.repair;
      s.refuse_at = k;
      const std::vector<std::string> log = dispatch(s);
      EXPECT_EQ(answer, 0) << c.name << ", refused in " << all[k];
      // The log must be the first k + 1 lines of the full run: the same path up to the refused
      // call and nothing after it.
      EXPECT_EQ(log, std::vector<std::string>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(k) + 1))
          << c.name << ", refused in " << all[k];
      EXPECT_EQ(test::MeshState_of(mesh.get()), before) << c.name << ", refused in " << all[k];
    }
  }
}

}  // namespace

// The real dispatcher on a strip whose middle quad is a sliver (the repair
// welds it away before the bevel) and on a cube: every allocation refused
// in turn gives the whole bevel with 1, or 0 with the mesh exactly as it
// was, the repair undone too.
namespace {

// Floats just above 1 are about 1.19e-7 apart, so 1.0f + 1e-7f rounds to the next float after 1:
// the two middle columns are distinct but as close as they can be.
constexpr float kDispatchSliver = 1e-7f;

void Bent_sliver_strip(Geometry* g) {
  const float xs[4] = {0.0f, 1.0f, 1.0f + kDispatchSliver, 2.0f};
  // Only the first column is raised. The first quad falls 0.6 over a width of 1, about 31 degrees,
  // which makes a crease at the second column just above the crease angle of 30 set in
  // bevel_selected.
  const float zs[4] = {0.6f, 0.0f, 0.0f, 0.0f};
  std::vector<Vec3> pts;
  // Points 0 to 3 lie at y = 0 and 4 to 7 at y = 1, so i and i + 4 form a column and the sliver is
  // the quad 1, 2, 6, 5.
  for (float y : {0.0f, 1.0f}) {
    for (int i = 0; i < 4; ++i) pts.push_back(Vec3{xs[i], y, zs[i]});
  }
  test::Mesh_set(g, pts, {{0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}});
  // Built here, so that finding the edge under a refusal allocates nothing.
  Geometry_edge_topology(g);
}

void Cube_with_topology(Geometry* g) {
  test::Mesh_unit_cube(g);
  Geometry_edge_topology(g);
}

// A bevel of `sel`, round with the clamp on and an automatic miter.
int32_t bevel_selected(Geometry* g, std::vector<int32_t> sel, float width, uint32_t segments, int32_t carve) {
  // The view points into sel, which is taken by value and so lives until the bevel returns.
  const IntArray view = test::IntArray_view(sel);
  BevelOptions o = test::Bevel_options(width, segments);
  o.miter = 3;
  o.carve = carve;
  o.crease_angle = 30.0f;
  return Bevel_apply_profile(g, &view, &o, nullptr, nullptr);
}

int32_t bevel_strip_crease(Geometry* g, int32_t carve) {
  // The crease between the sloping quad and the sliver, found by its end points so that the test
  // doesn't depend on how edges are numbered. One of its faces is the sliver that the repair welds
  // away.
  return bevel_selected(g, {test::Edge_of(g, 1, 5)}, 0.1f, 2, carve);
}

// Every edge of the cube, wide enough that the probe asks for carving.
int32_t bevel_cube_edges(Geometry* g) {
  std::vector<int32_t> sel;
  for (uint32_t e = 0; e < 12; ++e) sel.push_back(static_cast<int32_t>(e));
  // Bevels of 0.9 from opposite edges of a face with side 1 would need 1.8, so they run into each
  // other.
  return bevel_selected(g, sel, 0.9f, 3, 1);
}

TEST(BevelDispatchRefusals, EveryRefusalGivesTheBevelOrTheMeshAsItWas) {
  // The strip goes through with and without carving, so the undoing of the repair is tested on
  // both paths; the cube adds a selection where all the bevels meet.
  const test::AllocFailureCase cases[] = {
      {"sliver strip, uncarved", Bent_sliver_strip, [](Geometry* g) { return int{bevel_strip_crease(g, 0)}; }, true},
      {"sliver strip, carved", Bent_sliver_strip, [](Geometry* g) { return int{bevel_strip_crease(g, 1)}; }, true},
      {"cube, carved", Cube_with_topology, [](Geometry* g) { return int{bevel_cube_edges(g)}; }, true},
  };
  for (const test::AllocFailureCase& c : cases) {
    // Names the case in failures that are reported from inside the shared sweep.
    SCOPED_TRACE(c.name);
    test::AllocFailure_sweep(c);
  }
}

}  // namespace
}  // namespace brim
