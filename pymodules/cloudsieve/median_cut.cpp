// median_cut_clusters: the points' box cut at the middle of its longest
// side, again and again on the cluster with the widest box.
#include <cmath>
#include <cstdio>

#include "cloudsieve.h"

namespace cloudsieve {

namespace {

// Divides a point cloud into a requested number of id groups by cutting boxes in two. The entry
// function starts with one cluster holding all ids, and on each step splits the current cluster,
// stores the lower half in its old slot and the upper half in a new one, then moves to the cluster
// with the longest box side. A tournament tree keeps that choice cheap when there are many
// clusters. Ids, boxes and tree leaves share one index, so the three must be updated together.
struct Box {
  Point min, max;
};

// If either value is not a number the comparison fails and a is returned, so the argument order
// matters to the callers.
float larger(float a, float b) { return a < b ? b : a; }

// The longest side is the score: a box of 4 by 2 by 1 scores 4.
float score_of(const Box& b) {
  return larger(larger(b.max.z - b.min.z, b.max.y - b.min.y), b.max.x - b.min.x);
}

float coord(const Point& p, int axis) { return axis == 0 ? p.x : axis == 1 ? p.y : p.z; }

// fmin and fmax pass over a not-a-number operand, so such a coordinate leaves the box as it was.
void grow(Box* b, const Point& p) {
  b->min = {std::fmin(b->min.x, p.x), std::fmin(b->min.y, p.y), std::fmin(b->min.z, p.z)};
  b->max = {std::fmax(b->max.x, p.x), std::fmax(b->max.y, p.y), std::fmax(b->max.z, p.z)};
}

struct Split {
  PodVector<int32_t> lower, upper;
  Box lower_box, upper_box;
};

// Cuts at the middle of the longest side, not at the middle point of the sorted ids, so the halves
// can be uneven. With x at 0, 1, 2 and 10 as the longest side, v is 5 and three ids go lower, one
// upper.
void median_split(const PointList& pts, const PodVector<int32_t>& ids, const Box& b, Split* out) {
  const float E[3] = {b.max.x - b.min.x, b.max.y - b.min.y, b.max.z - b.min.z};
  const float m = larger(larger(E[2], E[1]), E[0]);
  int axis = 0;
  // m is a copy of one of the sides, so exact comparison works. On a tie the later axis wins:
  // sides 4, 4, 1 are cut along y.
  if (E[1] == m) axis = 1;
  if (E[2] == m) axis = 2;
  const float v = static_cast<float>(static_cast<double>(E[axis]) * 0.5 + static_cast<double>(coord(b.min, axis)));
  // The halves' boxes grow from the parent's opposite corners, so they always include that corner,
  // and a half without points keeps a box of size 0.
  out->lower_box = {b.min, b.min};
  out->upper_box = {b.max, b.max};
  for (const int32_t id : ids) {
    const Point& p = pts.points[id];
    // A point exactly on the cut goes to the lower half.
    if (coord(p, axis) > v) {
      out->upper.push_back(id);
      grow(&out->upper_box, p);
    } else {
      out->lower.push_back(id);
      grow(&out->lower_box, p);
    }
  }
}

// The cluster with the widest box, as a scan in index order that moves on
// only to a strictly wider one would find it, started at cluster `from`: a
// tournament tree over the scores (not-a-number ranks below everything,
// since no comparison ever picks it), the first index winning ties.
class WidestCluster {
 public:
  // Leaves are rounded up to a power of two: a capacity of 5 gives 8 leaves in tree slots 8 to 15,
  // with the root in slot 1 and slot 0 unused.
  explicit WidestCluster(uint64_t capacity) {
    while (leaves_ < capacity) leaves_ *= 2;
    tree_.resize(2 * leaves_, -1);
    scores_.resize(leaves_, -INFINITY);
  }
  // Replays only the matches on the way from leaf i to the root; i must be below the capacity.
  void set(int32_t i, float score) {
    scores_[i] = std::isnan(score) ? -INFINITY : score;
    uint64_t k = leaves_ + static_cast<uint64_t>(i);
    tree_[k] = i;
    for (k /= 2; k; k /= 2) tree_[k] = better(tree_[2 * k], tree_[2 * k + 1]);
  }
  // A tie with the best score stays at from, even if the tree's winner has a lower index. At least
  // one score must have been set.
  int32_t pick(int32_t from, float from_score) const {
    if (std::isnan(from_score)) return from;
    const int32_t best = tree_[1];
    return scores_[best] > from_score ? best : from;
  }

