// Grammar of the usda reader: header, layer metadata, prims, variant sets,
// properties and metadata entries, gathered as pending path records and then
// turned into the layer's path records, field indexes and fields.
#include <cstring>
#include <unordered_set>

#include "usd/crate_values/crate_values.h"
#include "usd/usda/usda.h"

namespace brim {

namespace {

// Marks a failed append or strip in the path table. It has the same bits as the -1 that
// BrimUsda_parse_path gives for an empty path.
constexpr uint32_t kNoPath = 0xFFFFFFFFu;

// Field ids: the well-known token ids of the field names.
enum : uint32_t {
  // Each value must equal the position of its name in the token table's well-known list. Metadata
  // keys without special handling are stored under their interned id, so this match is what makes
  // both routes reach one field: an entry `comment = "x"` interns to 39, the same id a lone string
  // in the layer metadata uses.
  kFieldTypeName = 1,
  kFieldSpecifier = 2,
  kFieldPrimChildren = 3,
  kFieldProperties = 4,
  kFieldReferences = 5,
  kFieldPayload = 6,
  kFieldInheritPaths = 7,
  kFieldSpecializes = 8,
  kFieldVariantSelection = 9,
  kFieldVariantSetNames = 10,
  kFieldVariantChildren = 11,
  kFieldVariantSetChildren = 12,
  kFieldSubLayers = 13,
  kFieldSubLayerOffsets = 14,
  kFieldDefault = 20,
  kFieldConnectionPaths = 21,
  kFieldTargetPaths = 22,
  kFieldApiSchemas = 28,
  kFieldVariability = 31,
  kFieldCustom = 32,
  kFieldDocumentation = 38,
  kFieldComment = 39,
  kFieldPermission = 43,
  kFieldPrimOrder = 54,
  kFieldPropertyOrder = 55,
  kFieldRelocates = 56,
  kFieldLayerRelocates = 62,
  kFieldTimeSamples = 19,
};

// Strings and tokens are passed as their token id, doubles as their raw 64 bits; value_type tells
// the reader how to take the bits.
BrimUsdFieldValue inline_bits(uint8_t type, uint64_t bits) {
  BrimUsdFieldValue v{};
  v.kind = kBrimUsdValueInline;
  v.value_type = type;
  v.payload.bits = bits;
  return v;
}


// Looks at the cursor as it stands, so callers skip blanks first. The end test must precede the
// read because the text has no terminator.
bool is_quote(const BrimUsdaParser* p) { return p->cursor < p->end && (*p->cursor == '"' || *p->cursor == '\''); }

bool append_path(BrimUsdaParser* p, uint32_t parent, BrimUsdPathKind kind, uint32_t name, uint32_t extra,
                 uint32_t* out) {
  *out = BrimUsdPaths_append(p->paths, parent, kind, name, extra);
  if (*out == kNoPath) return BrimUsda_error(p, "path table full");
  return true;
}

// Keeps the order of first appearance, which becomes the order of the stored list. Each call scans
// the whole list.
void add_once(std::vector<uint32_t>* list, uint32_t id) {
  for (uint32_t x : *list)
    if (x == id) return;
  list->push_back(id);
}

// The ids are copied into the arena because the caller's vector does not outlive the parse. An
// earlier value of the same field is replaced.
bool set_token_array(BrimUsdaParser* p, uint32_t pending, uint32_t field, const std::vector<uint32_t>& ids) {
  BrimUsdFieldValue v{};
  v.kind = kBrimUsdValueArray;
  v.value_type = kBrimUsdTypeToken;
  v.count = uint32_t(ids.size());
  if (!BrimUsda_copy_array(p, ids.data(), ids.size() * 4, &v.payload.pointer)) return false;
  BrimUsda_set_field(p, pending, field, v);
  return true;
}

// '[' strings separated by ',' (a ',' before ']' allowed) ']' as token ids.
bool parse_string_list(BrimUsdaParser* p, std::vector<uint32_t>* ids) {
  ids->clear();
  if (!BrimUsda_expect_char(p, '[')) return false;
  for (;;) {
    // Testing for ']' at the top of each round covers both `[]` and a comma just before the
    // bracket.
    if (BrimUsda_accept_char(p, ']')) return true;
    uint32_t id = 0;
    if (!BrimUsda_parse_string(p) || !BrimUsda_intern(p, p->scratch, &id)) return false;
    ids->push_back(id);
    if (BrimUsda_accept_char(p, ',')) continue;
    return BrimUsda_expect_char(p, ']');
  }
}

// `None`, one string, or '[' strings ']'.
bool parse_name_list(BrimUsdaParser* p, std::vector<uint32_t>* ids) {
  // Emptied first, so `None` returns true with no ids, the same result as `[]`.
  ids->clear();
  if (BrimUsda_accept_word(p, "None")) return true;
  BrimUsda_skip_space(p);
  if (is_quote(p)) {
    uint32_t id = 0;
    if (!BrimUsda_parse_string(p) || !BrimUsda_intern(p, p->scratch, &id)) return false;
    ids->push_back(id);
    return true;
  }
  return parse_string_list(p, ids);
}

// `reorder X = [...]` at the top level or in a prim body.
bool parse_order(BrimUsdaParser* p, uint32_t pending, uint32_t field) {
  // The order is stored as a plain token array and not as a list op, so a second `reorder`
  // statement for the same field replaces the first.
  std::vector<uint32_t> ids;
  if (!BrimUsda_expect_char(p, '=') || !parse_string_list(p, &ids)) return false;
  return set_token_array(p, pending, field, ids);
}

// Entries of a metadata block after its '('; a lone string sets string_field.
bool parse_metadata_block(BrimUsdaParser* p, uint32_t pending, uint32_t anchor, uint32_t string_field,
                          bool layer_level) {
  // The caller has already consumed '('. The scope gives its nesting level back on every return
  // below.
  BrimUsdaNestingScope nest(p);
  if (!nest.ok) return false;
  for (;;) {
    BrimUsda_skip_space(p);
    if (p->cursor == p->end) return BrimUsda_error(p, "expected metadata key");
    if (*p->cursor == ')') {
      ++p->cursor;
      return true;
    }
    if (is_quote(p)) {
      uint32_t id = 0;
      // The text is interned at once because the next string read overwrites p->scratch.
      if (!BrimUsda_parse_string(p) || !BrimUsda_intern(p, p->scratch, &id)) return false;
      BrimUsda_set_field(p, pending, string_field, inline_bits(kBrimUsdTypeString, id));
      continue;
    }
    // The first word may be a list-op prefix or already the key. In `prepend references = ...` the
    // prefix stays consumed and slot is 2; in `kind = ...` slot is 0 and the cursor goes back so
    // that the entry reader sees `kind` again.
    const char* save = p->cursor;
    int slot = BrimUsda_list_op_prefix(BrimUsda_read_identifier(p));
    if (slot == 0) p->cursor = save;
    if (!BrimUsda_parse_metadata_entry(p, pending, anchor, slot, layer_level)) return false;
    BrimUsda_accept_char(p, ';');
  }
}

}  // namespace

// The numbers index the counts and items arrays of BrimUsdListOp. Zero serves both as "not a
// prefix" and as the slot of the explicit list, so a statement without a prefix needs no special
// case in the callers.
int BrimUsda_list_op_prefix(std::string_view word) {
  if (word == "add") return 1;
  if (word == "prepend") return 2;
  if (word == "append") return 3;
  if (word == "delete") return 4;
  if (word == "reorder") return 5;
  return 0;
}

// Returns an index and not a reference, because a later call may grow the pending vector and move
// its records. When the path is already known, spec_type is ignored and the first type stays.
uint32_t BrimUsda_pending_spec(BrimUsdaParser* p, uint32_t path, uint8_t spec_type) {
  // The size before the insertion is the position that emplace_back below fills, which keeps map
  // and vector in step.
  const auto [it, added] = p->pending_of_path.try_emplace(path, uint32_t(p->pending.size()));
  if (added) {
    p->pending.emplace_back();
    p->pending.back().path = path;
    p->pending.back().type = spec_type;
  }
  return it->second;
}

// The last value wins but keeps the place of the first. Setting fields 2, 1 and then 2 again
// leaves two fields in the order 2, 1.
void BrimUsda_set_field(BrimUsdaParser* p, uint32_t pending, uint32_t field_id, const BrimUsdFieldValue& value) {
  auto& fields = p->pending[pending].fields;
  for (auto& f : fields) {
    if (f.id == field_id) {
      f.value = value;
      return;
    }
  }
  fields.push_back(BrimUsdField{field_id, value});
}

bool BrimUsda_set_list_op_items(BrimUsdaParser* p, uint32_t pending, uint32_t field_id, uint8_t item_kind, int slot,
                                const void* items, uint32_t count, uint32_t item_size) {
  // Prefixed statements for one field gather in a single list op: after `prepend references` has
  // created it, `append references` finds it here and fills another slot. A field holding another
  // kind of value or item is replaced by a new op instead.
  BrimUsdListOp* op = nullptr;
  for (auto& f : p->pending[pending].fields) {
    if (f.id == field_id && f.value.kind == kBrimUsdValueListOp && f.value.value_type == item_kind)
      op = static_cast<BrimUsdListOp*>(const_cast<void*>(f.value.payload.pointer));
  }
  if (!op) {
    // The op lives in the arena and the field only points at it, so later calls change it in place
    // through that pointer.
    const BrimUsdListOp empty{0, item_kind, {}, {}};
    const void* block = nullptr;
    if (!BrimUsda_copy_block(p, &empty, sizeof empty, &block)) return false;
    op = static_cast<BrimUsdListOp*>(const_cast<void*>(block));
    BrimUsdFieldValue v{};
    v.kind = kBrimUsdValueListOp;
    v.value_type = item_kind;
    v.payload.pointer = op;
    BrimUsda_set_field(p, pending, field_id, v);
  }
  // An explicit list overrides what was written before it, so earlier prepends, appends and
  // deletes are emptied before slot 0 is filled.
  if (slot == 0) {
    for (int i = 0; i < kBrimUsdListOpLists; ++i) {
      op->counts[i] = 0;
      op->items[i] = nullptr;
    }
    op->is_explicit = 1;
  }
  // An empty list leaves the pointer null with a count of 0. The slot is replaced, not extended,
  // so a second `append` for the same field drops the items of the first.
  const void* copy = nullptr;
  if (count && !BrimUsda_copy_block(p, items, uint64_t(count) * item_size, &copy)) return false;
  op->counts[slot] = count;
  op->items[slot] = copy;
  return true;
}

// Known keys have their own value syntax and return early. Other keys fall through to the untyped
// reader, after which the value's type is adjusted by key. The key points into the layer text, so
// it stays valid while p->scratch is reused for values.
bool BrimUsda_parse_metadata_entry(BrimUsdaParser* p, uint32_t pending, uint32_t anchor, int slot,
                                   bool layer_level) {
  const std::string_view key = BrimUsda_read_identifier(p);
  if (key.empty()) return BrimUsda_error(p, "expected metadata key");
  if (!BrimUsda_expect_char(p, '=')) return false;
  bool is_none = false;
  // Both spellings of the payload key fill the one payload field. `None` ends as a list without
  // items, which in slot 0 means an explicit empty list and not a missing field.
  if (key == "references" || key == "payload" || key == "payloads") {
    const bool payload = key != "references";
    std::vector<BrimUsdReference> refs;
    if (!BrimUsda_parse_reference_list(p, payload, anchor, &refs, &is_none)) return false;
    return BrimUsda_set_list_op_items(p, pending, payload ? kFieldPayload : kFieldReferences,
                                      payload ? kBrimUsdItemPayload : kBrimUsdItemReference, slot, refs.data(),
                                      uint32_t(refs.size()), sizeof(BrimUsdReference));
  }
  if (key == "inherits" || key == "specializes") {
    std::vector<uint32_t> paths;
    if (!BrimUsda_parse_path_list(p, anchor, &paths, &is_none)) return false;
    return BrimUsda_set_list_op_items(p, pending, key == "inherits" ? kFieldInheritPaths : kFieldSpecializes,
                                      kBrimUsdItemPath, slot, paths.data(), uint32_t(paths.size()), 4);
  }
  // Both keys hold token ids of 4 bytes; only the item kind differs, string for variant sets and
  // token for API schemas.
  if (key == "variantSets" || key == "apiSchemas") {
    std::vector<uint32_t> ids;
    if (!parse_name_list(p, &ids)) return false;
    const bool sets = key == "variantSets";
    return BrimUsda_set_list_op_items(p, pending, sets ? kFieldVariantSetNames : kFieldApiSchemas,
                                      sets ? kBrimUsdItemString : kBrimUsdItemToken, slot, ids.data(),
                                      uint32_t(ids.size()), 4);
  }
  if (key == "variants") {
    // A flat run of name and selection ids. `{ string shape = "round" }` adds two ids and gives a
    // count of 1, since the count below is in pairs.
    std::vector<uint32_t> pairs;
    if (!BrimUsda_expect_char(p, '{')) return false;
    for (;;) {
      if (BrimUsda_accept_char(p, '}')) break;
      uint32_t name = 0, selection = 0;
      BrimUsda_skip_space(p);
      if (!is_quote(p)) {
        // A type word, then the set name; without the type word the one
        // identifier read is the type and the name stays empty.
        BrimUsda_read_identifier(p);
        BrimUsda_skip_space(p);
        if (is_quote(p)) {
          if (!BrimUsda_parse_string(p) || !BrimUsda_intern(p, p->scratch, &name)) return false;
        } else if (!BrimUsda_intern(p, BrimUsda_read_identifier(p), &name)) {
          return false;
        }
      } else if (!BrimUsda_parse_string(p) || !BrimUsda_intern(p, p->scratch, &name)) {
        return false;
      }
      if (!BrimUsda_expect_char(p, '=') || !BrimUsda_parse_string(p) ||
          !BrimUsda_intern(p, p->scratch, &selection))
        return false;
      pairs.push_back(name);
      pairs.push_back(selection);
      // Separators are optional here, so entries may simply follow each other on separate lines.
      BrimUsda_accept_char(p, ';');
      BrimUsda_accept_char(p, ',');
    }
    BrimUsdFieldValue v{};
    v.kind = kBrimUsdValueVariantSelections;
    v.count = uint32_t(pairs.size() / 2);
    if (!BrimUsda_copy_block(p, pairs.data(), pairs.size() * 4, &v.payload.pointer)) return false;
    BrimUsda_set_field(p, pending, kFieldVariantSelection, v);
    return true;
  }
  // Inside a prim or property block this key gets no special treatment and goes to the untyped
  // reader.
  if (key == "subLayers" && layer_level) {
    // The two vectors become parallel fields: sublayer i owns the doubles 2i (offset) and 2i + 1
    // (scale). Three sublayers give 6 doubles, yet both fields have a count of 3. A sublayer
    // without an offset still adds 0 and 1, which keeps the two aligned.
    std::vector<uint32_t> assets;
    std::vector<double> offsets;
    if (!BrimUsda_expect_char(p, '[')) return false;
    for (;;) {
      if (BrimUsda_accept_char(p, ']')) break;
      uint32_t id = 0;
      double offset = 0, scale = 1;
      if (!BrimUsda_parse_asset_path(p) || !BrimUsda_intern(p, p->scratch, &id) ||
          !BrimUsda_parse_layer_offset(p, &offset, &scale, nullptr))
        return false;
      assets.push_back(id);
      offsets.push_back(offset);
      offsets.push_back(scale);
      if (BrimUsda_accept_char(p, ',')) continue;
      if (!BrimUsda_expect_char(p, ']')) return false;
      break;
    }
    BrimUsdFieldValue layers{};
    layers.kind = kBrimUsdValueArray;
    layers.value_type = kBrimUsdTypeString;
    layers.count = uint32_t(assets.size());
    if (!BrimUsda_copy_array(p, assets.data(), assets.size() * 4, &layers.payload.pointer)) return false;
    BrimUsda_set_field(p, pending, kFieldSubLayers, layers);
    BrimUsdFieldValue offs{};
    offs.kind = kBrimUsdValueLayerOffsets;
    offs.count = uint32_t(assets.size());
    if (!BrimUsda_copy_block(p, offsets.data(), offsets.size() * 8, &offs.payload.pointer)) return false;
    BrimUsda_set_field(p, pending, kFieldSubLayerOffsets, offs);
    return true;
  }
  if (key == "relocates") {
    std::vector<uint32_t> pairs;
    if (!BrimUsda_expect_char(p, '{')) return false;
    for (;;) {
      if (BrimUsda_accept_char(p, '}')) break;
      uint32_t source = 0, target = 0;
      if (!BrimUsda_parse_path(p, anchor, &source) || !BrimUsda_expect_char(p, ':') ||
          !BrimUsda_parse_path(p, anchor, &target))
        return false;
      // An empty path is stored as -1 and not left out, so that sources and targets stay paired.
      pairs.push_back(source);
      pairs.push_back(target);
      if (BrimUsda_accept_char(p, ',')) continue;
      if (!BrimUsda_expect_char(p, '}')) return false;
      break;
    }
    BrimUsdFieldValue v{};
    v.kind = kBrimUsdValueRelocates;
    v.count = uint32_t(pairs.size() / 2);
    if (!BrimUsda_copy_block(p, pairs.data(), pairs.size() * 4, &v.payload.pointer)) return false;
    // Layer relocates and prim relocates have the same payload but separate fields, so the level
    // decides which one is set.
    BrimUsda_set_field(p, pending, layer_level ? kFieldLayerRelocates : kFieldRelocates, v);
    return true;
  }
  uint32_t field = 0;
  if (key == "doc") {
    field = kFieldDocumentation;
  } else if (!BrimUsda_intern(p, key, &field)) {
    return false;
  }
  BrimUsdFieldValue v{};
  if (!BrimUsda_parse_untyped_value(p, anchor, &v)) return false;
  if (v.kind == kBrimUsdValueInline) {
    // The untyped reader cannot know that these keys hold tokens. Only the type changes, because a
    // string and a token both carry a token id in their bits.
    if (v.value_type == kBrimUsdTypeString &&
        (key == "defaultPrim" || key == "upAxis" || key == "kind" || key == "interpolation" ||
         key == "colorSpace" || key == "connectability" || key == "renderType" || key == "symmetryFunction" ||
         key == "outputName")) {
      v.value_type = kBrimUsdTypeToken;
    } else if (v.value_type == kBrimUsdTypeToken && key == "permission") {
      uint32_t length = 0;
      const char* text = BrimUsdTokens_text(p->tokens, uint32_t(v.payload.bits), &length);
      // The payload turns from a token id into a small number: 1 for `private`, 0 for any other
      // word.
      v = inline_bits(kBrimUsdTypePermission, std::string_view(text, length) == "private" ? 1 : 0);
    } else if (v.value_type == kBrimUsdTypeInt64) {
      if (key == "elementSize" || key == "unauthoredValuesIndex") {
        // The conversion to uint32_t keeps the low 32 bits, so -1 is stored as 0xFFFFFFFF.
        v = inline_bits(kBrimUsdTypeInt, uint32_t(v.payload.bits));
      } else if (key == "metersPerUnit" || key == "kilogramsPerUnit" || key == "timeCodesPerSecond" ||
                 key == "framesPerSecond" || key == "startTimeCode" || key == "endTimeCode") {
        // These keys hold doubles, but `metersPerUnit = 1` is read as an integer. The value is
        // converted to 1.0 and its bit pattern copied, since the payload holds raw bits.
        const double d = double(int64_t(v.payload.bits));
        uint64_t bits = 0;
        std::memcpy(&bits, &d, 8);
        v = inline_bits(kBrimUsdTypeDouble, bits);
      }
    }
  }
  // A string array becomes a list op only when a prefix was written; without one it stays a plain
  // array. With other values the prefix has no effect.
  if (slot != 0 && v.kind == kBrimUsdValueArray &&
      (v.value_type == kBrimUsdTypeString || v.value_type == kBrimUsdTypeAssetPath))
    return BrimUsda_set_list_op_items(p, pending, field, kBrimUsdItemToken, slot, v.payload.pointer, v.count, 4);
  BrimUsda_set_field(p, pending, field, v);
  return true;
}

bool BrimUsda_parse_spec_metadata(BrimUsdaParser* p, uint32_t pending, uint32_t path) {
  if (!BrimUsda_accept_char(p, '(')) return true;
  // Relative paths in the block are resolved against the path without its variant selections, so a
  // target written inside a variant names the composed prim and not a path within the variant.
  const uint32_t anchor = BrimUsdPaths_strip_variants(p->paths, path);
  if (anchor == kNoPath) return BrimUsda_error(p, "path table full");
  return parse_metadata_block(p, pending, anchor, kFieldDocumentation, false);
}

bool BrimUsda_parse_layer_metadata(BrimUsdaParser* p) {
  // Made before the '(' test so that the root record exists even in a layer without metadata.
  // Being the first record it gets index 0, which BrimUsda_parse relies on.
  const uint32_t root = BrimUsda_pending_spec(p, 0, kBrimUsdSpecPseudoRoot);
  if (!BrimUsda_accept_char(p, '(')) return true;
  return parse_metadata_block(p, root, 0, kFieldComment, true);
}

bool BrimUsda_parse_prim(BrimUsdaParser* p, uint32_t parent_path, uint32_t parent_pending) {
  BrimUsdaNestingScope nest(p);
  if (!nest.ok) return false;
  const std::string_view word = BrimUsda_read_identifier(p);
  uint64_t specifier = 0;
  if (word == "def") {
    specifier = 0;
  } else if (word == "over") {
    specifier = 1;
  } else if (word == "class") {
    specifier = 2;
  } else {
    // Puts the cursor back on the unexpected word, so that the error is reported there. An empty
    // view may have no data pointer, in which case the cursor stays.
    p->cursor = word.data() ? word.data() : p->cursor;
    return BrimUsda_error(p, "expected def/over/class");
  }
  BrimUsda_skip_space(p);
  std::string_view type_name;
  if (!is_quote(p)) {
    type_name = BrimUsda_read_identifier(p);
    if (type_name.empty()) return BrimUsda_error(p, "expected prim type or name");
    // Joins dotted type names such as `My.Type`. The identifier reader skips blanks, so the start
    // of the next part is compared with save + 1: in `My. Type` it differs, and the cursor returns
    // to the dot. The joined view spans the original text and needs no copy.
    while (p->cursor + 1 < p->end && *p->cursor == '.') {
      const char* save = p->cursor++;
      const std::string_view more = BrimUsda_read_identifier(p);
      if (more.empty() || more.data() != save + 1) {
        p->cursor = save;
        break;
      }
      type_name = std::string_view(type_name.data(), size_t(p->cursor - type_name.data()));
    }
  }
  uint32_t name = 0, path = 0;
  if (!BrimUsda_parse_string(p) || !BrimUsda_intern(p, p->scratch, &name) ||
      !append_path(p, parent_path, kBrimUsdPathPrim, name, 0, &path))
    return false;
  // A prim written twice under one parent shares one record. The second block overwrites the
  // specifier, but leaves the type name alone when it gives none.
  const uint32_t pending = BrimUsda_pending_spec(p, path, kBrimUsdSpecPrim);
  // Goes through the index because the call above may have moved the records. Repeated names are
  // accepted here and removed in one pass at the end of BrimUsda_parse.
  p->pending[parent_pending].children.push_back(name);
  BrimUsda_set_field(p, pending, kFieldSpecifier, inline_bits(kBrimUsdTypeSpecifier, specifier));
  if (!type_name.empty()) {
    uint32_t type = 0;
    if (!BrimUsda_intern(p, type_name, &type)) return false;
    BrimUsda_set_field(p, pending, kFieldTypeName, inline_bits(kBrimUsdTypeToken, type));
  }
  if (!BrimUsda_parse_spec_metadata(p, pending, path) || !BrimUsda_expect_char(p, '{')) return false;
  return BrimUsda_parse_prim_body(p, path, pending);
}

// Serves prims and variants alike. The caller has consumed '{' and this function consumes the
// matching '}'; path is where the children and properties are placed, so inside a variant it
// includes the selection.
bool BrimUsda_parse_prim_body(BrimUsdaParser* p, uint32_t path, uint32_t pending) {
  for (;;) {
    BrimUsda_skip_space(p);
    if (p->cursor == p->end) return BrimUsda_error(p, "unexpected end of file in prim body");
    if (*p->cursor == '}') {
      ++p->cursor;
      return true;
    }
    if (*p->cursor == ';') {
      ++p->cursor;
      continue;
    }
    const char* save = p->cursor;
    const std::string_view word = BrimUsda_read_identifier(p);
    if (word == "def" || word == "over" || word == "class") {
      // BrimUsda_parse_prim reads the specifier word itself, so the cursor has to return to it.
      p->cursor = save;
      if (!BrimUsda_parse_prim(p, path, pending)) return false;
      continue;
    }
    if (word == "variantSet") {
      if (!BrimUsda_parse_variant_set(p, path, pending)) return false;
      continue;
    }
    if (word == "reorder") {
      // `reorder` is also a list-op prefix for properties. When the next word is neither of these
      // two, as in `reorder rel x = [...]`, the cursor goes back to `reorder` and the property
      // reader takes it as slot 5.
      const std::string_view what = BrimUsda_read_identifier(p);
      if (what == "nameChildren" || what == "properties") {
        if (!parse_order(p, pending, what == "nameChildren" ? kFieldPrimOrder : kFieldPropertyOrder)) return false;
        continue;
      }
    }
    p->cursor = save;
    if (!BrimUsda_parse_property(p, path, pending)) return false;
  }
}

bool BrimUsda_parse_variant_set(BrimUsdaParser* p, uint32_t prim_path, uint32_t pending) {
  BrimUsdaNestingScope nest(p);
  if (!nest.ok) return false;
  uint32_t set_name = 0, set_path = 0;
  // The set's own path is a selection with variant 0, the id of "". The paths of its variants are
  // built from prim_path too, not from this one, with the same set name and their own variant id.
  if (!BrimUsda_parse_string(p) || !BrimUsda_intern(p, p->scratch, &set_name) ||
      !BrimUsda_expect_char(p, '=') || !BrimUsda_expect_char(p, '{') ||
      !append_path(p, prim_path, kBrimUsdPathVariantSelection, set_name, 0, &set_path))
    return false;
  const uint32_t set_pending = BrimUsda_pending_spec(p, set_path, kBrimUsdSpecVariantSet);
  // In a prim's or variant's record this list holds set names, while in a set's record it holds
  // variant names. BrimUsda_parse picks the output field from the record's type.
  add_once(&p->pending[pending].variants, set_name);
  for (;;) {
    if (BrimUsda_accept_char(p, '}')) return true;
    uint32_t variant = 0, variant_path = 0;
    if (!BrimUsda_parse_string(p) || !BrimUsda_intern(p, p->scratch, &variant) ||
        !append_path(p, prim_path, kBrimUsdPathVariantSelection, set_name, variant, &variant_path))
      return false;
    const uint32_t variant_pending = BrimUsda_pending_spec(p, variant_path, kBrimUsdSpecVariant);
    add_once(&p->pending[set_pending].variants, variant);
    // The body may open further variant sets, which come back to this function with variant_path
    // as their prim path, so selections stack up in the path.
    if (!BrimUsda_parse_spec_metadata(p, variant_pending, variant_path) || !BrimUsda_expect_char(p, '{') ||
        !BrimUsda_parse_prim_body(p, variant_path, variant_pending))
      return false;
  }
}

bool BrimUsda_parse_property(BrimUsdaParser* p, uint32_t prim_path, uint32_t pending) {
  const char* save = p->cursor;
  int slot = BrimUsda_list_op_prefix(BrimUsda_read_identifier(p));
  if (slot == 0) p->cursor = save;
  bool custom = false, variability_written = false;
  uint64_t variability = 0;
  // Qualifiers are taken in any order and number, and the last variability word wins. `varying` on
  // its own does not mark the field as written, so no variability is stored for it.
  for (;;) {
    if (BrimUsda_accept_word(p, "custom")) {
      custom = true;
    } else if (BrimUsda_accept_word(p, "uniform") || BrimUsda_accept_word(p, "config")) {
      variability_written = true;
      variability = 1;
    } else if (BrimUsda_accept_word(p, "varying")) {
      variability = 0;
    } else {
      break;
    }
  }
  // Targets and connections are resolved against the prim without its variants, while declare
  // below puts the property itself under prim_path with them.
  const uint32_t anchor = BrimUsdPaths_strip_variants(p->paths, prim_path);
  if (anchor == kNoPath) return BrimUsda_error(p, "path table full");
  // Properties with the same name share one record, so `float x = 1` and `float x.timeSamples =
  // {...}` put their default and samples side by side. The name is listed once in the prim's
  // record.
  const auto declare = [&](std::string_view name_text, uint8_t spec_type, uint32_t* path, uint32_t* rec) {
    uint32_t name = 0;
    if (!BrimUsda_intern(p, name_text, &name) || !append_path(p, prim_path, kBrimUsdPathProperty, name, 0, path))
      return false;
    *rec = BrimUsda_pending_spec(p, *path, spec_type);
    add_once(&p->pending[pending].properties, name);
    return true;
  };
  // Writes only what was stated, so a later statement for the same property without `custom` does
  // not clear an earlier one.
  const auto set_qualifiers = [&](uint32_t rec) {
    if (custom) BrimUsda_set_field(p, rec, kFieldCustom, inline_bits(kBrimUsdTypeBool, 1));
    if (variability_written)
      BrimUsda_set_field(p, rec, kFieldVariability, inline_bits(kBrimUsdTypeVariability, variability));
  };
  std::vector<uint32_t> paths;
  bool is_none = false;
  if (BrimUsda_accept_word(p, "rel")) {
    const std::string_view name = BrimUsda_read_identifier(p);
    if (name.empty()) return BrimUsda_error(p, "expected relationship name");
    uint32_t path = 0, rec = 0;
    if (!declare(name, kBrimUsdSpecRelationship, &path, &rec)) return false;
    set_qualifiers(rec);
    if (p->cursor < p->end && *p->cursor == '.') {
      ++p->cursor;
      BrimUsda_read_identifier(p);
    }
    // Without '=' the relationship has no targetPaths field at all. With `= None` it gets a list
    // op that has no items, explicit when no prefix was written.
    if (BrimUsda_accept_char(p, '=')) {
      if (!BrimUsda_parse_path_list(p, anchor, &paths, &is_none) ||
          !BrimUsda_set_list_op_items(p, rec, kFieldTargetPaths, kBrimUsdItemPath, slot, paths.data(),
                                      uint32_t(paths.size()), 4))
        return false;
    }
    // The prim's path and not the property's goes in here, so relative paths in the metadata start
    // at the prim.
    return BrimUsda_parse_spec_metadata(p, rec, prim_path);
  }
  const std::string_view type_text = BrimUsda_read_identifier(p);
  if (type_text.empty()) return BrimUsda_error(p, "expected attribute type");
  const bool is_array = BrimUsda_accept_char(p, '[');
  if (is_array && !BrimUsda_expect_char(p, ']')) return false;
  uint8_t unused = 0;
  // A result of 0 means the type name is not known. The attribute is still declared with its
  // written type, but its value is not stored.
  const uint32_t value_type = BrimUsdValueType_from_name(type_text, &unused);
  const std::string_view name = BrimUsda_read_identifier(p);
  if (name.empty()) return BrimUsda_error(p, "expected attribute name");
  uint32_t path = 0, rec = 0;
  if (!declare(name, kBrimUsdSpecAttribute, &path, &rec)) return false;
  std::string type_name(type_text);
  // The brackets are part of the stored type name: `float[] x` records the token "float[]", not
  // "float".
  if (is_array) type_name += "[]";
  uint32_t type_token = 0;
  if (!BrimUsda_intern(p, type_name, &type_token)) return false;
  BrimUsda_set_field(p, rec, kFieldTypeName, inline_bits(kBrimUsdTypeToken, type_token));
  set_qualifiers(rec);
  enum { kNoSuffix, kConnect, kTimeSamples, kSpline } suffix = kNoSuffix;
  // Tested without skipping blanks, so the suffix has to follow the name directly.
  if (p->cursor < p->end && *p->cursor == '.') {
    ++p->cursor;
    const std::string_view word = BrimUsda_read_identifier(p);
    if (word == "connect") {
      suffix = kConnect;
    } else if (word == "timeSamples") {
      suffix = kTimeSamples;
    } else if (word == "spline") {
      suffix = kSpline;
    } else {
      return BrimUsda_error(p, "unknown attribute suffix");
    }
  }
  if (BrimUsda_accept_char(p, '=')) {
    BrimUsdFieldValue v{};
    switch (suffix) {
      case kConnect:
        if (!BrimUsda_parse_path_list(p, anchor, &paths, &is_none) ||
            !BrimUsda_set_list_op_items(p, rec, kFieldConnectionPaths, kBrimUsdItemPath, slot, paths.data(),
                                        uint32_t(paths.size()), 4))
          return false;
        break;
      case kTimeSamples:
        // Samples of an unknown type cannot be decoded, so the block is passed over up to its
        // closing brace and reading goes on behind it.
        if (value_type == 0) {
          if (!BrimUsda_skip_block(p, '{', '}')) return false;
        } else {
          if (!BrimUsda_parse_time_samples(p, value_type, is_array, &v)) return false;
          BrimUsda_set_field(p, rec, kFieldTimeSamples, v);
        }
        break;
      case kSpline:
        if (!BrimUsda_skip_block(p, '{', '}')) return false;
        break;
      case kNoSuffix:
        if (value_type == 0) {
          // Read only to move the cursor past the value; v is not stored.
          if (!BrimUsda_parse_untyped_value(p, anchor, &v)) return false;
        } else {
          if (!BrimUsda_parse_typed_value(p, value_type, is_array, &v)) return false;
          BrimUsda_set_field(p, rec, kFieldDefault, v);
        }
        break;
    }
  }
  return BrimUsda_parse_spec_metadata(p, rec, prim_path);
}

bool BrimUsda_parse(BrimUsdaParser* p) {
  // The size tests keep memcmp inside a text shorter than the header. Only the prefix is compared,
  // and the rest of the first line is skipped.
  const size_t size = size_t(p->end - p->begin);
  const bool usda = size >= 5 && std::memcmp(p->begin, "#usda", 5) == 0;
  const bool sdf = size >= 4 && std::memcmp(p->begin, "#sdf", 4) == 0;
  if (!usda && !sdf) return BrimUsda_error(p, "missing #usda header");
  const void* lf = std::memchr(p->begin, '\n', size);
  // Without a line feed the cursor goes to the end, and the result is a layer with just the root
  // record.
  p->cursor = lf ? static_cast<const char*>(lf) : p->end;
  if (!BrimUsda_parse_layer_metadata(p)) return false;
  // Used both as path id and as pending index of the root; BrimUsda_parse_layer_metadata above has
  // created record 0 for path 0.
  const uint32_t root = 0;
  for (;;) {
    BrimUsda_skip_space(p);
    if (p->cursor == p->end) break;
    if (*p->cursor == ';') {
      ++p->cursor;
      continue;
    }
    const char* save = p->cursor;
    if (BrimUsda_read_identifier(p) == "reorder") {
      if (BrimUsda_read_identifier(p) != "rootPrims") return BrimUsda_error(p, "expected rootPrims");
      // The order of the root prims is kept in the root record, in the same field that `reorder
      // nameChildren` uses for a prim.
      if (!parse_order(p, root, kFieldPrimOrder)) return false;
      continue;
    }
    p->cursor = save;
    if (!BrimUsda_parse_prim(p, 0, root)) return false;
  }

  // Lists gathered during the parse become fields.
  std::unordered_set<uint32_t> seen;
  std::vector<uint32_t> unique;
  for (uint32_t i = 0; i < p->pending.size(); ++i) {
    // The reference stays valid through the loop, because set_token_array adds to the record's
    // fields but does not grow the pending vector.
    BrimUsdaPendingSpec& rec = p->pending[i];
    if (!rec.children.empty()) {
      seen.clear();
      unique.clear();
      // Drops repeats but keeps the order of first appearance: A, B, A becomes A, B.
      for (uint32_t name : rec.children)
        if (seen.insert(name).second) unique.push_back(name);
      if (!set_token_array(p, i, kFieldPrimChildren, unique)) return false;
    }
    if (!rec.properties.empty() && !set_token_array(p, i, kFieldProperties, rec.properties)) return false;
    if (!rec.variants.empty() &&
        !set_token_array(p, i, rec.type == kBrimUsdSpecVariantSet ? kFieldVariantChildren : kFieldVariantSetChildren,
                         rec.variants))
      return false;
  }
  // The steps that can report an error are over, and the layer's lists are filled only from here
  // on. A failed read therefore leaves them empty.
  BrimUsdLayer* layer = p->layer;
  size_t field_total = 0;
  for (const auto& rec : p->pending) field_total += rec.fields.size();
  layer->recs.reserve(p->pending.size());
  layer->fields.reserve(field_total);
  layer->field_indexes.reserve(field_total);
  for (const auto& rec : p->pending) {
    BrimUsdSpec out{};
    out.path = rec.path;
    out.type = rec.type;
    // Each record owns a run of field_indexes. Records with 2 and 3 fields get first_field 0 and
    // 2, and a third would start at 5.
    out.first_field = uint32_t(layer->field_indexes.size());
    out.field_count = uint32_t(rec.fields.size());
    layer->recs.push_back(out);
    for (const auto& f : rec.fields) {
      // The size is taken before the push below, so it is the position the field is about to get.
      // Swapping the two lines would make each index one too high.
      layer->field_indexes.push_back(uint32_t(layer->fields.size()));
      layer->fields.push_back(f);
    }
  }
  // Has to come after the loop, when the layer's records are complete.
  BrimUsdLayer_build_spec_index(layer);
  return true;
}

bool BrimUsda_read_layer(BrimUsdLayer* layer, const char* text, size_t size, std::string* error_text) {
  // The layer keeps copies in its arena and does not point into the text, so the source need not
  // stay mapped for it.
  layer->keeps_mapping = 0;
  BrimUsdaParser parser;
  BrimUsdaParser_init(&parser, layer, text, size, error_text);
  const bool ok = BrimUsda_parse(&parser);
  // Runs after success and failure alike; the outcome is saved first because the parser is done
  // with by then.
  BrimUsdaParser_release(&parser);
  return ok;
}

}  // namespace brim
