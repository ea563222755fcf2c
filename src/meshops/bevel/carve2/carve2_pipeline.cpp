// The run of the second carved bevel: set-up, the fixed sequence of
// stages over the working mesh, the attempt loop of the carving stages and
// the commit, with the debug messages, timing lines, selection file and
// OBJ dump of the run. The caller's mesh is written only by the commit.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "meshops/bevel/carve2/carve2.h"
#include "meshops/bevel/carve2/carve2_cleanup.h"
#include "meshops/bevel/carve2/carve2_commit.h"
#include "meshops/bevel/carve2/carve2_debug.h"
#include "meshops/bevel/carve2/carve2_import.h"
#include "meshops/bevel/carve2/carve2_pipeline.h"
#include "meshops/bevel/carve2/carve2_stages.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

constexpr double kDefaultCrease = 30.0;
// Serves two tests in Carve2_setup: neighbouring profile levels must rise by more than this, and
// an inner level must sit further than this from even spacing to count as nonuniform.
constexpr double kLevelStep = 1e-6;
constexpr uint32_t kStripAttempts = 3;  // the last attempt index
constexpr uint32_t kTidyPasses = 4;
constexpr uint32_t kClampPasses = 3;
constexpr double kPi = 3.14159265358979323846;

// Timing lines under BRIM_BEVEL_PROFILE, each since the one before.
struct Timer {
  // When off, mark returns before it reads the clock or touches last, so last needs a starting
  // value only when on is set.
  bool on;
  double last;
  void mark(const char* label) {
    if (!on) return;
    // One reading closes this span and opens the next, so the time spent printing the line is
    // charged to the following stage.
    const double now = Clock_wall_ms();
    std::fprintf(stderr, "carve2 %-28s %8.2f ms\n", label, now - last);
    last = now;
  }
};

// What one run carries from RunFront into RunCarving. s is borrowed: freeing it is up to whoever
// created it.
struct Run {
  Carve2State* s;
  Carve2Stages st;
  bool debug;
  Timer timer;
  int32_t stop;  // test entry: 1 ends after the clamp, 2 after the rows
  // Calls the debug check of the stage table, if it has one. Callers pass 1 up to the cut and 0
  // once the mesh is displaced, tidied or final.
  void check(const char* label, int32_t count_eaten) {
    if (debug && st.check) st.check(s, label, count_eaten);
  }
};

// Stages 1 to 5: the import weld, the hard edges, the clean-up and the
// edge table. 0 when a stage that must succeed failed.
int32_t RunFront(Run* r, const Geometry* g, uint32_t* weld_map) {
  Carve2State* s = r->s;
  // The import comes first because the hard edges are looked up through the same weld map, which
  // select_edges needs later as well.
  if (!Carve2_import(s, g, weld_map) || !Carve2_collect_hard_edges(s, g, weld_map)) return 0;
  if (r->debug && s->hard_edge_count)
    std::fprintf(stderr, "carve2: %u hard shading edges in the input\n", s->hard_edge_count);
  r->timer.mark("weld");
  r->check("weld", 1);

  // Both removals run before the edge table is built, since dropping faces would leave it out of
  // step with the mesh.
  const uint32_t duplicates = Carve2_remove_duplicate_faces(s);
  if (r->debug && duplicates) std::fprintf(stderr, "carve2: removed %u duplicate faces\n", duplicates);
  const uint32_t zero_area = Carve2_remove_zero_area_faces(s);
  if (r->debug && zero_area) std::fprintf(stderr, "carve2: removed %u zero-area faces\n", zero_area);
  // One edge table serves the zip, the winding and the fan split while
  // none of them changes the edges (the fan split does not depend on how
  // the edges are numbered); each falls back to a table of its own when
  // this one cannot be built.
  Carve2EdgeTable_free(&s->edges);
  bool table = Carve2EdgeTable_build(&s->edges, &s->mesh) != 0;
  const uint32_t zipped = table ? Carve2_zip_t_junctions_on(s, &s->edges) : Carve2_zip_t_junctions(s);
  if (r->debug && zipped) std::fprintf(stderr, "carve2: zipped %u T-junction vertices\n", zipped);
  r->check("caps+zip", 1);
  // A zip changes the edges, so the table that served it is out of date. A first build that failed
  // also gets another try here, and if that fails too the next two steps take their table-free
  // variants.
  if (zipped || !table) {
    Carve2EdgeTable_free(&s->edges);
    table = Carve2EdgeTable_build(&s->edges, &s->mesh) != 0;
  }

  const uint32_t flipped = table ? Carve2_orient_faces_on(s, &s->edges) : Carve2_orient_faces(s);
  if (r->debug && flipped) std::fprintf(stderr, "carve2: flipped %u faces to a consistent winding\n", flipped);
  r->check("oriented", 1);

  const uint32_t split = table ? Carve2_split_nonmanifold_fans_on(s, &s->edges) : Carve2_split_nonmanifold_fans(s);
  if (split) {
    if (r->debug) std::fprintf(stderr, "carve2: split %u non-manifold vertex fans\n", split);
    r->check("manifold", 1);
  }

  // Turned faces meet their edges in another order, and the stages after
  // this one walk edges in index order: the kept table is renumbered as a
  // fresh one would be.
  if (split || !table || (flipped && !Carve2EdgeTable_renumber(&s->edges, &s->mesh))) {
    // Reached after a fan split, without a table, or when renumbering failed. The renumbering is
    // tried only for a table that is still valid, because the tests before it short-circuit. From
    // here on a table is mandatory, so a failed build ends the run.
    Carve2EdgeTable_free(&s->edges);
    if (!Carve2EdgeTable_build(&s->edges, &s->mesh)) return 0;
  }
  // Half the requested width: a width of 0.2 starts the smallest offset at 0.1.
  s->min_offset = s->options->width * 0.5;
  r->timer.mark("caps+zip+orient+nonmanifold");
  return 1;
}

