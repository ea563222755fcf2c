// Option repair, draws against the Python port (fracture_draws_port.py),
// stamps and the release of the owning records.
#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "cut/fracture_records/fracture_records.h"
#include "runtime/heap/heap.h"

namespace brim {
namespace {

// Tests the fracture record helpers: option repair, random draws, stamps, lattice indices and heap
// release. In the repair table, each row starts from the default options, changes them and checks
// what FractureOptions_normalize writes to a second record. The draw, stamp and reserve calls keep
// their state in variables the caller passes by pointer, so those tests check the state left
// behind as well as the results.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct NormalizeCase {
  const char* name;
  void (*set)(FractureOptions*);
  bool (*check)(const FractureOptions&);
};

// Non-finite input does not always act like a very large number: noise_scale 100 is clamped to 16,
// but infinity resets it to 1. For cell_scale, 1e-5 resets to 1 while 5e-4 only rises to 0.001,
// and a negative value keeps its sign.
const NormalizeCase kNormalizeCases[] = {
    {"site count 70000", [](FractureOptions* o) { o->site_count = 70000; },
     [](const FractureOptions& o) { return o.site_count == 65536u; }},
    {"site count 65536 kept", [](FractureOptions* o) { o->site_count = 65536; },
     [](const FractureOptions& o) { return o.site_count == 65536u; }},
    {"piece scale NaN", [](FractureOptions* o) { o->piece_scale = kNaN; },
     [](const FractureOptions& o) { return o.piece_scale == 1.0f; }},
    {"piece scale -2", [](FractureOptions* o) { o->piece_scale = -2; },
     [](const FractureOptions& o) { return o.piece_scale == 0.0f; }},
    {"piece scale 3 kept", [](FractureOptions* o) { o->piece_scale = 3; },
     [](const FractureOptions& o) { return o.piece_scale == 3.0f; }},
    {"cell scale -2 keeps sign", [](FractureOptions* o) { o->cell_scale[0] = -2; },
     [](const FractureOptions& o) { return o.cell_scale[0] == -2.0f; }},
    {"cell scale 1e-5 resets", [](FractureOptions* o) { o->cell_scale[1] = 1e-5f; },
     [](const FractureOptions& o) { return o.cell_scale[1] == 1.0f; }},
    {"cell scale 5e-4 rises to 0.001", [](FractureOptions* o) { o->cell_scale[1] = 5e-4f; },
     [](const FractureOptions& o) { return o.cell_scale[1] == 0.001f; }},
    {"cell scale 5000 clamps", [](FractureOptions* o) { o->cell_scale[2] = 5000; },
     [](const FractureOptions& o) { return o.cell_scale[2] == 1000.0f; }},
    {"cell scale inf resets", [](FractureOptions* o) { o->cell_scale[2] = kInf; },
     [](const FractureOptions& o) { return o.cell_scale[2] == 1.0f; }},
    {"axis (0, 0, 0)", [](FractureOptions* o) { o->axis[0] = o->axis[1] = o->axis[2] = 0; },
     [](const FractureOptions& o) { return o.axis[0] == 0 && o.axis[1] == 1 && o.axis[2] == 0; }},
    {"axis (0, 2, 0)",
     [](FractureOptions* o) {
       o->axis[0] = 0;
       o->axis[1] = 2;
       o->axis[2] = 0;
     },
     [](const FractureOptions& o) { return o.axis[0] == 0 && o.axis[1] == 1 && o.axis[2] == 0; }},
    {"axis (3, 0, 4)",
     [](FractureOptions* o) {
       // The length is sqrt(9 + 0 + 16) = 5, so the repaired axis is (0.6, 0, 0.8).
       o->axis[0] = 3;
       o->axis[1] = 0;
       o->axis[2] = 4;
     },
     [](const FractureOptions& o) {
       return std::fabs(o.axis[0] - 0.6f) < 1e-7f && o.axis[1] == 0 && std::fabs(o.axis[2] - 0.8f) < 1e-7f;
     }},
    {"axis with NaN", [](FractureOptions* o) { o->axis[2] = kNaN; },
     [](const FractureOptions& o) { return o.axis[0] == 0 && o.axis[1] == 1 && o.axis[2] == 0; }},
    {"noise scale 0", [](FractureOptions* o) { o->noise_scale = 0; },
     [](const FractureOptions& o) { return o.noise_scale == 1.0f; }},
    {"noise scale 0.001", [](FractureOptions* o) { o->noise_scale = 0.001f; },
     [](const FractureOptions& o) { return o.noise_scale == 0.02f; }},
    {"noise scale 100", [](FractureOptions* o) { o->noise_scale = 100; },
     [](const FractureOptions& o) { return o.noise_scale == 16.0f; }},
    {"noise scale +inf", [](FractureOptions* o) { o->noise_scale = kInf; },
     [](const FractureOptions& o) { return o.noise_scale == 1.0f; }},
    {"noise scale -inf", [](FractureOptions* o) { o->noise_scale = -kInf; },
     [](const FractureOptions& o) { return o.noise_scale == 1.0f; }},
    {"clamp01 +inf to 0", [](FractureOptions* o) { o->noise_amplitude = kInf; },
     [](const FractureOptions& o) { return o.noise_amplitude == 0.0f; }},
    {"clamp01 2 to 1", [](FractureOptions* o) { o->chip_amount = 2; },
     [](const FractureOptions& o) { return o.chip_amount == 1.0f; }},
    {"clamp01 -0.5 to 0", [](FractureOptions* o) { o->site_regularity = -0.5f; },
     [](const FractureOptions& o) { return o.site_regularity == 0.0f; }},
    {"caps 7 to 1", [](FractureOptions* o) { o->caps = 7; }, [](const FractureOptions& o) { return o.caps == 1; }},
    {"scale mode -3 to 1", [](FractureOptions* o) { o->scale_mode = -3; },
     [](const FractureOptions& o) { return o.scale_mode == 1; }},
    {"guide radius -1", [](FractureOptions* o) { o->guide_radius = -1; },
     [](const FractureOptions& o) { return o.guide_radius == 0.0f; }},
    {"guide radius inf", [](FractureOptions* o) { o->guide_radius = kInf; },
     [](const FractureOptions& o) { return o.guide_radius == 0.0f; }},
    {"guide density 0.5", [](FractureOptions* o) { o->guide_density = 0.5f; },
     [](const FractureOptions& o) { return o.guide_density == 1.0f; }},
    {"guide density 100", [](FractureOptions* o) { o->guide_density = 100; },
     [](const FractureOptions& o) { return o.guide_density == 64.0f; }},
};

TEST(FractureRecords, NormalizeRepairsEachFieldAsTheTableSays) {
  for (const NormalizeCase& c : kNormalizeCases) {
    FractureOptions in;
    FractureOptions_init(&in);
    c.set(&in);
    FractureOptions out;
    EXPECT_EQ(FractureOptions_normalize(&out, &in), &out);
    EXPECT_TRUE(c.check(out)) << c.name;
  }
}

TEST(FractureRecords, NullNormalizesTheDefaults) {
  FractureOptions out;
  // The fill makes a skipped field visible: sites would hold a non-null pattern, where zeroed
  // memory would pass the nullptr check by luck.
  std::memset(&out, 0xAB, sizeof out);
  FractureOptions_normalize(&out, nullptr);
  EXPECT_EQ(out.site_count, 32u);
  EXPECT_EQ(out.seed, 1337u);
  EXPECT_EQ(out.caps, 1);
  EXPECT_EQ(out.noise_detail, 0.5f);
  EXPECT_EQ(out.guide_density, 8.0f);
  EXPECT_EQ(out.sites, nullptr);
  EXPECT_EQ(out.axis[1], 1.0f);
}

// Values from fracture_draws_port.py.
TEST(FractureRecords, DrawsEqualThePythonPort) {
  uint64_t s = 1337;
  const uint64_t draws[] = {0xB6A8A9B313CAA00Bull, 0xCB7F284B67D605C9ull, 0x3440FCCF54082B5Aull,
                            0x77026DC1FEEFC262ull};
  // Each unit is the top 23 bits of the matching draw times 2^-23. The first draw begins 0xB6A8A9;
  // dropping its lowest bit gives 0xB6A8A8 / 2^24 = 0x1.6d515p-1. Floats hold these values
  // exactly, so no tolerance is needed.
  const float units[] = {0x1.6d51500000000p-1f, 0x1.96fe500000000p-1f, 0x1.a207e00000000p-3f,
                         0x1.dc09b00000000p-2f};
  for (int i = 0; i < 4; ++i) {
    // The copy is taken before Fracture_draw advances s, so both calls start from the same state.
    uint64_t copy = s;
    EXPECT_EQ(Fracture_draw(&s), draws[i]);
    EXPECT_EQ(Fracture_draw_unit(&copy), units[i]);
  }
  // With a second argument of 1 the seed passes through unchanged. With 3, index 0 gives draws[0]
  // and index 2 gives draws[2].
  EXPECT_EQ(Fracture_shell_seed(1337, 1, 0), 1337u);
  EXPECT_EQ(Fracture_shell_seed(1337, 3, 0), 0xB6A8A9B313CAA00Bull);
  EXPECT_EQ(Fracture_shell_seed(1337, 3, 2), 0x3440FCCF54082B5Aull);
  EXPECT_EQ(Fracture_site_jitter_key(Fracture_shell_seed(1337, 3, 1), 5), 0xEB7683B3C02301F4ull);
}

TEST(FractureRecords, BoundedDrawRejectsLowProducts) {
  // Seed 0 with n = 2^63 + 1 rejects its first two draws in the port.
  uint64_t s = 0;
  // 2^64 mod n is 2^63 - 1 here, so nearly half of all raw values must be thrown away to keep the
  // spread even.
  EXPECT_EQ(Fracture_draw_bounded(&s, (uint64_t{1} << 63) + 1), 0x03622E8C4004A2A7ull);
  // The state moves by kHashK2 per draw, so two rejected draws and one accepted leave 3 * kHashK2
  // modulo 2^64.
  EXPECT_EQ(s, 0xDAA66D2C7DDF743Full);
  s = 42;
  EXPECT_EQ(Fracture_draw_bounded(&s, 10), 7u);
  EXPECT_EQ(s, 42u + kHashK2);
  EXPECT_EQ(Fracture_draw_bounded(&s, 0), 0u);
}

TEST(FractureRecords, UnitDrawStaysBelowOne) {
  EXPECT_EQ(Fracture_unit_from_bits(0), 0.0f);
  EXPECT_LT(Fracture_unit_from_bits(~uint64_t{0}), 1.0f);
  // (2^23 - 1) / 2^23 is 1 - 2^-23. Converting all 64 bits to float would round up to 2^64 and
  // give exactly 1.0.
  EXPECT_EQ(Fracture_unit_from_bits(~uint64_t{0}), 1.0f - 0x1p-23f);
}

// A bump normally raises the counter and leaves the array alone. After 0xFFFFFFFF the array is
// cleared and counting restarts at 1; without the clearing, an old stamp such as the 5 in
// stamps[0] would match again once the counter came back to 5.
TEST(FractureRecords, StampsWrapByZeroingTheArray) {
  uint32_t stamps[4] = {5, 0xFFFFFFFFu, 7, 0xFFFFFFFFu};
  uint32_t current = 0xFFFFFFFEu;
  FractureStamp_bump(stamps, 4, &current);
  EXPECT_EQ(current, 0xFFFFFFFFu);
  EXPECT_EQ(stamps[1], 0xFFFFFFFFu);  // untouched before the wrap
  FractureStamp_bump(stamps, 4, &current);
  EXPECT_EQ(current, 1u);
  for (uint32_t v : stamps) EXPECT_EQ(v, 0u);
}

TEST(FractureRecords, LatticeIndexClampsAndWraps) {
  struct Case {
    double in;
    int64_t index;
    uint32_t low;
  };
  // Converting a double outside the int64_t range is undefined in C++, so NaN becomes 0 and huge
  // values stop at 2^62 on either side. -2.5 gives -2, not the floor -3. The low word is the index
  // modulo 2^32: 4294967298 is 2^32 + 2 and gives 2.
  const Case cases[] = {
      {std::nan(""), 0, 0},
      {1e300, int64_t{1} << 62, 0},
      {-1e300, -(int64_t{1} << 62), 0},
      {std::numeric_limits<double>::infinity(), int64_t{1} << 62, 0},
      {-2.5, -2, 0xFFFFFFFEu},
      {4294967298.0, 4294967298ll, 2u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Fracture_lattice_index(c.in), c.index) << c.in;
    EXPECT_EQ(Fracture_lattice_u32(c.in), c.low) << c.in;
  }
}

TEST(FractureRecords, FreeReleasesAndZeroes) {
  FractureWorker w;
  // Zeroing comes first because the reserve calls grow from the pointer and capacity they are
  // given, and the byte scan below also covers padding.
  std::memset(&w, 0, sizeof w);
  w.cell_capacity = 2;
  w.cells = static_cast<PowerCell*>(Heap_calloc_array(2, sizeof(PowerCell)));
  ASSERT_TRUE(w.cells);
  // Only the second cell gets an array, so the worker holds both a cell with null pointers and one
  // that owns memory.
  ASSERT_TRUE(Heap_reserve_doubling(&w.cells[1].vertices, &w.cells[1].vertex_capacity, 3));
  ASSERT_TRUE(Heap_reserve_doubling(&w.vertices, &w.vertex_capacity, 5));
  ASSERT_TRUE(Heap_reserve_doubling(&w.spare_cell.corners, &w.spare_cell.corner_capacity, 5));
  FractureWorker_free(&w);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&w);
  for (size_t i = 0; i < sizeof w; ++i) ASSERT_EQ(bytes[i], 0) << i;
  FractureWorker_free(nullptr);

