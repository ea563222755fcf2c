// Inside votes of a triangle mesh by parity of axis-parallel ray crossings.
//
// Each pass casts one ray through every column of cell centres along its
// axis. Triangles are binned per ray by the rectangle their projection
// covers on the pass's plane; triangles covering more than 1024 rays go on
// a list every ray of the pass tests instead.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "instancing/voxelize/voxel_grid.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

constexpr uint32_t kLargeFootprintRays = 1024;
constexpr uint32_t kInlineHits = 256;
constexpr uint32_t kInlineRays = 1024;

// Ray axis and plane axes (a, b) of each pass.
constexpr int kPassAxes[3][3] = {{0, 1, 2}, {1, 0, 2}, {2, 0, 1}};

// {first a, last a, first b, last b}; {0, -1, 0, -1} is empty.
struct Footprint {
  int16_t a0, a1, b0, b1;
};

struct PassFrame {
  const float* coord[3];
  const uint32_t* tris;
  int r, a, b;
  uint32_t n[3];
  float origin[3];
  float h;
  float tmax;  // farthest hit along the ray: the box extent plus half a cell
};

void Voxelize_footprint(const PassFrame& f, uint32_t t, Footprint* out) {
  const uint32_t* v = f.tris + 3 * static_cast<uint64_t>(t);
  const float* ca = f.coord[f.a];
  const float* cb = f.coord[f.b];
  const float inv = 1.0f / f.h;
  const float amin = std::fmin(ca[v[0]], std::fmin(ca[v[1]], ca[v[2]]));
  const float amax = std::fmax(ca[v[0]], std::fmax(ca[v[1]], ca[v[2]]));
  const float bmin = std::fmin(cb[v[0]], std::fmin(cb[v[1]], cb[v[2]]));
  const float bmax = std::fmax(cb[v[0]], std::fmax(cb[v[1]], cb[v[2]]));
  const auto first = [&](float lo, float o) { return std::max(0.0f, std::floor((lo - o) * inv)); };
  const auto last = [&](float hi, float o, uint32_t n) {
    return std::min(static_cast<float>(n) - 1.0f, std::floor((hi - o) * inv));
  };
  const float fa0 = first(amin, f.origin[f.a]), fa1 = last(amax, f.origin[f.a], f.n[f.a]);
  const float fb0 = first(bmin, f.origin[f.b]), fb1 = last(bmax, f.origin[f.b], f.n[f.b]);
  if (!(fa1 >= fa0) || !(fb1 >= fb0)) {
    *out = Footprint{0, -1, 0, -1};
    return;
  }
  *out = Footprint{static_cast<int16_t>(fa0), static_cast<int16_t>(fa1), static_cast<int16_t>(fb0),
                   static_cast<int16_t>(fb1)};
}

// Distance along the ray from its start to triangle t, or -1 for a miss.
// Zero weights are settled in double, so a ray through a shared edge or
// vertex hits every triangle there (the merge folds the repeats).
bool Voxelize_ray_hit(const PassFrame& f, uint32_t t, float ro, float po, float qo, float tmax, float* out) {
  const uint32_t* v = f.tris + 3 * static_cast<uint64_t>(t);
  const float* cr = f.coord[f.r];
  const float* cp = f.coord[f.a];
  const float* cq = f.coord[f.b];
  const float dp0 = cp[v[0]] - po, dp1 = cp[v[1]] - po, dp2 = cp[v[2]] - po;
  const float dq0 = cq[v[0]] - qo, dq1 = cq[v[1]] - qo, dq2 = cq[v[2]] - qo;
  const float w0 = dp2 * dq1 - dq2 * dp1;
  const float w1 = dq2 * dp0 - dp2 * dq0;
  const float w2 = dp1 * dq0 - dq1 * dp0;
  const float d = w0 + w1 + w2;
  float t_hit;
  if (w0 != 0.0f && w1 != 0.0f && w2 != 0.0f && d != 0.0f) {
    if (d > 0.0f && (w0 < 0.0f || w1 < 0.0f || w2 < 0.0f)) return false;
    if (d < 0.0f && (w0 > 0.0f || w1 > 0.0f || w2 > 0.0f)) return false;
    t_hit = (w0 * (cr[v[0]] - ro) + w1 * (cr[v[1]] - ro) + w2 * (cr[v[2]] - ro)) / d;
  } else {
    const double e0 = static_cast<double>(dp2) * dq1 - static_cast<double>(dq2) * dp1;
    const double e1 = static_cast<double>(dq2) * dp0 - static_cast<double>(dp2) * dq0;
    const double e2 = static_cast<double>(dp1) * dq0 - static_cast<double>(dq1) * dp0;
    const double dd = e0 + e1 + e2;
    if (dd == 0.0) return false;
    if (dd > 0.0 && (e0 < 0.0 || e1 < 0.0 || e2 < 0.0)) return false;
    if (dd < 0.0 && (e0 > 0.0 || e1 > 0.0 || e2 > 0.0)) return false;
    const double r0 = static_cast<double>(cr[v[0]] - ro), r1 = static_cast<double>(cr[v[1]] - ro),
                 r2 = static_cast<double>(cr[v[2]] - ro);
    t_hit = static_cast<float>((e0 * r0 + e1 * r1 + e2 * r2) / dd);
  }
  if (!(t_hit >= 0.0f && t_hit <= tmax)) return false;
  *out = t_hit;
  return true;
}