// Reads a decimal number from an environment variable. When the variable is unset it returns false
// and leaves value alone; text that does not start with a number gives 0 and still returns true.
bool Counts(const char* name, uint32_t* value) {
  const char* v = Os_getenv(name);
  if (!v) return false;
  *value = static_cast<uint32_t>(std::strtol(v, nullptr, 10));
  return true;
}

// Frees its buffer when the scope ends, which covers the early returns and the break in the
// attempt loop of RunCarving.
struct Block {
  void* p = nullptr;
  ~Block() { Heap_free(p); }
};

// Stages 6 to 11 on a state whose front has run. 1 after the commit.
int32_t RunCarving(Run* r, Geometry* g, const IntArray* selection, const uint32_t* weld_map, BevelOutput* output,
                   Carve2Mesh* snapshot) {
  Carve2State* s = r->s;
  const Carve2Stages& st = r->st;
  // An empty selection counts as failure here and after each later step that can shrink it, so
  // nothing is committed when there is no edge left to bevel.
  if (!st.select_edges(s, g, selection, weld_map) || s->selected_count == 0) return 0;
  r->timer.mark("select");

  if (!Os_getenv("BRIM_BEVEL_CARVE2_NO_MICRO")) {
    const uint32_t merged = st.merge_micro_edges(s);
    if (merged) {
      if (r->debug)
        std::fprintf(stderr, "carve2: merged %u micro edges, %u selected edges left\n", merged, s->selected_count);
      // The merge leaves the edge table stale, so it is rebuilt before the selection is checked
      // against the merged mesh and extended.
      Carve2EdgeTable_free(&s->edges);
      if (!Carve2EdgeTable_build(&s->edges, &s->mesh)) return 0;
      if (!st.revalidate_selection(s) || s->selected_count == 0) return 0;
      r->check("micro", 1);
      const uint32_t extended = st.extend_revealed_creases(s);
      if (r->debug && extended)
        std::fprintf(stderr, "carve2: selection extended along %u revealed crease edges\n", extended);
    }
  }
  const uint32_t seeds = st.drop_seam_seeds(s);
  if (r->debug && seeds) std::fprintf(stderr, "carve2: %u seam seeds dropped (no crease after the micro merge)\n", seeds);
  if (s->selected_count == 0) return 0;
  // Taken after the micro merge, so a retry starts from the merged mesh and need not repeat the
  // selection or the merge. The first attempt carves s->mesh directly; the copy is read only from
  // the second attempt on.
  if (!Carve2Mesh_copy(snapshot, &s->mesh)) return 0;

  // Only the presence of the variable is tested. Without it the frame, row and displacement branch
  // runs once and leaves the loop; the retries belong to the strip branch alone.
  const bool strips = Os_getenv("BRIM_BEVEL_CARVE2_STRIPS") != nullptr;
  for (uint32_t attempt = 0;; ++attempt) {
    if (attempt > 0) {
      Carve2Mesh_free(&s->mesh);
      if (!Carve2Mesh_copy(&s->mesh, snapshot)) return 0;
      Carve2EdgeTable_free(&s->edges);
      if (!Carve2EdgeTable_build(&s->edges, &s->mesh)) return 0;
      // Only the mesh is restored from the snapshot; the selection stays in the state. The creases
      // that failed in the last attempt are taken out of it here, so each retry works on fewer
      // edges.
      if (!st.drop_failed_edges(s) || s->selected_count == 0) return 0;
      // Clears the source edges recorded during the previous attempt, whose mesh has just been
      // thrown away.
      for (uint32_t i = 0; i < s->vertex_source_count; ++i) s->vertex_source_edge[i] = -1;
    }
    r->timer.mark("micro+snapshot");
    if (!st.build_chains(s) || !st.build_sheets(s)) return 0;
    r->timer.mark("chains+sheets");
    // Written after build_chains so that the chain numbers are there, and rewritten on each
    // attempt, so the file ends up showing the last one.
    if (const char* path = Os_getenv("BRIM_BEVEL_CARVE2_SEL")) Carve2_write_selection(s, path);
    if (!st.build_field(s)) return 0;
    r->timer.mark("field");
    if (s->options->clamp) {
      // Each round that narrows an edge changes the offsets the field was built from, so the field
      // is rebuilt before the next look. It stops at the first round that narrows nothing, or
      // after three; the field then matches the offsets even if the third round still narrowed
      // some.
      for (uint32_t round = 0; round < kClampPasses; ++round) {
        const uint32_t narrowed = st.clamp_offsets(s);
        if (!narrowed) break;
        if (r->debug) std::fprintf(stderr, "carve2: clamp round %u narrowed %u selected edges\n", round, narrowed);
        if (!st.build_field(s)) return 0;
      }
    }
    if (r->debug)
      std::fprintf(stderr,
                   "carve2: %u verts (welded from %zu), %u faces, %u selected, %u chains, %u sheets, %u nodes, "
                   "offsets %.4g..%.4g\n",
                   s->welded_vertex_count, static_cast<size_t>(VectorArray_length(&g->positions)), s->mesh.face_count,
                   s->selected_count, s->chain_count, s->sheet_count, s->node_count, s->min_offset, s->max_offset);
    r->timer.mark("clamp");
    // A test stop returns 1 with the carved state left in s and nothing committed.
    if (r->stop == 1) return 1;

    if (!strips) {
      const uint64_t n = s->selected_count ? s->selected_count : 1;
      Block frames, sheet_ids;
      // One frame record per selected edge. The record size comes from the stage table, so this
      // function handles frames as raw bytes and just passes them from edge_frames to cut_rows to
      // displace.
      frames.p = Heap_calloc_array(n, st.frame_record_size ? st.frame_record_size : 1);
      // Two sheet ids per selected edge: five selected edges need ten entries.
      sheet_ids.p = Heap_calloc_array(2 * n, sizeof(uint32_t));
      auto* ids = static_cast<uint32_t*>(sheet_ids.p);
      const bool rows = frames.p && ids && st.edge_frames(s, frames.p, ids) && st.cut_rows(s, frames.p, ids);
      r->timer.mark("cut rows");
      if (r->stop == 2) return rows ? 1 : 0;
      bool displaced = false;
      // displace needs the frames and ids that the row cut used, so it is skipped when any step
      // before it failed. Setting s->displaced turns on the tidy passes further down.
      if (rows && st.displace(s, frames.p, ids)) {
        s->undisplaced_count = s->mesh.vertex_count;
        s->displaced = 1;
        displaced = true;
        r->check("displaced", 0);
      }
      r->timer.mark("displace");
      if (!displaced) {
        if (r->debug) std::fprintf(stderr, "carve2: displacement failed\n");
        return 0;
      }
      break;
    }

    s->strip_counter = 0;
    if (!st.cut_pass(s)) {
      if (r->debug) std::fprintf(stderr, "carve2: cut failed\n");
      return 0;
    }
    r->check("cut", 1);
    const uint32_t kept = st.keep_open_eaten(s);
    if (r->debug && kept) std::fprintf(stderr, "carve2: %u eaten pieces at open borders kept\n", kept);
    r->timer.mark("cut");
    if (!st.strips(s)) {
      if (r->debug) std::fprintf(stderr, "carve2: fill failed\n");
      return 0;
    }
    const uint32_t welded = st.weld_new_points(s, s->precut_vertex_count);
    if (r->debug && welded) std::fprintf(stderr, "carve2: welded %u near-coincident new points\n", welded);
    r->timer.mark("fill+weld");
    // The repeated half-edge check runs only when no crease failed by itself. It can mark creases
    // as failed, hence the second collection. With still nothing to drop, another attempt would
    // start from the same selection, so the loop ends.
    uint32_t creases = st.collect_failed_edges(s);
    if (creases == 0) {
      const uint32_t repeats = st.check_repeated_half_edges(s);
      if (repeats == 0) break;
      creases = st.collect_failed_edges(s);
      if (r->debug)
        std::fprintf(stderr, "carve2: %u repeated half-edges; %u creases around them fail\n", repeats, creases);
      if (creases == 0) break;
    }
    uint32_t limit = 0;
    // Attempts 0 to 3 may run, four in all. Leaving here keeps the mesh of the last attempt,
    // failed creases included, and leaves the verdict to validate.
    if (attempt >= kStripAttempts) break;
    // The variable can only lower the number of attempts. With 2, attempt 0 tests 1 >= 2 and goes
    // on, attempt 1 tests 2 >= 2 and stops. A value of 0 acts like 1, as the first attempt has
    // already run.
    if (Counts("BRIM_BEVEL_CARVE2_ATTEMPTS", &limit) && attempt + 1u >= limit) break;
    if (r->debug)
      std::fprintf(stderr, "carve2: attempt %u: %u creases could not be stripped; dropping them\n", attempt, creases);
  }

  if (const char* path = Os_getenv("BRIM_BEVEL_CARVE2_DUMP")) Carve2_dump_obj(s, path);
  if (s->displaced && !Os_getenv("BRIM_BEVEL_CARVE2_NOTIDY")) {
    uint32_t flips = 0, needles = 0;
    // Flips and collapses alternate because each changes the triangles the other looks at. The
    // loop ends early only when a whole pass did neither.
    for (uint32_t pass = 0; pass < kTidyPasses; ++pass) {
      const uint32_t f = st.flip_caps(s);
      const uint32_t n = st.collapse_needles(s);
      flips += f;
      needles += n;
      if (!f && !n) break;
    }
    if (r->debug) std::fprintf(stderr, "carve2: tidy: %u cap flips, %u needle collapses\n", flips, needles);
    r->check("tidy", 0);
    r->timer.mark("tidy");
  }
  const uint32_t concave = st.split_concave(s);
  if (r->debug && concave) std::fprintf(stderr, "carve2: split %u concave polygons into triangles\n", concave);
  r->check("final", 0);
  // Validation follows the last stage that changes the mesh and precedes the commit, so a rejected
  // result never reaches the caller's mesh.
  if (!st.validate(s)) return 0;
  r->timer.mark("validate");
  if (!Carve2_commit(s, g, output)) return 0;
  r->timer.mark("commit");
  return 1;
}

