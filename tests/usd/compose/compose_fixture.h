// Stages composed in tests: small layers written to a folder, opened,
// prefetched and composed, a text form of the composed records for
// comparisons (ids differ between runs, texts do not), and the invariants
// every composed stage keeps.
#pragma once

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/fileio/fileio.h"
#include "usd/compose/compose.h"
#include "usd/open/open.h"
#include "support/temp_path.h"

namespace brim {

// BRIM_USD_TESTDATA has to expand to a string; the result is not checked for existence.
inline std::string compose_testdata(const std::string& name) { return std::string(BRIM_USD_TESTDATA) + "/" + name; }

// A folder of small layers written for one test.
struct ComposeFolder {
  // Cleaned path with one slash put back at the end, so a file name can be appended directly.
  // Tests also build expected message texts from it.
  std::string root;
  // The name becomes part of the folder path, so two tests with the same name would write into the
  // same folder.
  explicit ComposeFolder(const std::string& name)
      : root(BrimUsdPath_clean(::brim::test::Temp_path("usd_compose_") + name) + "/") {
    EXPECT_EQ(BrimPath_create_directories(root.c_str()), 1);
  }
  // Writes one file and returns its cleaned path, the form in which tests compare layer
  // identifiers and messages. The name may hold folders, as in "dir.old/file", because the file's
  // parent folders are created first. A failed write is recorded but does not stop the test, and
  // the path is returned all the same.
  std::string put(const std::string& name, const std::string& text) const {
    const std::string path = root + name;
    EXPECT_EQ(BrimPath_create_directories(BrimUsdPath_dirname(path).c_str()), 1);
    EXPECT_EQ(BrimFileIO_write_file(path.c_str(), text.data(), text.size()), 1);
    return BrimUsdPath_clean(path);
  }
};

// The constructor runs the whole sequence of options, open, prefetch and compose; the methods
// after it just read the finished stage. Ids and indexes they return belong to this stage and mean
// nothing in another one.
struct ComposedStage {
  std::unique_ptr<brimusd::Stage> stage = std::make_unique<brimusd::Stage>();
  // Stays false when the root layer fails to open, so asserting composed covers the open as well.
  bool composed = false;
  bool opened = false;

  explicit ComposedStage(const std::string& root, const BrimUsdStageOptions* options = nullptr) {
    // The options have to be in place before the open so that the later steps run under them.
    BrimUsdStage_apply_options(stage.get(), options);
    opened = BrimUsdLayer_open(stage.get(), root, stage->tables->serial) == 0;
    if (!opened) return;
    BrimUsdStage_prefetch_layers(stage.get(), 0);
    composed = BrimUsdCompose_run(stage.get());
  }

