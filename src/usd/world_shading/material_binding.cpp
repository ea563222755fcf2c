// The binding search of a prim: the full, preview and all-purpose bindings
// in that order, each over the prim and its ancestors (out of instance
// prototypes through the chain), direct relationships and collections, and
// the strength an ancestor's binding claims over its descendants.
#include <algorithm>
#include <cstring>
#include <memory>

#include "usd/crate_values/crate_values.h"
#include "usd/world_shading/world_shading.h"

namespace brim {

namespace {

// The collection prefix begins with this one, so one scan over this range of property names meets
// every kind of collection binding.
constexpr const char kBindingPrefix[] = "material:binding:";
constexpr const char kCollectionPrefix[] = "material:binding:collection:";

// The length is tested first, so memcmp never reads past a text shorter than the prefix.
bool starts_with(const char* text, uint32_t length, const std::string& prefix) {
  return length >= prefix.size() && std::memcmp(text, prefix.data(), prefix.size()) == 0;
}

// Byte-wise, shorter first on a common prefix: the order of a prim's
// property names.
int compare_bytes(const char* a, uint32_t na, const char* b, uint32_t nb) {
  // Only the common length is compared, and the lengths break a tie: "ab" against "abc" gives -1.
  const int c = std::memcmp(a, b, na < nb ? na : nb);
  return c != 0 ? c : (na < nb ? -1 : na > nb ? 1 : 0);
}

// Sets *length even when the property has no text, which then reads as the empty string.
const char* property_text(const brimusd::Stage* stage, int32_t prim, uint32_t i, uint32_t* length) {
  const char* text = BrimUsdStage_token_text(stage, BrimUsdStage_property_name(stage, prim, i));
  if (!text) text = "";
  *length = uint32_t(std::strlen(text));
  return text;
}

}  // namespace

// Answers false for a missing relationship or metadata field, so a binding is weak unless its prim
// says otherwise. The tokens are tested for 0 first, because a 0 on both sides would compare equal
// further down.
bool BrimUsdWorld_binding_is_stronger(BrimUsdWorldContext* context, int32_t prim, uint32_t relationship) {
  const BrimUsdWorldTokens& tk = context->tokens;
  if (relationship == 0 || tk.bindMaterialAs == 0 || tk.strongerThanDescendants == 0) return false;
  BrimUsdValue v;
  if (BrimUsdStage_read_property_field(context->stage, prim, relationship, tk.bindMaterialAs, &v) != 1) return false;
  // Only a single, unblocked token or string counts. Both types hold a token number, so the test
  // below compares numbers and needs no text.
  if ((v.value_type != kBrimUsdTypeToken && v.value_type != kBrimUsdTypeString) ||
      (v.flags & (kBrimUsdValueFlagArray | kBrimUsdValueFlagBlocked)) || !v.data)
    return false;
  uint32_t token = 0;
  std::memcpy(&token, v.data, sizeof token);
  return token == tk.strongerThanDescendants;
}

// Swaps the first path element, the prototype root, for the path of the instance that uses it. The
// recursion does the same for nested instances. With the chain prim at "/World/Chair",
// "/Proto/Geom/Leg" becomes "/World/Chair/Geom/Leg".
std::string BrimUsdWorld_instance_path(BrimUsdWorldContext* context, int32_t prim, const BrimUsdInstanceChain* chain) {
  const std::string own = BrimUsdWorld_prim_path_text(context, prim);
  if (!chain) return own;
  // The search starts at 1 to pass over the leading slash. The prototype root itself, "/Proto",
  // has no second slash, so its suffix is empty and the result is just the instance's path.
  const size_t second = own.size() >= 2 ? own.find('/', 1) : std::string::npos;
  const std::string suffix = second == std::string::npos ? std::string() : own.substr(second);
  return BrimUsdWorld_instance_path(context, chain->prim, chain->next) + suffix;
}

namespace {

// Gathers the properties of a collection into a form that can be tested against many paths.
// Properties that are not authored leave their defaults: empty lists, no includeRoot, and
// descendants counted along with the listed paths.
BrimUsdCollectionRule read_collection_rule(BrimUsdWorldContext* context, int32_t prim, const std::string& collection) {
  BrimUsdCollectionRule rule;
  brimusd::Stage* stage = context->stage;
  BrimUsdWorld_relationship_paths(stage, prim, (collection + ":includes").c_str(), &rule.includes);
  BrimUsdWorld_relationship_paths(stage, prim, (collection + ":excludes").c_str(), &rule.excludes);
  const uint32_t token =
      BrimUsdWorld_read_token(context, prim, BrimUsdStage_find_token(stage, (collection + ":expansionRule").c_str()));
  const char* text = token ? BrimUsdStage_token_text(stage, token) : nullptr;
  // Any other expansion rule, or none, lets a listed path cover its descendants too.
  rule.explicit_only = text && std::strcmp(text, "explicitOnly") == 0;
  float include_root = 0.0f;
  BrimUsdWorld_read_float(context, prim, BrimUsdStage_find_token(stage, (collection + ":includeRoot").c_str()),
                          &include_root);
  // The flag is read through the float reader, so it starts at 0 and anything above one half
  // counts as true.
  rule.include_root = include_root > 0.5f;
  rule.include_set.insert(rule.includes.begin(), rule.includes.end());
  rule.exclude_set.insert(rule.excludes.begin(), rule.excludes.end());
  // Marks which path lengths occur in each list, so that best_score can pass over lengths no
  // pattern has without building or hashing a string. With "/World" as the only entry the table
  // has seven elements, and only element 6 is 1.
  for (auto [list, lengths] : {std::pair{&rule.includes, &rule.include_lengths}, {&rule.excludes, &rule.exclude_lengths}})
    for (const std::string& t : *list) {
      // The table must reach index t.size(), hence the + 1; the new elements are 0.
      if (lengths->size() <= t.size()) lengths->resize(t.size() + 1, 0);
      (*lengths)[t.size()] = 1;
    }
  return rule;
}

// A rule is read once per prim and collection token and then answered from the context. Opinions
// that change afterwards are not seen while the entry stays there.
const BrimUsdCollectionRule& collection_rule(BrimUsdWorldContext* context, int32_t prim, uint32_t token,
                                             const std::string& collection) {
  // The prim fills the upper 32 bits and the token the lower, so two pairs cannot share a key:
  // prim 5 with token 7 gives 0x0000000500000007.
  const uint64_t key = (uint64_t(uint32_t(prim)) << 32) | token;
  auto it = context->collection_rules.find(key);
  if (it == context->collection_rules.end())
    it = context->collection_rules.emplace(key, read_collection_rule(context, prim, collection)).first;
  return it->second;
}

// The best score of any pattern in the set: the path itself (its length
// + 1), else its longest ancestor (its length), else "/" (1); with
// explicitOnly only the path itself counts.
uint64_t best_score(const std::unordered_set<std::string>& set, const std::vector<uint8_t>& lengths,
                    const std::string& x, bool explicit_only) {
  if (set.empty()) return 0;
  // The table answers first, and cheaply; a marked length only means that some pattern is that
  // long, so the set still has to confirm the text.
  auto has = [&](size_t n) { return n < lengths.size() && lengths[n]; };
  // The + 1 puts an exact match above any ancestor, whose score is at most the path's length less
  // one.
  if (has(x.size()) && set.count(x)) return x.size() + 1;
  if (explicit_only) return 0;
  std::string prefix;
  // Runs from the longest possible ancestor down to p = 1, and the bound keeps both x[p] and
  // lengths[p] in range. For "/World/Geom/Mesh" and the pattern "/World", p starts at 6, where the
  // path has a slash and the length is marked, so the score is 6.
  for (size_t p = std::min(x.size(), lengths.size()); p-- > 1;) {
    if (x[p] != '/' || !lengths[p]) continue;
    prefix.assign(x, 0, p);
    if (set.count(prefix)) return p;
  }
  // No cut at a slash yields the root path, so it is asked for on its own, after every longer
  // ancestor has failed.
  return has(1) && set.count("/") ? 1 : 0;
}

// The closer pattern wins, and a tie goes to the exclude. With "/World" included (6) and
// "/World/Geom" excluded (11), "/World/Geom/Mesh" is out; including that mesh by name scores 17
// and brings it back.
bool rule_includes(const BrimUsdCollectionRule& rule, const std::string& path) {
  // includeRoot counts like a "/" in the includes, the weakest score there is, and it holds under
  // explicitOnly as well.
  const uint64_t inc = std::max<uint64_t>(rule.include_root ? 1 : 0,
                                          best_score(rule.include_set, rule.include_lengths, path, rule.explicit_only));
  return inc > 0 && inc > best_score(rule.exclude_set, rule.exclude_lengths, path, rule.explicit_only);
}

// The name prefixes a purpose's collection bindings are written with.
struct BindingPrefixes {
  // The order of these members matters: they are initialized as declared, and the last two are
  // built from the first two. For "full" they become "material:binding:full:collection:" and
  // "material:binding:collection:full:".
  std::string binding, all, with_purpose_a, with_purpose_b;
  bool all_purposes;
  explicit BindingPrefixes(const std::string& p)
      : binding(kBindingPrefix),
        all(kCollectionPrefix),
        with_purpose_a(binding + p + ":collection:"),
        with_purpose_b(all + p + ":"),
        all_purposes(p.empty()) {}
};

// The prefixes of the three purposes the search asks for are made once;
// any other purpose gets its own in the caller's holder.
const BindingPrefixes& prefixes_of(const char* purpose, std::unique_ptr<BindingPrefixes>* holder) {
  // A reference to one of these stays valid for good. A reference to any other purpose's prefixes
  // lives only as long as the caller's holder, so the holder must outlast its use.
  static const BindingPrefixes all_purposes(""), full("full"), preview("preview");
  const char* p = purpose ? purpose : "";
  if (!*p) return all_purposes;
  if (std::strcmp(p, "full") == 0) return full;
  if (std::strcmp(p, "preview") == 0) return preview;
  *holder = std::make_unique<BindingPrefixes>(p);
  return **holder;
}

// The collection bindings of a prim for a purpose, in property order.
std::vector<BrimUsdCollectionBindingEntry> read_collection_entries(BrimUsdWorldContext* context, int32_t walk_prim,
                                                                   const BindingPrefixes& prefixes) {
  std::vector<BrimUsdCollectionBindingEntry> entries;
  brimusd::Stage* stage = context->stage;
  const std::string& binding = prefixes.binding;
  const std::string& all = prefixes.all;
  const std::string& with_purpose_a = prefixes.with_purpose_a;
  const std::string& with_purpose_b = prefixes.with_purpose_b;
  const uint32_t count = BrimUsdStage_property_count(stage, walk_prim);
  // Finds the first name not below the binding prefix by halving the range. This relies on the
  // stage giving property names in byte order.
  uint32_t lo = 0, hi = count;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    uint32_t n = 0;
    const char* t = property_text(stage, walk_prim, mid, &n);
    if (compare_bytes(t, n, binding.data(), uint32_t(binding.size())) < 0) lo = mid + 1;
    else hi = mid;
  }
  for (uint32_t i = lo; i < count; ++i) {
    uint32_t n = 0;
    const char* name = property_text(stage, walk_prim, i, &n);
    // Names with a common prefix stand next to each other in that order, so the first one without
    // it ends the scan.
    if (!starts_with(name, n, binding)) break;
    bool accept;
    if (prefixes.all_purposes) {
      accept = starts_with(name, n, all);
      if (accept) {
        // Names under "full:" and "preview:" belong to those purposes and are left to their own
        // searches. A binding whose name is just "full", with no colon after it, stays an
        // all-purpose one.
        const char* rest = name + all.size();
        const uint32_t nr = n - uint32_t(all.size());
        accept = !starts_with(rest, nr, "full:") && !starts_with(rest, nr, "preview:");
      }
    } else {
      accept = starts_with(name, n, with_purpose_a) || starts_with(name, n, with_purpose_b);
    }
    if (!accept) continue;
    const uint32_t relationship = BrimUsdStage_property_name(stage, walk_prim, i);
    const BrimUsdTarget* targets = nullptr;
    const uint64_t nt = BrimUsdStage_relationship_targets(stage, walk_prim, relationship, &targets);
    // The first target names the collection, as a property of an existing prim, and the second the
    // material. The material's prim may be missing here; BrimUsdWorld_material_index deals with
    // that.
    if (nt < 2 || targets[0].prim == -1 || targets[0].property == 0) continue;
    entries.push_back({targets[0].prim, targets[0].property, targets[1],
                       uint8_t(BrimUsdWorld_binding_is_stronger(context, walk_prim, relationship))});
  }
  return entries;
}

// Collects what one prim says about one purpose, independent of the prim being resolved, so that
// the result can be shared by all its descendants. A relationship of 0 leaves the direct binding
// out.
BrimUsdBindingSite read_site(BrimUsdWorldContext* context, int32_t prim, const BindingPrefixes& prefixes,
                             uint32_t relationship) {
  BrimUsdBindingSite site;
  site.collections = read_collection_entries(context, prim, prefixes);
  const BrimUsdTarget* targets = nullptr;
  // Only the first target counts. A relationship without targets leaves has_direct unset, so the
  // search goes on as if it were not there.
  if (relationship != 0 && BrimUsdStage_relationship_targets(context->stage, prim, relationship, &targets) > 0) {
    site.has_direct = 1;
    site.direct = targets[0];
    site.direct_stronger = uint8_t(BrimUsdWorld_binding_is_stronger(context, prim, relationship));
  }
  return site;
}

// Sites of the three purposes the search knows are kept; any other purpose
// is read each time.
constexpr uint64_t kNoSiteKey = ~uint64_t{0};
// Packs the prim into bits 32 to 63, the purpose into bits 30 and 31 and the relationship below
// them. Prim 5, "preview" and relationship 9 give 0x0000000580000009.
uint64_t site_key(int32_t prim, const char* purpose, uint32_t relationship) {
  const char* p = purpose ? purpose : "";
  const uint64_t kind = !*p ? 0 : std::strcmp(p, "full") == 0 ? 1 : std::strcmp(p, "preview") == 0 ? 2 : 3;
  // A relationship of 2^30 or more would run into the purpose bits, so it gets no key. Purpose 3
  // never enters a key either, which keeps the all-ones value free to mean "do not keep".
  if (kind == 3 || relationship >= (1u << 30)) return kNoSiteKey;
  return (uint64_t(uint32_t(prim)) << 32) | (kind << 30) | relationship;
}

// The result may be the caller's scratch, so it holds only until the next call with the same
// scratch.
const BrimUsdBindingSite& binding_site(BrimUsdWorldContext* context, int32_t prim, const char* purpose,
                                       const BindingPrefixes& prefixes, uint32_t relationship,
                                       BrimUsdBindingSite* scratch) {
  const uint64_t key = site_key(prim, purpose, relationship);
  if (key == kNoSiteKey) return *scratch = read_site(context, prim, prefixes, relationship);
  auto it = context->binding_sites.find(key);
  if (it == context->binding_sites.end())
    it = context->binding_sites.emplace(key, read_site(context, prim, prefixes, relationship)).first;
  return it->second;
}

// The first collection of the site that holds the resolved prim.
bool site_collection_binding(BrimUsdWorldContext* context, const BrimUsdBindingSite& site, int32_t resolved_prim,
                             const BrimUsdInstanceChain* chain, std::string* path, bool* stronger,
                             BrimUsdTarget* out) {
  for (const BrimUsdCollectionBindingEntry& e : site.collections) {
    // The path is built only when a site has collections and is then handed back through the
    // argument, so one search builds it once however many ancestors it visits.
    if (path->empty()) *path = BrimUsdWorld_instance_path(context, resolved_prim, chain);
    const char* name = BrimUsdStage_token_text(context->stage, e.collection);
    if (rule_includes(collection_rule(context, e.collection_prim, e.collection, name ? name : ""), *path)) {
      *stronger = e.stronger != 0;
      *out = e.material;
      return true;
    }
  }
  return false;
}

}  // namespace

