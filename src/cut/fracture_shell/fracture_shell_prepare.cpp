// FractureShell_prepare: soup, metric, sites, weights, refinement, planes,
// surface tree, padded bounds and shards of one shell.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "cut/fracture_shell/fracture_shell.h"
#include "cut/fracture_sites/fracture_sites.h"
#include "cut/fracture_warp/fracture_warp.h"
#include "geometry/record/geometry.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "spatial/bvh_query/bvh_query.h"
#include "spatial/kdtree/kdtree.h"

namespace brim {

namespace {

constexpr uint32_t kMaxNeighbors = 47;
constexpr uint64_t kMaxShellSites = 400000;

void build_tree(Bvh* tree, VectorArray* points, PodArray* corners, const FractureShell* s, bool warped) {
  const uint64_t np = s->point_count;
  if (!VectorArray_resize(points, np)) return;
  for (uint64_t i = 0; i < np; ++i) {
    if (warped) {
      points->x.data[i] = static_cast<float>(s->warped[3 * i]);
      points->y.data[i] = static_cast<float>(s->warped[3 * i + 1]);
      points->z.data[i] = static_cast<float>(s->warped[3 * i + 2]);
    } else {
      points->x.data[i] = s->points[3 * i];
      points->y.data[i] = s->points[3 * i + 1];
      points->z.data[i] = s->points[3 * i + 2];
    }
  }
  if (!PodArray_set_count(corners, 3ull * s->triangle_count)) return;
  std::memcpy(corners->data, s->corners, sizeof(uint32_t) * 3 * s->triangle_count);
  BvhBuildOptions o;
  BvhBuildOptions_preset(&o, 1);
  o.builder = 1;
  Bvh_build_triangles(tree, points, reinterpret_cast<const IntArray*>(corners), &o);
}

uint64_t explicit_key(const float p[3]) {
  uint32_t bx, by, bz;
  std::memcpy(&bx, &p[0], 4);
  std::memcpy(&by, &p[1], 4);
  std::memcpy(&bz, &p[2], 4);
  const uint64_t x = bx, y = by, z = bz;
  uint64_t k = ((x >> 1) ^ ((x << 32) | y)) * 0xFF51AFD7ED558CCDull;
  k = (k ^ (k >> 33)) * 0xC4CEB9FE1A85EC53ull;
  return (k ^ (k >> 33) ^ z) & ~uint64_t{1};
}

double det3(const double* m) {
  return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
}

double now(int on) { return on ? Clock_wall_ms() : 0.0; }

// Everything the preparation allocates for itself.
struct Temporaries {
  Bvh tree;
  VectorArray tree_points;
  PodArray tree_corners;
  KdTree kd;
  VectorArray site_points;
  KdNeighbors nb;
  PointIdMap ids;
  float* sites = nullptr;
  float* chips_sites = nullptr;
  FractureChipCentre* centres = nullptr;
  FractureChipSatellite* satellites = nullptr;
  float* nearest = nullptr;
  int32_t* site_map = nullptr;
  Temporaries() {
    Bvh_init(&tree);
    VectorArray_init(&tree_points);
    PodArray_init(&tree_corners);
    KdTree_init(&kd);
    VectorArray_init(&site_points);
    KdNeighbors_init(&nb);
    std::memset(&ids, 0, sizeof ids);
  }
  ~Temporaries() {
    Bvh_free(&tree);
    VectorArray_free(&tree_points);
    PodArray_free(&tree_corners);
    KdTree_free(&kd);
    VectorArray_free(&site_points);
    KdNeighbors_free(&nb);
    PointIdMap_free(&ids);
    Heap_free(sites);
    Heap_free(chips_sites);
    Heap_free(centres);
    Heap_free(satellites);
    Heap_free(nearest);
    Heap_free(site_map);
  }
};

// What the steps of one preparation share: the shell and the run it reads,
// the scratch, and the counts each step hands to the next.
struct Preparation {
  FractureContext* ctx;
  FractureShell* s;
  const FractureOptions& o;
  const int prof;
  const uint64_t shell_seed;
  uint32_t first_tri = 0;
  uint32_t nt = 0;  // triangles of the soup, before any refinement
  double t0 = 0;
  double signed_volume = 0;
  float bounds[6] = {FLT_MAX, FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX};
  bool have_explicit = false;
  uint64_t budget = 0;
  const Bvh* unwarped_tree = nullptr;
  uint64_t primary = 0;  // sites produced before satellites
  uint64_t seed_sites = 0;
  uint32_t centre_count = 0, satellite_count = 0;
  uint64_t n = 0;  // primary sites, then satellites, then chip centres
  Temporaries tmp;
  Preparation(FractureContext* c, uint64_t si)
      : ctx(c),
        s(&c->shells[si]),
        o(c->options),
        prof(c->profile),
        shell_seed(Fracture_shell_seed(c->options.seed, c->shell_count, static_cast<uint32_t>(si))) {}
};

// Empties the shell's own tree and ok flag so every failure leaves a record
// the release can free, and takes the shell's share of the soup.
void FractureShell_reset(Preparation* p, uint64_t si) {
  FractureShell* s = p->s;
  Bvh_init(&s->tree);
  VectorArray_init(&s->tree_points);
  PodArray_init(&s->tree_corners);
  s->ok = 0;
  p->first_tri = p->ctx->shell_offsets[si];
  p->nt = p->ctx->shell_offsets[si + 1] - p->first_tri;
  s->triangle_count = p->nt;
  p->t0 = now(p->prof);
}

// The shell's triangles as a local soup: points renumbered in first-use
// order (all source points when there is one shell), corners, source
// triangles and the corners' own barycentrics.
int FractureShell_copy_soup(Preparation* p) {
  FractureContext* ctx = p->ctx;
  FractureShell* s = p->s;
  const uint32_t nt = p->nt, first_tri = p->first_tri;
  s->corners = static_cast<uint32_t*>(Heap_alloc_array(3ull * nt + 3, sizeof(uint32_t)));
  s->source_triangle = static_cast<uint32_t*>(Heap_alloc_array(uint64_t{nt} + 1, sizeof(uint32_t)));
  s->barycentrics = static_cast<float*>(Heap_alloc_array(6ull * nt + 6, sizeof(float)));
  if (!s->corners || !s->source_triangle || !s->barycentrics) return 0;

  const Geometry* g = ctx->source;
  const uint32_t* tc = static_cast<const uint32_t*>(ctx->triangle_corners.data);
  const int32_t* cp = g->corner_points.data;
  const uint64_t nsrc = Geometry_point_count(g);
  auto copy_point = [&](uint64_t local, uint64_t src) {
    s->points[3 * local] = g->positions.x.data[src];
    s->points[3 * local + 1] = g->positions.y.data[src];
    s->points[3 * local + 2] = g->positions.z.data[src];
  };
  if (ctx->shell_count == 1) {
    s->point_count = static_cast<uint32_t>(nsrc);
    s->points = static_cast<float*>(Heap_alloc_array(3 * nsrc + 3, sizeof(float)));
    if (!s->points) return 0;
    for (uint64_t i = 0; i < nsrc; ++i) copy_point(i, i);
    for (uint32_t k = 0; k < nt; ++k) {
      const uint32_t t = ctx->shell_triangles[first_tri + k];
      for (int c = 0; c < 3; ++c) s->corners[3 * k + c] = static_cast<uint32_t>(cp[tc[3 * uint64_t{t} + c]]);
      s->source_triangle[k] = t;
    }
  } else {
    if (!PointIdMap_init(&p->tmp.ids, 2ull * nt)) return 0;
    uint64_t cap = 256, count = 0;
    s->points = static_cast<float*>(Heap_alloc_array(3 * cap, sizeof(float)));
    if (!s->points) return 0;
    for (uint32_t k = 0; k < nt; ++k) {
      const uint32_t t = ctx->shell_triangles[first_tri + k];
      for (int c = 0; c < 3; ++c) {
        const uint32_t q = static_cast<uint32_t>(cp[tc[3 * uint64_t{t} + c]]);
        int32_t inserted;
        uint32_t* slot = PointIdMap_find_or_insert(&p->tmp.ids, q, &inserted);
        if (!slot) return 0;
        if (inserted) {
          if (count == cap) {
            float* grown = static_cast<float*>(Heap_realloc(s->points, sizeof(float) * 3 * cap * 2));
            if (!grown) return 0;
            s->points = grown;
            cap *= 2;
          }
          copy_point(count, q);
          *slot = static_cast<uint32_t>(count++);
        }
        s->corners[3 * k + c] = *slot;
      }
      s->source_triangle[k] = t;
    }
    s->point_count = static_cast<uint32_t>(count);
  }
  static const float kCornerBary[6] = {0, 0, 1, 0, 0, 1};
  for (uint32_t k = 0; k < nt; ++k) std::memcpy(s->barycentrics + 6ull * k, kCornerBary, sizeof kCornerBary);
  return 1;
}

// A closed shell gets capped (when asked) and is turned outward when its
// volume is negative; an open one is left as it is.
int FractureShell_orient(Preparation* p) {
  FractureShell* s = p->s;
  int32_t watertight, oriented;
  if (!FractureShell_build_edges(s, &watertight, &oriented)) return 0;
  if (watertight && oriented) {
    s->closed = 1;
    s->capped = p->o.caps;
    p->signed_volume = FractureShell_signed_volume(s);
    if (p->signed_volume < 0) {
      for (uint32_t k = 0; k < p->nt; ++k) {
        std::swap(s->corners[3 * k + 1], s->corners[3 * k + 2]);
        std::swap(s->barycentrics[6 * k + 2], s->barycentrics[6 * k + 4]);
        std::swap(s->barycentrics[6 * k + 3], s->barycentrics[6 * k + 5]);
      }
      s->flipped = 1;
      if (!FractureShell_build_edges(s, &watertight, &oriented)) return 0;
    }
  } else {
    s->closed = 0;
    s->capped = 0;
  }
  return 1;
}

// Bounds of the used points and a first spacing from the volume each site
// would fill; the box stands in for a flat or open shell.
void FractureShell_estimate_spacing(Preparation* p) {
  FractureShell* s = p->s;
  const FractureOptions& o = p->o;
  float* bounds = p->bounds;
  for (uint64_t i = 0; i < 3ull * p->nt; ++i) {
    const float* q = s->points + 3 * uint64_t{s->corners[i]};
    for (int a = 0; a < 3; ++a) {
      bounds[a] = std::fmin(bounds[a], q[a]);
      bounds[3 + a] = std::fmax(bounds[3 + a], q[a]);
    }
  }
  double box_volume = 1;
  for (int a = 0; a < 3; ++a) box_volume *= std::fmax(bounds[3 + a] - bounds[a], 1e-6f);
  const double abs_volume = std::fabs(p->signed_volume);
  const double volume = s->closed && abs_volume > 1e-4 * box_volume ? abs_volume : box_volume;

  p->have_explicit = o.sites && VectorArray_length(o.sites) > 0;
  p->budget = p->have_explicit ? VectorArray_length(o.sites) : o.site_count;
  s->spacing = std::cbrt(volume / static_cast<double>(p->budget > 1 ? p->budget : 1));
}

// The cell metric, and the surface tree in unwarped coordinates that the
// site draws use. Without noise or metric it is already the shell's own
// tree; otherwise a temporary one until the warped tree is built.
int FractureShell_build_unwarped_tree(Preparation* p) {
  FractureShell* s = p->s;
  const FractureOptions& o = p->o;
  // A negative scale only mirrors the working space, which would turn the
  // caps inside out; its magnitude gives the same cells the right way round.
  const float scale[3] = {std::fabs(o.cell_scale[0]), std::fabs(o.cell_scale[1]), std::fabs(o.cell_scale[2])};
  FractureMetric_setup(&s->warp, scale, o.axis, p->ctx->stretch_factor);
  s->warp.active = 0;

  const bool temp_tree = o.noise_amplitude > 0 || !s->warp.metric_identity;
  const double tb = now(p->prof);
  if (temp_tree) {
    build_tree(&p->tmp.tree, &p->tmp.tree_points, &p->tmp.tree_corners, s, false);
    p->unwarped_tree = &p->tmp.tree;
  } else {
    build_tree(&s->tree, &s->tree_points, &s->tree_corners, s, false);
    s->tree_built = 1;
    s->tree_in_use = &s->tree;
    p->unwarped_tree = &s->tree;
  }
  if (p->prof) s->time_bvh += now(p->prof) - tb;
  return Bvh_is_empty(p->unwarped_tree) ? 0 : 1;
}

// The caller's sites without non-finite or repeated points; site_map gives
// each caller site its kept site, or -1, so shards keep the caller's order.
int FractureShell_take_explicit_sites(Preparation* p) {
  Temporaries& tmp = p->tmp;
  const FractureOptions& o = p->o;
  const uint64_t n = p->budget;
  tmp.site_map = static_cast<int32_t*>(Heap_alloc_array(n, sizeof(int32_t)));
  tmp.sites = static_cast<float*>(Heap_alloc_array(3 * n, sizeof(float)));
  PointIdMap_free(&tmp.ids);
  if (!tmp.site_map || !tmp.sites || !PointIdMap_init(&tmp.ids, n + 1)) return 0;
  uint64_t primary = 0;
  for (uint64_t i = 0; i < n; ++i) {
    tmp.site_map[i] = -1;
    const float q[3] = {o.sites->x.data[i], o.sites->y.data[i], o.sites->z.data[i]};
    if (!std::isfinite(q[0]) || !std::isfinite(q[1]) || !std::isfinite(q[2])) continue;
    int32_t inserted;
    uint32_t* slot = PointIdMap_find_or_insert(&tmp.ids, explicit_key(q), &inserted);
    if (!slot) return 0;
    if (!inserted && *slot != 0xFFFFFFFFu && std::memcmp(tmp.sites + 3ull * *slot, q, sizeof q) == 0) continue;
    if (inserted) *slot = static_cast<uint32_t>(primary);
    std::memcpy(tmp.sites + 3 * primary, q, sizeof q);
    tmp.site_map[i] = static_cast<int32_t>(primary);
    ++primary;
  }
  p->primary = primary;
  p->seed_sites = p->budget;
  return 1;
}

// Drawn sites: the generator's, topped up from random corners when it
// fell short of the budget, then the extra sites that the shards group.
int FractureShell_generate_sites(Preparation* p) {
  FractureShell* s = p->s;
  Temporaries& tmp = p->tmp;
  const FractureOptions& o = p->o;
  const uint64_t budget = p->budget;
  uint64_t count = 0;
  if (!FractureSites_generate(p->unwarped_tree, s->closed, p->bounds, p->ctx->guides, p->ctx->guide_count,
                              static_cast<uint32_t>(budget), p->shell_seed, o.site_regularity, &tmp.sites, &count))
    return 0;
  uint64_t capacity_sites = count;
  if (count < budget) {
    float* grown = static_cast<float*>(Heap_realloc(tmp.sites, sizeof(float) * 3 * budget));
    if (!grown) return 0;
    tmp.sites = grown;
    uint64_t state = p->shell_seed ^ kFractureStreamFill;
    for (; count < budget; ++count) {
      const uint64_t corner = Fracture_draw_bounded(&state, 3ull * p->nt);
      std::memcpy(tmp.sites + 3 * count, s->points + 3 * uint64_t{s->corners[corner]}, sizeof(float) * 3);
    }
    capacity_sites = budget;
  }
  p->primary = count;
  const float f = o.extra_site_fraction;
  if (f > 0) {
    uint64_t extra = static_cast<uint64_t>(std::floor(((6.0 * f + 1) - 1) * static_cast<double>(budget) + 0.5));
    if (budget + extra > kMaxShellSites) extra = kMaxShellSites > budget ? kMaxShellSites - budget : 0;
    uint64_t state = p->shell_seed ^ kFractureStreamExtra, attempts = 0;
    uint64_t cap3 = 3 * capacity_sites;
    if (!FractureSites_sample(p->unwarped_tree, s->closed, p->bounds, p->primary + extra, nullptr, &state, &attempts,
                              (extra + 1) * 8192, &tmp.sites, &p->primary, &cap3))
      return 0;
  }
  return 1;
}

// The spacing measured on the seed sites, then (drawn sites only) the chip
// centres and their satellites near the surface.
int FractureShell_add_chips(Preparation* p) {
  FractureShell* s = p->s;
  const FractureOptions& o = p->o;
  const uint64_t spacing_n = std::min<uint64_t>(p->primary, p->budget);
  s->spacing = FractureSites_spacing(p->tmp.sites, static_cast<uint32_t>(spacing_n), s->spacing);
  if (s->spacing < 0) return 0;
  if (!p->have_explicit && o.chip_amount > 0) {
    const uint32_t want = static_cast<uint32_t>(std::floor(o.chip_amount * 1.5 * static_cast<double>(spacing_n) + 0.5));
    if (!FractureSites_add_chips(s, p->unwarped_tree, p->tmp.sites, static_cast<uint32_t>(spacing_n), want, s->spacing,
                                 p->shell_seed ^ kFractureStreamChips, &p->tmp.centres, &p->centre_count,
                                 &p->tmp.satellites, &p->satellite_count))
      return 0;
  }
  return 1;
}

// The site counts on the shell, and the noise warp now that the spacing
// that scales it is known.
void FractureShell_count_sites(Preparation* p) {
  FractureShell* s = p->s;
  const FractureOptions& o = p->o;
  if (!p->have_explicit) p->seed_sites = std::min<uint64_t>(p->budget, p->primary);
  s->primary_site_count = static_cast<uint32_t>(p->primary);
  s->seed_site_count = static_cast<uint32_t>(p->seed_sites);
  s->first_chip_site = static_cast<uint32_t>(p->primary + p->satellite_count);
  s->chip_count = p->centre_count;
  p->n = p->primary + p->satellite_count + p->centre_count;
  s->site_count = static_cast<uint32_t>(p->n);
  if (o.noise_amplitude > 0 && p->n != 0)
    FractureNoiseWarp_setup(&s->warp, o.noise_amplitude, o.noise_scale * s->spacing, o.noise_detail, o.noise_ridge,
                            o.axis, o.axis_stretch, p->shell_seed ^ kFractureStreamNoise,
                            p->ctx->noise_norm_set ? p->ctx->noise_norm : nullptr);
}

// No site survived: every shard is there, and empty.
int FractureShell_prepare_without_sites(Preparation* p) {
  FractureShell* s = p->s;
  s->shard_count = static_cast<uint32_t>(p->budget);
  s->shard_offsets = static_cast<uint32_t*>(Heap_calloc_array(p->budget + 1, sizeof(uint32_t)));
  s->shard_sites = static_cast<uint32_t*>(Heap_calloc_array(1, sizeof(uint32_t)));
  if (p->prof) s->time_sites += now(p->prof) - p->t0;
  s->ok = s->shard_offsets && s->shard_sites ? 1 : 0;
  return s->ok;
}

// Sites in the warped working space, each moved by a tiny jitter drawn from
// the shell seed and its index, and their k-d tree.
int FractureShell_place_sites(Preparation* p) {
  FractureShell* s = p->s;
  Temporaries& tmp = p->tmp;
  const uint64_t n = p->n, primary = p->primary;
  const uint32_t satellite_count = p->satellite_count;
  s->sites = static_cast<double*>(Heap_alloc_array(3 * n, sizeof(double)));
  s->weights = static_cast<double*>(Heap_calloc_array(n, sizeof(double)));
  s->lifted = static_cast<double*>(Heap_alloc_array(n, sizeof(double)));
  if (!s->sites || !s->weights || !s->lifted || !VectorArray_resize(&tmp.site_points, n)) return 0;
  if (satellite_count) {
    s->satellite_parent = static_cast<uint32_t*>(Heap_alloc_array(satellite_count, sizeof(uint32_t)));
    if (!s->satellite_parent) return 0;
  }
  auto unwarped_site = [&](uint64_t k, float q[3]) {
    if (k < primary) {
      std::memcpy(q, tmp.sites + 3 * k, sizeof(float) * 3);
    } else if (k < primary + satellite_count) {
      const FractureChipSatellite& c = tmp.satellites[k - primary];
      q[0] = c.x, q[1] = c.y, q[2] = c.z;
    } else {
      const FractureChipCentre& c = tmp.centres[k - primary - satellite_count];
      q[0] = c.x, q[1] = c.y, q[2] = c.z;
    }
  };
  const double jitter = 2e-6 * s->spacing;
  for (uint64_t k = 0; k < n; ++k) {
    float pf[3];
    unwarped_site(k, pf);
    double q[3] = {pf[0], pf[1], pf[2]};
    if (s->warp.active) {
      double d[3];
      FractureNoiseWarp_eval(d, &s->warp, q[0], q[1], q[2], nullptr);
      for (int a = 0; a < 3; ++a) q[a] += d[a];
    }
    if (!s->warp.metric_identity) {
      const double* m = s->warp.metric;
      const double r[3] = {q[0], q[1], q[2]};
      for (int a = 0; a < 3; ++a) q[a] = m[3 * a] * r[0] + m[3 * a + 1] * r[1] + m[3 * a + 2] * r[2];
    }
    const uint64_t h = Fracture_site_jitter_key(p->shell_seed, k);
    q[0] += (static_cast<double>(h & 0xFFFF) / 32767.5 - 1) * jitter;
    q[1] += (static_cast<double>((h >> 16) & 0xFFFF) / 32767.5 - 1) * jitter;
    q[2] += (static_cast<double>((h >> 32) & 0xFFFF) / 32767.5 - 1) * jitter;
    for (int a = 0; a < 3; ++a) s->sites[3 * k + a] = q[a];
    tmp.site_points.x.data[k] = static_cast<float>(q[0]);
    tmp.site_points.y.data[k] = static_cast<float>(q[1]);
    tmp.site_points.z.data[k] = static_cast<float>(q[2]);
  }
  s->diagram.sites = s->sites;
  s->diagram.weights = s->weights;
  s->diagram.lifted = s->lifted;
  s->diagram.site_count = static_cast<uint32_t>(n);
  KdTree_build(&tmp.kd, &tmp.site_points, 16);
  return KdTree_is_empty(&tmp.kd) ? 0 : 1;
}

// Each site's k nearest others by exact double distance (ties by index),
// and its nearest squared distance for the weights.
int FractureShell_nearest_lists(Preparation* p) {
  FractureShell* s = p->s;
  Temporaries& tmp = p->tmp;
  const uint64_t n = p->n;
  const uint32_t k = static_cast<uint32_t>(std::min<uint64_t>(n - 1, kMaxNeighbors));
  s->k = k;
  tmp.nearest = static_cast<float*>(Heap_alloc_array(n, sizeof(float)));
  if (!tmp.nearest) return 0;
  if (k == 0) {
    tmp.nearest[0] = FLT_MAX;
    return 1;
  }
  s->knn = static_cast<uint32_t*>(Heap_alloc_array(n * k, sizeof(uint32_t)));
  if (!s->knn) return 0;
  KdTree_k_nearest_each(&tmp.kd, &tmp.site_points, k + 1, nullptr, 0, &tmp.nb);
  if (tmp.nb.indices.count != n * (k + 1)) return 0;
  struct Cand {
    double d2;
    uint32_t i;
  };
  Cand list[kMaxNeighbors + 1];
  for (uint64_t i = 0; i < n; ++i) {
    uint32_t m = 0;
    const double* pi = s->sites + 3 * i;
    for (uint32_t j = 0; j <= k; ++j) {
      const int32_t q = tmp.nb.indices.data[i * (k + 1) + j];
      if (q < 0 || static_cast<uint64_t>(q) == i || static_cast<uint64_t>(q) >= n) continue;
      const double* pq = s->sites + 3 * uint64_t(q);
      const double dx = pq[0] - pi[0], dy = pq[1] - pi[1], dz = pq[2] - pi[2];
      list[m++] = {dx * dx + dy * dy + dz * dz, static_cast<uint32_t>(q)};
    }
    std::sort(list, list + m, [](const Cand& a, const Cand& b) { return a.d2 < b.d2 || (a.d2 == b.d2 && a.i < b.i); });
    uint32_t* row = s->knn + i * k;
    for (uint32_t j = 0; j < k; ++j) row[j] = j < m ? list[j].i : 0xFFFFFFFFu;
    tmp.nearest[i] = m ? static_cast<float>(list[0].d2) : FLT_MAX;
  }
  return 1;
}

// Power weights: the seed sites' from the size variation and their nearest
// distances (extra sites keep 0), a chip centre's from its two seed sites,
// a satellite's its centre's. Then the lifted coordinates and the largest
// weight of the diagram.
void FractureShell_weigh_sites(Preparation* p) {
  FractureShell* s = p->s;
  const Temporaries& tmp = p->tmp;
  const uint64_t n = p->n, primary = p->primary;
  const uint32_t satellite_count = p->satellite_count;
  FractureSites_weights(p->have_explicit ? n : p->seed_sites, tmp.nearest, p->shell_seed, p->o.size_variation,
                        s->weights);
  auto dist = [&](uint64_t a, uint64_t b) {
    const double* u = s->sites + 3 * a;
    const double* v = s->sites + 3 * b;
    const double dx = u[0] - v[0], dy = u[1] - v[1], dz = u[2] - v[2];
    return dx * dx + dy * dy + dz * dz;
  };
  for (uint32_t c = 0; c < p->centre_count; ++c) {
    const FractureChipCentre& cc = tmp.centres[c];
    const uint64_t id = primary + satellite_count + c;
    const double m = std::sqrt(std::fmin(dist(id, cc.a), dist(id, cc.b)));
    s->weights[id] = cc.radius_factor * m * 3.5 * (2 * m) - m * m + std::fmin(s->weights[cc.a], s->weights[cc.b]);
  }
  for (uint32_t j = 0; j < satellite_count; ++j) {
    const FractureChipSatellite& q = tmp.satellites[j];
    const uint64_t id = primary + j;
    s->weights[id] = s->weights[primary + satellite_count + q.centre];
    s->satellite_parent[j] = dist(id, q.b) < dist(id, q.a) ? q.b : q.a;
  }
  double wmax = 0;
  for (uint64_t i = 0; i < n; ++i) {
    const double* q = s->sites + 3 * i;
    s->lifted[i] = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] - s->weights[i];
    wmax = std::fmax(wmax, s->weights[i]);
  }
  s->diagram.max_weight = wmax;
}

// The shell's points in the working space and, under noise, the surface
// split finely enough near cell boundaries to follow the warped cuts. The
// site tree is done with after this.
int FractureShell_warp_and_refine(Preparation* p) {
  FractureShell* s = p->s;
  if (!FractureShell_warp_points(s, 0)) return 0;
  s->refine_length = 0;
  if (s->warp.active) {
    const double shells = p->ctx->shell_count ? p->ctx->shell_count : 1;
    const double L = std::fmax(0.45 * s->warp.smallest_wavelength,
                               std::sqrt(static_cast<double>(p->n) * 11.6 / (250000.0 / shells)) * s->spacing);
    const uint64_t refine_budget = static_cast<uint64_t>(std::floor(400000.0 / shells)) + 6ull * s->triangle_count;
    s->refine_length = L * (s->warp.metric_identity ? 1.0 : std::cbrt(std::fabs(det3(s->warp.metric))));
    if (!FractureShell_refine_surface(s, &p->tmp.kd, L, refine_budget)) return 0;
  }
  KdTree_free(&p->tmp.kd);
  KdTree_init(&p->tmp.kd);
  int32_t watertight, oriented;
  if (s->edges_stale && !FractureShell_build_edges(s, &watertight, &oriented)) return 0;
  return 1;
}

// Unit plane of every warped triangle (a zero normal for a degenerate one),
// and the shell's surface tree over the warped points unless the unwarped
// tree already serves.
int FractureShell_planes_and_tree(Preparation* p) {
  FractureShell* s = p->s;
  const uint64_t ntri = s->triangle_count;
  s->planes = static_cast<double*>(Heap_alloc_array(4 * ntri + 4, sizeof(double)));
  if (!s->planes) return 0;
  for (uint64_t t = 0; t < ntri; ++t) {
    const double* a = s->warped + 3 * uint64_t{s->corners[3 * t]};
    const double* b = s->warped + 3 * uint64_t{s->corners[3 * t + 1]};
    const double* c = s->warped + 3 * uint64_t{s->corners[3 * t + 2]};
    const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    double N[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const double len = std::sqrt(N[0] * N[0] + N[1] * N[1] + N[2] * N[2]);
    for (double& x : N) x = len > 1e-300 ? x / len : 0.0;
    double* pl = s->planes + 4 * t;
    pl[0] = N[0], pl[1] = N[1], pl[2] = N[2];
    pl[3] = N[0] * a[0] + N[1] * a[1] + N[2] * a[2];
  }
  if (!s->tree_built) {
    build_tree(&s->tree, &s->tree_points, &s->tree_corners, s, true);
    s->tree_built = 1;
    s->tree_in_use = &s->tree;
    if (Bvh_is_empty(&s->tree)) return 0;
  }
  return 1;
}

// The diagram's box: the warped surface and the sites, padded a little so
// no cell touches it.
void FractureShell_pad_bounds(Preparation* p) {
  FractureShell* s = p->s;
  const uint64_t ntri = s->triangle_count;
  double lo[3] = {DBL_MAX, DBL_MAX, DBL_MAX}, hi[3] = {-DBL_MAX, -DBL_MAX, -DBL_MAX};
  auto widen = [&](const double* q) {
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::fmin(lo[a], q[a]);
      hi[a] = std::fmax(hi[a], q[a]);
    }
  };
  for (uint64_t i = 0; i < 3 * ntri; ++i) widen(s->warped + 3 * uint64_t{s->corners[i]});
  for (uint64_t i = 0; i < p->n; ++i) widen(s->sites + 3 * i);
  const double diag = std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                                (hi[2] - lo[2]) * (hi[2] - lo[2]));
  for (int a = 0; a < 3; ++a) {
    s->diagram.bounds_min[a] = lo[a] - 0.002 * diag - 1e-6;
    s->diagram.bounds_max[a] = hi[a] + 0.002 * diag + 1e-6;
  }
}

