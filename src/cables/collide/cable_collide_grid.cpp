// The contact grid over obstacle segment samples (twelve hashed levels
// following the moving segments' bounding radii) and the relaxation pass:
// contacts found once, corrections recomputed every pass, each point moved
// by a capped, weighted sum of the corrections around it.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "cables/collide/cable_collide.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Finds which obstacle segments each moving sample may touch, then turns those contacts into point
// moves. CableCollide_build_grid has to finish before the first CableCollide_pass_body, whose
// searches read the levels it fills. That first pass stores up to four segment indices per sample
// in slots; later passes reuse them and recompute only the geometry from the current positions.
// Moves are read from x, y, z and written to nx, ny, nz, so the bodies of one pass don't see each
// other's results.
constexpr uint32_t kMaxEntries = (uint32_t{1} << 30) - 1;
constexpr uint8_t kNoLevel = 255;
constexpr double kMaxSearchCells = 512.0;
// Sizes the stack buffers in CableCollide_pass_body, so first_sample must not give a point more
// samples than this.
constexpr uint32_t kMaxSegmentSamples = 6;

// Per combined point while the grid is built.
struct GridBuild {
  CableCollideState* state;
  // Index of the point that starts the segment. Counting writes 0 for a segment that enters the
  // grid, and the real level replaces it once the base size is known.
  uint8_t* level;
  uint8_t* count;
  float* bound;
  uint32_t* first;
  // Start of each level's buckets in the one table that all levels share.
  uint32_t base[kCableCollideLevels];
  CableCollideEntry* entries;
  uint32_t* keys;
};

// A cell index clamped in float; NaN takes the low bound.
int32_t cell_index(float v, float inv) {
  // Floor keeps cells equally wide across zero: -0.25 at inv 2 gives -1, where truncation would
  // give 0. The limits come before the cast because converting an out-of-range float to int32_t is
  // undefined.
  const float c = std::floor(v * inv);
  if (!(c >= -1e9f)) return -1000000000;
  if (c > 1e9f) return 1000000000;
  return int32_t(c);
}

// Filling and searching both go through this hash and have to agree on it. The unsigned casts make
// the products wrap, and the shifts bring high bits down because callers mask off all but the low
// ones.
uint32_t mix_cell(int32_t cx, int32_t cy, int32_t cz) {
  uint32_t h = (uint32_t(cx) * 73856093u) ^ (uint32_t(cz) * 83492791u) ^ (uint32_t(cy) * 19349663u);
  h ^= h >> 15;
  h *= 739982445u;
  h ^= h >> 12;
  return h;
}

float lerpf(float a, float b, float t) { return a + (b - a) * t; }

// Closest point on segment k, k + 1 of the combined planes.
float closest_on_segment(const CableCollideState* s, uint32_t k, const float q[3], float c[3]) {
  const float ax = s->x[k], ay = s->y[k], az = s->z[k];
  const float sx = s->x[k + 1] - ax, sy = s->y[k + 1] - ay, sz = s->z[k + 1] - az;
  const float ss = sx * sx + sy * sy + sz * sz;
  float t = 0.0f;
  // A point beyond the end is clamped to it: with the segment from 0 to 4 on x and q at x 6, t is
  // 24 / 16, cut to 1. A segment of almost no length uses its start point.
  if (ss > 1e-20f) t = std::clamp(((q[0] - ax) * sx + (q[1] - ay) * sy + (q[2] - az) * sz) / ss, 0.0f, 1.0f);
  c[0] = ax + t * sx;
  c[1] = ay + t * sy;
  c[2] = az + t * sz;
  return t;
}

// Moving cables past limit_a are left out as obstacles, though their samples can still search the
// grid.
bool segment_in_grid(const CableCollideState* s, uint32_t cable) {
  return cable < s->fixed_cables || s->order[cable] <= s->limit_a;
}


}  // namespace

uint32_t CableCollide_cell_hash(float x, float y, float z, float inv_cell) {
  return mix_cell(cell_index(x, inv_cell), cell_index(y, inv_cell), cell_index(z, inv_cell));
}

