// Parallel reduction: each participant accumulates into its own partial slot;
// the issuing thread combines the slots in order.
#include <cstring>

#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel_internal.h"

namespace brim {

namespace {

// The range body of a reduction job: accumulate into the caller's slot.
void ReduceChunk(void* ctx, uint32_t worker, uint64_t lo, uint64_t hi) {
  const ParallelReduceJob* job = static_cast<const ParallelReduceJob*>(ctx);
  // The worker number alone picks the slot, so no lock is taken here; two participants sharing a
  // number would overwrite each other's partial. The cast widens the product to size_t.
  job->ops.body(job->ctx, worker, lo, hi, job->partials + static_cast<size_t>(worker) * job->partial_stride);
}

// Fills what both parallel paths share. The caller still sets batch_cap, participants and
// issuer_index before handing the job out. It must run on the issuing thread, because the cancel
// state comes from that thread's t_parallel.
void FillReduceJob(ParallelReduceJob* job, ThreadPool* pool, const ParallelPlan& plan, uint64_t begin, uint64_t end,
                   size_t partial_size, size_t stride, const ParallelReduceOps& ops, void* ctx,
                   unsigned char* partials) {
  ParallelJob& range = job->range;
  range.begin = begin;
  range.end = end;
  range.grain = plan.grain;
  range.chunks = plan.chunks;
  range.body = ReduceChunk;
  range.ctx = job;
  range.pool = pool;
  range.listing = nullptr;
  range.lanes = nullptr;
  range.cancel = t_parallel.cancel;
  range.refusals = Heap_refusal_sink();
  // The pool's job record serves one reduction after another, so the counts left by the last one
  // must be cleared.
  range.claimed.store(0, std::memory_order_relaxed);
  range.finished.store(0, std::memory_order_relaxed);
  job->partial_size = partial_size;
  job->partial_stride = stride;
  job->ops = ops;
  job->ctx = ctx;
  job->partials = partials;
}

// Slot 0 is copied bytewise, so result needs no prior value and a partial must survive memcpy. A
// slot that ran no chunk still holds its init value, which combine must therefore treat as
// neutral. Slots follow worker numbers, not positions in the range.
void Combine(const ParallelReduceOps& ops, void* ctx, void* result, const unsigned char* partials, size_t size,
             size_t stride, uint64_t slots) {
  std::memcpy(result, partials, size);
  for (uint64_t i = 1; i < slots; ++i) ops.combine(ctx, result, partials + i * stride);
}

// Accumulates straight into result as worker 0, with no combine step. The raised depth sends a
// reduction started inside the body to ReduceNested.
void ReduceInline(uint64_t begin, uint64_t end, const ParallelReduceOps& ops, void* ctx, void* result) {
  ++t_parallel.depth;
  ops.init(ctx, 0, result);
  ops.body(ctx, 0, begin, end, result);
  --t_parallel.depth;
}

// The reduction as a listed job with one slot per possible participant.
void ReduceNested(ThreadPool* pool, const ParallelPlan& plan, uint64_t begin, uint64_t end, size_t partial_size,
                  size_t stride, const ParallelReduceOps& ops, void* ctx, void* result) {
  const int32_t workers = pool->workers.load(std::memory_order_relaxed);
  // With 7 workers there are 8 slots: 0 to 6 for the workers and 7 for an issuer from outside the
  // pool.
  const uint64_t slots = static_cast<uint64_t>(workers) + 1;
  size_t bytes;
  unsigned char* partials = nullptr;
  if (!__builtin_mul_overflow(slots, stride, &bytes)) partials = static_cast<unsigned char*>(Heap_alloc(bytes));
  if (!partials) {
    ReduceInline(begin, end, ops, ctx, result);
    return;
  }
  // Combine reads every slot, including those of workers that never join, so all are initialised
  // up front.
  for (uint64_t i = 0; i < slots; ++i) ops.init(ctx, static_cast<uint32_t>(i), partials + i * stride);

  const ParallelThreadState& t = t_parallel;
  ParallelReduceJob job;
  FillReduceJob(&job, pool, plan, begin, end, partial_size, stride, ops, ctx, partials);
  job.range.batch_cap = Parallel_listed_batch_cap(kParallelModeReduce, plan.grain, plan.chunks, workers);
  job.range.participants = workers + 1;
  // A pool worker keeps its own number, which no other helper can have; any other thread takes the
  // last slot.
  job.range.issuer_index = static_cast<uint32_t>(t.worker_index >= 0 ? t.worker_index : workers);

  ParallelListedJob node;
  node.next = nullptr;
  node.parent = nullptr;
  node.kind = kParallelListedReduce;
  node.helper_limit = Parallel_listed_helper_limit(plan.participants, workers);
  node.job = &job.range;
  // Job and node point at each other and both live in this stack frame, so no helper may touch
  // them once Parallel_run_listed returns.
  job.range.listing = &node;
  Parallel_run_listed(pool, &node);

  Combine(ops, ctx, result, partials, partial_size, stride, slots);
  Heap_free(partials);
}

}  // namespace

// An empty range or a missing argument returns with result unwritten, so the caller cannot rely on
// init having run.
void Parallel_reduce(uint64_t begin, uint64_t end, uint64_t grain, size_t partial_size, ParallelReduceInit init,
                     ParallelReduceBody body, ParallelReduceCombine combine, void* ctx, void* result) {
  if (begin >= end || partial_size == 0 || !init || !body || !combine || !result) return;
  const ParallelReduceOps ops{init, body, combine};
  const uint64_t count = end - begin;
  int32_t workers = 0;
  ThreadPool* pool = Parallel_pool_for(count, &workers);
  const ParallelPlan plan = Parallel_plan(kParallelModeReduce, count, grain, workers);
  if (plan.run_inline || partial_size > SIZE_MAX - kParallelLine) {
    ReduceInline(begin, end, ops, ctx, result);
    return;
  }
  // Rounds up to whole lines: with 64-byte lines, 24 becomes 64 and 65 becomes 128. The size test
  // above keeps the addition from wrapping.
  const size_t stride = (partial_size + kParallelLine - 1) & ~(kParallelLine - 1);

  ParallelThreadState& t = t_parallel;
  // Depth is tested first because the thread may already hold dispatch_lock through an enclosing
  // loop. Once taken, the lock covers the pool's reduce area, buffer and job record.
  if (t.depth > 0 || !OsMutex_try_lock(&pool->dispatch_lock)) {
    ReduceNested(pool, plan, begin, end, partial_size, stride, ops, ctx, result);
    return;
  }
  const uint64_t p = static_cast<uint64_t>(plan.participants);
  size_t bytes;
  unsigned char* partials = nullptr;
  if (!__builtin_mul_overflow(p, stride, &bytes)) {
    if (bytes <= kParallelReduceArea) {
      partials = pool->reduce_area;
    } else if (bytes <= pool->reduce_capacity) {
      partials = pool->reduce_buffer;
    } else if (void* grown = Heap_realloc(pool->reduce_buffer, bytes)) {
      // Pointer and capacity change only after the growth succeeded, and the larger buffer stays
      // with the pool for later reductions.
      pool->reduce_buffer = static_cast<unsigned char*>(grown);
      pool->reduce_capacity = bytes;
      partials = pool->reduce_buffer;
    }
  }
  if (!partials) {
    // Released before the inline run, so other threads can broadcast meanwhile.
    OsMutex_unlock(&pool->dispatch_lock);
    ReduceInline(begin, end, ops, ctx, result);
    return;
  }
  for (uint64_t i = 0; i < p; ++i) init(ctx, static_cast<uint32_t>(i), partials + i * stride);

  ParallelReduceJob& job = pool->reduce_job;
  FillReduceJob(&job, pool, plan, begin, end, partial_size, stride, ops, ctx, partials);
  job.range.batch_cap = Parallel_broadcast_batch_cap(plan.grain, plan.chunks, plan.participants);
  job.range.participants = plan.participants;
  job.range.issuer_index = static_cast<uint32_t>(workers);
  Parallel_broadcast_lanes(pool, &job.range);
  ++t.depth;
  // The issuer takes part itself, so 8 participants ask for 7 helpers.
  Parallel_pool_dispatch(pool, Parallel_broadcast_job, &job.range, plan.participants - 1, &job.range.finished,
                         plan.chunks);
  --t.depth;
  // Must precede the unlock: the next reduction may reuse the same partials.
  Combine(ops, ctx, result, partials, partial_size, stride, p);
  OsMutex_unlock(&pool->dispatch_lock);
}

}  // namespace brim
