# Our side of bench/bevel_chain_peers.sh: for every input that
# bench/bevel_chain_inputs.py wrote, hard edges from the normals at the
# input's angle, its sharp edges bevelled (width, segments, profile 0.5,
# clamp on, automatic miter) REPEATS times, each on a fresh load; only the
# call is timed. Run it pinned to one processor for the one-thread figure
# (the engine's pool then has no workers). Prints per input
#   ours <name> edges=<n> faces=<after> best=<ms> median=<ms>
#   python3 bench/bevel_chain_ours.py LIB DIR [REPEATS]
import ctypes as C
import os
import statistics
import sys
import time

lib = C.CDLL(sys.argv[1])
folder = sys.argv[2]
repeats = int(sys.argv[3]) if len(sys.argv) > 3 else 5


def export(name, restype, *argtypes):
    f = getattr(lib, name)
    f.restype, f.argtypes = restype, list(argtypes)
    return f


P, i32, u32, u64, f32 = C.c_void_p, C.c_int32, C.c_uint32, C.c_uint64, C.c_float


class BevelEdgesOptions(C.Structure):
    _fields_ = [("width", f32), ("segments", u32), ("profile", f32), ("boundary", i32), ("clamp", i32),
                ("miter", i32)]


load = export("Vevuvez_Geometry_load", P, C.c_char_p)
release = export("Duvezaz_uravovu_didoradu", None, P)
set_normals = export("Vevuvez_Geometry_set_normals", i32, P, i32, f32, i32)
sharp_edges = export("Vevuvez_Geometry_filter_sharp_edges", P, P, i32)
bevel = export("Vevuvez_Geometry_bevel_edges", i32, P, P, C.POINTER(BevelEdgesOptions))
int_len = export("Vevuvez_IntArray_len", u64, P)
release_ints = export("Vevuvez_release_int_array", None, P)
faces = export("Vevuvez_Geometry_face_count", u64, P)

for line in open(os.path.join(folder, "inputs.txt")):
    name, angle, width, segments = line.split()
    options = BevelEdgesOptions(float(width), int(segments), 0.5, 0, 1, 3)
    times = []
    for _ in range(repeats):
        g = load(os.path.join(folder, name + ".obj").encode())
        set_normals(g, 2, float(angle), 0)
        edges = sharp_edges(g, 1)
        t0 = time.perf_counter()
        bevel(g, edges, C.byref(options))
        times.append((time.perf_counter() - t0) * 1e3)
        count, after = int_len(edges), faces(g)
        release_ints(edges)
        release(g)
    print("ours %s edges=%d faces=%d best=%.3f median=%.3f" % (name, count, after, min(times), statistics.median(times)))
