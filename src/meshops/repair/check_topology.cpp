// The first repair stage: a fast validation of the face list and, only when
// some face is broken, a rebuild that keeps what can be kept.
#include <new>

#include "meshops/repair/repair_internal.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Works in two phases: a read-only check of offsets and faces that usually settles the matter,
// then a serial rebuild if the check fails. The rebuild passes each face through Rebuild_face,
// which appends survivors to one shared FaceRebuild, and the caller closes each survivor with a
// face map entry and an end offset. Build_from_faces then puts the result into the mesh. The
// public entry turns a failed vector allocation into a return of 0.
constexpr uint64_t kValidateBlock = 8192;

bool Face_valid(const Geometry* g, uint32_t start, uint32_t end) {
  const uint64_t np = Geometry_point_count(g), nc = Geometry_corner_count(g);
  if (start > end || end > nc || end - start < 3) return false;
  const int32_t* cp = g->corner_points.data;
  for (uint32_t c = start; c < end; ++c) {
    // The unsigned cast turns -1 into 4294967295, so the single upper bound also rejects negative
    // indices. The range test comes before the coordinate test, which needs a real point.
    const uint32_t p = static_cast<uint32_t>(cp[c]);
    if (p >= np || !repair::Point_finite(g, p)) return false;
  }
  return !repair::Has_repeated_point(cp + start, end - start);
}

bool Faces_valid(const Geometry* g, uint64_t lo, uint64_t hi) {
  const uint32_t* off = reinterpret_cast<const uint32_t*>(g->face_offsets.data);
  for (uint64_t f = lo; f < hi; ++f)
    if (!Face_valid(g, off[f], off[f + 1])) return false;
  return true;
}

// Checks only the two ends of the offset array. Offsets that run backwards in the middle are left
// to Face_valid, which compares each pair.
bool Offsets_well_formed(const Geometry* g) {
  const IntArray& off = g->face_offsets;
  return off.count > 0 && off.data && off.data[0] == 0 &&
         static_cast<uint32_t>(off.data[off.count - 1]) == Geometry_corner_count(g);
}

bool All_faces_valid(const Geometry* g) {
  const uint64_t nf = Geometry_face_count(g);
  // Rounds up: 20000 faces make 3 blocks, the last covering faces 16384 to 19999.
  const uint64_t blocks = (nf + kValidateBlock - 1) / kValidateBlock;
  if (blocks <= 1) return Faces_valid(g, 0, nf);
  HeapScope scope;
  uint8_t* ok = scope.alloc_array<uint8_t>(blocks);
  // The flags only serve the parallel path, so without memory for them the serial walk gives the
  // same answer.
  if (!ok) return Faces_valid(g, 0, nf);
  Parallel_for(0, blocks, 1, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t b = lo; b < hi; ++b) {
      const uint64_t end = (b + 1) * kValidateBlock < nf ? (b + 1) * kValidateBlock : nf;
      // Each block writes its own byte, so the workers need no lock; the results are combined
      // after the loop.
      ok[b] = Faces_valid(g, b * kValidateBlock, end) ? 1 : 0;
    }
  });
  for (uint64_t b = 0; b < blocks; ++b)
    if (!ok[b]) return false;
  return true;
}

// Only kKept and kRepaired leave corners in the rebuild; the other three mean the face was rolled
// back.
enum class Verdict { kKept, kRepaired, kInvalid, kShort, kDegenerate };