// The hits of one ray: the first 256 inline, the rest in a buffer that the
// calling chunk owns and grows, so a ray through many surfaces keeps them all.
struct HitList {
  float inline_hits[kInlineHits];
  float* more = nullptr;
  uint64_t more_capacity = 0;
  uint64_t count = 0;
  bool failed = false;
  HitList() = default;
  HitList(const HitList&) = delete;
  HitList& operator=(const HitList&) = delete;
  ~HitList() { Heap_free(more); }
  void push(float t) {
    if (count < kInlineHits) {
      inline_hits[count++] = t;
      return;
    }
    if (!Heap_reserve_doubling(&more, &more_capacity, count + 1, 2 * kInlineHits)) {
      failed = true;
      return;
    }
    if (count == kInlineHits) std::memcpy(more, inline_hits, sizeof(inline_hits));
    more[count++] = t;
  }
  float* data() { return count > kInlineHits ? more : inline_hits; }
};

// Sorts ascending and drops each hit within `merge` of the last one kept.
uint64_t Voxelize_sort_hits(float* hits, uint64_t n, float merge) {
  std::sort(hits, hits + n);
  if (n == 0) return 0;
  uint64_t kept = 1;
  for (uint64_t i = 1; i < n; ++i)
    if (hits[i] > hits[kept - 1] + merge) hits[kept++] = hits[i];
  return kept;
}

struct PassData {
  PassFrame frame;
  const uint64_t* offsets;  // per ray + 1; null when no footprint is stored
  const uint32_t* ids;
  const uint32_t* large;
  uint64_t large_count;
  uint8_t* votes;
  std::atomic<int>* failed;
};

void Voxelize_ray_hits(const PassFrame& f, const uint32_t* list, uint64_t n, float ro, float po, float qo,
                       HitList* hits) {
  for (uint64_t i = 0; i < n && !hits->failed; ++i) {
    float t;
    if (Voxelize_ray_hit(f, list[i], ro, po, qo, f.tmax, &t)) hits->push(t);
  }
}

void Voxelize_ray(const PassData& p, uint64_t ray, HitList* hits) {
  const PassFrame& f = p.frame;
  const uint32_t na = f.n[f.a];
  const uint32_t ia = static_cast<uint32_t>(ray % na), ib = static_cast<uint32_t>(ray / na);
  const float h = f.h;
  const float ro = f.origin[f.r] - h / 4.0f;
  const float po = f.origin[f.a] + (static_cast<float>(ia) + 0.5f) * h;
  const float qo = f.origin[f.b] + (static_cast<float>(ib) + 0.5f) * h;
  hits->count = 0;
  if (p.offsets) Voxelize_ray_hits(f, p.ids + p.offsets[ray], p.offsets[ray + 1] - p.offsets[ray], ro, po, qo, hits);
  Voxelize_ray_hits(f, p.large, p.large_count, ro, po, qo, hits);
  if (hits->failed) {
    p.failed->store(1, std::memory_order_relaxed);
    return;
  }
  const uint64_t kept = Voxelize_sort_hits(hits->data(), hits->count, std::fmax(1e-4f * h, 1e-6f));
  const float* t = hits->data();
  // Cell (c[r] = k, c[a] = ia, c[b] = ib) at (c2 * ny + c1) * nx + c0.
  uint32_t c[3];
  c[f.a] = ia;
  c[f.b] = ib;
  c[f.r] = 0;
  const uint64_t stride[3] = {1, f.n[0], static_cast<uint64_t>(f.n[0]) * f.n[1]};
  const uint64_t base = c[0] * stride[0] + c[1] * stride[1] + c[2] * stride[2];
  const uint64_t step = stride[f.r];
  uint64_t crossed = 0;
  for (uint32_t k = 0; k < f.n[f.r]; ++k) {
    const float w = (static_cast<float>(k) + 0.5f) * h + h / 4.0f;
    while (crossed < kept && t[crossed] < w) ++crossed;
    if (crossed & 1) p.votes[base + k * step] += 1;
  }
}

