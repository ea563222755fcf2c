// Carrier decimation: locks, coincident points pulled apart by float
// steps, parallel pre-simplification of patches on large carriers, the
// final pass, doubled triangles, feature transfer, compaction and the
// non-manifold repair.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "quad/quad_carrier/quad_carrier.h"
#include "runtime/os/os.h"

namespace brim {
namespace {

// Reduces the carrier towards a triangle target while working on copies: the carrier's own arrays
// are replaced only at the end, once a usable result exists. Index lists keep the old vertex ids
// through patch simplification, the final pass and the removal of doubled triangles, so that
// features can be looked up on the old mesh. Only then are the surviving vertices renumbered and
// the twins rebuilt. The simplifier sees slightly shifted positions, whereas the output takes the
// original ones.
constexpr uint32_t kPatchedAbove = 80000;
constexpr uint32_t kPatchTriangles = 40000;
constexpr uint32_t kMaxPatches = 16;
// Close to the largest float, so in practice the index target ends the simplification, not the
// error.
constexpr float kNoErrorBound = 3.4e38f;
constexpr float kThird = 0.33333334f;
// Bit values of meshoptimizer's regularize and lock-border simplify options.
constexpr uint32_t kOptionRegularize = 16, kOptionLockBorder = 1;

// Shared by the whole process and read once per decimation.
std::atomic<uint32_t> g_key_bits{0};

// x moved k float steps toward +3.4e38 through the ordered integer form of
// its bits (both zeros share one slot, as repeated nextafter treats them).
float StepsUp(float x, uint64_t k) {
  uint32_t bits;
  std::memcpy(&bits, &x, 4);
  // Infinities and NaNs have no next float to step to and are returned as they are.
  if ((bits & 0x7F800000u) == 0x7F800000u) return x;  // infinite or not a number
  // Float bits are sign and magnitude, so negatives are mirrored below 0x80000000 to make integer
  // order match float order. The negative value nearest zero lands on 0x7FFFFFFF, and one step up
  // from it gives 0.
  const uint64_t ordered = (bits & 0x80000000u) ? 0x80000000ull - (bits & 0x7FFFFFFFu) : 0x80000000ull + bits;
  constexpr uint64_t kTop = 0x80000000ull + 0x7F7FFFFFull;  // the largest float
  const uint64_t moved = std::min(ordered + k, kTop);
  const uint32_t out = moved >= 0x80000000ull ? static_cast<uint32_t>(moved - 0x80000000ull)
                                              : (0x80000000u | static_cast<uint32_t>(0x80000000ull - moved));
  float y;
  std::memcpy(&y, &out, 4);
  return y;
}

}  // namespace

uint32_t QuadBuilder_set_doubled_key_bits(uint32_t bits) { return g_key_bits.exchange(bits); }

void QuadBuilder_decimate(QuadCarrier* c, uint64_t target) {
  const uint32_t nv = static_cast<uint32_t>(c->positions.size() / 3);
  const uint32_t nt = QuadCarrier_triangle_count(c);
  const uint32_t nc = 3 * nt;
  std::vector<uint8_t> lock(nv, 0);
  uint64_t corners_locked = 0;
  for (uint32_t v = 0; v < nv; ++v)
    if (c->vertex_flags[v] >= 2) lock[v] = 1, ++corners_locked;
  // Too many held vertices would keep the simplifier from its target, so all locks are dropped at
  // once: with a target of 1000, 250 locked vertices stay locked and 251 release every one.
  if (4 * corners_locked > target) std::fill(lock.begin(), lock.end(), 0);

  uint32_t options = Os_env_is_set("QB_NOREG") ? 0u : kOptionRegularize;
  const uint64_t open = static_cast<uint64_t>(std::count(c->twins.begin(), c->twins.end(), -1));
  // The border is held only if at most 5 % of the half-edges are open: of 3000 corners, 150 open
  // ones still lock it, 151 do not.
  if (20 * open <= nc) options |= kOptionLockBorder;

  std::vector<float> sim = c->positions;
  {
    std::vector<uint32_t> order(nv);
    for (uint32_t v = 0; v < nv; ++v) order[v] = v;
    const float* p = c->positions.data();
    // Brings equal positions next to each other; the index as last key makes the order complete
    // and therefore repeatable.
    std::sort(order.begin(), order.end(), [p](uint32_t a, uint32_t b) {
      for (int k = 0; k < 3; ++k)
        if (p[3ull * a + k] != p[3ull * b + k]) return p[3ull * a + k] < p[3ull * b + k];
      return a < b;
    });
    uint64_t repeat = 0;
    for (uint32_t i = 1; i < nv; ++i) {
      const uint32_t a = order[i - 1], b = order[i];
      const bool same = p[3ull * a] == p[3ull * b] && p[3ull * a + 1] == p[3ull * b + 1] && p[3ull * a + 2] == p[3ull * b + 2];
      // The first vertex of a group stays put and the k-th repeat moves up k floats in x, so three
      // coincident points get three different x values. The comparison reads the unshifted
      // positions, so earlier shifts do not break up a group.
      repeat = same ? repeat + 1 : 0;
      if (repeat) sim[3ull * b] = StepsUp(p[3ull * b], repeat);
    }
  }

  const QuadPatchSimplifyFn simplify = QuadField_patch_simplifier();
  std::vector<uint32_t> input;
  // The patches depend on the carrier alone; the serial switch runs the
  // same patches one after another, so the result is the same either way.
  if (nt > kPatchedAbove) {
    // 80,001 triangles give 3 patches; from 600,000 on the cap of 16 holds.
    const uint32_t k_patches = std::min(nt / kPatchTriangles + 1, kMaxPatches);
    std::vector<float> centroid(3ull * nt);
    for (uint32_t t = 0; t < nt; ++t)
      for (int k = 0; k < 3; ++k)
        centroid[3ull * t + k] = (c->positions[3ull * c->corners[3 * t] + k] + c->positions[3ull * c->corners[3 * t + 1] + k] +
                                  c->positions[3ull * c->corners[3 * t + 2] + k]) *
                                 kThird;
    std::vector<uint32_t> order(nt);
    for (uint32_t t = 0; t < nt; ++t) order[t] = t;
    std::vector<QuadPatch> patches{{0, nt}};
    while (patches.size() < k_patches) {
      size_t pick = 0;
      // Strictly greater, so the earliest of equally large patches is split and the outcome is
      // repeatable.
      for (size_t i = 1; i < patches.size(); ++i)
        if (patches[i].end - patches[i].first > patches[pick].end - patches[pick].first) pick = i;
      const QuadPatch r = patches[pick];
      float lo[3] = {3.4e38f, 3.4e38f, 3.4e38f}, hi[3] = {-3.4e38f, -3.4e38f, -3.4e38f};
      for (uint32_t i = r.first; i < r.end; ++i)
        for (int k = 0; k < 3; ++k) {
          lo[k] = std::min(lo[k], centroid[3ull * order[i] + k]);
          hi[k] = std::max(hi[k], centroid[3ull * order[i] + k]);
        }
      const float ex = hi[0] - lo[0], ey = hi[1] - lo[1], ez = hi[2] - lo[2];
      const int axis = (ex >= ey && ex >= ez) ? 0 : (ey >= ez ? 1 : 2);
      const uint32_t mid = r.first + (r.end - r.first) / 2;
      // Halves the patch by count across the longest side of its centroid box. The index breaks
      // ties, so which triangles fall in which half is fixed even when centroids coincide. 100,000
      // triangles become 50,000 twice, then one half becomes 25,000 twice.
      std::nth_element(order.begin() + r.first, order.begin() + mid, order.begin() + r.end,
                       [&centroid, axis](uint32_t a, uint32_t b) {
                         const float ca = centroid[3ull * a + axis], cb = centroid[3ull * b + axis];
                         return ca != cb ? ca < cb : a < b;
                       });
      patches[pick] = {r.first, mid};
      patches.push_back({mid, r.end});
    }
    std::vector<uint32_t> owner(nv, 0xFFFFFFFFu);
    std::vector<uint8_t> shared(nv, 0);
    for (uint32_t pi = 0; pi < patches.size(); ++pi)
      for (uint32_t i = patches[pi].first; i < patches[pi].end; ++i)
        for (int k = 0; k < 3; ++k) {
          const uint32_t v = c->corners[3ull * order[i] + k];
          // A vertex reached from a second patch lies on a seam. Patches are simplified
          // independently, so moving or removing it in one of them would open a crack against the
          // other.
          if (owner[v] == 0xFFFFFFFFu) owner[v] = pi;
          else if (owner[v] != pi) shared[v] = 1;
        }
    std::vector<std::vector<uint32_t>> results(patches.size());
    const uint32_t total = nt;
    QuadPatchContext ctx{patches.data(), c->corners.data(), order.data(), sim.data(), lock.data(), shared.data(),
                         &target,        &total,            &options,     results.data()};
    // One patch per task; each writes only its own entry of results, which was sized beforehand.
    QuadField_launch_blocks(patches.size(), 1, 1, [&ctx](uint32_t, uint64_t lo, uint64_t hi) {
      QuadField_simplify_patch_range(&ctx, lo, hi);
    });
    // Joined in patch order rather than completion order, which keeps the input of the final pass
    // independent of scheduling.
    for (const auto& r : results) input.insert(input.end(), r.begin(), r.end());
  } else {
    input = c->corners;
  }

  // Sized for the case where nothing can be removed.
  std::vector<uint32_t> result(input.size());
  const uint64_t want = std::min<uint64_t>(3 * target, static_cast<uint64_t>(SIZE_MAX));
  // This pass gets only `lock`, not the seam marks, so it can also simplify across the patch
  // borders. The stride of 12 bytes is three floats.
  size_t h = input.empty() ? 0
                           : simplify(result.data(), input.data(), input.size(), sim.data(), nv, 12, lock.data(),
                                      static_cast<size_t>(want), kNoErrorBound, options);
  // Less than one triangle came back; the carrier is still untouched at this point and stays so.
  if (h <= 2) return;
  h = std::min(h - h % 3, result.size());
  result.resize(h);

  // Doubled triangles: sorted by (key, sorted triple, index) so that only
  // equal triples pair up, whatever the key packing loses.
  {
    const uint32_t bits = g_key_bits.load();
    // Widths of 0 and of 64 or more select the full key, which also avoids a shift by 64,
    // undefined for this type.
    const uint64_t mask = bits == 0 || bits >= 64 ? ~0ull : (1ull << bits) - 1;
    struct Rec {
      uint64_t key;
      uint32_t tri[3];
      uint32_t index;
    };
    const uint32_t rt = static_cast<uint32_t>(h / 3);
    std::vector<Rec> recs(rt);
    for (uint32_t t = 0; t < rt; ++t) {
      uint32_t v[3] = {result[3 * t], result[3 * t + 1], result[3 * t + 2]};
      // Sorting the ids makes the comparison blind to winding and starting corner: (5, 2, 9) and
      // (2, 9, 5) both become (2, 5, 9).
      std::sort(v, v + 3);
      const uint64_t lo = v[0], mid = v[1], hi = v[2];
      // Packs the largest id lowest, the middle one from bit 21 and the smallest from bit 42; the
      // fields stay apart while ids are below 2^21.
      recs[t] = Rec{(hi ^ ((mid ^ (lo << 21)) << 21)) & mask, {v[0], v[1], v[2]}, t};
    }
    std::sort(recs.begin(), recs.end(), [](const Rec& a, const Rec& b) {
      if (a.key != b.key) return a.key < b.key;
      if (a.tri[0] != b.tri[0]) return a.tri[0] < b.tri[0];
      if (a.tri[1] != b.tri[1]) return a.tri[1] < b.tri[1];
      if (a.tri[2] != b.tri[2]) return a.tri[2] < b.tri[2];
      return a.index < b.index;
    });
    std::vector<uint8_t> drop(rt, 0);
    bool any = false;
    for (size_t i = 0; i < recs.size();) {
      size_t j = i;
      while (j < recs.size() && recs[j].key == recs[i].key && std::equal(recs[j].tri, recs[j].tri + 3, recs[i].tri)) ++j;
      // Equal triangles cancel in pairs and both go: a group of two or four vanishes, a group of
      // three leaves the one with the highest index.
      for (size_t k = i; k + 1 < j; k += 2) drop[recs[k].index] = drop[recs[k + 1].index] = 1, any = true;
      i = j;
    }
    if (any) {
      size_t w = 0;
      for (uint32_t t = 0; t < rt; ++t) {
        if (drop[t]) continue;
        // Compacts in place; w never passes the triangle being read.
        for (int k = 0; k < 3; ++k) result[w++] = result[3 * t + k];
      }
      result.resize(w);
    }
  }

  std::vector<uint8_t> used(nv, 0);
  for (uint32_t v : result) used[v] = 1;
  std::vector<uint64_t> features;
  // Has to run while c still holds the old mesh, since both `used` and the returned keys speak of
  // old vertex ids.
  QuadBuilder_transfer_feature_edges(c, used.data(), &features);

  std::vector<uint32_t> id(nv, 0xFFFFFFFFu);
  std::vector<float> positions;
  std::vector<uint8_t> vflags;
  for (uint32_t v = 0; v < nv; ++v) {
    if (!used[v]) continue;
    id[v] = static_cast<uint32_t>(vflags.size());
    // Taken from the carrier, not from sim, so the float steps never reach the output.
    positions.insert(positions.end(), {c->positions[3ull * v], c->positions[3ull * v + 1], c->positions[3ull * v + 2]});
    vflags.push_back(c->vertex_flags[v]);
  }
  std::vector<uint32_t> corners(result.size());
  std::vector<uint8_t> cflags(result.size(), 0);
  for (uint32_t k = 0; k < result.size(); ++k) {
    corners[k] = id[result[k]];
    // The key uses the old ids from result, as the feature keys do, while corners already gets the
    // new ones. The binary search relies on the sorted feature list.
    const uint64_t key = QuadCarrier_edge_key(result[k], result[QuadCarrier_next_corner(k)]);
    cflags[k] = std::binary_search(features.begin(), features.end(), key) ? 1 : 0;
  }
  c->positions.swap(positions);
  c->corners.swap(corners);
  c->corner_flags.swap(cflags);
  c->vertex_flags.swap(vflags);
  // Until this call the twins still refer to the old corners.
  QuadCarrier_build_twins(c->corners, static_cast<uint32_t>(c->positions.size() / 3), &c->twins);
  QuadBuilder_repair_nonmanifold(c);
}

}  // namespace brim