// Tests a path against one collection by name. A name the stage has no token for cannot form a
// cache key, so its rule is read afresh and discarded.
bool BrimUsdWorld_collection_includes(BrimUsdWorldContext* context, int32_t collection_prim,
                                      const std::string& collection, const std::string& path) {
  const uint32_t token = BrimUsdStage_find_token(context->stage, collection.c_str());
  if (token == 0) return rule_includes(read_collection_rule(context, collection_prim, collection), path);
  return rule_includes(collection_rule(context, collection_prim, token, collection), path);
}

// Looks at the collections of one prim only, without its ancestors. Relationship 0 keeps direct
// bindings out of the site. On false, *stronger and *out are left as they were.
bool BrimUsdWorld_collection_binding(BrimUsdWorldContext* context, int32_t walk_prim, const char* purpose,
                                     int32_t resolved_prim, const BrimUsdInstanceChain* chain, std::string* path,
                                     bool* stronger, BrimUsdTarget* out) {
  BrimUsdBindingSite scratch;
  std::unique_ptr<BindingPrefixes> own;
  const BindingPrefixes& prefixes = prefixes_of(purpose, &own);
  const BrimUsdBindingSite& site = binding_site(context, walk_prim, purpose, prefixes, 0, &scratch);
  return site_collection_binding(context, site, resolved_prim, chain, path, stronger, out);
}

