// The sway section: classes of cables, bundle cores, rests on the ground
// and meshes, rests carried between cables layer by layer, weights,
// fittings, and the chosen values written into the colour channels.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cables/sway/cable_sway.h"
#include "runtime/hash/hash.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "spatial/bvh_query/bvh_query.h"

namespace brim {

namespace {

constexpr uint64_t kG = 0x9E3779B97F4A7C15ull;
// Pass 0 plus at most three further passes, so a rest is handed on through at most three cables of
// the same layer.
constexpr int kMaxPasses = 4;

float radius_at(const Curves* c, uint64_t i) { return i < c->radius.count ? c->radius.data[i] : 0.01f; }

// Folds an out-of-range selector to 0, the mode that leaves a channel's existing colour alone.
int mode_of(int32_t m) { return (m >= 1 && m <= 8) ? m : 0; }

// Binary search over the ids, which must already be sorted by the same comparison; returns nullptr
// when no cable of class 1 or 2 has the key. The value behind a key may be redirected to another
// curve, as run_section does for hidden bundle parents, because the search matches on the key
// alone.
const CableKeyIndexPair* find_id(const CableSwayContext* x, int64_t key) {
  const CableKeyIndexPair probe{key, 0};
  const CableKeyIndexPair* it = std::lower_bound(
      x->ids, x->ids + x->id_count, probe,
      [](const CableKeyIndexPair& a, const CableKeyIndexPair& b) { return CableKeyIndexPair_compare(&a, &b) < 0; });
  return (it != x->ids + x->id_count && it->key == key) ? it : nullptr;
}

// Sets the starting state of each point from the geometry alone, before cables are tested against
// each other. Each curve touches only its own points, so ranges of curves can run in parallel.
void classify_body(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  CableSwayContext* x = static_cast<CableSwayContext*>(ctx);
  const Curves* c = x->curves;
  const int32_t* off = c->offsets.data;
  for (uint64_t i = lo; i < hi; ++i) {
    for (int64_t p = off[i]; p < off[i + 1]; ++p) {
      x->cable[p] = uint32_t(i);
      x->pin[p] = x->view.pin[p] >= 0.5f ? 1 : 0;
      // A support weight of zero means the support itself does not move. That is already right for
      // ground and mesh rests, so only rests on other cables need to change these three values.
      x->rest_w[p] = x->rest_p[p] = x->rest_v[p] = 0.0f;
      x->tag[p] = 0;
      // Curves outside class 1 are marked as resting with no geometry test; only class 1 goes
      // through the layer passes.
      if (x->cls[i] != 1) {
        x->rest[p] = x->ground_rest[p] = 1;
        continue;
      }
      const float q[3] = {c->positions.x.data[p], c->positions.y.data[p], c->positions.z.data[p]};
      // The contact factor already includes the cable's own radius: with a radius of 0.02 and a
      // factor of 1.5, a point rests up to 0.03 from the surface.
      const float e = radius_at(c, uint64_t(p)) * x->contact;
      bool on = false;
      // The height is measured along the up vector, so the ground is a plane across it at
      // ground_height. A point below the plane also counts as resting, and the mesh query is
      // skipped for points the ground already holds.
      if (x->options.rest_ground && x->ground_on && e + x->ground_height >= q[0] * x->up[0] + q[1] * x->up[1] + q[2] * x->up[2])
        on = true;
      else if (x->bvh) {
        // The small slack widens both the search and the test after it by the same amount, so a
        // hit right at the limit is not lost to rounding.
        const ClosestHit h = Bvh_closest_point(x->bvh, q, e + 1e-5f);
        on = h.found && std::sqrt(h.distance2) <= e + 1e-5f;
      }
      x->rest[p] = x->ground_rest[p] = on ? 1 : 0;
    }
  }
}

// Gives rigid cables their final values: no weight, one phase per cable. It has to run before the
// layer loop and the fittings, since bundle members and fittings may interpolate from these
// points.
void class2_body(CableSwayContext* x) {
  const int32_t* off = x->curves->offsets.data;
  for (uint64_t i = 0; i < x->curve_count; ++i) {
    if (x->cls[i] != 2) continue;
    const float ph = CableSway_random(uint64_t(x->view.id[i]), uint32_t(x->options.seed), kCableSwayPhaseSalt);
    for (int64_t p = off[i]; p < off[i + 1]; ++p)
      x->weight[p] = 0.0f, x->phase[p] = ph, x->value[p] = x->random[i], x->span[p] = 0.0f, x->rest[p] = 1;
  }
}

// Hands the contacts of bundle members to a core that was itself picked from the members, so the
// core is held wherever one of its members is. It runs serially because several members can write
// the same core point.
void bundle_merge(CableSwayContext* x, const uint32_t* group, uint64_t n) {
  const int32_t* off = x->curves->offsets.data;
  for (uint64_t g = 0; g < n; ++g) {
    const uint32_t m = group[g];
    const int32_t core = x->core[m];
    // A core that is a visible parent cable has no core_flag and keeps only its own contacts.
    if (core < 0 || !x->core_flag[core]) continue;
    for (int64_t p = off[m]; p < off[m + 1]; ++p) {
      // Rounds to the nearer end of the core segment: segment 40 with t 0.7 gives point 41, with t
      // 0.5 it gives point 40. A t above zero occurs only where a following point exists, so the
      // index stays inside the core.
      const uint64_t cp = uint64_t(x->core_seg[p]) + (x->core_t[p] > 0.5f ? 1 : 0);
      // The pin is passed on even if the member point has no rest; CableSway_weight_body later
      // turns a pinned core point into a still rest.
      if (x->pin[p]) x->pin[cp] = 1;
      if (!x->rest[p]) continue;
      // Of several supports the smallest wins, compared by weight, then phase, then value. The
      // outcome therefore does not depend on the order in which members are visited.
      const bool smaller = x->rest_w[p] != x->rest_w[cp]   ? x->rest_w[p] < x->rest_w[cp]
                           : x->rest_p[p] != x->rest_p[cp] ? x->rest_p[p] < x->rest_p[cp]
                                                           : x->rest_v[p] < x->rest_v[cp];
      if (!x->rest[cp] || smaller) {
        x->rest[cp] = 1;
        x->rest_w[cp] = x->rest_w[p], x->rest_p[cp] = x->rest_p[p], x->rest_v[cp] = x->rest_v[p];
      }
    }
  }
}

// Here the work list holds curve indices, not points. Members copy the finished motion of their
// core, so this must follow CableSway_weight_body, which skips them.
void bundle_lerp_body(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  CableSwayContext* x = static_cast<CableSwayContext*>(ctx);
  const int32_t* off = x->curves->offsets.data;
  for (uint64_t k = lo; k < hi; ++k) {
    const uint32_t m = x->work[k];
    if (x->core[m] < 0) continue;
    for (int64_t p = off[m]; p < off[m + 1]; ++p)
      x->rest[p] = CableSway_lerp_point(x, x->core_seg[p], x->core_t[p], uint64_t(p));
  }
}

// Gives each fitting the motion of the cable it sits on. It reads the final weights of hosts from
// any layer, so it can only run once the layer loop is done.
void fitting_body(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  CableSwayContext* x = static_cast<CableSwayContext*>(ctx);
  const Curves* c = x->curves;
  const int32_t* off = c->offsets.data;
  for (uint64_t k = lo; k < hi; ++k) {
    const uint32_t f = x->fittings[k];
    const int64_t parent = x->view.parent[f];
    const CableKeyIndexPair* h = parent ? find_id(x, parent) : nullptr;
    const uint64_t ff = uint64_t(off[f]), fe = uint64_t(off[f + 1]);
    if (h && off[h->value + 1] > off[h->value]) {
      const uint32_t host = h->value;
      // Remembered so that the layer ordinal of the fitting can later be taken from its host.
      x->host[f] = int32_t(host);
      const uint64_t hf = uint64_t(off[host]), he = uint64_t(off[host + 1]);
      uint64_t idx = hf;
      // With the ring flag each point follows the nearest place on the host. Without it the whole
      // fitting copies its first point, so all its points get identical values.
      const bool each = (x->view.flags[f] & kCableFlagRing) != 0;
      for (uint64_t p = ff; p < fe; ++p) {
        if (!each && p > ff) {
          x->weight[p] = x->weight[ff], x->phase[p] = x->phase[ff], x->value[p] = x->value[ff];
          x->span[p] = x->span[ff], x->rest[p] = x->rest[ff];
          continue;
        }
        const float q[3] = {c->positions.x.data[p], c->positions.y.data[p], c->positions.z.data[p]};
        // Only the first point scans the whole host; later ones walk on from the previous result,
        // which keeps long rings cheap.
        idx = p == ff ? CableSway_nearest_point_index(c, hf, he, q) : idx;
        idx = CableSway_nearest_point_local(c, hf, he, idx, q);
        float t = 0.0f;
        const uint64_t seg = CableSway_closest_on_polyline(c, hf, he, idx, q, &t, nullptr);
        x->rest[p] = CableSway_lerp_point(x, seg, t, p);
      }
    } else {
      // Without a usable host the fitting stays still, with a phase drawn from its own id.
      const float ph = CableSway_random(uint64_t(x->view.id[f]), uint32_t(x->options.seed), kCableSwayPhaseSalt);
      for (uint64_t p = ff; p < fe; ++p)
        x->weight[p] = 0.0f, x->phase[p] = ph, x->value[p] = x->random[f], x->span[p] = 0.0f, x->rest[p] = 1;
    }
  }
}

// Rests of one layer group, its points in the work list; 0 when a pass
// grid cannot be built.
int propagate(CableSwayContext* x, int stats) {
  // An empty base grid means cable contacts are off or there are no segments; the ground and mesh
  // rests then stand as they are.
  if (!x->base_grid.level_mask) return 1;
  HeapScope heap;
  uint32_t* segs = heap.alloc_array<uint32_t>(x->segment_count + 1);
  if (!segs) return 0;
  // Pass 0 looks for support on rigid cables and lower layers. Later passes let cables of this
  // layer that already rest hold up their neighbours, one step further each time.
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    x->pass = pass;
    uint64_t asked = x->segment_count;
    if (pass == 0) {
      x->grid = &x->base_grid;
    } else {
      uint64_t n = 0;
      for (uint64_t s = 0; s < x->segment_count; ++s) {
        const uint32_t c = x->seg_cable[s];
        // Lower layers and rigid cables were fully tried in pass 0, so the later grids hold
        // segments of this layer only.
        if (x->cls[c] != 1 || x->view.layer[c] != x->layer) continue;
        const uint32_t a = x->seg_start[s];
        // Both ends must rest, because the support values are interpolated between them.
        if (!x->rest[a] || !x->rest[a + 1]) continue;
        // From pass 2 on, only segments touched by the previous pass can bring news. A point
        // reached in pass 1 has tag 2, which is what pass 2 looks for here.
        if (pass >= 2 && x->tag[a] != pass && x->tag[a + 1] != pass) continue;
        segs[n++] = uint32_t(s);
      }
      if (n == 0) break;
      // A failure leaves the clean-up to the caller, which frees both grids.
      if (!CableSway_build_grid(&x->pass_grid, x->curves, x->seg_start, segs, n, x->base_grid.c0, x->contact))
        return 0;
      x->grid = &x->pass_grid;
      asked = n;
    }
    const double t0 = Clock_wall_ms();
    Parallel_for(0, x->work_count, 256, CableSway_reach_body, x);
    Parallel_for(0, x->work_count, 1024, CableSway_copy_state, x);
    if (stats)
      fprintf(stderr, "CABLE_SWAY_PASS layer %lld pass %d points %zu asked %zu ms %.2f\n", (long long)x->layer, pass,
              size_t(x->work_count), size_t(asked), Clock_wall_ms() - t0);
    bool reached = false;
    uint64_t kept = 0;
    for (uint64_t k = 0; k < x->work_count; ++k) {
      const uint32_t b = x->work[k];
      // The tag is the pass number plus one, so tag 0 from the classification never looks like a
      // point reached in pass 0.
      reached = reached || x->tag[b] == pass + 1;
      // Points that now rest leave the list. Compacting in place works because the write position
      // never gets ahead of the read position.
      if (!x->rest[b]) x->work[kept++] = b;
    }
    x->work_count = kept;
    // Pass 0 may reach nothing and still be followed by pass 1, since ground and mesh rests can be
    // handed on within the layer. After that, a pass without new points ends the search.
    if (pass > 0 && !reached) break;
  }
  x->grid = nullptr;
  return 1;
}

}  // namespace