// Sites into shards: one caller site per shard (an empty shard for a
// dropped or repeated one), grouped walks when there are more sites than shards, or
// one site each.
int FractureShell_group_shards(Preparation* p) {
  FractureShell* s = p->s;
  const uint64_t n = p->n;
  const uint32_t shards = s->shard_count;
  if (p->have_explicit) {
    s->shard_offsets = static_cast<uint32_t*>(Heap_alloc_array(uint64_t{shards} + 1, sizeof(uint32_t)));
    s->shard_sites = static_cast<uint32_t*>(Heap_alloc_array(n + 1, sizeof(uint32_t)));
    if (!s->shard_offsets || !s->shard_sites) return 0;
    uint32_t w = 0;
    s->shard_offsets[0] = 0;
    for (uint32_t i = 0; i < shards; ++i) {
      if (p->tmp.site_map[i] >= 0) s->shard_sites[w++] = static_cast<uint32_t>(p->tmp.site_map[i]);
      s->shard_offsets[i + 1] = w;
    }
  } else if (shards < n) {
    if (!FractureShell_cluster_shards(s, p->shell_seed ^ kFractureStreamGroups)) return 0;
  } else {
    s->shard_offsets = static_cast<uint32_t*>(Heap_alloc_array(uint64_t{shards} + 1, sizeof(uint32_t)));
    s->shard_sites = static_cast<uint32_t*>(Heap_alloc_array(n + 1, sizeof(uint32_t)));
    if (!s->shard_offsets || !s->shard_sites) return 0;
    for (uint64_t i = 0; i <= shards; ++i) s->shard_offsets[i] = static_cast<uint32_t>(i < n ? i : n);
    for (uint64_t i = 0; i < n; ++i) s->shard_sites[i] = static_cast<uint32_t>(i);
  }
  return 1;
}

}  // namespace

