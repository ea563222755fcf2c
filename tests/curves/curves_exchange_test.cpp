// Flat buffers in and out, arrays in, the buffer writers and the cable
// builder's strands.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "api/shapeforge.h"
#include "curves/exchange/curves_exchange.h"
#include "curves/handle/curves_handle.h"
#include "curves_fixtures.h"

namespace brim {
namespace {

using test::Ints;
using test::OwnedCurves;

::Curves* H(Curves* c) { return reinterpret_cast<::Curves*>(c); }
// Views an exported handle as the internal type so tests can read its arrays. Ownership does not
// move: the handle still has to be released through the exported function.
Curves* R(::Curves* h) { return reinterpret_cast<Curves*>(h); }

// `count` elements of T that end exactly where an inaccessible page
// begins, so a write past the end faults.
template <class T>
class GuardedBuffer {
 public:
  explicit GuardedBuffer(size_t count) : count_(count) {
#ifdef _WIN32
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    page_ = info.dwPageSize;
#else
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
#endif
    const size_t bytes = count * sizeof(T);
    // Rounds up to whole pages and adds one, so there is accessible memory even for a count of
    // zero. Five floats on 4096-byte pages take 20 bytes: one page, plus one, makes two.
    data_pages_ = (bytes + page_ - 1) / page_ + 1;
#ifdef _WIN32
    base_ =
        static_cast<char*>(VirtualAlloc(nullptr, (data_pages_ + 1) * page_, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    DWORD old;
    // The extra page allocated after the data pages becomes the guard; touching it raises a fault
    // at the offending access.
    VirtualProtect(base_ + data_pages_ * page_, page_, PAGE_NOACCESS, &old);
#else
    base_ = static_cast<char*>(
        mmap(nullptr, (data_pages_ + 1) * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    mprotect(base_ + data_pages_ * page_, page_, PROT_NONE);
#endif
    // The array is pushed against the guard: five floats begin 20 bytes before it. The guard
    // address is a multiple of the page size, so elements of these types stay aligned.
    data_ = reinterpret_cast<T*>(base_ + data_pages_ * page_ - bytes);
  }
  ~GuardedBuffer() {
#ifdef _WIN32
    // MEM_RELEASE requires a size of 0 and frees the whole reservation, whereas munmap must be
    // told the full length, guard page included.
    VirtualFree(base_, 0, MEM_RELEASE);
#else
    munmap(base_, (data_pages_ + 1) * page_);
#endif
  }
  T* data() { return data_; }
  std::vector<T> values() const { return std::vector<T>(data_, data_ + count_); }

 private:
  size_t count_, page_, data_pages_;
  char* base_;
  T* data_;
};

TEST(CurvesZw, NoCurvesAndNoBuffersGiveAnEmptyHandle) {
  ::ZwCurves d{};
  ::Curves* h = Vevuvez_Curves_from_zw(&d);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Vevuvez_Curves_segment_count(h), 0u);
  Vevuvez_release_curves(h);
}

TEST(CurvesZw, CountsWithAnEmptyCurveInTheMiddle) {
  float x[5] = {0, 1, 2, 3, 4}, y[5] = {}, z[5] = {};
  int32_t counts[3] = {3, 0, 2};
  ::ZwCurves d{3, 0, 0, 0, x, y, z, counts, nullptr};
  ::Curves* h = Vevuvez_Curves_from_zw(&d);
  ASSERT_NE(h, nullptr);
  // The offsets are the running sum of 3, 0 and 2, so the empty curve shows up as a repeated 3.
  // The descriptor's point count of 0 is accepted although the sum is 5, and a null closed array
  // means open curves.
  EXPECT_EQ(Ints(R(h)->offsets), (std::vector<int32_t>{0, 3, 3, 5}));
  EXPECT_EQ(Ints(R(h)->closed), (std::vector<int32_t>{0, 0, 0}));
  EXPECT_EQ(Vevuvez_Curves_point_count(h), 5u);
  Vevuvez_release_curves(h);
}

TEST(CurvesZw, InvalidDescriptorsGiveNull) {
  float x[8] = {}, y[8] = {}, z[8] = {};
  int32_t counts[3] = {3, 0, 2};
  int32_t negative[2] = {2, -1};
  struct Case {
    const char* what;
    ::ZwCurves d;
  };
  // Each row spoils one thing. The first states 6 points where the counts add up to 5; the buffers
  // hold 8, so the count itself is what gets refused.
  const Case cases[] = {
      {"point count not the sum", {3, 6, 0, 0, x, y, z, counts, nullptr}},
      {"negative count", {2, 0, 0, 0, x, y, z, negative, nullptr}},
      {"no x", {3, 0, 0, 0, nullptr, y, z, counts, nullptr}},
      {"no counts", {3, 0, 0, 0, x, y, z, nullptr, nullptr}},
  };
  for (const Case& k : cases) EXPECT_EQ(Vevuvez_Curves_from_zw(&k.d), nullptr) << k.what;
  EXPECT_EQ(Vevuvez_Curves_from_zw(nullptr), nullptr);
}

TEST(CurvesZw, ASumPastTheLargestOffsetIsRefusedBeforeAnythingIsRead) {
  // Three curves of INT32_MAX / 2 + 1 points: their running sum wraps an
  // int32. The coordinate buffers are never touched, so they can be tiny.
  float x[1] = {}, y[1] = {}, z[1] = {};
  // Two of these make 2147483648, one more than INT32_MAX, so the sum is already too large at the
  // second curve.
  const int32_t half = 0x40000000;
  int32_t counts[3] = {half, half, 1};
  ::ZwCurves d{3, 0, 0, 0, x, y, z, counts, nullptr};
  EXPECT_EQ(Vevuvez_Curves_from_zw(&d), nullptr);
}

TEST(CurvesZw, SizeQueryWritesOnlyTheCounts) {
  OwnedCurves c{{{{0, 0, 0}, {1, 0, 0}}, 1}, {{{2, 0, 0}, {3, 0, 0}, {4, 0, 0}}}};
  ::ZwCurves d{};
  // A starting value of 7 shows that the call really writes the field.
  d.closed_valid = 7;
  // A null x makes this a size query: the counts are filled in and the buffer pointers are left as
  // they were.
  EXPECT_EQ(Vevuvez_Curves_to_zw(H(c.get()), &d), 1);
  EXPECT_EQ(d.curve_count, 2u);
  EXPECT_EQ(d.point_count, 5u);
  EXPECT_EQ(d.closed_valid, 1u);
  EXPECT_EQ(d.y, nullptr);
  // Missing other buffers after x: 0, counts already written.
  float x[5];
  d.x = x;
  EXPECT_EQ(Vevuvez_Curves_to_zw(H(c.get()), &d), 0);
}

TEST(CurvesZw, RoundTripIntoBuffersThatEndAtAGuardPage) {
  OwnedCurves c{{{{0, 1, 2}, {3, 4, 5}, {6, 7, 8}}, 1}, {{{9, 10, 11}, {12, 13, 14}}}};
  PodArray_truncate(AsPod(&c->closed), 1);  // the second flag is missing
  ::ZwCurves q{};
  ASSERT_EQ(Vevuvez_Curves_to_zw(H(c.get()), &q), 1);
  // With one flag for two curves the flags are reported as not valid, yet the export below still
  // writes one per curve, the missing one as 0.
  EXPECT_EQ(q.closed_valid, 0u);
  // The sizes come from the query just made, so the second call has exactly the room it asked for
  // and a single element too many would fault.
  GuardedBuffer<float> x(q.point_count), y(q.point_count), z(q.point_count);
  GuardedBuffer<int32_t> counts(q.curve_count), closed(q.curve_count);
  ::ZwCurves d{};
  d.x = x.data();
  d.y = y.data();
  d.z = z.data();
  d.points_per_curve = counts.data();
  d.closed = closed.data();
  ASSERT_EQ(Vevuvez_Curves_to_zw(H(c.get()), &d), 1);
  EXPECT_EQ(x.values(), (std::vector<float>{0, 3, 6, 9, 12}));
  EXPECT_EQ(z.values(), (std::vector<float>{2, 5, 8, 11, 14}));
  EXPECT_EQ(counts.values(), (std::vector<int32_t>{3, 2}));
  EXPECT_EQ(closed.values(), (std::vector<int32_t>{1, 0}));
  // Zero leaves the point count unstated, so the import relies on the counts per curve alone.
  d.point_count = 0;
  ::Curves* back = Vevuvez_Curves_from_zw(&d);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(Ints(R(back)->offsets), Ints(c->offsets));
  EXPECT_EQ(Ints(R(back)->closed), (std::vector<int32_t>{1, 0}));
  ::ZwCurves again{};
  Vevuvez_Curves_to_zw(back, &again);
  // The rebuilt set has a flag for both curves, so its flags are now reported as valid.
  EXPECT_EQ(again.closed_valid, 1u);
  Vevuvez_release_curves(back);
}

TEST(CurvesArrays, InvalidOffsetsGiveAnEmptySetNotNull) {
  VectorArray p;
  VectorArray_init(&p);
  for (int i = 0; i < 3; ++i) VectorArray_push(&p, Vec3{float(i), 0, 0});
  IntArray offsets{}, closed{};
  // The list starts at 0 and ends at the point count, 3; its one flaw is the step down from 2 to
  // 1.
  for (int32_t v : {0, 2, 1, 3}) IntArray_push(&offsets, v);
  ::Curves* h = Vevuvez_Curves_create_from_arrays(reinterpret_cast<::VectorArray*>(&p),
                                                  reinterpret_cast<::IntArray*>(&offsets), nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Vevuvez_Curves_point_count(h), 0u);
  EXPECT_EQ(Vevuvez_Curves_segment_count(h), 0u);
  Vevuvez_release_curves(h);
  // Valid offsets with a flag array of the wrong length: all open.
  PodArray_clear(AsPod(&offsets));
  for (int32_t v : {0, 1, 3}) IntArray_push(&offsets, v);
  IntArray_push(&closed, 1);
  h = Vevuvez_Curves_create_from_arrays(reinterpret_cast<::VectorArray*>(&p), reinterpret_cast<::IntArray*>(&offsets),
                                        reinterpret_cast<::IntArray*>(&closed));
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Ints(R(h)->closed), (std::vector<int32_t>{0, 0}));
  // No radii were passed in, yet the new set has one for each of its three points.
  EXPECT_EQ(R(h)->radius.count, 3u);
  Vevuvez_release_curves(h);
  ::Curves* one = Vevuvez_Curves_from_points(reinterpret_cast<::VectorArray*>(&p), 1);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(Ints(R(one)->closed), (std::vector<int32_t>{1}));
  Vevuvez_release_curves(one);
  PodArray_free(AsPod(&offsets));
  PodArray_free(AsPod(&closed));
  VectorArray_free(&p);
}

TEST(CurvesWrite, BuffersMustHoldTheWholeArray) {
  OwnedCurves empty;
  int32_t buf[4] = {9, 9, 9, 9};
  // An empty set still has one offset, the leading 0, so room for one is needed and room for none
  // is refused. Its closed array is truly empty and fits into zero elements.
  EXPECT_EQ(Vevuvez_Curves_write_segment_offsets(H(empty.get()), buf, 1), 1);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(Vevuvez_Curves_write_segment_offsets(H(empty.get()), buf, 0), 0);
  EXPECT_EQ(Vevuvez_Curves_write_closed(H(empty.get()), buf, 0), 1);
  OwnedCurves c{{{{1, 2, 3}, {4, 5, 6}}}};
  float xyz[6] = {};
  // The capacity counts points, not floats: 1 is too small for two points, and 2 covers the six
  // floats written as x, y, z per point.
  EXPECT_EQ(Vevuvez_Curves_write_positions_xyz(H(c.get()), xyz, 1), 0);
  EXPECT_EQ(Vevuvez_Curves_write_positions_xyz(H(c.get()), xyz, 2), 1);
  EXPECT_EQ(std::vector<float>(xyz, xyz + 6), (std::vector<float>{1, 2, 3, 4, 5, 6}));
}

}  // namespace
}  // namespace brim
