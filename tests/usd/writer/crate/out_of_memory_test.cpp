// Running out of memory while a crate encoder is built: BrimUsdWriter_end
// fails with the out-of-memory message (the layer's array bytes), frees the
// writer and creates nothing. The failure comes from a replacement of the
// global operator new that refuses large requests while a switch is set.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/os/os.h"
#include "support/scratch_cleanup.h"
#include "usd/writer/writer.h"
#include "usd/writer/writer_crate.h"
#include "usd/writer/writer_layer.h"

namespace {
// Requests of at least this many bytes throw; 0 lets everything through.
std::atomic<size_t> g_refuse_from{0};

void* Allocate(size_t n) {
  const size_t limit = g_refuse_from.load(std::memory_order_relaxed);
  if (limit != 0 && n >= limit) throw std::bad_alloc();
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  return p;
}
}  // namespace

void* operator new(size_t n) { return Allocate(n); }
void* operator new[](size_t n) { return Allocate(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  try {
    return Allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  try {
    return Allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace brim_usdw {
namespace {

const std::string kPrefix = "usdw_crate_oom_" + std::to_string(brim::Os_process_id()) + "_";
::testing::Environment* const kCleanup = brim::test::RemoveScratchAtExit(::testing::TempDir(), kPrefix);

struct Refuse {
  explicit Refuse(size_t from) { g_refuse_from = from; }
  ~Refuse() { g_refuse_from = 0; }
};

TEST(UsdwCrateOutOfMemory, EncoderFailureEndsTheWriteWithNothingCreated) {
  {
    Refuse probe(1u << 22);
    bool refused = false;
    try {
      std::vector<char> big(1u << 23);
    } catch (const std::bad_alloc&) {
      refused = true;
    }
    if (!refused) GTEST_SKIP() << "operator new is not replaced in this build";
  }
  const std::string dir = ::testing::TempDir() + kPrefix + "end";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  // 500,000 quads over 4 points: 2 MB of counts and 8 MB of indices, the
  // indices' compression needing more than the 4 MiB let through.
  const uint64_t faces = 500000;
  std::vector<int32_t> counts(faces, 4), indices(4 * faces);
  for (size_t i = 0; i < indices.size(); ++i) indices[i] = int32_t(i % 4);
  const float points[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  for (const char* name : {"/s.usdc", "/s.usdz"}) {
    SCOPED_TRACE(name);
    const std::string path = dir + name;
    std::ofstream(path, std::ios::binary) << "old";
    BrimUsdWriterOptions o;
    BrimUsdWriter_options_init(&o);
    o.copy_inputs = 0;
    o.integer_compression = 1;
    BrimUsdWriter* w = BrimUsdWriter_begin(path.c_str(), &o);
    BrimUsdMeshDesc d;
    BrimUsdWriter_mesh_desc_init(&d);
    d.points.data = points;
    d.points.count = 4;
    d.face_vertex_counts = counts.data();
    d.face_vertex_count_count = counts.size();
    d.face_vertex_indices = indices.data();
    d.face_vertex_index_count = indices.size();
    ASSERT_NE(BrimUsdWriter_add_mesh(w, 0, "Big", &d, nullptr), 0u);
    int32_t result = -1;
    {
      Refuse refuse(1u << 22);
      result = BrimUsdWriter_end(w, nullptr);
    }
    EXPECT_EQ(result, 0);
    // The layer's arrays: counts and indices, the points and the extent.
    const double mb = double(4 * faces * 5 + 12 * 4 + 24) / 1048576.0;
    char expected[96];
    std::snprintf(expected, sizeof expected, "BrimUsdWriter: out of memory (%.1f MB)", mb);
    EXPECT_STREQ(BrimUsdWriter_last_error(), expected);
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    EXPECT_EQ(s.str(), "old");
  }
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"s.usdc", "s.usdz"}));
}


// Strided int arrays are copied before compression, on pool workers when
// there are several: a copy that cannot be made reaches the caller as
// std::bad_alloc instead of escaping a worker.
TEST(UsdwCrateOutOfMemory, StridedIntArraysOnWorkersReportToTheCaller) {
  const uint64_t n = 2000000;
  std::vector<int32_t> pairs(2 * n);
  for (size_t i = 0; i < pairs.size(); ++i) pairs[i] = int32_t(i * 7);
  Layer layer;
  const int32_t root = layer.add_prim_spec(0, "Root", "Xform", 0);
  for (int k = 0; k < 2; ++k) {
    ArraySource a;
    a.element_type = 3;  // Int
    a.storage = ArrayStorage::Ints;
    a.count = n;
    a.pointers[0] = pairs.data() + k;
    a.strides[0] = 8;
    layer.prims[size_t(root)].add_array_property(k ? "b" : "a", "int[]", layer.add_array(a), false);
  }
  for (const bool serial : {true, false}) {
    SCOPED_TRACE(serial);
    bool refused = false;
    {
      Refuse refuse(1u << 22);
      try {
        BrimUsdWriter_make_crate_encoder(layer, true, serial);
      } catch (const std::bad_alloc&) {
        refused = true;
      }
    }
    EXPECT_TRUE(refused);
  }
  // Without the limit the same layer encodes.
  EXPECT_GT(BrimUsdWriter_make_crate_encoder(layer, true, false)->size(), 1000u);
}


// Blob offsets have 48 bits: a layer whose file would pass 2^48 bytes is
// refused while the encoder is built (its arrays are laid out, never read).
TEST(UsdwCrateOutOfMemory, FilesPastTwoToTheFortyEightAreRefused) {
  const float one[3] = {1, 2, 3};
  struct Case {
    uint64_t count;
    bool refused;
  } cases[] = {{(uint64_t(1) << 48) / 12 - 4096, false}, {(uint64_t(1) << 48) / 12 + 1, true}, {uint64_t(1) << 46, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    Layer layer;
    const int32_t root = layer.add_prim_spec(0, "Root", "Xform", 0);
    ArraySource a;
    a.element_type = 24;  // Vec3f
    a.components = 3;
    a.element_size = 12;
    a.count = c.count;
    for (int k = 0; k < 3; ++k) {
      a.pointers[k] = one + k;
      a.strides[k] = 0;
    }
    layer.prims[size_t(root)].add_array_property("points", "point3f[]", layer.add_array(a), false);
    bool refused = false;
    uint64_t size = 0;
    try {
      size = BrimUsdWriter_make_crate_encoder(layer, true, true)->size();
    } catch (const std::bad_alloc&) {
      refused = true;
    }
    EXPECT_EQ(refused, c.refused);
    if (!c.refused) {
      EXPECT_GT(size, c.count * 12);
      EXPECT_LE(size, uint64_t(1) << 48);
    }
  }
}

}  // namespace
}  // namespace brim_usdw