void CableCollide_grid_count(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  GridBuild* b = static_cast<GridBuild*>(ctx);
  const CableCollideState* s = b->state;
  for (uint64_t c = lo; c < hi; ++c) {
    const uint32_t from = s->cable_offsets[c], to = s->cable_offsets[c + 1];
    for (uint32_t k = from; k < to; ++k) b->level[k] = kNoLevel, b->count[k] = 0, b->bound[k] = 0.0f;
    if (!segment_in_grid(s, uint32_t(c))) continue;
    for (uint32_t k = from; k + 1 < to; ++k) {
      const float rc = std::max(s->r[k], s->r[k + 1]);
      const float dx = s->x[k + 1] - s->x[k], dy = s->y[k + 1] - s->y[k], dz = s->z[k + 1] - s->z[k];
      const float len = std::sqrt(dx * dx + dy * dy + dz * dz);
      // One sphere for about each three radii of length, 1 to 8 in all. With length 1 and radius
      // 0.1 that is trunc(3.33 + 0.999) = 4 spheres, each of radius 0.1 + 0.125 = 0.225, enough to
      // enclose its quarter of the segment with its thickness.
      const float g = std::clamp(std::trunc(len / (3.0f * rc) + 0.999f), 1.0f, 8.0f);
      const float bound = rc + 0.5f * len / g;
      // Bad coordinates or a segment with neither length nor radius end here, before g is cast to
      // a byte.
      if (!std::isfinite(bound)) continue;
      b->count[k] = uint8_t(g);
      b->bound[k] = bound;
      b->level[k] = 0;
    }
  }
}

void CableCollide_grid_fill(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  GridBuild* b = static_cast<GridBuild*>(ctx);
  const CableCollideState* s = b->state;
  for (uint64_t c = lo; c < hi; ++c) {
    const uint32_t from = s->cable_offsets[c], to = s->cable_offsets[c + 1];
    for (uint32_t k = from; k + 1 < to; ++k) {
      const uint8_t l = b->level[k];
      if (l == kNoLevel) continue;
      const CableCollideLevel& lv = s->levels[l];
      const uint32_t g = b->count[k];
      // A segment held at both ends can't give way, so tag 0 makes it an obstacle to every sample
      // whose order number is above 0.
      const uint32_t tag = (s->kind[k] == kCableCollideHeld && s->kind[k + 1] == kCableCollideHeld) ? 0 : s->order[c];
      for (uint32_t j = 0; j < g; ++j) {
        const float t = (float(j) + 0.5f) / float(g);
        CableCollideEntry e;
        e.cx = lerpf(s->x[k], s->x[k + 1], t);
        e.cy = lerpf(s->y[k], s->y[k + 1], t);
        e.cz = lerpf(s->z[k], s->z[k + 1], t);
        e.radius = b->bound[k];
        e.segment = k;
        e.cable = uint32_t(c);
        e.tag = tag;
        // first gives each segment its own range of slots, so parallel bodies write without locks.
        const uint32_t slot = b->first[k] + j;
        b->entries[slot] = e;
        b->keys[slot] = b->base[l] + (CableCollide_cell_hash(e.cx, e.cy, e.cz, lv.inv_cell) & lv.mask);
      }
    }
  }
}

