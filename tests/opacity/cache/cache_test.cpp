// The opacity cut's front and its result cache, driven through the test
// hook that stands in for the pipeline, and the pipeline's own checks.
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/shapeforge.h"
#include "geometry/handle/geometry_handle.h"
#include "image/texture/texture.h"
#include "opacity/cut/cut.h"
#include "opacity/pipeline/pipeline.h"
#include "opacity/result_cache/result_cache.h"
#include "runtime/hash/hash.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

// What the stand-in pipeline saw last, and how it answers.
std::mutex g_seen_lock;
OpacityCutOptions g_seen_options;
uint64_t g_seen_rgb = 0, g_seen_alpha = 0;
std::atomic<int32_t> g_status{0};
std::atomic<uint64_t> g_points{3};
std::atomic<int> g_calls{0};

// Builds a mesh of g_points points along the x axis and no faces. The point count sets the size of
// the cached result, and g_status chooses between success and a failure code.
int32_t Stand_in(const Geometry*, const Image* image, const OpacityCutOptions* options, OpacityCutResult* result) {
  g_calls.fetch_add(1);
  {
    std::lock_guard<std::mutex> lock(g_seen_lock);
    g_seen_options = *options;
    g_seen_rgb = image->rgb.x.count;
    g_seen_alpha = image->alpha.count;
  }
  // Thrown instead of returned as a status; the front is expected to turn bad_alloc into status 2.
  if (!VectorArray_resize(&result->mesh.positions, g_points.load())) throw std::bad_alloc();
  for (uint64_t i = 0; i < g_points.load(); ++i) VectorArray_set(&result->mesh.positions, i, Vec3{float(i), 0, 0});
  // A marker value that the tests read back through Vevuvez_opacity_last_timings.
  result->timings[0] = 1.0;
  result->status = g_status.load();
  return result->status;
}

// Installs a pipeline stand-in for one test and empties the cache around it.
struct Hooked {
  explicit Hooked(OpacityCutPipelineFn fn = Stand_in) {
    old = OpacityCut_set_pipeline_hook(fn);
    // Clearing also zeroes the counters, so a test can assert absolute numbers from Stats.
    Vevuvez_opacity_cache_clear();
    g_status = 0;
    g_points = 3;
    g_calls = 0;
  }
  ~Hooked() {
    OpacityCut_set_pipeline_hook(old);
    Vevuvez_opacity_cache_clear();
  }
  OpacityCutPipelineFn old;
};

