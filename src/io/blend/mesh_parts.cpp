/*
 * Turns the scene's mesh placements into asset mesh entries, one per material slot and, where a
 * material has tiles, per tile. BlendImport_mesh_queue lists the meshes in use, and
 * BlendMesh_prepare has to run on each before BlendImport_mesh_parts, which passes over unprepared
 * ones. That function makes entries and jobs serially, runs BlendMeshPart_fill on the jobs in
 * parallel, then removes empty entries. Placements that need the same geometry share one job
 * through a one-based prototype index. Fills share nothing they write except per-thread scratch
 * and the atomic timing counters.
 */
#include "io/blend/mesh_parts.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <tuple>

#include "blend/normals/normals.h"
#include "geometry/io_error/io_error.h"
#include "runtime/arrays/arrays.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

using brim_blend::BlendColorLayer;
using brim_blend::BlendMesh;
using brim_blend::BlendMeshNormals_compute;
using brim_blend::BlendMeshNormals_now_us;
using brim_blend::BlendObjectRecord;
using brim_blend::BlendPlacement;
using brim_blend::BlendScene;

// Microseconds summed over threads, so they can exceed the elapsed time. Relaxed adds are enough
// because no other data is published through them.
std::atomic<uint64_t> g_prep_us{0}, g_fill_us{0}, g_normals_us{0};

// Mesh data is kept as raw 32-bit words; copying the bytes reinterprets them without breaking the
// aliasing rules.
float bits_float(uint32_t w) {
  float f;
  std::memcpy(&f, &w, sizeof f);
  return f;
}

// Per-thread scratch reused across fills: normals of a one-part mesh, the
// point map of a part, and the stamps that find a point's first corner.
struct FillScratch {
  std::vector<float> normals;
  std::vector<int32_t> map;        // source vertex -> part point, valid where map_stamp matches
  std::vector<uint32_t> map_stamp;
  std::vector<uint32_t> stamp;     // part point seen in this call
  std::vector<int32_t> first;      // part point -> its first corner
  std::vector<int32_t> used;       // part point -> source vertex
  // Zero is never handed out as a stamp, so array elements freshly grown with 0 always read as not
  // seen.
  uint32_t counter = 0;
  bool busy = false;  // a fill re-entered on this thread takes a scratch of its own
};

// The next call's stamp; both stamp arrays are cleared when it wraps.
uint32_t next_stamp(FillScratch* s) {
  // Without the clearing, a stamp left from before the wrap could equal a new one and make an old
  // map entry look valid.
  if (++s->counter == 0) {
    std::fill(s->stamp.begin(), s->stamp.end(), 0u);
    std::fill(s->map_stamp.begin(), s->map_stamp.end(), 0u);
    s->counter = 1;
  }
  return s->counter;
}

const float* srgb_table() {
  static float table[256];
  // Fills on several threads may ask for the table at the same moment, so it is built under a once
  // guard.
  static OsOnce once{};
  OsOnce_run(
      &once,
      [](void*) {
        for (int i = 0; i < 256; ++i) {
          const double c = i / 255.0;
          // The standard sRGB curve: byte 10 is 0.0392 and takes the linear branch to about
          // 0.0030, byte 11 is 0.0431 and takes the power branch, and 255 gives 1.
          table[i] = static_cast<float>(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
        }
      },
      nullptr);
  return table;
}

bool cancelled(const ObjectsIOReadOptions* options) {
  return options && options->cancel && options->cancel(options->user_data) != 0;
}

int32_t floor_tile(float x) {
  // Truncation goes towards zero, so negative values are moved down by one first: -0.25 becomes
  // -1.25 and then -1, while 1.7 gives 1. The clamp keeps the cast, and the tile number built from
  // it, within 32 bits.
  const double t = std::trunc(x >= 0 ? static_cast<double>(x) : static_cast<double>(x - 1.0f));
  return static_cast<int32_t>(std::clamp(t, -1e6, 1e6));
}

const BlendObjectRecord* object_of(const BlendScene& scene, const BlendPlacement& p) {
  if (p.object < 0 || static_cast<size_t>(p.object) >= scene.objects.size()) return nullptr;
  return &scene.objects[static_cast<size_t>(p.object)];
}

// Accepts a null object so that it can be chained to object_of. A mesh returned here may still
// have ok unset, which callers test themselves.
const BlendMesh* mesh_of(const BlendScene& scene, const BlendObjectRecord* o) {
  if (!o || o->type != 1 || o->data < 0 || static_cast<size_t>(o->data) >= scene.meshes.size()) return nullptr;
  return &scene.meshes[static_cast<size_t>(o->data)];
}

}  // namespace

