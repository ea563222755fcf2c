// blur_kernel and convolution: per-point weight rows from neighbour lists,
// and their weighted averages over per-point data.
#include <climits>
#include <cmath>

#include "cloudsieve.h"

namespace cloudsieve {

namespace {

// The point's own weight in the Gaussian rows.
constexpr double kGaussianSelf = 0.398942280401;
// The starting total of a convolution row: the float nearest 0.00001.
constexpr float kConvolutionTotal = 0.00001f;

// Item i of a list or a tuple (a new reference), or null with IndexError
// "Unable to get" when there is none; other kinds raise the module's list
// TypeError instead of being read as a tuple.
PyObject* row_item(PyObject* rows, Py_ssize_t i) {
  Py_ssize_t n;
  PyObject** items;
  if (PyList_Check(rows)) {
    n = PyList_GET_SIZE(rows);
    items = reinterpret_cast<PyListObject*>(rows)->ob_item;
  } else if (PyTuple_Check(rows)) {
    n = PyTuple_GET_SIZE(rows);
    items = reinterpret_cast<PyTupleObject*>(rows)->ob_item;
  } else {
    check_list(rows);
    return nullptr;
  }
  // A negative i is refused here, not counted from the end as Python indexing would do.
  if (i < 0 || i >= n) {
    PyErr_SetString(PyExc_IndexError, "Unable to get");
    return nullptr;
  }
  // The caller needs its own reference, because Python code run later may remove the item from its
  // list.
  Py_INCREF(items[i]);
  return items[i];
}

// Returns -1 with the error set by check_list for anything but a list or tuple.
Py_ssize_t row_length(PyObject* row) {
  if (PyList_Check(row)) return PyList_GET_SIZE(row);
  if (PyTuple_Check(row)) return PyTuple_GET_SIZE(row);
  check_list(row);
  return -1;
}

// A tuple of k + 1 slots holding `head` (taken over, may be null) first.
PyObject* headed_tuple(PyObject* head, Py_ssize_t k) {
  // A null head means that creating it failed with an error set, so no tuple is made. The other k
  // slots stay null until the caller fills them; releasing the tuple early is still fine, since
  // tuple deallocation skips null slots.
  PyObject* t = head ? PyTuple_New(k + 1) : nullptr;
  if (!t) {
    Py_XDECREF(head);
    return nullptr;
  }
  PyTuple_SET_ITEM(t, 0, head);
  return t;
}

// Integers are enough for box weights, because convolution reads each weight through
// PyFloat_AsDouble.
PyObject* ones_row(Py_ssize_t n) {
  PyObject* w = PyTuple_New(n);
  if (!w) return nullptr;
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* one = PyLong_FromLong(1);
    if (!one) {
      Py_DECREF(w);
      return nullptr;
    }
    PyTuple_SET_ITEM(w, i, one);
  }
  return w;
}

// The Gaussian weights of one distance row: the point's own first, then
// each neighbour's density over the largest one.
PyObject* gaussian_row(PyObject* dis_row, Py_ssize_t k) {
  PodVector<double> g;
  try {
    g.resize(static_cast<uint64_t>(k));
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
  double largest = 0.0;
  for (Py_ssize_t i = 0; i < k; ++i) {
    // The row may have changed length through the conversion of an item.
    if (i >= PyList_GET_SIZE(dis_row)) {
      PyErr_SetString(PyExc_IndexError, "Unable to get");
      return nullptr;
    }
    const double x = PyFloat_AsDouble(PyList_GET_ITEM(dis_row, i));
    // -1.0 can also be a genuine value, so it counts as a failure only when an exception is
    // pending.
    if (x == -1.0 && PyErr_Occurred()) return nullptr;
    // The standard normal density at x: about 0.3989 for distance 0 and 0.2420 for distance 1.
    g[i] = (1.0 / std::sqrt(6.283185307179586)) * std::pow(2.718281828459045, -0.5 * std::pow(x - 0.0, 2.0));
    largest = largest < g[i] ? g[i] : largest;
  }
  PyObject* w = headed_tuple(PyFloat_FromDouble(kGaussianSelf), k);
  if (!w) return nullptr;
  for (Py_ssize_t i = 0; i < k; ++i) {
    // Only the neighbours are scaled by the largest density; the leading self weight stays as it
    // is. Distances 0 and 1 give the row (0.3989, 1.0, 0.6065). With no neighbours the loop does
    // not run and the row is the self weight alone.
    PyObject* v = PyFloat_FromDouble(g[i] / largest);
    if (!v) {
      Py_DECREF(w);
      return nullptr;
    }
    PyTuple_SET_ITEM(w, i + 1, v);
  }
  return w;
}

// The ids tuple of point d: d, then the id row's items by sequence indexing.
PyObject* ids_row(Py_ssize_t d, PyObject* id_row, Py_ssize_t k) {
  PyObject* r = headed_tuple(PyLong_FromSsize_t(d), k);
  if (!r) return nullptr;
  for (Py_ssize_t i = 0; i < k; ++i) {
    // The id row may be any sequence type, so this can run Python code. Whatever it raises is
    // replaced by an IndexError naming the position.
    PyObject* id = PySequence_GetItem(id_row, i);
    if (!id) {
      PyErr_Format(PyExc_IndexError, "ERROR WHILE GETTING ID %d", static_cast<int>(i));
      Py_DECREF(r);
      return nullptr;
    }
    PyTuple_SET_ITEM(r, i + 1, id);
  }
  return r;
}

}  // namespace

// Returns a pair of tuples, weights and ids, that convolution can take as kernel_values and
// kernel_indices. Row d of each starts with the point itself: for point 0 with neighbours [3, 5],
// a box blur gives weights (1, 1, 1) and ids (0, 3, 5).
PyObject* blur_kernel(PyObject*, PyObject* args, PyObject* kwds) {
  static const char* kwlist[] = {"neighbours_ids", "neighbours_dis", "blur_type", nullptr};
  PyObject *ids = nullptr, *dis = nullptr;
  int blur_type = 0;
  if (!PyArg_ParseTupleAndKeywords(args, kwds, "OO|i", const_cast<char**>(kwlist), &ids, &dis, &blur_type))
    return nullptr;
  if (blur_type != 0 && blur_type != 1) {
    PyErr_Format(PyExc_ValueError,
                 "Invalid blur_type %d. Supported types are 0 for \"Box Blur\" and 1 for \"Gaussian Blur\"", blur_type);
    return nullptr;
  }
  if (!check_list(ids) || !check_list(dis)) return nullptr;
  const Py_ssize_t n = PyList_GET_SIZE(ids);
  if (n != PyList_GET_SIZE(dis)) {
    PyErr_Format(PyExc_IndexError,
                 "neighbours_ids is %d and neighbours_dis is %d. Unable to proceed with non matching items.   ",
                 static_cast<int>(n), static_cast<int>(PyList_GET_SIZE(dis)));
    return nullptr;
  }
  PyObject* W = PyTuple_New(n);
  PyObject* I = W ? PyTuple_New(n) : nullptr;
  if (!I) {
    Py_XDECREF(W);
    return nullptr;
  }
  for (Py_ssize_t d = 0; d < n; ++d) {
    // Items of the id rows run Python code that may shrink either list.
    if (d >= PyList_GET_SIZE(dis) || d >= PyList_GET_SIZE(ids)) {
      PyErr_SetString(PyExc_IndexError, "Unable to get");
      goto fail;
    }
    {
      PyObject* dis_row = PyList_GET_ITEM(dis, d);
      PyObject* id_row = PyList_GET_ITEM(ids, d);
      // The lists may drop these rows while their items are being converted, so each row is held
      // by its own reference until both results exist.
      Py_INCREF(dis_row);
      Py_INCREF(id_row);
      PyObject *w = nullptr, *r = nullptr;
      // kid stays at -1 if the distance row is not a list or the id row has no usable length. Both
      // branches below are then skipped, r stays null, and the error already set is passed on.
      Py_ssize_t k = -1, kid = -1;
      if (check_list(dis_row)) {
        k = PyList_GET_SIZE(dis_row);
        kid = PyObject_Length(id_row);
      }
      if (kid >= 0 && k != kid) {
        PyErr_Format(PyExc_IndexError, "Different sizes for the elements at index %d, can not compute the kernel",
                     static_cast<int>(d));
      } else if (kid >= 0) {
        w = blur_type == 0 ? ones_row(k + 1) : gaussian_row(dis_row, k);
        r = w ? ids_row(d, id_row, k) : nullptr;
      }
      Py_DECREF(dis_row);
      Py_DECREF(id_row);
      // A null r covers every failure above; w can still exist if only the ids failed. Once stored
      // below, both rows belong to W and I.
      if (!r) {
        Py_XDECREF(w);
        goto fail;
      }
      PyTuple_SET_ITEM(W, d, w);
      PyTuple_SET_ITEM(I, d, r);
    }
  }
  return steal_tuple2(W, I);
fail:
  Py_DECREF(W);
  Py_DECREF(I);
  return nullptr;
}

// Entry i of the result is the sum of weight times data[id] over row i, divided by the total
// weight. Both kernel arguments need at least as many rows as data has items, or row_item raises
// IndexError.
PyObject* convolution(PyObject*, PyObject* args, PyObject* kwds) {
  static const char* kwlist[] = {"array_data", "kernel_values", "kernel_indices", "mode", nullptr};
  PyObject *data = nullptr, *values = nullptr, *indices = nullptr;
  int mode = 0;
  if (!PyArg_ParseTupleAndKeywords(args, kwds, "OOO|i", const_cast<char**>(kwlist), &data, &values, &indices,
                                   &mode))
    return nullptr;
  if (!check_sequence(data) || !check_sequence(values) || !check_sequence(indices)) return nullptr;
  const Py_ssize_t len = PyObject_Length(data);
  if (len < 0) return nullptr;
  if (len > INT_MAX) return PyErr_NoMemory();
  const Py_ssize_t n = len;
  PyObject* R = PyList_New(n);
  if (!R) return nullptr;
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* w_row = row_item(values, i);
    PyObject* id_row = w_row ? row_item(indices, i) : nullptr;
    float sum[3] = {0.0f, 0.0f, 0.0f};
    // The small start gives an empty row the result 0 instead of 0 / 0. It also pulls averages
    // slightly towards zero: values 1, 2 and 3 with weights of 1 give 6 / 3.00001, just under 2.
    float total = kConvolutionTotal;
    bool ok = id_row != nullptr;
    for (Py_ssize_t j = 0; ok; ++j) {
      // Both rows are read afresh: converting an item may run Python code.
      const Py_ssize_t k = row_length(w_row);
      if (k < 0) {
        ok = false;
        break;
      }
      if (j >= k) break;
      PyObject* wobj = row_item(w_row, j);
      PyObject* idobj = wobj ? row_item(id_row, j) : nullptr;
      double weight = -1.0;
      long long id = -1;
      ok = idobj != nullptr;
      if (ok) {
        weight = PyFloat_AsDouble(wobj);
        ok = !(weight == -1.0 && PyErr_Occurred());
      }
      if (ok) {
        id = PyLong_AsLongLong(idobj);
        ok = !(id == -1 && PyErr_Occurred());
      }
      Py_XDECREF(wobj);
      Py_XDECREF(idobj);
      if (!ok) break;
      // For a list, a negative id counts from the end, so -1 reads the last item.
      PyObject* item = PySequence_GetItem(data, static_cast<Py_ssize_t>(id));
      if (!item) {
        // Only an IndexError gets the module's wording; other exceptions from the data's own code
        // pass through unchanged.
        if (PyErr_ExceptionMatches(PyExc_IndexError)) PyErr_SetString(PyExc_IndexError, "Unable to get");
        ok = false;
        break;
      }
      if (mode == 0) {
        ok = check_vector(item, id);
        if (ok) {
          const auto* v = reinterpret_cast<const brim::host::Vector3f*>(item);
          // Each step is computed in double and rounded back to float, so the order of the
          // neighbours can affect the last digits. Keeping the whole sum in double would change
          // results.
          sum[0] = static_cast<float>(static_cast<double>(v->x) * weight + static_cast<double>(sum[0]));
          sum[1] = static_cast<float>(static_cast<double>(v->y) * weight + static_cast<double>(sum[1]));
          sum[2] = static_cast<float>(static_cast<double>(v->z) * weight + static_cast<double>(sum[2]));
        }
      } else {
        const double v = PyFloat_AsDouble(item);
        ok = !(v == -1.0 && PyErr_Occurred());
        // The value is narrowed to float before it is multiplied, matching the single-precision
        // components used in mode 0.
        if (ok) sum[0] = static_cast<float>(static_cast<double>(static_cast<float>(v)) * weight + sum[0]);
      }
      Py_DECREF(item);
      if (ok) total = static_cast<float>(static_cast<double>(total) + weight);
    }
    Py_XDECREF(w_row);
    Py_XDECREF(id_row);
    PyObject* out = nullptr;
    if (ok) {
      out = mode == 0 ? new_vector({sum[0] / total, sum[1] / total, sum[2] / total})
                      : PyFloat_FromDouble(sum[0] / total);
    }
    // A failed row and a failed allocation both end here with the error set. Slots of R not yet
    // filled are null, which list deallocation accepts.
    if (!out) {
      Py_DECREF(R);
      return nullptr;
    }
    PyList_SET_ITEM(R, i, out);
  }
  return R;
}

}  // namespace cloudsieve
