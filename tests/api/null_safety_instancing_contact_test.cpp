// NULL handles and NULL arguments beside live handles to the projection,
// rest and snap, the ray and inside selections, the leans, the stack and
// the settling on supports.
#include "api/null_safety.h"
#include "api/null_safety_live.h"
#include "api/shapeforge.h"

namespace {

// Gives the stack rows a real options record, so that a missing object list or a zero count is
// what makes the call fail. The table covers the contact exports with a NULL instance set, a NULL
// mesh beside a live set, or both. Most rows expect 0, but two expect 1, because there NULL is an
// accepted input. New rows therefore need the export's own meaning of NULL and not a copied 0.
const StackOptions* LiveOptions() {
  // The values are matched to the fields of StackOptions by position, so a field added or moved in
  // that struct means this list must be checked again.
  static const StackOptions o = {{0, 0, 0}, {0, 1, 0}, 3, 0, 0, 1, 0, 0, 0, 0, 1};
  return &o;
}

// A real list of one pair whose two members are NULL, so the list pointer is valid while its entry
// names no object. The null-options and zero-count rows use it, and both expect 0.
const ObjectPair* LivePair() {
  static const ObjectPair p = {nullptr, nullptr};
  return &p;
}

// For project_onto_geometry and select_by_raycast, three rows pass both pointers NULL, then only
// the mesh, then only the instance set, so each pointer is shown to be required by itself. The
// four stack rows work likewise: everything missing, then only the list, only the options, and
// last a count of 0 with both pointers valid. That last row fixes an empty list as a failure, not
// as a stack with nothing in it.
const NullSafetyRow kContactRows[] = {
    {"Vevuvez_Instancing_project_onto_geometry",
     [] { return NullSafety_value(Vevuvez_Instancing_project_onto_geometry(nullptr, nullptr, 0, 0, 0, 1, 0)); }, 0},
    {"Vevuvez_Instancing_project_onto_geometry_null_geometry",
     [] { return NullSafety_value(Vevuvez_Instancing_project_onto_geometry(NullSafety_live_instancing(), nullptr, 0, 0, 0, 1, 0)); }, 0},
    {"Vevuvez_Instancing_project_onto_geometry_null_instancing",
     [] { return NullSafety_value(Vevuvez_Instancing_project_onto_geometry(nullptr, NullSafety_live_quad(), 0, 0, 0, 1, 0)); }, 0},
    {"Vevuvez_Instancing_rest_on_geometry",
     [] { return NullSafety_value(Vevuvez_Instancing_rest_on_geometry(nullptr, nullptr, 0, 1, 0, 0, 0, nullptr)); }, 0},
    {"Vevuvez_Instancing_rest_on_geometry_null_geometry",
     [] { return NullSafety_value(Vevuvez_Instancing_rest_on_geometry(NullSafety_live_instancing(), nullptr, 0, 1, 0, 0, 0, nullptr)); }, 0},
    {"Vevuvez_Instancing_contact_snap",
     [] { return NullSafety_value(Vevuvez_Instancing_contact_snap(nullptr, 1, 0, 0, 0, nullptr)); }, 0},
    {"Vevuvez_Instancing_select_by_raycast",
     [] { return NullSafety_value(Vevuvez_Instancing_select_by_raycast(nullptr, nullptr, nullptr, 0, 1, 0, 0)); },
     0},
    {"Vevuvez_Instancing_select_by_raycast_null_geometry",
     [] { return NullSafety_value(Vevuvez_Instancing_select_by_raycast(NullSafety_live_instancing(), nullptr, nullptr, 0, 1, 0, 0)); }, 0},
    {"Vevuvez_Instancing_select_by_raycast_null_instancing",
     [] { return NullSafety_value(Vevuvez_Instancing_select_by_raycast(nullptr, NullSafety_live_quad(), nullptr, 0, 1, 0, 0)); },
     0},
    {"Vevuvez_Instancing_select_inside_geometry",
     [] { return NullSafety_value(Vevuvez_Instancing_select_inside_geometry(nullptr, nullptr, 0, 1, 0)); }, 0},
    {"Vevuvez_Instancing_select_inside_geometry_null_geometry",
     [] { return NullSafety_value(Vevuvez_Instancing_select_inside_geometry(NullSafety_live_instancing(), nullptr, 0, 1, 0)); }, 0},
    {"Vevuvez_Instancing_lean_on_geometry",
     [] {
       // The live quad stands in as the mesh so that the instance set is the missing handle. With
       // the roles swapped, as in the null_geometry row further down, the same export returns 1.
       return NullSafety_value(Vevuvez_Instancing_lean_on_geometry(nullptr, NullSafety_live_quad(), 0, 1, 0, 0, 20, 0, 0, 1, nullptr));
     },
     0},
    {"Vevuvez_Instancing_lean_on_geometry_randomized",
     [] {
       // The first eleven arguments equal those of the plain lean row; the four after the NULL are
       // this variant's own.
       return NullSafety_value(Vevuvez_Instancing_lean_on_geometry_randomized(nullptr, NullSafety_live_quad(), 0, 1, 0, 0, 20, 0, 0,
                                                                              1, nullptr, 1, 1, 1, 1));
     },
     0},
    {"Vevuvez_Instancing_lean_on_geometry_constrained",
     [] {
       // Extends the randomized argument list by three more values, 1, 0 and 4, with the instance
       // set still the missing handle.
       return NullSafety_value(Vevuvez_Instancing_lean_on_geometry_constrained(
           nullptr, NullSafety_live_quad(), 0, 1, 0, 0, 20, 0, 0, 1, nullptr, 1, 1, 1, 1, 1, 0, 4));
     },
     0},
    // A NULL mesh leaves a live set alone and succeeds.
    {"Vevuvez_Instancing_lean_on_geometry_null_geometry",
     [] {
       // Lean differs here from project, rest, raycast and inside, which answer 0 to a NULL mesh
       // beside a live set. Code that treats these exports alike would break this row or theirs.
       return NullSafety_value(Vevuvez_Instancing_lean_on_geometry(NullSafety_live_instancing(), nullptr, 0, 1, 0, 0, 20, 0, 0, 1, nullptr));
     },
     1},
    {"Vevuvez_Instancing_stack", [] { return NullSafety_value(Vevuvez_Instancing_stack(nullptr, 0, nullptr)); }, 0},
    {"Vevuvez_Instancing_stack_null_objects",
     [] { return NullSafety_value(Vevuvez_Instancing_stack(nullptr, 1, LiveOptions())); }, 0},
    {"Vevuvez_Instancing_stack_null_options",
     [] { return NullSafety_value(Vevuvez_Instancing_stack(LivePair(), 1, nullptr)); }, 0},
    {"Vevuvez_Instancing_stack_zero_count",
     [] { return NullSafety_value(Vevuvez_Instancing_stack(LivePair(), 0, LiveOptions())); }, 0},
    {"Vevuvez_Instancing_stack_on_supports",
     [] { return NullSafety_value(Vevuvez_Instancing_stack_on_supports(nullptr, nullptr, nullptr)); }, 0},
    // NULL options and selection: the defaults over every instance.
    {"Vevuvez_Instancing_stack_on_supports_null_options",
     [] { return NullSafety_value(Vevuvez_Instancing_stack_on_supports(NullSafety_live_instancing(), nullptr, nullptr)); },
     1},
};

// Runs the rows that expect 1 along with those that expect 0, since the expected number is part of
// the row.
INSTANTIATE_TEST_SUITE_P(InstancingContact, NullSafety, ::testing::ValuesIn(kContactRows), NullSafetyName);

}  // namespace
