// The carve failure export: the mesh, the selected edges and the options of
// a carve that fell back, as three text files in the BRIM_BEVEL_CARVE_EXPORT
// folder.
#include <atomic>
#include <cstdio>

#include "geometry/topology/edge_topology.h"
#include "meshops/bevel/bevel.h"
#include "runtime/fileio/fileio.h"
#include "runtime/os/os.h"

namespace brim {
namespace {

std::atomic<long> g_export_counter{0};

// How one export file went: skipped (its path does not fit the buffer),
// failed to open (ends the export) or open.
enum class ExportFile { kSkipped, kFailed, kOpen };

ExportFile open_export(const char* folder, long n, const char* suffix, FILE** f) {
  char path[kBevelExportPathBytes];
  const int len = std::snprintf(path, sizeof path, "%s/carvefail_%ld%s", folder, n, suffix);
  if (len < 0 || static_cast<size_t>(len) >= sizeof path) return ExportFile::kSkipped;
  *f = BrimFileIO_fopen(path, "wb");
  return *f ? ExportFile::kOpen : ExportFile::kFailed;
}

}  // namespace

void BevelExport_carve_failure(Geometry* g, const IntArray* edges, const BevelOptions* o) {
  const char* folder = Os_getenv("BRIM_BEVEL_CARVE_EXPORT");
  if (!folder || !g || !edges || !o) return;
  const long n = g_export_counter.fetch_add(1);
  const EdgeTopology* t = Geometry_edge_topology(g);

  FILE* f = nullptr;
  ExportFile state = open_export(folder, n, ".src.obj", &f);
  if (state == ExportFile::kFailed) return;
  if (state == ExportFile::kOpen) {
    const VectorArray& p = g->positions;
    for (uint64_t i = 0; i < p.count; ++i) {
      std::fprintf(f, "v %.9g %.9g %.9g\n", p.x.data[i], p.y.data[i], p.z.data[i]);
    }
    const uint64_t faces = Geometry_face_count(g);
    for (uint64_t fi = 0; fi < faces; ++fi) {
      std::fputc('f', f);
      for (int32_t c = g->face_offsets.data[fi]; c < g->face_offsets.data[fi + 1]; ++c) {
        std::fprintf(f, " %u", static_cast<uint32_t>(g->corner_points.data[c]) + 1u);
      }
      std::fputc('\n', f);
    }
    std::fclose(f);
  }
  state = open_export(folder, n, ".sel.txt", &f);
  if (state == ExportFile::kFailed) return;
  if (state == ExportFile::kOpen) {
    for (uint64_t i = 0; t && i < edges->count; ++i) {
      const uint32_t e = static_cast<uint32_t>(edges->data[i]);
      if (e >= t->edge_count) continue;
      uint32_t a = 0, b = 0;
      EdgeTopology_edge_points(t, e, &a, &b);
      std::fprintf(f, "%u %u\n", a, b);
    }
    std::fclose(f);
  }
  if (open_export(folder, n, ".txt", &f) == ExportFile::kOpen) {
    std::fprintf(f, "width %g segments %u profile %g clamp %d miter %d outer %d inner %d spread %g boundary %d\n",
                 o->width, o->segments, o->profile, o->clamp, o->miter, o->outer, o->inner, o->spread, o->boundary);
    std::fclose(f);
  }
}

}  // namespace brim
