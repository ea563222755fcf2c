// The residual transport searches: breadth-first chains of triangles that
// carry a residual, one lattice unit at a time, to the boundary, to a
// residual it cancels or merges with, or into a singular triangle.
#include <cstdio>
#include <cstdlib>

#include "quad/quad_cancel/quad_cancel.h"
#include "quad/quad_carrier/quad_carrier.h"
#include "quad/quad_lattice/quad_lattice.h"
#include "runtime/os/os.h"

namespace brim {
namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;
// Lies outside the corner range 0..2, so a root is never barred from any of its three sides, and
// the area test reads it as no adjustment.
constexpr uint8_t kRootSlot = 3;
// Bounded by the 64-bit masks of the leftover pass, where source k owns bit k; a larger value
// would shift past the mask width.
constexpr uint32_t kLeftoverSources = 64;
constexpr uint64_t kStuckStateLimit = 100000;

// Adds the packed halves separately, so a carry out of the low component never reaches the high
// one. The sums are unsigned, so overflow wraps instead of being undefined.
uint64_t Add(uint64_t a, uint64_t b) {
  return QuadLattice_pack(static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)),
                          static_cast<int32_t>(static_cast<uint32_t>(a >> 32) + static_cast<uint32_t>(b >> 32)));
}
// Two's complement in each half: (1, -2) inverts to (-2, 1), and adding (1, 1) gives (-1, 2).
uint64_t Negate(uint64_t a) { return Add(~a, QuadLattice_pack(1, 1)); }
// Widened before taking the magnitude, because the lowest 32-bit value has no positive 32-bit
// counterpart.
int64_t Abs(int32_t x) { return std::llabs(static_cast<int64_t>(x)); }
int64_t L1(uint64_t a) { return Abs(QuadLattice_u(a)) + Abs(QuadLattice_v(a)); }
int64_t Max(uint64_t a) {
  const int64_t x = Abs(QuadLattice_u(a)), y = Abs(QuadLattice_v(a));
  return x > y ? x : y;
}

// One step of a breadth-first chain: value has entered triangle through corner slot and must leave
// by another corner, or be absorbed. Following parent leads back to the root, whose parent is -1
// and whose slot is kRootSlot. Nodes refer to each other by index, so growth of the node vector
// does not break the links.
struct Node {
  uint32_t triangle;
  uint8_t slot;
  // Index into the leftover pass's source list; the other searches leave it 0.
  uint8_t source;
  uint64_t value;
  int32_t parent;
  uint32_t exit;  // corner of the parent's triangle crossed to reach this node
  uint32_t root;
};

// The value entering the twin's triangle when an edge changes by delta.
uint64_t Entering(const QuadLattice* l, uint32_t twin, uint64_t delta) {
  const uint64_t turned = QuadLattice_rotate(delta, l->corner_rotations[twin]);
  return l->corner_signs[twin] == 1 ? turned : Negate(turned);
}

// Exit check of a node through corner b of its triangle.
bool ExitPasses(const QuadCancelContext* ctx, const Node& n, uint32_t b, bool partial) {
  const QuadLattice* l = ctx->lattice;
  const uint32_t c = 3 * n.triangle + b;
  const uint32_t e = l->corner_edges[c];
  if (!QuadCancel_edge_rule(l, e, Add(l->edge_translations[e], QuadLattice_corner_delta(l, c, n.value)), ctx->relaxc))
    return false;
  if (partial) return true;
  return QuadLattice_triangle_area_ok(l, n.triangle, n.slot, n.value, b, n.value, ctx->relaxc);
}

// Decides whether residual r of g may take the entering value. An exact cancel must also leave g
// with a passing area. From mode 1 a merge is enough if something cancels and the sum stays within
// one step per component: (1, 0) plus (-1, 1) gives (0, 1), length 1 against 3. Mode 2 also joins
// two perpendicular units: (1, 0) plus (0, 1) gives (1, 1), which mode 1 refuses because 2 is not
// less than 2.
bool Accepts(const QuadCancelContext* ctx, uint32_t g, uint32_t slot, uint64_t entering, uint32_t mode) {
  const uint64_t r = ctx->residuals[g];
  const uint64_t n = Add(r, entering);
  if (n == 0) return QuadLattice_triangle_area_ok(ctx->lattice, g, slot, entering, 3, 0, ctx->relaxc);
  if (mode >= 1 && L1(n) < L1(r) + L1(entering) && Max(n) < 2) return true;
  return mode == 2 && Max(n) == 1 && L1(n) == 2 && L1(r) == 1 && L1(entering) == 1;
}

