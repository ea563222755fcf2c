/*
 * Answers read-only questions about a composed stage: tokens, paths, prims, foreign references and
 * properties. Prims are plain indices into the stage's arrays, and each prim owns a contiguous run
 * of properties, each of which owns a contiguous run of opinions, strongest first. Property lookup
 * finds an entry in the prim's run, and the attribute queries then walk its opinions and read
 * fields from the layers behind them. Nothing here changes the stage, so the pointers handed out
 * refer to its own storage and must not outlive it.
 */
#include <algorithm>
#include <cstring>
#include <string>

#include "usd/stage_api/stage_api.h"

namespace brim {

namespace {

enum : uint32_t {
  kFieldTimeSamples = 19,
  kFieldInterpolation = 29,
  kFieldElementSize = 30,
  kFieldColorSpace = 44,
};

// Up to this many properties a prim is searched by token, past it by text.
constexpr uint32_t kLinearPropertySearch = 12;

// Negative indices fail as well, so the -1 that BrimUsdStage_find_prim or BrimUsdStage_prim_parent
// gives for none can be passed straight to another prim query. The stage itself must not be null.
bool in_range(const brimusd::Stage* stage, int32_t prim) { return prim >= 0 && size_t(prim) < stage->prims.size(); }

// Returns the full length even when the text is cut, so a null buffer can be used to ask for the
// size; allocate one byte more for the NUL. With capacity 4, "/World" is written as "/Wo" and 6 is
// returned.
uint64_t write_text(const std::string& text, char* buffer, uint64_t capacity) {
  if (buffer && capacity > 0) {
    const uint64_t n = std::min<uint64_t>(text.size(), capacity - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
  }
  return text.size();
}

// Bytewise over the shorter length, then the shorter first.
int compare_texts(const char* a, uint32_t na, const char* b, uint32_t nb) {
  // Texts are compared by length, not up to a NUL. "ab" against "abc" ties on two bytes, and the
  // shorter then sorts first. Both bisections below need the properties sorted in this same order.
  const int c = std::memcmp(a, b, std::min(na, nb));
  if (c != 0) return c;
  return na < nb ? -1 : na > nb ? 1 : 0;
}

// The value of a field in the strongest opinion whose path record holds it with a
// value; null when none does.
const BrimUsdFieldValue* strongest_field(const brimusd::Stage* stage, const BrimUsdProperty& p, uint32_t field) {
  // The first opinion with a value decides. Should that value turn out to have the wrong kind for
  // the caller, weaker opinions are not tried.
  for (uint32_t k = 0; k < p.opinion_count; ++k) {
    const BrimUsdOpinion& o = stage->property_opinions[p.first_opinion + k];
    const BrimUsdFieldValue* v = BrimUsdLayer_find_field(stage->layer(o.layer), o.record, field);
    if (v && v->kind != kBrimUsdValueNone) return v;
  }
  return nullptr;
}

}  // namespace

uint64_t BrimUsdStage_write_path_text(const brimusd::Stage* stage, uint32_t path, char* buffer, uint64_t capacity) {
  std::string text;
  BrimUsdPaths_to_text(&stage->tables->paths, &stage->tables->tokens, path, &text);
  return write_text(text, buffer, capacity);
}

uint32_t BrimUsdStage_find_token(const brimusd::Stage* stage, const char* name) {
  if (!name || !*name) return 0;
  return BrimUsdTokens_find(&stage->tables->tokens, name, std::strlen(name));
}

const char* BrimUsdStage_token_text(const brimusd::Stage* stage, uint32_t token) {
  if (token >= BrimUsdTokens_count(&stage->tables->tokens)) return "";
  return BrimUsdTokens_text(&stage->tables->tokens, token, nullptr);
}

int32_t BrimUsdStage_find_prim(const brimusd::Stage* stage, const char* path) {
  if (!path) return -1;
  const uint32_t id = BrimUsdPaths_find_absolute(&stage->tables->paths, &stage->tables->tokens, path);
  if (id == kBrimUsdNoPath) return -1;
  // A path can be in the path table without belonging to a prim, so this second lookup decides.
  auto it = stage->prim_by_path.find(id);
  return it == stage->prim_by_path.end() ? -1 : int32_t(it->second);
}

uint32_t BrimUsdStage_prim_name(const brimusd::Stage* stage, int32_t prim) {
  return in_range(stage, prim) ? stage->prims[prim].name : 0;
}

uint32_t BrimUsdStage_prim_type(const brimusd::Stage* stage, int32_t prim) {
  return in_range(stage, prim) ? stage->prims[prim].type_name : 0;
}

uint32_t BrimUsdStage_prim_flags(const brimusd::Stage* stage, int32_t prim) {
  return in_range(stage, prim) ? stage->prims[prim].flags : 0;
}

int32_t BrimUsdStage_prim_parent(const brimusd::Stage* stage, int32_t prim) {
  return in_range(stage, prim) ? stage->prims[prim].parent : -1;
}

int BrimUsdStage_prim_info(const brimusd::Stage* stage, int32_t prim, BrimUsdPrimInfo* out) {
  if (!in_range(stage, prim) || !out) return 0;
  // The initializer below is positional: its order has to match the fields of BrimUsdPrimInfo, and
  // a change to one needs the same change in the other.
  const BrimUsdPrim& p = stage->prims[prim];
  *out = BrimUsdPrimInfo{p.name,         p.type_name,   p.kind,  p.specifier, p.flags,     p.parent,
                         p.first_child,  p.next_sibling, p.child_count, p.subtree_size, p.depth, p.prototype,
                         p.property_count};
  return 1;
}

uint64_t BrimUsdStage_prim_path(const brimusd::Stage* stage, int32_t prim, char* buffer, uint64_t capacity) {
  // An empty string is still written, so the caller's buffer ends in a NUL even for a bad index,
  // and the result is 0.
  if (!in_range(stage, prim)) return write_text(std::string(), buffer, capacity);
  return BrimUsdStage_write_path_text(stage, stage->prims[prim].path, buffer, capacity);
}

uint32_t BrimUsdStage_prims_of_type(const brimusd::Stage* stage, uint32_t type, int32_t* out, uint32_t capacity) {
  uint32_t count = 0;
  // Keeps counting once out is full, so a result above capacity tells the caller to retry with
  // more room. For types {5, 7, 5, 5}, type 5 and capacity 2, out gets 0 and 2 and the result is
  // 3.
  for (size_t i = 0; i < stage->prim_types.size(); ++i) {
    if (stage->prim_types[i] != type) continue;
    if (out && count < capacity) out[count] = int32_t(i);
    ++count;
  }
  return count;
}

// Takes an index into the stage's prototypes, not a prim index, and gives the prim at that
// prototype's root.
int32_t BrimUsdStage_prototype_prim(const brimusd::Stage* stage, uint32_t prototype) {
  return prototype < stage->prototypes.size() ? stage->prototypes[prototype].root : -1;
}

uint32_t BrimUsdStage_foreign_reference_count(const brimusd::Stage* stage) {
  return uint32_t(stage->foreign_refs.size());
}

int BrimUsdStage_foreign_reference(const brimusd::Stage* stage, uint32_t index, BrimUsdForeignRefInfo* out) {
  if (index >= stage->foreign_refs.size() || !out) return 0;
  // The strings are borrowed from the stage's own record, so they need no freeing and end with the
  // stage.
  const BrimUsdForeignRef& f = stage->foreign_refs[index];
  *out = BrimUsdForeignRefInfo{f.prim, f.asset.c_str(), f.resolved.c_str(), f.target.c_str(), f.is_payload};
  return 1;
}

uint32_t BrimUsdStage_property_count(const brimusd::Stage* stage, int32_t prim) {
  return in_range(stage, prim) ? stage->prims[prim].property_count : 0;
}

uint32_t BrimUsdStage_property_name(const brimusd::Stage* stage, int32_t prim, uint32_t i) {
  if (!in_range(stage, prim) || i >= stage->prims[prim].property_count) return 0;
  return stage->properties[stage->prims[prim].first_property + i].name;
}

const BrimUsdProperty* BrimUsdStage_lookup_property(const brimusd::Stage* stage, int32_t prim, uint32_t name) {
  if (!in_range(stage, prim) || name == 0) return nullptr;
  const BrimUsdPrim& p = stage->prims[prim];
  const BrimUsdProperty* first = stage->properties.data() + p.first_property;
  // A short run is scanned by token id, which needs neither texts nor sorted names. 12 properties
  // are scanned; 13 are bisected.
  if (p.property_count <= kLinearPropertySearch) {
    for (uint32_t k = 0; k < p.property_count; ++k) {
      if (first[k].name == name) return first + k;
    }
    return nullptr;
  }
  // The run is sorted by name text, not by token id, so the bisection has to fetch the text of the
  // sought name and of every name it probes.
  const BrimUsdTokenTable* tokens = &stage->tables->tokens;
  uint32_t n_sought = 0;
  const char* sought = BrimUsdTokens_text(tokens, name, &n_sought);
  uint32_t lo = 0, hi = p.property_count;  // lowest position whose name is not less
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    uint32_t n = 0;
    const char* t = BrimUsdTokens_text(tokens, first[mid].name, &n);
    if (compare_texts(t, n, sought, n_sought) < 0) lo = mid + 1;
    else hi = mid;
  }
  // lo may equal the count when all names sort before the sought one, so the bound is tested
  // before the entry is read. Comparing ids is enough here, as the sought name is itself a token.
  return lo < p.property_count && first[lo].name == name ? first + lo : nullptr;
}

const BrimUsdProperty* BrimUsdStage_lookup_property_text(const brimusd::Stage* stage, int32_t prim, const char* text,
                                                       uint32_t length) {
  if (!stage || !in_range(stage, prim) || !text || length == 0) return nullptr;
  const BrimUsdPrim& p = stage->prims[prim];
  const BrimUsdProperty* first = stage->properties.data() + p.first_property;
  const BrimUsdTokenTable* tokens = &stage->tables->tokens;
  uint32_t lo = 0, hi = p.property_count;  // lowest position whose name is not less
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    uint32_t n = 0;
    const char* t = BrimUsdTokens_text(tokens, first[mid].name, &n);
    if (compare_texts(t, n, text, length) < 0) lo = mid + 1;
    else hi = mid;
  }
  // The bisection gives only the place where the text would belong. Past the end there is no entry
  // to read; otherwise the texts are compared once more, since there is no token id to test.
  if (lo >= p.property_count) return nullptr;
  uint32_t n = 0;
  const char* t = BrimUsdTokens_text(tokens, first[lo].name, &n);
  return compare_texts(t, n, text, length) == 0 ? first + lo : nullptr;
}