// A unit quad card with per-point UVs.
::Geometry* Card() {
  Geometry g;
  Geometry_init(&g);
  EXPECT_TRUE(VectorArray_resize(&g.positions, 4));
  EXPECT_TRUE(VectorArray_resize(&g.uvs, 4));
  const float c[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (int i = 0; i < 4; ++i) {
    VectorArray_set(&g.positions, uint64_t(i), Vec3{c[i][0], c[i][1], 0});
    VectorArray_set(&g.uvs, uint64_t(i), Vec3{c[i][0], c[i][1], 0});
  }
  g.has_uvs = 1;
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(IntArray_push(&g.corner_points, i));
  EXPECT_TRUE(IntArray_push(&g.face_offsets, 4));
  // The C API's ::Geometry is a different type from brim::Geometry: the pointer is really a
  // GeometryHandle, hence the cast. The local g is not freed after the wrap, and each test
  // releases the handle with Duvezaz_uravovu_didoradu.
  return reinterpret_cast<::Geometry*>(CApi_wrap_geometry(&g));
}

::Texture* Rgba(uint32_t w = 8, uint32_t h = 8, uint8_t value = 200) {
  // All four channels get the same value, alpha included.
  std::vector<uint8_t> px(size_t(w) * h * 4, value);
  return Vevuvez_Texture_from_rgba8(w, h, px.data());
}

::Geometry* Cut(::Geometry* g, ::Texture* t, float threshold = 0.5f, int32_t mode = 2, int32_t alpha = 3,
                float angle = 12, int32_t margin = 1, int32_t budget = 64000000) {
  // The defaults are fixed so that two plain calls make the same cache key, while changing one
  // argument, usually the threshold, makes a new one.
  return Vevuvez_Geometry_opacity_cut(g, t, threshold, mode, 0, alpha, 0, angle, margin, budget, 1, 1, 1);
}

std::vector<uint64_t> Stats() {
  std::vector<uint64_t> s(9);
  Vevuvez_opacity_cache_stats(s.data());
  return s;
}
// Indices into the array from Stats. The order must match what Vevuvez_opacity_cache_stats writes,
// and the nine names match the nine slots allocated there.
enum { kHits, kMisses, kStores, kEvictions, kTooLarge, kEntries, kBytes, kWaits, kComputes };

// The first six fields are passed to the export; the want_ fields are what the pipeline should
// then receive. The mode is not compared itself but through the tolerance it selects.
struct ClampCase {
  float threshold;
  int32_t mode, alpha;
  float angle;
  int32_t margin, budget;
  float want_threshold, want_tolerance, want_angle, want_margin;
  int64_t want_budget;
};

TEST(OpacityCutFront, ExportClampsEveryOption) {
  Hooked hook;
  ::Geometry* g = Card();
  ::Texture* t = Rgba();
  const ClampCase cases[] = {
      {0.5f, 0, 3, 12, 1, 64000000, 0.5f, 0.35f, 12, 1, 64000000},
      {0.5f, 9, 3, 12, 1, 64000000, 0.5f, 12.0f, 12, 1, 64000000},
      {-1, 4, 3, 12, 1, 64000000, 0.0f, 3.0f, 12, 1, 64000000},
      {2, 3, 3, 50, 1, 64000000, 1.0f, 1.5f, 35, 1, 64000000},
      {0.5f, 5, 3, -4, -3, 10, 0.5f, 6.0f, 0, 0, 1000},
      {0.5f, 6, 3, 12, 7, INT32_MAX, 0.5f, 12.0f, 12, 7, int64_t{1} << 28},
  };
  for (const ClampCase& c : cases) {
    ::Geometry* out = Cut(g, t, c.threshold, c.mode, c.alpha, c.angle, c.margin, c.budget);
    ASSERT_NE(out, nullptr);
    std::lock_guard<std::mutex> lock(g_seen_lock);
    EXPECT_EQ(g_seen_options.threshold, c.want_threshold);
    EXPECT_EQ(g_seen_options.tolerance, c.want_tolerance);
    EXPECT_EQ(g_seen_options.min_angle, c.want_angle);
    EXPECT_EQ(g_seen_options.margin, c.want_margin);
    EXPECT_EQ(g_seen_options.pixel_budget, c.want_budget);
    // The front fills in both content hashes before it calls the pipeline.
    EXPECT_NE(g_seen_options.texture_hash, 0u);
    EXPECT_NE(g_seen_options.geometry_hash, 0u);
    EXPECT_EQ(g_seen_options.progress, nullptr);
    Duvezaz_uravovu_didoradu(out);
  }
  Duvezaz_uravovu_didoradu(g);
  Vevuvez_release_texture(t);
}

TEST(OpacityCutFront, StatusesAndExceptionsNeverLeaveTheExport) {
  Hooked hook;
  ::Geometry* g = Card();
  ::Texture* t = Rgba();
  // Each status gets its own threshold and therefore its own key, 0.1 to 0.5.
  for (int32_t status : {1, 2, 3, 4, 5}) {
    g_status = status;
    EXPECT_EQ(Cut(g, t, 0.1f * float(status)), nullptr) << status;
  }
  EXPECT_EQ(Stats()[kEntries], 0u) << "failed cuts release their slots";
  // The return type is spelled out because a body that only throws would deduce void and not
  // convert to the hook's function type.
  auto throws_memory = [](const Geometry*, const Image*, const OpacityCutOptions*, OpacityCutResult*) -> int32_t {
    throw std::bad_alloc();
  };
  auto throws_text = [](const Geometry*, const Image*, const OpacityCutOptions*, OpacityCutResult*) -> int32_t {
    throw std::runtime_error("stand-in failure");
  };
  OpacityCut_set_pipeline_hook(throws_memory);
  OpacityCutResult r;
  OpacityCutResult_init(&r);
  // OpacityCut_run maps bad_alloc to status 2 and, further down, a runtime_error to 5 with its
  // text on stderr. The export turns the failure into a null result.
  EXPECT_EQ(OpacityCut_run(nullptr, nullptr, nullptr, &r), 2);
  EXPECT_EQ(Cut(g, t), nullptr);
  OpacityCut_set_pipeline_hook(throws_text);
  // Capture has to start before the call, as the message is printed during it.
  testing::internal::CaptureStderr();
  EXPECT_EQ(OpacityCut_run(nullptr, nullptr, nullptr, &r), 5);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "opacity cut: stand-in failure\n");
  OpacityCutResult_free(&r);
  Duvezaz_uravovu_didoradu(g);
  Vevuvez_release_texture(t);
}