// Lowers the vector of corner c by w; the triangle across the edge changes with the same write,
// since both read this translation.
void AddToEdge(QuadLattice* l, uint32_t c, uint64_t w) {
  const uint32_t e = l->corner_edges[c];
  l->edge_translations[e] = Add(l->edge_translations[e], QuadLattice_corner_delta(l, c, w));
}

// Applies the chain ending at node i and lists its triangles.
void ApplyChain(QuadCancelContext* ctx, const std::vector<Node>& nodes, int32_t i, std::vector<uint32_t>* list) {
  for (int32_t k = i; k >= 0; k = nodes[k].parent) {
    list->push_back(nodes[k].triangle);
    if (nodes[k].parent >= 0) AddToEdge(ctx->lattice, nodes[k].exit, nodes[nodes[k].parent].value);
  }
}

// The same chain, recording the translations it changes for a restore.
void ApplyChainRecorded(QuadCancelContext* ctx, const std::vector<Node>& nodes, int32_t i) {
  QuadLattice* l = ctx->lattice;
  for (int32_t k = i; nodes[k].parent >= 0; k = nodes[k].parent) {
    const uint32_t e = l->corner_edges[nodes[k].exit];
    ctx->changes.emplace_back(e, l->edge_translations[e]);
    AddToEdge(l, nodes[k].exit, nodes[nodes[k].parent].value);
  }
}

void RestoreChanges(QuadCancelContext* ctx) {
  // Runs backwards so that an edge recorded more than once ends at its oldest value.
  for (size_t k = ctx->changes.size(); k-- > 0;) ctx->lattice->edge_translations[ctx->changes[k].first] = ctx->changes[k].second;
  ctx->changes.clear();
}

// Tells whether an accepted move has already altered a triangle of this chain since the search
// walked it; the rule and area checks made along the way then no longer describe the lattice.
bool ChainTouched(const std::vector<Node>& nodes, int32_t i, const std::vector<uint8_t>& touched) {
  for (int32_t k = i; k >= 0; k = nodes[k].parent) {
    if (touched[nodes[k].triangle]) return true;
  }
  return false;
}

// True for a root that carries only a unit of a larger residual. With residual (3, 1) the value is
// (1, 0), so (2, 1) stays behind and the triangle does not close.
bool PartialRoot(const QuadCancelContext* ctx, const Node& n) {
  return n.parent < 0 && n.value != ctx->residuals[n.triangle];
}

}  // namespace

// Must follow the translation edits of an accepted move, since the searches read the stored
// residuals. Duplicates in the list do no harm, because each entry is recomputed from the lattice.
// The hook runs last, when the residuals are up to date, and the emptied list can serve the next
// move.
void QuadCancel_refresh_residuals(std::vector<uint32_t>* triangles, std::vector<uint8_t>* touched,
                                  QuadCancelContext* ctx) {
  for (uint32_t f : *triangles) {
    ctx->residuals[f] = ctx->lattice->singular_flags[f] ? 0 : QuadLattice_triangle_residual(ctx->lattice, f);
    if (touched) (*touched)[f] = 1;
  }
  triangles->clear();
  if (ctx->hook) ctx->hook(ctx, ctx->hook_user);
}