// Owns everything a run allocates, so each early return cleans up. Carve2State_free releases what
// the state holds, and the block of the state itself goes after it.
struct StateGuard {
  Carve2State* s = nullptr;
  uint32_t* weld_map = nullptr;
  Carve2Mesh snapshot{};
  ~StateGuard() {
    Heap_free(weld_map);
    Carve2Mesh_free(&snapshot);
    if (s) {
      Carve2State_free(s);
      Heap_free(s);
    }
  }
};

}  // namespace

void Carve2_setup(Carve2State* s, const BevelOptions* o, const Vector2Array* profile) {
  // The pointer is kept, not a copy: the options must outlive every later stage, which read the
  // width and the clamp flag through it.
  s->options = o;
  uint32_t segments = o->segments;
  if (segments == 0) segments = 1;
  if (segments > kBevelMaxSegments) segments = kBevelMaxSegments;
  s->segments = segments;
  float shape = o->profile;
  // A shape that is NaN or infinite becomes 0.5; others are clamped, so 1.7 gives 1 and -0.2 gives
  // 0.
  shape = std::isfinite(shape) ? (shape < 0 ? 0 : (shape > 1 ? 1 : shape)) : 0.5f;
  s->profile_exponent = BevelProfile_exponent(shape);
  BevelProfile_sample(static_cast<int32_t>(segments), s->profile_exponent, s->profile_u, s->profile_v);
  // Even levels are the default, and they stay if no usable profile is given. Four segments give
  // 0, 0.25, 0.5, 0.75 and 1, so the array needs one entry more than there are segments.
  for (uint32_t k = 0; k <= segments; ++k) s->profile_levels[k] = static_cast<float>(k) / segments;
  s->profile_nonuniform = 0;
  if (profile && profile->count >= 1 && profile->x.count >= profile->count && profile->y.count >= profile->count) {
    for (uint32_t k = 0; k <= segments; ++k) {
      const float uniform = static_cast<float>(k) / segments;
      const float v = BevelProfile_evaluate(profile, uniform);
      // A sample that is not finite falls back to its even level, without discarding the rest of
      // the curve.
      s->profile_levels[k] = std::isfinite(v) ? (v < 0 ? 0 : (v > 1 ? 1 : v)) : uniform;
    }
    // The ends are pinned whatever the curve says, so the levels span the full range from 0 to 1.
    s->profile_levels[0] = 0;
    s->profile_levels[segments] = 1;
    bool flat = false;
    // Levels must strictly rise. One flat or falling step drops the whole curve: 0, 0.6, 0.6, 0.8,
    // 1 has a step of 0 and goes back to even spacing.
    for (uint32_t k = 1; k <= segments; ++k)
      if (s->profile_levels[k] - s->profile_levels[k - 1] <= kLevelStep) flat = true;
    if (flat)
      for (uint32_t k = 0; k <= segments; ++k) s->profile_levels[k] = static_cast<float>(k) / segments;
    // Float rounding of an even level stays far below the tolerance, so only a curve that really
    // differs sets the flag. A single segment has no inner level and never does.
    if (segments >= 2)
      for (uint32_t k = 1; k < segments; ++k)
        if (std::fabs(s->profile_levels[k] - static_cast<double>(k) / segments) > kLevelStep) s->profile_nonuniform = 1;
  }
  // Zero, negative, NaN and infinite angles all select 30 degrees, for cosines of about 0.866 and,
  // at half the angle, 0.966.
  const double angle = o->crease_angle > 0 && std::isfinite(o->crease_angle) ? o->crease_angle : kDefaultCrease;
  s->cos_crease = std::cos(angle * kPi / 180.0);
  s->cos_half_crease = std::cos(angle * 0.5 * kPi / 180.0);
}