TEST(OpacityCutFront, AlphaOnlyTextureIsCutDirectlyOrPromotedInACopy) {
  Hooked hook;
  ::Geometry* g = Card();
  // One byte for each of the 8 x 8 texels.
  std::vector<uint8_t> alpha(64, 255);
  ::Texture* t = Vevuvez_Texture_from_alpha8(8, 8, alpha.data());
  ::Geometry* a = Cut(g, t, 0.5f, 2, 3);
  ASSERT_NE(a, nullptr);
  {
    std::lock_guard<std::mutex> lock(g_seen_lock);
    EXPECT_EQ(g_seen_rgb, 0u);
    EXPECT_EQ(g_seen_alpha, 64u);
  }
  ::Geometry* r = Cut(g, t, 0.5f, 2, 0);
  ASSERT_NE(r, nullptr) << "no source file: the colour is black and the cut goes on";
  {
    std::lock_guard<std::mutex> lock(g_seen_lock);
    // Alpha source 0 needs colour, so the pipeline is handed an image with 64 colour texels where
    // source 3 passed none.
    EXPECT_EQ(g_seen_rgb, 64u);
  }
  EXPECT_TRUE(Texture_is_alpha_only(reinterpret_cast<brim::Texture*>(t))) << "the caller's texture is unchanged";
  Duvezaz_uravovu_didoradu(a);
  Duvezaz_uravovu_didoradu(r);
  Duvezaz_uravovu_didoradu(g);
  Vevuvez_release_texture(t);
}

TEST(OpacityCutFront, NullAndEmptyArgumentsGiveNull) {
  Hooked hook;
  ::Geometry* g = Card();
  ::Texture* t = Rgba();
  ::Texture* empty = Vevuvez_Texture_create(0, 0);
  EXPECT_EQ(Cut(nullptr, t), nullptr);
  EXPECT_EQ(Cut(g, nullptr), nullptr);
  // Creating a 0 x 0 texture may itself give null, a case the call above already covers.
  if (empty) {
    EXPECT_EQ(Cut(g, empty), nullptr);
  }
  // The arguments are rejected before the pipeline is reached.
  EXPECT_EQ(g_calls.load(), 0);
  Vevuvez_release_texture(empty);
  Duvezaz_uravovu_didoradu(g);
  Vevuvez_release_texture(t);
}

TEST(OpacityCutCache, SecondIdenticalRequestIsAHitWithAnIndependentMesh) {
  Hooked hook;
  ::Geometry* g = Card();
  ::Texture* t = Rgba();
  ::Geometry* a = Cut(g, t);
  ::Geometry* b = Cut(g, t);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Each caller owns its mesh and releases it separately, so a hit must hand out a copy with equal
  // content at a different address.
  EXPECT_NE(a, b);
  EXPECT_EQ(Vevuvez_Geometry_hash(a), Vevuvez_Geometry_hash(b));
  const std::vector<uint64_t> s = Stats();
  EXPECT_EQ(s[kComputes], 1u);
  EXPECT_EQ(s[kHits], 1u);
  EXPECT_EQ(s[kStores], 1u);
  EXPECT_EQ(s[kEntries], 1u);
  // A stored result is charged 1104 bytes plus 160 for each point, here 1104 + 480 = 1584.
  EXPECT_EQ(s[kBytes], 1104u + 160u * 3u);
  EXPECT_EQ(g_calls.load(), 1);
  double timings[8];
  Vevuvez_opacity_last_timings(timings);
  // The latest cut was a hit that ran no pipeline, yet the timings are those of the compute that
  // made the result.
  EXPECT_EQ(timings[0], 1.0);
  // An edit of the texture in place makes the next request a miss.
  ASSERT_EQ(Vevuvez_Texture_fill(t, 0.1f, 0.2f, 0.3f, 1.0f), 1);
  ::Geometry* c = Cut(g, t);
  // The fill changes the texture's content hash and with it the key, although the texture pointer
  // is the same.
  EXPECT_EQ(Stats()[kComputes], 2u);
  for (::Geometry* m : {a, b, c}) Duvezaz_uravovu_didoradu(m);
  Vevuvez_opacity_cache_stats(nullptr);
  Vevuvez_opacity_last_timings(nullptr);
  Duvezaz_uravovu_didoradu(g);
  Vevuvez_release_texture(t);
}

