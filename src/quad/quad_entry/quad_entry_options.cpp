// Option defaults, the caller's record mapped onto them, the budget, the
// result's release, the installable remesher functions (the quad builder and
// the field-aligned remesher by default) and the result hash.
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "quad/quad_builder/quad_builder.h"
#include "quad/quad_entry/quad_entry.h"
#include "quad/quad_legacy/quad_legacy.h"
#include "runtime/parallel/parallel.h"

namespace brim {

// The zero fill comes first, so a field not set below is 0. Run then reads target_faces 0 as
// kQuadDefaultTargetFaces, edge_length 0 as "derive the spacing", and free_boundary 0 as "hold
// open boundaries".
QuadRemeshOptions* QuadRemesh_default_options(QuadRemeshOptions* o) {
  if (!o) return o;
  std::memset(o, 0, sizeof(*o));
  o->crease_angle = 30.0f;
  o->orient_iterations = 6;
  o->smooth_iterations = 3;
  o->max_faces = kQuadDefaultMaxFaces;
  o->memory_budget = kMemoryBudgetDefaultLimit;
  o->detect_features = 1;
  o->transfer_attributes = 1;
  return o;
}

// Starts from the defaults, so a field with no counterpart here, such as memory_budget or
// transfer_attributes, keeps its default. A null record gives plain defaults.
QuadRemeshOptions QuadRemesh_map_api_options(const QuadRemeshApiOptions* api) {
  QuadRemeshOptions o;
  QuadRemesh_default_options(&o);
  if (!api) return o;
  o.target_faces = api->target_faces;
  o.edge_length = api->edge_length > 0.0f ? api->edge_length : 0.0f;  // NaN fails the test too
  // Copied unchecked: Run refuses an angle that is not finite or lies outside 0 to 180.
  o.crease_angle = api->crease_angle;
  o.detect_features = api->detect_features != 0 ? 1 : 0;
  o.free_boundary = api->keep_boundary == 0 ? 1 : 0;
  // Zero orientation rounds are raised to 1, while zero smoothing rounds pass through unchanged.
  o.orient_iterations = api->orient_iterations != 0 ? api->orient_iterations : 1;
  o.smooth_iterations = api->smooth_iterations;
  // Zero from the caller picks the default limit, whereas a zero max_faces inside Run switches its
  // face limit checks off.
  if (api->max_faces == 0) o.max_faces = kQuadDefaultMaxFaces;
  else o.max_faces = api->max_faces < kQuadMinFaceLimit ? kQuadMinFaceLimit : api->max_faces;
  return o;
}

void QuadRemeshBudget_init(QuadRemeshBudget* budget, uint64_t bytes) { MemoryBudget_init(budget, bytes); }

// Releases the mesh but not the record itself, which stays the caller's.
void QuadRemesh_free_result(QuadRemeshResult* result) {
  if (!result) return;
  Geometry_free(&result->mesh);
  result->status = kQuadInvalid;
  std::memset(&result->stats, 0, sizeof(result->stats));
}

// The arrays go to std::free, so a function installed through QuadRemesh_set_builder must allocate
// them with malloc or its relatives. Zeroing the record makes a second call harmless, which Run
// relies on: it frees the output early and RunState frees it again.
void QuadBuilderOutput_free(QuadBuilderOutput* o) {
  if (!o) return;
  std::free(o->positions);
  std::free(o->normals);
  std::free(o->quads);
  std::free(o->kinds);
  std::free(o->tangents);
  std::memset(o, 0, sizeof(*o));
}

void QuadFieldOutput_free(QuadFieldOutput* o) {
  if (!o) return;
  std::free(o->positions);
  std::free(o->quads);
  std::free(o->crease_flags);
  std::memset(o, 0, sizeof(*o));
}

namespace {

// Neither pointer is ever null, because the setters turn null into the default; the run functions
// can therefore call without a test.
std::atomic<QuadBuilderRunFn> g_builder{&QuadBuilder_execute};
std::atomic<QuadFieldRemeshFn> g_field{&QuadField_remesh};

}  // namespace

// Returns the function that was installed before, so a caller can put it back later.
QuadBuilderRunFn QuadRemesh_set_builder(QuadBuilderRunFn fn) {
  return g_builder.exchange(fn ? fn : &QuadBuilder_execute);
}

QuadFieldRemeshFn QuadRemesh_set_field_remesher(QuadFieldRemeshFn fn) {
  return g_field.exchange(fn ? fn : &QuadField_remesh);
}

uint32_t QuadBuilder_run(const QuadRemeshRunInput* input, QuadBuilderOutput* output) {
  return g_builder.load()(input, output);
}

uint32_t QuadRemesh_field_remesh(const float* positions, uint32_t vertex_count, const uint32_t* triangles,
                                 const int32_t* crease_flags, uint32_t triangle_count, float edge_length,
                                 float crease_angle, int32_t boundary_alignment, uint32_t orient_iterations,
                                 uint32_t position_iterations, int32_t smooth_iterations, uint32_t face_limit,
                                 QuadFieldOutput* output) {
  return g_field.load()(positions, vertex_count, triangles, crease_flags, triangle_count, edge_length, crease_angle,
                        boundary_alignment, orient_iterations, position_iterations, smooth_iterations, face_limit,
                        output);
}

double QuadRemesh_now_ms() { return Clock_now_ms(); }

// The result depends on the order of points and corners. A null mesh gives the same value as an
// empty one, and face offsets are not mixed in.
uint64_t QuadRemesh_result_hash(const Geometry* mesh) {
  uint64_t h = 0xcbf29ce484222325ull;
  auto mix = [&h](uint32_t w) {
    h ^= w;
    h *= 0x100000001b3ull;
  };
  if (!mesh) return h;
  const uint64_t n = Geometry_point_count(mesh);
  for (uint64_t i = 0; i < n; ++i) {
    uint32_t w[3];
    // Copies the bit pattern without breaking aliasing rules, so 0.0 and -0.0 hash differently.
    std::memcpy(&w[0], &mesh->positions.x.data[i], 4);
    std::memcpy(&w[1], &mesh->positions.y.data[i], 4);
    std::memcpy(&w[2], &mesh->positions.z.data[i], 4);
    mix(w[0]);
    mix(w[1]);
    mix(w[2]);
  }
  for (uint64_t c = 0; c < mesh->corner_points.count; ++c) mix(static_cast<uint32_t>(mesh->corner_points.data[c]));
  return h;
}

}  // namespace brim