// Grows chains from all residual triangles at once in a shared queue, so shorter chains are tried
// first. node_of gives each triangle at most one live node, which keeps the live trees disjoint
// and lets two chains recognise each other where they meet. A root stops after one successful move
// of its own; what is left of a larger residual waits for another pass.
uint32_t QuadCancel_multi_pass(QuadCancelContext* ctx, uint32_t mode) {
  QuadLattice* l = ctx->lattice;
  const QuadCarrier* carrier = ctx->carrier;
  const uint32_t F = ctx->triangle_count;
  std::vector<int32_t> node_of(F, -1);
  std::vector<uint8_t> done(F, 0), touched(F, 0);
  std::vector<Node> nodes;
  std::vector<uint32_t> list;
  for (uint32_t f = 0; f < F; ++f) {
    if (ctx->residuals[f] == 0) continue;
    node_of[f] = static_cast<int32_t>(nodes.size());
    nodes.push_back({f, kRootSlot, 0, QuadCancel_carried_value(ctx->residuals[f]), -1, kNone, f});
  }
  uint32_t count = 0;
  for (size_t i = 0; i < nodes.size(); ++i) {
    // Copied, because the push below may reallocate the vector.
    const Node n = nodes[i];
    // A root that has moved, or whose residual has since vanished, leaves its queued nodes behind;
    // they are dropped here.
    if (done[n.root] || ctx->residuals[n.root] == 0) continue;
    const bool partial = PartialRoot(ctx, n);
    for (uint32_t b = 0; b < 3; ++b) {
      if (b == n.slot || !ExitPasses(ctx, n, b, partial)) continue;
      const uint32_t c = 3 * n.triangle + b;
      const int32_t twin = carrier->twins[c];
      // No triangle lies beyond a boundary edge, so the value leaves the mesh without opening
      // another triangle.
      if (twin < 0) {
        ApplyChain(ctx, nodes, static_cast<int32_t>(i), &list);
        AddToEdge(l, c, n.value);
        done[n.root] = 1;
        QuadCancel_refresh_residuals(&list, &touched, ctx);
        ++count;
        break;
      }
      const uint32_t g = static_cast<uint32_t>(twin) / 3, slot = static_cast<uint32_t>(twin) % 3;
      // Singular triangles store a zero residual whatever their corners sum to, so they must not
      // be mistaken for closed ones. Touched triangles have already changed in this pass and are
      // not entered again.
      if (l->singular_flags[g] || touched[g]) continue;
      const uint64_t w = Entering(l, static_cast<uint32_t>(twin), QuadLattice_corner_delta(l, c, n.value));
      // Another residual is an end point or a wall here: if it does not accept the value, the
      // chain does not pass through it.
      if (ctx->residuals[g] != 0 && g != n.root) {
        if (!Accepts(ctx, g, slot, w, mode)) continue;
        ApplyChain(ctx, nodes, static_cast<int32_t>(i), &list);
        AddToEdge(l, c, n.value);
        list.push_back(g);
        done[n.root] = 1;
        QuadCancel_refresh_residuals(&list, &touched, ctx);
        if (ctx->residuals[g] == 0) done[g] = 1;
        ++count;
        break;
      }
      const int32_t k = node_of[g];
      // The triangle is free, or held by a tree that has ended, so this tree takes it over.
      if (k < 0 || done[nodes[k].root] || ctx->residuals[nodes[k].root] == 0) {
        node_of[g] = static_cast<int32_t>(nodes.size());
        nodes.push_back({g, static_cast<uint8_t>(slot), 0, w, static_cast<int32_t>(i), c, n.root});
        continue;
      }
      const Node& other = nodes[k];
      // Two trees meet in g with opposite values, such as (1, 0) and (-1, 0), so g stays closed
      // once both chains are applied. The area test adds other.value at its entry corner and
      // subtracts -w at this one, which amounts to adding w. A root is excluded, because nothing
      // entered it through a corner.
      if (other.root != n.root && other.parent >= 0 && other.value == Negate(w) &&
          QuadLattice_triangle_area_ok(l, g, other.slot, other.value, slot, Negate(w), ctx->relaxc)) {
        const uint32_t other_root = other.root;
        ApplyChain(ctx, nodes, static_cast<int32_t>(i), &list);
        AddToEdge(l, c, n.value);
        ApplyChain(ctx, nodes, k, &list);
        done[n.root] = 1;
        done[other_root] = 1;
        QuadCancel_refresh_residuals(&list, &touched, ctx);
        ++count;
        break;
      }
    }
  }
  return count;
}