// Walks from the prim to the root and keeps the nearest binding, unless an ancestor's is marked
// stronger. With A on the mesh, a stronger B on its parent and a weak C above, B wins; were C
// stronger too, C would win, being the last one met.
bool BrimUsdWorld_find_binding(BrimUsdWorldContext* context, int32_t prim, const BrimUsdInstanceChain* chain,
                               uint32_t relationship, const char* purpose, BrimUsdTarget* out) {
  brimusd::Stage* stage = context->stage;
  bool found = false;
  BrimUsdTarget result{};
  std::string path;  // the resolved prim's path, made on first need
  const BrimUsdInstanceChain* walk_chain = chain;
  BrimUsdBindingSite scratch;
  std::unique_ptr<BindingPrefixes> own;
  const BindingPrefixes& prefixes = prefixes_of(purpose, &own);
  int32_t c = prim;
  // Prim 0 and -1 both end the walk, and neither is asked for bindings.
  while (c != -1 && c != 0) {
    // A prototype root is left for the instance prim before its own bindings are read. The
    // instance is then tested in turn, as it may itself be a prototype root. With the chain used
    // up, the root is treated like any other prim.
    if ((BrimUsdStage_prim_flags(stage, c) & kBrimUsdPrimPrototypeRoot) && walk_chain) {
      c = walk_chain->prim;
      walk_chain = walk_chain->next;
      continue;
    }
    // Ancestors are met again by their other descendants; the prim itself
    // rarely is, so its own bindings are read without keeping them.
    const BrimUsdBindingSite& site = c == prim ? (scratch = read_site(context, c, prefixes, relationship))
                                               : binding_site(context, c, purpose, prefixes, relationship, &scratch);
    if (context->collection_bindings) {
      BrimUsdTarget target{};
      bool stronger = false;
      // Strength is known only once a collection matches, so the match runs even when a binding
      // was already found. The first matching collection of the prim decides; later ones are not
      // asked.
      if (site_collection_binding(context, site, prim, chain, &path, &stronger, &target) && (!found || stronger)) {
        result = target;
        found = true;
      }
    }
    // Coming after the collections, a direct binding on the same prim replaces a collection match
    // only when it is marked stronger.
    if (site.has_direct && (!found || site.direct_stronger)) {
      result = site.direct;
      found = true;
    }
    c = BrimUsdStage_prim_parent(stage, c);
  }
  // The caller's target is written only on success, and out may be null when just the answer
  // matters.
  if (found && out) *out = result;
  return found;
}

// The first purpose with a binding anywhere up the tree ends the search: a "full" binding on a
// distant ancestor comes before a "preview" one on the prim itself. Returns a slot index, or -1
// when nothing is bound or the target yields no slot.
int32_t BrimUsdWorld_bound_material(BrimUsdWorldContext* context, int32_t prim, const BrimUsdInstanceChain* chain) {
  const BrimUsdWorldTokens& tk = context->tokens;
  BrimUsdTarget target{};
  if (BrimUsdWorld_find_binding(context, prim, chain, tk.material_binding_full, "full", &target) ||
      BrimUsdWorld_find_binding(context, prim, chain, tk.material_binding_preview, "preview", &target) ||
      BrimUsdWorld_find_binding(context, prim, chain, tk.material_binding, "", &target))
    return BrimUsdWorld_material_index(context, &target);
  return -1;
}

}  // namespace brim
