// quantize and centroids: clusters of indices reduced to their averages.
#include <climits>

#include "cloudsieve.h"

namespace cloudsieve {

namespace {

// Member j of a cluster as an index into data of length n, with data's item
// there (a new reference) checked to be a Vector3f. An id outside 0..n-1, or
// a lookup that fails, raises the clusters' IndexError.
PyObject* member_item(PyObject* data, Py_ssize_t n, PyObject* cluster, Py_ssize_t i, Py_ssize_t j, int* id_out) {
  // Fails with an exception set and leaves id_out unwritten, so callers only need to test the
  // result for null.
  PyObject* m = PySequence_GetItem(cluster, j);
  if (!m) return nullptr;
  int id = 0;
  const bool ok = as_int(m, &id);
  Py_DECREF(m);
  if (!ok) return nullptr;
  // Negative ids don't count from the end as in Python: with n = 3, only 0, 1 and 2 pass.
  PyObject* item = id >= 0 && id < n ? PySequence_GetItem(data, id) : nullptr;
  if (!item) {
    PyErr_Format(PyExc_IndexError, "Cluster %d element %d not in data. The clusters provided are invalid.",
                 static_cast<int>(i), id);
    return nullptr;
  }
  if (!check_vector(item, j)) {
    Py_DECREF(item);
    return nullptr;
  }
  *id_out = id;
  return item;
}

// The cast relies on check_vector having accepted the item, as member_item ensures.
Point as_point(PyObject* item) {
  const auto* v = reinterpret_cast<const brim::host::Vector3f*>(item);
  return {v->x, v->y, v->z};
}

Point average(const Point& sum, Py_ssize_t k) {
  const float kf = static_cast<float>(k);
  return {sum.x / kf, sum.y / kf, sum.z / kf};
}

// Computed in double and rounded once: 3 within 1 to 5 gives 0.5. Adding 0.0 turns a negative zero
// into a plain one.
float normalized(float a, float lo, float hi) {
  return static_cast<float>((static_cast<double>(a) - lo) / (static_cast<double>(hi) - lo) + 0.0);
}

}  // namespace

// Works in two passes: the first reads the clusters and collects ids, averages and bounds, the
// second builds the tuples. Normalizing has to wait for the second, as the bounds are final only
// once the last member is read.
PyObject* quantize(PyObject*, PyObject* args, PyObject* kwds) {
  static const char* kwlist[] = {"data", "clusters", "normalize", nullptr};
  PyObject *data = nullptr, *clusters = nullptr;
  int normalize = 1;
  if (!PyArg_ParseTupleAndKeywords(args, kwds, "OO|i", const_cast<char**>(kwlist), &data, &clusters, &normalize))
    return nullptr;
  if (!check_sequence(data) || !check_sequence(clusters)) return nullptr;
  const Py_ssize_t m = PyObject_Length(clusters);
  if (m < 0) return nullptr;
  if (m == 0) {
    PyErr_SetString(PyExc_ValueError, "Can not compute with less than one cluster, current clusters are 0");
    return nullptr;
  }
  const Py_ssize_t n = PyObject_Length(data);
  if (n < 0) return nullptr;

  // The first pass keeps every member id, so the second pass writes the
  // slots the checked ids name, whatever the clusters do in between.
  PodVector<int32_t> members;
  // Offsets into members: clusters of 2 and 3 ids give 0, 2, 5, and cluster i owns the range from
  // starts[i] up to, but not including, starts[i + 1]. Hence one entry more than there are
  // clusters.
  PodVector<Py_ssize_t> starts;
  PodVector<Point> averages;
  // The bounds cover the members read, not the averages and not elements that no cluster names.
  Point lo{0.0f, 0.0f, 0.0f}, hi{0.0f, 0.0f, 0.0f};
  bool bounded = false;
  try {
    starts.reserve(static_cast<uint64_t>(m) + 1);
    averages.reserve(static_cast<uint64_t>(m));
    starts.push_back(0);
    for (Py_ssize_t i = 0; i < m; ++i) {
      PyObject* cluster = PySequence_GetItem(clusters, i);
      if (!cluster) return nullptr;
      const Py_ssize_t k = PyObject_Length(cluster);
      if (k < 0) {
        Py_DECREF(cluster);
        return nullptr;
      }
      Point sum{0.0f, 0.0f, 0.0f};
      for (Py_ssize_t j = 0; j < k; ++j) {
        int id = 0;
        PyObject* item = member_item(data, n, cluster, i, j, &id);
        if (!item) {
          Py_DECREF(cluster);
          return nullptr;
        }
        const Point p = as_point(item);
        Py_DECREF(item);
        // The bounds start at the first member read.
        if (!bounded) lo = hi = p;
        bounded = true;
        lo = {std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z)};
        hi = {std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z)};
        sum = {sum.x + p.x, sum.y + p.y, sum.z + p.z};
        members.push_back(id);
      }
      Py_DECREF(cluster);
      averages.push_back(average(sum, k));
      starts.push_back(static_cast<Py_ssize_t>(members.size()));
    }
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }

  PyObject* V = PyTuple_New(n);
  // Each tuple is made only if the one before it succeeded, so testing N covers the three, and
  // fail can release whichever exist.
  PyObject* A = V ? PyTuple_New(m) : nullptr;
  PyObject* N = A ? PyTuple_New(n) : nullptr;
  auto fail = [&]() -> PyObject* {
    Py_XDECREF(V);
    Py_XDECREF(A);
    Py_XDECREF(N);
    return nullptr;
  };
  if (!N) return fail();
  for (Py_ssize_t i = 0; i < m; ++i) {
    Point a = averages[i];
    if (normalize == 1) a = {normalized(a.x, lo.x, hi.x), normalized(a.y, lo.y, hi.y), normalized(a.z, lo.z, hi.z)};
    PyObject* av = new_vector(a);
    if (!av) return fail();
    PyTuple_SET_ITEM(A, i, av);
    for (Py_ssize_t q = starts[i]; q < starts[i + 1]; ++q) {
      const int32_t id = members[q];
      // Elements get a vector object of their own with the cluster's values, not a shared one.
      PyObject* v = new_vector(a);
      PyObject* c = v ? PyLong_FromSsize_t(i) : nullptr;
      if (!c) {
        Py_XDECREF(v);
        return fail();
      }
      // An element named again takes the later cluster's values.
      Py_XSETREF(PyTuple_GET_ITEM(V, id), v);
      Py_XSETREF(PyTuple_GET_ITEM(N, id), c);
    }
  }
  // Elements that no cluster names.
  for (Py_ssize_t e = 0; e < n; ++e) {
    // V and N are filled in pairs, so an empty slot in V means the same slot in N is empty too.
    if (!PyTuple_GET_ITEM(V, e)) {
      Py_INCREF(Py_None);
      PyTuple_SET_ITEM(V, e, Py_None);
      Py_INCREF(Py_None);
      PyTuple_SET_ITEM(N, e, Py_None);
    }
  }
  PyObject* t = PyTuple_New(3);
  // Until the SET_ITEM calls below hand them over, the three tuples still belong to this function,
  // so fail can release them.
  if (!t) return fail();
  PyTuple_SET_ITEM(t, 0, V);
  PyTuple_SET_ITEM(t, 1, A);
  PyTuple_SET_ITEM(t, 2, N);
  return t;
}