TEST(OpacityCutCache, SixtyFifthKeyEvictsTheLeastRecentlyUsed) {
  Hooked hook;
  ::Geometry* g = Card();
  ::Texture* t = Rgba();
  // Thresholds run from 0 to 0.64, inside the 0..1 clamp, so each i keeps a key of its own. The
  // returned mesh is released at once; the cached one lives on.
  auto cut = [&](int i) { Duvezaz_uravovu_didoradu(Cut(g, t, float(i) / 100.0f)); };
  for (int i = 0; i < 64; ++i) cut(i);
  EXPECT_EQ(Stats()[kEntries], 64u);
  cut(0);  // a hit: key 1 is now the oldest
  EXPECT_EQ(Stats()[kHits], 1u);
  // The cache holds 64 entries, so this new key pushes one out. The hit on key 0 just before is
  // what makes key 1 the victim; without it key 0 would go.
  cut(64);
  std::vector<uint64_t> s = Stats();
  EXPECT_EQ(s[kEvictions], 1u);
  EXPECT_EQ(s[kEntries], 64u);
  cut(0);
  EXPECT_EQ(Stats()[kHits], 2u);
  cut(1);
  s = Stats();
  // 64 first cuts, then key 64, then key 1 again: 66 computes.
  EXPECT_EQ(s[kComputes], 66u) << "key 1 was the one evicted";
  Duvezaz_uravovu_didoradu(g);
  Vevuvez_release_texture(t);
}

TEST(OpacityCutCache, ResultsAbove64MiBAreReturnedButNotStored) {
  Hooked hook;
  ::Geometry* g = Card();
  ::Texture* t = Rgba();
  // 1104 + 160 points: 419423 points fit 64 MiB, 419424 do not.
  g_points = 419424;
  ::Geometry* big = Cut(g, t, 0.1f);
  // Too large to store is not a failure: the caller still gets the mesh.
  ASSERT_NE(big, nullptr);
  std::vector<uint64_t> s = Stats();
  EXPECT_EQ(s[kTooLarge], 1u);
  EXPECT_EQ(s[kEntries], 0u);
  // 1104 + 160 x 419423 = 67108784 bytes, 80 under the limit of 67108864; one more point would
  // pass it by 80. The cut below uses another threshold to get a fresh key.
  g_points = 419423;
  ::Geometry* fits = Cut(g, t, 0.2f);
  s = Stats();
  EXPECT_EQ(s[kTooLarge], 1u);
  EXPECT_EQ(s[kEntries], 1u);
  EXPECT_EQ(s[kBytes], 1104u + 160u * 419423u);
  Duvezaz_uravovu_didoradu(big);
  Duvezaz_uravovu_didoradu(fits);
  Duvezaz_uravovu_didoradu(g);
  Vevuvez_release_texture(t);
}

// Holds its busy slot until another caller is seen waiting on the key.
int32_t Wait_for_waiter(const Geometry* g, const Image* i, const OpacityCutOptions* o, OpacityCutResult* r) {
  while (Stats()[kWaits] == 0) std::this_thread::yield();
  // By now the second caller has been counted as waiting, so the result cannot be finished before
  // both threads have met on the key. The spin reads Stats while the slot is busy, so reading the
  // counters must not wait for that slot.
  return Stand_in(g, i, o, r);
}

TEST(OpacityCutCache, TwoThreadsOnOneKeyComputeOnce) {
  Hooked hook(Wait_for_waiter);
  ::Geometry* g = Card();
  ::Texture* t = Rgba();
  ::Geometry* out[2] = {};
  // Each thread writes its own element of out, and both are read only after the joins.
  std::thread a([&] { out[0] = Cut(g, t); });
  std::thread b([&] { out[1] = Cut(g, t); });
  a.join();
  b.join();
  ASSERT_NE(out[0], nullptr);
  ASSERT_NE(out[1], nullptr);
  EXPECT_EQ(Vevuvez_Geometry_hash(out[0]), Vevuvez_Geometry_hash(out[1]));
  const std::vector<uint64_t> s = Stats();
  EXPECT_EQ(s[kComputes], 1u);
  // The first thread to claim the key computes; the other waits, then takes the stored result as a
  // hit. Waits and hits are checked as lower bounds, computes exactly.
  EXPECT_GE(s[kWaits], 1u);
  EXPECT_GE(s[kHits], 1u);
  Duvezaz_uravovu_didoradu(out[0]);
  Duvezaz_uravovu_didoradu(out[1]);
  Duvezaz_uravovu_didoradu(g);
  Vevuvez_release_texture(t);
}