// Returns 0 on a failed allocation, a failed sort or too many entries. With nothing to collide it
// returns 1 and leaves the level counts at 0, which the search skips.
int CableCollide_build_grid(CableCollideState* s) {
  for (auto& lv : s->levels) lv = CableCollideLevel{};
  HeapScope heap;
  const uint64_t n = s->total_points;
  GridBuild b{};
  b.state = s;
  b.level = heap.alloc_array<uint8_t>(n);
  b.count = heap.alloc_array<uint8_t>(n);
  b.bound = heap.alloc_array<float>(n);
  b.first = heap.alloc_array<uint32_t>(n);
  if (!b.level || !b.count || !b.bound || !b.first) return 0;
  if (s->serial)
    CableCollide_grid_count(&b, 0, 0, s->cables);
  else
    Parallel_for(0, s->cables, 8, CableCollide_grid_count, &b);

  // Base size from the moving segments' bounding radii.
  float bmax = 0.0f;
  uint64_t moving_segments = 0;
  const uint32_t moving_from = s->cable_offsets[s->fixed_cables];
  for (uint64_t k = moving_from; k < n; ++k)
    if (b.level[k] == 0) bmax = std::max(bmax, b.bound[k]), ++moving_segments;
  if (s->segment_count == 0 || moving_segments == 0 || !(bmax > 0.0f)) return 1;
  uint64_t histogram[64] = {};
  for (uint64_t k = moving_from; k < n; ++k)
    if (b.level[k] == 0) {
      const float v = std::trunc(64.0f * b.bound[k] / bmax);
      ++histogram[v >= 63.0f ? 63 : (v > 0.0f ? int(v) : 0)];
    }
  uint32_t bin = 63;
  for (uint64_t j = 0, run = 0; j < 64; ++j) {
    run += histogram[j];
    // Stops at the first bin by which 90 % of the moving segments are covered, so a few large ones
    // don't inflate the smallest cells. With bmax 0.64 and bin 9, f becomes 10 * 0.64 / 64 = 0.1.
    if (run * 10 >= 9 * moving_segments) {
      bin = uint32_t(j);
      break;
    }
  }
  const float f = float(bin + 1) * bmax / 64.0f;

  uint64_t entries = 0;
  for (uint64_t k = 0; k < n; ++k) {
    if (b.level[k] == kNoLevel) continue;
    // Picks the first level whose limit, doubling from f, holds the bound: with f 0.1, a bound of
    // 0.35 passes 0.1 and 0.2 and lands in level 2 at 0.4. The last level takes whatever is
    // larger.
    uint32_t l = 0;
    while (l < kCableCollideLevels - 1 && !(b.bound[k] <= f * float(1u << l))) ++l;
    b.level[k] = uint8_t(l);
    b.first[k] = uint32_t(entries);
    entries += b.count[k];
    if (entries > kMaxEntries) return 0;
    s->levels[l].count += b.count[k];
    s->levels[l].max_radius = std::max(s->levels[l].max_radius, b.bound[k]);
  }
  if (entries == 0) return 1;

  const float mean_r = float(s->segment_radius_sum / double(s->segment_count));
  uint64_t table = 0;
  for (uint32_t l = 0; l < kCableCollideLevels; ++l) {
    CableCollideLevel& lv = s->levels[l];
    if (!lv.count) continue;
    // A power of two, so that size - 1 works as a mask; 1000 entries get 1024 buckets.
    uint32_t size = 16;
    while (size < lv.count && size < (1u << 24)) size <<= 1;
    // Follows the search reach in CableCollide_sample_contacts for a sample of radius mean_r. Such
    // a search box is about one cell wide and mostly touches no more than two cells per axis.
    const float half = float(1u << l) * f * (1.0f + s->margin) + 1.5f * mean_r * (1.0f + s->margin);
    lv.cell = 2.0f * half;
    lv.inv_cell = 1.0f / lv.cell;
    lv.mask = size - 1;
    b.base[l] = uint32_t(table);
    table += size;
  }

  int32_t free_unsorted = 0, free_keys = 0, free_sorted = 0, free_buckets = 0;
  b.entries = static_cast<CableCollideEntry*>(
      CableCollide_scratch(2, size_t(entries) * sizeof(CableCollideEntry), &free_unsorted));
  b.keys = static_cast<uint32_t*>(CableCollide_scratch(3, size_t(entries) * 4, &free_keys));
  // The unsorted entries and keys are needed only until the sort is done, so private blocks are
  // released on each return from here on.
  struct Release {
    void* p;
    int32_t* owned;
    ~Release() {
      if (*owned) Heap_free(p);
    }
  } r_entries{b.entries, &free_unsorted}, r_keys{b.keys, &free_keys};
  if (!b.entries || !b.keys) return 0;
  if (s->serial)
    CableCollide_grid_fill(&b, 0, 0, s->cables);
  else
    Parallel_for(0, s->cables, 8, CableCollide_grid_fill, &b);

  // The levels keep pointing into the buckets and sorted entries after this function returns.
  // Private blocks are therefore recorded in the state, before the null check, so that one is not
  // lost when the other fails.
  uint32_t* buckets = static_cast<uint32_t*>(CableCollide_scratch(0, size_t(table + 2) * 4, &free_buckets));
  if (free_buckets) s->grid_private[0] = buckets;
  CableCollideEntry* sorted = static_cast<CableCollideEntry*>(
      CableCollide_scratch(1, size_t(entries) * sizeof(CableCollideEntry), &free_sorted));
  if (free_sorted) s->grid_private[1] = sorted;
  if (!buckets || !sorted) return 0;
  uint32_t* order = heap.alloc_array<uint32_t>(entries);
  if (!order || !Parallel_sort_by_bucket(b.keys, entries, table, !s->serial, buckets, order)) return 0;
  // A level reads its end at buckets[mask + 1], which is the next level's first start or, for the
  // last level, buckets[table]. The copy fills the spare final element.
  buckets[table + 1] = buckets[table];
  auto gather = [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) sorted[i] = b.entries[order[i]];
  };
  if (s->serial)
    gather(0, 0, entries);
  else
    Parallel_for(0, entries, 8192, gather);
  for (uint32_t l = 0; l < kCableCollideLevels; ++l) {
    if (!s->levels[l].count) continue;
    s->levels[l].buckets = buckets + b.base[l];
    s->levels[l].entries = sorted;
  }
  return 1;
}

