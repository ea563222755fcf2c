// Selections a mesh operation leaves behind for its caller: named sets of
// elements of the result (say the new faces, under "front_faces" / "Front
// Faces"), along with the result's element counts.
//
// An operation records into its thread's current list, if there is one.
// Threads start without, and nothing in the exported interface sets one,
// so normally nothing is recorded. The thread only borrows the list; its
// creator frees it. To keep a nested operation from recording, save the
// current list, reset, run, and set it back (which empties it).
//
// A list belongs to one thread; its storage is engine heap. A 0 result
// always means memory ran out.
#pragma once

#include <cstdint>

#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"

namespace brim {

// Selection domains.
inline constexpr int32_t kOpSelectionPoints = 0;
inline constexpr int32_t kOpSelectionEdges = 1;
inline constexpr int32_t kOpSelectionFaces = 2;
inline constexpr int32_t kOpSelectionShells = 3;

inline constexpr uint64_t kOpSelectionKeyBytes = 32;    // 31 bytes + NUL
inline constexpr uint64_t kOpSelectionLabelBytes = 64;  // 63 bytes + NUL

struct OpSelection {
  char key[kOpSelectionKeyBytes];      // UTF-8, never cut inside a character
  char label[kOpSelectionLabelBytes];  // UTF-8, never cut inside a character
  int32_t domain;
  IntArray indices;       // the selected elements
  IntArray values;        // a second list, empty unless an operation fills it
  VectorArray positions;  // empty unless an operation fills it
};

struct OpSelectionList {
  OpSelection* items;  // engine heap
  uint64_t count;
  uint64_t capacity;
  uint32_t face_count;   // of the result mesh
  uint32_t edge_count;
  uint32_t point_count;
  uint32_t shell_count;  // 0 unless some entry is in the shell domain
};

// Adds an entry with the given key and label (the key again if label is
// null), each shortened to fit its field without splitting a UTF-8
// character, and the domain. *indices is moved in, leaving the caller's
// array empty; the other arrays start empty. Room grows as 4, 8, 16, ...
// 0 and no change for a null list or key, or when the list cannot grow.
[[nodiscard]] int OpSelections_add(OpSelectionList* list, const char* key, const char* label, int32_t domain,
                                   IntArray* indices);

// Empties the list (entries' arrays freed, count and result counts zeroed)
// but keeps its buffer. Null is ignored.
void OpSelections_clear(OpSelectionList* list);
// Clear, then free the buffer and zero every field. Null is ignored.
void OpSelections_free(OpSelectionList* list);
// Replaces dst's contents with a deep copy of src; a null src just empties
// dst and succeeds. 0 for a null dst or no memory, dst left empty.
[[nodiscard]] int OpSelections_copy(OpSelectionList* dst, const OpSelectionList* src);

// `list` itself when it is not null, else this thread's current list
// (possibly null).
OpSelectionList* OpSelections_current(OpSelectionList* list);
// Empties `list` (if any) and installs it as this thread's current list.
void OpSelections_set_current(OpSelectionList* list);
// Leaves this thread without a current list.
void OpSelections_reset_current();

// Records g's face, edge (0 when its topology cannot be built) and point
// counts; shell_count is g's shell count when some entry has the shell
// domain, else 0. A null g zeroes the four counts; a null list does nothing.
void OpSelections_set_counts(OpSelectionList* list, Geometry* g);

// The length of the longest prefix of text, at most max_bytes bytes, that
// does not end inside a UTF-8 character (a zero byte ends the text).
uint64_t OpSelections_cut_utf8(const char* text, uint64_t max_bytes);

}  // namespace brim
