// Small instance sets built in code for the instancing tests.
#pragma once

#include <cstdint>
#include <vector>

#include "instancing/records/instancing_records.h"

namespace brim::test {

// n instances at (i, 2i, 3i), rotation (i, 0, 0), scale (1 + i), normal
// up; every instance enabled, no objects.
inline void Instancing_fill(Instancing* inst, uint64_t n) {
  Instancing_resize(inst, n);
  for (uint64_t i = 0; i < n; ++i) {
    const float f = static_cast<float>(i);
    VectorArray_set(&inst->points.positions, i, Vec3{f, 2 * f, 3 * f});
    VectorArray_set(&inst->points.rotations, i, Vec3{f, 0, 0});
    VectorArray_set(&inst->points.scales, i, Vec3{1 + f, 1 + f, 1 + f});
  }
}

// RAII instance set for tests.
struct TestSet {
  Instancing inst;
  explicit TestSet(uint64_t n = 0) {
    Instancing_init(&inst);
    if (n) Instancing_fill(&inst, n);
  }
  ~TestSet() { Instancing_free(&inst); }
  TestSet(const TestSet&) = delete;
  TestSet& operator=(const TestSet&) = delete;
  Instancing* operator->() { return &inst; }
  Instancing* get() { return &inst; }
};

inline std::vector<float> Xs(const VectorArray& v) {
  return std::vector<float>(v.x.data, v.x.data + VectorArray_length(&v));
}

inline std::vector<int32_t> Sources(const Instancing& inst) {
  return std::vector<int32_t>(inst.source_index.data, inst.source_index.data + inst.source_index.count);
}

inline std::vector<int> Bits(const BitArray& b) {
  std::vector<int> out;
  for (uint64_t i = 0; i < b.bit_count; ++i) out.push_back(BitArray_get(&b, i));
  return out;
}

inline void Disable(Instancing* inst, std::vector<uint64_t> which) {
  for (uint64_t i : which) BitArray_set(&inst->points.enabled, i, 0);
}

// An index or float list an operation fills, freed on scope exit.
struct IntList {
  IntArray a{nullptr, 0, 0};
  IntList() = default;
  IntList(const IntList&) = delete;
  IntList& operator=(const IntList&) = delete;
  ~IntList() { PodArray_free(AsPod(&a)); }
  std::vector<int32_t> values() const { return std::vector<int32_t>(a.data, a.data + a.count); }
};
struct FloatList {
  FloatArray a{nullptr, 0, 0};
  FloatList() = default;
  FloatList(const FloatList&) = delete;
  FloatList& operator=(const FloatList&) = delete;
  ~FloatList() { PodArray_free(AsPod(&a)); }
  std::vector<float> values() const { return std::vector<float>(a.data, a.data + a.count); }
};

// Distinct fake geometry addresses: the table only compares them.
inline Geometry* FakeGeometry(uintptr_t k) { return reinterpret_cast<Geometry*>(0x1000 * k); }
inline void* FakeId(uintptr_t k) { return reinterpret_cast<void*>(0x10 * k); }

}  // namespace brim::test