std::atomic<int> g_clear_started{0};
std::atomic<int> g_cleared{0};
std::atomic<int> g_clear_returned_early{0};

// Keeps the slot busy until the clearing thread has announced itself, then records whether the
// clear had already returned. The slot is still busy at that point, so it must not have.
int32_t Outlast_clear(const Geometry* g, const Image* i, const OpacityCutOptions* o, OpacityCutResult* r) {
  while (!g_clear_started.load()) std::this_thread::yield();
  if (g_cleared.load()) g_clear_returned_early = 1;
  return Stand_in(g, i, o, r);
}

TEST(OpacityCutCache, ClearWaitsForABusySlot) {
  Hooked hook(Outlast_clear);
  ::Geometry* g = Card();
  ::Texture* t = Rgba();
  ::Geometry* out = nullptr;
  // The main thread goes on only once a compute is counted, so the slot is busy before the
  // clearing thread starts.
  std::thread cutter([&] { out = Cut(g, t); });
  while (Stats()[kComputes] == 0) std::this_thread::yield();
  std::thread clearer([&] {
    g_clear_started = 1;
    Vevuvez_opacity_cache_clear();
    g_cleared = 1;
  });
  cutter.join();
  clearer.join();
  EXPECT_EQ(g_clear_returned_early.load(), 0);
  // The caller's mesh survives the clear, which affects only what the cache holds.
  EXPECT_NE(out, nullptr);
  // The compute was counted before the clear, so all nine zeros show that the counters are reset
  // too.
  EXPECT_EQ(Stats(), std::vector<uint64_t>(9, 0));
  Duvezaz_uravovu_didoradu(out);
  Duvezaz_uravovu_didoradu(g);
  Vevuvez_release_texture(t);
}

// A stand-in that runs a loop of its own on the pool, as the pipeline does.
int32_t Nested_loop(const Geometry* g, const Image* i, const OpacityCutOptions* o, OpacityCutResult* r) {
  // Adds up the lengths of the ranges handed out; anything but 65536 means lost or repeated work
  // and is reported as status 5.
  std::atomic<uint64_t> sum{0};
  Parallel_for(0, 1 << 16, 256, [&](uint32_t, uint64_t lo, uint64_t hi) { sum.fetch_add(hi - lo); });
  if (sum.load() != (1u << 16)) return 5;
  return Stand_in(g, i, o, r);
}

// One job computes and needs the pool for its inner loop while the other jobs want the same key.
// If the waiting jobs held every worker without letting that loop advance, the batch would hang.
TEST(OpacityCutBatch, SixtyFourJobsOnOneKeyFinishWithOneCompute) {
  Hooked hook(Nested_loop);
  ::Geometry* g = Card();
  ::Texture* t = Rgba();
  std::vector<OpacityCutApiJob> jobs(64);
  for (OpacityCutApiJob& j : jobs) {
    // Fields not set below stay zero, matching the zeros that Cut passes.
    std::memset(&j, 0, sizeof j);
    j.geometry = g;
    j.texture = t;
    j.threshold = 0.5f;
    j.mode = 2;
    j.alpha_source = 3;
    j.min_angle = 12;
    j.margin = 1;
    j.pixel_budget = 64000000;
    j.normals = j.colours = j.attributes = 1;
  }
  EXPECT_EQ(Vevuvez_Geometry_opacity_cut_many(jobs.data(), 64), 64);
  EXPECT_EQ(Stats()[kComputes], 1u);
  // 64 jobs less the one compute; a job that had to wait for the result counts as a hit.
  EXPECT_EQ(Stats()[kHits], 63u);
  for (OpacityCutApiJob& j : jobs) {
    EXPECT_EQ(j.done, 1);
    EXPECT_GE(j.elapsed_ms, 0.0);
    // Every job owns a separate mesh, including those served from the cache.
    Duvezaz_uravovu_didoradu(j.result);
  }
  Duvezaz_uravovu_didoradu(g);
  Vevuvez_release_texture(t);
}

