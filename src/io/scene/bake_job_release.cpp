// Release of a pending MaterialX bake job.
#include "io/scene/scene.h"

namespace brim {

// Nothing creates a bake job yet, so a holder never carries one to release.
void ObjectsIO_bake_job_release(BrimUsdBakeJob*) {}

}  // namespace brim
