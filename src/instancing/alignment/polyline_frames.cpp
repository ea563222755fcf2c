// Moving frames along the points of a polyline, curve by curve.
#include "instancing/alignment/instancing_alignment.h"

namespace brim {

namespace {
constexpr float kTangentLost = 1e-12f;
// Up this close to the tangent leaves too little normal to use.
constexpr float kNormalLost = 1e-10f;
constexpr float kSideLost = 1e-20f;
// Tangents with an x component below this take x as the side axis.
constexpr float kSideAxisSwitch = 0.9f;

void FramesOfRun(const VectorArray* points, uint64_t begin, uint64_t end, Vec3 u, Vec3 fallback,
                 PolylineFrame* out) {
  for (uint64_t j = begin; j < end; ++j) {
    const uint64_t a = j + 1 < end ? j : (j > begin ? j - 1 : j);
    const uint64_t b = j + 1 < end ? j + 1 : j;
    Vec3 t = Vec3_normalize(Vec3_sub(VectorArray_get(points, b), VectorArray_get(points, a)));
    if (!(Vec3_length_sq(t) > kTangentLost)) t = fallback;
    Vec3 n = Vec3_sub(u, Vec3_scale(t, Vec3_dot(u, t)));
    if (Vec3_length_sq(n) < kNormalLost) {
      const Vec3 axis = Math_abs(t.x) < kSideAxisSwitch ? Vec3{1.0f, 0.0f, 0.0f} : Vec3{0.0f, 0.0f, 1.0f};
      n = Vec3_sub(axis, Vec3_scale(t, Vec3_dot(axis, t)));
    }
    n = Vec3_normalize(n);
    if (j > begin && Vec3_dot(n, out[j - 1].normal) < 0.0f) n = Vec3_scale(n, -1.0f);
    Vec3 s = Vec3_cross(t, n);
    s = Vec3_length_sq(s) > kSideLost ? Vec3_normalize(s) : Vec3{1.0f, 0.0f, 0.0f};
    out[j] = {t, Vec3_normalize(Vec3_cross(s, t)), s};
  }
}

}  // namespace

void Polyline_frames(const VectorArray* points, const Curves* runs, Vec3 up, Vec3 tangent_fallback,
                     PolylineFrame* out) {
  const uint64_t n = VectorArray_length(points);
  Vec3 u = Vec3_normalize(up);
  if (Vec3_length_sq(u) < kTangentLost) u = {0.0f, 1.0f, 0.0f};
  // Every curve start inside the points cuts the walk, so no curve's end
  // looks at the next curve's start and each curve's normals start afresh.
  uint64_t begin = 0;
  const uint64_t offsets = runs ? runs->offsets.count : 0;
  for (uint64_t c = 0; c < offsets; ++c) {
    const int32_t o = runs->offsets.data[c];
    if (o <= 0 || static_cast<uint64_t>(o) <= begin || static_cast<uint64_t>(o) >= n) continue;
    FramesOfRun(points, begin, static_cast<uint64_t>(o), u, tangent_fallback, out);
    begin = static_cast<uint64_t>(o);
  }
  FramesOfRun(points, begin, n, u, tangent_fallback, out);
}

}  // namespace brim