float CableCollide_sample_contacts(const CableCollideState* s, const float q[3], float rq, uint32_t order,
                                   uint32_t own, int32_t partner, int32_t slots[4]) {
  float gaps[4];
  int used = 0;
  for (int k = 0; k < 4; ++k) slots[k] = -1;
  // T lets a contact count before the surfaces touch, since contacts are searched once and the
  // points move afterwards. For a sample of radius 0.1 it is 0.0501.
  const float T = 0.5f * rq + 1e-4f, d = T + rq, grow = 1.0f + s->margin;
  auto visit = [&](const CableCollideEntry& e) {
    // Only obstacles with a lower order number count, so of two moving cables one yields and the
    // other doesn't.
    if (!(e.tag < order)) return;
    if (e.cable == own || (partner >= 0 && e.cable == uint32_t(partner))) return;
    const float ex = e.cx - q[0], ey = e.cy - q[1], ez = e.cz - q[2];
    // A cheap test that can't drop a real contact, because the entry's sphere encloses its whole
    // piece of the segment.
    const float reach = (d + e.radius) * grow;
    if (std::sqrt(ex * ex + ey * ey + ez * ez) > reach) return;
    // A segment can come up again through another of its spheres, or when two searched cells share
    // a bucket. One that was displaced earlier can't return, since its gap is no smaller than the
    // worst one kept.
    for (int k = 0; k < used; ++k)
      if (slots[k] == int32_t(e.segment)) return;
    float c[3];
    const float t = closest_on_segment(s, e.segment, q, c);
    const float gx = q[0] - c[0], gy = q[1] - c[1], gz = q[2] - c[2];
    const float gap =
        std::sqrt(gx * gx + gy * gy + gz * gz) - (lerpf(s->r[e.segment], s->r[e.segment + 1], t) + rq) * grow;
    if (!(gap <= T)) return;
    if (used < 4) {
      slots[used] = int32_t(e.segment);
      gaps[used++] = gap;
      return;
    }
    int worst = 0;
    for (int k = 1; k < 4; ++k)
      if (gaps[k] > gaps[worst]) worst = k;
    if (gap < gaps[worst]) slots[worst] = int32_t(e.segment), gaps[worst] = gap;
  };
  for (uint32_t l = 0; l < kCableCollideLevels; ++l) {
    const CableCollideLevel& lv = s->levels[l];
    if (!lv.count) continue;
    const float e = (d + lv.max_radius) * grow;
    int32_t lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
      lo[a] = cell_index(q[a] - e, lv.inv_cell);
      hi[a] = cell_index(q[a] + e, lv.inv_cell);
    }
    // Computed in double because the clamped indices can lie 2e9 apart, which overflows int32_t.
    // Over the limit, scanning the level's whole entry range is bounded by its entry count instead
    // of the box size.
    const double cells = (double(hi[0]) - lo[0] + 1) * (double(hi[1]) - lo[1] + 1) * (double(hi[2]) - lo[2] + 1);
    if (cells > kMaxSearchCells) {
      for (uint32_t i = lv.buckets[0]; i < lv.buckets[lv.mask + 1]; ++i) visit(lv.entries[i]);
      continue;
    }
    for (int32_t cz = lo[2]; cz <= hi[2]; ++cz)
      for (int32_t cy = lo[1]; cy <= hi[1]; ++cy)
        for (int32_t cx = lo[0]; cx <= hi[0]; ++cx) {
          const uint32_t bucket = mix_cell(cx, cy, cz) & lv.mask;
          for (uint32_t i = lv.buckets[bucket]; i < lv.buckets[bucket + 1]; ++i) visit(lv.entries[i]);
        }
  }
  return T;
}