// Searches from up to 64 residuals, but lets their regions overlap: visited holds one bit per
// source for each triangle, so a source blocked by another's tree in the multi pass can pass
// through here. Overlap means that one source's move can spoil another's chain, hence the
// ChainTouched checks before each move.
uint32_t QuadCancel_leftover_pass(QuadCancelContext* ctx, uint32_t mode) {
  QuadLattice* l = ctx->lattice;
  const QuadCarrier* carrier = ctx->carrier;
  const uint32_t F = ctx->triangle_count;
  std::vector<uint32_t> sources;
  for (uint32_t f = 0; f < F && sources.size() < kLeftoverSources; ++f) {
    if (ctx->residuals[f] != 0) sources.push_back(f);
  }
  if (sources.empty()) return 0;
  std::vector<uint64_t> visited(F, 0);
  std::vector<int32_t> node_of(F, -1);
  std::vector<uint8_t> touched(F, 0);
  uint64_t done = 0;
  std::vector<Node> nodes;
  std::vector<uint32_t> list;
  for (uint32_t k = 0; k < sources.size(); ++k) {
    const uint32_t f = sources[k];
    visited[f] |= 1ull << k;
    node_of[f] = static_cast<int32_t>(nodes.size());
    nodes.push_back({f, kRootSlot, static_cast<uint8_t>(k), QuadCancel_carried_value(ctx->residuals[f]), -1, kNone, f});
  }
  // Up to 64 sources could each visit all F triangles; this cap keeps the shared queue at twice
  // the triangle count and ends the pass when reached.
  const size_t node_limit = 2ull * F;
  uint32_t count = 0;
  for (size_t i = 0; i < nodes.size() && nodes.size() < node_limit; ++i) {
    const Node n = nodes[i];
    const uint64_t bit = 1ull << n.source;
    if (done & bit) continue;
    const bool partial = PartialRoot(ctx, n);
    for (uint32_t b = 0; b < 3; ++b) {
      if (b == n.slot || !ExitPasses(ctx, n, b, partial)) continue;
      const uint32_t c = 3 * n.triangle + b;
      const int32_t twin = carrier->twins[c];
      if (twin < 0) {
        // The stale chain would be the same for any other exit of this node, so the node is given
        // up.
        if (ChainTouched(nodes, static_cast<int32_t>(i), touched)) break;
        ApplyChain(ctx, nodes, static_cast<int32_t>(i), &list);
        AddToEdge(l, c, n.value);
        done |= bit;
        QuadCancel_refresh_residuals(&list, &touched, ctx);
        ++count;
        break;
      }
      const uint32_t g = static_cast<uint32_t>(twin) / 3, slot = static_cast<uint32_t>(twin) % 3;
      if (l->singular_flags[g] || touched[g] || (visited[g] & bit)) continue;
      const uint64_t w = Entering(l, static_cast<uint32_t>(twin), QuadLattice_corner_delta(l, c, n.value));
      // Unlike in the multi pass, a residual that does not accept the value is no wall: control
      // falls through and the chain may continue across g.
      if (ctx->residuals[g] != 0 && g != n.root && Accepts(ctx, g, slot, w, mode) &&
          !ChainTouched(nodes, static_cast<int32_t>(i), touched)) {
        ApplyChain(ctx, nodes, static_cast<int32_t>(i), &list);
        AddToEdge(l, c, n.value);
        list.push_back(g);
        done |= bit;
        // If g is itself a source it is retired too, even when a merge leaves it a residual,
        // because its queued nodes carry the value it had before.
        for (uint32_t k = 0; k < sources.size(); ++k) {
          if (sources[k] == g) done |= 1ull << k;
        }
        QuadCancel_refresh_residuals(&list, &touched, ctx);
        ++count;
        break;
      }
      const int32_t k = node_of[g];
      if (k >= 0) {
        const Node& other = nodes[k];
        const uint64_t other_bit = 1ull << other.source;
        if (other.source != n.source && !(done & other_bit) && other.parent >= 0 && other.value == Negate(w) &&
            QuadLattice_triangle_area_ok(l, g, other.slot, other.value, slot, Negate(w), ctx->relaxc) &&
            !ChainTouched(nodes, static_cast<int32_t>(i), touched) && !ChainTouched(nodes, k, touched)) {
          ApplyChain(ctx, nodes, static_cast<int32_t>(i), &list);
          AddToEdge(l, c, n.value);
          ApplyChain(ctx, nodes, k, &list);
          done |= bit | other_bit;
          QuadCancel_refresh_residuals(&list, &touched, ctx);
          ++count;
          break;
        }
      }
      visited[g] |= bit;
      // The first live node in a triangle remains the partner that others can meet; later sources
      // still get their own nodes but are not registered.
      if (k < 0 || (done & (1ull << nodes[k].source))) node_of[g] = static_cast<int32_t>(nodes.size());
      nodes.push_back({g, static_cast<uint8_t>(slot), n.source, w, static_cast<int32_t>(i), c, n.root});
      if (nodes.size() >= node_limit) break;
    }
  }
  return count;
}