// Appends the face's surviving corners to the rebuild and says what
// happened to it; a face that does not survive leaves nothing behind.
Verdict Rebuild_face(const Geometry* g, uint32_t start, uint32_t end, repair::FaceRebuild* r) {
  const uint64_t np = Geometry_point_count(g), nc = Geometry_corner_count(g);
  if (start > end || end > nc) return Verdict::kInvalid;
  const int32_t* cp = g->corner_points.data;
  // Marks where this face begins in the shared arrays. Cutting both back to this length undoes the
  // face without touching earlier ones.
  const size_t first = r->corners.size();
  bool repaired = false;
  for (uint32_t c = start; c < end; ++c) {
    const uint32_t p = static_cast<uint32_t>(cp[c]);
    if (p >= np || !repair::Point_finite(g, p)) {
      r->corners.resize(first), r->corner_map.resize(first);
      return Verdict::kInvalid;
    }
    // Drops a corner that repeats the one before it, so 5 5 7 9 becomes 5 7 9 and the map keeps
    // the first of the pair. The size test stops the comparison from reaching into the previous
    // face.
    if (r->corners.size() > first && r->corners.back() == cp[c]) {
      repaired = true;
      continue;
    }
    r->corners.push_back(cp[c]);
    r->corner_map.push_back(c);
  }
  const size_t kept = r->corners.size() - first;
  // The face is a loop, so 4 7 9 4 also repeats a point across its end. One pop is enough because
  // neighbouring repeats are already gone.
  if (kept >= 2 && r->corners.back() == r->corners[first]) {
    r->corners.pop_back(), r->corner_map.pop_back();
    repaired = true;
  }
  Verdict v = repaired ? Verdict::kRepaired : Verdict::kKept;
  // Judged after the repairs: 4 7 4 shrinks to 4 7 and is short, while 4 7 9 7 keeps four corners
  // but visits 7 twice and is degenerate.
  if (r->corners.size() - first < 3)
    v = Verdict::kShort;
  else if (repair::Has_repeated_point(r->corners.data() + first, static_cast<uint32_t>(r->corners.size() - first)))
    v = Verdict::kDegenerate;
  if (v == Verdict::kShort || v == Verdict::kDegenerate) r->corners.resize(first), r->corner_map.resize(first);
  return v;
}

int Check_topology(Geometry* g, RepairStats* stats, int32_t remove_unused_points) {
  const bool well_formed = Offsets_well_formed(g);
  if (well_formed && All_faces_valid(g)) return 1;

  const uint64_t nf = Geometry_face_count(g);
  const uint32_t* off = reinterpret_cast<const uint32_t*>(g->face_offsets.data);
  repair::FaceRebuild r;
  r.offsets.reserve(nf + 1);
  r.offsets.push_back(0);
  r.corners.reserve(Geometry_corner_count(g));
  r.corner_map.reserve(Geometry_corner_count(g));
  r.face_map.reserve(nf);
  RepairStats found{};
  for (uint64_t f = 0; f < nf; ++f) {
    // The continue statements act on the face loop, so a removed face gets neither a map entry nor
    // an offset.
    switch (Rebuild_face(g, off[f], off[f + 1], &r)) {
      case Verdict::kInvalid: ++found.invalid_faces_removed; continue;
      case Verdict::kShort: ++found.short_faces_removed; continue;
      case Verdict::kDegenerate: ++found.degenerate_faces_removed; continue;
      case Verdict::kRepaired: ++found.faces_repaired; break;
      case Verdict::kKept: break;
    }
    r.face_map.push_back(static_cast<uint32_t>(f));
    r.offsets.push_back(static_cast<int32_t>(r.corners.size()));
  }
  repair::Stat_add(&stats->faces_repaired, found.faces_repaired);
  repair::Stat_add(&stats->short_faces_removed, found.short_faces_removed);
  repair::Stat_add(&stats->invalid_faces_removed, found.invalid_faces_removed);
  repair::Stat_add(&stats->degenerate_faces_removed, found.degenerate_faces_removed);
  const bool touched = found.faces_repaired || found.short_faces_removed || found.invalid_faces_removed ||
                       found.degenerate_faces_removed;
  // Malformed offsets force the rebuild even if every face came through unchanged, because the
  // offsets themselves must be replaced.
  if (well_formed && !touched && r.face_map.size() == nf && r.corners.size() == Geometry_corner_count(g)) return 1;

  const bool keep_points = !(remove_unused_points && r.face_map.empty());
  // Read before the rebuild, which changes the mesh's point count.
  const uint64_t old_points = Geometry_point_count(g);
  if (!repair::Build_from_faces(g, r, keep_points)) return 0;
  // Points dropped with the last face are unused points like any other, so
  // the counts still add up to the change in the point count.
  if (!keep_points) repair::Stat_add(&stats->unused_points_removed, old_points);
  return 1;
}

}  // namespace

int Repair_check_topology(Geometry* g, RepairStats* stats, int32_t remove_unused_points) {
  if (!g) return 0;
  // Gives the counters somewhere to go when the caller passes no stats.
  RepairStats scratch{};
  try {
    return Check_topology(g, stats ? stats : &scratch, remove_unused_points);
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

}  // namespace brim
