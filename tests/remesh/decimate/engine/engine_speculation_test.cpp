// The speculative collapse engine: capacities and windows, stale and
// re-validated plans, the flush forms, stamp wrap-around, and whole runs
// that must give the serial walk's bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "remesh/decimate/decimate_apply.h"
#include "remesh/decimate/decimate_candidates.h"
#include "remesh/decimate/decimate_change_grid.h"
#include "remesh/decimate/decimate_engine.h"
#include "remesh/decimate/decimate_thin_parts.h"
#include "remesh/decimate/engine/engine_fixtures.h"

namespace brim {
namespace {

using test::Loaded;
using test::TriMesh;

// A record ready for the collapse stage: topology, candidates, rejection
// table and dirty list, as the stage prepares them.
struct Staged {
  Loaded l;
  explicit Staged(const TriMesh& m, float ratio = 0.5f) : l(m, ratio, false) {
    EXPECT_TRUE(l.t->ok);
    DecimateState* s = l.s();
    EXPECT_EQ(Decimate_score_candidates(s), 1);
    EXPECT_EQ(Decimate_create_rejection_table(s), 1);
    // Room for every vertex once; the marks cleared on the next line start the pass with no vertex
    // recorded.
    s->dirty_vertices = static_cast<uint32_t*>(Heap_alloc_array(s->vertex_count, sizeof(uint32_t)));
    std::memset(s->pass_marks, 0, s->vertex_count);
    s->collect_dirty = 1;
    s->remaining = s->live_count;
  }
  DecimateState* s() { return l.s(); }
};

// Splits the unit square into n by n cells, so n = 40 gives 3200 triangles, 1681 points and 3 *
// 1600 + 80 = 4880 edges.
TriMesh Grid(uint32_t n) { return test::TriMesh_grid(n, n, 1.0f / n); }

// Serialises each live triangle as its index, then its vertex indices and positions: 8 + 3 * (4 +
// 24) = 92 bytes. With the indices included, two records match only if the same triangles survive,
// not merely the same shape. Dead triangles are skipped, so their leftover contents do not count.
std::string Mesh_bytes(const DecimateState* s) {
  std::string out;
  for (uint64_t t = 0; t < s->triangle_count; ++t) {
    const DecimateTriangle& tr = s->triangles[t];
    if (!tr.alive) continue;
    out.append(reinterpret_cast<const char*>(&t), sizeof(t));
    for (int k = 0; k < 3; ++k) {
      out.append(reinterpret_cast<const char*>(&tr.v[k]), 4);
      out.append(reinterpret_cast<const char*>(s->vertices[tr.v[k]].position), 24);
    }
  }
  return out;
}

TEST(SimplifyEngineSpeculation, CapacityFollowsTheCandidateCount) {
  if (Parallel_thread_count() < 2) GTEST_SKIP() << "one thread: no engine";
  Staged st(Grid(8));
  DecimateState* s = st.s();
  const uint64_t count = s->candidate_count;
  struct Case {
    // Capacity is the candidate count rounded up to a power of two and capped at 32768: 100 gives
    // 128, and 40000 hits the cap. The first window is 2048, or the capacity where that is
    // smaller.
    uint64_t candidates, capacity, window;
  } cases[] = {{100, 128, 128}, {32767, 32768, 2048}, {40000, 32768, 2048}};
  for (const Case& c : cases) {
    s->candidate_count = c.candidates;  // only the sizes read it here
    CollapseEngine e;
    ASSERT_EQ(CollapseEngine_create(&e, s), 1);
    EXPECT_EQ(e.capacity, c.capacity) << c.candidates;
    EXPECT_EQ(e.window_size, c.window) << c.candidates;
    // Claims are cleared to 0, so the first stamp has to be something else for a fresh engine to
    // show nothing as pending.
    EXPECT_EQ(e.pending_stamp, 1);
    CollapseEngine_destroy(&e);
  }
  // The true count goes back before anything else uses the record, because the faked counts do not
  // match the candidate array.
  s->candidate_count = count;
  // No engine under the serial switch or without a rejection table.
  CollapseEngine e;
  const int32_t was = Parallel_set_serial(1);
  EXPECT_EQ(CollapseEngine_create(&e, s), 0);
  Parallel_set_serial(was);
  // The pointer is set aside and put back below, so the record still holds its table when it is
  // torn down.
  RejectedPair* table = s->rejected_pairs;
  s->rejected_pairs = nullptr;
  EXPECT_EQ(CollapseEngine_create(&e, s), 0);
  s->rejected_pairs = table;
}

TEST(SimplifyEngineSpeculation, WindowsAdaptBetween512AndTheCapacity) {
  if (Parallel_thread_count() < 2) GTEST_SKIP();
  Staged st(Grid(40));
  CollapseEngine e;
  ASSERT_EQ(CollapseEngine_create(&e, st.s()), 1);
  ASSERT_EQ(e.capacity, 8192u);
  EXPECT_EQ(e.window_size, 2048u);
  struct Step {
    // Each step gives the counters the previous window would have left. Of 300 lookups, 10 stale
    // is about 3 %, under 1/16; 100 is 33 %, above 1/4; 40 is 13 %, between the two. Half of 200
    // are stale, but the sample is too small to act on.
    uint64_t lookups, stale, window;
  } steps[] = {
      {300, 10, 4096},   // under 1/16 stale: doubles
      {300, 10, 8192},   // up to the capacity
      {300, 10, 8192},   // not beyond
      {300, 100, 4096},  // above 1/4: halves
      {200, 100, 4096},  // fewer than 256 lookups: kept
      {300, 100, 2048}, {300, 100, 1024}, {300, 100, 512},
      {300, 100, 512},  // not below 512
      {300, 40, 512},   // between the rates: kept
  };
  for (const Step& k : steps) {
    // Set anew before each call, so a step depends on earlier ones only through window_size.
    e.lookups = k.lookups;
    e.stale_lookups = k.stale;
    CollapseEngine_plan_window(&e, 0);
    EXPECT_EQ(e.window_size, k.window) << k.lookups << " " << k.stale;
  }
  CollapseEngine_destroy(&e);
}

TEST(SimplifyEngineSpeculation, ShortWindowsAreSerialAndClaimedEndpointsMakePlansStale) {
  if (Parallel_thread_count() < 2) GTEST_SKIP();
  Staged st(Grid(30));
  DecimateState* s = st.s();
  CollapseEngine e;
  ASSERT_EQ(CollapseEngine_create(&e, s), 1);
  // The last 63 candidates: a serial window, no plans.
  const uint64_t n = s->candidate_count;
  // Keeps n - 64 from wrapping below zero in the unsigned arithmetic that follows.
  ASSERT_GT(n, 200u);
  // The return value is the end of the window, one past its last candidate. A serial window still
  // covers its 63 candidates; they just come without plans.
  EXPECT_EQ(CollapseEngine_plan_window(&e, n - 63), n);
  EXPECT_EQ(e.serial_window, 1);
  EXPECT_EQ(CollapseEngine_take_plan(&e, n - 63, s->candidates[n - 63].a, s->candidates[n - 63].b), nullptr);
  // 64 are planned.
  EXPECT_EQ(CollapseEngine_plan_window(&e, n - 64), n);
  EXPECT_EQ(e.serial_window, 0);
  uint64_t planned = 0, taken = 0, stale = 0;
  for (uint64_t i = n - 64; i < n; ++i) {
    // Plans are asked for with the smaller vertex index first, whichever way round the candidate
    // stores its ends.
    const uint32_t a = std::min(s->candidates[i].a, s->candidates[i].b), b = std::max(s->candidates[i].a, s->candidates[i].b);
    // Slots count from the start of the window, not from candidate 0.
    if (!e.slots[i - e.window_start].planned) continue;
    ++planned;
    if (i % 2) {
      // The stamp stays for the rest of the loop, so later candidates sharing this vertex are
      // stale as well. That is why the even branch checks both ends before expecting a plan.
      s->claim_stamps[a] = s->claim_generation;  // an earlier collapse of this window touched it
      const uint64_t before = e.stale_lookups;
      EXPECT_EQ(CollapseEngine_take_plan(&e, i, a, b), nullptr);
      // Refusals are counted because the stale rate steers the size of the next window.
      EXPECT_EQ(e.stale_lookups, before + 1);
      ++stale;
    } else if (s->claim_stamps[a] != s->claim_generation && s->claim_stamps[b] != s->claim_generation) {
      EXPECT_NE(CollapseEngine_take_plan(&e, i, a, b), nullptr);
      ++taken;
    }
  }
  EXPECT_GT(planned, 32u);
  EXPECT_GT(taken, 0u);
  EXPECT_GT(stale, 0u);
  // A chunk run with a worker index beyond the scratches plans nothing.
  CollapseEngine_plan_range(&e, e.worker_count, n - 64, n);
  for (uint64_t i = n - 64; i < n; ++i) {
    // These slots held plans a moment ago, so the range must clear them even when it has no
    // scratch to plan with; otherwise take_plan would hand out old results.
    EXPECT_EQ(e.slots[i - e.window_start].planned, 0);
    EXPECT_EQ(e.slots[i - e.window_start].skipped, 0);
    EXPECT_EQ(CollapseEngine_take_plan(&e, i, s->candidates[i].a, s->candidates[i].b), nullptr);
  }
  CollapseEngine_destroy(&e);
}

// Queues the first `want` accepted window plans whose neighbourhoods are
// free, as the walk does; returns their plans in queue order.
std::vector<CollapsePlan> Queue_plans(CollapseEngine* e, uint64_t want) {
  DecimateState* s = e->mesh;
  // Plans are copied out, so the caller can replay them on another record after the flush.
  std::vector<CollapsePlan> queued;
  // The window starts at 0, so slot i and candidate i coincide and no offset is needed below.
  const uint64_t end = CollapseEngine_plan_window(e, 0);
  for (uint64_t i = 0; i < end && queued.size() < want; ++i) {
    const PlanSlot& slot = e->slots[i];
    if (!slot.planned || !slot.valid || e->slot_vertex_count[i] == 0) continue;
    const uint32_t a = std::min(s->candidates[i].a, s->candidates[i].b), b = std::max(s->candidates[i].a, s->candidates[i].b);
    // Queueing claims a plan's neighbourhood, so a later plan that overlaps a queued one is
    // refused here and the queued plans stay independent of each other.
    if (!CollapseEngine_take_plan(e, i, a, b)) continue;
    // Both ends are marked before the slot is queued, the order in which the walk does it.
    s->pass_marks[e->plans[i].first] |= 1;
    s->pass_marks[e->plans[i].second] |= 1;
    CollapseEngine_queue_slot(e, i);
    queued.push_back(e->plans[i]);
  }
  return queued;
}

TEST(SimplifyEngineSpeculation, ThirtyOnePendingFlushSeriallyThirtyTwoInParallelToTheSerialMesh) {
  if (Parallel_thread_count() < 2) GTEST_SKIP();
  for (uint64_t n : {31u, 32u}) {
    // Two records built alike: one goes through the engine, the other gets the same plans applied
    // one at a time.
    Staged spec(Grid(40)), serial(Grid(40));
    CollapseEngine e;
    ASSERT_EQ(CollapseEngine_create(&e, spec.s()), 1);
    const std::vector<CollapsePlan> plans = Queue_plans(&e, n);
    ASSERT_EQ(plans.size(), n);
    EXPECT_EQ(e.pending_count, n);
    DecimateProfile* prof = Decimate_profile();
    // The profile outlives a single flush, so the counters are compared as differences.
    const uint64_t par = prof->flush_parallel, ser = prof->flush_serial;
    CollapseEngine_flush(&e);
    EXPECT_EQ(prof->flush_parallel - par, n >= 32 ? 1u : 0u) << n;
    EXPECT_EQ(prof->flush_serial - ser, n >= 32 ? 0u : 1u) << n;
    EXPECT_EQ(e.pending_count, 0u);
    // Moving the stamp from 1 to 2 retires all claims of the flushed batch without touching the
    // claim array.
    EXPECT_EQ(e.pending_stamp, 2);
    for (const CollapsePlan& p : plans) Decimate_apply_collapse(serial.s(), &p, nullptr);
    EXPECT_EQ(spec.s()->live_count, serial.s()->live_count) << n;
    // Compared inside EXPECT_TRUE so that a mismatch does not print the raw bytes.
    EXPECT_TRUE(Mesh_bytes(spec.s()) == Mesh_bytes(serial.s())) << n;
    for (uint64_t v = 0; v < spec.s()->vertex_count; ++v)
      ASSERT_EQ(spec.s()->vertex_versions[v], serial.s()->vertex_versions[v]) << n << " vertex " << v;
    CollapseEngine_destroy(&e);
  }
}

TEST(SimplifyEngineSpeculation, PendingStampWrapsFromMinusOneToOneClearingClaims) {
  if (Parallel_thread_count() < 2) GTEST_SKIP();
  // A thin mesh so that the change grid exists and carries pending stamps.
  Staged st(test::Facing_sheets(40, 40, 0.005f));
  DecimateState* s = st.s();
  ASSERT_EQ(Decimate_detect_thin_parts(s), 1);
  ASSERT_EQ(ChangeGrid_create(s), 1);
  CollapseEngine e;
  ASSERT_EQ(CollapseEngine_create(&e, s), 1);
  // The next stamp after -1 would be 0, the value of an unclaimed entry, so the flush has to skip
  // to 1. Stamps of 1 from long ago could then pass for current ones, hence the clearing checked
  // below.
  e.pending_stamp = -1;
  const std::vector<CollapsePlan> plans = Queue_plans(&e, 3);
  ASSERT_EQ(plans.size(), 3u);
  bool claimed = false;
  for (uint64_t v = 0; v < s->vertex_count; ++v) claimed |= e.claim[v] == -1;
  EXPECT_TRUE(claimed);
  bool stamped = false;
  // The mask is the bucket count less one, so the loop includes it.
  for (uint64_t b = 0; b <= s->change_grid->mask; ++b) stamped |= s->change_grid->fine_pending[b] == -1;
  EXPECT_TRUE(stamped);
  CollapseEngine_flush(&e);
  EXPECT_EQ(e.pending_stamp, 1);
  for (uint64_t v = 0; v < s->vertex_count; ++v) ASSERT_EQ(e.claim[v], 0);
  for (uint64_t b = 0; b <= s->change_grid->mask; ++b) {
    ASSERT_EQ(s->change_grid->fine_pending[b], 0);
    ASSERT_EQ(s->change_grid->coarse_pending[b], 0);
  }
  EXPECT_EQ(s->change_grid->global_pending, 0);
  CollapseEngine_destroy(&e);
}

TEST(SimplifyEngineSpeculation, SearchedSpaceChangesAreRevalidatedNotDropped) {
  if (Parallel_thread_count() < 2) GTEST_SKIP();
  Staged st(test::Facing_sheets(40, 40, 0.005f));
  DecimateState* s = st.s();
  ASSERT_EQ(Decimate_detect_thin_parts(s), 1);
  ASSERT_EQ(ChangeGrid_create(s), 1);
  CollapseEngine e;
  ASSERT_EQ(CollapseEngine_create(&e, s), 1);
  const uint64_t end = CollapseEngine_plan_window(&e, 0);
  ASSERT_EQ(e.serial_window, 0);
  // A queried, accepted plan; then a change is marked over its searched
  // cells without touching its endpoints.
  uint64_t k = end;
  // k stays at end until a slot fits, which both stops the loop at the first match and lets the
  // assertion below detect that none did.
  for (uint64_t i = 0; i < end && k == end; ++i)
    if (e.slots[i].planned && e.slots[i].valid && e.slots[i].queried && e.slots[i].has_cell_box &&
        e.slot_items[i].count >= 1 && e.slot_items[i].count <= 6)
      k = i;
  ASSERT_LT(k, end);
  const uint32_t a = std::min(s->candidates[k].a, s->candidates[k].b), b = std::max(s->candidates[k].a, s->candidates[k].b);
  double lo[3], hi[3];
  Decimate_collapse_box(s, e.plans + k, lo, hi);
  // No endpoint is claimed, so only the change grid can cast doubt on the plan, and take_plan has
  // to decide its verdict again instead of refusing it.
  ChangeGrid_mark(s->change_grid, lo, hi, 0);
  DecimateProfile* prof = Decimate_profile();
  const uint64_t redecided = prof->verdicts_redecided;
  EXPECT_NE(CollapseEngine_take_plan(&e, k, a, b), nullptr);
  EXPECT_EQ(prof->verdicts_redecided, redecided + 1);
  // With more than six items nothing can be re-decided: stale.
  e.slot_items[k].count = 7;
  EXPECT_EQ(CollapseEngine_take_plan(&e, k, a, b), nullptr);
  CollapseEngine_destroy(&e);
}

// Needle sheets facing each other 0.5 % apart beside a displaced sphere.
TriMesh Needles_and_sphere(uint32_t sheet, uint32_t sphere) {
  // 1.4142 is the diagonal of a unit square, so the gap is about 0.0071.
  TriMesh m = test::Facing_sheets(sheet * 6, sheet, 0.005f * 1.4142f);
  TriMesh ball = test::TriMesh_icosphere(sphere, 0.4f);
  for (Vec3& p : ball.points) {
    // The factor stays within 0.95 and 1.05, so the ball of radius 0.4 spans at most x = 1.58 to
    // 2.42 after the shift and stays clear of the unit sheets.
    const float r = 1.0f + 0.05f * std::sin(7 * p.x) * std::cos(5 * p.y);
    p = Vec3{p.x * r + 2.0f, p.y * r, p.z * r};
  }
  m.append(ball);
  return m;
}

TEST(SimplifyEngineSpeculation, WholeRunsGiveTheSerialBytesWorkerCount) {
  test::Mesh in;
  test::Mesh_set(in.get(), Needles_and_sphere(30, 5));
  auto run = [&](bool serial) {
    const int32_t was = Parallel_set_serial(serial ? 1 : 0);
    DecimateOptions o;
    DecimateOptions_init(&o);
    o.ratio = 0.05f;
    test::Mesh out;
    Geometry_free(out.get());  // the empty mesh Mesh() made
    out.g = Decimate_simplify(in.get(), &o);
    Parallel_set_serial(was);
    const DecimateProfile* prof = Decimate_profile();
    // Taken as an absolute value right after the run: the 0 expected from the serial run relies on
    // the count starting afresh with each simplification.
    const uint64_t windows = prof->windows;
    std::string bytes;
    // Coordinates lie in three separate float arrays, so each is appended whole at 4 bytes per
    // point.
    const float* x = out->positions.x.data;
    bytes.append(reinterpret_cast<const char*>(x), 4 * VectorArray_length(&out->positions));
    bytes.append(reinterpret_cast<const char*>(out->positions.y.data), 4 * VectorArray_length(&out->positions));
    bytes.append(reinterpret_cast<const char*>(out->positions.z.data), 4 * VectorArray_length(&out->positions));
    const test::FaceList faces = test::Mesh_faces(out.get());
    for (const auto& f : faces) bytes.append(reinterpret_cast<const char*>(f.data()), 4 * f.size());
    return std::make_pair(bytes, windows);
  };
  const auto serial = run(true);
  const auto pool = run(false);
  ASSERT_FALSE(serial.first.empty());
  EXPECT_TRUE(serial.first == pool.first);
  EXPECT_EQ(serial.second, 0u);
  // Without this, a pool run that never opened a window would compare the serial walk with itself.
  if (Parallel_thread_count() > 1) EXPECT_GT(pool.second, 0u);
}

}  // namespace
}  // namespace brim
