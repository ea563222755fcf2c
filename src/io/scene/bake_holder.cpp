// Release of a deferred bake's holder.
#include "io/scene/scene.h"
#include "runtime/heap/heap.h"

namespace brim {

void ObjectsIO_bake_holder_free(ObjectsIOBakeHolder* holder) {
  if (!holder) return;
  ObjectsIO_bake_job_release(holder->job);
  Heap_free(holder);
}

}  // namespace brim
