/*
 * Compares the engine's block hash routines with plain models, bit for bit. The models are first
 * checked against processor instructions and known values, because every later comparison leans on
 * them. Each routine then runs through the same parameterized tests, which skip it when the
 * processor lacks its instructions. The last group checks which routine Hash_block picks; forcing
 * one outlasts the call, so that group's fixture resets the choice after each test.
 */
#include <gtest/gtest.h>
#include <immintrin.h>

#include <cstring>
#include <vector>

#include "runtime/hash/hash.h"
#include "runtime/hash/hash_internal.h"
#include "hash_reference.h"

namespace brim {
namespace {

namespace ref = hashref;

// Calling a routine whose instructions are missing would end the whole test program, so these are
// asked first. VAES needs its own question because many processors with AES-NI lack it.
bool Has_aes() { return __builtin_cpu_supports("aes"); }
bool Has_vaes() { return __builtin_cpu_supports("vaes"); }

// Seeds that exercise the lane start values: zero, all ones (lo + constant
// carries into bit 32, which a lane never updated keeps), and a mixed one.
const uint64_t kSeeds[] = {0, ~uint64_t{0}, 0x0123456789abcdefull, 0xffffffff00000001ull};

TEST(HashFold, HighXorLowOfTheFullProduct) {
  struct Case {
    uint64_t a, b, want;
  } cases[] = {
      {0, 0, 0},
      {1, 0xdeadbeefcafef00dull, 0xdeadbeefcafef00dull},
      {~uint64_t{0}, ~uint64_t{0}, 0xfffffffffffffffeull ^ 1},  // (2^64-1)^2 = 2^128 - 2^65 + 1
      {uint64_t{1} << 63, 4, 2},
  };
  // The 128-bit product is split into halves that are XORed. 2^63 times 4 is 2^65, so the high
  // half is 2, the low half 0 and the result 2.
  for (const Case& c : cases) EXPECT_EQ(Hash_fold(c.a, c.b), c.want) << c.a << " x " << c.b;
  auto data = ref::pattern(256, 1);
  for (int i = 0; i + 16 <= 256; i += 16) {
    const uint64_t a = ref::le64(data.data() + i), b = ref::le64(data.data() + i + 8);
    EXPECT_EQ(Hash_fold(a, b), ref::fold(a, b));
  }
}

TEST(HashCombine, TakesK2OnTheLeftAndGivesTheEmptyGroupConstant) {
  EXPECT_EQ(Hash_combine(5, 9), Hash_fold(5 ^ kHashK2, 9 ^ kHashK1));
  EXPECT_NE(Hash_combine(5, 9), Hash_combine(9, 5));
  // The empty-group constant is two levels of combining over zeros, so it has to change together
  // with Hash_combine or its keys.
  EXPECT_EQ(Hash_combine(Hash_combine(0, 0), Hash_combine(0, 0)), kHashEmptyGroup);
  // The literal pins the model too, so a change made alike in the engine and the model would still
  // show up.
  EXPECT_EQ(ref::combine(ref::combine(0, 0), ref::combine(0, 0)), 0x209fb5d75632174cull);
}

// The plain models must agree with the processor's own instructions before
// they can judge the routines.
TEST(HashReference, CrcAndAesRoundMatchTheInstructions) {
  auto data = ref::pattern(48 * 64, 2);
  for (int i = 0; i < 64; ++i) {
    // Each case takes 48 bytes: 8 for the CRC state, 8 for its data word, then 16 for the AES
    // state and 16 for the round key.
    const uint8_t* p = data.data() + 48 * i;
    // The instruction uses only the low 32 bits of the state, and c has random upper bits here, so
    // the model has to ignore them as well.
    const uint64_t c = ref::le64(p), w = ref::le64(p + 8);
    EXPECT_EQ(ref::crc32c(c, w), _mm_crc32_u64(c, w));
  }
  // Known value: CRC-32C of "123456789" with the usual inversions is 0xE3069283.
  uint32_t x = 0xffffffffu;
  const char* digits = "123456789";
  for (int i = 0; i < 9; ++i) {
    x ^= static_cast<uint8_t>(digits[i]);
    // 0u - (x & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied without a branch.
    for (int k = 0; k < 8; ++k) x = (x >> 1) ^ (0x82F63B78u & (0u - (x & 1u)));
  }
  EXPECT_EQ(~x, 0xE3069283u);
  EXPECT_EQ(ref::sbox(0x00), 0x63);
  EXPECT_EQ(ref::sbox(0x53), 0xed);
  // The skip stands after the CRC and S-box checks, so those still run on a processor without AES.
  if (!Has_aes()) GTEST_SKIP() << "no AES-NI";
  for (int i = 0; i < 64; ++i) {
    const uint8_t* p = data.data() + 48 * i;
    ref::Block16 s, k;
    std::memcpy(s.b, p + 16, 16);
    std::memcpy(k.b, p + 32, 16);
    const ref::Block16 want = ref::aes_round(s, k);
    __m128i got = _mm_aesenc_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s.b)),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(k.b)));
    uint8_t g[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(g), got);
    EXPECT_EQ(std::memcmp(g, want.b, 16), 0) << "case " << i;
  }
}

