// The OBJ writer: statements, vertex, face and curve jobs.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "geometry/io_error/io_error.h"
#include "io/export/obj/obj.h"
#include "io/export/output/output.h"
#include "io/export/support/support.h"
#include "runtime/math/math.h"

namespace brim {

namespace {

// What the jobs of one node read: its mesh and, when its transform
// applies, the matrix and its normal matrix (row-major).
struct NodePlacement {
  // Borrowed from the scene, which must stay unchanged until the job list has run.
  const ObjectsIOSceneMesh* mesh;
  bool transform;
  // Both matrices are filled only when `transform` is true, so test that before reading them.
  float matrix[16];
  float normal_matrix[9];
  // Positions go out once per shared point, the UVs and normals once per
  // vertex; `shared` false: one position per vertex.
  bool shared;
  // first_vertex gives the mesh vertex whose position a "v" line prints; of_vertex goes the other
  // way, from a mesh vertex to its zero-based line within this node.
  ObjectsIOScenePoints points;
};

// The number of "v" lines the node writes. The vertex jobs and the advance of vertex_base both use
// it; if they disagreed, every later node's faces would point at wrong positions.
inline uint64_t Position_count(const NodePlacement* node) {
  return node->shared ? node->points.first_vertex.size() : node->mesh->position_x.size();
}

// Copies without the terminating zero and returns the new end. It checks no room: each job's
// capacity has to cover the text.
inline char* Put(char* p, const char* text) {
  while (*text) *p++ = *text++;
  return p;
}

// The shared float text stands 0 and 3e38 in for NaN and infinities (JSON
// has no words for them); OBJ numbers do, and our reader takes them, so a
// vertex line keeps the mesh's own values.
inline char* Put_float(char* p, float x) {
  *p++ = ' ';
  if (std::isnan(x)) return Put(p, "nan");
  if (std::isinf(x)) return Put(p, x > 0 ? "inf" : "-inf");
  return ObjectsIO_format_float(p, x);
}

// Twenty digits hold the largest 64-bit value. They are produced lowest first and then copied in
// reverse; the do loop runs once even for 0, so that prints "0".
inline char* Put_uint(char* p, uint64_t v) {
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  while (n) *p++ = digits[--n];
  return p;
}

// Queues the node's "v", "vt" and "vn" lines; nothing is printed until the list runs. The jobs
// keep the raw `node` pointer, so the placement must neither move nor be freed before then.
void Add_vertex_jobs(ObjectsIOJobList* list, const NodePlacement* node) {
  const ObjectsIOSceneMesh& m = *node->mesh;
  const uint64_t count = m.position_x.size();
  const bool colors = !m.color_r.empty();
  ObjectsIO_for_spans(Position_count(node), kObjectsIOObjVertexJob, [&](uint64_t first, uint64_t end) {
    // The capacity is an upper bound per line. Of 60 bytes, 'v' and the newline take 2 and leave
    // 58 for three numbers with their spaces; of 112, 110 are left for six. A number with its
    // space must therefore fit in 18 bytes, and adding a field to the line means raising these
    // figures.
    ObjectsIOJobList_add(list, (colors ? 112 : 60) * (end - first), [node, first, end, colors](char* dst) {
      const ObjectsIOSceneMesh& m = *node->mesh;
      const float* a = node->matrix;
      char* p = dst;
      for (uint64_t line = first; line < end; ++line) {
        // With shared points, the line takes position and colour from the first vertex of that
        // point.
        const uint64_t i = node->shared ? node->points.first_vertex[line] : line;
        float x = m.position_x[i], y = m.position_y[i], z = m.position_z[i];
        if (node->transform) ObjectsIO_transform_point(a, &x, &y, &z);
        *p++ = 'v';
        p = Put_float(p, x);
        p = Put_float(p, y);
        p = Put_float(p, z);
        if (colors) {
          p = Put_float(p, m.color_r[i]);
          p = Put_float(p, m.color_g[i]);
          p = Put_float(p, m.color_b[i]);
        }
        *p++ = '\n';
      }
      // The job reports the bytes it really used, which may be fewer than its capacity.
      return static_cast<uint64_t>(p - dst);
    });
  });
  if (!m.uv_u.empty()) {
    // UVs, and normals below, run over all mesh vertices rather than shared points, because faces
    // number them by vertex.
    ObjectsIO_for_spans(count, kObjectsIOObjVertexJob, [&](uint64_t first, uint64_t end) {
      ObjectsIOJobList_add(list, 44 * (end - first), [node, first, end](char* dst) {
        const ObjectsIOSceneMesh& m = *node->mesh;
        char* p = dst;
        for (uint64_t i = first; i < end; ++i) {
          p = Put(p, "vt");
          p = Put_float(p, m.uv_u[i]);
          p = Put_float(p, m.uv_v[i]);
          *p++ = '\n';
        }
        return static_cast<uint64_t>(p - dst);
      });
    });
  }
  if (!m.normal_x.empty()) {
    ObjectsIO_for_spans(count, kObjectsIOObjVertexJob, [&](uint64_t first, uint64_t end) {
      ObjectsIOJobList_add(list, 60 * (end - first), [node, first, end](char* dst) {
        const ObjectsIOSceneMesh& m = *node->mesh;
        char* p = dst;
        for (uint64_t i = first; i < end; ++i) {
          float n[3] = {m.normal_x[i], m.normal_y[i], m.normal_z[i]};
          if (node->transform) {
            // A copy is needed because n is both the source and the destination of the transform.
            const float in[3] = {n[0], n[1], n[2]};
            Mat3_transform_direction(node->normal_matrix, in[0], in[1], in[2], n);
          }
          p = Put(p, "vn");
          p = Put_float(p, n[0]);
          p = Put_float(p, n[1]);
          p = Put_float(p, n[2]);
          *p++ = '\n';
        }
        return static_cast<uint64_t>(p - dst);
      });
    });
  }
}

// Corner numbers are the mesh index plus the bases; -1 base: not written.
void Add_face_jobs(ObjectsIOJobList* list, const NodePlacement* node, uint64_t vertex_base, uint64_t uv_base,
                   uint64_t normal_base) {
  const ObjectsIOSceneMesh* mesh = node->mesh;
  // Fewer than two offsets means no faces; returning here also keeps size() - 1 from wrapping on
  // an empty array.
  if (mesh->face_offsets.size() < 2) return;
  const uint64_t faces = mesh->face_offsets.size() - 1;
  const bool uvs = !mesh->uv_u.empty(), normals = !mesh->normal_x.empty();
  ObjectsIO_for_spans(faces, kObjectsIOObjFaceJob, [&](uint64_t first, uint64_t end) {
    // The offsets give the span's exact corner count, so polygons of any size are covered by the
    // capacity.
    const uint64_t corners = mesh->face_offsets[end] - mesh->face_offsets[first];
    // This is 36 bytes per corner and 4 per face. A corner has a space, two slashes and up to
    // three numbers, leaving 11 digits for each; a face adds 'f' and the newline.
    ObjectsIOJobList_add(list, 4 * (9 * corners + (end - first)),
                         [node, mesh, first, end, vertex_base, uv_base, normal_base, uvs, normals](char* dst) {
                           char* p = dst;
                           for (uint64_t f = first; f < end; ++f) {
                             const uint32_t s = mesh->face_offsets[f], e = mesh->face_offsets[f + 1];
                             // A face with fewer than three corners writes no line. Nothing refers
                             // to face numbers, so later lines are unaffected.
                             if (e < s + 3) continue;
                             *p++ = 'f';
                             for (uint32_t k = s; k < e; ++k) {
                               const uint64_t v = mesh->indices[k];
                               *p++ = ' ';
                               // Only the position goes through the shared points; UV and normal
                               // keep the vertex number. With all bases 1, vertex 5 on point 2
                               // prints "3/6/6".
                               p = Put_uint(p, (node->shared ? node->points.of_vertex[v] : v) + vertex_base);
                               if (uvs || normals) {
                                 *p++ = '/';
                                 if (uvs) p = Put_uint(p, v + uv_base);
                                 // Without UVs the second slash follows the first at once, giving
                                 // "3//6"; without normals the corner ends as "3/6".
                                 if (normals) {
                                   *p++ = '/';
                                   p = Put_uint(p, v + normal_base);
                                 }
                               }
                             }
                             *p++ = '\n';
                           }
                           return static_cast<uint64_t>(p - dst);
                         });
  });
}

// Writes all curve points first, then the "l" lines that join them. vertex_base must be the number
// of the first curve point, after every mesh position. The caller ensures at least two offsets, so
// the curve count below cannot wrap.
void Add_curve_jobs(ObjectsIOJobList* list, const ObjectsIOSceneCurves* curves, uint64_t vertex_base) {
  const uint64_t points = curves->x.size();
  ObjectsIO_for_spans(points, kObjectsIOObjVertexJob, [&](uint64_t first, uint64_t end) {
    ObjectsIOJobList_add(list, 60 * (end - first), [curves, first, end](char* dst) {
      char* p = dst;
      for (uint64_t i = first; i < end; ++i) {
        *p++ = 'v';
        p = Put_float(p, curves->x[i]);
        p = Put_float(p, curves->y[i]);
        p = Put_float(p, curves->z[i]);
        *p++ = '\n';
      }
      return static_cast<uint64_t>(p - dst);
    });
  });
  const uint64_t count = curves->offsets.size() - 1;
  ObjectsIO_for_spans(count, kObjectsIOObjFaceJob, [&](uint64_t first, uint64_t end) {
    const uint64_t used = curves->offsets[end] - curves->offsets[first];
    // Each point gets 12 bytes, a space and up to 11 digits. Each curve gets 16 for 'l', the
    // newline and the repeated first point of a closed curve.
    ObjectsIOJobList_add(list, 16 * (end - first) + 12 * used, [curves, first, end, vertex_base](char* dst) {
      char* p = dst;
      for (uint64_t c = first; c < end; ++c) {
        const uint32_t s = curves->offsets[c], e = curves->offsets[c + 1];
        // A curve without points has nothing to join.
        if (e <= s) continue;
        *p++ = 'l';
        for (uint32_t k = s; k < e; ++k) {
          *p++ = ' ';
          // k counts over the points of all curves, so the base is the only shift: offsets 0 to 3
          // with base 9 print "l 9 10 11".
          p = Put_uint(p, k + vertex_base);
        }
        // Curves beyond the end of `closed` are open. A closed one repeats its first point,
        // turning the line above into "l 9 10 11 9".
        if (c < curves->closed.size() && curves->closed[c]) {
          *p++ = ' ';
          p = Put_uint(p, s + vertex_base);
        }
        *p++ = '\n';
      }
      return static_cast<uint64_t>(p - dst);
    });
  });
}

}  // namespace

int ObjectsIO_write_obj(const ObjectsIOScene* scene, const char* path, uint32_t, const ObjectsIOWriteOptions*) {
  const bool has_curves = scene->curves.offsets.size() >= 2;
  if (scene->nodes.empty() && !has_curves) {
    ObjectsIO_set_error("ObjectsIO_write_obj: OBJ cannot store lights");
    return 0;
  }
  ObjectsIOJobList list;
  ObjectsIOJobList_add_text(&list, "# BrimFoundation ObjectsIO\n");
  const std::vector<uint8_t> used = ObjectsIO_materials_used(scene);
  // With no material in use, no library is written and material_names stays empty, which makes the
  // usemtl test further down fail for every node.
  bool any_used = false;
  for (uint8_t u : used) any_used = any_used || u;
  std::vector<std::string> material_names;
  ObjectsIOFileSet set;
  if (any_used) {
    std::vector<std::string> raw;
    for (const ObjectsIOSceneMaterial& m : scene->materials) raw.push_back(m.name);
    // Names are made unique over all materials, not just the used ones, so a material index
    // selects the same name in both files.
    material_names = ObjectsIO_unique_names(raw, "Material");
    const std::string directory = ObjectsIO_path_directory(path), stem = ObjectsIO_path_stem(path);
    const std::string mtl = directory.empty() ? stem + ".mtl" : directory + "/" + stem + ".mtl";
    // The output does not exist yet at this point, so the list and the set are all there is to
    // release.
    if (!ObjectsIO_write_mtl(scene, mtl.c_str(), material_names, used, &set)) {
      ObjectsIOJobList_free(&list);
      ObjectsIOFileSet_free(&set);
      return 0;
    }
    // The library lies in the OBJ's directory, so the bare file name is enough: directory "out"
    // and stem "chair" write out/chair.mtl and "mtllib chair.mtl".
    ObjectsIOJobList_add_text(&list, "mtllib " + stem + ".mtl\n");
  }
  std::vector<std::string> raw_nodes;
  for (const ObjectsIOSceneNode& n : scene->nodes) raw_nodes.push_back(n.name);
  const std::vector<std::string> object_names = ObjectsIO_unique_names(raw_nodes, "mesh");
  // The curves count as one object; a file with a single object gets no "o" line.
  const bool objects = scene->nodes.size() + (has_curves ? 1 : 0) > 1;
  // Placements stay where they are until the list has run.
  std::vector<std::unique_ptr<NodePlacement>> placements;
  // OBJ numbers start at 1 and run on across objects, with separate counts for positions, UVs and
  // normals. After a first node with 8 shared points, 24 vertices, UVs and no normals, the bases
  // are 9, 25 and 1.
  uint64_t vertex_base = 1, uv_base = 1, normal_base = 1;
  for (size_t i = 0; i < scene->nodes.size(); ++i) {
    const ObjectsIOSceneNode& node = scene->nodes[i];
    auto placement = std::make_unique<NodePlacement>();
    placement->mesh = &scene->meshes[node.mesh];
    // Baked transforms are already in the mesh's numbers; applying one again would move the node
    // twice.
    placement->transform = node.transform_baked == 0;
    if (placement->transform) {
      std::copy(node.transform, node.transform + 16, placement->matrix);
      Mat3_normal_matrix(node.transform, placement->normal_matrix);
    }
    // This must come before Add_vertex_jobs and Position_count, which both read `shared` and
    // `points`.
    placement->shared = ObjectsIO_scene_mesh_points(placement->mesh, true, &placement->points);
    const ObjectsIOSceneMesh* mesh = placement->mesh;
    if (objects) ObjectsIOJobList_add_text(&list, "o " + object_names[i] + "\n");
    Add_vertex_jobs(&list, placement.get());
    // A negative or out-of-range material index writes no usemtl line.
    if (node.material >= 0 && static_cast<size_t>(node.material) < material_names.size()) {
      ObjectsIOJobList_add_text(&list, "usemtl " + material_names[static_cast<size_t>(node.material)] + "\n");
    }
    Add_face_jobs(&list, placement.get(), vertex_base, uv_base, normal_base);
    const uint64_t v = mesh->position_x.size();
    vertex_base += Position_count(placement.get());
    // A mesh without UVs or normals writes no such lines, so its base must stay put for the next
    // node.
    if (!mesh->uv_u.empty()) uv_base += v;
    if (!mesh->normal_x.empty()) normal_base += v;
    // Only the pointer moves; the placement keeps its address, which the queued jobs hold.
    placements.push_back(std::move(placement));
  }
  if (has_curves) {
    if (objects) ObjectsIOJobList_add_text(&list, "o curves\n");
    Add_curve_jobs(&list, &scene->curves, vertex_base);
  }
  ObjectsIOOutput output;
  ObjectsIOOutput_init(&output);
  // The queued jobs print here, reading the placements and the scene. A failure skips both the
  // write and the publish, while the frees below run on either path.
  int ok = ObjectsIOJobList_run(&list, &output) ? 1 : 0;
  // The OBJ goes last, so the pair is replaced only once both are written.
  if (ok) ok = ObjectsIOFileSet_write(&set, &output, path);
  if (ok) ok = ObjectsIOFileSet_publish(&set);
  ObjectsIOFileSet_free(&set);
  ObjectsIOJobList_free(&list);
  ObjectsIOOutput_free(&output);
  return ok;
}

}  // namespace brim