  std::string path_text(uint32_t path) const {
    return BrimUsdPaths_to_string(&stage->tables->paths, &stage->tables->tokens, path);
  }
  std::string token(uint32_t id) const {
    // The text is copied by length, so it does not depend on a terminator.
    uint32_t n = 0;
    const char* t = BrimUsdTokens_text(&stage->tables->tokens, id, &n);
    return std::string(t, n);
  }
  // The prim at a path text; -1 when there is none.
  int32_t prim(const std::string& text) const {
    // A path may be in the path table with no prim composed there, so the answer comes from
    // prim_by_path and not from the path id alone.
    const uint32_t p = BrimUsdPaths_find_absolute(&stage->tables->paths, &stage->tables->tokens, text.c_str());
    auto it = stage->prim_by_path.find(p);
    return it == stage->prim_by_path.end() ? -1 : int32_t(it->second);
  }
  // Points into stage->prims, so it lives no longer than this object; null when the path has no
  // prim.
  const BrimUsdPrim* prim_record(const std::string& text) const {
    const int32_t i = prim(text);
    return i < 0 ? nullptr : &stage->prims[i];
  }
  std::string type_of(const std::string& text) const {
    const BrimUsdPrim* p = prim_record(text);
    return p ? token(p->type_name) : "<no prim>";
  }
  // A missing prim reads as having all bits set, so a check that a flag is clear fails instead of
  // passing unnoticed.
  uint32_t flags_of(const std::string& text) const {
    const BrimUsdPrim* p = prim_record(text);
    return p ? p->flags : 0xFFFFFFFFu;
  }
  // Child names in child order, space separated.
  std::string children_of(const std::string& text) const {
    const BrimUsdPrim* p = prim_record(text);
    if (!p) return "<no prim>";
    std::string out;
    // Siblings are linked by index into stage->prims; a negative index ends the chain.
    for (int32_t c = p->first_child; c >= 0; c = stage->prims[c].next_sibling)
      out += (out.empty() ? "" : " ") + token(stage->prims[c].name);
    return out;
  }
  // Searches the prim's slice of stage->properties and compares names as text. Null stands for a
  // missing prim as well as a missing property, so a test for absence should check the prim
  // separately.
  const BrimUsdProperty* property(const std::string& prim_text, const std::string& name) const {
    const BrimUsdPrim* p = prim_record(prim_text);
    if (!p) return nullptr;
    for (uint32_t k = 0; k < p->property_count; ++k) {
      const BrimUsdProperty& q = stage->properties[p->first_property + k];
      if (token(q.name) == name) return &q;
    }
    return nullptr;
  }
  // The strongest "default" of a property as text: a number, or numbers
  // in parentheses for a float array's first three elements.
  std::string value(const std::string& prim_text, const std::string& name) const {
    const BrimUsdProperty* q = property(prim_text, name);
    if (!q) return "<no property>";
    // 7 is the length of "default".
    const uint32_t field = BrimUsdTokens_find(&stage->tables->tokens, "default", 7);
    // Opinions run from strongest to weakest, so the first one that holds the field decides. When
    // an inherited class says 1 and a referenced layer says 4, the loop returns "1" and does not
    // reach the 4.
    for (uint32_t k = 0; k < q->opinion_count; ++k) {
      const BrimUsdOpinion& o = stage->property_opinions[q->first_opinion + k];
      const BrimUsdLayer* layer = stage->layer(o.layer);
      const BrimUsdFieldValue* v = BrimUsdLayer_find_field(layer, o.record, field);
      if (!v) continue;
      double d = 0;
      char buf[64];
      if (BrimUsdFieldValue_as_double(v, &d)) {
        // %g drops trailing zeros, so a double of 1.0 compares as "1".
        std::snprintf(buf, sizeof buf, "%g", d);
        return buf;
      }
      if (v->kind == kBrimUsdValueArray && v->payload.pointer && v->count >= 1) {
        const float* f = static_cast<const float*>(v->payload.pointer);
        std::snprintf(buf, sizeof buf, "(%g, %g, %g)", f[0], f[1], f[2]);
        return buf;
      }
      // A value of another kind still ends the search: a stronger opinion must not be passed over
      // for a weaker one that happens to be printable.
      return "<value kind " + std::to_string(v->kind) + ">";
    }
    return "<no default>";
  }

