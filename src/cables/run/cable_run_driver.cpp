// The run: read the script, lay the base curves, run the section lines in
// order, colour, build the tube mesh, report and map back to caller space.
#include <cmath>
#include <cstring>

#include "cables/attributes/cable_attributes.h"
#include "cables/colors/cable_colors.h"
#include "cables/run/cable_run.h"
#include "runtime/attributes/attributes.h"
#include "runtime/heap/heap.h"
#include "runtime/math/math.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

constexpr int32_t kBaseShapeMax = 13;
constexpr int32_t kBaseStyleMax = 4;
constexpr float kBaseLengthMin = 0.01f, kBaseLengthMax = 10000.0f;
constexpr uint64_t kPinPoints[] = {0, 16, 32, 48, 64};
constexpr int64_t kPoleFlags = 12, kPoleSlot = 3;
constexpr float kPoleRadius = 0.0065f;
constexpr float kGridKeepDot = 0.999999f;
constexpr uint64_t kSlotMaskGrain = 65536;

// A key the stack section doesn't know reads as 0, the same as a key set to 0.
float stack_float(const CableSectionValues* stack, const char* key) {
  const float* v = CableRun_stack_value(stack, key);
  return v ? v[0] : 0.0f;
}

bool shape_has_base_mesh(int32_t shape) { return shape == 9 || shape == 10 || shape == 12; }

// Compares exactly, so a NaN or a tiny rounding difference counts as not identity. The diagonal
// sits at indices 0, 5, 10 and 15, where i % 5 is 0.
bool is_identity(const float m[16]) {
  for (int i = 0; i < 16; ++i)
    if (!(m[i] == ((i % 5 == 0) ? 1.0f : 0.0f))) return false;
  return true;
}

// Marks the pinned points of a generated base shape.
int pin_base_points(Curves* strands) {
  CableAttrView view;
  // A missing pin array fails, but a pin index past the last point is just skipped: with 40 points
  // only 0, 16 and 32 are pinned.
  if (!CableBuilder_cable_attrs_get(strands, &view) || !view.pin) return 0;
  for (uint64_t p : kPinPoints)
    if (p < strands->positions.count) view.pin[p] = 1;
  return 1;
}

// Shape 11's poles (every curve after the wire): fixed fittings of slot 3,
// thinner than the wire.
int mark_poles(Curves* strands, float length) {
  CableAttrView view;
  if (!CableBuilder_cable_attrs_get(strands, &view)) return 0;
  const uint64_t curves = Curves_curve_count(strands);
  // Radii may be stored in some other count than one per point. Then the poles still get flags and
  // slot, but indexing radii by point could run off the array.
  const bool per_point = strands->radius.count == strands->positions.count;
  for (uint64_t c = 1; c < curves; ++c) {
    view.flags[c] = kPoleFlags;
    view.slot[c] = kPoleSlot;
    if (!per_point) continue;
    for (int32_t p = strands->offsets.data[c]; p < strands->offsets.data[c + 1]; ++p)
      strands->radius.data[p] = length * kPoleRadius;
  }
  return 1;
}

void lift_strands(Curves* strands, float lift, const float up[3]) {
  VectorArray& p = strands->positions;
  for (uint64_t i = 0; i < p.count; ++i) {
    p.x.data[i] += lift * up[0];
    p.y.data[i] += lift * up[1];
    p.z.data[i] += lift * up[2];
  }
  // Freed after the points move, so that nothing worked out from the old positions is kept.
  Curves_free_caches(strands);
}

void strands_to_caller_space(const CableBuilderCore* core, Curves* c) {
  Mat4 inverse;
  memcpy(inverse.m, core->inverse, sizeof(inverse.m));
  for (uint64_t i = 0; i < c->positions.count; ++i) {
    Vec3 p = Mat4_transform_point(inverse, Vec3{c->positions.x.data[i], c->positions.y.data[i], c->positions.z.data[i]});
    c->positions.x.data[i] = p.x, c->positions.y.data[i] = p.y, c->positions.z.data[i] = p.z;
  }
  // The matrix only moves points, so the radii are brought back separately by dividing out the
  // scale.
  for (uint64_t i = 0; i < c->radius.count; ++i) c->radius.data[i] /= core->radius_scale;
  Curves_free_caches(c);
}

}  // namespace

// One bit for each slot in use: faces in slots 0, 3 and 3 give binary 1001, which is 9. Slots
// outside 0 to 31 don't fit the mask and are left out. Faces without a usable slot attribute count
// as slot 0 and give 1; no faces and no attribute give 0.
uint32_t CableRun_slot_mask(const Geometry* tube) {
  const uint64_t faces = tube->face_offsets.count > 0 ? tube->face_offsets.count - 1 : 0;
  const AttributeEntry* slots = Geometry_find_attribute(tube, "material_slot", kGeometryDomainFace);
  uint32_t mask = 0;
  if (slots && slots->type == kAttributeInt64 && slots->data) {
    const int64_t* s = static_cast<const int64_t*>(slots->data);
    // An OR of bits: the same mask however the faces are split.
    mask = Parallel_reduce(
        0, slots->count, kSlotMaskGrain, uint32_t{0},
        [&](uint32_t, uint64_t lo, uint64_t hi, uint32_t& m) {
          for (uint64_t f = lo; f < hi; ++f)
            if (s[f] >= 0 && s[f] < 32) m |= 1u << s[f];
        },
        [](uint32_t& into, const uint32_t& from) { into |= from; });
  } else if (faces > 0) {
    mask = 1;
  }
  return mask;
}

