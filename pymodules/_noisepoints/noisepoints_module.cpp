// The _noisepoints module and its Noisepoints type: construction, reset,
// update_normals, and the preparation of the area tables and bounds.
#include <new>

#include "area_table.h"
#include "noisepoints_object.h"

using brim::host::IntArray;
using brim::host::VectorArray;

namespace {

// Indices must name whole triangles of existing vertices: the sampler reads
// corners without checks. The error leaves the object as it was.
bool check_indices(const IntArray* indices, uint64_t vertices) {
  const uint64_t count = indices->comp[0]->size();
  if (count < 3) {
    PyErr_Format(PyExc_ValueError, "Indices must hold at least one triangle, got %d indices",
                 static_cast<int>(count));
    return false;
  }
  const int32_t* idx = indices->comp[0]->data();
  // One or two indices left over after the last whole triangle are not checked. prepare rounds
  // down the same way, so 8 indices mean 6 checked and 2 triangles.
  const uint64_t used = count - count % 3;
  for (uint64_t i = 0; i < used; ++i) {
    if (idx[i] < 0 || static_cast<uint64_t>(idx[i]) >= vertices) {
      PyErr_Format(PyExc_ValueError, "Index %d at position %d is out of range for %d vertices", idx[i],
                   static_cast<int>(i), static_cast<int>(vertices));
      return false;
    }
  }
  return true;
}

// Needs positions, checked indices and both table containers in place, which is why take_mesh
// calls it last. It reads no normals, so replacing them alone does not call for another run.
void prepare(NoisepointsObject* self) {
  auto* pos = reinterpret_cast<VectorArray*>(self->positions);
  auto* ind = reinterpret_cast<IntArray*>(self->indices);
  const float* x = pos->get_array_data(0);
  const float* y = pos->get_array_data(1);
  const float* z = pos->get_array_data(2);
  const int64_t T = static_cast<int64_t>(ind->get_size() / 3);
  FloatVector areas;
  areas.resize(static_cast<uint64_t>(T));
  noisepoints::triangle_areas(x, y, z, ind->comp[0]->data(), T, areas.data());
  // The areas are needed only for this step. The running sums, the slot-to-triangle map and the
  // total come from the same areas and must stay in step with each other.
  self->total_area = noisepoints::build_area_table(areas.data(), T, *self->area_table, *self->slot_triangle);
  // Starting from the largest finite float lets the first ordinary coordinate replace both limits.
  // The loop covers every vertex, including those no triangle uses; a NaN fails both comparisons
  // and leaves the limits alone.
  constexpr float big = 3.4028235e38f;
  float lo[3] = {big, big, big}, hi[3] = {-big, -big, -big};
  const uint64_t V = pos->get_size();
  const float* c[3] = {x, y, z};
  for (int a = 0; a < 3; ++a) {
    for (uint64_t i = 0; i < V; ++i) {
      lo[a] = c[a][i] < lo[a] ? c[a][i] : lo[a];
      hi[a] = c[a][i] > hi[a] ? c[a][i] : hi[a];
    }
    self->bounds_min[a] = lo[a];
    self->bounds_max[a] = hi[a];
  }
}

// Parses the three arrays, checks them, takes them and prepares the
// tables. fresh_slots: reset allocates the slot table anew.
int take_mesh(NoisepointsObject* self, PyObject* args, PyObject* kwds, bool fresh_slots) {
  static const char* kwlist[] = {"positions", "normals", "indices", nullptr};
  PyObject *positions, *normals, *indices;
  // The parsed pointers are borrowed from the caller's arguments; the object takes its own
  // references further down, once the checks have passed.
  if (!PyArg_ParseTupleAndKeywords(args, kwds, "O!O!O!", const_cast<char**>(kwlist), &VectorArray::type, &positions,
                                   &VectorArray::type, &normals, &IntArray::type, &indices))
    return -1;
  const uint64_t np = reinterpret_cast<VectorArray*>(positions)->get_size();
  const uint64_t nn = reinterpret_cast<VectorArray*>(normals)->get_size();
  const uint64_t ni = reinterpret_cast<IntArray*>(indices)->get_size();
  // Normals are only required to be non-empty here. Whether there is one per triangle corner is
  // tested when sampling, because update_normals can change them in between.
  if (np == 0 || nn == 0 || ni == 0) {
    PyErr_Format(PyExc_ValueError, "Wrong input sizes Pos: %d Nrm: %d Inds: %d", static_cast<int>(np),
                 static_cast<int>(nn), static_cast<int>(ni));
    return -1;
  }
  if (!check_indices(reinterpret_cast<IntArray*>(indices), np)) return -1;
  try {
    if (fresh_slots) {
      // The new table is allocated before the old one is deleted, so a throwing allocation leaves
      // slot_triangle pointing at a live table.
      IntVector* fresh = new IntVector();
      delete self->slot_triangle;
      self->slot_triangle = fresh;
    }
    // References are taken before the old arrays are released. Passing an array the object already
    // holds therefore cannot free it midway.
    Py_INCREF(positions);
    Py_INCREF(normals);
    Py_INCREF(indices);
    Py_XSETREF(self->positions, positions);
    Py_XSETREF(self->normals, normals);
    Py_XSETREF(self->indices, indices);
    prepare(self);
  } catch (const std::bad_alloc&) {
    // A C++ exception must not travel into the interpreter's C frames, so it becomes a MemoryError
    // here.
    PyErr_NoMemory();
    return -1;
  }
  return 0;
}

PyObject* Noisepoints_new(PyTypeObject* type, PyObject*, PyObject*) {
  // tp_alloc zero-fills the object, so the three array pointers are null until take_mesh sets
  // them. Noisepoints_sample relies on that to recognise an object without a mesh.
  auto* self = reinterpret_cast<NoisepointsObject*>(type->tp_alloc(type, 0));
  if (!self) return nullptr;
  self->area_table = new (std::nothrow) AreaTableVector();
  self->slot_triangle = new (std::nothrow) IntVector();
  if (!self->area_table || !self->slot_triangle) {
    // Dropping the only reference runs Noisepoints_dealloc, which copes with a half-built object:
    // delete and Py_CLEAR both accept null.
    Py_DECREF(self);
    return PyErr_NoMemory();
  }
  return reinterpret_cast<PyObject*>(self);
}

// Python may call __init__ again on a live object. The new mesh then replaces the old one, and the
// existing slot table is refilled instead of being allocated anew.
int Noisepoints_init(PyObject* self, PyObject* args, PyObject* kwds) {
  return take_mesh(reinterpret_cast<NoisepointsObject*>(self), args, kwds, false);
}

void Noisepoints_dealloc(PyObject* obj) {
  auto* self = reinterpret_cast<NoisepointsObject*>(obj);
  delete self->area_table;
  delete self->slot_triangle;
  Py_CLEAR(self->positions);
  Py_CLEAR(self->normals);
  Py_CLEAR(self->indices);
  Py_TYPE(obj)->tp_free(obj);
}

PyObject* Noisepoints_repr(PyObject*) { return PyUnicode_FromString("Noisepoints"); }

PyObject* Noisepoints_reset(PyObject* self, PyObject* args, PyObject* kwds) {
  if (take_mesh(reinterpret_cast<NoisepointsObject*>(self), args, kwds, true) < 0) return nullptr;
  Py_RETURN_NONE;
}

// The area tables and bounds depend on positions and indices only, so they stay valid and nothing
// is prepared again. The length is not compared here; Noisepoints_sample does that before it reads
// the normals.
PyObject* Noisepoints_update_normals(PyObject* obj, PyObject* args, PyObject* kwds) {
  static const char* kwlist[] = {"normals", nullptr};
  PyObject* normals;
  if (!PyArg_ParseTupleAndKeywords(args, kwds, "O!", const_cast<char**>(kwlist), &VectorArray::type, &normals))
    return nullptr;
  auto* self = reinterpret_cast<NoisepointsObject*>(obj);
  Py_INCREF(normals);
  Py_XSETREF(self->normals, normals);
  Py_RETURN_NONE;
}

// These functions take a third argument for keywords, which PyCFunction does not declare;
// METH_KEYWORDS makes the interpreter pass it. The flags and the signatures must therefore change
// together.
PyMethodDef noisepoints_methods[] = {
    {"poisson_sampling_from_data", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Noisepoints_sample)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {"reset", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Noisepoints_reset)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {"update_normals", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Noisepoints_update_normals)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {nullptr, nullptr, 0, nullptr}};

PyTypeObject make_type() {
  PyTypeObject t{};
  t.ob_base.ob_base.ob_refcnt = 1;
  t.tp_name = "zarnwell.sampling.Noisepoints";
  t.tp_basicsize = sizeof(NoisepointsObject);
  // Without Py_TPFLAGS_BASETYPE, Python code cannot subclass the type.
  t.tp_flags = Py_TPFLAGS_DEFAULT;
  t.tp_new = Noisepoints_new;
  t.tp_init = Noisepoints_init;
  t.tp_dealloc = Noisepoints_dealloc;
  t.tp_repr = Noisepoints_repr;
  t.tp_methods = noisepoints_methods;
  return t;
}

// The size of -1 says that the module keeps its state in globals and does not support being set up
// separately per sub-interpreter.
PyModuleDef noisepoints_module = {PyModuleDef_HEAD_INIT, "_noisepoints", nullptr, -1, nullptr,
                                  nullptr,               nullptr,        nullptr, nullptr};

}  // namespace

PyTypeObject NoisepointsType = make_type();

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__noisepoints() {
  // The array types must be ready before the first argument is parsed.
  PyObject* arrays = PyImport_ImportModule("_array");
  if (!arrays) return nullptr;
  // The reference can go at once, since sys.modules keeps the imported module alive.
  Py_DECREF(arrays);
  PyObject* m = PyModule_Create2(&noisepoints_module, 1013);
  if (!m) return nullptr;
  if (PyType_Ready(&NoisepointsType) < 0) {
    Py_DECREF(m);
    return nullptr;
  }
  // PyModule_AddObject takes over a reference only when it succeeds, so the failure branch has to
  // give this one back.
  Py_INCREF(&NoisepointsType);
  if (PyModule_AddObject(m, "Noisepoints", reinterpret_cast<PyObject*>(&NoisepointsType)) < 0) {
    Py_DECREF(&NoisepointsType);
    Py_DECREF(m);
    return nullptr;
  }
  return m;
}
