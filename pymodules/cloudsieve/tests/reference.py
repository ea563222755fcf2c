"""A plain-Python model of cloudsieve's grid functions, written from their
description: single-precision steps rounded one by one, the diagnostic
stream line by line. Small inputs only; it is the tests' oracle for the
results and for the bytes the module prints."""

import math
import struct


def f32(x):
    """x rounded to the nearest single-precision value."""
    if math.isnan(x) or math.isinf(x):
        return x
    return struct.unpack("f", struct.pack("f", x))[0]


MARGIN = f32(0.00001)
GROWTH = f32(0.1)


def sq_dist(a, b):
    dx, dy, dz = (f32(a[i] - b[i]) for i in range(3))
    return f32(f32(f32(dy * dy) + f32(dz * dz)) + f32(dx * dx))


class Out:
    def __init__(self):
        self.parts = []

    def __call__(self, fmt, *args):
        self.parts.append(fmt % args)

    def bytes(self):
        return "".join(self.parts).encode()


def read_points(points, out):
    pts = []
    for i, v in enumerate(points):
        out("in the loop %i ", i)
        out("Point class type is: %s \n", "_math.Vector3f")
        p = (v.x, v.y, v.z)
        out("Extracted point data x %f y %f z %f \n", *p)
        pts.append(p)
    if not pts:
        return pts, (0.0, 0.0, 0.0), (0.0, 0.0, 0.0)
    lo = tuple(min(p[a] for p in pts) for a in range(3))
    hi = tuple(max(p[a] for p in pts) for a in range(3))
    return pts, lo, hi


def safe_cell_size(radius, n, lo, hi, out):
    L = [f32(hi[a] - lo[a]) for a in range(3)]
    d = n / (L[1] + 0.001) + n / (L[0] + 0.001) + n / (L[2] + 0.001)

    def measure(s):
        f = sum(int(L[a] / s) for a in (2, 1, 0))
        out("lenghts %f %f %f \n", *L)
        out("division_factor %d \n", f)
        out("Pt density %f \n", d)
        return 1.0 if f <= 0 else math.log10(d) * (math.log(n) / f)

    s = radius
    e = measure(s)
    out("lenghts %f %f %f \n", *L)
    while e < 1:
        s = s + s * GROWTH
        e = measure(s)
        out("New node_density %f \n", e)
    out("Input size %f out size %f \n", radius, s)
    return s