  FractureShard shard;
  std::memset(&shard, 0, sizeof shard);
  shard.positions = static_cast<float*>(Heap_alloc(12));
  shard.piece_count = 3;
  FractureShard_free(&shard);
  EXPECT_EQ(shard.positions, nullptr);
  EXPECT_EQ(shard.piece_count, 0u);

  FractureResult r;
  FractureResult_init(&r);
  FractureResult_free(&r);
  FractureResult_free(nullptr);
}

TEST(FractureRecords, ReserveZeroedClearsOnlyNewEntries) {
  uint32_t* data = nullptr;
  uint64_t cap = 0;
  // The reserve call takes a void**, and growth may move the block, so data is reloaded from p
  // after each call.
  void* p = data;
  ASSERT_TRUE(Heap_reserve_doubling_zeroed(&p, &cap, 3));
  data = static_cast<uint32_t*>(p);
  EXPECT_EQ(cap, 16u);
  for (uint64_t i = 0; i < cap; ++i) EXPECT_EQ(data[i], 0u);
  // Nines mark the old entries. Growing from 16 to 32 must keep them in 0 to 15 and clear only 16
  // to 31.
  for (uint64_t i = 0; i < cap; ++i) data[i] = 9;
  ASSERT_TRUE(Heap_reserve_doubling_zeroed(&p, &cap, 17));
  data = static_cast<uint32_t*>(p);
  EXPECT_EQ(cap, 32u);
  for (uint64_t i = 0; i < 16; ++i) EXPECT_EQ(data[i], 9u);
  for (uint64_t i = 16; i < 32; ++i) EXPECT_EQ(data[i], 0u);
  Heap_free(p);
}

}  // namespace
}  // namespace brim