// Turns Blender's z-up result into y-up, (x, y, z) to (x, z, -y), and scales the translation
// alone: at scale 2 the translation (1, 2, 3) becomes (2, 6, -4). Points multiplied by the matrix
// stay in Blender's axes and have to be scaled separately.
void BlendImport_world_matrix(const float blender[16], float scale, float out[16]) {
  // Working from a copy lets the caller pass the same array as input and output.
  float m[16];
  for (int i = 0; i < 16; ++i) m[i] = blender[i];
  for (int i = 12; i < 15; ++i) m[i] *= scale;
  for (int c = 0; c < 4; ++c) {
    const float x = m[4 * c], y = m[4 * c + 1], z = m[4 * c + 2], w = m[4 * c + 3];
    out[4 * c] = x;
    out[4 * c + 1] = z;
    out[4 * c + 2] = -y;
    out[4 * c + 3] = w;
  }
}

float BlendImport_mean_axis_scale(const float m[16]) {
  float sum = 0;
  for (int c = 0; c < 3; ++c) sum += std::sqrt(m[4 * c] * m[4 * c] + m[4 * c + 1] * m[4 * c + 1] + m[4 * c + 2] * m[4 * c + 2]);
  return sum / 3.0f;
}

std::vector<int32_t> BlendImport_mesh_queue(const BlendScene& scene, std::vector<std::string>* warnings) {
  // One state per mesh: 0 not met, 1 queued, 2 reported. A mesh shared by many objects is queued
  // or warned about once, under the first object that uses it.
  std::vector<uint8_t> state(scene.meshes.size(), 0);
  std::vector<int32_t> queue;
  for (const BlendPlacement& p : scene.placements) {
    const BlendObjectRecord* o = object_of(scene, p);
    const BlendMesh* m = mesh_of(scene, o);
    if (!m) continue;
    uint8_t& s = state[static_cast<size_t>(o->data)];
    if (s != 0) continue;
    if (m->ok) {
      s = 1;
      queue.push_back(o->data);
    } else {
      s = 2;
      warnings->push_back("object '" + o->key + "': mesh '" + m->name + "' skipped (" + m->error + ")");
    }
  }
  // Largest first, so that a long mesh is not started last; equal sizes keep placement order,
  // which makes the queue repeatable.
  std::stable_sort(queue.begin(), queue.end(), [&](int32_t a, int32_t b) {
    return scene.meshes[static_cast<size_t>(a)].corner_count > scene.meshes[static_cast<size_t>(b)].corner_count;
  });
  return queue;
}

// Sorts the faces into material slots, or notes that the mesh can be used whole. In the second
// case the lists stay empty and the normals are left to the fill.
void BlendMesh_prepare(const BlendMesh& mesh, BlendMeshWork* work) {
  const uint64_t t0 = BlendMeshNormals_now_us();
  // A mesh without materials still gets one slot, so its faces have somewhere to go.
  const size_t slots = std::max<size_t>(1, mesh.material_slots.size());
  work->slot_faces.assign(slots, {});
  bool dropped = false, other_slot = false;
  const uint32_t* off = mesh.face_offsets.data;
  for (uint32_t f = 0; f < mesh.face_count; ++f) {
    // Signed 64-bit arithmetic makes falling offsets negative instead of huge, so such a face is
    // dropped with those under three corners.
    const int64_t n = static_cast<int64_t>(off[f + 1]) - static_cast<int64_t>(off[f]);
    if (n < 3) {
      dropped = true;
      continue;
    }
    int64_t m = f < mesh.material_indices.count ? static_cast<int32_t>(mesh.material_indices.data[f]) : 0;
    // A missing index counts as 0, a negative one is raised to 0, and with 3 slots an index of 7
    // becomes 2.
    m = std::clamp<int64_t>(m, 0, static_cast<int64_t>(slots) - 1);
    if (m != 0) other_slot = true;
    work->slot_faces[static_cast<size_t>(m)].push_back(static_cast<int32_t>(f));
  }
  // A single dropped face is enough to need the lists, because the whole-mesh path copies every
  // face.
  work->single_slot = !dropped && !other_slot;
  if (work->single_slot) {
    // Swapping with an empty vector gives the storage back, which clear() need not do. The outer
    // vector keeps its size, since BlendImport_mesh_parts reads the slot count from it.
    for (auto& list : work->slot_faces) std::vector<int32_t>().swap(list);
  } else {
    // Several parts may be cut from this mesh, so its normals are computed once here and shared
    // read-only by their fills.
    BlendMeshNormals_compute(mesh, &work->normals, &work->normal_mode, true);
  }
  work->prepared = true;
  g_prep_us.fetch_add(BlendMeshNormals_now_us() - t0, std::memory_order_relaxed);
}

