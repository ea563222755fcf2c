# Inputs of bench/bevel_chain_peers.sh: the quick start's mesh as it reaches
# its bevel step (examples/quickstart.py: the block drilled, simplified and
# remeshed), the drilled blocks of a fixed draw (a block or a 1.6 x 1 x 1
# box minus a cylinder of drawn radius and offset, simplified, remeshed to a
# drawn face count), and, with TERRAIN given, a unit cube with every edge,
# a 6 x 12 torus whose sharp edges run in chains, a 240 x 240 torus with
# every ring edge and that terrain, each saved as OBJ with its bevel
# settings beside it.
#   python3 bench/bevel_chain_inputs.py LIB OUT_DIR [draws] [seed] [TERRAIN]
# Writes OUT_DIR/<name>.obj and one line per input to OUT_DIR/inputs.txt:
#   name angle width segments
import ctypes as C
import os
import random
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
lib = C.CDLL(sys.argv[1])
out = sys.argv[2]
draws = int(sys.argv[3]) if len(sys.argv) > 3 else 12
seed = int(sys.argv[4]) if len(sys.argv) > 4 else 4242
terrain = sys.argv[5] if len(sys.argv) > 5 else None


def export(name, restype, *argtypes):
    f = getattr(lib, name)
    f.restype, f.argtypes = restype, list(argtypes)
    return f


P, i32, f32 = C.c_void_p, C.c_int32, C.c_float
load = export("Vevuvez_Geometry_load", P, C.c_char_p)
save = export("Vevuvez_Geometry_save", i32, P, C.c_char_p, i32)
release = export("Duvezaz_uravovu_didoradu", None, P)
cyl = export("Vevuvez_Geometry_create_cylinder", P, f32, f32, i32, i32, i32, i32, f32)
cube = export("Vevuvez_Geometry_create_cube", P, f32, f32, f32, i32, i32, i32)
torus = export("Vevuvez_Geometry_create_torus", P, f32, f32, i32, i32)
translate = export("Vevuvez_Geometry_translate", i32, P, f32, f32, f32)
boolean = export("Ridazed_Ozovivuv_odozude", P, P, P, i32, P)
simplify = export("Vevuvez_Geometry_simplify", P, P, f32, f32)
remesh = export("Vevuvez_Geometry_remesh_isotropic", P, P, f32, i32, i32, f32, i32, f32, i32)


def chain(g, radius, segments, dx, dz, target):
    drill = cyl(radius, 2.0, segments, 1, 1, 0, 0.0)
    translate(drill, dx, 0.0, dz)
    h = boolean(g, drill, 1, None)
    release(g)
    release(drill)
    s = simplify(h, 0.5, 0.002)
    release(h)
    m = remesh(s, 0.0, target, 4, 40.0, 0, 0.0, 100000)
    release(s)
    return m


os.makedirs(out, exist_ok=True)
block = os.path.join(ROOT, "examples", "data", "block.obj").encode()
lines = []
m = chain(load(block), 0.3, 48, 0.0, 0.0, 8000)
save(m, os.path.join(out, "quickstart.obj").encode(), 0)
release(m)
lines.append("quickstart 40 0.03 2")
rng = random.Random(seed)
for i in range(draws):
    base = rng.choice(["block", "box"])
    r, segs = rng.uniform(0.12, 0.38), rng.choice([24, 32, 40, 48, 64])
    dx, dz = rng.uniform(-0.25, 0.25), rng.uniform(-0.2, 0.2)
    target, width = rng.choice([3000, 5000, 8000, 12000]), rng.uniform(0.012, 0.05)
    bsegs, angle = rng.choice([1, 2, 3]), rng.choice([30, 40, 50])
    g = load(block) if base == "block" else cube(1.6, 1.0, 1.0, 8, 5, 5)
    m = chain(g, r, segs, dx, dz, target)
    name = "drilled_%02d" % i
    save(m, os.path.join(out, name + ".obj").encode(), 0)
    release(m)
    lines.append("%s %d %.4f %d" % (name, angle, width, bsegs))
if terrain:
    for name, g, settings in (("cube", cube(1.0, 1.0, 1.0, 1, 1, 1), "40 0.2 3"),
                              ("torus_6x12", torus(1.11, 0.40, 6, 12), "40 0.0219 2"),
                              ("torus_240", torus(1.11, 0.40, 240, 240), "1 0.002 2"),
                              ("terrain", load(terrain.encode()), "40 0.4 2")):
        save(g, os.path.join(out, name + ".obj").encode(), 0)
        release(g)
        lines.append("%s %s" % (name, settings))
with open(os.path.join(out, "inputs.txt"), "w") as f:
    f.write("\n".join(lines) + "\n")