struct RoutineCase {
  const char* name;
  uint64_t (*engine)(const void*, uint64_t, uint64_t);
  ref::BlockFn model;
  bool (*available)();
};

bool Always() { return true; }

// The row order matters: a row's index plus 1 is cast to HashRoutine further down, so crc32, aesni
// and vaes must stay at the values 1, 2 and 3.
const RoutineCase kRoutines[] = {
    {"crc32", Hash_block_crc32, ref::block_crc32, Always},
    {"aesni", Hash_block_aesni, ref::block_aesni, Has_aes},
    {"vaes", Hash_block_vaes, ref::block_vaes, Has_vaes},
};

class HashBlockRoutine : public ::testing::TestWithParam<RoutineCase> {};

// Every length up to 300 walks through each stripe, chunk and tail path
// (192- and 128-byte chunks, 16-byte steps, 1 to 15 trailing bytes).
TEST_P(HashBlockRoutine, MatchesTheModelForEveryShortLength) {
  const RoutineCase& rc = GetParam();
  if (!rc.available()) GTEST_SKIP() << "processor lacks " << rc.name;
  const auto data = ref::pattern(300, 3);
  for (uint64_t seed : kSeeds) {
    // That makes 301 lengths for each of 4 seeds. ASSERT ends the test at the first mismatch,
    // where a broken routine could otherwise print over a thousand.
    for (uint64_t n = 0; n <= 300; ++n) {
      ASSERT_EQ(rc.engine(data.data(), n, seed), rc.model(data.data(), n, seed)) << "n=" << n << " seed=" << seed;
    }
  }
}

TEST_P(HashBlockRoutine, MatchesTheModelForLargeBlocksWithOddTails) {
  const RoutineCase& rc = GetParam();
  if (!rc.available()) GTEST_SKIP() << "processor lacks " << rc.name;
  const auto data = ref::pattern(kHashBlockSize, 4);
  // The sizes leave uneven remainders: 192 * 40 + 127 ends one byte short of a 128-byte chunk, and
  // 65536 + 13 leaves 13 bytes after the 16-byte steps.
  for (uint64_t n : {uint64_t{1000}, uint64_t{4096 + 7}, uint64_t{192 * 40 + 127}, uint64_t{65536 + 13},
                     kHashBlockSize - 1, kHashBlockSize}) {
    ASSERT_EQ(rc.engine(data.data(), n, 0x5eed), rc.model(data.data(), n, 0x5eed)) << "n=" << n;
  }
}

