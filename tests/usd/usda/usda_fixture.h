// A layer read from a usda text in a test, and a short text form of its
// field values so cases state what they expect as plain strings.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "usd/crate_codec/crate_codec.h"
#include "usd/crate_values/crate_values.h"
#include "usd/tables/tables_fixture.h"
#include "usd/usda/usda.h"

namespace brim {

// Owns one read from start to end: the constructor reads, the tests query through show or field,
// the destructor closes. The tables belong to the same object as the layer because the records
// hold only indexes into them, so turning a field into text needs both.
struct UsdaTestLayer {
  UsdTestTables tables;
  BrimUsdLayer layer;
  std::string error;
  bool ok = false;
  // The identifier and tables go into the layer before the read, since the reader starts its error
  // messages with the first and interns names into the second. A failed read does not throw; it
  // leaves ok false and the message in error, so a test checks ok before it looks at fields.
  explicit UsdaTestLayer(const std::string& text, const char* identifier = "t.usda") {
    BrimUsdLayer_init(&layer);
    layer.identifier = identifier;
    layer.tables = tables.t.get();
    ok = BrimUsda_read_layer(&layer, text.data(), text.size(), &error);
  }
  // Runs after a failed read too. The body comes before the members are destroyed, so the tables
  // are still alive while the layer closes.
  ~UsdaTestLayer() { BrimUsdLayer_close(&layer); }

  // The field of a path record by path text and field name; null when absent.
  const BrimUsdFieldValue* field(const std::string& path, const std::string& name) {
    const uint32_t p = tables.find(path);
    if (p == 0xFFFFFFFFu) return nullptr;
    // A path can be in the tables without a record of its own, for instance when it is just the
    // target of a relationship, so this second lookup can fail after the first succeeded.
    const uint32_t rec = BrimUsdLayer_spec_of_path(&layer, p);
    if (rec == 0xFFFFFFFFu) return nullptr;
    const uint32_t id = BrimUsdTokens_find(&tables.t->tokens, name.data(), name.size());
    // Index 0 counts as unknown only for a nonempty name; an empty name goes on with index 0.
    if (id == 0 && !name.empty()) return nullptr;
    return BrimUsdLayer_find_field(&layer, rec, id);
  }
  // A missing field becomes the bare word absent. No value prints that way, so a case can expect
  // it like any other text.
  std::string show(const std::string& path, const std::string& name) {
    const BrimUsdFieldValue* v = field(path, name);
    return v ? show_value(*v) : "absent";
  }

  // Seventeen significant digits tell any two different doubles apart, so equal texts mean equal
  // values. The longest result, such as -1.7976931348623157e+308, has 24 characters and fits the
  // buffer.
  std::string num(double d) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", d);
    return buf;
  }
  // The text goes between the quotes unescaped, so an expected string holds raw tabs, newlines and
  // inner quotes.
  std::string quoted(uint32_t token) { return "'" + tables.text(token) + "'"; }

  // One element of a value type, as the test texts write it.
  std::string show_element(uint32_t type, const uint8_t* bytes) {
    // The components lie packed one after another and print in stored order, matrices as one flat
    // run. The bytes may come from any offset, hence the memcpy into a local before a value is
    // used.
    const BrimUsdCrateValueType& row = BrimUsdCrate_value_type(type);
    std::string out;
    // Four bytes fit int, uint, float, token indexes and the enum values of the default branch;
    // the switch changes the width for the other kinds.
    uint32_t size = 4;
    switch (row.scalar_kind) {
      case kBrimUsdScalarBool: case kBrimUsdScalarU8: size = 1; break;
      case kBrimUsdScalarHalf: size = 2; break;
      case kBrimUsdScalarI64: case kBrimUsdScalarU64: case kBrimUsdScalarF64: size = 8; break;
      default: break;
    }
    // A row with zero components still prints one scalar, without parentheses.
    const uint32_t n = row.components ? row.components : 1;
    if (n > 1) out += "(";
    for (uint32_t i = 0; i < n; ++i) {
      if (i) out += ",";
      const uint8_t* b = bytes + i * size;
      switch (row.scalar_kind) {
        case kBrimUsdScalarBool: case kBrimUsdScalarU8: out += std::to_string(b[0]); break;
        case kBrimUsdScalarI32: { int32_t x; std::memcpy(&x, b, 4); out += std::to_string(x); break; }
        case kBrimUsdScalarU32: { uint32_t x; std::memcpy(&x, b, 4); out += std::to_string(x); break; }
        case kBrimUsdScalarI64: { int64_t x; std::memcpy(&x, b, 8); out += std::to_string(x); break; }
        case kBrimUsdScalarU64: { uint64_t x; std::memcpy(&x, b, 8); out += std::to_string(x); break; }
        case kBrimUsdScalarHalf: { uint16_t x; std::memcpy(&x, b, 2); out += num(BrimUsdCrate_half_to_float(x)); break; }
        // The float is widened, so its stored value shows: 0.1 prints as 0.10000000149011612.
        case kBrimUsdScalarF32: { float x; std::memcpy(&x, b, 4); out += num(x); break; }
        case kBrimUsdScalarF64: { double x; std::memcpy(&x, b, 8); out += num(x); break; }
        case kBrimUsdScalarToken: { uint32_t x; std::memcpy(&x, b, 4); out += quoted(x); break; }
        default: { uint32_t x; std::memcpy(&x, b, 4); out += std::to_string(x); break; }  // enum values
      }
    }
    if (n > 1) out += ")";
    return out;
  }

