// Path-halving find and rank-linked unite on packed parent/rank words.
#include "foundation/geometry/boolean/union_find/union_find.h"

#include <utility>

#include "foundation/geometry/boolean/parallel/parallel.h"

namespace brim_boolean {

namespace {
uint64_t Pack(uint32_t parent, uint32_t rank) { return uint64_t{rank} << 32 | parent; }
}  // namespace

UnionFind::UnionFind(uint64_t n) : words_(brim_parallel::iota_vector(n)) {}

uint32_t UnionFind::find(uint32_t x) {
  if (parent_of(words_[x].load()) == x) return x;
  for (;;) {
    uint64_t w = words_[x].load();
    const uint32_t p = parent_of(w);
    const uint32_t g = parent_of(words_[p].load());
    // A lost race only means another thread already moved x's word on.
    if (g != p) words_[x].compare_exchange_strong(w, (w & ~uint64_t{0xffffffffu}) | g);
    x = g;
    if (parent_of(words_[g].load()) == g) return g;
  }
}

uint32_t UnionFind::unite(uint32_t a, uint32_t b) {
  for (;;) {
    const uint32_t ra = find(a), rb = find(b);
    if (ra == rb) return ra;
    const uint32_t rank_a = rank_of(words_[ra].load()), rank_b = rank_of(words_[rb].load());
    uint32_t x = ra, y = rb, rank_x = rank_a, rank_y = rank_b;
    if (rank_a > rank_b || (rank_a == rank_b && ra < rb)) {
      std::swap(x, y);
      std::swap(rank_x, rank_y);
    }
    uint64_t expected = Pack(x, rank_x);
    if (!words_[x].compare_exchange_strong(expected, Pack(y, rank_x))) {
      a = x;
      b = y;
      continue;
    }
    if (rank_x != rank_y) return y;
    expected = Pack(y, rank_y);
    if (words_[y].compare_exchange_strong(expected, Pack(y, rank_y + 1)) || rank_y != 0) return y;
    // y of rank 0 changed under us (linked elsewhere): the next pass finds
    // x and y in one set and returns their root.
    a = x;
    b = y;
  }
}

bool UnionFind::try_lock(uint32_t x, uint32_t* root) {
  const uint32_t r = find(x);
  if (root) *root = r;
  uint64_t w = words_[r].load();
  if ((w & kLockBit) || parent_of(w) != r) return false;
  return words_[r].compare_exchange_strong(w, w | kLockBit);
}

void UnionFind::unlock(uint32_t i) { words_[i].fetch_and(~kLockBit); }

uint32_t UnionFind::link_and_unlock(uint32_t loser, uint32_t target) {
  const uint32_t rank_loser = rank_of(words_[loser].load()), rank_target = rank_of(words_[target].load());
  words_[loser].exchange(Pack(target, rank_loser));
  words_[target].exchange(Pack(target, rank_target + (rank_loser == rank_target ? 1 : 0)));
  return target;
}

}  // namespace brim_boolean