// Buckets and rays of one pass; without memory for its buckets the pass
// adds no votes.
void Voxelize_pass(PassData* p, const Footprint* fp, uint32_t triangle_count) {
  const PassFrame& f = p->frame;
  const uint64_t rays = static_cast<uint64_t>(f.n[f.a]) * f.n[f.b];
  const uint32_t na = f.n[f.a];
  HeapScope scope;
  uint64_t* offsets = scope.calloc_array<uint64_t>(rays + 1);
  if (!offsets) return;
  for (uint32_t t = 0; t < triangle_count; ++t) {
    const Footprint& q = fp[t];
    for (int32_t b = q.b0; b <= q.b1; ++b)
      for (int32_t a = q.a0; a <= q.a1; ++a) ++offsets[static_cast<uint64_t>(b) * na + a + 1];
  }
  for (uint64_t r = 0; r < rays; ++r) offsets[r + 1] += offsets[r];
  const uint64_t total = offsets[rays];
  uint32_t* ids = nullptr;
  if (total > 0) {
    ids = scope.alloc_array<uint32_t>(total);
    uint64_t* cursor = scope.alloc_array<uint64_t>(rays);
    if (!ids || !cursor) return;
    std::memcpy(cursor, offsets, rays * sizeof(uint64_t));
    for (uint32_t t = 0; t < triangle_count; ++t) {
      const Footprint& q = fp[t];
      for (int32_t b = q.b0; b <= q.b1; ++b)
        for (int32_t a = q.a0; a <= q.a1; ++a) ids[cursor[static_cast<uint64_t>(b) * na + a]++] = t;
    }
    p->offsets = offsets;
    p->ids = ids;
  }
  const auto body = [p](uint32_t, uint64_t lo, uint64_t hi) {
    HitList hits;
    for (uint64_t r = lo; r < hi; ++r) Voxelize_ray(*p, r, &hits);
  };
  if (rays < kInlineRays)
    body(0, 0, rays);
  else
    Parallel_for(0, rays, (rays + 31) / 32, body);
  p->offsets = nullptr;
  p->ids = nullptr;
}

}  // namespace

void Voxelize_mesh(const float* x, const float* y, const float* z, const uint32_t* triangles,
                   uint32_t triangle_count, uint32_t point_count, Bounds bounds, float cell, uint32_t nx, uint32_t ny,
                   uint32_t nz, int32_t passes, uint8_t* votes) {
  if (!votes || !x || !y || !z || !triangles || !(cell > 0.0f)) return;
  passes = std::clamp(passes, 1, 3);
  HeapScope scope;
  Footprint* fp[3] = {};
  uint32_t* large[3] = {};
  uint64_t large_count[3] = {};
  for (int32_t s = 0; s < passes; ++s) {
    fp[s] = scope.alloc_array<Footprint>(triangle_count ? triangle_count : 1);
    large[s] = scope.alloc_array<uint32_t>(triangle_count ? triangle_count : 1);
    if (!fp[s] || !large[s]) return;
  }
  PassFrame f{};
  f.coord[0] = x;
  f.coord[1] = y;
  f.coord[2] = z;
  f.tris = triangles;
  f.n[0] = nx;
  f.n[1] = ny;
  f.n[2] = nz;
  f.origin[0] = bounds.min.x;
  f.origin[1] = bounds.min.y;
  f.origin[2] = bounds.min.z;
  f.h = cell;
  const float maxs[3] = {bounds.max.x, bounds.max.y, bounds.max.z};
  PassFrame frames[3];
  for (int32_t s = 0; s < passes; ++s) {
    frames[s] = f;
    frames[s].r = kPassAxes[s][0];
    frames[s].a = kPassAxes[s][1];
    frames[s].b = kPassAxes[s][2];
    frames[s].tmax = (maxs[frames[s].r] - f.origin[frames[s].r]) + cell / 2.0f;
  }
  // Footprints of every pass, before any vote is cast.
  for (uint32_t t = 0; t < triangle_count; ++t) {
    const uint32_t* v = triangles + 3 * static_cast<uint64_t>(t);
    const bool valid = v[0] < point_count && v[1] < point_count && v[2] < point_count;
    for (int32_t s = 0; s < passes; ++s) {
      Footprint& q = fp[s][t];
      if (!valid) {
        q = Footprint{0, -1, 0, -1};
        continue;
      }
      Voxelize_footprint(frames[s], t, &q);
      const uint64_t covered =
          static_cast<uint64_t>(q.b1 - q.b0 + 1) * static_cast<uint64_t>(q.a1 - q.a0 + 1);
      if (q.a1 >= q.a0 && q.b1 >= q.b0 && covered > kLargeFootprintRays) {
        large[s][large_count[s]++] = t;
        q = Footprint{0, -1, 0, -1};
      }
    }
  }
  std::atomic<int> failed{0};
  for (int32_t s = 0; s < passes; ++s) {
    PassData p{frames[s], nullptr, nullptr, large[s], large_count[s], votes, &failed};
    Voxelize_pass(&p, fp[s], triangle_count);
  }
  // A ray that lost hits would flip the cells behind them: no votes at all.
  if (failed.load()) std::memset(votes, 0, static_cast<uint64_t>(nx) * ny * nz);
}

}  // namespace brim
