// The texture table, the per-material texture slots, the "Maya|" names and
// the index producers of meshes and curves.
#include <cctype>
#include <cstring>

#include "geometry/material/material_params.h"
#include "io/export/fbx_objects/fbx_objects.h"
#include "io/export/output/output.h"

namespace brim {

namespace {
// Prepares the lookup tables and index arrays that an FBX document is assembled from.
// FbxMaterialTextures_build walks the materials and registers their texture paths in an
// FbxTextureTable, so materials refer to files by entry index and a repeated path shares one
// entry. The table has to be initialised before the first add and freed at the end, because
// entries may hold file mappings. The index functions write into buffers the caller provides,
// sized beforehand with the matching count function.
constexpr size_t kPathBytes = 4096;
constexpr int32_t kParamSlotLast = 36;
// Slots the standard rows and texture slots already carry.
bool Standard_slot(int32_t l) {
  return l == 1 || l == 2 || l == 6 || l == 30 || l == 31 || l == 35 || l == 37 || l == 41;
}
}  // namespace

std::string Path_absolute_normal(const std::string& path) {
  char buffer[kPathBytes];
  // A path that cannot be made absolute within the 4096-byte buffer comes back unchanged.
  if (!BrimPath_absolute(path.c_str(), buffer, sizeof(buffer))) return path;
  return buffer;
}

void FbxTextureTable_init(FbxTextureTable* table, const std::string& directory, uint8_t embed) {
  table->directory = directory;
  table->embed = embed;
  table->entries.clear();
}

int32_t FbxTextureTable_add(FbxTextureTable* table, const std::string& path) {
  if (path.empty()) return -1;
  // Paths are compared as exact text, so two spellings of one file get two entries. Entries are
  // only appended, which keeps indices already handed out valid.
  for (size_t i = 0; i < table->entries.size(); ++i) {
    if (table->entries[i].path == path) return static_cast<int32_t>(i);
  }
  FbxTextureEntry e;
  e.path = path;
  e.absolute_path = Path_absolute_normal(path);
  e.relative_name = ObjectsIO_relative_path(table->directory, path);
  if (e.relative_name.empty()) e.relative_name = e.absolute_path;
  e.file_name = ObjectsIO_path_file_name(path);
  // Needed even without embedding, as FbxTextureTable_free unmaps every entry's content.
  BrimFileIO_map_init(&e.content);
  if (table->embed) {
    // A file that cannot be mapped still gets its entry and keeps the relative name worked out
    // above.
    if (BrimFileIO_map_readonly(path.c_str(), &e.content)) {
      // A content record's length is a u32 field: a larger file is
      // referred to by name only.
      if (e.content.size > kFbxU32Max) {
        BrimFileIO_unmap(&e.content);
      } else {
        e.relative_name = e.file_name;
      }
    }
  }
  table->entries.push_back(std::move(e));
  return static_cast<int32_t>(table->entries.size() - 1);
}

void FbxTextureTable_free(FbxTextureTable* table) {
  for (FbxTextureEntry& e : table->entries) BrimFileIO_unmap(&e.content);
  table->entries.clear();
}

std::string fbx_maya_param_name(int32_t slot) {
  const char* name = MaterialParams_name(slot);
  std::string out = "Maya|";
  bool upper = false;
  // Underscores are dropped and the letter after one is raised, while the first letter stays as it
  // is: "film_ior" becomes "filmIor" and then "filmIOR". A plain "ior" keeps its case, since the
  // suffix test is case-sensitive.
  for (const char* p = name; *p; ++p) {
    if (*p == '_') {
      upper = true;
      continue;
    }
    out.push_back(upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*p))) : *p);
    upper = false;
  }
  if (out.size() >= 3 && out.compare(out.size() - 3, 3, "Ior") == 0) out.replace(out.size() - 3, 3, "IOR");
  return out;
}

std::vector<FbxMaterialTextures> FbxMaterialTextures_build(const ObjectsIOScene* scene, FbxTextureTable* table) {
  std::vector<FbxMaterialTextures> out(scene->materials.size());
  for (size_t i = 0; i < scene->materials.size(); ++i) {
    const ObjectsIOSceneMaterial& m = scene->materials[i];
    FbxMaterialTextures& t = out[i];
    t.slots[0] = FbxTextureTable_add(table, m.base_color_texture);
    t.slots[1] = FbxTextureTable_add(table, m.normal_texture);
    t.slots[2] = FbxTextureTable_add(table, m.roughness_texture);
    t.slots[3] = FbxTextureTable_add(table, m.metalness_texture);
    t.slots[4] = FbxTextureTable_add(table, m.emissive_texture);
    // An opacity texture with the same path as the base colour is left at -1 instead of naming
    // that file twice.
    t.slots[5] = (!m.opacity_texture.empty() && m.opacity_texture != m.base_color_texture)
                     ? FbxTextureTable_add(table, m.opacity_texture)
                     : -1;
    const MaterialParams* p = m.params;
    if (!p) continue;
    bool extra = false;
    // Further textures are gathered only if at least one non-standard slot is set; the scan stops
    // at the first.
    for (int32_t l = 0; l <= kParamSlotLast && !extra; ++l) extra = !Standard_slot(l) && MaterialParams_is_set(p, l);
    if (!extra) continue;
    for (int32_t l = 0; l <= kParamSlotLast; ++l) {
      // The shift is done on a 64-bit one because slots run up to 36, past the width of a 32-bit
      // mask.
      if (Standard_slot(l) || !(p->texture_mask & (1ull << l)) || !p->slots[l].texture_path) continue;
      const int32_t index = FbxTextureTable_add(table, p->slots[l].texture_path);
      if (index >= 0) t.further.emplace_back(index, fbx_maya_param_name(l));
    }
  }
  return out;
}