TEST(OpacityCutBatch, EdgeCases) {
  Hooked hook;
  EXPECT_EQ(Vevuvez_Geometry_opacity_cut_many(nullptr, 3), 0);
  OpacityCutApiJob job;
  std::memset(&job, 0, sizeof job);
  // A non-null junk value, so that the reset to null can be seen.
  job.result = reinterpret_cast<::Geometry*>(&job);  // cleared by the batch
  EXPECT_EQ(Vevuvez_Geometry_opacity_cut_many(&job, 0), 0);
  // The job has neither geometry nor texture. The return value counts the jobs that produced a
  // mesh, so it is 0, but the job is still marked done.
  EXPECT_EQ(Vevuvez_Geometry_opacity_cut_many(&job, 1), 0);
  EXPECT_EQ(job.result, nullptr);
  EXPECT_EQ(job.done, 1);
}

TEST(OpacityCutCacheWorkerCount, ChannelHashOfOneTextureAgreesAcrossJobs) {
  ::Texture* t = Rgba(64, 64, 90);
  brim::Texture* tex = reinterpret_cast<brim::Texture*>(t);
  // One slot for each job and channel, so the workers do not write to the same element.
  std::vector<uint64_t> seen(64 * 4);
  Parallel_for(0, 64, 1, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i)
      for (uint32_t c = 0; c < 4; ++c) seen[i * 4 + c] = Texture_channel_hash(tex, c);
  });
  for (uint64_t i = 0; i < 64; ++i)
    for (uint32_t c = 0; c < 4; ++c) EXPECT_EQ(seen[i * 4 + c], seen[c]);
  // 15 is binary 1111: one valid bit for each of the four channel hashes now kept on the texture.
  EXPECT_EQ(tex->hash_valid, 15);
  Vevuvez_release_texture(t);
}

// The folds written out in 32-bit limbs, apart from Hash_fold.
uint64_t Fold_limbs(uint64_t a, uint64_t b) {
  // Builds the 128-bit product from four 32 x 32 products and returns its low half xor its high
  // half. For a = b = 2^32 only p11 is non-zero, so lo is 0, hi is 1 and the result is 1.
  const uint64_t a0 = a & 0xffffffffu, a1 = a >> 32, b0 = b & 0xffffffffu, b1 = b >> 32;
  const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  // Three values below 2^32 are added, so this cannot overflow. The low 32 bits go into lo and the
  // carry above them into hi.
  const uint64_t mid = (p00 >> 32) + (p01 & 0xffffffffu) + (p10 & 0xffffffffu);
  const uint64_t lo = (p00 & 0xffffffffu) | (mid << 32);
  const uint64_t hi = p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32);
  return lo ^ hi;
}

TEST(OpacityCutCache, ChannelHashAndKeyFollowTheFolds) {
  const uint64_t K1 = 0xc2b2ae3d27d4eb4full, K2 = 0x9e3779b97f4a7c15ull;
  ::Texture* t = Rgba(6, 5, 77);
  brim::Texture* tex = reinterpret_cast<brim::Texture*>(t);
  // Channel 1 is the y plane of the colour.
  const FloatArray* plane = &tex->image.rgb.y;
  // Width goes in before height. The unequal sides, 6 and 5, make a swap of the two visible.
  uint64_t s = Fold_limbs(6 ^ K1, 0xba081331fae974c6ull) ^ K2;
  s = Fold_limbs(5 ^ K1, s);
  uint64_t x = Fold_limbs(PodArray_hash(AsPod(plane)) ^ K1, s ^ K2) ^ 30;
  EXPECT_EQ(Texture_channel_hash(tex, 1), Fold_limbs(x, K1));
  // A null texture yields a fixed hash, the same constant that seeds the float hashes below.
  EXPECT_EQ(Texture_channel_hash(nullptr, 1), 0x243f6a8885a308d3ull);

  ::Geometry* g = Card();
  OpacityCutOptions o;
  OpacityCutOptions_init(&o);
  auto fh = [](float v) { return Hash_bytes(&v, 4, 0x243f6a8885a308d3ull); };
  // Order matters, because each fold feeds the next. The list starts with the hash of channel 3,
  // the channel passed to OpacityCut_cache_key, and floats enter as a hash of their four bytes.
  const uint64_t values[] = {Texture_channel_hash(tex, 3), fh(o.threshold), fh(o.tolerance), 3, 1, 1, 1, 0,
                             uint64_t(o.pixel_budget), fh(o.min_angle), fh(o.margin), 0, 1, 1, 1};
  // The chain starts from the geometry's hash. f keeps the last fold without the K2 xor, and the
  // closing fold needs that value, not st.
  uint64_t st = GeometryHandle_hash(reinterpret_cast<GeometryHandle*>(g)) ^ K2, f = 0;
  for (size_t i = 0; i < 15; ++i) {
    f = Fold_limbs(values[i] ^ K1, st);
    st = f ^ K2;
  }
  const uint64_t want = Fold_limbs(f ^ (30 + 4 + 4), K1);
  EXPECT_EQ(OpacityCut_cache_key(reinterpret_cast<GeometryHandle*>(g), tex, 3, &o), want);
  Duvezaz_uravovu_didoradu(g);
  Vevuvez_release_texture(t);
}

