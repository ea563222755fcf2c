// The driver's frame: checks and state set-up, the later stages through
// their hook, and the exit path that undoes carving's point moves.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "geometry/topology/edge_topology.h"
#include "meshops/bevel/bevel.h"
#include "meshops/bevel/carve1/carve1.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

constexpr float kProfileStep = 1e-6f;
// Rounds of the fold guard: each narrows the offsets at the vertices whose
// new edges folded, or, at a vertex narrowed kFoldNarrowings times
// already, drops the selected edges there; a vertex takes as many rounds
// as that, and kFoldWaves of them may come one after another.
constexpr uint8_t kFoldNarrowings = 2;
constexpr uint32_t kFoldWaves = 8;
constexpr uint32_t kFoldRounds = kFoldWaves * (kFoldNarrowings + 1);

BevelDriverStages g_stages = BevelDriver_stages;

void setup_profile_parameters(BevelState* s, const Vector2Array* table) {
  const uint32_t n = s->segments;
  for (uint32_t i = 0; i <= n; ++i) s->profile_t[i] = static_cast<float>(i) / static_cast<float>(n);
  if (table && table->count >= 1 && table->x.count >= table->count && table->y.count >= table->count) {
    for (uint32_t i = 0; i <= n; ++i) {
      const float u = static_cast<float>(i) / static_cast<float>(n);
      float v = BevelProfile_evaluate(table, u);
      if (std::isfinite(v)) {
        s->profile_t[i] = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
      }
    }
    s->profile_t[0] = 0.0f;
    s->profile_t[n] = 1.0f;
    for (uint32_t i = 1; i <= n; ++i) {
      if (s->profile_t[i] - s->profile_t[i - 1] <= kProfileStep) {
        for (uint32_t k = 0; k <= n; ++k) s->profile_t[k] = static_cast<float>(k) / static_cast<float>(n);
        break;
      }
    }
  }
  s->profile_nonuniform = 0;
  for (uint32_t i = 1; i < n; ++i) {
    if (std::fabs(s->profile_t[i] - static_cast<float>(i) / static_cast<float>(n)) > kProfileStep) {
      s->profile_nonuniform = 1;
    }
  }
}

}  // namespace

BevelDriverStages BevelDriver_set_stages_for_test(BevelDriverStages stages) {
  const BevelDriverStages before = g_stages;
  g_stages = stages ? stages : BevelDriver_stages;
  return before;
}

int32_t BevelDriver_setup(BevelState* s, Geometry* g, const BevelOptions* o, const IntArray* edges,
                          const Vector2Array* profile) {
  if (!std::isfinite(o->width) || !(o->width > 0.0f)) return 0;
  float p = o->profile;
  p = !std::isfinite(p) ? 0.5f : (p < 0.0f ? 0.0f : (p > 1.0f ? 1.0f : p));
  uint32_t segments = o->segments == 0 ? 1 : (o->segments > kBevelMaxSegments ? kBevelMaxSegments : o->segments);
  if (edges->count == 0) return 0;
  const uint64_t points = g->positions.count;
  const uint64_t corners = g->corner_points.count;
  const uint64_t faces = Geometry_face_count(g);
  if (points == 0 || corners == 0 || faces == 0) return 0;
  if (points > UINT32_MAX || corners > UINT32_MAX) return 0;
  EdgeTopology* t = Geometry_edge_topology(g);
  if (!t || t->edge_count == 0 || t->corner_count != corners) return 0;

  s->geometry = g;
  s->topology = t;
  s->mesh_point_count = static_cast<uint32_t>(points);
  s->mesh_face_count = static_cast<uint32_t>(faces);
  s->mesh_corner_count = static_cast<uint32_t>(corners);
  s->mesh_edge_count = t->edge_count;
  s->face_offsets = reinterpret_cast<const uint32_t*>(g->face_offsets.data);
  s->corner_points = reinterpret_cast<const uint32_t*>(g->corner_points.data);
  s->corner_edges = reinterpret_cast<const uint32_t*>(t->corner_edges.data);

  s->segments = segments;
  s->profile_exponent = BevelProfile_exponent(p);
  BevelProfile_sample(static_cast<int32_t>(segments), s->profile_exponent, s->profile_x, s->profile_y);
  s->clamp = o->clamp;
  s->outer = static_cast<uint32_t>(o->outer) <= 2u ? o->outer : 0;
  s->inner_arc = o->inner == 1;
  s->spread = !std::isfinite(o->spread) ? 0.0 : (o->spread < 0.0f ? 0.0 : (o->spread > 4.0f ? 4.0 : o->spread));
  s->miter = static_cast<uint32_t>(o->miter) <= 2u ? o->miter : (segments >= 2 ? 2 : 0);
  setup_profile_parameters(s, profile);
  return 1;
}