// A stateless draw: the same key, seed and salt give the same number whatever the thread or call
// order. Different salts keep the phase and value draws of one cable apart.
float CableSway_random(uint64_t key, uint32_t seed, uint64_t salt) {
  const uint64_t a = SplitMix64_mix(key + kG) ^ uint64_t(seed);
  const uint64_t b = SplitMix64_mix(a + kG) + salt;
  const uint64_t d = SplitMix64_mix(b) ^ 0x910A2DEC89025CC1ull;
  // The top 24 bits divided by 2^24 give a float from 0 up to but not including 1, with no
  // rounding, as a float holds 24 significant bits.
  return float(SplitMix64_mix(SplitMix64_mix(d + kG) + kG) >> 40) * (1.0f / 16777216.0f);
}

void CableSway_options_init(CableSwayOptions* o) {
  if (!o) return;
  o->seed = 1;
  // With 2 the colours of all layers are written; 1 limits them to the top layer, 0 to base cables
  // and layer 0.
  o->on = 2;
  o->rest_ground = o->rest_meshes = o->rest_cables = 1;
  o->contact = 0.5f;
  o->min_rest = 0.0f;
  o->measure = 0;
  o->full_length = 1.0f;
  o->reach = 0.5f;
  o->falloff = 1.0f;
  o->stiffness = 0.0f;
  o->vary = 0.2f;
  o->fittings = 1;
  // By default red gets the weight, green the phase and blue the position within the span, as
  // numbered in the switch of run_section.
  o->out_r = 1, o->out_g = 2, o->out_b = 3;
}