void CableCollide_find_contacts(const CableCollideState* s, uint64_t m, int32_t* slots) {
  const uint64_t k = s->fixed_points + m;
  const uint32_t c = s->point_cable[m];
  const uint32_t count = s->first_sample[m + 1] - s->first_sample[m];
  const bool last = k + 1 >= s->cable_offsets[c + 1];
  const uint64_t nk = last ? k : k + 1;
  for (uint32_t i = 0; i < count; ++i) {
    // Samples start at the point and stop short of the next one, whose own samples cover it: four
    // samples sit at 0, 0.25, 0.5 and 0.75. At a cable's last point nk equals k, so its samples
    // all fall on the point itself.
    const float v = float(i) / float(count);
    const float q[3] = {lerpf(s->x[k], s->x[nk], v), lerpf(s->y[k], s->y[nk], v), lerpf(s->z[k], s->z[nk], v)};
    CableCollide_sample_contacts(s, q, lerpf(s->r[k], s->r[nk], v), s->order[c], c, s->partner[c - s->fixed_cables],
                                 slots + 4 * i);
  }
}

// Obstacles are resolved one after another, each from the position the previous one left, and out
// is the total shift from centre. The slot order can therefore affect the result.
void CableCollide_resolve_sample(const CableCollideState* s, const int32_t slots[4], const float centre[3],
                                 float rq, const float* guide, float out[3]) {
  float q[3] = {centre[0], centre[1], centre[2]};
  const float grow = 1.0f + s->margin;
  for (int k = 0; k < 4; ++k) {
    if (slots[k] < 0) continue;
    const uint32_t seg = uint32_t(slots[k]);
    float c[3];
    const float t = closest_on_segment(s, seg, q, c);
    const float rr = lerpf(s->r[seg], s->r[seg + 1], t);
    const float need = (rr + rq) * grow;
    const float vx = q[0] - c[0], vy = q[1] - c[1], vz = q[2] - c[2];
    const float dist2 = vx * vx + vy * vy + vz * vz, dist = std::sqrt(dist2);
    // Overlaps within 8 % of the thinner radius are left alone, but a deeper one is pushed out to
    // the full distance. With both radii 0.1 and no margin, 0.195 is ignored and 0.19 goes to 0.2.
    if (!(dist < need - 0.08f * std::min(rq, rr))) continue;
    if (guide) {
      const float w = guide[0] * vx + guide[1] * vy + guide[2] * vz;
      // Solves for the shift D along the unit guide that puts q at distance need from c. With v =
      // (0.06, 0, 0), guide (0, 1, 0) and need 0.1, w is 0, disc is 0.0064 and D is 0.08.
      const float disc = w * w - (dist2 - need * need);
      if (disc > 0.0f) {
        const float D = std::sqrt(disc) - w;
        if (D > 0.0f)
          for (int a = 0; a < 3; ++a) q[a] += D * guide[a];
      }
    } else if (dist > 1e-7f) {
      const float sc = need / dist;
      q[0] = c[0] + vx * sc, q[1] = c[1] + vy * sc, q[2] = c[2] + vz * sc;
    } else {
      // The centre lies on the obstacle's axis, so there is no direction to push along. Any
      // perpendicular will do, and crossing with the axis that u is not close to keeps its length
      // well above zero.
      float ux = s->x[seg + 1] - s->x[seg], uy = s->y[seg + 1] - s->y[seg], uz = s->z[seg + 1] - s->z[seg];
      const float ul = std::sqrt(ux * ux + uy * uy + uz * uz);
      if (ul > 0.0f && std::isfinite(ul)) {
        ux /= ul, uy /= ul, uz /= ul;
      } else {
        ux = 1.0f, uy = 0.0f, uz = 0.0f;
      }
      // u x X = (0, uz, -uy); u x Y = (-uz, 0, ux).
      float n[3];
      if (std::fabs(ux) >= 0.7f)
        n[0] = -uz, n[1] = 0.0f, n[2] = ux;
      else
        n[0] = 0.0f, n[1] = uz, n[2] = -uy;
      const float nl = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      for (int a = 0; a < 3; ++a) q[a] = c[a] + need * (nl > 0.0f ? n[a] / nl : 0.0f);
    }
  }
  for (int a = 0; a < 3; ++a) out[a] = q[a] - centre[a];
}