uint64_t FbxObjects_polygon_index_count(const ObjectsIOSceneMesh* mesh) {
  uint64_t n = 0;
  // Face f spans offsets f to f + 1, so N faces need N + 1 offsets; writing the test as f + 1 also
  // copes with an empty array.
  for (size_t f = 0; f + 1 < mesh->face_offsets.size(); ++f) {
    const uint64_t s = mesh->face_offsets[f], e = mesh->face_offsets[f + 1];
    if (e >= s + 3) n += e - s;
  }
  return n;
}

// Complementing the last corner marks the end of a face: corners 4, 5, 6 are written as 4, 5, -7.
// Index 0 becomes -1, which plain negation could not mark. The skip test must match the one in
// FbxObjects_polygon_index_count, or the buffer size would be wrong.
void FbxObjects_polygon_indices(const ObjectsIOSceneMesh* mesh, int32_t* out) {
  for (size_t f = 0; f + 1 < mesh->face_offsets.size(); ++f) {
    const uint64_t s = mesh->face_offsets[f], e = mesh->face_offsets[f + 1];
    if (e < s + 3) continue;
    for (uint64_t c = s; c + 1 < e; ++c) *out++ = static_cast<int32_t>(mesh->indices[c]);
    *out++ = ~static_cast<int32_t>(mesh->indices[e - 1]);
  }
}

void FbxObjects_polygon_point_indices(const ObjectsIOSceneMesh* mesh, const ObjectsIOScenePoints* points,
                                      int32_t* out) {
  // Indexed by vertex, so of_vertex must cover every index the mesh uses. Vertices that share a
  // point come out with the same number.
  const uint32_t* point = points->of_vertex.data();
  for (size_t f = 0; f + 1 < mesh->face_offsets.size(); ++f) {
    const uint64_t s = mesh->face_offsets[f], e = mesh->face_offsets[f + 1];
    if (e < s + 3) continue;
    for (uint64_t c = s; c + 1 < e; ++c) *out++ = static_cast<int32_t>(point[mesh->indices[c]]);
    *out++ = ~static_cast<int32_t>(point[mesh->indices[e - 1]]);
  }
}

// Leaves out the same faces as the polygon index functions, so entry k here belongs to corner k
// there; nothing is complemented.
void FbxObjects_corner_vertices(const ObjectsIOSceneMesh* mesh, int32_t* out) {
  for (size_t f = 0; f + 1 < mesh->face_offsets.size(); ++f) {
    const uint64_t s = mesh->face_offsets[f], e = mesh->face_offsets[f + 1];
    if (e < s + 3) continue;
    for (uint64_t c = s; c < e; ++c) *out++ = static_cast<int32_t>(mesh->indices[c]);
  }
}

uint64_t FbxObjects_curve_index_count(const ObjectsIOSceneCurves* curves) {
  uint64_t n = curves->x.size();
  for (size_t c = 0; c + 1 < curves->offsets.size(); ++c) {
    // A curve beyond the end of the closed array counts as open.
    const bool closed = c < curves->closed.size() && curves->closed[c];
    if (closed && curves->offsets[c + 1] > curves->offsets[c]) ++n;
  }
  return n;
}

void FbxObjects_curve_indices(const ObjectsIOSceneCurves* curves, int32_t* out) {
  for (size_t c = 0; c + 1 < curves->offsets.size(); ++c) {
    const uint32_t s = curves->offsets[c], e = curves->offsets[c + 1];
    // Skipping empty curves also matters for the complement below, which would otherwise hit the
    // previous curve's last index or memory before the buffer.
    if (e <= s) continue;
    for (uint32_t j = s; j < e; ++j) *out++ = static_cast<int32_t>(j);
    if (c < curves->closed.size() && curves->closed[c]) *out++ = static_cast<int32_t>(s);
    // out already points past the curve, so this marks its last index. Points 0 to 2 give 0, 1, -3
    // when open and 0, 1, 2, -1 when closed.
    out[-1] = ~out[-1];
  }
}

}  // namespace brim
