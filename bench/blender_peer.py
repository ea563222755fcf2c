# What the peer scripts run inside a headless Blender share: their arguments,
# the mesh files and arrays they load, and the with-and-without timing of a
# modifier. A peer script finds this module beside itself:
#   sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
#   import blender_peer
import statistics
import sys
import time


def script_args():
    """The arguments after "--" on Blender's command line; none without it."""
    return sys.argv[sys.argv.index("--") + 1:] if "--" in sys.argv else []


def read_obj(path):
    """Points and faces (0-based point indices) of the v and f lines of an OBJ file."""
    verts, faces = [], []
    with open(path) as f:
        for line in f:
            if line.startswith("v "):
                verts.append(tuple(map(float, line.split()[1:4])))
            elif line.startswith("f "):
                faces.append(tuple(int(t) - 1 for t in line.split()[1:]))
    return verts, faces


def bmesh_from(verts, faces):
    """A BMesh of the points and faces, its point indices up to date."""
    import bmesh
    bm = bmesh.new()
    bv = [bm.verts.new(v) for v in verts]
    for f in faces:
        bm.faces.new([bv[i] for i in f])
    bm.verts.index_update()
    return bm


def mesh_from_arrays(name, xyz, corners=None, sizes=None):
    """A new mesh datablock of the flat float32 xyz, and with corners (point
    indices, int32) faces of `sizes` corners each (an int for one size, else
    one count per face). The caller runs mesh.update() as it needs."""
    import bpy
    import numpy as np
    mesh = bpy.data.meshes.new(name)
    mesh.vertices.add(len(xyz) // 3)
    mesh.vertices.foreach_set("co", xyz)
    if corners is not None:
        if isinstance(sizes, int):
            sizes = np.full(len(corners) // sizes, sizes, dtype=np.int32)
        mesh.loops.add(len(corners))
        mesh.loops.foreach_set("vertex_index", corners)
        mesh.polygons.add(len(sizes))
        starts = np.zeros(len(sizes), dtype=np.int32)
        starts[1:] = np.cumsum(sizes)[:-1]
        mesh.polygons.foreach_set("loop_start", starts)
        mesh.polygons.foreach_set("loop_total", sizes)
    return mesh


def modifier_share(switch, repeats, touch, evaluate=None):
    """A modifier's share of an evaluation, as Blender reports no time per
    modifier: switch(False), then switch(True), each followed by repeats + 1
    evaluations (touch(r) before each, so it runs again; the first also
    builds caches and is dropped). Returns the best and median with it on
    minus the median with it off, that base median, and processor time over
    wall time with it on, in milliseconds."""
    if evaluate is None:
        import bpy

        def evaluate():
            # Getting the evaluated depsgraph runs the pending evaluation.
            bpy.context.evaluated_depsgraph_get()
    runs, cores = {}, 0.0
    for enabled in (False, True):
        switch(enabled)
        times, cpu = [], []
        for r in range(repeats + 1):
            touch(r)
            t0, c0 = time.perf_counter(), time.process_time()
            evaluate()
            times.append((time.perf_counter() - t0) * 1e3)
            cpu.append((time.process_time() - c0) * 1e3)
        runs[enabled] = times[1:]
        cores = sum(cpu[1:]) / sum(times[1:])
    base = statistics.median(runs[False])
    return min(runs[True]) - base, statistics.median(runs[True]) - base, base, cores


def lattice_xyz(side):
    """The benchmarks' lattice: side x side points in the xz plane, spacing
    1 / (side - 1), x fastest and rows along z, as flat float32 xyz."""
    import numpy as np
    step = np.float32(1.0) / np.float32(side - 1)
    i = np.arange(side, dtype=np.float32) * step
    xs, zs = np.meshgrid(i, i)
    xyz = np.zeros((side * side, 3), dtype=np.float32)
    xyz[:, 0] = xs.ravel()
    xyz[:, 2] = zs.ravel()
    return xyz.ravel()