void CableCollide_point_corrections(const CableCollideState* s, uint64_t m, const int32_t* slots,
                                    float* corrections) {
  const uint64_t k = s->fixed_points + m;
  const uint32_t c = s->point_cable[m];
  const uint32_t count = s->first_sample[m + 1] - s->first_sample[m];
  const bool last = k + 1 >= s->cable_offsets[c + 1];
  const uint64_t nk = last ? k : k + 1;
  const uint8_t ka = s->kind[k], kb = last ? kCableCollideHeld : s->kind[nk];
  // A segment with a free end is pushed straight away from the obstacle. Otherwise the guide comes
  // from whichever ends are guided; a last point counts its missing neighbour as held, so m + 1 is
  // not read past the cable.
  const bool use_guide = s->guided && ka != kCableCollideFree && kb != kCableCollideFree &&
                         (ka == kCableCollideGuided || kb == kCableCollideGuided);
  for (uint32_t i = 0; i < count; ++i) {
    const float v = float(i) / float(count);
    float g[3] = {0, 0, 0};
    const float* gp = nullptr;
    if (use_guide) {
      if (ka == kCableCollideGuided && kb == kCableCollideGuided) {
        g[0] = lerpf(s->gx[m], s->gx[m + 1], v);
        g[1] = lerpf(s->gy[m], s->gy[m + 1], v);
        g[2] = lerpf(s->gz[m], s->gz[m + 1], v);
      } else if (ka == kCableCollideGuided) {
        g[0] = s->gx[m], g[1] = s->gy[m], g[2] = s->gz[m];
      } else {
        g[0] = s->gx[m + 1], g[1] = s->gy[m + 1], g[2] = s->gz[m + 1];
      }
      const float l2 = g[0] * g[0] + g[1] * g[1] + g[2] * g[2];
      if (l2 > 1e-20f) {
        const float inv = 1.0f / std::sqrt(l2);
        g[0] *= inv, g[1] *= inv, g[2] *= inv;
      } else {
        g[0] = g[1] = g[2] = 0.0f;
      }
      // Guides that cancel out when blended leave g at zero, and the sample falls back to the
      // unguided push.
      if (g[0] * g[0] + g[1] * g[1] + g[2] * g[2] > 0.25f) gp = g;
    }
    const float q[3] = {lerpf(s->x[k], s->x[nk], v), lerpf(s->y[k], s->y[nk], v), lerpf(s->z[k], s->z[nk], v)};
    CableCollide_resolve_sample(s, slots + 4 * i, q, lerpf(s->r[k], s->r[nk], v), gp, corrections + 3 * i);
  }
}