class Grid:
    def __init__(self, lo, hi, s, out):
        ext = [f32(hi[a] - lo[a]) for a in range(3)]
        sf = f32(s)
        div = [max(1, int(f32(ext[a] / sf))) for a in range(3)]
        out("Sizes X %f Y %f Z %f \n", *ext)
        out("Num Divisions X %d Y %d Z %d \n", *div)
        self.gmin = [f32(lo[a] - MARGIN) for a in range(3)]
        self.gmax = [f32(hi[a] + MARGIN) for a in range(3)]
        lengths = [f32(self.gmax[a] - self.gmin[a]) for a in range(3)]
        out("VLenghts %f %f %f \n", *lengths)
        out("DIvisions %d %d %d \n", *div)
        self.div, self.s = div, s
        self.steps, axis = [], []
        for a in range(3):
            step = lengths[a] / div[a]
            vals, v = [], self.gmin[a]
            for i in range(div[a]):
                if i:
                    v += step
                vals.append(v)
                out("Increment axis %d increment val %f \n", a, v)
            axis.append(vals)
            self.steps.append(step)
            out("Axis %d step %f \n", a, step)
        self.nodes = []
        for ix in range(div[0]):
            for iy in range(div[1]):
                for iz in range(div[2]):
                    idx = (ix, iy, iz)
                    cmin = [f32(axis[a][idx[a]]) for a in range(3)]
                    cmax = [f32(axis[a][idx[a]] + self.steps[a]) for a in range(3)]
                    self.nodes.append({
                        "cmin": cmin, "cmax": cmax,
                        "hmin": [f32(c - sf) for c in cmin], "hmax": [f32(c + sf) for c in cmax],
                        "cell": [], "halo": []})
                    out("Created new node %d mapped to:\t%d %d %d \n", len(self.nodes), ix, iy, iz)

    @staticmethod
    def inside(p, lo, hi):
        return all(lo[a] <= p[a] <= hi[a] for a in range(3))

    def number(self, ix, iy, iz):
        return (ix * self.div[1] + iy) * self.div[2] + iz

    def fit(self, pts, out):
        stored = 0
        for p_id, p in enumerate(pts):
            for node in self.nodes:
                out("Fit point %f %f %f ID %d ... \n", p[0], p[1], p[2], p_id)
                if self.inside(p, node["hmin"], node["hmax"]):
                    node["halo"].append(p_id)
                    if self.inside(p, node["cmin"], node["cmax"]):
                        node["cell"].append(p_id)
                        stored += 1
        if stored != len(pts):
            out("Positions stored mismatch!!! pos num %d stored %d \n", len(pts), stored)

    def index(self, pts, out):
        g0, g1 = self.gmin, self.gmax
        out("Divisions %d %d %d \n", *self.div)
        out("Min Point %f %f %f Max Point %f %f %f \n", *(g0 + g1))
        out("Sizes %f %f %f  \n", *self.steps)
        out("Max LIMIT %f %f %f \n", *[f32(g1[a] - g0[a]) for a in range(3)])
        for p_id, p in enumerate(pts):
            norm = [f32(p[a] - g0[a]) for a in range(3)]
            out("positions %f %f %f >> norm pos %f %f %f \n", *(list(p) + norm))
            cell = []
            for a in range(3):
                v = f32(norm[a] / f32(self.steps[a]))
                cell.append(min(max(int(v), 0), self.div[a] - 1))
            out("Try to access %d %d %d \n", *cell)
            num = self.number(*cell)
            self.nodes[num]["cell"].append(p_id)
            out("Point %d belongs to node %d %d %d NODE ID %d \n", p_id, cell[0], cell[1], cell[2], num)
            if not self.s > 0:
                continue
            for dx in (0, 1, -1):
                for dy in (0, 1, -1):
                    for dz in (0, 1, -1):
                        c = (cell[0] + dx, cell[1] + dy, cell[2] + dz)
                        if any(c[a] < 0 or c[a] >= self.div[a] for a in range(3)):
                            continue
                        node = self.nodes[self.number(*c)]
                        if p_id not in node["halo"] and self.inside(p, node["hmin"], node["hmax"]):
                            node["halo"].append(p_id)


def build(points, radius, dispatch_mode, safe, out):
    pts, lo, hi = read_points(points, out)
    out("Point %f %f %f %s \n", lo[0], lo[1], lo[2], "is the minPoint")
    out("Point %f %f %f %s \n", hi[0], hi[1], hi[2], "is the maxPoint")
    s = safe_cell_size(radius, len(pts), lo, hi, out) if safe else radius
    grid = Grid(lo, hi, s, out)
    (grid.fit if dispatch_mode == 0 else grid.index)(pts, out)
    out("Grid nodes num %d created with radius of %f\n", len(grid.nodes), radius)
    return pts, grid


def get_neighbours(points, radius, dispatch_mode=1):
    """(ids, distances) and the printed bytes."""
    out = Out()
    radius = f32(radius)
    pts, grid = build(points, radius, dispatch_mode, True, out)
    r2 = f32(radius * radius)
    A, B = [None] * len(pts), [None] * len(pts)
    for num, node in enumerate(grid.nodes):
        out("Grid id %d contains %d \n", num, len(node["cell"]))
        for g in node["cell"]:
            I, D = [], []
            for o in node["halo"]:
                if o == g:
                    continue
                q = sq_dist(pts[g], pts[o])
                if q <= r2:
                    I.append(o)
                    D.append(f32(math.sqrt(q)))
            A[g], B[g] = I, D
    for i in range(len(pts)):
        if A[i] is None:
            out("FUCK!! %d is NULL \n", i)
            A[i], B[i] = [], []
    return (A, B), out.bytes()


