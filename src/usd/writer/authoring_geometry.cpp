// Authoring meshes, curves, prototypes and instances: descriptors become
// writer records that view the caller's arrays (or private copies of them)
// until the writer ends. Every check runs before the prim is attached, so a
// failed add leaves nothing behind.
#include <cstring>

#include "usd/writer/writer.h"
#include "usd/writer/writer_internal.h"
#include "usd/writer/writer_layer.h"
#include "usd/writer/writer_record.h"

namespace brim_usdw {

namespace {

// Moving a vector hands over its buffer, so a data pointer taken before this call still points at
// the elements afterwards. Both callers below rely on that.
template <class T>
std::shared_ptr<const void> Own(std::vector<T>&& list) {
  return std::make_shared<const std::vector<T>>(std::move(list));
}

// Material handles count from 1 and 0 means none. With three materials, 3 is kept and 4 becomes 0,
// so a material has to be added before the geometry that uses it.
uint32_t CheckedMaterial(const BrimUsdWriter* w, uint32_t material) {
  return material <= w->materials.size() ? material : 0;
}

}  // namespace

void BrimUsdWriter_mesh_desc_init(BrimUsdMeshDesc* desc) {
  if (!desc) return;
  std::memset(desc, 0, sizeof *desc);
  // Neither 0 nor 1, so a caller who leaves the field alone can be told from one who chose.
  desc->double_sided = -1;
}

void BrimUsdWriter_curves_desc_init(BrimUsdCurvesDesc* desc) {
  if (desc) std::memset(desc, 0, sizeof *desc);
}

// Turns either input layout, interleaved or one array per component, into one pointer and one byte
// stride per component. An empty source succeeds with a count of 0; a missing component array
// fails and leaves out empty.
bool BrimUsdWriter_read_components(const BrimUsdWriter* writer, const BrimUsdArraySource& source, int n,
                                   ComponentView* out) {
  *out = ComponentView{};
  out->components = static_cast<uint8_t>(n);
  if (source.count == 0) return true;
  out->count = source.count;
  if (source.data) {
    // The caller's stride counts floats and 0 means tightly packed; the view's stride counts
    // bytes. For n = 3, stride 0 becomes 12 bytes and stride 8 becomes 32.
    const uint32_t stride = source.stride ? source.stride : static_cast<uint32_t>(n);
    for (int c = 0; c < n; ++c) {
      out->pointers[c] = source.data + c;
      out->strides[c] = stride * 4;
    }
  } else {
    for (int c = 0; c < n; ++c) {
      // Every component is needed once the count is not zero. Those already stored are wiped again
      // so no half-filled view gets out.
      if (!source.components[c]) {
        BrimUsdWriter_set_error("BrimUsdWriter: missing SoA component %d", c);
        *out = ComponentView{};
        return false;
      }
      out->pointers[c] = source.components[c];
      out->strides[c] = 4;
    }
  }
  // Without copying, the view has no owner and points into the caller's arrays, which must then
  // outlive every use of it.
  if (!writer->options.copy_inputs) return true;
  // The private copy is tightly interleaved whatever the input layout: component c of element i
  // lands at i * n + c, so y of the third point (n = 3) is float 7.
  std::vector<float> copy(source.count * static_cast<uint64_t>(n));
  for (uint64_t i = 0; i < source.count; ++i)
    for (int c = 0; c < n; ++c)
      std::memcpy(&copy[i * n + c], static_cast<const uint8_t*>(out->pointers[c]) + i * out->strides[c], 4);
  // Taken before the vector is moved into its owner below, as the local is no longer usable for
  // this after that.
  const float* base = copy.data();
  for (int c = 0; c < n; ++c) {
    out->pointers[c] = base + c;
    out->strides[c] = static_cast<uint32_t>(n) * 4;
  }
  out->owner = Own(std::move(copy));
  return true;
}

// Views the caller's integers, or a private copy when the writer copies its inputs. Null data
// gives an empty view even if count is not 0.
IntView BrimUsdWriter_share_ints(const BrimUsdWriter* writer, const int32_t* data, uint64_t count) {
  IntView v;
  if (!data) return v;
  v.count = count;
  v.data = data;
  if (writer->options.copy_inputs && count > 0) {
    std::vector<int32_t> copy(data, data + count);
    // Set before the move; the buffer keeps its address when the owner takes it over.
    v.data = copy.data();
    v.owner = Own(std::move(copy));
  }
  return v;
}

// Fills name, interpolation, values and optional indices. Only a missing component array makes it
// fail, and out is then partly filled, so callers drop the record.
bool BrimUsdWriter_read_primvar(const BrimUsdWriter* writer, const BrimUsdPrimvarDesc& desc, int n,
                                const char* default_name, PrimvarRecord* out) {
  out->name = desc.name && desc.name[0] ? BrimUsdWriter_sanitize_name(desc.name, "primvar") : default_name;
  out->interpolation = desc.interpolation;
  if (!BrimUsdWriter_read_components(writer, desc.values, n, &out->values)) return false;
  // The cast only changes how the index bits are viewed. Null indices give an empty view, meaning
  // the primvar has none.
  out->indices = BrimUsdWriter_share_ints(writer, reinterpret_cast<const int32_t*>(desc.indices), desc.index_count);
  return true;
}

// Builds the whole record first, attaches the prim next and stores the record last, so the payload
// index always meets its mesh.
uint32_t BrimUsdWriter_add_mesh(BrimUsdWriter* writer, uint32_t parent, const char* name, const BrimUsdMeshDesc* desc,
                                const float* transform) {
  if (!writer || !desc) return 0;
  if (desc->points.count == 0 || !desc->face_vertex_counts || !desc->face_vertex_indices) {
    BrimUsdWriter_set_error("BrimUsdWriter_add_mesh: mesh needs points, face counts and indices");
    return 0;
  }
  auto mesh = std::make_shared<BrimUsdWriterMeshRecord>();
  if (!BrimUsdWriter_read_components(writer, desc->points, 3, &mesh->points)) return 0;
  mesh->face_vertex_counts = BrimUsdWriter_share_ints(writer, desc->face_vertex_counts, desc->face_vertex_count_count);
  mesh->face_vertex_indices =
      BrimUsdWriter_share_ints(writer, desc->face_vertex_indices, desc->face_vertex_index_count);
  // The writer's option wins over the preset's name. With base "st", unnamed sets are called st,
  // st1, st2 by entry number.
  const std::string uv_base = writer->options.uv_set_name
                                  ? BrimUsdWriter_sanitize_name(writer->options.uv_set_name, "st")
                                  : std::string(writer->preset->uv_set_name);
  if (desc->normals.values.count != 0 &&
      !BrimUsdWriter_read_primvar(writer, desc->normals, 3, "normals", &mesh->normals))
    return 0;
  for (uint32_t i = 0; i < desc->uv_set_count && desc->uv_sets; ++i) {
    // The entry number names the set even when an earlier entry is dropped.
    const std::string fallback = i == 0 ? uv_base : uv_base + std::to_string(i);
    PrimvarRecord uv;
    if (!BrimUsdWriter_read_primvar(writer, desc->uv_sets[i], 2, fallback.c_str(), &uv)) return 0;
    // A set without values is skipped, not treated as an error.
    if (uv.values.count == 0) continue;
    mesh->uv_sets.push_back(std::move(uv));
  }
  if (desc->display_color.values.count != 0 &&
      !BrimUsdWriter_read_primvar(writer, desc->display_color, 3, "displayColor", &mesh->display_color))
    return 0;
  if (desc->display_opacity.values.count != 0 &&
      !BrimUsdWriter_read_primvar(writer, desc->display_opacity, 1, "displayOpacity", &mesh->display_opacity))
    return 0;
  mesh->material = CheckedMaterial(writer, desc->material);
  for (uint32_t c = 0; c < desc->subset_count && desc->subsets; ++c) {
    const BrimUsdSubsetDesc& s = desc->subsets[c];
    // The reference is used only within this pass; the next emplace_back may move the elements.
    SubsetRecord& r = mesh->subsets.emplace_back();
    r.name = BrimUsdWriter_sanitize_name(s.name, "subset");
    r.faces = BrimUsdWriter_share_ints(writer, s.face_indices, s.face_index_count);
    r.material = CheckedMaterial(writer, s.material);
  }
  mesh->double_sided = desc->double_sided;
  // A missing scheme is stored as "none".
  mesh->subdivision_scheme = desc->subdivision_scheme ? desc->subdivision_scheme : "none";
  if (desc->extent) {
    mesh->has_extent = 1;
    std::memcpy(mesh->extent, desc->extent, sizeof mesh->extent);
  }
  mesh->left_handed = desc->left_handed ? 1 : 0;
  const uint32_t handle = BrimUsdWriter_attach_prim(writer, parent, kBrimUsdPrimMesh, name, "Mesh", transform);
  if (!handle) return 0;
  // Size before the push is the index the mesh gets; the two lines belong together.
  writer->prims[handle].payload = static_cast<int32_t>(writer->meshes.size());
  writer->meshes.push_back(std::move(mesh));
  return handle;
}

// Follows the order of add_mesh: check, read, attach, then store. Unlike a mesh, a null writer or
// descriptor also sets the error text.
uint32_t BrimUsdWriter_add_curves(BrimUsdWriter* writer, uint32_t parent, const char* name,
                                  const BrimUsdCurvesDesc* desc, const float* transform) {
  if (!writer || !desc || desc->points.count == 0 || !desc->vertex_counts || desc->vertex_count_count == 0) {
    BrimUsdWriter_set_error("BrimUsdWriter_add_curves: curves need points and vertex counts");
    return 0;
  }
  auto curves = std::make_shared<BrimUsdWriterCurvesRecord>();
  if (!BrimUsdWriter_read_components(writer, desc->points, 3, &curves->points)) return 0;
  curves->vertex_counts = BrimUsdWriter_share_ints(writer, desc->vertex_counts, desc->vertex_count_count);
  // Widths are always copied, whatever copy_inputs says, unlike the points and vertex counts.
  if (desc->widths && desc->width_count) curves->widths.assign(desc->widths, desc->widths + desc->width_count);
  curves->curve_type = desc->curve_type;
  curves->wrap = desc->wrap;
  if (desc->display_color.values.count != 0 &&
      !BrimUsdWriter_read_primvar(writer, desc->display_color, 3, "displayColor", &curves->display_color))
    return 0;
  curves->material = CheckedMaterial(writer, desc->material);
  const uint32_t handle = BrimUsdWriter_attach_prim(writer, parent, kBrimUsdPrimCurves, name, "Curves", transform);
  if (!handle) return 0;
  writer->prims[handle].payload = static_cast<int32_t>(writer->curves.size());
  writer->curves.push_back(std::move(curves));
  return handle;
}

// Adds the prim directly instead of through attach_prim, with names made unique among prototypes
// alone. The handle is the prim's index and is also listed in prototypes.
uint32_t BrimUsdWriter_add_prototype(BrimUsdWriter* writer, const char* name) {
  if (!writer) return 0;
  BrimUsdWriterPrim prim;
  prim.kind = kBrimUsdPrimPrototype;
  prim.parent = 0;
  prim.name = BrimUsdWriter_unique_name(&writer->prototype_names, name, "Proto");
  // Its own layer may receive a Materials scope.
  prim.child_names.insert("Materials");
  writer->prims.push_back(std::move(prim));
  const auto handle = static_cast<uint32_t>(writer->prims.size() - 1);
  writer->prototypes.push_back(handle);
  return handle;
}

// The prototype must exist already. The instance stores its handle in the prim itself and needs no
// payload record.
uint32_t BrimUsdWriter_add_instance(BrimUsdWriter* writer, uint32_t parent, const char* name, uint32_t prototype,
                                    const float* transform) {
  if (!writer) return 0;
  // The range test comes first because the kind test indexes the prim list.
  if (prototype >= writer->prims.size() || writer->prims[prototype].kind != kBrimUsdPrimPrototype) {
    BrimUsdWriter_set_error("BrimUsdWriter_add_instance: %u is not a prototype", prototype);
    return 0;
  }
  const uint32_t handle = BrimUsdWriter_attach_prim(writer, parent, kBrimUsdPrimInstance, name, "Instance", transform);
  if (handle) writer->prims[handle].prototype = prototype;
  return handle;
}

}  // namespace brim_usdw
