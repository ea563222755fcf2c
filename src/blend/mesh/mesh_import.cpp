#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>

#include "blend/data_blocks/data_blocks.h"
#include "blend/mesh/mesh.h"
#include "blend/views/views.h"
#include "runtime/parallel/parallel.h"

namespace brim_blend {
namespace {

constexpr int64_t kMaxElementCount = int64_t{1} << 31;
constexpr uint64_t kParallelElements = 65536;

uint32_t float_bits(double x) {
  const float f = static_cast<float>(x);
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// The data of the last attribute of a legacy layer type.
View last_layer(const std::vector<BlendAttribute>& list, int32_t cd_type) {
  View v;
  for (const BlendAttribute& a : list)
    if (a.cd_type == cd_type) v = a.data;
  return v;
}

// A legacy struct array: the pointer member, else the last layer of its type.
View legacy_array(const BlendFile* file, const View& mesh, const DnaFieldRef& field,
                  const std::vector<BlendAttribute>& list, int32_t cd_type) {
  const View d = BlendFile_deref(file, mesh, field, 0);
  return d.valid() ? d : last_layer(list, cd_type);
}

// Runs body(lo, hi) over [0, n): in chunks on the pool for long legacy
// arrays when the import may use it (a job already on the pool runs it in
// one call), else in one call here.
template <class Body>
void for_elements(const BlendImporter* importer, uint64_t n, Body&& body) {
  if (importer->options.parallel && n >= kParallelElements) {
    brim::Parallel_for(0, n, 16384, [&](uint32_t, uint64_t lo, uint64_t hi) { body(lo, hi); });
  } else if (n > 0) {
    body(0, n);
  }
}

bool usable(const View& d, uint32_t size, uint64_t n) { return d.valid() && size != 0 && d.size / size >= n; }

template <class T>
void remap_array(DnaArray<T>* array, const std::vector<uint32_t>& remap, uint32_t width) {
  std::vector<T> out(remap.size() * width);
  for (size_t n = 0; n < remap.size(); ++n)
    for (uint32_t k = 0; k < width; ++k) out[n * width + k] = array->data[uint64_t{remap[n]} * width + k];
  DnaArray_adopt(array, std::move(out));
}

// Fresh arrays of a large legacy mesh, zeroed together on the pool: one
// after the other, clearing them (and faulting in their pages) would be the
// longest serial part of its import.
struct LegacyArrays {
  std::vector<uint32_t> pos, ev, cv, ce, materials;
  std::vector<uint8_t> sharp_edges, sharp_faces;
  std::vector<int64_t> starts, counts;
  std::vector<std::vector<uint32_t>> uvs;
  size_t next_uv = 0;
};

// The prepared array when it has n elements, else a new one.
template <class T>
std::vector<T> take(std::vector<T>* prepared, uint64_t n) {
  if (prepared->size() == n) return std::move(*prepared);
  return std::vector<T>(n);
}

std::string pointed_text(const BlendFile* file, const View& mesh, const DnaFieldRef& field) {
  return std::string(BlendView_text(BlendFile_deref(file, mesh, field, 0)));
}

uint64_t domain_count(const BlendMesh& m, uint32_t domain, uint64_t corners) {
  switch (domain) {
    case 0: return m.vertex_count;
    case 1: return m.edge_count;
    case 2: return m.face_count;
    default: return corners;
  }
}

// What every step of the mesh read looks at: the mesh block, its file's
// layout, its element counts and its attribute list.
struct MeshSource {
  BlendImporter* importer;
  const BlendFile* f;
  const DnaLayout& L;
  const View& view;
  uint64_t nv = 0, ne = 0, nf = 0, nl = 0;
  std::vector<BlendAttribute> A = {};

  const DnaFieldRef& field(DnaF x) const { return L.field(x); }
};

// What a legacy polygon array leaves for later steps: the face values it
// carries beside the ranges, read before the mesh is validated, and the
// ranges themselves when they are not laid out one after the other.
struct LegacyFaces {
  bool present = false;
  std::vector<uint32_t> materials;
  std::vector<uint8_t> sharp;
  std::vector<int64_t> loopstart, totloop;  // kept only for reordering
};

// The layers a legacy layer list marks as active and as render default, by
// their index among the imported layers.
struct LayerCandidates {
  int32_t uv_default = -1, uv_active = -1;
  int32_t color_default = -1, color_active = -1;
};

void name_mesh(const MeshSource& s, BlendMesh* mesh) {
  mesh->file = s.f;
  mesh->block = s.view.block;
  mesh->name = BlendImporter_id_name(s.importer, s.view);
  mesh->key = BlendImporter_id_key(s.importer, s.view);
}

bool read_counts(MeshSource* s, BlendMesh* mesh) {
  const BlendFile* f = s->f;
  const View& view = s->view;
  const int64_t V = BlendFile_read_int(f, view, s->field(DnaF::Mesh_totvert), 0, 0);
  const int64_t E = BlendFile_read_int(f, view, s->field(DnaF::Mesh_totedge), 0, 0);
  const int64_t F = BlendFile_read_int(f, view, s->field(DnaF::Mesh_totpoly), 0, 0);
  const int64_t Lc = BlendFile_read_int(f, view, s->field(DnaF::Mesh_totloop), 0, 0);
  for (const int64_t c : {V, E, F, Lc})
    if (c < 0 || c > kMaxElementCount) {
      mesh->error = "invalid element counts";
      return false;
    }
  // 2^31 itself passes and is stored as a 32-bit count.
  mesh->vertex_count = static_cast<uint32_t>(V);
  mesh->edge_count = static_cast<uint32_t>(E);
  mesh->face_count = static_cast<uint32_t>(F);
  mesh->corner_count = static_cast<uint32_t>(Lc);
  s->nv = static_cast<uint64_t>(V);
  s->ne = static_cast<uint64_t>(E);
  s->nf = static_cast<uint64_t>(F);
  s->nl = static_cast<uint64_t>(Lc);
  return true;
}

// Files up to 4.0 keep auto smooth as a mesh flag with its angle.
void read_auto_smooth(const MeshSource& s, BlendMesh* mesh) {
  const BlendFile* f = s.f;
  if (f->version <= 400 && (BlendFile_read_int(f, s.view, s.field(DnaF::Mesh_flag), 0, 0) & 0x20)) {
    mesh->auto_smooth = 1;
    mesh->auto_smooth_angle =
        static_cast<float>(BlendFile_read_float(f, s.view, s.field(DnaF::Mesh_smoothresh), 0, 0.523599));
  }
}

// The attribute storage first, then the legacy layers of each domain in
// domain order: lookups by name find the storage's entry before a layer's.
void gather_attributes(MeshSource* s) {
  BlendImporter* importer = s->importer;
  const BlendFile* f = s->f;
  const DnaLayout& L = s->L;
  const View& view = s->view;
  std::vector<BlendAttribute>* A = &s->A;
  BlendImport_attribute_storage(importer, f, L, view, s->field(DnaF::Mesh_attribute_storage), A);
  BlendImport_customdata_layers(importer, f, L, view, s->field(DnaF::Mesh_vdata), 0, A);
  BlendImport_customdata_layers(importer, f, L, view, s->field(DnaF::Mesh_edata), 1, A);
  BlendImport_customdata_layers(importer, f, L, view, s->field(DnaF::Mesh_pdata), 2, A);
  BlendImport_customdata_layers(importer, f, L, view, s->field(DnaF::Mesh_ldata), 3, A);
}

// The arrays the legacy reads will fill, under the tests those reads make;
// take() hands out a fresh array where one does not fit.
LegacyArrays prepare_legacy_arrays(const MeshSource& s) {
  LegacyArrays pre;
  const BlendFile* f = s.f;
  const DnaLayout& L = s.L;
  const View& view = s.view;
  const std::vector<BlendAttribute>& A = s.A;
  const uint64_t nv = s.nv, ne = s.ne, nf = s.nf, nl = s.nl;
  if (!s.importer->options.parallel || std::max({nv, ne, nf, nl}) < kParallelElements) return pre;
  std::vector<std::function<void()>> allocs;
  if (!BlendImport_find_attribute(A, "position", 0) &&
      usable(legacy_array(f, view, s.field(DnaF::Mesh_mvert), A, 0), L.size(DnaSize::MVert), nv))
    allocs.push_back([&] { pre.pos.resize(nv * 3); });
  if (!BlendImport_find_attribute(A, ".edge_verts", 1) &&
      usable(legacy_array(f, view, s.field(DnaF::Mesh_medge), A, 3), L.size(DnaSize::MEdge), ne)) {
    allocs.push_back([&] { pre.ev.resize(ne * 2); });
    allocs.push_back([&] { pre.sharp_edges.resize(ne); });
  }
  if (nf > 0 && !BlendFile_deref(f, view, s.field(DnaF::Mesh_poly_offset_indices), 0).valid() &&
      usable(legacy_array(f, view, s.field(DnaF::Mesh_mpoly), A, 25), L.size(DnaSize::MPoly), nf)) {
    allocs.push_back([&] { pre.starts.resize(nf); });
    allocs.push_back([&] { pre.counts.resize(nf); });
    allocs.push_back([&] { pre.materials.resize(nf); });
    allocs.push_back([&] { pre.sharp_faces.resize(nf); });
  }
  if (!BlendImport_find_attribute(A, ".corner_vert", 3) &&
      usable(legacy_array(f, view, s.field(DnaF::Mesh_mloop), A, 26), L.size(DnaSize::MLoop), nl)) {
    allocs.push_back([&] { pre.cv.resize(nl); });
    allocs.push_back([&] { pre.ce.resize(nl); });
  }
  for (const BlendAttribute& a : A)
    if (a.legacy_uv && a.domain == 3 && a.data_type == 6 && a.data.valid() && (a.name.empty() || a.name[0] != '.') &&
        usable(a.data, L.size(DnaSize::MLoopUV), nl))
      pre.uvs.emplace_back();
  for (auto& uv : pre.uvs) allocs.push_back([&uv, nl] { uv.resize(nl * 2); });
  brim::Parallel_tasks(allocs.size(), [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) allocs[i]();
  });
  return pre;
}

bool read_positions(const MeshSource& s, LegacyArrays* pre, BlendMesh* mesh) {
  BlendImporter* importer = s.importer;
  const BlendFile* f = s.f;
  const uint64_t nv = s.nv;
  if (const BlendAttribute* p = BlendImport_find_attribute(s.A, "position", 0)) {
    if (!BlendImport_read_words(importer, f, p->data, nv, 3, &mesh->positions)) {
      mesh->error = "position array truncated";
      return false;
    }
  } else if (nv > 0) {
    const View d = legacy_array(f, s.view, s.field(DnaF::Mesh_mvert), s.A, 0);
    const uint32_t size = s.L.size(DnaSize::MVert);
    if (!usable(d, size, nv)) {
      mesh->error = "vertex array missing";
      return false;
    }
    std::vector<uint32_t> pos = take(&pre->pos, nv * 3);
    const DnaFieldRef& co = s.field(DnaF::MVert_co);
    for_elements(importer, nv, [&](uint64_t lo, uint64_t hi) {
      for (uint64_t i = lo; i < hi; ++i) {
        const View e = BlendView_element(d, size, i);
        for (uint64_t k = 0; k < 3; ++k) pos[i * 3 + k] = float_bits(BlendFile_read_float(f, e, co, k, 0));
      }
    });
    DnaArray_adopt(&mesh->positions, std::move(pos));
  }
  return true;
}

// Edges are optional: a short or missing array leaves none.
void read_edges(const MeshSource& s, LegacyArrays* pre, BlendMesh* mesh) {
  BlendImporter* importer = s.importer;
  const BlendFile* f = s.f;
  const uint64_t ne = s.ne;
  if (const BlendAttribute* e = BlendImport_find_attribute(s.A, ".edge_verts", 1)) {
    if (!BlendImport_read_words(importer, f, e->data, ne, 2, &mesh->edge_verts)) mesh->edge_verts.clear();
  } else if (ne > 0) {
    const View d = legacy_array(f, s.view, s.field(DnaF::Mesh_medge), s.A, 3);
    const uint32_t size = s.L.size(DnaSize::MEdge);
    if (usable(d, size, ne)) {
      std::vector<uint32_t> ev = take(&pre->ev, ne * 2);
      std::vector<uint8_t> sharp = take(&pre->sharp_edges, ne);
      const DnaFieldRef &v1 = s.field(DnaF::MEdge_v1), &v2 = s.field(DnaF::MEdge_v2),
                        &flag = s.field(DnaF::MEdge_flag);
      for_elements(importer, ne, [&](uint64_t lo, uint64_t hi) {
        for (uint64_t i = lo; i < hi; ++i) {
          const View x = BlendView_element(d, size, i);
          ev[i * 2] = static_cast<uint32_t>(BlendFile_read_int(f, x, v1, 0, 0));
          ev[i * 2 + 1] = static_cast<uint32_t>(BlendFile_read_int(f, x, v2, 0, 0));
          sharp[i] = (BlendFile_read_int(f, x, flag, 0, 0) & 0x200) ? 1 : 0;
        }
      });
      bool any_sharp = false;
      for (uint8_t x : sharp) any_sharp |= x != 0;
      DnaArray_adopt(&mesh->edge_verts, std::move(ev));
      if (any_sharp) DnaArray_adopt(&mesh->sharp_edges, std::move(sharp));
    }
  }
}

// The offset array when there is a whole one, else the legacy polygons'
// starts, their ranges kept in *faces when they are out of order.
bool read_faces(const MeshSource& s, LegacyArrays* pre, BlendMesh* mesh, LegacyFaces* faces) {
  BlendImporter* importer = s.importer;
  const BlendFile* f = s.f;
  const uint64_t nf = s.nf;
  if (nf == 0) {
    // Files before 2.63 keep their faces only as tessellated faces, which
    // are not read: such a mesh would come in as loose points, so it is
    // refused with the reason instead.
    if (f->version < kFirstPolygonVersion && s.nv > 0) {
      mesh->error = kTessellatedFacesOnly;
      return false;
    }
    return true;
  }
  const View offsets = BlendFile_deref(f, s.view, s.field(DnaF::Mesh_poly_offset_indices), 0);
  if (offsets.valid() && !BlendImport_read_words(importer, f, offsets, nf + 1, 1, &mesh->face_offsets))
    mesh->face_offsets.clear();
  if (mesh->face_offsets.empty()) {
    const View d = legacy_array(f, s.view, s.field(DnaF::Mesh_mpoly), s.A, 25);
    const uint32_t size = s.L.size(DnaSize::MPoly);
    if (usable(d, size, nf)) {
      faces->present = true;
      std::vector<int64_t> starts = take(&pre->starts, nf), counts = take(&pre->counts, nf);
      faces->materials = take(&pre->materials, nf);
      faces->sharp = take(&pre->sharp_faces, nf);
      std::vector<uint32_t>& legacy_materials = faces->materials;
      std::vector<uint8_t>& legacy_sharp = faces->sharp;
      const DnaFieldRef &ls = s.field(DnaF::MPoly_loopstart), &tl = s.field(DnaF::MPoly_totloop),
                        &mat = s.field(DnaF::MPoly_mat_nr), &pflag = s.field(DnaF::MPoly_flag);
      for_elements(importer, nf, [&](uint64_t lo, uint64_t hi) {
        for (uint64_t i = lo; i < hi; ++i) {
          const View x = BlendView_element(d, size, i);
          starts[i] = BlendFile_read_int(f, x, ls, 0, 0);
          counts[i] = BlendFile_read_int(f, x, tl, 0, 0);
          legacy_materials[i] = static_cast<uint32_t>(BlendFile_read_int(f, x, mat, 0, 0));
          legacy_sharp[i] = (BlendFile_read_int(f, x, pflag, 0, 0) & 1) ? 0 : 1;
        }
      });
      bool contiguous = true;
      int64_t sum = 0;
      for (uint64_t i = 0; i < nf; ++i) {
        contiguous &= starts[i] == sum;
        sum += counts[i];
      }
      std::vector<uint32_t> off(nf + 1);
      for (uint64_t i = 0; i < nf; ++i) off[i] = static_cast<uint32_t>(starts[i]);
      off[nf] = static_cast<uint32_t>(sum);
      DnaArray_adopt(&mesh->face_offsets, std::move(off));
      if (!contiguous) {
        faces->loopstart = std::move(starts);
        faces->totloop = std::move(counts);
      }
    }
  }
  if (mesh->face_offsets.empty()) {
    mesh->error = "face array missing";
    return false;
  }
  return true;
}

bool read_corners(const MeshSource& s, LegacyArrays* pre, BlendMesh* mesh) {
  BlendImporter* importer = s.importer;
  const BlendFile* f = s.f;
  const uint64_t nl = s.nl;
  if (const BlendAttribute* c = BlendImport_find_attribute(s.A, ".corner_vert", 3)) {
    if (!BlendImport_read_words(importer, f, c->data, nl, 1, &mesh->corner_verts)) {
      mesh->error = "corner array truncated";
      return false;
    }
    if (const BlendAttribute* ce = BlendImport_find_attribute(s.A, ".corner_edge", 3))
      if (!BlendImport_read_words(importer, f, ce->data, nl, 1, &mesh->corner_edges)) mesh->corner_edges.clear();
  } else if (nl > 0) {
    const View d = legacy_array(f, s.view, s.field(DnaF::Mesh_mloop), s.A, 26);
    const uint32_t size = s.L.size(DnaSize::MLoop);
    if (!usable(d, size, nl)) {
      mesh->error = "corner array missing";
      return false;
    }
    std::vector<uint32_t> cv = take(&pre->cv, nl), ce = take(&pre->ce, nl);
    const DnaFieldRef &lv = s.field(DnaF::MLoop_v), &le = s.field(DnaF::MLoop_e);
    for_elements(importer, nl, [&](uint64_t lo, uint64_t hi) {
      for (uint64_t i = lo; i < hi; ++i) {
        const View x = BlendView_element(d, size, i);
        cv[i] = static_cast<uint32_t>(BlendFile_read_int(f, x, lv, 0, 0));
        ce[i] = static_cast<uint32_t>(BlendFile_read_int(f, x, le, 0, 0));
      }
    });
    DnaArray_adopt(&mesh->corner_verts, std::move(cv));
    DnaArray_adopt(&mesh->corner_edges, std::move(ce));
  }
  return true;
}

// Reorders the corners of polygons that are not laid out one after the
// other; *remap gets each new corner's old index, for the corner layers read
// later. Each polygon's range is checked before it is added, so the remap
// never grows beyond the corner count whatever the stored values are.
bool reorder_corners(const MeshSource& s, const LegacyFaces& faces, BlendMesh* mesh, std::vector<uint32_t>* remap) {
  const uint64_t nf = s.nf, nl = s.nl;
  std::vector<uint32_t> off(nf + 1);
  uint64_t total = 0;
  for (uint64_t i = 0; i < nf; ++i) {
    const int64_t start = faces.loopstart[i], n = faces.totloop[i];
    if (start < 0 || n < 0 || static_cast<uint64_t>(start) + static_cast<uint64_t>(n) > nl ||
        total + static_cast<uint64_t>(n) > nl) {
      mesh->error = "polygon corner range out of bounds";
      return false;
    }
    off[i] = static_cast<uint32_t>(total);
    for (int64_t j = 0; j < n; ++j) remap->push_back(static_cast<uint32_t>(start + j));
    total += static_cast<uint64_t>(n);
  }
  off[nf] = static_cast<uint32_t>(total);
  if (mesh->corner_verts.count < nl) {
    mesh->error = "polygon corner range out of bounds";
    return false;
  }
  remap_array(&mesh->corner_verts, *remap, 1);
  if (mesh->corner_edges.count >= nl) remap_array(&mesh->corner_edges, *remap, 1);
  else mesh->corner_edges.clear();
  DnaArray_adopt(&mesh->face_offsets, std::move(off));
  mesh->corner_count = static_cast<uint32_t>(remap->size());
  return true;
}

// Materials and sharpness: a named attribute wins over the legacy polygon
// values.
void read_face_edge_values(const MeshSource& s, LegacyFaces* faces, BlendMesh* mesh) {
  BlendImporter* importer = s.importer;
  const BlendFile* f = s.f;
  if (const BlendAttribute* m = BlendImport_find_attribute(s.A, "material_index", 2)) {
    BlendImport_read_words(importer, f, m->data, s.nf, 1, &mesh->material_indices);
  } else if (faces->present) {
    DnaArray_adopt(&mesh->material_indices, std::move(faces->materials));
  }
  if (const BlendAttribute* sf = BlendImport_find_attribute(s.A, "sharp_face", 2)) {
    BlendImport_read_bytes(importer, f, sf->data, s.nf, 1, &mesh->sharp_faces);
  } else if (faces->present) {
    DnaArray_adopt(&mesh->sharp_faces, std::move(faces->sharp));
  }
  if (const BlendAttribute* se = BlendImport_find_attribute(s.A, "sharp_edge", 1))
    BlendImport_read_bytes(importer, f, se->data, s.ne, 1, &mesh->sharp_edges);
}

// Lists the user attributes and reads the UV maps, colors and custom
// normals, in list order; a layer that cannot be read is skipped.
LayerCandidates read_layers(const MeshSource& s, LegacyArrays* pre, BlendMesh* mesh) {
  BlendImporter* importer = s.importer;
  const BlendFile* f = s.f;
  const uint64_t nl = s.nl;
  LayerCandidates c;
  for (const BlendAttribute& a : s.A) {
    const bool internal = !a.name.empty() && a.name[0] == '.';
    if (a.data_type >= 0 && !internal && a.name != "position" && a.name != "material_index" &&
        a.name != "sharp_face" && a.name != "sharp_edge")
      mesh->attributes.push_back({a.name, a.data_type, a.domain});
    if (!a.data.valid()) continue;
    if (a.domain == 3 && a.data_type == 6 && !internal) {
      BlendUvMap map;
      map.name = a.name;
      if (a.legacy_uv) {
        const uint32_t size = s.L.size(DnaSize::MLoopUV);
        if (!usable(a.data, size, nl)) continue;
        std::vector<uint32_t> uv =
            pre->next_uv < pre->uvs.size() ? take(&pre->uvs[pre->next_uv++], nl * 2) : std::vector<uint32_t>(nl * 2);
        const DnaFieldRef& uvf = s.field(DnaF::MLoopUV_uv);
        for_elements(importer, nl, [&](uint64_t lo, uint64_t hi) {
          for (uint64_t i = lo; i < hi; ++i) {
            const View x = BlendView_element(a.data, size, i);
            uv[i * 2] = float_bits(BlendFile_read_float(f, x, uvf, 0, 0));
            uv[i * 2 + 1] = float_bits(BlendFile_read_float(f, x, uvf, 1, 0));
          }
        });
        DnaArray_adopt(&map.uv, std::move(uv));
      } else if (!BlendImport_read_words(importer, f, a.data, nl, 2, &map.uv)) {
        continue;
      }
      if (a.cd_type >= 0) {
        c.uv_default = a.active_rnd;
        c.uv_active = a.active;
      }
      mesh->uv_maps.push_back(std::move(map));
    } else if ((a.data_type == 9 || a.data_type == 10) && (a.domain == 0 || a.domain == 3) && !internal) {
      BlendColorLayer color;
      color.name = a.name;
      color.domain = a.domain;
      color.is_byte = a.data_type == 9;
      const uint64_t n = domain_count(*mesh, a.domain, nl);
      const bool read = color.is_byte ? BlendImport_read_bytes(importer, f, a.data, n, 4, &color.bytes)
                                      : BlendImport_read_words(importer, f, a.data, n, 4, &color.floats);
      if (!read) continue;
      if (a.cd_type >= 0 && a.domain == 3) {
        c.color_default = a.active_rnd;
        c.color_active = a.active;
      }
      mesh->colors.push_back(std::move(color));
    } else if (a.cd_type == 41 || (a.name == "custom_normal" && a.data_type == 2)) {
      BlendImport_read_shorts(importer, f, a.data, nl, 2, &mesh->legacy_normals);
    } else if (a.name == "custom_normal" && a.data_type == 7) {
      if (BlendImport_read_words(importer, f, a.data, domain_count(*mesh, a.domain, nl), 3, &mesh->custom_normals))
        mesh->custom_normals_domain = static_cast<int32_t>(a.domain);
    }
  }
  return c;
}

// Corner layers follow the reordered corners; legacy split normals are
// dropped rather than carried.
void remap_corner_layers(const std::vector<uint32_t>& remap, BlendMesh* mesh) {
  for (BlendUvMap& map : mesh->uv_maps) remap_array(&map.uv, remap, 2);
  for (BlendColorLayer& c : mesh->colors) {
    if (c.domain != 3) continue;
    if (c.is_byte) remap_array(&c.bytes, remap, 4);
    else remap_array(&c.floats, remap, 4);
  }
  mesh->legacy_normals.clear();
}

bool valid_index(int32_t i, size_t n) { return i >= 0 && static_cast<size_t>(i) < n; }

// The mesh's named maps, else the legacy list's marks; default and active
// fall back to each other, then to the first map.
void choose_uv_maps(const MeshSource& s, const LayerCandidates& c, BlendMesh* mesh) {
  if (mesh->uv_maps.empty()) return;
  const std::string default_uv = pointed_text(s.f, s.view, s.field(DnaF::Mesh_default_uv_map_attribute));
  const std::string active_uv = pointed_text(s.f, s.view, s.field(DnaF::Mesh_active_uv_map_attribute));
  const size_t n = mesh->uv_maps.size();
  int32_t d = !default_uv.empty() ? BlendImport_uv_map_index(*mesh, default_uv)
                                  : (valid_index(c.uv_default, n) ? c.uv_default : -1);
  int32_t a = !active_uv.empty() ? BlendImport_uv_map_index(*mesh, active_uv)
                                 : (valid_index(c.uv_active, n) ? c.uv_active : -1);
  if (d < 0) d = a >= 0 ? a : 0;
  if (a < 0) a = d;
  mesh->default_uv = d;
  mesh->active_uv = a;
}

// As for UV maps, except that a name that matches no layer still falls
// back to the legacy list's mark.
void choose_colors(const MeshSource& s, const LayerCandidates& c, BlendMesh* mesh) {
  if (mesh->colors.empty()) return;
  const std::string default_color = pointed_text(s.f, s.view, s.field(DnaF::Mesh_default_color_attribute));
  const std::string active_color = pointed_text(s.f, s.view, s.field(DnaF::Mesh_active_color_attribute));
  const size_t n = mesh->colors.size();
  int32_t d = !default_color.empty() ? BlendImport_color_index(*mesh, default_color) : -1;
  int32_t a = !active_color.empty() ? BlendImport_color_index(*mesh, active_color) : -1;
  if (d < 0 && valid_index(c.color_default, n)) d = c.color_default;
  if (a < 0 && valid_index(c.color_active, n)) a = c.color_active;
  if (d < 0) d = a >= 0 ? a : 0;
  if (a < 0) a = d;
  mesh->default_color = d;
  mesh->active_color = a;
}

// Reads the mesh; false with mesh->error set where the import stops.
bool extract(BlendImporter* importer, const View& view, BlendMesh* mesh) {
  MeshSource s{importer, view.file, BlendImporter_layout(importer, view.file), view};
  name_mesh(s, mesh);
  if (!read_counts(&s, mesh)) return false;
  read_auto_smooth(s, mesh);
  gather_attributes(&s);
  LegacyArrays pre = prepare_legacy_arrays(s);
  if (!read_positions(s, &pre, mesh)) return false;
  read_edges(s, &pre, mesh);
  LegacyFaces faces;
  if (!read_faces(s, &pre, mesh, &faces)) return false;
  if (!read_corners(s, &pre, mesh)) return false;
  const bool reordered = !faces.loopstart.empty();
  std::vector<uint32_t> remap;
  if (reordered && !reorder_corners(s, faces, mesh, &remap)) return false;
  if (!BlendMesh_validate(importer, mesh)) return false;
  read_face_edge_values(s, &faces, mesh);
  const LayerCandidates candidates = read_layers(s, &pre, mesh);
  if (reordered) remap_corner_layers(remap, mesh);
  choose_uv_maps(s, candidates, mesh);
  choose_colors(s, candidates, mesh);
  return true;
}

}  // namespace

int32_t BlendImport_uv_map_index(const BlendMesh& mesh, std::string_view name) {
  for (size_t i = 0; i < mesh.uv_maps.size(); ++i)
    if (mesh.uv_maps[i].name == name) return static_cast<int32_t>(i);
  return -1;
}

int32_t BlendImport_color_index(const BlendMesh& mesh, std::string_view name) {
  for (size_t i = 0; i < mesh.colors.size(); ++i)
    if (mesh.colors[i].name == name) return static_cast<int32_t>(i);
  return -1;
}

int32_t BlendImport_mesh(BlendImporter* importer, const View& view) {
  if (!view.valid() || !importer->scene) return -1;
  int32_t index = -1;
  if (BlendImporter_cache_find(importer->meshes, view, &index)) return index;
  BlendMesh mesh;
  mesh.file = view.file;
  mesh.block = view.block;
  mesh.name = BlendImporter_id_name(importer, view);
  mesh.key = BlendImporter_id_key(importer, view);
  index = static_cast<int32_t>(importer->scene->meshes.size());
  importer->scene->meshes.push_back(std::move(mesh));
  BlendImporter_cache_insert(&importer->meshes, view, index);
  const DnaLayout& L = BlendImporter_layout(importer, view.file);
  const int64_t n = BlendFile_read_int(view.file, view, L.field(DnaF::Mesh_totcol), 0, 0);
  std::vector<int32_t> slots = BlendImport_material_array(importer, view, L.field(DnaF::Mesh_mat), n);
  importer->scene->meshes[static_cast<size_t>(index)].material_slots = std::move(slots);
  importer->mesh_jobs.push_back({index, view});
  return index;
}

void BlendImport_mesh_extract(BlendImporter* importer, const BlendMeshJob& job) {
  BlendMesh& mesh = importer->scene->meshes[static_cast<size_t>(job.index)];
  std::vector<int32_t> slots = std::move(mesh.material_slots);
  mesh = BlendMesh{};
  mesh.material_slots = std::move(slots);
  mesh.ok = extract(importer, job.view, &mesh);
}

void BlendImport_mesh_jobs(BlendImporter* importer, uint64_t first, uint64_t last) {
  for (uint64_t j = first; j < last && j < importer->mesh_jobs.size(); ++j) {
    const BlendMeshJob& job = importer->mesh_jobs[j];
    BlendMesh& mesh = importer->scene->meshes[static_cast<size_t>(job.index)];
    // The scene walk owns the slots; the import must leave them as they are.
    std::vector<int32_t> slots = std::move(mesh.material_slots);
    BlendImport_mesh_extract(importer, job);
    mesh.material_slots = std::move(slots);
  }
}

bool BlendMesh_validate(BlendImporter* importer, BlendMesh* mesh) {
  const uint64_t V = mesh->vertex_count, E = mesh->edge_count, F = mesh->face_count, K = mesh->corner_count;
  auto fail = [&](const char* text) {
    mesh->error = text;
    return false;
  };
  if (mesh->positions.count < 3 * V) return fail("position array truncated");
  if (F > 0) {
    if (mesh->face_offsets.count < F + 1 || mesh->corner_verts.count < K) return fail("topology arrays truncated");
    const uint32_t* off = mesh->face_offsets.data;
    if (off[0] != 0 || off[F] != K) return fail("face offsets inconsistent");
    for (uint64_t i = 1; i <= F; ++i)
      if (static_cast<int32_t>(off[i]) < static_cast<int32_t>(off[i - 1])) return fail("face offsets not monotonic");
  }
  // With no faces the corner span is not checked above; the test reads no
  // further than the span holds.
  const bool parallel = importer && importer->options.parallel;
  auto any_at_least = [&](const uint32_t* v, uint64_t n, uint64_t limit) {
    if (n > 0x40000 && parallel) {
      std::atomic<bool> found{false};
      brim::Parallel_for(0, n, 65536, [&](uint32_t, uint64_t lo, uint64_t hi) {
        if (found.load(std::memory_order_relaxed)) return;
        for (uint64_t i = lo; i < hi; ++i)
          if (v[i] >= limit) {
            found.store(true, std::memory_order_relaxed);
            return;
          }
      });
      return found.load();
    }
    for (uint64_t i = 0; i < n; ++i)
      if (v[i] >= limit) return true;
    return false;
  };
  if (any_at_least(mesh->corner_verts.data, std::min<uint64_t>(K, mesh->corner_verts.count), V))
    return fail("corner vertex index out of range");

  if (any_at_least(mesh->edge_verts.data, std::min<uint64_t>(mesh->edge_verts.count, 2 * E), V)) {
    mesh->edge_verts.clear();
    mesh->sharp_edges.clear();
    mesh->corner_edges.clear();
  }
  if (!mesh->corner_edges.empty() &&
      (mesh->corner_edges.count < K || any_at_least(mesh->corner_edges.data, K, E)))
    mesh->corner_edges.clear();
  return true;
}

}  // namespace brim_blend
