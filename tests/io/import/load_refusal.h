// A load through the exported interface with one allocation refused, as a
// CallOutcome, and the failure answer of a load: NULL with a reason.
#pragma once

#include <cstdint>
#include <string>

#include "api/shapeforge.h"
#include "support/alloc_failure.h"
#include "support/api_dressed.h"

namespace import_test {

// The load with its n-th allocation refused (0: none).
inline brim::test::CallOutcome Load_outcome(const std::string& path, uint64_t n = 0, bool* refused = nullptr) {
  brim::test::CallOutcome o;
  ::Geometry* g = nullptr;
  {
    brim::test::HeapFailScope fail(n);
    g = Vevuvez_Geometry_load(path.c_str());
    if (refused) *refused = n != 0 && fail.refused();
  }
  o.null = g == nullptr;
  o.answer = g ? 1 : 0;
  if (g) o.mesh = brim::test::MeshState_of(brim::test::Api_mesh_of(g));
  const char* why = Vevuvez_Geometry_last_io_error();
  o.message = why ? why : "";
  Duvezaz_uravovu_didoradu(g);
  return o;
}

// NULL with a reason of the reader or the dispatcher after the colon.
inline bool Null_with_reason(const brim::test::CallOutcome& o) {
  const size_t colon = o.message.find(": ");
  return o.null && o.message.rfind("ObjectsIO_read", 0) == 0 && colon != std::string::npos &&
         colon + 2 < o.message.size();
}

}  // namespace import_test
