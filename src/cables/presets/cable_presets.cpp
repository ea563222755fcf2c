// The built-in settings scripts of the cable builder, in menu order: key,
// label, one-line description and the script, every line ending in a line
// feed.
#include "cables/presets/cable_presets.h"

namespace brim {

namespace {

// Holds a constant table of ready-made scripts and hands out its entries by position. Each script
// opens with a stack line, followed by further sections, and a section such as cables may appear
// more than once. A line is a section name, a colon and key=value pairs parted by semicolons, with
// a space between the numbers of a multi-number value. Neighbouring string literals join into one,
// so a comma dropped between description and script would merge the two. An entry's place is its
// index, so inserting or reordering entries changes what an index returns. Surplus entries do not
// compile; missing ones would be zero-filled.
const CablePreset kPresets[kCablePresetCount] = {
    {"HangingCables", "Hanging Cables",
     "A pipe with a few cables wound along it and many thin ones draped over it in loops.",
     "stack: base_shape=1; base_length=6; base_radius=0.11\n"
     "cables: count=2; radius_range=0.028 0.04; turns=0.9; wander=0.9; hang=0.3; loop_length=1.4; slack_range=0.1 0.5; grip_range=0 0; mess=0.5; gather=0.35; hop=0.15\n"
     "cables: count=0; density=2.5; whole=false; length_range=0.8 3.0; radius_range=0.014 0.02; turns=0.6; wander=1; hang=0.55; loop_length=10; slack_range=0.2 0.9; grip_range=0 0.8; clump=0.5; seed=4; collide=false; mess=0.7; gather=0.3; hop=0.35\n"
     "cables: count=0; density=17; whole=false; length_range=0.3 2.6; radius_range=0.006 0.011; turns=0; wander=0.9; hang=1; loop_length=10; slack_range=0.1 1.5; sway=16; grip_range=0 1.2; clump=0.6; loose=1; dangle=0.18; dangle_range=0.5 2.4; mess=0.8; gather=0.1; hop=0.35\n",
    },
    {"LooseLoops", "Loose Loops",
     "One cable with a few thin ones looped along it.",
     "stack: base_shape=2; base_length=5; base_radius=0.016\n"
     "cables: count=2; radius_range=0.007 0.009; turns=0; hang=1; loop_length=0.9; slack_range=0.1 0.5; grip_range=1 2; sway=14\n"
     "cables: count=0; density=5; whole=false; length_range=0.4 1.8; radius_range=0.004 0.007; turns=0; hang=1; loop_length=10; slack_range=0.1 0.6; grip_range=1 2.5; dangle=0.1; dangle_range=0.3 1.0\n",
    },
    {"WrappedPipe", "Wrapped Pipe",
     "A pipe with cables coiled round it and their ends hanging.",
     "stack: base_shape=1; base_length=5; base_radius=0.1\n"
     "cables: count=3; radius_range=0.018 0.035; turns=2.2; hang=0.15; loop_length=1.2; slack_range=0.1 0.4; grip_range=0 0; tail_range=0.2 0.9; mess=0.4\n"
     "cables: count=2; radius_range=0.006 0.009; turns=3.4; wander=0.8; hang=0.1; loop_length=0.7; slack_range=0.2 0.8; grip_range=0 0.5; tail_range=0.3 1.2; seed=3; mess=0.7\n",
    },
    {"OvergrownPipes", "Overgrown Pipes",
     "Several pipes, coils on each, loops under and across them.",
     "stack: base_shape=6; base_length=7; base_radius=0.13\n"
     "cables: count=2; whole=false; length_range=5 7; radius_range=0.025 0.045; turns=1.3; hang=0.35; loop_length=1.4; slack_range=0.1 0.5; grip_range=0 0; mess=0.5; gather=0.4; hop=0.15\n"
     "cables: count=0; density=14; whole=false; length_range=0.4 3.0; radius_range=0.006 0.012; turns=0; hang=1; loop_length=10; slack_range=0.2 1.5; grip_range=0.3 1.4; dangle=0.14; dangle_range=0.5 2.8; cross=0.3; cross_reach=2.5; mess=0.8; gather=0.12; hop=0.4\n",
    },
    {"CableJungle", "Cable Jungle",
     "Dense: ribbed pipes, coils, hundreds of loops at several thicknesses.",
     "stack: base_shape=6; base_length=7; base_radius=0.14; base_style=1\n"
     "cables: count=3; whole=false; length_range=5 7; radius_range=0.025 0.045; turns=1.3; hang=0.35; loop_length=1.4; slack_range=0.1 0.5; grip_range=0 0; mess=0.5; gather=0.4; hop=0.15\n"
     "cables: count=0; density=4; whole=false; length_range=0.8 3.4; radius_range=0.016 0.024; turns=0; hang=1; loop_length=10; slack_range=0.3 1.2; grip_range=0.5 2.5; dangle=0.1; dangle_range=0.8 2.5; cross=0.5; cross_reach=2.5; seed=7; collide=false; mess=0.7; gather=0.25; hop=0.35\n"
     "cables: count=0; density=22; whole=false; length_range=0.3 3.2; radius_range=0.005 0.011; turns=0; hang=1; loop_length=10; slack_range=0.2 1.7; grip_range=0.3 1.2; dangle=0.14; dangle_range=0.5 3.0; cross=0.35; cross_reach=2.5; mess=0.8; gather=0.1; hop=0.4\n",
    },
    {"SingleCable", "Single Cable",
     "One cable sagging between its two ends.",
     "stack: base_shape=1; base_length=5; base_radius=0.012; base_rigid=false\n"
     "settle: slack=0.08; wobble=0.6\n",
    },
    {"CableBundle", "Cable Bundle",
     "A harness: cables packed along a path, tied every so often.",
     "stack: base_shape=1; base_length=5; base_show=false; base_radius=0.02\n"
     "bundle: on=0; count=16; radius_range=0.005 0.01; twist=0.25; wander=0.4\n"
     "settle: on=1; slack=0.03; slack_random=0; pin_spacing=1.2; pin_random=0\n"
     "fittings: type=0; on=0; spacing=0.35\n",
    },
    {"RibbonCable", "Ribbon Cable",
     "Flat cable: wires side by side.",
     "stack: base_shape=3; base_length=3; base_show=false; base_radius=0.01; sides_fewest=6\n"
     "bundle: on=0; shape=1; count=16; radius_range=0.004 0.004; wander=0; twist=0.12\n",
    },
    {"PowerLines", "Power Lines",
     "Wires sagging from pole to pole.",
     "stack: base_shape=11; base_length=28; base_radius=0.008; ground=true\n"
     "cables: count=4; radius_range=0.011 0.013; turns=0; wander=0.1; hang=1; loop_length=7; together=1; slack_range=0.012 0.03; grip_range=0 0; sway=2\n",
    },
    {"StringLights", "String Lights",
     "A wire between hooks with a bulb every hand's width.",
     "stack: base_shape=1; base_length=8; base_radius=0.005; base_rigid=false\n"
     "settle: slack=0.05; slack_random=0.3; pin_spacing=2.7; pin_random=0\n"
     "fittings: type=4; on=0; spacing=0.35; size=1.6; slot=1\n",
    },
    {"Conduits", "Conduits",
     "Parallel conduits with right-angle bends and clamps.",
     "stack: base_shape=7; base_length=5; base_show=false; base_radius=0.02\n"
     "route: count=5; radius_range=0.016 0.028; spacing=1.5; bend_radius=0.1\n"
     "fittings: type=3; on=1; spacing=0.6; slot=1\n"
     "fittings: type=1; on=1; where=1; length=2; slot=1\n",
    },
    {"Hose", "Hose",
     "A ribbed hose lying on the floor, with couplings.",
     "stack: base_shape=3; base_length=5; base_radius=0.035; base_style=1; base_rigid=false; ground=true\n"
     "settle: slack=0\n"
     "fittings: type=1; on=0; where=1; size=1.2; length=2.5; slot=1\n",
    },
    {"CablePile", "Cable Pile",
     "A tangled heap of cables on the floor: round its own short curve, or round and along the curves it is given.",
     "stack: base_shape=1; base_length=0.3; base_show=false; ground=true\n"
     "cables: on=4; count=30; density=30; radius_range=0.008 0.016; length_range=2 8; area=0.35; stay=true; turns=0.55; wander=1.3; wander_scale=0.5; hang=0\n",
    },
    {"CoiledCable", "Coiled Cable",
     "One long cable wound into a coil, with plugs.",
     "stack: base_shape=0; base_show=false; ground=true\n"
     "cables: on=4; count=1; radius_range=0.012 0.012; length_range=25 25; area=0.03; stay=true; turns=0.53; wander=0.12; wander_scale=1.5; hang=0\n"
     "fittings: type=2; on=1; where=1; slot=1\n",
    },
    {"FloorCables", "Floor Cables",
     "Cables running across the floor.",
     "stack: base_shape=0; base_show=false; ground=true\n"
     "cables: on=4; count=14; radius_range=0.008 0.018; length_range=4 12; area=1.5; turns=0.12; wander=1.1; wander_scale=0.45; hang=0\n",
    },
    {"DrapedCables", "Draped Cables",
     "Cables thrown over a mesh, hanging off its edges to the floor.",
     "stack: base_shape=10; base_length=1.6; ground=true\n"
     "cables: on=3; cling=false; count=16; radius_range=0.01 0.02; length_range=1.5 4.5; turns=0; wander=0.7; hang=0\n",
    },
    {"ServerRack", "Server Rack",
     "Patch cables plugged into the sides of a mesh, with connectors, each its own color.",
     "stack: base_shape=9; base_length=2; ground=true\n"
     "cables: on=3; count=0; density=17; facing=1; radius_range=0.005 0.008; length_range=0.2 1.2; turns=0; wander=0.3; drop=0; hang=1; loop_length=10; slack_range=0.15 0.8; dangle=0.08; dangle_range=0.3 1.4; cross=0.45; cross_reach=1.3\n"
     "fittings: type=2; on=1; where=1; size=1.3; slot=1\n"
     "color: on=2; by=0; color_a=0.08 0.25 0.85; color_b=0.9 0.7 0.08; hue=0.3; vary=0.3\n",
    },
    {"WrappedPillar", "Wrapped Pillar",
     "Thick braided hoses wound round a pillar, their ends on the floor.",
     "stack: base_shape=8; base_length=4; base_radius=0.35; ground=true\n"
     "cables: count=3; radius_range=0.05 0.08; turns=0.6; hang=0.3; loop_length=1.5; slack_range=0.05 0.3; grip_range=0 0; tail_range=0.6 1.6; style=4\n",
    },
    {"CoveredObject", "Covered Object",
     "Cables running down every side of a mesh, round its edges and out over the floor.",
     "stack: base_shape=9; base_length=2; ground=true\n"
     "cables: on=3; count=54; radius_range=0.007 0.013; length_range=1.0 3.4; turns=0; wander=0.5; wander_scale=0.5; drop=0.6; hang=0\n",
    },
    {"Garlands", "Garlands",
     "Cables hung along a line in swags.",
     "stack: base_shape=1; base_length=6; base_radius=0.012\n"
     "cables: count=4; radius_range=0.006 0.01; turns=0; hang=1; loop_length=1.1; slack_range=0.08 0.45; grip_range=0.5 1.5; sway=14\n",
    },
    {"BoundCables", "Bound Cables",
     "Thick cables wound round a pipe, each bound with a thin wire.",
     "stack: base_shape=1; base_length=5; base_radius=0.1\n"
     "cables: count=3; radius_range=0.03 0.04; turns=0.9; hang=0.35; loop_length=1.3; slack_range=0.1 0.5; grip_range=0 0; tail_range=0.3 0.8\n"
     "cables: on=1; count=1; radius_range=0.004 0.005; turns=22; wander=0.15; hang=0; slot=1\n",
    },
    {"StreetCables", "Street Cables",
     "Messy overhead cables from pole to pole, with spare coils and loose ends.",
     "stack: base_shape=11; base_length=16; base_radius=0.012; ground=true\n"
     "cables: count=5; radius_range=0.014 0.02; turns=0; wander=0.4; hang=1; loop_length=4; together=1; slack_range=0.015 0.07; grip_range=0 0; sway=3; loose=6\n"
     "cables: count=26; radius_range=0.006 0.011; turns=0; wander=1.2; wander_scale=0.7; hang=1; loop_length=4; together=1; slack_range=0.005 0.1; grip_range=0 0; sway=16; loose=22; seed=2\n"
     "cables: count=6; radius_range=0.006 0.009; turns=0; wander=1.5; wander_scale=0.7; hang=1; loop_length=4; together=1; slack_range=0.15 0.45; grip_range=0 0; sway=24; loose=22; seed=5; collide=false\n"
     "cables: count=0; density=0.8; whole=false; turns=0; hang=1; loop_length=4; together=1; dangle=1; dangle_range=5.5 8.5; coil=3.5; coil_size=0.55; grip_range=1 3; radius_range=0.007 0.01; seed=3; collide=false\n"
     "cables: count=0; density=0.5; whole=false; turns=0; hang=1; loop_length=4; together=0.7; dangle=1; dangle_range=1.5 4.5; grip_range=0.5 2; radius_range=0.005 0.008; seed=4; collide=false\n"
     "color: on=2; by=0; color_a=0.015 0.015 0.017; color_b=0.07 0.07 0.075; hue=0; vary=0.5; fittings=false\n",
    },
    {"AlleyCables", "Alley Cables",
     "Cables along a wall and across an alley: a sagging bunch, drops into the walls, spans, coils.",
     "stack: base_shape=12; base_length=8; base_radius=0.01; ground=true\n"
     "cables: count=4; radius_range=0.013 0.018; turns=0; wander=0.4; hang=1; loop_length=1.9; together=1; slack_range=0.02 0.07; grip_range=0 0; sway=3; loose=5; collide=false\n"
     "cables: count=22; radius_range=0.006 0.01; turns=0; wander=1.2; wander_scale=0.7; hang=1; loop_length=1.9; together=1; slack_range=0.01 0.14; grip_range=0 0; sway=14; loose=18; seed=2\n"
     "cables: count=0; density=1.6; whole=false; length_range=1 2; turns=0; hang=1; loop_length=1.9; together=0.6; cross=1; cross_reach=4.6; slack_range=0.03 0.25; grip_range=0.5 1.5; radius_range=0.006 0.009; stub=0.03; seed=6; collide=false\n"
     "cables: on=3; count=8; facing=1; radius_range=0.006 0.01; length_range=1 2; turns=0; hang=1; slack_range=0.02 0.22; cross=1; cross_reach=4.6; stub=0.03; seed=2; collide=false\n"
     "cables: on=3; count=4; facing=1; radius_range=0.007 0.009; length_range=7 12; turns=0.12; wander=0.8; wander_scale=1.2; drop=0.08; hang=0; seed=3; collide=false\n"
     "cables: on=3; count=7; facing=1; radius_range=0.006 0.009; dangle=1; dangle_range=4 6; coil=2.5; coil_size=0.45; stub=0.03; seed=4; collide=false\n"
     "color: on=2; by=0; color_a=0.015 0.015 0.017; color_b=0.07 0.07 0.075; hue=0; vary=0.5\n",
    },
    {"HangingVines", "Hanging Vines",
     "Vines hanging from a bough, with lianas, tendrils and leaves.",
     "stack: base_shape=13; base_length=5; base_radius=0.07\n"
     "cables: count=0; density=1.3; whole=false; length_range=1 3; turns=0; hang=1; loop_length=10; slack_range=0.3 1.2; grip_range=1 2.5; radius_range=0.012 0.02; sway=20; mess=0.7\n"
     "cables: count=0; density=4.6; whole=false; turns=0; wander=1; hang=1; dangle=1; dangle_range=0.8 3.2; grip_range=1 3; radius_range=0.008 0.016; taper=0.75; seed=2; mess=0.6\n"
     "cables: on=2; count=1; radius_range=0.003 0.005; turns=7; wander=0.8; loose=5; hang=0; seed=3\n"
     "color: on=2; by=0; color_a=0.2 0.16 0.07; color_b=0.12 0.15 0.05; hue=0.04; vary=0.4\n"
     "fittings: type=5; on=2; spacing=0.13; chance=0.6; size=1; slot=2; set_color=true; color=0.13 0.3 0.06; color_random=0.6\n",
    },
    {"VineRope", "Vine Rope",
     "A rope between posts, overgrown: vines wound loosely round it, hanging tendrils, leaves.",
     "stack: base_shape=11; base_length=6; base_radius=0.028; base_rigid=false; ground=true\n"
     "settle: on=0; slack=0.03; slack_random=0.4\n"
     "cables: count=2; radius_range=0.009 0.013; turns=4.5; wander=1; loose=4; hang=0.12; loop_length=0.5; slack_range=0.3 1; grip_range=0 0; tail_range=0.2 0.6; taper=0.5\n"
     "cables: count=0; density=2.4; whole=false; turns=0; hang=1; dangle=1; dangle_range=0.3 1.3; grip_range=1 3; radius_range=0.004 0.008; taper=0.8; seed=2\n"
     "color: on=2; by=0; color_a=0.2 0.16 0.07; color_b=0.12 0.15 0.05; hue=0.04; vary=0.4\n"
     "fittings: type=5; on=2; spacing=0.12; chance=0.55; size=0.9; slot=2; set_color=true; color=0.13 0.3 0.06; color_random=0.6\n",
    },
    {"TapedHoses", "Taped Hoses",
     "A sagging loom of spiral-wrapped hoses held by bands of tape and a few steel straps, thin dark wires straying along it.",
     "stack: base_shape=2; base_length=5; base_show=false; rib_depth=0.09; rib_spacing=4\n"
     "bundle: on=0; shape=0; count=6; radius_range=0.028 0.042; spread=1.2; wander=0.8; wander_scale=1.8; twist=0.06; fray=0.55; fray_spread=1.6; length_random=0.12; style=2\n"
     "color: on=1; by=0; color_a=0.2 0.22 0.12; color_b=0.3 0.31 0.29; hue=0; vary=0.25\n"
     "cables: on=0; count=6; radius_range=0.004 0.007; turns=0.25; wander=1.2; hang=0.25; loop_length=1.2; slack_range=0.1 0.5; loose=10; grip_range=0 0.5; collide=false\n"
     "color: on=1; by=0; color_a=0.025 0.025 0.028; color_b=0.07 0.07 0.075; hue=0; vary=0.3\n"
     "wrap: type=0; reach=0.05; cables=2 24; partial=0.45; spacing=0.55; chance=0.9; width_range=0.015 0.09; bands=1 2; turns=1.3 2.8; at_ends=true; tightness=0.9; release=0.3; slot=1; set_color=true; color=0.045 0.045 0.05; color_random=0.25\n"
     "wrap: type=0; reach=0.05; cables=2 24; partial=0.3; spacing=1.3; chance=0.6; width_range=0.01 0.018; bands=1 2; band_gap=0.008; slant=1; turns=1 1.4; tightness=0.8; release=0.25; thickness=0.001; slot=2; seed=3; set_color=true; color=0.6 0.6 0.58; color_random=0.15\n",
    },
    {"CoveredHoses", "Covered Hoses",
     "Hoses and wires under a creased film along their length, taped over so the film bags between the bands, the ends left bare.",
     "stack: base_shape=2; base_length=5; base_show=false\n"
     "bundle: on=0; shape=0; count=5; radius_range=0.026 0.04; spread=1.1; wander=0.9; wander_scale=1.6; twist=0.08; fray=0.45; fray_spread=1.3; length_random=0.1\n"
     "color: on=1; by=0; color_a=0.045 0.045 0.05; color_b=0.09 0.1 0.085; hue=0; vary=0.3\n"
     "cables: on=0; count=8; radius_range=0.003 0.005; turns=0.15; wander=1; hang=0.2; loop_length=1.5; slack_range=0.1 0.4; loose=6; grip_range=0 0.5; collide=false; seed=2\n"
     "color: on=1; by=0; color_a=0.03 0.03 0.033; color_b=0.12 0.12 0.12; hue=0; vary=0.3\n"
     "wrap: type=1; gather=2; whole=true; length_range=0.5 4; cover_range=0.1 0.9; spacing=3; gap=0.3; wrinkle=0.7; wrinkle_scale=0.08; tightness=0.85; stiffness=6; thickness=0.0012; slot=1; set_color=true; color=0.6 0.7 0.62; color_random=0.05\n"
     "wrap: type=0; reach=0.06; cables=1 24; partial=0; spacing=0.75; chance=0.85; width_range=0.025 0.08; bands=1 2; turns=1.3 2.6; tightness=0.6; release=0.2; slot=2; seed=2; set_color=true; color=0.045 0.045 0.05; color_random=0.25\n",
    },
};

}  // namespace

// Looks up an entry by its zero-based place: 0 gives HangingCables and 5 gives SingleCable. The
// pointer leads into the constant table itself, so it stays valid for the whole run, must not be
// freed, and is the same on each call with that index.
const CablePreset* CablePreset_at(int32_t index) {
  // The index is signed, so a negative value such as -1 for "nothing chosen" needs its own check.
  // Both that and an index equal to the count give null, which callers must test before reading a
  // field.
  return index >= 0 && index < kCablePresetCount ? &kPresets[index] : nullptr;
}

}  // namespace brim