// Gives the colour of a point that takes no part in the sway. Channels with no mode keep the base
// colour, the rest flag reads 1 because such a point is at rest, and other modes read 0.
void CableSway_untouched_color(const CableSwayOptions* o, const float base[3], float out[3]) {
  if (!o) {
    for (int k = 0; k < 3; ++k) out[k] = base[k];
    return;
  }
  const int32_t sel[3] = {o->out_r, o->out_g, o->out_b};
  for (int k = 0; k < 3; ++k) {
    const int m = mode_of(sel[k]);
    out[k] = m == 0 ? base[k] : (m == 4 ? 1.0f : 0.0f);
  }
}

// Same as the untouched colour, except that mode 8 gets the share of the first layer entry. With
// four entries that is 0.25, matching (idx + 1) / total for index 0 in run_section; without a
// table it is 1.
void CableSway_base_color(float out[3], const Curves* curves, const CableSwayOptions* o, const float color[3]) {
  CableSway_untouched_color(o, color, out);
  if (!o) return;
  float n = 1.0f;
  CableAttrView v;
  if (curves && Curves_curve_count(curves) && CableBuilder_cable_attrs_get(const_cast<Curves*>(curves), &v)) {
    CableLayerTable t;
    CableLayerTable_build(&v, Curves_curve_count(curves), 1, 1, &t);
    if (t.total) n = float(t.total);
  }
  const int32_t sel[3] = {o->out_r, o->out_g, o->out_b};
  for (int k = 0; k < 3; ++k)
    if (sel[k] == 8) out[k] = 1.0f / n;
}

