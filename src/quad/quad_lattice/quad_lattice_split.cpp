// Split of stretched lattice edges: a midpoint vertex on every edge whose
// translation spans two or more units, the carrier refined around it, the
// lattice rebuilt and its translations carried over or closed around
// triangles.
#include <algorithm>
#include <cmath>

#include "quad/quad_carrier/quad_carrier.h"
#include "quad/quad_lattice/quad_lattice.h"

namespace brim {
namespace {

// Shortens long lattice translations by inserting midpoint vertices round after round. Each round
// records the translations under endpoint keys, because refining the carrier and rebuilding the
// lattice renumber the edges while vertex ids stay fixed. After the rebuild, unsplit edges and
// near halves are copied back, far halves are turned into their new frame, and edges created
// inside triangles are solved from the other two sides. The rounds end early once a pass finds
// nothing to split.
constexpr uint32_t kSplitIterations = 6;
constexpr uint32_t kClosurePasses = 8;

struct KeyedTranslation {
  uint64_t key;
  uint64_t t;
};

uint64_t Negate(uint64_t t) {
  const uint32_t u = 0u - static_cast<uint32_t>(t), v = 0u - static_cast<uint32_t>(t >> 32);
  return static_cast<uint64_t>(u) | (static_cast<uint64_t>(v) << 32);
}

uint64_t Add(uint64_t a, uint64_t b) {
  const uint32_t u = static_cast<uint32_t>(a) + static_cast<uint32_t>(b);
  const uint32_t v = static_cast<uint32_t>(a >> 32) + static_cast<uint32_t>(b >> 32);
  return static_cast<uint64_t>(u) | (static_cast<uint64_t>(v) << 32);
}

// |i| as unsigned, so INT32_MIN compares as stretched without overflow.
uint32_t Magnitude(int32_t i) { return i < 0 ? 0u - static_cast<uint32_t>(i) : static_cast<uint32_t>(i); }

// First record with the key, or nullptr.
const KeyedTranslation* Find(const std::vector<KeyedTranslation>& list, uint64_t key) {
  auto it = std::lower_bound(list.begin(), list.end(), key,
                             [](const KeyedTranslation& r, uint64_t k) { return r.key < k; });
  return it != list.end() && it->key == key ? &*it : nullptr;
}

// Normalises in place. A tiny or NaN length returns false and leaves v as it was, and the callers
// then fall back on the vector of vertex e.
bool Unit(float v[3]) {
  const float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (!(l > 1e-20f)) return false;
  v[0] /= l;
  v[1] /= l;
  v[2] /= l;
  return true;
}

template <typename T>
void Append3(std::vector<T>* a, const float v[3]) {
  a->insert(a->end(), {v[0], v[1], v[2]});
}

// Appends the midpoint vertex of edge (e, f) with half translation (hu, hv).
void AppendMidpoint(QuadCarrier* carrier, QuadFieldLevel* level, uint32_t e, uint32_t f, int32_t hu, int32_t hv,
                    float s) {
  const float* p = level->positions.data();
  const float* n = level->normals.data();
  const float* q = level->orientations.data();
  const float* o = level->position_field.data();
  float nu[3] = {n[3 * e] + n[3 * f], n[3 * e + 1] + n[3 * f + 1], n[3 * e + 2] + n[3 * f + 2]};
  if (!Unit(nu)) std::copy(n + 3 * e, n + 3 * e + 3, nu);
  const float m[3] = {0.5f * (p[3 * e] + p[3 * f]), 0.5f * (p[3 * e + 1] + p[3 * f + 1]),
                      0.5f * (p[3 * e + 2] + p[3 * f + 2])};
  const float* qe = q + 3 * e;
  const float* ne = n + 3 * e;
  const float d = nu[0] * qe[0] + nu[1] * qe[1] + nu[2] * qe[2];
  // The new orientation is that of e projected into the plane of the averaged normal, so the
  // vertex continues e's frame.
  float qu[3] = {qe[0] - nu[0] * d, qe[1] - nu[1] * d, qe[2] - nu[2] * d};
  if (!Unit(qu)) std::copy(qe, qe + 3, qu);
  const float b[3] = {ne[1] * qe[2] - ne[2] * qe[1], ne[2] * qe[0] - ne[0] * qe[2], ne[0] * qe[1] - ne[1] * qe[0]};
  const float fu = s * static_cast<float>(hu), fv = s * static_cast<float>(hv);
  float x[3];
  // Starts at e's position field point and walks half the translation along e's two axes, scaled
  // by s. The result is then dropped onto the plane through the midpoint, perpendicular to its
  // normal.
  for (int k = 0; k < 3; ++k) x[k] = o[3 * e + k] + fu * qe[k] + fv * b[k];
  const float h = (x[0] - m[0]) * nu[0] + (x[1] - m[1]) * nu[1] + (x[2] - m[2]) * nu[2];
  const float ou[3] = {x[0] - nu[0] * h, x[1] - nu[1] * h, x[2] - nu[2] * h};
  float tu[3];
  QuadField_reference_tangent(nu, tu);

  // The level's arrays may reallocate below: every read above is done.
  Append3(&carrier->positions, m);
  carrier->vertex_flags.push_back(0);
  Append3(&level->positions, m);
  Append3(&level->normals, nu);
  Append3(&level->tangents, tu);
  level->areas.push_back(0.0f);
  Append3(&level->orientations, qu);
  Append3(&level->position_field, ou);
}

// Translation of corner c's half-edge seen from its triangle's first corner.
uint64_t CornerVector(const QuadLattice* l, uint32_t c) {
  const uint64_t t = QuadLattice_rotate(l->edge_translations[l->corner_edges[c]], l->corner_rotations[c]);
  return l->corner_signs[c] == 1 ? t : Negate(t);
}

// Closes the translations around non-singular triangles with one open edge.
void CloseTriangles(QuadLattice* l, std::vector<uint8_t>* resolved) {
  const uint32_t triangles = static_cast<uint32_t>(l->singular_flags.size());
  for (uint32_t pass = 0; pass < kClosurePasses; ++pass) {
    bool remaining = false, progress = false;
    for (uint32_t t = 0; t < triangles; ++t) {
      uint32_t open = 0, g = 0;
      for (uint32_t k = 0; k < 3; ++k) {
        if (!(*resolved)[l->corner_edges[3 * t + k]]) {
          ++open;
          // With exactly one open corner, g ends up naming it; with more, the triangle has to wait
          // for its neighbours.
          g = 3 * t + k;
        }
      }
      if (open == 0) continue;
      if (open >= 2 || l->singular_flags[t]) {
        remaining = true;
        continue;
      }
      uint64_t sum = 0;
      for (uint32_t k = 0; k < 3; ++k) {
        if (3 * t + k != g) sum = Add(sum, CornerVector(l, 3 * t + k));
      }
      // Undoes the corner vector's steps to get from triangle frame to edge frame. If the other
      // two sum to (1, 0), the open side must be (-1, 0); with corner rotation 1 that turns back
      // to (0, 1), and a reversed corner stores (0, -1).
      uint64_t w = QuadLattice_rotate(Negate(sum), (4u - l->corner_rotations[g]) & 3u);
      if (l->corner_signs[g] != 1) w = Negate(w);
      const uint32_t e = l->corner_edges[g];
      l->edge_translations[e] = w;
      (*resolved)[e] = 1;
      progress = true;
    }
    // An edge closed here can complete a neighbouring triangle, hence the repeated passes. Without
    // progress, another pass would find the same open edges.
    if (!remaining || !progress) break;
  }
}

}  // namespace

uint32_t QuadBuilder_split_stretched(QuadCarrier* carrier, QuadFieldLevel* level, std::vector<uint8_t>* kinds,
                                     QuadLattice* lattice, float s, std::vector<float>* feature_tangents) {
  uint32_t total = 0;
  for (uint32_t iteration = 0; iteration < kSplitIterations; ++iteration) {
    const uint32_t edges = QuadLattice_edge_count(lattice);
    std::vector<int32_t> new_vertex(edges, -1);
    std::vector<KeyedTranslation> kept, far;
    std::vector<uint64_t> zero_keys;
    kept.reserve(edges);
    uint32_t splits = 0;
    for (uint32_t k = 0; k < edges; ++k) {
      const uint32_t e = lattice->edge_endpoints[2 * k], f = lattice->edge_endpoints[2 * k + 1];
      const uint64_t t = lattice->edge_translations[k];
      const int32_t u = QuadLattice_u(t), v = QuadLattice_v(t);
      const bool zero = lattice->edge_zero_marks[k] != 0;
      if (zero) zero_keys.push_back(QuadCarrier_edge_key(e, f));
      // Marked edges and those within one unit per component pass through unchanged. Their
      // endpoints survive the refinement, so the key finds them again.
      if (zero || std::max(Magnitude(u), Magnitude(v)) < 2u) {
        kept.push_back({QuadCarrier_edge_key(e, f), t});
        continue;
      }
      // Division truncates towards zero and the far part takes the remainder: (5, -3) splits into
      // (2, -1) and (3, -2), which sum to the original. The far part can still be stretched, which
      // a later round handles.
      const int32_t hu = u / 2, hv = v / 2;
      // Must be read before the append, as it is the id the midpoint is about to receive. It
      // exceeds every existing id, so e and f are the first endpoints of the two new edges.
      const uint32_t nu = static_cast<uint32_t>(carrier->positions.size() / 3);
      AppendMidpoint(carrier, level, e, f, hu, hv, s);
      kinds->push_back(lattice->edge_flags[k] ? 1 : 0);
      // A split vertex has no feature tangent: a zero one adds nothing.
      if (feature_tangents) feature_tangents->insert(feature_tangents->end(), {0.0f, 0.0f, 0.0f});
      new_vertex[k] = static_cast<int32_t>(nu);
      const uint64_t half = QuadLattice_pack(hu, hv);
      kept.push_back({QuadCarrier_edge_key(e, nu), half});
      // This part is still seen from the midpoint towards f, while the new edge will start at f;
      // it is converted once the rebuilt rotations are known.
      far.push_back({QuadCarrier_edge_key(f, nu), Add(t, Negate(half))});
      ++splits;
    }
    if (splits == 0) break;
    total += splits;
    level->vertex_count = static_cast<uint32_t>(level->positions.size() / 3);

    std::vector<int32_t> corner_new(carrier->corners.size());
    // Uses the old edge numbering, so it has to run before the rebuild. Both half-edges of a split
    // edge receive the same vertex, and unsplit ones receive -1.
    for (size_t c = 0; c < corner_new.size(); ++c) corner_new[c] = new_vertex[lattice->corner_edges[c]];
    QuadCarrier_refine(carrier, corner_new);
    QuadLattice_build(carrier, level, lattice);

    const auto by_key = [](const KeyedTranslation& a, const KeyedTranslation& b) { return a.key < b.key; };
    // A stable sort keeps insertion order among equal keys, so the lookup returns the edge
    // recorded first.
    std::stable_sort(kept.begin(), kept.end(), by_key);
    std::sort(zero_keys.begin(), zero_keys.end());
    std::stable_sort(far.begin(), far.end(), by_key);

    const uint32_t count = QuadLattice_edge_count(lattice);
    lattice->edge_translations.assign(count, 0);
    lattice->edge_zero_marks.assign(count, 0);
    // Tracked apart from the translations, since (0, 0) is also a legitimate known value.
    std::vector<uint8_t> resolved(count, 0);
    for (uint32_t i = 0; i < count; ++i) {
      const uint64_t key = QuadCarrier_edge_key(lattice->edge_endpoints[2 * i], lattice->edge_endpoints[2 * i + 1]);
      if (const KeyedTranslation* r = Find(kept, key)) {
        lattice->edge_translations[i] = r->t;
        resolved[i] = 1;
      }
      if (std::binary_search(zero_keys.begin(), zero_keys.end(), key)) lattice->edge_zero_marks[i] = 1;
    }
    for (uint32_t i = 0; i < count; ++i) {
      if (resolved[i]) continue;
      const uint64_t key = QuadCarrier_edge_key(lattice->edge_endpoints[2 * i], lattice->edge_endpoints[2 * i + 1]);
      if (const KeyedTranslation* r = Find(far, key)) {
        // Turns the far part from the midpoint's frame back into that of f, the first endpoint,
        // and negates it because the edge now runs from f to the midpoint.
        lattice->edge_translations[i] = Negate(QuadLattice_rotate(r->t, (4u - lattice->edge_rotations[i]) & 3u));
        resolved[i] = 1;
      }
    }
    CloseTriangles(lattice, &resolved);
  }
  return total;
}

}  // namespace brim
