// Small synthetic .blend scenes for the scene and mesh tests: a struct
// catalogue written from member declarations (sizes and offsets follow from
// them, as in the Python writer of the container tests), struct values set
// by member path ("id.name", "gobject.first"), and blocks at chosen
// addresses in either byte order and pointer size.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "blend/container/container.h"
#include "blend/views/views.h"
#include "../blend/blend_builder.h"

namespace scene_test {

using blend_test::Bytes;
using Members = std::vector<std::pair<std::string, std::string>>;  // (type, declaration)

// Catalogue::find fills this on success. The offset counts from the start of the searched struct
// until Value::locate adds the offsets of the enclosing members. For a pointer member, type still
// names the pointed-to type, while element is the pointer width.
struct MemberInfo {
  std::string type;
  uint64_t offset = 0;
  uint64_t element = 0;  // bytes per element
  uint64_t count = 1;
  bool pointer = false;
};

// Members lie back to back in declared order with no alignment added, so any gap has to be
// declared as a member such as _pad. Settle psize and the members before making values: their
// bytes are sized by the layout of that moment, while the file describes the layout at encoding
// time.
struct Catalogue {
  int psize = 8;
  std::vector<std::pair<std::string, uint16_t>> prims = {{"char", 1}, {"uchar", 1}, {"short", 2}, {"int", 4},
                                                          {"float", 4}, {"double", 8}, {"int64_t", 8}, {"void", 0}};
  std::vector<std::pair<std::string, Members>> structs;

  void add(const std::string& name, Members members) { structs.push_back({name, std::move(members)}); }
  // Removing a member moves all later members of the struct down, and the struct shrinks by the
  // member's size. An unknown struct or member name changes nothing.
  void drop_member(const std::string& s, const std::string& bare) {
    for (auto& st : structs)
      if (st.first == s)
        for (size_t i = 0; i < st.second.size(); ++i)
          if (bare_name(st.second[i].second) == bare) {
            st.second.erase(st.second.begin() + static_cast<long>(i));
            return;
          }
  }
  // The new declaration takes the old one's place in the order, so earlier offsets stay and later
  // ones move if the size differs. The name may change as well, since only the old declaration is
  // matched against bare.
  void replace_member(const std::string& s, const std::string& bare, const std::string& type, const std::string& decl) {
    for (auto& st : structs)
      if (st.first == s)
        for (auto& m : st.second)
          if (bare_name(m.second) == bare) m = {type, decl};
  }
  // Reduces a declaration to the name used in paths: "name[66]" gives "name", "**mat" gives "mat".
  // Parentheses are dropped too, so a function pointer's name can be matched.
  static std::string bare_name(const std::string& decl) {
    std::string s;
    for (char c : decl) {
      if (c == '[') break;
      if (c != '*' && c != '(' && c != ')') s += c;
    }
    return s;
  }
  // Multiplies all array dimensions: "object_to_world[4][4]" gives 16, and a declaration without
  // brackets gives 1. stoull stops at the closing bracket, so the rest of the text does no harm.
  static uint64_t count_of(const std::string& decl) {
    uint64_t n = 1;
    for (size_t p = decl.find('['); p != std::string::npos; p = decl.find('[', p + 1))
      n *= std::stoull(decl.substr(p + 1));
    return n;
  }
  // Primitives are searched first, then structs, whose length is the sum of their members, found
  // by recursion through member_size. Types are looked up at call time, so a struct may embed one
  // that is added later, but it can't embed itself by value.
  uint64_t length(const std::string& type) const {
    for (const auto& p : prims)
      if (p.first == type) return p.second;
    uint64_t size = 0;
    for (const auto& s : structs)
      if (s.first == type) {
        for (const auto& m : s.second) size += member_size(m.first, m.second);
        return size;
      }
    throw std::runtime_error("unknown type " + type);
  }
  uint64_t member_size(const std::string& type, const std::string& decl) const {
    // The pointer case comes first and doesn't look up the type. That lets a struct point to
    // itself, as Link does, or to a type the catalogue lacks. A leading parenthesis marks a
    // function pointer, which counts as one pointer whatever brackets follow.
    if (decl.find('*') != std::string::npos) return static_cast<uint64_t>(psize) * (decl[0] == '(' ? 1 : count_of(decl));
    return length(type) * count_of(decl);
  }
  // The position in structs serves as the struct index in block headers. sdna() adds the structs
  // in this same order, so the two agree as long as structs are only appended once blocks have
  // been written.
  int32_t index(const std::string& type) const {
    for (size_t i = 0; i < structs.size(); ++i)
      if (structs[i].first == type) return static_cast<int32_t>(i);
    throw std::runtime_error("unknown struct " + type);
  }
  // Adds up the sizes of the members before the match. With 8-byte pointers, "name" in ID is at
  // offset 24 with element 1 and count 66. When nothing matches, out is left untouched.
  bool find(const std::string& type, const std::string& bare, MemberInfo* out) const {
    for (const auto& s : structs) {
      if (s.first != type) continue;
      uint64_t off = 0;
      for (const auto& m : s.second) {
        const uint64_t size = member_size(m.first, m.second);
        if (bare_name(m.second) == bare) {
          out->type = m.first;
          out->offset = off;
          out->pointer = m.second.find('*') != std::string::npos;
          out->count = m.second[0] == '(' ? 1 : count_of(m.second);
          out->element = out->pointer ? static_cast<uint64_t>(psize) : length(m.first);
          return true;
        }
        off += size;
      }
    }
    return false;
  }
  blend_test::Sdna sdna() const {
    blend_test::Sdna s;
    s.types.clear();
    for (const auto& p : prims) s.types.push_back(p);
    // Struct lengths are stored in 16 bits, so a struct has to stay below 65536 bytes.
    for (const auto& st : structs) s.add_struct(st.first, static_cast<uint16_t>(length(st.first)), st.second);
    return s;
  }
};

// One struct value; members missing from the catalogue are silently
// skipped, so one test body can write files with and without a member.
struct Value {
  // Not owned: make() points this at the Writer's own catalogue, so that Writer must stay alive
  // and in place while the value is in use.
  const Catalogue* cat = nullptr;
  bool big = false;
  std::string type;
  Bytes bytes;

