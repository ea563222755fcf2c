// Card signatures and the card stage: one cut per family of cards laid out
// alike in UV space, run over the pool, then the duplicates.
#include "opacity/cards/cards.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/geometry/boolean/parallel/parallel.h"
#include "opacity/card_cut/card_cut.h"
#include "opacity/card_reuse/card_reuse.h"
#include "opacity/index_map/index_map.h"
#include "opacity/pipeline/pipeline.h"
#include "runtime/arrays/arrays.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Groups cards by a hash of their UV layout, cuts the first card of each group and passes its
// result to the others. Signatures are built from sorted triangle and crease keys, so the order of
// a card's triangles does not matter. Equal hashes are only a hint: the transfer checks the real
// match, and a card that fails it is cut in full. Cutting runs in two parallel passes, and the
// second reads what the first wrote, so the first must finish before it starts.
constexpr uint32_t kNone = UINT32_MAX;
constexpr uint64_t kCreaseSalt = 0xc4ea5e;
constexpr uint64_t kMinParallelCost = 64;
constexpr uint64_t kDuplicateGrain = 8;

// Takes the exact bit pattern, so offsets match only when bitwise equal; 0.0 and -0.0 give
// different signatures.
uint64_t Bits(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

}  // namespace

void OpacityCutCardResult_init(OpacityCutCardResult* r) { *r = OpacityCutCardResult{}; }

void OpacityCutCardResult_move(OpacityCutCardResult* to, OpacityCutCardResult* from) {
  *to = std::move(*from);
  // Moving a struct copies its plain counters, so from is reset to bring those to 0 as well.
  OpacityCutCardResult_init(from);
}

OpacityCutCardParams OpacityCut_card_params(const Source* source, const OpacityCutImage* image, double tolerance,
                                            double margin, double min_angle, uint32_t* cancel, uint8_t emit_quads) {
  OpacityCutCardParams p;
  p.source = source;
  p.image = image;
  p.tolerance = tolerance;
  // The floors take over at small tolerances: 0.1 gives snap 0.35 and edge snap 0.25, while 0.5
  // gives 0.75 and 0.5. The border distance follows the margin up to 2 pixels but never drops
  // below the snap distance: at tolerance 0.5, margins of 0, 1 and 5 give 0.75, 1 and 2.
  p.snap_distance = std::max(1.5 * tolerance, 0.35);
  p.edge_snap_distance = std::max(tolerance, 0.25);
  p.merge_distance = std::max(1.5 * tolerance, 0.35);
  p.border_snap_distance = std::max(std::min(margin, 2.0), std::max(1.5 * tolerance, 0.35));
  p.crease_angle = 12.0;
  p.min_angle = min_angle;
  p.cancel = cancel;
  p.emit_quads = emit_quads != 0;
  return p;
}

void OpacityCut_triangle_normals(const Source* s, std::vector<float>* normals) {
  const Geometry* g = s->geometry;
  normals->assign(3 * size_t(s->triangle_count), 0.0f);
  for (uint32_t t = 0; t < s->triangle_count; ++t) {
    Vec3 p[3];
    for (int k = 0; k < 3; ++k) {
      // A triangle corner names a geometry corner slot, which in turn names the point holding the
      // position.
      const int32_t slot = s->triangles.corners.data[3 * size_t(t) + k];
      p[k] = VectorArray_get(&g->positions, uint64_t(g->corner_points.data[slot]));
    }
    const double ax = double(p[1].x) - p[0].x, ay = double(p[1].y) - p[0].y, az = double(p[1].z) - p[0].z;
    const double bx = double(p[2].x) - p[0].x, by = double(p[2].y) - p[0].y, bz = double(p[2].z) - p[0].z;
    double n[3] = {ay * bz - az * by, az * bx - ax * bz, ax * by - ay * bx};
    const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // Avoids dividing by zero on a degenerate triangle. Its normal stays near zero, so its dot
    // product with any neighbour falls below the crease cosine and the shared edge counts as a
    // crease.
    if (len > 1e-30)
      for (double& c : n) c /= len;
    for (int k = 0; k < 3; ++k) (*normals)[3 * size_t(t) + k] = float(n[k]);
  }
}

