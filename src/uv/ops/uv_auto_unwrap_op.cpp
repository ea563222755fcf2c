// The automatic unwrap and the seam operation: the charting pipeline on a
// working mesh, then seams, packing and the move of the working copy into
// the caller's Geometry; and the "[uv_profile]" line.
#include <cstdio>

#include "uv/ops/uv_ops.h"

namespace brim {

namespace {

void Print_profile(uint64_t faces, int ok) {
  const UvProfile* p = UvProfile_current();
  if (!p->enabled) return;
  char line[4096];
  int n = std::snprintf(line, sizeof(line), "[uv_profile] faces=%zu ok=%d rounds=%u solves=%u:",
                        static_cast<size_t>(faces), ok, p->rounds, p->solves);
  double total = 0;
  for (uint32_t k = 0; k < kUvProfileSlots; ++k) {
    if (!p->names[k] || n < 0 || size_t(n) >= sizeof(line)) continue;
    n += std::snprintf(line + n, sizeof(line) - size_t(n), " %s=%.2f/%.1fM", p->names[k], p->ms[k], p->mcycles[k]);
    total += p->ms[k];
  }
  if (n >= 0 && size_t(n) < sizeof(line)) std::snprintf(line + n, sizeof(line) - size_t(n), " total=%.2f ms\n", total);
  std::fputs(line, stderr);
}

uint32_t Switch(int32_t v) { return v != 0 ? 1 : 0; }

}  // namespace

int Uv_auto_unwrap(Geometry* g, const UvAutoUnwrapOptions* options) {
  const UvAutoUnwrapOptions defaults{66.0f, kUvPackDefaultMargin, 0, 0, 1, 1, 1};
  const UvAutoUnwrapOptions o = options ? *options : defaults;
  if (Geometry_face_count(g) == 0) {
    VectorArray_free(&g->uvs);
    VectorArray_init(&g->uvs);
    g->has_uvs = 0;
    Geometry_release_caches(g);
    return 1;
  }
  const UvChartingOptions charting{o.feature_angle, o.max_chart_faces, static_cast<int32_t>(Switch(o.analytic))};
  const UvPackOptions pack{o.margin, static_cast<int32_t>(Switch(o.uniform_density)),
                           static_cast<int32_t>(Switch(o.orient_charts))};
  UvProfile_reset();
  Geometry copy;
  Geometry_init(&copy);
  if (!Geometry_copy(g, &copy)) {
    Geometry_free(&copy);
    Print_profile(Geometry_face_count(g), 0);
    return 0;
  }
  UvProfile_mark(0, "copy");
  UvMesh mesh;
  int ok = UvMesh_build(&mesh, &copy);
  UvProfile_mark(17, "uv_mesh");
  if (ok) {
    ok = UvUnwrap_pipeline(&mesh, &charting) && UvMesh_store_seams(&mesh);
    UvProfile_mark(18, "store_seams");
    if (ok) ok = UvMesh_pack(&mesh, &pack, 0);
    UvProfile_mark(19, "pack");
    UvMesh_free(&mesh);
  }
  if (ok) Geometry_move(g, &copy);  // leaves the copy a fresh empty record
  Geometry_free(&copy);
  UvProfile_mark(20, "free");
  Print_profile(Geometry_face_count(g), ok);
  return ok;
}

int Uv_seam(Geometry* g, const UvChartingOptions* options) {
  UvMesh mesh;
  if (!UvMesh_build(&mesh, g)) return 0;
  // The pipeline writes only the working mesh; the attribute follows on
  // success alone.
  const int ok = UvUnwrap_pipeline(&mesh, options) && UvMesh_store_seams(&mesh);
  UvMesh_free(&mesh);
  return ok;
}

}  // namespace brim