// Reduces each cluster to one vector and marks the positions it used, then collects the unmarked
// ones in their original order.
PyObject* centroids(PyObject*, PyObject* args, PyObject* kwds) {
  static const char* kwlist[] = {"positions", "clusters", "use_existing_point", nullptr};
  PyObject *positions = nullptr, *clusters = nullptr;
  int use_existing = 0;
  if (!PyArg_ParseTupleAndKeywords(args, kwds, "OO|i", const_cast<char**>(kwlist), &positions, &clusters,
                                   &use_existing))
    return nullptr;
  if (!check_sequence(positions) || !check_list(clusters)) return nullptr;
  const Py_ssize_t n = PyObject_Length(positions);
  if (n < 0) return nullptr;
  const Py_ssize_t m = PyList_GET_SIZE(clusters);
  // One flag per position, set when a cluster names it; naming it twice changes nothing.
  PodVector<uint8_t> named;
  try {
    named.resize(static_cast<uint64_t>(n), 0);
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
  PyObject* G = PyTuple_New(m);
  if (!G) return nullptr;
  for (Py_ssize_t i = 0; i < m; ++i) {
    // Members run Python code that may shrink the list.
    if (i >= PyList_GET_SIZE(clusters)) {
      PyErr_SetString(PyExc_IndexError, "Unable to get");
      Py_DECREF(G);
      return nullptr;
    }
    PyObject* cluster = PyList_GET_ITEM(clusters, i);
    // The list only lends its item. Python code run while members are read could remove the
    // cluster from the list, so a reference is held until the loop is done.
    Py_INCREF(cluster);
    // -1 covers a failed check and a failed length call alike; both have set an exception.
    const Py_ssize_t k = check_sequence(cluster) ? PyObject_Length(cluster) : -1;
    Point sum{0.0f, 0.0f, 0.0f}, first{0.0f, 0.0f, 0.0f};
    bool ok = k >= 0;
    for (Py_ssize_t j = 0; ok && j < k; ++j) {
      int id = 0;
      PyObject* p = member_item(positions, n, cluster, i, j, &id);
      ok = p != nullptr;
      if (!ok) break;
      const Point v = as_point(p);
      Py_DECREF(p);
      // With use_existing set only the first member's value is kept, but the loop still visits the
      // others so that they are checked and marked as merged.
      if (use_existing == 0) {
        sum = {sum.x + v.x, sum.y + v.y, sum.z + v.z};
      } else if (j == 0) {
        first = v;
      }
      // member_item has already limited id to 0..n-1, so the index is in range.
      named[id] = 1;
    }
    Py_DECREF(cluster);
    // For members with x of 1 and 4 this gives 2.5, or 1 when the existing point is kept.
    PyObject* g = ok ? new_vector(use_existing ? first : average(sum, k)) : nullptr;
    if (!g) {
      Py_DECREF(G);
      return nullptr;
    }
    PyTuple_SET_ITEM(G, i, g);
  }
  // Counted beforehand because the tuple's size is fixed; the flags don't change between the count
  // and the fill.
  Py_ssize_t left = 0;
  for (Py_ssize_t e = 0; e < n; ++e) left += named[e] ? 0 : 1;
  PyObject* U = PyTuple_New(left);
  if (!U) {
    Py_DECREF(G);
    return nullptr;
  }
  // With 5 positions and clusters naming 1 and 3, items 0, 2 and 4 land in slots 0, 1 and 2.
  for (Py_ssize_t e = 0, slot = 0; e < n; ++e) {
    if (named[e]) continue;
    // The item goes into the tuple as positions returns it, without a copy or a type check, and
    // the tuple takes over the reference.
    PyObject* p = PySequence_GetItem(positions, e);
    if (!p) {
      Py_DECREF(G);
      Py_DECREF(U);
      return nullptr;
    }
    PyTuple_SET_ITEM(U, slot++, p);
  }
  return steal_tuple2(G, U);
}

}  // namespace cloudsieve