// Unaligned starts must not change anything.
TEST_P(HashBlockRoutine, DoesNotDependOnAlignment) {
  const RoutineCase& rc = GetParam();
  if (!rc.available()) GTEST_SKIP() << "processor lacks " << rc.name;
  const auto src = ref::pattern(777, 5);
  // The largest offset is 31, and 31 + 777 = 808 bytes fit in the 841 allocated.
  std::vector<uint8_t> buf(777 + 64);
  for (int off = 1; off < 32; off += 5) {
    std::memcpy(buf.data() + off, src.data(), src.size());
    EXPECT_EQ(rc.engine(buf.data() + off, src.size(), 7), rc.engine(src.data(), src.size(), 7)) << off;
  }
}

TEST_P(HashBlockRoutine, EveryByteAndTheSeedMatter) {
  const RoutineCase& rc = GetParam();
  if (!rc.available()) GTEST_SKIP() << "processor lacks " << rc.name;
  // 401 is 384 + 17, and 384 is two chunks of 192 or three of 128. The remaining 17 bytes make one
  // 16-byte step and a single trailing byte, so the flips reach every kind of path.
  auto data = ref::pattern(401, 6);
  const uint64_t base = rc.engine(data.data(), data.size(), 1);
  EXPECT_NE(rc.engine(data.data(), data.size(), 2), base);
  for (size_t i = 0; i < data.size(); ++i) {
    data[i] ^= 0x10;
    EXPECT_NE(rc.engine(data.data(), data.size(), 1), base) << "byte " << i;
    // Undoing the flip keeps each pass exactly one bit away from the data behind base.
    data[i] ^= 0x10;
  }
}

// The names become part of the test names, so they must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(All, HashBlockRoutine, ::testing::ValuesIn(kRoutines),
                         [](const auto& info) { return std::string(info.param.name); });

// Restores the processor's own choice after a test forces a routine.
class HashBlockChoice : public ::testing::Test {
 protected:
  void TearDown() override { Hash_force_routine(kHashRoutineAuto); }
};

TEST_F(HashBlockChoice, ProcessorFeaturesPickTheRoutine) {
  const HashRoutine want = Has_vaes() ? kHashRoutineVaes : Has_aes() ? kHashRoutineAesni : kHashRoutineCrc32;
  EXPECT_EQ(Hash_detect_routine(), want);
  // This holds only while no routine is forced, which the reset after each test provides.
  EXPECT_EQ(Hash_current_routine(), want);
}

TEST_F(HashBlockChoice, ShortBlocksAlwaysTakeCrcAndLongOnesTheChosenRoutine) {
  const auto data = ref::pattern(500, 7);
  for (const RoutineCase& rc : kRoutines) {
    if (!rc.available()) continue;
    // The row's position gives the enum value: aesni is row 1 and becomes 2.
    Hash_force_routine(static_cast<HashRoutine>(&rc - kRoutines + 1));
    for (uint64_t n : {0, 1, 17, 63}) {
      EXPECT_EQ(Hash_block(data.data(), n, 3), ref::block_crc32(data.data(), n, 3)) << rc.name << " n=" << n;
    }
    // 63 and 64 sit on either side of the switch: from 64 bytes on, the forced routine decides the
    // result.
    for (uint64_t n : {64, 65, 200, 500}) {
      EXPECT_EQ(Hash_block(data.data(), n, 3), rc.model(data.data(), n, 3)) << rc.name << " n=" << n;
    }
  }
}

TEST_F(HashBlockChoice, RoutinesDisagreeFrom64Bytes) {
  // Since the results differ from 64 bytes on, hashes of such blocks can be compared only if the
  // same routine made them, which matters for values that pass between machines.
  if (!Has_vaes()) GTEST_SKIP() << "needs all three routines";
  const auto data = ref::pattern(64, 8);
  const uint64_t c = Hash_block_crc32(data.data(), 64, 0);
  const uint64_t a = Hash_block_aesni(data.data(), 64, 0);
  const uint64_t v = Hash_block_vaes(data.data(), 64, 0);
  EXPECT_NE(c, a);
  EXPECT_NE(c, v);
  EXPECT_NE(a, v);
}

}  // namespace
}  // namespace brim