// Returns false both for a part with nothing to build and for lack of memory; out_of_memory tells
// them apart. The geometry is initialised without being freed, so the caller has to release
// earlier contents first.
bool BlendMeshPart_fill(const BlendMesh& mesh, const BlendMeshWork& work, const BlendPartJob& job, float s,
                        Geometry* g, bool* out_of_memory) {
  if (out_of_memory) *out_of_memory = false;
  const uint64_t t0 = BlendMeshNormals_now_us();
  const float* L = srgb_table();
  FillScratch* owned = OsThreadObject<FillScratch>::get();
  FillScratch local;
  FillScratch* scratch = owned->busy ? &local : owned;
  scratch->busy = true;
  // Clears the busy mark on every way out, including the early returns; a mark left set would push
  // later fills on this thread to temporary scratch.
  struct Release {
    FillScratch* s;
    ~Release() { s->busy = false; }
  } release{scratch};
  Geometry_init(g);
  // A part without faces (a point cloud, a wire) builds nothing: a mesh
  // without faces has no face offsets to copy, and an entry without faces
  // would be dropped anyway.
  const uint64_t F = job.all_faces ? mesh.face_count : job.faces.size();
  if (F == 0 || mesh.face_offsets.count < static_cast<uint64_t>(mesh.face_count) + 1) return false;

  // Normals of the whole mesh: the prepared ones, else computed here.
  const float* normals = nullptr;
  int32_t mode = 3;
  if (work.normals.empty()) {
    const uint64_t tn = BlendMeshNormals_now_us();
    mode = 3;
    BlendMeshNormals_compute(mesh, &scratch->normals, &mode, true);
    g_normals_us.fetch_add(BlendMeshNormals_now_us() - tn, std::memory_order_relaxed);
    if (!scratch->normals.empty()) normals = scratch->normals.data();
    // Mode 0 means three floats per vertex, other modes three per corner. An array too short for
    // its mode is ignored and the part is built without normals.
    if (normals && scratch->normals.size() < 3ull * (mode == 0 ? mesh.vertex_count : mesh.corner_count)) normals = nullptr;
  } else {
    normals = work.normals.data();
    mode = work.normal_mode;
    if (work.normals.size() < 3ull * (mode == 0 ? mesh.vertex_count : mesh.corner_count)) normals = nullptr;
  }

  const uint32_t* off = mesh.face_offsets.data;
  const uint32_t* cv = mesh.corner_verts.data;
  auto face_at = [&](uint64_t i) -> uint32_t { return job.all_faces ? static_cast<uint32_t>(i) : static_cast<uint32_t>(job.faces[i]); };

  // Points of the part, numbered in order of first use.
  uint64_t P = 0, Q = 0;
  // One stamp serves both arrays, as they are indexed differently: map_stamp by source vertex,
  // stamp by part point.
  const uint32_t stamp = next_stamp(scratch);
  // A whole mesh keeps the source numbering, so vertices that no face uses remain as points.
  if (job.all_faces) {
    P = mesh.vertex_count;
    Q = mesh.corner_count;
  } else {
    if (scratch->map.size() < mesh.vertex_count) {
      scratch->map.resize(mesh.vertex_count);
      scratch->map_stamp.resize(mesh.vertex_count, 0);
    }
    scratch->used.clear();
    for (uint64_t i = 0; i < F; ++i) {
      const uint32_t f = face_at(i);
      for (uint32_t c = off[f]; c < off[f + 1]; ++c) {
        const uint32_t v = cv[c];
        // Faces with vertices 7, 3, 9 and 9, 3, 4 number them 7 as 0, 3 as 1, 9 as 2 and 4 as 3,
        // giving P = 4 and Q = 6.
        if (scratch->map_stamp[v] != stamp) {
          scratch->map_stamp[v] = stamp;
          scratch->map[v] = static_cast<int32_t>(scratch->used.size());
          scratch->used.push_back(static_cast<int32_t>(v));
        }
      }
      Q += off[f + 1] - off[f];
    }
    P = scratch->used.size();
  }
  if (P == 0) return false;
  auto point_of = [&](uint32_t c) -> uint32_t {
    return job.all_faces ? cv[c] : static_cast<uint32_t>(scratch->map[cv[c]]);
  };

  const uint32_t* uv = nullptr;
  if (job.uv_map >= 0 && static_cast<size_t>(job.uv_map) < mesh.uv_maps.size() &&
      mesh.uv_maps[static_cast<size_t>(job.uv_map)].uv.count >= 2ull * mesh.corner_count)
    uv = mesh.uv_maps[static_cast<size_t>(job.uv_map)].uv.data;
  const BlendColorLayer* color = nullptr;
  if (job.color_layer >= 0 && static_cast<size_t>(job.color_layer) < mesh.colors.size())
    color = &mesh.colors[static_cast<size_t>(job.color_layer)];
  const bool color_points = color && color->domain == 0;
  if (color) {
    const uint64_t need = 4ull * (color_points ? mesh.vertex_count : mesh.corner_count);
    // Colours have four values per element, and a layer too short for its domain is dropped.
    // color_points can stay true after that, but the count nC is then 0 and nothing is read.
    if ((color->is_byte ? color->bytes.count : color->floats.count) < need) color = nullptr;
  }

  // One pass over the part's corners: the first corner of every point, and
  // whether normals and UVs agree at every point.
  if (scratch->stamp.size() < P) scratch->stamp.resize(P, 0);
  if (scratch->first.size() < P) scratch->first.resize(P);
  bool normals_per_point = normals && mode == 0;
  bool normals_agree = normals && mode != 0, uvs_agree = uv != nullptr;
  for (uint64_t i = 0; i < F; ++i) {
    const uint32_t f = face_at(i);
    for (uint32_t c = off[f]; c < off[f + 1]; ++c) {
      const uint32_t j = point_of(c);
      if (scratch->stamp[j] != stamp) {
        scratch->stamp[j] = stamp;
        scratch->first[j] = static_cast<int32_t>(c);
        continue;
      }
      const uint32_t c0 = static_cast<uint32_t>(scratch->first[j]);
      // Compares bits, not values, so 0 and -0 count as different and the normals then stay per
      // corner.
      if (normals_agree && std::memcmp(normals + 3ull * c, normals + 3ull * c0, 3 * sizeof(float)) != 0)
        normals_agree = false;
      if (uvs_agree && (uv[2ull * c] != uv[2ull * c0] || uv[2ull * c + 1] != uv[2ull * c0 + 1])) uvs_agree = false;
    }
  }
  if (normals && mode != 0) normals_per_point = normals_agree;
  // With as many points as corners a per-point channel would read as per
  // corner, so every channel is then stored per corner.
  const bool counts_tie = P == Q;
  if (counts_tie) normals_per_point = false;
  const bool uvs_per_point = uvs_agree && !counts_tie;
  const bool colors_per_point = color_points && !counts_tie;

  const uint64_t nN = normals ? (normals_per_point ? P : Q) : 0;
  const uint64_t nU = uv ? (uvs_per_point ? P : Q) : 0;
  const uint64_t nC = color ? (colors_per_point ? P : Q) : 0;
  // Checked before allocating, because offsets and corner points are stored as 32-bit integers.
  // Such a part returns false without the memory flag, so it is treated as empty.
  if (P > kGeometryIndexMax || Q > kGeometryIndexMax || F + 1 > kGeometryIndexMax) return false;
  if (!VectorArray_resize(&g->positions, P) || !PodArray_resize(AsPod(&g->face_offsets), F + 1) ||
      !PodArray_resize(AsPod(&g->corner_points), Q) || (nN && !VectorArray_resize(&g->normals, nN)) ||
      (nU && !VectorArray_resize(&g->uvs, nU)) || (nC && !VectorArray_resize(&g->colors, nC))) {
    // Some arrays may have been resized before one failed, so they are released and the caller
    // gets an initialised, empty geometry.
    Geometry_free(g);
    Geometry_init(g);
    if (out_of_memory) *out_of_memory = true;
    return false;
  }
  g->has_normals = nN ? 1 : 0;
  g->has_uvs = nU ? 1 : 0;
  g->has_colors = nC ? 1 : 0;

  const float uo = job.u_offset, vo = job.v_offset;
  auto put = [](VectorArray* a, uint64_t i, float x, float y, float z) {
    a->x.data[i] = x;
    a->y.data[i] = y;
    a->z.data[i] = z;
  };
  auto put_color = [&](VectorArray* a, uint64_t i, uint64_t element) {
    if (color->is_byte) {
      const uint8_t* b = color->bytes.data + 4 * element;
      // Byte colours go through the sRGB table to linear, whereas float colours are taken as they
      // are. The fourth value, alpha, is not carried over.
      put(a, i, L[b[0]], L[b[1]], L[b[2]]);
    } else {
      const uint32_t* w = color->floats.data + 4 * element;
      put(a, i, bits_float(w[0]), bits_float(w[1]), bits_float(w[2]));
    }
  };
  const uint32_t* pos = mesh.positions.data;
  auto fill_points = [&](uint64_t lo, uint64_t hi) {
    for (uint64_t j = lo; j < hi; ++j) {
      const uint32_t a = job.all_faces ? static_cast<uint32_t>(j) : static_cast<uint32_t>(scratch->used[j]);
      put(&g->positions, j, s * bits_float(pos[3ull * a]), s * bits_float(pos[3ull * a + 1]),
          s * bits_float(pos[3ull * a + 2]));
      // In a whole mesh a loose vertex has no first corner. It gets a placeholder normal along z
      // and zero UVs, so that the per-point arrays have no unset elements.
      const bool seen = scratch->stamp[j] == stamp;
      const uint64_t c0 = seen ? static_cast<uint64_t>(scratch->first[j]) : 0;
      if (nN && normals_per_point) {
        const float* n = mode == 0 ? normals + 3ull * a : (seen ? normals + 3 * c0 : nullptr);
        if (n)
          put(&g->normals, j, n[0], n[1], n[2]);
        else
          put(&g->normals, j, 0, 0, 1);
      }
      if (nU && uvs_per_point) {
        if (seen)
          put(&g->uvs, j, bits_float(uv[2 * c0]) + uo, 1.0f - (bits_float(uv[2 * c0 + 1]) + vo), 0);
        else
          put(&g->uvs, j, 0, 0, 0);
      }
      if (nC && colors_per_point) put_color(&g->colors, j, a);
    }
  };
  // Corner n of the part is source corner c.
  auto fill_corner = [&](uint64_t n, uint32_t c) {
    g->corner_points.data[n] = static_cast<int32_t>(point_of(c));
    if (nN && !normals_per_point) {
      // Mode 0 holds the normals per source vertex.
      const uint64_t e = mode == 0 ? cv[c] : c;
      put(&g->normals, n, normals[3 * e], normals[3 * e + 1], normals[3 * e + 2]);
    }
    if (nU && !uvs_per_point) put(&g->uvs, n, bits_float(uv[2ull * c]) + uo, 1.0f - (bits_float(uv[2ull * c + 1]) + vo), 0);
    if (nC && !colors_per_point) put_color(&g->colors, n, color_points ? cv[c] : c);
  };

  if (job.all_faces) {
    for (uint64_t f = 0; f <= F; ++f) g->face_offsets.data[f] = static_cast<int32_t>(off[f]);
    // Small parts are not worth splitting. On a thread with a worker index the bar rises from
    // 65536 to 262144 corners, since other parts are probably being filled beside it.
    const bool pool = Q >= 65536 && (Parallel_worker_index() < 0 || Q >= 262144);
    if (pool) {
      // The ranges write separate elements and only read the scratch, which the lambdas reach
      // through the calling thread's pointer, not through the worker's own object.
      Parallel_for(0, P, 16384, [&](uint32_t, uint64_t lo, uint64_t hi) { fill_points(lo, hi); });
      Parallel_for(0, Q, 16384, [&](uint32_t, uint64_t lo, uint64_t hi) {
        for (uint64_t c = lo; c < hi; ++c) fill_corner(c, static_cast<uint32_t>(c));
      });
    } else {
      fill_points(0, P);
      for (uint64_t c = 0; c < Q; ++c) fill_corner(c, static_cast<uint32_t>(c));
    }
  } else {
    fill_points(0, P);
    uint64_t n = 0;
    for (uint64_t i = 0; i < F; ++i) {
      const uint32_t f = face_at(i);
      // Offsets restart from zero for the part, so a triangle followed by a quad gives 0, 3, 7.
      // The running count is why this path is serial.
      g->face_offsets.data[i] = static_cast<int32_t>(n);
      for (uint32_t c = off[f]; c < off[f + 1]; ++c) fill_corner(n++, c);
    }
    g->face_offsets.data[F] = static_cast<int32_t>(n);
  }
  Geometry_clear_corner_flags(g);
  g_fill_us.fetch_add(BlendMeshNormals_now_us() - t0, std::memory_order_relaxed);
  return true;
}

