// The cable run driver and its log.
#pragma once

#include "cables/base_shapes/cable_base_shapes.h"
#include "cables/builder/cable_builder.h"
#include "cables/scene/cable_scene.h"
#include "cables/script/cable_script.h"
#include "cables/tubes/cable_tubes.h"

namespace brim {

// Appends one printf-style message and a line feed to the output's log.
// A message is dropped when fewer than two bytes are left, cut to the room
// left otherwise; the line feed follows only when it still fits.
void CableRunOutput_log(CableRunOutput* out, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// A stack value as an integer: truncated after clamping in float to
// lo .. hi, so infinities and huge values never reach the conversion; NaN
// reads as lo.
int32_t CableRun_clamped_int(float value, int32_t lo, int32_t hi);
// The same, rounded to the nearest integer instead of truncated.
int32_t CableRun_clamped_round(float value, int32_t lo, int32_t hi);
// Slot `key` of the kept stack line, 0 when the key is missing.
const float* CableRun_stack_value(const CableSectionValues* stack, const char* key);
// Tube options from the kept stack line: sides and divisions rounded,
// clamped and ordered, caps 0 .. 2, uv_mode 0 .. 1, ratios 0 .. 1, the face
// budget's integer part when at least 1 (else 0, which the tube builder
// reads as its largest budget). write_colours is left at 1.
void CableRun_tube_options(const CableSectionValues* stack, CableTubeOptions* options);

}  // namespace brim

namespace brim {

// What the export hands the run.
struct CableRunArgs {
  int32_t ground_mode;  // -1 from the script, 0 none, 1 at ground_height
  float ground_height;  // builder-space height along up
  float lift;
  int32_t seed;
};

struct CableCollider;  // cables/colliders

// What the sections see of the surroundings.
struct CableScene {
  const CableMeshScene* mesh;  // null without meshes with area
  int32_t ground_on;
  float ground_height;
  float up[3];
  const CableCollider* colliders;  // always empty in a run of the exported builder
  uint32_t collider_count;
};

void CableScene_init(CableScene* scene);

// One run's working records, on the run's stack.
struct CableRunContext {
  CableBuilderCore* core;
  const CableRunArgs* args;
  CableRunOutput* output;
  Curves* strands;  // the output's strands, where every section works
  CableScene scene;
  CableSectionValues stack;  // the kept stack line
  int32_t failed;            // a section line failed
  float base_mesh_colour[3];
};

// One whole run: the script's two passes, the base curves, the sections,
// the vertex colours, the tube mesh and the statistics, then the tube mesh
// and the strands mapped back to caller space.
int CableBuilder_run(CableBuilderCore* core, const char* script, const CableRunArgs* args, CableRunOutput* out);
// Bit s for every face slot s (0 .. 31) of the int64 face attribute
// "material_slot"; without it 1 when the mesh has faces.
uint32_t CableRun_slot_mask(const Geometry* tube);
// Base curves, meshes and ground from the kept stack line; 0 ends the run.
int CableBuilder_prepare(CableRunContext* ctx);

// Pass 1: a stack line replaces the kept one; other lines are ignored.
int CableBuilder_keep_stack_line(const CableSectionValues* values, int line, void* context);
// Pass 2: every line but the stack's runs its section through the section
// dispatch; a failure sets the context's flag and stops the parse.
int CableBuilder_section_line(const CableSectionValues* values, int line, void* context);

}  // namespace brim