// Moves the three vertices of t together, which leaves the edges among them alone and changes only
// those leading outward. The edits are made in place, then checked, and undone on failure. On
// success the stored residuals are still the old ones, so the caller must refresh. The context's
// change list is cleared on entry, so a caller with pending records must move them elsewhere
// first.
bool QuadCancel_try_triangle_step(QuadCancelContext* ctx, uint32_t t, uint64_t m, uint32_t g) {
  QuadLattice* l = ctx->lattice;
  const uint32_t* corners = ctx->carrier->corners.data();
  const uint32_t v[3] = {corners[3 * t], corners[3 * t + 1], corners[3 * t + 2]};
  // The step turned into the next vertex's frame along the corner edge.
  auto turn = [&](uint32_t corner, uint32_t from, uint64_t step) {
    const uint32_t e = l->corner_edges[corner];
    const uint32_t r = l->edge_endpoints[2 * e] == from ? l->edge_rotations[e] : (4u - l->edge_rotations[e]) & 3u;
    return QuadLattice_rotate(step, r);
  };
  uint64_t steps[3];
  steps[0] = m;
  steps[1] = turn(3 * t, v[0], steps[0]);
  steps[2] = turn(3 * t + 1, v[1], steps[1]);
  ctx->changes.clear();
  for (uint32_t j = 0; j < 3; ++j) {
    for (uint32_t k = ctx->vertex_edge_offsets[v[j]]; k < ctx->vertex_edge_offsets[v[j] + 1]; ++k) {
      const uint32_t e = ctx->vertex_edges[k];
      const uint32_t a = l->edge_endpoints[2 * e], b = l->edge_endpoints[2 * e + 1];
      const uint32_t other = a == v[j] ? b : a;
      if (other == v[0] || other == v[1] || other == v[2]) continue;
      // The change is expressed in the first endpoint's frame: moving that endpoint subtracts its
      // step, while moving the second adds its step turned back by the inverse rotation.
      const uint64_t delta = a == v[j] ? Negate(steps[j]) : QuadLattice_rotate(steps[j], (4u - l->edge_rotations[e]) & 3u);
      ctx->changes.emplace_back(e, l->edge_translations[e]);
      l->edge_translations[e] = Add(l->edge_translations[e], delta);
    }
  }
  bool ok = true;
  for (const auto& ch : ctx->changes) {
    if (!QuadCancel_edge_rule(l, ch.first, l->edge_translations[ch.first], ctx->relaxc)) {
      ok = false;
      break;
    }
  }
  if (ok) {
    // A new stamp value empties the visited set without clearing the array. Triangles sharing
    // several of the three vertices would otherwise be listed repeatedly.
    ++ctx->stamp_counter;
    ctx->scratch_triangles.clear();
    for (uint32_t j = 0; j < 3; ++j) {
      for (uint32_t k = ctx->vertex_triangle_offsets[v[j]]; k < ctx->vertex_triangle_offsets[v[j] + 1]; ++k) {
        const uint32_t f = ctx->vertex_triangles[k];
        if (ctx->stamps[f] == ctx->stamp_counter) continue;
        ctx->stamps[f] = ctx->stamp_counter;
        ctx->scratch_triangles.push_back(f);
      }
    }
    bool saw_g = false;
    for (uint32_t f : ctx->scratch_triangles) {
      if (l->singular_flags[f]) continue;
      const uint64_t r = QuadLattice_triangle_residual(l, f);
      if (f == g) {
        saw_g = true;
        // g must close fully, with its area judged under the relaxation bits and no corner
        // adjustment.
        if (r != 0 || !QuadLattice_triangle_area_ok(l, g, 3, 0, 3, 0, ctx->relaxc)) ok = false;
      } else if (r != ctx->residuals[f]) {
        ok = false;
      } else if (r == 0) {
        // Closed neighbours are held to a doubled area of 0 or 1 whatever the relaxation bits say.
        const int32_t a = QuadLattice_triangle_area2(l, f);
        if (a != 0 && a != 1) ok = false;
      }
      if (!ok) break;
    }
    // A step whose surrounding triangles do not include g has not closed it, even if all other
    // checks pass.
    ok = ok && saw_g;
  }
  if (ok) {
    ctx->changes.clear();
    return true;
  }
  RestoreChanges(ctx);
  ctx->scratch_triangles.clear();
  return false;
}

