// The channel blur: rounds of neighbour means, ping-ponging between the
// channels and the thread's scratch buffer.
#include <cstring>

#include "geometry/frame/meshops_frame.h"
#include "geometry/topology/edge_topology.h"
#include "meshops/blur/blur.h"
#include "meshops/color/color.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Moves channel values towards the mean of their point neighbours in rounds that alternate between
// the caller's channels and scratch memory. MeshOps_blur_channels obtains topology, mask and
// scratch before it writes any channel, then fills a Pass that Run_pass splits into ranges for
// Blur_range. Within a round the source is only read and each point writes just its own slot, so
// the way ranges are split cannot change the result.
constexpr uint64_t kBlurGrain = 512;

// The calling thread's mask of listed points.
struct BlurMask {
  uint8_t* data = nullptr;
  uint64_t capacity = 0;
  ~BlurMask() { Heap_free(data); }
};

// Returns at least n bytes with leftover contents, so the caller has to clear them. The old block
// is freed only once the larger one is obtained, so a failed allocation leaves the mask valid at
// its old capacity.
uint8_t* Thread_mask(uint64_t n) {
  BlurMask* m = OsThreadObject<BlurMask>::get();
  if (!m->data || m->capacity < n) {
    uint8_t* grown = static_cast<uint8_t*>(Heap_alloc(n));
    if (!grown) return nullptr;
    Heap_free(m->data);
    m->data = grown;
    m->capacity = n;
  }
  return m->data;
}

struct Pass {
  const float* src[4];
  float* dst[4];
  const uint32_t* offsets;
  const uint32_t* neighbours;
  const uint8_t* mask;
  uint64_t n;
  float strength;
  bool clamp;
};

// One round over points [lo, hi) for C channels.
template <uint32_t C>
void Blur_range(const Pass& p, uint64_t lo, uint64_t hi) {
  for (uint64_t i = lo; i < hi; ++i) {
    const uint32_t b = p.offsets[i], e = p.offsets[i + 1];
    // Skipped points are still copied, since the next round reads dst as its source and would
    // otherwise pick up stale values.
    if ((p.mask && !p.mask[i]) || b >= e) {
      for (uint32_t c = 0; c < C; ++c) p.dst[c][i] = p.src[c][i];
      continue;
    }
    float sum[C] = {};
    uint32_t k = 0;
    for (uint32_t q = b; q < e; ++q) {
      const uint32_t j = p.neighbours[q];
      if (j >= p.n) continue;
      ++k;
      for (uint32_t c = 0; c < C; ++c) sum[c] += p.src[c][j];
    }
    // Reached when every neighbour was at or past n; it keeps the value and avoids dividing by
    // zero.
    if (k == 0) {
      for (uint32_t c = 0; c < C; ++c) p.dst[c][i] = p.src[c][i];
      continue;
    }
    const float inv = 1.0f / static_cast<float>(k);
    for (uint32_t c = 0; c < C; ++c) {
      const float own = p.src[c][i];
      // With own 1, neighbours 0 and 0.5 and strength 0.5, the mean is 0.25 and v = (0.25 - 1) x
      // 0.5 + 1 = 0.625.
      float v = (inv * sum[c] - own) * p.strength + own;
      // NaN fails v > 0 and becomes 0. Points copied above do not pass through here, so they are
      // not clamped.
      if (p.clamp) v = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
      p.dst[c][i] = v;
    }
  }
}

void Run_pass(const Pass& p, uint32_t channels) {
  Parallel_for_from(kMeshOpsSerialBelow, 0, p.n, kBlurGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    switch (channels) {
      case 1: Blur_range<1>(p, lo, hi); break;
      case 2: Blur_range<2>(p, lo, hi); break;
      case 3: Blur_range<3>(p, lo, hi); break;
      default: Blur_range<4>(p, lo, hi); break;
    }
  });
}

}  // namespace

int32_t MeshOps_blur_channels(Geometry* g, float* const* channels, uint32_t channel_count, uint64_t n,
                              const BlurOptions* options, const IntArray* points) {
  if (!g || !channels || channel_count < 1 || channel_count > 4 || n == 0) return 0;
  for (uint32_t c = 0; c < channel_count; ++c) {
    if (!channels[c]) return 0;
  }
  const BlurOptions o = options ? *options : kBlurDefaults;
  const int32_t iterations = o.iterations < 1 ? 1 : o.iterations;
  // Zero, negative and NaN strengths leave the values as they are.
  if (!(o.strength > 0.0f)) return 1;
  const float s = o.strength < 1.0f ? o.strength : 1.0f;

  EdgeTopology* t = Geometry_edge_topology(g);
  // The neighbour lists must be made before their offsets are checked. There have to be n + 1
  // offsets because the last point reads offsets[n].
  if (!t || !EdgeTopology_vertex_neighbors(t) || t->point_count != n || t->point_neighbor_offsets.count != n + 1) {
    return 0;
  }
  uint8_t* mask = nullptr;
  // A null list blurs every point. An empty one leaves the mask all zero, so values are only
  // copied and the call still returns 1.
  if (points) {
    mask = Thread_mask(n);
    if (!mask) return 0;
    std::memset(mask, 0, n);
    for (uint64_t i = 0; i < points->count; ++i) {
      const uint32_t p = static_cast<uint32_t>(points->data[i]);
      if (p < n) mask[p] = 1;
    }
  }
  float* scratch[4];
  if (!MeshOps_blur_scratch(n, channel_count, scratch)) return 0;

  Pass pass{};
  pass.offsets = reinterpret_cast<const uint32_t*>(t->point_neighbor_offsets.data);
  pass.neighbours = reinterpret_cast<const uint32_t*>(t->point_neighbors.data);
  pass.mask = mask;
  pass.n = n;
  pass.strength = s;
  pass.clamp = o.clamp != 0;
  float* a[4] = {};
  float* b[4] = {};
  for (uint32_t c = 0; c < channel_count; ++c) {
    a[c] = channels[c];
    b[c] = scratch[c];
  }
  for (int32_t it = 0; it < iterations; ++it) {
    for (uint32_t c = 0; c < channel_count; ++c) {
      pass.src[c] = a[c];
      pass.dst[c] = b[c];
    }
    Run_pass(pass, channel_count);
    for (uint32_t c = 0; c < channel_count; ++c) {
      float* swap = a[c];
      a[c] = b[c];
      b[c] = swap;
    }
  }
  // One round ends in scratch, two in the channels, three in scratch again, so after an odd count
  // the newest values must be copied back.
  if (iterations % 2 == 1) {
    Parallel_for_from(kMeshOpsSerialBelow, 0, n, kBlurGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint32_t c = 0; c < channel_count; ++c) {
        std::memcpy(channels[c] + lo, scratch[c] + lo, (hi - lo) * sizeof(float));
      }
    });
  }
  return 1;
}

}  // namespace brim
