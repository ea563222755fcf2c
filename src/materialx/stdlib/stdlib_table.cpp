// The standard node table and the lookups that read it.
#include <mutex>

#include "materialx/stdlib/stdlib.h"
#include "materialx/stdlib/stdlib_internal.h"

namespace brim {

namespace {

constexpr std::string_view kPrimvarReader = "UsdPrimvarReader";

// Type suffixes of nodedef names, in the order they are tried.
constexpr std::string_view kNodedefTypes[] = {
    "color3",  "color4",   "vector2",       "vector3",            "vector4",      "float",       "integer",
    "boolean", "string",   "filename",      "matrix33",           "matrix44",     "surfaceshader",
    "displacementshader",  "volumeshader",  "lightshader",        "bsdf",         "edf",
    "vdf",     "multioutput", "material"};

bool Starts_with(std::string_view s, std::string_view p) { return s.size() >= p.size() && s.substr(0, p.size()) == p; }
bool Ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// Null means the category is not in the table, while a pointer to an empty vector means it is
// known but has no rows. The key is copied because the map is keyed by std::string.
const std::vector<const MtlxStdInput*>* Table_rows(std::string_view category) {
  const MtlxStdTable& t = Mtlx_stdlib_table();
  const auto it = t.find(std::string(category));
  return it == t.end() ? nullptr : &it->second;
}

}  // namespace

const MtlxStdTable& Mtlx_stdlib_table() {
  static std::once_flag once;
  static MtlxStdTable* table = nullptr;
  // Threads that arrive during the first build wait here until it finishes, so none of them sees a
  // half-filled table.
  std::call_once(once, [] {
    // Never freed: lookups may run during static destruction.
    table = new MtlxStdTable();
    // Appending keeps the rows of a category in table order, which Mtlx_stdlib_default relies on
    // when it takes the first match. The table holds pointers into the static rows, not copies.
    for (size_t i = 0; i < kMtlxStdRowCount; ++i) (*table)[kMtlxStdRows[i].node].push_back(&kMtlxStdRows[i]);
    // try_emplace adds an empty row list and leaves a category that already has rows untouched.
    for (size_t i = 0; i < kMtlxStdExtraCategoryCount; ++i) table->try_emplace(kMtlxStdExtraCategories[i]);
  });
  return *table;
}

bool Mtlx_is_known_category(std::string_view category) {
  return Starts_with(category, kPrimvarReader) || Table_rows(category) != nullptr;
}

const char* Mtlx_stdlib_default(std::string_view category, std::string_view input, std::string* type) {
  if (Starts_with(category, kPrimvarReader)) category = kPrimvarReader;
  const auto* rows = Table_rows(category);
  if (!rows) return nullptr;
  for (const MtlxStdInput* r : *rows) {
    if (input == r->input) {
      if (type) *type = r->type;
      // An empty text here means the row exists without a constant default, so callers must tell
      // it apart from null.
      return r->default_value;
    }
  }
  return nullptr;
}

bool Mtlx_parse_nodedef_name(std::string_view name, std::string* category, std::string* type) {
  if (!Starts_with(name, "ND_")) {
    if (category) *category = std::string(name);
    if (type) type->clear();
    return Mtlx_is_known_category(name);
  }
  const std::string_view rest = name.substr(3);
  std::string_view cat;
  for (const auto& [key, rows] : Mtlx_stdlib_table()) {
    (void)rows;
    // Only a strictly longer key can replace the current one, so the unordered iteration order
    // doesn't affect the result.
    if (key.size() <= cat.size() || !Starts_with(rest, key)) continue;
    // The key must end at the end of the name or at an underscore, so a key "mix" would not match
    // "mixer_float".
    if (rest.size() == key.size() || rest[key.size()] == '_') cat = rest.substr(0, key.size());
  }
  if (cat.empty()) {
    cat = rest;
    // Each pass cuts one suffix and starts again: "foo_color3_float" becomes "foo_color3", then
    // "foo".
    for (bool cut = true; cut;) {
      cut = false;
      for (std::string_view suffix : kNodedefTypes) {
        // The size test keeps at least one character in front of the underscore, so the category
        // can't shrink to nothing.
        if (cat.size() > suffix.size() + 1 && Ends_with(cat, suffix) && cat[cat.size() - suffix.size() - 1] == '_') {
          cat = cat.substr(0, cat.size() - suffix.size() - 1);
          cut = true;
          break;
        }
      }
    }
  }
  if (category) *category = std::string(cat);
  if (type) {
    type->clear();
    // The type is all that follows the category and must equal one suffix exactly. After "foo" was
    // cut from "foo_color3_float" the remainder is "color3_float", which matches none, so the type
    // stays empty.
    if (rest.size() > cat.size() + 1) {
      const std::string_view t = rest.substr(cat.size() + 1);
      for (std::string_view suffix : kNodedefTypes) {
        if (t != suffix) continue;
        if (t == "bsdf") {
          *type = "BSDF";
        } else if (t == "edf") {
          *type = "EDF";
        } else if (t == "vdf") {
          *type = "VDF";
        } else {
          *type = std::string(t);
        }
        break;
      }
    }
  }
  return true;
}

}  // namespace brim
