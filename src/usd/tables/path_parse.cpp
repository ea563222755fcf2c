/*
 * Turns scene path text into a path id in one left-to-right scan. The scan keeps a current id,
 * starting at the root or the anchor, and each component moves it to a child or back to the
 * parent. The public parse and find calls run the same template and differ in the adapter they
 * pass. A failure ends the scan, but tokens and nodes interned before it stay in the tables.
 */
#include "usd/tables/tables.h"

namespace brim {

namespace {

// Parse and find read the same grammar; only how a token or node is had
// differs: interned and appended, or looked up.
struct Interning {
  BrimUsdPathTable* paths;
  BrimUsdTokenTable* tokens;
  uint32_t token(const char* s, size_t n) const { return BrimUsdTokens_intern(tokens, s, n); }
  uint32_t child(uint32_t parent, BrimUsdPathKind kind, uint32_t name, uint32_t extra) const {
    return BrimUsdPaths_append(paths, parent, kind, name, extra);
  }
  uint32_t parent_of(uint32_t id) const { return BrimUsdPaths_node(paths, id)->parent; }
};

struct Finding {
  const BrimUsdPathTable* paths;
  const BrimUsdTokenTable* tokens;
  // The empty text is token 0 when interning, so it must be 0 here too, or {v=} could be parsed
  // but never found.
  uint32_t token(const char* s, size_t n) const { return n == 0 ? 0 : BrimUsdTokens_lookup(tokens, s, n); }
  uint32_t child(uint32_t parent, BrimUsdPathKind kind, uint32_t name, uint32_t extra) const {
    return BrimUsdPaths_find_child(paths, parent, kind, name, extra);
  }
  uint32_t parent_of(uint32_t id) const {
    // The node call takes a mutable table because it may create a chunk; a handed-out id already
    // has one, so nothing is written.
    return BrimUsdPaths_node(const_cast<BrimUsdPathTable*>(paths), id)->parent;
  }
};

inline bool run_char(uint8_t c) { return BrimUsdPaths_is_name_char(c) || c == ':' || c == '-'; }

template <typename Table>
uint32_t parse_path(const Table& t, const char* text, size_t length, uint32_t anchor, uint32_t nesting) {
  if (length == 0) return kBrimUsdNoPath;
  uint32_t result = text[0] == '/' ? 0 : anchor;
  if (result == kBrimUsdNoPath) return kBrimUsdNoPath;
  size_t i = 0;
  // Reads past the end give 0, which matches no grammar character, so the lookahead below cannot
  // leave the text.
  auto at = [&](size_t k) { return k < length ? uint8_t(text[k]) : uint8_t(0); };
  while (i < length) {
    const uint8_t c = at(i);
    if (c == '/') {
      ++i;
    } else if (c == '.' && (i + 1 == length || at(i + 1) == '/')) {
      ++i;
    } else if (c == '.' && at(i + 1) == '.' && (i + 2 == length || at(i + 2) == '/' || at(i + 2) == '.')) {
      // The root has no parent. A third dot is left for the next round: ...x steps up and then
      // reads property x, while ..x fails as a property without a name.
      if (result == 0) return kBrimUsdNoPath;
      result = t.parent_of(result);
      i += 2;
    } else if (c == '.') {
      size_t end = i + 1;
      while (end < length && run_char(at(end))) ++end;
      if (end == i + 1) return kBrimUsdNoPath;
      const uint32_t name = t.token(text + i + 1, end - i - 1);
      if (name == kBrimUsdTokenFailed) return kBrimUsdNoPath;
      result = t.child(result, kBrimUsdPathProperty, name, 0);
      i = end;
    } else if (c == '{') {
      // For {v=hi} at i = 0, eq is 2 and close is 5, giving set v and selection hi; the scan
      // resumes at 6. The selection may be empty or hold further '=' signs.
      size_t eq = i + 1;
      while (eq < length && at(eq) != '=' && at(eq) != '}') ++eq;
      if (eq >= length || at(eq) != '=') return kBrimUsdNoPath;
      size_t close = eq + 1;
      while (close < length && at(close) != '}') ++close;
      if (close >= length) return kBrimUsdNoPath;
      const uint32_t set = t.token(text + i + 1, eq - i - 1);
      const uint32_t selection = t.token(text + eq + 1, close - eq - 1);
      if (set == kBrimUsdTokenFailed || selection == kBrimUsdTokenFailed) return kBrimUsdNoPath;
      result = t.child(result, kBrimUsdPathVariantSelection, set, selection);
      i = close + 1;
    } else if (c == '[') {
      // Each nested target re-reads its inner text, so the nesting bound
      // also bounds the work and the recursion.
      if (nesting >= kBrimUsdMaxTargetNesting) return kBrimUsdNoPath;
      // In [/b.t[/c]] depth runs 1, 2, 1, 0, so close lands on the last bracket, not the first
      // closing one.
      size_t depth = 1, close = i + 1;
      for (; close < length; ++close) {
        if (at(close) == '[') ++depth;
        if (at(close) == ']' && --depth == 0) break;
      }
      if (close >= length) return kBrimUsdNoPath;
      // Anchor 0 makes relative text inside the brackets resolve from the root, not from the path
      // being built.
      const uint32_t inner = parse_path(t, text + i + 1, close - i - 1, 0, nesting + 1);
      if (inner == kBrimUsdNoPath) return kBrimUsdNoPath;
      result = t.child(result, kBrimUsdPathTarget, 0, inner);
      i = close + 1;
    } else if (BrimUsdPaths_is_name_char(c) || c == ':') {
      size_t end = i + 1;
      while (end < length && run_char(at(end))) ++end;
      const uint32_t name = t.token(text + i, end - i);
      if (name == kBrimUsdTokenFailed) return kBrimUsdNoPath;
      result = t.child(result, kBrimUsdPathPrim, name, 0);
      i = end;
    } else {
      return kBrimUsdNoPath;
    }
    // A failed id must not reach the next round, where parent_of would dereference the null node
    // it yields.
    if (result == kBrimUsdNoPath) return kBrimUsdNoPath;
  }
  return result;
}

}  // namespace

bool BrimUsdPaths_is_name_char(uint8_t byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
         byte == '_' || byte >= 0x80;
}

uint32_t BrimUsdPaths_parse(BrimUsdPathTable* table, BrimUsdTokenTable* tokens, const char* text, size_t length,
                            uint32_t anchor) {
  if (!table || !tokens || !text) return kBrimUsdNoPath;
  return parse_path(Interning{table, tokens}, text, length, anchor, 0);
}

uint32_t BrimUsdPaths_find(const BrimUsdPathTable* table, const BrimUsdTokenTable* tokens, const char* text,
                           size_t length, uint32_t anchor) {
  if (!table || !tokens || !text) return kBrimUsdNoPath;
  return parse_path(Finding{table, tokens}, text, length, anchor, 0);
}

uint32_t BrimUsdPaths_find_absolute(const BrimUsdPathTable* table, const BrimUsdTokenTable* tokens,
                                    const char* text) {
  if (!text) return kBrimUsdNoPath;
  size_t n = 0;
  while (text[n]) ++n;
  // With anchor 0, a/b finds the same node as /a/b.
  return BrimUsdPaths_find(table, tokens, text, n, 0);
}

}  // namespace brim