namespace {

int32_t run_once(Geometry* geometry, const IntArray* edges, const BevelOptions* options, const Vector2Array* profile,
                 BevelOutput* output, int32_t mode, double scale, double* scale_factor, uint8_t* crease_marks,
                 uint8_t* fold_marks, const uint8_t* fold_shrink, uint8_t* fold_tally,
                 const HeapRefusalWatch* refusals) {
  BevelState s{};
  s.refusals = refusals;
  s.profiling = Os_env_is_set("BRIM_BEVEL_PROFILE");
  if (s.profiling) s.marks[kBevelMarkStart] = Clock_wall_ms();
  if (!BevelDriver_setup(&s, geometry, options, edges, profile)) return kBevelFinished;
  s.fold_marks = fold_marks;
  s.fold_shrink = fold_shrink;
  s.fold_tally = fold_tally;
  if (!BevelDriver_mesh_arrays(&s) || !BevelDriver_select(&s, edges, options) || !BevelDriver_face_normals(&s)) {
    return BevelDriver_finish(&s, kBevelFinished);
  }
  BevelDriver_edge_widths(&s, scale);
  if (s.profiling) s.marks[kBevelMarkSelect] = Clock_wall_ms();
  if (!BevelDriver_carve_settings(&s, options, mode, crease_marks)) return BevelDriver_finish(&s, kBevelFinished);
  return BevelDriver_finish(&s, g_stages(&s, options, profile, output, mode, scale_factor));
}

}  // namespace

