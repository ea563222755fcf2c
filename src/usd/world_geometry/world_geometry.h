// Geometry of a world build: implicit prims tessellated into polygon
// meshes, mesh prims registered into rows and read into mesh records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "usd/world/world.h"

namespace brim {

// --- type tests ----------------------------------------------------------------------

// One of the eight implicit prim names; never for token 0.
bool BrimUsdWorld_is_gprim_type(const BrimUsdWorldContext* context, uint32_t token);
// One of the nine light names; never for token 0.
bool BrimUsdWorld_is_light_type(const BrimUsdWorldContext* context, uint32_t token);

// --- the node walk --------------------------------------------------------------------

// Walks prim and its subtree depth-first (each prim before its children,
// children in child order): filters, visibility, purpose, world matrices,
// walk nodes and the hand-over by type. USD instances are walked through
// their prototype's children under the instance's matrix.
void BrimUsdWorld_walk_prim(BrimUsdWorldContext* context, int32_t prim, const double parent[16],
                            const BrimUsdWalkState* state);

// --- implicit prims ------------------------------------------------------------------

// Where generated geometry goes: the three storages of a mesh work record,
// the segments around the axis and the value of pi used for the angles.
struct BrimUsdGeometryTarget {
  std::vector<float>* points;
  std::vector<int32_t>* counts;
  std::vector<int32_t>* indices;
  uint32_t segments;
  double pi;
};

// A point of a profile: distance from the axis and height along it.
struct BrimUsdProfilePoint {
  double r;
  double h;
};

inline constexpr uint32_t kBrimUsdRevolveSegments = 24;
inline constexpr double kBrimUsdRevolvePi = 3.141592653589793;

// Appends the point; its index.
int32_t BrimUsdWorld_add_point(BrimUsdGeometryTarget* target, double x, double y, double z);
void BrimUsdWorld_add_quad(BrimUsdGeometryTarget* target, int32_t a, int32_t b, int32_t c, int32_t d);
// The profile revolved about z, listed from the bottom up; rings of radius
// 1e-12 or less become one axis point. Caps only where the radius is above it.
void BrimUsdWorld_revolve_profile(BrimUsdGeometryTarget* target, const BrimUsdProfilePoint* profile, uint32_t count,
                                  bool bottom_cap, bool top_cap);
// Fills the record of a Cube, Sphere, Cylinder(_1), Cone, Capsule(_1) or
// Plane prim; any other type leaves it empty and invalid.
void BrimUsdWorld_tessellate_gprim(const BrimUsdWorldContext* context, BrimUsdMeshWork* mesh, int32_t prim,
                                   uint32_t type);

// --- mesh rows and records -----------------------------------------------------------

// Finds or makes the prim's row (prim, material, material subsets) and
// appends one instance entry to the collector or the context.
void BrimUsdWorld_add_mesh_prim(BrimUsdWorldContext* context, int32_t prim, uint32_t type, const double world[16],
                                const BrimUsdWalkState* state);
// Fills the row's work record (the world's mesh_works must hold one per
// row). Writes nothing but that record.
void BrimUsdWorld_read_mesh(BrimUsdWorldContext* context, uint32_t row);
// Whether every index, taken as unsigned, is below point_count; from
// 1,048,576 indices the check runs in parallel.
bool BrimUsdWorld_indices_in_range(const int32_t* indices, uint64_t count, uint64_t point_count);

// --- point instancers -----------------------------------------------------------------

// Walks each prototype once into its collector, then re-emits the collected
// entries for every visible instance under the instance's matrix, into the
// state's collector or the context's lists.
void BrimUsdWorld_read_point_instancer(BrimUsdWorldContext* context, int32_t prim, const double world[16],
                                       const BrimUsdWalkState* state);
// Scale, then the orientation (i, j, k, real; normalised, identity below a
// length of 1e-20), then the position; a null argument is its identity.
void Mat4d_from_trs(const float* scale, const float* orientation, const float* position, double out[16]);

// --- lights ---------------------------------------------------------------------------

// Each input tries "inputs:<name>", then the bare name; the first that reads wins.
bool BrimUsdLight_input_float(const BrimUsdWorldContext* context, int32_t prim, const char* name, float* value);
bool BrimUsdLight_input_color(const BrimUsdWorldContext* context, int32_t prim, const char* name, float out[3]);
// A single asset path made openable by the texture-file rules; "" when none.
std::string BrimUsdLight_input_asset(BrimUsdWorldContext* context, int32_t prim, const char* name);
// A single string or token's text; "" when none.
const char* BrimUsdLight_input_token(const BrimUsdWorldContext* context, int32_t prim, const char* name);
// Linear sRGB of unit luminance for a black-body temperature in kelvin
// (6500 when not positive, clamped to 1000..25000).
void BrimUsdWorld_color_temperature_rgb(double kelvin, float out[3]);
// One light record from a walk entry whose node index is the world's.
void BrimUsdWorld_read_lights(BrimUsdWorldContext* context, const BrimUsdLightEntry* entry, BrimUsdLightWork* work);

// --- curves ---------------------------------------------------------------------------

// What one curves prim's reading shares between its curves: the converted
// world matrix and unit scale for the points, the authored widths (stride
// floats apart) with the prim's point count and the width scale.
struct BrimUsdCurveReading {
  const double* world;
  double unit_scale;
  std::vector<float>* points;
  uint64_t point_count;
  const float* widths;
  uint64_t width_count;
  uint32_t width_stride;
  double width_scale;
};

// Scales the point by the unit scale, moves it by the world matrix (row
// vector on the left) and appends it as floats.
void BrimUsdWorld_emit_curve_point(BrimUsdCurveReading* reading, const double point[3]);
// The width at x in [0, 1] along a curve of n control points from point
// first: interpolated between per-point widths, else widths[0]; 0 without.
float BrimUsdWorld_curve_width(const BrimUsdCurveReading* reading, uint64_t first, uint64_t n, double x);
// One curve set from a curves entry whose node index is the world's: cubic
// and rational curves evaluated into polylines unless flag bit 4 keeps the
// control points; curves of fewer than two points removed.
void BrimUsdWorld_read_curves(BrimUsdWorldContext* context, const BrimUsdCurvesEntry* entry, BrimUsdCurveWork* work);

}  // namespace brim