// Writes each selected edge as an OBJ line with two vertices of its own. OBJ counts from 1, so
// edge 0 uses vertices 1 and 2, and edge 3 uses 7 and 8. A file that cannot be opened is skipped
// silently.
void Carve2_write_selection(const Carve2State* s, const char* path) {
  std::FILE* f = std::fopen(path, "w");
  if (!f) return;
  for (uint32_t i = 0; i < s->selected_count; ++i) {
    const double* a = s->mesh.positions + 3ull * s->selected_lo[i];
    const double* b = s->mesh.positions + 3ull * s->selected_hi[i];
    std::fprintf(f, "v %.9g %.9g %.9g\nv %.9g %.9g %.9g\nl %u %u # chain %u\n", a[0], a[1], a[2], b[0], b[1], b[2],
                 2 * i + 1, 2 * i + 2, s->selected_chain ? s->selected_chain[i] : 0u);
  }
  std::fclose(f);
}

// Writes the working mesh with its faces grouped by state, scanning all faces once per group. All
// vertices are written, used or not, so that the indices of the mesh hold in the file after adding
// 1.
void Carve2_dump_obj(const Carve2State* s, const char* path) {
  std::FILE* f = std::fopen(path, "w");
  if (!f) return;
  const Carve2Mesh* m = &s->mesh;
  for (uint32_t v = 0; v < m->vertex_count; ++v)
    std::fprintf(f, "v %.9g %.9g %.9g\n", m->positions[3ull * v], m->positions[3ull * v + 1], m->positions[3ull * v + 2]);
  const struct {
    const char* name;
    uint8_t state;
  } groups[] = {{"kept", kCarve2Kept}, {"eaten", kCarve2Eaten}, {"generated", kCarve2Generated}};
  for (const auto& group : groups) {
    std::fprintf(f, "g %s\n", group.name);
    for (uint32_t face = 0; face < m->face_count; ++face) {
      if (m->face_states[face] != group.state) continue;
      std::fputc('f', f);
      // The corners of a face run from its own offset up to the next face's, so face_offsets holds
      // one entry more than there are faces.
      for (uint32_t c = m->face_offsets[face]; c < m->face_offsets[face + 1]; ++c)
        std::fprintf(f, " %u", m->corner_vertices[c] + 1);
      std::fputc('\n', f);
    }
  }
  std::fclose(f);
}

