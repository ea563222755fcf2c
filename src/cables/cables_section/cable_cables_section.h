// The cables line: its defaults, its entry (cables along base curves for on
// 0 to 2, over the meshes or on the ground for 3 and 4, then the new layer's
// tail passes), the cable count of a line laid over surfaces, and the
// area-weighted random point on the run region's faces.
#pragma once

#include <cstdint>

#include "cables/dispatch/cable_dispatch.h"
#include "cables/sources/cable_sources.h"

namespace brim {

// The cables line's defaults, field by field.
void CableCables_settings_init(CablesSectionSettings* settings);

// The line's entry: 0 for null strands or settings, when the cable
// attributes cannot be made, or when a pass fails.
int CableCables_run_section(Curves* strands, const CablesSectionSettings* settings, const CableScene* scene);

// Up to ten tries at a point on a run-region face picked by area, whose
// face passes the `facing` test (1 sides, 2 tops, 3 bottoms, else any) and
// whose height is at least `floor`. 1 with the point and unit face normal;
// 0 when every try fails (outputs untouched). Pure in (key, salt).
int32_t CableMeshScene_sample_surface(const CableMeshScene* mesh, const float up[3], int32_t facing, float floor,
                                      uint64_t key, uint64_t salt, float out_point[3], float out_normal[3]);

// How many cables a line with on 3 or 4 lays: 0 for on 3 without a usable
// mesh scene. For on 4, `sources` (empty on entry) is filled with the base
// cables when they hold more than 1e-6 of length and left empty otherwise;
// 0 with `ok` 0 when they cannot be read. The caller frees `sources`.
uint32_t CableBuilder_surface_cable_count(const Curves* strands, const CablesSectionSettings* settings,
                                          const CableScene* scene, CableSources* sources, int32_t* ok);

// Lays the cables of a line with on 3 or 4 as a new layer. 1 also when
// there is nothing to lay.
int CableBuilder_lay_cables_on_surfaces(Curves* strands, const CablesSectionSettings* settings,
                                        const CableScene* scene);

}  // namespace brim