namespace {

// Holds borrowed pointers, some of them to locals of BlendImport_mesh_parts, so it is valid only
// while that call runs.
struct JobRun {
  const BlendScene* scene;
  const std::vector<BlendMeshWork>* work;
  std::vector<BlendPartJob>* jobs;
  BlendMeshParts* parts;
  const uint32_t* order;
  float scale;
  const ObjectsIOReadOptions* options;
  std::atomic<int32_t>* cancel;
  std::atomic<int32_t>* out_of_memory;
  OsMutex* callback_mutex;  // the caller's callback is entered by one job at a time
};

// Serves both as a parallel body and as a plain call for the big jobs. Each job writes the
// geometry of its own entry, so the entries need no lock, but the list must not grow meanwhile.
void run_jobs(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  JobRun& r = *static_cast<JobRun*>(ctx);
  for (uint64_t i = lo; i < hi; ++i) {
    // Once one thread has seen a cancel, the others stop before their next job without asking the
    // callback again.
    if (r.cancel->load(std::memory_order_acquire)) return;
    bool stop = false;
    {
      OsLockGuard lock(r.callback_mutex);
      stop = cancelled(r.options);
    }
    if (stop) {
      r.cancel->exchange(1);
      return;
    }
    const BlendPartJob& job = (*r.jobs)[r.order[i]];
    const size_t m = static_cast<size_t>(job.mesh);
    Geometry* g = &r.parts->entries[job.entry].geometry;
    Geometry_free(g);  // the empty mesh the entry was made with; the fill sets g up anew
    bool no_memory = false;
    if (!BlendMeshPart_fill(r.scene->meshes[m], (*r.work)[m], job, r.scale, g, &no_memory)) {
      // A failed part is left empty but valid, for the compaction to remove. Lack of memory is
      // only noted, so the remaining jobs still run and the caller fails the whole import
      // afterwards.
      Geometry_free(g);
      Geometry_init(g);
      if (no_memory) r.out_of_memory->store(1);
    }
  }
}

}  // namespace