int32_t BevelCarve2_run(Geometry* g, const IntArray* selection, const BevelOptions* options,
                        const Vector2Array* profile, BevelOutput* output) {
  if (!g || !options) return 0;
  Run r{};
  r.timer.on = Os_getenv("BRIM_BEVEL_PROFILE") != nullptr;
  r.debug = Carve2_debug_enabled() != 0;
  const double start = r.debug ? Clock_wall_ms() : 0;
  StateGuard guard;
  // Written as a negated comparison so that a NaN width is refused too. These refusals come before
  // any allocation.
  if (!(options->width > 0) || !std::isfinite(options->width) || VectorArray_length(&g->positions) == 0 ||
      !selection || selection->count == 0)
    return 0;
  // Zeroed memory matters: flags such as displaced, and the pointers the stages free before they
  // build, must start empty.
  guard.s = static_cast<Carve2State*>(Heap_calloc(1, sizeof(Carve2State)));
  int32_t result = 0;
  if (guard.s) {
    r.s = guard.s;
    r.st = Carve2_stages();
    Carve2_setup(r.s, options, profile);
    // One entry per input position, before welding.
    guard.weld_map = static_cast<uint32_t*>(Heap_alloc_array(VectorArray_length(&g->positions), sizeof(uint32_t)));
    if (guard.weld_map) {
      r.timer.last = r.timer.on ? Clock_wall_ms() : 0;
      result = RunFront(&r, g, guard.weld_map) &&
               RunCarving(&r, g, selection, guard.weld_map, output, &guard.snapshot);
    }
    // Shows the mesh as it stood when the run failed. A failure after the dump in RunCarving
    // overwrites that file.
    if (!result)
      if (const char* path = Os_getenv("BRIM_BEVEL_CARVE2_DUMP")) Carve2_dump_obj(r.s, path);
  }
  if (r.debug) std::fprintf(stderr, "carve2: %s in %.2f ms\n", result ? "done" : "failed", Clock_wall_ms() - start);
  return result;
}