  // Everything composition decides, as text: ids differ between runs.
  std::string dump() const {
    // Prims are written in array order with their slices of the shared arrays, followed by
    // prototypes and foreign references. Two stages can then be compared as plain strings, and a
    // difference in order counts as a difference.
    std::string out;
    char buf[160];
    const brimusd::Stage& s = *stage;
    for (size_t i = 0; i < s.prims.size(); ++i) {
      const BrimUsdPrim& p = s.prims[i];
      std::snprintf(buf, sizeof buf, " specifier=%u flags=%x depth=%u sub=%u children=%u proto=%d parent=%d\n", p.specifier,
                    p.flags, p.depth, p.subtree_size, p.child_count, p.prototype, p.parent);
      out += path_text(p.path) + " type=" + token(p.type_name) + " kind=" + token(p.kind) + buf;
      for (uint32_t k = 0; k < p.opinion_count; ++k) {
        const BrimUsdOpinion& o = s.prim_opinions[p.first_opinion + k];
        const BrimUsdNode& n = s.nodes[o.node];
        // %g keeps six significant digits, so offsets that differ beyond that give the same text.
        std::snprintf(buf, sizeof buf, " arc=%u off=%g scale=%g", n.arc_type, o.offset, o.scale);
        out += "  op " + s.layer(o.layer)->identifier + " " + path_text(n.site_path) + buf + "\n";
      }
      for (uint32_t k = 0; k < p.api_schema_count; ++k) out += "  api " + token(s.api_schemas[p.first_api_schema + k]) + "\n";
      for (uint32_t k = 0; k < p.variant_selection_count; ++k) {
        // Selections are stored as pairs of tokens, the set and then its choice, and
        // first_variant_selection counts tokens. With a first of 4, the pair for k = 1 is at 6 and
        // 7.
        out += "  variant " + token(s.variant_selections[p.first_variant_selection + 2 * k]) + "=" +
               token(s.variant_selections[p.first_variant_selection + 2 * k + 1]) + "\n";
      }
      for (uint32_t k = 0; k < p.property_count; ++k) {
        const BrimUsdProperty& q = s.properties[p.first_property + k];
        std::snprintf(buf, sizeof buf, " flags=%x value_type=%u opinions=%u", q.flags, q.value_type, q.opinion_count);
        out += "  prop " + token(q.name) + " " + token(q.type_name) + buf + "\n";
        for (uint32_t m = 0; m < q.opinion_count; ++m) {
          const BrimUsdOpinion& o = s.property_opinions[q.first_opinion + m];
          std::snprintf(buf, sizeof buf, " off=%g scale=%g\n", o.offset, o.scale);
          out += "    " + s.layer(o.layer)->identifier + buf;
        }
      }
    }
    for (const BrimUsdPrototype& p : s.prototypes) {
      out += "prototype " + path_text(p.path) + " root=" + std::to_string(p.root) + " instances";
      for (uint32_t i : p.instances) out += " " + path_text(s.prims[i].path);
      out += "\n";
    }
    for (const BrimUsdForeignRef& f : s.foreign_refs) {
      out += "foreign " + std::to_string(f.prim) + " " + f.asset + " " + f.resolved + " " + f.target + " " +
             std::to_string(f.is_payload) + "\n";
    }
    out += "stage tree " + std::to_string(s.stage_tree_prim_count) + "\n";
    return out;
  }

