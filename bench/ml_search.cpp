// Asset search beside its peers, same inputs in one binary:
//  - nearest rows: SearchML_nearest over 100k rows of dim 256 with k = 10
//    against OpenBLAS's cblas_sgemv followed by std::partial_sort of the
//    indices (ties by index, like ours), both at 1 thread and both at the
//    pool's full thread count; the "threads" counter of each run says how many;
//  - catalog search over 100k synthetic entries (one- and three-word
//    queries) against SQLite FTS5's bm25-ranked MATCH over the same names
//    and tags, one thread each (the catalog search never uses the pool).
#include <benchmark/benchmark.h>
#include <cblas.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "ml/search_catalog/search_catalog.h"
#include "ml/search_model/search_model.h"
#include "ml/search_scoring/search_scoring.h"
#include "ratio_report.h"
#include "runtime/parallel/parallel.h"

// Times nearest-row search and text catalog search against OpenBLAS and SQLite FTS5 on synthetic
// data. ModelFile writes a model as bytes, LoadModel passes it through a temporary file into the
// real loader, and the two data structs build on that, each made once on first use and never
// freed. Both sides of a pair read the same data: the loaded row vectors for nearest rows, the
// same names and tags for the catalog. The benchmark argument selects the thread mode in the first
// pair and the query length in the second.
extern "C" void openblas_set_num_threads(int);