uint64_t OpacityCut_card_signature(const Source* s, const std::vector<float>& normals, uint32_t card, uint32_t region,
                                   double offset_u, double offset_v, std::vector<uint64_t>* keys) {
  keys->clear();
  const double crease = std::cos(kOpacityCutCreaseRadians);
  for (uint32_t i = s->card_start[card]; i < s->card_start[card + 1]; ++i) {
    const uint32_t t = s->card_triangles[i];
    keys->push_back(Source_triangle_key(s, t));
    for (int k = 0; k < 3; ++k) {
      const uint32_t e = s->corner_edge[3 * size_t(t) + k];
      const uint32_t o = s->edge_first[e] == t ? s->edge_second[e] : s->edge_first[e];
      // Skips edges with no second triangle or leading to another card. Requiring o to be no
      // smaller than t visits an inner edge from one side only, so its key is not added twice.
      if (o == kNone || o < t || s->triangle_card[o] != card) continue;
      const float* a = &normals[3 * size_t(t)];
      const float* b = &normals[3 * size_t(o)];
      const double dot = double(a[0]) * b[0] + double(a[1]) * b[1] + double(a[2]) * b[2];
      // Cards with the same UV layout but different folds or source faces must not share a cut, so
      // such edges add a key. XOR makes the key independent of which end is low, and the salt sets
      // it apart from a plain XOR of corner keys.
      if (s->triangles.faces.data[t] != s->triangles.faces.data[o] || dot < crease)
        keys->push_back(OpacityCut_mix64(Source_corner_key(s, s->edge_low[e]) ^ Source_corner_key(s, s->edge_high[e]) ^
                                         kCreaseSalt));
    }
  }
  // Triangle order differs between cards, and the chained hash below depends on order.
  std::sort(keys->begin(), keys->end());
  uint64_t h = OpacityCut_mix64((uint64_t(region) << 40) ^ uint64_t(keys->size()));
  h = OpacityCut_mix64(h ^ Bits(offset_u));
  h = OpacityCut_mix64(h ^ Bits(offset_v));
  for (uint64_t k : *keys) h = OpacityCut_mix64(h ^ k);
  return h == ~uint64_t(0) ? 0 : h;
}

void OpacityCut_card_representatives(const Source* s, const std::vector<uint32_t>& card_region,
                                     const std::vector<double>& offset_u, const std::vector<double>& offset_v,
                                     std::vector<uint32_t>* representative, std::vector<uint32_t>* list) {
  std::vector<float> normals;
  OpacityCut_triangle_normals(s, &normals);
  OpacityCutIndexMap map;
  OpacityCutIndexMap_reset(&map, uint64_t(s->card_count) + 1);
  representative->resize(s->card_count);
  list->clear();
  std::vector<uint64_t> keys;
  for (uint32_t j = 0; j < s->card_count; ++j) {
    const uint64_t sig = OpacityCut_card_signature(s, normals, j, card_region[j], offset_u[j], offset_v[j], &keys);
    (*representative)[j] = OpacityCutIndexMap_insert(&map, sig, j);
    if ((*representative)[j] == j) list->push_back(j);
  }
}

void OpacityCut_cut_cards(const std::vector<OpacityCutGroup>& groups, const OpacityCutCardParams& params,
                          const std::vector<uint32_t>& representative, const std::vector<uint32_t>& list,
                          std::vector<OpacityCutCardResult>* results) {
  const Source* s = params.source;
  results->clear();
  // Sized before the parallel passes so that no record moves while workers write; each worker
  // fills only the records of its own cards.
  results->resize(groups.size());
  std::vector<uint64_t> costs(list.size());
  // Triangle count plus one, so even an empty card has a nonzero cost.
  for (size_t i = 0; i < list.size(); ++i) costs[i] = uint64_t(s->card_start[list[i] + 1] - s->card_start[list[i]]) + 1;
  struct Context {
    const std::vector<OpacityCutGroup>* groups;
    const OpacityCutCardParams* params;
    std::vector<OpacityCutCardResult>* results;
    const std::vector<uint32_t>* order;
    brim_parallel::LoopState* state;
  };
  brim_parallel::LoopState state;
  Context ctx{&groups, &params, results, &list, &state};
  const ParallelItemOptions items{costs.data(), nullptr, 1, kMinParallelCost, 0};
  // Captures nothing and gets its state through the context pointer. The index range counts
  // positions in list, so each one is translated to a card number first.
  auto cut_body = [](void* p, uint32_t, uint64_t lo, uint64_t hi) {
    Context* c = static_cast<Context*>(p);
    brim_parallel::run_chunk_unpolled(*c->state, [&] {
      for (uint64_t i = lo; i < hi; ++i) {
        const uint32_t card = (*c->order)[i];
        OpacityCut_cut_card(&(*c->groups)[card], c->params, &(*c->results)[card]);
      }
    });
  };
  Parallel_for_each_weighted(list.size(), &items, cut_body, &ctx);
  // Failures must surface here, before the duplicates read results that a failed worker may have
  // left incomplete.
  state.rethrow_if_failed();
  brim_parallel::LoopState dup_state;
  Parallel_for(0, groups.size(), kDuplicateGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    brim_parallel::run_chunk_unpolled(dup_state, [&] {
      for (uint64_t c = lo; c < hi; ++c) {
        const uint32_t r = representative[c];
        // Representatives were finished in the first pass. Skipping them also keeps their records
        // read-only while other workers copy from them.
        if (r == c) continue;
        if (!OpacityCut_reuse_card(s, &(*results)[r], uint32_t(c), &(*results)[c]))
          OpacityCut_cut_card(&groups[c], &params, &(*results)[c]);
      }
    });
  });
  dup_state.rethrow_if_failed();
}

}  // namespace brim
