// The interned token and path tables of one stage. Every name, string value
// and asset path is a u32 token id; every scene path is a u32 path id. Both
// tables only grow, lock per shard and hand out dense ids from one atomic
// counter; entries never move, so reading a text or a node by id needs no
// lock. Any number of threads may intern, append, find and parse at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "usd/arena/arena.h"

namespace brim {

// Shards per table, and the chunked directory every id indexes straight into.
inline constexpr uint32_t kBrimUsdShardCount = 64;
inline constexpr uint32_t kBrimUsdChunkCount = 16384;
inline constexpr uint32_t kBrimUsdChunkEntries = 4096;
inline constexpr uint32_t kBrimUsdMaxIds = kBrimUsdChunkCount * kBrimUsdChunkEntries;  // 67,108,864
// The id interning answers with once a table is full or out of memory.
inline constexpr uint32_t kBrimUsdTokenFailed = 0xFFFFFFFFu;
// "no path": a failed parse, lookup or append.
inline constexpr uint32_t kBrimUsdNoPath = 0xFFFFFFFFu;
// The deepest node the u16 depth holds, and the deepest nesting of target
// paths inside target paths that parsing, printing and appending accept.
inline constexpr uint32_t kBrimUsdMaxPathDepth = 65535;
inline constexpr uint32_t kBrimUsdMaxTargetNesting = 64;
// Printing keeps only this many innermost components of a deeper path.
inline constexpr uint32_t kBrimUsdMaxPrintedComponents = 512;
// Ids below this are the fixed well-known texts.
inline constexpr uint32_t kBrimUsdWellKnownTokens = 68;

struct BrimUsdTokenEntry {
  const char* text;  // NUL-terminated, in the owning shard's arena
  uint32_t length;
  uint32_t hash;
};

struct BrimUsdTokenShard {
  std::mutex mutex;
  uint32_t* index = nullptr;  // open addressing: token id + 1, 0 = empty
  uint32_t capacity = 0;
  uint32_t count = 0;
  BrimUsdArena arena;  // the texts, NUL-terminated
};

struct BrimUsdTokenTable {
  BrimUsdTokenShard shards[kBrimUsdShardCount];
  std::atomic<BrimUsdTokenEntry*> chunks[kBrimUsdChunkCount];
  std::atomic<uint32_t> next{0};
  std::mutex chunk_mutex;
};

enum BrimUsdPathKind : uint8_t {
  kBrimUsdPathRoot = 0,
  kBrimUsdPathPrim = 1,
  kBrimUsdPathProperty = 2,
  kBrimUsdPathVariantSelection = 3,
  kBrimUsdPathTarget = 4,
};

struct BrimUsdPathNode {
  uint32_t parent;  // -1 for the root
  uint32_t name;    // token
  uint32_t extra;   // selection token (VariantSelection) or target path id (Target)
  uint8_t kind;     // BrimUsdPathKind
  // How deep target paths nest inside this path (0 without targets); it
  // lives in the record's padding and bounds every walk into targets.
  uint8_t target_nesting;
  uint16_t depth;  // root 0
};
static_assert(sizeof(BrimUsdPathNode) == 16);

// Appends take the shard's mutex; lookups take none. The index is a block
// of kBrimUsdPathIndexHeader words (the retired block before it, then the
// capacity) and its slots (path id + 1, 0 = empty), each slot written once.
// Growth publishes a new block and keeps the old one, still readable, until
// the table is freed; the retired blocks add up to less than the live one.
inline constexpr uint32_t kBrimUsdPathIndexHeader = 4;
struct BrimUsdPathShard {
  std::mutex mutex;
  std::atomic<uint32_t*> index{nullptr};
  uint32_t count = 0;
};

struct BrimUsdPathTable {
  BrimUsdPathShard shards[kBrimUsdShardCount];
  std::atomic<BrimUsdPathNode*> chunks[kBrimUsdChunkCount];
  std::atomic<uint32_t> next{0};
  std::mutex chunk_mutex;
};

// The shared state of one stage that layers, readers and composition reach.
struct BrimUsdTables {
  BrimUsdTokenTable tokens;
  BrimUsdPathTable paths;
  uint8_t serial = 0;  // set: every parallel step runs on the calling thread
  const std::atomic<int>* cancel_latch = nullptr;
  int (*cancel_callback)(void* user) = nullptr;
  void* cancel_user = nullptr;
};

// --- tokens ---------------------------------------------------------------

// Empties the table and interns the 68 well-known texts, so "typeName" is 1,
// "xformOpOrder" 33 and "doc" 67. Call while the table is private to one thread.
// 0 when memory ran out before every well-known text had its id: the table
// must then not be used (freeing it is safe).
[[nodiscard]] int BrimUsdTokens_init(BrimUsdTokenTable* table);
// Frees every chunk, shard index and arena block; the table is empty after.
void BrimUsdTokens_free(BrimUsdTokenTable* table);
// The token hash: MurmurHash3 x86_32 seeded with length ^ 0x811C9DC5, without
// the length step before the final mix.
uint32_t BrimUsdTokens_hash(const char* text, size_t length);
// The id of an equal text, adding it when absent; "" is 0. kBrimUsdTokenFailed
// when the table already holds kBrimUsdMaxIds texts or memory runs out.
uint32_t BrimUsdTokens_intern(BrimUsdTokenTable* table, const char* text, size_t length);
// Lookup only: 0 for "" and for an absent text.
uint32_t BrimUsdTokens_find(const BrimUsdTokenTable* table, const char* text, size_t length);
// Lookup only: kBrimUsdTokenFailed for an absent text (path finding).
uint32_t BrimUsdTokens_lookup(const BrimUsdTokenTable* table, const char* text, size_t length);
// The text of a handed-out id (NUL-terminated, valid until the table is
// freed) and its length; "" with length 0 for an id not handed out.
const char* BrimUsdTokens_text(const BrimUsdTokenTable* table, uint32_t id, uint32_t* length);
// The number of ids handed out.
uint32_t BrimUsdTokens_count(const BrimUsdTokenTable* table);
// The sort order of (token, position) pairs: texts bytewise unsigned, a
// prefix first; equal tokens by position.
bool BrimUsdTokens_less(const BrimUsdTokenTable* table, uint32_t token_a, uint32_t position_a, uint32_t token_b,
                        uint32_t position_b);

// --- paths ----------------------------------------------------------------

// Empties the table and creates node 0, the root "/"; 0 when memory runs
// out for it (freeing the table is safe).
[[nodiscard]] int BrimUsdPaths_init(BrimUsdPathTable* table);
void BrimUsdPaths_free(BrimUsdPathTable* table);
// The node of a handed-out id, creating its chunk (zeroed) when missing.
const BrimUsdPathNode* BrimUsdPaths_node(BrimUsdPathTable* table, uint32_t id);
// Interns the child (parent, kind, name, extra). -1 when the parent is -1,
// the child would be deeper than kBrimUsdMaxPathDepth, a target would nest
// deeper than kBrimUsdMaxTargetNesting, or the table is full.
uint32_t BrimUsdPaths_append(BrimUsdPathTable* table, uint32_t parent, BrimUsdPathKind kind, uint32_t name,
                             uint32_t extra);
// Lookup only; -1 when absent or when parent is -1.
uint32_t BrimUsdPaths_find_child(const BrimUsdPathTable* table, uint32_t parent, BrimUsdPathKind kind,
                                 uint32_t name, uint32_t extra);
// Parses a path text, interning what it needs; "/..." is absolute, anything
// else relative to anchor. -1 for a malformed text.
uint32_t BrimUsdPaths_parse(BrimUsdPathTable* table, BrimUsdTokenTable* tokens, const char* text, size_t length,
                            uint32_t anchor);
// The same grammar, adding nothing: -1 as soon as a token or node is absent.
uint32_t BrimUsdPaths_find(const BrimUsdPathTable* table, const BrimUsdTokenTable* tokens, const char* text,
                           size_t length, uint32_t anchor);
uint32_t BrimUsdPaths_find_absolute(const BrimUsdPathTable* table, const BrimUsdTokenTable* tokens,
                                    const char* text);
// Whether path is prefix or lies below it; false when either is -1.
bool BrimUsdPaths_has_prefix(const BrimUsdPathTable* table, uint32_t path, uint32_t prefix);
// path with old_prefix replaced by new_prefix; -1 when path is not below
// old_prefix or the result would be too deep.
uint32_t BrimUsdPaths_replace_prefix(BrimUsdPathTable* table, uint32_t path, uint32_t old_prefix,
                                     uint32_t new_prefix);
// path with every VariantSelection node left out; path itself when it has
// none; -1 for -1.
uint32_t BrimUsdPaths_strip_variants(BrimUsdPathTable* table, uint32_t path);
// Appends the text of a path ("<invalid>" for -1); a path deeper than 512
// components prints only its innermost 512.
void BrimUsdPaths_to_text(const BrimUsdPathTable* table, const BrimUsdTokenTable* tokens, uint32_t path,
                          std::string* out);
std::string BrimUsdPaths_to_string(const BrimUsdPathTable* table, const BrimUsdTokenTable* tokens, uint32_t path);
// ASCII letters, digits, '_' and every byte from 0x80.
bool BrimUsdPaths_is_name_char(uint8_t byte);
// The number of ids handed out.
uint32_t BrimUsdPaths_count(const BrimUsdPathTable* table);

}  // namespace brim
