#!/usr/bin/env python3
"""A first job with the engine: a stone block from a model file gets a hole,
is simplified, remeshed, bevelled, cut, covered in pebbles and unwrapped, and
is saved as GLB, OBJ and USD.

    python3 examples/quickstart.py [path/to/libshapeforge.so] [output folder]

The output folder defaults to build/quickstart/. Each step prints its counts
and time; a failed step prints the engine's reason and the script exits 1.
"""
import ctypes as C
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
lib = C.CDLL(sys.argv[1] if len(sys.argv) > 1 else "libshapeforge.so")
out_dir = sys.argv[2] if len(sys.argv) > 2 else os.path.join(HERE, "..", "build", "quickstart")


def export(name, restype, *argtypes):
    f = getattr(lib, name)
    f.restype, f.argtypes = restype, list(argtypes)
    return f


p, i32, u32, u64, f32 = C.c_void_p, C.c_int32, C.c_uint32, C.c_uint64, C.c_float


class BevelEdgesOptions(C.Structure):
    _fields_ = [("width", f32), ("segments", u32), ("profile", f32),
                ("boundary", i32), ("clamp", i32), ("miter", i32)]


class ScatterOptions(C.Structure):  # 152 bytes; the defaults are in shapeforge.h
    _fields_ = [("density", f32), ("max_count", u32), ("attempts", i32), ("seed", u32),
                ("radius", f32), ("scale", f32), ("align", f32), ("up", f32 * 3),
                ("weight_mode", u32), ("min_radius", f32), ("max_radius", f32),
                ("sampler_setting", f32), ("radius_levels", i32), ("level_spacing", f32),
                ("weights", p), ("spacing_adjust", f32), ("weight_strength", f32),
                ("weight_contrast", f32), ("variation", f32), ("uv_subdivisions", u32),
                ("pad0", u32), ("proximity_points", p), ("proximity_falloff", f32),
                ("pad1", u32), ("clip_curve", p), ("clip_curves", p),
                ("clip_curve_count", u32), ("pad2", u32), ("proximity_sources", p),
                ("proximity_source_count", u32), ("remap_weights", u32)]


load = export("Vevuvez_Geometry_load", p, C.c_char_p)
save = export("Vevuvez_Geometry_save", i32, p, C.c_char_p, i32)
io_error = export("Vevuvez_Geometry_last_io_error", C.c_char_p)
release = export("Duvezaz_uravovu_didoradu", None, p)
faces = export("Vevuvez_Geometry_face_count", u64, p)
points = export("Vevuvez_Geometry_point_count", u64, p)
open_edges = export("Vevuvez_Geometry_boundary_edges", p, p)
cylinder = export("Vevuvez_Geometry_create_cylinder", p, f32, f32, i32, i32, i32, i32, f32)
sphere = export("Vevuvez_Geometry_create_sphere", p, f32, i32, i32)
boolean = export("Ridazed_Ozovivuv_odozude", p, p, p, i32, p)
simplify = export("Vevuvez_Geometry_simplify", p, p, f32, f32)
remesh = export("Vevuvez_Geometry_remesh_isotropic", p, p, f32, i32, i32, f32, i32, f32, i32)
set_normals = export("Vevuvez_Geometry_set_normals", i32, p, i32, f32, i32)
sharp_edges = export("Vevuvez_Geometry_filter_sharp_edges", p, p, i32)
bevel = export("Vevuvez_Geometry_bevel_edges", i32, p, p, C.POINTER(BevelEdgesOptions))
planar_cut = export("Vevuvez_Geometry_planar_cut", p, p, f32, f32, f32, f32, f32, f32, f32, f32, f32,
                    f32, i32, f32, i32, i32, i32, f32, i32)
scatter = export("Vevuvez_Instancing_uniform_scatter", p, p, p, u64, C.POINTER(ScatterOptions))
instance_count = export("Vevuvez_Instancing_count", u64, p)
inst_positions = export("Vevuvez_Instancing_copy_positions", p, p)
inst_rotations = export("Vevuvez_Instancing_copy_rotations", p, p)
copy_to_points = export("Vevuvez_Geometry_copy_to_points", p, p, p, p, p, p)
append = export("Vevuvez_Geometry_append", i32, p, p)
unwrap = export("Vevuvez_Geometry_uv_auto_unwrap", i32, p, p)
int_len = export("Vevuvez_IntArray_len", u64, p)
release_ints = export("Vevuvez_release_int_array", None, p)
release_vectors = export("Vevuvez_release_vector_array", None, p)
release_instancing = export("Vevuvez_release_instancing", None, p)


