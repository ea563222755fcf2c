// shapeforge.dll as the editor's scripting layer meets it: loaded by name
// from its folder, every listed export found, calls working through it, and
// worker and ending threads inside it. Windows only (the Linux library is
// loaded the same way by tests/python).
#include <windows.h>

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "api/shapeforge.h"

namespace {

const char* const kExports[] = {
#include "shapeforge_exports.inc"
};

HMODULE Dll() {
  static HMODULE dll = LoadLibraryW(L"shapeforge.dll");
  return dll;
}

// Typed from the header's declaration, which is never linked against.
template <class F>
F* Export(const char* name) {
  return reinterpret_cast<F*>(reinterpret_cast<void*>(GetProcAddress(Dll(), name)));
}
#define SF(name) Export<decltype(name)>(#name)

TEST(ShapeforgeDll, LoadsByNameAndExportsEveryListedName) {
  ASSERT_NE(Dll(), nullptr) << "LoadLibrary failed: " << GetLastError();
  for (const char* name : kExports) EXPECT_NE(GetProcAddress(Dll(), name), nullptr) << name;
  EXPECT_EQ(GetProcAddress(Dll(), "Heap_alloc"), nullptr) << "internal names stay inside";
}

// A loop large enough for the worker pool: every element agrees, whichever
// worker computed it.
TEST(ShapeforgeDll, CallsRunThroughTheExportsAndThePool) {
  ASSERT_NE(Dll(), nullptr);
  auto fill = SF(Vevuvez_FloatArray_fill);
  auto sine = SF(Vevuvez_FloatArray_sin);
  auto len = SF(Vevuvez_FloatArray_len);
  auto data = SF(Vevuvez_FloatArray_data);
  auto release = SF(Vevuvez_release_float_array);
  ASSERT_TRUE(fill && sine && len && data && release);
  FloatArray* ones = fill(1.0f, 1 << 20);
  FloatArray* s = sine(ones);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(len(s), uint64_t{1} << 20);
  const float* v = data(s);
  EXPECT_NEAR(v[0], std::sin(1.0), 1e-6);
  size_t differ = 0;
  for (uint64_t i = 0; i < (uint64_t{1} << 20); ++i) differ += v[i] != v[0];
  EXPECT_EQ(differ, 0u);
  release(s);
  release(ones);
}

// Threads that used the engine end after the caller let go of the DLL: its
// thread-end callbacks must still be there, so the module stays loaded.
TEST(ShapeforgeDll, ThreadsEndSafelyAfterTheDllIsFreed) {
  HMODULE extra = LoadLibraryW(L"shapeforge.dll");
  ASSERT_NE(extra, nullptr);
  auto fill = SF(Vevuvez_FloatArray_fill);
  auto release = SF(Vevuvez_release_float_array);
  ASSERT_TRUE(fill && release);
  std::thread first([&] { release(fill(3.0f, 4096)); });
  first.join();
  FreeLibrary(extra);
  FreeLibrary(Dll());
  std::thread second([&] { release(fill(4.0f, 4096)); });
  second.join();
  EXPECT_NE(GetModuleHandleW(L"shapeforge.dll"), nullptr) << "pinned by its thread-end callback";
}

}  // namespace
