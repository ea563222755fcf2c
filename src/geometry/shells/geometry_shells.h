// Shells: faces connected through shared edges, cached in the record's cache
// block and keyed by face count and topology key (areas also by the position
// hash), so a mesh whose points or faces changed rebuilds them on next use.
//
// Concurrency: any number of threads may read one unchanging mesh at once
// and share its caches. A cache is built outside the record's cache lock
// (builds use the pool, and a thread waiting for a loop may help other jobs
// that need the same lock slot) and installed under it after a second check
// of the keys; a thread that loses the race frees its own build. Callers of
// the ensure functions should therefore not hold the record's cache lock: it
// is recursive, so holding it is allowed, but the build then runs under it.
// Shell fields are read under the lock (or copied out with the accessors
// below); the triangle cache is published with release stores of its keys
// and valid flag and may be read without the lock once a reader has matched
// all five keys (see Geometry_triangle_cache_current).
#pragma once

#include <cstdint>

#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"

namespace brim {

// ------------------------------------------------------------ shells

// The shells of the mesh, one list of face indices per shell, numbered by
// their lowest face, faces ascending. Faces connect only through edges with
// two or more faces. Without a usable edge topology every face is its own
// shell. {null, 0} for null, no face or on allocation failure; the caller
// frees the result with IndexLists_free.
IndexLists Geometry_compute_shells(Geometry* g);

// Makes the shell cache valid: shell_faces, face_shell (-1 first, then the
// shell of each listed face), face_areas and shell_values (each shell's
// total face area). A change of positions alone keeps the shells and
// recomputes areas and values. 1 on success; 0 for null, no face or on
// failure (the shell fields are then empty and shells_valid clear).
[[nodiscard]] int Geometry_ensure_shells(Geometry* g);

struct ShellRange {
  uint32_t count;
  float smallest;  // smallest and largest entry of shell_values
  float largest;
};

// Ensures the shell cache and reads it under the lock. {0, 0, 0} for null or
// no face; a count of 0 when the cache cannot be built.
ShellRange Geometry_shell_range(Geometry* g);
// Geometry_shell_range(g).count.
uint32_t Geometry_shell_count(Geometry* g);

// Copies of the shell cache taken under the lock after ensuring it; owned by
// the caller. Shell lists: when the cache cannot be built the shells are
// computed afresh; {null, 0} for null or no face. Values (one per shell) and
// face shells (one per face): empty for null, no face or on failure.
IndexLists Geometry_shell_faces(Geometry* g);
FloatArray Geometry_shell_values(Geometry* g);
IntArray Geometry_face_shells(Geometry* g);

}  // namespace brim