// Control runs in a fixed order: sort curves into classes, link bundle members to cores, find
// ground and mesh rests, build the segment grid, then solve layers from low to high, place
// fittings and write colours. It returns 1 on success and also when there is nothing to do, and 0
// when an attribute, allocation or grid step fails.
int CableSway_run_section(Curves* curves, const CableSwayOptions* options, const CableScene* scene) {
  const int stats = getenv("BRIM_CABLE_STATS") != nullptr;
  const double t0 = Clock_wall_ms();
  if (!curves || !options) return 0;
  const uint64_t nc = Curves_curve_count(curves), np = Curves_point_count(curves);
  if (nc == 0 || np == 0) return 1;
  CableSwayContext x{};
  x.options = *options;
  CableSwayOptions& o = x.options;
  o.out_r = mode_of(o.out_r), o.out_g = mode_of(o.out_g), o.out_b = mode_of(o.out_b);
  // Leaves before any attribute or colour is added, so a call that selects no channel does not
  // alter the curves.
  if (!o.out_r && !o.out_g && !o.out_b) return 1;
  if (!CableBuilder_cable_attrs_ensure(curves) || curves->radius.count != np) return 0;
  // Missing or mismatched colours are replaced by white, so channels that are not selected read 1
  // afterwards.
  if (VectorArray_length(&curves->colors) != np) {
    if (!VectorArray_resize_fill(&curves->colors, np, Vec3{1, 1, 1})) return 0;
  }
  if (!CableBuilder_cable_attrs_get(curves, &x.view)) return 0;
  x.curves = curves;
  x.curve_count = nc;
  x.point_count = np;
  // Without a scene, up is the y axis and there are neither ground nor mesh contacts.
  x.up[0] = 0, x.up[1] = 1, x.up[2] = 0;
  if (scene) {
    for (int k = 0; k < 3; ++k) x.up[k] = scene->up[k];
    x.ground_on = scene->ground_on;
    x.ground_height = scene->ground_height;
    if (o.rest_meshes && scene->mesh && scene->mesh->bvh) x.bvh = scene->mesh->bvh;
  }
  // Turns the extra margin into a factor on radii: 0.5 becomes 1.5, so cables of radius 0.01 and
  // 0.02 touch up to 0.045 between centre lines. A non-finite setting falls back to 0.5.
  x.contact = (std::isfinite(o.contact) ? std::clamp(o.contact, 0.0f, 20.0f) : 0.5f) + 1.0f;
  const int64_t top = int64_t(CableBuilder_max_layer(curves));
  HeapScope heap;
  x.cls = heap.calloc_array<uint8_t>(nc);
  x.core_flag = heap.calloc_array<uint8_t>(nc);
  x.random = heap.alloc_array<float>(nc);
  x.core = heap.alloc_array<int32_t>(nc);
  x.host = heap.alloc_array<int32_t>(nc);
  x.ids = heap.alloc_array<CableKeyIndexPair>(nc);
  CableKeyIndexPair* mem = heap.alloc_array<CableKeyIndexPair>(nc);
  x.members = heap.alloc_array<uint32_t>(nc);
  x.fittings = heap.alloc_array<uint32_t>(nc);
  CableKeyIndexPair* groups = heap.alloc_array<CableKeyIndexPair>(nc);
  uint32_t* group_curves = heap.alloc_array<uint32_t>(nc);
  x.cable = heap.alloc_array<uint32_t>(np);
  x.pin = heap.alloc_array<uint8_t>(np);
  x.rest = heap.alloc_array<uint8_t>(np);
  x.ground_rest = heap.alloc_array<uint8_t>(np);
  x.next_rest = heap.alloc_array<uint8_t>(np);
  x.tag = heap.calloc_array<uint8_t>(np);
  // One zeroed block is cut into twelve planes of np floats each; adding a plane means changing
  // the 12 here, in the pointer table and in its loop.
  float* block = heap.calloc_array<float>(np * 12);
  x.core_seg = heap.calloc_array<uint32_t>(np);
  x.work = heap.alloc_array<uint32_t>(np);
  if (!x.cls || !x.core_flag || !x.random || !x.core || !x.host || !x.ids || !mem || !x.members || !x.fittings ||
      !groups || !group_curves || !x.cable || !x.pin || !x.rest || !x.ground_rest || !x.next_rest || !x.tag || !block ||
      !x.core_seg || !x.work)
    return 0;
  float** planes[12] = {&x.rest_w, &x.rest_p, &x.rest_v, &x.next_w, &x.next_p, &x.next_v,
                        &x.weight, &x.phase,  &x.value,  &x.span,   &x.arc,    &x.core_t};
  for (int k = 0; k < 12; ++k) *planes[k] = block + uint64_t(k) * np;
  const int32_t* off = curves->offsets.data;
  const int64_t* flags = x.view.flags;
  const uint32_t seed = uint32_t(o.seed);
  uint64_t mc = 0;
  for (uint64_t i = 0; i < nc; ++i) {
    // Fittings and bundle cables with a parent draw from the parent's id, so a whole bundle shares
    // one random value.
    const bool keyed = x.view.parent[i] != 0 && (flags[i] & (kCableFlagNoLayer | kCableFlagBundle));
    x.random[i] = CableSway_random(uint64_t(keyed ? x.view.parent[i] : x.view.id[i]), seed, kCableSwayValueSalt);
    x.core[i] = x.host[i] = -1;
    // Class 0 is left out of all later steps, colours included. Empty curves belong here so that
    // the code for the other classes can count on at least one point.
    if (off[i + 1] == off[i] || (flags[i] & kCableFlagSourceFitting)) {
      x.cls[i] = 0;
    } else if (flags[i] & kCableFlagNoLayer) {
      x.cls[i] = 3;
      x.fittings[x.fitting_count++] = uint32_t(i);
    } else {
      x.cls[i] = (flags[i] & kCableFlagRigid) ? 2 : 1;
      // Only classes 1 and 2 enter the lookup, so a fitting can never be found as a host.
      x.ids[x.id_count++] = {x.view.id[i], uint32_t(i)};
      if (x.cls[i] == 1 && (flags[i] & kCableFlagBundle) && x.view.parent[i] != 0)
        mem[mc++] = {x.view.parent[i], uint32_t(i)};
    }
  }
  auto less = [](const CableKeyIndexPair& a, const CableKeyIndexPair& b) { return CableKeyIndexPair_compare(&a, &b) < 0; };
  std::sort(x.ids, x.ids + x.id_count, less);
  std::sort(mem, mem + mc, less);
  // Each run of equal parent ids is one bundle.
  for (uint64_t a = 0; a < mc;) {
    uint64_t b = a;
    while (b < mc && mem[b].key == mem[a].key) ++b;
    CableKeyIndexPair* parent = const_cast<CableKeyIndexPair*>(find_id(&x, mem[a].key));
    // With no visible parent, the member with the most points stands in as core. The comparison is
    // strict, so ties keep the earlier one: counts of 40, 64 and 64 pick the second.
    if (!parent || (flags[parent->value] & kCableFlagHidden)) {
      uint64_t core = a;
      for (uint64_t k = a + 1; k < b; ++k)
        if (off[mem[k].value + 1] - off[mem[k].value] > off[mem[core].value + 1] - off[mem[core].value]) core = k;
      const uint32_t cc = mem[core].value;
      x.core_flag[cc] = 1;
      for (uint64_t k = a; k < b; ++k)
        if (k != core) x.core[mem[k].value] = int32_t(cc), x.members[x.member_count++] = mem[k].value;
      // The order matters: the hidden parent is dropped first, then its id is pointed at the core.
      // Swapped, the core itself would be dropped. Later lookups of the parent id, such as those
      // of fittings, now land on the core.
      if (parent) x.cls[parent->value] = 0, parent->value = cc;
    } else {
      for (uint64_t k = a; k < b; ++k)
        x.core[mem[k].value] = int32_t(parent->value), x.members[x.member_count++] = mem[k].value;
    }
    a = b;
  }
  // Needs only positions and the core links, and must finish before bundle_merge and
  // bundle_lerp_body read the result.
  if (x.member_count) Parallel_for(0, x.member_count, 4, CableSway_core_points_body, &x);
  for (uint64_t i = 0; i < nc; ++i) {
    if (x.cls[i] != 1 && x.cls[i] != 2) continue;
    const int64_t n = off[i + 1] - off[i];
    if (n >= 2) x.segment_count += uint64_t(n - 1);
    // The widest visible class 1 cable is the reference for stiffness; hidden and rigid cables do
    // not shift it.
    if (x.cls[i] == 1 && !(flags[i] & kCableFlagHidden))
      for (int64_t p = off[i]; p < off[i + 1]; ++p) x.max_radius = std::max(x.max_radius, radius_at(curves, uint64_t(p)));
  }
  Parallel_for(0, nc, 16, classify_body, &x);
  class2_body(&x);
  const double t1 = Clock_wall_ms();
  float c0 = 0.01f;
  bool grid = false;
  if (o.rest_cables && x.segment_count) {
    x.seg_start = heap.alloc_array<uint32_t>(x.segment_count);
    x.seg_cable = heap.alloc_array<uint32_t>(x.segment_count);
    uint32_t* all = heap.alloc_array<uint32_t>(x.segment_count);
    if (!x.seg_start || !x.seg_cable || !all) return 0;
    uint64_t s = 0;
    for (uint64_t i = 0; i < nc; ++i) {
      if (x.cls[i] != 1 && x.cls[i] != 2) continue;
      // A cable with a single point adds no segment, and no segment joins two cables.
      for (int64_t p = off[i]; p + 1 < off[i + 1]; ++p) x.seg_start[s] = uint32_t(p), x.seg_cable[s] = uint32_t(i), ++s;
    }
    x.segment_count = s;
    for (uint64_t k = 0; k < s; ++k) all[k] = uint32_t(k);
    float sample[1024];
    uint64_t ns = 0;
    // Spreads at most 1024 samples evenly: 5000 segments give a step of 5 and 1000 samples.
    const uint64_t step = s / 1024 + 1;
    for (uint64_t k = 0; k < s && ns < 1024; k += step) {
      const uint64_t a = x.seg_start[k];
      float d = 0.0f;
      d = std::max(d, std::fabs(curves->positions.x.data[a + 1] - curves->positions.x.data[a]));
      d = std::max(d, std::fabs(curves->positions.y.data[a + 1] - curves->positions.y.data[a]));
      d = std::max(d, std::fabs(curves->positions.z.data[a + 1] - curves->positions.z.data[a]));
      // The largest axis extent of the segment plus the contact reach on both sides, so about the
      // size of its padded box.
      sample[ns++] = 2.0f * std::max(radius_at(curves, a), radius_at(curves, a + 1)) * x.contact + d;
    }
    std::sort(sample, sample + ns);
    // The median keeps a few very long segments from inflating the cell size. The floor after it
    // also catches NaN, as the negated test is true for it.
    c0 = ns ? sample[ns / 2] : 0.0f;
    if (!(c0 > 1e-4f)) c0 = 1e-4f;
    grid = true;
    if (!CableSway_build_grid(&x.base_grid, curves, x.seg_start, all, s, c0, x.contact)) {
      CableSway_grid_free(&x.base_grid);
      return 0;
    }
  }
  const double t2 = Clock_wall_ms();
  // Layer groups, lowest first.
  uint64_t gc = 0;
  for (uint64_t i = 0; i < nc; ++i)
    if (x.cls[i] == 1) groups[gc++] = {x.view.layer[i], uint32_t(i)};
  std::sort(groups, groups + gc, less);
  uint64_t layer_groups = 0;
  // Low layers must be finished first, because pass 0 reads the final weights of the layers below.
  for (uint64_t a = 0; a < gc;) {
    uint64_t b = a;
    while (b < gc && groups[b].key == groups[a].key) ++b;
    ++layer_groups;
    x.layer = groups[a].key;
    x.work_count = 0;
    for (uint64_t k = a; k < b; ++k) {
      const uint32_t c = groups[k].value;
      group_curves[k - a] = c;
      for (int64_t p = off[c]; p < off[c + 1]; ++p) x.work[x.work_count++] = uint32_t(p);
    }
    if (!propagate(&x, stats)) {
      CableSway_grid_free(&x.base_grid);
      CableSway_grid_free(&x.pass_grid);
      return 0;
    }
    const uint64_t n = b - a;
    // Member contacts have to be on the core before its free spans are measured in the weight
    // step.
    if (x.member_count) bundle_merge(&x, group_curves, n);
    // The list changes meaning here from points to curves. It is large enough, since each class 1
    // cable has at least one point.
    memcpy(x.work, group_curves, size_t(n) * 4);
    x.work_count = n;
    Parallel_for(0, n, 4, CableSway_weight_body, &x);
    if (x.member_count) Parallel_for(0, n, 4, bundle_lerp_body, &x);
    a = b;
  }
  const double t3 = Clock_wall_ms();
  CableSway_grid_free(&x.base_grid);
  CableSway_grid_free(&x.pass_grid);
  if (x.fitting_count) Parallel_for(0, x.fitting_count, 16, fitting_body, &x);
  CableLayerTable table{};
  const bool ordinal = o.out_r == 8 || o.out_g == 8 || o.out_b == 8;
  if (ordinal) CableLayerTable_build(&x.view, nc, 1, 0, &table);
  const int modes[3] = {o.out_r, o.out_g, o.out_b};
  float* channel[3] = {curves->colors.x.data, curves->colors.y.data, curves->colors.z.data};
  // Each curve writes only its own points' colours.
  Parallel_for(0, nc, 256, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      if (!x.cls[i]) continue;
      const bool fitting = x.cls[i] == 3;
      if (fitting && !o.fittings) continue;
      // Skipped curves keep whatever colour they had.
      if (o.on == 1 && x.view.layer[i] != top) continue;
      if (o.on <= 0 && !((flags[i] & kCableFlagBase) || x.view.layer[i] == 0)) continue;
      // Mode 5 uses the cable's own id even inside a bundle, unlike the shared value behind mode
      // 7, which also follows the supports.
      const int64_t key = (fitting && x.view.parent[i]) ? x.view.parent[i] : x.view.id[i];
      const float rnd = CableSway_random(uint64_t(key), seed, kCableSwayValueSalt);
      float ord = 0.0f;
      if (ordinal) {
        // A fitting is ranked by the layer of its host when one was found. Index 2 of 5 entries
        // gives 0.6, and a layer missing from the table gives 0.
        const uint32_t src = (fitting && x.host[i] >= 0) ? uint32_t(x.host[i]) : uint32_t(i);
        const uint32_t idx = CableLayerTable_index(&table, x.view.layer[src], flags[src]);
        ord = (idx == 0xffffffffu || table.total == 0) ? 0.0f : float(idx + 1) / float(table.total);
      }
      for (int64_t p = off[i]; p < off[i + 1]; ++p)
        for (int ch = 0; ch < 3; ++ch) {
          float v;
          switch (modes[ch]) {
            case 1: v = x.weight[p]; break;
            // Keeps only the fraction, so the stored phase lies in 0 to 1.
            case 2: v = x.phase[p] - std::floor(x.phase[p]); break;
            case 3: v = x.span[p]; break;
            case 4: v = x.rest[p] ? 1.0f : 0.0f; break;
            case 5: v = rnd; break;
            case 6: v = (flags[i] & kCableFlagNoLayer) ? 1.0f : 0.0f; break;
            case 7: v = std::clamp(x.value[p], 0.0f, 1.0f); break;
            case 8: v = ord; break;
            // Continues the channel loop, not the switch, so a channel without a mode is never
            // written.
            default: continue;
          }
          channel[ch][p] = v;
        }
    }
  });
  if (stats)
    fprintf(stderr,
            "CABLE_SWAY points %zu segments %zu cell %.4f layers %zu bundle cables %zu classify %.2f grid %.2f "
            "contacts+stretches %.2f rest %.2f ms\n",
            size_t(np), size_t(x.segment_count), double(grid ? c0 : 0.01f), size_t(layer_groups),
            size_t(x.member_count), t1 - t0, t2 - t1, t3 - t2, Clock_wall_ms() - t3);
  return 1;
}

}  // namespace brim
