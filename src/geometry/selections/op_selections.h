// The named selections a mesh operation reports about its result (the faces
// it created, keyed "front_faces" with the label "Front Faces", ...), with
// the face, edge, point and shell counts of that result.
//
// Operations add to the calling thread's current list when it has one. A
// thread has none until OpSelections_set_current gives it one, and the
// exported interface never does, so by default nothing is recorded. The
// current-list pointer does not own the list; whoever created a list frees
// it. An operation that runs another one inside it and does not want that
// one to report saves the current list, resets it and restores it afterwards
// (which clears the restored list).
//
// Lists are not shared between threads; entry storage comes from the engine
// heap. Every failure is an allocation failure and comes back as 0.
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
  uint32_t shell_count;  // counted only when an entry has the shell domain
};

// Appends an entry: the key (and the label, or the key again when label is
// null) cut to 31 (63) bytes at a character boundary, the domain, empty
// arrays, and the contents of `indices` moved in (the caller's array is left
// empty). Capacity grows 0 -> 4 -> 8 -> ... 1 on success; 0 for a null list
// or key, or when the entries cannot grow (list unchanged).
[[nodiscard]] int OpSelections_add(OpSelectionList* list, const char* key, const char* label, int32_t domain, IntArray* indices);

// Frees every entry's arrays; count and the four result counts become 0; the
// buffer stays. Null is ignored.
void OpSelections_clear(OpSelectionList* list);
// Clear, then free the buffer and zero every field. Null is ignored.
void OpSelections_free(OpSelectionList* list);
// Clears dst, then copies src's counts and entries with their arrays (a null
// src leaves dst empty and gives 1). 0 for a null dst or on failure, dst then
// cleared.
[[nodiscard]] int OpSelections_copy(OpSelectionList* dst, const OpSelectionList* src);

// The given list, or for null the calling thread's current list (null when
// the thread has none).
OpSelectionList* OpSelections_current(OpSelectionList* list);
// Clears the list (when not null) and makes it the thread's current list.
void OpSelections_set_current(OpSelectionList* list);
// The thread has no current list afterwards.
void OpSelections_reset_current();

// Records g's face, edge (0 when its topology cannot be built) and point
// counts; shell_count is g's shell count when some entry has the shell
// domain, else 0. A null g zeroes the four counts; a null list does nothing.
void OpSelections_set_counts(OpSelectionList* list, Geometry* g);

// The length of the longest prefix of text, at most max_bytes bytes, that
// does not end inside a UTF-8 character (a zero byte ends the text).
uint64_t OpSelections_cut_utf8(const char* text, uint64_t max_bytes);

}  // namespace brim