  // The invariants of the composed arrays; failures name the prim.
  void check_invariants() const {
    // Prims are stored parent first, and a subtree is the index range from i up to i +
    // subtree_size. The checks below rest on that layout. The function returns void because the
    // ASSERT macros leave it with a plain return.
    const brimusd::Stage& s = *stage;
    ASSERT_FALSE(s.prims.empty());
    EXPECT_EQ(s.prims[0].path, 0u);
    EXPECT_EQ(s.prims[0].parent, -1);
    EXPECT_LE(s.stage_tree_prim_count, s.prims.size());
    EXPECT_EQ(s.prims[0].subtree_size, s.stage_tree_prim_count);
    // Running totals of the slices seen so far. Each prim's first index must equal the total, so
    // slices follow one another without gap or overlap; the comparison with the array sizes after
    // the loop shows that nothing is left over.
    uint32_t next_opinion = 0, next_property = 0, next_property_opinion = 0;
    for (size_t i = 0; i < s.prims.size(); ++i) {
      const BrimUsdPrim& p = s.prims[i];
      SCOPED_TRACE(path_text(p.path));
      EXPECT_GE(p.subtree_size, 1u);
      EXPECT_LE(i + p.subtree_size, s.prims.size());
      if (p.parent >= 0) {
        EXPECT_LT(size_t(p.parent), i);
        const BrimUsdPrim& up = s.prims[p.parent];
        // A parent at 3 with subtree size 5 covers 3 to 7, so a child at 5 may span at most three
        // prims.
        EXPECT_LE(i + p.subtree_size, size_t(p.parent) + up.subtree_size) << "subtree leaves its parent's range";
        EXPECT_EQ(p.depth, up.depth + 1);
      } else if (i != 0) {
        // Apart from the root at index 0, a prim without a parent has to be the root of a
        // prototype and lie beyond the stage tree.
        EXPECT_TRUE(p.flags & kBrimUsdPrimPrototypeRoot);
        EXPECT_GE(i, s.stage_tree_prim_count);
        EXPECT_EQ(p.depth, 1u);
      }
      // Children: the first is the next index, each subtree follows the last.
      uint32_t count = 0;
      // For a prim at 2 whose children have subtree sizes 3 and 1, the children must be at 3 and
      // 6, and expect ends at 7, which is 2 + 5. Without children it stays at i + 1, which forces
      // a subtree size of 1.
      size_t expect = i + 1;
      for (int32_t c = p.first_child; c >= 0; c = s.prims[c].next_sibling) {
        EXPECT_EQ(size_t(c), expect);
        EXPECT_EQ(s.prims[c].parent, int32_t(i));
        expect = size_t(c) + s.prims[c].subtree_size;
        ++count;
      }
      EXPECT_EQ(count, p.child_count);
      EXPECT_EQ(expect, i + p.subtree_size);
      // An instance is a leaf in the array, with no descendants stored below it.
      if (p.flags & kBrimUsdPrimInstance) {
        EXPECT_EQ(p.subtree_size, 1u);
      }
      // Opinions: contiguous, in prim order, nodes in strength order.
      EXPECT_EQ(p.first_opinion, next_opinion);
      next_opinion += p.opinion_count;
      // Equal nodes are allowed, since several layers can give opinions at one node.
      for (uint32_t k = 1; k < p.opinion_count; ++k)
        EXPECT_LE(s.prim_opinions[p.first_opinion + k - 1].node, s.prim_opinions[p.first_opinion + k].node);
      std::vector<uint32_t> nodes;
      for (uint32_t k = 0; k < p.opinion_count; ++k) nodes.push_back(s.prim_opinions[p.first_opinion + k].node);
      // Properties: contiguous, sorted bytewise by name, each with opinions of the prim's nodes.
      EXPECT_EQ(p.first_property, next_property);
      next_property += p.property_count;
      for (uint32_t k = 0; k < p.property_count; ++k) {
        const BrimUsdProperty& q = s.properties[p.first_property + k];
        if (k) {
          EXPECT_LT(token(s.properties[p.first_property + k - 1].name), token(q.name));
        }
        // A property exists because some layer has an opinion on it, so an empty slice is an
        // error.
        EXPECT_GE(q.opinion_count, 1u);
        EXPECT_EQ(q.first_opinion, next_property_opinion);
        next_property_opinion += q.opinion_count;
        for (uint32_t m = 0; m < q.opinion_count; ++m) {
          const uint32_t node = s.property_opinions[q.first_opinion + m].node;
          EXPECT_NE(std::find(nodes.begin(), nodes.end(), node), nodes.end());
        }
      }
    }
    EXPECT_EQ(next_opinion, s.prim_opinions.size());
    EXPECT_EQ(next_property, s.properties.size());
    EXPECT_EQ(next_property_opinion, s.property_opinions.size());
    // Prototype subtrees follow the stage tree in creation order.
    size_t at = s.stage_tree_prim_count;
    for (const BrimUsdPrototype& p : s.prototypes) {
      // A negative root means there is no subtree to place. Otherwise, with a stage tree of 10
      // prims and a first prototype of 4, the roots must be at 10 and 14.
      if (p.root < 0) continue;
      EXPECT_EQ(size_t(p.root), at);
      at += s.prims[p.root].subtree_size;
    }
    // Equal sizes, together with each path leading back to its own index, rule out two prims with
    // the same path.
    EXPECT_EQ(s.prim_by_path.size(), s.prims.size());
    for (size_t i = 0; i < s.prims.size(); ++i) {
      auto it = s.prim_by_path.find(s.prims[i].path);
      ASSERT_NE(it, s.prim_by_path.end());
      EXPECT_EQ(it->second, i);
    }
    // prim_types is a parallel copy of the type names, so code that changes one must change the
    // other.
    ASSERT_EQ(s.prim_types.size(), s.prims.size());
    for (size_t i = 0; i < s.prims.size(); ++i) EXPECT_EQ(s.prim_types[i], s.prims[i].type_name);
  }
};

inline BrimUsdStageOptions compose_options(uint32_t threading_mode, uint32_t flags = 0) {
  // Init fills in the remaining fields and has to come before the two assignments, which it could
  // otherwise overwrite.
  BrimUsdStageOptions o;
  BrimUsdStageOptions_init(&o);
  o.threading_mode = threading_mode;
  o.flags = flags;
  return o;
}

}  // namespace brim
