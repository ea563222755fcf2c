// Tangents from the averaged unit directions of the two neighbouring
// segments; normals carried by the double reflection method, which keeps
// twist to the minimum, with the loop's closing angle spread evenly.
#include "cables/frames/cable_frames.h"

#include <cmath>

namespace brim {

namespace {

// Builds the frames in two passes, with a third for closed polylines of more than two points. The
// first pass writes the tangents, which the later passes read back from the output arrays, so it
// must finish before any normal is carried. The second projects up at the first point and carries
// that normal from segment to segment. The third measures how far the normal has turned after a
// full round and shares out the difference. Sums run in double, while inputs and outputs are
// float.
struct V3 {
  double x, y, z;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(V3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
// Divides by the length unchecked, so callers must rule out a near-zero vector first.
V3 normalized(V3 a) { return a * (1.0 / std::sqrt(dot(a, a))); }

// This one limits a length; the two below limit squared lengths, so 1e-8 means a length of 1e-4.
constexpr double kSegmentMin = 1e-12;
constexpr double kSquaredMin = 1e-20;
constexpr double kNormalSquaredMin = 1e-8;
constexpr double kFallbackAxisX = 0.7;

V3 fallback_normal(V3 t) {
  // Switching to Y once |t.x| reaches 0.7 keeps the helper axis well away from t, so the cross
  // product cannot vanish for a unit t.
  V3 h = std::fabs(t.x) < kFallbackAxisX ? V3{1, 0, 0} : V3{0, 1, 0};
  return normalized(cross(t, h));
}

// The normal n at the start of segment u (tangent t0) carried to its end
// (tangent t1), then made perpendicular to t1.
V3 carry(V3 n, V3 u, V3 t0, V3 t1) {
  double cu = dot(u, u);
  if (cu > kSquaredMin) {
    // The first reflection mirrors the normal and the tangent across the plane square to the
    // segment; the second maps the mirrored tangent onto t1. On a straight run the second undoes
    // the first and n returns unchanged.
    V3 r = n - u * ((2.0 / cu) * dot(u, n));
    V3 tl = t0 - u * ((2.0 / cu) * dot(u, t0));
    V3 w = t1 - tl;
    double cw = dot(w, w);
    if (cw > kSquaredMin) r = r - w * ((2.0 / cw) * dot(w, r));
    n = r;
  }
  // Removes what rounding or a skipped reflection leaves along t1.
  n = n - t1 * dot(n, t1);
  return dot(n, n) > kNormalSquaredMin ? normalized(n) : fallback_normal(t1);
}

}  // namespace

void CableBuilder_polyline_frames(const float* x, const float* y, const float* z, size_t n, int closed,
                                  const float up[3], float* tx, float* ty, float* tz, float* nx, float* ny,
                                  float* nz) {
  if (n == 0) return;
  auto point = [&](size_t i) { return V3{x[i], y[i], z[i]}; };
  auto tangent = [&](size_t i) { return V3{tx[i], ty[i], tz[i]}; };
  V3 previous_t{0, 0, 1};
  for (size_t i = 0; i < n; ++i) {
    // At an open end the neighbour is the point itself, giving a zero segment, so the branch below
    // uses the one real segment alone.
    size_t prev = i > 0 ? i - 1 : (closed ? n - 1 : 0);
    size_t next = i + 1 < n ? i + 1 : (closed ? 0 : n - 1);
    V3 p = point(i);
    V3 a = p - point(prev), b = point(next) - p;
    double la = std::sqrt(dot(a, a)), lb = std::sqrt(dot(b, b));
    V3 t;
    if (la > kSegmentMin && lb > kSegmentMin) {
      // Unit directions keep a long segment from outweighing a short one. On an exact reversal
      // they cancel and the outgoing direction is used.
      V3 s = b * (1.0 / lb) + a * (1.0 / la);
      t = dot(s, s) > kSquaredMin ? normalized(s) : b * (1.0 / lb);
    } else {
      V3 s = a + b;
      // Coincident points repeat the previous tangent, or (0, 0, 1) at the start.
      t = dot(s, s) > kSquaredMin ? normalized(s) : previous_t;
    }
    previous_t = t;
    tx[i] = static_cast<float>(t.x);
    ty[i] = static_cast<float>(t.y);
    tz[i] = static_cast<float>(t.z);
  }
  V3 u0{up[0], up[1], up[2]};
  V3 t0 = tangent(0);
  V3 nrm = u0 - t0 * dot(u0, t0);
  nrm = dot(nrm, nrm) > kNormalSquaredMin ? normalized(nrm) : fallback_normal(t0);
  V3 first = nrm;
  nx[0] = static_cast<float>(nrm.x);
  ny[0] = static_cast<float>(nrm.y);
  nz[0] = static_cast<float>(nrm.z);
  for (size_t i = 1; i < n; ++i) {
    nrm = carry(nrm, point(i) - point(i - 1), tangent(i - 1), tangent(i));
    nx[i] = static_cast<float>(nrm.x);
    ny[i] = static_cast<float>(nrm.y);
    nz[i] = static_cast<float>(nrm.z);
  }
  if (!closed || n <= 2) return;
  // Carries the last normal over the closing segment; alpha is the signed angle about t0 that
  // would bring it onto the first one.
  V3 back = carry(nrm, point(0) - point(n - 1), tangent(n - 1), t0);
  double alpha = std::atan2(dot(cross(back, first), t0), dot(first, back));
  for (size_t j = 1; j < n; ++j) {
    // With four points and 40 degrees, points 1 to 3 turn by 10, 20 and 30, leaving 10 for the
    // closing segment. Point 0 stays fixed.
    double theta = alpha * static_cast<double>(j) / static_cast<double>(n);
    V3 t = tangent(j), v{nx[j], ny[j], nz[j]};
    double c = std::cos(theta), s = std::sin(theta);
    V3 r = v * c + cross(t, v) * s + t * (dot(t, v) * (1.0 - c));
    nx[j] = static_cast<float>(r.x);
    ny[j] = static_cast<float>(r.y);
    nz[j] = static_cast<float>(r.z);
  }
}

}  // namespace brim