void CableCollide_apply_point(CableCollideState* s, uint64_t m, const float* previous) {
  const uint64_t k = s->fixed_points + m;
  const uint8_t a = s->kind[k];
  float sum[3] = {0, 0, 0};
  if (a != kCableCollideHeld) {
    const uint32_t c = s->point_cable[m];
    const bool first = k == s->cable_offsets[c];
    const bool last = k + 1 >= s->cable_offsets[c + 1];
    float e = 0.0f;
    auto add = [&](const float* corr, float wo, float wother) {
      if (corr[0] == 0.0f && corr[1] == 0.0f && corr[2] == 0.0f) return;
      if (!(wo > 0.0f)) return;
      // Shares a correction between the two ends so that the sample itself moves by the full
      // amount: at v 0.25 the ends move by 1.2 and 0.4 times it, and 0.75 * 1.2 + 0.25 * 0.4 = 1.
      // The floor of 0.16 limits the move when the sample is far from this point and the other end
      // is held; at weight 0.2 the factor is 1.25 instead of 5.
      const float sc = wo / std::max(0.16f, wo * wo + wother * wother);
      const float v[3] = {corr[0] * sc, corr[1] * sc, corr[2] * sc};
      for (int j = 0; j < 3; ++j) sum[j] += v[j];
      e = std::max(e, std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
    };
    const uint32_t own = s->first_sample[m + 1] - s->first_sample[m];
    const bool next_held = last || s->kind[k + 1] == kCableCollideHeld;
    for (uint32_t i = 0; i < own; ++i) {
      const float v = float(i) / float(own);
      add(s->corrections + 3 * (uint64_t(s->first_sample[m]) + i), 1.0f - v, next_held ? 0.0f : v);
    }
    if (!first) {
      const uint32_t prev = s->first_sample[m] - s->first_sample[m - 1];
      const float* pc = previous ? previous : s->corrections + 3 * uint64_t(s->first_sample[m - 1]);
      const bool prev_held = s->kind[k - 1] == kCableCollideHeld;
      for (uint32_t i = 0; i < prev; ++i) {
        const float v = float(i) / float(prev);
        add(pc + 3 * i, v, prev_held ? 0.0f : 1.0f - v);
      }
    }
    const float len = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
    // Neighbouring samples often report the same overlap, so the sum may not exceed the largest
    // single share: three equal shares of 0.01 move the point by 0.01, not 0.03.
    if (e > 0.0f && len > e)
      for (int j = 0; j < 3; ++j) sum[j] *= e / len;
    if (a == kCableCollideGuided) {
      const float g[3] = {s->gx ? s->gx[m] : 0.0f, s->gy ? s->gy[m] : 0.0f, s->gz ? s->gz[m] : 0.0f};
      const float dot = sum[0] * g[0] + sum[1] * g[1] + sum[2] * g[2];
      // A guided point moves only outward along its guide. A sum that points inward, or a missing
      // guide, leaves it in place.
      if (dot > 0.0f && g[0] * g[0] + g[1] * g[1] + g[2] * g[2] > 0.25f)
        for (int j = 0; j < 3; ++j) sum[j] = g[j] * dot;
      else
        sum[0] = sum[1] = sum[2] = 0.0f;
    }
    // Bodies holding other points of the same cable may set this flag at the same time, hence the
    // atomic store. Relaxed order is enough because 1 is the only value written here.
    if (sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2] > 1e-14f)
      std::atomic_ref<uint8_t>(s->changed[c - s->fixed_cables]).store(1, std::memory_order_relaxed);
  }
  // Held points are copied too, so the new planes are complete for the range.
  s->nx[k] = s->x[k] + sum[0];
  s->ny[k] = s->y[k] + sum[1];
  s->nz[k] = s->z[k] + sum[2];
}

void CableCollide_pass_body(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  CableCollideState* s = static_cast<CableCollideState*>(ctx);
  for (uint64_t m = lo; m < hi; ++m) {
    const uint64_t f = s->first_sample[m], count = s->first_sample[m + 1] - f;
    int32_t* slots = s->slots + 4 * f;
    float* corr = s->corrections + 3 * f;
    if (s->first_pass) {
      CableCollide_find_contacts(s, m, slots);
      bool any = false;
      for (uint64_t i = 0; i < 4 * count; ++i) any = any || slots[i] >= 0;
      s->has_contact[m] = any ? 1 : 0;
      // Stays zero through the later passes, which skip points without contacts, so apply can read
      // it unconditionally.
      if (!any) memset(corr, 0, size_t(count) * 12);
    }
    if (s->has_contact[m]) CableCollide_point_corrections(s, m, slots, corr);
  }
  float local[3 * kMaxSegmentSamples];
  const float* previous = nullptr;
  // The first point also needs the corrections of the point before it, which another body may be
  // writing. They are worked out again in local memory from the same unmoved positions, so the
  // result doesn't depend on where ranges are split.
  if (lo > 0 && lo < hi && s->point_cable[lo - 1] == s->point_cable[lo]) {
    const uint64_t p = lo - 1, f = s->first_sample[p], count = s->first_sample[p + 1] - f;
    if (count > 0) {
      if (s->first_pass) {
        int32_t slots[4 * kMaxSegmentSamples];
        CableCollide_find_contacts(s, p, slots);
        CableCollide_point_corrections(s, p, slots, local);
      } else if (s->has_contact[p]) {
        CableCollide_point_corrections(s, p, s->slots + 4 * f, local);
      } else {
        // Without contacts these values were zeroed in the first pass and are no longer written,
        // so reading the shared array is enough.
        memcpy(local, s->corrections + 3 * f, size_t(count) * 12);
      }
      previous = local;
    }
  }
  for (uint64_t m = lo; m < hi; ++m) CableCollide_apply_point(s, m, m == lo ? previous : nullptr);
}

}  // namespace brim
