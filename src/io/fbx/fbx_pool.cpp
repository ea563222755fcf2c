// The loader pool offered to the kit: its own threads, started when the kit
// begins a load and joined before the load returns, so the kit's parsing
// never waits on (or ties up) the engine pool.
#include "io/fbx/fbx.h"
#include "platform/fbx/fbx_kit.h"

namespace brim {
namespace {

FbxThreadPool* Pool(void* p) { return static_cast<FbxThreadPool*>(p); }

// Runs the next task, dropping the mutex around it. Called with it held.
void Run_one(FbxThreadPool* pool) {
  const uint32_t t = pool->next_task++;
  OsMutex_unlock(&pool->mutex);
  FbxKit_thread_pool_run_task(pool->context, t);
  OsMutex_lock(&pool->mutex);
  for (uint32_t g = 0; g < 4; ++g) {
    if (t >= pool->group_start[g] && t < pool->group_end[g]) {
      ++pool->group_done[g];
      if (pool->group_done[g] >= pool->group_end[g] - pool->group_start[g]) OsCondVar_notify_all(&pool->done);
      break;
    }
  }
}

}  // namespace

bool FbxThreadPool_init(void* p, FbxKitPoolContext* context) {
  FbxThreadPool* pool = Pool(p);
  OsLockGuard lock(&pool->mutex);
  pool->context = context;
  const uint32_t want = pool->worker_count < kFbxMaxPoolWorkers ? pool->worker_count : kFbxMaxPoolWorkers;
  while (pool->thread_count < want) {
    if (!Os_thread_start_joinable(&pool->threads[pool->thread_count], &FbxThreadPool_worker, pool)) break;
    ++pool->thread_count;
  }
  return true;
}

void FbxThreadPool_run(void* p, uint32_t group, uint32_t start, uint32_t count) {
  FbxThreadPool* pool = Pool(p);
  if (group >= 4) return;
  OsLockGuard lock(&pool->mutex);
  pool->group_start[group] = start;
  pool->group_end[group] = start + count;
  pool->group_done[group] = 0;
  if (start + count > pool->task_end) pool->task_end = start + count;
  OsCondVar_notify_all(&pool->work);
}

void FbxThreadPool_wait(void* p, uint32_t group) {
  FbxThreadPool* pool = Pool(p);
  if (group >= 4) return;
  OsMutex_lock(&pool->mutex);
  for (;;) {
    if (pool->group_done[group] >= pool->group_end[group] - pool->group_start[group]) break;
    if (pool->next_task < pool->task_end) {
      Run_one(pool);
    } else {
      OsCondVar_wait(&pool->done, &pool->mutex);
    }
  }
  OsMutex_unlock(&pool->mutex);
}

void FbxThreadPool_worker(void* p) {
  FbxThreadPool* pool = Pool(p);
  OsMutex_lock(&pool->mutex);
  for (;;) {
    if (pool->next_task < pool->task_end) {
      Run_one(pool);
    } else if (pool->stop) {
      break;
    } else {
      OsCondVar_wait(&pool->work, &pool->mutex);
    }
  }
  OsMutex_unlock(&pool->mutex);
}

void FbxThreadPool_free(void* p) {
  FbxThreadPool* pool = Pool(p);
  {
    OsLockGuard lock(&pool->mutex);
    pool->stop = 1;
    OsCondVar_notify_all(&pool->work);
  }
  for (uint32_t i = 0; i < pool->thread_count; ++i) Os_thread_join(&pool->threads[i]);
  pool->thread_count = 0;
}

}  // namespace brim
