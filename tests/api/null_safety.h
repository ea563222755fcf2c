// The NULL-safety table: every export, called with NULL handles, gives its
// neutral result and does not crash. Each export family adds its own rows in
// its own test file:
//
//   const NullSafetyRow kMyRows[] = {
//       {"Vevuvez_Foo_len", [] { return NullSafety_value(Vevuvez_Foo_len(nullptr)); }, 0},
//   };
//   INSTANTIATE_TEST_SUITE_P(MyFamily, NullSafety, ::testing::ValuesIn(kMyRows), NullSafetyName);
//
// Results are compared as 64-bit integers: pointers by address, floats by
// bit pattern, void calls return 0.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

struct NullSafetyRow {
  const char* name;
  int64_t (*call)();
  int64_t neutral;
};

template <class T>
int64_t NullSafety_value(T v) {
  if constexpr (std::is_pointer_v<T>) {
    return static_cast<int64_t>(reinterpret_cast<intptr_t>(v));
  } else if constexpr (std::is_same_v<T, float>) {
    uint32_t b;
    std::memcpy(&b, &v, 4);
    return b;
  } else if constexpr (std::is_same_v<T, double>) {
    int64_t b;
    std::memcpy(&b, &v, 8);
    return b;
  } else {
    return static_cast<int64_t>(v);
  }
}

class NullSafety : public ::testing::TestWithParam<NullSafetyRow> {};

inline std::string NullSafetyName(const ::testing::TestParamInfo<NullSafetyRow>& info) {
  return info.param.name;
}
