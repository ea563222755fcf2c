// Shells: the connected pieces of a mesh, faces joined across shared edges.
// They live in the record's cache block, keyed on the face count and the
// topology key, and their areas also on the position hash; edits to faces
// or points are thus noticed on the next query.
//
// Readers of an unchanged mesh may share these caches freely. Builds run on
// the pool outside the record's cache lock, because a thread waiting inside
// a loop may pick up other pool jobs wanting that very slot; the result is
// installed under the lock only if the keys still miss, and the loser of a
// race discards its build. So avoid calling the ensure functions while
// holding the cache lock: the lock is recursive and it works, but the whole
// build then happens under it. Read shell fields under the lock or through
// the copying accessors below. The triangle cache is different: its keys
// and valid flag are release-published, so a reader that matches all five
// keys may use it unlocked (Geometry_triangle_cache_current).
#pragma once

#include <cstdint>

#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"

namespace brim {

// ------------------------------------------------------------ shells

// Computes the shells without touching the cache: one sorted face list per
// shell, shells ordered by their smallest face. Only edges used by at least
// two faces connect. If no topology can be had each face stands alone.
// Empty for null, no faces or no memory; free with IndexLists_free.
IndexLists Geometry_compute_shells(Geometry* g);

// Brings the shell cache up to date: shell_faces, face_shell (filled with
// -1, then each listed face's shell), face_areas and shell_values (area per
// shell). When only positions moved, the shells are kept and just the
// areas redone. 0 for null, no faces or failure, with the shell fields
// emptied and shells_valid clear.
[[nodiscard]] int Geometry_ensure_shells(Geometry* g);

struct ShellRange {
  uint32_t count;
  float smallest;  // smallest and largest entry of shell_values
  float largest;
};

// Shell count and the extreme shell areas, from the (ensured) cache. All
// zero for null or no faces; count 0 when the cache could not be built.
ShellRange Geometry_shell_range(Geometry* g);
// Geometry_shell_range(g).count.
uint32_t Geometry_shell_count(Geometry* g);

// Caller-owned copies of the cache contents, made under the lock. The face
// lists fall back to a fresh Geometry_compute_shells if the cache cannot be
// built (empty for null or no faces). Per-shell areas and per-face shell
// numbers come back empty for null, no faces or failure.
IndexLists Geometry_shell_faces(Geometry* g);
FloatArray Geometry_shell_values(Geometry* g);
IntArray Geometry_face_shells(Geometry* g);

}  // namespace brim
