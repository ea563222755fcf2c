// The hold pass of one curve: held points take their items' sampled
// offsets, free points blend the offsets of the anchors on either side and
// fade them out over the falloff.
#include <cmath>

#include "cables/mesh_queries/cable_mesh_queries.h"
#include "cables/wrap_holds/cable_wrap_holds.h"

namespace brim {
namespace {

// Slack at both ends of an item's arc span, so that a point on an end sample still counts as held
// after rounding.
constexpr float kHoldSpanEps = 0.000001f;
// Stands for "no anchor on this side". Distances are compared with the lower kHoldFarTest, not
// tested for equality.
constexpr float kHoldFar = 3e38f;
constexpr float kHoldFarTest = 1e30f;
constexpr float kHoldMinFalloff = 0.0001f;
// An item without a falloff fades over four times its offset length: a move of 0.05 fades over
// 0.2.
constexpr float kHoldFalloffPerOffset = 4.0f;
constexpr uint8_t kFree = 0, kHeld = 1, kPinned = 2;

// Expects x from 0 to 1, so callers clamp first.
inline float Smoothstep(float x) { return x * x * (3.0f - 2.0f * x); }
inline float Clamp01(float x) { return std::fmin(1.0f, std::fmax(0.0f, x)); }
inline float Len3(const float* o) { return std::sqrt(o[0] * o[0] + o[1] * o[1] + o[2] * o[2]); }

// The falloff of an item: its own, or from its largest offset when unset.
float ItemReach(const CableWrapHolds* h, int32_t item, float base) {
  const float f = h->falloff[item];
  if (f > 0.0f) return std::fmax(base, f);
  float most = 0.0f;
  for (uint32_t k = 0; k < h->samples[item]; ++k) most = std::fmax(most, Len3(h->sample_offset + 3 * (h->first[item] + k)));
  return std::fmax(base, kHoldFalloffPerOffset * most);
}

// The passes build on each other: classify the points, pin those inside rings, find the anchors on
// both sides, move, then push out of the mesh. Ring tests see the positions before the move, and
// arc lengths come from the view throughout.
void HoldCurve(const CableWrapHoldContext* ctx, uint32_t curve) {
  const CableWrapHolds* h = ctx->holds;
  const CableWrapCurves* view = ctx->view;
  Curves* c = ctx->curves;
  if (h->head == nullptr || h->head[curve] < 0) return;
  int32_t items[kCableWrapHoldChain];
  uint32_t n_items = 0;
  // The chain runs from the newest item back, so past the limit it is the oldest items that are
  // left out.
  for (int32_t it = h->head[curve]; it >= 0 && n_items < kCableWrapHoldChain; it = h->next[it]) items[n_items++] = it;
  auto start_arc = [&](int32_t it) { return h->sample_arc[h->first[it]]; };
  // Insertion sort by first arc length. Items with equal starts keep their chain order, newest
  // first.
  for (uint32_t i = 1; i < n_items; ++i) {
    const int32_t x = items[i];
    uint32_t j = i;
    for (; j > 0 && start_arc(items[j - 1]) > start_arc(x); --j) items[j] = items[j - 1];
    items[j] = x;
  }
  const uint32_t lo = uint32_t(c->offsets.data[curve]), hi = uint32_t(c->offsets.data[curve + 1]);
  const uint32_t n = hi - lo;
  if (n == 0) return;
  // One block: ten floats, an item index and a state per point.
  uint8_t* block = static_cast<uint8_t*>(Heap_alloc(uint64_t(n) * 45));
  if (block == nullptr) return;
  // Ten floats, one index and one state byte make the 45 bytes per point. The bytes come last so
  // that the four-byte arrays stay aligned for every n.
  float* ld = reinterpret_cast<float*>(block);
  float* rd = ld + n;
  float* lf = rd + n;
  float* rf = lf + n;
  float* lo3 = rf + n;  // own or left offset
  float* ro3 = lo3 + 3 * uint64_t(n);
  int32_t* item = reinterpret_cast<int32_t*>(ro3 + 3 * uint64_t(n));
  uint8_t* state = reinterpret_cast<uint8_t*>(item + n);
  const float* arc = view->arc_length + lo;
  const float* pin = view->attrs.pin + lo;
  float* X = c->positions.x.data + lo;
  float* Y = c->positions.y.data + lo;
  float* Z = c->positions.z.data + lo;
  const float base = ctx->falloff_base;
  for (uint32_t p = 0; p < n; ++p) {
    state[p] = kFree;
    item[p] = -1;
    lo3[3 * p] = lo3[3 * p + 1] = lo3[3 * p + 2] = 0.0f;
    // Kind 0 is searched before kind 1, so a lane hold wins wherever both cover the point. Within
    // a kind the item that starts first wins.
    for (uint8_t kind = 0; kind < 2 && item[p] < 0; ++kind) {
      for (uint32_t k = 0; k < n_items; ++k) {
        const int32_t it = items[k];
        if (h->kind[it] != kind || h->samples[it] == 0) continue;
        const float a0 = h->sample_arc[h->first[it]], a1 = h->sample_arc[h->first[it] + h->samples[it] - 1];
        if (a0 - kHoldSpanEps <= arc[p] && arc[p] <= a1 + kHoldSpanEps) {
          state[p] = kHeld;
          item[p] = it;
          CableWrap_holds_sample(h, uint64_t(it), arc[p], lo3 + 3 * p);
          break;
        }
      }
    }
    // A pin overrides a hold, except on child curves. item[p] is kept, so the sweeps still read
    // that item's falloff at this anchor.
    if (!view->child[curve] && pin[p] >= 0.5f) {
      state[p] = kPinned;
      lo3[3 * p] = lo3[3 * p + 1] = lo3[3 * p + 2] = 0.0f;
    }
  }
  if (ctx->ring_count > 0) {
    for (uint32_t p = 0; p < n; ++p) {
      if (state[p] == kPinned) continue;
      // Held points are always tested against the rings, free ones only within reach of an item: a
      // span of 1.0 to 1.5 with a reach of 0.2 covers 0.8 to 1.7.
      bool test = state[p] == kHeld;
      for (uint32_t k = 0; k < n_items && !test; ++k) {
        const int32_t it = items[k];
        if (h->samples[it] == 0) continue;
        const float L = ItemReach(h, it, base);
        const float a0 = h->sample_arc[h->first[it]], a1 = h->sample_arc[h->first[it] + h->samples[it] - 1];
        test = a0 - L <= arc[p] && arc[p] <= a1 + L;
      }
      const float q[3] = {X[p], Y[p], Z[p]};
      if (test && CableWrapRings_contains(ctx->rings, c, q)) {
        // The point becomes an anchor with zero offset, so its free neighbours ease towards no
        // movement.
        state[p] = kPinned;
        lo3[3 * p] = lo3[3 * p + 1] = lo3[3 * p + 2] = 0.0f;
      }
    }
  }
  // Anchors are held or pinned points; free points take the nearest anchor
  // on each side.
  float anchor_arc = 0.0f, anchor_off[3] = {0, 0, 0}, anchor_fall = 0.0f;
  bool have = false;
  for (uint32_t p = 0; p < n; ++p) {
    if (state[p] != kFree) {
      have = true;
      anchor_arc = arc[p];
      for (int k = 0; k < 3; ++k) anchor_off[k] = lo3[3 * p + k];
      anchor_fall = item[p] >= 0 ? h->falloff[item[p]] : 0.0f;
      ld[p] = 0.0f;
      lf[p] = anchor_fall;
      continue;
    }
    // Before the first anchor the distance is kHoldFar and the offset zero, so this side adds
    // nothing.
    ld[p] = have ? arc[p] - anchor_arc : kHoldFar;
    for (int k = 0; k < 3; ++k) lo3[3 * p + k] = anchor_off[k];
    lf[p] = anchor_fall;
  }
  have = false;
  anchor_fall = 0.0f;
  anchor_off[0] = anchor_off[1] = anchor_off[2] = 0.0f;
  // The test runs before the decrement, so p goes from n - 1 down to 0 and the unsigned counter
  // ends the loop cleanly.
  for (uint32_t p = n; p-- > 0;) {
    if (state[p] != kFree) {
      have = true;
      anchor_arc = arc[p];
      // The first sweep overwrote lo3 at free points only, so anchors still hold their own offsets
      // here.
      for (int k = 0; k < 3; ++k) anchor_off[k] = lo3[3 * p + k];
      anchor_fall = item[p] >= 0 ? h->falloff[item[p]] : 0.0f;
      rd[p] = 0.0f;
      for (int k = 0; k < 3; ++k) ro3[3 * p + k] = anchor_off[k];
      rf[p] = anchor_fall;
      continue;
    }
    rd[p] = have ? anchor_arc - arc[p] : kHoldFar;
    for (int k = 0; k < 3; ++k) ro3[3 * p + k] = anchor_off[k];
    rf[p] = anchor_fall;
  }
  const CableScene* scene = ctx->scene;
  const bool ground = scene != nullptr && scene->ground_on;
  for (uint32_t p = 0; p < n; ++p) {
    if (state[p] == kPinned) continue;
    float m[3];
    if (state[p] == kHeld) {
      for (int k = 0; k < 3; ++k) m[k] = lo3[3 * p + k];
    } else {
      // An anchor without a falloff uses four times its offset length. The minimum keeps the
      // divisions below away from zero.
      const float P = std::fmax(std::fmax(base, lf[p] > 0.0f ? lf[p] : kHoldFalloffPerOffset * Len3(lo3 + 3 * p)),
                                kHoldMinFalloff);
      const float R = std::fmax(std::fmax(base, rf[p] > 0.0f ? rf[p] : kHoldFalloffPerOffset * Len3(ro3 + 3 * p)),
                                kHoldMinFalloff);
      const bool lnear = ld[p] < kHoldFarTest, rnear = rd[p] < kHoldFarTest;
      // The weight falls from 1 at the anchor to 0 at the falloff. With ld = 0.05 and P = 0.2 the
      // ratio is 0.25, its smoothstep 0.15625 and the weight 0.84375.
      const float U = lnear ? 1.0f - Smoothstep(Clamp01(ld[p] / P)) : 0.0f;
      const float W = rnear ? 1.0f - Smoothstep(Clamp01(rd[p] / R)) : 0.0f;
      // Blend from the left offset (0) to the right one (1), taking the only side present if one
      // is missing. With no anchors both weights are 0 and the point stays. The 1e-12 covers two
      // anchors at the same arc length.
      const float Xb = lnear && rnear ? Smoothstep(Clamp01(ld[p] / std::fmax(ld[p] + rd[p], 1e-12f))) : (lnear ? 0.0f : 1.0f);
      const float s = std::fmax(U, W);
      for (int k = 0; k < 3; ++k) m[k] = (lo3[3 * p + k] + Xb * (ro3[3 * p + k] - lo3[3 * p + k])) * s;
    }
    X[p] += m[0];
    Y[p] += m[1];
    Z[p] += m[2];
    if (ground) {
      const uint64_t g = uint64_t(lo) + p;
      const float r = g < c->radius.count ? c->radius.data[g] : kCableWrapMissingRadius;
      // How far the point's underside lies below the ground along up: radius 0.02, ground height 0
      // and point height 0.005 give a lift of 0.015. Pinned points never get here.
      const float lift = r + scene->ground_height - (X[p] * ctx->up[0] + Y[p] * ctx->up[1] + Z[p] * ctx->up[2]);
      if (lift > 0.0f) {
        X[p] += lift * ctx->up[0];
        Y[p] += lift * ctx->up[1];
        Z[p] += lift * ctx->up[2];
      }
    }
  }
  if (scene != nullptr && scene->mesh != nullptr) {
    for (uint32_t p = 0; p < n;) {
      // Only free points closer than base to an anchor are pushed out of the mesh; held and pinned
      // points keep their places.
      if (state[p] != kFree || !(ld[p] < base || rd[p] < base)) {
        ++p;
        continue;
      }
      uint32_t e = p;
      while (e < n && state[e] == kFree && (ld[e] < base || rd[e] < base)) ++e;
      const uint64_t g = uint64_t(lo) + p;
      const float r = g < c->radius.count ? c->radius.data[g] : kCableWrapMissingRadius;
      // Each run of neighbouring points goes in one call, with the radius of its first point used
      // for the whole run.
      CableBuilder_push_out_all(scene, r, X + p, Y + p, Z + p, e - p);
      p = e;
    }
  }
  Heap_free(block);
}

}  // namespace

void CableWrap_hold_body(void* context, uint32_t, uint64_t first, uint64_t end) {
  const CableWrapHoldContext* ctx = static_cast<const CableWrapHoldContext*>(context);
  // The range is cut to the list length. Moves are added to the positions, so a curve listed twice
  // would move twice.
  for (uint64_t i = first; i < end && i < ctx->curve_list_count; ++i) HoldCurve(ctx, ctx->curve_list[i]);
}

}  // namespace brim
