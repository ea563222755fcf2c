// The style line: restyles a seeded share of one layer's cables (style,
// slot, flatness, radius spread, colour between two colours) in place.
#pragma once

#include "cables/dispatch/cable_dispatch.h"

namespace brim {

// The initial values of the style line's record.
void CableStyle_settings_init(StyleSectionSettings* settings);
// 0 for null input, when the attributes cannot be made or the colours
// cannot be sized; nothing has changed then.
int CableStyle_run_section(Curves* strands, const StyleSectionSettings* settings);

}  // namespace brim
