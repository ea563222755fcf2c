// Triangle pairing for quads: the score of a pair and the order in which
// pairs are taken.
#include <cmath>
#include <cstring>
#include <utility>

#include "meshops/topology_edits/edit_cores.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

struct V3 {
  float x, y, z;
};
V3 Sub(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// Lengths up to 1e-10 come back as exactly 0, which lets the score test for a degenerate side with
// a plain comparison before dividing.
float Len(V3 a) {
  const float l2 = Dot(a, a);
  return l2 > 1e-20f ? std::sqrt(l2) : 0.0f;
}
float Clamp01(float x) { return x < 0 ? 0 : (x > 1 ? 1 : x); }

// Index of v within triangle t's points, or -1.
int Slot(const uint32_t* tri, uint32_t v) {
  for (int k = 0; k < 3; ++k)
    if (tri[k] == v) return k;
  return -1;
}
// Whether y follows x going round the triangle.
bool Follows(const uint32_t* tri, uint32_t x, uint32_t y) {
  const int i = Slot(tri, x);
  return i >= 0 && tri[(i + 1) % 3] == y;
}
// When a triangle repeats points and all its corners lie on the edge, tri[0] is p or q itself. The
// test for four distinct points in the score then refuses the pair.
uint32_t Opposite(const uint32_t* tri, uint32_t p, uint32_t q) {
  for (int k = 0; k < 3; ++k)
    if (tri[k] != p && tri[k] != q) return tri[k];
  return tri[0];
}

}  // namespace

int MeshOps_quad_pair_score(const VectorArray* positions, const uint32_t* tri_points, const float* nx,
                            const float* ny, const float* nz, const float* inv_len, uint32_t a, uint32_t b,
                            uint32_t p, uint32_t q, float* score) {
  const uint32_t* ta = tri_points + 3 * uint64_t{a};
  const uint32_t* tb = tri_points + 3 * uint64_t{b};
  const uint32_t d = Opposite(ta, p, q), f = Opposite(tb, p, q);
  // g to h is the way triangle a runs along the shared edge. A neighbour with matching winding
  // runs h to g, so a pair where b also runs g to h is refused.
  const uint32_t g = Follows(ta, p, q) ? p : q, h = g == p ? q : p;
  if (Follows(tb, g, h)) return 0;
  if (d == g || d == f || d == h || g == f || g == h || f == h) return 0;
  // An inverse length of 0 marks a triangle without a usable normal. This must come before the
  // positions are read, because such a triangle may hold point indices out of range.
  if (!(inv_len[a] > 0) || !(inv_len[b] > 0)) return 0;
  // Cosine of the angle between the two normals. The limit of 0.866 lets the triangles bend by
  // about 30 degrees.
  const float c = (nx[a] * nx[b] + ny[a] * ny[b] + nz[a] * nz[b]) * inv_len[a] * inv_len[b];
  if (!(c >= 0.866f)) return 0;
  auto P = [positions](uint32_t i) {
    return V3{positions->x.data[i], positions->y.data[i], positions->z.data[i]};
  };
  const V3 D = P(d), G = P(g), F = P(f), H = P(h);
  // The quad runs d, g, f, h, so the shared edge g-h is one of its diagonals and not a side.
  const V3 e1 = Sub(G, D), e2 = Sub(F, G), e3 = Sub(H, F), e4 = Sub(D, H);
  const float L1 = Len(e1), L2 = Len(e2), L3 = Len(e3), L4 = Len(e4);
  // 0 for a right angle and 1 for a flat one; a side of no length counts as the worst case.
  auto corner = [](V3 u, V3 v, float lu, float lv) {
    return lu == 0 || lv == 0 ? 1.0f : Clamp01(std::fabs(Dot(u, v)) / (lu * lv));
  };
  const float sd = corner(e4, e1, L4, L1), sg = corner(e2, e1, L2, L1), sf = corner(e3, e2, L3, L2),
              sh = corner(e4, e3, L4, L3);
  // Opposite sides give 1 when parallel, whichever way they point.
  const float x1 = L3 == 0 || L1 == 0 ? 0.0f : std::fabs(Dot(e3, e1)) / (L3 * L1);
  const float x2 = L4 == 0 || L2 == 0 ? 0.0f : std::fabs(Dot(e4, e2)) / (L4 * L2);
  const float lmax = std::fmax(std::fmax(L1, L2), std::fmax(L3, L4));
  if (!(lmax > 1e-20f)) return 0;
  const float e = std::fmin(std::fmin(L1, L2), std::fmin(L3, L4)) / lmax;
  const float d1 = Len(Sub(F, D)), d2 = Len(Sub(H, G));
  const float dmax = std::fmax(d1, d2);
  // The five weights add up to 1, so a flat square scores 1. A flat 2 by 1 rectangle loses only on
  // the side ratio of 0.5 and scores 0.975.
  const float r = dmax > 1e-20f ? std::fmin(d1, d2) / dmax : 0.0f;
  *score = 0.45f * c + 0.2f * (1.0f - (sd + sg + sf + sh) / 4.0f) + 0.2f * (x1 + x2) / 2.0f + 0.1f * r + 0.05f * e;
  return 1;
}

// A radix sort on 16-bit digits, least significant first: four passes over the edge key, then two
// over the score. Each pass is stable, so the later score passes decide and equal scores keep
// their edge key order.
int MeshOps_sort_quad_candidates(QuadCandidate* c, uint64_t count) {
  if (count < 2) return 1;
  QuadCandidate* tmp = static_cast<QuadCandidate*>(Heap_alloc_array(count, sizeof(QuadCandidate)));
  uint64_t* hist = static_cast<uint64_t*>(Heap_alloc_array(65536, sizeof(uint64_t)));
  if (!tmp || !hist) {
    Heap_free(tmp);
    Heap_free(hist);
    return 0;
  }
  // Descending score as an ascending unsigned key.
  auto score_key = [](float s) {
    uint32_t u;
    std::memcpy(&u, &s, 4);
    // Makes float bits sort as unsigned numbers; the final inversion turns the order round. 1.0
    // becomes 0x407FFFFF and 0.5 becomes 0x40FFFFFF, so 1.0 comes first.
    u = (u & 0x80000000u) ? ~u : (u | 0x80000000u);
    return ~u;
  };
  QuadCandidate* src = c;
  QuadCandidate* dst = tmp;
  for (int pass = 0; pass < 6; ++pass) {
    auto digit = [&](const QuadCandidate& q) -> uint32_t {
      if (pass < 4) return static_cast<uint32_t>(q.edge_key >> (16 * pass)) & 0xFFFFu;
      return (score_key(q.score) >> (16 * (pass - 4))) & 0xFFFFu;
    };
    std::memset(hist, 0, 65536 * sizeof(uint64_t));
    for (uint64_t i = 0; i < count; ++i) ++hist[digit(src[i])];
    uint64_t run = 0;
    // Turns the counts into the first output position of each digit value.
    for (uint32_t k = 0; k < 65536; ++k) {
      const uint64_t n = hist[k];
      hist[k] = run;
      run += n;
    }
    // Walking forwards keeps elements with equal digits in their order, on which the earlier
    // passes depend.
    for (uint64_t i = 0; i < count; ++i) dst[hist[digit(src[i])]++] = src[i];
    std::swap(src, dst);
  }
  // Six passes end back in the caller's array.
  Heap_free(tmp);
  Heap_free(hist);
  return 1;
}

}  // namespace brim