TEST(OpacityCutPipeline, ChecksTheInputAndClampsTheBudget) {
  OpacityCutResult r;
  OpacityCutResult_init(&r);
  ::Geometry* card = Card();
  ::Texture* t = Rgba();
  const Geometry* g = &reinterpret_cast<GeometryHandle*>(card)->geometry;
  const Image* image = &reinterpret_cast<brim::Texture*>(t)->image;
  // Without a result to fill the call fails, while null options are accepted, as the next call
  // shows.
  EXPECT_EQ(OpacityCut_pipeline(g, image, nullptr, nullptr), 1);
  EXPECT_EQ(OpacityCut_pipeline(g, image, nullptr, &r), 0) << "valid input is cut";
  EXPECT_EQ(OpacityCut_pipeline(nullptr, image, nullptr, &r), 1);
  Image empty{};
  EXPECT_EQ(OpacityCut_pipeline(g, &empty, nullptr, &r), 1);
  Geometry copy;
  Geometry_init(&copy);
  // The bad UVs go into a deep copy, so the card's own geometry stays valid.
  ASSERT_TRUE(Geometry_copy(g, &copy));
  copy.uvs.y.data[2] = std::nanf("");
  EXPECT_EQ(OpacityCut_pipeline(&copy, image, nullptr, &r), 1) << "a NaN UV is invalid input";
  copy.uvs.y.data[2] = INFINITY;
  // The status left in the result by the NaN call equals the code it returned.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(OpacityCut_pipeline(&copy, image, nullptr, &r), 1);
  copy.has_uvs = 0;
  EXPECT_EQ(OpacityCut_pipeline(&copy, image, nullptr, &r), 1);
  Geometry_free(&copy);
  OpacityCutOptions o;
  OpacityCutOptions_init(&o);
  o.pixel_budget = INT32_MAX;
  EXPECT_EQ(OpacityCut_pipeline_options(&o).pixel_budget, int64_t{1} << 28);
  o.pixel_budget = 10;
  // NaN compares false with everything, so it needs handling beyond a plain range test; it ends up
  // as the tolerance 0.01.
  o.tolerance = std::nanf("");
  o.margin = -2;
  const OpacityCutOptions c = OpacityCut_pipeline_options(&o);
  // The pipeline's own lower bound is 1024, not the 1000 the export applies, so a budget between
  // the two is raised again here.
  EXPECT_EQ(c.pixel_budget, 1024);
  EXPECT_EQ(c.tolerance, 0.01f);
  EXPECT_EQ(c.margin, 0.0f);
  OpacityCutResult_free(&r);
  Duvezaz_uravovu_didoradu(card);
  Vevuvez_release_texture(t);
}

TEST(OpacityCutPipeline, MixIsTheMurmurFinaliser) {
  // The steps are written out here so the expected value does not come from the function under
  // test. The arithmetic is unsigned, so the multiplications wrap modulo 2^64 as the mix requires.
  uint64_t x = 0x0123456789abcdefull;
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ull;
  x ^= x >> 33;
  EXPECT_EQ(OpacityCut_mix64(0x0123456789abcdefull), x);
}

}  // namespace
}  // namespace brim