// Frees what the entries own and empties the lists that run parallel to them. The jobs are not
// touched, so a caller that drops those too has to clear them itself.
void BlendMeshParts_release(BlendMeshParts* parts) {
  for (ObjectsIOAssetMesh& e : parts->entries) {
    Geometry_free(&e.geometry);  // an instance holds an empty mesh of its own
    Heap_free(e.name);
    e.name = nullptr;
  }
  parts->entries.clear();
  parts->keys.clear();
  parts->sources.clear();
}

int BlendImport_mesh_parts(const BlendScene& scene, const std::vector<BlendMeshWork>& work,
                           const BlendPartMaterials& materials, float scale, const ObjectsIOReadOptions* options,
                           BlendMeshParts* parts, std::vector<std::string>* warnings) {
  // Warnings belong to the object, not the placement, so an object instanced many times is
  // reported once.
  std::vector<uint8_t> visited(scene.objects.size(), 0);
  bool names_failed = false;
  std::map<std::string, int64_t> counts;
  using Key = std::tuple<int32_t, int32_t, int32_t, int32_t, int32_t, int32_t>;
  std::map<Key, uint64_t> prototypes;
  auto material_of = [&](int32_t mat) -> const brim_blend::BlendMaterialRecord* {
    return mat >= 0 && static_cast<size_t>(mat) < scene.materials.size() ? &scene.materials[static_cast<size_t>(mat)]
                                                                         : nullptr;
  };

  for (size_t i = 0; i < scene.placements.size(); ++i) {
    const BlendPlacement& p = scene.placements[i];
    const BlendObjectRecord* o = object_of(scene, p);
    if (!o) continue;
    if (!visited[static_cast<size_t>(p.object)]) {
      visited[static_cast<size_t>(p.object)] = 1;
      std::string list;
      for (const brim_blend::BlendModifier& mod : o->modifiers) {
        if (!mod.enabled) continue;
        if (!list.empty()) list += ", ";
        list += mod.type_name + " '" + mod.name + "'";
      }
      if (!list.empty()) warnings->push_back("object '" + o->key + "': modifiers not evaluated (base mesh imported): " + list);
      if (o->constraint_count > 0 && !o->world_from_file)
        warnings->push_back("object '" + o->key + "': " + std::to_string(o->constraint_count) +
                            " constraint(s) not evaluated");
    }
    const BlendMesh* mesh = mesh_of(scene, o);
    if (!mesh || !mesh->ok) continue;
    const size_t mi = static_cast<size_t>(o->data);
    if (mi >= work.size() || !work[mi].prepared) continue;
    const BlendMeshWork& w = work[mi];

    float matrix[16];
    BlendImport_world_matrix(p.world, scale, matrix);
    std::string n = p.path;
    // Repeated paths are numbered from the second on: a, a#1, a#2. This keeps the source keys of
    // such placements apart.
    const int64_t c = counts[n]++;
    if (c > 0) n += "#" + std::to_string(c);

    const size_t slots = w.slot_faces.size();
    // With single_slot the lists are empty, and slot 0 stands for the whole mesh.
    auto non_empty = [&](size_t k) { return w.single_slot ? k == 0 : !w.slot_faces[k].empty(); };
    size_t k_count = 0;
    for (size_t k = 0; k < slots; ++k) k_count += non_empty(k) ? 1 : 0;
    const int32_t color = mesh->default_color;

    for (size_t k = 0; k < slots; ++k) {
      if (!non_empty(k)) continue;
      const int32_t mat = k < o->material_slots.size() ? o->material_slots[k] : -1;
      const brim_blend::BlendMaterialRecord* mrec = material_of(mat);
      const bool have_mat = mat >= 0 && static_cast<size_t>(mat) < materials.first.size();
      // The map the material names comes first, then the mesh's default, then map 0; -1 is left
      // only when the mesh has no UV maps.
      int32_t uvi = -1;
      if (!mesh->uv_maps.empty()) {
        if (have_mat && static_cast<size_t>(mat) < materials.uv_maps.size() &&
            !materials.uv_maps[static_cast<size_t>(mat)].empty()) {
          for (size_t u = 0; u < mesh->uv_maps.size(); ++u)
            if (mesh->uv_maps[u].name == materials.uv_maps[static_cast<size_t>(mat)]) {
              uvi = static_cast<int32_t>(u);
              break;
            }
        }
        if (uvi < 0) uvi = mesh->default_uv >= 0 ? mesh->default_uv : 0;
      }
      const std::vector<int32_t>* tiles =
          have_mat && static_cast<size_t>(mat) < materials.tiles.size() ? &materials.tiles[static_cast<size_t>(mat)] : nullptr;
      const bool split = have_mat && tiles && !tiles->empty() && (*tiles)[0] > 0 && uvi >= 0;

      // The part's faces grouped by tile (one group, tile 0, without the split).
      std::map<int32_t, std::vector<int32_t>> groups;
      if (split) {
        const brim_blend::DnaWords& uvw = mesh->uv_maps[static_cast<size_t>(uvi)].uv;
        const uint32_t* off = mesh->face_offsets.data;
        auto add_face = [&](uint32_t f) {
          float su = 0, sv = 0;
          const uint32_t nc = off[f + 1] - off[f];
          for (uint32_t cc = off[f]; cc < off[f + 1]; ++cc) {
            if (2ull * cc + 1 < uvw.count) {
              su += bits_float(uvw.data[2ull * cc]);
              sv += bits_float(uvw.data[2ull * cc + 1]);
            }
          }
          const float u = nc ? su / static_cast<float>(nc) : 0, v = nc ? sv / static_cast<float>(nc) : 0;
          // A face goes to the tile of its average UV, numbered the UDIM way: an average of (1.4,
          // 2.3) gives 1001 + 20 + 1 = 1022.
          groups[1001 + 10 * floor_tile(v) + floor_tile(u)].push_back(static_cast<int32_t>(f));
        };
        if (w.single_slot)
          for (uint32_t f = 0; f < mesh->face_count; ++f) add_face(f);
        else
          for (const int32_t f : w.slot_faces[k]) add_face(static_cast<uint32_t>(f));
      } else {
        // Indexing creates an empty group under tile 0, so the loop below runs once; the faces
        // then come from the slot list or the whole mesh.
        groups[0];
      }

      for (auto& [t, G] : groups) {
        int32_t a = -1;
        if (have_mat) {
          a = materials.first[static_cast<size_t>(mat)];
          if (split && a >= 0)
            for (size_t l = 0; l < tiles->size(); ++l)
              if ((*tiles)[l] == t) a = materials.first[static_cast<size_t>(mat)] + static_cast<int32_t>(l);
        }
        ObjectsIOAssetMesh e;
        std::memset(&e, 0, sizeof e);
        Geometry_init(&e.geometry);
        std::memcpy(e.world_matrix, matrix, sizeof matrix);
        e.material = a;
        // Holds what tells one part from another: mesh, slot, UV map, colour layer, tile and
        // material. Objects that share a mesh but differ in material therefore do not share an
        // entry.
        const Key key{o->data, static_cast<int32_t>(k), uvi, color, t, a};
        const auto it = prototypes.find(key);
        if (it != prototypes.end()) {
          // One-based index of the entry that has the geometry, so entry 4 is stored as 5; 0 marks
          // an entry with geometry of its own.
          e.prototype = static_cast<int32_t>(it->second + 1);
        } else {
          const uint64_t index = parts->entries.size();
          prototypes.emplace(key, index);
          e.prototype = 0;
          BlendPartJob job;
          job.mesh = o->data;
          job.slot = static_cast<int32_t>(k);
          job.uv_map = uvi;
          job.color_layer = color;
          job.tile = t;
          job.material = a;
          // Refers to the list before compaction, which is when the jobs run; the compaction does
          // not renumber it.
          job.entry = index;
          job.all_faces = w.single_slot && !split;
          if (split) {
            job.faces = G;
            // Moves the tile's UVs back to the unit square: tile 1012 is 11 past 1001, so both
            // offsets are -1.
            job.u_offset = -static_cast<float>((t - 1001) % 10);
            job.v_offset = -static_cast<float>((t - 1001) / 10);
          } else if (!job.all_faces) {
            job.faces = w.slot_faces[k];
          }
          parts->jobs.push_back(std::move(job));
        }
        std::string name = o->name;
        if (k_count > 1 && mrec) name += " " + mrec->name;
        if (groups.size() > 1) name += " " + std::to_string(t);
        e.name = static_cast<char*>(Heap_alloc(name.size() + 1));
        if (e.name) std::memcpy(e.name, name.c_str(), name.size() + 1);
        else names_failed = true;
        std::string source = n;
        // A full key has the form path|1:materialkey|udim=1002, with the slot and tile pieces left
        // out when they would add nothing.
        if (k_count > 1 || mat >= 0) source += "|" + std::to_string(k) + ":" + (mrec ? mrec->key : std::string());
        if (t != 0) source += "|udim=" + std::to_string(t);
        parts->entries.push_back(e);
        parts->keys.push_back(std::move(source));
        parts->sources.push_back(static_cast<int32_t>(i));
      }
    }
  }

  if (names_failed) {
    BlendMeshParts_release(parts);
    parts->jobs.clear();
    ObjectsIO_set_error("ObjectsIO_read_blend_asset_ex: allocation failed");
    return 0;
  }

  // Geometry jobs, largest meshes first; a job big enough runs alone with a
  // parallel fill inside, the rest side by side.
  std::vector<uint32_t> order(parts->jobs.size());
  for (size_t j = 0; j < order.size(); ++j) order[j] = static_cast<uint32_t>(j);
  auto corners = [&](uint32_t j) -> uint64_t {
    return scene.meshes[static_cast<size_t>(parts->jobs[j].mesh)].corner_count;
  };
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return corners(a) > corners(b); });
  uint64_t total = 0;
  for (const uint32_t j : order) total += corners(j);
  size_t big = 0;
  while (big < order.size() && corners(order[big]) >= 262144 && corners(order[big]) * 16 >= total) ++big;
  std::atomic<int32_t> cancel{0}, out_of_memory{0};
  OsMutex callback_mutex{};
  JobRun run{&scene, &work, &parts->jobs, parts, order.data(), scale, options, &cancel, &out_of_memory, &callback_mutex};
  if (big > 0) run_jobs(&run, 0, 0, big);
  if (big < order.size()) Parallel_for_each(big, order.size(), run_jobs, &run);

  // A part memory ran out for would silently go missing: fail instead.
  if (cancel.load() || out_of_memory.load()) {
    for (ObjectsIOAssetMesh& e : parts->entries) Geometry_free(&e.geometry);
    for (ObjectsIOAssetMesh& e : parts->entries) {
      Heap_free(e.name);
      e.name = nullptr;
    }
    parts->entries.clear();
    parts->keys.clear();
    parts->sources.clear();
    // When both happened, the cancellation is the one reported.
    ObjectsIO_set_error(cancel.load() ? "ObjectsIO_read_blend_asset_ex: cancelled"
                                      : "ObjectsIO_read_blend_asset_ex: allocation failed");
    return 0;
  }

  // Compaction: entries whose geometry has no point or no face go, with
  // the entries sharing it; prototypes are renumbered.
  // Whether to keep each entry is settled before any entry moves, since a
  // move overwrites the prototype an instance is judged by.
  const size_t count = parts->entries.size();
  std::vector<uint8_t> keeps(count, 0);
  for (size_t k = 0; k < count; ++k) {
    const ObjectsIOAssetMesh& e = parts->entries[k];
    // An instance is judged by its prototype's geometry, because its own is empty by design.
    const size_t h = e.prototype == 0 ? k : static_cast<size_t>(e.prototype - 1);
    const Geometry& gh = parts->entries[h].geometry;
    keeps[k] = Geometry_point_count(&gh) > 0 && Geometry_face_count(&gh) > 0;
  }
  std::vector<int64_t> new_index(count, -1);
  size_t next = 0;
  for (size_t k = 0; k < count; ++k) {
    ObjectsIOAssetMesh& e = parts->entries[k];
    if (!keeps[k]) {
      Geometry_free(&e.geometry);
      Heap_free(e.name);
      continue;
    }
    new_index[k] = static_cast<int64_t>(next);
    if (next != k) {
      // A plain copy hands the name and geometry over to the new slot. The old slot is later
      // overwritten or cut off by the resize, and is not freed, since that would release them
      // twice.
      parts->entries[next] = e;
      parts->keys[next] = std::move(parts->keys[k]);
      parts->sources[next] = parts->sources[k];
    }
    ++next;
  }
  parts->entries.resize(next);
  parts->keys.resize(next);
  parts->sources.resize(next);
  for (ObjectsIOAssetMesh& e : parts->entries)
    if (e.prototype > 0) e.prototype = static_cast<int32_t>(new_index[static_cast<size_t>(e.prototype - 1)] + 1);
  return 1;
}

// Reads and resets each counter in one step, so time added meanwhile goes to the next reading.
// Normals computed inside a fill count in both the fill and the normals figure.
void BlendMeshParts_take_counters(uint64_t* prep, uint64_t* fill, uint64_t* normals) {
  *prep = g_prep_us.exchange(0);
  *fill = g_fill_us.exchange(0);
  *normals = g_normals_us.exchange(0);
}

}  // namespace brim
