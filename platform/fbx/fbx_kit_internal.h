// The element tree both parsers fill and the scene builder reads, and the
// deferred array work (inflation, ASCII number lists) that runs as tasks.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fbx/fbx_kit.h"

namespace brim::fbxkit {

inline constexpr uint32_t kMaxDepth = 64;
// zlib cannot expand by more than this factor; more claimed output is a lie.
inline constexpr uint64_t kMaxInflateRatio = 1032;
// Arrays at least this large (compressed bytes or ASCII text) become tasks.
inline constexpr uint64_t kTaskBytes = 64 * 1024;
inline constexpr uint32_t kMaxGroups = 4;
// Files older than 7.0 are refused by their version.
inline constexpr uint32_t kMinVersion = 7000;

// A failure with its description, thrown inside the kit and caught at the
// load's boundary.
struct KitError {
  uint32_t code;
  std::string text;
};
[[noreturn]] void Fail(uint32_t code, std::string text);

// Element types of arrays: binary 'f', 'd', 'l', 'i', 'b'; ASCII arrays are
// held as 'd'.
struct Array {
  char type = 'd';
  uint64_t count = 0;
  const uint8_t* data = nullptr;  // count elements of the type, in place or in `owned`
  std::unique_ptr<uint8_t[]> owned;
  // Deferred work: 0 none, 1 inflate `src`, 2 parse ASCII numbers in `src`.
  uint32_t pending = 0;
  const uint8_t* src = nullptr;
  uint64_t src_size = 0;
  bool failed = false;
  std::string failure;
};

// A double as an integer, 0 for NaN and for values past the 64-bit range.
inline int64_t SafeInt(double d) { return (d > -9.2e18 && d < 9.2e18) ? int64_t(d) : 0; }

struct Value {
  char type = 0;  // 'I' integer, 'F' float, 'S' text or raw bytes, 'A' array
  int64_t i = 0;
  double d = 0.0;
  std::string_view s;
  uint32_t array = 0;  // index into Document::arrays
  double number() const { return type == 'I' ? double(i) : d; }
  int64_t integer() const { return type == 'F' ? SafeInt(d) : i; }
};

struct Element {
  std::string_view name;
  std::vector<Value> values;
  std::vector<uint32_t> children;
};

struct Document {
  uint32_t version = 0;
  bool ascii = false;
  std::vector<Element> elements;  // element 0 is the root holding the top level
  std::vector<std::unique_ptr<Array>> arrays;
  // ASCII texts with escapes replaced live here.
  std::vector<std::unique_ptr<std::string>> texts;

  const Element* child(const Element& e, std::string_view name) const {
    for (uint32_t c : e.children) {
      if (elements[c].name == name) return &elements[c];
    }
    return nullptr;
  }
  const Array* array_of(const Element* e, uint32_t value = 0) const {
    if (!e || e->values.size() <= value || e->values[value].type != 'A') return nullptr;
    return arrays[e->values[value].array].get();
  }
};

// Progress and cancellation of one load.
struct LoadState {
  const FbxKitLoadOpts* opts = nullptr;
  uint64_t total = 0;
  uint64_t next_report = 0;
  void report(uint64_t at);
};

// The parsers: fill `doc` or throw KitError. Arrays large enough are left
// pending for RunPending.
void ParseBinary(const uint8_t* data, uint64_t size, Document* doc, LoadState* state);
void ParseAscii(const uint8_t* data, uint64_t size, Document* doc, LoadState* state);
bool LooksBinary(const uint8_t* data, uint64_t size);

// One pending array's work; records a failure in the array.
void RunArrayTask(Array* a);
// Parses an ASCII array's text into its doubles.
void ParseAsciiArray(Array* a);
// Decodes an array now (small arrays while parsing).
void DecodeArrayNow(Array* a);

// One unit of pool work: a pending array, or a range of a chunked loop.
struct Task {
  Array* array = nullptr;
  void (*fn)(const void* body, uint64_t lo, uint64_t hi) = nullptr;
  const void* body = nullptr;
  uint64_t lo = 0, hi = 0;
};
void RunTask(const Task& t);

// The load's work list: batches of tasks, each run on the caller's pool
// (in up to four groups, task numbers rising through the load) or here,
// and finished before the next batch starts.
class Runner {
 public:
  Runner(const FbxKitLoadOpts& opts, FbxKitPoolContext* context, bool pooled)
      : opts_(opts), context_(context), pooled_(pooled) {}
  void run_batch(std::vector<Task> batch);
  // f(lo, hi) over [0, n) in chunks of `grain` (fixed by n alone, so the
  // chunks are the same with and without a pool). f must not throw.
  template <class F>
  void chunks(uint64_t n, uint64_t grain, const F& f) {
    if (n == 0) return;
    std::vector<Task> batch;
    for (uint64_t lo = 0; lo < n; lo += grain) {
      Task t;
      t.fn = [](const void* body, uint64_t a, uint64_t b) { (*static_cast<const F*>(body))(a, b); };
      t.body = &f;
      t.lo = lo;
      t.hi = lo + grain < n ? lo + grain : n;
      batch.push_back(t);
    }
    run_batch(std::move(batch));
  }

 private:
  const FbxKitLoadOpts& opts_;
  FbxKitPoolContext* context_;
  bool pooled_;
};

// Builds the scene from a document whose arrays are all decoded.
FbxKitScene* BuildScene(const Document& doc, const FbxKitLoadOpts& opts, Runner* runner);
void FreeScene(FbxKitScene* scene);

}  // namespace brim::fbxkit