 private:
  // -1 marks a leaf not set yet. On a tie a wins, and since a comes from the left child it has the
  // lower index.
  int32_t better(int32_t a, int32_t b) const {
    if (a < 0) return b;
    if (b < 0) return a;
    return scores_[b] > scores_[a] ? b : a;
  }
  uint64_t leaves_ = 1;
  PodVector<int32_t> tree_;
  PodVector<float> scores_;
};

PyObject* ids_tuple(const PodVector<int32_t>& ids) {
  PyObject* t = PyTuple_New(static_cast<Py_ssize_t>(ids.size()));
  if (!t) return nullptr;
  for (uint64_t j = 0; j < ids.size(); ++j) {
    PyObject* v = PyLong_FromLong(ids[j]);
    if (!v) {
      Py_DECREF(t);
      return nullptr;
    }
    PyTuple_SET_ITEM(t, static_cast<Py_ssize_t>(j), v);
  }
  return t;
}

}  // namespace

PyObject* median_cut_clusters(PyObject*, PyObject* args, PyObject* kwds) {
  static const char* kwlist[] = {"py_vectors_array", "num_clusters", nullptr};
  PyObject* seq = nullptr;
  int num_clusters = 0;
  if (!PyArg_ParseTupleAndKeywords(args, kwds, "Oi", const_cast<char**>(kwlist), &seq, &num_clusters))
    return nullptr;
  PointList pts;
  if (!read_point_list(seq, &pts)) return nullptr;
  const uint64_t m = num_clusters > 1 ? static_cast<uint64_t>(num_clusters) : 1;
  // Every cluster is a record, a tree leaf and a tuple in the result.
  const uint64_t per_cluster = sizeof(PodVector<int32_t>) + sizeof(Box) + 2 * sizeof(int32_t) + 3 * sizeof(float) +
                               2 * sizeof(PyObject*) + sizeof(PyTupleObject);
  // Dividing the budget, rather than multiplying m, keeps a huge count from overflowing the check.
  if (m > memory_budget() / per_cluster) return PyErr_NoMemory();
  PyObject* result = nullptr;
  try {
    std::vector<PodVector<int32_t>, MiAllocator<PodVector<int32_t>>> ids;
    PodVector<Box> boxes;
    ids.reserve(m);
    boxes.reserve(m);
    WidestCluster widest(m);

    ids.emplace_back();
    ids[0].resize(static_cast<uint64_t>(pts.size()));
    for (int32_t i = 0; i < pts.size(); ++i) ids[0][i] = i;
    boxes.push_back({pts.min, pts.max});
    widest.set(0, score_of(boxes[0]));
    int32_t c = 0;
    // m - 1 cuts make m clusters, with no early stop: two identical points and a count of 4 give
    // (0, 1) and three empty tuples.
    for (uint64_t step = 1; step < m; ++step) {
      Split s;
      median_split(pts, ids[c], boxes[c], &s);
      ids[c] = std::move(s.lower);
      boxes[c] = s.lower_box;
      const float lower_score = score_of(s.lower_box);
      widest.set(c, lower_score);
      // Chosen before the upper half enters the tree, so the upper half is taken next only if it
      // is strictly wider than the best of the others.
      const int32_t candidate = widest.pick(c, lower_score);
      const float upper_score = score_of(s.upper_box);
      const int32_t upper = static_cast<int32_t>(ids.size());
      const bool to_upper = upper_score > score_of(boxes[candidate]);
      ids.push_back(std::move(s.upper));
      boxes.push_back(s.upper_box);
      widest.set(upper, upper_score);
      c = to_upper ? upper : candidate;
    }

    result = PyTuple_New(static_cast<Py_ssize_t>(m));
    if (!result) return nullptr;
    for (uint64_t i = 0; i < m; ++i) {
      PyObject* t = ids_tuple(ids[i]);
      if (!t) {
        Py_DECREF(result);
        return nullptr;
      }
      PyTuple_SET_ITEM(result, static_cast<Py_ssize_t>(i), t);
    }
  } catch (const std::bad_alloc&) {
    Py_XDECREF(result);
    return PyErr_NoMemory();
  }
  return result;
}

}  // namespace cloudsieve
