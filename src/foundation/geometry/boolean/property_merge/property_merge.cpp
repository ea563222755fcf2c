// Merging of property vertices that carry equal rows across an edge inside
// one run. Pairs are collected per halfedge (each writes its own slot), the
// classes come from a union-find fed in halfedge order, and every class is
// represented by its highest-index member, so the result does not depend
// on the worker count.
#include <unordered_map>

#include "foundation/geometry/boolean/solid/solid.h"
#include "foundation/geometry/boolean/union_find/union_find.h"

namespace brim_boolean {

namespace {
using brim_parallel::IndexRange;
using Pair = std::array<int, 2>;
}  // namespace

int32_t Solid::Impl::label_property_classes(Vec<int>& labels, const Vec<Pair>& pairs, uint64_t p) {
  UnionFind sets(p);
  for (uint64_t i = 0; i < pairs.size(); ++i) {
    const Pair& q = pairs[i];
    if (q[0] == -1 || q[1] == -1) continue;
    sets.unite(static_cast<uint32_t>(q[0]), static_cast<uint32_t>(q[1]));
  }
  labels.resize(p);
  int32_t next = 0;
  // Only classes of two or more reach the map: a root of rank 0 is alone.
  std::unordered_map<uint32_t, int32_t> class_of;
  for (uint64_t j = 0; j < p; ++j) {
    const uint32_t r = sets.find(static_cast<uint32_t>(j));
    if (UnionFind::rank_of(sets.word(r)) == 0) {
      labels[j] = next++;
      continue;
    }
    auto [it, fresh] = class_of.try_emplace(r, next);
    if (fresh) ++next;
    labels[j] = it->second;
  }
  return next;
}

void Solid::Impl::compact_properties() {
  if (prop_count == 0) return;
  halfedges.make_unique();
  const uint64_t h_count = halfedges.size();
  const int* opp = halfedges.opposite.data();
  int* pv = halfedges.prop_vertex.vec().data();
  const TriSource* src = provenance.tri_sources.data();
  const uint64_t width = static_cast<uint64_t>(prop_count);
  const double* rows = props.data();

  Vec<Pair> pairs(0);
  pairs.resize(h_count, Pair{-1, -1});
  auto collect = [&](uint64_t h) {
    const int o = opp[h];
    if (o < 0) return;
    if (src[o / 3].mesh_id != src[h / 3].mesh_id) return;
    const int a = pv[h], b = pv[next_halfedge(o)];
    const double* ra = rows + static_cast<uint64_t>(a) * width;
    const double* rb = rows + static_cast<uint64_t>(b) * width;
    // == is false for NaN and true for -0 against +0.
    for (uint64_t j = 0; j < width; ++j)
      if (!(ra[j] == rb[j])) return;
    pairs[h] = {a, b};
  };
  brim_parallel::for_each_index(
      h_count <= 10000 ? brim_parallel::ExecutionPolicy::Serial : brim_parallel::ExecutionPolicy::Parallel, 0,
      h_count, nullptr, collect);

  const uint64_t p = props.size() / width;
  Vec<int> labels(0);
  const int32_t k = label_property_classes(labels, pairs, p);
  Vec<int> rep(static_cast<uint64_t>(k));
  for (uint64_t i = 0; i < p; ++i) rep[static_cast<uint64_t>(labels[i])] = static_cast<int>(i);
  for (uint64_t h = 0; h < h_count; ++h) pv[h] = rep[static_cast<uint64_t>(labels[static_cast<uint64_t>(pv[h])])];
}

}  // namespace brim_boolean