void CableScene_init(CableScene* scene) {
  memset(scene, 0, sizeof(*scene));
  scene->up[1] = 1.0f;
}

// Settles all that the section lines build on: the base strands, the mesh scene with its height
// grid, and the ground. Needs the stack values already read, and returns 0 at the first step that
// fails, which stops the run.
int CableBuilder_prepare(CableRunContext* ctx) {
  CableBuilderCore* core = ctx->core;
  CableRunOutput* out = ctx->output;
  Curves* strands = ctx->strands;
  const CableSectionValues* stack = &ctx->stack;
  const int32_t shape = CableRun_clamped_int(stack_float(stack, "base_shape"), 0, kBaseShapeMax);
  float length = stack_float(stack, "base_length");
  // Written so that NaN fails the first test and becomes the minimum, 0.01; 20000 becomes 10000.
  length = length >= kBaseLengthMin ? (length <= kBaseLengthMax ? length : kBaseLengthMax) : kBaseLengthMin;
  int generated = 0;
  // Base curves or run triangles from the caller replace the generated shape, whatever base_shape
  // says. With triangles alone the strands stay as they came in.
  if (core->has_base || core->run_triangles > 0) {
    if (core->has_base) {
      Curves_free(strands);
      Curves_init(strands);
      if (!Curves_copy(&core->base, strands)) return 0;
    }
  } else {
    // Shapes 9 and 10 lay no curves and exist only as a mesh, through mesh_shape below; 12 has
    // both. Shape 0 lays nothing yet still counts as generated.
    if ((shape >= 1 && shape <= 8) || (shape >= 11 && shape <= 13)) {
      if (!CableBuilder_base_shape_curves(shape, length, strands)) return 0;
      const float lift = ctx->args->lift;
      if (lift != 0.0f && shape != 8 && shape != 11 && shape != 12) lift_strands(strands, lift, core->up);
    }
    generated = 1;
  }
  out->base_generated = generated;
  // Stays 0 beside the caller's own base, so a base_shape of 9 left in the script adds no mesh
  // there.
  int32_t mesh_shape = (generated && shape_has_base_mesh(shape)) ? shape : 0;
  if (strands->positions.count >= 2) {
    // Set only when the caller gave base curves; generated strands pass 0 whatever base_thickness
    // says.
    const float keep = (stack_float(stack, "base_thickness") != 0.0f && core->has_base) ? 1.0f : 0.0f;
    const int hidden = stack_float(stack, "base_show") == 0.0f;
    const int rigid = stack_float(stack, "base_rigid") != 0.0f;
    const int style = CableRun_clamped_int(stack_float(stack, "base_style"), 0, kBaseStyleMax);
    if (!CableBuilder_prepare_base_curves(strands, stack_float(stack, "base_radius"), keep, hidden, rigid, style,
                                          0)) {
      CableRunOutput_log(out, "could not prepare the base curves");
      return 0;
    }
    if (generated && (shape == 5 || shape == 11 || shape == 12) && !pin_base_points(strands)) {
      CableRunOutput_log(out, "could not prepare the base curves");
      return 0;
    }
    if (generated && shape == 11 && !mark_poles(strands, length)) {
      CableRunOutput_log(out, "could not prepare the base curves");
      return 0;
    }
  }
  // Needed with mesh_shape 0 too, since the caller's own meshes go into the same scene.
  if (!CableBuilder_prepare_meshes(core, mesh_shape, length)) {
    CableRunOutput_log(out, "could not prepare the meshes cables run over");
    return 0;
  }
  CableScene_init(&ctx->scene);
  // Left null when the triangles have no area in total, so a scene with nothing to land on counts
  // as no mesh.
  ctx->scene.mesh = core->scene.has_area ? &core->scene : nullptr;
  memcpy(ctx->scene.up, core->up, sizeof(ctx->scene.up));
  // A ground_mode of 0 or more overrides both the switch and the height; a negative one leaves
  // both to the stack line.
  if (ctx->args->ground_mode >= 0) {
    ctx->scene.ground_on = ctx->args->ground_mode != 0;
    ctx->scene.ground_height = ctx->args->ground_height;
  } else {
    ctx->scene.ground_on = stack_float(stack, "ground") != 0.0f;
    ctx->scene.ground_height = stack_float(stack, "ground_height");
  }
  if (core->scene.has_area) {
    const float* g = core->scene.grid_up;
    // The grid is cached with the scene but also depends on up, which the scene key leaves out. It
    // is kept only if built for nearly the same direction: for unit vectors a dot of 0.999999 is
    // about 0.08 degrees apart.
    const bool keep = core->scene.grid && g[0] * core->up[0] + g[1] * core->up[1] + g[2] * core->up[2] >= kGridKeepDot;
    if (!keep)
      (void)CableBuilder_build_height_grid(&core->scene_points, &core->scene_corners, core->up, &core->grid_cells,
                                           &core->scene);
  }
  return 1;
}

