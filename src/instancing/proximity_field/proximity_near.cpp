// The field's users: the near-point mask of an instance set and the
// nearest source point of each instance, each choosing the field or the
// k-d tree.
#include <cmath>
#include <cstring>

#include "instancing/proximity_field/proximity_field.h"
#include "runtime/parallel/parallel.h"
#include "spatial/kdtree/kdtree.h"

namespace brim {

namespace {

constexpr uint64_t kMaskGrainWords = 128;
constexpr uint32_t kTreeLeafSize = 16;
// Below this many instances the nearest search goes through the field only
// when source x instances exceeds kNearestFieldMinPairs.
constexpr uint64_t kNearestFieldMinInstances = 4096;
constexpr uint64_t kNearestFieldMinPairs = 4194304;

bool SameCounts(const VectorArray* v) { return v->x.count == v->y.count && v->x.count == v->z.count; }

// A built field is usable when its cells are not crowded.
bool FieldUsable(const ProximityField* f, uint64_t source_points) {
  const uint64_t need = (source_points + kProximityMeanCellPoints - 1) / kProximityMeanCellPoints;
  return f->occupied_cells >= need && f->max_cell_points <= kProximityMaxCellPoints;
}

struct FieldScope {
  ProximityField field;
  FieldScope() { ProximityField_init(&field); }
  ~FieldScope() { ProximityField_free(&field); }
  FieldScope(const FieldScope&) = delete;
  FieldScope& operator=(const FieldScope&) = delete;
};

struct TreeScope {
  KdTree tree;
  TreeScope() { KdTree_init(&tree); }
  ~TreeScope() { KdTree_free(&tree); }
  TreeScope(const TreeScope&) = delete;
  TreeScope& operator=(const TreeScope&) = delete;
};

}  // namespace

int Instancing_select_near(const VectorArray* source, const Instancing* inst, float d, int32_t want_near,
                           BitArray* out) {
  if (!source || !inst || !out || !(d > 0.0f)) return 0;
  // Malformed inputs would be read past their ends: refuse them.
  const VectorArray* pos = &inst->points.positions;
  const uint64_t n = inst->points.count;
  if (!SameCounts(source) || pos->x.count < n || pos->y.count < n || pos->z.count < n) return 0;
  if (!BitArray_resize(out, n)) return 0;
  const uint64_t words = BitArray_word_count(out);
  if (words) std::memset(out->words, 0, static_cast<size_t>(words * sizeof(uint16_t)));
  if (n == 0) return 1;

  const uint64_t m = source->x.count;
  FieldScope fs;
  TreeScope ts;
  bool use_field = false;
  if (m >= kProximityFieldMinPoints && std::isfinite(d)) {
    ProximityFieldSettings s;
    ProximityFieldSettings_init(&s);
    s.cell_size = d;
    use_field = ProximityField_build(&fs.field, source, &s) && FieldUsable(&fs.field, m);
  }
  if (!use_field && m > 0) {
    KdTree_build(&ts.tree, source, kTreeLeafSize);
    // An empty tree over points means the build ran out of memory; reading
    // it would report every instance as far.
    if (KdTree_is_empty(&ts.tree)) return 0;
  }
  const ProximityField* field = &fs.field;
  const KdTree* tree = &ts.tree;
  const float* px = pos->x.data;
  const float* py = pos->y.data;
  const float* pz = pos->z.data;
  uint16_t* w = out->words;
  const bool near = want_near != 0;
  Parallel_for(0, words, kMaskGrainWords, [&](uint32_t, uint64_t first, uint64_t end) {
    for (uint64_t wi = first; wi < end; ++wi) {
      uint32_t word = 0;
      for (uint32_t k = 0; k < 16 && wi * 16 + k < n; ++k) {
        const uint64_t i = wi * 16 + k;
        const float p[3] = {px[i], py[i], pz[i]};
        const bool found = use_field ? ProximityField_any_within(field, p, d) != 0
                                     : m > 0 && KdTree_any_within(tree, p, d) != 0;
        if (found == near) word |= 1u << k;
      }
      w[wi] = static_cast<uint16_t>(word);
    }
  });
  return 1;
}

int Instancing_nearest_by_field(const VectorArray* source, const Instancing* inst, float radius, IntArray* indices,
                                FloatArray* distances) {
  if (!source || !inst || !indices || !distances) return 0;
  const uint64_t m = source->x.count, n = inst->points.count;
  if (m < kProximityFieldMinPoints || !(radius > 0.0f) || !std::isfinite(radius)) return 0;
  if (n < kNearestFieldMinInstances && m * n <= kNearestFieldMinPairs) return 0;
  const VectorArray* pos = &inst->points.positions;
  if (pos->x.count != n || !SameCounts(pos)) return 0;
  FieldScope fs;
  ProximityFieldSettings s;
  ProximityFieldSettings_init(&s);
  s.cell_size = radius;
  if (!ProximityField_build(&fs.field, source, &s) || fs.field.occupied_cells == 0 || !FieldUsable(&fs.field, m))
    return 0;
  FloatArray limit{nullptr, 0, 0};
  if (!FloatArray_fill(&limit, 1, radius)) return 0;
  const int ok = ProximityField_nearest_each(&fs.field, pos, &limit, indices, distances);
  PodArray_free(AsPod(&limit));
  return ok;
}

}  // namespace brim