def step(name, run, check):
    """Runs one step, prints its counts and time, and stops the script with
    the reason when check() says the result is not usable."""
    start = time.perf_counter()
    result = run()
    ms = (time.perf_counter() - start) * 1000.0
    problem = check(result)
    if problem:
        print("%-10s FAILED after %.0f ms: %s" % (name, ms, problem))
        sys.exit(1)
    return result, ms


def report(name, g, ms):
    edges = open_edges(g)
    print("%-10s %6d points %6d faces %4d open edges %8.1f ms" % (name, points(g), faces(g), int_len(edges), ms))
    release_ints(edges)


def mesh_ok(g):
    # Mesh operations answer an empty mesh when they fail.
    return None if g and faces(g) else "no mesh came out"


def replace(g, new):
    release(g)
    return new


# 1. Load the block (a closed triangle mesh, 4,800 faces).
path = os.path.join(HERE, "data", "block.obj").encode()
g, ms = step("load", lambda: load(path), lambda r: None if r else io_error().decode())
report("load", g, ms)

# 2. Drill a hole: the block minus a vertical cylinder through its middle.
drill = cylinder(0.3, 2.0, 48, 1, 1, 0, 0.0)
h, ms = step("boolean", lambda: boolean(g, drill, 1, None), mesh_ok)
g = replace(g, h)
release(drill)
report("boolean", g, ms)

# 3. Halve the triangle count, within 0.2% of the box diagonal.
h, ms = step("simplify", lambda: simplify(g, 0.5, 0.002), mesh_ok)
g = replace(g, h)
report("simplify", g, ms)

# 4. Even triangles again: about 8,000 faces, edges sharper than 40 degrees kept.
h, ms = step("remesh", lambda: remesh(g, 0.0, 8000, 4, 40.0, 0, 0.0, 100000), mesh_ok)
g = replace(g, h)
report("remesh", g, ms)

# 5. Bevel the sharp edges (the hole's rims): hard edges from the normals,
#    then a two-segment round bevel 0.03 wide.
set_normals(g, 2, 40.0, 0)
edges = sharp_edges(g, 1)
print("%-10s %6d sharp edges" % ("", int_len(edges)))
options = BevelEdgesOptions(0.03, 2, 0.5, 0, 1, 3)
_, ms = step("bevel", lambda: bevel(g, edges, C.byref(options)), lambda rc: None if rc else "bevel refused")
release_ints(edges)
report("bevel", g, ms)

# 6. Cut off the last fifth along x, capping the cut (mode 1 keeps the side below).
h, ms = step("cut", lambda: planar_cut(g, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0.0, 1, 0.0, 1, 1, 1, 0.8, 0), mesh_ok)
g = replace(g, h)
report("cut", g, ms)

# 7. Scatter pebbles over the surface and bake them into the mesh.
opts = ScatterOptions(density=0.25, attempts=10, seed=1337, radius=0.06, scale=1.0, align=1.0,
                      up=(f32 * 3)(0, 1, 0), min_radius=0.1, max_radius=1.0, sampler_setting=0.5,
                      radius_levels=4, level_spacing=0.05, weight_strength=1.0, weight_contrast=1.0,
                      variation=-1.0, uv_subdivisions=1)
inst, ms = step("scatter", lambda: scatter(g, None, 0, C.byref(opts)), lambda r: None if r else "no samples")
where, turn = inst_positions(inst), inst_rotations(inst)
pebble = sphere(0.03, 4, 8)
pebbles = copy_to_points(pebble, where, turn, None, None)
append(g, pebbles)
print("%-10s %6d pebbles %36.1f ms" % ("scatter", instance_count(inst), ms))
for handle in (pebble, pebbles):
    release(handle)
release_vectors(where)
release_vectors(turn)
release_instancing(inst)
report("baked", g, 0.0)

# 8. Unwrap: charts cut at 66-degree creases, flattened and packed; then
#    shading normals afresh for the new faces, hard across 40-degree edges.
_, ms = step("unwrap", lambda: unwrap(g, None), lambda rc: None if rc else "unwrap failed")
report("unwrap", g, ms)
set_normals(g, 2, 40.0, 0)

# 9. Save in three formats; a failed save leaves any old file as it was.
os.makedirs(out_dir, exist_ok=True)
for name in ("quickstart.glb", "quickstart.obj", "quickstart.usda"):
    target = os.path.join(out_dir, name).encode()
    _, ms = step("save", lambda: save(g, target, 0), lambda rc: None if rc else io_error().decode())
    print("%-10s %s (%d bytes) %.1f ms" % ("save", target.decode(), os.path.getsize(target), ms))

release(g)
print("done")
