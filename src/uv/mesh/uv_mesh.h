// The corner-based working mesh every UV operation runs on, built once from
// a Geometry: each corner stands for the directed edge to the next corner of
// its face, paired with the corner on the other side ("twin"), plus face
// frames, a triangulation, per-corner seam flags and the UVs being built.
//
// Ownership: the record owns its corner, face and triangle arrays and the
// three optional per-corner tables; `geometry`, `face_region` and `cell_ids`
// are borrowed. A plain copy of the record shares the arrays and frees
// none of them; UvMesh_free on the original releases them all.
//
// Also here: the per-thread stage profile of the UV operations.
#pragma once

#include <cmath>
#include <cstdint>

#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"

namespace brim {

inline constexpr uint32_t kUvNone = 0xFFFFFFFFu;

// std::fmin and std::fmax as the C library computes them, equal arguments
// and a NaN on either side included, but inline: the library call costs
// more than the comparison in the per-corner loops. The Windows runtime
// breaks the tie between two zeros the other way, so there the library's
// own call stays and results match what it gave before.
#if defined(_WIN32)
inline double Uv_fmin(double x, double y) { return std::fmin(x, y); }
inline double Uv_fmax(double x, double y) { return std::fmax(x, y); }
#else
inline double Uv_fmin(double x, double y) { return y < x ? y : (x != x ? y : x); }
inline double Uv_fmax(double x, double y) { return y > x ? y : (x != x ? y : x); }
#endif

struct UvMesh {
  Geometry* geometry;
  uint32_t corner_count;
  uint32_t face_count;
  uint32_t* next_corner;
  uint32_t* corner_face;
  uint32_t* twin;             // kUvNone: no corner across the edge
  uint32_t* position_corner;  // lowest corner at the same welded position
  uint32_t* face_chart;
  uint32_t* face_link;
  uint32_t* face_triangle_start;  // face_count + 1, in corner slots
  PodArray triangles;             // u32 corner slots, three per triangle
  double* face_normal;            // 3 per face
  double* face_centroid;          // 3 per face
  double* face_area;
  uint8_t* seam;
  const uint8_t* face_region;
  const uint32_t* cell_ids;
  uint32_t cell_count;
  uint32_t max_chart_faces;
  double* u;
  double* v;
  double anisotropy_limit;
  double area_spread_limit;
  double log_anisotropy_limit;
  double total_area;
  uint32_t relax_iterations;
  int32_t unfold_mode;
  uint32_t warm_mode;
  uint32_t auto_split;
  double* corner_angle;  // null until a stage fills it
  double* edge_length;   // null until a stage fills it
  uint32_t* edge_face;   // null until a stage fills it
};

// Builds the working mesh of g (borrowed for the record's life). 1 on
// success; 0 for a mesh it refuses (no faces or corners, bad offsets, a
// face of fewer than three corners, a corner naming no point, a non-finite
// position) or when memory runs out, the record then holding nothing.
[[nodiscard]] int UvMesh_build(UvMesh* mesh, Geometry* g);
// Frees every owned array (each may be null) and zeroes the record.
void UvMesh_free(UvMesh* mesh);
// Fills twin and position_corner: positions equal as floats weld, a corner
// pairs with the one corner running the other way along the same welded
// edge in another face; an edge on three or more corners pairs none. 0 only
// for more than 2^32 - 1 points or no memory.
[[nodiscard]] int UvMesh_pair_corners(UvMesh* mesh);
// Recomputes the seam flag of every paired corner from the Geometry's
// "uv_seam" corner attribute (int64, one per corner) and, with pack_mode 1
// or without that attribute, from UV discontinuities of per-corner UVs.
void UvMesh_seams_from_input(UvMesh* mesh, int pack_mode);
// Writes u and v as the Geometry's per-corner UVs and releases its caches.
// 0 with the Geometry unchanged when a value is not finite or does not fit
// a float, or memory runs out.
[[nodiscard]] int UvMesh_store_uvs(const UvMesh* mesh);
// Writes the seam flags into the Geometry's "uv_seam" corner attribute.
// 0 when the attribute cannot be had.
[[nodiscard]] int UvMesh_store_seams(const UvMesh* mesh);

// Test hook: nonzero makes pairing use the hashed edge table whatever the
// valence. Process-wide; tests only.
void UvMesh_force_edge_table(int on);

// ------------------------------------------------------------ profile

inline constexpr uint32_t kUvProfileSlots = 40;

struct UvProfile {
  uint32_t enabled;
  double last_ms;
  double ms[kUvProfileSlots];
  double last_mcycles;
  double mcycles[kUvProfileSlots];
  const char* names[kUvProfileSlots];
  uint32_t rounds;
  uint32_t solves;
};

// The calling thread's profile record.
UvProfile* UvProfile_current();
// Zeroes the calling thread's record, switches it on when BRIM_UV_PROFILE
// is set (read once per process, any value) and takes the start stamps.
void UvProfile_reset();
// While enabled: adds the time since the previous mark to `slot`, names it
// and makes now the previous mark. Otherwise nothing.
void UvProfile_mark(uint32_t slot, const char* name);
// Stamps for nested slots, which add their own spans without moving the
// stage clock: take a start, then UvProfile_nested with it.
struct UvProfileStamp {
  double ms, mcycles;
};
UvProfileStamp UvProfile_stamp();
void UvProfile_nested(uint32_t slot, const char* name, UvProfileStamp since);

}  // namespace brim