void FractureShell_prepare_range(void* c, uint32_t, uint64_t lo, uint64_t hi) {
  FractureContext* ctx = static_cast<FractureContext*>(c);
  for (uint64_t s = lo; s < hi; ++s) {
    if (Parallel_is_cancelled()) return;
    if (!FractureShell_prepare(ctx, s)) ctx->shells[s].ok = 0;
  }
}

// The steps in the order they depend on one another; each returns 0 on a
// failure, which leaves the shell's ok flag clear.
int FractureShell_prepare(FractureContext* ctx, uint64_t si) {
  Preparation p(ctx, si);
  FractureShell* s = p.s;
  FractureShell_reset(&p, si);
  if (!FractureShell_copy_soup(&p) || !FractureShell_orient(&p)) return 0;
  FractureShell_estimate_spacing(&p);
  if (!FractureShell_build_unwarped_tree(&p)) return 0;
  if (!(p.have_explicit ? FractureShell_take_explicit_sites(&p) : FractureShell_generate_sites(&p))) return 0;
  if (!FractureShell_add_chips(&p)) return 0;
  FractureShell_count_sites(&p);
  if (p.n == 0) return FractureShell_prepare_without_sites(&p);
  s->shard_count = static_cast<uint32_t>(p.have_explicit ? p.budget : p.seed_sites + p.centre_count);
  if (p.prof) s->time_sites += now(p.prof) - p.t0;

  const double tk = now(p.prof);
  if (!FractureShell_place_sites(&p) || !FractureShell_nearest_lists(&p)) return 0;
  FractureShell_weigh_sites(&p);
  if (p.prof) s->time_knn += now(p.prof) - tk;

  const double tr = now(p.prof);
  if (!FractureShell_warp_and_refine(&p)) return 0;
  if (p.prof) s->time_refine += now(p.prof) - tr;

  const double tb = now(p.prof);
  if (!FractureShell_planes_and_tree(&p)) return 0;
  if (p.prof) s->time_bvh += now(p.prof) - tb;
  FractureShell_pad_bounds(&p);

  const double tcl = now(p.prof);
  if (!FractureShell_group_shards(&p)) return 0;
  if (p.prof) s->time_cluster += now(p.prof) - tcl;
  s->ok = 1;
  return 1;
}

}  // namespace brim