int32_t Carve2_import_and_clean(Carve2State* s, const Geometry* g, uint32_t* weld_map) {
  // Static because the state keeps the pointer after this function returns.
  static const BevelOptions kNone{};
  if (!s->options) s->options = &kNone;
  Run r{};
  r.s = s;
  r.st = Carve2_stages();
  r.debug = Carve2_debug_enabled() != 0;
  r.timer.on = false;
  return RunFront(&r, g, weld_map);
}

// Runs on the caller's state, which keeps the result for inspection, and stops after the clamp or,
// with through_rows, after the rows. Passing no profile curve means even levels.
int32_t Carve2_run_for_test(Carve2State* s, Geometry* g, const IntArray* selection, const BevelOptions* options,
                            int32_t through_rows) {
  if (!s || !g || !options || !selection || VectorArray_length(&g->positions) == 0) return 0;
  Carve2_setup(s, options, nullptr);
  Run r{};
  r.s = s;
  r.st = Carve2_stages();
  r.debug = Carve2_debug_enabled() != 0;
  r.timer.on = false;
  r.stop = through_rows ? 2 : 1;
  auto* weld_map = static_cast<uint32_t*>(Heap_alloc_array(VectorArray_length(&g->positions), sizeof(uint32_t)));
  Carve2Mesh snapshot{};
  const int32_t result =
      weld_map && RunFront(&r, g, weld_map) && RunCarving(&r, g, selection, weld_map, nullptr, &snapshot);
  Carve2Mesh_free(&snapshot);
  Heap_free(weld_map);
  return result;
}

// Imports, cleans and commits without selecting or carving anything, which shows what the front
// and the commit do to a mesh by themselves.
int32_t Carve2_round_trip(Geometry* g, const BevelOptions* options, BevelOutput* output) {
  if (!g || !options || VectorArray_length(&g->positions) == 0) return 0;
  StateGuard guard;
  guard.s = static_cast<Carve2State*>(Heap_calloc(1, sizeof(Carve2State)));
  if (!guard.s) return 0;
  Carve2_setup(guard.s, options, nullptr);
  guard.weld_map = static_cast<uint32_t*>(Heap_alloc_array(VectorArray_length(&g->positions), sizeof(uint32_t)));
  if (!guard.weld_map) return 0;
  // Carve2_setup has already stored the caller's options, so the empty defaults are not used here.
  if (!Carve2_import_and_clean(guard.s, g, guard.weld_map)) return 0;
  return Carve2_commit(guard.s, g, output);
}

}  // namespace brim
