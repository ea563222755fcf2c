// The random surface point: a run-region triangle by area, then a uniform
// point of it, retried up to ten times when the face or height test fails.
#include <cmath>

#include "cables/cables_section/cable_cables_section.h"
#include "cables/draws/cable_draws.h"

namespace brim {

namespace {

// Picks a random point on the run region, with larger triangles chosen more often. Each try finds
// a triangle by binary search in the running area sums, checks which way it faces, draws a point
// inside it and checks that point's height. A try that fails any check is dropped and the next one
// starts with fresh draws.
constexpr int kSampleTries = 10;
constexpr uint64_t kDrawsPerTry = 3;
// |normal · up| bounds of the facing classes.
constexpr float kFacingSide = 0.5f;

// d is the cosine between normal and up: a face tilted 45 degrees gives 0.71 and is a top, one
// tilted 70 degrees gives 0.34 and is a side.
bool facing_accepts(int32_t facing, float d) {
  switch (facing) {
    case 1: return std::fabs(d) <= kFacingSide;
    case 2: return d >= kFacingSide;
    case 3: return d <= -kFacingSide;
    default: return true;
  }
}

}  // namespace

int32_t CableMeshScene_sample_surface(const CableMeshScene* mesh, const float up[3], int32_t facing, float floor,
                                      uint64_t key, uint64_t salt, float out_point[3], float out_normal[3]) {
  if (!mesh || !mesh->corners || !mesh->area_sums || !mesh->x || !mesh->y || !mesh->z) return 0;
  if (mesh->triangle_count == 0 || !(mesh->run_area > 0.0f)) return 0;
  // A run count of 0, or one not below the total, means the whole mesh.
  const uint64_t n = mesh->run_triangles && mesh->run_triangles < mesh->triangle_count ? mesh->run_triangles
                                                                                       : mesh->triangle_count;
  const uint64_t stream = CableDraw_key(key, salt);
  for (int t = 0; t < kSampleTries; ++t) {
    // Each try owns three draw slots, so one that stops early does not shift the next: the third
    // uses 6, 7 and 8.
    const uint64_t base = uint64_t(t) * kDrawsPerTry;
    const float pick = CableDraw_draw(stream, base) * mesh->run_area;
    // First triangle whose running area passes the pick.
    uint64_t lo = 0, hi = n;
    while (lo < hi) {
      const uint64_t mid = lo + (hi - lo) / 2;
      // Equal sums are passed over, so a triangle without area is never picked: sums 1, 1, 3 and
      // pick 1 give index 2.
      if (mesh->area_sums[mid] <= pick) lo = mid + 1;
      else hi = mid;
    }
    if (lo >= n) continue;
    const int32_t* c = mesh->corners + 3 * lo;
    if (c[0] < 0 || c[1] < 0 || c[2] < 0 || uint64_t(c[0]) >= mesh->point_count ||
        uint64_t(c[1]) >= mesh->point_count || uint64_t(c[2]) >= mesh->point_count)
      continue;
    float p[3][3];
    for (int k = 0; k < 3; ++k) {
      p[k][0] = mesh->x[c[k]];
      p[k][1] = mesh->y[c[k]];
      p[k][2] = mesh->z[c[k]];
    }
    const float e1[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
    const float e2[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
    float nn[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    const float len2 = nn[0] * nn[0] + nn[1] * nn[1] + nn[2] * nn[2];
    if (!(len2 > 1e-20f)) continue;
    const float inv = 1.0f / std::sqrt(len2);
    for (float& v : nn) v *= inv;
    if (!facing_accepts(facing, nn[0] * up[0] + nn[1] * up[1] + nn[2] * up[2])) continue;
    float a = CableDraw_draw(stream, base + 1), b = CableDraw_draw(stream, base + 2);
    // Folds the far half of the parallelogram back into the triangle: 0.8 and 0.6 become 0.2 and
    // 0.4.
    if (a + b > 1.0f) {
      a = 1.0f - a;
      b = 1.0f - b;
    }
    float q[3];
    for (int k = 0; k < 3; ++k) q[k] = p[0][k] + a * e1[k] + b * e2[k];
    if (!(q[0] * up[0] + q[1] * up[1] + q[2] * up[2] >= floor)) continue;
    for (int k = 0; k < 3; ++k) {
      out_point[k] = q[k];
      out_normal[k] = nn[k];
    }
    return 1;
  }
  return 0;
}

}  // namespace brim
