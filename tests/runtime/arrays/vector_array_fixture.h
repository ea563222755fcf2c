// Owning vector-list records built from std::vector for the vector-list
// operation tests, and plain scalar references.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "runtime/arrays/arrays.h"
#include "runtime/parallel/parallel.h"
#include "support/random.h"

namespace brim::vector_test {

// Gives tests records that free themselves, along with seeded random input, bitwise comparison and
// a switch for serial running. A wrapper is built from a std::vector, get() hands the record to
// the function under test, and vec() copies the result out for comparison. Copying a wrapper is
// disabled, since two of them would free the same storage. Failures while filling a record are
// reported through EXPECT, so the test carries on.
struct Vecs {
  VectorArray a;
  Vecs() { VectorArray_init(&a); }
  explicit Vecs(const std::vector<Vec3>& v) {
    VectorArray_init(&a);
    for (const Vec3& p : v) EXPECT_EQ(VectorArray_push(&a, p), 1);
  }
  Vecs(const Vecs&) = delete;
  Vecs& operator=(const Vecs&) = delete;
  ~Vecs() { VectorArray_free(&a); }
  VectorArray* get() { return &a; }
  std::vector<Vec3> vec() const {
    std::vector<Vec3> v;
    for (uint64_t i = 0; i < VectorArray_length(&a); ++i) v.push_back(VectorArray_get(&a, i));
    return v;
  }
};

struct Vecs2 {
  Vector2Array a;
  Vecs2() { Vector2Array_init(&a); }
  explicit Vecs2(const std::vector<Vec2>& v) {
    Vector2Array_init(&a);
    // Taking v[0] of an empty vector is undefined, so an empty list passes null with a count of 0.
    // Otherwise the pairs are read as consecutive floats from the first x, which relies on Vec2
    // being two packed floats.
    EXPECT_EQ(Vector2Array_append_xy(&a, v.empty() ? nullptr : &v[0].x, v.size()), 1);
  }
  Vecs2(const Vecs2&) = delete;
  Vecs2& operator=(const Vecs2&) = delete;
  ~Vecs2() { Vector2Array_free(&a); }
  Vector2Array* get() { return &a; }
  std::vector<Vec2> vec() const {
    std::vector<Vec2> v;
    for (uint64_t i = 0; i < Vector2Array_length(&a); ++i) v.push_back(Vector2Array_get(&a, i));
    return v;
  }
};

struct Vecs4 {
  Vector4Array a;
  Vecs4() { Vector4Array_init(&a); }
  explicit Vecs4(const std::vector<Vec4>& v) {
    Vector4Array_init(&a);
    // Reads four consecutive floats per element, so Vec4 must hold x, y, z and w in that order
    // without padding.
    EXPECT_EQ(Vector4Array_append_xyzw(&a, v.empty() ? nullptr : &v[0].x, v.size()), 1);
  }
  Vecs4(const Vecs4&) = delete;
  Vecs4& operator=(const Vecs4&) = delete;
  ~Vecs4() { Vector4Array_free(&a); }
  Vector4Array* get() { return &a; }
  std::vector<Vec4> vec() const {
    std::vector<Vec4> v;
    for (uint64_t i = 0; i < Vector4Array_length(&a); ++i) v.push_back(Vector4Array_get(&a, i));
    return v;
  }
};

struct Ints {
  IntArray a{nullptr, 0, 0};
  Ints() = default;
  explicit Ints(const std::vector<int32_t>& v) { EXPECT_EQ(PodArray_from_buffer(AsPod(&a), v.data(), v.size()), 1); }
  Ints(const Ints&) = delete;
  Ints& operator=(const Ints&) = delete;
  ~Ints() { PodArray_free(AsPod(&a)); }
  IntArray* get() { return &a; }
  std::vector<int32_t> vec() const {
    // An empty record may have null data, so it returns an empty vector without touching the
    // pointer.
    return a.count ? std::vector<int32_t>(a.data, a.data + a.count) : std::vector<int32_t>{};
  }
};

struct Floats {
  FloatArray a{nullptr, 0, 0};
  Floats() = default;
  explicit Floats(const std::vector<float>& v) { EXPECT_EQ(PodArray_from_buffer(AsPod(&a), v.data(), v.size()), 1); }
  Floats(const Floats&) = delete;
  Floats& operator=(const Floats&) = delete;
  ~Floats() { PodArray_free(AsPod(&a)); }
  FloatArray* get() { return &a; }
  std::vector<float> vec() const {
    return a.count ? std::vector<float>(a.data, a.data + a.count) : std::vector<float>{};
  }
};

inline uint32_t Bits(float v) {
  // memcpy reads the float's bytes without breaking the aliasing rules, which a pointer cast would
  // do.
  uint32_t b;
  std::memcpy(&b, &v, 4);
  return b;
}

inline bool SameBits(Vec3 a, Vec3 b) {
  // Stricter than == for zeros, as 0.0f and -0.0f differ in the sign bit, but a NaN equals another
  // with the same bits.
  return Bits(a.x) == Bits(b.x) && Bits(a.y) == Bits(b.y) && Bits(a.z) == Bits(b.z);
}

// n vectors with components uniform in [lo, hi).
inline std::vector<Vec3> Uniform3(uint64_t n, float lo, float hi, uint32_t seed) {
  test::Rng rng(seed);
  std::vector<Vec3> v(n);
  // Braced initialisers are evaluated left to right, so the draws go to x, y and z in a fixed
  // order and a seed gives the same list each time.
  for (Vec3& p : v) p = Vec3{rng.uniform(lo, hi), rng.uniform(lo, hi), rng.uniform(lo, hi)};
  return v;
}

// Element-wise bit equality of two vector lists, reporting the first mismatch.
inline ::testing::AssertionResult SameVecs(const std::vector<Vec3>& got, const std::vector<Vec3>& want) {
  // Sizes are compared first because the loop indexes both lists by the length of got.
  if (got.size() != want.size())
    return ::testing::AssertionFailure() << "sizes " << got.size() << " vs " << want.size();
  for (size_t i = 0; i < got.size(); ++i)
    if (!SameBits(got[i], want[i]))
      return ::testing::AssertionFailure()
             << "element " << i << ": (" << got[i].x << ", " << got[i].y << ", " << got[i].z << ") vs (" << want[i].x
             << ", " << want[i].y << ", " << want[i].z << ")";
  return ::testing::AssertionSuccess();
}

// Runs f with the pool's serial switch set to `serial`, restoring it after.
template <class F>
void WithSerial(int32_t serial, F f) {
  // The setter returns the previous value, so a call nested in another puts back the outer
  // setting, not a fixed default.
  const int32_t prev = Parallel_set_serial(serial);
  f();
  Parallel_set_serial(prev);
}

}  // namespace brim::vector_test