  // Walks the path one dot at a time, summing offsets. For "gobject.last" in a Collection with
  // 8-byte pointers, gobject is at 92, after the ID, and last is 8 further, giving 100. Each part
  // before a dot must be an embedded struct, not a pointer, because the walk stays inside the same
  // bytes. The contents of m count only when the result is true.
  bool locate(const std::string& path, MemberInfo* m) const {
    std::string t = type;
    uint64_t base = 0;
    size_t start = 0;
    while (true) {
      const size_t dot = path.find('.', start);
      const std::string part = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
      if (!cat->find(t, part, m)) return false;
      if (dot == std::string::npos) {
        m->offset += base;
        return true;
      }
      base += m->offset;
      t = m->type;
      start = dot + 1;
    }
  }
  // Writes the low n bytes of v, with k = 0 the least significant. For v = 0x0102 and n = 2, big
  // order stores 01 02 and little order 02 01. n may be at most 8, the width of v.
  void put(uint64_t at, uint64_t v, uint64_t n) {
    for (uint64_t k = 0; k < n; ++k) bytes[at + (big ? n - 1 - k : k)] = static_cast<uint8_t>(v >> (8 * k));
  }
  Value& set(const std::string& path, double v, uint64_t i = 0) {
    MemberInfo m;
    // An index past the array's end is skipped just like a missing member, so a write can't spill
    // into the next member.
    if (!locate(path, &m) || i >= m.count) return *this;
    const uint64_t at = m.offset + i * m.element;
    if (m.pointer) {
      put(at, static_cast<uint64_t>(v), m.element);
    } else if (m.type == "float") {
      const float f = static_cast<float>(v);
      uint32_t u;
      std::memcpy(&u, &f, 4);
      put(at, u, 4);
    } else if (m.type == "double") {
      uint64_t u;
      std::memcpy(&u, &v, 8);
      put(at, u, 8);
    } else {
      // Going through int64_t keeps negative numbers in two's complement: -1 in a short becomes FF
      // FF. Converting a negative double straight to an unsigned type would be undefined.
      // Fractions are cut off towards zero.
      put(at, static_cast<uint64_t>(static_cast<int64_t>(v)), m.element);
    }
    return *this;
  }
  // Takes the address as an integer, since a double, as in set(), holds whole numbers exactly only
  // up to 2^53. With 4-byte pointers the low four bytes are stored.
  Value& ptr(const std::string& path, uint64_t address, uint64_t i = 0) {
    MemberInfo m;
    if (locate(path, &m) && i < m.count) put(m.offset + i * m.element, address, m.element);
    return *this;
  }
  // Fills from element 0. Surplus values are dropped by set(), and elements without a value keep
  // what they had.
  Value& floats(const std::string& path, std::initializer_list<double> v) {
    uint64_t i = 0;
    for (double x : v) set(path, x, i++);
    return *this;
  }
  Value& text(const std::string& path, const std::string& s) {
    MemberInfo m;
    if (!locate(path, &m)) return *this;
    // No terminator is written: a shorter string ends at the zeros from make(), and one as long as
    // the array fills it to the last byte.
    for (uint64_t k = 0; k < m.count * m.element && k < s.size(); ++k) bytes[m.offset + k] = static_cast<uint8_t>(s[k]);
    return *this;
  }
};

// Set big and cat before the first make(), because values and blocks are stored in final byte
// form, while encode() reads both again for the file header and catalogue.
struct Writer {
  Catalogue cat;
  bool big = false;
  int version = 405;
  int form = 0;
  std::vector<blend_test::Block> blocks;
  uint64_t next_address = 0x100000;
  // Block lengths rounded up to 4 bytes, as Blender writes them.
  bool pad = true;

