// Readers of the data-blocks objects use (lights, cameras, collections,
// modifiers, materials, node trees), the visible-object gathers over layer
// and collection trees, and the float matrix helpers the object reader
// rebuilds transforms with. Each cached reader makes one record per
// (file, block) and returns the same index afterwards. All of them run on
// the scene walk's thread.
#pragma once

#include <cstdint>
#include <unordered_set>
#include <utility>
#include <vector>

#include "blend/dna/dna.h"

namespace brim_blend {

// ------------------------------------------------------------ matrices
// 4 x 4 floats stored column by column, translation in 12, 13, 14.

void Matrix4_identity(float out[16]);
// out = a x b; out may be a or b.
void Blend_mat4_mul(float out[16], const float a[16], const float b[16]);
// The rotation of q = (w, x, y, z), normalised; identity below length 1e-12.
void Blend_mat4_from_quat(float out[16], const float q[4]);
// Rotation by the angles about x, y, z in the order of a rotation mode
// (2 XZY, 3 YXZ, 4 YZX, 5 ZXY, 6 ZYX, anything else XYZ).
void Euler_to_matrix(float out[16], const float angles[3], int32_t order);
// Identity for an axis shorter than 1e-12.
void AxisAngle_to_matrix(float out[16], const float axis[3], float angle);
// The 16 floats of a matrix member as stored; the identity when the member
// is missing or has fewer than 16 elements.
void BlendImport_read_matrix(float out[16], const BlendFile* file, const View& view, const DnaFieldRef& field);

// The display name of a modifier type number; "Modifier" for unknown ones.
const char* Blend_modifier_type_name(uint32_t type);

// ------------------------------------------------------------ readers

int32_t BlendImporter_light(BlendImporter* importer, const View& view);
int32_t BlendImporter_camera(BlendImporter* importer, const View& view);
// A Collection or legacy Group; -1 for an empty view, depth above 64 or an
// import nested too deep. The index is reserved before the members are
// read, so a collection met again while it is read gives its own index.
int32_t BlendImporter_collection(BlendImporter* importer, const View& view, int32_t depth);
// Appends one modifier record to the object's list; always true.
bool BlendImport_modifier(BlendImporter* importer, BlendObjectRecord* object, const View& view);

// -1 for an empty view.
int32_t BlendImport_material(BlendImporter* importer, const View& view);
// n material indices from the pointer array member `field` of owner, each
// -1 unless its pointer resolves to a Material; empty for n outside 1..32767.
std::vector<int32_t> BlendImport_material_array(BlendImporter* importer, const View& owner, const DnaFieldRef& field,
                                                int64_t n);
// A node tree with its nodes (group trees one level deeper) and links;
// -1 for an empty view or depth above 16.
int32_t BlendImport_node_tree(BlendImporter* importer, const View& view, int32_t depth);

// ------------------------------------------------------------ visible objects

// (object index, collection index) pairs in the order met, each object once.
struct BlendVisibleObjects {
  std::vector<std::pair<int32_t, int32_t>> pairs;
  std::unordered_set<int32_t> taken;
  // Layer collections and collections already walked: a crafted tree whose
  // entries list their ancestors again would otherwise be walked once per
  // path, exponentially many times within the depth bound.
  std::unordered_set<const uint8_t*> layers_seen;
  std::unordered_set<int32_t> collections_seen;
};

// One LayerCollection and its children: the objects of visible, not
// excluded collections that are not hidden in render.
void BlendImport_gather_layer_collection(BlendImporter* importer, const View& layer_collection, bool parent_visible,
                                         int32_t depth, BlendVisibleObjects* out);
// Every object of collection c and its children not yet taken (hidden ones
// too); each collection is visited once.
void BlendImport_gather_collection_objects(BlendImporter* importer, int32_t c, int32_t depth,
                                           std::vector<int32_t>* out, std::unordered_set<int32_t>* taken);
// As above, without objects hidden in render, as (object, c) pairs.
void BlendImport_gather_collection_pairs(BlendImporter* importer, int32_t c, int32_t depth, BlendVisibleObjects* out);

// Deepest nesting of object and collection imports inside each other.
constexpr uint32_t kBlendMaxImportNesting = 1024;
// Counts one level of nesting for the import of view; false (with the
// warning "import nesting too deep at '<key>'") when the bound is passed.
// Every true return is paired with BlendImport_leave.
bool BlendImport_enter(BlendImporter* importer, const View& view);
void BlendImport_leave(BlendImporter* importer);

}  // namespace brim_blend
