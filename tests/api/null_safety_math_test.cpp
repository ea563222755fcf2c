// NULL pointers to the maths layout conversions: nothing is read or written.
// The other maths exports take and return values only.
#include "api/null_safety.h"
#include "api/shapeforge.h"

namespace {

// Checks that the layout conversions leave memory alone when a pointer is NULL. These exports give
// no result to compare, so the rows fill the outputs with this mark, make the call with a NULL
// source and let Untouched() look for changes. Rows with a NULL destination have nothing to
// inspect and return 0 once the call comes back. The mark is neither 0 nor one of the 1 to 16 in
// kSrc, so clearing an output or copying kSrc into it would show.
constexpr float kMark = 42.0f;

// 0 when every output still holds the mark.
int64_t Untouched(const float* p, int n) {
  // Exact comparison is fine here: 42 has an exact float form and is only copied, never computed.
  for (int i = 0; i < n; ++i)
    if (p[i] != kMark) return 1;
  return 0;
}

// Sixteen floats are enough for the largest reader, the 4x4 matrix; smaller conversions use the
// front of the array.
const float kSrc[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

const NullSafetyRow kMathRows[] = {
    {"Vevuvez_Vector2_from_zw_null_source",
     [] {
       float o[2] = {kMark, kMark};
       Vevuvez_Vector2_from_zw(&o[0], &o[1], nullptr);
       return Untouched(o, 2);
     },
     0},
    {"Vevuvez_Vector3_from_zw_null_source",
     [] {
       float o[3] = {kMark, kMark, kMark};
       Vevuvez_Vector3_from_zw(&o[0], &o[1], &o[2], nullptr);
       return Untouched(o, 3);
     },
     0},
    {"Vevuvez_Vector4_from_zw_null_source",
     [] {
       float o[4] = {kMark, kMark, kMark, kMark};
       Vevuvez_Vector4_from_zw(&o[0], &o[1], &o[2], &o[3], nullptr);
       return Untouched(o, 4);
     },
     0},
    {"Vevuvez_Vector2_from_zw_null_outputs",
     [] {
       Vevuvez_Vector2_from_zw(nullptr, nullptr, kSrc);
       return int64_t{0};
     },
     0},
    {"Vevuvez_Vector3_from_zw_null_outputs",
     [] {
       Vevuvez_Vector3_from_zw(nullptr, nullptr, nullptr, kSrc);
       return int64_t{0};
     },
     0},
    {"Vevuvez_Vector4_from_zw_some_null_outputs",
     [] {
       float y = 0, w = 0;
       // Skipping a NULL output must not shift the others: y still takes kSrc[1], which is 2, and
       // w takes kSrc[3], which is 4. Both start at 0, so a missed write makes the row return 1.
       Vevuvez_Vector4_from_zw(nullptr, &y, nullptr, &w, kSrc);
       return int64_t{y == 2 && w == 4 ? 0 : 1};
     },
     0},
    {"Vevuvez_Vector2_to_zw", [] { Vevuvez_Vector2_to_zw(1, 2, nullptr); return int64_t{0}; }, 0},
    {"Vevuvez_Vector3_to_zw", [] { Vevuvez_Vector3_to_zw(1, 2, 3, nullptr); return int64_t{0}; }, 0},
    {"Vevuvez_Vector4_to_zw", [] { Vevuvez_Vector4_to_zw(1, 2, 3, 4, nullptr); return int64_t{0}; }, 0},
    {"Vevuvez_Matrix3_from_zw_row_major_null_destination",
     [] {
       Vevuvez_Matrix3_from_zw_row_major(nullptr, kSrc);
       return int64_t{0};
     },
     0},
    {"Vevuvez_Matrix3_from_zw_row_major_null_source",
     [] {
       Mat3 m;
       // Mat3 is filled through its own array, so all nine elements carry the mark before the
       // call.
       for (float& v : m.m) v = kMark;
       Vevuvez_Matrix3_from_zw_row_major(&m, nullptr);
       return Untouched(m.m, 9);
     },
     0},
    {"Vevuvez_Matrix3_to_zw_row_major_null_source",
     [] {
       float o[9];
       for (float& v : o) v = kMark;
       Vevuvez_Matrix3_to_zw_row_major(nullptr, o);
       return Untouched(o, 9);
     },
     0},
    {"Vevuvez_Matrix3_to_zw_row_major_null_destination",
     [] {
       // Zeroed so that the source is well defined; its values do not matter, as there is nowhere
       // to write them.
       Mat3 m{};
       Vevuvez_Matrix3_to_zw_row_major(&m, nullptr);
       return int64_t{0};
     },
     0},
    {"Vevuvez_Matrix4_from_zw_row_major_null_destination",
     [] {
       Vevuvez_Matrix4_from_zw_row_major(nullptr, kSrc);
       return int64_t{0};
     },
     0},
    {"Vevuvez_Matrix4_from_zw_row_major_null_source",
     [] {
       Mat4 m;
       for (float& v : m.m) v = kMark;
       Vevuvez_Matrix4_from_zw_row_major(&m, nullptr);
       return Untouched(m.m, 16);
     },
     0},
    {"Vevuvez_Matrix4_to_zw_row_major_null_source",
     [] {
       float o[16];
       for (float& v : o) v = kMark;
       Vevuvez_Matrix4_to_zw_row_major(nullptr, o);
       return Untouched(o, 16);
     },
     0},
    {"Vevuvez_Matrix4_to_zw_row_major_null_destination",
     [] {
       Mat4 m{};
       Vevuvez_Matrix4_to_zw_row_major(&m, nullptr);
       return int64_t{0};
     },
     0},
};

INSTANTIATE_TEST_SUITE_P(Math, NullSafety, ::testing::ValuesIn(kMathRows), NullSafetyName);

}  // namespace
