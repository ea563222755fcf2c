// The run: read the script, lay the base curves, run the section lines in
// order, build the tube mesh and report. Base shapes, the mesh scene, the
// section dispatch and the vertex colours are not built yet; their steps
// are no-ops here under the names they will take.
#include <cmath>
#include <cstring>

#include "cables/attributes/cable_attributes.h"
#include "cables/run/cable_run.h"
#include "runtime/attributes/attributes.h"
#include "runtime/math/math.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

constexpr int32_t kBaseShapeMax = 13;
constexpr int32_t kBaseStyleMax = 4;

struct CableRunContext {
  CableBuilderCore* core;
  const CableRunArgs* args;
  CableRunOutput* output;
  CableScene scene;
  CableSectionValues stack;
  int32_t failed;
  float base_mesh_colour[3];
};

float stack_float(const CableSectionValues* stack, const char* key) {
  const float* v = CableRun_stack_value(stack, key);
  return v ? v[0] : 0.0f;
}

int keep_stack_line(const CableSectionValues* values, int, void* context) {
  if (values->section == kCableSectionStack) static_cast<CableRunContext*>(context)->stack = *values;
  return 1;
}

// Every section line succeeds without effect until the dispatcher lands.
int section_line(const CableSectionValues*, int, void*) { return 1; }

int prepare(CableRunContext* ctx) {
  CableBuilderCore* core = ctx->core;
  CableRunOutput* out = ctx->output;
  const CableSectionValues* stack = &ctx->stack;
  int generated = 0;
  if (core->has_base || core->run_triangles > 0) {
    if (core->has_base) {
      Curves_free(&out->strands);
      Curves_init(&out->strands);
      if (!Curves_copy(&core->base, &out->strands)) return 0;
    }
  } else {
    // Base shapes add no curve yet; the shape is read all the same.
    (void)CableRun_clamped_int(stack_float(stack, "base_shape"), 0, kBaseShapeMax);
    generated = 1;
  }
  out->base_generated = generated;
  if (out->strands.positions.count >= 2) {
    const float keep = (stack_float(stack, "base_thickness") != 0.0f && core->has_base) ? 1.0f : 0.0f;
    const int hidden = stack_float(stack, "base_show") == 0.0f;
    const int rigid = stack_float(stack, "base_rigid") != 0.0f;
    const int style = CableRun_clamped_int(stack_float(stack, "base_style"), 0, kBaseStyleMax);
    if (!CableBuilder_prepare_base_curves(&out->strands, stack_float(stack, "base_radius"), keep, hidden, rigid,
                                          style, 0)) {
      CableRunOutput_log(out, "could not prepare the base curves");
      return 0;
    }
  }
  CableScene_init(&ctx->scene);
  memcpy(ctx->scene.up, core->up, sizeof(ctx->scene.up));
  if (ctx->args->ground_mode >= 0) {
    ctx->scene.ground_on = ctx->args->ground_mode != 0;
    ctx->scene.ground_height = ctx->args->ground_height;
  } else {
    ctx->scene.ground_on = stack_float(stack, "ground") != 0.0f;
    ctx->scene.ground_height = stack_float(stack, "ground_height");
  }
  return 1;
}

bool is_identity(const float m[16]) {
  for (int i = 0; i < 16; ++i)
    if (!(m[i] == ((i % 5 == 0) ? 1.0f : 0.0f))) return false;
  return true;
}

}  // namespace

void CableScene_init(CableScene* scene) {
  memset(scene, 0, sizeof(*scene));
  scene->up[1] = 1.0f;
}

int CableBuilder_run(CableBuilderCore* core, const char* script, const CableRunArgs* args, CableRunOutput* out) {
  if (!core || !out) return 0;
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
  CableRunContext ctx{core, args ? args : &none, out, {}, {}, 0, {1, 1, 1}};
  CableSectionValues_init(&ctx.stack, kCableSectionStack);
  CableScript_parse(script, out, 1, keep_stack_line, &ctx);
  if (!prepare(&ctx)) return 0;
  const double t1 = Clock_wall_ms();
  int ok = CableScript_parse(script, out, 0, section_line, &ctx) && !ctx.failed;
  const double t2 = Clock_wall_ms();
  if (ok) {
    CableTubeOptions options;
    CableRun_tube_options(&ctx.stack, &options);
    options.write_colours = CableRun_clamped_int(stack_float(&ctx.stack, "vc_mode"), 0, 1 << 30) != 0 ? 1 : 0;
    CableTubeStats stats{};
    if (!CableWrap_build_tube_mesh(&out->strands, &options, &out->tube, &stats)) {
      CableRunOutput_log(out, "the mesh is too large, or out of memory");
      ok = 0;
    }
    out->tube_count = stats.tubes;
  }
  const double t3 = Clock_wall_ms();
  if (ok) {
    out->curve_count = uint32_t(Curves_curve_count(&out->strands));
    out->source_fittings = uint32_t(CableBuilder_count_source_fittings(&out->strands));
    out->mesh_points = uint32_t(out->tube.positions.count);
    const uint64_t faces = out->tube.face_offsets.count > 0 ? out->tube.face_offsets.count - 1 : 0;
    out->mesh_faces = uint32_t(faces);
    const AttributeEntry* slots = Geometry_find_attribute(&out->tube, "material_slot", kGeometryDomainFace);
    if (slots && slots->type == kAttributeInt64 && slots->data) {
      const int64_t* s = static_cast<const int64_t*>(slots->data);
      for (uint64_t f = 0; f < slots->count; ++f)
        if (s[f] >= 0 && s[f] < 32) out->slot_mask |= 1u << s[f];
    } else if (faces > 0) {
      out->slot_mask = 1;
    }
    if (!is_identity(core->matrix)) {
      // The tube mesh stays in builder space until its mapping lands.
      Mat4 inverse;
      memcpy(inverse.m, core->inverse, sizeof(inverse.m));
      Curves* c = &out->strands;
      for (uint64_t i = 0; i < c->positions.count; ++i) {
        Vec3 p = Mat4_transform_point(inverse, Vec3{c->positions.x.data[i], c->positions.y.data[i], c->positions.z.data[i]});
        c->positions.x.data[i] = p.x, c->positions.y.data[i] = p.y, c->positions.z.data[i] = p.z;
      }
      for (uint64_t i = 0; i < c->radius.count; ++i) c->radius.data[i] /= core->radius_scale;
      Curves_free_caches(c);
    }
  }
  out->prepare_ms = t1 - t0;
  out->generate_ms = t2 - t1;
  out->mesh_ms = t3 - t2;
  out->total_ms = Clock_wall_ms() - t0;
  return ok;
}

}  // namespace brim