namespace {

constexpr int32_t kRows = 100000;
constexpr int32_t kDim = 256;
// The FTS5 query below repeats this number as LIMIT 10; change the two together or the sides
// return different amounts.
constexpr int32_t kK = 10;
constexpr int32_t kEntries = 100000;

// Advances the caller's state and returns its upper 24 bits, so a given start value yields the
// same sequence of data in every run.
uint32_t Next(uint32_t& s) {
  s = s * 1664525u + 1013904223u;
  return s >> 8;
}

// Writes the lowest byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
void Put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

// A version 2 file with float rows, one surface per row and no expansions.
std::string ModelFile(const std::vector<std::string>& words, int32_t dim, uint32_t seed) {
  // The sections follow one another with no gaps once the header is padded: vectors, one row
  // number per word, word offsets, the joined text, a bitmap, and a closing zero. Their order and
  // sizes have to match what the loader reads.
  const uint32_t rows = static_cast<uint32_t>(words.size());
  std::string f = "BRMSET02";
  std::string text;
  for (const std::string& w : words) text += w;
  for (uint32_t v : {2u, 0u, static_cast<uint32_t>(dim), 0u, rows, rows, 0u, static_cast<uint32_t>(text.size()), 0u})
    Put32(f, v);
  // The 8-byte tag and nine 32-bit fields take 44 bytes, so 20 zero bytes fill the header to 64. A
  // header longer than 64 would wrap the subtraction and make append throw.
  f.append(64 - f.size(), '\0');
  uint32_t s = seed;
  for (size_t i = 0; i < size_t{rows} * dim; ++i) {
    const float x = static_cast<float>(Next(s)) * (1.0f / 16777216.0f) - 0.5f;
    uint32_t b;
    // Copies the float's bits into an integer, so that Put32 can write them with a fixed byte
    // order.
    std::memcpy(&b, &x, 4);
    Put32(f, b);
  }
  // Word r maps to row r, which makes word index and row index interchangeable here.
  for (uint32_t r = 0; r < rows; ++r) Put32(f, r);
  uint32_t off = 0;
  Put32(f, 0);
  // Writes running end positions after the leading 0, so there is one offset more than there are
  // words. For "old", "rusty", "wooden" the offsets are 0, 3, 8, 14, and word i lies between
  // offsets i and i + 1.
  for (const std::string& w : words) Put32(f, off += static_cast<uint32_t>(w.size()));
  f += text;
  // One zero bit per row, rounded up to whole bytes: 5,084 rows take 636 bytes.
  f.append((rows + 7) / 8, '\0');
  Put32(f, 0);
  return f;
}

SearchMLModel* LoadModel(const std::string& bytes, const char* tag) {
  // The process id and the tag keep two benchmark processes, or the two models of one process,
  // from writing the same file.
  const std::string path = "/tmp/bench_ml_search_" + std::to_string(getpid()) + "_" + tag + ".brmset";
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  SearchMLModel* m = nullptr;
  brim::SearchML_load(&m, path.c_str());
  std::remove(path.c_str());
  return m;
}

// ------------------------------------------------------------ nearest rows

struct NearestData {
  SearchMLModel* model;
  std::vector<float> query = std::vector<float>(kDim);
  std::vector<float> scores = std::vector<float>(kRows);
  std::vector<int32_t> order = std::vector<int32_t>(kRows);
  NearestData() {
    std::vector<std::string> words(kRows);
    for (int32_t r = 0; r < kRows; ++r) words[r] = "w" + std::to_string(r);
    model = LoadModel(ModelFile(words, kDim, 7), "rows");
    // The query is taken from the model itself, so it has the right length and scale; the index
    // has to stay below kRows.
    brim::SearchML_vec(model, 4242, query.data());
  }
};
NearestData& Nearest() {
  static NearestData d;
  return d;
}

int PoolThreads() { return static_cast<int>(brim::Parallel_thread_count()); }

void BM_Nearest_Ours(benchmark::State& state) {
  NearestData& d = Nearest();
  const bool one = state.range(0) == 1;
  // An argument of 1 forces serial loops and 0 leaves the pool on. The previous mode is restored
  // after the loop, before the thread count is read.
  const int32_t was = brim::Parallel_set_serial(one ? 1 : 0);
  int32_t ids[kK];
  float sc[kK];
  for (auto _ : state) {
    benchmark::DoNotOptimize(brim::SearchML_nearest(d.model, d.query.data(), kK, ids, sc));
    benchmark::ClobberMemory();
  }
  brim::Parallel_set_serial(was);
  state.counters["threads"] = one ? 1 : PoolThreads();
}

void BM_Nearest_OpenBLAS(benchmark::State& state) {
  NearestData& d = Nearest();
  const int threads = state.range(0) == 1 ? 1 : PoolThreads();
  openblas_set_num_threads(threads);
  int32_t ids[kK];
  for (auto _ : state) {
    // Scores every row as its dot product with the query. It reads the vectors the model holds
    // after loading, not the generated bytes, so both sides work on identical numbers.
    cblas_sgemv(CblasRowMajor, CblasNoTrans, kRows, kDim, 1.0f, d.model->row_vectors, kDim, d.query.data(), 1, 0.0f,
                d.scores.data(), 1);
    // The partial sort leaves the indices shuffled, so they are reset each iteration; that cost
    // belongs to the peer's time.
    std::iota(d.order.begin(), d.order.end(), 0);
    const float* s = d.scores.data();
    // Only the first 10 places are put in order, which is cheaper than sorting 100,000 indices.
    // With equal scores in rows 7 and 3, row 3 comes first, so the result is fully determined.
    std::partial_sort(d.order.begin(), d.order.begin() + kK, d.order.end(),
                      [s](int32_t a, int32_t b) { return s[a] > s[b] || (s[a] == s[b] && a < b); });
    std::copy(d.order.begin(), d.order.begin() + kK, ids);
    benchmark::DoNotOptimize(ids);
    benchmark::ClobberMemory();
  }
  state.counters["threads"] = threads;
}

// ------------------------------------------------------------ catalog search

const char* const kAdjectives[] = {"old", "rusty", "wooden", "red", "blue", "green", "broken", "small", "large",
                                   "dirty", "mossy", "metal", "stone", "white", "black", "golden", "ancient",
                                   "modern", "painted", "cracked"};
const char* const kNouns[] = {"chair", "table", "barrel", "crate", "lamp", "rock", "tree", "bench", "fence", "door",
                              "window", "bottle", "bucket", "cart", "shelf", "sofa", "pillar", "statue", "tent",
                              "lantern", "sign", "pipe", "wall", "floor", "brick", "plank", "log", "bush", "flower",
                              "stool", "cabinet", "vase", "basket", "helmet", "sword", "shield", "boat", "truck",
                              "bin", "box"};
const char* const kTags[] = {"furniture", "prop", "outdoor", "indoor", "kitchen", "medieval", "industrial", "nature",
                             "urban", "decor", "wood", "metal", "stone", "rust", "moss", "clean", "grunge",
                             "camping", "container", "vegetation", "lighting", "weapon", "vehicle", "tool"};
const char* const kKinds[] = {"3d_assets", "surfaces", "3d_plants", "decals"};

// Takes the length from the array's type, so the word lists can grow without a count to maintain;
// a plain pointer does not compile.
template <class T, size_t N>
constexpr size_t Count(const T (&)[N]) {
  return N;
}

struct CatalogData {
  SearchMLModel* model;
  SearchMLCatalog* catalog;
  sqlite3* db = nullptr;
  sqlite3_stmt* stmt = nullptr;
  CatalogData() {
    std::vector<std::string> words;
    for (const char* w : kAdjectives) words.emplace_back(w);
    for (const char* w : kNouns) words.emplace_back(w);
    for (const char* w : kTags) words.emplace_back(w);
    // Filler words bring the vocabulary to 5,084, far more than the 84 the entries draw on.
    for (int i = 0; i < 5000; ++i) words.push_back("x" + std::to_string(i) + "word");
    model = LoadModel(ModelFile(words, 64, 9), "catalog");
    catalog = brim::SearchML_catalog_create(model);
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db, "CREATE VIRTUAL TABLE assets USING fts5(name, tags)", nullptr, nullptr, nullptr);
    // A single transaction around all the inserts spares SQLite a commit for each row.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO assets(rowid, name, tags) VALUES (?, ?, ?)", -1, &ins, nullptr);
    uint32_t s = 11;
    for (int32_t i = 0; i < kEntries; ++i) {
      std::string name = std::string(kAdjectives[Next(s) % Count(kAdjectives)]) + " " +
                         kNouns[Next(s) % Count(kNouns)] + " " + std::to_string(Next(s) % 100);
      std::string tags = std::string(kTags[Next(s) % Count(kTags)]) + " " + kTags[Next(s) % Count(kTags)] + " " +
                         kAdjectives[Next(s) % Count(kAdjectives)];
      // Both engines get the same id, name and tags. The kind goes to our catalog alone, as the
      // FTS5 table has no column for it.
      brim::SearchML_catalog_add(catalog, i, name.c_str(), tags.c_str(), kKinds[Next(s) % Count(kKinds)]);
      sqlite3_bind_int(ins, 1, i);
      // SQLITE_TRANSIENT makes SQLite copy the text, since a binding outlives the reset while
      // these strings end with the loop pass.
      sqlite3_bind_text(ins, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 3, tags.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(ins);
      // A statement that has been stepped must be reset before new values can be bound for the
      // next row.
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    // FTS5's bm25() gives better matches lower numbers, so the default ascending order puts the
    // best first. The statement is prepared once, which keeps SQL parsing out of the timings.
    sqlite3_prepare_v2(db, "SELECT rowid FROM assets WHERE assets MATCH ? ORDER BY bm25(assets) LIMIT 10", -1, &stmt,
                       nullptr);
    int32_t ids[kK];
    // Without this search, the first timed one would carry the cost of that build.
    brim::SearchML_catalog_search(catalog, "chair", ids, nullptr, kK);  // builds the postings
  }
};
CatalogData& Catalog() {
  static CatalogData d;
  return d;
}

// Both query lists must keep exactly 8 entries, because the benchmarks step through them modulo 8.
const char* const kOneWord[] = {"chair", "barrel", "lantern", "fence", "statue", "bottle", "kitchen", "truck"};
const char* const kThreeWords[] = {"old wooden chair", "rusty metal barrel", "red brick wall", "small stone statue",
                                   "broken wooden fence", "green glass bottle", "old medieval sword",
                                   "blue painted door"};

void BM_Catalog_Ours(benchmark::State& state) {
  CatalogData& d = Catalog();
  const int32_t was = brim::Parallel_set_serial(1);
  // An argument of 1 picks the one-word queries; any other value picks the three-word ones.
  const char* const* queries = state.range(0) == 1 ? kOneWord : kThreeWords;
  int32_t ids[kK];
  float sc[kK];
  size_t q = 0, hits = 0;
  for (auto _ : state) {
    hits += static_cast<size_t>(brim::SearchML_catalog_search(d.catalog, queries[q++ % 8], ids, sc, kK));
  }
  brim::Parallel_set_serial(was);
  state.counters["threads"] = 1;
  // Averages the results returned per search, so a reader can see whether one engine looks faster
  // merely because it finds fewer matches.
  state.counters["hits"] = benchmark::Counter(static_cast<double>(hits), benchmark::Counter::kAvgIterations);
}

void BM_Catalog_FTS5(benchmark::State& state) {
  CatalogData& d = Catalog();
  const char* const* queries = state.range(0) == 1 ? kOneWord : kThreeWords;
  size_t q = 0, hits = 0;
  for (auto _ : state) {
    // The queries are string literals that live as long as the program, so SQLite can use them
    // without a copy.
    sqlite3_bind_text(d.stmt, 1, queries[q++ % 8], -1, SQLITE_STATIC);
    // Rows are produced as the statement is stepped, so it is run to the end to charge the full
    // search to the timing.
    while (sqlite3_step(d.stmt) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_int(d.stmt, 0));
      ++hits;
    }
    sqlite3_reset(d.stmt);
  }
  state.counters["threads"] = 1;
  state.counters["hits"] = benchmark::Counter(static_cast<double>(hits), benchmark::Counter::kAvgIterations);
}

}  // namespace

// The arguments become part of the run names, as in BM_Nearest_Ours/0/real_time; main refers to
// them by those exact strings.
BENCHMARK(BM_Nearest_Ours)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Nearest_OpenBLAS)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Catalog_Ours)->Arg(1)->Arg(3)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Catalog_FTS5)->Arg(1)->Arg(3)->UseRealTime()->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  using bench_ratio::Ratio;
  return bench_ratio::RatioMain(
      argc, argv,
      {
          Ratio{"nearest 100k x 256, k 10: ours vs sgemv + partial_sort (1 thread)", "BM_Nearest_Ours/1/real_time",
                "BM_Nearest_OpenBLAS/1/real_time", false},
          Ratio{"nearest 100k x 256, k 10: ours vs sgemv + partial_sort (pool)", "BM_Nearest_Ours/0/real_time",
                "BM_Nearest_OpenBLAS/0/real_time", false},
          Ratio{"catalog 100k, one word: ours vs FTS5 bm25", "BM_Catalog_Ours/1/real_time",
                "BM_Catalog_FTS5/1/real_time", false},
          Ratio{"catalog 100k, three words: ours vs FTS5 bm25", "BM_Catalog_Ours/3/real_time",
                "BM_Catalog_FTS5/3/real_time", false},
      });
}