int32_t Bevel_run(Geometry* geometry, const IntArray* edges, const BevelOptions* options, const Vector2Array* profile,
                  BevelOutput* output, int32_t mode, double scale, double* scale_factor, uint8_t* crease_marks) {
  if (!geometry || !edges || !options) return kBevelFinished;
  // A step that goes on without memory it was refused is not the bevel
  // asked for: no round commits after a refusal, and none follows it.
  HeapRefusalWatch watch;
  const uint64_t points = geometry->positions.count;
  // With the clamp off the caller asked for the offsets as given, even
  // where new points cross: nothing is taken back.
  if (mode != kBevelModeUncarved || points == 0 || options->clamp == 0) {
    return run_once(geometry, edges, options, profile, output, mode, scale, scale_factor, crease_marks, nullptr,
                    nullptr, nullptr, &watch);
  }
  // Where the emitted mesh would fold edges the input did not, the bevel
  // runs again with narrower offsets at the vertices to blame, and where
  // those fold still, without the selected edges there, until nothing new
  // folds; the mesh is only written by a round that passed, or, when every
  // round folded, by one more round of what is left, unguarded: the call
  // never drops the whole bevel for a fold somewhere.
  uint8_t* marks = static_cast<uint8_t*>(Heap_calloc(4 * points, 1));
  if (!marks) return kBevelFinished;
  // Per point: how often its offsets were narrowed, its new folds this
  // round and at its last narrowing.
  uint8_t* shrink = marks + points;
  uint8_t* tally = shrink + points;
  uint8_t* tally_before = tally + points;
  IntArray kept;
  PodArray_init(AsPod(&kept));
  const IntArray* selection = edges;
  int32_t r = kBevelFinished;
  bool room = true;
  for (uint32_t round = 0; round < kFoldRounds; ++round) {
    std::memset(tally, 0, points);
    r = run_once(geometry, selection, options, profile, output, mode, scale, scale_factor, crease_marks, marks,
                 shrink, tally, &watch);
    if (r != kBevelFolded || watch.refused()) break;
    // A blamed vertex is narrowed first, and again while the last
    // narrowing left it fewer folds or moved folds to vertices not blamed
    // before; its mark is taken back, so that a later round may blame it
    // again. Where narrowing changed nothing, the edges go: the marks left
    // are the dropped.
    uint64_t narrowed = 0, ends = 0;
    bool moved = false, drop = false;
    for (uint64_t p = 0; p < points; ++p) {
      ends += tally[p];
      moved = moved || (marks[p] && shrink[p] == 0);
    }
    for (uint64_t p = 0; p < points; ++p) {
      if (!marks[p] || shrink[p] > kFoldNarrowings) continue;
      if (shrink[p] < kFoldNarrowings && (shrink[p] == 0 || moved || tally[p] < tally_before[p])) {
        ++shrink[p];
        tally_before[p] = tally[p];
        marks[p] = 0;
        ++narrowed;
      } else {
        shrink[p] = kFoldNarrowings + 1;
        drop = true;
      }
    }
    if (!drop) {
      if (Os_env_is_set("BRIM_BEVEL_DEBUG")) {
        std::fprintf(stderr,
                     "bevel: new edges fold (%llu ends); bevelling again with narrower offsets at %llu vertices\n",
                     static_cast<unsigned long long>(ends), static_cast<unsigned long long>(narrowed));
      }
      continue;
    }
    const EdgeTopology* t = Geometry_edge_topology(geometry);
    if (!t) break;
    IntArray next;
    PodArray_init(AsPod(&next));
    for (uint64_t i = 0; i < selection->count && room; ++i) {
      const uint32_t e = static_cast<uint32_t>(selection->data[i]);
      uint32_t a = 0, b = 0;
      if (e < t->edge_count) {
        EdgeTopology_edge_points(t, e, &a, &b);
        if (marks[a] || marks[b]) continue;
      }
      room = IntArray_push(&next, selection->data[i]) != 0;
    }
    if (Os_env_is_set("BRIM_BEVEL_DEBUG")) {
      std::fprintf(stderr, "bevel: new edges fold (%llu ends); bevelling again without %llu of %llu selected edges\n",
                   static_cast<unsigned long long>(ends),
                   static_cast<unsigned long long>(selection->count - next.count),
                   static_cast<unsigned long long>(selection->count));
    }
    PodArray_free(AsPod(&kept));
    kept = next;
    selection = &kept;
    if (!room || kept.count == 0) break;
  }
  // A selection cut short by a failed allocation is not the one asked for.
  if (r == kBevelFolded && room && selection->count != 0 && !watch.refused()) {
    r = run_once(geometry, selection, options, profile, output, mode, scale, scale_factor, crease_marks, nullptr,
                 shrink, nullptr, &watch);
  }
  PodArray_free(AsPod(&kept));
  Heap_free(marks);
  return r == kBevelFolded ? kBevelFinished : r;
}

int32_t BevelDriver_finish(BevelState* s, int32_t result) {
  if (CarveState* c = s->carve_state) {
    if (!s->committed) Carve_restore_moved(c, s->geometry);
    if (result == kBevelCarveFailed && c->border_started) result = kBevelBorderFailed;
    if (c->message) {
      if (Os_env_is_set("BRIM_BEVEL_DEBUG")) {
        std::fprintf(stderr, "bevel carve failed: %s (face %d)\n", c->message, c->failing_face);
      }
      if (const char* path = Os_getenv("BRIM_BEVEL_CARVE_DUMP")) Carve_dump_obj(s, path);
    }
  }
  BevelState_free(s);
  return result;
}

}  // namespace brim