  // Reads 4-byte indexes, from the path table or the token table as the flag says. With a count of
  // zero the items pointer is not touched.
  std::string show_ids(const void* items, uint32_t count, bool paths) {
    std::string out = "[";
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t id;
      std::memcpy(&id, static_cast<const uint8_t*>(items) + 4 * i, 4);
      if (i) out += ",";
      // 0xFFFFFFFF stands for the empty path and must not be looked up as an index.
      out += paths ? (id == 0xFFFFFFFFu ? std::string("<>") : "<" + tables.str(id) + ">") : quoted(id);
    }
    return out + "]";
  }

  std::string show_reference(const BrimUsdReference& r) {
    std::string out = "@" + tables.text(r.asset_path) + "@";
    if (r.prim_path != 0xFFFFFFFFu) out += "<" + tables.str(r.prim_path) + ">";
    // Both numbers print as soon as one differs from its default of 0 and 1, so an offset of 10
    // alone shows as (10,1).
    if (r.layer_offset != 0 || r.layer_scale != 1) out += "(" + num(r.layer_offset) + "," + num(r.layer_scale) + ")";
    // A kind of zero means that no custom data is held.
    if (r.custom_data.kind) out += show_value(r.custom_data);
    return out;
  }

  // Calls itself for dictionary entries, time samples and the custom data of references, so nested
  // values print in the same form as outer ones.
  std::string show_value(const BrimUsdFieldValue& v) {
    const std::string type = BrimUsdCrate_value_type(v.value_type).name;
    switch (v.kind) {
      case kBrimUsdValueBlock: return std::string("None:") + type + (v.array_flag ? "[]" : "");
      case kBrimUsdValueInline: {
        // An inline value lies in the payload itself, so its element can take up at most these
        // eight bytes.
        uint8_t bytes[8];
        std::memcpy(bytes, &v.payload.bits, 8);
        return type + ":" + show_element(v.value_type, bytes);
      }
      case kBrimUsdValueArenaScalar:
        return type + ":" + show_element(v.value_type, static_cast<const uint8_t*>(v.payload.pointer));
      case kBrimUsdValueArray: {
        std::string out = type + "[";
        // The stride comes from the type table while show_element steps by its own scalar widths,
        // so the two have to agree for packed elements.
        const uint32_t bytes = BrimUsdCrate_value_type(v.value_type).element_bytes;
        for (uint32_t i = 0; i < v.count; ++i) {
          if (i) out += ",";
          out += show_element(v.value_type, static_cast<const uint8_t*>(v.payload.pointer) + i * bytes);
        }
        return out + "]";
      }
      case kBrimUsdValueDictionary: {
        std::string out = "{";
        const auto* e = static_cast<const BrimUsdDictEntry*>(v.payload.pointer);
        // Entries print in stored order with repeated keys kept, which lets a case see duplicates.
        for (uint32_t i = 0; i < v.count; ++i) out += (i ? "," : "") + tables.text(e[i].key) + "=" + show_value(e[i].value);
        return out + "}";
      }
      case kBrimUsdValueListOp: {
        const auto* op = static_cast<const BrimUsdListOp*>(v.payload.pointer);
        // Indexed by list slot, so this order must match that of op->items and op->counts.
        static const char* kSlots[] = {"explicit", "add", "prepend", "append", "delete", "reorder"};
        std::string out = "listop";
        if (op->is_explicit) out += "!";
        for (int s = 0; s < kBrimUsdListOpLists; ++s) {
          // Empty lists are left out, except the explicit list of an explicit op. That keeps
          // "references = None" visible as "listop! explicit=[]".
          if (!op->counts[s] && !(s == 0 && op->is_explicit)) continue;
          out += std::string(" ") + kSlots[s] + "=";
          if (op->item_kind == kBrimUsdItemReference || op->item_kind == kBrimUsdItemPayload) {
            const auto* r = static_cast<const BrimUsdReference*>(op->items[s]);
            out += "[";
            for (uint32_t i = 0; i < op->counts[s]; ++i) out += (i ? "," : "") + show_reference(r[i]);
            out += "]";
          } else {
            out += show_ids(op->items[s], op->counts[s], op->item_kind == kBrimUsdItemPath);
          }
        }
        return out;
      }
      case kBrimUsdValueTimeSamples: {
        std::string out = "samples{";
        const auto* s = static_cast<const BrimUsdTimeSample*>(v.payload.pointer);
        for (uint32_t i = 0; i < v.count; ++i) out += (i ? "," : "") + num(s[i].time) + ":" + show_value(s[i].value);
        return out + "}";
      }
      case kBrimUsdValuePathVector: return "paths" + show_ids(v.payload.pointer, v.count, true);
      case kBrimUsdValueVariantSelections: {
        std::string out = "variants{";
        const auto* p = static_cast<const uint32_t*>(v.payload.pointer);
        for (uint32_t i = 0; i < v.count; ++i) out += (i ? "," : "") + quoted(p[2 * i]) + "=" + quoted(p[2 * i + 1]);
        return out + "}";
      }
      case kBrimUsdValueLayerOffsets: {
        std::string out = "offsets[";
        const auto* d = static_cast<const double*>(v.payload.pointer);
        // Doubles in pairs, offset then scale: a sublayer without an offset shows as (0,1).
        for (uint32_t i = 0; i < v.count; ++i) out += (i ? ",(" : "(") + num(d[2 * i]) + "," + num(d[2 * i + 1]) + ")";
        return out + "]";
      }
      case kBrimUsdValueRelocates: {
        std::string out = "relocates{";
        const auto* p = static_cast<const uint32_t*>(v.payload.pointer);
        for (uint32_t i = 0; i < v.count; ++i)
          out += (i ? "," : "") + show_ids(p + 2 * i, 1, true) + ":" + show_ids(p + 2 * i + 1, 1, true);
        return out + "}";
      }
      case kBrimUsdValueArrayEdits: {
        const auto* list = static_cast<const BrimUsdArrayEditList*>(v.payload.pointer);
        // Indexed by e.op, so the order must match the operation codes.
        static const char* kOps[] = {"write", "insert", "erase", "append", "prepend", "minsize", "maxsize", "resize"};
        std::string out = "edit[";
        for (uint32_t i = 0; i < list->count; ++i) {
          const BrimUsdArrayEdit& e = list->edits[i];
          out += (i ? ";" : "") + std::string(kOps[e.op]);
          // A source index prints in brackets and a literal bare, so "write [0] to [1]" gives
          // "write [0] 1" and "append 5" gives "append 5 0". The argument prints even when the
          // operation takes none. literal_offset counts bytes, not elements.
          if (e.has_value)
            out += e.value_is_index ? " [" + std::to_string(e.source_index) + "]"
                                    : " " + show_element(v.value_type, list->literals + e.literal_offset);
          out += " " + std::to_string(e.argument);
        }
        return out + "]";
      }
      // An unhandled kind prints its number, so a failing case shows what arrived.
      default: return "kind" + std::to_string(v.kind);
    }
  }
};

