#include "blend/dna/dna.h"
#include "blend/views/views.h"

namespace brim_blend {
namespace {

constexpr int32_t kMaxCustomDataLayers = 4096;
constexpr int64_t kMaxStorageAttributes = 65536;

// Legacy CustomData layer types and the attribute data types they carry.
int32_t data_type_of_layer(int32_t cd_type, bool* legacy_uv) {
  *legacy_uv = false;
  switch (cd_type) {
    case 10: return 5;
    case 11: return 3;
    case 16: *legacy_uv = true; return 6;
    case 17: return 9;
    case 41: return 2;
    case 46: return 4;
    case 47: return 10;
    case 48: return 7;
    case 49: return 6;
    case 50: return 0;
    default: return -1;
  }
}

}  // namespace

void BlendImport_customdata_layers(BlendImporter*, const BlendFile* file, const DnaLayout& layout, const View& view,
                                   const DnaFieldRef& field, uint32_t domain, std::vector<BlendAttribute>* list) {
  if (field.offset < 0) return;
  const View data = BlendFile_field_view(file, view, field, 0);
  const int64_t n = BlendFile_read_int(file, data, layout.field(DnaF::CustomData_totlayer), 0, 0);
  const View layers = BlendFile_deref(file, data, layout.field(DnaF::CustomData_layers), 0);
  const uint32_t layer_size = layout.size(DnaSize::CustomDataLayer);
  if (!layers.valid() || n <= 0 || layer_size == 0) return;
  std::vector<std::pair<int32_t, int32_t>> seen;  // (cd_type, how many so far)
  for (int64_t i = 0; i < n && i < kMaxCustomDataLayers; ++i) {
    const View layer = BlendView_element(layers, layer_size, static_cast<uint64_t>(i));
    if (!layer.valid()) break;
    BlendAttribute a;
    a.cd_type = static_cast<int32_t>(BlendFile_read_int(file, layer, layout.field(DnaF::CustomDataLayer_type), 0, -1));
    a.name = std::string(BlendFile_read_string(file, layer, layout.field(DnaF::CustomDataLayer_name)));
    a.domain = domain;
    a.data = BlendFile_deref(file, layer, layout.field(DnaF::CustomDataLayer_data), 0);
    a.active = static_cast<int32_t>(BlendFile_read_int(file, layer, layout.field(DnaF::CustomDataLayer_active), 0, 0));
    a.active_rnd =
        static_cast<int32_t>(BlendFile_read_int(file, layer, layout.field(DnaF::CustomDataLayer_active_rnd), 0, 0));
    int32_t ordinal = 0;
    bool found = false;
    for (auto& s : seen) {
      if (s.first != a.cd_type) continue;
      ordinal = s.second++;
      found = true;
      break;
    }
    if (!found) seen.push_back({a.cd_type, 1});
    a.ordinal = ordinal;
    a.data_type = data_type_of_layer(a.cd_type, &a.legacy_uv);
    list->push_back(std::move(a));
  }
}

void BlendImport_attribute_storage(BlendImporter*, const BlendFile* file, const DnaLayout& layout, const View& view,
                                   const DnaFieldRef& field, std::vector<BlendAttribute>* list) {
  const uint32_t attribute_size = layout.size(DnaSize::Attribute);
  if (field.offset < 0 || attribute_size == 0) return;
  const View storage = BlendFile_field_view(file, view, field, 0);
  const int64_t count = BlendFile_read_int(file, storage, layout.field(DnaF::AttributeStorage_dna_attributes_num), 0, 0);
  const View attributes = BlendFile_deref(file, storage, layout.field(DnaF::AttributeStorage_dna_attributes), 0);
  if (!attributes.valid()) return;
  for (int64_t i = 0; i < count && i < kMaxStorageAttributes; ++i) {
    const View at = BlendView_element(attributes, attribute_size, static_cast<uint64_t>(i));
    if (!at.valid()) break;
    BlendAttribute a;
    a.name = std::string(BlendView_text(BlendFile_deref(file, at, layout.field(DnaF::Attribute_name), 0)));
    a.data_type = static_cast<int32_t>(BlendFile_read_int(file, at, layout.field(DnaF::Attribute_data_type), 0, -1));
    a.domain = static_cast<uint32_t>(BlendFile_read_int(file, at, layout.field(DnaF::Attribute_domain), 0, 0));
    const View holder = BlendFile_deref(file, at, layout.field(DnaF::Attribute_data), 0);
    if (holder.valid()) {
      if (BlendFile_read_int(file, at, layout.field(DnaF::Attribute_storage_type), 0, 0) != 0) {
        a.data = BlendFile_deref(file, holder, layout.field(DnaF::AttributeSingle_data), 0);
        // Every test for a known type fails on a single value.
        a.data_type = -a.data_type - 2;
      } else {
        a.data = BlendFile_deref(file, holder, layout.field(DnaF::AttributeArray_data), 0);
      }
    }
    a.cd_type = -1;
    list->push_back(std::move(a));
  }
}

const BlendAttribute* BlendImport_find_attribute(const std::vector<BlendAttribute>& list, std::string_view name,
                                                 uint32_t domain) {
  for (const BlendAttribute& a : list)
    if (a.domain == domain && a.name == name && a.data.valid()) return &a;
  return nullptr;
}

}  // namespace brim_blend
