// The border stage's zip step: marks the regions of dropped stops for
// rebuilding, lists the carve line's added points that kept pieces must
// take into their edges, and rebuilds every marked region.
#include <algorithm>
#include <atomic>
#include <cstdio>

#include "meshops/bevel/carve1/carve1.h"
#include "meshops/bevel/carve1/carve1_border.h"
#include "meshops/bevel/carve1/carve1_border_snap.h"
#include "meshops/bevel/carve1/carve1_border_zip.h"
#include "meshops/bevel/carve1/carve1_zipper.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

// Turns the carve line's changes into work on the border: regions that lost a stop are marked and
// rebuilt, and added points lying on pieces that stay become insertions. The order inside
// CarveBorder_zip matters: the added points are sorted first because the rebuilds binary-search
// them by stop, and every mark must be set before insertions are listed. The flag below is shared
// by all callers and forces the failure path, and the dump helper prints a region whose rebuild
// failed.
std::atomic<int32_t> g_fail_zip{0};

}  // namespace

int32_t CarveBorder_fail_zip_for_test(int32_t on) { return g_fail_zip.exchange(on); }

void CarveBorder_dump_region(const BevelState* s, const CarveState* c, const CarveBorder* b, uint32_t region) {
  const uint32_t first = b->region_first_loop[region], last = b->region_first_loop[region + 1];
  std::fprintf(stderr, "region %u kind %u pieces %u loops %u face %u\n", region, b->region_kind[region],
               b->region_offsets[region + 1] - b->region_offsets[region], last - first, b->region_face[region]);
  uint32_t base = 0;
  for (uint32_t l = first; l < last; ++l) {
    const uint32_t lo = b->loop_offsets[l], n = b->loop_offsets[l + 1] - lo;
    std::fprintf(stderr, "o loop%u\n", l);
    auto start = [&](uint32_t k) {
      // A loop half-edge packs its piece in the upper 32 bits and the corner within that piece in
      // the lower 32.
      const uint64_t h = b->loop_half_edges[lo + k];
      return c->piece_corners[c->piece_first_corner[h >> 32] + static_cast<uint32_t>(h)].point;
    };
    for (uint32_t k = 0; k < n; ++k) {
      const Vec3d p = Bevel_point_position(s, start(k));
      std::fprintf(stderr, "v %.6f %.6f %.6f\n", p.x, p.y, p.z);
    }
    for (uint32_t k = 0; k < n; ++k) {
      const bool rail = CarveBorder_is_rail_edge(c, b, b->loop_half_edges[lo + k]);
      // Indices are 1-based and run on across loops, hence base. With two loops of 4 points, the
      // first one's closing line is "l 4 1" and the second one starts with "l 5 6".
      std::fprintf(stderr, "l %u %u # %s st%u\n", base + k + 1, base + (k + 1) % n + 1, rail ? "C" : "outer", start(k));
    }
    base += n;
  }
}

int32_t CarveBorder_zip(BevelState* s, CarveState* c, CarveBorder* b) {
  ZipWork w{};
  // Frees the work buffers on every return path below.
  struct Release {
    ZipWork* w;
    ~Release() { ZipWork_free(w); }
  } release{&w};
  w.timing = Os_env_is_set("BRIM_BEVEL_PROFILE") ? 1 : 0;
  if (g_fail_zip.load()) {
    c->message = "border: no valid zipper";
    return 0;
  }
  for (uint32_t k = 0; k < c->stop_count; ++k) {
    // The range check skips dropped stops that have no valid region.
    if (b->stop_kind[k] == 2 && b->stop_region[k] < b->region_count) b->region_zip[b->stop_region[k]] = 1;
  }
  // A total order, so every build gives the same faces.
  std::sort(b->added_points, b->added_points + b->added_point_count, [](const CarveAddedPoint& x, const CarveAddedPoint& y) {
    if (x.stop != y.stop) return x.stop < y.stop;
    if (x.fwd != y.fwd) return x.fwd < y.fwd;
    return x.point < y.point;
  });
  if (!Os_env_is_set("BRIM_BEVEL_NO_SNAP") && !CarveBorder_snap(s, c, b, &w)) return 0;
  for (uint32_t i = 0; i < b->added_point_count; ++i) {
    const CarveAddedPoint& a = b->added_points[i];
    uint64_t v = 0;
    // An added point with stop 5 lies between stops 4 and 5, so the piece edge is looked up by
    // those two point ids, start in the upper half of the key. Stop 0 has no predecessor and
    // cannot be looked up.
    const bool on_pieces =
        a.stop > 0 && a.stop < c->stop_count &&
        CarveBorder_table_find(&b->half_edge, (uint64_t{c->stops[a.stop - 1].point} << 32) | c->stops[a.stop].point, &v);
    if (!on_pieces) {
      c->message = "border: rail point off the pieces";
      return 0;
    }
    const uint32_t piece = static_cast<uint32_t>(v >> 32);
    // A marked region loses its pieces and takes the added points straight from the sorted list
    // when it is rebuilt, so an insertion here would target a piece that goes away.
    if (b->region_zip[b->border_region[b->piece_border[piece]]]) continue;
    if (!Bevel_grow_buffer(reinterpret_cast<void**>(&b->insertions), &b->insertion_capacity,
                           uint64_t{b->insertion_count} + 1, sizeof(CarveInsertion))) {
      return 0;
    }
    b->insertions[b->insertion_count++] = CarveInsertion{piece, static_cast<uint32_t>(v), a.point, a.fwd};
  }
  // Groups the insertions by piece edge and orders them along it by t; the point id breaks ties so
  // the result does not depend on the input order.
  std::sort(b->insertions, b->insertions + b->insertion_count, [](const CarveInsertion& x, const CarveInsertion& y) {
    if (x.piece != y.piece) return x.piece < y.piece;
    if (x.corner != y.corner) return x.corner < y.corner;
    if (x.t != y.t) return x.t < y.t;
    return x.point < y.point;
  });
  const bool debug = Os_env_is_set("BRIM_BEVEL_BORDER_DEBUG");
  for (uint32_t r = 0; r < b->region_count; ++r) {
    if (!b->region_zip[r]) continue;
    const double t0 = w.timing ? Clock_wall_ms() : 0;
    const int32_t ok = CarveBorder_zip_region(s, c, b, &w, r);
    if (w.timing) w.zip_ms += Clock_wall_ms() - t0;
    if (!ok) {
      if (debug) CarveBorder_dump_region(s, c, b, r);
      c->message = "border: no valid zipper";
      // The face is recorded so that the caller can tell which region stopped the step.
      c->failing_face = static_cast<int32_t>(b->region_face[r]);
      return 0;
    }
  }
  if (w.timing) {
    std::fprintf(stderr,
                 "  carve border zip: %llu zippers, %llu snapped, %llu cells, %llu loop fills (%llu points), %.3f ms "
                 "(dp %.3f)\n",
                 static_cast<unsigned long long>(w.zippers), static_cast<unsigned long long>(w.snapped),
                 static_cast<unsigned long long>(w.cells), static_cast<unsigned long long>(w.loop_fills),
                 static_cast<unsigned long long>(w.loop_fill_points), w.zip_ms, w.dp_ms);
  }
  return 1;
}

}  // namespace brim
