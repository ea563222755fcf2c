// The engine heap against glibc malloc, mimalloc and jemalloc: small blocks
// allocated and freed on one thread, and blocks freed by another thread than
// the one that allocated them.
//
// mimalloc and jemalloc replace malloc when linked, which would turn the
// glibc side into one of them; they are opened with dlopen and RTLD_LOCAL so
// the process's malloc stays glibc's. Every side is called through the same
// kind of function pointer.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/heap/heap.h"

namespace {

struct Allocator {
  const char* name;
  void* (*alloc)(size_t);
  void (*free)(void*);
};

void* OursAlloc(size_t n) { return brim::Heap_alloc(n); }
void OursFree(void* p) { brim::Heap_free(p); }
void* GlibcAlloc(size_t n) { return std::malloc(n); }
void GlibcFree(void* p) { std::free(p); }

std::vector<Allocator> LoadAllocators() {
  std::vector<Allocator> all = {{"ours", OursAlloc, OursFree}, {"glibc", GlibcAlloc, GlibcFree}};
  struct Peer {
    const char* name;
    const char* library;
    const char* alloc;
    const char* free;
  };
  const Peer peers[] = {{"mimalloc", "libmimalloc.so.2", "mi_malloc", "mi_free"},
                        {"jemalloc", "libjemalloc.so.2", "malloc", "free"}};
  for (const Peer& peer : peers) {
    void* handle = dlopen(peer.library, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      std::fprintf(stderr, "skipping %s: %s\n", peer.name, dlerror());
      continue;
    }
    auto alloc = reinterpret_cast<void* (*)(size_t)>(dlsym(handle, peer.alloc));
    auto release = reinterpret_cast<void (*)(void*)>(dlsym(handle, peer.free));
    if (!alloc || !release) {
      std::fprintf(stderr, "skipping %s: missing symbols\n", peer.name);
      continue;
    }
    all.push_back({peer.name, alloc, release});
  }
  return all;
}

// Sizes 16..1024, the same sequence for every side.
std::vector<size_t> MixedSizes(size_t n) {
  std::vector<size_t> sizes(n);
  uint64_t x = 0x9e3779b97f4a7c15ull;
  for (size_t& s : sizes) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    s = 16 + x % 1009;
  }
  return sizes;
}

// A fixed permutation so frees do not simply retrace the allocations.
std::vector<uint32_t> FreeOrder(size_t n) {
  std::vector<uint32_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = static_cast<uint32_t>(i);
  uint64_t x = 12345;
  for (size_t i = n - 1; i > 0; --i) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    std::swap(order[i], order[(x >> 33) % (i + 1)]);
  }
  return order;
}

constexpr size_t kBatch = 1024;

// ------------------------------------------------------------ one thread

void SingleThread(benchmark::State& state, Allocator a, bool mixed) {
  const std::vector<size_t> sizes = mixed ? MixedSizes(kBatch) : std::vector<size_t>(kBatch, 64);
  const std::vector<uint32_t> order = FreeOrder(kBatch);
  std::vector<void*> blocks(kBatch);
  for (auto _ : state) {
    for (size_t i = 0; i < kBatch; ++i) {
      void* p = a.alloc(sizes[i]);
      *static_cast<char*>(p) = static_cast<char>(i);
      blocks[i] = p;
    }
    for (size_t i = 0; i < kBatch; ++i) a.free(blocks[order[i]]);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBatch));
}

// ------------------------------------------------------------ across threads

// Each thread allocates batches and hands them to the next thread round a
// ring, which frees them: every free is a foreign one. Mailboxes are bounded
// so that a descheduled thread cannot make the others pile up memory.
constexpr size_t kHandBatch = 64;
constexpr size_t kBoxSlots = 64;

struct Batch {
  void* blocks[kHandBatch];
};

struct alignas(64) Mailbox {
  std::mutex lock;
  Batch ring[kBoxSlots];
  size_t head = 0;
  size_t count = 0;
  std::atomic<bool> done{false};  // its thread has posted its last batch
};

Mailbox g_boxes[16];

void FreeBatch(const Batch& batch, Allocator a) {
  for (void* p : batch.blocks) a.free(p);
}

void Drain(Mailbox& box, Allocator a) {
  Batch taken[kBoxSlots];
  size_t n;
  {
    std::lock_guard<std::mutex> guard(box.lock);
    n = box.count;
    for (size_t i = 0; i < n; ++i) taken[i] = box.ring[(box.head + i) % kBoxSlots];
    box.head = (box.head + n) % kBoxSlots;
    box.count = 0;
  }
  for (size_t i = 0; i < n; ++i) FreeBatch(taken[i], a);
}

bool TryPost(Mailbox& box, const Batch& batch) {
  std::lock_guard<std::mutex> guard(box.lock);
  if (box.count == kBoxSlots) return false;
  box.ring[(box.head + box.count) % kBoxSlots] = batch;
  ++box.count;
  return true;
}

void CrossThread(benchmark::State& state, Allocator a) {
  const int self = state.thread_index();
  const int threads = state.threads();
  Mailbox& mine = g_boxes[self];
  Mailbox& next = g_boxes[(self + 1) % threads];
  mine.done.store(false);
  const std::vector<size_t> sizes = MixedSizes(kHandBatch * 16);
  benchmark::IterationCount round = 0;
  for (auto _ : state) {
    Batch batch;
    const size_t* s = &sizes[(round % 16) * kHandBatch];
    for (size_t i = 0; i < kHandBatch; ++i) {
      void* p = a.alloc(s[i]);
      *static_cast<char*>(p) = static_cast<char>(i);
      batch.blocks[i] = p;
    }
    // While the next thread lags, free what came our way. Once it has
    // finished it drains no more until the run ends: free the batch here.
    while (!TryPost(next, batch)) {
      if (next.done.load()) {
        FreeBatch(batch, a);
        break;
      }
      Drain(mine, a);
      std::this_thread::yield();
    }
    Drain(mine, a);
    if (++round == state.max_iterations) mine.done.store(true);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kHandBatch));
  // The run's closing barrier has passed: nobody posts any more.
  Drain(mine, a);
}

// jemalloc keeps its thread state in static TLS, which a library opened with
// dlopen gets only from the loader's surplus; ask for a larger one (read at
// start-up only) by starting the process once more.
void EnsureStaticTlsSurplus(char** argv) {
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  if (tunables && std::strstr(tunables, "optional_static_tls")) return;
  std::string value = tunables ? std::string(tunables) + ":" : std::string();
  value += "glibc.rtld.optional_static_tls=65536";
  setenv("GLIBC_TUNABLES", value.c_str(), 1);
  execv("/proc/self/exe", argv);
}

}  // namespace

int main(int argc, char** argv) {
  EnsureStaticTlsSurplus(argv);
  static const std::vector<Allocator> allocators = LoadAllocators();
  for (const Allocator& a : allocators) {
    benchmark::RegisterBenchmark((std::string("SmallMixed/") + a.name).c_str(), SingleThread, a, true);
    benchmark::RegisterBenchmark((std::string("Small64/") + a.name).c_str(), SingleThread, a, false);
  }
  for (const Allocator& a : allocators)
    benchmark::RegisterBenchmark((std::string("CrossThread/") + a.name).c_str(), CrossThread, a)
        ->Threads(2)
        ->Threads(4)
        ->Threads(8)
        ->Threads(15)
        ->UseRealTime();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