namespace {

// A run that ran short: no strands, no mesh, and no scene cached from it
// (a scene or grid built short would serve the next run).
int RefusedRun(CableBuilderCore* core, CableRunOutput* out) {
  Geometry_free(&out->tube);
  Geometry_init(&out->tube);
  Curves_free(&out->strands);
  Curves_init(&out->strands);
  out->curve_count = out->tube_count = out->source_fittings = out->mesh_points = out->mesh_faces = out->slot_mask = 0;
  out->base_generated = 0;
  // Zeroes the scene key as well, so the next run can't match it and has to build the scene again.
  CableBuilder_clear_mesh_scene(core);
  CableRunOutput_log(out, "out of memory");
  return 0;
}

}  // namespace

// Reads the script twice. The first pass only keeps the stack line, because the base and the scene
// must be ready before a section runs; the second runs the sections. The members of out are freed
// before they are set up again, so they must be initialised before the first call.
int CableBuilder_run(CableBuilderCore* core, const char* script, const CableRunArgs* args, CableRunOutput* out) {
  if (!core || !out) return 0;
  // Steps of the run fall back quietly when memory runs short (a grid not
  // built, a strand left out): any refusal fails the run.
  HeapRefusalWatch watch;
  const double t0 = Clock_wall_ms();
  Geometry_free(&out->tube);
  Geometry_init(&out->tube);
  Curves_free(&out->strands);
  Curves_init(&out->strands);
  out->total_ms = out->prepare_ms = out->generate_ms = out->mesh_ms = 0;
  out->curve_count = out->tube_count = out->source_fittings = out->mesh_points = out->mesh_faces = out->slot_mask = 0;
  out->base_generated = 0;
  out->log[0] = '\0';
  CableRunArgs none{-1, 0, 0, 0};
  // The context works on out->strands in place, so what the sections edit is what the caller gets.
  CableRunContext ctx{core, args ? args : &none, out, &out->strands, {}, {}, 0, {1, 1, 1}};
  CableSectionValues_init(&ctx.stack, kCableSectionStack);
  CableScript_parse(script, out, 1, CableBuilder_keep_stack_line, &ctx);
  if (!CableBuilder_prepare(&ctx)) return watch.refused() ? RefusedRun(core, out) : 0;
  const double t1 = Clock_wall_ms();
  // A section can report failure through ctx.failed although the parse itself succeeds, so both
  // are checked.
  int ok = CableScript_parse(script, out, 0, CableBuilder_section_line, &ctx) && !ctx.failed;
  const double t2 = Clock_wall_ms();
  if (ok) {
    CableTubeOptions options;
    CableRun_tube_options(&ctx.stack, &options);
    CableVertexColorSettings colours;
    CableVertexColors_read_settings(&ctx.stack, ctx.args, &colours);
    options.write_colours = CableVertexColors_enabled(&colours);
    // face_offsets holds one entry more than there are faces, so 2 means at least one face.
    const bool has_base_mesh = core->base_mesh.face_offsets.count >= 2;
    CableTubeStats stats{};
    // Each step runs only if the one before it worked. Colouring comes first because the tube mesh
    // is built from the strands, and the base mesh goes on last, behind the finished tubes.
    ok = CableVertexColors_apply(&out->strands, &colours, &ctx.scene, has_base_mesh ? ctx.base_mesh_colour : nullptr);
    ok = ok && CableWrap_build_tube_mesh(&out->strands, &options, &out->tube, &stats);
    ok = ok && CableBuilder_append_base_mesh(&out->tube, &core->base_mesh, ctx.base_mesh_colour);
    if (!ok) CableRunOutput_log(out, "the mesh is too large, or out of memory");
    out->tube_count = stats.tubes;
  }
  const double t3 = Clock_wall_ms();
  if (ok) {
    out->curve_count = uint32_t(Curves_curve_count(&out->strands));
    out->source_fittings = uint32_t(CableBuilder_count_source_fittings(&out->strands));
    out->mesh_points = uint32_t(out->tube.positions.count);
    const uint64_t faces = out->tube.face_offsets.count > 0 ? out->tube.face_offsets.count - 1 : 0;
    out->mesh_faces = uint32_t(faces);
    out->slot_mask = CableRun_slot_mask(&out->tube);
    // Tube and strands must be mapped together or they would no longer line up. For an identity
    // matrix both are skipped, radii included.
    if (!is_identity(core->matrix)) {
      CableBuilder_output_to_caller_space(core, &out->tube);
      strands_to_caller_space(core, &out->strands);
    }
  }
  out->prepare_ms = t1 - t0;
  out->generate_ms = t2 - t1;
  out->mesh_ms = t3 - t2;
  out->total_ms = Clock_wall_ms() - t0;
  // Checked last, so a refusal that no step reported still empties the result, even where ok is 1.
  if (watch.refused()) return RefusedRun(core, out);
  return ok;
}

}  // namespace brim