def create_clusters(points, radius, dispatch_mode=1, use_safe_rad=1):
    """The clusters and the printed bytes."""
    out = Out()
    radius = f32(radius)
    pts, grid = build(points, radius, dispatch_mode, use_safe_rad == 1, out)
    r2 = f32(radius * radius)
    result = []
    for num, node in enumerate(grid.nodes):
        out("Grid id %d contains %d \n", num, len(node["cell"]))
        if not node["cell"]:
            continue
        K, text = [], ""
        for g in node["cell"]:
            text += "%d, " % g
            for o in node["halo"]:
                if o == g:
                    continue
                q = sq_dist(pts[g], pts[o])
                out("Distance from id %d and id %d is %f \n", g, o, q)
                if r2 >= q:
                    K.append(g)
                    out("Grid id %d adding id %d \n", num, g)
                    break
            out("Cluster size %d \n", len(K))
        if len(K) > 1:
            result.append(K)
        out("Grid id %d contains [%s]\n", num, text)
    return result, out.bytes()


def brute_neighbours(pts, radius):
    """Every other point within the radius, by the module's distance rule."""
    radius = f32(radius)
    r2 = f32(radius * radius)
    ids, dists = [], []
    for g, p in enumerate(pts):
        I, D = [], []
        for o, q_pt in enumerate(pts):
            if o == g:
                continue
            q = sq_dist(p, q_pt)
            if q <= r2:
                I.append(o)
                D.append(f32(math.sqrt(q)))
        ids.append(I)
        dists.append(D)
    return ids, dists


def median_cut(points, num_clusters):
    """median_cut_clusters with the plain scan over the cluster scores."""
    pts = [(v.x, v.y, v.z) for v in points]
    lo = tuple(min(p[a] for p in pts) for a in range(3)) if pts else (0.0, 0.0, 0.0)
    hi = tuple(max(p[a] for p in pts) for a in range(3)) if pts else (0.0, 0.0, 0.0)

    def larger(a, b):
        return b if a < b else a

    def score(box):
        e = [f32(box[1][a] - box[0][a]) for a in range(3)]
        return larger(larger(e[2], e[1]), e[0])

    ids, boxes = [list(range(len(pts)))], [(lo, hi)]
    scores = [score(boxes[0])]
    c, B = 0, boxes[0]
    for _ in range(num_clusters - 1):
        e = [f32(B[1][a] - B[0][a]) for a in range(3)]
        m = larger(larger(e[2], e[1]), e[0])
        axis = 0
        if e[1] == m:
            axis = 1
        if e[2] == m:
            axis = 2
        v = f32(e[axis] * 0.5 + B[0][axis])
        lower = [i for i in ids[c] if not pts[i][axis] > v]
        upper = [i for i in ids[c] if pts[i][axis] > v]

        def grown(start, part):
            bmin, bmax = list(start), list(start)
            for i in part:
                for a in range(3):
                    bmin[a] = min(bmin[a], pts[i][a])
                    bmax[a] = max(bmax[a], pts[i][a])
            return tuple(bmin), tuple(bmax)

        lbox, ubox = grown(B[0], lower), grown(B[1], upper)
        ids[c], boxes[c], scores[c] = lower, lbox, score(lbox)
        cand = c
        for i in range(len(ids)):
            if scores[i] > scores[cand]:
                cand = i
        up_score = score(ubox)
        nxt = len(ids) if up_score > scores[cand] else cand
        ids.append(upper)
        boxes.append(ubox)
        scores.append(up_score)
        c, B = nxt, boxes[nxt]
    return tuple(tuple(t) for t in ids)