  void add_block(blend_test::Block b) {
    if (pad)
      while (b.data.size() % 4) b.data.push_back(0);
    blocks.push_back(std::move(b));
  }

  // All bytes start at zero, so members a test doesn't set read as 0 or null.
  Value make(const std::string& type) const {
    Value v;
    v.cat = &cat;
    v.big = big;
    v.type = type;
    v.bytes.assign(cat.length(type), 0);
    return v;
  }
  // Addresses are 0x10000 apart: 0x100000, then 0x110000. A block longer than that would run into
  // the next range. Reserving first and passing the address to a put call allows blocks that point
  // to each other.
  uint64_t reserve() {
    const uint64_t a = next_address;
    next_address += 0x10000;
    return a;
  }
  // An ID block of the value's struct; returns its address.
  uint64_t put(const std::string& code, const Value& v, uint64_t address = 0) {
    if (!address) address = reserve();
    // The bytes are copied here, so later changes to v don't reach the file. Fill in pointers and
    // lists first.
    add_block({code, static_cast<uint32_t>(cat.index(v.type)), address, v.bytes, 1});
    return address;
  }
  // A DATA block of values of one struct.
  uint64_t put_array(const std::vector<Value>& values, uint64_t address = 0) {
    if (!address) address = reserve();
    Bytes b;
    for (const Value& v : values) b.insert(b.end(), v.bytes.begin(), v.bytes.end());
    // The struct index comes from the first value, so all values must share its type, and an empty
    // vector makes at(0) throw. Three MVert values of 16 bytes give 48 bytes with a count of 3.
    add_block({"DATA", static_cast<uint32_t>(cat.index(values.at(0).type)), address, b,
               static_cast<uint64_t>(values.size())});
    return address;
  }
  // A DATA block of raw bytes (struct index 0).
  uint64_t put_raw(const Bytes& bytes, uint64_t address = 0) {
    if (!address) address = reserve();
    add_block({"DATA", 0, address, bytes, 1});
    return address;
  }
  uint64_t put_words(const std::vector<uint32_t>& words) {
    Bytes b;
    blend_test::Endian e{big};
    for (uint32_t w : words) e.put32(&b, w);
    return put_raw(b);
  }
  uint64_t put_floats(const std::vector<float>& values) {
    std::vector<uint32_t> w(values.size());
    // Copies the bit patterns into words so that put_words can apply the file's byte order.
    std::memcpy(w.data(), values.data(), values.size() * 4);
    return put_words(w);
  }
  // Writes the pointer array that a double pointer such as "**mat" refers to. Three entries take
  // 24 bytes with 8-byte pointers and 12 otherwise.
  uint64_t put_pointers(const std::vector<uint64_t>& addresses) {
    Bytes b;
    blend_test::Endian e{big};
    for (uint64_t a : addresses) {
      if (cat.psize == 8) e.put64(&b, a);
      else e.put32(&b, static_cast<uint32_t>(a));
    }
    return put_raw(b);
  }
  uint64_t put_text(const std::string& s) {
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return put_raw(b);
  }
  // A ListBase member of owner listing elements (each a struct whose first
  // member is its next pointer), stored one DATA block each.
  void list(Value* owner, const std::string& path, std::vector<Value> elements) {
    std::vector<uint64_t> at(elements.size());
    // All addresses are reserved before any element is written, because each next link names a
    // block that comes later and put_array stores a copy of the bytes.
    for (auto& a : at) a = reserve();
    for (size_t i = 0; i < elements.size(); ++i) {
      // The links are the first members, or those of an embedded first struct.
      MemberInfo m;
      std::string prefix;
      // MirrorModifierData has no "next" of its own, so the prefix becomes "modifier." and the
      // link is set through "modifier.next". The search goes one level deep.
      if (!elements[i].locate("next", &m))
        prefix = Catalogue::bare_name(cat.structs[static_cast<size_t>(cat.index(elements[i].type))].second[0].second) + ".";
      if (i + 1 < elements.size()) elements[i].ptr(prefix + "next", at[i + 1]);
      if (i > 0) elements[i].ptr(prefix + "prev", at[i - 1]);
      put_array({elements[i]}, at[i]);
    }
    // Only the owner's value changes here, so call list() before putting the owner. An empty list
    // sets both ends to null.
    owner->ptr(path + ".first", at.empty() ? 0 : at.front());
    owner->ptr(path + ".last", at.empty() ? 0 : at.back());
  }
  Bytes encode() const {
    blend_test::FileRecipe r;
    r.form = form;
    r.pointer_size = cat.psize;
    r.big = big;
    r.version = version;
    // The catalogue is built from cat as it stands now. This block and ENDB bypass add_block, so
    // pad doesn't apply to them.
    r.blocks.push_back({"DNA1", 0, 0x10, cat.sdna().encode(blend_test::Endian{big}), 1});
    for (const auto& b : blocks) r.blocks.push_back(b);
    r.blocks.push_back({"ENDB", 0, 0, {}, 0});
    return r.encode();
  }
};

// The catalogue of a current-layout file (named attributes, face offsets,
// collections and view layers); `legacy` gives the older mesh structs,
// bases and layers in their place where a test asks for them.
inline Catalogue current_catalogue(int psize = 8) {
  Catalogue c;
  c.psize = psize;
  // Link comes first and so has index 0, the struct index that put_raw writes for untyped data.
  c.add("Link", {{"Link", "*next"}, {"Link", "*prev"}});
  c.add("ListBase", {{"void", "*first"}, {"void", "*last"}});
  c.add("ID", {{"void", "*next"}, {"void", "*prev"}, {"void", "*lib"}, {"char", "name[66]"}, {"short", "flag"}});
  c.add("Library", {{"ID", "id"}, {"char", "filepath[1024]"}});
  c.add("UnitSettings", {{"float", "scale_length"}, {"int", "system"}});
  c.add("Collection", {{"ID", "id"}, {"ListBase", "gobject"}, {"ListBase", "children"},
                       {"float", "instance_offset[3]"}, {"short", "flag"}, {"short", "_pad"}});
  c.add("CollectionObject", {{"CollectionObject", "*next"}, {"CollectionObject", "*prev"}, {"Object", "*ob"}});
  c.add("CollectionChild", {{"CollectionChild", "*next"}, {"CollectionChild", "*prev"}, {"Collection", "*collection"}});
  c.add("LayerCollection", {{"LayerCollection", "*next"}, {"LayerCollection", "*prev"}, {"Collection", "*collection"},
                            {"short", "flag"}, {"short", "_pad"}, {"int", "_pad2"}, {"ListBase", "layer_collections"}});
  c.add("ViewLayer", {{"ViewLayer", "*next"}, {"ViewLayer", "*prev"}, {"char", "name[64]"}, {"short", "flag"},
                      {"short", "_pad"}, {"int", "_pad2"}, {"ListBase", "layer_collections"}});
  c.add("Base", {{"Base", "*next"}, {"Base", "*prev"}, {"Object", "*object"}, {"int", "lay"}, {"int", "_pad"}});
  // Holds both view_layers and the base list with lay, so a test can fill either one without
  // changing the struct.
  c.add("Scene", {{"ID", "id"}, {"Object", "*camera"}, {"Collection", "*master_collection"},
                  {"ListBase", "view_layers"}, {"UnitSettings", "unit"}, {"ListBase", "base"}, {"int", "lay"},
                  {"int", "_pad"}});
  c.add("FileGlobal", {{"char", "subvstr[4]"}, {"short", "subversion"}, {"short", "_pad"}, {"Scene", "*curscene"}});
  c.add("ModifierData", {{"ModifierData", "*next"}, {"ModifierData", "*prev"}, {"int", "type"}, {"int", "mode"},
                         {"char", "name[64]"}});
  c.add("MirrorModifierData", {{"ModifierData", "modifier"}, {"short", "axis"}, {"short", "flag"},
                               {"float", "tolerance"}, {"Object", "*mirror_ob"}});
  c.add("ArrayModifierData", {{"ModifierData", "modifier"}, {"Object", "*start_cap"}, {"Object", "*end_cap"},
                              {"Object", "*curve_ob"}, {"Object", "*offset_ob"}, {"float", "offset[3]"},
                              {"float", "scale[3]"}, {"float", "merge_dist"}, {"int", "fit_type"},
                              {"int", "offset_type"}, {"int", "count"}});
  // Matrices are set by flat index: element [1][2] of object_to_world is i = 1 * 4 + 2 = 6.
  c.add("Object", {{"ID", "id"},           {"short", "type"},        {"short", "partype"},
                   {"short", "restrictflag"}, {"short", "rotmode"},  {"int", "transflag"},
                   {"short", "totcol"},    {"short", "_pad"},        {"Object", "*parent"},
                   {"void", "*data"},      {"Material", "**mat"},    {"char", "*matbits"},
                   {"float", "loc[3]"},    {"float", "dloc[3]"},     {"float", "scale[3]"},
                   {"float", "dscale[3]"}, {"float", "rot[3]"},      {"float", "drot[3]"},
                   {"float", "quat[4]"},   {"float", "dquat[4]"},    {"float", "rotAxis[3]"},
                   {"float", "drotAxis[3]"}, {"float", "rotAngle"},  {"float", "drotAngle"},
                   {"float", "object_to_world[4][4]"}, {"float", "parentinv[4][4]"},
                   {"Collection", "*instance_collection"}, {"ListBase", "modifiers"},
                   {"ListBase", "constraints"}, {"float", "color[4]"}});
  c.add("Light", {{"ID", "id"}, {"short", "type"}, {"short", "area_shape"}, {"float", "r"}, {"float", "g"},
                  {"float", "b"}, {"float", "energy"}, {"float", "exposure"}, {"float", "radius"},
                  {"float", "spotsize"}, {"float", "spotblend"}, {"float", "area_size"}, {"float", "area_sizey"},
                  {"float", "sun_angle"}, {"short", "mode"}, {"short", "_pad"}});
  c.add("Camera", {{"ID", "id"}, {"char", "type"}, {"char", "sensor_fit"}, {"short", "_pad"}, {"float", "lens"},
                   {"float", "sensor_x"}, {"float", "sensor_y"}, {"float", "clip_start"}, {"float", "clip_end"},
                   {"float", "ortho_scale"}, {"float", "shiftx"}, {"float", "shifty"}});
  c.add("bNodeTree", {{"ID", "id"}, {"ListBase", "nodes"}, {"ListBase", "links"}});
  c.add("Material", {{"ID", "id"}, {"float", "r"}, {"float", "g"}, {"float", "b"}, {"float", "a"},
                     {"float", "roughness"}, {"float", "metallic"}, {"bNodeTree", "*nodetree"},
                     {"char", "use_nodes"}, {"char", "blend_method"}, {"char", "surface_render_method"},
                     {"char", "blend_flag"}, {"float", "alpha_threshold"}});
  c.add("CustomDataLayer", {{"int", "type"}, {"int", "offset"}, {"int", "flag"}, {"int", "active"},
                            {"int", "active_rnd"}, {"int", "active_clone"}, {"char", "name[68]"}, {"void", "*data"}});
  c.add("CustomData", {{"CustomDataLayer", "*layers"}, {"int", "totlayer"}, {"int", "_pad"}});
  c.add("Attribute", {{"char", "*name"}, {"short", "data_type"}, {"char", "domain"}, {"char", "storage_type"},
                      {"int", "_pad"}, {"void", "*data"}});
  c.add("AttributeArray", {{"void", "*data"}, {"int64_t", "size"}});
  c.add("AttributeSingle", {{"void", "*data"}});
  c.add("AttributeStorage", {{"Attribute", "*dna_attributes"}, {"int", "dna_attributes_num"}, {"int", "_pad"}});
  c.add("MVert", {{"float", "co[3]"}, {"char", "flag"}, {"char", "bweight"}, {"char", "_pad[2]"}});
  c.add("MEdge", {{"int", "v1"}, {"int", "v2"}, {"char", "crease"}, {"char", "bweight"}, {"short", "flag"}});
  c.add("MPoly", {{"int", "loopstart"}, {"int", "totloop"}, {"short", "mat_nr"}, {"char", "flag"}, {"char", "_pad"}});
  c.add("MLoop", {{"int", "v"}, {"int", "e"}});
  c.add("MLoopUV", {{"float", "uv[2]"}, {"int", "flag"}});
  // The mvert, medge, mpoly and mloop pointers stand beside the CustomData and attribute_storage
  // members. Those a test leaves unset stay null or zero.
  c.add("Mesh", {{"ID", "id"},           {"Material", "**mat"},       {"int", "verts_num"},
                 {"int", "edges_num"},   {"int", "faces_num"},        {"int", "corners_num"},
                 {"int", "*face_offset_indices"}, {"MVert", "*mvert"}, {"MEdge", "*medge"},
                 {"MPoly", "*mpoly"},    {"MLoop", "*mloop"},         {"CustomData", "vert_data"},
                 {"CustomData", "edge_data"}, {"CustomData", "face_data"}, {"CustomData", "corner_data"},
                 {"AttributeStorage", "attribute_storage"}, {"short", "totcol"}, {"short", "flag"},
                 {"float", "smoothresh_legacy"}, {"char", "*active_color_attribute"},
                 {"char", "*default_color_attribute"}, {"char", "*active_uv_map_attribute"},
                 {"char", "*default_uv_map_attribute"}});
  return c;
}

// Parses written bytes as a file (the bytes are kept with it).
struct Parsed {
  Bytes bytes;
  brim_blend::BlendFile file;
  std::string error;
  bool ok = false;
  explicit Parsed(const Writer& w) {
    bytes = w.encode();
    ok = blend_test::parse_bytes(&file, bytes, &error);
  }
  // The destructor body runs before the members are destroyed, so bytes still exists during the
  // release, which also runs after a failed parse.
  ~Parsed() { brim_blend::BlendFile_release(&file); }
};

}  // namespace scene_test