// (path, specifier, type) of every prim path record, and the default of every
// attribute path record, as text.
inline std::map<std::string, std::string> UsdaTest_prim_and_default_texts(UsdaTestLayer& l) {
  // Keys start with "prim " or "default ", so the two sorts of entry stay apart in one map. A prim
  // without a type gives "Specifier:0 absent".
  std::map<std::string, std::string> out;
  for (const BrimUsdSpec& s : l.layer.recs) {
    const std::string path = l.tables.str(s.path);
    if (s.type == kBrimUsdSpecPrim) {
      out["prim " + path] = l.show(path, "specifier") + " " + l.show(path, "typeName");
    } else if (s.type == kBrimUsdSpecAttribute) {
      const std::string d = l.show(path, "default");
      // Attributes without a default get no entry, while a blocked one does, as its text starts
      // with None.
      if (d != "absent") out["default " + path] = d;
    }
  }
  return out;
}

// Equal texts up to their numbers, which may differ by printing: tinyusdz
// writes 1.2e-16 as 0 and -0 as 0.
inline bool UsdaTest_same_up_to_printing(const std::string& a, const std::string& b) {
  // Walks both texts together. Where both stand at a digit or minus sign, whole numbers are
  // compared by value; elsewhere the characters must match one by one.
  const char* x = a.c_str();
  const char* y = b.c_str();
  const auto starts_number = [](const char* c) { return (*c >= '0' && *c <= '9') || *c == '-'; };
  while (*x && *y) {
    if (starts_number(x) && starts_number(y)) {
      char* xe = nullptr;
      char* ye = nullptr;
      const double u = std::strtod(x, &xe);
      const double v = std::strtod(y, &ye);
      if (xe != x && ye != y) {
        // The tolerance is 1e-12 up to a magnitude of 1 and grows with the first number above it:
        // 1.2e-16 matches 0, and around 1000000 a difference of 1e-6 is about the limit.
        if (!(std::fabs(u - v) <= 1e-12 * std::max(1.0, std::fabs(u)))) return false;
        x = xe;
        y = ye;
        continue;
      }
    }
    if (*x++ != *y++) return false;
  }
  // True only if both ended together, so a text does not match a longer one that it begins.
  return *x == *y;
}

}  // namespace brim
