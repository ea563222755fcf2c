// The static rows behind the standard node table (stdlib_table.cpp scans
// them once into the table).
#pragma once

#include <cstddef>

#include "materialx/stdlib/stdlib.h"

namespace brim {

extern const MtlxStdInput kMtlxStdRows[];
extern const size_t kMtlxStdRowCount;
extern const char* const kMtlxStdExtraCategories[];
extern const size_t kMtlxStdExtraCategoryCount;

}  // namespace brim
