// Release of a deferred bake: its holder and the job the holder carries.
#include "io/scene/scene.h"
#include "runtime/heap/heap.h"
#include "usd/world/world.h"

namespace brim {

void ObjectsIO_bake_holder_free(ObjectsIOBakeHolder* holder) {
  if (!holder) return;
  ObjectsIO_bake_job_release(holder->job);
  Heap_free(holder);
}

void ObjectsIO_bake_job_release(BrimUsdBakeJob* job) { BrimUsdBakeJob_free(job); }

}  // namespace brim