int BrimUsdStage_attribute_info(const brimusd::Stage* stage, int32_t prim, uint32_t name, BrimUsdAttributeInfo* out) {
  // The struct is cleared before the lookup, so a missing attribute leaves all zeros, element_size
  // included, instead of old contents.
  if (!out) return 0;
  *out = BrimUsdAttributeInfo{};
  const BrimUsdProperty* p = BrimUsdStage_lookup_property(stage, prim, name);
  if (!p) return 0;
  out->name = p->name;
  out->type_name = p->type_name;
  out->value_type = p->value_type;
  out->flags = p->flags;
  uint32_t n = 0;
  const char* type = BrimUsdTokens_text(&stage->tables->tokens, p->type_name, &n);
  // Arrayness is read off the type name's ending: "float3[]" has n = 8, with '[' at 6 and ']' at
  // 7. A name of just "[]" does not count, as n must exceed 2.
  out->is_array = n > 2 && type[n - 2] == '[' && type[n - 1] == ']' ? 1 : 0;
  BrimUsdStage_property_interpolation(stage, *p, &out->interpolation, &out->element_size);
  if (const BrimUsdFieldValue* v = strongest_field(stage, *p, kFieldColorSpace))
    BrimUsdFieldValue_as_token(v, &out->color_space);
  // Not strongest_field, because an opinion whose samples are empty or of another kind must be
  // passed over. With 0 samples in the strongest opinion and 24 in the next, the count is 24.
  for (uint32_t k = 0; k < p->opinion_count; ++k) {
    const BrimUsdOpinion& o = stage->property_opinions[p->first_opinion + k];
    const BrimUsdFieldValue* v = BrimUsdLayer_find_field(stage->layer(o.layer), o.record, kFieldTimeSamples);
    if (v && v->kind == kBrimUsdValueTimeSamples && v->count > 0) {
      out->time_sample_count = v->count;
      break;
    }
  }
  return 1;
}

// Both outputs are set to their defaults first, and each field is looked up separately, so
// interpolation may come from one layer and element size from another.
void BrimUsdStage_property_interpolation(const brimusd::Stage* stage, const BrimUsdProperty& p,
                                         uint32_t* interpolation, uint32_t* element_size) {
  *interpolation = 0;
  *element_size = 1;
  if (const BrimUsdFieldValue* v = strongest_field(stage, p, kFieldInterpolation))
    BrimUsdFieldValue_as_token(v, interpolation);
  double d = 0;
  if (const BrimUsdFieldValue* v = strongest_field(stage, p, kFieldElementSize)) {
    // The number is read as a double and cut toward zero, so an authored 2.9 gives 2.
    if (BrimUsdFieldValue_as_double(v, &d)) *element_size = uint32_t(BrimUsdValue_saturate_int(d));
  }
}

}  // namespace brim