// Handles one residual at a time with its own breadth-first search of at most state_limit expanded
// states. Besides the boundary and an accepting residual, a chain may end beside a singular
// triangle, where a triangle step closes its last triangle. Targets are listed before any move, so
// each is checked again when its turn comes.
uint32_t QuadCancel_soft_pass(QuadCancelContext* ctx, uint32_t mode, uint64_t state_limit) {
  QuadLattice* l = ctx->lattice;
  const QuadCarrier* carrier = ctx->carrier;
  const uint32_t F = ctx->triangle_count;
  std::vector<uint32_t> targets;
  for (uint32_t f = 0; f < F; ++f) {
    if (ctx->residuals[f] != 0) targets.push_back(f);
  }
  // One stamp per triangle and entry corner, so a triangle can be entered from each of its three
  // sides for the same target. Numbers start at 1, so the initial zeros never match, and no
  // clearing is needed between targets.
  std::vector<uint32_t> stamps(3ull * F, 0);
  std::vector<uint8_t> touched(F, 0);
  std::vector<Node> states;
  std::vector<uint32_t> list;
  const bool debug = Os_env_is_set("QB_DEBUG") != 0;
  uint32_t count = 0, number = 0;
  auto singular_twin = [&](uint32_t f, uint32_t j) -> int64_t {
    const int32_t twin = carrier->twins[3 * f + j];
    if (twin < 0 || !l->singular_flags[static_cast<uint32_t>(twin) / 3]) return -1;
    return static_cast<uint32_t>(twin) / 3;
  };
  for (uint32_t target : targets) {
    ++number;
    if (ctx->residuals[target] == 0) continue;
    bool absorbed = false;
    // Tries the cheapest route first: a singular neighbour of the target, moved by each of the
    // eight steps, may close it with no chain at all.
    for (uint32_t j = 0; j < 3 && !absorbed; ++j) {
      const int64_t s = singular_twin(target, j);
      if (s < 0) continue;
      for (uint32_t k = 0; k < 8 && !absorbed; ++k)
        absorbed = QuadCancel_try_triangle_step(ctx, static_cast<uint32_t>(s), QuadCancel_step(k), target);
    }
    if (absorbed) {
      QuadCancel_refresh_residuals(&ctx->scratch_triangles, &touched, ctx);
      ++count;
      continue;
    }
    states.clear();
    states.push_back({target, kRootSlot, 0, QuadCancel_carried_value(ctx->residuals[target]), -1, kNone, target});
    uint32_t edge = 0, face = 0, sing = 0, met = 0;
    int32_t found = -1;
    uint32_t found_exit = kNone;
    bool singular_route = false;
    uint64_t processed = 0;
    for (size_t i = 0; i < states.size() && processed < state_limit && found < 0; ++i, ++processed) {
      const Node n = states[i];
      const bool partial = i == 0 && n.value != ctx->residuals[target];
      for (uint32_t b = 0; b < 3 && found < 0; ++b) {
        if (b == n.slot) continue;
        const uint32_t c = 3 * n.triangle + b;
        const uint32_t e = l->corner_edges[c];
        const uint64_t delta = QuadLattice_corner_delta(l, c, n.value);
        if (!QuadCancel_edge_rule(l, e, Add(l->edge_translations[e], delta), ctx->relaxc)) {
          ++edge;
          continue;
        }
        if (!partial && !QuadLattice_triangle_area_ok(l, n.triangle, n.slot, n.value, b, n.value, ctx->relaxc)) {
          ++face;
          continue;
        }
        const int32_t twin = carrier->twins[c];
        if (twin < 0) {
          // The chain ends at state i and the boundary edge is still to be crossed, so found_exit
          // keeps it. A chain ending in a residual gets a state of its own instead, and ApplyChain
          // then crosses that last edge.
          found = static_cast<int32_t>(i);
          found_exit = c;
          break;
        }
        const uint32_t g = static_cast<uint32_t>(twin) / 3, slot = static_cast<uint32_t>(twin) % 3;
        // A singular triangle is not entered as a chain link; it is used only through the triangle
        // step below.
        if (l->singular_flags[g]) {
          ++sing;
          continue;
        }
        const uint64_t w = Entering(l, static_cast<uint32_t>(twin), delta);
        if (ctx->residuals[g] != 0) {
          ++met;
          if (g != target && Accepts(ctx, g, slot, w, mode)) {
            found = static_cast<int32_t>(states.size());
            states.push_back({g, static_cast<uint8_t>(slot), 0, w, static_cast<int32_t>(i), c, target});
          }
          continue;
        }
        uint32_t& stamp = stamps[3ull * g + slot];
        if (stamp == number) continue;
        stamp = number;
        const int32_t added = static_cast<int32_t>(states.size());
        states.push_back({g, static_cast<uint8_t>(slot), 0, w, static_cast<int32_t>(i), c, target});
        bool near_singular = false;
        for (uint32_t j = 0; j < 3; ++j) near_singular = near_singular || singular_twin(g, j) >= 0;
        if (!near_singular) continue;
        ctx->changes.clear();
        // The triangle step reads real translations, so the chain is written to the lattice as a
        // trial before any step is tested.
        ApplyChainRecorded(ctx, states, added);
        std::vector<std::pair<uint32_t, uint64_t>> chain_changes;
        // Takes the undo records out of the context, because each triangle step clears that list.
        chain_changes.swap(ctx->changes);
        bool edges_ok = true;
        // Edges were checked one crossing at a time against the unmodified lattice. A chain that
        // crosses an edge twice can pass both times and still break the rule: from (1, 0), two
        // changes of (1, 0) each give (2, 0) alone but (3, 0) together.
        for (const auto& ch : chain_changes)
          edges_ok = edges_ok && QuadCancel_edge_rule(l, ch.first, l->edge_translations[ch.first], ctx->relaxc);
        for (uint32_t j = 0; j < 3 && edges_ok && found < 0; ++j) {
          const int64_t s = singular_twin(g, j);
          if (s < 0) continue;
          for (uint32_t k = 0; k < 8 && found < 0; ++k) {
            if (QuadCancel_try_triangle_step(ctx, static_cast<uint32_t>(s), QuadCancel_step(k), g)) {
              found = added;
              singular_route = true;
            }
          }
        }
        // No step closed g, so the trial chain is taken back before the search goes on; later
        // states are tested against the unmodified lattice.
        if (found < 0) {
          ctx->changes.swap(chain_changes);
          RestoreChanges(ctx);
        }
      }
    }
    if (found < 0) {
      if (debug && mode == 2 && state_limit > kStuckStateLimit) {
        std::fprintf(stderr, "  stuck f=%u r=(%d,%d) states=%zu edge=%u face=%u sing=%u targets=%u\n", target,
                     QuadLattice_u(ctx->residuals[target]), QuadLattice_v(ctx->residuals[target]), states.size(), edge,
                     face, sing, met);
      }
      continue;
    }
    // On the singular route the chain and the step are already in the lattice, and applying them
    // again would double the change. Only the triangles of the chain and those around the singular
    // one are collected for the refresh.
    if (singular_route) {
      for (int32_t k = found; k >= 0; k = states[k].parent) list.push_back(states[k].triangle);
      for (uint32_t f : ctx->scratch_triangles) {
        if (!l->singular_flags[f]) list.push_back(f);
      }
      ctx->scratch_triangles.clear();
    } else {
      if (found_exit != kNone) AddToEdge(l, found_exit, states[found].value);
      ApplyChain(ctx, states, found, &list);
    }
    QuadCancel_refresh_residuals(&list, &touched, ctx);
    ++count;
  }
  return count;
}

}  // namespace brim
