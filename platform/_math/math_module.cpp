// The _math stand-in: the Vector3f type and its constructors.
#include "vector3f.h"

#include <structmember.h>

namespace brim::host {

namespace {

PyObject* vector_new(PyTypeObject* type, PyObject* args, PyObject* kwds) {
  static const char* kwlist[] = {"x", "y", "z", nullptr};
  float x = 0.0f, y = 0.0f, z = 0.0f;
  // With no arguments the zeros stand. Otherwise "fff" requires all three, so Vector3f(1) is a
  // TypeError rather than a vector with two defaults.
  if (PyTuple_GET_SIZE(args) != 0 || kwds) {
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "fff", const_cast<char**>(kwlist), &x, &y, &z)) return nullptr;
  }
  // Allocating through the type passed in gives a subclass instance its own size and type.
  auto* v = reinterpret_cast<Vector3f*>(type->tp_alloc(type, 0));
  if (!v) return nullptr;
  v->x = x;
  v->y = y;
  v->z = z;
  return reinterpret_cast<PyObject*>(v);
}

PyObject* vector_repr(PyObject* obj) {
  const auto* v = reinterpret_cast<const Vector3f*>(obj);
  char buf[128];
  // Nine significant digits are enough to restore any float exactly: the float nearest 0.1 prints
  // as 0.100000001. Three such numbers stay far below the 128 bytes.
  PyOS_snprintf(buf, sizeof buf, "Vector3f(%.9g, %.9g, %.9g)", v->x, v->y, v->z);
  return PyUnicode_FromString(buf);
}

// Component-wise equality of two vectors (NaN equals nothing, as for floats).
PyObject* vector_richcompare(PyObject* a, PyObject* b, int op) {
  // NotImplemented lets Python try the other operand. In the end == with a foreign type falls back
  // to identity, while < raises a TypeError.
  if ((op != Py_EQ && op != Py_NE) || !PyObject_TypeCheck(a, &Vector3fType) ||
      !PyObject_TypeCheck(b, &Vector3fType))
    Py_RETURN_NOTIMPLEMENTED;
  const auto* u = reinterpret_cast<const Vector3f*>(a);
  const auto* v = reinterpret_cast<const Vector3f*>(b);
  const bool eq = u->x == v->x && u->y == v->y && u->z == v->z;
  // For != the inner test is false, so the result is the opposite of eq. Two vectors holding NaN
  // in x therefore give False for == and True for !=.
  return PyBool_FromLong(eq == (op == Py_EQ));
}

// Flags of 0 make the members writable from Python; T_FLOAT narrows the assigned number to single
// precision.
PyMemberDef vector_members[] = {
    {const_cast<char*>("x"), T_FLOAT, offsetof(Vector3f, x), 0, nullptr},
    {const_cast<char*>("y"), T_FLOAT, offsetof(Vector3f, y), 0, nullptr},
    {const_cast<char*>("z"), T_FLOAT, offsetof(Vector3f, z), 0, nullptr},
    {nullptr, 0, 0, 0, nullptr}};

PyTypeObject make_type() {
  PyTypeObject t{};
  t.ob_base.ob_base.ob_refcnt = 1;
  t.tp_name = "_math.Vector3f";
  t.tp_basicsize = sizeof(Vector3f);
  // Subclasses may exist; the point modules reject them by identity.
  t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
  t.tp_doc = "Three single-precision floats x, y, z.";
  t.tp_new = vector_new;
  t.tp_repr = vector_repr;
  // Defining comparison without a hash makes PyType_Ready mark the type unhashable, which suits a
  // value whose members can change.
  t.tp_richcompare = vector_richcompare;
  t.tp_members = vector_members;
  return t;
}

PyObject* alloc_vector(float x, float y, float z) {
  // A caller may create vectors before Python imported this module.
  if (!(Vector3fType.tp_flags & Py_TPFLAGS_READY) && PyType_Ready(&Vector3fType) < 0) return nullptr;
  // PyObject_New sets up only the object header, unlike the zeroing tp_alloc in vector_new, so
  // every field has to be assigned below.
  auto* v = PyObject_New(Vector3f, &Vector3fType);
  if (!v) return nullptr;
  v->x = x;
  v->y = y;
  v->z = z;
  return reinterpret_cast<PyObject*>(v);
}

}  // namespace

PyTypeObject Vector3fType = make_type();

PyObject* create_vector() { return alloc_vector(0.0f, 0.0f, 0.0f); }
PyObject* create_vector(float x, float y, float z) { return alloc_vector(x, y, z); }

}  // namespace brim::host

namespace {

PyModuleDef math_module = {PyModuleDef_HEAD_INIT, "_math", "Vector types of the point modules (stand-in).", -1,
                           nullptr, nullptr, nullptr, nullptr, nullptr};

}  // namespace

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__math() {
  PyObject* m = PyModule_Create(&math_module);
  if (!m) return nullptr;
  // Does nothing if alloc_vector has already made the type ready.
  if (PyType_Ready(&brim::host::Vector3fType) < 0) {
    Py_DECREF(m);
    return nullptr;
  }
  // The module's own reference: a successful PyModule_AddObject consumes it, a failed one leaves
  // it to be dropped here.
  Py_INCREF(&brim::host::Vector3fType);
  if (PyModule_AddObject(m, "Vector3f", reinterpret_cast<PyObject*>(&brim::host::Vector3fType)) < 0) {
    Py_DECREF(&brim::host::Vector3fType);
    Py_DECREF(m);
    return nullptr;
  }
  return m;
}
