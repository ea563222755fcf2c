// The array export frame and the basic float, integer and bit exports.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "api/api_array_frame.h"
#include "api/shapeforge.h"

namespace {

// Exercises the C exports for float, integer and bit arrays, plus the two frame helpers that turn
// a filled brim record into a handle. A typical test creates a handle, reads it back through len
// and get, compares the values with literals and then releases it. FloatValues and IntValues do
// the reading: they size a vector by len and expect get to return 1 at each index. The creating
// exports signal failure with null, while get, set and to_zw return 1 for done and 0 for refused.
// The later sections pin down empty arrays, out-of-range indices, short destinations and null
// sources.
std::vector<float> FloatValues(const FloatArray* a) {
  std::vector<float> out(Vevuvez_FloatArray_len(a));
  // EXPECT is used because the ASSERT macros return without a value, which does not compile in a
  // function that returns a vector.
  for (uint64_t i = 0; i < out.size(); ++i) EXPECT_EQ(Vevuvez_FloatArray_get(a, i, &out[i]), 1);
  return out;
}

std::vector<int32_t> IntValues(const IntArray* a) {
  std::vector<int32_t> out(Vevuvez_IntArray_len(a));
  for (uint64_t i = 0; i < out.size(); ++i) EXPECT_EQ(Vevuvez_IntArray_get(a, i, &out[i]), 1);
  return out;
}

// ---------------------------------------------------------------- frame

TEST(ArrayFrame, MakeHandleReturnsTheFilledRecordOrNothing) {
  // The callback fills the record it is given and its return value decides the outcome. Passing on
  // the status of fill yields a handle with three elements of 2.
  FloatArray* h = brim::Api_make_handle<brim::FloatArray>([](brim::FloatArray* r) { return brim::FloatArray_fill(r, 3, 2.0f); });
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(FloatValues(h), (std::vector<float>{2, 2, 2}));
  Vevuvez_release_float_array(h);

  // A failing operation after it allocated: the storage and the handle go
  // (the sanitizer build's leak check sees any leftover).
  EXPECT_EQ(brim::Api_make_handle<brim::IntArray>([](brim::IntArray* r) {
              // The status of zeros is dropped on purpose: the storage has been requested, yet the
              // 0 returned next tells the frame that the operation failed.
              brim::IntArray_zeros(r, 100);
              return 0;
            }),
            nullptr);
  // The return type is spelled out because a lambda that only throws would deduce void, and the
  // frame needs a status. The exception has to come back as null; if it passed through, gtest
  // would report the test as failed.
  EXPECT_EQ(brim::Api_make_handle<brim::BitArray>([](brim::BitArray* r) -> int {
              brim::BitArray_ones(r, 100);
              throw std::runtime_error("inside the operation");
            }),
            nullptr);
}

TEST(ArrayFrame, MakeResultMovesTheLocalRecordIntoAHandle) {
  // Remembers where the frame put the record, for the address comparison below. It is never
  // dereferenced after the call, since the record is local to the frame.
  brim::IntArray* seen = nullptr;
  IntArray* h = brim::Api_make_result<brim::IntArray>([&](brim::IntArray* r) {
    seen = r;
    return brim::IntArray_from_size(r, 4);
  });
  ASSERT_NE(h, nullptr);
  EXPECT_NE(static_cast<void*>(seen), static_cast<void*>(h));  // the record ran outside the handle
  EXPECT_EQ(IntValues(h), (std::vector<int32_t>{0, 1, 2, 3}));
  Vevuvez_release_int_array(h);

  // Same failure rule as for Api_make_handle: a 0 status after ones has run gives null, not a
  // handle to a half-finished result.
  EXPECT_EQ(brim::Api_make_result<brim::FloatArray>([](brim::FloatArray* r) {
              brim::FloatArray_ones(r, 50);
              return 0;
            }),
            nullptr);
  // Repeats the throwing case with std::bad_alloc and a vector record, so the null result is
  // checked for another exception type and for storage with several components.
  EXPECT_EQ(brim::Api_make_result<brim::VectorArray>([](brim::VectorArray* r) -> int {
              brim::VectorArray_resize(r, 50);
              throw std::bad_alloc();
            }),
            nullptr);
}

TEST(ArrayFrame, NativeReturnsItsArgument) {
  FloatArray* f = Vevuvez_FloatArray_zeros(1);
  IntArray* i = Vevuvez_IntArray_zeros(1);
  BitArray* b = Vevuvez_BitArray_zeros(1);
  EXPECT_EQ(Vevuvez_FloatArray_native(f), static_cast<void*>(f));
  EXPECT_EQ(Vevuvez_IntArray_native(i), static_cast<void*>(i));
  EXPECT_EQ(Vevuvez_BitArray_native(b), static_cast<void*>(b));
  // No object lives at these addresses, so the checks work only while native returns the pointer
  // without reading through it. For the same reason these three are not released at the end.
  auto* v = reinterpret_cast<VectorArray*>(0x1000);
  auto* v2 = reinterpret_cast<Vector2Array*>(0x2000);
  auto* v4 = reinterpret_cast<Vector4Array*>(0x3000);
  EXPECT_EQ(Vevuvez_VectorArray_native(v), static_cast<void*>(v));
  EXPECT_EQ(Vevuvez_Vector2Array_native(v2), static_cast<void*>(v2));
  EXPECT_EQ(Vevuvez_Vector4Array_native(v4), static_cast<void*>(v4));
  Vevuvez_release_float_array(f);
  Vevuvez_release_int_array(i);
  Vevuvez_release_bit_array(b);
}

TEST(ArrayFrame, VectorListReleaseFreesEveryComponent) {
  // Vector handles are made by their own families; build one with the frame.
  VectorArray* v = brim::Api_make_handle<brim::VectorArray>([](brim::VectorArray* r) { return brim::VectorArray_resize(r, 20); });
  Vector2Array* v2 = brim::Api_make_handle<brim::Vector2Array>([](brim::Vector2Array* r) { return brim::Vector2Array_resize(r, 20); });
  Vector4Array* v4 = brim::Api_make_handle<brim::Vector4Array>([](brim::Vector4Array* r) { return brim::Vector4Array_resize(r, 20); });
  ASSERT_NE(v, nullptr);
  ASSERT_NE(v2, nullptr);
  ASSERT_NE(v4, nullptr);
  // Api_vec3 gives the brim view of the exported handle, which lets the internal length function
  // confirm the 20 elements before the release.
  EXPECT_EQ(brim::VectorArray_length(brim::Api_vec3(v)), 20u);
  Vevuvez_release_vector_array(v);
  Vevuvez_release_vector2_array(v2);
  Vevuvez_release_vector4_array(v4);
}

// ---------------------------------------------------------------- floats

TEST(FloatArrayBasics, CreatingExports) {
  // Each maker takes only a count, so zeros and ones fit directly, while fill, which takes its
  // value first, is wrapped in a lambda without captures that converts to the same function
  // pointer type.
  struct Case {
    const char* name;
    FloatArray* (*make)(uint64_t);
    float value;
  };
  const Case cases[] = {
      {"zeros", Vevuvez_FloatArray_zeros, 0.0f},
      {"ones", Vevuvez_FloatArray_ones, 1.0f},
      {"fill", [](uint64_t n) { return Vevuvez_FloatArray_fill(-2.5f, n); }, -2.5f},
  };
  for (const Case& c : cases) {
    for (uint64_t n : {uint64_t{1}, uint64_t{9}, uint64_t{70}}) {
      FloatArray* a = c.make(n);
      ASSERT_NE(a, nullptr) << c.name;
      // Vector equality covers the length too: FloatValues sizes its result by len, so a handle of
      // 8 elements would fail against the expected 9 even if the values were right.
      EXPECT_EQ(FloatValues(a), std::vector<float>(n, c.value)) << c.name << " " << n;
      Vevuvez_release_float_array(a);
    }
  }
}

TEST(FloatArrayBasics, ZerosOfZeroIsAValidEmptyHandle) {
  // Zero elements counts as success. The handle is non-null and must be released, but both data
  // pointers are null, so a caller cannot take null data as a sign of a bad handle.
  FloatArray* a = Vevuvez_FloatArray_zeros(0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(Vevuvez_FloatArray_len(a), 0u);
  EXPECT_EQ(Vevuvez_FloatArray_data(a), nullptr);
  EXPECT_EQ(Vevuvez_FloatArray_data_mut(a), nullptr);
  // A marker value: index 0 is already past the end here, and a refused get must leave the output
  // as it was.
  float out = 42.0f;
  EXPECT_EQ(Vevuvez_FloatArray_get(a, 0, &out), 0);
  EXPECT_EQ(out, 42.0f);
  Vevuvez_release_float_array(a);
}

TEST(FloatArrayBasics, AbsurdCountsFailCleanly) {
  EXPECT_EQ(Vevuvez_FloatArray_zeros(UINT64_MAX), nullptr);
  // UINT64_MAX / 4 + 1 is 2^62, and at 4 bytes per float the byte size is 2^64, which wraps to 0
  // in 64 bits. Unless the count is checked before the multiplication, this request looks like an
  // empty one.
  EXPECT_EQ(Vevuvez_FloatArray_fill(1.0f, UINT64_MAX / 4 + 1), nullptr);
  EXPECT_EQ(Vevuvez_IntArray_from_size(UINT64_MAX / 2), nullptr);
#if !defined(__SANITIZE_ADDRESS__)
  // Any bit count fits in bytes: this one fails in the allocator, which the
  // address checker stops instead of returning null.
  EXPECT_EQ(Vevuvez_BitArray_ones(UINT64_MAX), nullptr);
#endif
}

TEST(FloatArrayBasics, GetAndSetStopAtTheLength) {
  const float src[] = {1.5f, -2.0f, NAN};
  FloatArray* a = Vevuvez_FloatArray_from_buffer(src, 3);
  ASSERT_NE(a, nullptr);
  float out = 7.0f;
  // With three elements the valid indices are 0 to 2, so an index equal to the length is the first
  // one refused.
  EXPECT_EQ(Vevuvez_FloatArray_get(a, 3, &out), 0);
  EXPECT_EQ(out, 7.0f);
  EXPECT_EQ(Vevuvez_FloatArray_get(a, UINT64_MAX, &out), 0);
  // The index is valid here; the call is refused only because there is nowhere to store the value.
  EXPECT_EQ(Vevuvez_FloatArray_get(a, 0, nullptr), 0);
  EXPECT_EQ(Vevuvez_FloatArray_set(a, 3, 9.0f), 0);
  EXPECT_EQ(Vevuvez_FloatArray_set(a, 1, 9.0f), 1);
  EXPECT_EQ(Vevuvez_FloatArray_get(a, 1, &out), 1);
  EXPECT_EQ(out, 9.0f);
  EXPECT_EQ(Vevuvez_FloatArray_get(a, 2, &out), 1);
  // NaN compares unequal to itself, so EXPECT_EQ could not confirm that it survived the round
  // trip.
  EXPECT_TRUE(std::isnan(out));
  // data_mut writes are seen by get, data reads what set wrote.
  Vevuvez_FloatArray_data_mut(a)[0] = 4.0f;
  EXPECT_EQ(Vevuvez_FloatArray_get(a, 0, &out), 1);
  EXPECT_EQ(out, 4.0f);
  EXPECT_EQ(Vevuvez_FloatArray_data(a)[1], 9.0f);
  Vevuvez_release_float_array(a);
}

TEST(FloatArrayBasics, FromBufferAndFromZwAcceptNullOnlyForZero) {
  // Both exports have the same signature and the same null rule, so one body covers them.
  for (auto make : {Vevuvez_FloatArray_from_buffer, Vevuvez_FloatArray_from_zw}) {
    FloatArray* empty = make(nullptr, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(Vevuvez_FloatArray_len(empty), 0u);
    Vevuvez_release_float_array(empty);
    EXPECT_EQ(make(nullptr, 3), nullptr);

    std::vector<float> src(37);
    // Element i is i * 0.5, so the last one, at index 36, must read back as 18.
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<float>(i) * 0.5f;
    FloatArray* a = make(src.data(), src.size());
    ASSERT_NE(a, nullptr);
    src[0] = 100.0f;  // the handle holds its own copy
    EXPECT_EQ(FloatValues(a)[0], 0.0f);
    EXPECT_EQ(FloatValues(a)[36], 18.0f);
    Vevuvez_release_float_array(a);
  }
}

TEST(FloatArrayBasics, ToZw) {
  const float src[] = {1, 2, 3};
  FloatArray* a = Vevuvez_FloatArray_from_buffer(src, 3);
  FloatArray* empty = Vevuvez_FloatArray_zeros(0);
  float dst[4] = {-1, -1, -1, -1};
  EXPECT_EQ(Vevuvez_FloatArray_to_zw(empty, nullptr, 0), 1);  // dst not examined
  EXPECT_EQ(Vevuvez_FloatArray_to_zw(a, nullptr, 3), 0);
  // Two slots for three elements: the copy is refused as a whole, not cut short.
  EXPECT_EQ(Vevuvez_FloatArray_to_zw(a, dst, 2), 0);
  EXPECT_EQ(dst[0], -1.0f);  // too small: nothing written
  EXPECT_EQ(Vevuvez_FloatArray_to_zw(a, dst, 4), 1);
  // A destination larger than needed is accepted, and the fourth slot keeps its -1 because only
  // the array's length is copied.
  EXPECT_EQ(std::vector<float>(dst, dst + 4), (std::vector<float>{1, 2, 3, -1}));
  Vevuvez_release_float_array(a);
  Vevuvez_release_float_array(empty);
}

TEST(FloatArrayBasics, CopyIsIndependent) {
  FloatArray* a = Vevuvez_FloatArray_fill(3.0f, 40);
  FloatArray* b = Vevuvez_FloatArray_copy(a);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(Vevuvez_FloatArray_data(a), Vevuvez_FloatArray_data(b));
  // Writing to the source after the copy shows that the storage is not shared: b must still hold
  // 40 threes.
  Vevuvez_FloatArray_set(a, 0, 1.0f);
  EXPECT_EQ(FloatValues(b), std::vector<float>(40, 3.0f));
  Vevuvez_release_float_array(a);
  Vevuvez_release_float_array(b);

  FloatArray* empty = Vevuvez_FloatArray_zeros(0);
  // An empty source has null data, which copy must not mistake for a failure.
  FloatArray* c = Vevuvez_FloatArray_copy(empty);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(Vevuvez_FloatArray_len(c), 0u);
  Vevuvez_release_float_array(empty);
  Vevuvez_release_float_array(c);
}

// ---------------------------------------------------------------- integers

TEST(IntArrayBasics, CreatingExports) {
  // Unlike the float table, this one holds finished handles. They are all created when the table
  // is built, and the loop releases each after comparing it and its copy.
  struct Case {
    const char* name;
    IntArray* made;
    std::vector<int32_t> want;
  };
  const int32_t src[] = {-1, 7, INT32_MIN};
  const Case cases[] = {
      {"zeros", Vevuvez_IntArray_zeros(3), {0, 0, 0}},
      {"ones", Vevuvez_IntArray_ones(2), {1, 1}},
      {"fill", Vevuvez_IntArray_fill(-4, 2), {-4, -4}},
      {"from_size", Vevuvez_IntArray_from_size(5), {0, 1, 2, 3, 4}},
      {"from_size 0", Vevuvez_IntArray_from_size(0), {}},
      {"from_buffer", Vevuvez_IntArray_from_buffer(src, 3), {-1, 7, INT32_MIN}},
      {"from_zw", Vevuvez_IntArray_from_zw(src, 2), {-1, 7}},
      {"from_zw null 0", Vevuvez_IntArray_from_zw(nullptr, 0), {}},
  };
  for (const Case& c : cases) {
    ASSERT_NE(c.made, nullptr) << c.name;
    EXPECT_EQ(IntValues(c.made), c.want) << c.name;
    IntArray* copy = Vevuvez_IntArray_copy(c.made);
    ASSERT_NE(copy, nullptr) << c.name;
    EXPECT_EQ(IntValues(copy), c.want) << c.name;
    Vevuvez_release_int_array(copy);
    Vevuvez_release_int_array(c.made);
  }
  EXPECT_EQ(Vevuvez_IntArray_from_zw(nullptr, 1), nullptr);
  EXPECT_EQ(Vevuvez_IntArray_from_buffer(nullptr, 1), nullptr);
}

TEST(IntArrayBasics, GetSetAndToZw) {
  // Element i equals i, with valid indices 0 to 69, so any misplaced element shows up as a wrong
  // number.
  IntArray* a = Vevuvez_IntArray_from_size(70);
  int32_t out = 99;
  EXPECT_EQ(Vevuvez_IntArray_get(a, 70, &out), 0);
  EXPECT_EQ(out, 99);
  EXPECT_EQ(Vevuvez_IntArray_set(a, 70, 1), 0);
  EXPECT_EQ(Vevuvez_IntArray_set(a, 69, -5), 1);
  std::vector<int32_t> dst(70, 0);
  EXPECT_EQ(Vevuvez_IntArray_to_zw(a, dst.data(), 69), 0);
  EXPECT_EQ(dst[0], 0);
  EXPECT_EQ(Vevuvez_IntArray_to_zw(a, nullptr, 70), 0);
  ASSERT_EQ(Vevuvez_IntArray_to_zw(a, dst.data(), 70), 1);
  EXPECT_EQ(dst[68], 68);
  EXPECT_EQ(dst[69], -5);
  IntArray* empty = Vevuvez_IntArray_zeros(0);
  EXPECT_EQ(Vevuvez_IntArray_to_zw(empty, nullptr, 0), 1);
  Vevuvez_release_int_array(empty);
  Vevuvez_release_int_array(a);
}

// ---------------------------------------------------------------- bits

TEST(BitArrayBasics, FromZwCopiesWordsAndClearsTheTail) {
  // Twenty bits take two 16-bit words: all of the first and the low 4 bits of the second. The
  // source also sets the 12 bits above those, which must come back as 0, leaving 0x000F.
  const uint16_t words[] = {0xFFFF, 0xFFFF};
  BitArray* a = Vevuvez_BitArray_from_zw(words, 20);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(Vevuvez_BitArray_len(a), 20u);
  EXPECT_EQ(Vevuvez_BitArray_word_count(a), 2u);
  for (uint64_t i = 0; i < 20; ++i) EXPECT_EQ(Vevuvez_BitArray_get(a, i), 1) << i;
  uint16_t out[2] = {0, 0};
  ASSERT_EQ(Vevuvez_BitArray_to_zw(a, out, 2), 1);
  EXPECT_EQ(out[0], 0xFFFF);
  EXPECT_EQ(out[1], 0x000F);
  Vevuvez_release_bit_array(a);

  BitArray* empty = Vevuvez_BitArray_from_zw(nullptr, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(Vevuvez_BitArray_len(empty), 0u);
  Vevuvez_release_bit_array(empty);
  EXPECT_EQ(Vevuvez_BitArray_from_zw(nullptr, 1), nullptr);
}

TEST(BitArrayBasics, OnesAndZeros) {
  BitArray* ones = Vevuvez_BitArray_ones(17);
  ASSERT_NE(ones, nullptr);
  EXPECT_EQ(Vevuvez_BitArray_word_count(ones), 2u);
  EXPECT_EQ(Vevuvez_BitArray_num_bits(ones), 17u);
  // Capacity is counted in words, not bits. Seventeen bits use two words, so the third slot holds
  // a marker that must survive.
  uint16_t out[3] = {0, 0, 0xABCD};
  ASSERT_EQ(Vevuvez_BitArray_to_zw(ones, out, 3), 1);
  EXPECT_EQ(out[0], 0xFFFF);
  EXPECT_EQ(out[1], 0x0001);
  EXPECT_EQ(out[2], 0xABCD);  // only the words in use are written
  Vevuvez_release_bit_array(ones);

  BitArray* zeros = Vevuvez_BitArray_zeros(33);
  ASSERT_NE(zeros, nullptr);
  for (uint64_t i = 0; i < 33; ++i) EXPECT_EQ(Vevuvez_BitArray_get(zeros, i), 0);
  Vevuvez_release_bit_array(zeros);
}

TEST(BitArrayBasics, ToZwOfAnEmptyArrayNeedsADestination) {
  BitArray* empty = Vevuvez_BitArray_zeros(0);
  ASSERT_NE(empty, nullptr);
  uint16_t word = 0;
  // The float and integer versions accept a null destination for an empty array; the bit version
  // refuses it even with a capacity of 0.
  EXPECT_EQ(Vevuvez_BitArray_to_zw(empty, nullptr, 0), 0);
  EXPECT_EQ(Vevuvez_BitArray_to_zw(empty, &word, 0), 1);
  Vevuvez_release_bit_array(empty);

  BitArray* a = Vevuvez_BitArray_ones(40);
  uint16_t small[2];
  // Forty bits need three words, so two are refused.
  EXPECT_EQ(Vevuvez_BitArray_to_zw(a, small, 2), 0);
  Vevuvez_release_bit_array(a);
}

TEST(BitArrayBasics, GetAndSetStopAtTheLength) {
  BitArray* a = Vevuvez_BitArray_zeros(20);
  EXPECT_EQ(Vevuvez_BitArray_set(a, 19, 7), 1);  // any non-zero value sets
  EXPECT_EQ(Vevuvez_BitArray_get(a, 19), 1);
  EXPECT_EQ(Vevuvez_BitArray_set(a, 19, 0), 1);
  EXPECT_EQ(Vevuvez_BitArray_get(a, 19), 0);
  // Index 20 lies inside the storage's last word but past the length.
  EXPECT_EQ(Vevuvez_BitArray_set(a, 20, 1), 0);
  // get returns 0 both for a clear bit and for an index out of range, so this line alone does not
  // prove that the set was refused. The word read below does: a stored bit 20 would show there as
  // 0x0010.
  EXPECT_EQ(Vevuvez_BitArray_get(a, 20), 0);
  uint16_t out[2];
  ASSERT_EQ(Vevuvez_BitArray_to_zw(a, out, 2), 1);
  EXPECT_EQ(out[1], 0x0000);
  Vevuvez_release_bit_array(a);
}

}  // namespace
